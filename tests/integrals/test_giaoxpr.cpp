// The two GIAO pieces of the block driver that stand on their own: the
// quartet filter (one-centre flags, cross products of the pair centres,
// quartets of two one-centre pairs dropped) and the transformation of the
// block intermediates, checked on intermediates that are products of
// monomials at a point, for which raising a function multiplies by the
// point's coordinate: the bra part is then ((A - B) x r) I.
#include "blocking_fixture.hpp"
#include "core/nuctable.hpp"
#include "integrals/blocks/blkstages.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/giao2e.hpp"
#include "integrals/setup/recindex.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

using V3 = std::array<double, 3>;

V3 cross(const V3& a, const V3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Shells on atoms 1, 1, 2, 3; pairs 1 (1,1) and 2 (2,1) on atom 1, 3 (3,1)
// and 4 (4,3) on two atoms, 5 (3,3) on atom 2; block 1 lists 1, 3, 5, block
// 2 lists 2, 4.
struct XprFixture {
    zam::InxTable inx;
    zam::PairBlocks blocks;
    std::array<V3, 3> atom{V3{0.3, -1.1, 0.7}, V3{1.9, 0.4, -0.6}, V3{-0.8, 2.2, 1.3}};
    XprFixture()
    {
        blocking_test::fresh_run();
        const std::array<std::int32_t, 4> atoms{1, 1, 2, 3};
        inx = zam::InxTable(zam::i4view(zam::getimem(4 * zam::inx_words), 4 * zam::inx_words));
        for (std::int64_t s = 1; s <= 4; ++s)
            inx.set(s, 2, atoms[std::size_t(s - 1)]);
        const std::array<std::int32_t, 5> first{1, 2, 3, 4, 3}, second{1, 1, 1, 3, 3};
        blocks.npb = 2;
        blocks.pairsh1 = zam::i4view(zam::getimem(5), 5);
        blocks.pairsh2 = zam::i4view(zam::getimem(5), 5);
        for (std::int64_t p = 1; p <= 5; ++p) {
            blocks.pairsh1.set(p, first[std::size_t(p - 1)]);
            blocks.pairsh2.set(p, second[std::size_t(p - 1)]);
        }
        blocks.npair = zam::i4view(zam::getimem(2), 2);
        blocks.list = zam::i4view(zam::getimem(6), 6);
        const std::array<std::int32_t, 6> list{1, 2, 3, 4, 5, 0};
        for (std::int64_t i = 1; i <= 6; ++i)
            blocks.list.set(i, list[std::size_t(i - 1)]);
        const std::int64_t inuc = zam::getmem(5 * 3);
        const zam::NucTable nuc(zam::work_span(inuc, 15));
        for (std::int64_t a = 1; a <= 3; ++a)
            nuc.set_xyz(a, atom[std::size_t(a - 1)]);
        zam::inttask().inuc = inuc;
        zam::inttask().na = 3;
    }
    struct Result {
        std::vector<std::int32_t> flags;
        std::vector<double> bra, ket;
    };
    Result run(std::int64_t e, std::int64_t g, std::int64_t h, std::int64_t f, std::int64_t k1, std::int64_t k2)
    {
        const std::int64_t nbra = h - g + 1;
        const std::int64_t nketblk = k2 == 0 ? 0 : k2 - k1 + 1;
        const std::int64_t nket = nketblk == 0 ? nbra : nketblk;
        const std::int64_t nq = nketblk == 0 ? nbra * (nbra + 1) / 2 : nbra * nket;
        const zam::I4View flags = zam::i4view(zam::getimem(nq), nq);
        for (std::int64_t q = 1; q <= nq; ++q)
            flags.set(q, 1);
        zam::intblk().giaobra = zam::getmem(3 * nbra);
        zam::intblk().giaoket = zam::getmem(3 * nket);
        const zam::QuartetFilterArgs args{inx, blocks, nbra, nket, nketblk, e, f, g, h, k1, k2, flags,
                                          zam::getimem(nbra), zam::getimem(nket)};
        zam::giaoxpr(args);
        Result r;
        for (std::int64_t q = 1; q <= nq; ++q)
            r.flags.push_back(flags.get(q));
        const auto b = zam::work_span(zam::intblk().giaobra, 3 * nbra), k = zam::work_span(zam::intblk().giaoket, 3 * nket);
        r.bra.assign(b.begin(), b.end());
        r.ket.assign(k.begin(), k.end());
        return r;
    }
    std::vector<double> crosses(const std::vector<std::array<int, 2>>& pairs) const
    {
        std::vector<double> out(3 * pairs.size());
        for (std::size_t p = 0; p < pairs.size(); ++p) {
            const V3 c = cross(atom[std::size_t(pairs[p][0] - 1)], atom[std::size_t(pairs[p][1] - 1)]);
            for (std::size_t d = 0; d < 3; ++d)
                out[p + d * pairs.size()] = c[d];
        }
        return out;
    }
};

TEST(Giaoxpr, DropsQuartetsOfTwoOneCentrePairsAndKeepsTheCrossProducts)
{
    XprFixture fx;
    // Triangle of block 1 (pairs 1, 3, 5: atoms (1,1), (2,1), (2,2)):
    // (11|11), (22|11) and (22|22) go, even on two different atoms.
    const auto tri = fx.run(1, 1, 3, 1, 1, 0);
    EXPECT_EQ(tri.flags, (std::vector<std::int32_t>{0, 1, 1, 0, 1, 0}));
    EXPECT_EQ(tri.bra, fx.crosses({{1, 1}, {2, 1}, {2, 2}}));
    EXPECT_EQ(tri.ket, tri.bra);
    // Block 1 pairs 1, 3 against block 2 pairs 2, 4 ((1,1), (3,2)).
    const auto off = fx.run(1, 1, 2, 2, 1, 2);
    EXPECT_EQ(off.flags, (std::vector<std::int32_t>{0, 1, 1, 1}));
    EXPECT_EQ(off.bra, fx.crosses({{1, 1}, {2, 1}}));
    EXPECT_EQ(off.ket, fx.crosses({{1, 1}, {3, 2}}));
}

TEST(Giaok2e, BraAndKetPartsAreTheCrossProductsWithThePoint)
{
    blocking_test::fresh_run();
    zam::datlog(4);
    const zam::RecIndex& rx = zam::recindex();
    // Monomials up to degree 2 (10) transformed, up to degree 3 (20) held.
    const std::int64_t nbls = 2, ngc = 2, dE = 20, dF = 20, nE = 10, nF = 10;
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> u(-1.5, 1.5);
    const auto point = [&] { return V3{u(random), u(random), u(random)}; };
    // Quartet 1 on four centres, quartet 2 with its bra pair on one atom.
    std::array<V3, 2> A{point(), point()}, K{point(), point()}, L{point(), point()}, r1{point(), point()},
        r2{point(), point()};
    std::array<V3, 2> B{point(), A[1]};
    std::array<std::array<double, 2>, 2> c{{{0.7, -1.3}, {2.1, 0.4}}};
    const auto mono = [&](std::int64_t m, const V3& v) {
        return std::pow(v[0], rx.expo(m, 1)) * std::pow(v[1], rx.expo(m, 2)) * std::pow(v[2], rx.expo(m, 3));
    };
    std::vector<double> src(std::size_t(nbls * dE * dF * ngc));
    for (std::int64_t g = 0; g < ngc; ++g)
        for (std::int64_t f = 1; f <= dF; ++f)
            for (std::int64_t e = 1; e <= dE; ++e)
                for (std::int64_t q = 0; q < nbls; ++q) {
                    const V3 ra{r1[q][0] - A[q][0], r1[q][1] - A[q][1], r1[q][2] - A[q][2]};
                    const V3 rk{r2[q][0] - K[q][0], r2[q][1] - K[q][1], r2[q][2] - K[q][2]};
                    src[std::size_t(q + nbls * (e - 1 + dE * (f - 1 + dF * g)))] =
                        c[std::size_t(q)][std::size_t(g)] * mono(e, ra) * mono(f, rk);
                }
    std::vector<double> w1(6), w2(6), w3(6), w4(6);
    for (std::size_t q = 0; q < 2; ++q) {
        const V3 ab = cross(A[q], B[q]), kl = cross(K[q], L[q]);
        for (std::size_t d = 0; d < 3; ++d) {
            w1[q + 2 * d] = A[q][d] - B[q][d];
            w2[q + 2 * d] = K[q][d] - L[q][d];
            w3[q + 2 * d] = ab[d];
            w4[q + 2 * d] = kl[d];
        }
    }
    std::vector<double> out(std::size_t(6 * nbls * nE * nF * ngc), -9.0);
    zam::giaok2e(nbls, ngc, src, dE, dF, out, nE, nF, 2, nE, 1, nF, w1, w2, w3, w4);
    for (std::int64_t g = 0; g < ngc; ++g)
        for (std::int64_t f = 1; f <= nF; ++f)
            for (std::int64_t e = 1; e <= nE; ++e)
                for (std::size_t q = 0; q < 2; ++q) {
                    const double* o = out.data() + 6 * (std::int64_t(q) + nbls * (e - 1 + nE * (f - 1 + nF * g)));
                    if (e == 1) {
                        EXPECT_EQ(o[0], -9.0) << "outside the e range";
                        continue;
                    }
                    const double i0 = src[std::size_t(std::int64_t(q) + nbls * (e - 1 + dE * (f - 1 + dF * g)))];
                    const V3 DA{A[q][0] - B[q][0], A[q][1] - B[q][1], A[q][2] - B[q][2]};
                    const V3 DK{K[q][0] - L[q][0], K[q][1] - L[q][1], K[q][2] - L[q][2]};
                    const V3 t1 = cross(DA, r1[q]), t2 = cross(DK, r2[q]);
                    for (std::size_t d = 0; d < 3; ++d) {
                        EXPECT_NEAR(o[2 * d], (t1[d] + t2[d]) * i0, 1e-12 * (1 + std::fabs(i0)));
                        EXPECT_NEAR(o[2 * d + 1], (t2[d] - t1[d]) * i0, 1e-12 * (1 + std::fabs(i0)));
                        // A bra pair on one atom: both values are the ket part.
                        if (q == 1) {
                            EXPECT_EQ(o[2 * d], o[2 * d + 1]);
                        }
                    }
                }
}

// The step on a block refuses what it cannot transform soundly: a quartet
// whose pair lies outside the block's pair list, and sp intermediates in a
// generally contracted block (they are kept for one contraction only).
TEST(Giao2e, RefusesForeignPairsAndSpIntermediatesOfSeveralContractions)
{
    blocking_test::fresh_run();
    zam::datlog(4);
    zam::IntBlk& blk = zam::intblk();
    blk.desc = zam::BlockDesc{};
    blk.desc.lsbra = blk.desc.lsket = 2;
    blk.desc.lmxbra = blk.desc.lmxket = 2;
    blk.desc.ncbra = blk.desc.ncket = 4;
    blk.desc.ifbra = blk.desc.ifket = 1;
    const std::int64_t nbls = 1;
    const std::int64_t row = zam::getimem(nbls), col = zam::getimem(nbls);
    zam::i4view(row, nbls).set(1, 1);
    zam::i4view(col, nbls).set(1, 2);
    const std::int64_t vec = zam::getmem(3), xpr = zam::getmem(3);
    std::fill_n(zam::work_span(vec, 3).begin(), 3, 0.5);
    std::fill_n(zam::work_span(xpr, 3).begin(), 3, 0.25);
    const std::int64_t sum = zam::getmem(2 * (10 * 10 + 6 * 4 * 4));
    blk.buf.ibsum = sum;
    // The ket pair 2 of a list of one.
    EXPECT_EXIT(zam::giao2e(nbls, 10, 10, 1, 1, 1, row, col, vec, vec, xpr, xpr), ::testing::ExitedWithCode(1),
                "pair of a quartet out of range");
    zam::i4view(col, nbls).set(1, 1);
    blk.desc.nlsh = 1;
    blk.desc.lpbra = 1;
    EXPECT_EXIT(zam::giao2e(nbls, 10, 10, 1, 1, 2, row, col, vec, vec, xpr, xpr), ::testing::ExitedWithCode(1),
                "sp intermediates in a generally contracted block");
}

} // namespace
