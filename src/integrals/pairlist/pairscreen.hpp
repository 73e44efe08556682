// Density screening of the pair-list integrals: the density maximum of a
// whole quartet block (dmax_find_4b, before the caller asks for the block)
// and the screening of its quartets (screen4_n, inside the block driver).
//
// Shell x shell tables hold ncs x ncs reals column by column: D(r, c) at
// (c - 1) ncs + r, 1-based. Screening kinds: "fock", "forc", "coul",
// "shif", "cphf", "hess", and the MP2 kinds "mp2 ", "lmp2", "mp2d", for
// which the two shells that the MP2 codes hold fixed (mp2scr) decide which
// element weighs a quartet.
#pragma once

#include "core/pool.hpp"
#include "integrals/setup/pairblocks.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// The eight orders of a quartet (ab|cd) that are the same integral, as
// position maps: (s[p[0]] s[p[1]] | s[p[2]] s[p[3]]) for each p.
inline constexpr std::array<std::array<int, 4>, 8> quartet_orders{{{0, 1, 2, 3},
                                                                  {0, 1, 3, 2},
                                                                  {1, 0, 2, 3},
                                                                  {1, 0, 3, 2},
                                                                  {2, 3, 0, 1},
                                                                  {3, 2, 0, 1},
                                                                  {2, 3, 1, 0},
                                                                  {3, 2, 1, 0}}};

// The fixed shells f1, f2 of the MP2 integral codes (module-wide).
struct Mp2Scr {
    std::int64_t f1 = 0;
    std::int64_t f2 = 0;
};
Mp2Scr& mp2scr();

// The block density maximum that dmax_find_4b leaves for the next block
// (module-wide).
double& block_dmax();

// The six rectangle maxima of D over the shell intervals of positions
// i, j, k, l (an interval with max < min is empty).
struct RectMax {
    double dij = 0.0, dik = 0.0, dil = 0.0, djk = 0.0, djl = 0.0, dkl = 0.0;
};
struct ShellIntervals {
    std::int64_t imin = 100000, imax = -100000, jmin = 100000, jmax = -100000;
    std::int64_t kmin = 100000, kmax = -100000, lmin = 100000, lmax = -100000;
};
// mode "allijkl" forms all six, "dij_max" ... "dkl_max" only the named one,
// any other word none.
RectMax dmxrect(std::int64_t ncs, std::span<const double> d, std::string_view mode, const ShellIntervals& s);

// The block density maximum of quartet block q of the list at `nblock4`
// for the screening kind, into block_dmax(): 1.0 for 50 atoms or
// fewer, the named real `dmx_mp2d` for "mp2d", else from the rectangle
// maxima over the shells of the block's two pair blocks. "hess" is fatal.
void dmax_find_4b(std::int64_t q, std::span<const double> d, std::int64_t ncs, std::string_view kind);

// The density factor F of quartet (ij|kl) for the kind. "hess", a kind
// without a rule and an MP2 quartet that holds the fixed shells in none of
// the four arrangements are fatal.
double get_maxscreen(std::span<const double> d, std::int64_t ncs, std::int64_t i, std::int64_t j, std::int64_t k,
                     std::int64_t l, std::string_view kind);

// Screens the quartets of a pair-list block: bra pairs ijfirst ..
// ijfirst + nbra - 1 of pair block e, ket pairs klfirst .. klfirst + nket -
// 1 of pair block f (ijfirst .. p for bra pair p when nketblk = 0), pairs
// sorted by non-increasing Schwarz bound; the flags and F are those of the
// piece's quartets in their order. Clears the flags of the quartets whose
// bound times F stays below t^2 and stores F for the kept ones; publishes
// the largest kept F as the named real `dmx_over` unless the whole block
// fails. Returns the quartets kept.
std::int64_t screen4_n(const PairBlocks& blocks, std::int64_t e, std::int64_t nbra, std::int64_t f,
                       std::int64_t nket, std::int64_t nketblk, std::span<const double> d, const I4View& flags,
                       std::span<double> factors, std::int64_t ijfirst = 1, std::int64_t klfirst = 1);

} // namespace zam
