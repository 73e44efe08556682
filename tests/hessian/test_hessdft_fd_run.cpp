// The analytic B3LYP Hessian against central differences of the program's
// own analytic gradients (with the grid-weight derivatives, `forc wght`), in
// the out-of-plane block of a planar molecule: the open-shell H2O+ doublet,
// whose unpaired spin sits out of the plane, and closed-shell water, each
// with a diffuse and a plain basis. Every column of the block comes from the
// forces at the geometry moved by +-h along that coordinate. The whole
// Hessian must also be unchanged by a translation of the molecule. The full
// check over every coordinate on the SCF's default grid is
// benchmarks/hessdft_fd_check.py.
#include "hess_run_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace hessrun;

// H2O+ in the plane z = 0, bohr (the geometry of the chemist's report in
// angstrom, 1.551007 ... times 1/0.52917721092).
constexpr std::array<std::array<double, 3>, 3> planar{{{-2.930978447283, -0.216411435785, 0.0},
                                                        {-3.655219763975, 1.440921839159, 0.0},
                                                        {-1.133225293201, 0.076934529983, 0.0}}};
constexpr std::array<const char*, 3> symbols{"o", "h", "h"};
// Small enough that the h^2 term of the difference stays near 1e-6 in this
// block (5e-6 at 0.005).
constexpr double step = 0.0025;

struct FdCase {
    const char* name;
    const char* words; // charge and multiplicity
    const char* basis;
};

std::string deck(const FdCase& c, const std::string& geometry_words, int atom, double shift, const std::string& cards)
{
    std::ostringstream d;
    d.precision(12);
    d << "geom=zam bohr " << geometry_words << " " << c.words << "\n";
    for (int a = 0; a < 3; ++a)
        d << symbols[std::size_t(a)] << " " << planar[std::size_t(a)][0] << " " << planar[std::size_t(a)][1] << " "
          << planar[std::size_t(a)][2] + (a == atom ? shift : 0.0) << "\n";
    // grid=1: the fault of the response cut shows there as on finer grids,
    // at a fraction of their cost.
    d << "\nbasi=" << c.basis << "\nscf dft=b3lyp thre=10 grid=1\n" << cards << "\nstop\n";
    return d.str();
}

// The nine force components of <job>.grad.
std::vector<double> forces(const Job& job)
{
    std::istringstream in(slurp(job.dir / "w.grad"));
    std::string head;
    in >> head;
    std::vector<double> f(9);
    for (double& x : f)
        if (!(in >> x))
            return {};
    return head == "$gradient" ? f : std::vector<double>{};
}

void PrintTo(const FdCase& c, std::ostream* out)
{
    *out << c.name;
}

class HessDftFd : public ::testing::TestWithParam<FdCase> {};

TEST_P(HessDftFd, OutOfPlaneBlockIsTheDerivativeOfTheGradient)
{
    const FdCase& c = GetParam();
    const fs::path base = zamtest::test_scratch_directory();
    // The point group of the planar molecule (Cs, C2v) is the analytic
    // run's road; noor keeps the frame of the moved runs below.
    const Job analytic = run(base / "hess", deck(c, "noor", -1, 0.0, "hess thre=8"));
    ASSERT_EQ(analytic.result.status, 0) << analytic.report() << analytic.result.err;
    i64 n = 0;
    const std::vector<double> H = read_hess(analytic.dir / "w.hess", n);
    ASSERT_EQ(n, 9) << analytic.report();

    for (i64 r = 0; r < n; ++r)
        for (i64 q = 0; q < 3; ++q) {
            double sum = 0.0;
            for (i64 b = 0; b < 3; ++b)
                sum += H[std::size_t(r + n * (3 * b + q))];
            EXPECT_NEAR(sum, 0.0, 1.0e-6) << "row " << r << " direction " << q;
        }

    double worst = 0.0;
    for (int atom = 0; atom < 3; ++atom) {
        std::array<std::vector<double>, 2> f;
        for (int side = 0; side < 2; ++side) {
            const double shift = side == 0 ? step : -step;
            const Job moved = run(base / ("z" + std::to_string(atom) + (side == 0 ? "p" : "m")),
                                  deck(c, "symm=0 noor nocm", atom, shift, "forc wght"));
            ASSERT_EQ(moved.result.status, 0) << moved.report() << moved.result.err;
            f[std::size_t(side)] = forces(moved);
            ASSERT_EQ(f[std::size_t(side)].size(), 9u) << moved.report();
        }
        const i64 column = 3 * atom + 2;
        for (i64 j = 0; j < n; ++j) {
            // The file holds forces, minus the gradient.
            const double difference = -(f[0][std::size_t(j)] - f[1][std::size_t(j)]) / (2.0 * step);
            const double analytic_value = H[std::size_t(j + n * column)];
            EXPECT_NEAR(analytic_value, difference, 4.0e-6) << "row " << j << " column " << column;
            worst = std::max(worst, std::abs(analytic_value - difference));
        }
    }
    RecordProperty("worst_difference", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(Cases, HessDftFd,
                         ::testing::Values(FdCase{"H2Oplus_aug", "char=1 mult=2", "aug-cc-pvdz"},
                                           FdCase{"H2O_aug", "", "aug-cc-pvdz"},
                                           FdCase{"H2Oplus_631", "char=1 mult=2", "6-31g*"},
                                           FdCase{"H2O_631", "", "6-31g*"}),
                         [](const ::testing::TestParamInfo<FdCase>& info) { return std::string(info.param.name); });

} // namespace
