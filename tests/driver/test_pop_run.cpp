// The pop card in real runs: Mulliken and Lowdin charges and bond orders
// against the independent program, the method words and the options of the
// card, open shells (also without beta electrons), charges from dipole
// derivatives, the SCF's own orbitals after a guess from another job, and
// the errors of missing or wrong orbital files and of too little memory.
#include "pop_reference.hpp"
#include "scf_run_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>

namespace {

using namespace zamtest;

const std::string hydroxyl = "geom=zam bohr mult=2\nO 0.0 0.0 0.0\nH 0.0 0.0 1.8324\n\n";

// One analysis block of the report: charges, bond orders (a, b, value) and
// valencies (one or two columns).
struct Analysis {
    bool found = false;
    std::vector<double> charges;
    std::vector<std::array<double, 3>> bonds;
    std::vector<std::vector<double>> valencies;
    bool free_valencies = false;
    std::vector<double> gross;
};

Analysis analysis(const std::string& text, const std::string& title)
{
    Analysis a;
    const std::vector<std::string> lines = lines_of(text);
    std::size_t k = 0;
    while (k < lines.size() && lines[k] != title)
        ++k;
    if (k == lines.size())
        return a;
    a.found = true;
    static const std::regex charge_line(R"( [ 0-9]{5} .{8}  ([- 0-9.]{12})((  [- 0-9.]{12})?))");
    static const std::regex bond(R"(([ 0-9]{4})  -([ 0-9]{4}) ([- 0-9.]{8}))");
    enum { none, gross, charges, bonds, valencies } part = none;
    for (++k; k < lines.size() && !lines[k].starts_with(" ----") && !lines[k].starts_with("====="); ++k) {
        const std::string& l = lines[k];
        if (l == "  gross orbital occupancies") {
            part = gross;
        } else if (l == "                  atomic charges") {
            part = charges;
        } else if (l.starts_with("  Bond Orders of magnitude greater than ")) {
            part = bonds;
        } else if (l == "                  atomic valencies" || l == "                  atomic and free valencies") {
            part = valencies;
            a.free_valencies = l.find("free") != std::string::npos;
        } else if (part == gross && l.size() == 20) {
            a.gross.push_back(std::stod(l.substr(8)));
        } else if (part == charges || part == valencies) {
            std::smatch m;
            if (!std::regex_match(l, m, charge_line))
                continue;
            if (part == charges) {
                a.charges.push_back(std::stod(m[1]));
            } else {
                std::vector<double> row{std::stod(m[1])};
                if (m[2].length() > 0)
                    row.push_back(std::stod(m[2].str()));
                a.valencies.push_back(row);
            }
        } else if (part == bonds) {
            for (std::sregex_iterator it(l.begin(), l.end(), bond), end; it != end; ++it)
                a.bonds.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3])});
        }
    }
    return a;
}

class PopCard : public ScfRun {};

const std::string mulliken_title = " ---- MULLIKEN POPULATION ANALYSIS ----";
const std::string lowdin_title = " ---- LOWDIN POPULATION ANALYSIS ----";

void expect_charges(const std::vector<double>& printed, const std::vector<std::vector<double>>& reference)
{
    ASSERT_EQ(printed.size(), reference.size());
    double sum = 0.0;
    for (std::size_t a = 0; a < printed.size(); ++a) {
        EXPECT_NEAR(printed[a], reference[a].at(1), 1e-6) << "atom " << a + 1;
        sum += printed[a];
    }
    EXPECT_LE(std::abs(sum), 5e-7 * double(printed.size()) + 1e-12);
}

// Every pair of the reference above the threshold is listed, with its
// value to the four printed decimals, and no other.
void expect_bonds(const std::vector<std::array<double, 3>>& printed, const std::vector<std::vector<double>>& reference,
                  double threshold)
{
    std::size_t listed = 0;
    for (const std::vector<double>& r : reference) {
        if (std::abs(r.at(2)) <= threshold)
            continue;
        ++listed;
        bool seen = false;
        for (const auto& p : printed)
            if (p[0] == r[0] && p[1] == r[1]) {
                seen = true;
                EXPECT_NEAR(p[2], r[2], 5.1e-5) << r[0] << "-" << r[1];
            }
        EXPECT_TRUE(seen) << r[0] << "-" << r[1];
    }
    EXPECT_EQ(printed.size(), listed);
}

struct ChargeCase {
    const char* name; // reference entry
    const std::string* geometry;
    const char* basis;
    const char* card; // the pop card
    double threshold;
    bool open_shell;
};

class PopCharges : public ScfRun, public testing::WithParamInterface<ChargeCase> {};

// Charges and bond orders of both analyses; Lowdin over unit basis
// functions, which for spherical d is the independent program's own
// Lowdin analysis.
TEST_P(PopCharges, AgreeWithTheIndependentProgram)
{
    const ChargeCase& c = GetParam();
    const RunResult r = run(*c.geometry + "basi=" + c.basis + " segm\nscf thre=9\n" + c.card + "\nstop\n");
    ASSERT_EQ(r.status, 0) << out();
    for (const std::string& text : {out(), slurp(dir / "w.log")}) {
        const Analysis m = analysis(text, mulliken_title);
        const Analysis l = analysis(text, lowdin_title);
        ASSERT_TRUE(m.found && l.found) << text;
        expect_charges(m.charges, pop_reference(c.name, "mulliken"));
        expect_charges(l.charges, pop_reference(c.name, "lowdin_unit"));
        EXPECT_EQ(m.free_valencies, c.open_shell);
        EXPECT_EQ(l.free_valencies, c.open_shell);
        EXPECT_EQ(m.valencies.size(), m.charges.size());
        if (!c.open_shell) {
            expect_bonds(m.bonds, pop_reference(c.name, "mayer"), c.threshold);
            expect_bonds(l.bonds, pop_reference(c.name, "wiberg_unit"), c.threshold);
        }
    }
    const std::string control_text = control();
    EXPECT_EQ(control_value(control_text, "$print"), "1");
}

INSTANTIATE_TEST_SUITE_P(Cases, PopCharges,
                         testing::Values(ChargeCase{"water_631gs", &water, "6-31g*", "pop", 0.01, false},
                                         // Below the H-H bond orders, which are negative.
                                         ChargeCase{"ammonia_631gs", &ammonia, "6-31g*", "pop pthr=0.004", 0.004,
                                                    false},
                                         ChargeCase{"water_ccpvdz", &water, "cc-pvdz", "pop=standard", 0.01, false},
                                         ChargeCase{"oh_631gs", &hydroxyl, "6-31g*", "pop", 0.01, true}),
                         [](const testing::TestParamInfo<ChargeCase>& info) { return std::string(info.param.name); });

// The analyses of psi4's own Cartesian convention (x^2 normalised, xy at
// 1/3) differ from those over unit functions; the Mulliken ones do not.
TEST_F(PopCard, LowdinChargesDoNotDependOnTheScaleOfCartesianFunctions)
{
    ASSERT_EQ(run(water + "basi=6-31g* segm\nscf thre=9\npop=lowdin\nstop\n").status, 0) << out();
    const Analysis l = analysis(out(), lowdin_title);
    ASSERT_EQ(l.charges.size(), 3u);
    EXPECT_NEAR(l.charges[0], -0.705207, 1e-6);
    EXPECT_GT(std::abs(l.charges[0] - pop_reference("water_631gs", "lowdin").at(0).at(1)), 0.01);
    EXPECT_NEAR(pop_reference("water_ccpvdz", "lowdin").at(0).at(1),
                pop_reference("water_ccpvdz", "lowdin_unit").at(0).at(1), 1e-9);
}

struct MethodCase {
    const char* name;
    const char* card;
    bool mulliken, lowdin, chelp, gross;
    const char* method; // $pop
};

class PopMethods : public ScfRun, public testing::WithParamInterface<MethodCase> {};

TEST_P(PopMethods, SelectTheAnalyses)
{
    const MethodCase& c = GetParam();
    const RunResult r = run(water + "basi=sto-3g segm\nscf\n" + c.card + "\nstop\n");
    ASSERT_EQ(r.status, 0) << out();
    const std::string report = out();
    const Analysis m = analysis(report, mulliken_title);
    const Analysis l = analysis(report, lowdin_title);
    EXPECT_EQ(m.found, c.mulliken);
    EXPECT_EQ(l.found, c.lowdin);
    EXPECT_EQ(report.find("\n ---- CHELP charges ----\n") != std::string::npos, c.chelp) << report;
    if (c.mulliken) {
        EXPECT_EQ(m.gross.size(), c.gross ? 7u : 0u);
    }
    if (c.lowdin) {
        EXPECT_EQ(l.gross.size(), c.gross ? 7u : 0u);
    }
    if (c.gross && c.mulliken) {
        double sum = 0.0;
        for (const double g : m.gross)
            sum += g;
        EXPECT_NEAR(sum, 10.0, 7 * 5e-7);
    }
    // The gross populations stay out of the log.
    EXPECT_EQ(slurp(dir / "w.log").find("gross orbital occupancies"), std::string::npos);
    EXPECT_EQ(control_value(control(), "$pop"), c.method);
    EXPECT_NEAR(control_real(control(), "$pthrsh"), 0.01, 1e-12);
    EXPECT_EQ(control_value(control(), "$print"), "1");
    EXPECT_NE(report.find(" JOB FINISHED"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, PopMethods,
                         testing::Values(MethodCase{"Default", "pop", true, true, false, false, "standard"},
                                         MethodCase{"Mulliken", "pop=mulliken", true, false, false, false, "mulliken"},
                                         MethodCase{"Lowdin", "pop=LOWDIN", false, true, false, false, "lowdin"},
                                         MethodCase{"Chelp", "pop=chelp", false, false, true, false, "chelp"},
                                         MethodCase{"LongerChelpWord", "pop=chelpg", false, false, true, false,
                                                    "chelpg"},
                                         MethodCase{"Full", "pop=full", true, true, true, true, "full"},
                                         MethodCase{"PrintLevel", "pop prin=3", true, true, false, true, "standard"}),
                         [](const testing::TestParamInfo<MethodCase>& info) { return std::string(info.param.name); });

// The threshold acts on the magnitude, and is kept in <job>.control.
TEST_F(PopCard, BondOrderThresholdIsTheCardsOne)
{
    ASSERT_EQ(run(water + "basi=sto-3g segm\nscf\npop=mulliken pthr=1.5\nstop\n").status, 0) << out();
    const Analysis m = analysis(out(), mulliken_title);
    EXPECT_TRUE(m.bonds.empty());
    EXPECT_NE(out().find("  Bond Orders of magnitude greater than  1.5000\n"), std::string::npos);
    EXPECT_NEAR(control_real(control(), "$pthrsh"), 1.5, 1e-12);
}

// A dummy centre takes no part: three atoms, neutral in sum, the charges of
// the molecule without it.
TEST_F(PopCard, DummyAtomsAreLeftOut)
{
    const std::string with_dummy =
        "geom=zam bohr\nO  0.0  -0.143225816552  0.0\nX  0.0  3.0  0.0\n" + water.substr(water.find("\nH") + 1);
    ASSERT_EQ(run(with_dummy + "basi=sto-3g segm\nscf\npop=mulliken\nstop\n").status, 0) << out();
    const Analysis dummy = analysis(out(), mulliken_title);
    ASSERT_EQ(run(water + "basi=sto-3g segm\nscf\npop=mulliken\nstop\n").status, 0) << out();
    const Analysis plain = analysis(out(), mulliken_title);
    ASSERT_EQ(dummy.charges.size(), 3u);
    EXPECT_EQ(dummy.charges, plain.charges);
    EXPECT_EQ(dummy.valencies.size(), 3u);
}

// A doublet without beta electrons is an open shell: the hydrogen atom is
// neutral, with a free valence of one.
TEST_F(PopCard, HydrogenAtomIsNeutral)
{
    ASSERT_EQ(run("geom=zam bohr mult=2\nH 0.0 0.0 0.0\n\nbasi=sto-3g\nscf\npop\nstop\n").status, 0) << out();
    for (const std::string& title : {mulliken_title, lowdin_title}) {
        const Analysis a = analysis(out(), title);
        ASSERT_EQ(a.charges.size(), 1u) << out();
        EXPECT_NEAR(a.charges[0], 0.0, 1e-6);
        EXPECT_TRUE(a.free_valencies);
        ASSERT_EQ(a.valencies.size(), 1u);
        ASSERT_EQ(a.valencies[0].size(), 2u);
        EXPECT_NEAR(a.valencies[0][0], 0.0, 1e-6);
        EXPECT_NEAR(a.valencies[0][1], 1.0, 1e-6);
        EXPECT_TRUE(a.bonds.empty());
    }
}

// A number as the (F20.14) field of <job>.deriv.
std::string deriv_field(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%20.14f", v);
    return text;
}

// A charge line of the report: (1X,I5,1X,A8,2X,F12.6).
std::string charge_line(int atom, const char* name, double q)
{
    char text[64];
    std::snprintf(text, sizeof text, " %5d %-8s  %12.6f", atom, name, q);
    return text;
}

// Dipole derivatives of <job>.deriv give charges q_A = trace/3, also for a
// molecule whose atom-pair and work matrices are smaller than the
// derivatives (two atoms, two functions).
TEST_F(PopCard, ChargesFromDipoleDerivatives)
{
    std::string deriv = "$dipole derivatives\n";
    const double values[6][3] = {{0.30, 0.01, 0.02},  {0.03, 0.60, 0.04},  {0.05, 0.06, 0.90},
                                 {-0.30, 0.07, 0.08}, {0.09, -0.60, 0.10}, {0.11, 0.12, -0.90}};
    for (const auto& row : values) {
        deriv += "          ";
        for (const double v : row)
            deriv += deriv_field(v);
        deriv += "\n";
    }
    deriv += "$end\n";
    spit(dir / "w.deriv", deriv);
    ASSERT_EQ(run("geom=zam\nH 0 0 0\nH 0 0 0.74\n\nbasi=sto-3g\nscf\npop=none\nstop\n").status, 0) << out();
    const std::string report = out();
    const std::size_t at = report.find("\n ---- Atomic charges from DIPOLE DERIVATIVES ----\n\n");
    ASSERT_NE(at, std::string::npos) << report;
    const std::vector<std::string> lines = lines_of(report.substr(at + 1));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], charge_line(1, "h", 0.6));
    EXPECT_EQ(lines[3], charge_line(2, "h", -0.6));
    EXPECT_NE(slurp(dir / "w.log").find(lines[3]), std::string::npos);
}

// The run's orbital file header: 4-byte length, nmo, kind.
void set_kind(const fs::path& mos, std::int32_t kind)
{
    std::fstream f(mos, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(8);
    f.write(reinterpret_cast<const char*>(&kind), 4);
}

TEST_F(PopCard, WrongOrMissingOrbitalFilesEndTheRun)
{
    const std::string molecule = water + "basi=sto-3g segm\n";
    RunResult r = run(molecule + "pop\nstop\n");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(out().find("MOS File Does Not Exist"), std::string::npos) << out();

    ASSERT_EQ(run(molecule + "scf\nstop\n").status, 0) << out();
    set_kind(dir / "w.mos", 2);
    r = run(molecule + "pop\nstop\n");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(out().find("MOS File Does Not Exist"), std::string::npos) << out();

    ASSERT_EQ(run(hydroxyl + "basi=sto-3g\nscf\nstop\n").status, 0) << out();
    fs::remove(dir / "w.mob");
    r = run(hydroxyl + "basi=sto-3g\npop\nstop\n");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(out().find("MOB File Does Not Exist"), std::string::npos) << out();
}

// Orbitals of another job (gues=read file=) only start the SCF: the pop
// card after it analyses this run's orbitals, in this run's basis, and
// leaves the other job's files as they were. The other job has another
// basis, so its orbitals would give other charges or be refused.
TEST_F(PopCard, AnalysesThisRunsOrbitalsAfterAGuessFromAnotherJob)
{
    struct Case {
        const char* name; // reference entry
        const std::string* geometry;
    };
    for (const Case& c : {Case{"water_631gs", &water}, Case{"oh_631gs", &hydroxyl}}) {
        SCOPED_TRACE(c.name);
        const fs::path other = dir / c.name / "x";
        const fs::path here = dir / c.name / "here";
        fs::create_directories(other);
        fs::create_directories(here);
        Launch l = launch();
        l.args = {"x.inp"};
        l.cwd = other;
        spit(other / "x.inp", *c.geometry + "basi=sto-3g segm\nscf\nstop\n");
        const RunResult made = run_zam(l);
        ASSERT_EQ(made.status, 0) << slurp(other / "x.out");
        const auto files_of_x = [&other] {
            std::vector<std::string> contents;
            for (const char* ext : {".mos", ".mob", ".basis"}) {
                const fs::path file = other / ("x" + std::string(ext));
                contents.push_back(fs::exists(file) ? slurp(file) : std::string());
            }
            return contents;
        };
        const std::vector<std::string> kept = files_of_x();

        const std::string rest = "scf thre=9\npop\nstop\n";
        std::vector<std::vector<double>> charges;
        for (const std::string guess : {"gues=read file=../x/x\n", ""}) {
            l.args = {"w.inp"};
            l.cwd = here;
            for (const char* old : {"w.mos", "w.mob", "w.mos.id", "w.mob.id", "w.basis2", "w.control"})
                fs::remove(here / old);
            spit(here / "w.inp", *c.geometry + "basi=6-31g* segm\n" + guess + rest);
            const RunResult r = run_zam(l);
            const std::string report = slurp(here / "w.out");
            ASSERT_EQ(r.status, 0) << guess << report;
            if (!guess.empty()) {
                EXPECT_NE(report.find(" SCF Guess from Previous Calculation"), std::string::npos) << report;
            }
            const Analysis m = analysis(report, mulliken_title);
            const Analysis lw = analysis(report, lowdin_title);
            ASSERT_TRUE(m.found && lw.found) << guess << report;
            expect_charges(m.charges, pop_reference(c.name, "mulliken"));
            expect_charges(lw.charges, pop_reference(c.name, "lowdin_unit"));
            charges.push_back(m.charges);
        }
        ASSERT_EQ(charges.size(), 2u);
        for (std::size_t a = 0; a < charges[0].size(); ++a)
            EXPECT_NEAR(charges[0][a], charges[1][a], 2e-6) << "atom " << a + 1;
        EXPECT_TRUE(files_of_x() == kept);
    }
}

// The memory is checked from the job dimensions before any orbital is
// read: benzene/cc-pVDZ needs about 182,000 words, more than a work array
// of 150,000 leaves after the geometry and basis cards.
TEST_F(PopCard, TooLittleMemoryExitsWithNine)
{
    const RunResult r = run("mem=150000\n" + benzene + "basi=cc-pvdz\npop\nstop\n");
    EXPECT_EQ(r.status, 9) << out();
    EXPECT_NE(out().find("***ERROR*** Unable to allocate"), std::string::npos) << out();
    EXPECT_NE(out().find("POPML"), std::string::npos);
    EXPECT_EQ(out().find("MOS File Does Not Exist"), std::string::npos);
}

} // namespace
