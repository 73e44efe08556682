// The quadrature kernels of the XC Hessian: one batch of kept grid points of
// one grid-centre atom adds the exchange-correlation derivative Fock terms
// of the atoms of a pass and, at the Hessian stage, the XC second-derivative
// terms of every atom pair. One template, hess_kernel<Open, Gga, Stage,
// Weights>, holds the loop nest of every kernel; the named kernels (cmpf,
// cmpfu, cmphf, cmphfu) are thin entry points that pick the instantiation
// from the functional number.
//
// Interface of the template (what a weight-term policy plugs into):
//
//   template <bool Open, bool Gga, HessStage Stage, class Weights>
//   void hess_kernel(const HessKernelBatch& b, const XcRecordView<Open>& rec,
//                    HessKernelOut& out, Weights& weights);
//
//   Open:   open shell (alpha and beta densities, 20-entry record, fda and
//           fdb) or closed shell (total density, 12-entry record, fda).
//   Gga:    gradient-corrected functional (density gradients, AO third
//           derivatives at the Hessian stage) or local (AO values, first and
//           second derivatives).
//   Stage:  HessStage::fock (batch mode 3: derivative Fock terms only) or
//           HessStage::fock_hessian (modes 1 and 2: also the Hessian).
//   Weights: the slot for quadrature-weight terms. NoWeightTerms adds
//           nothing. A policy with `static constexpr bool active = true`
//           gets, per kept point and after the kernel's own terms of that
//           point, weights.point(ctx, out) with a HessPointContext<Open>
//           (below): the point's weight, its AO entries, the per-spin
//           first-derivative coefficients and the per-atom first
//           derivatives of the density variables and of the weighted
//           potentials. The kernel's fixed-weight terms are complete without
//           it; the policy adds its own into out.fda/out.fdb/out.hxc. An
//           active policy also makes the grid move with b.centre: the kernel
//           then treats the centre as no differentiated atom (no Fock slot,
//           no Hessian row or column, zero density derivatives), leaving its
//           terms to translational invariance.
//
// Conventions (atoms and functions from 1, packed element (mu, nu), nu <=
// mu, at mu(mu-1)/2 + nu): fda/fdb (3, natb, ntri), component fastest, atom
// of the pass (first..last) next; hxc 3N x 3N column-major, only the blocks
// of atom pairs A <= B are added to. Per-point arrays as aocomp.hpp packs
// them: list_start[0..npts], entries of batch point p (from 1) at
// list_start[p-1] .. list_start[p]-1; values, gradients (3 per entry),
// second derivatives (6: xx, xy, yy, xz, yz, zz), third derivatives (10:
// xxx, xxy, xyy, yyy, xxz, xyz, yyz, xzz, yzz, zzz); function numbers
// ascending within a point; pointmax the largest magnitude kept at a point.
// Record entries are indexed by kept point, kept[k] being its 1-based batch
// point; weights and the other per-point arrays by batch point.
//
// Spin: with P = D (closed, total density) or P = 2 D_sigma (open), the
// spin density rho_s = 1/2 sum P phi phi and its gradient sum P phi grad phi
// have the same form in both shells; the closed shell carries one spin whose
// energy counts twice (the Hessian scale 2).
//
// Screening: every gate compares an upper bound of the magnitude of each
// term it lets through (sums of component magnitudes, never magnitudes of
// sums) with thrsh; thrsh = 0 computes every term.
#pragma once

#include "dft/hessian/xcdrv2.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <type_traits>

namespace zam {

enum class HessStage { fock, fock_hessian };

// CPU seconds of the kernel phases: density derivatives, gradient
// invariant, coefficients, quadrature Fock, quadrature Hessian.
struct HessKernelTimers {
    std::array<double, 5> t{};
};

struct HessKernelBatch {
    std::int32_t nkept = 0; // < 1 adds nothing
    std::span<const std::int32_t> list_start;
    std::int32_t natom = 0;
    std::int32_t first = 1, last = 0; // atoms of the pass
    std::int32_t centre = 0;          // grid-centre atom (read by weight terms only)
    std::span<const std::int32_t> atom_of; // atom of every basis function
    double thrsh = 0.0;
    std::span<const double> dens_a; // closed: total density; open: alpha
    std::span<const double> dens_b; // open: beta
    std::span<const double> grad_a; // 3 per batch point: grad rho_alpha (gradient-corrected)
    std::span<const double> grad_b; // open: grad rho_beta
    std::span<const double> weights;
    std::span<const double> values, gradients, second, third;
    std::span<const std::int32_t> functions;
    std::span<const double> pointmax;
    std::span<const std::int32_t> kept;
    std::span<double> scratch; // hess_kernel_scratch words
};

struct HessKernelOut {
    std::span<double> fda, fdb, hxc;
    HessKernelTimers* timers = nullptr;
};

template <bool Open> using XcRecordView = std::conditional_t<Open, OpenXcArrays, ClosedXcArrays>;

// What a weight-term policy sees of one kept point. Local atoms: the atoms
// that carry a kept function at the point, global numbers in atoms[0..n);
// per-atom arrays are indexed by local atom. Spin s < nspin.
template <bool Open> struct HessPointContext {
    static constexpr int nspin = Open ? 2 : 1;
    static constexpr double scale = Open ? 1.0 : 2.0; // energy per spin channel
    const HessKernelBatch* batch = nullptr;           // the AO entries, kept list, weights
    std::int32_t kept_index = 0;                      // 0-based kept point
    std::int32_t point = 0;                           // 0-based batch point
    double weight = 0.0;
    std::int64_t entry0 = 0, nentry = 0; // packed entries of the point
    std::span<const std::int32_t> atoms;
    // w_s = weight * df/drho_s and g_s = the weighted gradient potential
    // (closed: 2 w (vgaa + vgab/2) grad rho_a; open: w (2 vgss grad rho_s +
    // vgab grad rho_s')), so that the XC Fock matrix of spin s is
    // sum_points [w_s phi phi + g_s . grad(phi phi)].
    std::array<double, nspin> w{};
    std::array<std::array<double, 3>, nspin> g{};
    // drho[s][3 i + k]: d rho_s / d(atom i)_k; dgrd[s][9 i + 3 k + c]:
    // d (d_c rho_s) / d(atom i)_k; cfr, cfg the same for w_s and g_s.
    std::array<std::span<const double>, nspin> drho, dgrd, cfr, cfg;
};

struct NoWeightTerms {
    static constexpr bool active = false;
    template <class Context> void point(const Context&, HessKernelOut&) {}
};

// Scratch words of one kernel call.
inline std::int64_t hess_kernel_scratch(bool open_shell, std::int64_t ncf, std::int64_t natom);

template <bool Open, bool Gga, HessStage Stage, class Weights>
void hess_kernel(const HessKernelBatch& b, const XcRecordView<Open>& rec, HessKernelOut& out, Weights& weights);

// Named kernels with fixed weights. functional < 4: local.
// cmpf/cmpfu: a pass without the grid-centre atom (mode 3), Fock only.
// cmphf/cmphfu: a pass holding the centre atom or all atoms (modes 1, 2).
void cmpf(std::int32_t functional, const HessKernelBatch& b, const ClosedXcArrays& rec, HessKernelOut& out);
void cmpfu(std::int32_t functional, const HessKernelBatch& b, const OpenXcArrays& rec, HessKernelOut& out);
void cmphf(std::int32_t functional, const HessKernelBatch& b, const ClosedXcArrays& rec, HessKernelOut& out);
void cmphfu(std::int32_t functional, const HessKernelBatch& b, const OpenXcArrays& rec, HessKernelOut& out);

} // namespace zam

#include "dft/hessian/hesskern_impl.hpp"
