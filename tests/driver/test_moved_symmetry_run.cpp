// The symmetry of geometries that move during a deck: a dynamics run whose
// atoms leave the symmetry of the start (or keep it), a Z-matrix
// optimisation whose step breaks it, and a second geometry card of another
// molecule, whose basis has images of its own. Each run is compared with
// the same deck without symmetry (symm=0), which has no symmetry to lose.
#include "opt_run_support.hpp"
#include "core/constants.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zamtest;

std::vector<double> scf_energies(const std::string& out)
{
    std::vector<double> e;
    const std::string key = " Total Energy =";
    for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
        e.push_back(std::stod(out.substr(at + key.size(), 24)));
    return e;
}

std::string last_subgroup(const std::string& out)
{
    const std::string key = "Largest Abelian subgroup of the molecular point group is ";
    const std::size_t at = out.rfind(key);
    return at == std::string::npos ? "" : out.substr(at + key.size(), 3);
}

std::string with_option(std::string deck, const std::string& option)
{
    const std::size_t end = deck.find('\n');
    return deck.insert(end, option);
}

class MovedSymmetry : public OptiRun {
protected:
    // Runs the deck with its symmetry and again with symm=0 on its first
    // card; both must end normally with every SCF converged.
    void run_both(const std::string& deck, const std::string& stem = "")
    {
        for (const bool symmetric : {true, false}) {
            const std::string job = stem + (symmetric ? "s" : "n");
            const RunResult r = run(symmetric ? deck : with_option(deck, " symm=0"), job);
            ASSERT_EQ(r.status, 0) << r.err << out(job);
            EXPECT_EQ(out(job).find("Density matrix breaks symmetry"), std::string::npos) << job;
            EXPECT_EQ(out(job).find("No convergence"), std::string::npos) << job;
        }
    }
};

// The water of the dynamics tests in its C2v frame: at 300 K the random
// start velocities take the atoms off the twofold axis (the molecular plane
// stays); without any start velocity the forces keep all of C2v.
TEST_F(MovedSymmetry, DynamicsLoopEndsWithTheSymmetryItsLastGeometryKeeps)
{
    const struct {
        const char* temp;
        const char* kept_line; // empty when nothing is lost
        const char* subgroup;
        const char* sym_group;
        // The last SCF without symmetry: psi4 1.3.2 (RHF/STO-3G, pk, convergence
        // 1e-10) at the end geometry of that run, once: -74.9625091439. 0: not stored.
        double plain_end;
    } cases[] = {
        {"temp=300", " Moved geometry keeps 2 of 4 symmetry operations (Cs): the cards that follow run in that subgroup",
         "Cs ", "$group  cs", -74.962509144},
        {"temp=0", "", "C2v", "$group  c2v", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.temp);
        const std::string deck = std::string("geom=zam\nO 0.0 0.0 0.0\nH 0.0 0.8 0.6\nH 0.0 -0.8 0.6\n\nbasi=sto-3g\n") +
                                 "dyna maxc=3 seed=12345 step=20 " + c.temp + "\nscf\nforc\njump\nscf\nstop\n";
        const std::string stem = c.plain_end != 0.0 ? "hot" : "cold";
        run_both(deck, stem);
        const std::string report = out(stem + "s");
        if (*c.kept_line != '\0')
            EXPECT_NE(report.find(c.kept_line), std::string::npos) << report;
        else
            EXPECT_EQ(report.find(" Moved geometry keeps"), std::string::npos) << report;
        EXPECT_EQ(last_subgroup(report), c.subgroup);
        const std::string sym = slurp(dir / (stem + "s.sym"));
        EXPECT_NE(sym.find(c.sym_group), std::string::npos) << sym;
        const std::vector<double> symmetric = scf_energies(report);
        const std::vector<double> plain = scf_energies(out(stem + "n"));
        ASSERT_EQ(symmetric.size(), 4u);
        ASSERT_EQ(plain.size(), 4u);
        for (std::size_t k = 0; k < symmetric.size(); ++k)
            EXPECT_NEAR(symmetric[k], plain[k], 1e-8) << "SCF " << k;
        if (c.plain_end != 0.0) {
            EXPECT_NEAR(plain.back(), c.plain_end, 1e-8);
        }
    }
}

// One O-H bond is a variable, the other held at 1.2 A: the first step makes
// them unequal and the molecule keeps only its plane. The constrained
// minimum from NWChem 7.0.2, run once: RHF, "basis cartesian" 6-31g*, the
// same Z-matrix with oh2 1.2 under "constants", "scf thresh 1e-10",
// "driver tight": -75.969805706717.
TEST_F(MovedSymmetry, ZMatrixStepThatBreaksTheSymmetryRunsInTheSubgroup)
{
    const std::string deck = "geom=zmat\nO\nH 1 OH1\nH 1 1.2 2 HOH\nvariables\nOH1 1.2\nHOH 108.0\n\n"
                             "basi=6-31g*\nopti coor=zmat\nscf\nforc\njump\nstop\n";
    run_both(deck);
    const std::string report = out("s");
    EXPECT_NE(report.find(" Moved geometry keeps 2 of 4 symmetry operations (Cs)"), std::string::npos) << report;
    EXPECT_EQ(last_subgroup(report), "Cs ");
    const std::vector<double> symmetric = scf_energies(report);
    const std::vector<double> plain = scf_energies(out("n"));
    ASSERT_GE(symmetric.size(), 3u);
    ASSERT_FALSE(plain.empty());
    // The steps of the two runs differ within the gradients' accuracy; the
    // start and the minimum are the same.
    EXPECT_NEAR(symmetric.front(), plain.front(), 1e-8);
    EXPECT_NEAR(symmetric.back(), plain.back(), 1e-7);
    EXPECT_NEAR(symmetric.back(), -75.969805707, 1e-7);
    const std::vector<Vec3> x = positions(dir / "s.coord");
    ASSERT_EQ(x.size(), 3u);
    zam::setconst();
    const double angs = zam::unitcon().angs;
    EXPECT_NEAR(distance(x[0], x[2]) / angs, 1.2, 1e-6);
    EXPECT_LT(distance(x[0], x[1]) / angs, 1.0);
}

// Two geometry cards of molecules with the same number of atoms in another
// order and of another symmetry: the second basis card's SCF is that of the
// second molecule alone, and the first SCF that of the first alone. (The
// built-in STO-3G ends before bromine: chlorine takes its place.)
TEST_F(MovedSymmetry, SecondMoleculeOfTheDeckHasItsOwnShellImages)
{
    const struct {
        const char* name;
        std::string first, second; // geometry cards
    } cases[] = {
        {"CHFCl2 C1, then CH2FCl Cs",
         "geom=zam\nC 0.0 0.0 0.0\nF 1.35 0.0 -0.45\nCl -0.85 1.45 -0.55\nH 0.0 0.0 1.09\nCl -0.95 -1.55 -0.60\n\n",
         "geom=zam\nC 0.0 0.0 0.0\nCl 0.0 1.45 -0.9\nF 0.0 -1.2 -0.6\nH 0.9 0.0 0.55\nH -0.9 0.0 0.55\n\n"},
        {"HOH Cs, then OHH C2v", "geom=zam\nH 0.0 0.0 0.0\nO 0.0 0.0 0.96\nH 0.93 0.0 1.2\n\n",
         "geom=zam\nO 0.0 0.0 0.1173\nH 0.0 0.7572 -0.4692\nH 0.0 -0.7572 -0.4692\n\n"},
    };
    const std::string energy = "basi=sto-3g\nscf\n";
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::to_string(++number);
        const std::string both = "both" + tag, first = "first" + tag, second = "second" + tag;
        const RunResult r = run(c.first + energy + c.second + energy + "stop\n", both);
        ASSERT_EQ(r.status, 0) << r.err << out(both);
        ASSERT_EQ(run(c.first + energy + "stop\n", first).status, 0) << out(first);
        ASSERT_EQ(run(c.second + energy + "stop\n", second).status, 0) << out(second);
        const std::vector<double> pair = scf_energies(out(both));
        ASSERT_EQ(pair.size(), 2u);
        ASSERT_EQ(scf_energies(out(first)).size(), 1u);
        ASSERT_EQ(scf_energies(out(second)).size(), 1u);
        EXPECT_NEAR(pair[0], scf_energies(out(first))[0], 1e-8);
        EXPECT_NEAR(pair[1], scf_energies(out(second))[0], 1e-8);
        EXPECT_EQ(last_subgroup(out(both)), last_subgroup(out(second)));
    }
}

} // namespace
