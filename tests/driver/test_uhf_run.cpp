// The open-shell SCF in real runs of the program: energies and <S**2>
// against an independent program, symmetry, equal spins against the
// closed-shell energy, the files, records and <job>.control keys it hands
// on, non-convergence, the open-shell card, and Fermi smearing.
//
// Reference values: tests/scf/data/scf_psi4_uhf.txt, made once by
// tests/scf/data/scf_psi4_reference.py uhf (psi4 1.3.2, reference uhf,
// scf_type pk, the program's own geometry and basis numbers).
#include "scf_reference.hpp"
#include "scf_run_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace {

using namespace zamtest;

const std::string hydrogen = "geom=zam bohr mult=2\nH 0.0 0.0 0.0\n\nbasi=sto-3g\n";
const std::string oxygen = "geom=zam bohr mult=3\nO 0.0 0.0 0.0\nO 0.0 0.0 2.282\n\nbasi=sto-3g\n";
const std::string hydroxyl = "geom=zam bohr mult=2\nO 0.0 0.0 0.0\nH 0.0 0.0 1.8324\n\nbasi=6-31g* segm\n";
const std::string amidogen = "geom=zam mult=2\nN 0.0 0.0 0.0\nH 0.0 0.8026 0.6100\nH 0.0 -0.8026 0.6100\n\n"
                             "basi=6-31g* segm\n";

struct UhfReference {
    double energy = 0.0;
    double s2 = 0.0;
};

// A missing entry fails the test rather than comparing with a made-up value.
UhfReference uhf_reference(const std::string& name)
{
    std::ifstream in(scf_data / "scf_psi4_uhf.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        UhfReference r;
        if (words >> key >> r.energy >> r.s2 && key == name)
            return r;
    }
    ADD_FAILURE() << "no reference " << name;
    return {};
}

// <S**2> and the multiplicity as the report prints them.
std::pair<double, double> printed_s2(const std::string& report)
{
    const std::string head = " Expectation value of S**2 and multiplicity=";
    for (const std::string& line : lines_of(report))
        if (line.starts_with(head)) {
            std::istringstream values(line.substr(head.size()));
            double s2 = 0.0, multiplicity = 0.0;
            values >> s2 >> multiplicity;
            return {s2, multiplicity};
        }
    ADD_FAILURE() << "no S**2 line in\n" << report;
    return {0.0, 0.0};
}

// The iteration lines without their timing columns.
std::vector<std::string> iteration_values(const std::string& report)
{
    std::vector<std::string> found;
    for (const std::string& line : iteration_lines(report))
        found.push_back(line.substr(0, 61));
    return found;
}

std::vector<double> record_of(const std::vector<TapeRecord>& tape, const std::string& name)
{
    for (const TapeRecord& t : tape)
        if (t.name == name)
            return t.values;
    ADD_FAILURE() << "no record " << name;
    return {};
}

// The orbital energies of the alpha and beta files are c^T F c with the
// final Fock matrices of tape 4: no level shift is left in them.
void expect_unshifted_energies(const fs::path& dir, const std::vector<TapeRecord>& tape, std::int64_t n)
{
    const auto record = [&](const std::string& name) { return record_of(tape, name); };
    for (const auto& [file, fock] : {std::pair{"w.mos", "foca_uhf"}, std::pair{"w.mob", "focb_uhf"}}) {
        SCOPED_TRACE(file);
        const MosFile mos = read_mos(dir / file);
        ASSERT_EQ(mos.nmo, n);
        ASSERT_EQ(std::int64_t(mos.coef.size()), n * n);
        ASSERT_EQ(std::int64_t(mos.values.size()), n);
        const std::vector<double> f = record(fock);
        ASSERT_EQ(std::int64_t(f.size()), n * (n + 1) / 2);
        for (std::int64_t k = 0; k < n; ++k) {
            double e = 0.0;
            for (std::int64_t i = 0; i < n; ++i)
                for (std::int64_t j = 0; j < n; ++j) {
                    const std::int64_t hi = std::max(i, j), lo = std::min(i, j);
                    e += mos.coef[std::size_t(k * n + i)] * f[std::size_t(hi * (hi + 1) / 2 + lo)] *
                         mos.coef[std::size_t(k * n + j)];
                }
            EXPECT_NEAR(mos.values[std::size_t(k)], e, 1.0e-8) << "orbital " << k + 1;
        }
    }
}

struct UhfCase {
    const char* name;
    const std::string* deck;
    const char* guess = ""; // a guess card, when not the default
};

void PrintTo(const UhfCase& c, std::ostream* os)
{
    *os << c.name;
}

class UhfEnergy : public ScfRun, public testing::WithParamInterface<UhfCase> {};

TEST_P(UhfEnergy, AgreesWithTheIndependentProgram)
{
    const UhfCase& c = GetParam();
    ASSERT_EQ(run(*c.deck + c.guess + "scf thre=9\nstop\n").status, 0) << out();
    const UhfReference want = uhf_reference(std::string(c.name).substr(0, std::string(c.name).find("_core")));
    const std::string job = control();
    EXPECT_NEAR(control_real(job, "$energy"), want.energy, 1.0e-8);
    EXPECT_EQ(control_value(job, "$wavefunc"), "UHF");
    EXPECT_EQ(control_value(job, "$scfconv"), "1");
    const auto [s2, multiplicity] = printed_s2(out());
    EXPECT_NEAR(s2, want.s2, 1.0e-6);
    EXPECT_NEAR(multiplicity, std::sqrt(4.0 * want.s2 + 1.0), 1.0e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, UhfEnergy,
                         testing::Values(UhfCase{"h_sto3g", &hydrogen}, UhfCase{"o2_sto3g", &oxygen},
                                         // The core start reaches the ground state too.
                                         UhfCase{"o2_sto3g_core", &oxygen, "gues=core\n"},
                                         UhfCase{"oh_631gs", &hydroxyl}, UhfCase{"nh2_631gs", &amidogen}),
                         [](const testing::TestParamInfo<UhfCase>& info) { return std::string(info.param.name); });

// Semi-direct open-shell runs: the alpha and beta Fock matrices built from
// stored integrals give the full-direct energy (the disk store keeps whole
// units of the threshold, hence the looser match), and the storage files are
// gone after the SCF.
TEST_F(ScfRun, SemiDirectOpenShellGivesTheFullDirectEnergy)
{
    const std::string rest = hydroxyl + "gues=core\nscf thre=9\nstop\n";
    ASSERT_EQ(run(rest).status, 0) << out();
    const double direct = control_real(control(), "$energy");
    EXPECT_NEAR(direct, uhf_reference("oh_631gs").energy, 1.0e-8);
    struct Case {
        const char* memory;
        const char* mode;
        double tolerance;
    };
    for (const Case& c : {Case{"mem=20 core=4\n", "core storage", 1.0e-8}, Case{"mem=20 disk=200\n", "disk storage", 1.0e-7}}) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(run(c.memory + rest).status, 0) << out();
        EXPECT_NE(out().find(std::string("Integral calculation is semi-direct with ") + c.mode), std::string::npos)
            << out();
        EXPECT_EQ(control_value(control(), "$wavefunc"), "UHF");
        EXPECT_NEAR(control_real(control(), "$energy"), direct, c.tolerance);
        for (const auto& entry : fs::directory_iterator(scratch))
            for (const char* ext : {".numbq", ".sizes", ".quart", ".label", ".integ", ".split", ".int72", ".int62"})
                EXPECT_FALSE(entry.path().string().ends_with(ext)) << entry.path();
    }
}

TEST_F(ScfRun, HydrogenAtomReportsTheDoublet)
{
    ASSERT_EQ(run(hydrogen + "scf thre=9\nstop\n").status, 0) << out();
    const std::vector<std::string> lines = lines_of(out());
    for (const char* line : {" wave function type              =  uhf", " number of electrons             =    1",
                             " number of alpha electrons       =    1", " number of beta electrons        =    0",
                             " Expectation value of S**2 and multiplicity=  0.7500000  2.0000000"})
        EXPECT_GE(find_line(lines, line), 0) << line << "\n" << out();
    EXPECT_NE(control().find("$<s2>     0.750000    2.000000\n"), std::string::npos) << control();
    EXPECT_NEAR(control_real(control(), "$energy"), -0.4665818496, 1.0e-9);
}

class UhfSymmetry : public ScfRun, public testing::WithParamInterface<UhfCase> {};

TEST_P(UhfSymmetry, GivesTheEnergyOfTheRunWithout)
{
    const std::string& deck = *GetParam().deck;
    ASSERT_EQ(run(deck + "scf thre=9\nstop\n").status, 0) << out();
    EXPECT_EQ(out().find("Point Group: C1 "), std::string::npos);
    const double with = control_real(control(), "$energy");
    std::string plain = deck;
    plain.replace(0, plain.find('\n'), plain.substr(0, plain.find('\n')) + " symm=0");
    ASSERT_EQ(run(plain + "scf thre=9\nstop\n").status, 0) << out();
    EXPECT_NE(out().find("Point Group: C1 "), std::string::npos);
    EXPECT_NEAR(control_real(control(), "$energy"), with, 1.0e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, UhfSymmetry,
                         testing::Values(UhfCase{"nh2_631gs", &amidogen}, UhfCase{"o2_sto3g", &oxygen}),
                         [](const testing::TestParamInfo<UhfCase>& info) { return std::string(info.param.name); });

// An unrestricted singlet from equal starting orbitals stays restricted:
// the closed-shell energy, no spin, occupation numbers 2 and 0 only.
TEST_F(ScfRun, EqualSpinsGiveTheClosedShell)
{
    ASSERT_EQ(run(water + "basi=sto-3g segm\ngues guess=huckel uhfs\nscf thre=9\nstop\n").status, 0) << out();
    const std::string report = out();
    EXPECT_NE(report.find(" wave function type              =  uhf"), std::string::npos) << report;
    EXPECT_NEAR(control_real(control(), "$energy"), reference("water_sto3g"), 1.0e-9);
    const auto [s2, multiplicity] = printed_s2(report);
    EXPECT_NEAR(s2, 0.0, 1.0e-7);
    EXPECT_NEAR(multiplicity, 1.0, 1.0e-7);
    EXPECT_EQ(report.find("natural occupation numbers between"), std::string::npos) << report;
    const MosFile nos = read_mos(dir / "w.nos");
    ASSERT_EQ(nos.nmo, 7);
    ASSERT_EQ(nos.values.size(), 7u);
    for (std::size_t k = 0; k < 7; ++k)
        EXPECT_NEAR(nos.values[k], k < 5 ? 2.0 : 0.0, 1.0e-8) << "natural orbital " << k + 1;
}

// Triplet O2/STO-3G: 10 functions, 9 alpha and 7 beta electrons.
TEST_F(ScfRun, OpenShellResultsAreHandedOn)
{
    ASSERT_EQ(run(oxygen + "scf thre=9\nstop\n").status, 0) << out();
    const std::int64_t n = 10;
    const std::vector<TapeRecord> tape = tape_records(scratch / "zam_scr_w.14");
    std::vector<std::string> names;
    for (const TapeRecord& t : tape)
        names.push_back(t.name);
    const std::vector<std::string> order{"nocc_uhf", "dena_uhf", "denb_uhf", "foca_uhf", "focb_uhf", "evea_uhf",
                                         "eveb_uhf", "evaa_uhf", "evab_uhf", "nato_uhf", "naoc_uhf"};
    ASSERT_GE(names.size(), order.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + long(order.size())), order);
    EXPECT_EQ(tape[0].values, (std::vector<double>{9.0, 7.0}));

    // Both orbital files: all orbitals with the energies of the unshifted
    // Fock matrices, occupied ones included.
    expect_unshifted_energies(dir, tape, n);
    const auto record = [&](const std::string& name) { return record_of(tape, name); };
    const MosFile nos = read_mos(dir / "w.nos");
    ASSERT_EQ(nos.nmo, n);
    double electrons = 0.0;
    for (double x : nos.values)
        electrons += x;
    EXPECT_NEAR(electrons, 16.0, 1.0e-9);
    EXPECT_EQ(record("naoc_uhf"), nos.values);

    // <job>.control keys in their order.
    std::vector<std::string> keys;
    for (const std::string& line : lines_of(control()))
        for (const char* key : {"$dft ", "$factor", "$wavefunc", "$energy", "$escf", "$xlow", "$dipole", "$<s2>"})
            if (line.starts_with(key))
                keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"$dft ", "$wavefunc", "$energy", "$escf", "$xlow", "$dipole", "$<s2>"}));
    EXPECT_EQ(control_value(control(), "$dft"), "0");
}

TEST_F(ScfRun, UnconvergedOpenShellRefusesAForceCard)
{
    ASSERT_EQ(run(oxygen + "scf iter=2\nforc\ntext after the force card\nstop\n").status,
              zam::unconverged_exit_status)
        << out();
    const std::string report = out();
    EXPECT_EQ(iteration_lines(report).size(), 2u) << report;
    const std::vector<std::string> lines = lines_of(report);
    EXPECT_GE(find_line(lines, " Attention: NO CONVERGENCE"), 0) << report;
    EXPECT_GE(find_line(lines, "**WARNING** Incomplete SCF convergence"), 0) << report;
    const long refusal = find_line(lines, "DRIVER calling FORCE Module");
    ASSERT_GE(refusal, 0) << report;
    EXPECT_EQ(lines.at(std::size_t(refusal + 1)), "incomplete SCF convergence in the preceding SCF step");
    EXPECT_EQ(control_value(control(), "$scfconv"), "0");
    EXPECT_EQ(read_mos(dir / "w.mob").nmo, 10);
}

// Words of the open-shell card that change nothing but printed lines.
TEST_F(ScfRun, InertOpenShellWordsLeaveTheRunAsItIs)
{
    // Every run starts from the core guess, not from the orbitals of the last.
    ASSERT_EQ(run(hydroxyl + "gues=core\nscf thre=8\nstop\n").status, 0) << out();
    const std::vector<std::string> plain = iteration_values(out());
    const double energy = control_real(control(), "$energy");
    ASSERT_FALSE(plain.empty());
    for (const char* words : {"sthr=7", "core=-5.0", "ipol=1.0", "punc=3", "nfoc=2", "star=1"}) {
        SCOPED_TRACE(words);
        ASSERT_EQ(run(hydroxyl + "gues=core\nscf thre=8 " + words + "\nstop\n").status, 0) << out();
        EXPECT_EQ(iteration_values(out()), plain);
        EXPECT_EQ(control_real(control(), "$energy"), energy);
    }
    EXPECT_NE(out().find(" threshold for linear dependency = 0.100E-04"), std::string::npos);
    ASSERT_EQ(run(hydroxyl + "gues=core\nscf thre=8 sthr=7\nstop\n").status, 0) << out();
    EXPECT_NE(out().find(" threshold for linear dependency = 0.100E-06"), std::string::npos);
}

struct FatalCase {
    const char* name;
    const char* card;
    const char* message;
};

void PrintTo(const FatalCase& c, std::ostream* os)
{
    *os << c.name;
}

class UhfFatal : public ScfRun, public testing::WithParamInterface<FatalCase> {};

TEST_P(UhfFatal, StopsBeforeTheIterations)
{
    const FatalCase& c = GetParam();
    const RunResult r = run(hydroxyl + c.card + "\nstop\n");
    EXPECT_NE(r.status, 0);
    const std::string report = out() + r.err + r.out;
    EXPECT_NE(report.find(c.message), std::string::npos) << report;
    EXPECT_TRUE(iteration_lines(out()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UhfFatal,
    testing::Values(FatalCase{"pwav", "scf pwav", "wrong keyword= pwav"},
                    FatalCase{"anne_zero", "scf anne=0.0", "scf option anne out of range"},
                    FatalCase{"anne_without_value", "scf anne", "scf option anne has no value, in the deck line \"scf anne\""},
                    FatalCase{"anne_negative", "scf anne=-0.1", "scf option anne out of range"}),
    [](const testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

// Fermi smearing shrinks to nothing and ends at the plain UHF energy; the
// hydrogen atom has a spin without electrons and one with every orbital
// occupied.
TEST_F(ScfRun, FermiSmearingEndsAtThePlainEnergy)
{
    struct Case {
        const std::string* deck;
        const char* name;
        std::int64_t n;
    };
    for (const Case& c : {Case{&oxygen, "o2_sto3g", 10}, Case{&hydrogen, "h_sto3g", 1}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(*c.deck + "gues=core\nscf anne=0.01 thre=8\nstop\n").status, 0) << out();
        EXPECT_EQ(control_value(control(), "$scfconv"), "1") << out();
        EXPECT_NEAR(control_real(control(), "$energy"), uhf_reference(c.name).energy, 1.0e-6);
        EXPECT_EQ(out().find("NaN"), std::string::npos);
        // The final shift is taken back in proportion to the smeared
        // occupations, not added in full to the first nalpha energies.
        expect_unshifted_energies(dir, tape_records(scratch / "zam_scr_w.14"), c.n);
    }
}

// A job killed during the iterations leaves orbital files of orbitals only:
// alpha and beta each with the nalpha + 1 and nbeta + 1 orbitals the partial
// diagonalisations computed, whole (the commutators never share their
// storage).
TEST_F(ScfRun, InterruptedOpenShellRunLeavesOnlyComputedOrbitals)
{
    // Benzene without its first hydrogen atom.
    std::string phenyl = benzene;
    phenyl.replace(0, phenyl.find('\n'), "geom=zam mult=2");
    const std::size_t first_hydrogen = phenyl.find("H   0.000000   2.471500");
    phenyl.erase(first_hydrogen, phenyl.find('\n', first_hydrogen) - first_hydrogen + 1);
    phenyl += "basi=6-31g* segm\n";
    if (!interrupt_during_iterations(launch(), dir, phenyl + "gues=core\nscf thre=10\nstop\n"))
        GTEST_SKIP() << "the run ended before it could be interrupted";
    const std::int64_t ncf = 100;
    const std::vector<double> s = overlap_of(launch(), dir, phenyl);
    ASSERT_EQ(std::int64_t(s.size()), ncf * (ncf + 1) / 2);
    for (const auto& [file, nocc] : {std::pair{"w.mos", 21}, std::pair{"w.mob", 20}}) {
        SCOPED_TRACE(file);
        const MosFile mos = read_mos(dir / file);
        ASSERT_EQ(mos.nmo, nocc + 1);
        ASSERT_EQ(std::int64_t(mos.coef.size()), ncf * (nocc + 1));
        EXPECT_LT(orthonormality_error(mos, s, ncf), 1.0e-8);
    }
}

} // namespace
