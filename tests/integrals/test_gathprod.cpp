// The gather and product helpers of the selectors on small tables whose
// values name their own indices, so that a wrong stride or a swapped index
// shows as a wrong number.
#include "integrals/blocks/gathprod.hpp"

#include "core/lanes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// The view borrows the vector's storage as a byte pointer and carries the element count, not the
// byte count, so the vector must outlive it and must not be resized meanwhile. It takes a mutable
// vector because the tests also pass views as outputs, such as count and ones.
zam::I4View view(std::vector<std::int32_t>& v)
{
    return {reinterpret_cast<std::byte*>(v.data()), std::int64_t(v.size())};
}

// NaN compares unequal to everything, itself included, so an expectation fails as soon as a filler
// value reaches a result.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Both helpers form 2 b / max(1, a). ratmax takes the largest value over the first n rows of the
// chosen columns, while ratone evaluates a single pair of entries.
TEST(GathProd, ExponentRatioBounds)
{
    // a and b with leading dimension 3, two columns each.
    const std::vector<double> a{0.5, 4.0, 2.0, /* column 2 */ 8.0, 0.25, 1.0};
    // The negative second column separates a maximum that starts from 0 from one that starts from
    // the first ratio: over column 1 of a the ratios are -2, -1 and -0.5, yet the expected result
    // is 0.
    const std::vector<double> b{1.0, 6.0, 1.0, /* column 2 */ -1.0, -2.0, -0.5};
    struct Case {
        const char* name;
        std::int64_t n, ka, kb;
        double want;
    };
    // The columns ka and kb count from 1 and are chosen independently. In the second case the rows
    // give 2*1/8 = 0.25, 2*6/1 = 12 and 2*1/1 = 2, so the clamped divisor in row 2 decides the
    // result.
    const Case cases[] = {
        {"divisor at least 1", 3, 1, 1, 3.0}, // 2*1/1, 2*6/4, 2*1/2
        {"other exponent column", 3, 2, 1, 12.0}, // 2*6/max(1, 0.25)
        {"all b negative gives 0", 3, 1, 2, 0.0},
        {"no pairs gives 0", 0, 1, 1, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(zam::ratmax(a, b, c.n, c.ka, c.kb), c.want) << c.name;
    // The two indices of ratone are 1-based positions in a and in b: (1, 2) reads a = 0.5 and b =
    // 6, and (2, 2) reads a = 4 with the same b.
    EXPECT_DOUBLE_EQ(zam::ratone(a, b, 1, 2), 12.0); // 2*6/max(1, 0.5)
    EXPECT_DOUBLE_EQ(zam::ratone(a, b, 2, 2), 3.0);  // 2*6/4
}

TEST(GathProd, PairProductsPerListedQuartet)
{
    // g1 g2 = 2 bra products and g3 g4 = 3 ket products per quartet;
    // bra(a, q) = 10 q + a, ket(b, q) = q + b / 10; leading dimensions 3
    // and 4 (one spare row each), out with 7 rows.
    const std::int64_t nq = 4, ldb = 3, ldk = 4, ldo = 7;
    // The spare row of each table keeps its NaN, so a stride that ignores ldb or ldk, or a loop
    // that runs one row too far, pulls NaN into a product.
    std::vector<double> bra(std::size_t(ldb * nq), nan), ket(std::size_t(ldk * nq), nan);
    for (std::int64_t q = 1; q <= nq; ++q) {
        for (std::int64_t a = 1; a <= 2; ++a)
            bra[std::size_t(a - 1 + ldb * (q - 1))] = 10.0 * q + a;
        for (std::int64_t b = 1; b <= 3; ++b)
            ket[std::size_t(b - 1 + ldk * (q - 1))] = q + b / 10.0;
    }
    // The list is out of order and skips quartets 2 and 4. Results must land in the column of the
    // quartet number, not at the position in the list.
    std::vector<std::int32_t> list{3, 1};
    for (const bool second_order : {false, true}) {
        SCOPED_TRACE(second_order ? "pairprod2" : "pairprod1");
        std::vector<double> out(std::size_t(ldo * nq), -1.0);
        std::vector<std::int32_t> count(std::size_t(nq), -1);
        // The two variants take the four contraction counts and the output arguments in different
        // orders. Both calls describe 2 bra and 3 ket products, so one table of expected values
        // serves both.
        if (second_order)
            zam::pairprod2(2, view(list), 1, 2, 3, 1, ldo, bra, ldb, ket, ldk, view(count), out);
        else
            zam::pairprod1(2, view(list), 2, 1, 1, 3, ldo, view(count), out, bra, ldb, ket, ldk);
        for (std::int64_t q = 1; q <= nq; ++q) {
            // Columns and counts of unlisted quartets must keep their -1 fill; the helpers write
            // only where the list points.
            const bool listed = q == 1 || q == 3;
            EXPECT_EQ(count[std::size_t(q - 1)], listed ? 6 : -1);
            for (std::int64_t r = 1; r <= ldo; ++r) {
                double want = -1.0;
                if (listed && r <= 6) {
                    // The ket index runs fastest within a column. For q = 3 and r = 4 this gives a
                    // = 2 and b = 1, so the entry is 32 * 3.1 = 99.2. Row 7 lies beyond the 2 * 3
                    // products and stays -1.
                    const std::int64_t a = (r - 1) / 3 + 1, b = (r - 1) % 3 + 1;
                    want = (10.0 * q + a) * (q + b / 10.0);
                }
                EXPECT_DOUBLE_EQ(out[std::size_t(r - 1 + ldo * (q - 1))], want) << q << " row " << r;
            }
        }
    }
    // An empty ket side: nothing written, every listed count 0.
    std::vector<double> out(std::size_t(ldo * nq), -1.0);
    std::vector<std::int32_t> count(std::size_t(nq), -1);
    // With a ket count of 0 the product count is 0 as well, but it must still be stored for
    // quartets 1 and 3, since a caller reading count would otherwise see the old value.
    zam::pairprod1(2, view(list), 2, 1, 0, 3, ldo, view(count), out, bra, ldb, ket, ldk);
    EXPECT_EQ(count, (std::vector<std::int32_t>{0, -1, 0, -1}));
    EXPECT_EQ(out, std::vector<double>(out.size(), -1.0));
}

TEST(GathProd, CoefficientRowsOfOnePrimitivePair)
{
    // pairprodb: bra(q, a, k) = 100 q + 10 a + k over 3 pairs, 2
    // contractions, 2 primitives; ket(q, b, k) = q + b / 10 + k / 100.
    const std::int64_t ld = 3, g1 = 2, g2 = 2;
    // Both tables are laid out as (pair, contraction, primitive) with the pair fastest. The two
    // trailing primitive slices differ in the last digit of their values, so mixing up the
    // primitives shows.
    std::vector<double> bra(std::size_t(ld * g1 * 2)), ket(std::size_t(ld * g2 * 2));
    for (std::int64_t k = 1; k <= 2; ++k)
        for (std::int64_t c = 1; c <= 2; ++c)
            for (std::int64_t q = 1; q <= ld; ++q) {
                bra[std::size_t(q - 1 + ld * (c - 1 + g1 * (k - 1)))] = 100.0 * q + 10.0 * c + k;
                ket[std::size_t(q - 1 + ld * (c - 1 + g2 * (k - 1)))] = q + c / 10.0 + k / 100.0;
            }
    // Pair 3 appears twice on purpose: output columns follow the entries of the list, so a
    // repeated pair fills two columns with equal values.
    std::vector<std::int32_t> pairs{3, 1, 3};
    const std::int64_t ldo = 5;
    std::vector<double> out(std::size_t(ldo * 4), -1.0);
    // The arguments 2 and 1 after ld select bra primitive 2 and ket primitive 1, which is why the
    // expected value below adds 2 on the bra side and 0.01 on the ket side.
    zam::pairprodb(3, view(pairs), ld, 2, 1, g1, g2, ldo, bra, ket, out);
    for (std::int64_t m = 1; m <= 4; ++m)
        for (std::int64_t r = 1; r <= ldo; ++r) {
            double want = -1.0;
            // Only 3 of the 4 columns and 4 of the 5 rows belong to the result. For m = 1 and r =
            // 3 the indices are a = 2 and b = 1 with pair 3, giving 322 * 3.11 = 1001.42.
            if (m <= 3 && r <= 4) {
                const double q = pairs[std::size_t(m - 1)];
                const std::int64_t a = (r - 1) / 2 + 1, b = (r - 1) % 2 + 1;
                want = (100.0 * q + 10.0 * a + 2) * (q + b / 10.0 + 0.01);
            }
            EXPECT_DOUBLE_EQ(out[std::size_t(r - 1 + ldo * (m - 1))], want) << m << " row " << r;
        }

    // gathq: src(i, j, k) = 100 k + 10 i + j, (2, 3, *); slice 2 into
    // every entry, rows of 7 words with the second index fastest.
    std::vector<double> src(2 * 3 * 2);
    for (std::int64_t k = 1; k <= 2; ++k)
        for (std::int64_t j = 1; j <= 3; ++j)
            for (std::int64_t i = 1; i <= 2; ++i)
                src[std::size_t(i - 1 + 2 * (j - 1 + 3 * (k - 1)))] = 100.0 * k + 10.0 * i + j;
    std::vector<double> rows(7 * 3, -1.0);
    // The source has its first index fastest and the output its second, so the gather transposes
    // the slice. Row 5 maps to i = 2 and j = 2 and must hold 222 in each of the three entries; row
    // 7 is padding.
    zam::gathq(3, 2, 2, 3, 7, src, rows);
    for (std::int64_t e = 1; e <= 3; ++e)
        for (std::int64_t r = 1; r <= 7; ++r) {
            const std::int64_t i = (r - 1) / 3 + 1, j = (r - 1) % 3 + 1;
            EXPECT_EQ(rows[std::size_t(r - 1 + 7 * (e - 1))], r <= 6 ? 200.0 + 10.0 * i + j : -1.0) << e << r;
        }
    std::vector<double> none(7, -1.0);
    // Zero entries is a valid request and must leave the output untouched.
    zam::gathq(0, 2, 2, 3, 7, src, none);
    EXPECT_EQ(none, std::vector<double>(7, -1.0));

    std::vector<std::int32_t> ones(5, 7);
    // Only the first 4 elements are set to 1; the trailing 7 guards against a fill that uses the
    // length of the view instead of the count.
    zam::ione(4, view(ones));
    EXPECT_EQ(ones, (std::vector<std::int32_t>{1, 1, 1, 1, 7}));
}

// Sources hold NaN in every row that no entry selects, so a read of a
// wrong row shows in the result.
TEST(GathProd, GathersReadOnlyTheSelectedPairs)
{
    const std::int64_t ld = 4, h = 2; // pairs, primitive pairs
    // The lookup has two steps, both 1-based: a survivor names a quartet, and the quartet names
    // its pair. Survivors 5, 2 and 4 lead to pairs 2, 4 and 4. Pair 1 belongs to a quartet that
    // did not survive, and pair 3 to none.
    std::vector<std::int32_t> pair_of_quartet{2, 4, 1, 4, 2};
    std::vector<std::int32_t> survivors{5, 2, 4}; // pairs 2, 4, 4
    const std::vector<std::int64_t> p{2, 4, 4};
    // Each index has its own decimal digit, so a failing value tells which index was wrong:
    // value(4, 2, 1, 2) is 2124.
    const auto value = [](std::int64_t pair, std::int64_t c, std::int64_t j, std::int64_t k) {
        return 1000.0 * k + 100.0 * j + 10.0 * c + pair;
    };
    const auto selected = [](std::int64_t pair) { return pair == 2 || pair == 4; };
    const std::int64_t n = 3, ncol = 2, ns = 3;

    // (ld, 3, h) for gath3c2, (ld, ncol, h) for the second source of
    // gath3c1, (ld, 3, ns, h) for gathxyz, (ld, h) for gath2x.
    std::vector<double> s3(std::size_t(ld * 3 * h)), s2(std::size_t(ld * ncol * h)), sx(std::size_t(ld * 3 * ns * h)),
        s1(std::size_t(ld * h));
    for (std::int64_t k = 1; k <= h; ++k)
        for (std::int64_t pr = 1; pr <= ld; ++pr) {
            // Adding 0.0 leaves a selected row unchanged, while adding NaN poisons the rows of
            // pairs 1 and 3 in all four sources.
            const double bad = selected(pr) ? 0.0 : nan;
            s1[std::size_t(pr - 1 + ld * (k - 1))] = value(pr, 0, 0, k) + bad;
            for (std::int64_t c = 1; c <= 3; ++c) {
                s3[std::size_t(pr - 1 + ld * (c - 1 + 3 * (k - 1)))] = value(pr, c, 0, k) + bad;
                for (std::int64_t j = 1; j <= ns; ++j)
                    sx[std::size_t(pr - 1 + ld * (c - 1 + 3 * (j - 1 + ns * (k - 1))))] = value(pr, c, j, k) + bad;
            }
            for (std::int64_t j = 1; j <= ncol; ++j)
                s2[std::size_t(pr - 1 + ld * (j - 1 + ncol * (k - 1)))] = value(pr, 0, j, k) + bad;
        }
    const zam::I4View list1 = view(pair_of_quartet), list2 = view(survivors);

    // The extra word at the end of each output is a guard: it must still be -1 after the call,
    // which catches a write past n rows per column.
    std::vector<double> out(3 * n + 1, -1.0), out2(ncol * n + 1, -1.0);
    // Sources and outputs go in matching order, the ncol-column table first and the
    // three-direction table second. The outputs are packed with leading dimension n, not ld.
    zam::gath3c1(n, ncol, ld, 2, list1, list2, s2, s3, out2, out);
    for (std::int64_t i = 1; i <= n; ++i) {
        for (std::int64_t c = 1; c <= 3; ++c)
            EXPECT_EQ(out[std::size_t(i - 1 + n * (c - 1))], value(p[std::size_t(i - 1)], c, 0, 2));
        for (std::int64_t j = 1; j <= ncol; ++j)
            EXPECT_EQ(out2[std::size_t(i - 1 + n * (j - 1))], value(p[std::size_t(i - 1)], 0, j, 2));
    }
    EXPECT_EQ(out.back(), -1.0);
    EXPECT_EQ(out2.back(), -1.0);

    std::vector<double> only3(3 * n, -1.0);
    zam::gath3c2(n, ld, 1, list1, list2, s3, only3);
    for (std::int64_t i = 1; i <= n; ++i)
        for (std::int64_t c = 1; c <= 3; ++c)
            EXPECT_EQ(only3[std::size_t(i - 1 + n * (c - 1))], value(p[std::size_t(i - 1)], c, 0, 1));
    // The same from the survivors' own pairs, 0-based.
    const std::vector<std::int32_t> pairs{1, 3, 3};
    // gath3pair skips the two-step lookup and takes 0-based pairs, so 1, 3, 3 here are the same
    // rows as 2, 4, 4 in p.
    std::vector<double> direct(3 * n + 1, -1.0);
    zam::gath3pair(n, ld, 2, pairs, s3, direct);
    for (std::int64_t i = 1; i <= n; ++i)
        for (std::int64_t c = 1; c <= 3; ++c)
            EXPECT_EQ(direct[std::size_t(i - 1 + n * (c - 1))], value(p[std::size_t(i - 1)], c, 0, 2));
    EXPECT_EQ(direct.back(), -1.0);

    const std::int64_t kc = 2; // fewer columns than the source holds
    std::vector<double> xyz(std::size_t(n * 3 * kc + 1), -1.0);
    // The source stride must come from ns = 3 and the output from kc = 2. Using kc for both would
    // start primitive slice 2 at the wrong column.
    zam::gathxyz(n, kc, ld, 2, list1, list2, sx, ns, xyz);
    for (std::int64_t i = 1; i <= n; ++i)
        for (std::int64_t j = 1; j <= kc; ++j)
            for (std::int64_t c = 1; c <= 3; ++c)
                EXPECT_EQ(xyz[std::size_t(i - 1 + n * (c - 1 + 3 * (j - 1)))], value(p[std::size_t(i - 1)], c, j, 2));
    EXPECT_EQ(xyz.back(), -1.0);

    std::vector<double> twice(n + 1, -1.0);
    // gath2x doubles what it gathers: the first entry is 2 * 2002 = 4004.
    zam::gath2x(n, ld, 2, list1, list2, s1, twice);
    for (std::int64_t i = 1; i <= n; ++i)
        EXPECT_EQ(twice[std::size_t(i - 1)], 2.0 * value(p[std::size_t(i - 1)], 0, 0, 2));
    EXPECT_EQ(twice.back(), -1.0);
}

TEST(GathProdDeathTest, PairsOutsideTheirTableEndTheRun)
{
    // The threadsafe style starts the test binary afresh for the child process, so the statement
    // does not run in a fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<std::int32_t> pair_of_quartet{2, 5};
    // Survivor 2 leads to pair 5, one past the leading dimension of 4.
    std::vector<std::int32_t> survivors{2};
    const std::vector<double> src(4 * 3, 1.0);
    std::vector<double> out(3, 0.0);
    EXPECT_EXIT(zam::gath3c2(1, 4, 1, view(pair_of_quartet), view(survivors), src, out),
                ::testing::ExitedWithCode(1), "ZAM Fatal Error:(.|\n)*gath3c2(.|\n)*pair out of range");
    // Valid pairs are 0 to 3, so 4 and -1 are the nearest values outside on either side. The first
    // entry is valid, so checking the first pair alone would not be enough.
    for (const std::int32_t bad : {4, -1}) {
        const std::vector<std::int32_t> pairs{0, bad};
        std::vector<double> two(6, 0.0);
        EXPECT_EXIT(zam::gath3pair(2, 4, 1, pairs, src, two), ::testing::ExitedWithCode(1),
                    "ZAM Fatal Error:(.|\n)*gath3pair(.|\n)*pair out of range");
    }
    std::vector<double> rows(4, 0.0);
    // Slices of 1 * 2 words make slice 7 end at word 14, while the source has only 12. The output
    // of 4 words does fit two entries, so the source is what triggers the message.
    EXPECT_EXIT(zam::gathq(2, 7, 1, 2, 2, src, rows), ::testing::ExitedWithCode(1),
                "ZAM Fatal Error:(.|\n)*gathq(.|\n)*array too short");
}

} // namespace

namespace {

// A whole block's survivors, more than any run the gather takes at a time:
// every entry still comes from its own quartet's pair, in every direction.
TEST(GathProd, ShiftGatherOfALongSurvivorList)
{
    const std::int64_t ld = 7, h = 3, k = 2, n = 1000, nquartets = 1200;
    std::vector<std::int32_t> pair_of_quartet(static_cast<std::size_t>(nquartets)), survivors(static_cast<std::size_t>(n));
    // Since 5 and 7 share no factor, successive quartets step through all seven pairs. Likewise
    // 769 and 1200 share none, so the 1000 survivors are distinct quartets in scattered order: 1,
    // 770, 339 and so on.
    for (std::int64_t q = 0; q < nquartets; ++q)
        pair_of_quartet[std::size_t(q)] = std::int32_t(1 + (q * 5) % ld);
    for (std::int64_t i = 0; i < n; ++i)
        survivors[std::size_t(i)] = std::int32_t(1 + (i * 769) % nquartets);
    std::vector<double> src(std::size_t(ld * 3 * h));
    for (std::size_t w = 0; w < src.size(); ++w)
        src[w] = 0.5 + double(w);
    std::vector<std::int32_t> pairs(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        pairs[std::size_t(i)] = pair_of_quartet[std::size_t(survivors[std::size_t(i)] - 1)] - 1;
    // The survivors' own pairs as a screen lists them: runs of one pair and
    // runs of consecutive pairs of every length, between scattered ones.
    std::vector<std::int32_t> runs;
    // One pass appends 2 len + 1 entries, and the condition keeps the list below n; len cycles
    // from 1 to 6. The list begins 0, 5, 6, then 3 4, 4 4, 0.
    for (std::int32_t len = 1; runs.size() + 2 * std::size_t(len) + 1 < std::size_t(n); len = len % 6 + 1) {
        // The modulus keeps start at or below ld - len, so the last pair of the run, start + len -
        // 1, never passes ld - 1.
        const std::int32_t start = std::int32_t(runs.size() % std::size_t(ld - len + 1));
        for (std::int32_t t = 0; t < len; ++t)
            runs.push_back(start + t);
        for (std::int32_t t = 0; t < len; ++t)
            runs.push_back(std::int32_t(ld - 1 - len % ld));
        runs.push_back(std::int32_t(runs.size() * 3 % std::size_t(ld)));
    }
    // Kind 0 goes through the two lists, kind 1 passes the same pairs directly, and kind 2 uses
    // the constructed runs.
    for (const int kind : {0, 1, 2})
        for (const bool portable : {false, true}) {
            // The optional creates the PortableOnly object just for the portable pass and destroys
            // it at the end of the iteration, so it does not carry over to the next kind.
            std::optional<zam::lanes::PortableOnly> only;
            if (portable)
                only.emplace();
            const std::vector<std::int32_t>& own = kind == 1 ? pairs : runs;
            const std::int64_t m = kind == 0 ? n : std::int64_t(own.size());
            std::vector<double> out(std::size_t(3 * m + 1), -1.0);
            if (kind == 0)
                zam::gath3c2(n, ld, k, view(pair_of_quartet), view(survivors), src, out);
            else
                zam::gath3pair(m, ld, k, own, src, out);
            for (std::int64_t i = 1; i <= m; ++i) {
                // Both branches yield a 1-based pair, hence the + 1 for the 0-based lists. The
                // expected value is read straight from src, whose words all differ, so equality
                // proves the right row.
                const std::int64_t p = kind == 0 ? pair_of_quartet[std::size_t(survivors[std::size_t(i - 1)] - 1)]
                                                 : own[std::size_t(i - 1)] + 1;
                for (std::int64_t c = 0; c < 3; ++c)
                    ASSERT_EQ(out[std::size_t(i - 1 + m * c)], src[std::size_t(p - 1 + ld * (c + 3 * (k - 1)))])
                        << "entry " << i << " direction " << c << " kind " << kind << (portable ? " portable" : "");
            }
            EXPECT_EQ(out.back(), -1.0);
        }
}

} // namespace
