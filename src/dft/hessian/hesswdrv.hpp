// The quadrature-weight derivative steps of the XC Hessian drivers
// (DFTHessC/DFTHessU with wghtd = 1): the work arrays, the setting aside of
// earlier grids' results before a grid, the weight derivatives and kernel
// of each batch, and the completion of the centre atom's terms by
// translational invariance after the grid.
//
// Modes as the drivers number them: 1 the pass holds every atom, 2 it holds
// the centre atom, 3 it does not. Layouts as in hessdft.hpp.
#pragma once

#include "dft/carver.hpp"
#include "dft/hessian/hesskern.hpp"

#include <cstdint>
#include <span>

namespace zam {

struct WeightScratch {
    std::span<double> wg, wh, edens;            // per batch point
    std::span<double> cell, t, u, pairvec, pairten; // wgtder2 (wgtder1 shares them)
    std::span<double> hsave;                    // H of earlier grids (9N^2)
    std::span<double> fsum_a, fsum_b;           // mode 1: earlier sums over the non-centre atoms (3 ntri)
};

WeightScratch carve_weight_scratch(Carver& carver, bool open_shell, std::int64_t natom, std::int64_t mxpt,
                                   std::int64_t ntri);

// Before a grid: modes 1 and 2 set H aside and clear it; mode 1 keeps the
// sum of the pass's derivative Fock slots over the atoms other than the
// centre.
void weight_grid_begin(int mode, std::int32_t centre, std::int64_t natom, std::int64_t ntri,
                       std::span<const double> fda, std::span<const double> fdb, std::span<double> H,
                       const WeightScratch& ws);

// One batch: the weight derivatives of its kept points (positions and
// weights from the batch's first point on; second derivatives in modes 1
// and 2), then the kernel of the mode (fdb and the open record for open
// shells only).
struct WeightBatchGrid {
    std::span<const double> points, weights, xyz, aij, rdist;
};
void weight_derivatives(int mode, std::int32_t npts, const WeightBatchGrid& grid, const HessKernelBatch& batch,
                        const WeightScratch& ws);
void weight_kernel(int mode, bool open_shell, std::int32_t functional, const HessKernelBatch& batch,
                   const ClosedXcArrays& closed, const OpenXcArrays& open, HessKernelOut& out,
                   const WeightScratch& ws);

// After the grid: mode 1 gives the centre's Fock slot this grid's minus
// sum over the other atoms; modes 1 and 2 complete the centre's Hessian
// blocks (hesstinv) and add the set-aside H back.
void weight_grid_end(int mode, std::int32_t centre, std::int64_t natom, std::int64_t ntri, std::span<double> fda,
                     std::span<double> fdb, std::span<double> H, const WeightScratch& ws);

} // namespace zam
