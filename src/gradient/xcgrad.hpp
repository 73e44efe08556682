// The quadrature kernels of the exchange-correlation gradient: the XC
// derivative matrices of one batch of points, the selection of the points
// whose potential matters, and the derivatives of the Becke partition
// weights of a grid centre with its closing step.
//
// Conventions (1-based where the text says so):
// - Packed basis data of a batch as aocomp.hpp leaves it: start indices
//   n[0..npts] (entries of point h, from 1, are n[h-1] .. n[h]-1 counted
//   from 0), function numbers l (1..ncf), values vp, gradients gp (x, y, z
//   per entry), second derivatives hp (xx, xy, yy, xz, yz, zz per entry).
// - Kept points: their batch numbers p (1-based) in packed point order; the
//   potentials v (and the gradient vectors vg, 3 per point) in that same
//   packed order; weights w in batch order.
// - Derivative matrices G (x, y, z): ncf x ncf, column-major, element
//   (k, i) at (i-1) ncf + k-1; k is the differentiated function. The XC
//   gradient of atom A is -2 sum_{k on A} sum_i D(k, i) G(k, i).
// - Pair tables na x na column after column as beckeadj fills them;
//   gradient arrays 3 per atom.
#pragma once

#include "dft/becke.hpp" // dwgtvec, which GradWT shares with the Hessian weights

#include <cstdint>
#include <span>

namespace zam {

struct XcGradMatrices {
    std::span<double> x, y, z;
};

// Adds the kept points of one batch into G. Closed shell: v = df/drho_a
// and vg = (2 df/dgamma_aa + df/dgamma_ab) grad rho_a, the potentials the
// closed-shell XC driver gives. Second derivatives are read only for
// functional numbers >= 4.
void xcgradc(std::int32_t npp, std::int32_t functional, std::int64_t ncf, std::span<const std::int32_t> n,
             double thrsh, std::span<const double> w, std::span<const double> v, std::span<const double> vg,
             std::span<const double> vp, std::span<const double> gp, std::span<const double> hp,
             std::span<const std::int32_t> l, std::span<const std::int32_t> p, const XcGradMatrices& g);
// Both spins; a function enters when either spin's factor exceeds thrsh.
void xcgradu(std::int32_t npp, std::int32_t functional, std::int64_t ncf, std::span<const std::int32_t> n,
             double thrsh, std::span<const double> w, std::span<const double> va, std::span<const double> vb,
             std::span<const double> vga, std::span<const double> vgb, std::span<const double> vp,
             std::span<const double> gp, std::span<const double> hp, std::span<const std::int32_t> l,
             std::span<const std::int32_t> p, const XcGradMatrices& ga, const XcGradMatrices& gb);

// Mode 0 (no file): keeps the points with |v| > thint, moves their v (and
// vg for functional numbers >= 4) to the front in increasing point order
// and lists their batch numbers (from 1) in kept. Any other mode is fatal.
void densstoc(std::int32_t npts, std::int32_t functional, std::int32_t mode, double thint, std::span<double> v,
              std::span<double> vg, std::span<std::int32_t> kept, std::int32_t& nkept);
// Open shell: a point is kept when |va| + |vb| > thint.
void densstou(std::int32_t npts, std::int32_t functional, std::int32_t mode, double thint, std::span<double> va,
              std::span<double> vb, std::span<double> vga, std::span<double> vgb, std::span<std::int32_t> kept,
              std::int32_t& nkept);

// The atoms taking part in the partition of a centre's grid (the list the
// grid builder uses) and the per-point scratch of GradWT.
struct BeckeScratch {
    std::span<const std::int32_t> atoms; // 1-based atom numbers, centre included
    std::span<double> r, cell, t, mu;    // list length; list length squared (t, mu)
};

// Adds, for the kept points p (batch numbers from 1) of a batch of the grid
// of centre, e(h) w(h) times the derivative of the logarithm of the
// centre's partition weight with respect to every other atom's position
// at a fixed point, into W (3 per atom). e is the energy per volume, w the
// full weight; W of the centre is not touched.
void GradWT(std::int32_t npp, std::span<const double> points, std::span<const double> w,
            std::span<const std::int32_t> p, std::int32_t centre, std::span<const double> e, std::int32_t na,
            std::span<const double> xyz, std::span<const double> aij, std::span<const double> rdist,
            const BeckeScratch& scratch, std::span<double> W);

// Closes the grid of centre: adds the basis-function terms of the other
// atoms (atom_of[f] is the atom, from 1, of function f+1), gives the centre
// minus the sum of all others, adds W into K, prints the three arrays on
// unit 6 and zeroes W and the matrices.
void wgtsumc(std::int32_t na, std::int64_t ncf, std::span<const std::int32_t> atom_of, std::int32_t centre,
             std::span<const double> D, const XcGradMatrices& g, std::span<double> W, std::span<double> K);
void wgtsumu(std::int32_t na, std::int64_t ncf, std::span<const std::int32_t> atom_of, std::int32_t centre,
             std::span<const double> Da, std::span<const double> Db, const XcGradMatrices& ga,
             const XcGradMatrices& gb, std::span<double> W, std::span<double> K);

// K(c, atom_of[k]) += -2 sum_i D(k, i) G_c(k, i) over all functions k
// (closed shell; call once per spin with its own D and G for open shell).
void xcgrad_contract(std::int64_t ncf, std::span<const std::int32_t> atom_of, std::span<const double> D,
                     const XcGradMatrices& g, std::span<double> K);

} // namespace zam
