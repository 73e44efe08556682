// Contracted Gaussian basis functions and their Cartesian derivatives (up to
// third order) on a batch of grid points, shell types s, p, sp, spherical
// and Cartesian d and f; plus the per-basis tables the evaluators read (the
// primitive factors (2a/pi)^(3/4) and the smallest exponent of each shell).
//
// Output layouts, dense over the ncf functions, point after point: values
// V[p ncf + k]; first derivatives G (x, y, z) 3 per function; second H (xx,
// xy, yy, xz, yz, zz) 6 per function; third T3 (xxx, xxy, xyy, yyy, xxz, xyz,
// yyz, xzz, yzz, zzz) 10 per function. The evaluators write only the entries
// of shells that pass the extent test r^2 a_min <= T: the caller clears the
// arrays first. Shells are read from the shell table (12 words, 1-based) and
// the primitive table of the basis.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Smallest exponent of each of the ncs shells (1e25 for a shell without
// primitives).
void minexps(std::int32_t ncs, const BasdatTable& basdat, const InxTable& inx, std::span<double> amin);

// factors[m - 1] = (2 a_m / pi)^(3/4) for every primitive m of the ncs shells.
void primnorm(std::int32_t ncs, const BasdatTable& basdat, const InxTable& inx, std::span<double> factors);

// points: 3 per point; xyz: 3 per atom (bohr); t: the exponent cut-off.
// A shell of type code other than 1..7 is fatal. With clear_unreached,
// AOVal and AOGradBlocks write the entries out of reach as zeros instead,
// so the caller need not clear the arrays.
void AOVal(std::int32_t npts, std::int32_t ncs, std::int32_t ncf, std::span<const double> points,
           std::span<const double> xyz, std::span<const double> factors, const BasdatTable& basdat,
           const InxTable& inx, double t, std::span<const double> amin, std::span<double> v,
           bool clear_unreached = false);
void AOGrad(std::int32_t npts, std::int32_t ncs, std::int32_t ncf, std::span<const double> points,
            std::span<const double> xyz, std::span<const double> factors, const BasdatTable& basdat,
            const InxTable& inx, double t, std::span<const double> amin, std::span<double> v, std::span<double> g);
// AOGrad with the first derivatives in three blocks, x, y, z, each laid
// out as the values: G_c[c npts ncf + p ncf + k].
void AOGradBlocks(std::int32_t npts, std::int32_t ncs, std::int32_t ncf, std::span<const double> points,
                  std::span<const double> xyz, std::span<const double> factors, const BasdatTable& basdat,
                  const InxTable& inx, double t, std::span<const double> amin, std::span<double> v,
                  std::span<double> g, bool clear_unreached = false);
// The squared distance from each of the ncs shells' centres beyond which
// none of its entries can be listed at `threshold`: there |V| (and, with
// `gradients`, every |G|) of each of its functions stays below half the
// threshold, by |x|, |y|, |z| <= r on its polynomials and |c| e^(-a r^2)
// on its primitives. Infinite when no such distance lies within the
// extent cut-off t / a_min.
void listing_reach(std::int32_t ncs, const BasdatTable& basdat, const InxTable& inx, std::span<const double> factors,
                   double t, std::span<const double> amin, double threshold, bool gradients, std::span<double> reach);

// AOVal and AOGradBlocks writing the entries out of reach as zeros, that
// also list every entry as the packing would: listed[p ncf + k] is 1 where
// |V| (AOValListed) or max(|V|, |G|) (AOGradListed) exceeds `threshold`,
// else 0, so that the layout of the batch (xcbatch.hpp) need not test the
// entries again. With the shells' listing reach at that threshold (from
// listing_reach, same `gradients`; empty for none), a shell is not
// evaluated at a point beyond it: its entries there are zeros, unlisted,
// as they would be unlisted had they been evaluated. Every listed entry
// keeps its bits.
void AOValListed(std::int32_t npts, std::int32_t ncs, std::int32_t ncf, std::span<const double> points,
                 std::span<const double> xyz, std::span<const double> factors, const BasdatTable& basdat,
                 const InxTable& inx, double t, std::span<const double> amin, std::span<double> v, double threshold,
                 std::span<unsigned char> listed, std::span<const double> reach = {});
void AOGradListed(std::int32_t npts, std::int32_t ncs, std::int32_t ncf, std::span<const double> points,
                  std::span<const double> xyz, std::span<const double> factors, const BasdatTable& basdat,
                  const InxTable& inx, double t, std::span<const double> amin, std::span<double> v,
                  std::span<double> g, double threshold, std::span<unsigned char> listed,
                  std::span<const double> reach = {});
void AODer2(std::int32_t npts, std::int32_t ncs, std::int32_t ncf, std::span<const double> points,
            std::span<const double> xyz, std::span<const double> factors, const BasdatTable& basdat,
            const InxTable& inx, double t, std::span<const double> amin, std::span<double> v, std::span<double> g,
            std::span<double> h);
void AODer3(std::int32_t npts, std::int32_t ncs, std::int32_t ncf, std::span<const double> points,
            std::span<const double> xyz, std::span<const double> factors, const BasdatTable& basdat,
            const InxTable& inx, double t, std::span<const double> amin, std::span<double> v, std::span<double> g,
            std::span<double> h, std::span<double> t3);

} // namespace zam
