// Sharp shells on grid boxes of their own: every component of a contracted
// sharp shell is evaluated from its analytic Fourier transform on the
// reciprocal grid of the box, transformed back to the box points, and
// written compressed, one record of 4-byte integers per x-plane with one
// scale factor per plane.
//
// The values are those of the periodic continuation of the component with
// the box as period cell, limited to the frequencies the box carries. Box
// point (jx, jy, jz), from 0, lies at (x0 - Lx/2 + jx Lx/nx, ...). Along an
// axis of n points index i stands for the frequency i - 1 up to n/2 and
// i - 1 - n above.
//
// Component k of a shell with primitives p (exponent a_p, coefficient c_p,
// centre R) is sum_p c_p (2 a_p/pi)^(3/4) A_k(r - R) exp(-a_p |r - R|^2),
// with A_k: s 1; p x, y, z; sp 1, x, y, z (c' for the p part); d
// (2z^2 - x^2 - y^2)/(2 sqrt 3), (x^2 - y^2)/2, xy, xz, yz; d6 x^2, y^2,
// z^2, xy, xz, yz; f y(4x^2 - y^2 - z^2), z(4x^2 - y^2 - z^2),
// x(4y^2 - x^2 - z^2), z(4y^2 - x^2 - z^2), x(4z^2 - x^2 - y^2),
// y(4z^2 - x^2 - y^2), 2 sqrt(10) xyz.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// Components the evaluator writes for a type code: s 1, p 3, sp 4, d 5,
// d6 6, f 7; 0 for a type it refuses.
std::int32_t sharp_component_count(std::int32_t type);

// The factors exp(-g^2/4) of the three axes of a box, g = 2 pi m / L over
// the axis frequencies m; raised to 1/a they give exp(-g^2/(4a)).
void gauss_kfactors(std::span<double> ex, std::span<double> ey, std::span<double> ez, std::int32_t npx,
                    std::int32_t npy, std::int32_t npz, double lenx, double leny, double lenz);

// Fourier transforms of a contracted component on the non-negative z
// frequencies: recip holds nzh x ny x nx complex numbers, z fastest. The
// centre lies (dx, dy, dz) from the box centre. inv_alpha and coef hold
// 1/a_p and the scaled coefficients of the primitives. Type codes 1..6
// (new2: 1 only); anything else is fatal before a value is written.
void anal_sharp_ongrid_new3(std::int32_t type, std::span<const double> inv_alpha, std::span<const double> coef,
                            std::int32_t component, double dx, double dy, double dz, std::int32_t nx,
                            std::int32_t ny, std::int32_t nz, double lx, double ly, double lz,
                            std::span<double> recip, std::int32_t nprim, std::span<const double> fx,
                            std::span<const double> fy, std::span<const double> fz, std::int32_t nzh);
void anal_sharp_ongrid_new2(std::int32_t type, std::span<const double> inv_alpha, std::span<const double> coef,
                            std::int32_t component, double dx, double dy, double dz, std::int32_t nx,
                            std::int32_t ny, std::int32_t nz, double lx, double ly, double lz,
                            std::span<double> recip, std::int32_t nprim, std::span<const double> fx,
                            std::span<const double> fy, std::span<const double> fz, std::int32_t nzh);

// One component of a sharp shell on its box, written as nx records to the
// open unformatted unit. The shell's primitives start after `offset` rows
// of the sharp primitive table (6 reals a row); offset grows by nprim. The
// plane scale factors go after the first `nscale` entries of `scales`,
// which grows by nx; a block too short for them is fatal before anything
// is written. Work blocks: recip (2 nzh ny nx), plane buffer (ny nz),
// complex plane (2 nx ny), real grid (nx ny nz), FFT plans for nz (real),
// ny and nx (complex).
void make_sharp_gridfunction(std::int32_t type, std::int32_t component, std::int32_t nx, std::int32_t ny,
                             std::int32_t nz, double lx, double ly, double lz, std::span<double> recip, int unit,
                             std::int32_t nprim, std::int32_t& offset, std::span<const double> plbasdat, double x0,
                             double y0, double z0, std::span<std::int32_t> plane_buffer,
                             std::span<const double> fx, std::span<const double> fy, std::span<const double> fz,
                             std::span<double> plane, std::span<double> scales, std::int64_t& nscale,
                             std::int32_t nzh, std::span<double> grid, std::span<double> plan_z,
                             std::span<double> plan_y, std::span<double> plan_x);

// The three centre derivatives of one component of a sharp shell on its
// box, as the transform of make_sharp_gridfunction represents the
// function there: field(c, z, y, x) (c fastest; x, y, z from 0) before
// compression. Takes its work blocks from the pool and releases them.
void sharp_component_derivatives(std::int32_t type, std::int32_t component, std::int32_t nx, std::int32_t ny,
                                 std::int32_t nz, double lx, double ly, double lz, std::int32_t nprim,
                                 std::int32_t offset, std::span<const double> plbasdat, double x0, double y0,
                                 double z0, std::span<const double> fx, std::span<const double> fy,
                                 std::span<const double> fz, std::span<double> field);

} // namespace zam
