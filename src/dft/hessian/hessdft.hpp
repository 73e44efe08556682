// The exchange-correlation part of an analytic DFT Hessian: HESSDFT (entry,
// memory plan, fixed arrays), hdftmem (atoms per pass), hdftdrv (passes,
// grid centres, accumulation into the first-order Fock records, symmetry
// completion, printout) and the per-centre quadrature drivers DFTHessC and
// DFTHessU, which hand each batch of grid points to the XC Hessian kernels
// (hesskern.hpp).
//
// Hessian H: 3N x 3N, column-major, atom a owning rows and columns 3a-2..3a;
// the drivers add only into the blocks of atom pairs A <= B, HESSDFT
// returns the full symmetric sum. Derivative Fock arrays of a pass (fda,
// fdb): (component x/y/z fastest, atom of the pass, packed element).
#pragma once

#include "basis/shells.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zam {

// The density threshold of every quadrature of the Hessian's XC terms: the
// second derivatives, the derivative Fock matrices and the CPHF response.
// All of them differentiate one energy on one grid and must keep the same
// points and functions.
inline constexpr double xc_hessian_threshold = 1.0e-12;

// Everything one grid-centre call reads. Tables are the caller's blocks.
struct DftHessArgs {
    std::int32_t functional = 0;
    std::int32_t natom = 0;
    std::span<const double> xyz;          // 3 per atom, bohr
    std::span<const std::int32_t> iatno;  // atomic numbers
    std::int32_t nsym = 0;                // operations besides the identity
    std::int32_t ngener = 0;
    std::span<const std::int32_t> codes;  // operation codes 1..7
    std::span<const std::int32_t> atom_map; // natom images per operation
    std::int32_t printh = 0;
    std::int32_t nrad = 0, nang = 0, irad = 0;
    double factor = 1.0;
    std::int32_t mxpt = 50;
    std::span<const double> rdist, aij, xang, wang;
    std::span<double> points, weights; // room for one atom's grid
    double thrsh = xc_hessian_threshold;
    // The kernels' screening threshold; negative: thrsh. (A check of the
    // screening runs the kernels unscreened on the same batches.)
    double kernel_thrsh = -1.0;
    std::int32_t ncf = 0, ncs = 0;
    BasdatTable basdat;
    InxTable inx;
    std::span<const double> factors, amin;
    std::int32_t wghtd = 0;
    std::span<const std::int32_t> atom_of; // atom of every function
    std::span<const double> dens;   // closed: total density; open: alpha
    std::span<const double> dens_b; // open: beta
    std::span<const double> dmax;   // row maxima (both spins; the fixed-weight kernels bound exactly without them)
    std::span<double> scratch;
};

// Scratch words of one driver call.
std::int64_t dfthess_scratch(bool open_shell, std::int32_t functional, std::int64_t ncf, std::int64_t natom,
                             std::int64_t mxpt, std::int32_t wghtd = 0);

// One grid centre for the pass first..last: adds into fda (fdb) the
// derivative Fock terms of the pass's atoms and, when the pass holds the
// centre or all atoms, into H the Hessian terms and into electrons the
// electrons of the grid. flag: 1 on the first centre of a pass (statistics
// reset, flag set to 0), -1 on the last (statistics printed at printh >= 1).
// With wghtd = 1 the grid moves with its centre and its weights with every
// atom: the weight-derivative kernels (hesswkern.hpp) run, and the centre's
// terms of each grid are completed by translational invariance before the
// call returns. Fatal: a pass outside 1..N ("something is terrybly wrong");
// scratch shorter than the layout (exit 9).
void DFTHessC(const DftHessArgs& args, std::int32_t centre, std::int32_t first, std::int32_t last,
              std::span<double> fda, std::span<double> H, double& electrons, std::int32_t& flag);
void DFTHessU(const DftHessArgs& args, std::int32_t centre, std::int32_t first, std::int32_t last,
              std::span<double> fda, std::span<double> fdb, std::span<double> H, double& electrons,
              std::int32_t& flag);

// Blocks (A, c) and (c, B) of the centre atom c from translational
// invariance over the upper block form of H (see the closed driver).
void hesstinv(std::span<double> h, std::int64_t natoms, std::int64_t centre);
inline constexpr auto hesstrans = &hesstinv;

// The centre atom of every basis function. Fatal when the shells give
// another count than ncf.
void bfatoms(std::int64_t ncf, std::int64_t ncs, const InxTable& inx, std::span<std::int32_t> list);

// Atoms per pass for `free` words: per = 3 ntri (closed) or 6 ntri words an
// atom. Fatal (exit 9) when one atom does not fit.
struct HdftPlan {
    std::int64_t npass = 0, natonce = 0;
};
HdftPlan hdftmem(bool closed, std::int64_t lfree, std::int64_t fixed, std::int64_t natoms, std::int64_t ntri);

// First and last atom of every pass: the first N - npass floor(N/npass)
// passes carry one atom more, the last pass takes what remains.
std::vector<std::array<std::int64_t, 2>> hdftpasses(std::int64_t natoms, const HdftPlan& plan);

// The fixed words HESSDFT needs before the derivative Fock arrays.
std::int64_t hessdft_fixed_words(bool closed, std::int32_t functional, std::int32_t wghtd, std::int64_t natoms,
                                 std::int64_t ncf, std::int64_t nsh);

// Symmetry completion of the XC Hessian from the contributions of the
// symmetry-unique grids: W0 = H + sum over operations of the image of H,
// elements below 1e-7 zeroed, symmetric. H's upper triangle is read (and
// the lower overwritten with it).
void xchsym(std::int32_t nsym, std::int64_t natoms, std::span<const std::int32_t> codes,
            std::span<const std::int32_t> atom_map, std::span<double> h, std::span<double> w0);

// Reads the atom's record of the direct-access unit into buffer (3 ntri)
// and prints its three packed matrices.
void prfderxc(int unit, int out_unit, std::int64_t atom, std::int64_t ncf, std::int64_t ntri,
              std::span<double> buffer);

// The symmetrisation of the first-order Fock records that the Hessian
// module owns: called with unit 61 (and 71) when the molecule has symmetry.
using FockRecordSymmetriser = std::function<void(int unit)>;

// Adds the XC terms into H (3N x 3N) and into the records of units 61 (and
// 71); lfree: free words of the work array. Nothing happens without a
// functional on the $dft line.
void HESSDFT(std::span<double> H, std::int64_t lfree, const FockRecordSymmetriser& symmetrise);

} // namespace zam
