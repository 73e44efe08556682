// GIAO shieldings of the nmr card end to end (Hartree-Fock): against NWChem
// 7.0.2 (data/make_nwchem_nmr.py, data/nwchem_nmr.txt), invariance under
// translation of the molecule, symmetry against the run without it, the
// common gauge origin on a one-atom molecule, what the solver options may
// change (nothing), the translation option, the printout, the orbital
// analysis, the solvent shift in a COSMO solvent, and the options the card
// refuses.
#include "core/errors.hpp"
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

const fs::path data = fs::path(ZAM_TEST_DATA);
const fs::path gc_library = data / ".." / ".." / "driver" / "data" / "gc_basis";

struct Job {
    fs::path dir;
    RunResult result;
    std::string report() const { return slurp(dir / "w.out"); }
    std::string log() const { return slurp(dir / "w.log"); }
};

Job run(const fs::path& dir, const std::string& deck, const fs::path& basis_dir = {})
{
    fs::create_directories(dir / "scr");
    spit(dir / "w.inp", deck);
    Launch launch;
    launch.args = {"w.inp"};
    launch.cwd = dir;
    launch.env["ZAM_SCRDIR"] = (dir / "scr").string();
    if (!basis_dir.empty())
        launch.env["ZAM_BASDIR"] = basis_dir.lexically_normal().string() + "/";
    return {dir, run_zam(launch)};
}

// One atom of the report: the principal values, the direction cosines
// (column j the axis of value j), the average and the anisotropy.
struct Shielding {
    std::string name;
    std::array<double, 3> principal{};
    std::array<double, 9> axes{};
    double iso = 0.0, aniso = 0.0;
};

std::map<int, Shielding> shieldings(const std::string& report)
{
    std::map<int, Shielding> out;
    const std::vector<std::string> lines = lines_of(report);
    for (std::size_t k = 0; k + 7 < lines.size(); ++k) {
        if (!lines[k].starts_with("--   Shielding"))
            continue;
        Shielding s;
        s.name = lines[k].substr(20, 2);
        const int atom = std::stoi(lines[k].substr(28, 4));
        for (std::size_t j = 0; j < 3; ++j) {
            std::istringstream in(lines[k + 2 + j].substr(2));
            in >> s.principal[j] >> s.axes[3 * j] >> s.axes[3 * j + 1] >> s.axes[3 * j + 2];
        }
        const std::string& average = lines[k + 6];
        EXPECT_TRUE(average.starts_with("-- Average =")) << average;
        s.iso = std::stod(average.substr(12, 12));
        s.aniso = std::stod(average.substr(38, 12));
        out[atom] = s;
    }
    return out;
}

// The log's line of each atom: isotropic shielding and anisotropy.
std::map<int, std::array<double, 2>> log_shieldings(const std::string& log)
{
    std::map<int, std::array<double, 2>> out;
    for (const std::string& line : lines_of(log))
        if (line.size() >= 70 && line.substr(4, 5) == "Atom=")
            out[std::stoi(line.substr(9, 4))] = {std::stod(line.substr(34, 12)), std::stod(line.substr(58, 12))};
    return out;
}

struct Reference {
    double iso, aniso;
    std::array<double, 3> principal;
};

std::map<std::string, std::map<int, Reference>> nwchem()
{
    std::map<std::string, std::map<int, Reference>> out;
    std::ifstream in(data / "nwchem_nmr.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name;
        int atom = 0;
        Reference r{};
        fields >> name >> atom >> r.iso >> r.aniso >> r.principal[0] >> r.principal[1] >> r.principal[2];
        out[name][atom] = r;
    }
    return out;
}

struct Molecule {
    const char* name;
    std::string geometry; // the lines of the deck, angstrom
    std::string basis;
    fs::path library;
};

std::string deck(const Molecule& m, const std::string& nmr, const std::string& geom = "geom=zam")
{
    return geom + "\n" + m.geometry + "\n\nbasi=" + m.basis + "\nscf thre=10\n" + nmr + "\nstop\n";
}

const Molecule water{"water", "o 0.0 0.0 0.117790\nh 0.0 0.755453 -0.471161\nh 0.0 -0.755453 -0.471161", "6-31g*", {}};
const Molecule ammonia{"ammonia",
                       "n 0.0 0.0 0.117300\nh 0.0 0.937700 -0.273700\nh 0.812070 -0.468850 -0.273700\n"
                       "h -0.812070 -0.468850 -0.273700",
                       "6-31g*", {}};
const Molecule hi{"hi", "i 0.0 0.0 0.0\nh 0.0 0.0 1.609000", "def2-svp", {}};
const Molecule hoi{"hoi", "o 0.0 0.0 0.0\ni 0.0 0.0 1.990000\nh 0.941200 0.0 -0.234700", "def2-svp", {}};

class NmrShieldings : public testing::TestWithParam<Molecule> {};

// Every atom: isotropic shielding within 0.01 ppm, anisotropy within 0.02
// ppm and the principal values within 0.01 ppm of NWChem; the log says the
// same as the report. A core potential takes part only as one atom (Xe):
// NWChem leaves the core potential's GIAO term of the first-order Fock
// matrices out, which no pair of functions on two atoms has here. With two
// atoms the programs part (the fixture's HI: iodine 462.58 here, 457.40
// there), and NWChem's shieldings then move with the molecule (the
// fixture's HOI moved by (1, 2, 3) Angstrom: oxygen 586.98 and 574.35,
// iodine 381.59 and 383.50), where these do not (NmrRunInvariance).
TEST_P(NmrShieldings, MatchNwchem)
{
    const Molecule& m = GetParam();
    const auto reference = nwchem();
    ASSERT_TRUE(reference.contains(m.name)) << m.name;
    const Job job = run(test_directory(), deck(m, "nmr thre=8"), m.library);
    ASSERT_EQ(job.result.status, 0) << job.report() << job.result.err;
    const auto got = shieldings(job.report());
    const auto logged = log_shieldings(job.log());
    const auto& want = reference.at(m.name);
    ASSERT_EQ(got.size(), want.size()) << job.report();
    for (const auto& [atom, r] : want) {
        SCOPED_TRACE("atom " + std::to_string(atom));
        ASSERT_TRUE(got.contains(atom));
        const Shielding& s = got.at(atom);
        EXPECT_NEAR(s.iso, r.iso, 0.01);
        // NWChem's anisotropy sets the principal value furthest from the
        // mean against the other two; here it is always the largest.
        EXPECT_NEAR(s.aniso, r.principal[2] - 0.5 * (r.principal[0] + r.principal[1]), 0.02);
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(s.principal[k], r.principal[k], 0.01) << k;
        ASSERT_TRUE(logged.contains(atom));
        EXPECT_EQ(logged.at(atom)[0], s.iso);
        EXPECT_EQ(logged.at(atom)[1], s.aniso);
        // The axes are orthonormal.
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j) {
                double dot = 0.0;
                for (std::size_t c = 0; c < 3; ++c)
                    dot += s.axes[3 * i + c] * s.axes[3 * j + c];
                EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 2e-6) << i << j;
            }
    }
    EXPECT_EQ(job.report().find("YOU DID NOT GET"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Molecules, NmrShieldings,
    testing::Values(water, ammonia,
                    Molecule{"methane",
                             "c 0.0 0.0 0.0\nh 0.629118 0.629118 0.629118\nh -0.629118 -0.629118 0.629118\n"
                             "h -0.629118 0.629118 -0.629118\nh 0.629118 -0.629118 -0.629118",
                             "6-31g*", {}},
                    Molecule{"fh", "f 0.0 0.0 0.0\nh 0.0 0.0 0.916800", "6-31g*", {}},
                    Molecule{"co", "c 0.0 0.0 0.0\no 0.0 0.0 1.128300", "6-31g*", {}},
                    Molecule{"h2co",
                             "c 0.0 0.0 0.0\no 0.0 0.0 1.203000\nh 0.0 0.934500 -0.587600\nh 0.0 -0.934500 -0.587600",
                             "6-31g*", {}},
                    Molecule{"acetonitrile",
                             "c 0.0 0.0 0.0\nc 0.0 0.0 1.458000\nn 0.0 0.0 2.615000\nh 1.023400 0.0 -0.366400\n"
                             "h -0.511700 0.886290 -0.366400\nh -0.511700 -0.886290 -0.366400",
                             "6-31g*", {}},
                    Molecule{"benzene",
                             "c 0.0 1.391500 0.0\nc 1.205074 0.695750 0.0\nc 1.205074 -0.695750 0.0\n"
                             "c 0.0 -1.391500 0.0\nc -1.205074 -0.695750 0.0\nc -1.205074 0.695750 0.0\n"
                             "h 0.0 2.471500 0.0\nh 2.140382 1.235750 0.0\nh 2.140382 -1.235750 0.0\n"
                             "h 0.0 -2.471500 0.0\nh -2.140382 -1.235750 0.0\nh -2.140382 1.235750 0.0",
                             "6-31g*", {}},
                    Molecule{"water_ccpvdz", water.geometry, "cc-pvdz", gc_library},
                    Molecule{"water_def2svp", water.geometry, "def2-svp", {}},
                    Molecule{"xe", "xe 0.0 0.0 0.0", "def2-svp", {}}),
    [](const testing::TestParamInfo<Molecule>& info) { return std::string(info.param.name); });

struct Functional {
    const char* name; // of the fixture: molecule_functional
    Molecule m;
    const char* functional;
};

class NmrShieldingsDft : public testing::TestWithParam<Functional> {};

// Kohn-Sham shieldings (fine grid) within 0.05 ppm of NWChem's (grid
// xfine): the hybrid through the CPHF, the pure functional without it.
TEST_P(NmrShieldingsDft, MatchNwchem)
{
    const Functional& f = GetParam();
    const auto reference = nwchem();
    ASSERT_TRUE(reference.contains(f.name)) << f.name;
    const std::string d = "geom=zam\n" + f.m.geometry + "\n\nbasi=" + f.m.basis + "\nscf dft=" + f.functional +
                          " lrad=150 lang=7 thre=10\nnmr thre=8\nstop\n";
    const Job job = run(test_directory(), d, f.m.library);
    ASSERT_EQ(job.result.status, 0) << job.report() << job.result.err;
    const auto got = shieldings(job.report());
    const auto& want = reference.at(f.name);
    ASSERT_EQ(got.size(), want.size()) << job.report();
    for (const auto& [atom, r] : want) {
        SCOPED_TRACE("atom " + std::to_string(atom));
        const Shielding& s = got.at(atom);
        EXPECT_NEAR(s.iso, r.iso, 0.05);
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(s.principal[k], r.principal[k], 0.05) << k;
    }
    const bool hybrid = std::string(f.functional) == "b3lyp";
    EXPECT_EQ(job.report().find("The CPHF Solver") != std::string::npos, hybrid);
}

const Molecule co{"co", "c 0.0 0.0 0.0\no 0.0 0.0 1.128300", "6-31g*", {}};

INSTANTIATE_TEST_SUITE_P(Functionals, NmrShieldingsDft,
                         testing::Values(Functional{"water_b3lyp", water, "b3lyp"},
                                         Functional{"ammonia_b3lyp", ammonia, "b3lyp"},
                                         Functional{"co_b3lyp", co, "b3lyp"}, Functional{"water_pbe", water, "pbe"},
                                         Functional{"ammonia_pbe", ammonia, "pbe"}, Functional{"co_pbe", co, "pbe"}),
                         [](const testing::TestParamInfo<Functional>& info) { return std::string(info.param.name); });

// The geometry of a run's .coord (bohr) as the lines of a deck.
std::string coord_lines(const Job& job, double tx = 0.0, double ty = 0.0, double tz = 0.0)
{
    std::string out;
    for (const std::string& line : lines_of(slurp(job.dir / "w.coord"))) {
        if (line.empty() || line[0] == '$')
            continue;
        std::istringstream in(line);
        std::string symbol;
        double x = 0.0, y = 0.0, z = 0.0;
        in >> symbol >> x >> y >> z;
        char text[160];
        std::snprintf(text, sizeof text, "%s %.14f %.14f %.14f\n", symbol.c_str(), x + tx, y + ty, z + tz);
        out += text;
    }
    return out;
}

// Water in a COSMO solvent (epsilon 78.39, the program's radii): the
// shieldings take the solvent from the SCF's reaction field, and the
// solvent shift of each atom lies within 5 % of NWChem's with the same
// radii in its Klamt-Schuurmann form (data/nwchem_cosmo_nmr.py; the cavities
// and charge models still differ as in the COSMO energy test). Oxygen moves
// by +11.9 ppm there, the hydrogens by -1.0 ppm.
TEST(NmrRunSolvent, CosmoShiftNearNwchem)
{
    std::map<int, std::array<double, 2>> reference;
    std::ifstream in(data / "nwchem_cosmo_nmr.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        int atom = 0;
        double vacuum = 0.0, solvent = 0.0;
        if (!line.starts_with("#") && words >> atom >> vacuum >> solvent)
            reference[atom] = {vacuum, solvent};
    }
    ASSERT_EQ(reference.size(), 3u);
    const fs::path base = test_directory();
    std::map<int, Shielding> got[2];
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "vacuum" : "solvent");
        const std::string solvent = k == 0 ? "" : "cosm lcav=0 epsi=78.39\n";
        const Job job = run(base / (k == 0 ? "vacuum" : "solvent"),
                            "geom=zam\n" + water.geometry + "\n\nbasi=6-31g*\n" + solvent + "scf thre=10\nnmr thre=8\nstop\n");
        ASSERT_EQ(job.result.status, 0) << job.report() << job.result.err;
        got[k] = shieldings(job.report());
        ASSERT_EQ(got[k].size(), 3u) << job.report();
    }
    for (const auto& [atom, r] : reference) {
        SCOPED_TRACE("atom " + std::to_string(atom));
        EXPECT_NEAR(got[0].at(atom).iso, r[0], 0.01);
        const double shift = got[1].at(atom).iso - got[0].at(atom).iso;
        EXPECT_NEAR(shift / (r[1] - r[0]), 1.0, 0.05) << shift << " against " << r[1] - r[0];
    }
}

// A rigid translation moves no shielding (GIAOs), with or without an ECP
// (HOI: bent, so the core potential's GIAO term matters, whose absence moves
// NWChem's oxygen by 12.6 ppm; a linear HI would stay put even without it;
// HOI's heavy shieldings of 400 to 800 ppm keep 1e-4 ppm of the
// integrals' neglect, which the absolute positions steer);
// a run with symmetry gives every atom, images included, what the run
// without symmetry gives it, principal axes up to their sign.
TEST(NmrRunInvariance, TranslationAndSymmetryChangeNothing)
{
    const fs::path base = test_directory();
    const double bohr = 1.0 / 0.52917721092;
    struct Case {
        const char* name;
        Molecule m;
        bool translate;
        double tolerance; // ppm
    };
    for (const Case& c : {Case{"water", water, true, 1e-4}, Case{"hi", hi, true, 1e-4}, Case{"hoi", hoi, true, 1e-3},
                          Case{"ammonia", ammonia, false, 1e-4}}) {
        SCOPED_TRACE(c.name);
        const std::string geom = c.translate ? "geom=zam noor nocm symm=0" : "geom=zam";
        const Job first = run(base / c.name / "first", deck(c.m, "nmr thre=10", geom));
        ASSERT_EQ(first.result.status, 0) << first.report() << first.result.err;
        const std::string moved_geometry = c.translate ? coord_lines(first, 1.0 * bohr, 2.0 * bohr, 3.0 * bohr)
                                                       : coord_lines(first);
        const std::string second_deck = "geom=zam bohr noor nocm symm=0\n" + moved_geometry + "\nbasi=" + c.m.basis +
                                        "\nscf thre=10\nnmr thre=10\nstop\n";
        const Job second = run(base / c.name / "second", second_deck);
        ASSERT_EQ(second.result.status, 0) << second.report() << second.result.err;
        const auto a = shieldings(first.report()), b = shieldings(second.report());
        ASSERT_EQ(a.size(), b.size());
        ASSERT_FALSE(a.empty());
        for (const auto& [atom, s] : a) {
            const Shielding& t = b.at(atom);
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_NEAR(s.principal[k], t.principal[k], c.tolerance) << atom << " " << k;
                // Axes of distinct principal values, up to the sign.
                const bool distinct = (k == 0 || std::fabs(s.principal[k] - s.principal[k - 1]) > 1e-3) &&
                                      (k == 2 || std::fabs(s.principal[k + 1] - s.principal[k]) > 1e-3);
                if (!distinct)
                    continue;
                double dot = 0.0;
                for (std::size_t q = 0; q < 3; ++q)
                    dot += s.axes[3 * k + q] * t.axes[3 * k + q];
                EXPECT_NEAR(std::fabs(dot), 1.0, 1e-5) << "atom " << atom << " axis " << k;
            }
            EXPECT_NEAR(s.iso, t.iso, c.tolerance) << atom;
        }
    }
    // Without GIAOs, the gauge origin on the nucleus of a one-atom molecule
    // is the GIAO of its only centre.
    const std::string neon = "geom=zam\nne 0.0 0.0 0.0\n\nbasi=6-31g*\nscf thre=10\n";
    const Job giao = run(base / "neon", neon + "nmr thre=8\nstop\n");
    const Job common = run(base / "neon_common", neon + "nmr thre=8 nogi=1 gaug=1 prin=2\nstop\n");
    ASSERT_EQ(giao.result.status, 0) << giao.report();
    ASSERT_EQ(common.result.status, 0) << common.report();
    const auto g = shieldings(giao.report()), n = shieldings(common.report());
    ASSERT_EQ(g.size(), 1u);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_GT(g.at(1).iso, 500.0);
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(g.at(1).principal[k], n.at(1).principal[k], 1e-6);
    // Its paramagnetic part vanishes: the orbital analysis shows the value
    // and no percentages, which would divide by it.
    const std::string text = common.report();
    const std::size_t iso = text.find("  Isotropic shielding: ");
    ASSERT_NE(iso, std::string::npos) << text;
    EXPECT_EQ(text.find("% from these excitations", iso), std::string::npos);
}

// Whether the record file of the tape (suffix) under the run's scratch
// directory names the record.
bool tape_has(const Job& job, const std::string& suffix, const std::string& name)
{
    for (const auto& entry : fs::recursive_directory_iterator(job.dir / "scr"))
        if (entry.path().filename().string().ends_with(suffix) &&
            slurp(entry.path()).find(name) != std::string::npos)
            return true;
    return false;
}

// What the solver options may change: nothing (1e-3 ppm). The solver's
// printout; an iteration limit too small ends with the box in the report
// and its first line in the log, and the card still prints shieldings.
TEST(NmrRunSolver, OptionsKeepTheShieldings)
{
    const fs::path base = test_directory();
    const Job plain = run(base / "plain", deck(water, "nmr thre=8"));
    ASSERT_EQ(plain.result.status, 0) << plain.report() << plain.result.err;
    const auto want = shieldings(plain.report());
    ASSERT_EQ(want.size(), 3u);
    // The defaults' printout.
    const Job defaults = run(base / "defaults", deck(water, "nmr"));
    ASSERT_EQ(defaults.result.status, 0) << defaults.report();
    for (const char* line : {"            The CPHF Solver \n", "threshold for 1st-order density =  1.0000E-05\n",
                             "    Loose integral threshold =  1.0000E-08\n", "--   Shielding", "-- Average =",
                             "Master CPU time for   CPHF  solver    = "})
        EXPECT_NE(defaults.report().find(line), std::string::npos) << line;
    EXPECT_NE(defaults.log().find(std::string(30, ' ') + "NMR SHIELDINGS\n"), std::string::npos);
    EXPECT_NE(defaults.log().find("O   Atom=   1 Isotropic shielding="), std::string::npos) << defaults.log();
    struct Case {
        const char* name;
        std::string prefix; // memory card
        const char* card;
        const char* line;
    };
    const std::vector<Case> cases{
        {"noac", "", "nmr thre=8 noac iter=60", "without any acceleration"},
        {"rese", "", "nmr thre=8 rese=2 iter=60", " NMR option = rese is on - value =          2  "},
        {"lvsh", "", "nmr thre=8 lvsh=0.2", "Level shift="},
        {"thr2", "", "nmr thre=8 thr2=10,10", "    Final integral threshold =  1.0000E-10"},
        {"core", "mem=20 core=4\n", "nmr thre=8", "Integral calculation is semi-direct with core storage"},
        {"disk", "mem=20 disk=200\n", "nmr thre=8", "Integral calculation is semi-direct with disk storage"},
    };
    std::vector<std::future<Job>> runs;
    for (const Case& c : cases)
        runs.push_back(std::async(std::launch::async, [&, c] {
            return run(base / c.name, c.prefix + deck(water, std::string(c.card) + (c.name == std::string("rese") ||
                                                                                          c.name == std::string("lvsh")
                                                                                      ? " prin=1"
                                                                                      : "")));
        }));
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        const Job job = runs[k].get();
        ASSERT_EQ(job.result.status, 0) << job.report() << job.result.err;
        EXPECT_NE(job.report().find(c.line), std::string::npos) << job.report();
        EXPECT_EQ(job.report().find("YOU DID NOT GET"), std::string::npos);
        const auto got = shieldings(job.report());
        ASSERT_EQ(got.size(), 3u);
        for (const auto& [atom, s] : want)
            for (std::size_t q = 0; q < 3; ++q)
                EXPECT_NEAR(got.at(atom).principal[q], s.principal[q], 1e-3) << atom << " " << q;
    }
    // Equal thresholds start at the final one.
    const Job same = run(base / "same", deck(water, "nmr thre=8 thr2=10,10"));
    const std::string text = same.report();
    const std::size_t header = text.find("CPHF iter  res-x");
    ASSERT_NE(header, std::string::npos);
    EXPECT_EQ(text.find("    Final integral threshold = ", header), text.find('\n', header) + 1);
    EXPECT_EQ(text.find("Loose integral threshold"), std::string::npos);

    const Job short_run = run(base / "iter", deck(water, "nmr iter=2 thre=9 vcd"));
    ASSERT_EQ(short_run.result.status, zam::unconverged_exit_status) << short_run.report();
    EXPECT_NE(short_run.report().find(" Result not reached: NMR CPHF not converged\n"), std::string::npos);
    const std::string box = "**   YOU DID NOT GET THE CONVERGENCE FOR CHF SOLUTION   **\n";
    EXPECT_NE(short_run.report().find(box), std::string::npos);
    EXPECT_NE(short_run.report().find("**       mxiter =   2  threshold = "), std::string::npos);
    const std::string log = short_run.log();
    const std::size_t in_log = log.find(box);
    ASSERT_NE(in_log, std::string::npos) << log;
    EXPECT_LT(in_log, log.find("NMR SHIELDINGS"));
    EXPECT_EQ(shieldings(short_run.report()).size(), 3u);
    // vcd leaves the first-order coefficients on tape 2; without it there
    // is no such record.
    EXPECT_TRUE(tape_has(short_run, ".12", "c1_magn"));
    EXPECT_FALSE(tape_has(plain, ".12", "c1_magn"));
    EXPECT_TRUE(tape_has(plain, ".14", "den1_rhf"));
}

// The CPHF convergence sets how far a shielding lies from the converged
// one: at the default (1e-5 on the largest element of the density update)
// multiply bonded N and O are off by a few 1e-2 ppm (nitromethane's
// oxygens by 0.044 and 0.047) and HNO, whose paramagnetic terms run to
// thousands of ppm, by 0.16; thre=7 brings every atom within 0.003 ppm of
// NWChem's solution converged to 1e-8. The bounds here are the ones the
// README gives for each setting.
TEST(NmrRunConvergence, EachThresholdWithinItsStatedDistanceOfNwchem)
{
    const Molecule hno{"hno", "h 0.0 0.0 0.0\nn 1.063000 0.0 0.0\no 1.439500 1.153800 0.0", "6-31g*", {}};
    const Molecule nitromethane{"nitromethane",
                                "c 0.0 0.0 0.0\nn 1.499000 0.0 0.0\no 2.071800 1.081400 0.0\n"
                                "o 2.071800 -1.081400 0.0\nh -0.355500 1.028700 0.0\n"
                                "h -0.355500 -0.514400 0.890800\nh -0.355500 -0.514400 -0.890800",
                                "6-31g*", {}};
    struct Case {
        const char* dir;
        const Molecule* m;
        const char* card;
        double tolerance; // ppm, every atom's isotropic shielding
    };
    const std::vector<Case> cases{
        {"hno_default", &hno, "nmr", 0.2},
        {"hno_tight", &hno, "nmr thre=7", 0.003},
        {"nitromethane_default", &nitromethane, "nmr", 0.05},
    };
    const auto reference = nwchem();
    const fs::path base = test_directory();
    std::vector<std::future<Job>> runs;
    for (const Case& c : cases)
        runs.push_back(std::async(std::launch::async, [&, c] { return run(base / c.dir, deck(*c.m, c.card)); }));
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.dir);
        const Job job = runs[k].get();
        ASSERT_EQ(job.result.status, 0) << job.report() << job.result.err;
        EXPECT_EQ(job.report().find("YOU DID NOT GET"), std::string::npos);
        const auto got = shieldings(job.report());
        const auto& want = reference.at(c.m->name);
        ASSERT_EQ(got.size(), want.size()) << job.report();
        for (const auto& [atom, r] : want)
            EXPECT_NEAR(got.at(atom).iso, r.iso, c.tolerance) << "atom " << atom;
    }
}

// trsl: without symmetry the molecule is moved for the solve; with it the
// vector only reaches the solver; a linear molecule has no vector. None
// changes a shielding.
TEST(NmrRunTranslation, MovesTheMoleculeOrTellsWhyNot)
{
    const fs::path base = test_directory();
    const std::string c1 = "geom=zam noor nocm symm=0";
    const Job plain = run(base / "plain", deck(water, "nmr thre=8", c1));
    const Job moved = run(base / "moved", deck(water, "nmr thre=8 trsl=1", c1));
    const Job average = run(base / "average", deck(water, "nmr thre=8 trsl=2", c1));
    const Job symmetric = run(base / "symmetric", deck(water, "nmr thre=8 trsl=1"));
    const Molecule co2{"co2", "c 0.0 0.0 0.0\no 0.0 0.0 1.16\no 0.0 0.0 -1.16", "6-31g*", {}};
    const Job linear = run(base / "linear", deck(co2, "nmr trsl=1"));
    for (const Job* job : {&plain, &moved, &average, &symmetric, &linear})
        ASSERT_EQ(job->result.status, 0) << job->report() << job->result.err;
    const std::string translated = "        -    The molecule has been translated by the vector      -\n";
    EXPECT_NE(moved.report().find(translated), std::string::npos) << moved.report();
    EXPECT_NE(moved.report().find("        -    T = ("), std::string::npos);
    EXPECT_EQ(moved.report().find("- Above translation used"), std::string::npos);
    EXPECT_NE(symmetric.report().find(translated), std::string::npos) << symmetric.report();
    EXPECT_NE(symmetric.report().find("        - Above translation used to generate non-zero CPHF start -\n"),
              std::string::npos);
    EXPECT_NE(linear.report().find(" Requested translation has not been found \n" + std::string(8, ' ') +
                                   std::string(58, '-') + "\n"),
              std::string::npos)
        << linear.report();
    const auto want = shieldings(plain.report());
    ASSERT_EQ(want.size(), 3u);
    for (const Job* job : {&moved, &average, &symmetric}) {
        const auto got = shieldings(job->report());
        ASSERT_EQ(got.size(), 3u);
        for (const auto& [atom, s] : want)
            for (std::size_t q = 0; q < 3; ++q)
                EXPECT_NEAR(got.at(atom).principal[q], s.principal[q], 1e-3) << job->dir << " " << atom;
    }
    EXPECT_EQ(shieldings(linear.report()).size(), 3u);
}

// Selection and printout: an atom selected without its representative gets
// the representative's tensor; print level 1 adds the Cartesian tables of
// representatives; level 2 the orbital analysis, with localised orbitals
// after a localisation.
TEST(NmrRunPrintout, SelectionTablesAndOrbitalShares)
{
    const fs::path base = test_directory();
    const Job all = run(base / "all", deck(water, "nmr thre=8"));
    // Atom 3 is the image of atom 2 in C2v.
    const Job image = run(base / "image", deck(water, "nmr thre=8 for=3,3 prin=1"));
    ASSERT_EQ(all.result.status, 0) << all.report();
    ASSERT_EQ(image.result.status, 0) << image.report();
    const auto a = shieldings(all.report()), b = shieldings(image.report());
    ASSERT_EQ(b.size(), 1u);
    ASSERT_TRUE(b.contains(3));
    EXPECT_GT(b.at(3).iso, 20.0);
    EXPECT_EQ(b.at(3).iso, a.at(3).iso);
    EXPECT_EQ(b.at(3).principal, a.at(3).principal);
    EXPECT_NE(image.report().find(" NMR shift requested for   1 nuclei "), std::string::npos);
    // No representative was printed: no Cartesian table.
    EXPECT_EQ(image.report().find("Total shielding for atom no"), std::string::npos);

    const Job tables = run(base / "tables", deck(water, "nmr thre=8 prin=1 oxyg"));
    ASSERT_EQ(tables.result.status, 0) << tables.report();
    const std::string text = tables.report();
    EXPECT_NE(text.find("Diamagnetic        ATOM  1             Paramagnetic"), std::string::npos) << text;
    EXPECT_NE(text.find(" Total shielding for atom no  1"), std::string::npos);
    EXPECT_NE(tables.log().find("Isotropic shielding of atom    1 = "), std::string::npos);

    for (const auto& [name, scf, kind] :
         {std::tuple{"canonical", std::string("scf thre=10"), "canonical"},
          std::tuple{"localized", std::string("scf thre=10 loca=pipe"), "localized"}}) {
        SCOPED_TRACE(name);
        const std::string d = "geom=zam\n" + water.geometry + "\n\nbasi=6-31g*\n" + scf +
                              "\nnmr thre=8 prin=2 oxyg\nstop\n";
        const Job job = run(base / name, d);
        ASSERT_EQ(job.result.status, 0) << job.report() << job.result.err;
        const std::vector<std::string> lines = lines_of(job.report());
        EXPECT_NE(job.report().find("Partitioning of the paramagnetic shielding of atom:  1\n"), std::string::npos);
        EXPECT_NE(job.report().find(std::string(" Contributions from ") + kind + " orbitals\n"), std::string::npos);
        // Every analysed element: the listed shares and the percentage agree.
        int elements = 0;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            if (!lines[k].starts_with("  Tensor element "))
                continue;
            ++elements;
            const double value = std::stod(lines[k].substr(21, 8));
            EXPECT_EQ(lines[k + 1], "  Top contributions:");
            double sum = 0.0;
            std::size_t j = k + 2;
            for (; lines[j].find("-->") != std::string::npos; ++j)
                sum += std::stod(lines[j].substr(4, 8));
            ASSERT_NE(lines[j].find(" % from these excitations"), std::string::npos) << lines[j];
            EXPECT_NEAR(std::stod(lines[j].substr(0, 8)), 100.0 * sum / value, 0.5) << lines[k];
        }
        EXPECT_GE(elements, 3);
        EXPECT_NE(job.report().find("  Isotropic shielding: "), std::string::npos);
    }
}

// Options that would print a zero first-order density as a result.
TEST(NmrRunRefusals, IterationLimitOrSubspaceBelowOne)
{
    const fs::path base = test_directory();
    for (const auto& [name, card, message] :
         {std::tuple{"iter", "nmr iter=0", "nmr option iter below 1"},
          std::tuple{"rese", "nmr rese=0", "nmr option rese below 1"}}) {
        const Job job = run(base / name, deck(water, card));
        EXPECT_EQ(job.result.status, 1) << name;
        EXPECT_NE(job.result.err.find(message), std::string::npos) << job.result.err;
        EXPECT_TRUE(fs::exists(job.dir / "w.control"));
    }
}

} // namespace
