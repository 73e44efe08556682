// The exchange-correlation part of the first-order Fock matrices of the
// Hessian CPHF: CPHFDFT (entry, memory plan), the per-atom grid drivers
// DFTCphfC/DFTCphfU and the small helpers of the perturbation batch.
//
// First-order arrays of an atom batch (d1a, d1b, f1a, f1b): element-major,
// for each packed element ij (i(i-1)/2 + j, j <= i, from 1) the x, y, z
// values of the batch's first atom, then its second, ...; nv = 3 natb values
// per element. Closed shell: d1a is the total first-order density and f1a
// receives the first-order Fock matrices; the beta arrays are not touched.
//
// Grids: every atom of the molecule carries its own grid, with the Becke
// partition among all atoms, whatever atom list the caller passes. The
// perturbations break the molecular symmetry, so grids on the
// symmetry-unique atoms alone would integrate the density at every other
// nucleus on a distant grid.
#pragma once

#include "dft/hessian/xcresp.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zam {

// d1atswap: for k = 1..nactive with plan(k) != 0 exchanges the triples of
// atom k and atom plan(k) of every element.
void d1atswap(std::span<double> a, std::span<const std::int32_t> plan, std::int64_t natb, std::int64_t ncf,
              std::int64_t nactive);

// d1max(i) := the largest |d1(k, ij)| over the first 3 nactive values and
// all elements of row i (0 when nactive is 0); ld = 3 natb.
void d1maxrow(std::int64_t ld, std::int64_t nactive, std::int64_t ncf, std::span<const double> d1,
              std::span<double> d1max);
// The same over both spins.
void d1maxrowu(std::int64_t ld, std::int64_t nactive, std::int64_t ncf, std::span<const double> d1a,
               std::span<const double> d1b, std::span<double> d1max);

// The swap plan that brings the atoms with flag 0 to the front: plan(k) for
// k = 1..nactive is the atom whose triples replace those of a flagged atom
// k, 0 for an unflagged one. Returns whether any entry was set.
bool cphf_swap_plan(std::span<const std::int32_t> iconv, std::int32_t& nactive, std::vector<std::int32_t>& plan);

// The arguments of one grid-centre call. Tables are the caller's blocks:
// coordinates 3 per atom (bohr), pair tables natom x natom, the Lebedev
// tables, grid buffers for 400 x 434 points, primitive factors and
// smallest shell exponents.
struct DftCphfArgs {
    std::int32_t functional = 0;
    std::int32_t natom = 0;
    std::int32_t natb = 0;
    std::int32_t nactive = 0;
    std::span<const double> xyz;
    std::span<const std::int32_t> iatno;
    std::int32_t iprint = 0;
    std::int32_t nrad = 0;
    std::int32_t nang = 0;
    std::int32_t irad = 0;
    double factor = 1.0;
    std::int32_t mxpt = 50;
    std::span<const double> rdist;
    std::span<const double> aij;
    std::span<const double> xang;
    std::span<const double> wang;
    std::span<double> points;
    std::span<double> weights;
    double thrsh = 1.0e-10;
    double kernel_thrsh = -1.0; // the response kernels' cut; negative: thrsh
    std::int32_t ncf = 0;
    std::int32_t ncs = 0;
    BasdatTable basdat;
    InxTable inx;
    std::span<const double> factors;
    std::span<const double> amin;
    std::span<const double> dens;   // closed: total density; open: alpha
    std::span<const double> dens_b; // open: beta
    std::span<const double> d1a;
    std::span<const double> d1b;
    std::span<const double> d1max;
    std::int64_t memory = 0; // words of scratch available
    std::span<double> scratch;
    std::span<double> f1a;
    std::span<double> f1b;
    bool first_call = true; // build and write the grid, else read it
};

// Scratch words of one driver call (at least the 3 natom words the grid
// builder borrows).
std::int64_t dftcphf_scratch(bool open_shell, std::int32_t functional, std::int64_t ncf, std::int64_t natb,
                             std::int64_t natom, std::int64_t mxpt);

// Adds the grid of atom `centre` into f1a (and f1b). Its grid file is
// written on the first call and read back later. Fatal: scratch shorter
// than the layout ("Insufficient Scratch Memory", exit 9); an unreadable
// grid file; a g shell.
void DFTCphfC(const DftCphfArgs& args, std::int32_t centre);
void DFTCphfU(const DftCphfArgs& args, std::int32_t centre);

// Adds the XC part into the first 3 nactive values of every element of f1a
// (and f1b) for the atoms whose iconv flag is 0, with the functional of the
// $dft line of <job>.control (nothing without one), the ground-state
// densities of the named parameters ldensi (and ldensB) and the SCF's grid
// words. iatoff identifies the atom batch: a new value resets ncall, and
// the call with ncall 1 after its increment builds and writes the grids.
// thrsh, the solver's integral threshold, is the quadrature's cut only
// where it is tighter than xc_hessian_threshold; the response kernels cut
// at the final threshold of the first-order builds (named real thref1,
// when defined) in every iteration, never below xc_hessian_threshold.
// nlist and list (the caller's grid atoms) are not needed: see above.
// lfree: free words of the work array. Fatal: too little memory ("Unable
// to allocate", exit 9).
void CPHFDFT(std::int64_t na, std::int64_t natb, std::span<const std::int32_t> iconv, std::int64_t iatoff,
             std::int64_t nlist, std::span<const std::int32_t> list, std::span<double> d1a, std::span<double> d1b,
             std::span<double> f1a, std::span<double> f1b, double thrsh, std::int32_t& ncall, std::int64_t lfree);

} // namespace zam
