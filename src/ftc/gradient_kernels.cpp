// Small pieces of the FTC gradient: the x factor of a primitive on a plane,
// the force of one shell at its atom, and the box of one sharp shell with
// the work blocks of its analytic derivatives.
#include "ftc/gradient.hpp"

#include "core/errors.hpp"
#include "ftc/sharp_functions.hpp"
#include "ftc/sharp_setup.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

// Computes Gaussian point factors, adds shell forces to atoms and sets up the box of a sharp shell
// for its analytic derivatives. The tapered factor folds an edge weight into the scale and leaves
// the rest to the plain one. AFT_sharpgrid_derivatives_arrange has to run before
// AFT_sharp_derivatives, which takes its sizes, centre and work blocks from the filled
// SharpDerivBox and handles one component per call. Grid points, shells and atoms are counted from
// 1.
PointFactor gauss_point_factor(double centre, double x, double alpha, double scale, double coef)
{
    constexpr double two_over_pi = 0.6366197723675814;
    const double t = std::sqrt(two_over_pi * alpha);
    const double d = x - centre;
    PointFactor f;
    f.g0 = t * std::sqrt(t) * scale * coef * std::exp(-alpha * d * d);
    f.g1 = f.g0 * d;
    f.g2 = f.g1 * d;
    return f;
}

PointFactor gauss_point_factor_tapered(double centre, double x, double alpha, double scale, double coef,
                                       std::int32_t lo, std::int32_t hi, std::int32_t i)
{
    // The weight stays 1 from lo to hi. The rise is counted from the outer edge, so a width of 8
    // and lo = 20 give point 17 the argument 8 - 20 + 17 = 5; the fall counts the steps past hi,
    // starting at 1.
    double w = 1.0;
    if (i < lo)
        w = window_rise(sharp_window().width() - lo + i);
    else if (i > hi)
        w = window_fall(i - hi);
    return gauss_point_factor(centre, x, alpha, scale * w, coef);
}

void add_shell_force(const InxTable& inx, std::int32_t shell, std::array<double, 3> g, std::span<double> fx,
                     std::span<double> fy, std::span<double> fz)
{
    // Column 2 holds the atom counted from 1. The force is added, so shells on the same atom
    // accumulate.
    const std::size_t a = std::size_t(inx.get(shell, 2) - 1);
    fx[a] += g[0];
    fy[a] += g[1];
    fz[a] += g[2];
}

SharpDerivBox AFT_sharpgrid_derivatives_arrange(const I4View& sharp, const I4View& boxes, const I4View& nprimk,
                                                const I4View& types, double x0, double y0, double z0, double rho,
                                                std::int32_t k, const InxTable& inx, const I4View& outer,
                                                std::int32_t window)
{
    SharpDerivBox b;
    b.nprim = nprimk.get(k);
    b.shell = sharp.get(k);
    b.itype = types.get(k);
    b.ifirst = inx.get(b.shell, 11) + 1;
    b.ilast = inx.get(b.shell, 10);
    for (std::int32_t e = 1; e <= 6; ++e)
        b.box[std::size_t(e - 1)] = boxes.get(6 * std::int64_t(b.shell - 1) + e);
    // boxes is read by shell number, but outer by k, the position in the sharp list. Odd words are
    // lower bounds and take the larger value, even words are upper bounds and take the smaller.
    if (window == 1)
        for (std::int32_t e = 1; e <= 6; ++e) {
            const std::int32_t o = outer.get(6 * std::int64_t(k - 1) + e);
            std::int32_t& v = b.box[std::size_t(e - 1)];
            v = (e % 2 == 1) ? std::max(v, o) : std::min(v, o);
        }
    if (b.itype < 1 || b.itype > 7)
        fatalerr(1, "AFT_sharpgrid_derivatives_arrange", "Error in itype", 0, 0);
    const double h = 1.0 / rho;
    b.nx = b.box[1] - b.box[0] + 1;
    b.ny = b.box[3] - b.box[2] + 1;
    b.nz = b.box[5] - b.box[4] + 1;
    // An edge spans nx spacings, not nx - 1, and the centre below relies on that: rho = 2 and x
    // bounds 5 to 12 give nx = 8, lx = 4 and px = x0 + 2 + 2.
    b.lx = b.nx / rho;
    b.ly = b.ny / rho;
    b.lz = b.nz / rho;
    b.px = x0 + (b.box[0] - 1) * h + 0.5 * b.lx;
    b.py = y0 + (b.box[2] - 1) * h + 0.5 * b.ly;
    b.pz = z0 + (b.box[4] - 1) * h + 0.5 * b.lz;
    b.ex = getmem(b.nx);
    b.ey = getmem(b.ny);
    b.ez = getmem(b.nz);
    gauss_kfactors(work_span(b.ex, b.nx), work_span(b.ey, b.ny), work_span(b.ez, b.nz), b.nx, b.ny, b.nz, b.lx, b.ly,
                   b.lz);
    b.nd = b.nz / 2 + 1;
    b.field = getmem(3 * std::int64_t(b.nx) * b.ny * b.nz);
    return b;
}

void AFT_sharp_derivatives(const SharpDerivBox& b, std::int32_t component, std::span<const double> sprim,
                           std::int32_t& iprim)
{
    if (b.itype < 1 || b.itype > 6)
        fatalerr(1, "anal_sharp_derivatives_ongrid", "only S,P,l,D,d6,F", b.itype, 0);
    sharp_component_derivatives(b.itype, component, b.nx, b.ny, b.nz, b.lx, b.ly, b.lz, b.nprim, iprim, sprim, b.px,
                                b.py, b.pz, work_span(b.ex, b.nx), work_span(b.ey, b.ny), work_span(b.ez, b.nz),
                                work_span(b.field, 3 * std::int64_t(b.nx) * b.ny * b.nz));
    // The caller keeps iprim between calls, so the order of the calls decides which position a
    // component starts from.
    iprim += b.nprim;
}

} // namespace zam
