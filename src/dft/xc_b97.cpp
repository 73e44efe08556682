// B97-form kernels and their coefficient table. The local correlation is
// PW92 (modified form), split into same-spin and opposite-spin parts.
#include "dft/xc_b97.hpp"

#include "dft/xc_lda.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

namespace {

// Rows in the order of B97Set; the HCTH sets carry the short published
// coefficients on purpose.
constexpr std::array<B97Coefficients, 7> b97_table{{
    {2, {0.8094, 0.5073, 0.7481}, {0.1737, 2.3487, -2.4868}, {0.9454, 0.7471, -4.5961}},
    {2, {0.789518, 0.573805, 0.660975}, {0.0820011, 2.71681, -2.87103}, {0.955689, 0.788552, -5.47869}},
    {2, {0.827642, 0.04784, 1.76125}, {0.585808, -0.691682, 0.394796}, {0.999849, 1.40626, -7.4406}},
    {4, {1.08184, -0.5183, 3.4256, -2.629, 2.2886}, {1.18777, -2.4029, 5.6174, -9.1792, 6.248},
     {0.58908, 4.4237, -19.222, 42.572, -42.005}},
    {4, {1.09025, -0.7992, 5.5721, -5.8676, 3.0454}, {0.56258, 0.0171, -1.3064, 1.0575, 0.8854},
     {0.54235, 7.0146, -28.382, 35.033, -20.428}},
    {4, {1.09163, -0.7472, 5.0783, -4.1075, 1.1717}, {0.48951, -0.2607, 0.4329, -1.9925, 2.4853},
     {0.51473, 6.9298, -24.707, 23.11, -11.323}},
    {4, {1.0932, -0.744056, 5.5992, -6.78549, 4.49357}, {0.222601, -0.0338622, -0.012517, -0.802496, 1.55396},
     {0.729974, 3.35287, -11.543, 8.08564, -4.47857}},
}};

// Magnitude of the Slater coefficient for one spin, (3/2)(3/(4 pi))^(1/3); channel applies the
// minus sign.
constexpr double cx_spin = 0.9305257363491;
constexpr double gamma_x = 0.004, gamma_ss = 0.2, gamma_ab = 0.006;

// g(u) and g'(u) with u = gam x2/(1 + gam x2), together with
// dg/d(x2) = g'(u) gam/(1 + gam x2)^2.
struct GofU {
    double g, dg_dx2;
};
// Evaluates the polynomial by Horner's rule from the highest coefficient down. For x2 >= 0, u
// stays in [0, 1), so g remains bounded at large gradients. With gam = 0.004 and x2 = 250, den is
// 2, u is 0.5 and du/d(x2) is 0.004/4 = 0.001. degree must not exceed 4, the last index of the
// array.
GofU g_of(const std::array<double, 5>& c, std::int32_t degree, double gam, double x2)
{
    const double den = 1.0 + gam * x2;
    const double u = gam * x2 / den;
    double g = c[std::size_t(degree)];
    double dg = 0.0;
    for (std::int32_t k = degree - 1; k >= 0; --k) {
        // dg has to be updated before g because it needs g from the previous step. For degree 2 it
        // runs through 0, c2 and 2 c2 u + c1.
        dg = dg * u + g;
        g = g * u + c[std::size_t(k)];
    }
    return {g, dg * gam / (den * den)};
}

// One spin channel: its exchange and same-spin terms and what its
// derivatives need.
struct Channel {
    // w is the potential of the fully polarised gas at this spin's density, x2 = sigma/rho^(8/3)
    // the squared reduced gradient, and r83 the rho^(8/3) that later turns d/d(x2) into d/dsigma.
    double e_x, e_ss, w, x2, r83;
    GofU gx, gss;
};
// Needs rho_s > 0, since it divides by rho_s^(8/3). b97_open ensures that with its 1e-15 test;
// b97_closed leaves it to its caller.
Channel channel(const B97Coefficients& c, double rho_s, double sigma_s)
{
    Channel ch;
    const double r13 = std::cbrt(rho_s);
    ch.r83 = rho_s * rho_s * r13 * r13;
    ch.x2 = sigma_s / ch.r83;
    ch.e_x = -cx_spin * rho_s * r13;
    double eps = 0.0, vb = 0.0;
    // With the other density zero the gas is fully polarised, so its whole correlation is the
    // same-spin part. The potential of the empty spin, vb, is dropped.
    pw92c(rho_s, 0.0, eps, ch.w, vb);
    ch.e_ss = rho_s * eps;
    ch.gx = g_of(c.cx, c.degree, gamma_x, ch.x2);
    ch.gss = g_of(c.css, c.degree, gamma_ss, ch.x2);
    return ch;
}

double channel_energy(const Channel& ch) { return ch.e_x * ch.gx.g + ch.e_ss * ch.gss.g; }

// dE/dsigma_ss and dE/drho_s of a present spin; e_ab_term is
// e_ab dg_ab/d(x2) / 2 (0 without the other spin), v_minus_w_gab the
// opposite-spin potential term.
void channel_derivatives(const Channel& ch, double rho_s, double e_ab_term, double v_minus_w_gab, double& v,
                         double& vs)
{
    // d is dE/d(x2) of this spin at fixed densities. It serves both results: dx2/dsigma =
    // 1/rho^(8/3) gives vs, and dx2/drho = -(8/3) x2/rho gives the last term of v.
    const double d = ch.e_x * ch.gx.dg_dx2 + ch.e_ss * ch.gss.dg_dx2 + e_ab_term;
    vs = d / ch.r83;
    v = 4.0 / 3.0 * ch.e_x / rho_s * ch.gx.g + ch.w * ch.gss.g + v_minus_w_gab - 8.0 / 3.0 * ch.x2 / rho_s * d;
}

} // namespace

const B97Coefficients& b97_coefficients(B97Set set) { return b97_table[std::size_t(set)]; }

B97Set b97_set_of(std::int64_t functional)
{
    switch (functional) {
    case 24: return B97Set::B97;
    case 25: return B97Set::B97_1;
    case 26: return B97Set::B97_2;
    default: return B97Set::Hcth407;
    }
}

void b97_open(const B97Coefficients& c, double rho_a, double rho_b, double sigma_aa, double sigma_bb, double& eps,
              double& va, double& vb, double& vsaa, double& vsbb)
{
    const bool has_a = rho_a >= 1e-15;
    const bool has_b = rho_b >= 1e-15;
    // Cleared first because channel_derivatives runs for present spins alone; an absent spin keeps
    // these zeros.
    va = vb = vsaa = vsbb = 0.0;
    // eps is E over the whole density, so that the driver's rho eps is E
    const double rho = std::max(rho_a, 0.0) + std::max(rho_b, 0.0);
    double energy = 0.0;
    Channel a{}, b{};
    if (has_a) {
        a = channel(c, rho_a, sigma_aa);
        energy += channel_energy(a);
    }
    if (has_b) {
        b = channel(c, rho_b, sigma_bb);
        energy += channel_energy(b);
    }
    if (has_a && has_b) {
        double eps_c = 0.0, vca = 0.0, vcb = 0.0;
        pw92c(rho_a, rho_b, eps_c, vca, vcb);
        // The opposite-spin part is what remains of the full correlation after both polarised
        // parts are taken out. Its derivative by rho_a is therefore vca - a.w, the factor passed
        // on below.
        const double e_ab = rho * eps_c - a.e_ss - b.e_ss;
        const GofU gab = g_of(c.cab, c.degree, gamma_ab, 0.5 * (a.x2 + b.x2));
        energy += e_ab * gab.g;
        // The half comes from the averaged argument (a.x2 + b.x2)/2: each spin's x2 moves it at
        // half rate.
        const double ab_term = 0.5 * e_ab * gab.dg_dx2;
        channel_derivatives(a, rho_a, ab_term, (vca - a.w) * gab.g, va, vsaa);
        channel_derivatives(b, rho_b, ab_term, (vcb - b.w) * gab.g, vb, vsbb);
    } else if (has_a) {
        channel_derivatives(a, rho_a, 0.0, 0.0, va, vsaa);
    } else if (has_b) {
        channel_derivatives(b, rho_b, 0.0, 0.0, vb, vsbb);
    }
    // The divisor still counts a positive density below 1e-15 that added no energy. With no
    // positive density eps is 0 instead of 0/0.
    eps = rho > 0.0 ? energy / rho : 0.0;
}

// Both spins are equal, so one channel is computed and doubled, and the averaged x2 is simply
// ch.x2. The half on the opposite-spin term stays, because va and vsaa are partials for one spin
// with the other held fixed.
void b97_closed(const B97Coefficients& c, double rho_s, double sigma_ss, double& eps, double& va, double& vsaa)
{
    const Channel ch = channel(c, rho_s, sigma_ss);
    double eps_c = 0.0, vca = 0.0, vcb = 0.0;
    pw92c(rho_s, rho_s, eps_c, vca, vcb);
    const double e_ab = 2.0 * rho_s * eps_c - 2.0 * ch.e_ss;
    const GofU gab = g_of(c.cab, c.degree, gamma_ab, ch.x2);
    eps = (2.0 * channel_energy(ch) + e_ab * gab.g) / (2.0 * rho_s);
    channel_derivatives(ch, rho_s, 0.5 * e_ab * gab.dg_dx2, (vca - ch.w) * gab.g, va, vsaa);
}

// Defines an open and a closed entry point bound to one table row, so the four pairs differ in
// their coefficients and nothing else.
#define ZAM_B97_ENTRIES(open_name, closed_name, set)                                                                   \
    void open_name(double rho_a, double rho_b, double sigma_aa, double sigma_bb, double& eps, double& va, double& vb, \
                   double& vsaa, double& vsbb)                                                                         \
    {                                                                                                                  \
        b97_open(b97_table[std::size_t(set)], rho_a, rho_b, sigma_aa, sigma_bb, eps, va, vb, vsaa, vsbb);             \
    }                                                                                                                  \
    void closed_name(double rho_s, double sigma_ss, double& eps, double& va, double& vsaa)                             \
    {                                                                                                                  \
        b97_closed(b97_table[std::size_t(set)], rho_s, sigma_ss, eps, va, vsaa);                                       \
    }
ZAM_B97_ENTRIES(b97o, b97c, B97Set::B97)
ZAM_B97_ENTRIES(b971o, b971c, B97Set::B97_1)
ZAM_B97_ENTRIES(b972o, b972c, B97Set::B97_2)
ZAM_B97_ENTRIES(hcth407o, hcth407c, B97Set::Hcth407)
#undef ZAM_B97_ENTRIES

} // namespace zam
