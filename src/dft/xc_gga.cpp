// Gradient-corrected functional kernels: the exchange corrections B88, OPTX,
// PBE and PW91 per spin, PW91 and PBE correlation through one shared
// gradient term H0 (their forms differ only in the constants), and LYP.
#include "dft/xc_gga.hpp"

#include "dft/xc_common.hpp"

#include <cmath>

namespace zam {

using namespace xc_detail;

namespace {

// -(3/2)(3/(4 pi))^(1/3): the spin-resolved Slater coefficient.
constexpr double cx_spin = 0.9305257363491;
// 1/(2^(4/3) (3 pi^2)^(1/3)): s from |grad rho_s|/rho_s^(4/3).
constexpr double s_factor = 0.1282782438530422;

// A per-spin exchange correction f = rho^(4/3) g(x), x = |grad rho|/rho^(4/3),
// from g and g'/x at x: e, v and u = 2 df/dgamma = (g'/x)/rho^(4/3).
struct GofX {
    // The derivative is kept divided by x so that it stays finite as x goes to 0; no caller then
    // has to divide by a vanishing gradient.
    double g, dg_over_x;
};
// Differentiates rho^(4/3) g(x) through x, which scales as rho^(-4/3): df/drho = (4/3) rho^(1/3)
// (g - x g'), with x g' written as x^2 (g'/x). rho must be above zero.
template <class G>
XSpin x_correction(double rho, double gamma, G&& g_of_x)
{
    const double r13 = std::cbrt(rho);
    const double r43 = rho * r13;
    const double x = std::sqrt(gamma) / r43;
    const GofX g = g_of_x(x);
    XSpin out;
    out.e = r43 * g.g;
    out.v = 4.0 / 3.0 * r13 * (g.g - x * x * g.dg_over_x);
    // Below x = 1e-12 u is returned as 0, although the quotient has a finite limit there (-2 beta
    // for B88).
    out.u = x < 1e-12 ? 0.0 : g.dg_over_x / r43;
    return out;
}

// The open form drops a spin at or below 1e-12; the closed form has no
// density cut-off and returns the energy per particle.
template <class G>
XSpin x_spin_form(double rho_s, double gamma_ss, G&& g_of_x)
{
    if (rho_s <= 1e-12)
        return {};
    return x_correction(rho_s, gamma_ss, g_of_x);
}
template <class G>
XSpin x_closed_form(double rho_s, double gamma, G&& g_of_x)
{
    // The energy of one spin over that spin's density equals the energy of both over the total,
    // 2e/(2 rho_s), so no factor 2 appears.
    XSpin out = x_correction(rho_s, gamma, g_of_x);
    out.e /= rho_s;
    return out;
}

GofX b88_g(double x)
{
    constexpr double beta = 0.0042;
    const double ash = std::asinh(x);
    const double den = 1.0 + 6.0 * beta * x * ash;
    const double dden = 6.0 * beta * (ash + x / std::sqrt(1.0 + x * x));
    // The quotient rule on -beta x^2/den with one x cancelled. At x = 0, den is 1 and the second
    // value is -2 beta = -0.0084.
    return {-beta * x * x / den, -beta * (2.0 * den - x * dden) / (den * den)};
}

GofX optx_g(double x)
{
    constexpr double a2 = 1.43169;
    constexpr double gam = 0.006;
    const double den = 1.0 + gam * x * x;
    // w rises from 0 towards 1, so g is bounded by -a2 and starts as x^4 at small gradients. For x
    // = 10, gam x^2 = 0.6, w = 0.6/1.6 = 0.375 and g is about -0.2013.
    const double w = gam * x * x / den;
    return {-a2 * w * w, -4.0 * a2 * w * gam / (den * den)};
}

// Per-spin exchange enhancement -cx rho^(4/3) (F(s) - 1) from F - 1 and
// dF/ds / s at s; u needs gamma > 1e-15 (checked by the callers).
struct FofS {
    double fm1, df_over_s;
};
// The uniform-gas part, the 1 in F, is left out, so the result is a correction to Slater exchange.
// Storing F - 1 rather than F also avoids losing digits when s is small.
template <class F>
XSpin s_correction(double rho, double gamma, bool with_u, F&& f_of_s)
{
    const double r13 = std::cbrt(rho);
    const double r43 = rho * r13;
    const double s = s_factor * std::sqrt(gamma) / r43;
    const FofS f = f_of_s(s);
    XSpin out;
    out.e = -cx_spin * r43 * f.fm1;
    out.v = -cx_spin * 4.0 / 3.0 * r13 * (f.fm1 - s * s * f.df_over_s);
    // 2 df/dgamma with ds/dgamma = s/(2 gamma) = s_factor^2/(2 s rho^(8/3))
    out.u = with_u ? -cx_spin * f.df_over_s * s_factor * s_factor / r43 : 0.0;
    return out;
}

FofS pbe_f(double s)
{
    constexpr double kappa = 0.804;
    constexpr double mu_over_kappa = 0.2730304119662883;
    const double den = 1.0 + mu_over_kappa * s * s;
    // F - 1 is written as kappa z/(1 + z), z = mu_over_kappa s^2, without subtracting nearly equal
    // numbers; it stays below kappa = 0.804. For s = 1 it is about 0.1724.
    return {kappa * mu_over_kappa * s * s / den, 2.0 * kappa * mu_over_kappa / (den * den)};
}

FofS pw91_f(double s)
{
    constexpr double a = 0.19645, b = 7.7956, c = 0.2743, d = 0.1508;
    const double ash = std::asinh(b * s);
    const double ex = std::exp(-100.0 * s * s);
    const double lead = a * s * ash;
    const double num = 1.0 + lead + (c - d * ex) * s * s;
    const double den = 1.0 + lead + 0.004 * s * s * s * s;
    // derivatives divided by s; ash/s stays finite as s -> 0
    const double ash_over_s = s > 0.0 ? ash / s : b;
    const double dlead = a * ash_over_s + a * b / std::sqrt(1.0 + b * b * s * s);
    const double dnum = dlead + 2.0 * (c - d * ex) + 200.0 * d * s * s * ex;
    const double dden = dlead + 0.016 * s * s;
    // The leading 1 and the asinh term cancel in num - den. At s = 0 the first value is 0 and the
    // second is 2 (c - d) = 0.247.
    return {(num - den) / den, (dnum * den - num * dden) / (den * den)};
}

// The PBE-type gradient term gamma phi^3 ln(1 + (beta/gamma) y (1 + A y) /
// (1 + A y + A^2 y^2)), y = t^2, with its partials in eps, phi and y.
struct HTerm {
    double h, d_eps, d_phi, d_y;
};
// gamma phi^3 ln(1 + b) is differentiated by the chain b(y, A), A(eps, phi). eps has to be
// negative, as a correlation energy is: then em1 > 0 and A is positive, while eps = 0 would divide
// by zero. For large y, b tends to em1 and h to -eps, so the gradient term cancels the local
// correlation.
HTerm h0_term(double beta, double gam, double eps, double phi, double y)
{
    const double phi3 = phi * phi * phi;
    // expm1 keeps the digits of a small exponent, where exp(x) - 1 would round most of them away.
    const double em1 = std::expm1(-eps / (gam * phi3));
    const double bg = beta / gam;
    const double a = bg / em1;
    const double q = 1.0 + a * y + a * a * y * y;
    const double b = bg * y * (1.0 + a * y) / q;
    const double h = gam * phi3 * std::log1p(b);
    const double db_dy = bg * (1.0 + 2.0 * a * y) / (q * q);
    const double db_da = -bg * a * y * y * y * (2.0 + a * y) / (q * q);
    const double e = em1 + 1.0;
    const double da_deps = a * a * e / (beta * phi3);
    const double da_dphi = -3.0 * a * a * e * eps / (beta * phi3 * phi);
    // pre is dh/db; the partials by eps, phi and y all pass through it. phi also scales h
    // directly, which adds 3h/phi.
    const double pre = gam * phi3 / (1.0 + b);
    return {h, pre * db_da * da_deps, 3.0 * h / phi + pre * db_da * da_dphi, pre * db_dy};
}

enum class Corr { Pbe, Pw91 };

// g = wl eps_PW92 + wnl H(rho, zeta, sigma) with its partials at fixed sigma,
// and wnl dH/dsigma.
struct CorrPoint {
    // g is per particle, and g_r and g_z are its partials in total density and zeta. Callers
    // multiply by rho to get the energy density.
    double g, g_r, g_z, h_s;
};
// Collects the partials of H in the variables rho, zeta, phi and y separately, then folds phi and
// y into rho and zeta at the end. Both functionals share H0, and PW91 adds a second term H1. The
// unpolarised flag requires zeta = 0; it skips the spin cube roots and leaves phi = 1 and phi_z =
// 0.
CorrPoint gga_correlation(Corr kind, double rho, double zeta, double sigma, double wl, double wnl, bool unpolarised)
{
    const double r13 = std::cbrt(rho);
    const double rs = rs_factor / r13;
    Pw92 e;
    if (unpolarised) {
        const Fit p = pw92_para(rs);
        e = {p.value, p.d1, 0.0};
    } else {
        e = pw92_eval(rs, zeta);
    }
    const double eps_r = e.d_rs * drs_drho(rs, rho);
    CorrPoint out{wl * e.eps, wl * eps_r, wl * e.d_zeta, 0.0};
    // Without a gradient or a nonlocal weight the local part is the whole answer, and h_s stays 0.
    if (wnl == 0.0 || sigma < 1e-15)
        return out;

    double phi = 1.0, phi_z = 0.0;
    if (!unpolarised) {
        const double cp = std::cbrt(1.0 + zeta);
        const double cm = std::cbrt(1.0 - zeta);
        phi = 0.5 * (cp * cp + cm * cm);
        // phi'(zeta) is unbounded at full polarisation; its term is left out there
        if (cp * cm > 1e-15)
            phi_z = (1.0 / cp - 1.0 / cm) / 3.0;
    }
    constexpr double ct2 = 0.2519289703422449 * 0.2519289703422449;
    // y is linear in sigma and scales as rho^(-7/3) phi^(-2). These powers are the source of the
    // factors -7/3 and -2 in the chain rule below; changing this line means changing them too.
    const double y_per_sigma = ct2 / (rho * rho * r13 * phi * phi);
    const double y = y_per_sigma * sigma;

    double beta = 0.066725, gam = 0.0310906908696549;
    if (kind == Corr::Pw91) {
        constexpr double alpha = 0.09;
        beta = 0.06672632268006112;
        // Chosen so that beta/gam = 2 alpha/beta, which brings the PW91 logarithm into the form
        // h0_term evaluates.
        gam = beta * beta / (2.0 * alpha);
    }
    const HTerm h0 = h0_term(beta, gam, e.eps, phi, y);
    double h = h0.h;
    double dh_dy = h0.d_y;
    double dh_dphi = h0.d_phi;
    double h_r = h0.d_eps * eps_r;
    double h_z = h0.d_eps * e.d_zeta;
    if (kind == Corr::Pw91) {
        constexpr double nu = 15.75592034948315;
        constexpr double k100 = 41.156312099041145;
        const Fit2 cxc = rasolt_geldart(rs);
        const double z = cxc.value - 0.001853268571428571;
        const double z_r = cxc.d1 * drs_drho(rs, rho);
        const double phi3 = phi * phi * phi;
        const double kk = k100 * phi * phi3 * y / r13;
        const double x = std::exp(-kk);
        // H1 = nu z phi^3 y exp(-kk), with kk proportional to phi^4 y rho^(-1/3). Its partials
        // follow from those powers: 1 - kk for y, 3 - 4 kk for phi, and + kk/(3 rho) for rho at
        // fixed y.
        const double h1 = nu * z * phi3 * y * x;
        h += h1;
        h_r += nu * phi3 * y * x * z_r + h1 * kk / (3.0 * rho);
        dh_dy += nu * z * phi3 * x * (1.0 - kk);
        dh_dphi += h1 * (3.0 - 4.0 * kk) / phi;
    }
    // Until here h_r and h_z held y and phi fixed. This adds the path through y, and the next line
    // the paths through phi, directly and by y. Both must come after the H1 block, which still
    // adds to dh_dy and dh_dphi.
    h_r += dh_dy * (-7.0 / 3.0) * y / rho;
    h_z += (dh_dphi - 2.0 * dh_dy * y / phi) * phi_z;
    out.g += wnl * h;
    out.g_r += wnl * h_r;
    out.g_z += wnl * h_z;
    out.h_s = wnl * dh_dy * y_per_sigma;
    return out;
}

// Turns the partials in (rho, zeta) into spin potentials of rho g. Since dzeta/drho_a = (1 -
// zeta)/rho and dzeta/drho_b = -(1 + zeta)/rho, the rho in front cancels.
void correlation_open(Corr kind, double rho_a, double rho_b, double gamma_aa, double gamma_bb, double gamma_ab,
                      double wl, double wnl, double& eps, double& va, double& vb, double& faa, double& fbb,
                      double& fab)
{
    const SpinPoint p = spin_point(rho_a, rho_b);
    const double sigma = gamma_aa + gamma_bb + 2.0 * gamma_ab;
    const CorrPoint c = gga_correlation(kind, p.rho, p.zeta, sigma, wl, wnl, false);
    eps = c.g;
    const double common = c.g + p.rho * c.g_r;
    va = common + (1.0 - p.zeta) * c.g_z;
    vb = common - (1.0 + p.zeta) * c.g_z;
    faa = p.rho * c.h_s;
    fbb = faa;
    // gamma_ab enters sigma with a factor 2, hence twice the same-spin partial. All three are
    // plain partials, unlike the doubled u of XSpin.
    fab = 2.0 * faa;
}

// LYP energy density and its plain partials, without cut-offs.
struct Lyp {
    double f, va, vb, faa, fbb, fab;
};
// The energy is linear in the three gammas, so faa, fbb and fab are both its coefficients and its
// partials. For a single spin, rb = 0 with gbb = gab = 0, rab and aaa vanish and so does f. The
// total density must be positive.
Lyp lyp_core(double ra, double rb, double gaa, double gbb, double gab)
{
    constexpr double a = 0.04918, b = 0.132, c = 0.2533, d = 0.349;
    constexpr double kf = 36.46239897876477; // 2^(11/3) C_F
    const double rho = ra + rb;
    const double r13 = std::cbrt(rho);
    const double rm13 = 1.0 / r13;
    const double dr = 1.0 + d * rm13;
    // The product in the denominator is dr rho^(11/3); that power gives the 11 in domega and in
    // the brackets below.
    const double omega = std::exp(-c * rm13) / (dr * rho * rho * rho * r13 * r13);
    const double delta = c * rm13 + d * rm13 / dr;
    const double domega = omega * (delta - 11.0) / (3.0 * rho);
    const double ddelta = -rm13 / (3.0 * rho) * (c + d / (dr * dr));
    const double ab = a * b;
    const double rab = ra * rb;

    const double pa = 1.0 - 3.0 * delta - (delta - 11.0) * ra / rho;
    const double pb = 1.0 - 3.0 * delta - (delta - 11.0) * rb / rho;
    // The brackets multiplying -ab omega for each gamma. The abb lines mirror the aaa lines with
    // the spins exchanged, so an edit to one set needs the same edit in the other to keep the
    // kernel symmetric.
    const double aaa = rab / 9.0 * pa - rb * rb;
    const double abb = rab / 9.0 * pb - ra * ra;
    const double aab = rab / 9.0 * (47.0 - 7.0 * delta) - 4.0 / 3.0 * rho * rho;
    const double daaa_da = rb / 9.0 * pa + rab / 9.0 * (-ddelta * (3.0 + ra / rho) - (delta - 11.0) * rb / (rho * rho));
    const double daaa_db =
        ra / 9.0 * pa + rab / 9.0 * (-ddelta * (3.0 + ra / rho) + (delta - 11.0) * ra / (rho * rho)) - 2.0 * rb;
    const double dabb_db = ra / 9.0 * pb + rab / 9.0 * (-ddelta * (3.0 + rb / rho) - (delta - 11.0) * ra / (rho * rho));
    const double dabb_da =
        rb / 9.0 * pb + rab / 9.0 * (-ddelta * (3.0 + rb / rho) + (delta - 11.0) * rb / (rho * rho)) - 2.0 * ra;
    const double dab_common = -7.0 * rab * ddelta / 9.0 - 8.0 / 3.0 * rho;
    const double daab_da = rb / 9.0 * (47.0 - 7.0 * delta) + dab_common;
    const double daab_db = ra / 9.0 * (47.0 - 7.0 * delta) + dab_common;

    const double ca = std::cbrt(ra);
    const double cb = std::cbrt(rb);
    const double ra53 = ra * ca * ca;
    const double rb53 = rb * cb * cb;
    const double s8 = ra * ra53 + rb * rb53;

    Lyp out;
    out.faa = -ab * omega * aaa;
    out.fbb = -ab * omega * abb;
    out.fab = -ab * omega * aab;
    out.f = -4.0 * a / dr * rab / rho - kf * ab * omega * rab * s8 + out.faa * gaa + out.fab * gab + out.fbb * gbb;

    const double t1_common = -4.0 * a * rab * d * rm13 / (3.0 * rho * rho * dr * dr);
    // The derivative of ra rb/rho by ra reduces to rb^2/rho^2; t1_common holds the change of 1/dr
    // with the density, equal for both spins.
    const double t1_a = -4.0 * a / dr * rb * rb / (rho * rho) + t1_common;
    const double t1_b = -4.0 * a / dr * ra * ra / (rho * rho) + t1_common;
    const double t2_a = -kf * ab * (domega * rab * s8 + omega * rb * s8 + omega * rab * 8.0 / 3.0 * ra53);
    const double t2_b = -kf * ab * (domega * rab * s8 + omega * ra * s8 + omega * rab * 8.0 / 3.0 * rb53);
    // Product rule on omega times a bracket; omega depends on the total density, so domega serves
    // both spins.
    auto dfxx = [&](double axx, double daxx) { return -ab * (domega * axx + omega * daxx); };
    out.va = t1_a + t2_a + dfxx(aaa, daaa_da) * gaa + dfxx(aab, daab_da) * gab + dfxx(abb, dabb_da) * gbb;
    out.vb = t1_b + t2_b + dfxx(aaa, daaa_db) * gaa + dfxx(aab, daab_db) * gab + dfxx(abb, dabb_db) * gbb;
    return out;
}

} // namespace

// The spin forms return an energy density and the closed forms an energy per particle, so their e
// values must not be mixed.
XSpin b88_spin(double rho_s, double gamma_ss) { return x_spin_form(rho_s, gamma_ss, b88_g); }
XSpin b88_closed(double rho_s, double gamma) { return x_closed_form(rho_s, gamma, b88_g); }
XSpin optx_spin(double rho_s, double gamma_ss) { return x_spin_form(rho_s, gamma_ss, optx_g); }
XSpin optx_closed(double rho_s, double gamma) { return x_closed_form(rho_s, gamma, optx_g); }

XSpin pbex_spin(double rho_s, double gamma_ss)
{
    if (rho_s <= 1e-15)
        return {};
    return s_correction(rho_s, gamma_ss, gamma_ss > 1e-15, pbe_f);
}

XSpin pbex_closed(double rho_s, double gamma)
{
    XSpin out = pbex_spin(rho_s, gamma);
    // pbex_spin has its own cut-off, so the division is guarded by the same 1e-15 test and a
    // vanishing density gives 0.
    out.e = rho_s <= 1e-15 ? 0.0 : out.e / rho_s;
    return out;
}

XSpin pw91x_closed(double rho_s, double gamma)
{
    XSpin out = s_correction(rho_s, gamma, gamma > 1e-15, pw91_f);
    out.e /= rho_s;
    return out;
}

void pw91xo(double rho_a, double rho_b, double gamma_aa, double gamma_bb, double& eps, double& va, double& vb,
            double& faa, double& fbb)
{
    const SpinPoint p = spin_point(rho_a, rho_b);
    XSpin xa, xb;
    if (p.rho_a > 1e-15)
        xa = s_correction(p.rho_a, gamma_aa, gamma_aa > 1e-15, pw91_f);
    if (p.rho_b > 1e-15)
        xb = s_correction(p.rho_b, gamma_bb, gamma_bb > 1e-15, pw91_f);
    eps = (xa.e + xb.e) / p.rho;
    va = xa.v;
    vb = xb.v;
    // u holds twice the partial by gamma; the half makes faa and fbb plain partials.
    faa = 0.5 * xa.u;
    fbb = 0.5 * xb.u;
}

void pw91co(double rho_a, double rho_b, double gamma_aa, double gamma_bb, double gamma_ab, double wl, double wnl,
            double& eps, double& va, double& vb, double& faa, double& fbb, double& fab)
{
    correlation_open(Corr::Pw91, rho_a, rho_b, gamma_aa, gamma_bb, gamma_ab, wl, wnl, eps, va, vb, faa, fbb, fab);
}

void pw91cc(double rho_s, double gamma, double wl, double wnl, double& eps, double& v, double& dfds)
{
    const double rho = 2.0 * rho_s;
    // The total gradient is twice that of one spin, so sigma is 4 gamma: gamma = 0.01 gives 0.04.
    // dfds is accordingly the derivative by this total sigma, not by gamma.
    const CorrPoint c = gga_correlation(Corr::Pw91, rho, 0.0, 4.0 * gamma, wl, wnl, true);
    eps = c.g;
    v = c.g + rho * c.g_r;
    dfds = rho * c.h_s;
}

void pbeco(double rho_a, double rho_b, double gamma_aa, double gamma_bb, double gamma_ab, double& eps, double& va,
           double& vb, double& faa, double& fbb, double& fab)
{
    correlation_open(Corr::Pbe, rho_a, rho_b, gamma_aa, gamma_bb, gamma_ab, 1.0, 1.0, eps, va, vb, faa, fbb, fab);
}

// The output order differs from the other open kernels: each doubled same-spin partial follows its
// own potential. faa2 and fbb2 are twice the partials, fab is not doubled.
void lypo(double rho_a, double rho_b, double gamma_aa, double gamma_bb, double gamma_ab, double& eps, double& va,
          double& faa2, double& vb, double& fbb2, double& fab)
{
    const SpinPoint p = spin_point(rho_a, rho_b);
    // Small omega makes only the terms it multiplies small; the first term
    // is the whole LYP at low density and most of it at high. Cutting the
    // point at omega <= 1e-20 dropped it, below a density of about 3e-8 and
    // above about 3e5 (the cores of the heaviest atoms), where the closed
    // form keeps it: equal spins gave another energy than the closed shell.
    if (!(p.rho > 0.0)) {
        eps = va = faa2 = vb = fbb2 = fab = 0.0;
        return;
    }
    const Lyp l = lyp_core(p.rho_a, p.rho_b, gamma_aa, gamma_bb, gamma_ab);
    eps = l.f / p.rho;
    // A spin at or below 1e-12 loses its potential and its same-spin partial, while eps and fab
    // are still returned from the full formula.
    va = p.rho_a <= 1e-12 ? 0.0 : l.va;
    faa2 = p.rho_a <= 1e-12 ? 0.0 : 2.0 * l.faa;
    vb = p.rho_b <= 1e-12 ? 0.0 : l.vb;
    fbb2 = p.rho_b <= 1e-12 ? 0.0 : 2.0 * l.fbb;
    fab = l.fab;
}

XSpin lyp_closed(double rho_s, double gamma)
{
    const Lyp l = lyp_core(rho_s, rho_s, gamma, gamma, gamma);
    // With equal spin gradients the two gradient contributions to one spin's potential, 2 faa and
    // fab, act on the same vector and merge into one number. rho_s must be positive; there is no
    // cut-off here.
    return {l.f / (2.0 * rho_s), l.va, 2.0 * l.faa + l.fab};
}

} // namespace zam
