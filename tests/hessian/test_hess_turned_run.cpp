// The Hessian of a molecule turned is the Hessian turned: tight thresholds,
// every element to about 1e-9 (the run completed by symmetry against the
// run without is test_hess_card_run's HessSymmetry).
//
// Reference of N2: hess_n2_psi4_reference.txt, made once by
// data/hess_n2_psi4_reference.py (psi4 1.3.2, scf_type pk).
#include "hess_run_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <numbers>
#include <sstream>

namespace {

using namespace hessrun;

const std::string tight = "scf thre=10\nhess thr1=12 thr2=13,11,10 thre=10\nstop\n";

std::vector<double> hessian_of(const Job& job, i64 expected)
{
    EXPECT_EQ(job.result.status, 0) << job.report() << job.result.err;
    i64 n = 0;
    std::vector<double> H = read_hess(job.dir / "w.hess", n);
    EXPECT_EQ(n, expected);
    if (n != expected)
        H.clear();
    return H;
}

std::string figure(double x)
{
    std::ostringstream s;
    s << std::scientific << std::setprecision(1) << x;
    return s.str();
}

// N2 (6-31G*) on z and turned by 30 degrees about x, without symmetry: the
// turned run's Hessian is the first one turned (R H R^T atom block by atom
// block), and the first one is psi4's. The fixed recursion order of the
// second-derivative integrals left 1e-7 between the two frames and 7e-8
// from psi4 on the zz element at these thresholds (3e-7 and 5e-7 at 1e-14;
// measured now 3e-10 and 1.1e-9). thr1=12: at the default 1e-10 the
// screening of the attraction second derivatives leaves 1.1e-8.
TEST(HessFrame, TurnedMoleculeGivesTheTurnedHessian)
{
    const double c = std::cos(std::numbers::pi / 6.0), s = std::sin(std::numbers::pi / 6.0);
    const double z = 1.04;
    std::ostringstream turned;
    turned << std::setprecision(17) << "N 0.0 " << -s * z << " " << c * z << "\nN 0.0 " << s * z << " " << -c * z
           << "\n";
    const std::string tail = "\nbasi=6-31g*\n" + tight;
    const fs::path base = test_directory();
    const Job on_z = run(base / "on_z", "geom=zam bohr symm=0\nN 0.0 0.0 1.04\nN 0.0 0.0 -1.04\n" + tail);
    const Job off = run(base / "turned", "geom=zam bohr symm=0\n" + turned.str() + tail);
    const std::vector<double> H = hessian_of(on_z, 6), T = hessian_of(off, 6);
    ASSERT_FALSE(H.empty());
    ASSERT_FALSE(T.empty());
    const std::array<std::array<double, 3>, 3> R{{{1.0, 0.0, 0.0}, {0.0, c, -s}, {0.0, s, c}}};
    const auto h = [&](i64 r, i64 k) { return H[std::size_t(r + 6 * k)]; };
    double worst = 0.0;
    for (i64 r = 0; r < 6; ++r)
        for (i64 k = 0; k < 6; ++k) {
            const i64 a = r / 3, b = k / 3;
            double x = 0.0;
            for (i64 p = 0; p < 3; ++p)
                for (i64 q = 0; q < 3; ++q)
                    x += R[std::size_t(r % 3)][std::size_t(p)] * h(3 * a + p, 3 * b + q) *
                         R[std::size_t(k % 3)][std::size_t(q)];
            worst = std::max(worst, std::abs(x - T[std::size_t(r + 6 * k)]));
        }
    EXPECT_LT(worst, 2.0e-9);

    std::vector<double> ref;
    std::ifstream in(fs::path(ZAM_TEST_DATA) / "hess_n2_psi4_reference.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        int row = 0;
        if (!(words >> key >> row) || key != "hessian")
            continue;
        for (double x; words >> x;)
            ref.push_back(x);
    }
    ASSERT_EQ(ref.size(), 36u);
    const double psi4 = largest_difference(H, ref);
    EXPECT_LT(psi4, 3.0e-9);
    testing::Test::RecordProperty("frames_psi4", figure(worst) + " " + figure(psi4));
}

} // namespace
