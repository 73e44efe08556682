// The integral pass of the canonical MP2 module when the half-transformed
// integrals of every kept shell pair fit the work array beside the integral
// walk: each integral quartet is computed once, in the walk of one shell
// pair, and transformed into every function pair (mu, lam) it holds,
//   G(a, b) = sum_jl (mu j | lam l) C(j, a) C(l, b)   (units of thresh),
// instead of once for each of up to four shell pairs. The records go to
// `.htr` in the order of the pair-by-pair pass.
#pragma once

#include "jobfiles/neighbours.hpp"
#include "mp2/mp2pass.hpp"

#include <cstdint>
#include <span>

namespace zam {

struct HtrOnceInput {
    const InxTable& inx;
    std::int64_t ncs = 0;
    std::int64_t ncf = 0;
    std::int64_t m = 0; // correlated orbitals, the columns of occu (ncf x m)
    double thresh = 0.0;
    std::span<const std::int32_t> fmap;
    std::span<const double> dsmx; // ncs x ncs screening table
    std::int64_t nsym = 0;
    std::span<const std::int32_t> shell_images;
    std::span<const double> occu;
};

// Words of the transformed store over the shell pairs that pairskip keeps.
std::int64_t htr_once_words(const HtrOnceInput& in);

// Whether the store fits the work array with the least room of the
// integral blocks to spare (as the work array stands).
bool htr_once_fits(const HtrOnceInput& in);

// Whether the transformation of each quartet into its function pairs costs
// less than the integrals it saves.
bool htr_once_pays(const HtrOnceInput& in);

// The pass. Returns false, having written nothing, when the store and the
// least room of the walk do not fit the work array (the caller then runs
// the pair-by-pair pass).
// skipped: kept shell pairs without a record; omitted and retained the
// counters of pairskip.
bool htr_once(const HtrOnceInput& in, int iprint, int unit, HtrScratch& scratch, HtrCounts& counts,
              std::int64_t& skipped, std::int64_t& omitted, std::int64_t& retained);

} // namespace zam
