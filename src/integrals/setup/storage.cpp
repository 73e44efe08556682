// Storage decisions of integral tasks (see storage.hpp). Owns `fckctl`.
// Super-blocks, pair blocks, shells and price levels are 1-based.
#include "integrals/setup/storage.hpp"

#include "core/errors.hpp"
#include "core/machine_memory.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/int_state.hpp"
#include "integrals/setup/ovlest.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace zam {

namespace {

// The levels rise from 0, so the integral counts tallied above them never grow with the index. The
// threshold searches in decide take the first level that fits and depend on this order. A list
// shorter than nlevels would still compile, with zeros filled in at the end, and break it.
inline constexpr std::array<double, nlevels> level_fraction = {
    0.0, 0.001, 0.003, 0.005, 0.007, 0.01, 0.015, 0.03, 0.05, 0.075, 0.1, 0.15, 0.25, 0.5, 0.75};
// A smaller "incore" request counts as none. The minimum applies to the named request only: an
// area that decide reserves for the whole integral set may be smaller.
inline constexpr std::int64_t min_incore_words = 2000000;
inline constexpr std::int64_t min_indisk_megabytes = 100;
// Bytes in a binary megabyte, used for the memory available to the run. Disk requests are
// converted with words_per_megabyte instead, which is 1,000,000 bytes, so the two must not be
// interchanged.
inline constexpr std::int64_t megabyte = 1024 * 1024;
// Largest value of a signed 2-byte integer, the width of a stored function label.
inline constexpr std::int64_t max_stored_functions = 32767;


// Shell flags of the FTC partition; empty when every quartet counts.
std::vector<std::int32_t> sharp_flags(std::int64_t ncs)
{
    int present = 0;
    // An absent "ftc0" is registered as 0, so the lookup below finds the name in either case. The
    // value 0 means no partition and leaves the flags empty, which super_size takes as counting
    // every quartet.
    tstival("ftc0", present);
    if (present != 1)
        setival("ftc0", 0);
    const std::int64_t ftc0 = igetival("ftc0");
    std::vector<std::int32_t> flags;
    if (ftc0 != 0) {
        const I4View view = i4view(ftc0, ncs);
        for (std::int64_t shell = 1; shell <= ncs; ++shell)
            flags.push_back(view.get(shell));
    }
    return flags;
}

// Tallies of the price levels (and of the super-block cost levels of a task).
struct Tally {
    // count[k] estimates the integrals in super-blocks priced strictly above cost[k]; costcount
    // pairs with costlevel in the same way. These are scaled estimates, while Plan holds exact
    // counts.
    std::array<std::int64_t, nlevels> cost{};
    std::array<double, nlevels> count{};
    std::array<double, nlevels> costlevel{};
    std::array<double, nlevels> costcount{};
    double r = 1.0;
};

// Walks the lower triangle of pair-block pairs and adds each super-block's estimated integrals to
// every level it exceeds. Prices must not carry the negative mark of a kept super-block, or those
// blocks would drop out of all counts.
Tally tally(const InxTable& inx, const PairBlocks& blocks, std::span<const std::int32_t> sharp, double sparsity,
            std::int64_t maxprice, double maxcost)
{
    const IntCtl& ctl = intctl();
    const std::int64_t nsuper = blocks.npb * (blocks.npb + 1) / 2;
    const I4View price = i4view(ctl.iprice, nsuper);
    // The costs start nsuper words after the prices in the same reservation, so both tables must
    // be sized with the same number of pair blocks.
    const std::span<double> supercost = work_span(ctl.iprice + nsuper, nsuper);
    Tally t;
    t.cost = price_levels(maxprice);
    for (std::int64_t k = 0; k < nlevels; ++k)
        t.costlevel[std::size_t(k)] = maxcost * level_fraction[std::size_t(k)];
    double na = 0, qa = 0, nb = 0, qb = 0, nall = 0, qall = 0;
    for (std::int64_t bi = 1; bi <= blocks.npb; ++bi)
        for (std::int64_t bj = 1; bj <= bi; ++bj) {
            // Triangular 1-based index: super-block (3,2) is 3 + 2 = 5. The tables of prices,
            // costs and small-block counts all use this order.
            const std::int64_t s = bi * (bi - 1) / 2 + bj;
            const SuperSize sz = super_size(inx, blocks, bi, bj, sharp);
            // The sparsity scales quartets and integrals alike, so it cancels in the mean size r
            // and affects only the level counts.
            const double q = double(sz.quartets()) * sparsity;
            const double n = double(sz.size) * q;
            nall += n;
            qall += q;
            if (sz.size <= 16) {
                na += n;
                qa += q;
            }
            // Not an alternative to the test above: a super-block of at most 16 functions enters
            // both classes, so small quartets weigh more in the mean.
            if (sz.size <= 256) {
                nb += n;
                qb += q;
            }
            for (std::size_t k = 0; k < std::size_t(nlevels); ++k) {
                if (price.get(s) > t.cost[k])
                    t.count[k] += n;
                if (supercost[std::size_t(s - 1)] > t.costlevel[k])
                    t.costcount[k] += n;
            }
        }
    t.r = mean_quartet_size(na, qa, nb, qb, nall, qall);
    return t;
}

// Choice of the super-blocks to keep, with exact counts; prices of the kept
// ones negated.
struct Plan {
    // Words taken so far, one per integral and one per quartet; fits compares this running sum
    // with the capacity.
    std::int64_t used = 0;
    double stored_integrals = 0;
    double stored_quartets = 0;
    std::int64_t records = 0; // stored quartet blocks, one record each
};

// Chooses greedily in two passes. The first keeps super-blocks priced above the threshold while
// they fit; the second fills the remaining room with any others that fit, in index order and
// whatever their price. The threshold therefore gives precedence to expensive blocks but does not
// bar cheap ones. The tables behind "integbl" and "iqrtsbl" must be reserved before the call.
Plan plan(const InxTable& inx, const PairBlocks& blocks, std::span<const std::int32_t> sharp,
          std::string_view mode, std::int64_t capacity, std::int64_t threshold, std::string_view heading, int unit)
{
    const IntCtl& ctl = intctl();
    const std::int64_t nsuper = blocks.npb * (blocks.npb + 1) / 2;
    const I4View price = i4view(ctl.iprice, nsuper);
    const I4View nsub = i4view(ctl.insub, nsuper);
    const std::span<double> integbl = work_span(igetival("integbl"), nsuper);
    const std::span<double> iqrtsbl = work_span(igetival("iqrtsbl"), nsuper);
    struct Sums {
        double integrals = 0, quartets = 0;
        std::int64_t blocks = 0, qblocks = 0;
    } total, stored, recomputed;
    Plan p;
    std::int64_t nstored = 0;
    std::vector<SuperSize> sizes;
    // Filled in the order of the triangular index, so that entry s - 1 belongs to super-block s.
    // With flags the quartet count is a double loop over pairs, so each size is computed once and
    // reused by both passes.
    for (std::int64_t bi = 1; bi <= blocks.npb; ++bi)
        for (std::int64_t bj = 1; bj <= bi; ++bj)
            sizes.push_back(super_size(inx, blocks, bi, bj, sharp));
    auto store = [&](std::int64_t s, Sums& into) {
        const SuperSize& sz = sizes[std::size_t(s - 1)];
        p.used += sz.integrals() + sz.quartets();
        // The sign is the record of the choice: a negative price marks a kept super-block. Storing
        // the same one twice would turn the price positive again and count its words double.
        price.set(s, -price.get(s));
        into.integrals += double(sz.integrals());
        into.quartets += double(sz.quartets());
        ++nstored;
        // An empty super-block can be marked as kept and counts in nstored, but it adds no block
        // or record to the report.
        if (sz.quartets() > 0) {
            ++into.blocks;
            into.qblocks += nsub.get(s);
        }
    };
    auto fits = [&](std::int64_t s) {
        const SuperSize& sz = sizes[std::size_t(s - 1)];
        // The comparison is strict, so the plan stays at least one word below the capacity. A
        // block that is too large is skipped, and later smaller ones may still fit.
        return p.used + sz.integrals() + sz.quartets() < capacity;
    };
    for (std::int64_t s = 1; s <= nsuper; ++s) {
        const SuperSize& sz = sizes[std::size_t(s - 1)];
        const bool nonempty = sz.quartets() > 0;
        integbl[std::size_t(s - 1)] = double(sz.integrals());
        iqrtsbl[std::size_t(s - 1)] = double(sz.quartets());
        total.integrals += double(sz.integrals());
        total.quartets += double(sz.quartets());
        if (nonempty) {
            ++total.blocks;
            total.qblocks += nsub.get(s);
        }
        if (price.get(s) > threshold && fits(s)) {
            store(s, stored);
        } else {
            recomputed.integrals += double(sz.integrals());
            recomputed.quartets += double(sz.quartets());
            if (nonempty) {
                ++recomputed.blocks;
                recomputed.qblocks += nsub.get(s);
            }
        }
    }
    if (nstored < nsuper && blocks.npb > 0)
        for (std::int64_t s = 1; s <= nsuper; ++s) {
            // Kept super-blocks have negative prices by now and are skipped here. A price of 0 is
            // skipped too, as negation could not mark it.
            if (price.get(s) <= 0 || !fits(s))
                continue;
            const SuperSize& sz = sizes[std::size_t(s - 1)];
            // The first pass booked this super-block as recomputed, so its share is taken back
            // before store adds it to the stored sums; total stays the sum of both.
            recomputed.integrals -= double(sz.integrals());
            recomputed.quartets -= double(sz.quartets());
            if (sz.quartets() > 0) {
                --recomputed.blocks;
                recomputed.qblocks -= nsub.get(s);
            }
            store(s, stored);
        }
    p.stored_integrals = stored.integrals;
    p.stored_quartets = stored.quartets;
    p.records = stored.qblocks;

    io::write_line(unit, "");
    io::write_line(unit, std::string(heading));
    io::write_line(unit, "");
    const std::string m(mode);
    io::writef(unit, "(A,I15)", " Total number of big blocks =", total.blocks);
    io::writef(unit, "(A,I15)", "  " + m + " stored big blocks =", stored.blocks);
    io::writef(unit, "(A,I15)", "    recalculated big blocks =", recomputed.blocks);
    io::write_line(unit, "");
    io::writef(unit, "(A,I15)", " Total number of small blks =", total.qblocks);
    io::writef(unit, "(A,I15)", "          stored small blks =", stored.qblocks);
    io::writef(unit, "(A,I15)", "    recalculated small blks =", recomputed.qblocks);
    io::write_line(unit, "");
    io::writef(unit, "(A,F15.0)", " Total number of integrals  =", total.integrals);
    io::writef(unit, "(A,F15.0)", "          stored integrals  =", stored.integrals);
    io::writef(unit, "(A,F15.0)", "    recalculated integrals  =", recomputed.integrals);
    io::write_line(unit, "");
    io::writef(unit, "(A,F15.0)", " Total number of quartests  =", total.quartets);
    io::writef(unit, "(A,F15.0)", "          stored quartests  =", stored.quartets);
    io::writef(unit, "(A,F15.0)", "    recalculated quartests  =", recomputed.quartets);
    io::write_line(unit, "");
    return p;
}

void set_mode(std::string& scftype, std::string_view mode)
{
    // The caller's string and the task's copy are written together, so the two cannot disagree
    // after a decision.
    scftype = std::string(mode);
    inttask().scftype = scftype;
}

// The decision proper, shared by the SCF's decision and the task's.
void decide(const InxTable& inx, std::span<const std::int32_t> sharp, const Tally& t, std::int32_t request,
            std::string& scftype, std::string_view heading)
{
    FckCtl& fck = fckctl();
    const std::int32_t kind = intctl().iforwhat;
    // Cleared ahead of every return, so a full-direct or disk decision leaves no in-core area on
    // record.
    fck.core_words = 0;
    fck.own_area = false;
    if (request == storage_none || (kind != 1 && kind != 2 && kind != 11)) {
        set_mode(scftype, "full-direct");
        fck.ivalues = 0;
        return;
    }
    std::int64_t incore = named_or_zero("incore");
    const std::int64_t indisk = named_or_zero("indisk");
    bool core = incore >= min_incore_words;
    const bool disk = indisk >= min_indisk_megabytes;
    const std::int64_t nslv = std::max<std::int64_t>(1, named_or_zero("nslv"));

    // The old layout is dropped before a new choice. Only the in-core branch sets ivalues again,
    // so it stays 0 for a disk store.
    fck.ivalues = 0;
    fck.ilabels = {};
    fck.irecords = {};
    fck.irecquart = 0;
    fck.nslots = 0;
    std::int64_t area = core ? igetival("incorex") : 0;
    // A deck that gave no store leaves it to the SCF: the whole set in a
    // block of the work array when it fits, else full-direct without a word
    // (nothing was asked that could not be had).
    if (!core && !disk && request == storage_whole_if_fits && nslv == 1 &&
        named_or_zero("ncf") <= max_stored_functions) {
        const std::int64_t words = whole_store_words(inx, sharp);
        // A reservation of zero words yields the next free index and is released at once. With
        // 1-based indices, an array of 1000 words whose next index is 301 has 700 free.
        const std::int64_t next = getmem(0);
        retmem(1);
        const std::int64_t free_words = work_pool().length - (next - 1);
        const std::int64_t share =
            resident_share_words(named_or_zero(available_megabytes_key) * megabyte, named_or_zero("ncpus"));
        const std::int64_t limit = automatic_core_limit(free_words, share);
        io::write_line(named_or_zero("iout"), " In-core integral limit: " + std::to_string(limit) + " words (" +
                                                  std::to_string(named_or_zero(available_megabytes_key)) +
                                                  " MB available at the start of the run, a share for each of " +
                                                  std::to_string(std::max<std::int64_t>(1, named_or_zero("ncpus"))) +
                                                  " cores)");
        if (words <= limit) {
            // From here the reserved block is handled like a memory-card area. Its size includes
            // the layout slack, so the capacity exceeds the words of the whole set and fits turns
            // no super-block away.
            incore = words;
            area = getmem(words);
            core = true;
            fck.own_area = true;
        }
    }
    // Words available, and the integrals they hold when every quartet also
    // keeps one word of labels.
    const std::int64_t core_words = core ? (incore - 4) * nslv : 0;
    const std::int64_t disk_words = disk ? indisk * words_per_megabyte * nslv : 0;
    // A quartet of r integrals takes r + 1 words with its label word. With r = 16, a store of
    // 1,000,000 words holds about 941,176 integrals.
    const double share = t.r / (t.r + 1.0);
    const double core_capacity = double(core_words) * share;
    const double disk_capacity = double(disk_words) * share;

    if (!core && !disk) {
        set_mode(scftype, "full-direct");
        return;
    }
    // The stores label a quartet by its first functions in 2 bytes.
    if (named_or_zero("ncf") > max_stored_functions) {
        warnmsg("storage", "**WARNING** too many basis functions for stored integrals: full-direct",
                named_or_zero("ncf"), max_stored_functions);
        set_mode(scftype, "full-direct");
        return;
    }
    set_mode(scftype, "semi-direct");

    const PairBlocks blocks = pair_blocks();
    const std::int64_t nsuper = blocks.npb * (blocks.npb + 1) / 2;
    // Both tables are reserved and named before plan, which finds them by name and fills an entry
    // for every super-block, kept or not.
    setival("integbl", std::int32_t(getmem(std::max<std::int64_t>(1, nsuper))));
    setival("iqrtsbl", std::int32_t(getmem(std::max<std::int64_t>(1, nsuper))));

    const int unit = inttask().istat;
    for (std::size_t k = 0; k < std::size_t(nlevels); ++k)
        io::writef(unit, "(A,F8.0,1X,F15.0)", "  number of integ. more expensive than ", double(t.cost[k]),
                   t.count[k]);
    const std::int64_t maxprice = fck.maxprice;
    std::int64_t core_threshold = maxprice;
    for (std::size_t k = 0; k < std::size_t(nlevels); ++k)
        if (core_capacity > t.count[k]) {
            // One level below the first whose estimated count fits, so slightly more than the
            // capacity is offered and fits trims it. If level 3 is the first to fit, the threshold
            // is cost[2]. When none fits, it stays at the highest price and the first pass keeps
            // nothing.
            core_threshold = t.cost[k == 0 ? 0 : k - 1];
            break;
        }
    std::int64_t disk_threshold = maxprice;
    for (std::size_t k = 0; k < std::size_t(nlevels); ++k)
        if (disk_capacity > t.count[k]) {
            // The disk store takes the fitting level itself, not the one below.
            disk_threshold = t.cost[k];
            break;
        }
    const std::string hyphens(48, '-');
    list_line(unit, hyphens);
    list_line(unit, "store in-core more expensive than :", core_threshold);
    list_line(unit, "store on-disk more expensive than :", disk_threshold);
    list_line(unit, hyphens);

    // In core takes precedence: when both stores were requested, the disk branch is not reached.
    if (core) {
        const Plan p = plan(inx, blocks, sharp, "in_core", core_words, core_threshold, heading, unit);
        const std::int64_t incorex = area;
        const std::int64_t labels = std::int64_t(p.stored_quartets) / nslv + 1 + nslv;
        // Four 2-byte labels share a word, and the extra word per array rounds up. For 1000
        // quartets and nslv = 1, labels is 1002 and quarter 250, so each array has 251 words, or
        // 1004 entries, and the values start 1004 words into the area.
        const std::int64_t quarter = labels / 4;
        for (std::int64_t a = 0; a < 4; ++a)
            fck.ilabels[std::size_t(a)] = incorex + a * (quarter + 1);
        fck.ivalues = incorex + 4 * (quarter + 1);
        // One slot per super-block: the planner's second phase may store
        // super-blocks this plan left out.
        const std::int64_t records = std::max<std::int64_t>({1, p.records, nsuper});
        for (std::int64_t a = 0; a < 4; ++a)
            fck.irecords[std::size_t(a)] = gethmem(records);
        fck.irecquart = getimem2(records);
        fck.nslots = records;
        fck.core_words = incore;
        // What is left for values after the four label arrays, less four more words. With
        // 2,000,000 words and quarter = 250 this is 1,998,992.
        setival("intmem", std::int32_t(incore - 4 * quarter - 8));
        return;
    }
    plan(inx, blocks, sharp, "on_disk", disk_words, disk_threshold, heading, unit);
    // On disk "intmem" is in megabytes, not words: nine tenths of the request, truncated, so 105
    // gives 94.
    setival("intmem", std::int32_t(std::trunc(0.9 * double(indisk))));
}

} // namespace

std::int64_t automatic_core_limit(std::int64_t free_words, std::int64_t share_words)
{
    // The store's sizes travel as 4-byte named integers.
    constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max() - 64;
    // The subtraction of 64 keeps the size inside a 4-byte integer. A negative or zero bound gives
    // 0, which refuses every store, because whole_store_words returns at least its slack of 64.
    return std::max<std::int64_t>(0, std::min({free_words / 2, share_words, largest}));
}

// Adds the same words per super-block as plan does when it stores one. The flags must be those
// later passed to plan, or the reserved area and the planned contents would not match.
std::int64_t whole_store_words(const InxTable& inx, std::span<const std::int32_t> sharp)
{
    // Beyond the values and labels: the 4 words the capacity keeps back,
    // the label arrays' rounding and the 8 words of the value area's end.
    constexpr std::int64_t layout_slack = 64;
    const PairBlocks blocks = pair_blocks();
    std::int64_t words = layout_slack;
    for (std::int64_t bi = 1; bi <= blocks.npb; ++bi)
        for (std::int64_t bj = 1; bj <= bi; ++bj) {
            const SuperSize sz = super_size(inx, blocks, bi, bj, sharp);
            words += sz.integrals() + sz.quartets();
        }
    return words;
}

void forget_own_store()
{
    // Releases no memory itself. A memory-card area is left untouched, as are the sparsity and
    // price range, and a second call finds own_area false and returns.
    FckCtl& fck = fckctl();
    if (!fck.own_area)
        return;
    fck.ivalues = 0;
    fck.ilabels = {};
    fck.irecords = {};
    fck.irecquart = 0;
    fck.nslots = 0;
    fck.nvalues = 0;
    fck.nlabels = 0;
    fck.nrecords = 0;
    fck.ncovered = 0;
    fck.core_words = 0;
    fck.own_area = false;
}

std::int64_t named_or_zero(std::string_view name)
{
    // Callers cannot tell an absent name from a stored 0; both read as no request.
    int present = 0;
    tstival(name, present);
    return present == 1 ? igetival(name) : 0;
}

FckCtl& fckctl()
{
    // Built on the first call and kept to the end of the program, so every caller shares one
    // object and references to it stay valid.
    static FckCtl area;
    return area;
}

std::array<std::int64_t, nlevels> price_levels(std::int64_t maxprice)
{
    std::array<std::int64_t, nlevels> cost{};
    // Truncation can make levels coincide: with a highest price of 50 the first seven are 0 and
    // the eighth is 1. Equal levels have equal counts, so the threshold search still works.
    for (std::size_t k = 1; k < std::size_t(nlevels); ++k)
        cost[k] = std::int64_t(double(maxprice) * level_fraction[k]);
    return cost;
}

SuperSize super_size(const InxTable& inx, const PairBlocks& blocks, std::int64_t bi, std::int64_t bj,
                     std::span<const std::int32_t> sharp)
{
    SuperSize sz;
    const std::int64_t pi = blocks.count(bi);
    const std::int64_t pj = blocks.count(bj);
    // An empty pair block has no first pair to read the shell sizes from; the zero counts returned
    // here make the super-block empty for every caller.
    if (pi < 1 || pj < 1)
        return sz;
    if (sharp.empty()) {
        // On the diagonal, pair p meets only pairs q <= p: 4 pairs give 10 quartets, while blocks
        // of 4 and 3 pairs give 12.
        sz.nq = bi == bj ? pi * (pi + 1) / 2 : pi * pj;
    } else {
        auto flag = [&](std::int64_t block, std::int64_t k) {
            const std::int64_t pair = blocks.pair(block, k);
            return sharp[std::size_t(blocks.pairsh1.get(pair) - 1)] + sharp[std::size_t(blocks.pairsh2.get(pair) - 1)];
        };
        for (std::int64_t p = 1; p <= pi; ++p)
            for (std::int64_t q = 1; q <= (bi == bj ? p : pj); ++q)
                if (flag(bi, p) + flag(bj, q) >= 2)
                    ++sz.nq;
    }
    // The first pair stands for its whole block. The products hold only because all pairs of a
    // block share their shell sizes and contraction counts; mixed blocks would give wrong store
    // sizes.
    const std::int64_t first_i = blocks.pair(bi, 1);
    const std::int64_t first_j = blocks.pair(bj, 1);
    const std::array<std::int64_t, 4> shells = {blocks.pairsh1.get(first_i), blocks.pairsh2.get(first_i),
                                                blocks.pairsh1.get(first_j), blocks.pairsh2.get(first_j)};
    sz.size = 1;
    sz.ncon = 1;
    for (const std::int64_t shell : shells) {
        sz.size *= inx.get(shell, 3);
        // Column 4 holds the number of contractions beyond the first, hence the added 1.
        sz.ncon *= inx.get(shell, 4) + 1;
    }
    return sz;
}

double mean_quartet_size(double na, double qa, double nb, double qb, double n, double q)
{
    // With na/qa = 800/100 = 8 and nb/qb = 3800/200 = 19 the result is 13.5. Each division is
    // guarded by its own quartet count, so empty classes cannot yield a NaN.
    if (qa > 0 && qb > 0)
        return (na / qa + nb / qb) / 2.0;
    if (qa > 0)
        return na / qa;
    if (qb > 0)
        return nb / qb;
    if (q > 0)
        return n / q;
    return 1.0;
}

double sparsity_estimate(const InxTable& inx, const BasdatTable& basdat, std::int64_t ncs, double threshold,
                         int unit)
{
    const std::int64_t m = ovlest_nfunc(inx, ncs);
    const std::int64_t npairs = std::max<std::int64_t>(1, m * (m + 1) / 2);
    // Scratch space for the packed function pairs; it is released as soon as the fraction is
    // known, before anything else is reserved.
    const std::span<double> x = work_span(getmem(npairs), npairs);
    std::ranges::fill(x, 0.0);
    pairovl(x, inx, basdat, ncs);
    const double fraction = ovl_fraction(x, std::sqrt(threshold));
    retmem(1);
    // The fraction is squared because a quartet joins two pairs. A fraction of 0.5 gives 0.45,
    // while 0.8 would give 1.152 and is cut to 1.
    const double estimate = std::min(1.0, 1.8 * fraction * fraction);
    io::write_line(unit, "");
    io::writef(unit, "(A,F5.2)", " estimated sparsity of integrals =", estimate);
    io::write_line(unit, "");
    return estimate;
}

void storstrat(const InxTable& inx, const BasdatTable& basdat, std::int64_t ncf, const BlockingResult& range,
               std::int32_t semi, std::string& scftype, std::int32_t estimate_only)
{
    (void)ncf; // the function count follows from the shells
    FckCtl& fck = fckctl();
    // Stored before the early return, because stordecide later reads the highest price and the
    // sparsity from here even when this call made only the estimate.
    fck.minprice = range.minprice;
    fck.maxprice = range.maxprice;
    const IntCtl& ctl = intctl();
    const int unit = inttask().istat;
    const double estimate = sparsity_estimate(inx, basdat, ctl.ncs, ctl.thrint, unit);
    fck.sparsity = std::min(1.0, estimate * blksym().symfac);
    if (estimate_only == 1)
        return;

    const PairBlocks blocks = pair_blocks();
    // Without flags every quartet counts. The same empty list goes to decide, so the tally and the
    // plan cover the same quartets.
    const Tally t = tally(inx, blocks, {}, fck.sparsity, range.maxprice, range.maxcost);
    const std::string dots(72, '.');
    io::write_line(unit, dots);
    io::write_line(unit, " Integral statistics                           ");
    io::write_line(unit, "");
    io::writef(unit, "(A,F18.0)", "  total number of integrals to calc.=", t.count[0]);
    io::writef(unit, "(A,I3,A,I6)", "  computational cost/integral : min.=", range.minprice, " , max=", range.maxprice);
    io::writef(unit, "(A,F15.0,A,F15.0)", "  computational cost/big-block: min.=", range.mincost, " max=",
               range.maxcost);
    io::write_line(unit, dots);
    decide(inx, {}, t, semi, scftype, "   Prediction for integral storage ");
}

void stordecide(const InxTable& inx, bool semi, std::string& scftype)
{
    const IntCtl& ctl = intctl();
    const std::int64_t nsuper = ctl.nbl2 * (ctl.nbl2 + 1) / 2;
    const I4View price = i4view(ctl.iprice, nsuper);
    // An earlier decision may have left kept super-blocks negative. The marks are removed before
    // the tally, which counts only prices above a level, and before plan, which would take them as
    // already stored.
    for (std::int64_t s = 1; s <= nsuper; ++s)
        price.set(s, std::abs(price.get(s)));
    const std::vector<std::int32_t> sharp = sharp_flags(ctl.ncs);
    const PairBlocks blocks = pair_blocks();
    const FckCtl& fck = fckctl();
    const Tally t = tally(inx, blocks, sharp, fck.sparsity, fck.maxprice, 0.0);
    // The request is never storage_whole_if_fits, so this decision reserves no area of its own:
    // without a sufficient core or disk request it ends full-direct.
    decide(inx, sharp, t, semi ? storage_as_allowed : storage_none, scftype,
           "Prediction for non-FTC integral storage ");
}

} // namespace zam
