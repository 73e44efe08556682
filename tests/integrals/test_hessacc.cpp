// The second-derivative road of the block driver below the selectors, on
// synthetic batches whose values name their row and components: the
// ten-section accumulation of segmented blocks (hessacc1, hessacc2,
// hessboth, sgacc10x, sgacc10s and the dispatch of contseg), that of
// generally contracted blocks (gcacc10 through contgen), and the transfer
// with its product-rule terms (hrrdbra, blkhess). Expected values are
// written out from the component numbering (s 1; x y z 2-4; xx yy zz xy xz
// yz 5-10; f 11-20) and the section table: weights 1, fa, fb, fc, fa fb,
// fa fc, fb fc, fa^2, fb^2, fc^2, bra excess limits 0 1 1 0 2 1 1 2 2 0 and
// ket limits 0 0 0 1 0 1 1 0 0 2.
#include "blocking_fixture.hpp"
#include "integrals/blocks/blkorder.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/contgen.hpp"
#include "integrals/blocks/contract.hpp"
#include "integrals/blocks/hessacc.hpp"
#include "integrals/blocks/hrr.hpp"
#include "integrals/blocks/hrrhess.hpp"
#include "integrals/setup/recindex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr double untouched = -999.0;

constexpr int bra_limit[11] = {0, 0, 1, 1, 0, 2, 1, 1, 2, 2, 0};
constexpr int ket_limit[11] = {0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 2};

// A (ps|ss) block of a second-derivative task during the block loop: bra
// level sum 4 (components 1-20), ket 3 (1-10), both larger levels lowered
// to 1. Bra bands: 1-4, 5-10, 11-20; ket bands: 1, 2-4, 5-10.
zam::BlockDesc ps_hess()
{
    blocking_test::fresh_run();
    zam::datlog(6);
    zam::intblk() = zam::IntBlk{};
    zam::intblk().where = "hess";
    zam::blkdims({2, 1, 1, 1}, "hess");
    zam::BlockDesc d = zam::intblk().desc;
    d.lmxbra = 1;
    d.lmxket = 1;
    return d;
}

int bra_band(std::int64_t e)
{
    return e <= 4 ? 0 : e <= 10 ? 1 : 2;
}

int ket_band(std::int64_t f)
{
    return f == 1 ? 0 : f <= 4 ? 1 : 2;
}

bool in_region(int s, std::int64_t e, std::int64_t f)
{
    return bra_band(e) <= bra_limit[s] && ket_band(f) <= ket_limit[s];
}

bool visited(std::int64_t e, std::int64_t f)
{
    return bra_band(e) + ket_band(f) <= 2;
}

// Batch value of row h at (e, f).
double batch(std::int64_t h, std::int64_t e, std::int64_t f)
{
    return 1.0 + h + 0.01 * e + 0.001 * f;
}

std::vector<double> batch_of(std::int64_t nkept, std::int64_t ncbra, std::int64_t ncket)
{
    std::vector<double> p(std::size_t(std::max<std::int64_t>(nkept, 1) * ncbra * ncket));
    for (std::int64_t f = 1; f <= ncket; ++f)
        for (std::int64_t e = 1; e <= ncbra; ++e)
            for (std::int64_t h = 1; h <= nkept; ++h)
                p[std::size_t(h - 1 + nkept * (e - 1 + ncbra * (f - 1)))] = batch(h, e, f);
    return p;
}

// Ten sections of nbls x 20 x 10, all untouched.
struct Sections {
    std::int64_t nbls;
    std::vector<double> r;
    explicit Sections(std::int64_t n) : nbls(n), r(std::size_t(10 * n * 200), untouched) {}
    double at(std::int64_t q, std::int64_t e, std::int64_t f, int s) const
    {
        return r[std::size_t(q - 1 + nbls * (e - 1 + 20 * (f - 1 + 10 * (s - 1))))];
    }
    std::span<double> from(int s) { return std::span<double>(r).subspan(std::size_t((s - 1) * nbls * 200)); }
};

constexpr double fa = 2.0, fb = 3.0, fc = 5.0;

double weight(int s)
{
    const double w[11] = {0.0, 1.0, fa, fb, fc, fa * fb, fa * fc, fb * fc, fa * fa, fb * fb, fc * fc};
    return w[s];
}

// The kernels that write sections s0..s1 with the scalar factors above.
enum class Kernel { acc1, acc2, both, one_pass };

void call(Kernel k, bool& first, const zam::BlockDesc& d, std::int64_t nbls, std::int64_t nkept,
          const std::vector<double>& p, Sections& r, const std::vector<std::int32_t>& keep,
          const std::vector<std::int32_t>& drop)
{
    switch (k) {
    case Kernel::acc1:
        zam::hessacc1(first, d, nbls, nkept, p, r.from(1), keep, drop, fa, fb, fc);
        break;
    case Kernel::acc2:
        zam::hessacc2(first, d, nbls, nkept, p, r.from(5), keep, drop, zam::hessprod(fa, fb, fc));
        break;
    case Kernel::both: {
        const std::vector<double> xa = {7.0, fa}, xb = {fb}, xc = {1.0, 1.0, fc};
        zam::hessboth(first, d, nbls, nkept, p, r.from(1), keep, drop, xa, 2, xb, 1, xc, 3);
        break;
    }
    case Kernel::one_pass:
        zam::sgacc10x(first, d, nbls, nkept, p, r.from(1), keep, drop, fa, fb, fc);
        break;
    }
}

// A store call with keep1 and then an add call with keep2 (each with its
// complement), on nbls = 3 quartets; every slot of every section checked.
TEST(Hessacc, RegionsStoreAddAndComplementPerBandPair)
{
    const zam::BlockDesc d = ps_hess();
    ASSERT_EQ(d.ncbra, 20);
    ASSERT_EQ(d.ncket, 10);
    struct Case {
        const char* name;
        Kernel kernel;
        int s0, s1;
        std::vector<std::int32_t> keep1, drop1, keep2, drop2;
    };
    const Case cases[] = {
        {"hessacc1, one dropped", Kernel::acc1, 1, 4, {1, 3}, {2}, {2}, {1, 3}},
        {"hessacc2, one dropped", Kernel::acc2, 5, 10, {1, 3}, {2}, {2}, {1, 3}},
        {"hessacc1, every quartet kept", Kernel::acc1, 1, 4, {1, 2, 3}, {}, {1, 2, 3}, {}},
        {"hessacc2, nothing kept first", Kernel::acc2, 5, 10, {}, {1, 2, 3}, {3}, {1, 2}},
        {"hessboth", Kernel::both, 1, 10, {2}, {1, 3}, {1, 2, 3}, {}},
        {"sgacc10x", Kernel::one_pass, 1, 10, {1, 3}, {2}, {2, 3}, {1}},
        {"sgacc10x, nothing kept first", Kernel::one_pass, 1, 10, {}, {1, 2, 3}, {1}, {2, 3}},
    };
    const std::int64_t nbls = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sections r(nbls);
        bool first = true;
        const std::int64_t n1 = std::int64_t(c.keep1.size()), n2 = std::int64_t(c.keep2.size());
        call(c.kernel, first, d, nbls, n1, batch_of(n1, 20, 10), r, c.keep1, c.drop1);
        EXPECT_FALSE(first);
        call(c.kernel, first, d, nbls, n2, batch_of(n2, 20, 10), r, c.keep2, c.drop2);
        EXPECT_FALSE(first);
        // Row of quartet q in a kept list, 0 when absent.
        const auto row = [](const std::vector<std::int32_t>& keep, std::int64_t q) {
            for (std::size_t h = 0; h < keep.size(); ++h)
                if (keep[h] == q)
                    return std::int64_t(h + 1);
            return std::int64_t(0);
        };
        for (int s = 1; s <= 10; ++s)
            for (std::int64_t f = 1; f <= 10; ++f)
                for (std::int64_t e = 1; e <= 20; ++e)
                    for (std::int64_t q = 1; q <= nbls; ++q) {
                        double want = untouched;
                        if (s >= c.s0 && s <= c.s1) {
                            const std::int64_t h1 = row(c.keep1, q), h2 = row(c.keep2, q);
                            if (in_region(s, e, f)) {
                                want = h1 > 0 ? weight(s) * batch(h1, e, f) : 0.0;
                                if (h2 > 0)
                                    want += weight(s) * batch(h2, e, f);
                            } else if (visited(e, f) && h1 == 0) {
                                want = 0.0; // the complement is zeroed in every section at every visited pair
                            }
                        }
                        ASSERT_EQ(r.at(q, e, f, s), want) << "section " << s << " e " << e << " f " << f << " q " << q;
                    }
    }
}

TEST(Hessacc, BothPassesEqualTheirTwoCallsAndTheOnePassKernel)
{
    const zam::BlockDesc d = ps_hess();
    const std::int64_t nbls = 4;
    const std::vector<std::int32_t> keep = {1, 2, 4}, drop = {3};
    const std::vector<double> p = batch_of(3, 20, 10);
    for (const bool store : {true, false}) {
        SCOPED_TRACE(store ? "store" : "add");
        std::vector<double> both(std::size_t(10 * nbls * 200), 0.5), pair = both, one = both;
        bool f1 = store, f2 = store, f3 = store;
        const std::vector<double> xa = {fa}, xb = {fb}, xc = {fc};
        zam::hessboth(f1, d, nbls, 3, p, both, keep, drop, xa, 1, xb, 1, xc, 1);
        bool copy = f2;
        zam::hessacc1(copy, d, nbls, 3, p, pair, keep, drop, fa, fb, fc);
        copy = f2;
        zam::hessacc2(copy, d, nbls, 3, p, std::span<double>(pair).subspan(std::size_t(4 * nbls * 200)), keep, drop,
                      zam::hessprod(fa, fb, fc));
        f2 = copy;
        zam::sgacc10x(f3, d, nbls, 3, p, one, keep, drop, fa, fb, fc);
        EXPECT_EQ(std::memcmp(both.data(), pair.data(), both.size() * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(both.data(), one.data(), both.size() * sizeof(double)), 0);
        EXPECT_FALSE(f1);
        EXPECT_FALSE(f2);
        EXPECT_FALSE(f3);
    }
}

// Route 1: one set of factors per batch row, the products formed per row.
TEST(Hessacc, OnePassWithFactorsPerRow)
{
    const zam::BlockDesc d = ps_hess();
    const std::int64_t nbls = 3;
    Sections r(nbls);
    const std::vector<std::int32_t> keep = {1, 3}, drop = {2};
    const std::vector<double> va = {2.0, 7.0}, vb = {3.0, 11.0}, vc = {5.0, 13.0};
    const std::vector<double> p = batch_of(2, 20, 10);
    bool first = true;
    zam::sgacc10s(first, d, nbls, 2, p, r.r, keep, drop, va, vb, vc);
    EXPECT_FALSE(first);
    for (std::int64_t h = 1; h <= 2; ++h) {
        const std::int64_t q = keep[std::size_t(h - 1)];
        const double a = va[std::size_t(h - 1)], b = vb[std::size_t(h - 1)], c = vc[std::size_t(h - 1)];
        const double w[11] = {0.0, 1.0, a, b, c, a * b, a * c, b * c, a * a, b * b, c * c};
        for (int s = 1; s <= 10; ++s)
            for (std::int64_t f = 1; f <= 10; ++f)
                for (std::int64_t e = 1; e <= 20; ++e)
                    ASSERT_EQ(r.at(q, e, f, s), in_region(s, e, f) ? w[s] * batch(h, e, f) : untouched)
                        << s << " " << e << " " << f << " " << q;
    }
    // Section 8 (fa^2) at the top bra band: each row with its own factor.
    EXPECT_EQ(r.at(1, 11, 1, 8), 4.0 * batch(1, 11, 1));
    EXPECT_EQ(r.at(3, 11, 1, 8), 49.0 * batch(2, 11, 1));
    EXPECT_EQ(r.at(2, 11, 1, 8), 0.0);
}

// contseg chooses the one-pass kernel below the cache size and the two
// passes from it on; both give the same sums.
TEST(Hessacc, CacheSizeChoosesThePassesWithTheSameSums)
{
    const zam::BlockDesc d = ps_hess();
    const std::int64_t nbls = 3;
    const std::int64_t words = 10 * nbls * d.ncbra * d.ncket;
    const std::vector<double> xa = {1.5, fa}, xb = {fb}, xc = {fc, 9.0};
    zam::SegBatch batch_data;
    batch_data.prims = {2, 1, 1, 1, 1, 1};
    batch_data.route1 = false;
    batch_data.xa = xa;
    batch_data.xb = xb;
    batch_data.xc = xc;
    std::vector<std::vector<double>> results;
    for (const std::int64_t cach : {words + 1, words}) {
        zam::setival("cach", std::int32_t(cach));
        std::vector<double> r(std::size_t(words), untouched);
        bool first = true;
        const std::vector<std::int32_t> keep1 = {1, 3}, keep2 = {1, 2, 3};
        zam::contseg(first, d, "hess", nbls, 2, batch_of(2, 20, 10), r, keep1, batch_data);
        EXPECT_FALSE(first);
        zam::contseg(first, d, "hess", nbls, 3, batch_of(3, 20, 10), r, keep2, batch_data);
        results.push_back(r);
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)), 0);
    // Quartet 2 was dropped from the first batch: the second one alone.
    EXPECT_EQ(results[0][std::size_t(1 + nbls * (10 + 20 * 0) + 7 * words / 10)], fa * fa * batch(2, 11, 1));
}

TEST(HessaccDeathTest, ListsThatDoNotDescribeTheBlockAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::vector<std::int32_t> keep, drop;
        const char* message;
    };
    const Case cases[] = {
        {"kept quartet beyond the block", {1, 4}, {2}, "quartet out of range"},
        {"complement entry below 1", {1, 3}, {0}, "quartet out of range"},
        {"quartet kept and dropped", {1, 2}, {2}, "quartet listed twice"},
        {"quartet missing", {1}, {2}, "do not cover the block"},
    };
    for (const Case& c : cases)
        for (const Kernel k : {Kernel::acc1, Kernel::acc2, Kernel::one_pass})
            EXPECT_EXIT(
                {
                    const zam::BlockDesc d = ps_hess();
                    Sections r(3);
                    bool first = true;
                    const std::int64_t n = std::int64_t(c.keep.size());
                    call(k, first, d, 3, n, batch_of(n, 20, 10), r, c.keep, c.drop);
                },
                ::testing::ExitedWithCode(1), std::string("ZAM Fatal Error:(.|\n)*") + c.message)
                << c.name;
}

// ---- General contraction ----

// G(ngcq, 10, nbls, 20, 10) of a (ps|ss) block: the top degree of the bra
// is components 11-20 and that of the ket 5-10.
struct GenSections {
    std::int64_t ngcq, nbls;
    std::vector<double> g;
    GenSections(std::int64_t n, std::int64_t q) : ngcq(n), nbls(q), g(std::size_t(10 * n * q * 200), untouched) {}
    double at(std::int64_t l, int s, std::int64_t q, std::int64_t e, std::int64_t f) const
    {
        return g[std::size_t(l - 1 + ngcq * (s - 1 + 10 * (q - 1 + nbls * (e - 1 + 20 * (f - 1)))))];
    }
};

bool general_region(int s, std::int64_t e, std::int64_t f)
{
    const bool bra_top = e >= 11, ket_top = f >= 5;
    if (s == 1)
        return !bra_top && !ket_top;
    if (s == 2 || s == 3)
        return !ket_top;
    if (s == 4)
        return !bra_top;
    return !(bra_top && ket_top);
}

TEST(Gcacc10, RegionsWeightsClearingAndNonFiniteValues)
{
    const zam::BlockDesc d = ps_hess();
    const std::int64_t ngcq = 2, nbls = 3;
    std::vector<double> cp(std::size_t(ngcq * nbls));
    for (std::int64_t q = 1; q <= nbls; ++q)
        for (std::int64_t l = 1; l <= ngcq; ++l)
            cp[std::size_t(l - 1 + ngcq * (q - 1))] = 0.5 * l + 0.25 * q;
    const std::vector<double> xa = {fa}, xb = {fb}, xc = {fc};
    const zam::GradFactors factors{false, xa, xb, xc};
    const auto w = [&](std::int64_t l, int s, std::int64_t q) {
        return weight(s) * cp[std::size_t(l - 1 + ngcq * (q - 1))];
    };

    // First call keeps 1 and 3: quartet 2 cleared over the whole ranges in
    // every section, the kept ones written over the regions only.
    GenSections g(ngcq, nbls);
    std::vector<double> p = batch_of(2, 20, 10);
    p[std::size_t(1 + 2 * (5 - 1))] = std::numeric_limits<double>::quiet_NaN(); // row 2 at e = 5, f = 1
    p[std::size_t(0 + 2 * (6 - 1))] = 0.0;                                      // row 1 at e = 6, f = 1
    bool first = true;
    const std::vector<std::int32_t> keep = {1, 3};
    zam::contgen(first, d, "hess", nbls, 2, 20, 10, {1, 1, 1, 1}, ngcq, p, g.g, keep, cp, factors);
    EXPECT_FALSE(first);
    for (int s = 1; s <= 10; ++s)
        for (std::int64_t f = 1; f <= 10; ++f)
            for (std::int64_t e = 1; e <= 20; ++e)
                for (std::int64_t l = 1; l <= ngcq; ++l) {
                    SCOPED_TRACE(std::to_string(s) + " " + std::to_string(e) + " " + std::to_string(f));
                    EXPECT_EQ(g.at(l, s, 2, e, f), 0.0);
                    const bool in = general_region(s, e, f);
                    const double v1 = e == 6 && f == 1 ? 0.0 : w(l, s, 1) * batch(1, e, f);
                    EXPECT_EQ(g.at(l, s, 1, e, f), in ? v1 : untouched);
                    if (e == 5 && f == 1 && in)
                        EXPECT_TRUE(std::isnan(g.at(l, s, 3, e, f)));
                    else
                        EXPECT_EQ(g.at(l, s, 3, e, f), in ? w(l, s, 3) * batch(2, e, f) : untouched);
                }
    // A later call skips exact zeros only: a NaN reaches the sums.
    std::vector<double> p2 = batch_of(1, 20, 10);
    p2[std::size_t(7 - 1)] = std::numeric_limits<double>::quiet_NaN(); // e = 7, f = 1
    p2[std::size_t(8 - 1)] = 0.0;                                      // e = 8, f = 1
    const std::vector<std::int32_t> keep2 = {2};
    zam::contgen(first, d, "hess", nbls, 1, 20, 10, {1, 1, 1, 1}, ngcq, p2, g.g, keep2, cp, factors);
    EXPECT_TRUE(std::isnan(g.at(1, 2, 2, 7, 1)));
    EXPECT_EQ(g.at(1, 2, 2, 8, 1), 0.0);
    EXPECT_EQ(g.at(2, 5, 2, 12, 1), w(2, 5, 2) * batch(1, 12, 1));
    EXPECT_EQ(g.at(2, 5, 2, 12, 5), 0.0); // bra top x ket top: cleared, never added

    // A first call that keeps nothing only clears, and turns first off.
    GenSections h(ngcq, nbls);
    bool fresh = true;
    zam::contgen(fresh, d, "hess", nbls, 0, 20, 10, {1, 1, 1, 1}, ngcq, batch_of(0, 20, 10), h.g, {}, cp, factors);
    EXPECT_FALSE(fresh);
    for (std::size_t i = 0; i < h.g.size(); ++i) {
        // Components below the lowered levels do not exist here: all are cleared.
        ASSERT_EQ(h.g[i], 0.0) << i;
    }
}

// ---- Transfer ----

// One quartet, a (pp| bra: column (e, 1) of every order set to values that
// name the order, the row and e; after hrrdbra column (i, j) holds the plain
// rule plus the product-rule terms of the step in direction j - 1.
TEST(Hrrdbra, ProductRuleTermsOfBothOrders)
{
    blocking_test::fresh_run();
    zam::datlog(6);
    const std::int64_t lnmax = 10, t24 = 4;
    for (const double ab : {0.7, 0.0}) {
        SCOPED_TRACE(ab == 0.0 ? "A = B" : "A != B");
        std::vector<double> w0(std::size_t(lnmax * t24), 0.0), w1(std::size_t(9 * lnmax * t24), 0.0),
            w2(std::size_t(45 * lnmax * t24), 0.0);
        const auto v0 = [](std::int64_t e) { return 1.0 + 0.1 * e; };
        const auto v1 = [](std::int64_t m, std::int64_t e) { return 10.0 * m + 0.1 * e; };
        const auto v2 = [](std::int64_t m, std::int64_t e) { return 100.0 * m + 0.1 * e; };
        for (std::int64_t e = 2; e <= 10; ++e) {
            w0[std::size_t(e - 1)] = v0(e);
            for (std::int64_t m = 1; m <= 9; ++m)
                w1[std::size_t(m - 1 + 9 * (e - 1))] = v1(m, e);
            for (std::int64_t m = 1; m <= 45; ++m)
                w2[std::size_t(m - 1 + 45 * (e - 1))] = v2(m, e);
        }
        // The pair vector (ab, 2 ab, 3 ab) in all 45 rows of the quartet.
        std::vector<double> pv(135);
        for (std::int64_t k = 0; k < 3; ++k)
            for (std::int64_t r = 0; r < 45; ++r)
                pv[std::size_t(r + 45 * k)] = ab * double(k + 1);
        zam::hrrdbra({w0, w1, w2}, lnmax, pv, 1, 2, 2);
        const zam::RecIndex& rx = zam::recindex();
        // (Ak, Ak) of the 45: 1, 4, 6; (Ak, Bk): 7, 11, 15; (Cx, Cx) 40.
        const std::array<int, 3> akak = {1, 4, 6}, akbk = {7, 11, 15};
        for (std::int64_t j = 2; j <= 4; ++j) {
            const int k = int(j - 2);
            const double p = ab * (k + 1);
            const std::int64_t ak = 3 * k + 1, bk = 3 * k + 2; // 1-based rows of the nine
            for (std::int64_t e = 2; e <= 4; ++e) {
                SCOPED_TRACE("e " + std::to_string(e) + " j " + std::to_string(j));
                const std::int64_t ep = rx.raise(e, k + 1);
                const auto col1 = [&](std::int64_t m) {
                    return w1[std::size_t(m - 1 + 9 * (e - 1 + lnmax * (j - 1)))];
                };
                const auto col2 = [&](std::int64_t m) {
                    return w2[std::size_t(m - 1 + 45 * (e - 1 + lnmax * (j - 1)))];
                };
                EXPECT_DOUBLE_EQ(w0[std::size_t(e - 1 + lnmax * (j - 1))], p * v0(e) + v0(ep));
                EXPECT_DOUBLE_EQ(col1(ak), p * v1(ak, e) + v1(ak, ep) + v0(e));
                EXPECT_DOUBLE_EQ(col1(bk), p * v1(bk, e) + v1(bk, ep) - v0(e));
                EXPECT_DOUBLE_EQ(col1(3 * k + 3), p * v1(3 * k + 3, e) + v1(3 * k + 3, ep)); // Ck: no term
                const int aa = akak[std::size_t(k)], abk = akbk[std::size_t(k)];
                EXPECT_DOUBLE_EQ(col2(aa), p * v2(aa, e) + v2(aa, ep) + 2.0 * v1(ak, e));
                EXPECT_DOUBLE_EQ(col2(abk), p * v2(abk, e) + v2(abk, ep) + v1(bk, e) - v1(ak, e));
                EXPECT_DOUBLE_EQ(col2(40), p * v2(40, e) + v2(40, ep));
            }
        }
    }
}

// A (dp|pp) block: 6 x 3 x 3 x 3 = 162 function quartets. With the plain
// and first-derivative integrals zero no product-rule term contributes,
// and every second-derivative row goes through the transfer on its own, as
// a plain transfer of 45 nbls rows does.
TEST(Blkhess, DpPpBlockFillsEveryColumnOfBothRegions)
{
    blocking_test::fresh_run();
    zam::datlog(6);
    zam::intblk() = zam::IntBlk{};
    zam::blkdims({4, 2, 2, 2}, "fock");
    const zam::BlockDesc d = zam::intblk().desc;
    ASSERT_EQ(d.ncrtq, 162);
    const std::int64_t nbls = 2, rows2 = 45 * nbls, rows1 = 9 * nbls;
    const std::int64_t ncol = d.ncbra * d.ncket;
    const zam::HrrSizes z = zam::hrrsizes(d);
    for (const bool plain_zero : {true, false}) {
        SCOPED_TRACE(plain_zero ? "derivative rows only" : "all orders");
        std::vector<double> s2(std::size_t(rows2 * ncol)), s1(std::size_t(rows1 * ncol), 0.0),
            s0(std::size_t(nbls * ncol), 0.0);
        for (std::size_t i = 0; i < s2.size(); ++i)
            s2[i] = std::sin(0.37 * double(i)) + 0.01 * double(i % 45);
        if (!plain_zero) {
            for (std::size_t i = 0; i < s1.size(); ++i)
                s1[i] = std::cos(0.23 * double(i));
            for (std::size_t i = 0; i < s0.size(); ++i)
                s0[i] = 1.0 + 0.001 * double(i);
        }
        std::vector<double> pv(std::size_t(3 * rows2)), pk(std::size_t(3 * rows2));
        for (std::int64_t q = 0; q < nbls; ++q)
            for (std::int64_t m = 0; m < 45; ++m)
                for (std::int64_t k = 0; k < 3; ++k) {
                    pv[std::size_t(45 * q + m + rows2 * k)] = 0.3 * (k + 1) - 0.5 * q;
                    pk[std::size_t(45 * q + m + rows2 * k)] = -0.2 * (k + 1) + 0.4 * q;
                }
        std::vector<double> r1(std::size_t(rows1 * 162), untouched), r2(std::size_t(rows2 * 162), untouched);
        std::vector<double> w(std::size_t(z.wwords(55 * nbls))), t(std::size_t(z.twords(55 * nbls, d.ncket)));
        zam::blkhess(d, r1, r2, s2, s1, s0, w, t, nbls, pv, pk);
        for (const double x : r1)
            ASSERT_NE(x, untouched);
        for (const double x : r2)
            ASSERT_NE(x, untouched);
        if (!plain_zero)
            continue;
        for (const double x : r1)
            ASSERT_EQ(x, 0.0);
        std::vector<double> plain(std::size_t(rows2 * 162), untouched);
        std::vector<double> wp(std::size_t(z.wwords(rows2))), tp(std::size_t(z.twords(rows2, d.ncket)));
        zam::blkhrr(d, plain, s2, wp, tp, rows2, pv, pk);
        for (std::size_t i = 0; i < plain.size(); ++i)
            ASSERT_EQ(r2[i], plain[i]) << i;
    }
}

// A (ps|ss) block of a second-derivative task needs no transfer: both
// orders are reorderings, the first derivatives into the first region
// (which the consumers read with the second) and the second derivatives
// behind all first-derivative slices.
TEST(BlkorderHess, BlockWithoutTransferWritesBothRegions)
{
    blocking_test::fresh_run();
    zam::datlog(6);
    zam::intblk() = zam::IntBlk{};
    zam::intblk().where = "hess";
    zam::blkdims({2, 1, 1, 1}, "fock"); // the levels as the ordering sees them, after the derivative step
    const zam::BlockDesc d = zam::intblk().desc;
    ASSERT_EQ(d.ncbra, 4);
    ASSERT_EQ(d.ncket, 1);
    ASSERT_EQ(d.ncrtq, 3);
    const std::int64_t nbls = 2, ngcq = 2, plain = nbls * 4;
    zam::KernelBuffers& kb = zam::intblk().buf;
    kb.contrbuf = zam::getmem(54 * nbls * 3 * ngcq);
    kb.ibder1 = zam::getmem(9 * plain * ngcq);
    kb.ibder2 = zam::getmem(45 * plain * ngcq);
    const std::span<double> res = zam::work_span(kb.contrbuf, 54 * nbls * 3 * ngcq);
    std::fill(res.begin(), res.end(), untouched);
    const auto value = [](std::int64_t order, std::int64_t g, std::int64_t row, std::int64_t e) {
        return 1000.0 * order + 100.0 * g + row + 0.01 * e;
    };
    const std::span<double> d1 = zam::work_span(kb.ibder1, 9 * plain * ngcq);
    const std::span<double> d2 = zam::work_span(kb.ibder2, 45 * plain * ngcq);
    for (std::int64_t g = 0; g < ngcq; ++g)
        for (std::int64_t e = 1; e <= 4; ++e) {
            for (std::int64_t r = 0; r < 9 * nbls; ++r)
                d1[std::size_t(g * 9 * plain + r + 9 * nbls * (e - 1))] = value(1, g, r, e);
            for (std::int64_t r = 0; r < 45 * nbls; ++r)
                d2[std::size_t(g * 45 * plain + r + 45 * nbls * (e - 1))] = value(2, g, r, e);
        }
    const std::int64_t requests = zam::memstat().requests;
    zam::blkorder(nbls, 4, 1, 1, 1, ngcq);
    EXPECT_EQ(zam::memstat().requests, requests);
    // Column i of a slice is the p function i: component e = i + 1.
    for (std::int64_t g = 0; g < ngcq; ++g)
        for (std::int64_t i = 1; i <= 3; ++i) {
            for (std::int64_t r = 0; r < 9 * nbls; ++r)
                ASSERT_EQ(res[std::size_t(g * 9 * nbls * 3 + r + 9 * nbls * (i - 1))], value(1, g, r, i + 1));
            const std::int64_t second = 9 * nbls * 3 * ngcq;
            for (std::int64_t r = 0; r < 45 * nbls; ++r)
                ASSERT_EQ(res[std::size_t(second + g * 45 * nbls * 3 + r + 45 * nbls * (i - 1))],
                          value(2, g, r, i + 1));
        }
}

// The component numbering of the 45 second derivatives.
TEST(Hesscomp, CentrePairsAndDirections)
{
    struct Case {
        int ci, ki, cj, kj, want;
    };
    const Case cases[] = {{0, 0, 0, 0, 1},  {0, 1, 0, 1, 4},  {0, 2, 0, 2, 6},  {0, 0, 1, 0, 7},  {0, 1, 1, 0, 10},
                          {1, 0, 0, 1, 10}, {0, 0, 2, 0, 16}, {1, 0, 1, 0, 25}, {1, 0, 2, 0, 31}, {2, 0, 2, 0, 40},
                          {2, 2, 2, 2, 45}, {0, 2, 0, 1, 5},  {2, 1, 1, 2, 38}};
    for (const Case& c : cases)
        EXPECT_EQ(zam::hesscomp(c.ci, c.ki, c.cj, c.kj), c.want) << c.ci << c.ki << c.cj << c.kj;
}

} // namespace
