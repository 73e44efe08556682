// The GIAO one-electron kernels (see giaokern.hpp). Kinds 1 to 3 are
// products of one-dimensional Gauss-Hermite integrals; kinds 4 and 5 use
// Rys quadrature with the one-dimensional integrals of each root evaluated
// by Gauss-Hermite rules at the root's shifted product centre. Integrals
// with (r - C)_k/|r - C|^3 are turned into attraction integrals of the
// derivative of the integrand (integration by parts): of f(r) (r - C)_k /
// |r - C|^3 the integral equals that of (d f/d r_k) / |r - C|.
#include "nmr/giaokern.hpp"

#include "core/errors.hpp"
#include "integrals/oneel/boys.hpp"
#include "integrals/oneel/rys_roots.hpp"
#include "nmr/nmrpar.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>

namespace zam {

namespace {

using std::size_t;
using P3 = std::array<std::int32_t, 3>;

constexpr std::int32_t nxt(std::int32_t d) { return (d + 1) % 3; }
constexpr std::int32_t prv(std::int32_t d) { return (d + 2) % 3; }

P3 shifted(P3 p, std::int32_t d, std::int32_t by)
{
    p[size_t(d)] += by;
    return p;
}

P3 powers_of(const std::array<std::int8_t, 3>& c)
{
    return {c[0], c[1], c[2]};
}

// The pair must lie within the kernels' tables and the output must hold
// the blocks: anything else would write past them.
void check_pair(std::string_view label, std::int32_t typeA, std::int32_t typeB, size_t have, std::int32_t nblocks)
{
    if (typeA < 1 || typeA > max_class || typeB < 1 || typeB > max_class)
        fatalerr(1, label, "angular class outside 1..8", typeA, typeB);
    if (class_power(typeA) + class_power(typeB) > giao_max_lsum)
        fatalerr(2, label, "shell pair beyond the GIAO integral tables (lA + lB above 10)", typeA, typeB);
    const size_t need = size_t(nblocks) * size_t(class_ncart(typeA)) * size_t(class_ncart(typeB));
    if (have < need)
        fatalerr(3, label, "output area too short for the blocks", std::int64_t(have), std::int64_t(need));
}

Powers3 component_powers(std::int32_t component)
{
    switch (component) {
    case 1: return {1, 0, 0};
    case 2: return {0, 1, 0};
    case 3: return {0, 0, 1};
    case 4: return {2, 0, 0};
    case 5: return {1, 1, 0};
    case 6: return {0, 2, 0};
    case 7: return {1, 0, 1};
    case 8: return {0, 1, 1};
    case 9: return {0, 0, 2};
    default: return {0, 0, 0};
    }
}

constexpr size_t max_block = size_t(max_cart) * size_t(max_cart);
constexpr Powers3 none{0, 0, 0};

// Scratch of the kinetic and angular-momentum kinds: six blocks.
std::array<double, 6 * max_block> scratch;

// The four blocks of the bra factors (x - Ax), (y - Ay), (z - Az), 1 with
// the ket shift o2 and the operator powers k.
void hermblk(std::int32_t cA, std::int32_t cB, double a, double b, double p, const Vec3& A, const Vec3& B,
             const Powers3& o2, const Powers3& k, std::span<double> out)
{
    const size_t m = size_t(class_ncart(cA)) * size_t(class_ncart(cB));
    for (std::int32_t d = 0; d < 3; ++d) {
        Powers3 o1{0, 0, 0};
        o1[size_t(d)] = 1;
        xyzfac(cA, cB, a, b, p, A, B, o1, o2, k, out.subspan(size_t(d) * m, m));
    }
    xyzfac(cA, cB, a, b, p, A, B, none, o2, k, out.subspan(3 * m, m));
}

void kinetic(std::int32_t cA, std::int32_t cB, double a, double b, double p, const Vec3& A, const Vec3& B,
             std::span<double> out)
{
    const std::int32_t nA = class_ncart(cA), nB = class_ncart(cB);
    const size_t m = size_t(nA) * size_t(nB);
    const auto ket = cart_powers(cB);
    const std::span<double> s(scratch.data(), 4 * m);
    hermblk(cA, cB, a, b, p, A, B, none, none, s);
    for (size_t blk = 0; blk < 4; ++blk)
        for (std::int32_t i = 0; i < nA; ++i)
            for (std::int32_t j = 0; j < nB; ++j) {
                const auto& n = ket[size_t(j)];
                const size_t at = blk * m + size_t(i) * size_t(nB) + size_t(j);
                out[at] = b * double(2 * (n[0] + n[1] + n[2]) + 3) * s[at];
            }
    for (std::int32_t d = 0; d < 3; ++d) {
        Powers3 o2{0, 0, 0};
        o2[size_t(d)] = 2;
        hermblk(cA, cB, a, b, p, A, B, o2, none, s);
        for (size_t at = 0; at < 4 * m; ++at)
            out[at] -= 2.0 * b * b * s[at];
    }
    if (class_power(cB) < 2)
        return;
    for (std::int32_t d = 0; d < 3; ++d) {
        Powers3 o2{0, 0, 0};
        o2[size_t(d)] = -2;
        hermblk(cA, cB, a, b, p, A, B, o2, none, s);
        for (size_t blk = 0; blk < 4; ++blk)
            for (std::int32_t i = 0; i < nA; ++i)
                for (std::int32_t j = 0; j < nB; ++j) {
                    const double jd = ket[size_t(j)][size_t(d)];
                    const size_t at = blk * m + size_t(i) * size_t(nB) + size_t(j);
                    out[at] -= 0.5 * jd * (jd - 1.0) * s[at];
                }
    }
}

void angular(std::int32_t cA, std::int32_t cB, double a, double b, double p, const Vec3& A, const Vec3& B,
             std::span<double> out)
{
    const std::int32_t nA = class_ncart(cA), nB = class_ncart(cB);
    const size_t m = size_t(nA) * size_t(nB);
    const auto ket = cart_powers(cB);
    // Ket shifts of the six blocks T1..T6: (r - B)_g d/dh of the ket
    // without the 2b terms, which cancel in the cross product.
    constexpr std::array<Powers3, 6> pattern{Powers3{0, 1, -1}, Powers3{0, -1, 1}, Powers3{-1, 0, 1},
                                             Powers3{1, 0, -1}, Powers3{1, -1, 0}, Powers3{-1, 1, 0}};
    for (size_t t = 0; t < 6; ++t)
        xyzfac(cA, cB, a, b, p, A, B, none, pattern[t], none, std::span<double>(scratch).subspan(t * m, m));
    const auto T = [&](size_t t, size_t at) { return scratch[t * m + at]; };
    for (std::int32_t i = 0; i < nA; ++i)
        for (std::int32_t j = 0; j < nB; ++j) {
            const auto& n = ket[size_t(j)];
            const size_t at = size_t(i) * size_t(nB) + size_t(j);
            out[at] = n[2] * T(0, at) - n[1] * T(1, at);
            out[m + at] = n[0] * T(2, at) - n[2] * T(3, at);
            out[2 * m + at] = n[1] * T(4, at) - n[0] * T(5, at);
        }
    const NmrPar& par = nmrpar();
    if (par.nogiao == 0)
        return;
    // About the gauge origin O: (r - O) x nabla = (r - B) x nabla + (B - O) x nabla.
    for (size_t t = 0; t < 6; ++t) {
        Powers3 o2{0, 0, 0};
        o2[t / 2] = t % 2 == 0 ? -1 : 1;
        xyzfac(cA, cB, a, b, p, A, B, none, o2, none, std::span<double>(scratch).subspan(t * m, m));
    }
    const Vec3 R{B[0] - par.gauge[0], B[1] - par.gauge[1], B[2] - par.gauge[2]};
    for (std::int32_t i = 0; i < nA; ++i)
        for (std::int32_t j = 0; j < nB; ++j) {
            const auto& n = ket[size_t(j)];
            const size_t at = size_t(i) * size_t(nB) + size_t(j);
            std::array<double, 3> D{};
            for (size_t d = 0; d < 3; ++d)
                D[d] = n[d] * T(2 * d, at) - 2.0 * b * T(2 * d + 1, at);
            out[at] += R[1] * D[2] - R[2] * D[1];
            out[m + at] += R[2] * D[0] - R[0] * D[2];
            out[2 * m + at] += R[0] * D[1] - R[1] * D[0];
        }
}

// ---- Rys quadrature ----

constexpr size_t rys_dim = size_t(max_table_power) + 1; // powers 0..8 on either centre
constexpr size_t rys_roots = 7;                          // (10 + 3)/2 + 1

// X, Y, Z per root for bra powers 0..imax and ket powers 0..jmax: entry
// (r, i, j) at (r * rys_dim + i) * rys_dim + j. The root weight and the
// prefactor travel in Z.
struct RysTables {
    std::int32_t nroot = 0, imax = 0, jmax = 0;
    std::array<std::array<double, rys_roots * rys_dim * rys_dim>, 3> t{};
};
RysTables rys;

// Roots for T = zeta |P - C|^2 and the tables up to lA + braup and lB +
// ketup; raise: the largest total raise of the integrands, which sets the
// number of roots.
void rys_setup(std::int32_t cA, std::int32_t cB, double a, double b, double p, const Vec3& A, const Vec3& B,
               const Vec3& C, std::int32_t braup, std::int32_t ketup, std::int32_t raise)
{
    const std::int32_t lA = class_power(cA), lB = class_power(cB);
    rys.imax = lA + braup;
    rys.jmax = lB + ketup;
    rys.nroot = (lA + lB + raise) / 2 + 1;
    const double zeta = a + b;
    Vec3 P{};
    double t = 0.0;
    for (size_t d = 0; d < 3; ++d) {
        P[d] = (a * A[d] + b * B[d]) / zeta;
        t += (P[d] - C[d]) * (P[d] - C[d]);
    }
    boyscm().targ = zeta * t;
    oneqp().nroot = rys.nroot;
    if (rys.nroot <= 3)
        rysr123();
    else if (rys.nroot == 4)
        rysr4();
    else if (rys.nroot == 5)
        rysr5();
    else
        rysrn();
    const HermQd& rule = hermqd();
    const BoysCm& roots = boyscm();
    const double prefactor = 2.0 * std::sqrt(zeta / std::numbers::pi) * p;
    const std::int32_t mmax = (rys.imax + rys.jmax) / 2 + 1;
    const std::int32_t npos = hermqd_start[size_t(mmax)];
    std::array<std::array<double, rys_dim>, 56> wa{}, pb{};
    for (std::int32_t r = 0; r < rys.nroot; ++r) {
        const double u = roots.uroot[size_t(r)];
        const double zeta_r = zeta * (1.0 + u);
        const double inv_s = 1.0 / std::sqrt(zeta_r);
        const double weight_r = roots.wroot[size_t(r)] * prefactor;
        for (size_t d = 0; d < 3; ++d) {
            const double Q = (zeta * P[d] + zeta * u * C[d]) / zeta_r;
            for (std::int32_t pos = 1; pos <= npos; ++pos) {
                const double x = Q + rule.abscissa[size_t(pos)] * inv_s;
                auto& w = wa[size_t(pos)];
                auto& q = pb[size_t(pos)];
                w[0] = rule.weight[size_t(pos)];
                for (std::int32_t i = 1; i <= rys.imax; ++i)
                    w[size_t(i)] = w[size_t(i - 1)] * (x - A[d]);
                q[0] = 1.0;
                for (std::int32_t j = 1; j <= rys.jmax; ++j)
                    q[size_t(j)] = q[size_t(j - 1)] * (x - B[d]);
            }
            for (std::int32_t i = 0; i <= rys.imax; ++i)
                for (std::int32_t j = 0; j <= rys.jmax; ++j) {
                    // The smallest rule exact for degree i + j.
                    const std::int32_t npoint = (i + j) / 2 + 1;
                    const std::int32_t first = hermqd_start[size_t(npoint - 1)] + 1;
                    double sum = 0.0;
                    for (std::int32_t pos = first; pos < first + npoint; ++pos)
                        sum += wa[size_t(pos)][size_t(i)] * pb[size_t(pos)][size_t(j)];
                    rys.t[d][(size_t(r) * rys_dim + size_t(i)) * rys_dim + size_t(j)] =
                        d == 2 ? sum * weight_r : sum;
                }
        }
    }
}

// The attraction integral of bra powers l about A and ket powers n about B
// (zero when a power is negative).
double rys_value(const P3& l, const P3& n)
{
    if (l[0] < 0 || l[1] < 0 || l[2] < 0 || n[0] < 0 || n[1] < 0 || n[2] < 0)
        return 0.0;
    double sum = 0.0;
    for (std::int32_t r = 0; r < rys.nroot; ++r) {
        const size_t base = size_t(r) * rys_dim;
        sum += rys.t[0][(base + size_t(l[0])) * rys_dim + size_t(n[0])] *
               rys.t[1][(base + size_t(l[1])) * rys_dim + size_t(n[1])] *
               rys.t[2][(base + size_t(l[2])) * rys_dim + size_t(n[2])];
    }
    return sum;
}

// d/dr_k of a Gaussian with powers q and exponent e about its centre:
// q_k (k-) - 2e (k+); f(coefficient, new powers) for each term.
template <class F>
void derivative(const P3& q, std::int32_t k, double e, F&& f)
{
    if (q[size_t(k)] > 0)
        f(double(q[size_t(k)]), shifted(q, k, -1));
    f(-2.0 * e, shifted(q, k, 1));
}

} // namespace

std::int32_t giao_nblocks(std::int32_t kind)
{
    switch (kind) {
    case giao_angular: return 3;
    case giao_nucmom: return 12;
    default: return 4;
    }
}

void giaokher(std::int32_t typeA, std::int32_t typeB, std::int32_t kind, std::int32_t component, double a, double b,
              double p, const Vec3& A, const Vec3& B, std::span<double> out)
{
    if (kind != giao_kinetic && kind != giao_angular)
        kind = giao_moment;
    check_pair("giaokher", typeA, typeB, out.size(), giao_nblocks(kind));
    if (kind == giao_moment)
        hermblk(typeA, typeB, a, b, p, A, B, none, component_powers(component), out);
    else if (kind == giao_kinetic)
        kinetic(typeA, typeB, a, b, p, A, B, out);
    else
        angular(typeA, typeB, a, b, p, A, B, out);
}

void giaoknuc(std::int32_t typeA, std::int32_t typeB, double a, double b, double p, const Vec3& A, const Vec3& B,
              const Vec3& C, std::span<double> out)
{
    check_pair("giaoknuc", typeA, typeB, out.size(), 4);
    rys_setup(typeA, typeB, a, b, p, A, B, C, 1, 0, 1);
    const auto bra = cart_powers(typeA), ket = cart_powers(typeB);
    const size_t nA = bra.size(), nB = ket.size(), m = nA * nB;
    for (size_t i = 0; i < nA; ++i)
        for (size_t j = 0; j < nB; ++j) {
            const P3 l = powers_of(bra[i]), n = powers_of(ket[j]);
            const size_t at = i * nB + j;
            for (std::int32_t d = 0; d < 3; ++d)
                out[size_t(d) * m + at] = rys_value(shifted(l, d, 1), n);
            out[3 * m + at] = rys_value(l, n);
        }
}

void giaokmom(std::int32_t typeA, std::int32_t typeB, double a, double b, double p, const Vec3& A, const Vec3& B,
              const Vec3& C, std::span<double> out)
{
    check_pair("giaokmom", typeA, typeB, out.size(), 12);
    // Bra powers rise by two (a derivative and a factor of r), ket powers
    // by two (a factor (r - B) and a derivative), both together by three.
    rys_setup(typeA, typeB, a, b, p, A, B, C, 2, 2, 3);
    const NmrPar& par = nmrpar();
    const bool giao = par.nogiao == 0;
    const Vec3 D{A[0] - B[0], A[1] - B[1], A[2] - B[2]};
    const Vec3 DxA{D[1] * A[2] - D[2] * A[1], D[2] * A[0] - D[0] * A[2], D[0] * A[1] - D[1] * A[0]};
    const Vec3 BO{B[0] - par.gauge[0], B[1] - par.gauge[1], B[2] - par.gauge[2]};
    const auto bra = cart_powers(typeA), ket = cart_powers(typeB);
    const size_t nA = bra.size(), nB = ket.size(), m = nA * nB;
    for (size_t ia = 0; ia < nA; ++ia)
        for (size_t jb = 0; jb < nB; ++jb) {
            const P3 l = powers_of(bra[ia]), n = powers_of(ket[jb]);
            const size_t at = ia * nB + jb;
            // <d_g a | d_h b>
            const auto dd = [&](std::int32_t g, std::int32_t h) {
                double s = 0.0;
                derivative(l, g, a, [&](double c1, const P3& l1) {
                    derivative(n, h, b, [&](double c2, const P3& n1) { s += c1 * c2 * rys_value(l1, n1); });
                });
                return s;
            };
            // <a | d_h b> and <d_h a | b>
            const auto ket_d = [&](std::int32_t h) {
                double s = 0.0;
                derivative(n, h, b, [&](double c, const P3& n1) { s += c * rys_value(l, n1); });
                return s;
            };
            const auto bra_d = [&](std::int32_t h) {
                double s = 0.0;
                derivative(l, h, a, [&](double c, const P3& l1) { s += c * rys_value(l1, n); });
                return s;
            };
            // G(m, k) = int a (r - B)_m b (r - C)_k / |r - C|^3.
            std::array<std::array<double, 3>, 3> G{};
            for (std::int32_t mm = 0; mm < 3; ++mm) {
                const P3 nm = shifted(n, mm, 1);
                for (std::int32_t k = 0; k < 3; ++k) {
                    double s = 0.0;
                    derivative(l, k, a, [&](double c, const P3& l1) { s += c * rys_value(l1, nm); });
                    derivative(nm, k, b, [&](double c, const P3& n1) { s += c * rys_value(l, n1); });
                    G[size_t(mm)][size_t(k)] = s;
                    if (!giao)
                        G[size_t(mm)][size_t(k)] += BO[size_t(mm)] * (bra_d(k) + ket_d(k));
                }
            }
            const double trace = G[0][0] + G[1][1] + G[2][2];
            for (std::int32_t i = 0; i < 3; ++i)
                for (std::int32_t j = 0; j < 3; ++j) {
                    double v = (i == j ? trace : 0.0) - G[size_t(j)][size_t(i)];
                    if (giao) {
                        // ((r - C) x nabla)_j = (r - C)_g d_h - (r - C)_h d_g.
                        const std::int32_t i1 = nxt(i), i2 = prv(i);
                        for (const auto& [g, h, sign] :
                             {std::array<std::int32_t, 3>{nxt(j), prv(j), 1}, std::array<std::int32_t, 3>{prv(j), nxt(j), -1}}) {
                            double s = 0.0;
                            // <d_g a| (D x r)_i |d_h b>, (D x r)_i = D_i1 (r-A)_i2 - D_i2 (r-A)_i1 + (D x A)_i.
                            derivative(l, g, a, [&](double c1, const P3& l1) {
                                derivative(n, h, b, [&](double c2, const P3& n1) {
                                    s += c1 * c2 *
                                         (D[size_t(i1)] * rys_value(shifted(l1, i2, 1), n1) -
                                          D[size_t(i2)] * rys_value(shifted(l1, i1, 1), n1) +
                                          DxA[size_t(i)] * rys_value(l1, n1));
                                });
                            });
                            // d_g of (D x r)_i times <a|d_h b>.
                            const double cig = (g == i2 ? D[size_t(i1)] : 0.0) - (g == i1 ? D[size_t(i2)] : 0.0);
                            if (cig != 0.0)
                                s += cig * ket_d(h);
                            v += double(sign) * s;
                        }
                    }
                    out[size_t(3 * i + j) * m + at] = v;
                }
            for (std::int32_t k = 0; k < 3; ++k)
                out[size_t(9 + k) * m + at] = dd(nxt(k), prv(k)) - dd(prv(k), nxt(k));
        }
}

} // namespace zam
