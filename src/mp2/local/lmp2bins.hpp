// The bin sort of local MP2: one pass over the `.htr` records that builds
// the local domains of the correlated orbitals and of the non-diagonal
// strong pairs, completes the integrals by the symmetry images the half
// transformation left out, and sorts them by symmetry-unique strong pair
// into the records of the `.bins` files.
//
// Bin record: B 32-bit words, per entry a value word (units of the integral
// threshold) and an index word (low half the function of the larger orbital
// number of the pair, high half that of the smaller one); after the last
// entry of a bin that is not full two zero words. The n-th record written
// (from 1) goes to unit U_b + (n - 1) / H_b as record (n - 1) mod H_b + 1.
#pragma once

#include "mp2/local/newtransloc.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Sizes of the sort: entries per bin from the free words and the records of
// the integral file; fatal "bin too small" (label "lmp2trans") below 100.
struct BinPlan {
    std::int64_t estimated = 0; // stored entries, n_e
    std::int64_t e1 = 0, e2 = 0;
    std::int64_t entries = 0;   // E
};
BinPlan lmp2_bin_plan(std::int64_t free_words, std::int64_t nbins, std::int64_t records, std::int64_t nval);

// The pass itself (run tables in, domains out): bins are written through
// bin_files(); binbuf holds B x nbins words and fill nbins counts.
void phase1(Lmp2Run& run, BinSort& sort, std::span<std::int32_t> binbuf, std::span<std::int32_t> fill);

// The phase of the driver: plan, files, phase1, deletion of the `.htr`
// files. The sort state goes to run.bins.
void lmp2binsort(Lmp2Run& run);

} // namespace zam
