// General-contraction step of a quartet block (ngcq >= 2): every primitive
// batch (e0|f0) of the quartets kept for one primitive quartet is added into
// the block's contracted buffer once per contraction combination, weighted
// with the combination's product of the four primitives' coefficients.
//
// Layouts, column-major, first index fastest, quartets and components
// 1-based: batch P(nkept, ncbra, ncket); coefficient products
// CP(ngcq, nbls); contracted buffer G(ngcq, nsect, nbls, ncbra, ncket)
// with one section for the plain tasks. The combination runs innermost so
// that the inner loop is a scaled add of ngcq contiguous words. Kept lists
// hold quartet numbers in the row order of the batch.
//
// Components written: the bra components ioffd(lmxbra)+1..ncbra by the ket
// components ioffd(lmxket)+1..ncket of the block descriptors; the later
// stages read nothing below them.
#pragma once

#include "core/pool.hpp"
#include "integrals/blocks/blockdesc.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// The plain accumulation: G(l, K, j, i) = p CP(l, K) on the first call (then
// first becomes false, also when nothing was written), += on later calls,
// with p = P(k, j, i) and K = keep(k). A primitive value of exactly zero
// writes zeros on the first call and is skipped later; any other value,
// also a NaN, is written or added, so that a numerical failure reaches the
// result as it does through the segmented step. Quartets not in keep are not
// touched.
void gcacc1(bool& first, const BlockDesc& d, std::span<const double> p, std::int64_t ncbra, std::int64_t ncket,
            std::int64_t nbls, std::span<double> g, std::span<const std::int32_t> keep, std::int64_t nkept,
            std::int64_t ngcq, std::span<const double> cp);

// gcacc1 for the batches of one call of the recurrence stage at once:
// batch k is rows starts[k] .. starts[k + 1] - 1 of P (n rows, P's entries
// n words apart), with each row's quartet in keep and its ngcq coefficient
// products in CP(ngcq, n) at the row. Each element of G gets the batches'
// terms in their order, the first batch of a block with the first-call
// rule, so the sums are those of one gcacc1 call per batch.
void gcacc1_rows(bool& first, const BlockDesc& d, std::int64_t nbls, std::span<const std::int64_t> starts,
                 std::int64_t n, std::span<const double> p, std::int64_t ngcq, std::span<double> g,
                 std::span<const std::int32_t> keep, std::span<const double> cp);

// Sets to zero the ngcq nsect words at G(1, 1, K, j, i) for each of the n
// quartets K of list, over the component ranges of the descriptors; ncbra
// is the leading component dimension of G (ncket is not needed).
void gcclear(const BlockDesc& d, std::span<double> g, std::int64_t ngcq, std::int64_t nsect, std::int64_t nbls,
             std::int64_t ncbra, std::int64_t ncket, const I4View& list, std::int64_t n);

// The gradient accumulation: G(ngcq, 4, nbls, ncbra, ncket), section 1
// weighted by CP, sections 2, 3, 4 by wa, wb, wc (each (ngcq, nbls), the
// exponent factors times CP). The first call writes all four sections over
// the whole bra and ket ranges; later calls add section 1 below the top
// degree on both sides, sections 2 and 3 over the whole bra range below
// the ket top, section 4 below the bra top over the whole ket range. Zero
// and NaN primitive values as in gcacc1; quartets not in keep untouched.
void gcacc4(bool& first, const BlockDesc& d, std::span<const double> p, std::int64_t ncbra, std::int64_t ncket,
            std::int64_t nbls, std::span<double> g, std::span<const std::int32_t> keep, std::int64_t nkept,
            std::int64_t ngcq, std::span<const double> cp, std::span<const double> wa, std::span<const double> wb,
            std::span<const double> wc);

// The second-derivative accumulation: G(ngcq, 10, nbls, ncbra, ncket),
// section s weighted by W(l, s, K) (W (ngcq, 10, nbls): the coefficient
// products times 1, fa, fb, fc, fa fb, fa fc, fb fc, fa^2, fb^2, fc^2).
// Every call writes section 1 below the top degree on both sides, sections
// 2 and 3 over the whole bra range below the ket top, section 4 below the
// bra top over the whole ket range, sections 5-10 everywhere but where both
// sides are at their top degree. Zero and NaN primitive values as in
// gcacc1; quartets not in keep untouched.
void gcacc10(bool& first, const BlockDesc& d, std::span<const double> p, std::int64_t ncbra, std::int64_t ncket,
             std::int64_t nbls, std::span<double> g, std::span<const std::int32_t> keep, std::int64_t nkept,
             std::int64_t ngcq, std::span<const double> w);

// Exponent factors (twice the exponents) of positions 1, 2 and 3 for the
// derivative tasks: route 2 the doubled exponent tables of the three
// shells, read at the primitives of prim; route 1 one value per batch row.
struct GradFactors {
    bool route1 = false;
    std::span<const double> xa, xb, xc;
};

// The step, once per primitive quartet with kept quartets. prim holds the
// current primitives of positions 1..4 (read only by the derivative tasks).
// "forc" weights the batch into the four sections of gcacc4 and "hess"
// into the ten of gcacc10, each clearing on the first call the quartets
// that are not kept; every other task code takes the plain accumulation.
void contgen(bool& first, const BlockDesc& d, std::string_view task, std::int64_t nbls, std::int64_t nkept,
             std::int64_t ncbra, std::int64_t ncket, const std::array<std::int64_t, 4>& prim, std::int64_t ngcq,
             std::span<const double> p, std::span<double> g, std::span<const std::int32_t> keep,
             std::span<const double> cp, const GradFactors& factors = {});

} // namespace zam
