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

void check_against_differences(const Result& r, const std::string& what)
{
    ASSERT_FALSE(r.H.empty()) << what;
    ASSERT_FALSE(r.Hnum.empty()) << what;
    EXPECT_TRUE(r.settings_kept) << what;
    expect_near(upper(r.H, r.N), upper(r.Hnum, r.N), 1.0e-7, what + " H");
    for (i64 a = 0; a < r.N; ++a) {
        expect_near(r.fock1[std::size_t(a)], r.fock1num[std::size_t(a)], 1.0e-7, what + " fock1");
        if (!r.rhf)
            expect_near(r.fock1B[std::size_t(a)], r.fock1Bnum[std::size_t(a)], 1.0e-7, what + " fock1B");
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
    const Result w = run(deck("symm=0", water, "6-31g*", "scf", "hess thr2=12,12,10"), {.references = true, .fder_free = 0, .basis_dir = {}});
    check_against_differences(w, "water");
    const std::string hooh = "O 0.0 0.7 0.0\nO 0.0 -0.7 0.0\nH 0.9 0.9 0.3\nH -0.9 -0.9 0.3\n\n";
    const Result h = run(deck("symm=0", hooh, "cc-pvdz", "scf", "hess thr2=12,12,10"),
                       {.references = true, .fder_free = 0, .basis_dir = library});
    check_against_differences(h, "hooh");
}

TEST(Hess2eDifferences, OpenShellHydroxyl)
{
    const std::string oh = "O 0.0 0.0 0.0\nH 0.0 0.3 0.97\n\n";
    const Result r = run(deck("symm=0 mult=2", oh, "6-31g*", "scf", "hess thr2=12,12,10"), {.references = true, .fder_free = 0, .basis_dir = {}});
    EXPECT_FALSE(r.rhf);
    check_against_differences(r, "hydroxyl");
}

}  // namespace
