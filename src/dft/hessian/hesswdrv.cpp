// The weight-derivative steps of the XC Hessian drivers (see hesswdrv.hpp).
#include "dft/hessian/hesswdrv.hpp"

#include "dft/hessian/gridcomp.hpp"
#include "dft/hessian/hessdft.hpp"
#include "dft/hessian/hesswkern.hpp"
#include "dft/hessian/wgtder.hpp"

#include <algorithm>

namespace zam {

namespace {

using i64 = std::int64_t;

// sum[k, x] := sum over the atoms a != centre of fd(x, a, k).
void non_centre_sum(std::span<const double> fd, i64 natom, i64 ntri, std::int32_t centre, std::span<double> sum)
{
    // Slots run x fastest, then atom, then packed pair, so with natom = 4 the y component of atom
    // index 1 in pair k = 2 sits at 3*4*2 + 3*1 + 1 = 28.
    for (i64 k = 0; k < ntri; ++k) {
        double s[3] = {0.0, 0.0, 0.0};
        const double* f = fd.data() + 3 * natom * k;
        for (i64 a = 0; a < natom; ++a)
            if (a != centre - 1)
                for (i64 x = 0; x < 3; ++x)
                    s[x] += f[3 * a + x];
        for (i64 x = 0; x < 3; ++x)
            sum[std::size_t(3 * k + x)] = s[x];
    }
}

} // namespace

// The arrays are sized for mxpt points, so a batch handed to weight_derivatives must not hold
// more. For closed shells fsum_b stays an empty span.
WeightScratch carve_weight_scratch(Carver& carver, bool open_shell, std::int64_t natom, std::int64_t mxpt,
                                   std::int64_t ntri)
{
    const i64 nn = natom * natom;
    WeightScratch ws;
    ws.wg = carver.take(3 * natom * mxpt);
    // A full 3N x 3N matrix per point: 10 atoms take 900 doubles for each point of the batch.
    ws.wh = carver.take(9 * nn * mxpt);
    ws.edens = carver.take(mxpt);
    ws.cell = carver.take(natom);
    ws.t = carver.take(nn);
    ws.u = carver.take(nn);
    ws.pairvec = carver.take(3 * nn);
    ws.pairten = carver.take(15 * nn);
    ws.hsave = carver.take(9 * nn);
    ws.fsum_a = carver.take(3 * ntri);
    if (open_shell)
        ws.fsum_b = carver.take(3 * ntri);
    return ws;
}

void weight_grid_begin(int mode, std::int32_t centre, std::int64_t natom, std::int64_t ntri,
                       std::span<const double> fda, std::span<const double> fdb, std::span<double> H,
                       const WeightScratch& ws)
{
    // A pass without the centre collects no Hessian and has no centre slot to complete, so nothing
    // is set aside. weight_grid_end returns under the same condition, which keeps the two calls
    // paired.
    if (mode == 3)
        return;
    // This grid's Hessian terms are collected alone, so that the centre's
    // blocks can be completed from them.
    std::copy_n(H.begin(), 9 * natom * natom, ws.hsave.begin());
    std::fill_n(H.begin(), 9 * natom * natom, 0.0);
    // Unlike H, the Fock slots are not cleared. Their sums before the grid are enough, because the
    // completion afterwards needs just the difference.
    if (mode == 1) {
        non_centre_sum(fda, natom, ntri, centre, ws.fsum_a);
        if (!fdb.empty())
            non_centre_sum(fdb, natom, ntri, centre, ws.fsum_b);
    }
}

void weight_derivatives(int mode, std::int32_t npts, const WeightBatchGrid& grid, const HessKernelBatch& batch,
                        const WeightScratch& ws)
{
    const i64 N = batch.natom;
    // Clears the part this batch uses; the array is reused, and what lies beyond npts points may
    // still hold an earlier batch's values.
    std::fill_n(ws.wg.begin(), 3 * N * npts, 0.0);
    if (mode == 3) {
        // The first derivatives only; the pair-tensor arrays lend their room.
        wgtder1(batch.nkept, grid.points, grid.weights, batch.kept, batch.centre, batch.natom, grid.xyz, grid.aij,
                grid.rdist, ws.u, ws.cell, ws.t, ws.pairvec, ws.wg);
        return;
    }
    std::fill_n(ws.wh.begin(), 9 * N * N * npts, 0.0);
    // The scratch arguments come in another order than for wgtder1. Nothing here fills ws.edens,
    // while wh is to come out multiplied by the energy density, so the caller must have the
    // batch's densities in place first.
    wgtder2(batch.nkept, grid.points, grid.weights, batch.kept, batch.centre, batch.natom, grid.xyz, grid.aij,
            grid.rdist, ws.cell, ws.t, ws.u, ws.pairvec, ws.pairten, ws.edens, ws.wg, ws.wh);
}

void weight_kernel(int mode, bool open_shell, std::int32_t functional, const HessKernelBatch& batch,
                   const ClosedXcArrays& closed, const OpenXcArrays& open, HessKernelOut& out,
                   const WeightScratch& ws)
{
    // Any mode other than 1 or 2 takes the first-derivative kernel. That kernel gets no wh, since
    // weight_derivatives returns in mode 3 before setting it. Both calls must therefore see the
    // same mode and batch.
    if (open_shell) {
        if (mode == 1)
            cwmphfau(functional, batch, open, ws.wg, ws.wh, out);
        else if (mode == 2)
            cwmphfu(functional, batch, open, ws.wg, ws.wh, out);
        else
            cwmpfu(functional, batch, open, ws.wg, out);
    } else {
        if (mode == 1)
            cwmphfa(functional, batch, closed, ws.wg, ws.wh, out);
        else if (mode == 2)
            cwmphf(functional, batch, closed, ws.wg, ws.wh, out);
        else
            cwmpf(functional, batch, closed, ws.wg, out);
    }
}

void weight_grid_end(int mode, std::int32_t centre, std::int64_t natom, std::int64_t ntri, std::span<double> fda,
                     std::span<double> fdb, std::span<double> H, const WeightScratch& ws)
{
    if (mode == 3)
        return;
    if (mode == 1) {
        // The centre's slot loses what this grid gave every other atom: the
        // sums after the grid less the sums before it.
        const auto complete = [&](std::span<double> fd, std::span<const double> before) {
            for (i64 k = 0; k < ntri; ++k) {
                double* f = fd.data() + 3 * natom * k;
                for (i64 x = 0; x < 3; ++x) {
                    double s = 0.0;
                    for (i64 a = 0; a < natom; ++a)
                        if (a != centre - 1)
                            s += f[3 * a + x];
                    // If the other atoms summed to 2.0 before the grid and 5.0 after it, this grid
                    // gave them 3.0 and the centre loses 3.0. Subtracting the full 5.0 would count
                    // the earlier grids again.
                    f[3 * (centre - 1) + x] -= s - before[std::size_t(3 * k + x)];
                }
            }
        };
        complete(fda, ws.fsum_a);
        if (!fdb.empty())
            complete(fdb, ws.fsum_b);
    }
    // The order matters: the centre's blocks are completed while H holds this grid alone. Adding
    // the saved H first would draw the terms of earlier grids into this centre's completion.
    hesstinv(H, natom, centre);
    hessblkadd(H, ws.hsave, natom);
}

} // namespace zam
