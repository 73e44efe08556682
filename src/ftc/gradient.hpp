// The FTC part of the Coulomb gradient: derivatives of the grid functions
// with respect to their centres, on one x-plane of the FTC grid at a time.
//
// The plane conventions are those of the Coulomb build (coulomb.hpp): a
// plane array holds element (k, j) (z index k, row j, from 1) at
// (j - 1) ld + k; a PlanePrimitive carries the primitive's x factor
// fx = K exp(-a dx^2) (K its normalisation times its coefficient), fxdx and
// fxdx2; fy and fz are its y and z factors from the box's first row and
// column on. Derivatives are taken with respect to the centre
// (d phi/dA = -d phi/dr), in the order x, y, z.
#pragma once

#include "ftc/coulomb.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace zam {

// The three centre derivatives of component icomp of the primitive
// (exponent alpha) over the box, stored (not added) into three blocks of
// ld ny values each (x, y, z). Codes outside 1..7, or a component outside
// the code's count (except for s), are fatal
// ("make_gridfunction_derivatives").
void make_gridfunction_derivatives(const PlanePrimitive& p, double alpha, std::int32_t icomp, std::span<double> out,
                                   std::int64_t ny, const PlaneBox& box, const PlaneGeometry& g,
                                   std::span<const double> fy, std::span<const double> fz);

// plane += sum_m coef(m) phi_m over the box, phi_m the primitive's
// components (the s part of an sp primitive times p.rsp). Codes outside
// 1..7 are fatal ("make_gridfunction_for_derivatives").
void make_gridfunction_for_derivatives(const PlanePrimitive& p, const PlaneBox& box, const PlaneGeometry& g,
                                       std::span<const double> fy, std::span<const double> fz,
                                       std::span<double> plane, std::span<const double> coef);

// The x factor of a primitive on a plane: g0 = N(a) s c exp(-a (x - A)^2),
// g1 = g0 (x - A), g2 = g0 (x - A)^2, N(a) = (2a/pi)^(3/4).
struct PointFactor {
    double g0 = 0.0;
    double g1 = 0.0;
    double g2 = 0.0;
};
PointFactor gauss_point_factor(double centre, double x, double alpha, double scale, double coef);

// The same times the edge window of grid index i against the inner range
// [lo, hi]: the rising edge below lo, the falling one above hi, 1 between
// (exactly the untapered factor at lo and hi).
PointFactor gauss_point_factor_tapered(double centre, double x, double alpha, double scale, double coef,
                                       std::int32_t lo, std::int32_t hi, std::int32_t i);

// f(a) += g at the atom a of shell s (shell-table word 2).
void add_shell_force(const InxTable& inx, std::int32_t shell, std::array<double, 3> g, std::span<double> fx,
                     std::span<double> fy, std::span<double> fz);

// ---- One sharp shell's box for its analytic derivatives --------------------------

// What the first mixed stage needs of sharp shell k: its box (the mixed
// box, cut to its outer box in window mode 1), counts, lengths and centre,
// and work-array blocks (1-based word indices): the frequency factors ex,
// ey, ez (nx, ny, nz), the reciprocal work array (6 nd nx ny words), the
// cache (2 nx nd ny) and the derivative field G(3, nz, ny, nx).
struct SharpDerivBox {
    std::int32_t nprim = 0;
    std::int32_t shell = 0;
    std::int32_t itype = 0;
    std::int32_t ifirst = 0;
    std::int32_t ilast = 0;
    std::array<std::int32_t, 6> box{};
    std::int32_t nx = 0, ny = 0, nz = 0;
    double lx = 0.0, ly = 0.0, lz = 0.0;
    double px = 0.0, py = 0.0, pz = 0.0;
    std::int32_t nd = 0;
    std::int64_t ex = 0, ey = 0, ez = 0;
    std::int64_t recip = 0;
    std::int64_t cache = 0;
    std::int64_t field = 0;
};

// Reserves the six blocks on the pool (the caller's mark releases them).
// A type code outside 1..7 is fatal ("AFT_sharpgrid_derivatives_arrange",
// "Error in itype").
SharpDerivBox AFT_sharpgrid_derivatives_arrange(const I4View& sharp, const I4View& boxes, const I4View& nprimk,
                                                const I4View& types, double x0, double y0, double z0, double rho,
                                                std::int32_t k, const InxTable& inx, const I4View& outer,
                                                std::int32_t window);

} // namespace zam
