// The XC Hessian kernels with quadrature-weight derivatives on real grids
// that move with the atoms: the derivative Fock matrices against central
// differences of the XC Fock matrix and the XC Hessian against differences
// of the XC energy, both at fixed density with every grid rebuilt at every
// displacement; passes, screening and the two shells against each other;
// and the centre-atom checks.
#include "core/fatal_matcher.hpp"
#include "moving_grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace {

using dfttest::MovingGrid;
using dfttest::MovingGridSystem;

class WeightKernels : public testing::Test {
protected:
    void SetUp() override { zam::allocmem(200000); }
    void TearDown() override { zam::freework(); }
};

// Packed C C^T times a factor, for nocc columns of a fixed coefficient table.
std::vector<double> density(std::int64_t ncf, std::int64_t nocc, double factor, double shift)
{
    std::vector<double> c(std::size_t(ncf * nocc));
    for (std::int64_t m = 0; m < ncf; ++m)
        for (std::int64_t k = 0; k < nocc; ++k)
            c[std::size_t(m * nocc + k)] = std::sin(1.3 * double(m + 1) * double(k + 1) + shift) / double(k + 1);
    std::vector<double> d;
    for (std::int64_t i = 0; i < ncf; ++i)
        for (std::int64_t j = 0; j <= i; ++j) {
            double x = 0.0;
            for (std::int64_t k = 0; k < nocc; ++k)
                x += c[std::size_t(i * nocc + k)] * c[std::size_t(j * nocc + k)];
            d.push_back(factor * x);
        }
    return d;
}

// Water, bent and skewed so that no symmetry helps; s and p shells on every
// atom.
MovingGridSystem water(std::int32_t functional, bool open)
{
    MovingGridSystem s;
    s.xyz = {0.05, -0.02, 0.12, 1.45, 0.15, -0.95, -1.38, 0.31, -1.02};
    s.z = {8, 1, 1};
    s.shells = {{1, 1, {6.0, 1.3}, {{0.4, 0.7}}}, {2, 1, {1.1}, {{1.0}}}, {1, 2, {1.2, 0.3}, {{0.5, 0.6}}},
                {2, 2, {0.9}, {{1.0}}}, {1, 3, {1.0, 0.35}, {{0.5, 0.6}}}, {2, 3, {0.8}, {{1.0}}}};
    s.functional = functional;
    s.open = open;
    const std::int64_t ncf = 12;
    if (open) {
        s.da = density(ncf, 3, 1.0, 0.0);
        s.db = density(ncf, 3, 0.8, 0.4);
    } else {
        s.da = density(ncf, 3, 2.0, 0.0);
        s.db = s.da;
    }
    return s;
}

double largest(const std::vector<double>& x)
{
    double m = 0.0;
    for (double v : x)
        m = std::max(m, std::fabs(v));
    return m;
}

struct Shell {
    std::int32_t functional;
    bool open;
};

void PrintTo(const Shell& s, std::ostream* os)
{
    *os << "functional " << s.functional << (s.open ? " open" : " closed");
}

class WeightKernelShells : public WeightKernels, public testing::WithParamInterface<Shell> {};

// fda (fdb) of every atom against central differences of the Fock matrix
// with the grids rebuilt: one pass of all atoms, and passes that leave the
// centre out or hold it without every atom.
TEST_P(WeightKernelShells, FockDerivativesFollowTheMovingGrid)
{
    MovingGrid g(water(GetParam().functional, GetParam().open));
    const std::int64_t N = g.natoms(), nt = g.ntri();
    const auto one = g.derivatives({{1, 2, 3}}, 0.0);
    const double scale = std::max(largest(one.fda), largest(one.fdb));
    ASSERT_GT(scale, 1e-2);
    for (std::int64_t a = 0; a < N; ++a)
        for (std::int64_t x = 0; x < 3; ++x) {
            const auto moved = [&](double h) {
                std::vector<double> xyz = g.xyz();
                xyz[std::size_t(3 * a + x)] += h;
                return g.evaluate(xyz);
            };
            const double h = 1e-3;
            const auto p1 = moved(h), m1 = moved(-h), p2 = moved(2 * h), m2 = moved(-2 * h);
            for (std::int64_t k = 0; k < nt; ++k) {
                const std::size_t kk = std::size_t(k);
                const std::size_t at = std::size_t((k * N + a) * 3 + x);
                const double da = (8.0 * (p1.va[kk] - m1.va[kk]) - (p2.va[kk] - m2.va[kk])) / (12.0 * h);
                EXPECT_NEAR(one.fda[at], da, 1e-6 * scale) << "alpha atom " << a + 1 << " component " << x << " element " << k;
                if (GetParam().open) {
                    const double db = (8.0 * (p1.vb[kk] - m1.vb[kk]) - (p2.vb[kk] - m2.vb[kk])) / (12.0 * h);
                    EXPECT_NEAR(one.fdb[at], db, 1e-6 * scale) << "beta atom " << a + 1 << " component " << x << " element " << k;
                }
            }
        }
    // Every element's derivatives sum to zero over the atoms.
    for (std::int64_t k = 0; k < nt; ++k)
        for (std::int64_t x = 0; x < 3; ++x) {
            double sa = 0.0, sb = 0.0;
            for (std::int64_t a = 0; a < N; ++a) {
                sa += one.fda[std::size_t((k * N + a) * 3 + x)];
                sb += one.fdb[std::size_t((k * N + a) * 3 + x)];
            }
            EXPECT_NEAR(sa, 0.0, 1e-10 * scale);
            EXPECT_NEAR(sb, 0.0, 1e-10 * scale);
        }
}

// The Hessian against second differences of the XC energy (with one
// Richardson step).
TEST_P(WeightKernelShells, HessianFollowsTheMovingGrid)
{
    MovingGrid g(water(GetParam().functional, GetParam().open));
    const std::int64_t n3 = 3 * g.natoms();
    const auto one = g.derivatives({{1, 2, 3}}, 0.0);
    const double scale = largest(one.hxc);
    ASSERT_GT(scale, 1e-2);
    const auto energy = [&](std::int64_t i, double hi, std::int64_t j, double hj) {
        std::vector<double> xyz = g.xyz();
        xyz[std::size_t(i)] += hi;
        xyz[std::size_t(j)] += hj;
        return g.evaluate(xyz, false).exc;
    };
    for (std::int64_t j = 0; j < n3; ++j)
        for (std::int64_t i = 0; i <= j; ++i) {
            const auto second = [&](double h) {
                return (energy(i, h, j, h) - energy(i, h, j, -h) - energy(i, -h, j, h) + energy(i, -h, j, -h)) /
                       (4.0 * h * h);
            };
            const double fd = (4.0 * second(2e-3) - second(4e-3)) / 3.0;
            EXPECT_NEAR(one.hxc[std::size_t(j * n3 + i)], fd, 1e-6 * scale) << "element " << i + 1 << "," << j + 1;
        }
}

INSTANTIATE_TEST_SUITE_P(Functionals, WeightKernelShells,
                         testing::Values(Shell{2, false}, Shell{9, false}, Shell{18, false}, Shell{20, false},
                                         Shell{25, false}, Shell{2, true}, Shell{9, true}, Shell{18, true},
                                         Shell{20, true}, Shell{25, true}));

// Passes that hold the centre without every atom (its Fock slot folded in the
// kernel, atoms outside the pass included) and passes without it (first
// weight derivatives only) give what one pass of all atoms gives; so does a
// screened run, within the threshold, on grids whose points straddle the
// cell boundaries.
TEST_P(WeightKernelShells, PassesAndScreeningAgreeWithOnePass)
{
    MovingGrid g(water(GetParam().functional, GetParam().open));
    const auto one = g.derivatives({{1, 2, 3}}, 0.0);
    const double fscale = std::max(largest(one.fda), largest(one.fdb)), hscale = largest(one.hxc);
    const std::vector<std::vector<std::vector<std::int32_t>>> layouts{{{1, 2}, {3}}, {{1}, {2, 3}}, {{1}, {2}, {3}}};
    for (const auto& passes : layouts) {
        const auto split = g.derivatives(passes, 0.0);
        for (std::size_t k = 0; k < one.fda.size(); ++k) {
            ASSERT_NEAR(split.fda[k], one.fda[k], 1e-12 * fscale) << passes.size() << " passes, word " << k;
            ASSERT_NEAR(split.fdb[k], one.fdb[k], 1e-12 * fscale) << passes.size() << " passes, word " << k;
        }
        for (std::size_t k = 0; k < one.hxc.size(); ++k)
            ASSERT_NEAR(split.hxc[k], one.hxc[k], 1e-12 * hscale) << passes.size() << " passes, word " << k;
    }
    for (const auto& passes : {std::vector<std::vector<std::int32_t>>{{1, 2, 3}}, layouts[0], layouts[1]}) {
        const auto screened = g.derivatives(passes, 1e-10);
        for (std::size_t k = 0; k < one.fda.size(); ++k) {
            ASSERT_NEAR(screened.fda[k], one.fda[k], 1e-8) << "screened, word " << k;
            ASSERT_NEAR(screened.fdb[k], one.fdb[k], 1e-8) << "screened, word " << k;
        }
        for (std::size_t k = 0; k < one.hxc.size(); ++k)
            ASSERT_NEAR(screened.hxc[k], one.hxc[k], 1e-8) << "screened, word " << k;
        // The screened run must have skipped something, or it tests nothing.
        double moved = 0.0;
        for (std::size_t k = 0; k < one.fda.size(); ++k)
            moved = std::max(moved, std::fabs(screened.fda[k] - one.fda[k]));
        EXPECT_GT(moved, 0.0);
    }
}

// The open-shell kernels at equal spins give the closed-shell results, for
// the functionals with B88 and LYP too (bp86 7, blyp 9, olyp 16, b3lyp 20):
// the grid reaches densities far below 1e-8, where an open-shell LYP that
// drops the whole point moved these results by a few parts in 1e8.
TEST_F(WeightKernels, OpenShellAtEqualSpinsIsTheClosedShell)
{
    for (std::int32_t functional : {2, 18, 25, 7, 9, 16, 20}) {
        MovingGridSystem closed = water(functional, false), open = closed;
        open.open = true;
        for (double& x : open.da)
            x *= 0.5;
        open.db = open.da;
        MovingGrid gc(closed), go(open);
        for (const auto& passes : {std::vector<std::vector<std::int32_t>>{{1, 2, 3}}, {{1, 2}, {3}}}) {
            const auto c = gc.derivatives(passes, 0.0), o = go.derivatives(passes, 0.0);
            const double fscale = largest(c.fda), hscale = largest(c.hxc);
            for (std::size_t k = 0; k < c.fda.size(); ++k) {
                ASSERT_NEAR(o.fda[k], c.fda[k], 1e-12 * fscale) << "functional " << functional << " word " << k;
                ASSERT_NEAR(o.fdb[k], c.fda[k], 1e-12 * fscale) << "functional " << functional << " word " << k;
            }
            for (std::size_t k = 0; k < c.hxc.size(); ++k)
                ASSERT_NEAR(o.hxc[k], c.hxc[k], 1e-12 * hscale) << "functional " << functional << " word " << k;
        }
    }
}

// The centre-atom checks come first, also when no point is kept: the
// kernels of passes without the centre stop when the pass holds it, those
// of passes with it when it does not.
TEST_F(WeightKernels, CentreOutsideItsPassStops)
{
    struct Case {
        const char* label;
        std::int32_t first, last, centre, nkept;
    };
    const Case cases[] = {
        {"cwmpf", 2, 4, 2, 0}, {"cwmpf", 2, 4, 4, 3}, {"cwmpfu", 2, 4, 3, 0}, {"cwmpfu", 2, 4, 4, 3},
        {"cwmphf", 2, 4, 1, 0}, {"cwmphf", 2, 4, 5, 3}, {"cwmphfu", 2, 4, 1, 3}, {"cwmphfu", 2, 4, 5, 0},
    };
    std::vector<double> empty;
    zam::ClosedXcArrays closed;
    zam::OpenXcArrays open;
    for (const Case& c : cases) {
        zam::HessKernelBatch b;
        b.natom = 5;
        b.first = c.first;
        b.last = c.last;
        b.centre = c.centre;
        b.nkept = c.nkept;
        zam::HessKernelOut out{empty, empty, empty, nullptr};
        const std::string label = c.label;
        const auto run = [&] {
            if (label == "cwmpf")
                zam::cwmpf(20, b, closed, empty, out);
            else if (label == "cwmpfu")
                zam::cwmpfu(20, b, open, empty, out);
            else if (label == "cwmphf")
                zam::cwmphf(2, b, closed, empty, empty, out);
            else
                zam::cwmphfu(2, b, open, empty, empty, out);
        };
        EXPECT_FATAL(run(), 1, label, "icntr is wrong", c.centre, c.first) << label << " centre " << c.centre;
    }
    // The other side of each check: no kept point, nothing happens.
    zam::HessKernelBatch b;
    b.natom = 5;
    b.first = 2;
    b.last = 4;
    zam::HessKernelOut out{empty, empty, empty, nullptr};
    b.centre = 1;
    zam::cwmpf(20, b, closed, empty, out);
    zam::cwmpfu(20, b, open, empty, out);
    b.centre = 4;
    zam::cwmphf(2, b, closed, empty, empty, out);
    zam::cwmphfu(2, b, open, empty, empty, out);
}

} // namespace
