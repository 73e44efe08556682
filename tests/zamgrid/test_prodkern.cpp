// The Cartesian product kernels: every pair of type codes against the
// product rule summed directly in long double over the tests' own component
// order, and the selected member against the general kernel; inputs the
// rule never reads are NaN, so a stray read shows. Then the worked
// examples of the pp and ll members and the selection by class.
#include "cart_components.hpp"
#include "zamgrid/molecule.hpp"
#include "zamgrid/prodkern.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace zamgrid;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Kernel input for one type pair: per axis (la+1)(lb+1) vectors, vector
// k = ea (lb+1) + eb holding ea + eb + 1 coefficients followed by NaN;
// vector 0 is all NaN (it must never be read). w holds la + lb + 1 orders
// followed by NaN.
struct KernelInput {
    int la = 0, lb = 0;
    std::vector<std::vector<double>> store[3];
    std::vector<const double*> pointers[3];
    std::vector<double> w;

    KernelInput(int type_a, int type_b, std::mt19937_64& random, double low, double high)
        : la(shell_l[static_cast<std::size_t>(type_a)]), lb(shell_l[static_cast<std::size_t>(type_b)])
    {
        std::uniform_real_distribution<double> value(low, high);
        for (int axis = 0; axis < 3; ++axis)
            for (int ea = 0; ea <= la; ++ea)
                for (int eb = 0; eb <= lb; ++eb) {
                    std::vector<double> v(static_cast<std::size_t>(la + lb + 3), nan);
                    if (ea + eb > 0)
                        for (int t = 0; t <= ea + eb; ++t)
                            v[static_cast<std::size_t>(t)] = value(random);
                    store[axis].push_back(std::move(v));
                }
        for (int axis = 0; axis < 3; ++axis)
            for (const auto& v : store[axis])
                pointers[axis].push_back(v.data());
        w.assign(static_cast<std::size_t>(la + lb + 3), nan);
        for (int t = 0; t <= la + lb; ++t)
            w[static_cast<std::size_t>(t)] = value(random);
    }

    // The product rule for component i of A and j of B, long double; a
    // degree-0 axis is the factor 1.
    long double rule(int type_a, int i, int type_b, int j, bool magnitude) const
    {
        const auto ca = gridtest::component(type_a, i), cb = gridtest::component(type_b, j);
        const auto coefficient = [&](int axis, int t) -> long double {
            const int degree = ca[static_cast<std::size_t>(axis)] + cb[static_cast<std::size_t>(axis)];
            if (degree == 0)
                return 1.0L;
            const auto& v = store[axis][static_cast<std::size_t>(ca[static_cast<std::size_t>(axis)] * (lb + 1) +
                                                                 cb[static_cast<std::size_t>(axis)])];
            return magnitude ? std::abs(v[static_cast<std::size_t>(t)]) : v[static_cast<std::size_t>(t)];
        };
        long double sum = 0.0L;
        for (int tx = 0; tx <= ca[0] + cb[0]; ++tx)
            for (int ty = 0; ty <= ca[1] + cb[1]; ++ty)
                for (int tz = 0; tz <= ca[2] + cb[2]; ++tz) {
                    const double wt = w[static_cast<std::size_t>(tx + ty + tz)];
                    sum += coefficient(0, tx) * coefficient(1, ty) * coefficient(2, tz) *
                           (magnitude ? std::abs(wt) : wt);
                }
        return sum;
    }

    std::vector<double> run(ProdKernel kernel, int type_a, int type_b) const
    {
        const std::size_t n = static_cast<std::size_t>(cart_count[static_cast<std::size_t>(type_a)] *
                                                       cart_count[static_cast<std::size_t>(type_b)]);
        std::vector<double> out(n + 2, -7.0); // a stale block, and two guards
        kernel(type_a, type_b, pointers[0].data(), pointers[1].data(), pointers[2].data(), w.data(), out.data());
        EXPECT_EQ(out[n], -7.0);
        EXPECT_EQ(out[n + 1], -7.0);
        out.resize(n);
        return out;
    }
};

// All 169 pairs, with mixed signs: each element within 1e-14 of the sum of
// magnitudes of its terms, for the selected member and the general kernel;
// with positive inputs (no cancellation) the two agree to 1e-14 relative.
TEST(ProdKernels, EveryPairFollowsTheProductRule)
{
    std::mt19937_64 random(20261217);
    for (int type_a = 1; type_a <= max_shell_type; ++type_a)
        for (int type_b = 1; type_b <= max_shell_type; ++type_b) {
            SCOPED_TRACE("types " + std::to_string(type_a) + " " + std::to_string(type_b));
            const ProdKernel selected = which_intc_prod(type_a, type_b);
            const int nb = cart_count[static_cast<std::size_t>(type_b)];

            const KernelInput mixed(type_a, type_b, random, -1.0, 1.0);
            const std::vector<double> fast = mixed.run(selected, type_a, type_b);
            const std::vector<double> general = mixed.run(intc_prod_general, type_a, type_b);
            for (std::size_t e = 0; e < fast.size(); ++e) {
                const int i = static_cast<int>(e) / nb, j = static_cast<int>(e) % nb;
                const long double exact = mixed.rule(type_a, i, type_b, j, false);
                const long double scale = mixed.rule(type_a, i, type_b, j, true);
                EXPECT_LE(std::abs(fast[e] - exact), 1e-14L * scale) << "element " << e;
                EXPECT_LE(std::abs(general[e] - exact), 1e-14L * scale) << "element " << e;
            }

            const KernelInput positive(type_a, type_b, random, 0.5, 1.5);
            const std::vector<double> fast_pos = positive.run(selected, type_a, type_b);
            const std::vector<double> general_pos = positive.run(intc_prod_general, type_a, type_b);
            for (std::size_t e = 0; e < fast_pos.size(); ++e)
                EXPECT_NEAR(fast_pos[e], general_pos[e], 1e-14 * std::abs(general_pos[e])) << "element " << e;
        }
}

TEST(ProdKernels, WorkedExamplesOfThePpAndLlMembers)
{
    std::mt19937_64 random(7);
    const KernelInput p(2, 2, random, -2.0, 2.0);
    const std::vector<double> out = p.run(which_intc_prod(2, 2), 2, 2);
    const double* const* px = p.pointers[0].data();
    const double* const* py = p.pointers[1].data();
    const double* w = p.w.data();
    EXPECT_EQ(out[0], w[0] * px[3][0] + w[1] * px[3][1] + w[2] * px[3][2]);
    EXPECT_EQ(out[1], w[0] * (px[2][0] * py[1][0]) + w[1] * (px[2][0] * py[1][1] + px[2][1] * py[1][0]) +
                          w[2] * (px[2][1] * py[1][1]));

    // s with s reads no coefficient at all: every vector pointer is null.
    const double w0 = 0.625;
    const double* none[1] = {nullptr};
    double one = nan;
    which_intc_prod(1, 1)(1, 1, none, none, none, &w0, &one);
    EXPECT_EQ(one, w0);

    const KernelInput l(3, 3, random, -2.0, 2.0);
    const std::vector<double> ll = l.run(which_intc_prod(3, 3), 3, 3);
    ASSERT_EQ(ll.size(), 16u);
    EXPECT_EQ(ll[0], l.w[0]);
    EXPECT_EQ(ll[1], l.w[0] * l.pointers[0][1][0] + l.w[1] * l.pointers[0][1][1]);
}

TEST(ProdKernels, SelectionByClass)
{
    struct Case {
        int type_a, type_b;
        bool general;
    };
    const Case cases[] = {{2, 8, true},   {3, 10, true},  {11, 1, true},  {13, 13, true},
                          {7, 7, false},  {1, 1, false},  {3, 6, false},  {5, 4, false}};
    for (const Case& c : cases)
        EXPECT_EQ(which_intc_prod(c.type_a, c.type_b) == intc_prod_general, c.general)
            << c.type_a << " " << c.type_b;
    // A spherical type and its Cartesian type share the member; the sp
    // shell has one of its own.
    EXPECT_EQ(which_intc_prod(4, 5), which_intc_prod(5, 5));
    EXPECT_EQ(which_intc_prod(6, 7), which_intc_prod(7, 7));
    EXPECT_NE(which_intc_prod(3, 3), which_intc_prod(2, 2));
}

} // namespace
