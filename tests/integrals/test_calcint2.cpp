// The block entry and the super-block driver over a hand-made blocking,
// with fake kernel stages: the continuation flag per super-block, the end
// flag, the results, the label array and the spherical transformation of a
// returned block, the block's life in released work-array space, the
// Schwarz pass, screening and symmetry reductions, check runs (also over a
// real blocking of water in 6-31G), the reservation balance of every
// super-block, and the fatal errors of bad calls.
#include "integrals/blocks/calcint2.hpp"

#include "blockdriver_fixture.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/pairblocks.hpp"
#include "integrals/blocks/sphblock.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using driver_test::Blocking;
using driver_test::Call;
using driver_test::fake_log;
using driver_test::Pair;
using driver_test::DriverRun;
using driver_test::Shell;

// Three s shells on atoms 1..3 and a spherical d shell on atom 4. Pair
// block 1 holds the s pairs (1,1), (2,1), (2,2); pair block 2 the d-s pairs
// (4,1), (4,2). Super-block 1 = (1|1), a triangle of 6 quartets in one
// quartet block; 2 = (2|1), 2 x 3 quartets cut into three blocks of one ket
// pair each (quartet limit 2); 3 = (2|2), a triangle of 3 quartets.
const std::vector<Shell> sd_shells = {Shell{1, 1}, Shell{1, 2}, Shell{1, 3}, Shell{4, 4}};
const std::vector<double> sd_charges = {1, 1, 1, 1};

Blocking sd_blocking()
{
    return Blocking{{{{1, 1}, {2, 1}, {2, 2}}, {{4, 1}, {4, 2}}}, {6, 2, 3}, {1, 3, 1}};
}

DriverRun sd_run(std::int32_t route = 2, std::int64_t label_room = 4096)
{
    driver_test::reset_fakes();
    return driver_test::start_run(sd_shells, sd_charges, sd_blocking(), route, label_room);
}

// All calls of one super-block; the pool's request count must be the same
// before and after.
std::vector<Call> whole_superblock(DriverRun& run, std::int64_t s, const std::string& code)
{
    std::vector<Call> calls;
    const std::int64_t requests = zam::memstat().requests;
    Call c;
    c.more = 0;
    do {
        driver_test::call(run, s, code, c);
        calls.push_back(c);
    } while (c.more == -1 && calls.size() < 100);
    EXPECT_EQ(zam::memstat().requests, requests) << "super-block " << s;
    return calls;
}

// The values the fake selector left, transformed as the layout of a
// returned block asks for: ng slabs of ncomp * k * nq values, k per task.
std::vector<double> expected_block(std::string_view where, std::int64_t nq)
{
    const zam::BlockDesc& d = zam::intblk().desc;
    const std::int64_t words = driver_test::result_words(where, nq);
    std::vector<double> block(static_cast<std::size_t>(words));
    for (std::int64_t w = 0; w < words; ++w)
        block[std::size_t(w)] = driver_test::fake_value(w);
    zam::Counts4 nfinal{};
    zam::Counts4 ncart{};
    for (std::size_t p = 0; p < 4; ++p) {
        nfinal[p] = d.kfun[p];
        ncart[p] = d.kcart[p];
    }
    const auto transform = [&](std::int64_t start, std::int64_t nrun) {
        std::vector<double> scratch(std::size_t(zam::sphtran4_scratch(nrun, d.ktype, nfinal, ncart)) + 1);
        for (std::int64_t s = 0; s < d.ngcq; ++s)
            zam::sphtran4(std::span<double>(block).subspan(std::size_t(start + s * d.ncrtq * nrun),
                                                           std::size_t(d.ncrtq * nrun)),
                          scratch, nrun, d.ktype, nfinal, ncart);
    };
    const std::int64_t part = nq * d.ngcq * d.ncrtq;
    if (where == "fock")
        transform(0, nq);
    else if (where == "shif")
        transform(part, 6 * nq);
    else if (where == "forc")
        transform(0, 9 * nq);
    else {
        transform(0, 9 * nq);
        transform(9 * part, 45 * nq);
    }
    return block;
}

std::vector<std::int32_t> labels_of(const DriverRun& run, std::int64_t n)
{
    std::vector<std::int32_t> values;
    for (std::int64_t k = 1; k <= n; ++k)
        values.push_back(run.labels.get(k));
    return values;
}

TEST(BlockEntry, ContinuationFlagFollowsTheQuartetBlocks)
{
    DriverRun run = sd_run();
    const std::vector<std::vector<std::int32_t>> expected_more = {{0}, {-1, -1, 0}, {0}};
    for (std::int64_t s = 1; s <= 3; ++s) {
        const std::vector<Call> calls = whole_superblock(run, s, "fock");
        std::vector<std::int32_t> more;
        for (const Call& c : calls) {
            more.push_back(c.more);
            EXPECT_EQ(c.iend, 0);
            EXPECT_GT(c.result.ncomp, 0) << "super-block " << s;
        }
        EXPECT_EQ(more, expected_more[std::size_t(s - 1)]) << "super-block " << s;
    }
    // Nothing of a super-block survives it: the next one starts where the
    // previous one started.
    EXPECT_EQ(zam::blocint1_state().open, 0);
}

TEST(BlockEntry, ResultsLabelsAndSphericalBlockOfAQuartetBlock)
{
    DriverRun run = sd_run();
    Call c;
    // Quartet block 2 of super-block (2|1): bra pairs (4,1), (4,2) against
    // the ket pair (2,1).
    driver_test::call(run, 2, "fock", c);
    driver_test::poison_free_space();
    driver_test::call(run, 2, "fock", c);
    EXPECT_EQ(c.more, -1);
    EXPECT_EQ(c.result.nq, 2);
    EXPECT_EQ(c.result.ncomp, 6); // Cartesian d times three s
    EXPECT_EQ(c.result.ngc, 1);
    // Function offsets: shells 1, 2, 3, 4 start after 0, 1, 2, 3 functions.
    const std::vector<std::int32_t> labels = {3, 0, 1, 0, 3, 1, 1, 0, 5, 1, 1, 1, 1, 1};
    EXPECT_EQ(labels_of(run, 14), labels);

    // The block lies in released space above the pool's top, transformed
    // to the five spherical d functions, untouched by anything after the
    // selector.
    EXPECT_GT(c.result.ibuf, zam::memstat().top);
    const std::vector<double> expected = expected_block("fock", 2);
    const std::span<const double> block = zam::work_span(c.result.ibuf, std::int64_t(expected.size()));
    for (std::size_t w = 0; w < 2 * 5; ++w)
        EXPECT_DOUBLE_EQ(block[w], expected[w]) << w;
    EXPECT_EQ(fake_log().gensel_calls, 2);
    EXPECT_EQ(fake_log().lowsel_calls, 0);

    Call last = c;
    driver_test::call(run, 2, "fock", last);
    EXPECT_EQ(last.more, 0);
}

TEST(BlockEntry, ReturnedBlockSurvivesTheEndOfItsSuperBlock)
{
    // The last quartet block of a super-block is returned after the
    // super-block's lists and pair data are released and the memory is
    // checked: none of that may touch the integrals.
    DriverRun run = sd_run();
    for (std::int64_t s : {1, 3}) {
        driver_test::poison_free_space();
        Call c;
        driver_test::call(run, s, "fock", c);
        ASSERT_EQ(c.more, 0);
        const std::int64_t nq = c.result.nq;
        const std::vector<double> expected = expected_block("fock", nq);
        const std::int64_t meaningful = nq * (s == 1 ? 1 : 25);
        const std::span<const double> block = zam::work_span(c.result.ibuf, meaningful);
        for (std::int64_t w = 0; w < meaningful; ++w)
            EXPECT_DOUBLE_EQ(block[std::size_t(w)], expected[std::size_t(w)]) << "super-block " << s << " word " << w;
    }
}

TEST(BlockEntry, LowAngularMomentumBlocksGoToTheLowSelector)
{
    DriverRun run = sd_run();
    Call c;
    driver_test::call(run, 1, "fock", c);
    EXPECT_EQ(fake_log().lowsel_calls, 1);
    EXPECT_EQ(fake_log().gensel_calls, 0);
    EXPECT_EQ(c.result.nq, 6);
    EXPECT_EQ(c.result.ncomp, 1);
    // (ss|ss) needs no transformation: the block is the selector's.
    for (std::int64_t w = 0; w < 6; ++w)
        EXPECT_DOUBLE_EQ(zam::work_span(c.result.ibuf, 6)[std::size_t(w)], driver_test::fake_value(w));
    // Labels of the triangle in grid order: (11|11), (21|11), (21|21), ...
    const std::vector<std::int32_t> first = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0};
    EXPECT_EQ(labels_of(run, 12), first);
}

TEST(BlockEntry, RecursionCaseOfTheGeneralSelector)
{
    struct Case {
        const char* code;
        std::int64_t s;
        std::int64_t mode, mla, mlb;
    };
    // (ds|ss): bra level sum 3, ket 1; (ds|ds): both 3. Derivative tasks
    // raise both sums by 1 ("forc") or 2 ("hess").
    const Case cases[] = {{"fock", 2, 2, 1, -1}, {"fock", 3, 2, 3, 1}, {"forc", 2, 2, 3, 0}, {"hess", 3, 2, 7, 3}};
    for (const Case& k : cases) {
        DriverRun run = sd_run();
        whole_superblock(run, k.s, k.code);
        ASSERT_FALSE(fake_log().selectors.empty()) << k.code;
        const zam::SelectorArgs& a = fake_log().selectors.front();
        EXPECT_EQ(a.mode, k.mode) << k.code << " " << k.s;
        EXPECT_EQ(a.mla, k.mla) << k.code << " " << k.s;
        EXPECT_EQ(a.mlb, k.mlb) << k.code << " " << k.s;
        EXPECT_EQ(a.where, std::string_view(k.code)) << k.code << " " << k.s;
    }
}

TEST(BlockEntry, DerivativeAndGiaoBlocksTheirFiltersAndResultParts)
{
    struct Case {
        const char* code;
        std::int64_t skip1cen, giaoxpr;
    };
    const Case cases[] = {{"forc", 1, 0}, {"hess", 1, 0}, {"shif", 0, 1}};
    for (const Case& k : cases) {
        DriverRun run = sd_run();
        driver_test::poison_free_space();
        Call c;
        driver_test::call(run, 3, k.code, c);
        EXPECT_EQ(fake_log().skip1cen_calls, k.skip1cen) << k.code;
        EXPECT_EQ(fake_log().giaoxpr_calls, k.giaoxpr) << k.code;
        const std::int64_t nq = c.result.nq;
        ASSERT_EQ(nq, 3) << k.code;
        const std::int64_t ncomp = c.result.ncomp;
        ASSERT_EQ(ncomp, 36) << k.code;
        const std::int64_t contrbuf = zam::intblk().buf.contrbuf;
        const std::vector<double> expected = expected_block(k.code, nq);
        // (ds|ds) with spherical d: 5 x 5 meaningful function pairs.
        const auto check = [&](std::int64_t from, std::int64_t nrun, const char* part) {
            for (std::int64_t w = 0; w < 25 * nrun; ++w)
                EXPECT_DOUBLE_EQ(zam::work_span(contrbuf + from, 25 * nrun)[std::size_t(w)],
                                 expected[std::size_t(from + w)])
                    << k.code << " " << part << " " << w;
        };
        if (std::string_view(k.code) == "shif") {
            EXPECT_EQ(c.result.ibuf, contrbuf + nq * ncomp);
            check(nq * ncomp, 6 * nq, "GIAO part");
        } else {
            EXPECT_EQ(c.result.ibuf, contrbuf);
            check(0, 9 * nq, "first derivatives");
            if (std::string_view(k.code) == "hess")
                check(9 * nq * ncomp, 45 * nq, "second derivatives");
        }
    }
}

TEST(BlockEntry, RouteOneUsesItsOwnPairData)
{
    DriverRun run = sd_run(1);
    for (std::int64_t s = 1; s <= 3; ++s)
        whole_superblock(run, s, "fock");
    EXPECT_EQ(fake_log().pairdat1_calls, 5);
    EXPECT_EQ(fake_log().pairdat2_calls, 0);
}

TEST(BlockEntry, EndFlagLeavesEverythingAsItWas)
{
    DriverRun run = sd_run();
    for (std::int64_t k = 1; k <= run.labels.size(); ++k)
        run.labels.set(k, -5);
    Call c;
    c.result = {11, 12, 13, 14};
    c.more = 0;
    const zam::MemStat before = zam::memstat();
    std::string code = "sch1";
    zam::calcint2(run.nsuper + 1, run.basis.inx, 1.0e-10, run.dens, code, run.labels, c.result, c.more, c.iend,
                  driver_test::fake_stages());
    EXPECT_EQ(c.iend, -1);
    EXPECT_EQ(c.more, 0);
    EXPECT_EQ(c.result.ibuf, 11);
    EXPECT_EQ(c.result.nq, 12);
    EXPECT_EQ(c.result.ncomp, 13);
    EXPECT_EQ(c.result.ngc, 14);
    EXPECT_EQ(labels_of(run, 4), std::vector<std::int32_t>(4, -5));
    EXPECT_EQ(zam::memstat().requests, before.requests);
    EXPECT_EQ(zam::memstat().top, before.top);
    EXPECT_EQ(zam::memstat().marks, before.marks);
    EXPECT_EQ(code, "fock"); // the mapping writes the field back in any case
    EXPECT_EQ(fake_log().pairdat2_calls, 0);
}

TEST(BlockEntry, SchwarzPassComputesOnlyTheDiagonalQuartets)
{
    DriverRun run = sd_run();
    // The Schwarz table is what the pass fills: it must not be read.
    for (double& x : zam::work_span(run.schwarz, run.ncs * run.ncs))
        x = 0.0;
    const std::int64_t sym_count = zam::intblk().stats.sym_count;
    const std::vector<Call> rect = whole_superblock(run, 2, "sch1");
    ASSERT_EQ(rect.size(), 3u);
    for (const Call& c : rect)
        EXPECT_EQ(c.result.ncomp, 0);
    EXPECT_TRUE(fake_log().selectors.empty());
    EXPECT_EQ(zam::intblk().where, "fock");
    EXPECT_EQ(zam::intblk().where0, "sch1");

    Call c;
    driver_test::call(run, 1, "sch1", c);
    EXPECT_EQ(c.more, 0);
    EXPECT_EQ(c.result.nq, 3);
    EXPECT_EQ(fake_log().quartets_seen, (std::vector<std::int32_t>{1, 3, 6}));
    EXPECT_EQ(fake_log().weights_seen, (std::vector<double>{1.0e6, 1.0e6, 1.0e6}));
    EXPECT_DOUBLE_EQ(zam::rgetrval("dmx_over"), 1.0e6);
    // Labels (11|11), (21|21), (22|22).
    EXPECT_EQ(labels_of(run, 12), (std::vector<std::int32_t>{0, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1}));
    EXPECT_EQ(zam::intblk().stats.sym_count, sym_count);
}

TEST(BlockEntry, BlocksThatComputeNothing)
{
    // Negligible by the Schwarz bound of the block: nothing is reserved and
    // no stage runs. Every quartet screened away: the scratch is given back
    // and the super-block still ends with its memory check.
    {
        DriverRun run = sd_run();
        for (double& x : zam::work_span(run.schwarz, run.ncs * run.ncs))
            x = 1.0e-12;
        const std::vector<Call> calls = whole_superblock(run, 2, "fock");
        ASSERT_EQ(calls.size(), 3u);
        for (const Call& c : calls)
            EXPECT_EQ(c.result.ncomp, 0);
        EXPECT_EQ(fake_log().pairdat2_calls, 0);
    }
    {
        DriverRun run = sd_run();
        std::fill(run.dens.begin(), run.dens.end(), 0.0);
        const std::vector<Call> calls = whole_superblock(run, 2, "fock");
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls.back().more, 0);
        for (const Call& c : calls)
            EXPECT_EQ(c.result.ncomp, 0);
        EXPECT_EQ(fake_log().pairdat2_calls, 3);
        EXPECT_TRUE(fake_log().selectors.empty());
        EXPECT_EQ(zam::intblk().stats.cont_total, 6);
        EXPECT_EQ(zam::intblk().stats.cont_kept, 0);
    }
    {
        // The selector finds no primitive quartet: an empty block.
        DriverRun run = sd_run();
        fake_log().report_empty = true;
        Call c;
        driver_test::call(run, 1, "fock", c);
        EXPECT_EQ(c.result.ncomp, 0);
        EXPECT_EQ(c.more, 0);
        EXPECT_EQ(zam::intblk().stats.cont_kept, 6);
    }
}

TEST(BlockEntry, SymmetryKeepsCanonicalQuartetsWithTheirFactors)
{
    DriverRun run = sd_run();
    // One operation exchanging shells 1 and 2; shells 3 and 4 stay.
    zam::BlkSym& sym = zam::blksym();
    sym.nsym = 1;
    sym.symfac = 0.5;
    const std::int64_t npairs = run.ncs * (run.ncs + 1) / 2;
    sym.ipimage = zam::getimem(npairs);
    const std::array<std::int64_t, 5> image = {0, 2, 1, 3, 4};
    for (std::int64_t i = 1; i <= run.ncs; ++i)
        for (std::int64_t j = 1; j <= i; ++j) {
            const std::int64_t a = image[std::size_t(i)];
            const std::int64_t b = image[std::size_t(j)];
            zam::i4view(sym.ipimage, npairs)
                .set(driver_test::packed(i, j), std::int32_t(driver_test::packed(std::max(a, b), std::min(a, b))));
        }
    Call c;
    driver_test::call(run, 1, "fock", c);
    // Orbits of the triangle (11|11) (21|11) (21|21) (22|11) (22|21) (22|22):
    // {1, 6}, {2, 5}, {3}, {4}; the larger member of each stands for it.
    EXPECT_EQ(fake_log().quartets_seen, (std::vector<std::int32_t>{3, 4, 5, 6}));
    EXPECT_EQ(c.result.nq, 4);
    EXPECT_EQ(zam::intblk().stats.sym_count, 4);
    const std::int32_t jump = zam::igetival("jump");
    const std::int32_t isymfac = zam::igetival("isymfac");
    ASSERT_NE(jump, 1);
    ASSERT_NE(isymfac, 1);
    // Read in released space, as the kernels read them before the release.
    EXPECT_EQ(zam::i4view(jump, 3).get(1), -1);
    EXPECT_EQ(zam::i4view(jump, 3).get(2), 0);
    EXPECT_EQ(zam::i4view(jump, 3).get(3), 0);
    const std::span<const double> factors = zam::work_span(isymfac, 9);
    EXPECT_DOUBLE_EQ(factors[2], 0.5);
    EXPECT_DOUBLE_EQ(factors[3], 0.5);
    EXPECT_DOUBLE_EQ(factors[4], 1.0);
    EXPECT_DOUBLE_EQ(factors[5], 1.0);
}

TEST(BlockEntry, WithoutSymmetryJumpAndFactorsAreOne)
{
    DriverRun run = sd_run();
    Call c;
    driver_test::call(run, 1, "fock", c);
    EXPECT_EQ(zam::igetival("jump"), 1);
    EXPECT_EQ(zam::igetival("isymfac"), 1);
    EXPECT_EQ(zam::intblk().stats.sym_count, 6);
}

TEST(BlockEntry, CheckRunReturnsEveryBlockEmpty)
{
    DriverRun run = sd_run();
    zam::inttask().chec = 1;
    const std::vector<std::vector<std::int32_t>> expected_more = {{0}, {-1, -1, 0}, {0}};
    for (std::int64_t s = 1; s <= 3; ++s) {
        const std::vector<Call> calls = whole_superblock(run, s, "fock");
        std::vector<std::int32_t> more;
        for (const Call& c : calls) {
            more.push_back(c.more);
            EXPECT_EQ(c.result.ncomp, 0);
        }
        EXPECT_EQ(more, expected_more[std::size_t(s - 1)]);
    }
    EXPECT_EQ(fake_log().pairdat2_calls, 0);
    EXPECT_EQ(fake_log().lowsel_calls + fake_log().gensel_calls, 0);
}

// Water in 6-31G, shells sorted as the basis input sorts them (type, then
// falling primitive count), set up as an SCF task by the task set-up: a
// check run walks every super-block through all its quartet blocks.
TEST(BlockEntry, CheckRunOverWaterInSixThirtyOneG)
{
    blocking_test::fresh_run();
    zam::intblk() = zam::IntBlk{};
    zam::blocint1_state() = zam::Blocint1State{};
    zam::inttask() = zam::IntTask{};
    zam::intopt().limblks = 3; // several quartet blocks per super-block
    const Shell o1s{1, 1, {5484.67166, 825.234946, 188.046958, 52.9645, 16.8975704, 5.79963534},
                    {0.00183107, 0.0139501, 0.0684451, 0.232714, 0.470193, 0.358521}};
    const Shell o2sp{3, 1, {15.5396162, 3.59993359, 1.01376175}, {-0.110778, -0.148026, 1.130767}};
    const Shell o3sp{3, 1, {0.27000582}, {1.0}};
    const Shell h1s_a{1, 2, {18.7311370, 2.82539370, 0.64012170}, {0.03349460, 0.23472695, 0.81375733}};
    const Shell h1s_b{1, 3, {18.7311370, 2.82539370, 0.64012170}, {0.03349460, 0.23472695, 0.81375733}};
    const Shell h2s_a{1, 2, {0.16127780}, {1.0}};
    const Shell h2s_b{1, 3, {0.16127780}, {1.0}};
    const blocking_test::Basis basis =
        blocking_test::make_basis({o1s, h1s_a, h1s_b, h2s_a, h2s_b, o2sp, o3sp}, {8.0, 1.0, 1.0});
    zam::setival("ncf", 13);
    zam::setival("nbf", 13);
    zam::setival("nsym", 0);
    zam::setival("iroute", 2);
    const zam::TwoIntSetup setup = zam::twoint_init(1.0e-10, 1, 0);
    // A check run from here on; during the set-up it would leave the
    // Schwarz table empty and so keep no pair.
    zam::inttask().chec = 1;
    const zam::IntCtl& ctl = zam::intctl();
    ASSERT_EQ(setup.nsuper, ctl.nsuper);
    ASSERT_GT(ctl.nsuper, 1);
    std::vector<double> dens(std::size_t(basis.ncs * basis.ncs), 1.0);
    const zam::I4View labels = zam::i4view(zam::getimem(64), 64);

    std::int64_t several = 0;
    for (std::int64_t s = 1; s <= ctl.nsuper; ++s) {
        const std::int64_t nsub = zam::i4view(ctl.insub, ctl.nsuper).get(s);
        const std::int64_t requests = zam::memstat().requests;
        std::int32_t more = 0;
        std::int32_t iend = 0;
        std::int64_t calls = 0;
        do {
            zam::Calcint2Result result;
            std::string code = "fock";
            zam::calcint2(s, basis.inx, 1.0e-10, dens, code, labels, result, more, iend);
            ++calls;
            EXPECT_EQ(iend, 0);
            EXPECT_EQ(result.ncomp, 0);
            EXPECT_EQ(more, calls < nsub ? -1 : 0) << "super-block " << s << " call " << calls;
        } while (more == -1 && calls <= nsub);
        EXPECT_EQ(calls, nsub) << "super-block " << s;
        EXPECT_EQ(zam::memstat().requests, requests) << "super-block " << s;
        several += nsub > 1 ? 1 : 0;
    }
    EXPECT_GT(several, 0);

    zam::Calcint2Result untouched{7, 7, 7, 7};
    std::int32_t more = 0;
    std::int32_t iend = 0;
    std::string code = "fock";
    const zam::MemStat before = zam::memstat();
    zam::calcint2(ctl.nsuper + 1, basis.inx, 1.0e-10, dens, code, labels, untouched, more, iend);
    EXPECT_EQ(iend, -1);
    EXPECT_EQ(untouched.ibuf, 7);
    EXPECT_EQ(untouched.nq, 7);
    EXPECT_EQ(untouched.ncomp, 7);
    EXPECT_EQ(untouched.ngc, 7);
    EXPECT_EQ(zam::memstat().top, before.top);
    EXPECT_EQ(zam::memstat().requests, before.requests);
}

TEST(BlockEntryDeathTest, BadCallsEndTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        DriverRun run = sd_run();
        Call c;
        EXPECT_EXIT(driver_test::call(run, 0, "fock", c), testing::ExitedWithCode(1),
                    "in calcint2 \\*\\*\n  negative block number; can not do it");
        EXPECT_EXIT(driver_test::call(run, -3, "fock", c), testing::ExitedWithCode(1),
                    "negative block number; can not do it parameters:-3");
        // An unknown code would return no integrals, and a Fock build
        // without two-electron terms would pass for a good one.
        EXPECT_EXIT(driver_test::call(run, 1, "fokc", c), testing::ExitedWithCode(1),
                    "in calcint2 \\*\\*\n  unknown task code fokc");
        // Continuing a super-block that is not open, or opening one over
        // another.
        c.more = -1;
        EXPECT_EXIT(driver_test::call(run, 2, "fock", c), testing::ExitedWithCode(1), "super-block not open");
        c.more = 0;
        driver_test::call(run, 2, "fock", c);
        ASSERT_EQ(c.more, -1);
        Call other;
        EXPECT_EXIT(driver_test::call(run, 3, "fock", other), testing::ExitedWithCode(1), "super-block still open");
        EXPECT_EXIT(driver_test::call(run, 3, "fock", c), testing::ExitedWithCode(1), "super-block not open");
    }
    {
        // A selector that leaves a reservation standing.
        DriverRun run = sd_run();
        fake_log().extra_reservations = 1;
        Call c;
        EXPECT_EXIT(driver_test::call(run, 1, "fock", c), testing::ExitedWithCode(1),
                    "in oneblock \\*\\*\n  WRONG memory allocations");
    }
    {
        // A label array without room for the block: 6 quartets need 34.
        DriverRun run = sd_run(2, 33);
        Call c;
        EXPECT_EXIT(driver_test::call(run, 1, "fock", c), testing::ExitedWithCode(1),
                    "in blklabels \\*\\*\n  label array too short for the block parameters:34 33");
    }
}

TEST(Labpos, StartsOfTheThreeParts)
{
    EXPECT_EQ(zam::labpos(2, 3), (std::array<std::int64_t, 3>{1, 25, 29}));
    EXPECT_EQ(zam::labpos(1, 1), (std::array<std::int64_t, 3>{1, 5, 9}));
    EXPECT_EQ(zam::labpos(0, 4), (std::array<std::int64_t, 3>{1, 1, 5}));
}

} // namespace
