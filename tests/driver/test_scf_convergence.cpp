// Where the SCF iterations end: open-shell Kohn-Sham cations whose pi hole
// may sit in either of two degenerate orbitals (run without symmetry, so
// that only the grid tells the two apart), full-direct propane at the noise
// floor of its incremental builds, and HOCl from the default start.
//
// Reference energies: data/scf_convergence_psi4_energies.txt, made once by
// data/scf_convergence_psi4_reference.py (psi4 1.3.2; the cations in C2v on
// a 150 x 974 grid with the numbers of BASDIR/def2-svp.bas, HOCl RHF from
// psi4's core start, propane RHF on BASDIR/def2-svp.bas). The program's
// default grid puts the cations within 3e-7 of psi4 (HBr+ 1.8e-7, HI+
// 3.0e-7; grid factor 3: 5e-8 and 2.1e-7).
#include "scf_reference.hpp"
#include "scf_run_support.hpp"
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <fstream>
#include <sstream>

namespace {

using namespace zamtest;

const fs::path library = fs::path(ZAM_TEST_DATA) / ".." / ".." / ".." / "BASDIR";

double psi4_energy(const std::string& name)
{
    std::ifstream in(fs::path(ZAM_TEST_DATA) / "scf_convergence_psi4_energies.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        double value = 0.0;
        if (words >> key >> value && key == name)
            return value;
    }
    ADD_FAILURE() << "no reference energy " << name;
    return 0.0;
}

class ScfConvergence : public testing::Test {
protected:
    void SetUp() override
    {
        dir = test_directory();
        fs::create_directories(dir / "scr");
    }

    RunResult run(const std::string& deck) const
    {
        spit(dir / "w.inp", deck);
        Launch l;
        l.args = {"w.inp"};
        l.cwd = dir;
        l.env["ZAM_SCRDIR"] = (dir / "scr").string();
        l.env["ZAM_BASDIR"] = library.lexically_normal().string() + "/";
        return run_zam(l);
    }

    std::string out() const { return slurp(dir / "w.out"); }
    std::string control() const { return slurp(dir / "w.control"); }

    fs::path dir;
};

// ---- open-shell Kohn-Sham: the Brillouin value that stops falling ----

struct CationCase {
    const char* name;    // as in the psi4 fixture
    const char* heavy;   // the halogen, on the z axis
    double bond;         // angstrom
    const char* scf;     // the scf card
};

void PrintTo(const CationCase& c, std::ostream* os)
{
    *os << c.name << " " << c.scf;
}

class StalledCation : public ScfConvergence, public testing::WithParamInterface<CationCase> {};

// Without the floor rule HI+ cycles at a Brillouin value of 1.5e-8 until the
// iteration limit ("NO CONVERGENCE", thre=8 and 10); HBr+ at 8e-9 wanders
// for some 45 cycles at thre=10. Each run converges at its floor, says so,
// and keeps psi4's energy.
TEST_P(StalledCation, ConvergesAtItsFloorToTheReferenceEnergy)
{
    const CationCase& c = GetParam();
    char geometry[160];
    std::snprintf(geometry, sizeof geometry, "geom=zam symm=0 mult=2 char=1\nh 0 0 0\n%s 0 0 %.2f\n\n", c.heavy,
                  c.bond);
    ASSERT_EQ(run(std::string(geometry) + "basi=def2-svp\n" + c.scf + "\nstop\n").status, 0) << out();
    const std::string report = out();
    EXPECT_EQ(report.find("NO CONVERGENCE"), std::string::npos) << report;
    EXPECT_EQ(control_value(control(), "$scfconv"), "1");
    // HI+ with `semi` reaches its floor only after the full build that
    // follows the incremental ones has been checked too: 31 cycles.
    const std::vector<std::string> cycles = iteration_lines(report);
    EXPECT_LE(cycles.size(), 32u) << report;
    EXPECT_NEAR(control_real(control(), "$energy"), psi4_energy(c.name), 1e-6);
    // The last cycle is a full build. Its Brillouin value is below the
    // threshold asked for, or below the floor the report says the run
    // converged at; incremental builds that reached the threshold while the
    // full build lies above it are no convergence.
    ASSERT_FALSE(cycles.empty());
    std::smatch m;
    const std::string card = c.scf;
    ASSERT_TRUE(std::regex_search(card, m, std::regex(R"(thre=([0-9]+))")));
    const double limit = std::pow(10.0, -std::stod(m[1].str()));
    const double shown = std::stod(cycles.back().substr(32, 10));
    if (std::regex_search(report, m, std::regex(R"(stalled; converging to +([-+.0-9D]+))"))) {
        std::string floor = m[1].str();
        std::ranges::replace(floor, 'D', 'E');
        // The cycle line shows three digits, the floor four: a value just
        // below the floor may print as the floor rounded up.
        char rounded[32];
        std::snprintf(rounded, sizeof rounded, "%.2E", std::stod(floor));
        EXPECT_LE(shown, std::max(limit, std::stod(rounded))) << report;
    } else {
        EXPECT_LT(shown, limit) << report;
    }
}

INSTANTIATE_TEST_SUITE_P(Cations, StalledCation,
                         testing::Values(CationCase{"HBr+", "br", 1.42, "scf dft=b3lyp thre=10"},
                                         CationCase{"HI+", "i", 1.61, "scf dft=b3lyp thre=8"},
                                         CationCase{"HI+", "i", 1.61, "scf dft=b3lyp thre=10 semi"}),
                         [](const testing::TestParamInfo<CationCase>& info) {
                             return std::string(info.param.heavy) + "_" + std::to_string(info.index);
                         });

// ---- the incremental builds' noise floor ----

// Full-direct, each incremental build neglects integrals by the density
// change alone and so carries a noise of its own near the SCF threshold
// (3e-9 in the energy of this propane at thre=8; sharpened final threshold
// 1e-11). Below ten times that noise (1e-7 in the Brillouin value) the
// builds are full ones: none of the cycles after the first value under 1e-7
// contracts a density change (their density column shows the whole
// density's largest element), and three suffice to reach and confirm the
// threshold. The incremental builds went on below it before: propane took
// one more incremental build here, B3LYP n-hexane def2-TZVP seven more
// with the value sitting between 1e-8 and 3e-8 (22 builds, now 16).
TEST_F(ScfConvergence, IncrementalBuildsEndAtTheirNoiseFloor)
{
    const std::string deck = "mem=0 core=0\ngeom=zam\n"
                             "c 0.0 -0.44168 0.0\nc 1.24923 0.44168 0.0\nc 2.498461 -0.44168 0.0\n"
                             "h 0.0 -1.070768 0.890139\nh 0.0 -1.070768 -0.890139\nh 1.24923 1.070768 0.890139\n"
                             "h 1.24923 1.070768 -0.890139\nh 2.498461 -1.070768 0.890139\n"
                             "h 2.498461 -1.070768 -0.890139\nh -1.027479 -0.07783 0.0\nh 3.52594 -0.07783 0.0\n\n"
                             "basi=def2-svp\nscf thre=8 iter=60\nstop\n";
    ASSERT_EQ(run(deck).status, 0) << out();
    const std::string report = out();
    EXPECT_EQ(control_value(control(), "$scfconv"), "1");
    EXPECT_NE(report.find(" Incremental builds at their noise floor: every build is a full one\n"), std::string::npos)
        << report;
    const std::vector<std::string> cycles = iteration_lines(report);
    std::size_t first = cycles.size();
    for (std::size_t i = 0; i < cycles.size() && first == cycles.size(); ++i)
        if (std::stod(cycles[i].substr(32, 10)) < 1.0e-7)
            first = i;
    ASSERT_LT(first, cycles.size()) << report;
    std::size_t incremental = 0;
    for (std::size_t i = first + 1; i < cycles.size(); ++i)
        if (std::stod(cycles[i].substr(42, 9)) < 1.0)
            ++incremental;
    EXPECT_EQ(incremental, 0u) << report;
    EXPECT_LE(cycles.size() - first - 1, 3u) << report;
    EXPECT_LT(std::stod(cycles.back().substr(32, 10)), 1.0e-8) << report;
    EXPECT_NEAR(control_real(control(), "$energy"), psi4_energy("propane"), 1e-7);
}

// ---- the start ----

// HOCl from the default start reaches psi4's ground state. (The core start
// of the same molecule keeps its first occupied orbitals under the level
// shift and ends 0.387 Eh higher: the README's SCF section says so.)
TEST_F(ScfConvergence, DefaultStartReachesTheGroundState)
{
    const std::string deck = "geom=zam symm=0\nO 0 0 0\nH 0.967 0 0\nCl -0.39 1.63 0.12\n\nbasi=6-31g*\nscf\nstop\n";
    ASSERT_EQ(run(deck).status, 0) << out();
    EXPECT_NEAR(control_real(control(), "$energy"), psi4_energy("HOCl"), 1e-8);
}

// ---- the start in a large basis ----

const char* const water_atoms = "o 0.0 0.0 -0.1294\nh 0.0 1.4941 1.0271\nh 0.0 -1.4941 1.0271\n";

struct LargeBasisCase {
    const char* molecule; // as in the basis-set library's psi4 fixture
    const char* atoms;
    const char* basis;
    bool atomic;          // the default start is the atomic densities
    std::size_t builds;   // iteration lines at most; 0: not checked
};

void PrintTo(const LargeBasisCase& c, std::ostream* os)
{
    *os << c.molecule << " " << c.basis;
}

class LargeBasisStart : public ScfConvergence, public testing::WithParamInterface<LargeBasisCase> {};

// A basis with g functions starts from the atomic densities and reaches
// psi4's energy in fewer Fock builds (one per iteration line; water in
// cc-pVQZ took 15 from the PM3 start); a basis whose highest functions are f
// keeps the semi-empirical start.
TEST_P(LargeBasisStart, StartsFromTheAtomsOnlyWithGFunctions)
{
    const LargeBasisCase& c = GetParam();
    const std::string deck = std::string("geom=zam bohr\n") + c.atoms + "\nbasi=" + c.basis + "\nscf thre=8 iter=60\nstop\n";
    ASSERT_EQ(run(deck).status, 0) << out();
    const std::string report = out();
    EXPECT_EQ(control_value(control(), "$scfconv"), "1");
    EXPECT_EQ(report.find(" Basis with g functions: the default guess is the superposition of atomic densities\n"
                          " Superposition of Atomic Densities Guess\n") != std::string::npos,
              c.atomic)
        << report;
    EXPECT_EQ(report.find(" Semiempirical Guess   Method: pm3  \n") != std::string::npos, !c.atomic) << report;
    if (c.builds > 0) {
        EXPECT_LE(iteration_lines(report).size(), c.builds) << report;
    }
    EXPECT_NEAR(control_real(control(), "$energy"),
                library_energy("basis_library_psi4_energies.txt", c.molecule, c.basis), 1e-8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LargeBasisStart,
    testing::Values(LargeBasisCase{"H2O", water_atoms, "cc-pvqz", true, 13},
                    LargeBasisCase{"H2O", water_atoms, "cc-pvtz", false, 0}),
    [](const testing::TestParamInfo<LargeBasisCase>& info) {
        std::string name = std::string(info.param.molecule) + "_" + info.param.basis;
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });

// psi4's energy of an atom in a basis: tests/scf/data/atomic/atom_psi4_reference.txt
// ("atom symbol basis electrons energy"), made by the script beside it.
double atom_energy(const std::string& symbol, const std::string& basis)
{
    std::ifstream in(fs::path(ZAM_TEST_DATA) / ".." / ".." / "scf" / "data" / "atomic" / "atom_psi4_reference.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind, element, set;
        int electrons = 0;
        double value = 0.0;
        if (words >> kind >> element >> set >> electrons >> value && kind == "atom" && element == symbol &&
            set == basis)
            return value;
    }
    ADD_FAILURE() << "no psi4 energy for " << symbol << " " << basis;
    return 0.0;
}

// The noble gases, which no semi-empirical start covers, start from their
// atomic densities instead of the Hueckel start the default fell back to,
// and reach psi4's energy in fewer Fock builds (neon took 9, argon 8).
TEST_F(ScfConvergence, NobleGasesStartFromTheirAtomicDensities)
{
    for (const char* symbol : {"Ne", "Ar"}) {
        SCOPED_TRACE(symbol);
        ASSERT_EQ(run(std::string("geom=zam\n") + symbol + " 0 0 0\n\nbasi=cc-pvdz\nscf thre=8 iter=60\nstop\n").status,
                  0)
            << out();
        const std::string report = out();
        EXPECT_NE(report.find(" Noble-gas atoms: the default guess is the superposition of atomic densities\n"
                              " Superposition of Atomic Densities Guess\n"),
                  std::string::npos)
            << report;
        EXPECT_EQ(report.find("Huckel"), std::string::npos) << report;
        EXPECT_LE(iteration_lines(report).size(), 6u) << report;
        EXPECT_EQ(control_value(control(), "$scfconv"), "1");
        EXPECT_NEAR(control_real(control(), "$energy"), atom_energy(symbol, "cc-pvdz"), 1e-8);
    }
}

// ---- the count of Fock builds ----

struct BuildCase {
    const char* name;
    std::string deck;
    const char* energy; // psi4's: an entry of the SCF fixture
    std::size_t builds; // iteration lines at most (when DIIS forgot the loose builds: water 15, benzene 9)
};

void PrintTo(const BuildCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScfBuilds : public ScfConvergence, public testing::WithParamInterface<BuildCase> {};

// Each Fock build is one iteration line. DIIS keeps the Hartree-Fock
// history of the loose builds past the switch to the final threshold: each
// of these SCFs needs fewer builds than it did when that history was
// dropped, and reaches psi4's energy.
TEST_P(ScfBuilds, ReachesTheReferenceInTheBuildsItNeeds)
{
    const BuildCase& c = GetParam();
    ASSERT_EQ(run(c.deck).status, 0) << out();
    const std::string report = out();
    EXPECT_EQ(control_value(control(), "$scfconv"), "1");
    EXPECT_LE(iteration_lines(report).size(), c.builds) << report;
    EXPECT_NEAR(control_real(control(), "$energy"), reference(c.energy), 1e-8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScfBuilds,
    testing::Values(BuildCase{"water_631gs_thre8", water + "basi=6-31g*\nscf thre=8\nstop\n", "water_631gs", 13},
                    BuildCase{"benzene_631gs", benzene + "basi=6-31g*\nscf\nstop\n", "benzene_631gs", 8}),
    [](const testing::TestParamInfo<BuildCase>& info) { return std::string(info.param.name); });

// ---- the end of the loop ----

// psi4's UHF energy of an entry of tests/scf/data/scf_psi4_uhf.txt ("name
// energy S**2").
double uhf_energy(const std::string& name)
{
    return fixture_number(scf_data / "scf_psi4_uhf.txt", name);
}

struct EndCase {
    const char* name;
    std::string deck;
    double threshold;     // the SCF threshold of the card
    double (*energy)();   // psi4's
    std::size_t builds;   // iteration lines at most; 0: not checked
};

void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScfEnd : public ScfConvergence, public testing::WithParamInterface<EndCase> {};

// A build from the whole density at the final integral threshold that
// converges has nothing left for one more build to show: the SCF ends with
// it. Every build a full one (`nodd=0`, closed and open shell) and the
// full-direct tail after the incremental builds' noise floor each print
// exactly one iteration line below the threshold, the last, from a
// diagonalisation; one more build of the same quality followed before.
// Propane def2-SVP took 13 builds so; psi4 1.3.2 `scf_type direct` without
// its density-fitted start needs 11 (its SAD line included) to an RMS
// criterion of 1e-8, which the largest element of this commutator does not
// grant.
TEST_P(ScfEnd, ConvergedWholeBuildIsTheLast)
{
    const EndCase& c = GetParam();
    ASSERT_EQ(run(c.deck).status, 0) << out();
    const std::string report = out();
    EXPECT_EQ(control_value(control(), "$scfconv"), "1");
    const std::vector<std::string> cycles = iteration_lines(report);
    ASSERT_GE(cycles.size(), 2u) << report;
    std::size_t below = 0;
    for (const std::string& line : cycles)
        below += std::stod(line.substr(32, 10)) < c.threshold;
    EXPECT_EQ(below, 1u) << report;
    EXPECT_LT(std::stod(cycles.back().substr(32, 10)), c.threshold) << report;
    EXPECT_EQ(cycles.back().back(), 'D') << report;
    if (c.builds > 0) {
        EXPECT_LE(cycles.size(), c.builds) << report;
    }
    EXPECT_NEAR(control_real(control(), "$energy"), c.energy(), 1e-8);
}

const std::string propane = "mem=0 core=0\ngeom=zam\n"
                            "c 0.0 -0.44168 0.0\nc 1.24923 0.44168 0.0\nc 2.498461 -0.44168 0.0\n"
                            "h 0.0 -1.070768 0.890139\nh 0.0 -1.070768 -0.890139\nh 1.24923 1.070768 0.890139\n"
                            "h 1.24923 1.070768 -0.890139\nh 2.498461 -1.070768 0.890139\n"
                            "h 2.498461 -1.070768 -0.890139\nh -1.027479 -0.07783 0.0\nh 3.52594 -0.07783 0.0\n\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ScfEnd,
    testing::Values(
        EndCase{"water_every_build_full", water + "basi=6-31g*\nscf thre=8 nodd=0\nstop\n", 1e-8,
                [] { return reference("water_631gs"); }, 0},
        EndCase{"hydroxyl_every_build_full",
                "geom=zam bohr mult=2\nO 0.0 0.0 0.0\nH 0.0 0.0 1.8324\n\nbasi=6-31g* segm\nscf thre=8 nodd=0\nstop\n",
                1e-8, [] { return uhf_energy("oh_631gs"); }, 0},
        EndCase{"propane_full_direct", propane + "basi=def2-svp\nscf thre=8 iter=60\nstop\n", 1e-8,
                [] { return psi4_energy("propane"); }, 12}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

} // namespace
