/*
 * Checks the building blocks of Gaussian products: power tables, the expansion of (t + a)^l (t +
 * b)^m, the prefactor, density blocks and the change from Cartesian to spherical functions.
 * Expected values come from an independent route, such as plain polynomial multiplication or zam's
 * own transforms, or are worked out by hand. The expansion reads a binomial table that outlives a
 * single test, so the tests that use it free it first, build it to the order they need and free it
 * again. Many output arrays start as NaN, which exposes an element that was not written or one
 * written out of turn.
 */
#include "zamgrid/gtoprod.hpp"

#include "integrals/oneel/spherical.hpp"
#include "zamgrid/molecule.hpp"
#include "zamgrid/grid_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace zamgrid;

// Coefficients of (t + a)^l (t + b)^m by direct multiplication in long double.
std::vector<long double> product_polynomial(int l, int m, long double a, long double b)
{
    // Starts from the constant 1. Each multiplication by (t + shift) scales a coefficient in place
    // and also adds it one power higher: with l = m = 1 the list goes {1}, {a, 1}, {ab, a + b, 1}.
    std::vector<long double> poly{1.0L};
    auto multiply = [&poly](long double shift) {
        std::vector<long double> next(poly.size() + 1, 0.0L);
        for (std::size_t i = 0; i < poly.size(); ++i) {
            next[i] += poly[i] * shift;
            next[i + 1] += poly[i];
        }
        poly = next;
    };
    for (int k = 0; k < l; ++k) multiply(a);
    for (int k = 0; k < m; ++k) multiply(b);
    return poly;
}

TEST(Gtoprod, PowersZeroTinyBases)
{
    std::vector<double> v(4, NAN);
    // A base this small counts as zero, so its higher powers are exactly 0, while the zeroth power
    // stays 1.
    powx(v, 1e-16, 3);
    EXPECT_EQ(v, (std::vector<double>{1.0, 0.0, 0.0, 0.0}));
    powx(v, -1.5, 3);
    EXPECT_EQ(v, (std::vector<double>{1.0, -1.5, 2.25, -3.375}));
    std::vector<double> one(2, NAN);
    powx(one, 2.0, 0);
    EXPECT_EQ(one[0], 1.0);
    // With nmax = 0 just the zeroth power is written; the NaN behind it must survive.
    EXPECT_TRUE(std::isnan(one[1]));
}

TEST(Gtoprod, ExpansionEqualsDirectMultiplication)
{
    binom_free();
    // The largest case is l = m = 6, whose expansion has degree 12.
    ASSERT_EQ(binom_init(12), 12);
    const double values[] = {0.0, 1e-16, -1e-16, 0.7, -1.3, 2.9};
    for (double a : values)
        for (double b : values) {
            std::vector<double> apow(7), bpow(7);
            powx(apow, a, 6);
            powx(bpow, b, 6);
            for (int l = 0; l <= 6; ++l)
                for (int m = 0; m <= 6; ++m) {
                    std::vector<double> fj(l + m + 1, NAN);
                    fjlm(fj, l, m, apow, bpow);
                    // A distance below 1e-15 is a coincidence of centres: exactly 0.
                    const auto direct = product_polynomial(l, m, std::abs(a) < 1e-15 ? 0.0 : a,
                                                           std::abs(b) < 1e-15 ? 0.0 : b);
                    // Mixed signs cancel: the error scales with the sum of the
                    // magnitudes, which is the coefficient for |a| and |b|.
                    const auto magnitude = product_polynomial(l, m, std::abs(a), std::abs(b));
                    for (int i = 0; i <= l + m; ++i) {
                        // For a = 0.7, b = -1.3 and l = m = 1 the coefficient of t is -0.6, but
                        // its magnitude sum is 2.0, so the tolerance is 2e-14. The floor of 1
                        // keeps an absolute tolerance of 1e-14 for small coefficients.
                        const double scale = std::max(1.0L, magnitude[i]);
                        EXPECT_NEAR(fj[i], static_cast<double>(direct[i]), 1e-14 * scale)
                            << "a=" << a << " b=" << b << " l=" << l << " m=" << m << " i=" << i;
                    }
                }
        }

    // fjtab fills the same numbers plane by plane.
    constexpr int top = 4;
    // The numbers live here; rows and planes only point into it, so it must not be resized once
    // the pointers are taken. The length 2 * top + 1 = 9 fits the longest expansion, l = m = 4.
    std::vector<std::vector<std::vector<double>>> storage(
        top + 1, std::vector<std::vector<double>>(top + 1, std::vector<double>(2 * top + 1, NAN)));
    std::vector<std::vector<double*>> rows(top + 1);
    std::vector<double**> planes(top + 1);
    for (int l = 0; l <= top; ++l) {
        for (int m = 0; m <= top; ++m) rows[l].push_back(storage[l][m].data());
        // Taken after the inner loop because push_back may move the row's pointers.
        planes[l] = rows[l].data();
    }
    fjtab(planes.data(), top, top, 0.4, -0.9);
    for (int l = 0; l <= top; ++l)
        for (int m = 0; m <= top; ++m) {
            const auto direct = product_polynomial(l, m, 0.4L, -0.9L);
            for (int i = 0; i <= l + m; ++i) EXPECT_NEAR(storage[l][m][i], static_cast<double>(direct[i]), 1e-14);
            // The element after the last coefficient must be untouched. At l = m = 4 the row ends
            // there, so there is no such element to read.
            if (l + m < 2 * top) {
                EXPECT_TRUE(std::isnan(storage[l][m][l + m + 1]));
            }
        }
    binom_free();
}

TEST(Gtoprod, BinomialTableGrowsOnlyForward)
{
    binom_free();
    EXPECT_EQ(binom_init(-1), -1);
    EXPECT_EQ(binom_state().top, -1);
    ASSERT_EQ(binom_init(4), 4);
    // Kept to show that asking for a smaller order than the table has changes nothing and returns
    // the present top, 4.
    const auto before = binom_state().rows;
    EXPECT_EQ(binom_grow(3), 4);
    EXPECT_EQ(binom_state().rows, before);
    ASSERT_EQ(binom_init(10), 10);
    const auto& rows = binom_state().rows;
    EXPECT_EQ(rows[10][5], 252.0);
    EXPECT_EQ(rows[4][2], 6.0);
    // Columns above the row number exist and hold 0, as 7 cannot be chosen from 4.
    EXPECT_EQ(rows[4][7], 0.0);
    binom_free();
}

TEST(GtoprodDeath, ExpansionBeyondTheTableEndsTheProgram)
{
    binom_free();
    // Orders 2 and 2 each fit a table up to 3, but their sum 4 does not. In the next call the sum
    // is 1, so there the negative l alone has to stop the program.
    binom_init(3);
    std::vector<double> apow{1.0, 0.5, 0.25}, bpow{1.0, 0.5, 0.25}, fj(5);
    EXPECT_GRID_FATAL(fjlm(fj, 2, 2, apow, bpow), "Gtoprod fjlm: binomial table");
    EXPECT_GRID_FATAL(fjlm(fj, -1, 2, apow, bpow), "Gtoprod fjlm: l or m < 0");
    EXPECT_GRID_FATAL(powx(fj, 1.0, -1), "Gtoprod powx: nmax < 0");
    EXPECT_GRID_FATAL(fjtab(nullptr, 1, 1, 0.0, 0.0), "Gtoprod fjtab: wrong call");
    binom_free();
}

TEST(Gtoprod, Prefactor)
{
    const double a_centre[3] = {0.0, 0.5, -1.0}, b_centre[3] = {1.0, -0.5, 1.0};
    // The squared distance is 1 + 1 + 4 = 6 and the exponents add to 2, which gives exp(-2.88).
    // With equal centres the exponent is 0 and the factor exactly 1.
    EXPECT_DOUBLE_EQ(gauss_prefactor(0.8, a_centre, 1.2, b_centre), std::exp(-0.8 * 1.2 * 6.0 / 2.0));
    EXPECT_EQ(gauss_prefactor(0.8, a_centre, 1.2, a_centre), 1.0);
}

TEST(Gtoprod, DensityBlockDoublesOffDiagonalElements)
{
    // D(i, j) = 10 i + j on a lower triangle of 5 functions (1-based).
    std::vector<std::vector<double>> tri(5);
    std::vector<const double*> dens;
    // Row i stores just its elements up to the diagonal, so a block must take the larger function
    // number as the row. Each row is complete before its pointer is stored.
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j <= i; ++j) tri[i].push_back(10.0 * (i + 1) + (j + 1));
        dens.push_back(tri[i].data());
    }
    std::vector<double> mult(9, NAN);
    // One p shell (functions 1..3) with itself.
    EXPECT_EQ(density_block(dens.data(), mult, 1, 1, 1, 3, 1, 1, 1, 3), 64.0);
    // D(2, 1) = 21 appears as 42 and the diagonal 22 stays single. Zeros above the diagonal keep a
    // pair from counting twice. The returned 64 is the largest element, 2 * D(3, 2).
    EXPECT_EQ(mult, (std::vector<double>{11, 0, 0, 42, 22, 0, 62, 64, 33}));
    // A generally contracted s shell (functions 1, 2) with a second shell of
    // two functions (4, 5): every element doubled, read from the triangle.
    std::vector<double> pair(4, NAN);
    // The four numbers for each shell are its index, first function, contractions and functions
    // per contraction. D(4, 1) = 41 gives 82 and D(5, 2) = 52 gives 104, the returned maximum.
    EXPECT_EQ(density_block(dens.data(), pair, 1, 1, 2, 1, 2, 4, 1, 2), 104.0);
    EXPECT_EQ(pair, (std::vector<double>{82, 102, 84, 104}));
    // Reversed: contraction of B outside, function of A inside.
    EXPECT_EQ(density_block(dens.data(), pair, 2, 4, 1, 2, 1, 1, 2, 1), 104.0);
    EXPECT_EQ(pair, (std::vector<double>{82, 102, 84, 104}));
}

TEST(Gtoprod, CartesianPairsAreLeftAlone)
{
    std::vector<double> block{1, 2, 3, 4, 5, 6};
    std::vector<double> scratch(64, 0.0);
    double* blocks[] = {block.data()};
    cart_to_sph(blocks, scratch, 1, 1, 5, 1);
    EXPECT_EQ(block, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    // Type 4 turns the six Cartesian values into five in place: (6 - 1 - 2) * c is about 0.866, (1
    // - 2) * 0.5 is -0.5, and the three mixed terms move down one position.
    cart_to_sph(blocks, scratch, 1, 1, 4, 1);
    const double c = 0.2886751345948129;
    EXPECT_DOUBLE_EQ(block[0], (2 * 3 - 1 - 2) * c);
    EXPECT_EQ(block[1], (1 - 2) * 0.5);
    EXPECT_EQ((std::vector<double>(block.begin() + 2, block.begin() + 5)), (std::vector<double>{4, 5, 6}));
    EXPECT_EQ(block[5], 6.0); // beyond the five functions: untouched
}

using ZamTransform = void (*)(std::span<double>, std::span<double>, std::int64_t);

struct SphericalCase {
    int type;
    ZamTransform first_index;  // groups of Cartesian values: the second index here
    ZamTransform second_index; // column-major: the first index here
};

TEST(Gtoprod, SphericalBlocksMatchTheMainProgram)
{
    const SphericalCase cases[] = {{4, zam::sph_d1, zam::sph_d2},
                                   {6, zam::sph_f1, zam::sph_f2},
                                   {11, zam::sph_g1, zam::sph_g2},
                                   {12, zam::sph_h1, zam::sph_h2}};
    std::mt19937_64 rng(64);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (const auto& ca : cases)
        for (const auto& cb : cases) {
            const int cart_a = cart_count[ca.type], cart_b = cart_count[cb.type];
            const int size_a = type_size(ca.type), size_b = type_size(cb.type);
            // Two contraction pairs (ngcA = 2), two blocks.
            const int npair = 2;
            std::vector<std::vector<double>> blocks(2, std::vector<double>(npair * cart_a * cart_b));
            for (auto& block : blocks)
                for (double& v : block) v = uniform(rng);
            auto expected = blocks;
            std::vector<double> work(cart_a * cart_b);
            for (auto& block : expected) {
                std::vector<double> out;
                for (int q = 0; q < npair; ++q) {
                    // Each pair is transformed in its own copy, first over A and then over B. The
                    // results are then packed without gaps: for two d shells 36 values become 25,
                    // and the second pair starts at 25.
                    std::vector<double> sub(block.begin() + q * cart_a * cart_b, block.begin() + (q + 1) * cart_a * cart_b);
                    ca.second_index(work, sub, cart_b);
                    cb.first_index(work, sub, size_a);
                    out.insert(out.end(), sub.begin(), sub.begin() + size_a * size_b);
                }
                block = out;
            }
            std::vector<double*> pointers{blocks[0].data(), blocks[1].data()};
            std::vector<double> scratch(size_a * cart_b);
            cart_to_sph(pointers, scratch, ca.type, 2, cb.type, 1);
            for (std::size_t k = 0; k < blocks.size(); ++k)
                for (std::size_t i = 0; i < expected[k].size(); ++i)
                    EXPECT_NEAR(blocks[k][i], expected[k][i], 1e-13) << ca.type << "x" << cb.type << " " << i;

            // One index spherical, the other Cartesian of the same l.
            std::vector<double> single(cart_a * cart_b);
            for (double& v : single) v = uniform(rng);
            auto reference = single;
            cb.first_index(work, reference, cart_a);
            double* one[] = {single.data()};
            scratch.resize(cart_a * cart_b);
            // Picks the Cartesian type with the same number of functions as A, so that only the
            // index of B is transformed: 6 gives type 5, 10 gives 7, 15 gives 8 and 21 gives 9.
            cart_to_sph(one, scratch, cart_a == 6 ? 5 : (cart_a == 10 ? 7 : (cart_a == 15 ? 8 : 9)), 1, cb.type, 1);
            for (int i = 0; i < cart_a * size_b; ++i) EXPECT_NEAR(single[i], reference[i], 1e-13) << i;
        }
}

TEST(GtoprodDeath, SphericalIShellIsRefused)
{
    // An i shell has 7 * 8 / 2 = 28 Cartesian functions, so the arrays are large enough and the
    // type itself is the reason for the refusal.
    std::vector<double> block(28 * 28), scratch(28 * 28);
    double* blocks[] = {block.data()};
    EXPECT_GRID_FATAL(cart_to_sph(blocks, scratch, 13, 1, 1, 1),
                      "Gtoprod cart_to_sph: spherical i shells");
}

} // namespace
