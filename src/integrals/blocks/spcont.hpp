// Contraction of the s functions of sp (L) shells. The primitive batch
// (e0|f0) that the recurrence stage hands to the contraction step carries
// the p coefficient of every sp shell; the s function of such a shell needs
// its own coefficient. For every sp shell, and every combination of two,
// three or four of them, these kernels weight the part of the batch that
// the s functions need by the product of their ratios cs/cp and accumulate
// it into the sp-split buffer of that combination (intblk().buf.ibsp1 ..
// ibsp1234, the buffer named after the positions that take their s part).
// The ordering stage builds the integrals of the s functions from them.
//
// contlsh2 serves route 2 (one ratio per primitive, shared by the block),
// contlsh1 route 1 (a ratio per shell pair, looked up per quartet). The
// ratios come from the pair data (intblk().bra/.ket: ratio1, ratio2 per
// primitive, ratprod per primitive pair). Sections, in the order they run:
// a, b, c, d, ab, cd, ac, ad, bc, bd, abc, abd, acd, bcd, abcd (a..d the
// positions 1..4).
//
// Layouts: the batch P(nbatch, ncbra, ncket) and every target
// T(nquart, d2, d3) are column-major with the quartet fastest; qmap holds
// the 1-based contracted quartet of every batch row.
#pragma once

#include "integrals/blocks/blockdesc.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// The primitive quartet of a batch: 1-based primitive of each position and
// the running bra and ket primitive-pair counters (first primitive outer,
// second inner).
struct LshPrims {
    std::int64_t ia = 1, ib = 1, ic = 1, id = 1;
    std::int64_t iab = 1, icd = 1;
};

// Component range of one section: bra i0..i1, ket k0..k1, in a target of
// dimensions (nquart, d2, d3).
struct LshSection {
    bool runs = false;
    std::int64_t target = 1; // work-array index
    std::int64_t d2 = 0, d3 = 0;
    std::int64_t i0 = 1, i1 = 0, k0 = 1, k1 = 0;
};

// The fifteen sections of the block in progress (descriptors and sp
// buffers of intblk()), in run order; task is the code in force.
std::array<LshSection, 15> lshsections(const BlockDesc& d, std::string_view task);

// Upper limits of the sp ranges: hbra and hket.
std::int64_t lshbra_limit(const BlockDesc& d, std::string_view task);
std::int64_t lshket_limit(const BlockDesc& d, std::string_view task);

// Route 2. first: true on the first batch of a block (every section then
// stores, and sets the words of the quartets the batch does not reach to
// zero over its components), false afterwards (every section adds and
// touches no other quartet); false on return after a call in which a
// section ran. A qmap entry outside 1..nquart, a buffer or
// batch too short, or a block without sp shells is fatal.
void contlsh2(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nquart, std::int64_t nbatch,
              std::span<const double> primbuf, std::span<const std::int32_t> qmap, const LshPrims& prims);

// Route 2 of a "fock" block together with the summed-level kernel: the
// values of sgacc1 (into s, P's region of that kernel) followed by
// contlsh2, bit for bit, in one pass over the batch, each batch column read
// once for every target that takes it. first: as for contlsh2; false on
// return. The checks are those of contlsh2, and s shorter than the block
// is fatal.
void contfock2(bool& first, const BlockDesc& d, std::int64_t nquart, std::int64_t nbatch,
               std::span<const double> primbuf, std::span<double> s, std::span<const std::int32_t> qmap,
               const LshPrims& prims);

// What the one-pass Fock kernel works out from the block alone, made once
// for all the batches of a block: the sections, the targets (the
// summed-level region, then the sections that run, in run order) and the
// bra stretches between the ends of their ranges, over which the same
// targets take the batch.
struct FockTarget {
    double* data = nullptr;
    std::int64_t d2 = 0;
    double w = 1.0; // the batch's weight, filled in per batch
    std::int64_t i0 = 1, i1 = 0, k0 = 1, k1 = 0;
    int section = -1; // its section, -1 for the summed-level region (weight one)
};

struct FockPlan {
    std::array<LshSection, 15> sec{};
    std::array<FockTarget, 16> t{};
    std::size_t ntargets = 0;
    std::array<std::int64_t, 2 * 16> cuts{};
    std::size_t ncuts = 0;
    std::int64_t fmin = 0, fmax = 0;
    std::int64_t nquart = 0;
};

// The plan of the block in progress (intblk()) with nquart quartets and the
// summed-level buffer s; s shorter than the block is fatal.
FockPlan fock_plan(const BlockDesc& d, std::int64_t nquart, std::span<double> s);

// contfock2 with the plan of its block made beforehand: the same values.
// A plan made for another number of quartets is fatal.
void contfock2(bool& first, const FockPlan& plan, const BlockDesc& d, std::int64_t nquart, std::int64_t nbatch,
               std::span<const double> primbuf, std::span<const std::int32_t> qmap, const LshPrims& prims);

// A primitive batch of a Fock block: its rows, the 1-based quartet of each
// row (qmap, as for contfock2) and the primitive quartet it was made at.
struct FockBatch {
    std::span<const double> p;
    std::span<const std::int32_t> qmap;
    LshPrims prims;
};

// contfock2 for several batches of one block, in their order: the bits of
// contfock2 called on each in turn. Consecutive batches that reach the
// same quartets in order or in runs take every target word in registers,
// one load and store for all of them; the others follow one another over
// each target column while it is in the cache. first: as for contfock2.
// The checks are those of contfock2; an empty list does nothing.
void contfock2_batches(bool& first, const FockPlan& plan, const BlockDesc& d, std::int64_t nquart,
                       std::span<const FockBatch> batches);

// Route 1: as contlsh2, with the factor of each batch row taken from the
// row of its quartet's bra pair (intblk().quart.row) or ket pair (.col) in
// tables of npbra and npket rows. A pair index outside them is fatal.
void contlsh1(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nquart, std::int64_t nbatch,
              std::span<const double> primbuf, std::span<const std::int32_t> qmap, const LshPrims& prims,
              std::int64_t npbra, std::int64_t npket);

// The two accumulation kernels that other kernel families share: ket
// components ifket..hket (outer), bra components ifbra..hbra, rows 1..nkept
// (inner); P(nkept, dp2, *), T(nbls, dt2, *); weight fa fb (scalacc) or
// u(h) v(h) for row h (vprdacc); keep the kept quartet of each row. Store
// when first is true (which then becomes false), add otherwise.
void scalacc(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nbls, std::int64_t nkept,
             std::span<const double> p, std::int64_t dp2, std::span<double> t, std::int64_t dt2, double fa, double fb,
             std::span<const std::int32_t> keep);
void vprdacc(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nbls, std::int64_t nkept,
             std::span<const double> p, std::int64_t dp2, std::span<double> t, std::int64_t dt2,
             std::span<const double> u, std::span<const double> v, std::span<const std::int32_t> keep);

} // namespace zam
