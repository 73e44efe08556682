// First-derivative step of a gradient task ("forc") of the block driver:
// the quartet filter that drops quartets whose four shells sit on one atom
// (skip1cen), and the step that turns the contracted integrals over levels
// raised by one, with their exponent-weighted copies, into the derivatives
// of every quartet with respect to the centres of its first three shells
// (derint1 with its kernel derbuild1). The fourth centre's derivative is the
// consumer's, by translational invariance.
//
// Components are the 1-based monomial numbers of the recursion tables
// (recindex.hpp). Layouts, column-major, quartet fastest:
//   input sets  S(q, e, f, g, s): (nbls, eendr, fendr, ncomb, 4); set 1 the
//               integrals, sets 2, 3, 4 weighted by twice the exponent of
//               the primitive on the first, second and third shell;
//   D(c, q, e, f, g): (9, nbls, eend, fend, ncomb), c in the order Ax, Bx,
//               Cx, Ay, By, Cy, Az, Bz, Cz;
//   P(q, e, f, g): (nbls, eend, fend, ncomb), a copy of set 1;
//   V(q, k): (nbls, 3), the bra-pair vector A - B of each quartet.
// Only components e = ebeg..eend, f = fbeg..fend of D and P are written.
#pragma once

#include "integrals/blocks/blkstages.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zam {

// The components of a range that have a positive exponent in x, y and z.
struct DerLists {
    std::vector<std::int32_t> x, y, z;
};
DerLists derlists(std::int64_t first, std::int64_t last);

// V(q, k) = ab(pair(q), k), ab (npair, 3); a pair outside 1..npair is fatal.
void abgather(std::int64_t nbls, std::int64_t npair, const I4View& pair, std::span<const double> ab,
              std::span<double> v);

// Sizes of one derbuild1 call.
struct DerDims {
    std::int64_t ncomb = 1, nbls = 0;
    std::int64_t eendr = 0, fendr = 0; // leading dimensions of the input sets
    std::int64_t eend = 0, fend = 0;   // leading dimensions of D and P
    std::int64_t ebeg = 1, fbeg = 1;
};

// D and P from the first four sets of s (nsets of them) and the gathered
// pair vectors; bra and ket are the lists of derlists over ebeg..eend and
// fbeg..fend. Buffers shorter than the dimensions are fatal.
void derbuild1(const DerDims& n, std::span<const double> s, std::int64_t nsets, std::span<double> d,
               std::span<double> p, std::span<const double> v, const DerLists& bra, const DerLists& ket);

// The step for the block in progress: input sets in the block's result
// buffer (intblk().buf.contrbuf), D and then P in its primitive buffer
// (intblk().buf.primbuf); the level sums are already lowered back, so eend
// and fend are the descriptors' ncbra and ncket. iquab is the work-array
// index of the bra-pair number of each quartet (4-byte), iab that of the
// pair vectors (npair, 3). Records the start of D in intblk().buf.ibsum and
// of P in intblk().buf.ibder0 for the ordering step. Sets or results that
// do not fit the areas reserved for them are fatal.
void derint1(std::int64_t nbls, std::int64_t eendr, std::int64_t fendr, std::int64_t npair, std::int64_t ncomb,
             std::int64_t iquab, std::int64_t iab);

// ---- Second derivatives ("hess") ----
//
// Weighted sets W1..W10 of the level buffer, each (nbls, nbrabuf, nketbuf,
// ngcomb): 1, 2a, 2b, 2c, 4ab, 4ac, 4bc, 4a^2, 4b^2, 4c^2 (a, b, c the
// exponents on A, B, C). The 45 second derivatives over Ax..Cz of every
// output element, slot fastest: AA 1-6, AB 7-15, AC 16-24, BB 25-30, BC
// 31-39, CC 40-45; a one-centre block holds xx xy xz yy yz zz, a
// two-centre block the nine pairs with the first centre's direction major.
// Output ranges: bra components cumcomp(lminbra - 1) < m <= ncbra, ket
// cumcomp(lminket - 1) < l <= ncket.
struct Der2Dims {
    std::int64_t ncomb = 1, nbls = 0;
    std::int64_t nbrabuf = 0, nketbuf = 0; // leading dimensions of the sets
    std::int64_t ncbra = 0, ncket = 0;     // of the output
    std::int32_t lminbra = 1, lminket = 1;
};

// out (45, nbls, ncbra, ncket, ncomb) from the ten sets of `level` and the
// pair vectors c (nbls, 3). Buffers shorter than the dimensions, or output
// ranges whose raised or lowered components fall outside the sets, are
// fatal.
void der2kern(const Der2Dims& n, std::span<const double> level, std::span<double> out, std::span<const double> c);

// The second-derivative step of the block in progress: the ten sets in the
// block's result buffer (contrbuf), the three areas 45 N, 9 N and N words
// (N = nbls ngcomb ncbra ncket, ncbra and ncket the lowered descriptors) one
// after the other in its primitive buffer, recorded in intblk().buf.ibder2,
// ibder1 and ibder0; the first derivatives and the plain integrals as
// derint1 forms them. Areas that do not fit their reservations, or an
// output area that overlaps the sets it reads, are fatal.
void derint2(std::int64_t nbls, std::int64_t nbrabuf, std::int64_t nketbuf, std::int64_t npairbra,
             std::int64_t ngcomb, std::int64_t ipairlst, std::int64_t ipairvec);

} // namespace zam
