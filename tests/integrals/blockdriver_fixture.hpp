// A block-driver run over a hand-made blocking: the basis of
// blocking_fixture.hpp, pair blocks listed by hand (so that a test fixes
// exactly which super-blocks and quartet blocks exist), a Schwarz table, a
// density table and the task fields the driver reads. Also the fake kernel
// stages with which the tests drive the block driver without the kernel
// families: they record what they were handed and leave a result buffer of
// known values, as a selector does.
#pragma once

#include "blocking_fixture.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "integrals/blocks/blkstages.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/int_state.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace driver_test {

using blocking_test::Basis;
using blocking_test::Shell;

inline std::int64_t packed(std::int64_t i, std::int64_t j)
{
    return i * (i - 1) / 2 + j;
}

// A shell pair (i, j), i >= j.
struct Pair {
    std::int64_t i = 1;
    std::int64_t j = 1;
};

// The tables of a blocking: pair blocks 1..n as lists of shell pairs, and
// per super-block the quartet limit and the quartet-block count.
struct Blocking {
    std::vector<std::vector<Pair>> blocks;
    std::vector<std::int32_t> maxq;
    std::vector<std::int32_t> nsub;
};

struct DriverRun {
    Basis basis;
    std::int64_t ncs = 0;
    std::int64_t nsuper = 0;
    std::int64_t schwarz = 0; // work-array index of the Schwarz table
    std::vector<double> dens; // density maxima, all 1.0
    std::int64_t labels_index = 0;
    zam::I4View labels;
};

// Fresh run, basis, blocking tables in intctl, Schwarz table of ones,
// density table of ones, a label array of `label_room` integers reserved
// by the "consumer", and the task fields. chec = 0, route from `route`.
inline DriverRun start_run(const std::vector<Shell>& shells, const std::vector<double>& charges, const Blocking& b,
                     std::int32_t route = 2, std::int64_t label_room = 4096)
{
    blocking_test::fresh_run();
    zam::intblk() = zam::IntBlk{};
    zam::blocint1_state() = zam::Blocint1State{};
    zam::inttask() = zam::IntTask{};
    zam::intopt().iroute = route;
    DriverRun run;
    run.basis = blocking_test::make_basis(shells, charges);
    run.ncs = run.basis.ncs;
    zam::IntTask& task = zam::inttask();
    task.inuc = zam::igetival("inuc");
    task.ibas = zam::igetival("ibas");
    task.na = std::int64_t(charges.size());
    task.nsh = zam::igetival("nsh");
    task.chec = 0;

    zam::IntCtl& ctl = zam::intctl();
    ctl.ncs = run.ncs;
    const std::int64_t npairs = run.ncs * (run.ncs + 1) / 2;
    const auto npb = std::int64_t(b.blocks.size());
    std::int64_t maxpb = 1;
    for (const auto& block : b.blocks)
        maxpb = std::max(maxpb, std::int64_t(block.size()));
    ctl.nbl2 = npb;
    ctl.nsuper = npb * (npb + 1) / 2;
    ctl.maxpb = maxpb;
    run.nsuper = ctl.nsuper;
    ctl.ipairsh1 = zam::getimem(npairs);
    ctl.ipairsh2 = zam::getimem(npairs);
    const zam::I4View sh1 = zam::i4view(ctl.ipairsh1, npairs);
    const zam::I4View sh2 = zam::i4view(ctl.ipairsh2, npairs);
    for (std::int64_t i = 1; i <= run.ncs; ++i)
        for (std::int64_t j = 1; j <= i; ++j) {
            sh1.set(packed(i, j), std::int32_t(i));
            sh2.set(packed(i, j), std::int32_t(j));
        }
    ctl.inpair = zam::getimem(npb);
    ctl.ilist = zam::getimem(npb * maxpb);
    const zam::I4View npair = zam::i4view(ctl.inpair, npb);
    const zam::I4View list = zam::i4view(ctl.ilist, npb * maxpb);
    for (std::int64_t blk = 1; blk <= npb; ++blk) {
        const auto& pairs = b.blocks[std::size_t(blk - 1)];
        npair.set(blk, std::int32_t(pairs.size()));
        for (std::size_t k = 0; k < pairs.size(); ++k)
            list.set(std::int64_t(k) * npb + blk, std::int32_t(packed(pairs[k].i, pairs[k].j)));
    }
    ctl.imaxq = zam::getimem(ctl.nsuper);
    ctl.insub = zam::getimem(ctl.nsuper);
    for (std::int64_t s = 1; s <= ctl.nsuper; ++s) {
        zam::i4view(ctl.imaxq, ctl.nsuper).set(s, b.maxq[std::size_t(s - 1)]);
        zam::i4view(ctl.insub, ctl.nsuper).set(s, b.nsub[std::size_t(s - 1)]);
    }

    run.schwarz = zam::getmem(run.ncs * run.ncs);
    for (double& x : zam::work_span(run.schwarz, run.ncs * run.ncs))
        x = 1.0;
    zam::setival("schwarz", std::int32_t(run.schwarz));
    run.dens.assign(std::size_t(run.ncs * run.ncs), 1.0);
    ctl.dens_max2 = 1.0;
    ctl.screen = "fock";
    zam::blksym() = zam::BlkSym{};
    run.labels_index = zam::getimem(label_room);
    run.labels = zam::i4view(run.labels_index, label_room);
    return run;
}

// Fills every word above the pool's top with a value no stage writes.
inline constexpr double poison = -7.77e77;

inline void poison_free_space()
{
    const zam::MemStat m = zam::memstat();
    for (double& x : zam::work_span(m.top + 1, m.length - m.top))
        x = poison;
}

// ---- Fake stages ---------------------------------------------------------

// What the fakes saw, and how the fake selector behaves.
struct FakeLog {
    std::int64_t pairdat1_calls = 0;
    std::int64_t pairdat2_calls = 0;
    std::int64_t lowsel_calls = 0;
    std::int64_t gensel_calls = 0;
    std::int64_t skip1cen_calls = 0;
    std::int64_t giaoxpr_calls = 0;
    std::vector<zam::SelectorArgs> selectors;
    std::vector<std::int32_t> quartets_seen; // grid numbers handed over, per call in order
    std::vector<double> weights_seen;        // density weights of the listed quartets
    bool report_empty = false;               // the selector finds nothing
    std::int64_t extra_reservations = 0;     // reservations the selector forgets to give back
};

inline FakeLog& fake_log()
{
    static FakeLog log;
    return log;
}

// Value the fake selector stores at word w (0-based) of its result buffer.
inline double fake_value(std::int64_t w)
{
    return 1000.0 + double(w);
}

// Result words of a block of nq quartets: per task as the buffer planner
// sizes the result buffer.
inline std::int64_t result_words(std::string_view where, std::int64_t nq)
{
    const zam::BlockDesc& d = zam::intblk().desc;
    const std::int64_t base = d.ncrtq * d.ngcq * nq;
    if (where == "shif")
        return 7 * base;
    if (where == "forc")
        return 9 * base;
    if (where == "hess")
        return 54 * base;
    return base;
}

inline void fill_ket_estimates(const zam::PairDataArgs& args)
{
    // The ket screening estimates, which the ket primitive-pair bounds read.
    const zam::IntBlk& blk = zam::intblk();
    for (double& x : zam::work_span(blk.ket.screen, args.nket * blk.desc.nppket))
        x = 1.0;
}

inline void fake_pairdat1(const zam::PairDataArgs& args)
{
    ++fake_log().pairdat1_calls;
    fill_ket_estimates(args);
}

inline void fake_pairdat2(const zam::PairDataArgs& args)
{
    ++fake_log().pairdat2_calls;
    fill_ket_estimates(args);
}

inline bool fake_selector(const zam::SelectorArgs& args)
{
    FakeLog& log = fake_log();
    log.selectors.push_back(args);
    zam::IntBlk& blk = zam::intblk();
    const zam::I4View grid = zam::i4view(blk.quart.grid, args.nq);
    const std::span<const double> weights = zam::work_span(args.idmax, args.nq);
    for (std::int64_t n = 1; n <= args.nq; ++n) {
        log.quartets_seen.push_back(grid.get(n));
        log.weights_seen.push_back(weights[std::size_t(grid.get(n) - 1)]);
    }
    // As the buffer planner does: the result buffer first, then scratch
    // that the selector gives back; the result buffer stays reserved.
    const std::int64_t words = result_words(blk.where, args.nq);
    blk.buf.contrbuf = zam::getmem(words);
    blk.buf.primbuf = zam::getmem(words);
    for (double& x : zam::work_span(blk.buf.primbuf, words))
        x = -1.0;
    const std::span<double> result = zam::work_span(blk.buf.contrbuf, words);
    for (std::int64_t w = 0; w < words; ++w)
        result[std::size_t(w)] = fake_value(w);
    zam::retmem(1);
    for (std::int64_t k = 0; k < log.extra_reservations; ++k)
        zam::getmem(1);
    return log.report_empty;
}

inline bool fake_lowsel(const zam::SelectorArgs& args)
{
    ++fake_log().lowsel_calls;
    return fake_selector(args);
}

inline bool fake_gensel(const zam::SelectorArgs& args)
{
    ++fake_log().gensel_calls;
    return fake_selector(args);
}

inline void fake_giaoxpr(const zam::QuartetFilterArgs&)
{
    ++fake_log().giaoxpr_calls;
}

inline void fake_skip1cen(const zam::QuartetFilterArgs&)
{
    ++fake_log().skip1cen_calls;
}

inline const zam::BlockStages& fake_stages()
{
    static constexpr zam::BlockStages stages{fake_pairdat1, fake_pairdat2, fake_lowsel,  fake_lowsel,
                                             fake_gensel,   fake_gensel,   fake_giaoxpr, fake_skip1cen};
    return stages;
}

inline void reset_fakes()
{
    fake_log() = FakeLog{};
}

// One call of calcint2 with the run's tables and the fake stages.
struct Call {
    zam::Calcint2Result result;
    std::int32_t more = 0;
    std::int32_t iend = 0;
};

inline void call(DriverRun& run, std::int64_t s, std::string code, Call& c, double thres = 1.0e-10)
{
    zam::calcint2(s, run.basis.inx, thres, run.dens, code, run.labels, c.result, c.more, c.iend, fake_stages());
}

} // namespace driver_test
