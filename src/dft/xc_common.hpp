// Pieces shared by the functional kernels of xc_lda, xc_gga, xc_b97 and
// xc_p86: the Wigner-Seitz radius, the spin-interpolation functions, the
// PW92 correlation as a function of (rs, zeta) with its partials, the
// Rasolt-Geldart fit shared by P86 and PW91 correlation, and the chain rule
// from (rho, zeta) to the two spin densities. Internal to src/dft.
#pragma once

#include <algorithm>
#include <cmath>

namespace zam::xc_detail {

// rs = (3/(4 pi rho))^(1/3).
inline constexpr double rs_factor = 0.6203504908994;
// 1/(2^(4/3) - 2), the normalisation of f(zeta).
inline constexpr double fzeta_norm = 1.9236610509315364;

// Densities that round slightly below zero (plain densities from the density
// derivatives) would give NaN in the fractional powers; every open-shell
// piece works with the clamped values.
struct SpinPoint {
    double rho_a, rho_b, rho, zeta;
};
inline SpinPoint spin_point(double rho_a, double rho_b)
{
    SpinPoint p;
    p.rho_a = std::max(rho_a, 0.0);
    p.rho_b = std::max(rho_b, 0.0);
    p.rho = p.rho_a + p.rho_b;
    p.zeta = p.rho > 0.0 ? std::clamp((p.rho_a - p.rho_b) / p.rho, -1.0, 1.0) : 0.0;
    return p;
}

inline double wigner_seitz(double rho) { return rs_factor / std::cbrt(rho); }

// f(zeta) and f'(zeta); written so that f is bitwise even and f' bitwise odd
// in zeta, which keeps the open kernels exactly symmetric under alpha <-> beta.
struct SpinInterp {
    double f, df;
};
inline SpinInterp spin_interp(double zeta)
{
    const double cp = std::cbrt(1.0 + zeta);
    const double cm = std::cbrt(1.0 - zeta);
    return {((1.0 + zeta) * cp + (1.0 - zeta) * cm - 2.0) * fzeta_norm, (4.0 / 3.0) * (cp - cm) * fzeta_norm};
}

// One PW92 fit G(rs) with its rs-derivative; `two_a` is 2A.
struct Fit {
    double value, d1; // the fit and its derivative in its own variable
};
inline Fit pw92_fit(double rs, double two_a, double alpha1, double b1, double b2, double b3, double b4)
{
    const double srs = std::sqrt(rs);
    const double q = two_a * (b1 * srs + b2 * rs + b3 * rs * srs + b4 * rs * rs);
    const double dq = two_a * (0.5 * b1 / srs + b2 + 1.5 * b3 * srs + 2.0 * b4 * rs);
    const double lg = std::log1p(1.0 / q);
    const double pre = -two_a * (1.0 + alpha1 * rs);
    return {pre * lg, -two_a * alpha1 * lg - pre * dq / (q * q + q)};
}

inline Fit pw92_para(double rs) { return pw92_fit(rs, 0.0621814, 0.21370, 7.5957, 3.5876, 1.6382, 0.49294); }

// PW92 correlation energy per particle at (rs, zeta) and its two partials.
struct Pw92 {
    double eps, d_rs, d_zeta;
};
inline Pw92 pw92_eval(double rs, double zeta)
{
    constexpr double fpp0 = 1.709921; // the rounded f''(0) of the modified PW92
    const Fit para = pw92_para(rs);
    // f(0) = f'(0) = 0 exactly: the unpolarised point needs one fit only
    if (zeta == 0.0)
        return {para.value, para.d1, 0.0};
    const Fit ferro = pw92_fit(rs, 0.0310907, 0.20548, 14.1189, 6.1977, 3.3662, 0.62517);
    const Fit stiff = pw92_fit(rs, 0.0337738, 0.11125, 10.357, 3.6231, 0.88026, 0.49671);
    const SpinInterp fz = spin_interp(zeta);
    const double z3 = zeta * zeta * zeta;
    const double z4 = z3 * zeta;
    // alpha_c = -G of the stiffness fit
    const double wa = -fz.f * (1.0 - z4) / fpp0;
    const double dwa = -(fz.df * (1.0 - z4) - 4.0 * z3 * fz.f) / fpp0;
    const double wf = fz.f * z4;
    const double dwf = fz.df * z4 + 4.0 * z3 * fz.f;
    return {para.value + stiff.value * wa + (ferro.value - para.value) * wf,
            para.d1 + stiff.d1 * wa + (ferro.d1 - para.d1) * wf,
            stiff.value * dwa + (ferro.value - para.value) * dwf};
}

// Rasolt-Geldart fit 0.001 (2.568 + 23.266 rs + 0.007389 rs^2) /
// (1 + 8.723 rs + 0.472 rs^2 + 0.07389 rs^3) with two rs-derivatives.
struct Fit2 {
    double value, d1, d2;
};
inline Fit2 rasolt_geldart(double rs)
{
    const double n = 0.002568 + rs * (0.023266 + 7.389e-6 * rs);
    const double dn = 0.023266 + 2.0 * 7.389e-6 * rs;
    const double d2n = 2.0 * 7.389e-6;
    const double d = 1.0 + rs * (8.723 + rs * (0.472 + 0.07389 * rs));
    const double dd = 8.723 + rs * (2.0 * 0.472 + 3.0 * 0.07389 * rs);
    const double d2d = 2.0 * 0.472 + 6.0 * 0.07389 * rs;
    const double num1 = dn * d - n * dd;
    return {n / d, num1 / (d * d), (d2n * d - n * d2d) / (d * d) - 2.0 * dd * num1 / (d * d * d)};
}

// d(rs)/d(rho) = -rs/(3 rho) and its second derivative 4 rs/(9 rho^2).
inline double drs_drho(double rs, double rho) { return -rs / (3.0 * rho); }
inline double d2rs_drho2(double rs, double rho) { return 4.0 * rs / (9.0 * rho * rho); }

// Partials of a function G(rho, zeta) turned into partials in (rho_a, rho_b).
struct RhoZeta {
    double g_r, g_z, g_rr, g_rz, g_zz;
};
struct SpinSecond {
    double a, b, aa, bb, ab;
};
inline SpinSecond to_spin(const RhoZeta& g, double rho, double zeta)
{
    const double za = (1.0 - zeta) / rho;
    const double zb = -(1.0 + zeta) / rho;
    const double zaa = -2.0 * (1.0 - zeta) / (rho * rho);
    const double zbb = 2.0 * (1.0 + zeta) / (rho * rho);
    const double zab = 2.0 * zeta / (rho * rho);
    return {g.g_r + g.g_z * za,
            g.g_r + g.g_z * zb,
            g.g_rr + 2.0 * g.g_rz * za + g.g_zz * za * za + g.g_z * zaa,
            g.g_rr + 2.0 * g.g_rz * zb + g.g_zz * zb * zb + g.g_z * zbb,
            g.g_rr + g.g_rz * (za + zb) + g.g_zz * za * zb + g.g_z * zab};
}

} // namespace zam::xc_detail
