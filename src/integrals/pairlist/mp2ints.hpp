// What the MP2 codes ask of the pair-list integrals: the integral task
// (intinit_mp2), the pair lists of one pair of outer shells (lmp2blks), the
// exchange integrals (i j | k l), i in shell ics, k in shell kcs, j and l
// any function, of a function batch in full ncf x ncf matrices (mp2batch)
// or of the whole shell pair in compact matrices over the functions that
// occur (int_lmp2b), and the small planning helpers kpasses and balbatch.
//
// Values are integrals divided by the threshold. Function numbers are
// 1-based; shell-table words used: 3 functions per contraction, 4 extra
// general contractions, 10 last function, 11 first function minus one.
#pragma once

#include "core/pool.hpp"
#include "integrals/pairlist/calcint2n.hpp"
#include "integrals/pairlist/pairscreen.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "jobfiles/neighbours.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// Sets up the integral task of an MP2 code (task kind 5, or 6 for the
// gradient) with the options of the named integers, no storage.
TwoIntSetup intinit_mp2(double threshold, std::int32_t iforwhat);

// Functions of a shell, every general contraction included.
std::int64_t nfshell(const InxTable& inx, std::int64_t shell);

// map(f) = shell of function f, for the ncs shells.
void mapfunsh(std::span<std::int32_t> map, std::int64_t ncs, const InxTable& inx);

struct Lmp2Blocks {
    std::int64_t nblocks = 0; // quartet blocks
    std::int64_t labels = 0;  // integers of the label array of the largest one
};

// Shell blocks, pair blocks and the quartet-block list of the quartets
// (ics, any | kcs, any); everything reserved stays for the caller's mark.
// The task kind in intctl is handed to the blocking; `timeblks` grows.
Lmp2Blocks lmp2blks(const InxTable& inx, std::int64_t ics, std::int64_t kcs);

// Every piece with integrals of every quartet block of the pair lists of
// (ics, kcs): use(result, labels) while the piece lies in the work array.
// `screen` and `iforwhat` name the consumer to the screening and the
// blocking ("mp2 " with 5 for integrals, "mp2d" with 6 for derivatives),
// `where` to calcint2_n; ds is the ncs x ncs screening table. Blocks that
// would not fit the free array come in pieces that do. Everything reserved
// is released before it returns.
template <class Use>
void each_pair_piece(const InxTable& inx, double thresh, std::int64_t ics, std::int64_t kcs,
                     std::span<const double> ds, std::string_view screen, std::int32_t iforwhat,
                     std::string_view where, Use&& use)
{
    IntCtl& ctl = intctl();
    ctl.screen = std::string(screen);
    mp2scr() = {ics, kcs};
    mmark();
    ctl.iforwhat = iforwhat;
    const Lmp2Blocks lists = lmp2blks(inx, ics, kcs);
    const std::int64_t nlab = std::max<std::int64_t>(lists.labels, 1);
    const I4View labels = i4view(getimem(nlab), nlab);
    for (std::int64_t q = 1; q <= lists.nblocks; ++q) {
        dmax_find_4b(q, ds, ctl.ncs, screen);
        bool more = false;
        do {
            std::string named(where);
            Calcint2Result result;
            calcint2_n(q, inx, thresh, ds, named, labels, result, more);
            if (result.ncomp >= 1)
                use(static_cast<const Calcint2Result&>(result), labels);
        } while (more);
    }
    retmark();
}

// The flags of mp2batch: per function j the column flag (turned into
// list_j), per function l the row flag (list_l), and the cleared flags;
// ncf integers each.
struct BatchLists {
    std::span<std::int32_t> cols;
    std::span<std::int32_t> rows;
    std::span<std::int32_t> cleared;
};

struct BatchResult {
    std::int64_t nint = 0; // integrals computed
    std::int64_t nj = 0;   // length of list_j (in lists.cols)
    std::int64_t nl = 0;   // length of list_l (in lists.rows)
};

// B(l, j, k - kfirst + 1, i - ifirst + 1) = (i j | k l) / t, l fastest,
// for i in ifirst..ilast (of shell ics), k in kfirst..klast (of kcs).
// Only columns j that integrals touch are written (cleared first); B must
// hold ni nk ncf ncf doubles (fatal otherwise). dsmx: the ncs x ncs
// screening table. A negative print flag prints every matrix.
BatchResult mp2batch(const InxTable& inx, double thresh, std::int64_t ics, std::int64_t ifirst, std::int64_t ilast,
                     std::int64_t kcs, std::int64_t kfirst, std::int64_t klast, std::span<const std::int32_t> fmap,
                     std::span<const double> dsmx, std::int32_t iprint, std::span<double> b, const BatchLists& lists);

// The caller's buffers of int_lmp2b: the item list (six 2-byte integers
// per record: j, l, kfirst, klast, ifirst, ilast), the value stream, and
// the two function maps (ncf integers each).
struct Lmp2Buffers {
    std::span<std::int16_t> items;
    std::span<double> values;
    std::span<std::int32_t> map_j;
    std::span<std::int32_t> map_l;
    // false: a buffer too small ends the call (result.overflow) instead of
    // the run, so that the caller can name a work array that holds it.
    bool stop_on_overflow = true;
    // true: when the value stream holds ncf x ncf words per (k, i), the
    // matrices may stay there as planes (result.planes) instead of being
    // copied into X, for a consumer that reads them in place.
    bool planes = false;
};

struct Lmp2Result {
    std::int64_t nint = 0;
    std::int64_t nj = 0;
    std::int64_t nl = 0;
    std::int64_t nitems = 0;
    std::int64_t nvalues = 0;
    bool overflow = false;
    // The matrices are in the value stream, X untouched: the plane of (i, k)
    // starts at ncf^2 ((k - first(kcs)) + n(kcs) (i - first(ics))) and
    // holds (i j | k l) / t, j = list_j(j'), l = list_l(l'), at j' + ncf l'
    // (0-based j', l'), j' < nj and l' < nl.
    bool planes = false;
};

// What int_lmp2b stores for the pair (ics, kcs): item records, values and
// the words of the exchange matrices X, counted by a walk that keeps none.
struct Lmp2Count {
    std::int64_t nitems = 0, nvalues = 0, xwords = 0;
};
Lmp2Count int_lmp2b_count(const InxTable& inx, double thresh, std::int64_t ics, std::int64_t kcs,
                          std::span<const std::int32_t> fmap, std::span<const double> dsmx);

// The least part q of the BIG layout (item records in q words, read as 4q
// 2-byte integers, the value stream and X 4q words each) that holds a
// pair's count without overflow.
std::int64_t lmp2b_part(const Lmp2Count& count);

// X(l', j', k - first(kcs) + 1, i - first(ics) + 1) = (i j | k l) / t with
// j = list_j(j'), l = list_l(l') in order of first appearance. With no
// integral X and the lists stay as they were (result.nint = 0). A full
// item list or value stream (a count that reaches its capacity) prints
// " memory problems :" and ends the run ("int_lmp2b", "overflow"); so does
// an X too small for nl nj n(ics) n(kcs). Without stop_on_overflow either
// returns result.overflow instead, X and the lists left as they are. With
// buffers.planes the matrices may instead stay in the value stream
// (result.planes). A negative print flag prints X.
Lmp2Result int_lmp2b(const InxTable& inx, double thresh, std::int64_t ics, std::int64_t kcs,
                     std::span<const std::int32_t> fmap, std::span<const double> dsmx, std::int32_t iprint,
                     std::span<double> x, std::span<std::int32_t> list_l, std::span<std::int32_t> list_j,
                     const Lmp2Buffers& buffers);

// Words the integral walk over the pair lists of (ics, kcs) takes from the
// first free word on, whatever function batch it fills: the walk is done
// once, keeping no value. The blocks of high angular momenta take more than
// any fixed reserve, so the passes are planned on this.
std::int64_t mp2walk_need(const InxTable& inx, double thresh, std::int64_t ics, std::int64_t kcs,
                          std::span<const double> dsmx);

// The least room kept for the integral walk of a shell pair.
inline constexpr std::int64_t walk_reserve_floor = 999998;

// Words of the half transformation over m correlated orbitals of an
// n-function basis that the passes leave standing.
constexpr std::int64_t pass_tables(std::int64_t n, std::int64_t m)
{
    return m * m / 2 + m * m / 8 + n * m;
}

// Prints on the output unit (named integer `iout`) how many passes the
// ncf x ncf matrices of the largest shell pairs need when the free work
// array cannot hold them at once; nothing when they fit or when not even
// one matrix fits.
void kpasses(const InxTable& inx, std::int64_t ncs, std::int64_t ncf, std::int64_t nact);

// The smallest batch size nper that gives the same number of batches of
// ntot; nper >= 1 (fatal otherwise).
void balbatch(std::int64_t& nper, std::int64_t ntot);

} // namespace zam
