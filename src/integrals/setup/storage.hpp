// Storage decisions of two-electron integral tasks: whether the Fock builds
// recompute every super-block (full-direct) or keep the integrals of the
// most expensive ones in core or on disk (semi-direct), which super-blocks
// are kept (their prices negated), and the layout of the in-core store.
// storstrat is the storage step of every task set-up (first an estimate of
// the sparsity of the integrals only, then the decision); stordecide is the
// closed-shell SCF's own decision after the set-up.
//
// One unit throughout: a capacity is counted in 8-byte words, one word per
// stored integral and one per stored quartet label set; a megabyte of disk
// is 125,000 words. Plans count quartets and integrals exactly, so the label
// and record arrays they size hold everything the store can put there. The
// task's own decision plans the same way: the sparsity estimate scales only
// the price-level counts that choose the threshold, never the room of the
// store: the estimate can fall short of what survives screening, and label
// room sized from it would be overrun.
#pragma once

#include "core/format.hpp"
#include "core/units.hpp"
#include "integrals/setup/pairblocks.hpp"
#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// Storage control data `fckctl` (module-wide; shared with the Fock build
// and the storage planner).
struct FckCtl {
    double sparsity = 0.0;              // estimated fraction of significant integrals
    std::int64_t minprice = 0;          // lowest super-block price
    std::int64_t maxprice = 0;          // highest super-block price
    std::int64_t ivalues = 0;           // work-array index of the stored values; 0: nothing in core
    std::array<std::int64_t, 4> ilabels{};  // 2-byte label arrays, one entry per stored quartet
    std::int64_t nvalues = 0;           // running counts of the store
    std::array<std::int64_t, 4> irecords{}; // 2-byte record arrays (function counts per record)
    std::int64_t nlabels = 0;
    std::int64_t irecquart = 0;         // 4-byte quartet count per record
    std::int64_t nslots = 0;            // records the record arrays hold
    std::int64_t nrecords = 0;
    std::int64_t ncovered = 0;          // super-blocks the store covers, those without a quartet to keep included
    std::int64_t core_words = 0;        // words of the in-core area the store fills; 0 on disk or full-direct
    // The in-core area is the task's own block of the work array (reserved
    // by the decision because the deck left the store to the SCF), not the
    // area of a memory card: it goes with the task's mark.
    bool own_area = false;
};

FckCtl& fckctl();

// The integer named parameter, 0 when there is none (the storage requests
// of a run without a memory card).
std::int64_t named_or_zero(std::string_view name);

// One list-directed line of the items on a unit (the storage reports).
template <class... A>
void list_line(int unit, const A&... a)
{
    const std::array<io::FmtValue, sizeof...(A)> values{io::FmtValue(a)...};
    io::write_line(unit, io::list_directed(values));
}

inline constexpr std::int64_t nlevels = 15;
inline constexpr std::int64_t words_per_megabyte = 125000;

// Price levels cost(1..15) from the highest price: 0 and the truncated
// fractions 0.001 .. 0.75 of it.
std::array<std::int64_t, nlevels> price_levels(std::int64_t maxprice);

// Sizes of super-block (I, J) as the stores count it.
struct SuperSize {
    std::int64_t nq = 0;   // counted shell quartets
    std::int64_t size = 0; // functions of the four shells multiplied
    std::int64_t ncon = 0; // contractions of the four shells multiplied
    std::int64_t quartets() const { return ncon * nq; }
    std::int64_t integrals() const { return size * ncon * nq; }
};

// sharp: one flag per shell (1 sharp, 0 smooth) of an FTC partition, empty
// when every quartet counts; a quartet counts when at least two of its
// shells are sharp.
SuperSize super_size(const InxTable& inx, const PairBlocks& blocks, std::int64_t bi, std::int64_t bj,
                     std::span<const std::int32_t> sharp);

// Sparsity estimate of a task: from the overlap estimates of all function
// pairs, min(1, 1.8 f^2) with f the fraction of them at or above the square
// root of the threshold. Prints it on the report unit.
double sparsity_estimate(const InxTable& inx, const BasdatTable& basdat, std::int64_t ncs, double threshold,
                         int unit);

// Mean integrals per quartet: the mean of the class means of the
// super-blocks of at most 16 and of at most 256 integrals per quartet;
// one class alone when the other is empty, the overall mean when both are,
// 1 without quartets.
double mean_quartet_size(double na, double qa, double nb, double qb, double n, double q);

// Storage requests of a task set-up: none (full-direct); what the memory
// card allows (core= or disk=); and, for an SCF whose deck chose no store,
// that too, but without a memory-card area the whole integral set is kept
// in a block of the work array when it fits automatic_core_limit.
inline constexpr std::int32_t storage_none = 0;
inline constexpr std::int32_t storage_as_allowed = 1;
inline constexpr std::int32_t storage_whole_if_fits = 2;

// Named integer: 1 when a memory card gave core= or disk= (the deck chose
// the store), 0 or absent when it left the choice to the SCF.
inline constexpr std::string_view store_chosen_key = "coredisk";

// The largest in-core store the SCF reserves by itself, in words: half the
// free part of the work array (the rest for the cycles' own blocks) and
// never more than the run's share of the memory available at its start
// (resident_share_words), as stored integrals, unlike the untouched pages
// of the array, occupy memory.
std::int64_t automatic_core_limit(std::int64_t free_words, std::int64_t share_words);

// Named integer: the memory available when the run's work array was
// allocated, in megabytes (available_memory_bytes; 0 when unknown).
inline constexpr std::string_view available_megabytes_key = "availmb";

// The words an in-core store of every super-block needs: the values, one
// label word per quartet and the slack of the store's layout.
std::int64_t whole_store_words(const InxTable& inx, std::span<const std::int32_t> sharp);

// Forgets a store in the task's own area once that area is released, so
// that nothing later reads the released words as integrals.
void forget_own_store();

// Storage step of a task set-up (after a blocking pass). estimate_only 1:
// only the sparsity estimate and the price range; 0: also the decision,
// which sets scftype. semi: the caller's storage request (above).
void storstrat(const InxTable& inx, const BasdatTable& basdat, std::int64_t ncf, const BlockingResult& range,
               std::int32_t semi, std::string& scftype, std::int32_t estimate_only);

// The closed-shell SCF's decision after the set-up; semi: the `semi`
// option. Writes scftype (and the task's copy).
void stordecide(const InxTable& inx, bool semi, std::string& scftype);

} // namespace zam
