// The first-derivative road of a gradient task below the block driver:
// the one-centre quartet filter, the four-section contraction kernels
// (segmented and general), the derivative kernel derbuild1 with its area
// checks, and the preparation of the gradient transfer (forcprep). Expected
// values are written out by hand from the component numbering (s 1; x y z
// 2-4; xx yy zz xy xz yz 5-10).
#include "blocking_fixture.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/contgen.hpp"
#include "integrals/blocks/contract.hpp"
#include "integrals/blocks/derint.hpp"
#include "integrals/blocks/hrrd.hpp"
#include "integrals/setup/recindex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double untouched = -999.0;

// ---- skip1cen ----

// Four shells on atoms 1, 1, 2, 1 and the packed pairs below; pair block 1
// lists pairs 1..4, pair block 2 the two-centre pairs 5, 6.
struct FilterFixture {
    zam::InxTable inx;
    zam::PairBlocks blocks;
    FilterFixture()
    {
        blocking_test::fresh_run();
        const std::array<std::int32_t, 4> atoms = {1, 1, 2, 1};
        inx = zam::InxTable(zam::i4view(zam::getimem(4 * zam::inx_words), 4 * zam::inx_words));
        for (std::int64_t s = 1; s <= 4; ++s)
            inx.set(s, 2, atoms[std::size_t(s - 1)]);
        // Pairs: 1 (1,1) atom 1; 2 (3,3) atom 2; 3 (3,1) two atoms;
        // 4 (4,2) atom 1; 5 (3,2), 6 (4,3) two atoms.
        const std::array<std::int32_t, 6> first = {1, 3, 3, 4, 3, 4}, second = {1, 3, 1, 2, 2, 3};
        blocks.npb = 2;
        blocks.pairsh1 = zam::i4view(zam::getimem(6), 6);
        blocks.pairsh2 = zam::i4view(zam::getimem(6), 6);
        for (std::int64_t p = 1; p <= 6; ++p) {
            blocks.pairsh1.set(p, first[std::size_t(p - 1)]);
            blocks.pairsh2.set(p, second[std::size_t(p - 1)]);
        }
        blocks.npair = zam::i4view(zam::getimem(2), 2);
        blocks.list = zam::i4view(zam::getimem(8), 8);
        const std::array<std::int32_t, 8> list = {1, 5, 2, 6, 3, 0, 4, 0}; // (k - 1) npb + block
        for (std::int64_t i = 1; i <= 8; ++i)
            blocks.list.set(i, list[std::size_t(i - 1)]);
    }
    std::vector<std::int32_t> run(std::int64_t e, std::int64_t g, std::int64_t h, std::int64_t f, std::int64_t k1,
                                  std::int64_t k2)
    {
        const std::int64_t nbra = h - g + 1;
        const std::int64_t nketblk = k2 == 0 ? 0 : k2 - k1 + 1;
        const std::int64_t nket = nketblk == 0 ? nbra : nketblk;
        const std::int64_t nq = nketblk == 0 ? nbra * (nbra + 1) / 2 : nbra * nket;
        const zam::I4View flags = zam::i4view(zam::getimem(nq), nq);
        for (std::int64_t q = 1; q <= nq; ++q)
            flags.set(q, 1);
        const zam::QuartetFilterArgs args{inx, blocks, nbra, nket, nketblk, e, f, g, h, k1, k2, flags,
                                          zam::getimem(nbra), zam::getimem(nket)};
        zam::skip1cen(args);
        std::vector<std::int32_t> out;
        for (std::int64_t q = 1; q <= nq; ++q)
            out.push_back(flags.get(q));
        return out;
    }
};

TEST(Skip1cen, DropsExactlyTheQuartetsOfOneAtom)
{
    FilterFixture fx;
    // Diagonal super-block of pairs 1..4: (11|11) and (33|33) and the
    // pair on atom 1 with both pairs on atom 1 go; a pair on atom 2 against
    // one on atom 1 stays, and the two-centre pair stays even against itself.
    EXPECT_EQ(fx.run(1, 1, 4, 1, 1, 0), (std::vector<std::int32_t>{0, 1, 0, 1, 1, 1, 0, 1, 1, 0}));
    // Off-diagonal: bra pairs 1, 2 against ket pairs 3, 4.
    EXPECT_EQ(fx.run(1, 1, 2, 1, 3, 4), (std::vector<std::int32_t>{1, 0, 1, 1}));
    // Only two-centre pairs: every quartet stays.
    EXPECT_EQ(fx.run(2, 1, 2, 2, 1, 2), (std::vector<std::int32_t>{1, 1, 1, 1}));
    EXPECT_EQ(fx.run(2, 1, 2, 2, 1, 0), (std::vector<std::int32_t>{1, 1, 1}));
}

// ---- four-section contraction kernels ----

// A (ps|ss) "forc" block as the block loop holds it: levels lowered to 1.
// Section regions: 1 bra 1-4 x ket 1; 2, 3 bra 1-10 x ket 1; 4 bra 1-4 x
// ket 1-4 (ncbra 10, ncket 4).
zam::BlockDesc ps_forc()
{
    blocking_test::fresh_run();
    zam::datlog(4);
    zam::intblk() = zam::IntBlk{};
    zam::blkdims({2, 1, 1, 1}, "forc");
    zam::BlockDesc d = zam::intblk().desc;
    d.lmxbra = 1;
    d.lmxket = 1;
    return d;
}

bool in_section(std::int64_t s, std::int64_t e, std::int64_t f)
{
    if (s == 1)
        return e <= 4 && f == 1;
    if (s == 2 || s == 3)
        return f == 1;
    return e <= 4;
}

// Batch value of row h at (e, f).
double batch(std::int64_t h, std::int64_t e, std::int64_t f)
{
    return 1.0 + h + 0.01 * e + 0.001 * f;
}

struct Sections {
    std::int64_t nbls, ncbra, ncket;
    std::vector<double> r;
    double& at(std::int64_t q, std::int64_t e, std::int64_t f, std::int64_t s)
    {
        return r[std::size_t(q - 1 + nbls * (e - 1 + ncbra * (f - 1 + ncket * (s - 1))))];
    }
};

std::vector<double> batch_of(std::int64_t nkept, std::int64_t ncbra, std::int64_t ncket)
{
    std::vector<double> p(std::size_t(nkept * ncbra * ncket));
    for (std::int64_t f = 1; f <= ncket; ++f)
        for (std::int64_t e = 1; e <= ncbra; ++e)
            for (std::int64_t h = 1; h <= nkept; ++h)
                p[std::size_t(h - 1 + nkept * (e - 1 + ncbra * (f - 1)))] = batch(h, e, f);
    return p;
}

TEST(Sgacc4, StoreCallsFillTheRegionsAndZeroTheComplement)
{
    const zam::BlockDesc d = ps_forc();
    ASSERT_EQ(d.ncbra, 10);
    ASSERT_EQ(d.ncket, 4);
    const std::int64_t nbls = 3;
    const std::array<double, 4> w = {1.0, 2.0, 3.0, 5.0};
    // sgacc4xs: quartets 1 and 3 kept, 2 in the complement.
    {
        Sections r{nbls, 10, 4, std::vector<double>(std::size_t(4 * nbls * 40), untouched)};
        const std::vector<double> p = batch_of(2, 10, 4);
        const std::vector<std::int32_t> keep = {1, 3}, comp = {2};
        zam::sgacc4xs(d, nbls, 2, p, r.r, comp, keep, w[1], w[2], w[3]);
        for (std::int64_t s = 1; s <= 4; ++s)
            for (std::int64_t f = 1; f <= 4; ++f)
                for (std::int64_t e = 1; e <= 10; ++e) {
                    SCOPED_TRACE(std::to_string(s) + " " + std::to_string(e) + " " + std::to_string(f));
                    const bool inside = in_section(s, e, f);
                    EXPECT_EQ(r.at(1, e, f, s), inside ? w[std::size_t(s - 1)] * batch(1, e, f) : untouched);
                    EXPECT_EQ(r.at(2, e, f, s), inside ? 0.0 : untouched);
                    EXPECT_EQ(r.at(3, e, f, s), inside ? w[std::size_t(s - 1)] * batch(2, e, f) : untouched);
                }
    }
    // The full-block store of route 2 and the route-1 member with one
    // factor per row; then an add call of each route into the kept ones.
    for (int route = 1; route <= 2; ++route) {
        SCOPED_TRACE(route);
        Sections r{nbls, 10, 4, std::vector<double>(std::size_t(4 * nbls * 40), untouched)};
        const std::vector<double> p = batch_of(3, 10, 4);
        const std::vector<double> fa = {2.0, 7.0, 11.0}, fb = {3.0, 13.0, 17.0}, fc = {5.0, 19.0, 23.0};
        bool first = true;
        if (route == 2) {
            zam::sgacc4xfs(d, nbls, 3, p, r.r, 2.0, 3.0, 5.0);
        } else {
            zam::sgacc4sf(first, d, nbls, 3, p, r.r, fa, fb, fc);
            EXPECT_FALSE(first);
        }
        const std::vector<double> p2 = batch_of(1, 10, 4);
        const std::vector<std::int32_t> keep = {2};
        if (route == 2)
            zam::sgacc4xa(d, nbls, 1, p2, r.r, keep, 2.0, 3.0, 5.0);
        else
            zam::sgacc4sa(d, nbls, 1, p2, r.r, keep, fa, fb, fc);
        for (std::int64_t s = 1; s <= 4; ++s)
            for (std::int64_t f = 1; f <= 4; ++f)
                for (std::int64_t e = 1; e <= 10; ++e)
                    for (std::int64_t q = 1; q <= 3; ++q) {
                        const std::array<const std::vector<double>*, 3> rows = {&fa, &fb, &fc};
                        const auto weight = [&](std::int64_t h) {
                            return s == 1 ? 1.0 : route == 2 ? w[std::size_t(s - 1)] : (*rows[std::size_t(s - 2)])[std::size_t(h - 1)];
                        };
                        double want = untouched;
                        if (in_section(s, e, f))
                            want = weight(q) * batch(q, e, f) + (q == 2 ? weight(1) * batch(1, e, f) : 0.0);
                        EXPECT_EQ(r.at(q, e, f, s), want) << s << " " << e << " " << f << " " << q;
                    }
    }
}

TEST(Contgen, GradientSectionsOfAGeneralContraction)
{
    const zam::BlockDesc d = ps_forc();
    const std::int64_t nbls = 3, ngcq = 2, ncbra = 10, ncket = 4;
    std::vector<double> g(std::size_t(ngcq * 4 * nbls * ncbra * ncket), untouched);
    const auto at = [&](std::int64_t l, std::int64_t s, std::int64_t q, std::int64_t e, std::int64_t f) {
        return g[std::size_t(l - 1 + ngcq * (s - 1 + 4 * (q - 1 + nbls * (e - 1 + ncbra * (f - 1)))))];
    };
    const std::vector<double> cp = {0.5, 0.25, 1.5, 1.25, 2.5, 2.25}; // (l, q)
    const std::vector<double> xa = {2.0, 4.0}, xb = {3.0, 6.0}, xc = {5.0, 10.0};
    const zam::GradFactors route2{false, xa, xb, xc};
    bool first = true;
    // First primitive quartet: quartet 2 dropped.
    const std::vector<double> p1 = batch_of(2, ncbra, ncket);
    zam::contgen(first, d, "forc", nbls, 2, ncbra, ncket, {1, 1, 1, 1}, ngcq, p1, g, std::vector<std::int32_t>{1, 3}, cp,
                 route2);
    EXPECT_FALSE(first);
    const std::array<double, 4> f1 = {1.0, 2.0, 3.0, 5.0};
    for (std::int64_t f = 1; f <= ncket; ++f)
        for (std::int64_t e = 1; e <= ncbra; ++e)
            for (std::int64_t s = 1; s <= 4; ++s)
                for (std::int64_t l = 1; l <= ngcq; ++l) {
                    EXPECT_EQ(at(l, s, 1, e, f), f1[std::size_t(s - 1)] * cp[std::size_t(l - 1)] * batch(1, e, f));
                    EXPECT_EQ(at(l, s, 2, e, f), 0.0);
                    EXPECT_EQ(at(l, s, 3, e, f), f1[std::size_t(s - 1)] * cp[std::size_t(l + 3)] * batch(2, e, f));
                }
    // A later one keeps only quartet 2, with the second primitives: it adds
    // into quartet 2 over the later regions alone.
    const std::vector<double> p2 = batch_of(1, ncbra, ncket);
    const std::vector<double> before = g;
    zam::contgen(first, d, "forc", nbls, 1, ncbra, ncket, {2, 2, 2, 1}, ngcq, p2, g, std::vector<std::int32_t>{2}, cp,
                 route2);
    const std::array<double, 4> f2 = {1.0, 4.0, 6.0, 10.0};
    for (std::int64_t f = 1; f <= ncket; ++f)
        for (std::int64_t e = 1; e <= ncbra; ++e)
            for (std::int64_t s = 1; s <= 4; ++s)
                for (std::int64_t l = 1; l <= ngcq; ++l)
                    for (std::int64_t q = 1; q <= 3; ++q) {
                        const std::size_t i = std::size_t(l - 1 + ngcq * (s - 1 + 4 * (q - 1 + nbls * (e - 1 + ncbra * (f - 1)))));
                        const bool later = s == 1 ? e <= 4 && f == 1 : s == 4 ? e <= 4 : f == 1;
                        const double add = q == 2 && later
                                               ? f2[std::size_t(s - 1)] * cp[std::size_t(l + 1)] * batch(1, e, f)
                                               : 0.0;
                        EXPECT_EQ(g[i], before[i] + add) << l << s << q << e << f;
                    }
}

// ---- derbuild1 ----

struct Sets {
    zam::DerDims n;
    std::vector<double> s;
    double value(std::int64_t q, std::int64_t e, std::int64_t f, std::int64_t g, std::int64_t set) const
    {
        return 1000.0 * set + 100.0 * g + 10.0 * e + f + 0.1 * q;
    }
    double get(std::int64_t q, std::int64_t e, std::int64_t f, std::int64_t g, std::int64_t set) const
    {
        return s[std::size_t(q - 1 + n.nbls * (e - 1 + n.eendr * (f - 1 + n.fendr * (g - 1 + n.ncomb * (set - 1)))))];
    }
    explicit Sets(const zam::DerDims& dims) : n(dims)
    {
        s.resize(std::size_t(4 * n.nbls * n.eendr * n.fendr * n.ncomb));
        for (std::int64_t set = 1; set <= 4; ++set)
            for (std::int64_t g = 1; g <= n.ncomb; ++g)
                for (std::int64_t f = 1; f <= n.fendr; ++f)
                    for (std::int64_t e = 1; e <= n.eendr; ++e)
                        for (std::int64_t q = 1; q <= n.nbls; ++q)
                            s[std::size_t(q - 1 + n.nbls * (e - 1 + n.eendr * (f - 1 + n.fendr * (g - 1 + n.ncomb * (set - 1)))))] =
                                value(q, e, f, g, set);
    }
};

TEST(Derbuild1, SQuartetsTakeTheRaisedComponents)
{
    blocking_test::fresh_run();
    zam::datlog(4);
    zam::DerDims n;
    n.nbls = 2;
    n.eendr = n.fendr = 4;
    n.eend = n.fend = 1;
    const Sets in(n);
    const zam::DerLists none = zam::derlists(1, 1);
    EXPECT_TRUE(none.x.empty() && none.y.empty() && none.z.empty());
    std::vector<double> d(18, untouched), p(2, untouched);
    const std::vector<double> v = {0.5, -1.0, 2.0, 0.0, 3.0, -4.0}; // (q, k)
    zam::derbuild1(n, in.s, 4, d, p, v, none, none);
    for (std::int64_t q = 1; q <= 2; ++q) {
        EXPECT_EQ(p[std::size_t(q - 1)], in.get(q, 1, 1, 1, 1));
        for (std::int64_t k = 1; k <= 3; ++k) {
            const double* dq = d.data() + 9 * (q - 1) + 3 * (k - 1);
            EXPECT_EQ(dq[0], in.get(q, 1 + k, 1, 1, 2));
            EXPECT_EQ(dq[1], in.get(q, 1 + k, 1, 1, 3) + v[std::size_t(q - 1 + 2 * (k - 1))] * in.get(q, 1, 1, 1, 3));
            EXPECT_EQ(dq[2], in.get(q, 1, 1 + k, 1, 4));
        }
    }
}

TEST(Derbuild1, LoweringTermsSlabsAndUntouchedSlots)
{
    blocking_test::fresh_run();
    zam::datlog(4);
    // A p bra composite (components 2-4, raised up to 10) and an s ket
    // raised to p; two combinations.
    zam::DerDims n;
    n.nbls = 2;
    n.ncomb = 2;
    n.eendr = 10;
    n.fendr = 4;
    n.eend = 4;
    n.fend = 1;
    n.ebeg = 2;
    const Sets in(n);
    const zam::DerLists bra = zam::derlists(2, 4), ket = zam::derlists(1, 1);
    EXPECT_EQ(bra.x, std::vector<std::int32_t>{2});
    EXPECT_EQ(bra.y, std::vector<std::int32_t>{3});
    EXPECT_EQ(bra.z, std::vector<std::int32_t>{4});
    std::vector<double> d(std::size_t(9 * 2 * 4 * 2), untouched), p(std::size_t(2 * 4 * 2), untouched);
    const std::vector<double> v = {0.5, -1.0, 2.0, 0.0, 3.0, -4.0};
    zam::derbuild1(n, in.s, 4, d, p, v, bra, ket);
    // e + k for e = x, y, z (rows) and k = x, y, z (columns).
    const int raised[3][3] = {{5, 8, 9}, {8, 6, 10}, {9, 10, 7}};
    for (std::int64_t g = 1; g <= 2; ++g)
        for (std::int64_t q = 1; q <= 2; ++q) {
            const std::int64_t e0 = 1;
            EXPECT_EQ(p[std::size_t(q - 1 + 2 * (e0 - 1 + 4 * (g - 1)))], untouched);
            for (std::int64_t c = 0; c < 9; ++c)
                EXPECT_EQ(d[std::size_t(c + 9 * (q - 1 + 2 * (e0 - 1 + 4 * (g - 1))))], untouched);
            for (std::int64_t e = 2; e <= 4; ++e) {
                EXPECT_EQ(p[std::size_t(q - 1 + 2 * (e - 1 + 4 * (g - 1)))], in.get(q, e, 1, g, 1));
                for (std::int64_t k = 1; k <= 3; ++k) {
                    const double* dq = d.data() + 9 * (q - 1 + 2 * (e - 1 + 4 * (g - 1))) + 3 * (k - 1);
                    const int up = raised[e - 2][k - 1];
                    const double low = e - 1 == k ? in.get(q, 1, 1, g, 1) : 0.0;
                    EXPECT_EQ(dq[0], in.get(q, up, 1, g, 2) - low) << g << q << e << k;
                    EXPECT_EQ(dq[1], in.get(q, up, 1, g, 3) + v[std::size_t(q - 1 + 2 * (k - 1))] * in.get(q, e, 1, g, 3));
                    EXPECT_EQ(dq[2], in.get(q, e, 1 + k, g, 4));
                }
            }
        }
}

TEST(Derint1, AreasSmallerThanTheStepAreFatal)
{
    const auto run = [](bool short_input) {
        ps_forc();
        zam::IntBlk& blk = zam::intblk();
        blk.where = "forc";
        zam::memrecur(1);
        zam::lshift(1, 1);
        if (short_input)
            blk.buf.contrwords = 4 * 10 * 4 - 1;
        else
            blk.buf.primwords = 10 * 4 - 1;
        const std::int64_t iq = zam::getimem(1);
        zam::i4view(iq, 1).set(1, 1);
        zam::derint1(1, 10, 4, 1, 1, iq, zam::getmem(3));
    };
    EXPECT_EXIT(run(true), ::testing::ExitedWithCode(1), "input sets larger than their area");
    EXPECT_EXIT(run(false), ::testing::ExitedWithCode(1), "derivatives larger than their area");
}

// ---- forcprep ----

TEST(Forcprep, ZeroListsAndPairVectorRows)
{
    blocking_test::fresh_run();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Bra pairs: 1 with A = B, 2 with -0.0, 1.5, NaN, 3 with 2, 0, -1.
    const std::vector<double> abv = {0.0, -0.0, 2.0, 0.0, 1.5, 0.0, 0.0, nan, -1.0};
    const std::vector<double> cdv = {1.0, 0.0, 0.0};
    const std::int64_t nbls = 4;
    const zam::I4View qbra = zam::i4view(zam::getimem(nbls), nbls), qket = zam::i4view(zam::getimem(nbls), nbls);
    const std::array<std::int32_t, 4> pairs = {1, 2, 3, 2};
    for (std::int64_t q = 1; q <= nbls; ++q) {
        qbra.set(q, pairs[std::size_t(q - 1)]);
        qket.set(q, 1);
    }
    zam::ForcPrep out;
    for (zam::I4View* v : {&out.lzab, &out.lnzab, &out.lzcd, &out.lnzcd})
        *v = zam::i4view(zam::getimem(3 * nbls), 3 * nbls);
    for (zam::I4View* v : {&out.nzab, &out.nnzab, &out.nzcd, &out.nnzcd})
        *v = zam::i4view(zam::getimem(3), 3);
    const std::int64_t requests = zam::memstat().requests;
    zam::forcprep(9, nbls, 3, 1, qbra, qket, abv, cdv, out);
    EXPECT_EQ(zam::memstat().requests, requests + 2);
    const auto list = [&](const zam::I4View& n, const zam::I4View& l, std::int64_t k) {
        std::vector<std::int32_t> v;
        for (std::int64_t m = 1; m <= n.get(k); ++m)
            v.push_back(l.get(k + 3 * (m - 1)));
        return v;
    };
    using L = std::vector<std::int32_t>;
    EXPECT_EQ(list(out.nzab, out.lzab, 1), (L{1, 2, 4}));
    EXPECT_EQ(list(out.nnzab, out.lnzab, 1), (L{3}));
    EXPECT_EQ(list(out.nzab, out.lzab, 2), (L{1, 3}));
    EXPECT_EQ(list(out.nnzab, out.lnzab, 2), (L{2, 4}));
    EXPECT_EQ(list(out.nzab, out.lzab, 3), (L{1}));
    EXPECT_EQ(list(out.nnzab, out.lnzab, 3), (L{2, 3, 4}));
    EXPECT_EQ(list(out.nnzcd, out.lnzcd, 1), (L{1, 2, 3, 4}));
    EXPECT_EQ(list(out.nzcd, out.lzcd, 2), (L{1, 2, 3, 4}));
    // Nine rows per quartet carry its vector.
    const std::span<const double> pv = zam::work_span(out.ipvbra, 3 * 9 * nbls);
    for (std::int64_t q = 1; q <= nbls; ++q)
        for (std::int64_t c = 0; c < 9; ++c) {
            const std::size_t r = std::size_t(9 * (q - 1) + c);
            EXPECT_EQ(pv[r], abv[std::size_t(pairs[std::size_t(q - 1)] - 1)]);
            EXPECT_EQ(pv[r + 9 * nbls], abv[std::size_t(pairs[std::size_t(q - 1)] + 2)]);
        }
    // An empty block still reserves both row blocks.
    zam::forcprep(9, 0, 3, 1, qbra, qket, abv, cdv, out);
    EXPECT_EQ(zam::memstat().requests, requests + 4);
    zam::retmem(4);
}

} // namespace
