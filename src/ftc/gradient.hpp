// The FTC part of the Coulomb gradient: derivatives of the grid functions
// with respect to their centres, on one x-plane of the FTC grid at a time.
//
// The plane conventions are those of the Coulomb build (coulomb.hpp): a
// plane array holds element (k, j) (z index k, row j, from 1) at
// (j - 1) ld + k; a PlanePrimitive carries the primitive's x factor
// fx = K exp(-a dx^2) (K its normalisation times its coefficient), fxdx and
// fxdx2; fy and fz are its y and z factors from the box's first row and
// column on. Derivatives are taken with respect to the centre
// (d phi/dA = -d phi/dr), in the order x, y, z.
#pragma once

#include "ftc/coulomb.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace zam {

// The three centre derivatives of component icomp of the primitive
// (exponent alpha) over the box, stored (not added) into three blocks of
// ld ny values each (x, y, z). Codes outside 1..7, or a component outside
// the code's count (except for s), are fatal
// ("make_gridfunction_derivatives").
void make_gridfunction_derivatives(const PlanePrimitive& p, double alpha, std::int32_t icomp, std::span<double> out,
                                   std::int64_t ny, const PlaneBox& box, const PlaneGeometry& g,
                                   std::span<const double> fy, std::span<const double> fz);

// plane += sum_m coef(m) phi_m over the box, phi_m the primitive's
// components (the s part of an sp primitive times p.rsp). Codes outside
// 1..7 are fatal ("make_gridfunction_for_derivatives").
void make_gridfunction_for_derivatives(const PlanePrimitive& p, const PlaneBox& box, const PlaneGeometry& g,
                                       std::span<const double> fy, std::span<const double> fz,
                                       std::span<double> plane, std::span<const double> coef);

// out += sum_m coef(m) d phi_m/dA over the box, all components of the
// primitive at once (the s part of an sp primitive times p.rsp), in three
// blocks of ld ny values. Codes outside 1..7 are fatal
// ("make_gridfunction_derivatives_together").
void make_gridfunction_derivatives_together(const PlanePrimitive& p, double alpha, std::span<double> out,
                                            std::int64_t ny, const PlaneBox& box, const PlaneGeometry& g,
                                            std::span<const double> fy, std::span<const double> fz,
                                            std::span<const double> coef);

// The x factor of a primitive on a plane: g0 = N(a) s c exp(-a (x - A)^2),
// g1 = g0 (x - A), g2 = g0 (x - A)^2, N(a) = (2a/pi)^(3/4).
struct PointFactor {
    double g0 = 0.0;
    double g1 = 0.0;
    double g2 = 0.0;
};
PointFactor gauss_point_factor(double centre, double x, double alpha, double scale, double coef);

// The same times the edge window of grid index i against the inner range
// [lo, hi]: the rising edge below lo, the falling one above hi, 1 between
// (exactly the untapered factor at lo and hi).
PointFactor gauss_point_factor_tapered(double centre, double x, double alpha, double scale, double coef,
                                       std::int32_t lo, std::int32_t hi, std::int32_t i);

// f(a) += g at the atom a of shell s (shell-table word 2).
void add_shell_force(const InxTable& inx, std::int32_t shell, std::array<double, 3> g, std::span<double> fx,
                     std::span<double> fy, std::span<double> fz);

// ---- One sharp shell's box for its analytic derivatives --------------------------

// What the first mixed stage needs of sharp shell k: its box (the mixed
// box, cut to its outer box in window mode 1), counts, lengths and centre,
// and work-array blocks (1-based word indices): the frequency factors ex,
// ey, ez (nx, ny, nz) and the derivative field G(3, nz, ny, nx); nd is the
// number of z frequencies a real transform keeps. The transforms take
// their own scratch while they run.
struct SharpDerivBox {
    std::int32_t nprim = 0;
    std::int32_t shell = 0;
    std::int32_t itype = 0;
    std::int32_t ifirst = 0;
    std::int32_t ilast = 0;
    std::array<std::int32_t, 6> box{};
    std::int32_t nx = 0, ny = 0, nz = 0;
    double lx = 0.0, ly = 0.0, lz = 0.0;
    double px = 0.0, py = 0.0, pz = 0.0;
    std::int32_t nd = 0;
    std::int64_t ex = 0, ey = 0, ez = 0;
    std::int64_t field = 0;
};

// Reserves the four blocks on the pool (the caller's mark releases them).
// A type code outside 1..7 is fatal ("AFT_sharpgrid_derivatives_arrange",
// "Error in itype").
SharpDerivBox AFT_sharpgrid_derivatives_arrange(const I4View& sharp, const I4View& boxes, const I4View& nprimk,
                                                const I4View& types, double x0, double y0, double z0, double rho,
                                                std::int32_t k, const InxTable& inx, const I4View& outer,
                                                std::int32_t window);

// Fills the field of the box with the centre derivatives of component
// `component` of its shell, whose primitives follow the first `iprim` rows
// of the sharp primitive table sprim (6 reals a row); iprim grows by the
// shell's primitive count. A type the sharp transforms do not take (f10)
// is fatal ("anal_sharp_derivatives_ongrid").
void AFT_sharp_derivatives(const SharpDerivBox& b, std::int32_t component, std::span<const double> sprim,
                           std::int32_t& iprim);

// ---- The three stages on one x-plane -----------------------------------------------

// What the plane drivers of one stage read and that does not change from
// plane to plane. Planes hold ny rows of nz values (z fastest), from grid
// row 1 at ymin and z index 1 at zmin; dens is the full density, column mu
// holding D(., mu).
struct GradStage {
    I4View boxes; // the smooth boxes (smooth stage) or the mixed ones
    I4View ftcclass;
    InxTable inx;
    BasdatTable basdat;
    std::span<const double> dens;
    std::int64_t ncf = 0;
    FactorTables tables; // of the smooth shells over `boxes`
    double rho = 1.0;
    double ymin = 0.0;
    double zmin = 0.0;
    std::int32_t ny = 0;
    std::int32_t nz = 0;
    // The mixed stages: partners of each sharp shell (column k, leading
    // dimension ldp), their counts, the inner and outer boxes.
    I4View partner;
    std::int32_t ldp = 0;
    I4View npart;
    I4View inbox;
    I4View outbox;
};

// Smooth stage on plane ixp (at x = xp): for every smooth function mu, the
// centre derivatives of mu times sum_nu D(nu, mu) phi_nu over the smooth
// partners times vplane (the potential of the smooth and mixed densities),
// added at mu's atom. b1 and btmp hold three planes, b3 one.
void smooth_gradient_plane(const GradStage& st, std::int32_t ixp, double xp, std::span<const double> vplane,
                           std::span<double> b1, std::span<double> btmp, std::span<double> b3, std::span<double> fx,
                           std::span<double> fy, std::span<double> fz);

// First mixed stage on plane ixp for sharp function mu of sharp shell k
// (list position), whose box is kbox: the field dphi (3 x nz x ny of the
// box's plane, component fastest) times the windowed partner values
// sum_nu D(nu, mu) phi_nu times vplane, added to sums. b is a plane.
void sharp_derivative_plane(const GradStage& st, std::int32_t k, std::int32_t mu, std::int32_t ixp, double xp,
                            const std::array<std::int32_t, 6>& kbox, std::span<const double> dphi,
                            std::span<const double> vplane, std::span<double> b, std::array<double, 3>& sums);

// Second mixed stage on plane ixp for sharp function mu of sharp shell k:
// its values (the record of the box's rows and columns over its scale)
// times vplane times the centre derivatives of the windowed partner sums
// sum_nu D(nu, mu) phi_nu, added at each partner's atom. A scale <= 0
// adds nothing. g3 holds three planes.
void partner_derivative_plane(const GradStage& st, std::int32_t k, std::int32_t mu, std::int32_t ixp, double xp,
                              const std::array<std::int32_t, 6>& kbox, std::span<const std::int32_t> record,
                              double scale, std::span<const double> vplane, std::span<double> g3,
                              std::span<double> fx, std::span<double> fy, std::span<double> fz);

// ---- Set-up, driver and entry -------------------------------------------------------

// What the set-up leaves for the gradient step: sizes, grid, and the
// work-array positions (1-based words) of its tables, which stay reserved
// for the rest of the step.
struct FtcGradSetup {
    std::int32_t sgunit = 51;
    std::int64_t lclass = 0;  // ncs classes (3 sharp)
    std::int32_t nsharp = 0;
    std::int32_t nsprim = 0;
    std::int64_t lnpsh = 0;   // primitives per sharp shell
    std::int64_t lsharp = 0;  // sharp shells
    std::int64_t lsmooth = 0; // the other shells
    std::int64_t lflag = 0;   // ncs flags, 1 for a sharp shell (published as ftc0)
    std::int64_t ltypsh = 0;  // type codes of the sharp shells
    std::int64_t lsprim = 0;  // 6 reals per sharp primitive
    double xmin = 0.0, xmax = 0.0, ymin = 0.0, ymax = 0.0, zmin = 0.0, zmax = 0.0;
    double xlen = 0.0, ylen = 0.0, zlen = 0.0;
    double extmax = 0.0;
    std::int32_t nx = 0, ny = 0, nz = 0;
    std::int64_t lboxs = 0; // smooth boxes, 6 per shell
    std::int64_t lboxm = 0; // mixed boxes, 6 per shell
    std::int32_t maxovl = 0;
    std::int64_t lovl = 0;  // partners, maxovl per sharp shell
    std::int64_t lnovl = 0; // partner counts
    std::int64_t lscal = 0; // one scale per record of <scrf>.sharpgrd
    std::int32_t ibmode = 1;
    std::int64_t lboxin = 0;
    std::int64_t lboxout = 0;
    double griddf = 0.0;
};

// Partitions the basis at the level the SCF's potentials were made with
// (`expl`), lays the grid (`griddf`, range row `irange`), sets the 10-point
// edge window and rewrites <scrf>.sharpgrd; publishes `ftc0`.
void ftc_grad_setup(FtcGradSetup& s);

// Adds the FTC part of the Coulomb forces to lforc2 for the full density
// dens (ncf x ncf) and the potentials pots (smooth density) and potm
// (smooth and mixed densities), nx ny nz values each.
void ftc_gradient(std::int32_t na, const FtcGradSetup& s, std::span<const double> dens, std::span<const double> pots,
                  std::span<const double> potm);

// The entry: the potentials from <job>.potS and <job>.potM (each must hold
// one record of nx ny nz reals, else fatal "ftc_forces" and nothing is
// deleted), the gradient, and both files deleted.
void ftc_forces(std::int32_t na, const FtcGradSetup& s);

} // namespace zam
