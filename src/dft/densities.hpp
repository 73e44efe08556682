// Electron densities and density gradients on one batch of grid points,
// from the packed significant functions of the batch (aocomp.hpp) and either
// density matrices or occupied orbital coefficients.
//
// n[0..npts] start indices, l the function numbers (1..ncf, ascending within
// a point), vp the packed values, gp the packed gradients (x, y, z per
// entry), m the largest |value| per point. Density matrices are packed lower
// triangles by rows: element (mu, nu), nu <= mu, at mu(mu-1)/2 + nu (from
// 1). dmax holds the largest |D| of each row. Orbital coefficients c have
// the orbital index fastest: orbital k of function mu at (mu-1) nocc + k.
// Gradients g are 3 per point.
//
// Spin: closed-shell densities are the total density, closed-shell
// gradients sum D phi grad(phi) without a factor 2, i.e. half the gradient of
// the total density; open-shell routines give each spin's density and its
// full gradient. None of the routines allocates or reports.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

struct DenseFunctions;

void densc(std::int32_t npts, std::int32_t ncf, std::span<const std::int32_t> n, std::span<const double> d,
           std::span<const double> vp, std::span<const std::int32_t> l, std::span<double> rho);
void densu(std::int32_t npts, std::int32_t ncf, std::span<const std::int32_t> n, std::span<const double> da,
           std::span<const double> db, std::span<const double> vp, std::span<const std::int32_t> l,
           std::span<double> rhoa, std::span<double> rhob);
// Points with |rho| below the threshold get a zero gradient.
void graddenc(std::int32_t npts, std::int32_t ncf, double threshold, std::span<const std::int32_t> n,
              std::span<const double> d, std::span<const double> vp, std::span<const double> gp,
              std::span<const std::int32_t> l, std::span<const double> rho, std::span<double> g);
// The point test is on the given total density.
void graddenu(std::int32_t npts, std::int32_t ncf, double threshold, std::span<const std::int32_t> n,
              std::span<const double> da, std::span<const double> db, std::span<const double> vp,
              std::span<const double> gp, std::span<const std::int32_t> l, std::span<const double> rho_total,
              std::span<double> ga, std::span<double> gb);

// Screened variants: an entry j of point i enters only when
// m[i] dmax(mu_j) |phi_j| >= thrsh; its products with earlier entries count
// whether those passed or not.
void densscrc(std::int32_t npts, std::int32_t ncf, double thrsh, std::span<const std::int32_t> n,
              std::span<const double> d, std::span<const double> dmax, std::span<const double> vp,
              std::span<const std::int32_t> l, std::span<const double> m, std::span<double> rho);
void densscru(std::int32_t npts, std::int32_t ncf, double thrsh, std::span<const std::int32_t> n,
              std::span<const double> da, std::span<const double> db, std::span<const double> dmax,
              std::span<const double> vp, std::span<const std::int32_t> l, std::span<const double> m,
              std::span<double> rhoa, std::span<double> rhob);
void gradscrc(std::int32_t npts, std::int32_t ncf, double thrsh, std::span<const std::int32_t> n,
              std::span<const double> d, std::span<const double> dmax, std::span<const double> vp,
              std::span<const double> gp, std::span<const std::int32_t> l, std::span<const double> m,
              std::span<const double> rho, std::span<double> g);
void gradscru(std::int32_t npts, std::int32_t ncf, double thrsh, std::span<const std::int32_t> n,
              std::span<const double> da, std::span<const double> db, std::span<const double> dmax,
              std::span<const double> vp, std::span<const double> gp, std::span<const std::int32_t> l,
              std::span<const double> m, std::span<const double> rho_total, std::span<double> ga,
              std::span<double> gb);

// densscrc and then gradscrc on the density it gives, in one pass over the
// batch; open shell: densscru and then gradscru on rho_a + rho_b. The CPU
// seconds of the gradient's part are added to *gradient_seconds when given.
void densgradscrc(std::int32_t npts, std::int32_t ncf, double thrsh, std::span<const std::int32_t> n,
                  std::span<const double> d, std::span<const double> dmax, std::span<const double> vp,
                  std::span<const double> gp, std::span<const std::int32_t> l, std::span<const double> m,
                  std::span<double> rho, std::span<double> g, double* gradient_seconds = nullptr);
void densgradscru(std::int32_t npts, std::int32_t ncf, double thrsh, std::span<const std::int32_t> n,
                  std::span<const double> da, std::span<const double> db, std::span<const double> dmax,
                  std::span<const double> vp, std::span<const double> gp, std::span<const std::int32_t> l,
                  std::span<const double> m, std::span<double> rhoa, std::span<double> rhob, std::span<double> ga,
                  std::span<double> gb, double* gradient_seconds = nullptr);

// densgradscrc / densgradscru (densscrc / densscru without gradients) on
// the batch's shared dense layout (xcbatch.hpp), for a batch whose layout
// pays: the same products as the packed routines make on their dense
// route. The gradients are left alone for a layout without them. The
// layout lends its working storage.
void densbatchc(DenseFunctions& fn, double thrsh, std::span<const double> d, std::span<const double> dmax,
                std::span<const double> m, std::span<double> rho, std::span<double> g,
                double* gradient_seconds = nullptr);
void densbatchu(DenseFunctions& fn, double thrsh, std::span<const double> da, std::span<const double> db,
                std::span<const double> dmax, std::span<const double> m, std::span<double> rhoa,
                std::span<double> rhob, std::span<double> ga, std::span<double> gb,
                double* gradient_seconds = nullptr);

// Orbital values psi (nocc per point) and rho = sum_k psi_k^2, no
// occupation factor.
void rhomo(std::int32_t npts, std::int32_t ncf, std::span<const std::int32_t> n, std::int32_t nocc,
           std::span<const double> c, std::span<const double> vp, std::span<const std::int32_t> l,
           std::span<double> psi, std::span<double> rho);
// g = 2 sum_k psi_k grad(psi_k) from the rho and psi of rhomo; points with
// rho below the threshold keep what g held. work holds nocc x 3 values.
void gradrhomo(std::int32_t npts, std::int32_t ncf, double threshold, std::span<const std::int32_t> n,
               std::int32_t nocc, std::span<const double> c, std::span<const double> gp,
               std::span<const std::int32_t> l, std::span<const double> rho, std::span<const double> psi,
               std::span<double> work, std::span<double> g);

} // namespace zam
