// Block descriptors (blkshells, blkdims, lshift) against the worked cases
// and the sp-case table, and the zeroing of dropped quartets (complist,
// zerodrop) in every result table a block can have.
#include "integrals/blocks/blockdesc.hpp"

#include "blocking_fixture.hpp"
#include "core/pool.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/zerodrop.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using blocking_test::fresh_run;
using blocking_test::Shell;

// Checks the descriptor of a block of shell quartets and the clearing of dropped quartets from its
// result tables. blkdims and blkshells leave their answers in the shared intblk().desc and lshift
// changes that descriptor in place, so a test reads it right after the call it checks. The
// zerodrop test first resets the shared state, lets allocate fill tables with 1.0 and publish
// their pool indexes, calls zerodrop, and then has expect_cleared compare each word with 0.0 or
// 1.0. Quartet, component and shell positions count from 1.
struct DimsCase {
    const char* name;
    zam::Pos4 classes;
    const char* task;
    // In the rows below lstot is lsbra + lsket - 1, because each side's sum already contains one
    // offset of 1.
    std::int32_t lsbra, lsket, lstot;
    // Cartesian components of all levels up to the sum n = lsbra or lsket, which is n(n+1)(n+2)/6:
    // 1, 4, 10, 20, 35 for n = 1 to 5.
    std::int64_t ncbra, ncket;
    std::int32_t lmxbra, lmxket;
    // First component needed on each side, counted from 1 with s first: 1 is s, 2 to 4 are p, and
    // d starts at 5.
    std::int64_t ifbra, ifket;
    std::int32_t nlsh, lpbra, lpket, lspcase;
};

TEST(BlockDims, WorkedCases)
{
    // For (pp|pp) hess, p has level 2, so a side starts at 2 + 2 - 1 = 3; the task raises it by 2
    // to 5. That gives 5*6*7/6 = 35 components a side and lstot = 5 + 5 - 1 = 9. The forc and shif
    // rows are raised by 1 a side, the fock rows not at all.
    const DimsCase cases[] = {
        {"(ss|ss) fock", {1, 1, 1, 1}, "fock", 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1},
        {"(ss|ss) shif", {1, 1, 1, 1}, "shif", 2, 2, 3, 4, 4, 1, 1, 1, 1, 0, 0, 0, 1},
        {"(pp|pp) forc", {2, 2, 2, 2}, "forc", 4, 4, 7, 20, 20, 2, 2, 2, 2, 0, 0, 0, 1},
        {"(pp|pp) hess", {2, 2, 2, 2}, "hess", 5, 5, 9, 35, 35, 2, 2, 2, 2, 0, 0, 0, 1},
        {"(ds|ps)", {4, 1, 2, 1}, "fock", 3, 2, 4, 10, 4, 3, 2, 5, 2, 0, 0, 0, 1},
        {"(ls|ss)", {3, 1, 1, 1}, "fock", 2, 1, 2, 4, 1, 2, 1, 1, 1, 1, 1, 0, 2},
        {"(ld|ss)", {3, 4, 1, 1}, "fock", 4, 1, 4, 20, 1, 3, 1, 5, 1, 1, 1, 0, 2},
        {"(sl|ls)", {1, 3, 3, 1}, "fock", 2, 2, 3, 4, 4, 2, 2, 1, 1, 2, 2, 1, 10},
        {"unknown task raises nothing", {2, 2, 2, 2}, "xxxx", 3, 3, 5, 10, 10, 2, 2, 2, 2, 0, 0, 0, 1},
    };
    for (const DimsCase& c : cases) {
        // Starts from an empty block so that a field blkdims failed to set cannot pass with the
        // value of the previous case.
        zam::intblk() = zam::IntBlk{};
        zam::blkdims(c.classes, c.task);
        const zam::BlockDesc& d = zam::intblk().desc;
        EXPECT_EQ(d.lsbra, c.lsbra) << c.name;
        EXPECT_EQ(d.lsket, c.lsket) << c.name;
        EXPECT_EQ(d.lstot, c.lstot) << c.name;
        EXPECT_EQ(d.ncbra, c.ncbra) << c.name;
        EXPECT_EQ(d.ncket, c.ncket) << c.name;
        EXPECT_EQ(d.lsbra1, c.lsbra + 1) << c.name;
        EXPECT_EQ(d.lsket1, c.lsket + 1) << c.name;
        EXPECT_EQ(d.lmxbra, c.lmxbra) << c.name;
        EXPECT_EQ(d.lmxket, c.lmxket) << c.name;
        EXPECT_EQ(d.lmxbra1, c.lmxbra + 1) << c.name;
        EXPECT_EQ(d.ifbra, c.ifbra) << c.name;
        EXPECT_EQ(d.ifket, c.ifket) << c.name;
        EXPECT_EQ(d.nlsh, c.nlsh) << c.name;
        EXPECT_EQ(d.lpbra, c.lpbra) << c.name;
        EXPECT_EQ(d.lpket, c.lpket) << c.name;
        EXPECT_EQ(d.lspcase, c.lspcase) << c.name;
    }
    zam::blkdims({4, 2, 3, 5}, "fock");
    const zam::BlockDesc& d = zam::intblk().desc;
    // Class 3, the sp shell, shares level 2 with class 2 but has 4 components instead of 3, so
    // level and size must be checked apart. The product is 6 * 3 * 4 * 10 = 720.
    EXPECT_EQ(d.klvl, (zam::Pos4{3, 2, 2, 4}));
    EXPECT_EQ(d.ncrt, (zam::Pos4{6, 3, 4, 10}));
    EXPECT_EQ(d.ncrtq, 720);
}

TEST(BlockDims, LshiftUndoesTheTaskRaise)
{
    // The shift equals the raise of the task: hess goes from 5 to 3 a side, forc and shif from 4
    // to 3, so the same unraised numbers are expected below.
    struct Case {
        const char* task;
        std::int32_t shift;
    };
    for (const Case& c : {Case{"forc", 1}, Case{"shif", 1}, Case{"hess", 2}}) {
        zam::blkdims({2, 2, 2, 2}, c.task);
        // A copy, not a reference: lshift rewrites the shared descriptor, and a reference would
        // compare the new values with themselves.
        zam::BlockDesc before = zam::intblk().desc;
        zam::lshift(c.shift, c.shift);
        const zam::BlockDesc& d = zam::intblk().desc;
        EXPECT_EQ(d.lsbra, 3) << c.task;
        EXPECT_EQ(d.lsket, 3) << c.task;
        EXPECT_EQ(d.lstot, 5) << c.task;
        EXPECT_EQ(d.ncbra, 10) << c.task;
        EXPECT_EQ(d.ncket, 10) << c.task;
        EXPECT_EQ(d.lsbra1, 4) << c.task;
        // Levels, maxima and first components stay.
        EXPECT_EQ(d.lmxbra, before.lmxbra) << c.task;
        EXPECT_EQ(d.ifbra, before.ifbra) << c.task;
        EXPECT_EQ(d.klvl, before.klvl) << c.task;
    }
    zam::blkdims({4, 1, 1, 1}, "fock");
    // Shifts the bra alone: (ds|ss) goes from lsbra 3 to 2, so lstot drops from 3 to 2 and ncbra
    // from 10 to 4.
    zam::lshift(1, 0);
    EXPECT_EQ(zam::intblk().desc.lsbra, 2);
    EXPECT_EQ(zam::intblk().desc.lstot, 2);
    EXPECT_EQ(zam::intblk().desc.ncbra, 4);
}

TEST(BlockDims, SpCaseOfEveryPattern)
{
    // Positions holding an sp shell -> lspcase; the other positions hold d
    // shells, so that no first component drops to 1 on their account.
    const std::vector<std::pair<std::set<int>, std::int32_t>> table = {
        {{}, 1},        {{1}, 2},       {{2}, 3},       {{3}, 4},       {{4}, 5},        {{1, 2}, 6},
        {{3, 4}, 7},    {{1, 3}, 8},    {{1, 4}, 9},    {{2, 3}, 10},   {{2, 4}, 11},    {{1, 2, 3}, 12},
        {{1, 2, 4}, 13}, {{1, 3, 4}, 14}, {{2, 3, 4}, 15}, {{1, 2, 3, 4}, 16}};
    // The table holds the 16 subsets of four positions, so each pattern is tried once.
    for (const auto& [sp, lspcase] : table) {
        zam::Pos4 classes{};
        for (int p = 1; p <= 4; ++p)
            classes[std::size_t(p - 1)] = sp.count(p) ? 3 : 4;
        zam::blkdims(classes, "fock");
        const zam::BlockDesc& d = zam::intblk().desc;
        // Gives 1 when each listed position holds an sp shell, whatever the other positions hold.
        // With sp at 1, 2 and 3 (case 12) the flags lsp13, lsp23 and lsp123 are therefore all set,
        // not just the largest.
        const auto has = [&](std::initializer_list<int> ps) {
            for (int p : ps)
                if (!sp.count(p))
                    return 0;
            return 1;
        };
        const std::string name = "sp at " + std::to_string(sp.size()) + " positions, case " + std::to_string(lspcase);
        EXPECT_EQ(d.lspcase, lspcase) << name;
        EXPECT_EQ(d.nlsh, std::int32_t(sp.size())) << name;
        // The two positions of a side add 1 and 2, so 0 to 3 tells none, first, second or both
        // apart.
        EXPECT_EQ(d.lpbra, (sp.count(1) ? 1 : 0) + (sp.count(2) ? 2 : 0)) << name;
        EXPECT_EQ(d.lpket, (sp.count(3) ? 1 : 0) + (sp.count(4) ? 2 : 0)) << name;
        EXPECT_EQ(d.lsp13, has({1, 3})) << name;
        EXPECT_EQ(d.lsp14, has({1, 4})) << name;
        EXPECT_EQ(d.lsp23, has({2, 3})) << name;
        EXPECT_EQ(d.lsp24, has({2, 4})) << name;
        EXPECT_EQ(d.lsp123, has({1, 2, 3})) << name;
        EXPECT_EQ(d.lsp124, has({1, 2, 4})) << name;
        EXPECT_EQ(d.lsp134, has({1, 3, 4})) << name;
        EXPECT_EQ(d.lsp234, has({2, 3, 4})) << name;
        // Every pair keeps the first d component: an sp shell only opens
        // the lower components next to an s, p or sp shell.
        EXPECT_EQ(d.ifbra, sp.count(1) && sp.count(2) ? 1 : 5) << name;
        EXPECT_EQ(d.ifket, sp.count(3) && sp.count(4) ? 1 : 5) << name;
    }
}

TEST(BlockShells, FirstQuartetDescribesTheBlock)
{
    fresh_run();
    // Spherical d with three primitives; Cartesian d with two primitives and
    // two extra general contractions; an s shell; a p shell of four.
    const blocking_test::Basis basis =
        blocking_test::make_basis({Shell{4, 1, {3.0, 2.0, 1.0}, {1, 1, 1}, 0}, Shell{5, 1, {2.0, 1.0}, {1, 1}, 2},
                                   Shell{1, 2, {1.0}, {1}, 0}, Shell{2, 2, {4.0, 3.0, 2.0, 1.0}, {1, 1, 1, 1}, 0}},
                                  {6.0, 6.0});
    // Tables from pair number to first and second shell. Only the entries for pairs 2 and 10 are
    // filled, since those are the two pair numbers handed to blkshells.
    const zam::I4View sh1 = zam::i4view(zam::getimem(10), 10);
    const zam::I4View sh2 = zam::i4view(zam::getimem(10), 10);
    // Pair 2 = (2, 1), pair 10 = (4, 3).
    sh1.set(2, 2);
    sh2.set(2, 1);
    sh1.set(10, 4);
    sh2.set(10, 3);
    // The bra pair fills positions 1 and 2 and the ket pair positions 3 and 4, so the shells are
    // expected in the order 2, 1, 4, 3.
    zam::blkshells(basis.inx, sh1, sh2, 2, 10);
    const zam::BlockDesc& d = zam::intblk().desc;
    EXPECT_EQ(d.ktype, (zam::Pos4{5, 4, 2, 1}));
    // Types 4 and 5 fall into the same class 4. The difference between spherical and Cartesian d
    // shows in kfun, 5 against 6 functions, while kcart is 6 for both.
    EXPECT_EQ(d.kclass, (zam::Pos4{4, 4, 2, 1}));
    EXPECT_EQ(d.kfun, (zam::Pos4{6, 5, 3, 1}));
    EXPECT_EQ(d.kcart, (zam::Pos4{6, 6, 3, 1}));
    EXPECT_EQ(d.kgcx, (zam::Pos4{2, 0, 0, 0}));
    // One more than the extra contractions in kgcx; their product over the four shells is ngcq = 3
    // * 1 * 1 * 1.
    EXPECT_EQ(d.kgc, (zam::Pos4{3, 1, 1, 1}));
    EXPECT_EQ(d.ngcq, 3);
    EXPECT_EQ(d.kprim, (std::array<std::int64_t, 4>{2, 3, 4, 1}));
    // Primitive pairs are products of kprim within a side: 2 * 3 for the bra and 4 * 1 for the
    // ket.
    EXPECT_EQ(d.nppbra, 6);
    EXPECT_EQ(d.nppket, 4);
}

TEST(BlockShellsDeathTest, UnknownShellTypeEndsTheRun)
{
    // In this style the child process runs the test again from its start, so the setup before each
    // expected exit is repeated there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fresh_run();
    const blocking_test::Basis basis = blocking_test::make_basis({Shell{1, 1}}, {1.0});
    // Overwrites an entry of the shell table with the value 14, which has to make blkshells end
    // the run.
    basis.inx.set(1, 12, 14);
    const zam::I4View sh = zam::i4view(zam::getimem(1), 1);
    sh.set(1, 1);
    EXPECT_EXIT(zam::blkshells(basis.inx, sh, sh, 1, 1), testing::ExitedWithCode(1), "");
    // The second position gets class 9, and the message must name blkdims.
    EXPECT_EXIT(zam::blkdims({1, 9, 1, 1}, "fock"), testing::ExitedWithCode(1), "blkdims");
}

// ---- complist and zerodrop ------------------------------------------------

zam::I4View ints(const std::vector<std::int32_t>& values, std::int64_t room)
{
    // Room may exceed the number of values; the entries after the last value are not set here. It
    // must not be smaller, or the loop would write past the view.
    const zam::I4View view = zam::i4view(zam::getimem(room), room);
    for (std::size_t k = 0; k < values.size(); ++k)
        view.set(std::int64_t(k) + 1, values[k]);
    return view;
}

std::vector<std::int32_t> first(const zam::I4View& view, std::int64_t n)
{
    std::vector<std::int32_t> values;
    for (std::int64_t k = 1; k <= n; ++k)
        values.push_back(view.get(k));
    return values;
}

TEST(Complist, ComplementInAscendingOrder)
{
    fresh_run();
    const zam::I4View marks = zam::i4view(zam::getimem(6), 6);
    // The -1 fill shows how far complist writes: entries after the complement must still be -1.
    const zam::I4View out = ints({-1, -1, -1, -1, -1, -1}, 6);
    zam::complist(6, 3, ints({5, 2, 3}, 3), out, marks);
    EXPECT_EQ(first(out, 6), (std::vector<std::int32_t>{1, 4, 6, -1, -1, -1}));
    // Reuses marks and out from the first call. If old marks still counted, 2 and 3 would be
    // missing from the result.
    zam::complist(4, 0, ints({}, 1), out, marks);
    EXPECT_EQ(first(out, 6), (std::vector<std::int32_t>{1, 2, 3, 4, -1, -1}));
    const zam::I4View untouched = ints({9, 9, 9}, 3);
    // With all three numbers listed the complement is empty, so the output must not be touched.
    zam::complist(3, 3, ints({3, 1, 2}, 3), untouched, marks);
    EXPECT_EQ(first(untouched, 3), (std::vector<std::int32_t>{9, 9, 9}));
}

// One result table of a block, filled with 1.0: its layout (c words per
// quartet slot, nbls slots, jext bra components, iext ket components) and
// the components whose slots zerodrop must clear for a dropped quartet.
struct Table {
    const char* name;
    std::int64_t zam::KernelBuffers::*field; // nullptr: the contracted buffer of a general block
    std::int64_t jext, iext;
    // Inclusive component ranges that must be cleared. An upper bound of 0 below a lower bound of
    // 1 is an empty range: the table has to keep its 1.0 everywhere.
    std::int64_t jlo, jhi, ilo, ihi;
    // Pool index of the table, filled in by allocate.
    std::int64_t index = 0;
};

void allocate(std::vector<Table>& tables, std::int64_t c, std::int64_t nbls)
{
    for (Table& t : tables) {
        t.index = zam::getmem(c * nbls * t.jext * t.iext);
        for (double& x : zam::work_span(t.index, c * nbls * t.jext * t.iext))
            x = 1.0;
        // Publishes the table where zerodrop looks for it. A table without a field is handed over
        // through the igbuf argument instead.
        if (t.field)
            zam::intblk().buf.*t.field = t.index;
    }
}

void expect_cleared(const std::vector<Table>& tables, std::int64_t c, std::int64_t nbls,
                    const std::set<std::int64_t>& dropped)
{
    for (const Table& t : tables) {
        const std::span<const double> x = zam::work_span(t.index, c * nbls * t.jext * t.iext);
        // Counts wrong words so that a bad table gives one failure line instead of thousands.
        std::int64_t wrong = 0;
        for (std::int64_t i = 1; i <= t.iext; ++i)
            for (std::int64_t j = 1; j <= t.jext; ++j)
                for (std::int64_t k = 1; k <= nbls; ++k)
                    for (std::int64_t w = 1; w <= c; ++w) {
                        const bool cleared = dropped.count(k) && j >= t.jlo && j <= t.jhi && i >= t.ilo && i <= t.ihi;
                        // The word runs fastest, then the slot, the bra component and the ket
                        // component. With c = 3, nbls = 4 and jext = 10, word 2 of slot 4 at j =
                        // 5, i = 1 is offset ((4 * 4) + 3) * 3 + 1 = 58.
                        const double value = x[std::size_t((((i - 1) * t.jext + j - 1) * nbls + k - 1) * c + w - 1)];
                        wrong += value != (cleared ? 0.0 : 1.0);
                    }
        EXPECT_EQ(wrong, 0) << t.name;
    }
}

std::int64_t kept_list(const std::vector<std::int32_t>& values)
{
    // Asks for at least one word, so the case with nothing kept still has an index to pass on.
    const std::int64_t index = zam::getimem(std::int64_t(std::max<std::size_t>(values.size(), 1)));
    for (std::size_t k = 0; k < values.size(); ++k)
        zam::i4view(index, std::int64_t(values.size())).set(std::int64_t(k) + 1, values[k]);
    return index;
}

struct ZeroCase {
    const char* name;
    zam::Pos4 classes;
    std::int64_t ngcq;
    std::int64_t nbls;
    // Numbers of the quartets that stay, in any order; the test takes the dropped ones as the
    // complement.
    std::vector<std::int32_t> kept;
    std::int64_t nsp; // nspbra = nspket = nspmax, as the buffer planner sets them
    std::vector<Table> tables;
};

using KB = zam::KernelBuffers;

TEST(Zerodrop, ClearsTheDroppedSlotsOfEveryTable)
{
    // The ibsum range starts at the first component of the highest level, the sp tables at ifbra
    // or ifket. With four sp shells ibsum is therefore cleared from 2, the first p component,
    // while ibsp1 is cleared from 1.
    const std::vector<ZeroCase> cases = {
        // (ls|ss) is a low-level block: only its result, over all four
        // Cartesian components, never an sp-split table.
        {"low-level block with an sp shell", {3, 1, 1, 1}, 1, 5, {4, 1}, 4,
         {{"result", &KB::contrbuf, 1, 4, 1, 1, 1, 4},
          {"ibsp1", &KB::ibsp1, 4, 1, 1, 0, 1, 0},
          {"ibsum", &KB::ibsum, 1, 1, 1, 0, 1, 0}}},
        // (ld|ss): the summed buffer from the first d component, ibsp1 from
        // ifbra = 5 up to nspbra = 10.
        {"one sp shell at position 1", {3, 4, 1, 1}, 1, 4, {2}, 10,
         {{"ibsum", &KB::ibsum, 20, 1, 5, 20, 1, 1},
          {"ibsp1", &KB::ibsp1, 10, 1, 5, 10, 1, 1},
          {"ibsp2", &KB::ibsp2, 10, 1, 1, 0, 1, 0},
          {"ibsp3", &KB::ibsp3, 20, 1, 1, 0, 1, 0},
          {"result", &KB::contrbuf, 1, 1, 1, 0, 1, 0}}},
        {"four sp shells", {3, 3, 3, 3}, 1, 3, {3}, 4,
         {{"ibsum", &KB::ibsum, 10, 10, 2, 10, 2, 10},
          {"ibsp1", &KB::ibsp1, 4, 10, 1, 4, 1, 10},
          {"ibsp2", &KB::ibsp2, 4, 10, 1, 4, 1, 10},
          {"ibsp3", &KB::ibsp3, 10, 4, 1, 10, 1, 4},
          {"ibsp4", &KB::ibsp4, 10, 4, 1, 10, 1, 4},
          {"ibsp12", &KB::ibsp12, 1, 10, 1, 1, 1, 10},
          {"ibsp34", &KB::ibsp34, 10, 1, 1, 10, 1, 1},
          {"ibsp13", &KB::ibsp13, 4, 4, 1, 4, 1, 4},
          {"ibsp14", &KB::ibsp14, 4, 4, 1, 4, 1, 4},
          {"ibsp23", &KB::ibsp23, 4, 4, 1, 4, 1, 4},
          {"ibsp24", &KB::ibsp24, 4, 4, 1, 4, 1, 4},
          {"ibsp123", &KB::ibsp123, 4, 1, 1, 4, 1, 1},
          {"ibsp124", &KB::ibsp124, 4, 1, 1, 4, 1, 1},
          {"ibsp134", &KB::ibsp134, 1, 4, 1, 1, 1, 4},
          {"ibsp234", &KB::ibsp234, 1, 4, 1, 1, 1, 4},
          {"ibsp1234", &KB::ibsp1234, 1, 1, 1, 1, 1, 1}}},
        // A generally contracted (ds|ss) block: slots of 3 words in the
        // contracted buffer, from the first d component.
        {"general contraction", {4, 1, 1, 1}, 3, 4, {1, 4}, 10,
         {{"contracted", nullptr, 10, 1, 5, 10, 1, 1},
          {"ibsum", &KB::ibsum, 10, 1, 1, 0, 1, 0}}},
        {"nothing kept", {2, 2, 1, 1}, 1, 3, {}, 4,
         {{"ibsum", &KB::ibsum, 10, 1, 2, 10, 1, 1}}},
        {"every quartet kept", {1, 1, 1, 1}, 1, 3, {2, 3, 1}, 1,
         {{"result", &KB::contrbuf, 1, 1, 1, 0, 1, 0}}},
    };
    // A "fock" block above the low levels with one contraction per quartet
    // is left to the first store of its contraction: nothing is cleared.
    for (std::size_t run = 0; run < 2 * cases.size(); ++run) {
        // The first half of the runs leaves the task unset and the second half repeats the same
        // cases as fock.
        const bool fock = run >= cases.size();
        // A copy, because allocate stores pool indexes in the tables and each case is used twice.
        ZeroCase c = cases[run % cases.size()];
        fresh_run();
        zam::intblk() = zam::IntBlk{};
        if (fock)
            zam::intblk().where = "fock";
        zam::blkdims(c.classes, "fock");
        KB& b = zam::intblk().buf;
        b.nspbra = b.nspket = b.nspmax = c.nsp;
        b.nsp12 = b.nsp34 = b.nsp3 = b.nsp4 = 1;
        allocate(c.tables, c.ngcq, c.nbls);
        std::int64_t igbuf = 1;
        for (const Table& t : c.tables)
            if (!t.field)
                igbuf = t.index;
        const std::int64_t ipkeep = kept_list(c.kept);
        // Starts with all slots and removes the kept ones: keeping 4 and 1 of 5 leaves 2, 3 and 5.
        std::set<std::int64_t> dropped;
        for (std::int64_t k = 1; k <= c.nbls; ++k)
            dropped.insert(k);
        for (const std::int32_t k : c.kept)
            dropped.erase(k);
        const zam::BlockDesc& d = zam::intblk().desc;
        // Read after the last allocation of the test, so that the check after the call catches a
        // pool request made by zerodrop itself.
        const std::int64_t requests = zam::memstat().requests;
        zam::zerodrop(c.nbls, std::int64_t(c.kept.size()), std::int64_t(dropped.size()), d.ncbra, d.ncket, ipkeep,
                      c.ngcq, igbuf);
        EXPECT_EQ(zam::memstat().requests, requests) << c.name;
        SCOPED_TRACE(std::string(c.name) + (fock ? ", task fock" : ""));
        // Under fock (ld|ss), with lstot 4 and one contraction, stays untouched. (ls|ss) is still
        // cleared because its lstot is 2, and (ds|ss) because it has three contractions.
        const bool left = fock && c.ngcq == 1 && d.lstot > 2;
        expect_cleared(c.tables, c.ngcq, c.nbls, left ? std::set<std::int64_t>{} : dropped);
    }
}

// zerolst4 on its own: lists of consecutive quartets, of single ones, and
// long ones (every other quartet of 150), with one- and three-word slots,
// clear exactly the listed slots over the component range; the rest of the
// table (the components outside it included) keeps its value.
TEST(Zerolst4, ClearsExactlyTheListedSlotsOfTheComponentRange)
{
    // Gives 75 quartets, 1, 3, ... 149, no two of them adjacent.
    std::vector<std::int32_t> alternate;
    for (std::int32_t q = 1; q <= 150; q += 2)
        alternate.push_back(q);
    struct Case {
        std::int64_t n, c;
        std::vector<std::int32_t> list;
    };
    // The mixed list has runs of three (1-3) and seven (7-13), the single 20, and 23, which is the
    // last slot of the table.
    const std::vector<Case> cases = {
        {23, 1, {1, 2, 3, 7, 8, 9, 10, 11, 12, 13, 20, 23}},
        {23, 3, {1, 2, 3, 7, 8, 9, 10, 11, 12, 13, 20, 23}},
        {9, 1, {2, 4, 6, 8}},
        {150, 1, alternate},
        {150, 3, alternate},
    };
    // Both lower bounds are above 1, so components before them exist and must survive. There is no
    // upper bound: clearing runs to j = 4 and i = 3.
    const std::int64_t jext = 4, iext = 3, jlo = 2, ilo = 2;
    for (const Case& c : cases) {
        fresh_run();
        const std::int64_t words = c.c * c.n * jext * iext;
        std::vector<double> table(std::size_t(words), 1.0);
        const std::set<std::int64_t> listed(c.list.begin(), c.list.end());
        zam::zerolst4(c.n, std::int64_t(c.list.size()), c.c, ints(c.list, std::int64_t(c.list.size())), table, jext,
                      iext, jlo, ilo);
        std::int64_t wrong = 0;
        for (std::int64_t i = 1; i <= iext; ++i)
            for (std::int64_t j = 1; j <= jext; ++j)
                for (std::int64_t k = 1; k <= c.n; ++k)
                    for (std::int64_t w = 1; w <= c.c; ++w) {
                        const bool cleared = listed.count(k) && j >= jlo && i >= ilo;
                        const double v = table[std::size_t((((i - 1) * jext + j - 1) * c.n + k - 1) * c.c + w - 1)];
                        wrong += v != (cleared ? 0.0 : 1.0);
                    }
        EXPECT_EQ(wrong, 0) << c.n << " quartets, " << c.c << " words a slot";
    }
}

TEST(Zerolst4DeathTest, SlotsOutsideTheTableEndTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fresh_run();
    // Exactly 3 quartets times 2 bra components, with one ket component and one word a slot.
    std::vector<double> table(2 * 3, 1.0);
    // Quartet 4 does not exist among 3.
    EXPECT_EXIT(zam::zerolst4(3, 2, 1, ints({2, 4}, 2), table, 2, 1, 1, 1), ::testing::ExitedWithCode(1),
                "quartet number out of range");
    // One word short of the 6 needed. The last word of quartet 2 is word 5, which would still fit,
    // so the check has to be on the length of the whole table and not on the slots touched.
    EXPECT_EXIT(zam::zerolst4(3, 1, 1, ints({2}, 1), std::span<double>(table).first(5), 2, 1, 1, 1),
                ::testing::ExitedWithCode(1), "table too short");
}

} // namespace
