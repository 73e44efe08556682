// Horizontal transfer of a second-derivative ("hess") block without sp
// shells: the plain integrals (one row per quartet), their nine first
// derivatives (rows 9(q-1)+m, m in the order Ax, Bx, Cx, Ay, By, Cy, Az,
// Bz, Cz) and their 45 second derivatives (rows 45(q-1)+m) go through the
// recurrence of hrr.hpp together. The pair vectors depend on the centres,
// d(A-B)/dA = +1, d(A-B)/dB = -1, d(C-D)/dC = +1, so every step of a
// derivative row also takes the product-rule terms from the orders below.
//
// Second-derivative components, 45 per quartet: the centre pairs AA, AB,
// AC, BB, BC, CC in this order; a pair of one centre holds xx, xy, xz, yy,
// yz, zz, a pair of two centres the nine direction pairs with the first
// centre's direction slowest.
#pragma once

#include "integrals/blocks/blockdesc.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Component (1..45) of the second derivative with respect to centre ci,
// direction ki and centre cj, direction kj (centres 0 A, 1 B, 2 C;
// directions 0 x, 1 y, 2 z); the two coordinates may come in either order.
std::int32_t hesscomp(int ci, int ki, int cj, int kj);

// One transfer buffer of the three orders, each rows x lnmax x t24 with the
// row counts nbls, 9 nbls and 45 nbls.
struct HessWork {
    std::span<double> w0, w1, w2;
};

// The transfer of one pair in place: column (e, 1) of every order holds
// (e0| for the components e = ioffd(l1)+1 .. cumcomp(l1 + l2 - 1); after
// the call column (i, j) holds (ij| for i of level l1 and j of level l2.
// pv: the pair vector of every quartet, 45 nbls rows x 3 (row 45(q-1)+1
// serves quartet q). bra: the pair's shells are on A and B (product-rule
// terms on A and B), else on C and D (on C only). Nothing is done for
// l2 = 1.
void hrrdpair(const HessWork& w, std::int64_t lnmax, std::span<const double> pv, std::int64_t nbls, std::int32_t l1,
              std::int32_t l2, bool bra);

// hrrdpair on the bra pair (levels klvl(1), klvl(2)) and on the ket pair
// (klvl(3), klvl(4)).
void hrrdbra(const HessWork& w, std::int64_t lnmax, std::span<const double> pvbra, std::int64_t nbls,
             std::int32_t l1, std::int32_t l2);
void hrrdket(const HessWork& w, std::int64_t lnmax, std::span<const double> pvket, std::int64_t nbls,
             std::int32_t l3, std::int32_t l4);

// One slice: r1 (9 nbls x ncrtq) and r2 (45 nbls x ncrtq), columns by
// ijklpos, from s2, s1, s0 (45 nbls, 9 nbls and nbls rows x ncbra x
// ncket); w (the three orders of a rows x lnmax x t24 buffer, 55 nbls rows
// in all) and t (55 nbls x cumcomp(klvl(1)) x tbra x ncket) are scratch,
// sized by hrrsizes; pvbra, pvket 45 nbls x 3. Buffers too short, or shells
// not in transfer order, are fatal.
void blkhess(const BlockDesc& d, std::span<double> r1, std::span<double> r2, std::span<const double> s2,
             std::span<const double> s1, std::span<const double> s0, std::span<double> w, std::span<double> t,
             std::int64_t nbls, std::span<const double> pvbra, std::span<const double> pvket);

} // namespace zam
