// The XC response kernels of the DFT CPHF: on one batch of grid points,
// after the functional-derivative record and the point compaction, the
// exchange-correlation part of the first-order Fock matrices of every
// perturbation of an atom batch that is still being solved is added from
// the first-order density matrices of those perturbations.
//
// Layouts (1-based where the arithmetic is): packed element (mu, nu),
// nu <= mu, at P = mu(mu-1)/2 + nu; first-order arrays element-major,
// value k of element P at (P-1) nv + k with nv = 3 natb, x, y, z of the
// batch's first atom, then its second, ...; the kernels read and write only
// the first 3 nact values of every element, so the caller keeps the active
// atoms at the front. Function lists as aocomp.hpp packs them: start indices
// list_start[0..npts] (entries of batch point p (from 1) at list_start[p-1]
// .. list_start[p]-1, from 0), function numbers 1..ncf ascending within a
// point, values and gradients (3 per entry), the largest |value| per point.
// kept[i] is the 1-based batch point of kept point i; record entries are
// indexed by kept point, every other per-point array by batch point.
//
// The kernels work on the whole batch at once: the values (and gradients)
// of the functions listed on any of its points form dense blocks, the
// first-order densities of the active perturbations restricted to those
// functions one dense block each, and the density and Fock stages are two
// matrix products over all perturbations and spins; the kernel stage runs
// point by point in between.
//
// Closed shell: D1 is the total first-order density, and the result is the
// first-order XC Fock matrix (that of the alpha electrons). Open shell: the
// spin densities give the two spin Fock matrices.
#pragma once

#include "dft/hessian/xcdrv2.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zam {

struct XcRespBatch {
    std::int32_t functional = 0; // 1..3 local, 4 and above gradient-corrected
    std::int32_t nkept = 0;      // kept points; < 1 adds nothing
    std::span<const std::int32_t> list_start;
    std::int32_t natb = 0;
    std::int32_t nact = 0;
    double thrsh = 0.0;
    std::span<const double> weights;  // per batch point
    // ncf: largest |D1| of each row over the active values; a batch whose
    // functions all have vanishing rows adds nothing
    std::span<const double> rowmax;
    std::span<const double> grad_a;   // grad rho_alpha, 3 per batch point (gradient-corrected only)
    std::span<const double> grad_b;   // open shell: grad rho_beta
    std::span<const double> values;
    std::span<const double> gradients; // 3 per entry (gradient-corrected only)
    std::span<const std::int32_t> functions;
    std::span<const double> pointmax; // largest |value| per batch point
    std::span<const std::int32_t> kept;
    // The dense blocks of the call; the driver passes one work for all its
    // batches so that they are allocated once. Null: the call's own.
    struct XcRespWork* work = nullptr;
};

// The arrays of the dense stages, grown to the largest batch they served
// (sizes from the batch's functions and points, the perturbations and the
// spins); nothing in them outlives a call.
struct XcRespWork {
    std::vector<double> words;
    std::vector<std::int32_t> local;     // function number -> its row in the blocks, -1 when not listed
    std::vector<std::int32_t> functions; // row -> function number
    std::vector<std::int32_t> columns;   // column -> kept point (from 0)
};

// Closed shell: rec holds the compacted closed-shell record (entries vrara
// to vgabgab are read); d1 and f1 have ntri 3 natb values.
void xcfock1c(const XcRespBatch& batch, const ClosedXcArrays& rec, std::span<const double> d1, std::span<double> f1);

// Open shell: the compacted open-shell record (entries vrara to vgabgab).
void xcfock1u(const XcRespBatch& batch, const OpenXcArrays& rec, std::span<const double> d1a,
              std::span<const double> d1b, std::span<double> f1a, std::span<double> f1b);

// The kernels under their second names.
inline constexpr auto xcrespc = &xcfock1c;
inline constexpr auto xcrespu = &xcfock1u;

} // namespace zam
