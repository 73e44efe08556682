// Functional derivative routines: each evaluates its term of xc_terms.hpp
// over a forward-mode number of just the variables the term depends on and
// copies the partials into its record, then applies the record's cut-offs.
#include "dft/hessian/xcderiv.hpp"

#include "dft/hessian/xc_terms.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

using namespace xc_detail;

namespace {

using H1 = Hd<1>;
using H2 = Hd<2>;
using H3 = Hd<3>;

double clamp_density(double rho) { return std::max(rho, 0.0); }

// A per-spin exchange correction over (rho_s, gamma_ss): f and its partials.
struct SpinTerm {
    double f = 0.0, v = 0.0, vs = 0.0, vv = 0.0, vs_s = 0.0, v_s = 0.0;
};
SpinTerm spin_term(const H2& f, bool keep_gamma)
{
    SpinTerm t{f.v, f.d[0], f.d[1], f.second(0, 0), f.second(1, 1), f.second(1, 0)};
    if (!keep_gamma)
        t.vs = t.vs_s = 0.0;
    return t;
}

// PBE-type exchange of one spin: zero for rho_s <= 1e-15, the gamma
// partials cut at gamma_ss <= 1e-15.
template <class Energy>
SpinTerm s_exchange(double rho_s, double gamma_ss, Energy energy)
{
    if (rho_s <= 1e-15)
        return {};
    const H2 f = energy(H2::variable(rho_s, 0), H2::variable(gamma_ss, 1));
    return spin_term(f, gamma_ss > 1e-15);
}

void exchange_record(const SpinTerm& a, const SpinTerm& b, double rho, ExchangeRecord& out)
{
    out.eps = rho > 0.0 ? (a.f + b.f) / rho : 0.0;
    out.va = a.v;
    out.vb = b.v;
    out.vsaa = a.vs;
    out.vsbb = b.vs;
    out.vaa = a.vv;
    out.vbb = b.vv;
    out.va_saa = a.v_s;
    out.vb_sbb = b.v_s;
    out.vsaa_saa = a.vs_s;
    out.vsbb_sbb = b.vs_s;
}

const auto pbex_term = [](const H2& r, const H2& g) { return pbex_energy(r, g); };
const auto pw91x_term = [](const H2& r, const H2& g) { return pw91x_energy(r, g); };

// B88/OPTX of one spin from rho^(4/3) known to the caller (its cube root
// gives the derivatives); |grad rho_s| <= 1e-12 cuts the gamma partials.
template <class Energy>
SpinTerm x_exchange(double rho_s, double rho13, double rho43, double grad, double gamma_ss, Energy energy)
{
    const H2 rho = H2::variable(rho_s, 0);
    const H2 r43 = chain(rho, rho43, 4.0 / 3.0 * rho13, 4.0 / 9.0 * rho13 / rho_s);
    return spin_term(energy(r43, H2::variable(gamma_ss, 1)), grad > 1e-12);
}

template <class Energy>
void spin_block_routine(double rho_a, double rho_a13, double rho_a43, double grad_a, double gamma_aa, double rho_b,
                        double rho_b13, double rho_b43, double grad_b, double gamma_bb, bool closed,
                        SpinBlockRecord& out, Energy energy)
{
    auto block = [](const SpinTerm& t) { return SpinBlock{t.v, t.vs, t.vv, t.vs_s, t.v_s}; };
    if (closed) {
        const SpinTerm a = x_exchange(rho_a, rho_a13, rho_a43, grad_a, gamma_aa, energy);
        out.eps = a.f / rho_a;
        out.a = block(a);
        return;
    }
    const double ra = clamp_density(rho_a), rb = clamp_density(rho_b);
    SpinTerm a, b;
    if (ra > 1e-12)
        a = x_exchange(ra, rho_a13, rho_a43, grad_a, gamma_aa, energy);
    if (rb > 1e-12)
        b = x_exchange(rb, rho_b13, rho_b43, grad_b, gamma_bb, energy);
    const double rho = ra + rb;
    out.eps = rho > 0.0 ? (a.f + b.f) / rho : 0.0;
    out.a = block(a);
    out.b = block(b);
}

const auto b88_term = [](const H2& r43, const H2& g) { return b88_energy(r43, g); };
const auto optx_term = [](const H2& r43, const H2& g) { return optx_energy(r43, g); };

// PBE and PW91 correlation depend on the gradients only through sigma =
// gamma_aa + gamma_bb + 2 gamma_ab: differentiated in (rho_a, rho_b, sigma)
// and spread over the gammas, which gives the record its exact ratios.
void sigma_record(const H3& f, double rho, XcRecord& out)
{
    out.eps = f.v / rho;
    out.va = f.d[0];
    out.vb = f.d[1];
    const double fs = f.d[2];
    out.vsaa = fs;
    out.vsbb = fs;
    out.vsab = 2.0 * fs;
    out.vaa = f.second(0, 0);
    out.vbb = f.second(1, 1);
    out.vab = f.second(1, 0);
    const double fas = f.second(2, 0), fbs = f.second(2, 1), fss = f.second(2, 2);
    out.va_saa = fas;
    out.va_sbb = fas;
    out.va_sab = 2.0 * fas;
    out.vb_saa = fbs;
    out.vb_sbb = fbs;
    out.vb_sab = 2.0 * fbs;
    out.vsaa_saa = fss;
    out.vsbb_sbb = fss;
    out.vsab_sab = 4.0 * fss;
    out.vsaa_sbb = fss;
    out.vsaa_sab = 2.0 * fss;
    out.vsbb_sab = 2.0 * fss;
}

void gga_corr_routine(GgaCorr kind, double rho_a, double rho_b, double gamma_aa, double gamma_bb, double gamma_ab,
                      double wl, double wnl, XcRecord& out)
{
    const double ra = clamp_density(rho_a), rb = clamp_density(rho_b);
    const H3 f = gga_corr_energy(kind, H3::variable(ra, 0), H3::variable(rb, 1),
                                 H3::variable(gamma_aa + gamma_bb + 2.0 * gamma_ab, 2), wl, wnl);
    sigma_record(f, ra + rb, out);
}

// LYP through its gamma coefficients, differentiated in the two densities.
LypRecord lyp_record(double ra, double rb, double gaa, double gbb, double gab)
{
    const LypCoefficients<H2> c = lyp_coefficients(H2::variable(ra, 0), H2::variable(rb, 1));
    auto combine = [&](auto part) { return part(c.f0) + part(c.faa) * gaa + part(c.fab) * gab + part(c.fbb) * gbb; };
    LypRecord r;
    r.eps = combine([](const H2& x) { return x.v; }) / (ra + rb);
    r.va = combine([](const H2& x) { return x.d[0]; });
    r.vb = combine([](const H2& x) { return x.d[1]; });
    r.vsaa = c.faa.v;
    r.vsbb = c.fbb.v;
    r.vsab = c.fab.v;
    r.vaa = combine([](const H2& x) { return x.second(0, 0); });
    r.vbb = combine([](const H2& x) { return x.second(1, 1); });
    r.vab = combine([](const H2& x) { return x.second(1, 0); });
    r.va_saa = c.faa.d[0];
    r.va_sbb = c.fbb.d[0];
    r.va_sab = c.fab.d[0];
    r.vb_saa = c.faa.d[1];
    r.vb_sbb = c.fbb.d[1];
    r.vb_sab = c.fab.d[1];
    return r;
}

template <bool formula_v>
void vwn_routine(double rho_a, double rho_b, bool closed, LocalRecord& out)
{
    if (closed) {
        const H1 rho = H1::variable(rho_a, 0);
        const H1 f = vwn_energy<formula_v>(rho, rho, false);
        out.eps = f.v / rho_a;
        out.va = f.d[0];
        out.vaa = 2.0 * f.h[0];
        return;
    }
    const double ra = clamp_density(rho_a), rb = clamp_density(rho_b);
    const H2 f = vwn_energy<formula_v>(H2::variable(ra, 0), H2::variable(rb, 1), true);
    out = {f.v / (ra + rb), f.d[0], f.d[1], f.second(0, 0), f.second(1, 1), f.second(1, 0)};
}

} // namespace

void pbexd2(double rho_a, double rho_b, double gamma_aa, double gamma_bb, ExchangeRecord& out)
{
    const double ra = clamp_density(rho_a), rb = clamp_density(rho_b);
    exchange_record(s_exchange(ra, gamma_aa, pbex_term), s_exchange(rb, gamma_bb, pbex_term), ra + rb, out);
}

void pbecd2(double rho_a, double rho_b, double gamma_aa, double gamma_bb, double gamma_ab, XcRecord& out)
{
    gga_corr_routine(GgaCorr::Pbe, rho_a, rho_b, gamma_aa, gamma_bb, gamma_ab, 1.0, 1.0, out);
}

void pw92d2(double rho_a, double rho_b, LocalRecord& out)
{
    const double ra = clamp_density(rho_a), rb = clamp_density(rho_b);
    const H2 f = pw92_energy(H2::variable(ra, 0), H2::variable(rb, 1));
    out = {f.v / (ra + rb), f.d[0], f.d[1], f.second(0, 0), f.second(1, 1), f.second(1, 0)};
}

void pw91xd2c(double rho_a, double gamma_aa, Pw91xClosedRecord& out)
{
    const H2 f = pw91x_energy(H2::variable(rho_a, 0), H2::variable(gamma_aa, 1));
    const SpinTerm t = spin_term(f, gamma_aa > 1e-15);
    out = {t.f / rho_a, t.v, t.vs, t.vv, t.v_s, t.vs_s};
}

void pw91xd2o(double rho_a, double rho_b, double gamma_aa, double gamma_bb, ExchangeRecord& out)
{
    const double ra = clamp_density(rho_a), rb = clamp_density(rho_b);
    exchange_record(s_exchange(ra, gamma_aa, pw91x_term), s_exchange(rb, gamma_bb, pw91x_term), ra + rb, out);
}

void pw91cd2(double rho_a, double rho_b, double gamma_aa, double gamma_bb, double gamma_ab, double wl, double wnl,
             XcRecord& out)
{
    gga_corr_routine(GgaCorr::Pw91, rho_a, rho_b, gamma_aa, gamma_bb, gamma_ab, wl, wnl, out);
}

void optxd2(double rho_a, double rho_a13, double rho_a43, double grad_a, double gamma_aa, double rho_b,
            double rho_b13, double rho_b43, double grad_b, double gamma_bb, bool closed, SpinBlockRecord& out)
{
    spin_block_routine(rho_a, rho_a13, rho_a43, grad_a, gamma_aa, rho_b, rho_b13, rho_b43, grad_b, gamma_bb, closed,
                       out, optx_term);
}

void b88d2(double rho_a, double rho_a13, double rho_a43, double grad_a, double gamma_aa, double rho_b, double rho_b13,
           double rho_b43, double grad_b, double gamma_bb, bool closed, SpinBlockRecord& out)
{
    spin_block_routine(rho_a, rho_a13, rho_a43, grad_a, gamma_aa, rho_b, rho_b13, rho_b43, grad_b, gamma_bb, closed,
                       out, b88_term);
}

void lypd2o(double rho_a, double rho_b, double gamma_aa, double gamma_bb, double gamma_ab, LypRecord& out)
{
    const double ra = clamp_density(rho_a), rb = clamp_density(rho_b);
    // Small omega makes only the gradient and C_F terms small: the first
    // term, -4a rho_a rho_b / (rho (1 + d rho^(-1/3))), is the whole LYP at
    // low density and most of it at high. Cutting the point at omega <=
    // 1e-20 (below a density of about 3e-8) dropped it, so equal spins gave
    // other values than the closed form. The one cut left is the closed
    // form's, where the divisions by the densities begin to fail.
    if (ra + rb < 2e-15) {
        out = {};
        return;
    }
    out = lyp_record(ra, rb, gamma_aa, gamma_bb, gamma_ab);
}

void lypd2c(double rho_a, double /*rho_a43: the routine forms the power with its derivatives*/, double gamma_aa,
            LypClosedRecord& out)
{
    if (rho_a < 1e-15) {
        out = {};
        return;
    }
    const LypRecord r = lyp_record(rho_a, rho_a, gamma_aa, gamma_aa, gamma_aa);
    out = {r.eps, r.va, r.vsaa, r.vsab, r.vaa, r.vab, r.va_saa, r.va_sbb, r.va_sab};
}

void vwnd2(double rho_a, double rho_b, bool closed, LocalRecord& out)
{
    vwn_routine<false>(rho_a, rho_b, closed, out);
}

void vwn5d2(double rho_a, double rho_b, bool closed, LocalRecord& out)
{
    vwn_routine<true>(rho_a, rho_b, closed, out);
}

} // namespace zam
