// The hess card end to end against an independent program: every Hessian
// element and dipole derivative of closed-shell molecules, with and without
// symmetry, and the invariants every Hessian keeps (symmetric, rows summing
// to zero over the atoms, dipole derivatives summing to the charge).
//
// References: hess_psi4_reference.txt, made once by
// data/hess_psi4_reference.py (psi4 1.3.2, scf_type pk, the program's own
// coordinates and basis from hess_<case>.coord and hess_<case>.basis,
// which "zamfiles" made from the decks below).
#include "hess_run_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>

namespace {

using namespace hessrun;

struct Reference {
    std::vector<double> hessian; // by columns (symmetric)
    std::vector<double> dipder;  // 3N x 3 by rows
};

Reference psi4_reference(const std::string& name)
{
    Reference ref;
    std::ifstream in(fs::path(ZAM_TEST_DATA) / "hess_psi4_reference.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, kind;
        int row = 0;
        if (!(words >> key >> kind >> row) || key != name)
            continue;
        std::vector<double>& into = kind == "hessian" ? ref.hessian : ref.dipder;
        for (double x; words >> x;)
            into.push_back(x);
    }
    EXPECT_FALSE(ref.hessian.empty()) << "no reference " << name;
    return ref;
}

struct Case {
    const char* name;
    const std::string* geometry;
    const char* basis;
    fs::path library;
    int charge = 0;
    const char* memory = "mem=8\n";
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class HessAgainstPsi4 : public testing::TestWithParam<Case> {};

// With a tight SCF and tight Hessian thresholds every element and every
// dipole derivative within 1e-6, and the invariants. The CPHF runs to
// 1e-10 (thre=10): its convergence test stops on the smaller of its two
// measures, the Hessian-block one, so at thre=8 the first-order densities
// are good to only about 1e-6; the Hessian is quadratic in their error, but
// the dipole derivatives and the sums over the atoms are linear in it (3e-6
// and 6e-7 at thre=8).
TEST_P(HessAgainstPsi4, EveryElementDipoleDerivativeAndTheInvariants)
{
    const Case& c = GetParam();
    const Job job = run(test_directory(),
                        c.memory + *c.geometry + c.basis + "\nscf thre=10\nhess thr1=12 thr2=(11,12,10) thre=10\nstop\n",
                        c.library);
    ASSERT_EQ(job.result.status, 0) << job.report() << job.result.err;
    i64 n = 0;
    const std::vector<double> H = read_hess(job.dir / "w.hess", n);
    ASSERT_FALSE(H.empty());
    const std::vector<double> P = read_deriv(job.dir / "w.deriv", n);
    ASSERT_EQ(P.size(), std::size_t(3 * n));
    const Reference ref = psi4_reference(c.name);
    const double worst = largest_difference(H, ref.hessian);
    EXPECT_LT(worst, 1.0e-6);
    const double worst_dipder = largest_difference(P, ref.dipder);
    EXPECT_LT(worst_dipder, 1.0e-6);
    std::ostringstream measured;
    measured << std::scientific << std::setprecision(1) << worst << " " << worst_dipder;
    testing::Test::RecordProperty("worst_hessian_dipder", measured.str());
    expect_invariants(H, P, n, c.charge, 1.0e-7, 1.0e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HessAgainstPsi4,
    testing::Values(Case{"water_321g", &water, "basi=3-21g", {}},
                    Case{"water_631gs", &water, "basi=6-31g*", {}},
                    Case{"water_ccpvdz", &water, "basi=cc-pvdz", gc_library},
                    Case{"water_ccpvtz", &water, "basi=cc-pvtz", scf_library, 0, "mem=7\n"},
                    Case{"bent_631gs", &bent, "basi=6-31g*", {}},
                    Case{"ammonia_631gs", &ammonia, "basi=6-31g*", {}},
                    Case{"methane_631gs", &methane, "basi=6-31g*", {}},
                    Case{"formaldehyde_631gs", &formaldehyde, "basi=6-31g*", {}},
                    Case{"hooh_631gs", &hooh, "basi=6-31g*", {}},
                    Case{"hydronium_631gs", &hydronium, "basi=6-31g*", {}, 1},
                    Case{"benzene_631gs", &benzene, "basi=6-31g*", {}, 0, ""}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The card's tight thresholds after a tight SCF: every element within 2e-7
// (measured 5e-8, 1.3e-7, 2e-8). The defaults (second-derivative integrals
// screened at 1e-9, the CPHF stopped at 1e-5) leave 2.5e-6 (water
// cc-pVDZ), 2.1e-5 (formaldehyde 6-31G*) and 3.9e-6 (hydronium 6-31G*):
// the Hessian's error follows the CPHF threshold, and the screening of the
// second-derivative integrals by the undifferentiated ones lets through
// errors 1e3 to 1e4 times its own threshold.
class HessTightAgainstPsi4 : public testing::TestWithParam<Case> {};

TEST_P(HessTightAgainstPsi4, EveryElement)
{
    const Case& c = GetParam();
    const Job job = run(test_directory(), c.memory + *c.geometry + c.basis + "\nscf thre=10\nhess thr2=13,10,8 thre=8\nstop\n", c.library);
    ASSERT_EQ(job.result.status, 0) << job.report() << job.result.err;
    i64 n = 0;
    const std::vector<double> H = read_hess(job.dir / "w.hess", n);
    ASSERT_FALSE(H.empty());
    const double worst = largest_difference(H, psi4_reference(c.name).hessian);
    EXPECT_LT(worst, 2.0e-7);
    std::ostringstream measured;
    measured << std::scientific << std::setprecision(1) << worst;
    testing::Test::RecordProperty("worst_hessian", measured.str());
}

INSTANTIATE_TEST_SUITE_P(Cases, HessTightAgainstPsi4,
                         testing::Values(Case{"water_ccpvdz", &water, "basi=cc-pvdz", gc_library},
                                         Case{"formaldehyde_631gs", &formaldehyde, "basi=6-31g*", {}},
                                         Case{"hydronium_631gs", &hydronium, "basi=6-31g*", {}, 1}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
