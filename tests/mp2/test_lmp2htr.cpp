// Records of the half-transformed integral file: what a function pair's
// values become (order, halves, truncation, the j >= i rule of mu = lam, the
// storage threshold), where full records go (end marker, next record, next
// unit), and the values that end the run.
#include "mp2/local/lmp2htr.hpp"

#include "mp2/local/lmp2files.hpp"
#include "mp2/local/lmp2screen.hpp"
#include "mp2/local/lmp2tabs.hpp"

#include "core/errors.hpp"
#include "core/lanes.hpp"
#include "mp2/lmp2_unit_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <map>
#include <random>
#include <tuple>
#include <string>
#include <vector>

namespace {

struct Entry {
    int mu, lam, j, i, value;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e)
{
    return os << "(" << e.mu << "," << e.lam << "|" << e.i << "," << e.j << ")=" << e.value;
}

struct WalkCase;

class Lmp2Records : public lmp2test::ModuleEnvironment {
protected:
    // The records of halftrloc against the walk term by term.
    void walk_check(const WalkCase& wc);

    void open(std::int64_t length, int units)
    {
        for (int u = 0; u < units; ++u)
            zam::io::open_unit(17 + u, (dir / ("job.htr" + std::to_string(u))).string(), zam::io::Status::Replace,
                               zam::io::Form::Unformatted, zam::io::Access::Direct, 4 * length);
        opened = units;
    }

    void TearDown() override
    {
        for (int u = 0; u < opened; ++u)
            zam::io::close_unit(17 + u, true);
        lmp2test::ModuleEnvironment::TearDown();
    }

    static std::vector<std::int32_t> read(int unit, std::int64_t rec, std::int64_t length)
    {
        std::vector<std::int32_t> words(std::size_t(length), 0);
        EXPECT_TRUE(zam::io::read_direct(unit, rec, std::as_writable_bytes(std::span(words))));
        return words;
    }

    // The entries of a record up to its end marker.
    static std::vector<Entry> entries(const std::vector<std::int32_t>& words)
    {
        std::vector<Entry> out;
        for (std::size_t k = 0; k + 2 < words.size() && words[k] != -1; k += 3) {
            std::uint32_t a = 0, b = 0;
            std::memcpy(&a, &words[k], 4);
            std::memcpy(&b, &words[k + 1], 4);
            out.push_back({int(a & 0xffff), int(a >> 16), int(b & 0xffff), int(b >> 16), words[k + 2]});
        }
        return out;
    }

    int opened = 0;
};

// Orbitals 1 and 2, each the other's strong partner; touched in the order
// 2, 1. Partner lists (ntab 3): count + 1, then the partners.
const std::vector<std::int32_t> partners{3, 1, 2, 3, 1, 2};
const std::vector<std::int32_t> touched{2, 1};

TEST_F(Lmp2Records, ValuesOfOneFunctionPair)
{
    open(16, 1);
    zam::HtrRecords records{std::vector<std::int32_t>(16, 7), 0, 0, 17, 100, {}};
    // Column 1: orbital 2 with partners 1, 2; column 2: orbital 1.
    const std::vector<double> acc{20.9, -20.9, 3.0, 2.0};
    double formed = 0.0;
    zam::remzero(acc, records, 2.0, 5, 5, 2, touched, partners, 2, formed);
    EXPECT_EQ(formed, 4.0);
    // mu = lam: (2,1) is left out; the value equal to the threshold too.
    zam::remzero(acc, records, 2.0, 6, 4, 2, touched, partners, 2, formed);
    EXPECT_EQ(formed, 8.0);
    EXPECT_EQ(records.fill, 15);
    zam::skriv(17, records.buffer, 16, 1, records.fill);
    EXPECT_EQ(records.fill, 0);
    const std::vector<std::int32_t> words = read(17, 1, 16);
    EXPECT_EQ(words[15], -1);
    EXPECT_EQ(entries(words), (std::vector<Entry>{{5, 5, 2, 2, -20}, {5, 5, 1, 1, 3}, {6, 4, 1, 2, 20},
                                                  {6, 4, 2, 2, -20}, {6, 4, 1, 1, 3}}));
}

TEST_F(Lmp2Records, FullRecordsAndUnits)
{
    // L = 4096: 1365 entries fill words 1 to 4095, the marker takes 4096, the
    // 1366th entry opens the next record.
    open(4096, 1);
    zam::HtrRecords big{std::vector<std::int32_t>(4096, 0), 0, 0, 17, 100, {}};
    const std::vector<std::int32_t> one{2, 1};
    const std::vector<std::int32_t> single{1};
    const std::vector<double> value{5.0};
    double formed = 0.0;
    for (int k = 0; k < 1366; ++k)
        zam::remzero(value, big, 1.0, k / 100 + 1, k % 100 + 1, 1, single, one, 1, formed);
    EXPECT_EQ(big.written, 1);
    EXPECT_EQ(big.fill, 3);
    const std::vector<std::int32_t> first = read(17, 1, 4096);
    EXPECT_EQ(first[4095], -1);
    EXPECT_EQ(entries(first).size(), 1365u);
    EXPECT_EQ(entries(first).back(), (Entry{14, 65, 1, 1, 5}));

    // Three entries a record of 10 words and two records a unit: record
    // G = H goes to the next unit as its record 1.
    open(10, 2);
    zam::HtrRecords small{std::vector<std::int32_t>(10, 0), 0, 0, 17, 2, {}};
    for (int k = 0; k < 10; ++k)
        zam::remzero(value, small, 1.0, k + 1, 1, 1, single, one, 1, formed);
    EXPECT_EQ(small.written, 3);
    zam::skriv(17 + int(small.written / small.per_unit), small.buffer, 10, small.written % small.per_unit + 1,
               small.fill);
    const std::vector<std::vector<int>> mus{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10}};
    const std::vector<std::pair<int, int>> places{{17, 1}, {17, 2}, {18, 1}, {18, 2}};
    for (std::size_t r = 0; r < places.size(); ++r) {
        const std::vector<Entry> got = entries(read(places[r].first, places[r].second, 10));
        ASSERT_EQ(got.size(), mus[r].size()) << r;
        for (std::size_t e = 0; e < got.size(); ++e)
            EXPECT_EQ(got[e].mu, mus[r][e]);
    }
}

// The tables of a transformation with coefficients c (C(nu, i) at
// (i-1) n + nu-1) and not-strong mask ns, as the driver makes them.
struct Tables {
    std::vector<double> tloca;
    std::vector<std::int32_t> istab, partners;
    std::vector<std::int16_t> istab1;
    Tables(const std::vector<double>& c, std::int64_t n, std::int64_t m, const std::vector<std::int8_t>& ns,
           std::int64_t ntab)
        : tloca(std::size_t(m * n)), istab(std::size_t(m * n)), partners(std::size_t(ntab * m)),
          istab1(std::size_t(ntab * m * n))
    {
        for (std::int64_t i = 0; i < m; ++i)
            for (std::int64_t nu = 0; nu < n; ++nu)
                tloca[std::size_t(nu * m + i)] = c[std::size_t(i * n + nu)];
        std::vector<double> sorted = tloca;
        zam::srtcols(n, m, sorted, istab);
        zam::mktab(istab, istab1, n, m, ntab, ns, 1);
        zam::mkpartn(m, ntab, ns, partners);
    }
};

// The half transformation of a shell pair's integrals (full layout) against
// the dense sums over all functions, for the strong pairs of three orbitals
// of which (3, 1) is not strong; screening thresholds low enough that only
// the storage threshold decides.
TEST_F(Lmp2Records, HalfTransformationEqualsTheDenseSums)
{
    const std::int64_t n = 5, m = 3;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> c(std::size_t(n * m)); // C(nu, i) at (i-1) n + nu-1
    for (double& v : c)
        v = unit(random) > 0 ? 0.05 + 0.9 * std::abs(unit(random)) : -0.05 - 0.9 * std::abs(unit(random));
    std::vector<std::int8_t> ns(9, 0);
    ns[2] = ns[6] = -1;
    const auto strong = [&](std::int64_t i, std::int64_t j) { return ns[std::size_t((j - 1) * m + i - 1)] == 0; };
    const std::int64_t ntab = 4; // orbital 2 has three strong partners
    const Tables tabs(c, n, m, ns, ntab);
    const std::vector<std::int32_t>& partners = tabs.partners;

    // Function pairs mu = 3..4, lam = 1..4 (blocks for every lam), each an
    // n x n block of integrals (mu nu|lam sigma) at (sigma-1) + n (nu-1).
    const std::int64_t mufirst = 3, mulast = 4, lamfirst = 1, lamlast = 4;
    std::vector<double> batch(std::size_t(2 * 4 * n * n));
    for (double& v : batch)
        v = (unit(random) > 0 ? 1.0 : -1.0) * (2.0 + 998.0 * std::abs(unit(random)));
    const std::vector<std::int32_t> all{1, 2, 3, 4, 5};
    const zam::TrimBlock trim = [&](std::int64_t mu, std::int64_t lam, std::span<double> work,
                                    std::span<std::int32_t> rowkept, std::span<std::int32_t> colkept) {
        return zam::trimfull(n, mu, lam, mufirst, lamfirst, lamlast, batch, work, all, all, rowkept, colkept);
    };
    const zam::HalfTransform ht{.cmax = 1.0, .n = n, .m = m, .tloca = tabs.tloca, .istab = tabs.istab, .istab1 = tabs.istab1,
                                .ntab = ntab, .partners = partners, .t_int = 1e-9, .t_tr = 1e-21, .t_st = 0.5e-9};
    zam::HalfScratch scratch(ht);
    open(4096, 1);
    zam::HtrRecords records{std::vector<std::int32_t>(4096, 0), 0, 0, 17, 100, {}};
    double packing = 0.0, formed = 0.0;
    zam::halftrloc(ht, mufirst, mulast, lamfirst, lamlast, trim, scratch, records, packing, formed);
    zam::skriv(17, records.buffer, 4096, 1, records.fill);
    ASSERT_EQ(records.written, 0);

    std::map<std::tuple<int, int, int, int>, int> got;
    for (const Entry& e : entries(read(17, 1, 4096)))
        EXPECT_TRUE(got.emplace(std::tuple{e.mu, e.lam, e.i, e.j}, e.value).second) << e;
    std::size_t expected = 0;
    for (int mu = int(mufirst); mu <= int(mulast); ++mu)
        for (int lam = int(lamfirst); lam <= std::min(int(lamlast), mu); ++lam) {
            const std::size_t block = std::size_t(((lam - lamfirst) + (mu - mufirst) * 4) * n * n);
            for (int i = 1; i <= m; ++i)
                for (int j = 1; j <= m; ++j) {
                    if (!strong(i, j) || (mu == lam && j < i))
                        continue;
                    double v = 0.0;
                    for (std::int64_t nu = 1; nu <= n; ++nu)
                        for (std::int64_t sigma = 1; sigma <= n; ++sigma)
                            v += c[std::size_t((i - 1) * n + nu - 1)] * c[std::size_t((j - 1) * n + sigma - 1)] *
                                 batch[block + std::size_t((sigma - 1) + n * (nu - 1))];
                    if (std::abs(v) <= 0.5)
                        continue;
                    ++expected;
                    const auto found = got.find({mu, lam, i, j});
                    ASSERT_NE(found, got.end()) << mu << " " << lam << " " << i << " " << j;
                    EXPECT_LE(std::abs(found->second - std::trunc(v)), 1.0) << v;
                }
        }
    EXPECT_EQ(got.size(), expected);
    EXPECT_GT(expected, 20u);
    // Formed: every partner of every touched orbital of the seven pairs.
    EXPECT_EQ(formed, 7.0 * 7.0);
}

// With screening that drops terms, ten orbitals (so that the four-lane
// sums run full vectors) and coefficients over three decades: the records
// are those of the term-by-term walk (sorted orbitals of each row, the exit
// and partner tests, slots in the order orbitals are first met, partners
// accumulated per term), to a unit of truncation where the order of the
// additions differs; the four-lane and the portable sums are the same to the
// last bit; and the screening is seen to change values against the dense
// sums. Further cases: more orbitals than one chunk of the sums holds (a
// full chunk and a short one; two full chunks and one vector), integrals
// below 1 in magnitude (the test on x), a column the trimming drops (kept
// columns that are not consecutive) and a function whose coefficients are
// all too small for any of its terms to count.
struct WalkCase {
    std::int64_t n, m;
    unsigned seed;
    double lowest_decade;       // integrals from 10^lowest_decade to 10^3
    std::int64_t dropped_sigma; // a function whose integrals are all below 1 (0: none)
    std::int64_t tiny_nu;       // a function with coefficients near 1e-12 (0: none)
};

TEST_F(Lmp2Records, ScreenedSumsAreThoseOfTheTermByTermWalk) { walk_check({12, 10, 29, 0.0, 0, 0}); }

TEST_F(Lmp2Records, ScreenedSumsOverSeveralChunksAndPrunedInputs)
{
    for (const WalkCase& wc : {WalkCase{14, 21, 31, -1.0, 3, 0}, WalkCase{10, 35, 37, -0.5, 0, 4}}) {
        SCOPED_TRACE(testing::Message() << "m = " << wc.m);
        walk_check(wc);
    }
}

void Lmp2Records::walk_check(const WalkCase& wc)
{
    const std::int64_t n = wc.n, m = wc.m;
    std::mt19937 random(wc.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> c(std::size_t(n * m)); // C(nu, i) at (i-1) n + nu-1
    for (double& v : c)
        v = (unit(random) > 0.5 ? 1.0 : -1.0) * std::pow(10.0, -3.0 * unit(random));
    if (wc.tiny_nu > 0)
        for (std::int64_t i = 1; i <= m; ++i)
            c[std::size_t((i - 1) * n + wc.tiny_nu - 1)] *= 1e-12;
    std::vector<std::int8_t> ns(std::size_t(m * m), 0);
    for (std::int64_t i = 1; i <= m; ++i)
        for (std::int64_t j = 1; j <= m; ++j)
            if (std::abs(i - j) > 3)
                ns[std::size_t((j - 1) * m + i - 1)] = -1;
    const std::int64_t ntab = 8; // at most seven partners
    const Tables tabs(c, n, m, ns, ntab);
    const std::vector<std::int32_t>& istab = tabs.istab;
    const std::vector<std::int32_t>& partners = tabs.partners;
    const std::vector<std::int16_t>& istab1 = tabs.istab1;

    const std::int64_t mufirst = 3, mulast = 5, lamfirst = 1, lamlast = 5, nlam = 5;
    std::vector<double> batch(std::size_t(3 * nlam * n * n));
    for (double& v : batch)
        v = (unit(random) > 0.5 ? 1.0 : -1.0) * std::pow(10.0, wc.lowest_decade + (3.0 - wc.lowest_decade) * unit(random));
    if (wc.dropped_sigma > 0)
        for (std::size_t block = 0; block < batch.size(); block += std::size_t(n * n))
            for (std::int64_t nu = 1; nu <= n; ++nu)
                batch[block + std::size_t((wc.dropped_sigma - 1) + n * (nu - 1))] *= 1e-4;
    std::vector<std::int32_t> all(static_cast<std::size_t>(n));
    for (std::int64_t f = 0; f < n; ++f)
        all[std::size_t(f)] = std::int32_t(f + 1);
    const zam::TrimBlock trim = [&](std::int64_t mu, std::int64_t lam, std::span<double> work,
                                    std::span<std::int32_t> rowkept, std::span<std::int32_t> colkept) {
        return zam::trimfull(n, mu, lam, mufirst, lamfirst, lamlast, batch, work, all, all, rowkept, colkept);
    };
    const double t_int = 1e-9, t_tr = 0.5e-9, t_st = 2e-9;
    double cmax = 0.0;
    for (double v : c)
        cmax = std::max(cmax, std::abs(v));
    const zam::HalfTransform ht{.cmax = cmax, .n = n, .m = m, .tloca = tabs.tloca, .istab = tabs.istab, .istab1 = tabs.istab1,
                                .ntab = ntab, .partners = partners, .t_int = t_int, .t_tr = t_tr, .t_st = t_st};
    // One record holds every value.
    const std::int64_t length = std::max<std::int64_t>(4096, 3 * 12 * m * 7 + 1);
    const auto transform = [&](int unit_no) {
        zam::HalfScratch scratch(ht);
        zam::HtrRecords records{std::vector<std::int32_t>(std::size_t(length), 0), 0, 0, unit_no, 100, {}};
        double packing = 0.0, formed = 0.0;
        zam::halftrloc(ht, mufirst, mulast, lamfirst, lamlast, trim, scratch, records, packing, formed);
        zam::skriv(unit_no, records.buffer, length, 1, records.fill);
        EXPECT_EQ(records.written, 0);
        return entries(read(unit_no, 1, length));
    };
    open(length, 2);
    const std::vector<Entry> got = transform(17);
    std::vector<Entry> portable;
    {
        const zam::lanes::PortableOnly narrow;
        portable = transform(18);
    }
    EXPECT_EQ(got, portable);

    // The walk, term by term, in units of t_int.
    const double tau = t_tr / t_int, tst = t_st / t_int;
    const auto coef = [&](std::int64_t nu, std::int64_t i) { return c[std::size_t((i - 1) * n + nu - 1)]; };
    const auto partner = [&](std::int64_t i, std::int64_t t) { return partners[std::size_t((i - 1) * ntab + t)]; };
    std::vector<Entry> walk;
    std::vector<double> values, dense_values;
    std::vector<double> work(std::size_t(n * n));
    std::vector<std::int32_t> rk(static_cast<std::size_t>(n)), ck(static_cast<std::size_t>(n));
    for (std::int64_t mu = mufirst; mu <= mulast; ++mu)
        for (std::int64_t lam = lamfirst; lam <= std::min(lamlast, mu); ++lam) {
            const auto [nr, nc] = trim(mu, lam, work, rk, ck);
            const auto a = [&](std::int64_t p, std::int64_t q) { return work[std::size_t((q - 1) * n + p - 1)]; };
            double amax = 0.0;
            for (std::int64_t q = 1; q <= nc; ++q)
                for (std::int64_t p = 1; p <= nr; ++p)
                    amax = std::max(amax, std::abs(a(p, q)));
            if (nr == 0 || nc == 0 || cmax * amax * cmax < tau)
                continue;
            std::vector<std::int64_t> order_touched, slot(std::size_t(m + 1), 0);
            std::vector<std::vector<double>> acc;
            for (std::int64_t p = 1; p <= nr; ++p) {
                const std::int64_t nu = rk[std::size_t(p - 1)];
                const double bnu = coef(nu, istab[std::size_t((nu - 1) * m)]);
                if (std::abs(bnu * amax * cmax) < tau)
                    continue;
                for (std::int64_t q = 1; q <= nc; ++q) {
                    const std::int64_t sigma = ck[std::size_t(q - 1)];
                    const double x = a(p, q);
                    const double bsigma = coef(sigma, istab[std::size_t((sigma - 1) * m)]);
                    if (std::abs(x) < 1.0 || std::abs(bnu * x * bsigma) < tau)
                        continue;
                    for (std::int64_t r = 1; r <= m; ++r) {
                        const std::int64_t i = istab[std::size_t((nu - 1) * m + r - 1)];
                        const double y = coef(nu, i) * x;
                        if (std::abs(bsigma * y) < tau)
                            break;
                        const std::int64_t best = istab1[std::size_t(((sigma - 1) * m + (i - 1)) * ntab + 1)];
                        if (std::abs(coef(sigma, best) * y) < tau)
                            continue;
                        const std::int64_t mi = partner(i, 0) - 1;
                        if (slot[std::size_t(i)] == 0) {
                            order_touched.push_back(i);
                            slot[std::size_t(i)] = std::int64_t(order_touched.size());
                            acc.emplace_back(std::size_t(mi), 0.0);
                        }
                        for (std::int64_t t = 1; t <= mi; ++t)
                            acc[std::size_t(slot[std::size_t(i)] - 1)][std::size_t(t - 1)] +=
                                coef(sigma, partner(i, t)) * y;
                    }
                }
            }
            const std::size_t block = std::size_t(((lam - lamfirst) + (mu - mufirst) * nlam) * n * n);
            for (std::size_t s = 0; s < order_touched.size(); ++s) {
                const std::int64_t i = order_touched[s];
                for (std::int64_t t = 1; t <= partner(i, 0) - 1; ++t) {
                    const std::int64_t j = partner(i, t);
                    const double v = acc[s][std::size_t(t - 1)];
                    if ((j < i && mu == lam) || !(std::abs(v) > tst))
                        continue;
                    walk.push_back({int(mu), int(lam), int(j), int(i), int(std::trunc(v))});
                    values.push_back(v);
                    double d = 0.0;
                    for (std::int64_t nu = 1; nu <= n; ++nu)
                        for (std::int64_t sigma = 1; sigma <= n; ++sigma)
                            d += coef(nu, i) * coef(sigma, j) * batch[block + std::size_t((sigma - 1) + n * (nu - 1))];
                    dense_values.push_back(d);
                }
            }
        }
    ASSERT_EQ(got.size(), walk.size());
    ASSERT_GT(walk.size(), 100u);
    std::size_t screened = 0;
    for (std::size_t e = 0; e < walk.size(); ++e) {
        EXPECT_EQ(std::tie(got[e].mu, got[e].lam, got[e].i, got[e].j),
                  std::tie(walk[e].mu, walk[e].lam, walk[e].i, walk[e].j))
            << e;
        EXPECT_LE(std::abs(got[e].value - walk[e].value), 1) << got[e] << " " << values[e];
        if (std::abs(dense_values[e] - values[e]) > 1.0)
            ++screened;
    }
    EXPECT_GT(screened, 10u);
    for (int u = 0; u < opened; ++u)
        zam::io::close_unit(17 + u, true);
    opened = 0;
}

// A value of 2^31 units or more (a core integral at the tightest
// thresholds: 4.8 hartree is 1.6e10 units of 3e-10) takes two entries of
// its labels, the first marked and holding the units above 2^31; just
// below 2^31 keeps one entry. The pair goes whole to the next record when
// the record has no room for both.
TEST_F(Lmp2Records, ValuesOf2To31UnitsOrMoreTakeTwoEntries)
{
    struct Case {
        double value;
        std::int64_t whole;
    };
    const std::int64_t two31 = std::int64_t(1) << 31;
    for (const Case c : {Case{2147483647.9, 2147483647}, Case{2147483648.0, two31}, Case{-3e9, -3000000000},
                         Case{16.0e9 + 0.7, 16000000000}, Case{-(double(two31) * double(two31) - 1024.0),
                                                               -(two31 * two31 - 1024)}}) {
        SCOPED_TRACE(c.value);
        open(16, 1);
        zam::HtrRecords records{std::vector<std::int32_t>(16, 0), 0, 0, 17, 100, {}};
        const std::vector<std::int32_t> one{2, 1};
        const std::vector<std::int32_t> single{1};
        double formed = 0.0;
        // Four ordinary entries first: one more fits the record, a wide
        // value goes to the next.
        const std::vector<double> small{5.0}, value{c.value};
        for (int k = 1; k <= 4; ++k)
            zam::remzero(small, records, 1.0, 3, k, 1, single, one, 1, formed);
        zam::remzero(value, records, 1.0, 4, 2, 1, single, one, 1, formed);
        const bool wide = c.whole >= two31 || c.whole <= -two31;
        EXPECT_EQ(records.written, wide ? 1 : 0);
        EXPECT_EQ(records.fill, wide ? 6 : 15);
        const std::size_t at = wide ? 0 : 12;
        if (wide) {
            EXPECT_EQ(read(17, 1, 16)[12], -1);
            EXPECT_TRUE(zam::is_wide_entry(records.buffer[at]));
            EXPECT_EQ(zam::wide_entry_label(records.buffer[at]), records.buffer[at + 3]);
            EXPECT_EQ(records.buffer[at + 1], records.buffer[at + 4]);
            EXPECT_EQ(zam::wide_entry_value(records.buffer[at + 2], records.buffer[at + 5]), c.whole);
        } else {
            EXPECT_FALSE(zam::is_wide_entry(records.buffer[at]));
            EXPECT_EQ(records.buffer[at + 2], c.whole);
        }
        const std::int32_t label = wide ? records.buffer[at + 3] : records.buffer[at];
        EXPECT_EQ(label, 4 | (2 << 16));
        zam::io::close_unit(17, true);
        opened = 0;
    }
}

using Lmp2RecordsDeathTest = Lmp2Records;

TEST_F(Lmp2RecordsDeathTest, ValuesThatEndTheRun)
{
    open(16, 1);
    zam::HtrRecords records{std::vector<std::int32_t>(16, 0), 0, 0, 17, 100, {}};
    const std::vector<std::int32_t> one{2, 1};
    const std::vector<std::int32_t> single{1};
    double formed = 0.0;
    // 2^62 units and more: past what two entries hold.
    for (const double v : {4.611686018427387904e18, -1e19, 1e300}) {
        const std::vector<double> value{v};
        EXPECT_EXIT(zam::remzero(value, records, 1.0, 1, 1, 1, single, one, 1, formed),
                    testing::ExitedWithCode(zam::fatal_exit_status), "remzero[^\n]*\n integral too large");
    }
    std::int64_t fill = 16;
    EXPECT_EXIT(zam::skriv(17, records.buffer, 16, 1, fill), testing::ExitedWithCode(zam::fatal_exit_status),
                "skriv[^\n]*\n wrong wordcount");
}

} // namespace

namespace {

// The file family: names, opened as the records need them, removed by the
// module and at the exit of a run that fails.
class Lmp2HtrFiles : public Lmp2Records {
protected:
    void TearDown() override
    {
        zam::htr_remove();
        Lmp2Records::TearDown();
    }
};

TEST_F(Lmp2HtrFiles, OpenedAsNeededAndRemoved)
{
    EXPECT_EQ(zam::htr_record_bytes, 16384);
    EXPECT_EQ(zam::htr_records_per_file, 131042);
    EXPECT_EQ(zam::htr_path("/s/job", 0), "/s/job.htr");
    EXPECT_EQ(zam::htr_path("/s/job", 1), "/s/job.htr.01");
    EXPECT_EQ(zam::htr_path("/s/job", 10), "/s/job.htr.10");
    // Two records a file: the fifth record goes to a third file that only
    // the record stream asks for.
    const std::string stem = (dir / "job").string();
    std::vector<std::int64_t> asked;
    zam::HtrRecords records{std::vector<std::int32_t>(zam::htr_words, 0), 0, 0, 17, 2,
                            [&](std::int64_t k) {
                                asked.push_back(k);
                                zam::htr_open(k);
                            }};
    const std::vector<std::int32_t> one{2, 1}, single{1};
    const std::vector<double> value{9.0};
    double formed = 0.0;
    for (int k = 0; k < 5 * 1365 + 1; ++k)
        zam::remzero(value, records, 1.0, k / 1000 + 1, k % 1000 + 1, 1, single, one, 1, formed);
    EXPECT_EQ(records.written, 5);
    EXPECT_EQ(asked, (std::vector<std::int64_t>{0, 0, 1, 1, 2}));
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(std::filesystem::exists(zam::htr_path(stem, k))) << k;
    EXPECT_FALSE(std::filesystem::exists(zam::htr_path(stem, 3)));
    std::vector<std::int32_t> words(std::size_t(zam::htr_words));
    ASSERT_TRUE(zam::io::read_direct(19, 1, std::as_writable_bytes(std::span(words))));
    EXPECT_EQ(entries(words).front(), (Entry{6, 461, 1, 1, 9})); // entry 5461
    zam::htr_remove();
    for (int k = 0; k < 3; ++k)
        EXPECT_FALSE(std::filesystem::exists(zam::htr_path(stem, k)));
}

using Lmp2HtrFilesDeathTest = Lmp2HtrFiles;

TEST_F(Lmp2HtrFilesDeathTest, GoneAfterAFatalError)
{
    const std::string stem = (dir / "job").string();
    EXPECT_EXIT(
        {
            zam::htr_open(2);
            for (int k = 0; k < 3; ++k)
                if (!std::filesystem::exists(zam::htr_path(stem, k)))
                    std::_Exit(3);
            zam::fatalerr(1, "remzero", "integral too large", 0, 0);
        },
        testing::ExitedWithCode(zam::fatal_exit_status), "integral too large");
    for (int k = 0; k < 3; ++k)
        EXPECT_FALSE(std::filesystem::exists(zam::htr_path(stem, k))) << k;
}

} // namespace
