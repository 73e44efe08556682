// Local functional kernels: Slater exchange, VWN (formula V and RPA fits) and
// PW92 correlation.
#include "dft/xc_lda.hpp"

#include "dft/xc_common.hpp"

#include <cmath>

namespace zam {

using namespace xc_detail;

namespace {

// Constants of one VWN fit, used through X(x) = x^2 + b x + c. Each set needs 4 c > b^2, because
// vwn_fit divides by q = sqrt(4 c - b^2), and x0 < 0, so that x - x0 stays positive for x > 0.
struct VwnParams {
    double a, b, c, x0;
};

// The common VWN form at x = sqrt(rs) and its x-derivative.
Fit vwn_fit(double x, const VwnParams& p)
{
    const double q = std::sqrt(4.0 * p.c - p.b * p.b);
    const double xx = x * x + p.b * x + p.c;
    const double xx0 = p.x0 * p.x0 + p.b * p.x0 + p.c;
    // The x-derivative of this arctangent is -q / (2 X), since (2 x + b)^2 + q^2 = 4 X; that is
    // where the plain b / X and (b + 2 x0) / X terms of d come from.
    const double at = std::atan(q / (2.0 * x + p.b));
    const double k0 = p.b * p.x0 / xx0;
    const double value = p.a * (std::log(x * x / xx) + 2.0 * p.b / q * at -
                                k0 * (std::log((x - p.x0) * (x - p.x0) / xx) + 2.0 * (p.b + 2.0 * p.x0) / q * at));
    const double dxx = 2.0 * x + p.b;
    const double d = p.a * (2.0 / x - dxx / xx - p.b / xx -
                            k0 * (2.0 / (x - p.x0) - dxx / xx - (p.b + 2.0 * p.x0) / xx));
    return {value, d};
}

constexpr VwnParams vwn5_para{0.0310907, 3.72744, 12.9352, -0.10498};
constexpr VwnParams vwn5_ferro{0.01554535, 7.06042, 18.0578, -0.325};
constexpr VwnParams vwn5_stiff{-0.01688685, 1.13107, 13.0045, -0.0047584};
// Here 4 c exceeds b^2 by only 0.002 (170.8792 against 170.8772), so q is about 0.045; raising b
// to 13.0721 would already turn the root into a NaN.
constexpr VwnParams rpa_para{0.0310907, 13.0720, 42.7198, -0.409286};
constexpr VwnParams rpa_ferro{0.01554535, 20.1231, 101.578, -0.743294};

// eps, d eps/d rs and d eps/d zeta of one of the two VWN forms.
template <bool with_stiffness>
Pw92 vwn_eval(double rs, double zeta, const VwnParams& para, const VwnParams& ferro)
{
    const double x = std::sqrt(rs);
    const Fit p = vwn_fit(x, para);
    const double to_rs = 0.5 / x;
    // The unpolarised fit is the whole answer at zeta = 0, and eps is even in zeta, so its
    // zeta-derivative is 0 there.
    if (zeta == 0.0)
        return {p.value, p.d1 * to_rs, 0.0};
    const Fit f = vwn_fit(x, ferro);
    const SpinInterp fz = spin_interp(zeta);
    if constexpr (!with_stiffness) {
        return {p.value + fz.f * (f.value - p.value), (p.d1 + fz.f * (f.d1 - p.d1)) * to_rs,
                fz.df * (f.value - p.value)};
    } else {
        // Dividing f by its curvature at zeta = 0 makes the stiffness term start as s zeta^2 / 2.
        // At zeta = 1, ws = 0 and wf = 1, which leaves the ferromagnetic fit alone.
        constexpr double fpp0 = 1.709920934161365;
        const Fit s = vwn_fit(x, vwn5_stiff);
        const double z3 = zeta * zeta * zeta;
        const double z4 = z3 * zeta;
        const double ws = fz.f * (1.0 - z4) / fpp0;
        const double dws = (fz.df * (1.0 - z4) - 4.0 * z3 * fz.f) / fpp0;
        const double wf = fz.f * z4;
        const double dwf = fz.df * z4 + 4.0 * z3 * fz.f;
        return {p.value + s.value * ws + (f.value - p.value) * wf, (p.d1 + s.d1 * ws + (f.d1 - p.d1) * wf) * to_rs,
                s.value * dws + (f.value - p.value) * dwf};
    }
}

// Potentials of rho eps(rs, zeta).
void lda_potentials(const Pw92& e, double rs, double zeta, double& va, double& vb)
{
    // Chain rule with drs/drho = -rs / (3 rho), dzeta/drho_a = (1 - zeta) / rho and dzeta/drho_b =
    // -(1 + zeta) / rho; the factor rho of rho eps cancels each 1 / rho.
    const double common = e.eps - rs / 3.0 * e.d_rs;
    va = common + (1.0 - zeta) * e.d_zeta;
    vb = common - (1.0 + zeta) * e.d_zeta;
}

template <bool with_stiffness>
void vwn_kernel(double rho_a, double rho_b, bool closed, const VwnParams& para, const VwnParams& ferro, double& eps,
                double& va, double& vb)
{
    // The total density is taken as passed, without the clamping of spin_point, so it must already
    // be positive.
    if (closed) {
        const double rs = wigner_seitz(rho_a);
        const Pw92 e = vwn_eval<with_stiffness>(rs, 0.0, para, ferro);
        eps = e.eps;
        va = e.eps - rs / 3.0 * e.d_rs;
        return;
    }
    const SpinPoint p = spin_point(rho_a, rho_b);
    const double rs = wigner_seitz(p.rho);
    const Pw92 e = vwn_eval<with_stiffness>(rs, p.zeta, para, ferro);
    eps = e.eps;
    lda_potentials(e, rs, p.zeta, va, vb);
}

} // namespace

void slater_closed(double rho, double ce, double cv, double& eps, double& v)
{
    const double r13 = std::cbrt(rho);
    eps = ce * r13;
    // This is the derivative of rho eps only if cv = 4/3 ce; the two coefficients are not checked
    // against each other.
    v = cv * r13;
}

void slater_open(double rho_a, double rho_b, double ce, double cv, double& eps, double& va, double& vb)
{
    const SpinPoint p = spin_point(rho_a, rho_b);
    const double a13 = std::cbrt(p.rho_a);
    const double b13 = std::cbrt(p.rho_b);
    // rho_s^(4/3) is formed as rho_s cbrt(rho_s), so an empty spin channel gives exactly 0:
    // densities 1 and 0 yield eps = ce, va = cv, vb = 0.
    eps = ce * (p.rho_a * a13 + p.rho_b * b13) / p.rho;
    va = cv * a13;
    vb = cv * b13;
}

void vwn5c(double rho_a, double rho_b, bool closed, double& eps, double& va, double& vb)
{
    vwn_kernel<true>(rho_a, rho_b, closed, vwn5_para, vwn5_ferro, eps, va, vb);
}

void vwnrpa(double rho_a, double rho_b, bool closed, double& eps, double& va, double& vb)
{
    vwn_kernel<false>(rho_a, rho_b, closed, rpa_para, rpa_ferro, eps, va, vb);
}

void pw92c(double rho_a, double rho_b, double& eps, double& va, double& vb)
{
    const SpinPoint p = spin_point(rho_a, rho_b);
    const double rs = wigner_seitz(p.rho);
    const Pw92 e = pw92_eval(rs, p.zeta);
    eps = e.eps;
    lda_potentials(e, rs, p.zeta, va, vb);
}

} // namespace zam
