// The functional terms of the second-derivative routines, each written once
// as its energy per volume f over a second-order forward-mode number (Hd) of
// whichever densities and gradient invariants the routine differentiates by.
// The formulas follow the first-derivative kernels of xc_lda, xc_gga and
// xc_b97 (the same log1p and expm1 forms), so that value and first partials
// agree with them to rounding; where a quotient would cancel in the
// derivatives (the PBE logarithm, PW91's F(s) - 1) the form is rearranged.
// Internal to src/dft.
#pragma once

#include "dft/hessian/hyperdual.hpp"
#include "dft/xc_b97.hpp"
#include "dft/xc_common.hpp"

#include <algorithm>
#include <cmath>

namespace zam::xc_detail {

// zeta = (rho_a - rho_b)/rho with its value clamped to [-1, 1] (rounding of
// the difference may step outside).
template <class T>
T spin_polarisation(const T& rho_a, const T& rho_b, const T& rho)
{
    T zeta = (rho_a - rho_b) / rho;
    zeta.v = std::clamp((rho_a.v - rho_b.v) / rho.v, -1.0, 1.0);
    return zeta;
}

// f(zeta) = ((1+z)^(4/3) + (1-z)^(4/3) - 2)/(2^(4/3) - 2) with f''; the
// caller decides where the unbounded f'' of a fully polarised point is cut.
template <class T>
T spin_interp_hd(const T& zeta, bool keep_curvature)
{
    const double cp = std::cbrt(1.0 + zeta.v);
    const double cm = std::cbrt(1.0 - zeta.v);
    const double f = ((1.0 + zeta.v) * cp + (1.0 - zeta.v) * cm - 2.0) * fzeta_norm;
    const double df = (4.0 / 3.0) * (cp - cm) * fzeta_norm;
    const double d2f = keep_curvature ? (4.0 / 9.0) * (1.0 / (cp * cp) + 1.0 / (cm * cm)) * fzeta_norm : 0.0;
    return chain(zeta, f, df, d2f);
}

// phi(zeta) = ((1+z)^(2/3) + (1-z)^(2/3))/2 of the PBE-type gradient term;
// its two derivatives are dropped where they grow without bound.
template <class T>
T phi_hd(const T& zeta)
{
    const double cp = std::cbrt(1.0 + zeta.v);
    const double cm = std::cbrt(1.0 - zeta.v);
    const double phi = 0.5 * (cp * cp + cm * cm);
    const double dphi = cp * cm > 1e-15 ? (1.0 / cp - 1.0 / cm) / 3.0 : 0.0;
    const double c4 = cp * cm * cp * cm * cp * cm * cp * cm; // ((1+z)(1-z))^(4/3)
    const double d2phi = c4 > 1e-15 ? -(1.0 / (cp * cp * cp * cp) + 1.0 / (cm * cm * cm * cm)) / 9.0 : 0.0;
    return chain(zeta, phi, dphi, d2phi);
}

// ---- PW92 ------------------------------------------------------------------

template <class T>
T pw92_fit_hd(const T& rs, double two_a, double alpha1, double b1, double b2, double b3, double b4)
{
    const T srs = sqrt(rs);
    const T q = two_a * (b1 * srs + b2 * rs + b3 * rs * srs + b4 * rs * rs);
    return -two_a * (1.0 + alpha1 * rs) * log1p(1.0 / q);
}

// eps_c(rs, zeta) of the modified PW92 (f''(0) rounded to 1.709921); f'' of
// the spin interpolation is cut where (1+z)^(2/3)(1-z)^(2/3) <= 1e-15.
template <class T>
T pw92_eps_hd(const T& rs, const T& zeta)
{
    constexpr double fpp0 = 1.709921;
    const T para = pw92_fit_hd(rs, 0.0621814, 0.21370, 7.5957, 3.5876, 1.6382, 0.49294);
    const T ferro = pw92_fit_hd(rs, 0.0310907, 0.20548, 14.1189, 6.1977, 3.3662, 0.62517);
    const T stiff = pw92_fit_hd(rs, 0.0337738, 0.11125, 10.357, 3.6231, 0.88026, 0.49671);
    const double c23 = std::cbrt((1.0 + zeta.v) * (1.0 - zeta.v));
    const T fz = spin_interp_hd(zeta, c23 * c23 > 1e-15);
    const T z4 = zeta * zeta * zeta * zeta;
    return para - stiff * fz * (1.0 - z4) / fpp0 + (ferro - para) * fz * z4;
}

// rho eps_PW92 of the two spin densities (rho > 0).
template <class T>
T pw92_energy(const T& rho_a, const T& rho_b)
{
    const T rho = rho_a + rho_b;
    const T rs = rs_factor / cbrt(rho);
    return rho * pw92_eps_hd(rs, spin_polarisation(rho_a, rho_b, rho));
}

// ---- VWN -------------------------------------------------------------------

struct VwnFit {
    double a, b, c, x0;
};
inline constexpr VwnFit vwn5_para{0.0310907, 3.72744, 12.9352, -0.10498};
inline constexpr VwnFit vwn5_ferro{0.01554535, 7.06042, 18.0578, -0.325};
inline constexpr VwnFit vwn5_stiff{-0.01688685, 1.13107, 13.0045, -0.0047584};
inline constexpr VwnFit rpa_para{0.0310907, 13.0720, 42.7198, -0.409286};
inline constexpr VwnFit rpa_ferro{0.01554535, 20.1231, 101.578, -0.743294};

template <class T>
T vwn_fit_hd(const T& x, const VwnFit& p)
{
    const double q = std::sqrt(4.0 * p.c - p.b * p.b);
    const double xx0 = p.x0 * p.x0 + p.b * p.x0 + p.c;
    const double k0 = p.b * p.x0 / xx0;
    const T xx = x * x + p.b * x + p.c;
    const T at = atan(q / (2.0 * x + p.b));
    const T xm = x - p.x0;
    return p.a * (log(x * x / xx) + 2.0 * p.b / q * at - k0 * (log(xm * xm / xx) + 2.0 * (p.b + 2.0 * p.x0) / q * at));
}

// rho eps of VWN: the RPA fits without spin stiffness, or formula V with
// it. `polarised` false evaluates the paramagnetic curve alone (the closed
// forms, whose first argument is then the total density). f'' of the spin
// interpolation counts only where both 1 + zeta and 1 - zeta exceed 1e-15.
template <bool formula_v, class T>
T vwn_energy(const T& rho_a, const T& rho_b, bool polarised)
{
    const T rho = polarised ? rho_a + rho_b : rho_a;
    const T x = sqrt(rs_factor / cbrt(rho));
    const VwnFit& para = formula_v ? vwn5_para : rpa_para;
    const VwnFit& ferro = formula_v ? vwn5_ferro : rpa_ferro;
    const T ep = vwn_fit_hd(x, para);
    if (!polarised)
        return rho * ep;
    const T zeta = spin_polarisation(rho_a, rho_b, rho);
    const T fz = spin_interp_hd(zeta, 1.0 + zeta.v > 1e-15 && 1.0 - zeta.v > 1e-15);
    const T ef = vwn_fit_hd(x, ferro);
    if constexpr (!formula_v) {
        return rho * (ep + fz * (ef - ep));
    } else {
        constexpr double fpp0 = 1.709920934161365;
        const T es = vwn_fit_hd(x, vwn5_stiff);
        const T z4 = zeta * zeta * zeta * zeta;
        return rho * (ep + es * fz * (1.0 - z4) / fpp0 + (ef - ep) * fz * z4);
    }
}

// ---- exchange gradient corrections, per spin ---------------------------------
// f_s(rho_s, gamma_ss) without the Slater part, through t = gamma/rho^(8/3)
// (x^2 of B88/OPTX) so that the zero-gradient limit stays smooth.

inline constexpr double cx_spin = 0.9305257363491;
inline constexpr double s_factor = 0.1282782438530422; // s = s_factor x

// B88 and OPTX take rho^(4/3) itself, whose cube root the dispatchers form
// once per point.
template <class T>
T b88_energy(const T& r43, const T& gamma)
{
    constexpr double beta = 0.0042;
    const T t = gamma / (r43 * r43);
    return -beta * gamma / r43 / (1.0 + 6.0 * beta * root_asinh(t, 1.0));
}

template <class T>
T optx_energy(const T& r43, const T& gamma)
{
    constexpr double a2 = 1.43169, gam = 0.006;
    const T gt = gam * gamma / (r43 * r43);
    const T w = gt / (1.0 + gt);
    return -a2 * r43 * w * w;
}

template <class T>
T pbex_energy(const T& rho, const T& gamma)
{
    constexpr double kappa = 0.804, mu_over_kappa = 0.2730304119662883;
    const T r43 = rho * cbrt(rho);
    const T ms2 = (mu_over_kappa * s_factor * s_factor) * gamma / (r43 * r43);
    return -cx_spin * kappa * r43 * ms2 / (1.0 + ms2);
}

template <class T>
T pw91x_energy(const T& rho, const T& gamma)
{
    constexpr double a = 0.19645, b = 7.7956, c = 0.2743, d = 0.1508;
    const T r43 = rho * cbrt(rho);
    const T s2 = (s_factor * s_factor) * gamma / (r43 * r43);
    const T lead = a * root_asinh(s2, b);
    // F - 1 with the common 1 + a s asinh(b s) cancelled from the numerator
    const T fm1 = ((c - d * exp(-100.0 * s2)) * s2 - 0.004 * s2 * s2) / (1.0 + lead + 0.004 * s2 * s2);
    return -cx_spin * r43 * fm1;
}

// ---- PBE and PW91 correlation ------------------------------------------------

template <class T>
T rasolt_geldart_hd(const T& rs)
{
    const T n = 0.002568 + rs * (0.023266 + 7.389e-6 * rs);
    const T d = 1.0 + rs * (8.723 + rs * (0.472 + 0.07389 * rs));
    return n / d;
}

// The argument of the PBE-type logarithm, b(A, y) = (beta/gamma) y (1 + Ay)
// / (1 + Ay + A^2 y^2), with its partials written out: at large reduced
// gradients the quotient rule would cancel where these forms do not.
template <class T>
T pbe_log_argument(double bg, const T& a, const T& y)
{
    const double z = a.v * y.v;
    const double q = 1.0 + z + z * z;
    const double q2 = q * q, q3 = q2 * q;
    const double b = bg * y.v * (1.0 + z) / q;
    const double ba = -bg * a.v * y.v * y.v * y.v * (2.0 + z) / q2;
    const double by = bg * (1.0 + 2.0 * z) / q2;
    const double baa = -2.0 * bg * y.v * y.v * y.v * (1.0 - z * z * (3.0 + z)) / q3;
    const double bay = -6.0 * bg * y.v * z * (1.0 + z) / q3;
    const double byy = -6.0 * bg * a.v * z * (1.0 + z) / q3;
    return chain2(a, y, b, ba, by, baa, bay, byy);
}

enum class GgaCorr { Pbe, Pw91 };

// f = rho [wl eps_PW92 + wnl H(rho, zeta, sigma)], sigma = |grad rho|^2;
// H and its partials are left out for sigma < 1e-15 or wnl = 0.
template <class T>
T gga_corr_energy(GgaCorr kind, const T& rho_a, const T& rho_b, const T& sigma, double wl, double wnl)
{
    const T rho = rho_a + rho_b;
    const T zeta = spin_polarisation(rho_a, rho_b, rho);
    const T r13 = cbrt(rho);
    const T rs = rs_factor / r13;
    const T eps = pw92_eps_hd(rs, zeta);
    T g = wl * eps;
    if (wnl == 0.0 || sigma.v < 1e-15)
        return rho * g;

    const T phi = phi_hd(zeta);
    constexpr double ct2 = 0.2519289703422449 * 0.2519289703422449;
    const T y = ct2 * sigma / (rho * rho * r13 * phi * phi);
    double beta = 0.066725, gam = 0.0310906908696549;
    if (kind == GgaCorr::Pw91) {
        constexpr double alpha = 0.09;
        beta = 0.06672632268006112;
        gam = beta * beta / (2.0 * alpha);
    }
    const double bg = beta / gam;
    const T phi3 = phi * phi * phi;
    const T a = bg / expm1(-eps / (gam * phi3));
    T h = gam * phi3 * log1p(pbe_log_argument(bg, a, y));
    if (kind == GgaCorr::Pw91) {
        constexpr double nu = 15.75592034948315;
        constexpr double k100 = 41.156312099041145;
        const T z = rasolt_geldart_hd(rs) - 0.001853268571428571;
        const T kk = k100 * phi * phi3 * y / r13;
        h = h + nu * z * phi3 * y * exp(-kk);
    }
    return rho * (g + wnl * h);
}

// ---- LYP -------------------------------------------------------------------

inline constexpr double lyp_c = 0.2533, lyp_d = 0.349;

// omega(rho) = exp(-c rho^(-1/3)) / ((1 + d rho^(-1/3)) rho^(11/3)).
template <class T>
T lyp_omega(const T& rho, const T& r13, const T& rm13)
{
    using std::exp;
    return exp(-lyp_c * rm13) / ((1.0 + lyp_d * rm13) * rho * rho * rho * r13 * r13);
}

// The gradient-only (Miehlich) form, without cut-offs. It is linear in the
// gammas, f = f0 + faa gamma_aa + fab gamma_ab + fbb gamma_bb, so only the
// four coefficients, functions of the two densities, need differentiating.
template <class T>
struct LypCoefficients {
    T f0, faa, fab, fbb;
};
template <class T>
LypCoefficients<T> lyp_coefficients(const T& ra, const T& rb)
{
    constexpr double a = 0.04918, b = 0.132, c = lyp_c, d = lyp_d;
    constexpr double kf = 36.46239897876477; // 2^(11/3) C_F
    const T rho = ra + rb;
    const T r13 = cbrt(rho);
    const T rm13 = 1.0 / r13;
    const T dr = 1.0 + d * rm13;
    const T omega = lyp_omega(rho, r13, rm13);
    const T delta = c * rm13 + d * rm13 / dr;
    const T rab = ra * rb;
    const T pa = 1.0 - 3.0 * delta - (delta - 11.0) * ra / rho;
    const T pb = 1.0 - 3.0 * delta - (delta - 11.0) * rb / rho;
    const T aaa = rab / 9.0 * pa - rb * rb;
    const T abb = rab / 9.0 * pb - ra * ra;
    const T aab = rab / 9.0 * (47.0 - 7.0 * delta) - 4.0 / 3.0 * rho * rho;
    const T s8 = power(ra, 8.0 / 3.0) + power(rb, 8.0 / 3.0);
    const double ab = a * b;
    const T w = -ab * omega;
    return {-4.0 * a / dr * rab / rho - kf * ab * omega * rab * s8, w * aaa, w * aab, w * abb};
}

// ---- B97 family --------------------------------------------------------------

inline constexpr double b97_kappa_x = 0.004, b97_kappa_ss = 0.2, b97_kappa_ab = 0.006;

// S(x) = sum c_i u^i, u = kappa x/(1 + kappa x).
template <class T>
T b97_series(const std::array<double, 5>& c, std::int32_t degree, double kappa, const T& x)
{
    const T u = kappa * x / (1.0 + kappa * x);
    T s(c[std::size_t(degree)]);
    for (std::int32_t k = degree - 1; k >= 0; --k)
        s = s * u + c[std::size_t(k)];
    return s;
}

// One present spin: its LSDA exchange, its same-spin PW92 energy (the spin
// alone, fully polarised) and x = gamma/rho^(8/3).
template <class T>
struct B97Spin {
    T ex, ess, x;
};
template <class T>
B97Spin<T> b97_spin(const T& rho_s, const T& gamma_ss)
{
    const T r43 = rho_s * cbrt(rho_s);
    const T zero(0.0);
    return {-cx_spin * r43, pw92_energy(rho_s, zero), gamma_ss / (r43 * r43)};
}
template <class T>
T b97_spin_energy(const B97Coefficients& c, const B97Spin<T>& s)
{
    return s.ex * b97_series(c.cx, c.degree, b97_kappa_x, s.x) + s.ess * b97_series(c.css, c.degree, b97_kappa_ss, s.x);
}

// f(rho_a, rho_b, gamma_aa, gamma_bb); a spin counts when its density
// exceeds 1e-15, and an absent spin leaves no trace in f.
template <class T>
T b97_energy(const B97Coefficients& c, const T& ra, const T& rb, const T& gaa, const T& gbb)
{
    const bool has_a = ra.v > 1e-15, has_b = rb.v > 1e-15;
    if (!has_a && !has_b)
        return T(0.0); // as the SCF's kernel: no spin, no functional
    if (has_a && !has_b)
        return b97_spin_energy(c, b97_spin(ra, gaa));
    if (has_b && !has_a)
        return b97_spin_energy(c, b97_spin(rb, gbb));
    const B97Spin<T> sa = b97_spin(ra, gaa);
    const B97Spin<T> sb = b97_spin(rb, gbb);
    const T eab = pw92_energy(ra, rb) - sa.ess - sb.ess;
    return b97_spin_energy(c, sa) + b97_spin_energy(c, sb) +
           eab * b97_series(c.cab, c.degree, b97_kappa_ab, 0.5 * (sa.x + sb.x));
}

// f at the symmetric point rho_a = rho_b = r, gamma_aa = gamma_bb = g, as a
// function of (r, g) alone: half of its partials are the closed-shell
// combinations of the spin partials.
template <class T>
T b97_symmetric_energy(const B97Coefficients& c, const T& r, const T& g)
{
    const B97Spin<T> s = b97_spin(r, g);
    const T eab = pw92_energy(r, r) - 2.0 * s.ess;
    return 2.0 * b97_spin_energy(c, s) + eab * b97_series(c.cab, c.degree, b97_kappa_ab, s.x);
}

} // namespace zam::xc_detail
