// Cartesian product kernels of the potential integrals: for one shell pair,
// the block of all Cartesian component pairs from three per-axis tables of
// one-dimensional coefficients and one vector w indexed by total order,
//   out[i nB + j] = sum over tx, ty, tz of px[kx][tx] py[ky][ty] pz[kz][tz] w[tx+ty+tz],
// with k = ea (lb + 1) + eb per axis for the exponents ea, eb of that axis in
// components i and j. Pairs of the classes s, p, l, d and f have generated,
// fully unrolled members; any pair with g, h or i goes to the general kernel.
// The tables are constant and the kernels pure, so every worker thread calls
// them at once.
#pragma once

#include <array>

namespace zamgrid {

// px, py, pz: (la + 1)(lb + 1) pointers each; element 0 (both exponents 0) is
// never read, nor any coefficient beyond a vector's degree.
using ProdKernel = void (*)(int type_a, int type_b, const double* const* px, const double* const* py,
                            const double* const* pz, const double* w, double* out);

// By shell type code (0 belongs to no type): kernel class s p l d f g h i =
// 0..7, and the first row of the type in the component tables.
inline constexpr std::array<int, 14> prod_class{0, 0, 1, 2, 3, 3, 4, 4, 5, 6, 7, 5, 6, 7};
inline constexpr std::array<int, 14> cart_first{0, 0, 1, 4, 8, 8, 14, 14, 24, 39, 60, 24, 39, 60};

// Exponents of the Cartesian components of the classes s, p, l, d, f, g, h,
// i, one class after another (88 rows): d as xx yy zz xy xz yz, from f on x
// exponent descending, then y descending; l as s x y z.
struct CartExponents {
    std::array<int, 88> x, y, z;
};
const CartExponents& cart_exponents();

// Type codes 1..13, unchecked.
ProdKernel which_intc_prod(int type_a, int type_b);
void intc_prod_general(int type_a, int type_b, const double* const* px, const double* const* py,
                       const double* const* pz, const double* w, double* out);

// Entry 5 class(A) + class(B) for the classes 0..4.
extern const std::array<ProdKernel, 25> prod_kernels;

} // namespace zamgrid
