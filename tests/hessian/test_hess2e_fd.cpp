// The two-electron Hessian terms of real runs against differences of
// independent code at frozen densities: Tr{D0 G(D0,g2)} against the two-
// electron forces, G(D0,g1) against the SCF's G(D0), with the basis moving
// with the atoms; symmetry on and off; first-order Fock passes.
#include "hess2e_harness.hpp"

#include <gtest/gtest.h>

namespace {

using namespace hess2etest;

const std::string library = (fs::path(ZAM_TEST_DATA) / ".." / ".." / "driver" / "data" / "gc_basis").lexically_normal();
const std::string water = "O 0.0 0.0 0.0\nH 0.0 0.757 0.587\nH 0.0 -0.757 0.587\n\n";

std::string deck(const std::string& geom_options, const std::string& atoms, const std::string& basis,
                 const std::string& scf = "scf", const std::string& hess = "hess")
{
    return "geom=zam " + geom_options + "\n" + atoms + "basis=" + basis + "\n" + scf + "\n" + hess + "\nstop\n";
}

Options references(std::vector<i64> atoms = {}, std::string basis_dir = {})
{
    Options o;
    o.references = true;
    o.atoms = std::move(atoms);
    o.basis_dir = std::move(basis_dir);
    return o;
}

void check_against_differences(const Result& r, const std::string& what)
{
    ASSERT_FALSE(r.H.empty()) << what;
    ASSERT_FALSE(r.Hnum.empty()) << what;
    EXPECT_TRUE(r.settings_kept) << what;
    expect_near(columns(r.H, r.N, r.moved, false), columns(r.Hnum, r.N, r.moved, true), 1.0e-7, what + " H");
    for (const i64 A : r.moved) {
        const std::size_t a = std::size_t(A - 1);
        expect_near(r.fock1[a], r.fock1num[a], 1.0e-7, what + " fock1");
        if (!r.rhf)
            expect_near(r.fock1B[a], r.fock1Bnum[a], 1.0e-7, what + " fock1B");
    }
    // The first-order matrices of all atoms sum to zero.
    for (const auto* set : {&r.fock1, &r.fock1B}) {
        if (set->empty())
            continue;
        std::vector<double> sum(std::size_t(3 * r.ntri), 0.0);
        for (const auto& rec : *set)
            for (std::size_t k = 0; k < sum.size(); ++k)
                sum[k] += rec[k];
        expect_near(sum, std::vector<double>(sum.size(), 0.0), 1.0e-10, what + " sum over atoms");
    }
}

TEST(Hess2eDifferences, ClosedShellWaterAndHooh)
{
    const Result w = run(deck("symm=0", water, "6-31g*", "scf", "hess thr2=12,12,10"), references());
    check_against_differences(w, "water");
    const std::string hooh = "O 0.0 0.7 0.0\nO 0.0 -0.7 0.0\nH 0.9 0.9 0.3\nH -0.9 -0.9 0.3\n\n";
    const Result h = run(deck("symm=0", hooh, "cc-pvdz", "scf", "hess thr2=12,12,10"),
                       references({1, 3}, library));
    check_against_differences(h, "hooh");
}

// Ammonia in Cs (the mirror plane xz carries H2 onto H3): the builders with
// symmetry, in both ways of completing the first-order Fock records, equal
// those without, at the same density.
TEST(Hess2eSymmetry, AmmoniaWithAndWithoutSymmetry)
{
    const std::string ammonia = "N 0.0 0.0 0.12\nH 0.94 0.0 -0.27\nH -0.47 0.814 -0.27\nH -0.47 -0.814 -0.27\n\n";
    Options o;
    const Result all = run(deck("noor", ammonia, "6-31g*", "scf", "hess thr2=13,13,10"), o);
    ASSERT_EQ(all.N, 4);
    EXPECT_NE(all.report.find("  Constructing G(D0,g1) matrices   1 time for   4 atoms"), std::string::npos);
    o.Da = all.Da;
    // Memory for three atoms per pass: the three unique atoms in one pass,
    // the images from their records.
    o.fder_free = 18 * all.ntri + 100;
    const Result unique = run(deck("noor", ammonia, "6-31g*", "scf", "hess thr2=13,13,10"), o);
    EXPECT_NE(unique.report.find("  Constructing G(D0,g1) matrices   1 time for   3 atoms"), std::string::npos)
        << unique.report;
    o.fder_free = 0;
    const Result plain = run(deck("symm=0 noor", ammonia, "6-31g*", "scf", "hess thr2=13,13,10"), o);
    expect_near(all.H, plain.H, 1.0e-10, "H symmetry on and off");
    expect_near(unique.H, plain.H, 1.0e-10, "H again");
    for (std::size_t a = 0; a < 4; ++a) {
        expect_near(all.fock1[a], plain.fock1[a], 1.0e-10, "fock1 all atoms with symmetry");
        expect_near(unique.fock1[a], plain.fock1[a], 1.0e-10, "fock1 unique atoms with symmetry");
    }
}

// An open shell with symmetry (NH2 in C2v, the hydrogens exchanged): all
// atoms, the records averaged over the group for both spins, equal to those
// without symmetry.
TEST(Hess2eSymmetry, AminoRadicalWithAndWithoutSymmetry)
{
    const std::string nh2 = "N 0.0 0.0 0.1\nH 0.0 0.8 -0.5\nH 0.0 -0.8 -0.5\n\n";
    Options o;
    const Result sym = run(deck("noor mult=2", nh2, "6-31g*", "scf", "hess thr2=13,13,10"), o);
    ASSERT_FALSE(sym.rhf);
    o.Da = sym.Da;
    o.Db = sym.Db;
    const Result plain = run(deck("symm=0 noor mult=2", nh2, "6-31g*", "scf", "hess thr2=13,13,10"), o);
    expect_near(sym.H, plain.H, 1.0e-10, "open-shell H symmetry on and off");
    for (std::size_t a = 0; a < 3; ++a) {
        expect_near(sym.fock1[a], plain.fock1[a], 1.0e-10, "alpha records with symmetry");
        expect_near(sym.fock1B[a], plain.fock1B[a], 1.0e-10, "beta records with symmetry");
    }
}

// Memory for two atoms per pass: two passes, the same records.
TEST(Hess2ePasses, TwoPassesGiveTheRecordsOfOne)
{
    Options o;
    const Result one = run(deck("symm=0", water, "6-31g*"), o);
    EXPECT_NE(one.report.find("Fder will be calculated in 1 pass"), std::string::npos);
    o.fder_free = 9 * one.ntri + 100;
    o.Da = one.Da;
    const Result two = run(deck("symm=0", water, "6-31g*"), o);
    EXPECT_NE(two.report.find("Fder will be calculated in  2 passes"), std::string::npos) << two.report;
    EXPECT_NE(two.report.find("  Constructing G(D0,g1) matrices   2 time for   1 atoms"), std::string::npos);
    for (std::size_t a = 0; a < 3; ++a)
        expect_near(two.fock1[a], one.fock1[a], 1.0e-13, "fock1 in two passes");
    // An open shell halves the atoms per pass.
    const std::string oh = "O 0.0 0.0 0.0\nH 0.0 0.3 0.97\n\n";
    Options u;
    const Result uone = run(deck("symm=0 mult=2", oh, "6-31g*"), u);
    u.fder_free = 9 * uone.ntri + 100;
    u.Da = uone.Da;
    u.Db = uone.Db;
    const Result utwo = run(deck("symm=0 mult=2", oh, "6-31g*"), u);
    EXPECT_NE(utwo.report.find("Fder will be calculated in  2 passes"), std::string::npos) << utwo.report;
    for (std::size_t a = 0; a < 2; ++a) {
        expect_near(utwo.fock1[a], uone.fock1[a], 1.0e-13, "alpha in two passes");
        expect_near(utwo.fock1B[a], uone.fock1B[a], 1.0e-13, "beta in two passes");
    }
}

TEST(Hess2eDifferences, OpenShellHydroxyl)
{
    const std::string oh = "O 0.0 0.0 0.0\nH 0.0 0.3 0.97\n\n";
    const Result r = run(deck("symm=0 mult=2", oh, "6-31g*", "scf", "hess thr2=12,12,10"), references());
    EXPECT_FALSE(r.rhf);
    check_against_differences(r, "hydroxyl");
}

}  // namespace
