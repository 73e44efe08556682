// The exchange-correlation part of the GIAO first-order Fock matrices: the
// matrix of the position vector weighted by the XC potential,
//   M_k(mu, nu) = int r_k [v phi_mu phi_nu + G . grad(phi_mu phi_nu)] + G_k phi_mu phi_nu,
// by quadrature on the atomic grids (DFTNMRC, one atom at a time, xcrmat
// for one batch), and the Malkin correction matrix of the same quadrature
// (xcmalkin). The NMR step turns M into (R_mu - R_nu) x M.
//
// M is three packed symmetric triangles (x, y, z), t = ncf(ncf+1)/2 each:
// (mu, nu), mu >= nu, at mu(mu-1)/2 + nu (from 1). The Malkin matrix is
// nvirt x nocc, virtual index fastest. Orbitals are transposed, the orbital
// index fastest: orbital k of function mu at (mu-1) norb + k.
#pragma once

#include "dft/functionals.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// The arguments of one atom's quadrature (the centre and the call flag
// apart). Atom tables have natom entries (coordinates 3 per atom, bohr);
// the atom map natom x nsym, column after column.
struct DftNmrArgs {
    std::int32_t functional = 0; // 1..27
    std::int32_t natom = 0;
    std::span<const double> xyz;
    std::span<const std::int32_t> iatno;
    std::int32_t nsym = 0;
    std::int32_t ngener = 0;
    std::span<const std::int32_t> codes;
    std::span<const std::int32_t> atom_map;
    std::int32_t iprint = 0;
    std::int32_t nrad = 0, nang = 0, irad = 0; // grid settings
    double factor = 1.25;
    std::int32_t nbatch = 50;
    std::span<const double> nndist;
    std::span<const double> aij;
    std::span<const double> rdist;
    std::span<const double> xang;
    std::span<const double> wang;
    std::span<double> points; // grid buffer, 3 per point
    std::span<double> weights;
    double thrsh = 1.0e-10;
    std::int32_t ncf = 0;
    std::int32_t ncs = 0;
    BasdatTable basdat;
    InxTable inx;
    std::span<const double> factors; // primnorm
    std::span<const double> amin;    // minexps
    std::int32_t nmo = 0;
    std::span<const double> occupied; // nmo x ncf
    std::span<const double> virtuals; // (ncf - nmo) x ncf, with the correction
    // The Malkin correction: 0 none, else the functional of its potential;
    // malk_mix is that functional's mix when it is not `functional`.
    std::int32_t malk = 0;
    XcMix malk_mix;
    std::int64_t memory = 0; // words of scratch available
    std::span<double> scratch;
    std::span<double> m; // 3 t, added to
    std::span<double> malkin; // (ncf - nmo) x nmo, added to
};

// Points the table fields (pair tables, nearest-neighbour distances, Lebedev
// tables, primitive factors, smallest exponents, grid buffers) at the blocks
// dftsetup reserved.
void dftnmr_tables(DftNmrArgs& args, std::int64_t natom, std::int64_t nsh, std::int64_t ncs);

// Scratch words one atom needs for batches of nbatch points; gradients are
// counted for functional numbers >= 4 (pass the correction's functional
// when it is gradient-corrected and the SCF's is not).
std::int64_t dftnmr_words(std::int32_t functional, std::int64_t nbatch, std::int64_t ncf, std::int64_t nmo,
                          bool malkin);

// One atom's grid (its symmetry-unique part when nsym > 0) added into M and
// the Malkin matrix. Call flag: 1 on the first call (set to 0 here), -1 on
// the last of several; the phase times of the -1 call's atom are printed at
// print level 2 and above. Fatal: scratch shorter than a batch needs
// ("Insufficient Scratch Memory" under "DFTNMRC", exit 9).
void DFTNMRC(const DftNmrArgs& args, std::int32_t centre, std::int32_t& flag);

// One batch into M: the count kept points (point numbers from 1 in p, v and
// vg compacted to the front) with the packed basis functions of aocomp.hpp
// (n, l, vp, gp), the weights and positions (3 per point) of the batch. A
// function whose weighted potential term is at most thrsh skips its row.
// vg and gp only for functional numbers >= 4.
void xcrmat(std::int32_t functional, std::int32_t count, std::span<const double> w, std::span<const double> v,
            std::span<const double> vg, std::span<const std::int32_t> n, std::span<const double> vp,
            std::span<const double> gp, std::span<const std::int32_t> l, std::span<const std::int32_t> p,
            std::span<const double> pts, double thrsh, std::int64_t t, std::span<double> m);

// Malkin(a, i) += psi_a^2 psi_i^2 2 w (e - v) / rho over the kept points p
// (from 1; e and rho by point, v by kept position when `v_by_point` is
// false, else by point). psi_occ: nocc per point; psi_vir: nvir per point.
// A point without density adds nothing.
void xcmalkin(std::int32_t count, std::span<const std::int32_t> p, std::span<const double> w,
              std::span<const double> rho, std::span<const double> e, std::span<const double> v, bool v_by_point,
              std::int32_t nocc, std::span<const double> psi_occ, std::int32_t nvir, std::span<const double> psi_vir,
              std::span<double> malkin);

} // namespace zam
