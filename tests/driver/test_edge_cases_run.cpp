// Real inputs that took a wrong path where another start or symmetry=0
// gives the right answer: the open shell of a linear molecule in its Abelian
// subgroup, halide anions in diffuse bases from the default start, and a
// molecule bent a few hundredths of a degree off the line.
//
// Reference energies: data/edge_cases_psi4_energies.txt, made once by
// data/edge_cases_psi4_reference.py (psi4 1.3.2, scf_type pk); the basis
// library data/edge_basis was written from psi4-data's files by
// tools/ecp_library.py (the command is in the script). The nearly linear
// molecule is checked against its own run without symmetry.
#include "forc_run_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

using namespace zamtest;

const fs::path library = fs::path(ZAM_TEST_DATA) / "edge_basis";

double psi4_energy(const std::string& name)
{
    std::ifstream in(fs::path(ZAM_TEST_DATA) / "edge_cases_psi4_energies.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        double e = 0.0;
        if (words >> key >> e && key == name)
            return e;
    }
    ADD_FAILURE() << "no reference " << name;
    return 0.0;
}

std::string without_symmetry(const std::string& deck)
{
    const std::size_t end = deck.find('\n');
    return deck.substr(0, end) + " symm=0" + deck.substr(end);
}

// Every deck starts afresh: orbitals left by the one before would be read
// as its start.
class EdgeRun : public ForcRun {
protected:
    RunResult fresh(const std::string& deck) const
    {
        for (const fs::directory_entry& e : fs::directory_iterator(dir))
            if (e.is_regular_file())
                fs::remove(e.path());
        return run_in(deck, library);
    }
};

// BH+ runs in C2v: its empty natural orbitals form a large set of exactly
// zero occupations that the eigensolver of the natural-orbital step must
// still resolve (it stopped there after a converged SCF).
TEST_F(EdgeRun, OpenShellOfALinearMoleculeInItsSubgroup)
{
    const std::string geometry = "geom=zam char=1 mult=2\nB 0 0 0\nH 0 0 1.0\n\n";
    struct Case {
        const char* name;
        const char* basis;
    };
    for (const Case& c : {Case{"bh+_ccpvdz", "cc-pvdz"}, Case{"bh+_631gs", "6-31g*"}}) {
        SCOPED_TRACE(c.name);
        const std::string deck = geometry + "basi=" + c.basis + "\nscf thre=8\nstop\n";
        ASSERT_EQ(fresh(deck).status, 0) << out();
        EXPECT_NE(out().find("Point Group: C*v"), std::string::npos);
        EXPECT_NE(out().find("Largest Abelian subgroup of the molecular point group is C2v"), std::string::npos);
        EXPECT_NE(out().find(" Expectation value of S**2 and multiplicity="), std::string::npos);
        const double with = control_real(control(), "$energy");
        EXPECT_NEAR(with, psi4_energy(c.name), 1.0e-8);
        ASSERT_EQ(fresh(without_symmetry(deck)).status, 0) << out();
        EXPECT_NEAR(with, control_real(control(), "$energy"), 1.0e-8);
    }
}

// PM3's iodine s exponent (7.0) makes the valence s of the minimal basis
// more compact than iodine's 4s core shell; from that start the SCF
// swung between -208.4 and -263.7 hartree for 200 cycles. Iodine carries
// an ECP: the start comes from the atomic densities.
TEST_F(EdgeRun, IodideInADiffuseBasisFromTheDefaultStart)
{
    ASSERT_EQ(fresh("geom=zam char=-1\nI 0 0 0\n\nbasi=def2-tzvppd\nscf thre=8 iter=60\nstop\n").status, 0)
        << out();
    EXPECT_NE(out().find(" Superposition of Atomic Densities Guess"), std::string::npos);
    EXPECT_EQ(control_value(control(), "$scfconv"), "1");
    EXPECT_NEAR(control_real(control(), "$energy"), psi4_energy("i-_def2tzvppd"), 1.0e-8);
}

// Bromide and chloride keep the semi-empirical start and converge from it.
TEST_F(EdgeRun, LighterHalidesKeepTheSemiempiricalStart)
{
    struct Case {
        const char* name;
        const char* atom;
        const char* basis;
    };
    // (Br- in aug-cc-pVDZ, -2572.462490144 against psi4's -2572.4624901463,
    // takes 20 s and stays out of the suite.)
    for (const Case& c : {Case{"cl-_def2tzvppd", "Cl", "def2-tzvppd"}, Case{"cl-_augccpvdz", "Cl", "aug-cc-pvdz"},
                          Case{"br-_def2tzvppd", "Br", "def2-tzvppd"}}) {
        SCOPED_TRACE(c.name);
        const std::string deck =
            std::string("geom=zam char=-1\n") + c.atom + " 0 0 0\n\nbasi=" + c.basis + "\nscf thre=8 iter=60\nstop\n";
        ASSERT_EQ(fresh(deck).status, 0) << out();
        EXPECT_NE(out().find(" Semiempirical Guess   Method: pm3  "), std::string::npos);
        EXPECT_EQ(control_value(control(), "$scfconv"), "1");
        EXPECT_NEAR(control_real(control(), "$energy"), psi4_energy(c.name), 1.0e-8);
    }
}

// HCN bent by 0.03 degrees: the hydrogen lies 1e-3 bohr off the line, far
// beyond the symmetry threshold, although the sum of squared distances from
// the axis is below it. Taken as linear, the molecule was straightened and
// the orientation check stopped the run.
TEST_F(EdgeRun, NearlyLinearMoleculeKeepsItsBend)
{
    const std::string deck = "geom=zam\nN -0.0034118 3.5353926 0\nC 0.0751963 2.3707040 0\n"
                             "H 0.1476295 1.3052847 0\n\nbasi=cc-pvdz\nscf dft=bp86 thre=8\nforc wght\nstop\n";
    ASSERT_EQ(fresh(deck).status, 0) << out();
    EXPECT_NE(out().find("Point Group: Cs "), std::string::npos) << out();
    const std::vector<Atom> bent = atoms();
    const std::vector<Vec3> with = forces();
    ASSERT_EQ(fresh(without_symmetry(deck)).status, 0) << out();
    const std::vector<Atom> plain = atoms();
    ASSERT_EQ(bent.size(), plain.size());
    for (std::size_t i = 0; i < bent.size(); ++i)
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(bent[i].r[k], plain[i].r[k], 1.0e-10);
    EXPECT_LT(largest_difference(with, forces()), 1.0e-7);
    // The hydrogen stays off the line through N and C.
    const Vec3 a{bent[1].r[0] - bent[0].r[0], bent[1].r[1] - bent[0].r[1], bent[1].r[2] - bent[0].r[2]};
    const Vec3 b{bent[2].r[0] - bent[0].r[0], bent[2].r[1] - bent[0].r[1], bent[2].r[2] - bent[0].r[2]};
    const Vec3 n{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double off_line = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) /
                            std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    EXPECT_GT(off_line, 5.0e-4);
}

} // namespace
