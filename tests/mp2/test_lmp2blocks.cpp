// The block sums of the shared pair basis: many scaled amplitude blocks,
// some transposed, into one residual, and the diagonal terms and the
// increment of a pseudo-canonical basis, on orders that are not whole
// vectors long and groups that do not fill.
#include "mp2/local/lmp2blocks.hpp"

#include "core/lanes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using i64 = std::int64_t;

double value(i64 block, i64 a, i64 b)
{
    return std::sin(0.37 * double(block + 1) + 1.3 * double(a) - 0.71 * double(b));
}

struct Sums {
    std::vector<std::vector<double>> blocks;
    std::vector<zam::BlockTerm> terms;
    std::vector<double> start;
};

Sums make(i64 m, i64 n)
{
    Sums s;
    s.blocks.resize(std::size_t(n));
    for (i64 k = 0; k < n; ++k) {
        s.blocks[std::size_t(k)].resize(std::size_t(m * m));
        for (i64 b = 0; b < m; ++b)
            for (i64 a = 0; a < m; ++a)
                s.blocks[std::size_t(k)][std::size_t(b * m + a)] = value(k, a, b);
    }
    for (i64 k = 0; k < n; ++k)
        s.terms.push_back({s.blocks[std::size_t(k)].data(), 0.5 - 0.13 * double(k), k % 3 == 1});
    s.start.resize(std::size_t(m * m));
    for (i64 q = 0; q < m * m; ++q)
        s.start[std::size_t(q)] = 0.01 * double(q % 7);
    return s;
}

// r + W (+ W^T), element by element from the definition.
std::vector<double> expected(const Sums& s, i64 m, bool symmetric)
{
    std::vector<double> r = s.start;
    for (i64 b = 0; b < m; ++b)
        for (i64 a = 0; a < m; ++a)
            for (const zam::BlockTerm& t : s.terms) {
                const auto w = [&](i64 x, i64 y) { return t.transposed ? t.x[x * m + y] : t.x[y * m + x]; };
                r[std::size_t(b * m + a)] += t.c * (w(a, b) + (symmetric ? w(b, a) : 0.0));
            }
    return r;
}

TEST(Lmp2Blocks, SumsOfScaledBlocksInBothOrientations)
{
    // Orders past and short of whole vectors, and numbers of blocks that
    // leave a group part-filled or fill it exactly.
    for (const i64 m : {1, 3, 4, 5, 13})
        for (const i64 n : {1, 2, 8, 9, 19})
            for (const bool symmetric : {false, true}) {
                const Sums s = make(m, n);
                const std::vector<double> want = expected(s, m, symmetric);
                std::vector<double> r = s.start;
                zam::add_blocks(r, m, s.terms, symmetric);
                for (std::size_t q = 0; q < r.size(); ++q)
                    ASSERT_NEAR(r[q], want[q], 1e-13) << "m " << m << " blocks " << n << " symmetric " << symmetric;
                // The portable copy adds the same products in the same order.
                std::vector<double> portable = s.start;
                {
                    const zam::lanes::PortableOnly narrow;
                    zam::add_blocks(portable, m, s.terms, symmetric);
                }
                EXPECT_EQ(portable, r) << "m " << m << " blocks " << n;
            }
}

TEST(Lmp2Blocks, DiagonalTermsAndIncrementOfAPseudoCanonicalBasis)
{
    // The largest increment sits in the last lane of a vector, in the
    // elements past the last whole vector, or at the start.
    struct Case {
        i64 m, a_big, b_big;
    };
    for (const Case c : {Case{1, 0, 0}, Case{5, 4, 2}, Case{8, 3, 7}, Case{7, 0, 0}}) {
        const i64 m = c.m;
        std::vector<double> e(static_cast<std::size_t>(m)), r(static_cast<std::size_t>(m * m)), t(r.size());
        for (i64 a = 0; a < m; ++a)
            e[std::size_t(a)] = 0.4 + 0.3 * double(a);
        for (i64 q = 0; q < m * m; ++q) {
            r[std::size_t(q)] = 1e-3 * std::cos(double(q));
            t[std::size_t(q)] = 0.02 * std::sin(double(q));
        }
        r[std::size_t(c.b_big * m + c.a_big)] = -0.9;
        const double shift = -1.1;
        std::vector<double> rd = r;
        zam::add_diagonal_terms(rd, t, e, m);
        std::vector<double> tn = t;
        const double largest = zam::add_increment(tn, r, e, m, shift);
        double want_largest = 0.0;
        for (i64 b = 0; b < m; ++b)
            for (i64 a = 0; a < m; ++a) {
                const auto q = std::size_t(b * m + a);
                const double d = e[std::size_t(a)] + e[std::size_t(b)];
                EXPECT_DOUBLE_EQ(rd[q], r[q] + d * t[q]);
                const double v = -r[q] / (d - shift);
                EXPECT_DOUBLE_EQ(tn[q], t[q] + v);
                want_largest = std::max(want_largest, std::abs(v));
            }
        EXPECT_EQ(largest, 0.9 / (e[std::size_t(c.a_big)] + e[std::size_t(c.b_big)] - shift)) << "m " << m;
        EXPECT_EQ(largest, want_largest);
        const zam::lanes::PortableOnly narrow;
        std::vector<double> rp = r, tp = t;
        zam::add_diagonal_terms(rp, t, e, m);
        EXPECT_EQ(rp, rd);
        EXPECT_EQ(zam::add_increment(tp, r, e, m, shift), largest);
        EXPECT_EQ(tp, tn);
    }
}

} // namespace
