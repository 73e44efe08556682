// The integral phase of local MP2: the two-electron integrals of every
// symmetry-unique shell pair, computed with the pair-list integrals of the
// MP2 codes and half-transformed at once into the records of the `.htr`
// files (mp2/local/lmp2htr.hpp), which the bin sort then reads.
//
// Two memory plans: BIG (the default) computes a whole shell pair with
// int_lmp2b into buffers sized from the free work array; SMAL (the card's
// `smal`) computes it with mp2batch in full ncf x ncf blocks, in as many
// passes over the functions of the two shells as the free work array needs.
#pragma once

#include "mp2/local/newtransloc.hpp"
#include "mp2/mp2pass.hpp"

#include <cstdint>

namespace zam {

// Block, integral buffer and per-call scratch of the BIG plan from the free
// words above the top of the work array: nine parts of what is left after
// 6 ncf^2 + lmp2_big_reserve words. Negative when nothing is left.
std::int64_t lmp2_big_block(std::int64_t lcore, std::int64_t top, std::int64_t ncf);

// The phase: `.htr` files, integral task, symmetry off for the integral
// package, the shell-pair loop under the BIG or SMAL plan, the closing record
// and the statistics. The record count and the records per file go to
// run.htr. The work array keeps what the phase reserved (the driver's mark
// releases it).
void lmp2ints(Lmp2Run& run);

} // namespace zam
