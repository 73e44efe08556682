// Segmentation of l shells and general contractions: the new tables, their
// order, the function maps, the backup keys, what a basis without such
// shells leaves alone, and the matrices permuted for each mode word.
#include "basis/split_shells.hpp"

#include "basis/shells.hpp"
#include "basis_fixture.hpp"
#include "core/matrices.hpp"
#include "tables_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

using basis_test::BasisJob;
using basis_test::ShellSpec;

// Two atoms, with hydrogen at z = 1.5. publish_basis gives the same coordinates to its tables.
const std::vector<basis_test::Atom> oh{{"o", 8, 0, 0, 0}, {"h", 1, 0, 0, 1.5}};

// Publishes a basis built from the shells in the work array.
void publish_basis(const std::vector<ShellSpec>& shells)
{
    // The tables are local to this function. Their words are copied into the work array and the
    // addresses published, so nothing refers to t after the return.
    const basis_test::Tables t(shells, {0, 0, 0, 0, 0, 1.5});
    const std::int64_t ibas = zam::getmem(zam::basdat_words * t.nsh);
    const std::int64_t ictr = zam::getimem(zam::inx_words * t.ncs);
    std::ranges::copy(t.basdat_words, zam::work_span(ibas, zam::basdat_words * t.nsh).begin());
    // The shell table holds 4-byte integers packed two to a work word, so it is written through an
    // integer view and not through work_span.
    const zam::I4View words = zam::i4view(ictr, zam::inx_words * t.ncs);
    for (std::int64_t k = 1; k <= words.size(); ++k)
        words.set(k, t.inx_words[std::size_t(k - 1)]);
    // The splits find the basis through these six named integers, so they must be set before
    // split_lsh or split_gcsh is called.
    zam::setival("ibas", std::int32_t(ibas));
    zam::setival("ictr", std::int32_t(ictr));
    zam::setival("ncs", std::int32_t(t.ncs));
    zam::setival("nsh", std::int32_t(t.nsh));
    zam::setival("ncf", std::int32_t(t.ncf));
}

// Collects one word of the shell table over the shells. It looks up the published table at each
// call, so after a split it shows the new shells.
std::vector<std::int32_t> column(std::int64_t word)
{
    const zam::InxTable inx = zam::published_inx();
    std::vector<std::int32_t> out;
    for (std::int64_t s = 1; s <= inx.nshells(); ++s)
        out.push_back(inx.get(s, word));
    return out;
}

// Stands in for the routine that builds the symmetry pair tables. It counts its calls and
// publishes a different value each time (1001 and 2001 first, 1002 and 2002 next), so a test can
// tell which call set the keys.
struct SymCalls {
    int count = 0;
    zam::SymPairsFn fn()
    {
        // The callback holds a pointer to this object, which must outlive each split or restore
        // that receives it.
        return [this](int mode) {
            EXPECT_EQ(mode, 0);
            ++count;
            zam::setival("SymFunPr", 1000 + count);
            zam::setival("SymShPr", 2000 + count);
        };
    }
};

TEST(SplitShells, BasisWithoutSpecialShellsIsLeftAlone)
{
    BasisJob job("nosplit", oh);
    publish_basis({{1, 1, 0, {{1.0, 1}}}, {2, 1, 0, {{1.0, 1}}}});
    const zam::MemStat before = zam::memstat();
    SymCalls sym;
    std::int32_t ictr = zam::igetival("ictr");
    // A return of 0 means no split took place. The unchanged request count below shows that not
    // even temporary storage was reserved.
    EXPECT_EQ(zam::split_lsh(true, ictr, "forces", sym.fn()), 0);
    EXPECT_EQ(zam::split_gcsh(true, ictr, "forces", sym.fn()), 0);
    EXPECT_EQ(zam::memstat().requests, before.requests);
    EXPECT_EQ(ictr, zam::igetival("ictr"));
    EXPECT_EQ(sym.count, 0);
}

TEST(SplitShells, LShellsBecomeSAndPShells)
{
    BasisJob job("lsplit", oh);
    publish_basis({
        {1, 1, 0, {{9.0, 0.1}, {2.0, 0.2}, {0.5, 0.3}}},                  // O s     function 1
        {3, 1, 0, {{3.0, 0.4, 0.5}, {1.0, 0.6, 0.7}, {0.3, 0.8, 0.9}}},  // O l     2-5
        {1, 2, 0, {{0.7, 1.0}}},                                         // H s     6
    });
    // Saved now because the split republishes both keys and changes the ictr passed to it by
    // reference.
    const std::int32_t old_ictr = zam::igetival("ictr");
    const std::int32_t old_ibas = zam::igetival("ibas");
    SymCalls sym;
    std::int32_t ictr = old_ictr;
    ASSERT_EQ(zam::split_lsh(true, ictr, "basiss", sym.fn()), 1);
    EXPECT_EQ(sym.count, 0); // the basis card builds the symmetry images itself
    EXPECT_EQ(ictr, zam::igetival("ictr"));
    // The l shell becomes two shells, 3 + 1 = 4, and its three primitives are stored a second
    // time, 7 + 3 = 10. The number of functions stays at 6, since 1 + 3 replaces 4.
    EXPECT_EQ(zam::igetival("ncs"), 4);
    EXPECT_EQ(zam::igetival("nsh"), 10);
    EXPECT_EQ(zam::igetival("ncf"), 6);
    // The old counts and addresses are kept under their own keys, which is what allows the old
    // basis to be published again later.
    EXPECT_EQ(zam::igetival("ncs_lsh "), 3);
    EXPECT_EQ(zam::igetival("ictr_lsh"), old_ictr);
    EXPECT_EQ(zam::igetival("ibas_lsh"), old_ibas);
    EXPECT_EQ(zam::igetival("nsh_lsh"), 7);

    // O s, the s part of l (both three primitives on oxygen, in that order),
    // H s, then the p part with its primitives after all old ones.
    EXPECT_EQ(column(12), (std::vector<std::int32_t>{1, 1, 1, 2}));
    EXPECT_EQ(column(2), (std::vector<std::int32_t>{1, 1, 2, 1}));
    EXPECT_EQ(column(1), (std::vector<std::int32_t>{0, 3, 6, 7}));
    EXPECT_EQ(column(5), (std::vector<std::int32_t>{3, 6, 7, 10}));
    EXPECT_EQ(column(10), (std::vector<std::int32_t>{1, 2, 3, 6}));
    const zam::BasdatTable prims = zam::published_basdat();
    // Row 5 is the second primitive of the old l shell: it keeps the s coefficient 0.6 and its p
    // column is cleared. Row 9 is the copy for the p shell, with the same exponent 1.0 and the p
    // coefficient 0.7 moved from column 3 to column 2.
    EXPECT_EQ(prims.get(5, 2), 0.6);
    EXPECT_EQ(prims.get(5, 3), 0.0);
    EXPECT_EQ(prims.get(9, 1), 1.0);
    EXPECT_EQ(prims.get(9, 2), 0.7);
    EXPECT_EQ(prims.get(9, 13), 0.0);
    // The function map stands on the stack just above the new tables.
    const zam::I4View fmap = zam::i4view(ictr + (12 * 4 + 1) / 2, 6);
    std::vector<std::int32_t> map;
    for (std::int64_t k = 1; k <= 6; ++k)
        map.push_back(fmap.get(k));
    // Entry k is the new place of old function k. The p functions 3-5 move to 4-6 behind the
    // hydrogen s function, which goes from 6 to 3.
    EXPECT_EQ(map, (std::vector<std::int32_t>{1, 2, 4, 5, 6, 3}));
}

TEST(SplitShells, GeneralContractionsBecomeOneShellPerContraction)
{
    BasisJob job("gcsplit", oh);
    publish_basis({
        {2, 1, 1, {{4.0, 0.1, 0.5}, {1.0, 0.2, 0.6}}}, // O p, two contractions: functions 1-6
        {1, 2, 0, {{0.7, 1.0}}},                       // H s: 7
    });
    SymCalls sym;
    std::int32_t ictr = zam::igetival("ictr");
    ASSERT_EQ(zam::split_gcsh(true, ictr, "basiss", sym.fn()), 1);
    // Unlike split_lsh, which makes no call for the basis card, this split calls the symmetry
    // routine under the same mode word.
    EXPECT_EQ(sym.count, 1); // rebuilt in every mode
    EXPECT_EQ(zam::igetival("ncs"), 3);
    // Each of the two contractions gets its own copy of the two primitives, so 2 + 2 + 1 = 5 rows.
    EXPECT_EQ(zam::igetival("nsh"), 5);
    EXPECT_EQ(zam::igetival("ncs_gcsh"), 2);
    // Both spellings must lead to the same address. They agree in their first eight characters.
    EXPECT_EQ(zam::igetival("ibas_gcs"), zam::igetival("ibas_gcsh"));
    EXPECT_EQ(column(12), (std::vector<std::int32_t>{1, 2, 2}));
    // No shell has extra contractions left: type 1 now leads, followed by two p shells with
    // functions 2-4 and 5-7.
    EXPECT_EQ(column(4), (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_EQ(column(10), (std::vector<std::int32_t>{1, 4, 7}));
    const zam::BasdatTable prims = zam::published_basdat();
    const zam::InxTable inx = zam::published_inx();
    // The second contraction's copy of the primitives carries its column.
    EXPECT_EQ(prims.get(inx.get(3, 1) + 1, 2), 0.5);
    EXPECT_EQ(prims.get(inx.get(3, 1) + 2, 2), 0.6);
    EXPECT_EQ(prims.get(inx.get(2, 1) + 1, 2), 0.1);
}

// The library writes the contractions of a set over the union of their
// primitives; a segment keeps only the primitives its own column does not
// give a zero (a tight one the outer contraction lacks, a diffuse one the
// core contraction lacks), in their order.
TEST(SplitShells, SegmentsLeaveOutThePrimitivesTheirContractionLacks)
{
    BasisJob job("gczeros", oh);
    publish_basis({
        {1, 1, 2, {{90.0, 0.3, 0.0, 0.0}, {20.0, 0.6, -0.2, 0.1}, {4.0, 0.0, 0.9, -0.4}, {1.0, 0.0, 0.0, 1.0}}},
        {1, 2, 0, {{0.7, 1.0}}},
    });
    SymCalls sym;
    std::int32_t ictr = zam::igetival("ictr");
    ASSERT_EQ(zam::split_gcsh(true, ictr, "basiss", sym.fn()), 1);
    EXPECT_EQ(zam::igetival("ncs"), 4);
    // The first two contractions have two nonzero coefficients each and the third has three. With
    // hydrogen's primitive that makes 8 rows, where full copies would need 3 * 4 + 1 = 13.
    EXPECT_EQ(zam::igetival("nsh"), 2 + 2 + 3 + 1);
    const zam::BasdatTable prims = zam::published_basdat();
    const zam::InxTable inx = zam::published_inx();
    std::vector<std::vector<double>> segments;
    for (std::int64_t shell = 1; shell <= 4; ++shell) {
        // Leaves out the hydrogen shell, so three segments remain.
        if (inx.get(shell, 2) != 1)
            continue;
        std::vector<double> exponent_coefficient;
        // Flattens a segment into exponent, coefficient, exponent, coefficient. That checks the
        // pairing and the order of the primitives in one comparison.
        for (std::int64_t k = inx.get(shell, 1) + 1; k <= inx.get(shell, 5); ++k) {
            exponent_coefficient.push_back(prims.get(k, 1));
            exponent_coefficient.push_back(prims.get(k, 2));
        }
        segments.push_back(exponent_coefficient);
    }
    // The test does not fix the order of the segments among themselves, so they are sorted first.
    // Vectors compare element by element: the two that start with 20.0 are told apart by -0.2 and
    // 0.1.
    std::ranges::sort(segments);
    EXPECT_EQ(segments, (std::vector<std::vector<double>>{
                            {20.0, -0.2, 4.0, 0.9}, {20.0, 0.1, 4.0, -0.4, 1.0, 1.0}, {90.0, 0.3, 20.0, 0.6}}));
}
// Order-n packed matrix with element (i, j) = 100 max + min.
std::vector<double> packed_probe(std::int64_t n)
{
    // Stores the lower triangle row by row: 101, 201, 202, 301, 302, 303 for order 3. Each value
    // names its own row and column, so a misplaced element shows where it came from.
    std::vector<double> a;
    for (std::int64_t i = 1; i <= n; ++i)
        for (std::int64_t j = 1; j <= i; ++j)
            a.push_back(100.0 * i + j);
    return a;
}

TEST(SplitShells, PermtriMovesEveryElement)
{
    // Old (2, 1) goes to (p(2), p(1)) = (1, 3). Only the lower triangle is stored, so it is found
    // at (3, 1), as checked below with 201.
    const std::vector<std::int32_t> perm{3, 1, 2};
    std::vector<double> a = packed_probe(3);
    zam::permtri(perm, 3, a);
    // New (p(i), p(j)) holds old (i, j).
    const auto at = [&](std::int64_t r, std::int64_t c) { return a[std::size_t(r * (r - 1) / 2 + c - 1)]; };
    EXPECT_EQ(at(3, 3), 101);
    EXPECT_EQ(at(3, 1), 201);
    EXPECT_EQ(at(3, 2), 301);
    EXPECT_EQ(at(1, 1), 202);
    EXPECT_EQ(at(2, 1), 302);
    EXPECT_EQ(at(2, 2), 303);
    std::vector<double> b = packed_probe(3);
    zam::permtri(std::vector<std::int32_t>{1, 2, 3}, 3, b);
    EXPECT_EQ(b, packed_probe(3));
}

struct ModeCase {
    const char* mode;
    // Handed to the split as its first argument. When it is true, the B matrices listed in the
    // table below stay where they are.
    bool closed;
    std::vector<std::string> packed;    // named integers holding packed matrices that move
    std::vector<std::string> square;    // named integers holding square matrices that move
    std::vector<std::string> untouched; // named integers whose matrices stay
    std::vector<std::string> named_packed;
    std::vector<std::string> named_square;
};

TEST(SplitShells, ModeWordChoosesTheMatricesThatMove)
{
    // p with two contractions (functions 1-6) and an s (7): the composite
    // map sends 1-3 to 2-4, 4-6 to 5-7 and 7 to 1.
    const std::vector<std::int32_t> expected_map{2, 3, 4, 5, 6, 7, 1};
    // An unknown word moves the same matrix as "forces", while "basiss" leaves the density alone.
    // The "nmrshift" row moves lden and lvec but not ldensi, so a key that is present in the store
    // isn't by itself a reason to move its matrix.
    const std::vector<ModeCase> cases{
        {"forces", true, {"ldensi"}, {}, {"ldensB"}, {}, {}},
        {"forces", false, {"ldensi", "ldensB"}, {}, {}, {}, {}},
        {"anything", true, {"ldensi"}, {}, {"ldensB"}, {}, {}},
        {"nmrshift", true, {"lden"}, {"lvec"}, {"ldensi"}, {}, {}},
        // The overlap moves with the others: the response steps read it
        // beside them.
        {"hessian", false, {"ldensi", "ldensB", "lsmat", "lfock0", "lfock0B", "ldewsi"}, {"lvec", "lvecB"}, {}, {}, {}},
        {"hessian", true, {"ldensi", "lsmat", "lfock0", "ldewsi"}, {"lvec"}, {"ldensB", "lfock0B", "lvecB"}, {}, {}},
        {"mp2grad", true, {"ldewsi"}, {}, {}, {"den0", "fock", "ovla"}, {"cano"}},
        {"basiss", true, {}, {}, {"ldensi"}, {}, {}},
    };
    const std::int64_t n = 7;
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.closed ? " closed" : " open"));
        BasisJob job("modes", oh);
        // Clears the named matrices before each case, since "mp2grad" defines some under fixed
        // names. The call at the end of the loop does the same for what follows.
        zam::matreset();
        // Reserves a block and publishes its address under the key, which is how the split finds a
        // matrix that has no name in the matrix store.
        const auto place = [&](const std::string& key, std::int64_t words) {
            const std::int64_t at = zam::getmem(words);
            zam::setival(key, std::int32_t(at));
            return at;
        };
        const std::vector<double> probe = packed_probe(n);
        std::vector<double> square_probe;
        for (std::int64_t k = 0; k < n * n; ++k)
            square_probe.push_back(double(k));
        const auto fill = [&](std::int64_t at, const std::vector<double>& values) {
            std::ranges::copy(values, zam::work_span(at, std::int64_t(values.size())).begin());
        };
        // A packed matrix of order 7 takes 28 words, and the square ones take 49.
        for (const std::string& key : c.packed)
            fill(place(key, n * (n + 1) / 2), probe);
        // The values 0 to 48 are distinct, so even a permutation applied as if the block were
        // packed would change its first 28 words and be noticed.
        for (const std::string& key : c.untouched)
            fill(place(key, n * n), square_probe);
        for (const std::string& key : c.square)
            fill(place(key, n * n), square_probe);
        for (const std::string& name : c.named_packed) {
            zam::matdef(name, "s", n, n);
            fill(zam::mataddr(name), probe);
        }
        for (const std::string& name : c.named_square) {
            zam::matdef(name, "q", n, n);
            fill(zam::mataddr(name), square_probe);
        }
        publish_basis({{2, 1, 1, {{4.0, 0.1, 0.5}, {1.0, 0.2, 0.6}}}, {1, 2, 0, {{0.7, 1.0}}}});

        SymCalls sym;
        std::int32_t ictr = zam::igetival("ictr");
        ASSERT_EQ(zam::split_gcsh(c.closed, ictr, c.mode, sym.fn()), 1);

        // The expected packed matrix is made with permtri itself, which has its own test above.
        // What is checked here is the choice of matrices and the map applied to them.
        std::vector<double> moved_packed = probe;
        zam::permtri(expected_map, n, moved_packed);
        std::vector<double> moved_square(std::size_t(n * n));
        // Square matrices are stored by columns, and only the rows, which run over functions, are
        // permuted. The first column 0, 1, 2, 3, 4, 5, 6 becomes 6, 0, 1, 2, 3, 4, 5, because
        // function 7 moves to the front.
        for (std::int64_t col = 0; col < n; ++col)
            for (std::int64_t row = 0; row < n; ++row)
                moved_square[std::size_t(col * n + expected_map[std::size_t(row)] - 1)] =
                    square_probe[std::size_t(col * n + row)];
        const auto values = [](std::int64_t at, std::int64_t count) {
            const std::span<double> s = zam::work_span(at, count);
            return std::vector<double>(s.begin(), s.end());
        };
        for (const std::string& key : c.packed)
            EXPECT_EQ(values(zam::igetival(key), n * (n + 1) / 2), moved_packed) << key;
        for (const std::string& key : c.square)
            EXPECT_EQ(values(zam::igetival(key), n * n), moved_square) << key;
        for (const std::string& key : c.untouched)
            EXPECT_EQ(values(zam::igetival(key), n * n), square_probe) << key;
        for (const std::string& name : c.named_packed)
            EXPECT_EQ(values(zam::mataddr(name), n * (n + 1) / 2), moved_packed) << name;
        for (const std::string& name : c.named_square)
            EXPECT_EQ(values(zam::mataddr(name), n * n), moved_square) << name;
        zam::matreset();
    }
}

TEST(SplitShells, LSplitKeepsTheSymmetryTablesOutsideTheBasisCard)
{
    BasisJob job("lsym", oh);
    zam::setival("SymFunPr", 11);
    zam::setival("SymShPr", 12);
    // An l shell and an s shell have 4 + 1 = 5 functions, and a packed matrix of order 5 takes 15
    // words. The mode "forces" permutes ldensi, so the density has to exist before the split.
    const std::int64_t density = zam::getmem(15);
    zam::setival("ldensi", std::int32_t(density));
    publish_basis({{3, 1, 0, {{1.0, 0.5, 0.5}}}, {1, 2, 0, {{0.7, 1.0}}}});
    SymCalls sym;
    std::int32_t ictr = zam::igetival("ictr");
    ASSERT_EQ(zam::split_lsh(true, ictr, "forces", sym.fn()), 1);
    EXPECT_EQ(sym.count, 1);
    // The old values move to the backup keys and the callback publishes new ones under the usual
    // names. 1001 shows that its first call set the key.
    EXPECT_EQ(zam::igetival("sfpr_sp"), 11);
    EXPECT_EQ(zam::igetival("sspr_sp"), 12);
    EXPECT_EQ(zam::igetival("SymFunPr"), 1001);
}

// A split and its restore give back exactly the basis of before. The
// restores release nothing: a block the caller reserved after the split
// stays reserved (the caller's mark frees the split tables).
TEST(SplitShells, RestoresPutTheBasisBackAndReleaseNothing)
{
    struct Case {
        const char* name;
        std::vector<ShellSpec> shells;
        // Chooses the pair of routines: split_lsh with restore_lsh, or split_gcsh with
        // restore_gcsh.
        bool lshells;
    };
    const Case cases[] = {{"lshell", {{3, 1, 0, {{1.0, 0.5, 0.5}}}, {1, 2, 0, {{0.7, 1.0}}}}, true},
                          {"general", {{1, 1, 1, {{1.0, 0.5, 0.2}, {0.3, 0.5, 0.8}}}, {1, 2, 0, {{0.7, 1.0}}}}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BasisJob job(std::string("restore_") + c.name, oh);
        zam::setival("SymFunPr", 11);
        zam::setival("SymShPr", 12);
        // Enough for both cases: the l basis has 5 functions and needs 15 words, the general one
        // has 3 and needs 6.
        const std::int64_t density = zam::getmem(15);
        zam::setival("ldensi", std::int32_t(density));
        publish_basis(c.shells);
        // These four keys describe the published basis. ncf is not among them, since a split keeps
        // the number of functions.
        const std::array<std::int32_t, 4> before{zam::igetival("ncs"), zam::igetival("ibas"), zam::igetival("nsh"),
                                                 zam::igetival("ictr")};
        SymCalls sym;
        std::int32_t ictr = before[3];
        const std::int32_t count = c.lshells ? zam::split_lsh(true, ictr, "forces", sym.fn())
                                             : zam::split_gcsh(true, ictr, "forces", sym.fn());
        ASSERT_EQ(count, 1);
        EXPECT_NE(ictr, before[3]);
        // Stands above the split tables on the stack. A restore that released its own tables would
        // take this block with them and lower the top or the request count compared below.
        const std::int64_t live = zam::getmem(4);
        const zam::MemStat held = zam::memstat();
        if (c.lshells)
            zam::restore_lsh(ictr, count);
        else
            zam::restore_gcsh(ictr, count, sym.fn());
        EXPECT_EQ(zam::memstat().requests, held.requests);
        EXPECT_EQ(zam::memstat().top, held.top);
        // The restore must also reset the caller's variable, not just the published key, or the
        // caller would go on with the split table.
        EXPECT_EQ(ictr, before[3]);
        const std::array<std::int32_t, 4> after{zam::igetival("ncs"), zam::igetival("ibas"), zam::igetival("nsh"),
                                                zam::igetival("ictr")};
        EXPECT_EQ(after, before);
        // The two restores treat the symmetry tables differently: restore_lsh takes no callback
        // and puts the saved values 11 and 12 back, while restore_gcsh has them built again, a
        // second call after the one made by the split.
        if (c.lshells) {
            EXPECT_EQ(zam::igetival("SymFunPr"), 11);
            EXPECT_EQ(zam::igetival("SymShPr"), 12);
        } else {
            EXPECT_EQ(sym.count, 2); // new tables for the restored basis
        }
        // A count of 0 does nothing.
        std::int32_t untouched = -5;
        zam::restore_lsh(untouched, 0);
        zam::restore_gcsh(untouched, 0, sym.fn());
        EXPECT_EQ(untouched, -5);
        (void)live;
    }
}

} // namespace
