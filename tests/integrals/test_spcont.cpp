// The sp-shell contraction kernels contlsh2 and contlsh1: which sections run
// and over which components (the edge cases written out by hand from the
// component numbering: s 1, p 2-4, d 5-10), the store-then-add rule of the
// first batch, the factor of every section, the per-pair factors of route
// 1, and the pool left as found.
#include "blocking_fixture.hpp"
#include "lane_copies.hpp"
#include "core/lanes.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/blocks/memrecur.hpp"
#include "integrals/setup/recindex.hpp"
#include "integrals/blocks/spcont.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr double untouched = -999.0;

// Targets in run order: a b c d ab cd ac ad bc bd abc abd acd bcd abcd.
const char* const section_names[15] = {"a",  "b",  "c",   "d",   "ab",  "cd",  "ac",  "ad",
                                       "bc", "bd", "abc", "abd", "acd", "bcd", "abcd"};

std::int64_t target_of(int n)
{
    const zam::KernelBuffers& k = zam::intblk().buf;
    const std::array<std::int64_t, 15> t = {k.ibsp1,  k.ibsp2,   k.ibsp3,   k.ibsp4,   k.ibsp12,
                                            k.ibsp34, k.ibsp13,  k.ibsp14,  k.ibsp23,  k.ibsp24,
                                            k.ibsp123, k.ibsp124, k.ibsp134, k.ibsp234, k.ibsp1234};
    return t[std::size_t(n)];
}

// Dimensions d2, d3 of each target.
std::array<std::int64_t, 2> dims_of(int n)
{
    const zam::KernelBuffers& k = zam::intblk().buf;
    const zam::BlockDesc& d = zam::intblk().desc;
    const std::array<std::array<std::int64_t, 2>, 15> t = {{{k.nspbra, d.ncket},
                                                            {k.nspbra, d.ncket},
                                                            {d.ncbra, k.nspket},
                                                            {d.ncbra, k.nspket},
                                                            {k.nsp12, d.ncket},
                                                            {d.ncbra, k.nsp34},
                                                            {k.nspbra, k.nspket},
                                                            {k.nspbra, k.nspket},
                                                            {k.nspbra, k.nspket},
                                                            {k.nspbra, k.nspket},
                                                            {k.nsp3, k.nspmax},
                                                            {k.nsp3, k.nspmax},
                                                            {k.nspmax, k.nsp3},
                                                            {k.nspmax, k.nsp3},
                                                            {k.nsp4, k.nsp4}}};
    return t[std::size_t(n)];
}

// A block of the classes and task with nquart quartets and the sp buffers
// reserved as the selectors reserve them; the ratio tables (route 2 lists,
// or route 1 tables of npair rows) hold distinct values.
struct Block {
    std::int64_t nquart = 0;
    std::int64_t requests = 0;
};

Block setup(const zam::Pos4& classes, const char* task, std::int64_t nquart, std::int64_t nprim, std::int64_t npair = 1)
{
    blocking_test::fresh_run();
    zam::datlog(4);
    zam::IntBlk& blk = zam::intblk();
    blk = zam::IntBlk{};
    blk.where = task;
    zam::blkdims(classes, task);
    blk.desc.kclass = classes;
    blk.desc.kprim = {nprim, nprim, nprim, nprim};
    blk.desc.ngcq = 1;
    zam::memrecur(nquart);
    for (zam::PairArrays* a : {&blk.bra, &blk.ket}) {
        const bool bra = a == &blk.bra;
        a->ratio1 = zam::getmem(npair * nprim);
        a->ratio2 = zam::getmem(npair * nprim);
        a->ratprod = zam::getmem(npair * nprim * nprim);
        for (std::int64_t p = 0; p < npair; ++p)
            for (std::int64_t i = 0; i < nprim; ++i) {
                // r1 = 1.5 + i + 0.25 p (+ 10 on the ket), r2 = 0.5 + 0.1 i + 0.2 p (+ 1 on the ket)
                const double r1 = 1.5 + double(i) + 0.25 * double(p) + (bra ? 0.0 : 10.0);
                zam::work_span(a->ratio1, npair * nprim)[std::size_t(p + npair * i)] = r1;
                const double r2 = 0.5 + 0.1 * double(i) + 0.2 * double(p) + (bra ? 0.0 : 1.0);
                zam::work_span(a->ratio2, npair * nprim)[std::size_t(p + npair * i)] = r2;
            }
        for (std::int64_t p = 0; p < npair; ++p)
            for (std::int64_t i = 0; i < nprim; ++i)
                for (std::int64_t j = 0; j < nprim; ++j)
                    zam::work_span(a->ratprod, npair * nprim * nprim)[std::size_t(p + npair * (i * nprim + j))] =
                        zam::work_span(a->ratio1, npair * nprim)[std::size_t(p + npair * i)] *
                        zam::work_span(a->ratio2, npair * nprim)[std::size_t(p + npair * j)];
    }
    blk.quart.row = zam::getimem(nquart);
    blk.quart.col = zam::getimem(nquart);
    for (std::int64_t q = 1; q <= nquart; ++q) {
        zam::i4view(blk.quart.row, nquart).set(q, std::int32_t((q - 1) % npair + 1));
        zam::i4view(blk.quart.col, nquart).set(q, std::int32_t((q / 2) % npair + 1));
    }
    // Unreserved targets keep the index 1 and are never looked at.
    for (int n = 0; n < 15; ++n) {
        if (target_of(n) == 1)
            continue;
        const auto dm = dims_of(n);
        for (double& x : zam::work_span(target_of(n), nquart * dm[0] * dm[1]))
            x = untouched;
    }
    return {nquart, zam::memstat().requests};
}

// The rectangle of a target that a call wrote (the words that changed),
// or {0, 0, 0, 0} when none; checks that the written words fill it.
std::array<std::int64_t, 4> written_region(int n, std::int64_t nquart, std::int64_t q)
{
    std::array<std::int64_t, 4> r = {0, 0, 0, 0};
    if (target_of(n) == 1)
        return r;
    const auto dm = dims_of(n);
    const auto t = zam::work_span(target_of(n), nquart * dm[0] * dm[1]);
    bool any = false;
    for (std::int64_t k = 1; k <= dm[1]; ++k)
        for (std::int64_t i = 1; i <= dm[0]; ++i)
            if (t[std::size_t(q - 1 + nquart * ((i - 1) + dm[0] * (k - 1)))] != untouched) {
                if (!any)
                    r = {i, i, k, k};
                any = true;
                r = {std::min(r[0], i), std::max(r[1], i), std::min(r[2], k), std::max(r[3], k)};
            }
    if (any) {
        for (std::int64_t k = r[2]; k <= r[3]; ++k)
            for (std::int64_t i = r[0]; i <= r[1]; ++i)
                EXPECT_NE(t[std::size_t(q - 1 + nquart * ((i - 1) + dm[0] * (k - 1)))], untouched)
                    << section_names[n] << " hole at " << i << "," << k;
    }
    return r;
}

struct Expect {
    int section;
    std::array<std::int64_t, 4> range; // bra i0, i1, ket k0, k1
};

struct RangeCase {
    const char* name;
    zam::Pos4 classes;
    const char* task;
    std::vector<Expect> sections; // the sections that run, nothing else is written
};

class LshRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(LshRanges, SectionsThatRunAndTheirComponents)
{
    const RangeCase& c = GetParam();
    const Block s = setup(c.classes, c.task, 3, 2);
    const zam::BlockDesc& d = zam::intblk().desc;
    std::vector<double> prim(std::size_t(s.nquart * d.ncbra * d.ncket), 1.0);
    const std::vector<std::int32_t> qmap = {1, 2, 3};
    bool first = true;
    zam::contlsh2(first, d, c.task, s.nquart, 3, prim, qmap, {1, 2, 1, 2, 2, 2});
    EXPECT_FALSE(first);
    // Sections whose target is not reserved write nowhere the test sees:
    // their count comes from the section table the kernel runs.
    int runs = 0;
    for (const zam::LshSection& x : zam::lshsections(d, c.task))
        runs += x.runs ? 1 : 0;
    EXPECT_EQ(runs, int(c.sections.size())) << c.name;
    // A target shared by two sections (aliases) counts for the one that ran.
    std::array<bool, 15> expected{};
    for (const Expect& e : c.sections) {
        expected[std::size_t(e.section)] = true;
        EXPECT_EQ(written_region(e.section, s.nquart, 2), e.range) << c.name << " section " << section_names[e.section];
    }
    for (int n = 0; n < 15; ++n) {
        bool aliased = false;
        for (const Expect& e : c.sections)
            aliased = aliased || target_of(n) == target_of(e.section);
        if (!expected[std::size_t(n)] && !aliased) {
            EXPECT_EQ(written_region(n, s.nquart, 2), (std::array<std::int64_t, 4>{0, 0, 0, 0}))
                << c.name << " section " << section_names[n] << " should not run";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    SpContraction, LshRanges,
    ::testing::Values(RangeCase{"L with s: bra component 1", {3, 1, 4, 1}, "fock", {{0, {1, 1, 5, 10}}}},
                      RangeCase{"L with d: the six d components", {3, 4, 2, 1}, "fock", {{0, {5, 10, 2, 4}}}},
                      RangeCase{"L at position 2 only", {4, 3, 2, 2}, "fock", {{1, {5, 10, 2, 10}}}},
                      RangeCase{"L at position 3 with s", {2, 2, 3, 1}, "fock", {{2, {2, 10, 1, 1}}}},
                      RangeCase{"L at position 4 with p", {2, 1, 2, 3}, "fock", {{3, {2, 4, 1, 4}}}},
                      RangeCase{"two L in the bra", {3, 3, 1, 1}, "fock",
                                {{0, {1, 4, 1, 1}}, {1, {1, 4, 1, 1}}, {4, {1, 1, 1, 1}}}},
                      RangeCase{"four L", {3, 3, 3, 3}, "fock",
                                {{0, {1, 4, 1, 10}},
                                 {1, {1, 4, 1, 10}},
                                 {2, {1, 10, 1, 4}},
                                 {3, {1, 10, 1, 4}},
                                 {4, {1, 1, 1, 10}},
                                 {5, {1, 10, 1, 1}},
                                 {6, {1, 4, 1, 4}},
                                 {7, {1, 4, 1, 4}},
                                 {8, {1, 4, 1, 4}},
                                 {9, {1, 4, 1, 4}},
                                 {10, {1, 1, 1, 4}},
                                 {11, {1, 1, 1, 4}},
                                 {12, {1, 4, 1, 1}},
                                 {13, {1, 4, 1, 1}},
                                 {14, {1, 1, 1, 1}}}},
                      RangeCase{"four L, GIAO", {3, 3, 3, 3}, "shif",
                                {{0, {1, 10, 1, 20}},
                                 {1, {1, 10, 1, 20}},
                                 {2, {1, 20, 1, 10}},
                                 {3, {1, 20, 1, 10}},
                                 {4, {1, 4, 1, 20}},
                                 {5, {1, 20, 1, 4}},
                                 {6, {1, 10, 1, 10}},
                                 {7, {1, 10, 1, 10}},
                                 {8, {1, 10, 1, 10}},
                                 {9, {1, 10, 1, 10}},
                                 {10, {1, 4, 1, 10}},
                                 {11, {1, 4, 1, 10}},
                                 {12, {1, 10, 1, 4}},
                                 {13, {1, 10, 1, 4}},
                                 {14, {1, 4, 1, 4}}}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Two batches of a four-L block: the first stores in every section (and
// clears the quartet outside the batches), the second adds; each target then
// holds its factor (from the ratio lists by the section's primitives)
// times the batch, summed over both.
TEST(LshContraction, FirstBatchStoresThenAddsWithTheFactorOfEverySection)
{
    const Block s = setup({3, 3, 3, 3}, "fock", 4, 2);
    const zam::BlockDesc& d = zam::intblk().desc;
    const std::int64_t nb = 3;
    std::vector<double> p1(std::size_t(nb * d.ncbra * d.ncket)), p2(p1.size());
    for (std::size_t w = 0; w < p1.size(); ++w) {
        p1[w] = 1.0 + 0.01 * double(w);
        p2[w] = -0.5 + 0.003 * double(w);
    }
    const std::vector<std::int32_t> map1 = {4, 1, 3}, map2 = {3, 4, 1};
    const zam::LshPrims c1{1, 2, 2, 1, 2, 3}, c2{2, 2, 1, 2, 4, 2};
    bool first = true;
    zam::contlsh2(first, d, "fock", s.nquart, nb, p1, map1, c1);
    EXPECT_FALSE(first);
    // Quartet 2 is in neither batch: the first clears it over the components
    // of each section, and the second leaves it so.
    const auto sec = zam::lshsections(d, "fock");
    auto quartet2_cleared = [&] {
        for (int n = 0; n < 15; ++n) {
            const zam::LshSection& x = sec[std::size_t(n)];
            EXPECT_EQ(written_region(n, s.nquart, 2), x.runs ? (std::array<std::int64_t, 4>{x.i0, x.i1, x.k0, x.k1})
                                                               : (std::array<std::int64_t, 4>{0, 0, 0, 0}))
                << section_names[n];
            if (!x.runs)
                continue;
            const auto dm = dims_of(n);
            const auto t = zam::work_span(target_of(n), s.nquart * dm[0] * dm[1]);
            for (std::int64_t k = x.k0; k <= x.k1; ++k)
                for (std::int64_t i = x.i0; i <= x.i1; ++i)
                    EXPECT_EQ(t[std::size_t(1 + s.nquart * ((i - 1) + dm[0] * (k - 1)))], 0.0) << section_names[n];
        }
    };
    quartet2_cleared();
    zam::contlsh2(first, d, "fock", s.nquart, nb, p2, map2, c2);
    EXPECT_FALSE(first);
    quartet2_cleared();

    // Factors by hand: rsa(i) = 1.5 + (i-1), rsb(j) = 0.5 + 0.1 (j-1),
    // rsc(k) = 11.5 + (k-1), rsd(l) = 1.5 + 0.1 (l-1).
    auto rsa = [](std::int64_t i) { return 1.5 + double(i - 1); };
    auto rsb = [](std::int64_t j) { return 0.5 + 0.1 * double(j - 1); };
    auto rsc = [](std::int64_t k) { return 11.5 + double(k - 1); };
    auto rsd = [](std::int64_t l) { return 1.5 + 0.1 * double(l - 1); };
    auto factors = [&](const zam::LshPrims& c) {
        const double a = rsa(c.ia), b = rsb(c.ib), cc = rsc(c.ic), dd = rsd(c.id);
        return std::array<double, 15>{a,          b,          cc,          dd,          a * b,
                                      cc * dd,    a * cc,     a * dd,      b * cc,      b * dd,
                                      a * b * cc, a * b * dd, a * cc * dd, b * cc * dd, a * b * cc * dd};
    };
    const auto f1 = factors(c1), f2 = factors(c2);
    // Row of quartet q in a batch.
    auto row = [](const std::vector<std::int32_t>& m, std::int32_t q) {
        for (std::size_t h = 0; h < m.size(); ++h)
            if (m[h] == q)
                return std::int64_t(h);
        return std::int64_t(-1);
    };
    for (int n = 0; n < 15; ++n) {
        const auto dm = dims_of(n);
        const auto t = zam::work_span(target_of(n), s.nquart * dm[0] * dm[1]);
        for (const std::int32_t q : {1, 3, 4}) {
            const std::int64_t h1 = row(map1, q), h2 = row(map2, q);
            for (std::int64_t k = sec[std::size_t(n)].k0; k <= sec[std::size_t(n)].k1; ++k)
                for (std::int64_t i = sec[std::size_t(n)].i0; i <= sec[std::size_t(n)].i1; ++i) {
                    const std::size_t src = std::size_t((i - 1) + d.ncbra * (k - 1)) * std::size_t(nb);
                    double want = 0.0;
                    if (h1 >= 0)
                        want += f1[std::size_t(n)] * p1[src + std::size_t(h1)];
                    if (h2 >= 0)
                        want += f2[std::size_t(n)] * p2[src + std::size_t(h2)];
                    EXPECT_NEAR(t[std::size_t(q - 1 + s.nquart * ((i - 1) + dm[0] * (k - 1)))], want,
                                1e-13 * std::fabs(want) + 1e-15)
                        << section_names[n] << " quartet " << q;
                }
        }
    }
}

// Route 1: the factor of a row comes from its quartet's pair; two quartets
// of different bra pairs get different factors in section a. With one pair
// per side the result is route 2's. The pool is left as found.
TEST(LshContraction, RouteOneTakesTheFactorOfEachQuartetsPair)
{
    for (const std::int64_t npair : {1, 2}) {
        const Block s = setup({3, 1, 2, 3}, "fock", 4, 2, npair);
        const zam::BlockDesc& d = zam::intblk().desc;
        std::vector<double> p(std::size_t(4 * d.ncbra * d.ncket), 2.0);
        const std::vector<std::int32_t> map = {1, 2, 3, 4};
        const zam::LshPrims c{2, 1, 1, 2, 2, 2};
        bool first = true;
        zam::contlsh1(first, d, "fock", 4, 4, p, map, c, npair, npair);
        EXPECT_EQ(zam::memstat().requests, s.requests);
        EXPECT_FALSE(first);
        const auto a = zam::work_span(zam::intblk().buf.ibsp1, 4 * dims_of(0)[0] * dims_of(0)[1]);
        const auto ad = zam::work_span(zam::intblk().buf.ibsp14, 4 * dims_of(7)[0] * dims_of(7)[1]);
        for (std::int64_t q = 1; q <= 4; ++q) {
            // rsa(2) of the bra pair (q-1) % npair + 1, rsd(2) of the ket pair (q/2) % npair + 1.
            const double bp = double((q - 1) % npair), kp = double((q / 2) % npair);
            const double ra = 2.5 + 0.25 * bp, rd = 1.6 + 0.2 * kp;
            EXPECT_DOUBLE_EQ(a[std::size_t(q - 1)], 2.0 * ra) << "quartet " << q;
            EXPECT_DOUBLE_EQ(ad[std::size_t(q - 1)], 2.0 * ra * rd) << "quartet " << q;
        }
        if (npair == 1) {
            std::vector<double> one(a.begin(), a.end()), both(ad.begin(), ad.end());
            bool f2 = true;
            zam::contlsh2(f2, d, "fock", 4, 4, p, map, c);
            EXPECT_EQ(std::vector<double>(a.begin(), a.end()), one);
            EXPECT_EQ(std::vector<double>(ad.begin(), ad.end()), both);
        } else {
            EXPECT_NE(a[0], a[1]);
        }
    }
}

// scalacc and vprdacc over the region of the block: equal weights give
// equal results, stores then adds, keep scatters.
TEST(LshContraction, ScalaccAndVprdaccAgree)
{
    setup({3, 2, 3, 1}, "fock", 3, 1);
    const zam::BlockDesc& d = zam::intblk().desc;
    const std::int64_t nk = 2, dp2 = d.ncbra;
    std::vector<double> p(std::size_t(nk * dp2 * d.ncket));
    for (std::size_t w = 0; w < p.size(); ++w)
        p[w] = 0.5 + double(w);
    const std::vector<std::int32_t> keep = {3, 1};
    std::vector<double> t1(std::size_t(3 * dp2 * d.ncket), untouched), t2 = t1;
    const std::vector<double> u = {2.0, 2.0}, v = {1.5, 1.5};
    bool f1 = true, f2 = true;
    zam::scalacc(f1, d, "fock", 3, nk, p, dp2, t1, dp2, 2.0, 1.5, keep);
    zam::vprdacc(f2, d, "fock", 3, nk, p, dp2, t2, dp2, u, v, keep);
    EXPECT_FALSE(f1);
    EXPECT_FALSE(f2);
    zam::scalacc(f1, d, "fock", 3, nk, p, dp2, t1, dp2, 2.0, 1.5, keep);
    zam::vprdacc(f2, d, "fock", 3, nk, p, dp2, t2, dp2, u, v, keep);
    EXPECT_EQ(t1, t2);
    // (sp p|sp s): bra 1..4, ket 1..1; each quartet holds its row twice
    // (row 1 goes to quartet 3, row 2 to quartet 1), quartet 2 nothing.
    EXPECT_DOUBLE_EQ(t1[2], 2.0 * 3.0 * p[0]);
    EXPECT_DOUBLE_EQ(t1[std::size_t(3 * 3)], 2.0 * 3.0 * p[std::size_t(nk * 3 + 1)]);
    EXPECT_EQ(t1[1], untouched);
    EXPECT_EQ(t1[std::size_t(3 * 4)], untouched);
}

// The quartets of a batch as ranges [first, last] of 1-based numbers, or
// one number per entry.
std::vector<std::int32_t> ranges(std::initializer_list<std::array<std::int32_t, 2>> r)
{
    std::vector<std::int32_t> m;
    for (const auto& [a, b] : r)
        for (std::int32_t q = a; a <= b ? q <= b : q >= b; q += a <= b ? 1 : -1)
            m.push_back(q);
    return m;
}

struct MapCase {
    const char* name;
    std::int64_t nquart;
    std::vector<std::vector<std::int32_t>> maps; // one per batch, the first stores
};

// Batches whose rows reach their quartets in order (the whole block), in
// runs of consecutive quartets, or scattered (a full-length batch out of
// order among them, and more runs than the run kernel takes): every section
// of a four-L block, on both routes, equals the plain row-by-row sum bit for
// bit; the first batch sets the words of the quartets it does not reach to
// zero, and later batches touch no other quartet. Route 2 also
// runs as the one pass with the summed-level kernel (contfock2), whose
// summed-level region must be the plain sum as well. Both the four-lane
// copies (where the processor runs them) and the portable code are held to
// it; the run lengths leave every remainder of a four-row step.
TEST(LshContraction, EveryRowMapGivesThePlainRowByRowSum)
{
    std::vector<std::int32_t> many; // 68 runs of four
    for (std::int32_t q = 1; q <= 340; ++q)
        if (q % 5 != 0)
            many.push_back(q);
    const std::vector<MapCase> cases = {
        {"in order, then in runs, then reversed", 23,
         {ranges({{1, 23}}), ranges({{1, 5}, {8, 15}, {18, 23}}), ranges({{23, 1}})}},
        {"runs first, then single rows, then in order", 23,
         {ranges({{2, 4}, {6, 18}, {21, 21}, {23, 23}}), ranges({{1, 1}, {3, 3}, {9, 9}, {22, 22}}),
          ranges({{1, 23}})}},
        {"one row", 1, {{1}, {1}}},
        {"too many runs", 340, {many, ranges({{1, 340}}), many}},
    };
    for (const MapCase& c : cases)
        for (const int variant : {0, 1, 2, 3, 4, 5}) {
            // 0-2 as the machine chooses, 3-5 with the portable code forced.
            const bool portable = variant >= 3;
            std::optional<zam::lanes::PortableOnly> only;
            if (portable)
                only.emplace();
            const std::int64_t npair = variant % 3 == 1 ? 2 : 1;
            const bool route1 = variant % 3 == 1, fused = variant % 3 == 2;
            const Block s = setup({3, 3, 3, 3}, "fock", c.nquart, 2, npair);
            const zam::BlockDesc& d = zam::intblk().desc;
            const zam::IntBlk& blk = zam::intblk();
            const auto sec = zam::lshsections(d, "fock");
            std::vector<std::vector<double>> want(15);
            for (int n = 0; n < 15; ++n)
                if (target_of(n) != 1) {
                    const auto dm = dims_of(n);
                    want[std::size_t(n)].assign(std::size_t(c.nquart * dm[0] * dm[1]), untouched);
                }
            // A factor as the kernels read it: route 2 the primitive's entry,
            // route 1 that of the quartet's bra (row) or ket (col) pair.
            auto entry = [&](std::int64_t table, std::int64_t cols, std::int64_t col, bool bra, std::int32_t q) {
                const std::int64_t pair =
                    route1 ? zam::i4view(bra ? blk.quart.row : blk.quart.col, c.nquart).get(q) : 1;
                return zam::work_span(table, npair * cols)[std::size_t(pair - 1 + npair * (col - 1))];
            };
            std::vector<double> sum(std::size_t(c.nquart * d.ncbra * d.ncket), untouched), want_sum = sum;
            bool first = true;
            for (std::size_t b = 0; b < c.maps.size(); ++b) {
                const std::vector<std::int32_t>& map = c.maps[b];
                const std::int64_t nb = std::int64_t(map.size());
                std::vector<double> p(std::size_t(nb * d.ncbra * d.ncket));
                for (std::size_t w = 0; w < p.size(); ++w)
                    p[w] = 0.75 + double((w * 29 + b * 7) % 97) / 13.0;
                for (std::int64_t h = 0; h < nb; ++h)
                    for (std::int64_t k = zam::ioffd(d.lmxket) + 1; k <= d.ncket; ++k)
                        for (std::int64_t i = zam::ioffd(d.lmxbra) + 1; i <= d.ncbra; ++i) {
                            const double v = p[std::size_t(((i - 1) + d.ncbra * (k - 1)) * nb + h)];
                            double& t = want_sum[std::size_t(map[std::size_t(h)] - 1 +
                                                             c.nquart * ((i - 1) + d.ncbra * (k - 1)))];
                            t = b == 0 ? v : t + v;
                        }
                if (b == 0) {
                    // The first batch clears the quartets it does not reach
                    // over the components it writes.
                    std::vector<char> reached(std::size_t(c.nquart), 0);
                    for (const std::int32_t q : map)
                        reached[std::size_t(q - 1)] = 1;
                    for (std::int64_t q = 1; q <= c.nquart; ++q) {
                        if (reached[std::size_t(q - 1)] != 0)
                            continue;
                        for (std::int64_t k = zam::ioffd(d.lmxket) + 1; k <= d.ncket; ++k)
                            for (std::int64_t i = zam::ioffd(d.lmxbra) + 1; i <= d.ncbra; ++i)
                                want_sum[std::size_t(q - 1 + c.nquart * ((i - 1) + d.ncbra * (k - 1)))] = 0.0;
                        for (int n = 0; n < 15; ++n) {
                            const zam::LshSection& x = sec[std::size_t(n)];
                            if (!x.runs)
                                continue;
                            const auto dm = dims_of(n);
                            for (std::int64_t k = x.k0; k <= x.k1; ++k)
                                for (std::int64_t i = x.i0; i <= x.i1; ++i)
                                    want[std::size_t(n)][std::size_t(q - 1 + c.nquart * ((i - 1) + dm[0] * (k - 1)))] =
                                        0.0;
                        }
                    }
                }
                const zam::LshPrims pr = b % 2 == 0 ? zam::LshPrims{1, 2, 2, 1, 2, 3} : zam::LshPrims{2, 2, 1, 2, 4, 2};
                for (int n = 0; n < 15; ++n) {
                    const zam::LshSection& x = sec[std::size_t(n)];
                    if (!x.runs)
                        continue;
                    for (std::int64_t h = 0; h < nb; ++h) {
                        const std::int32_t q = map[std::size_t(h)];
                        const double ra = entry(blk.bra.ratio1, 2, pr.ia, true, q);
                        const double rb = entry(blk.bra.ratio2, 2, pr.ib, true, q);
                        const double rc = entry(blk.ket.ratio1, 2, pr.ic, false, q);
                        const double rd = entry(blk.ket.ratio2, 2, pr.id, false, q);
                        const double rab = entry(blk.bra.ratprod, 4, pr.iab, true, q);
                        const double rcd = entry(blk.ket.ratprod, 4, pr.icd, false, q);
                        const std::array<double, 15> f = {ra,      rb,      rc,      rd,       rab,
                                                          rcd,     ra * rc, ra * rd, rb * rc,  rb * rd,
                                                          rab * rc, rab * rd, ra * rcd, rb * rcd, rab * rcd};
                        const auto dm = dims_of(n);
                        for (std::int64_t k = x.k0; k <= x.k1; ++k)
                            for (std::int64_t i = x.i0; i <= x.i1; ++i) {
                                const double v =
                                    f[std::size_t(n)] * p[std::size_t(((i - 1) + d.ncbra * (k - 1)) * nb + h)];
                                double& t = want[std::size_t(n)][std::size_t(q - 1 + c.nquart * ((i - 1) + dm[0] * (k - 1)))];
                                t = b == 0 ? v : t + v;
                            }
                    }
                }
                if (route1)
                    zam::contlsh1(first, d, "fock", c.nquart, nb, p, map, pr, npair, npair);
                else if (fused)
                    zam::contfock2(first, d, c.nquart, nb, p, sum, map, pr);
                else
                    zam::contlsh2(first, d, "fock", c.nquart, nb, p, map, pr);
                EXPECT_FALSE(first);
            }
            if (fused) {
                EXPECT_EQ(sum, want_sum) << c.name << (portable ? ", portable" : "");
            }
            EXPECT_EQ(zam::memstat().requests, s.requests);
            for (int n = 0; n < 15; ++n) {
                if (want[std::size_t(n)].empty())
                    continue;
                const auto t = zam::work_span(target_of(n), std::int64_t(want[std::size_t(n)].size()));
                std::int64_t wrong = 0;
                for (std::size_t w = 0; w < t.size(); ++w)
                    wrong += t[w] != want[std::size_t(n)][w];
                EXPECT_EQ(wrong, 0) << c.name << ", route " << (route1 ? 1 : 2) << (fused ? " in one pass" : "")
                                    << ", section " << section_names[n] << (portable ? ", portable" : "");
            }
        }
}

// Several batches contracted in one call give the bits of contfock2 run on
// each in turn, in every target and in the summed-level region: rows in
// order, in runs and scattered, one kept list for all or a different one
// from batch to batch (runs of batches sharing a list among them); on the
// first batches of a block (the first value a negative zero, which an
// added start would turn positive, and the dropped quartets cleared) and on
// later ones; block sizes that leave every remainder of a lane step, and
// more batches than one pass takes. Both lane copies are held to it.
TEST(LshContraction, BatchesContractedTogetherGiveTheBitsOfOneBatchAtATime)
{
    struct Case {
        const char* name;
        std::int64_t nquart, nbatch;
        bool first;
        std::vector<std::vector<std::int32_t>> maps; // batch b takes maps[b % size]; empty: in order
    };
    std::vector<std::int32_t> scattered;
    for (std::int32_t q = 1; q <= 23; q += 2)
        scattered.push_back(q);
    const std::vector<std::int32_t> runs_a = ranges({{2, 9}, {12, 23}}), runs_b = ranges({{1, 5}, {7, 17}});
    const std::vector<std::int32_t> nested = ranges({{3, 7}, {13, 14}, {18, 21}}), disjoint = ranges({{8, 12}});
    // Two lists of one length, in runs.
    const std::vector<std::int32_t> long_a = ranges({{1, 10}, {13, 20}}), long_b = ranges({{2, 11}, {14, 21}});
    const std::vector<std::int32_t> twice = {1, 2, 2, 5, 6, 7};
    const std::vector<Case> cases = {
        {"one quartet", 1, 1, true, {{}}},
        {"in order", 3, 2, true, {{}}},
        {"in order", 23, 5, true, {{}}},
        {"in order, later batches", 23, 3, false, {{}}},
        {"in order, more than a pass", 7, 11, true, {{}}},
        {"in runs", 23, 4, true, {runs_a}},
        {"in runs, later batches", 23, 9, false, {runs_b}},
        {"scattered", 23, 3, true, {scattered}},
        {"lists changing", 23, 13, true, {runs_a, runs_a, {}, scattered, scattered, runs_b, {}, {}, runs_a}},
        {"lists changing, later batches", 23, 10, false, {{}, runs_b, runs_b, runs_a, scattered, {}}},
        {"lists changing, a scattered start", 23, 4, true, {scattered, runs_a}},
        // Each batch its own list: nested, overlapping, disjoint, partly
        // filling steps of the lanes, and a last quartet no batch reaches.
        {"lists changing every batch", 23, 8, true, {runs_a, nested, runs_b, {}, disjoint, scattered, nested, runs_a}},
        {"lists changing every batch, later batches", 23, 8, false, {nested, disjoint, runs_b, scattered}},
        {"lists changing, none reaching some quartets", 22, 5, true, {nested, disjoint}},
        {"lists changing, a quartet twice", 23, 3, true, {runs_a, twice, runs_b}},
        {"lists of one length changing", 23, 6, true, {long_a, long_a, long_b}},
    };
    // Every word of the reserved targets, the summed-level buffer last.
    const auto snapshot = [](std::int64_t nquart, const std::vector<double>& sum) {
        std::vector<double> all;
        for (int n = 0; n < 15; ++n)
            if (target_of(n) != 1) {
                const auto dm = dims_of(n);
                const auto t = zam::work_span(target_of(n), nquart * dm[0] * dm[1]);
                all.insert(all.end(), t.begin(), t.end());
            }
        all.insert(all.end(), sum.begin(), sum.end());
        return all;
    };
    lane_copies::each([&](bool) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", quartets " + std::to_string(c.nquart) + ", batches " +
                         std::to_string(c.nbatch));
            const Block s = setup({3, 3, 3, 3}, "fock", c.nquart, 2);
            const zam::BlockDesc& d = zam::intblk().desc;
            std::vector<std::vector<std::int32_t>> maps = c.maps;
            for (std::vector<std::int32_t>& map : maps)
                if (map.empty())
                    for (std::int32_t q = 1; q <= c.nquart; ++q)
                        map.push_back(q);
            std::vector<std::vector<double>> p(std::size_t(c.nbatch));
            std::vector<zam::FockBatch> batches;
            for (std::size_t b = 0; b < p.size(); ++b) {
                const std::vector<std::int32_t>& map = maps[b % maps.size()];
                p[b].resize(map.size() * std::size_t(d.ncbra * d.ncket));
                for (std::size_t w = 0; w < p[b].size(); ++w)
                    p[b][w] = (w % 3 == 1 ? -1.0 : 1.0) * (0.75 + double((w * 29 + b * 7) % 97) / 13.0);
                if (b == 0)
                    p[b][0] = -0.0;
                const std::int64_t i = 1 + std::int64_t(b % 2), k = 1 + std::int64_t(b / 2 % 2);
                batches.push_back(
                    {p[b], map, zam::LshPrims{i, 3 - i, k, 3 - k, 2 * (i - 1) + 3 - i, 2 * (k - 1) + 3 - k}});
            }
            // Later batches add to what is there: start from a pattern.
            std::vector<double> sum(std::size_t(c.nquart * d.ncbra * d.ncket), c.first ? untouched : 0.5);
            const std::vector<double> start = snapshot(c.nquart, sum);
            bool first = c.first;
            for (const zam::FockBatch& x : batches)
                zam::contfock2(first, d, c.nquart, std::int64_t(x.qmap.size()), x.p, sum, x.qmap, x.prims);
            const std::vector<double> want = snapshot(c.nquart, sum);
            // The same targets again from the start.
            std::size_t at = 0;
            for (int n = 0; n < 15; ++n)
                if (target_of(n) != 1) {
                    const auto dm = dims_of(n);
                    for (double& x : zam::work_span(target_of(n), c.nquart * dm[0] * dm[1]))
                        x = start[at++];
                }
            std::copy(start.begin() + std::ptrdiff_t(at), start.end(), sum.begin());
            first = c.first;
            const zam::FockPlan plan = zam::fock_plan(d, c.nquart, sum);
            zam::contfock2_batches(first, plan, d, c.nquart, batches);
            EXPECT_FALSE(first);
            const std::vector<double> got = snapshot(c.nquart, sum);
            ASSERT_EQ(got.size(), want.size());
            std::int64_t wrong = 0;
            for (std::size_t w = 0; w < got.size(); ++w)
                wrong += std::bit_cast<std::uint64_t>(got[w]) != std::bit_cast<std::uint64_t>(want[w]);
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(zam::memstat().requests, s.requests);
        }
    });
}

TEST(LshContractionDeathTest, BadBatchesEndTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setup({3, 2, 1, 1}, "fock", 3, 2);
    const zam::BlockDesc d = zam::intblk().desc;
    std::vector<double> p(std::size_t(3 * d.ncbra * d.ncket), 1.0);
    bool first = true;
    const std::vector<std::int32_t> bad = {1, 4}, good = {1, 2};
    EXPECT_EXIT(zam::contlsh2(first, d, "fock", 3, 2, p, bad, {}), ::testing::ExitedWithCode(1), "ZAM Fatal Error");
    EXPECT_EXIT(zam::contlsh2(first, d, "fock", 3, 2, p, good, {3, 1, 1, 1, 1, 1}), ::testing::ExitedWithCode(1),
                "primitive index out of range");
    EXPECT_EXIT(zam::contlsh1(first, d, "fock", 3, 2, p, good, {}, 1, 0), ::testing::ExitedWithCode(1),
                "ZAM Fatal Error");
    // A plan is made for one block size.
    std::vector<double> sum(std::size_t(3 * d.ncbra * d.ncket), 0.0);
    const zam::FockPlan plan = zam::fock_plan(d, 3, sum);
    EXPECT_EXIT(zam::contfock2(first, plan, d, 2, 2, p, good, {}), ::testing::ExitedWithCode(1),
                "plan made for another block size");
    EXPECT_EXIT(zam::fock_plan(d, 3, std::span(sum).first(5)), ::testing::ExitedWithCode(1),
                "summed-level buffer too short");
    zam::BlockDesc plain = d;
    plain.nlsh = 0;
    EXPECT_EXIT(zam::contlsh2(first, plain, "fock", 3, 2, p, good, {}), ::testing::ExitedWithCode(1),
                "without sp shells");
}

} // namespace
