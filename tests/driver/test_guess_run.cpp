// The initial guess in real runs of the program: the semi-empirical start
// that a deck without a gues card gets, its Hueckel fallback, the methods
// asked for by name, and the expansion of the orbitals of an earlier semi
// card. Each start must lead to the energy of the core start (the SCF's own
// start, which needs no guess), in no more iterations.
#include "blas_kernels.hpp"
#include "scf_reference.hpp"
#include "scf_run_support.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace zamtest;

const std::string formaldehyde = "geom=zam\nC 0.0 0.0 0.0\nO 0.0 0.0 1.205\nH 0.0 0.943 -0.587\nH 0.0 -0.943 -0.587\n\n";
const std::string cuh = "geom=zam\nCu 0 0 0\nH 0 0 1.46\n\n";

// The energy of an iteration line (its second field).
double cycle_energy(const std::string& line)
{
    std::istringstream words(line);
    int cycle = 0;
    double energy = 0.0;
    words >> cycle >> energy;
    return energy;
}

class GuessRun : public ScfRun {
protected:
    struct Outcome {
        double energy = 0.0;
        std::size_t iterations = 0;
        std::string report;
    };
    // Runs the deck as a new job: no orbital file of an earlier run turns
    // its guess into a read guess.
    Outcome scf(const std::string& deck)
    {
        for (const char* old : {"w.mos", "w.mob", "w.basis2", "w.control"})
            fs::remove(dir / old);
        const RunResult r = run(deck);
        Outcome o;
        o.report = out();
        EXPECT_EQ(r.status, 0) << o.report << r.err;
        o.energy = control_real(control(), "$energy");
        o.iterations = iteration_lines(o.report).size();
        return o;
    }
};

TEST_F(GuessRun, DefaultStartIsPm3AndReachesTheCoreStartEnergyInNoMoreIterations)
{
    struct Case {
        const std::string* geometry;
        const char* basis;
    };
    std::size_t semi_total = 0;
    std::size_t core_total = 0;
    // The whole table (with CH3Cl, HBr, benzene, pyridine, aspirin) is too
    // slow for a test; these keep its two bases.
    for (const Case& c : {Case{&water, "6-31g*"}, Case{&formaldehyde, "6-31g*"}, Case{&formaldehyde, "cc-pvdz"}}) {
        SCOPED_TRACE(std::string(c.basis) + "\n" + *c.geometry);
        const std::string rest = std::string("basi=") + c.basis + "\n";
        const Outcome semi = scf(*c.geometry + rest + "scf thre=9\nstop\n");
        EXPECT_NE(semi.report.find(" Semiempirical Guess   Method: pm3  \n"), std::string::npos);
        EXPECT_EQ(semi.report.find("Huckel"), std::string::npos);
        const Outcome core = scf(*c.geometry + rest + "gues=core\nscf thre=9\nstop\n");
        EXPECT_NEAR(semi.energy, core.energy, 1e-8);
        EXPECT_LE(semi.iterations, core.iterations);
        semi_total += semi.iterations;
        core_total += core.iterations;
    }
    EXPECT_LT(semi_total, core_total);
}

TEST_F(GuessRun, TransitionMetalFallsBackToHuckelOnlyUnderTheDefault)
{
    // At its third build the SCF of CuH finds its highest occupied orbital
    // in one degenerate pi level with the lowest empty one. The level is
    // occupied by its orbitals of the operations in a fixed order, not in
    // the rotation the eigensolver leaves (which the symmetrised density
    // turned into a fractional occupation set by the BLAS kernel's rounding:
    // the kernels took 32 to 44 cycles, and one of them reached another
    // solution). So each kernel takes one path, cycle for cycle, to the
    // solution of the independent program's atomic-density start; the path
    // takes 50 cycles, the default limit, so the deck gives more.
    const std::string fallback_deck = cuh + "basi=sto-3g\nscf thre=8 iter=100\nstop\n";
    const Outcome fallback = scf(fallback_deck);
    const std::size_t refused = fallback.report.find(" Semiempirical Guess not Possible for this System\n");
    ASSERT_NE(refused, std::string::npos) << fallback.report;
    EXPECT_NE(fallback.report.find(" Extended Huckel Guess\n", refused), std::string::npos);
    for (const std::string& kernel : blas_kernels()) {
        SCOPED_TRACE(kernel);
        for (const char* old : {"w.mos", "w.mob", "w.basis2", "w.control"})
            fs::remove(dir / old);
        spit(dir / "w.inp", fallback_deck);
        Launch l = launch();
        l.env["OPENBLAS_CORETYPE"] = kernel;
        const RunResult r = run_zam(l);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NEAR(control_real(control(), "$energy"), fallback.energy, 1e-9);
        // Cycle for cycle: the energies agree to rounding, not to the last
        // printed digit.
        const std::vector<std::string> lines = iteration_lines(out()), first = iteration_lines(fallback.report);
        ASSERT_EQ(lines.size(), first.size());
        for (std::size_t k = 0; k < lines.size(); ++k)
            EXPECT_NEAR(cycle_energy(lines[k]), cycle_energy(first[k]), 1e-7) << lines[k] << "\n" << first[k];
    }

    // Asked for by name, PM3 makes no orbitals: the SCF starts from its core
    // Hamiltonian, as gues=core does.
    const Outcome pm3 = scf(cuh + "basi=sto-3g\ngues=pm3\nscf thre=8\nstop\n");
    EXPECT_NE(pm3.report.find(" Semiempirical Guess not Possible for this System\n"), std::string::npos);
    EXPECT_EQ(pm3.report.find("Huckel"), std::string::npos);
    const Outcome core = scf(cuh + "basi=sto-3g\ngues=core\nscf thre=8\nstop\n");
    EXPECT_EQ(pm3.iterations, core.iterations);
    EXPECT_NEAR(pm3.energy, core.energy, 1e-8);
    // CuH has several RHF solutions; which one the core start falls into
    // changes with the BLAS kernel, the one the Hueckel start reaches does
    // not: that of the independent program's atomic-density start.
    EXPECT_NEAR(fallback.energy, library_energy("guess_psi4_energies.txt", "CuH", "builtin-sto-3g"), 1e-8);
}

// A charge beyond what the semi-empirical valence orbitals hold: the
// default start warns and turns to the Hueckel start, whose minimal basis
// has no room either (the guess refuses); PM3 by name leaves the SCF to
// start from its core Hamiltonian.
TEST_F(GuessRun, ChargeBeyondTheValenceOrbitalsLeavesPm3)
{
    struct Case {
        const char* geometry_words;
        const char* guess;
        int status;
        std::vector<std::string> lines; // in the report, in this order
    };
    const std::string atoms = water.substr(water.find('\n'));
    const std::vector<Case> cases{
        {"geom=zam bohr char=-20", "",
         1,
         {" Semiempirical Guess not Possible for this System", "**WARNING** in GUESS module",
          "  More electrons than the semiempirical valence orbitals hold 14 6", " Extended Huckel Guess",
          "More MOs requested than basis functions in guess basis"}},
        {"geom=zam bohr mult=3 char=-6", "",
         1,
         {"  More electrons than the semiempirical valence orbitals hold 8 6", " Extended Huckel Guess",
          "More MOs requested than basis functions in guess basis"}},
        {"geom=zam bohr char=-20", "gues=pm3\n", 0, {" Semiempirical Guess not Possible for this System", " Total Energy ="}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.geometry_words) + " " + c.guess);
        for (const char* old : {"w.mos", "w.mob", "w.basis2", "w.control"})
            fs::remove(dir / old);
        const RunResult r = run(c.geometry_words + atoms + "basi=6-31g*\n" + c.guess + "scf\nstop\n");
        EXPECT_EQ(r.status, c.status) << out() << r.err;
        const std::string report = out();
        std::size_t at = 0;
        for (const std::string& line : c.lines) {
            at = report.find(line, at);
            ASSERT_NE(at, std::string::npos) << line << "\n" << report;
        }
    }
}

// The orbitals of a semi card (valence orbitals over Slater functions) are
// expanded with the exponents of its method and projected.
TEST_F(GuessRun, OrbitalsOfAnEarlierSemiCardStartTheScf)
{
    for (const char* method : {"", "=am1", "=mndo"}) {
        SCOPED_TRACE(method);
        const Outcome read = scf(water + "semi" + std::string(method) + "\nbasi=6-31g*\nscf thre=9\nstop\n");
        const std::size_t from = read.report.find(" SCF Guess from Previous Calculation\n");
        EXPECT_NE(from, std::string::npos) << read.report;
        EXPECT_NEAR(read.energy, reference("water_631gs"), 1e-8);
    }
}

// The atomic-density guess hands the SCF a density matrix (kind 3): the SCF
// reaches the energy of the independent program, for a closed shell and for
// the O2 triplet, whose two files each hold half of the atomic densities.
TEST_F(GuessRun, AtomicDensityStartsClosedAndOpenShells)
{
    const Outcome water_start = scf(water + "basi=6-31g*\ngues=atom\nscf thre=9\nstop\n");
    EXPECT_NE(water_start.report.find(" Superposition of Atomic Densities Guess\n"), std::string::npos);
    EXPECT_NEAR(water_start.energy, reference("water_631gs"), 1e-8);
    EXPECT_EQ(read_mos(dir / "w.mos").kind, 1); // the SCF rewrites it with orbitals

    const std::string oxygen = "geom=zam bohr mult=3\nO 0.0 0.0 0.0\nO 0.0 0.0 2.282\n\nbasi=sto-3g\n";
    for (const char* old : {"w.mos", "w.mob", "w.basis2", "w.control"})
        fs::remove(dir / old);
    ASSERT_EQ(run(oxygen + "gues=atom\nstop\n").status, 0) << out();
    const MosFile alpha = read_mos(dir / "w.mos");
    const MosFile beta = read_mos(dir / "w.mob");
    EXPECT_EQ(alpha.kind, 3);
    EXPECT_EQ(beta.kind, 3);
    EXPECT_EQ(alpha.coef, beta.coef);
    const Outcome o2 = scf(oxygen + "gues=atom\nscf thre=9\nstop\n");
    EXPECT_NEAR(o2.energy, -147.633950632183, 1e-8); // psi4 UHF, tests/scf/data/scf_psi4_uhf.txt
}

} // namespace

// Doublets without a beta electron: the guess writes the empty beta set
// too (<job>.mob), so the SCF starts from the guess instead of falling back
// to its core start for want of a beta file, and reaches the same energy.
TEST_F(GuessRun, DoubletWithoutBetaElectronsGetsABetaFile)
{
    const std::string systems[] = {"geom=zam bohr mult=2\nH 0.0 0.0 0.0\n\n",
                                   "geom=zam bohr mult=2 char=1\nH 0.0 0.0 0.0\nH 0.0 0.0 2.0\n\n"};
    for (const std::string& geometry : systems) {
        const std::string rest = "basi=6-31g*\n";
        const Outcome core = scf(geometry + rest + "gues=core\nscf thre=9\nstop\n");
        const std::string core_first = iteration_lines(core.report).at(0).substr(0, 20);
        for (const char* kind : {"", "gues=atom\n", "gues=huck\n"}) {
            SCOPED_TRACE(geometry + kind);
            for (const char* old : {"w.mos", "w.mob", "w.basis2", "w.control"})
                fs::remove(dir / old);
            ASSERT_EQ(run(geometry + rest + kind + "guess\nstop\n").status, 0) << out();
            const MosFile alpha = read_mos(dir / "w.mos");
            const MosFile beta = read_mos(dir / "w.mob");
            EXPECT_EQ(beta.kind, alpha.kind);
            EXPECT_GE(beta.nmo, 1);
            for (double c : beta.coef)
                EXPECT_TRUE(std::isfinite(c));
            const Outcome start = scf(geometry + rest + kind + "scf thre=9\nstop\n");
            EXPECT_NEAR(start.energy, core.energy, 1e-8);
            // The first cycle is the guess's, not the core start's.
            EXPECT_NE(iteration_lines(start.report).at(0).substr(0, 20), core_first) << start.report;
        }
    }
}

// The atomic-density start beyond water: benzene, a generally contracted
// basis (each contraction of a shared-exponent shell enters the atomic SCF
// as a function of its own), an all-electron bromine, and iodine under the
// def2 ECP of 28 core electrons. Each run reaches the independent program's
// energy.
TEST_F(GuessRun, AtomicDensityStartOnLargerMoleculesGeneralContractionsAndEcps)
{
    struct Case {
        const char* name;
        std::string deck;
        std::string library; // empty: the installed one
        double energy;
    };
    const std::string installed;
    const std::string gc = (fs::path(ZAM_TEST_DATA) / "gc_basis").lexically_normal().string() + "/";
    const std::string ch3br = "geom=zam bohr\n"
                              "C 0.0000000000 0.0000000000 -2.7937711039\n"
                              "Br 0.0000000000 0.0000000000 0.8590694966\n"
                              "H 1.9535988685 0.0000000000 -3.4440258636\n"
                              "H -0.9767994342 1.6918718001 -3.4440258636\n"
                              "H -0.9767994342 -1.6918718001 -3.4440258636\n\n";
    const Case cases[] = {
        {"benzene", benzene + "basi=6-31g*\n", scf_data.lexically_normal().string() + "/", reference("benzene_631gs")},
        {"water, general", water + "basi=cc-pvdz\n", gc, reference("water_ccpvdz")},
        {"CH3Br", ch3br + "basi=def2-svp\n", installed,
         library_energy("guess_psi4_energies.txt", "CH3Br", "def2-svp")},
        {"HI", "geom=zam bohr\nh 0.0 0.0 0.0\ni 0.0 0.0 3.05\n\nbasi=def2-svp\n", installed,
         library_energy("ecp_psi4_energies.txt", "HI", "def2-svp")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* old : {"w.mos", "w.mob", "w.basis2", "w.control"})
            fs::remove(dir / old);
        spit(dir / "w.inp", c.deck + "gues=atom\nscf thre=9\nstop\n");
        Launch l = launch();
        if (c.library.empty())
            l.env.erase("ZAM_BASDIR");
        else
            l.env["ZAM_BASDIR"] = c.library;
        const RunResult r = run_zam(l);
        const std::string report = out();
        ASSERT_EQ(r.status, 0) << report << r.err;
        EXPECT_NE(report.find(" Superposition of Atomic Densities Guess\n"), std::string::npos);
        EXPECT_NEAR(control_real(control(), "$energy"), c.energy, 1e-8);
    }
}
