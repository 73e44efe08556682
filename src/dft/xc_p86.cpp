// P86 correlation kernels. Both parts are written as functions of (rho,
// zeta, sigma) and turned into spin-density partials by one chain rule, so
// that the first and second derivative kernels share every formula.
#include "dft/xc_p86.hpp"

#include "dft/xc_common.hpp"

#include <cmath>

namespace zam {

using namespace xc_detail;

namespace {

// One spin case of the PZ81 fit: a to d belong to the logarithmic form for rs < 1, gamma, beta1
// and beta2 to the rational form from rs = 1 on.
struct PzParams {
    double a, b, c, d, gamma, beta1, beta2;
};
constexpr PzParams pz_unpolarised{0.0311, -0.048, 0.002, -0.0116, -0.1423, 1.0529, 0.3334};
constexpr PzParams pz_polarised{0.01555, -0.0269, 0.0007, -0.0048, -0.0843, 1.3981, 0.2611};

// PZ81 fit with two rs-derivatives; rs = 1 takes the rational form (the
// two forms do not join exactly there).
Fit2 pz_fit(double rs, const PzParams& p)
{
    if (rs < 1.0) {
        const double lr = std::log(rs);
        return {p.a * lr + p.b + p.c * rs * lr + p.d * rs, p.a / rs + p.c * (lr + 1.0) + p.d,
                -p.a / (rs * rs) + p.c / rs};
    }
    // At rs = 1 the unpolarised set gives -0.1423 / 2.3863 = -0.05963 here, against b + d =
    // -0.0596 from the logarithmic form.
    const double sq = std::sqrt(rs);
    const double den = 1.0 + p.beta1 * sq + p.beta2 * rs;
    const double d1 = 0.5 * p.beta1 / sq + p.beta2;
    const double d2 = -0.25 * p.beta1 / (rs * sq);
    return {p.gamma / den, -p.gamma * d1 / (den * den), -p.gamma * (d2 / (den * den) - 2.0 * d1 * d1 / (den * den * den))};
}

// eps_PZ and the (rho, zeta) partials of G = rho eps_PZ.
struct PzPoint {
    double eps;
    RhoZeta g;
};
PzPoint pz_point(double rho, double zeta)
{
    const double rs = wigner_seitz(rho);
    const Fit2 u = pz_fit(rs, pz_unpolarised);
    const Fit2 p = pz_fit(rs, pz_polarised);
    const double cp = std::cbrt(1.0 + zeta);
    const double cm = std::cbrt(1.0 - zeta);
    // The factor scales f to run from 0 at zeta = 0 to 1 at full polarisation, where the bracket
    // is 2 * 2^(1/3) - 2 = 0.5198.
    const double f = ((1.0 + zeta) * cp + (1.0 - zeta) * cm - 2.0) * 1.923661050931536;
    const double df = 4.0 / 3.0 * (cp - cm) * 1.923661050931536;
    // f''(zeta) is unbounded at zeta = +-1: its part is dropped there
    const double cpm2 = cp * cp * cm * cm;
    // cpm2 is (1 - zeta^2)^(2/3). Even the double next to 1 gives about 4e-11, so in practice the
    // cut acts only at zeta = +-1 exactly, where one of the divisors is 0.
    const double d2f = cpm2 <= 1e-15 ? 0.0 : 0.8549604670806829 * (1.0 / (cp * cp) + 1.0 / (cm * cm));
    const double r1 = drs_drho(rs, rho);
    const double r2 = d2rs_drho2(rs, rho);

    const double eps = u.value + (p.value - u.value) * f;
    const double e_rs = u.d1 + (p.d1 - u.d1) * f;
    const double e_rsrs = u.d2 + (p.d2 - u.d2) * f;
    const double e_z = (p.value - u.value) * df;
    const double e_rsz = (p.d1 - u.d1) * df;
    const double e_zz = (p.value - u.value) * d2f;
    const double e_r = e_rs * r1;
    const double e_rr = e_rsrs * r1 * r1 + e_rs * r2;
    return {eps, {eps + rho * e_r, rho * e_z, 2.0 * e_r + rho * e_rr, e_z + rho * e_rsz * r1, rho * e_zz}};
}

// Perdew 1986 gradient term H(rho, zeta, sigma) with its partials; second
// partials on request. sigma >= 1e-15.
struct P86Term {
    // Suffixes r, z and s stand for partials in rho, zeta and sigma; the second partials stay 0
    // unless requested.
    double h, h_r, h_z, h_s;
    double h_rr, h_rz, h_zz, h_rs, h_zs, h_ss;
};
P86Term p86_term(double rho, double zeta, double sigma, bool unpolarised, bool second)
{
    constexpr double phi_factor = 0.000813101627188389; // 0.11 (9 pi)^(1/6) 0.004235
    const double r13 = std::cbrt(rho);
    const double rs = rs_factor / r13;
    const Fit2 rg = rasolt_geldart(rs);
    const double c = 0.001667 + rg.value;
    const double r1 = drs_drho(rs, rho);
    const double cc = rg.d1 * r1 / c; // C'/C
    // phi goes as sqrt(sigma) / (C rho^(7/6)). Its logarithmic derivatives, 1 / (2 sigma) and
    // -C'/C - 7 / (6 rho), produce all the phi terms below.
    const double phi = phi_factor * std::sqrt(sigma) / (c * rho * std::sqrt(r13));

    double d = 1.0, l_z = 0.0, l_zz = 0.0;
    if (!unpolarised) {
        const double cp = std::cbrt(1.0 + zeta);
        const double cm = std::cbrt(1.0 - zeta);
        const double s = (1.0 + zeta) * cp * cp + (1.0 - zeta) * cm * cm;
        const double s1 = 5.0 / 3.0 * (cp * cp - cm * cm);
        // d is 1 at zeta = 0 (s = 2) and 2^(1/3) = 1.26 at full polarisation. l_z and l_zz are the
        // first and second zeta-derivatives of -ln d.
        d = 0.7071067811865475 * std::sqrt(s);
        l_z = -s1 / (2.0 * s);
        if (second) {
            // the unbounded d''(zeta) part is dropped at full polarisation,
            // as the local part drops f''(zeta)
            const double s2 = cp * cp * cm * cm <= 1e-15 ? 0.0 : 10.0 / 9.0 * (1.0 / cp + 1.0 / cm);
            l_zz = -s2 / (2.0 * s) + s1 * s1 / (2.0 * s * s);
        }
    }
    // H / sigma is kept apart so that h_s needs no division by sigma.
    const double h_per_sigma = std::exp(-phi) * c / (d * rho * r13);
    P86Term t{};
    t.h = h_per_sigma * sigma;
    // l_r is d ln H / drho. It does not depend on zeta, and l_z does not depend on rho, so the
    // mixed partial h_rz is simply H l_r l_z.
    const double l_r = (1.0 + phi) * cc + (7.0 * phi / 6.0 - 4.0 / 3.0) / rho;
    t.h_r = t.h * l_r;
    t.h_z = t.h * l_z;
    t.h_s = h_per_sigma * (1.0 - 0.5 * phi);
    if (!second)
        return t;
    const double dcc = (rg.d2 * r1 * r1 + rg.d1 * d2rs_drho2(rs, rho)) / c - cc * cc;
    // m is d ln phi / drho and m_r its rho-derivative; l_rr is the derivative of l_r = -phi m +
    // C'/C - 4 / (3 rho).
    const double m = -cc - 7.0 / (6.0 * rho);
    const double m_r = -dcc + 7.0 / (6.0 * rho * rho);
    const double l_rr = dcc - phi * (m * m + m_r) + 4.0 / (3.0 * rho * rho);
    t.h_rr = t.h * (l_rr + l_r * l_r);
    t.h_rz = t.h * l_r * l_z;
    t.h_zz = t.h * (l_zz + l_z * l_z);
    t.h_rs = h_per_sigma * (-0.5 * phi * m + l_r * (1.0 - 0.5 * phi));
    t.h_zs = h_per_sigma * (1.0 - 0.5 * phi) * l_z;
    // The one place that divides by sigma, which is why callers must keep sigma above their
    // cut-off.
    t.h_ss = h_per_sigma * phi * (phi - 3.0) / (4.0 * sigma);
    return t;
}

// Both parts with first (and on request second) derivatives; the second
// ones are left 0 when not asked for.
void p86_eval(double rho_a, double rho_b, double sigma_aa, double sigma_bb, double sigma_ab, double wl, double wnl,
              bool second, P86Second& out)
{
    // Cleared first because either part may be skipped and the gradient part adds to what the
    // local part left.
    out = P86Second{};
    const SpinPoint p = spin_point(rho_a, rho_b);
    if (wl != 0.0) {
        const PzPoint pz = pz_point(p.rho, p.zeta);
        const SpinSecond s = to_spin(pz.g, p.rho, p.zeta);
        out.eps = wl * pz.eps;
        out.va = wl * s.a;
        out.vb = wl * s.b;
        out.vaa = wl * s.aa;
        out.vbb = wl * s.bb;
        out.vab = wl * s.ab;
    }
    const double sigma = sigma_aa + sigma_bb + 2.0 * sigma_ab;
    // Opposed spin gradients can cancel: sigma_aa = sigma_bb = 1 with sigma_ab = -1 gives sigma =
    // 0, and only the local part remains. The test also keeps a slightly negative sigma from
    // rounding out of the square root.
    if (wnl == 0.0 || sigma < 1e-15)
        return;
    const P86Term t = p86_term(p.rho, p.zeta, sigma, false, second);
    const SpinSecond s = to_spin({t.h_r, t.h_z, t.h_rr, t.h_rz, t.h_zz}, p.rho, p.zeta);
    const double za = (1.0 - p.zeta) / p.rho;
    const double zb = -(1.0 + p.zeta) / p.rho;
    // The sigma-derivative of dH/drho_a, with za = dzeta/drho_a; hb_s is the same for spin b.
    const double ha_s = wnl * (t.h_rs + t.h_zs * za);
    const double hb_s = wnl * (t.h_rs + t.h_zs * zb);
    const double h_ss = wnl * t.h_ss;
    // H is an energy per volume while eps is per particle, hence the division by rho.
    out.eps += wnl * t.h / p.rho;
    out.va += wnl * s.a;
    out.vb += wnl * s.b;
    out.vsaa = wnl * t.h_s;
    out.vsbb = wnl * t.h_s;
    // sigma contains 2 sigma_ab, so each derivative in sigma_ab brings a factor 2: once here,
    // twice (4 h_ss) in vsab_sab.
    out.vsab = 2.0 * wnl * t.h_s;
    out.vaa += wnl * s.aa;
    out.vbb += wnl * s.bb;
    out.vab += wnl * s.ab;
    out.va_saa = ha_s;
    out.va_sbb = ha_s;
    out.va_sab = 2.0 * ha_s;
    out.vb_saa = hb_s;
    out.vb_sbb = hb_s;
    out.vb_sab = 2.0 * hb_s;
    out.vsaa_saa = h_ss;
    out.vsbb_sbb = h_ss;
    out.vsaa_sbb = h_ss;
    out.vsab_sab = 4.0 * h_ss;
    out.vsaa_sab = 2.0 * h_ss;
    out.vsbb_sab = 2.0 * h_ss;
}

} // namespace

void pz81(double rho_a, double rho_b, double& eps, double& va, double& vb)
{
    // The second derivatives are computed and discarded, so both entry points give identical first
    // derivatives.
    double vaa = 0.0, vbb = 0.0, vab = 0.0;
    pz81d2(rho_a, rho_b, eps, va, vb, vaa, vbb, vab);
}

void pz81d2(double rho_a, double rho_b, double& eps, double& va, double& vb, double& vaa, double& vbb, double& vab)
{
    const SpinPoint p = spin_point(rho_a, rho_b);
    const PzPoint pz = pz_point(p.rho, p.zeta);
    const SpinSecond s = to_spin(pz.g, p.rho, p.zeta);
    eps = pz.eps;
    va = s.a;
    vb = s.b;
    vaa = s.aa;
    vbb = s.bb;
    vab = s.ab;
}

void p86o(double rho_a, double rho_b, double sigma_aa, double sigma_bb, double sigma_ab, double wl, double wnl,
          double& eps, double& va, double& vb, double& vsaa, double& vsbb, double& vsab)
{
    // Left uninitialised here; p86_eval clears it before use.
    P86Second all;
    p86_eval(rho_a, rho_b, sigma_aa, sigma_bb, sigma_ab, wl, wnl, false, all);
    eps = all.eps;
    va = all.va;
    vb = all.vb;
    vsaa = all.vsaa;
    vsbb = all.vsbb;
    vsab = all.vsab;
}

void p86c(double rho_s, double sigma_ss, double wl, double wnl, double& eps, double& va, double& vs)
{
    // Equal spins double the density and the gradient vector, so the squared gradient grows
    // fourfold. Nothing is clamped here, so rho_s must be positive.
    const double rho = 2.0 * rho_s;
    const double sigma = 4.0 * sigma_ss;
    eps = va = vs = 0.0;
    if (wl != 0.0) {
        const double rs = wigner_seitz(rho);
        const Fit2 u = pz_fit(rs, pz_unpolarised);
        eps = wl * u.value;
        va = wl * (u.value - rs / 3.0 * u.d1);
    }
    if (wnl != 0.0 && sigma >= 1e-15) {
        // With the unpolarised flag d stays 1 and h_z is 0, so h_r alone is the potential of
        // either spin. h_s needs no factor because dsigma/dsigma_aa = 1.
        const P86Term t = p86_term(rho, 0.0, sigma, true, false);
        eps += wnl * t.h / rho;
        va += wnl * t.h_r;
        vs = wnl * t.h_s;
    }
}

void p86d2(double rho_a, double rho_b, double sigma_aa, double sigma_bb, double sigma_ab, double wl, double wnl,
           P86Second& out)
{
    p86_eval(rho_a, rho_b, sigma_aa, sigma_bb, sigma_ab, wl, wnl, true, out);
}

} // namespace zam
