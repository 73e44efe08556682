// The XC response kernels (see xcresp.hpp). Each kept point runs three
// stages: the first-order densities (and gradients) of the active
// perturbations from D1, the kernel turning them into the first-order
// potential, and the Fock stage adding the potential times the function
// pairs into F1. The perturbation index is innermost everywhere: the 3 nact
// values of one packed element are contiguous, so each screened pair costs
// one vectorisable sweep per accumulated quantity.
//
// Screening compares products of cheap bounds with thrsh. The point bounds
// of the gradient-corrected paths are formed from absolute values only: a
// bound built from signed sums of gradient components drops real terms
// whenever the components cancel, and then the result depends on the
// orientation of the molecule.
#include "dft/hessian/xcresp.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace zam {

namespace {

using i64 = std::int64_t;

constexpr double zero_bound = 1.0e-15;

// Offset (from 0) of packed element (mu, nu), nu <= mu, both from 1.
inline i64 packed(i64 mu, i64 nu)
{
    return mu * (mu - 1) / 2 + nu - 1;
}

double maxabs(const double* x, i64 n)
{
    double m = 0.0;
    for (i64 k = 0; k < n; ++k)
        m = std::max(m, std::fabs(x[k]));
    return m;
}

// The entries of batch point p (from 0): [first, last).
struct Entries {
    i64 first, last;
};
inline Entries entries_of(const XcRespBatch& b, i64 p)
{
    return {b.list_start[std::size_t(p)], b.list_start[std::size_t(p + 1)]};
}

// Common checks of both kernels: whether anything can be added at all.
bool nothing_to_add(const XcRespBatch& b)
{
    return b.nkept < 1 || b.nact < 1;
}

} // namespace

std::int64_t xcresp_scratch(bool open_shell, std::int32_t functional, std::int64_t natb)
{
    const i64 vectors = open_shell ? (functional >= 4 ? 19 : 4) : (functional >= 4 ? 9 : 1);
    return vectors * 3 * natb;
}

void xcfock1c(const XcRespBatch& b, const ClosedXcArrays& rec, std::span<const double> d1, std::span<double> f1)
{
    if (nothing_to_add(b))
        return;
    using namespace xc2c;
    const i64 nv = 3 * i64(b.natb);
    const i64 K = 3 * i64(b.nact);
    const double tau = b.thrsh;
    const double* D = d1.data();
    double* F = f1.data();
    const double* phi = b.values.data();
    const std::int32_t* fn = b.functions.data();
    const double* R = b.rowmax.data();
    double* scr = b.scratch.data();

    if (b.functional <= 3) {
        double* u = scr;
        for (i64 i = 0; i < b.nkept; ++i) {
            const i64 p = b.kept[std::size_t(i)] - 1;
            const double V = b.pointmax[std::size_t(p)];
            if (!(V > 0.0))
                continue;
            const Entries e = entries_of(b, p);
            const double c = rec[vrara][std::size_t(i)] * b.weights[std::size_t(p)];
            std::fill_n(u, K, 0.0);
            const double t1 = tau / (V * V);
            for (i64 a = e.first; a < e.last; ++a) {
                const i64 mu = fn[a];
                const double d = R[mu - 1];
                const double pa = phi[a];
                if (V * d * std::fabs(c * pa) < t1)
                    continue;
                const i64 row = packed(mu, 1);
                for (i64 q = e.first; q < a; ++q) {
                    const double x = c * pa * phi[q];
                    if (d * std::fabs(x) > t1) {
                        const double* Dp = D + (row + fn[q] - 1) * nv;
                        for (i64 k = 0; k < K; ++k)
                            u[k] += x * Dp[k];
                    }
                }
                const double x = 0.5 * c * pa * pa;
                if (d * std::fabs(x) > t1) {
                    const double* Dp = D + (row + mu - 1) * nv;
                    for (i64 k = 0; k < K; ++k)
                        u[k] += x * Dp[k];
                }
            }
            const double m = maxabs(u, K);
            if (tau > V * V * m || !(m > 0.0))
                continue;
            for (i64 a = e.first; a < e.last; ++a) {
                const double pa = phi[a];
                if (!(std::fabs(pa) > tau / (V * m)))
                    continue;
                const i64 row = packed(fn[a], 1);
                for (i64 q = e.first; q <= a; ++q) {
                    const double y = pa * phi[q];
                    if (std::fabs(y) > tau / m) {
                        double* Fp = F + (row + fn[q] - 1) * nv;
                        for (i64 k = 0; k < K; ++k)
                            Fp[k] += y * u[k];
                    }
                }
            }
        }
        return;
    }

    const double* dphi = b.gradients.data();
    const i64 L = 3 * i64(b.natb);
    double* h = scr;
    double* hx = scr + L;
    double* hy = scr + 2 * L;
    double* hz = scr + 3 * L;
    double* s = scr + 4 * L;
    double* r = scr + 5 * L;
    double* vx = scr + 6 * L;
    double* vy = scr + 7 * L;
    double* vz = scr + 8 * L;
    for (i64 i = 0; i < b.nkept; ++i) {
        const std::size_t ki = std::size_t(i);
        const i64 p = b.kept[ki] - 1;
        const double V = b.pointmax[std::size_t(p)];
        if (!(V > 0.0))
            continue;
        const double w = b.weights[std::size_t(p)];
        const double crr = (rec[vrara][ki] + rec[vrarb][ki]) * w;
        const double cg = (rec[vgaa][ki] + 0.5 * rec[vgab][ki]) * w;
        const double crg = (rec[vragaa][ki] + rec[vragbb][ki] + rec[vragab][ki]) * w;
        const double cgg = (rec[vgaagaa][ki] + rec[vgaagbb][ki] + 2.0 * rec[vgaagab][ki] + 0.5 * rec[vgabgab][ki]) * w;
        const double* g = b.grad_a.data() + 3 * p;
        const double gx = g[0], gy = g[1], gz = g[2];
        const double S = 4.0 * (std::fabs(gx) + std::fabs(gy) + std::fabs(gz));
        const double gmax = std::max({std::fabs(gx), std::fabs(gy), std::fabs(gz)});
        const double B = std::max(std::fabs(crr) + S * std::fabs(crg),
                                  4.0 * std::fabs(cg) + gmax * (S * std::fabs(cgg) + std::fabs(crg)));
        if (!(B > zero_bound))
            continue;
        const double t = tau / (4.0 * V * V * B);
        std::fill_n(h, K, 0.0);
        std::fill_n(hx, K, 0.0);
        std::fill_n(hy, K, 0.0);
        std::fill_n(hz, K, 0.0);
        const Entries e = entries_of(b, p);
        for (i64 a = e.first; a < e.last; ++a) {
            const i64 mu = fn[a];
            const double d = R[mu - 1];
            if (d <= zero_bound)
                continue;
            const double ta = t / d;
            const double pa = phi[a];
            const double ax = dphi[3 * a], ay = dphi[3 * a + 1], az = dphi[3 * a + 2];
            const double amax = std::max({std::fabs(pa), std::fabs(ax), std::fabs(ay), std::fabs(az)});
            if (ta > (std::fabs(pa) + amax) * V)
                continue;
            const i64 row = packed(mu, 1);
            auto accumulate = [&](i64 element, double x0, double xx, double xy, double xz) {
                if (std::max({std::fabs(x0), std::fabs(xx), std::fabs(xy), std::fabs(xz)}) < ta)
                    return;
                const double* Dp = D + element * nv;
                for (i64 k = 0; k < K; ++k) {
                    const double dk = Dp[k];
                    h[k] += x0 * dk;
                    hx[k] += xx * dk;
                    hy[k] += xy * dk;
                    hz[k] += xz * dk;
                }
            };
            for (i64 q = e.first; q < a; ++q) {
                const double pb = phi[q];
                const double bx = dphi[3 * q], by = dphi[3 * q + 1], bz = dphi[3 * q + 2];
                accumulate(row + fn[q] - 1, pa * pb, pa * bx + pb * ax, pa * by + pb * ay, pa * bz + pb * az);
            }
            accumulate(row + mu - 1, 0.5 * pa * pa, pa * ax, pa * ay, pa * az);
        }
        for (i64 k = 0; k < K; ++k) {
            s[k] = 2.0 * (gx * hx[k] + gy * hy[k] + gz * hz[k]);
            r[k] = crr * h[k] + crg * s[k];
            const double q = 2.0 * crg * h[k] + 2.0 * cgg * s[k];
            vx[k] = gx * q + 2.0 * cg * hx[k];
            vy[k] = gy * q + 2.0 * cg * hy[k];
            vz[k] = gz * q + 2.0 * cg * hz[k];
        }
        const double M0 = maxabs(r, K);
        const double M1 = std::max({maxabs(vx, K), maxabs(vy, K), maxabs(vz, K)});
        if (tau > (M0 + 6.0 * M1) * V * V)
            continue;
        const double tp = tau / V;
        for (i64 a = e.first; a < e.last; ++a) {
            const double pa = phi[a];
            const double ax = dphi[3 * a], ay = dphi[3 * a + 1], az = dphi[3 * a + 2];
            const double gam = std::max({std::fabs(ax), std::fabs(ay), std::fabs(az)});
            if (std::fabs(pa) * M0 + (gam + std::fabs(pa)) * 3.0 * M1 < tp)
                continue;
            const i64 row = packed(fn[a], 1);
            for (i64 q = e.first; q <= a; ++q) {
                const double pb = phi[q];
                const double y0 = pa * pb;
                const double yx = pa * dphi[3 * q] + pb * ax;
                const double yy = pa * dphi[3 * q + 1] + pb * ay;
                const double yz = pa * dphi[3 * q + 2] + pb * az;
                if (std::fabs(y0) * M0 + (std::fabs(yx) + std::fabs(yy) + std::fabs(yz)) * M1 < tau)
                    continue;
                double* Fp = F + (row + fn[q] - 1) * nv;
                for (i64 k = 0; k < K; ++k)
                    Fp[k] += y0 * r[k] + yx * vx[k] + yy * vy[k] + yz * vz[k];
            }
        }
    }
}

void xcfock1u(const XcRespBatch& b, const OpenXcArrays& rec, std::span<const double> d1a,
              std::span<const double> d1b, std::span<double> f1a, std::span<double> f1b)
{
    if (nothing_to_add(b))
        return;
    using namespace xc2o;
    const i64 nv = 3 * i64(b.natb);
    const i64 K = 3 * i64(b.nact);
    const double tau = b.thrsh;
    const double* Da = d1a.data();
    const double* Db = d1b.data();
    double* Fa = f1a.data();
    double* Fb = f1b.data();
    const double* phi = b.values.data();
    const std::int32_t* fn = b.functions.data();
    const double* R = b.rowmax.data();
    const i64 L = nv;
    double* scr = b.scratch.data();
    auto vec = [&](i64 k) { return scr + k * L; };

    // One pass over the pairs serves both spins in every stage.
    if (b.functional <= 3) {
        double* ha = vec(0);
        double* hb = vec(1);
        double* ra = vec(2);
        double* rb = vec(3);
        for (i64 i = 0; i < b.nkept; ++i) {
            const std::size_t ki = std::size_t(i);
            const i64 p = b.kept[ki] - 1;
            const double V = b.pointmax[std::size_t(p)];
            if (!(V > 0.0))
                continue;
            const double w = b.weights[std::size_t(p)];
            const double caa = rec[vrara][ki] * w, cbb = rec[vrbrb][ki] * w, cab = rec[vrarb][ki] * w;
            std::fill_n(ha, K, 0.0);
            std::fill_n(hb, K, 0.0);
            // The density stage is screened by what its terms add to the
            // potential, the kernel coefficients included, as in the closed
            // shell: at low density the kernel is large, and a bound on the
            // first-order density alone drops terms that matter.
            const double cmax = std::max({std::fabs(caa), std::fabs(cbb), std::fabs(cab)});
            const double t1 = tau / (V * V);
            const Entries e = entries_of(b, p);
            for (i64 a = e.first; a < e.last; ++a) {
                const i64 mu = fn[a];
                const double d = R[mu - 1] * cmax;
                const double pa = phi[a];
                if (2.0 * V * d * std::fabs(pa) < t1)
                    continue;
                const i64 row = packed(mu, 1);
                auto accumulate = [&](i64 element, double x) {
                    if (!(2.0 * d * std::fabs(x) > t1))
                        return;
                    const double* Pa = Da + element * nv;
                    const double* Pb = Db + element * nv;
                    for (i64 k = 0; k < K; ++k) {
                        ha[k] += x * Pa[k];
                        hb[k] += x * Pb[k];
                    }
                };
                for (i64 q = e.first; q < a; ++q)
                    accumulate(row + fn[q] - 1, 2.0 * pa * phi[q]);
                accumulate(row + mu - 1, pa * pa);
            }
            for (i64 k = 0; k < K; ++k) {
                ra[k] = caa * ha[k] + cab * hb[k];
                rb[k] = cab * ha[k] + cbb * hb[k];
            }
            const double m = std::max(maxabs(ra, K), maxabs(rb, K));
            if (tau > V * V * m || !(m > 0.0))
                continue;
            for (i64 a = e.first; a < e.last; ++a) {
                const double pa = phi[a];
                if (!(std::fabs(pa) > tau / (V * m)))
                    continue;
                const i64 row = packed(fn[a], 1);
                for (i64 q = e.first; q <= a; ++q) {
                    const double y = pa * phi[q];
                    if (!(std::fabs(y) > tau / m))
                        continue;
                    const i64 at = (row + fn[q] - 1) * nv;
                    for (i64 k = 0; k < K; ++k) {
                        Fa[at + k] += y * ra[k];
                        Fb[at + k] += y * rb[k];
                    }
                }
            }
        }
        return;
    }

    const double* dphi = b.gradients.data();
    double* ha = vec(0);
    double* hb = vec(1);
    double* dxa = vec(2);
    double* dya = vec(3);
    double* dza = vec(4);
    double* dxb = vec(5);
    double* dyb = vec(6);
    double* dzb = vec(7);
    double* saa = vec(8);
    double* sbb = vec(9);
    double* sab = vec(10);
    double* ra = vec(11);
    double* rb = vec(12);
    double* vxa = vec(13);
    double* vya = vec(14);
    double* vza = vec(15);
    double* vxb = vec(16);
    double* vyb = vec(17);
    double* vzb = vec(18);
    for (i64 i = 0; i < b.nkept; ++i) {
        const std::size_t ki = std::size_t(i);
        const i64 p = b.kept[ki] - 1;
        const double V = b.pointmax[std::size_t(p)];
        if (!(V > 0.0))
            continue;
        const double w = b.weights[std::size_t(p)];
        // c[j] is the weighted record entry j (from 1, as the formulas name
        // them); entries 1 and 2 are not used here.
        std::array<double, 21> c{};
        for (std::size_t j = 3; j <= 20; ++j)
            c[j] = rec[j - 1][ki] * w;
        const double* ga = b.grad_a.data() + 3 * p;
        const double* gb = b.grad_b.data() + 3 * p;
        std::array<double, 21> C{};
        for (std::size_t j = 3; j <= 20; ++j)
            C[j] = std::fabs(c[j]);
        const double Sa = 2.0 * (std::fabs(ga[0]) + std::fabs(ga[1]) + std::fabs(ga[2]));
        const double Sb = 2.0 * (std::fabs(gb[0]) + std::fabs(gb[1]) + std::fabs(gb[2]));
        double B = std::max({C[3] + Sb * C[11] + 2.0 * Sa * C[9], C[5] + Sa * C[11] + 2.0 * Sb * C[10],
                             C[5] + Sb * C[14] + 2.0 * Sa * C[12], C[4] + Sa * C[14] + 2.0 * Sb * C[13]});
        const double a1 = C[11] + Sb * C[20] + 2.0 * Sa * C[17];
        const double a2 = C[9] + Sb * C[17] + 2.0 * Sa * C[15];
        const double a3 = C[14] + Sa * C[20] + 2.0 * Sb * C[19];
        const double a4 = C[12] + Sa * C[17] + 2.0 * Sb * C[16];
        const double a5 = C[13] + Sa * C[19] + 2.0 * Sb * C[18];
        const double a6 = C[10] + Sb * C[19] + 2.0 * Sa * C[16];
        for (std::size_t x = 0; x < 3; ++x) {
            const double gax = std::fabs(ga[x]), gbx = std::fabs(gb[x]);
            B = std::max({B, 4.0 * C[6] + gbx * a1 + gax * a2, 2.0 * C[8] + gbx * a3 + gax * a4,
                          4.0 * C[7] + gax * a3 + gbx * a5, 2.0 * C[8] + gax * a1 + gbx * a6});
        }
        if (!(B > zero_bound))
            continue;
        const double t = tau / (V * V * B);
        for (i64 v = 0; v < 8; ++v)
            std::fill_n(vec(v), K, 0.0);
        const Entries e = entries_of(b, p);
        for (i64 a = e.first; a < e.last; ++a) {
            const i64 mu = fn[a];
            const double d = R[mu - 1];
            if (d <= zero_bound)
                continue;
            const double ta = t / d;
            const double pa = phi[a];
            const double ax = dphi[3 * a], ay = dphi[3 * a + 1], az = dphi[3 * a + 2];
            const double amax = std::max({std::fabs(pa), std::fabs(ax), std::fabs(ay), std::fabs(az)});
            if (ta > (std::fabs(pa) + amax) * V)
                continue;
            const i64 row = packed(mu, 1);
            auto accumulate = [&](i64 element, double x0, double xx, double xy, double xz) {
                if (std::max({std::fabs(x0), std::fabs(xx), std::fabs(xy), std::fabs(xz)}) < ta)
                    return;
                const double* Pa = Da + element * nv;
                const double* Pb = Db + element * nv;
                for (i64 k = 0; k < K; ++k) {
                    const double da = Pa[k], db = Pb[k];
                    ha[k] += x0 * da;
                    hb[k] += x0 * db;
                    dxa[k] += xx * da;
                    dya[k] += xy * da;
                    dza[k] += xz * da;
                    dxb[k] += xx * db;
                    dyb[k] += xy * db;
                    dzb[k] += xz * db;
                }
            };
            for (i64 q = e.first; q < a; ++q) {
                const double pb = phi[q];
                const double bx = dphi[3 * q], by = dphi[3 * q + 1], bz = dphi[3 * q + 2];
                accumulate(row + fn[q] - 1, 2.0 * pa * pb, 2.0 * (pa * bx + pb * ax), 2.0 * (pa * by + pb * ay),
                           2.0 * (pa * bz + pb * az));
            }
            accumulate(row + mu - 1, pa * pa, 2.0 * pa * ax, 2.0 * pa * ay, 2.0 * pa * az);
        }
        const double gax = ga[0], gay = ga[1], gaz = ga[2], gbx = gb[0], gby = gb[1], gbz = gb[2];
        for (i64 k = 0; k < K; ++k) {
            saa[k] = 2.0 * (gax * dxa[k] + gay * dya[k] + gaz * dza[k]);
            sbb[k] = 2.0 * (gbx * dxb[k] + gby * dyb[k] + gbz * dzb[k]);
            sab[k] = gax * dxb[k] + gay * dyb[k] + gaz * dzb[k] + gbx * dxa[k] + gby * dya[k] + gbz * dza[k];
            ra[k] = c[3] * ha[k] + c[5] * hb[k] + c[9] * saa[k] + c[10] * sbb[k] + c[11] * sab[k];
            rb[k] = c[5] * ha[k] + c[4] * hb[k] + c[12] * saa[k] + c[13] * sbb[k] + c[14] * sab[k];
            const double qaa = c[9] * ha[k] + c[12] * hb[k] + c[15] * saa[k] + c[16] * sbb[k] + c[17] * sab[k];
            const double qbb = c[10] * ha[k] + c[13] * hb[k] + c[16] * saa[k] + c[18] * sbb[k] + c[19] * sab[k];
            const double qab = c[11] * ha[k] + c[14] * hb[k] + c[17] * saa[k] + c[19] * sbb[k] + c[20] * sab[k];
            vxa[k] = 2.0 * gax * qaa + gbx * qab + 2.0 * c[6] * dxa[k] + c[8] * dxb[k];
            vya[k] = 2.0 * gay * qaa + gby * qab + 2.0 * c[6] * dya[k] + c[8] * dyb[k];
            vza[k] = 2.0 * gaz * qaa + gbz * qab + 2.0 * c[6] * dza[k] + c[8] * dzb[k];
            vxb[k] = 2.0 * gbx * qbb + gax * qab + 2.0 * c[7] * dxb[k] + c[8] * dxa[k];
            vyb[k] = 2.0 * gby * qbb + gay * qab + 2.0 * c[7] * dyb[k] + c[8] * dya[k];
            vzb[k] = 2.0 * gbz * qbb + gaz * qab + 2.0 * c[7] * dzb[k] + c[8] * dza[k];
        }
        const double M0 = std::max(maxabs(ra, K), maxabs(rb, K));
        double M1 = 0.0;
        for (i64 v = 13; v < 19; ++v)
            M1 = std::max(M1, maxabs(vec(v), K));
        if (tau > (M0 + 6.0 * M1) * V * V)
            continue;
        const double tp = tau / V;
        for (i64 a = e.first; a < e.last; ++a) {
            const double pa = phi[a];
            const double ax = dphi[3 * a], ay = dphi[3 * a + 1], az = dphi[3 * a + 2];
            const double gam = std::max({std::fabs(ax), std::fabs(ay), std::fabs(az)});
            if (std::fabs(pa) * M0 + (gam + std::fabs(pa)) * 3.0 * M1 < tp)
                continue;
            const i64 row = packed(fn[a], 1);
            for (i64 q = e.first; q <= a; ++q) {
                const double pb = phi[q];
                const double y0 = pa * pb;
                const double yx = pa * dphi[3 * q] + pb * ax;
                const double yy = pa * dphi[3 * q + 1] + pb * ay;
                const double yz = pa * dphi[3 * q + 2] + pb * az;
                if (std::fabs(y0) * M0 + (std::fabs(yx) + std::fabs(yy) + std::fabs(yz)) * M1 < tau)
                    continue;
                const i64 at = (row + fn[q] - 1) * nv;
                for (i64 k = 0; k < K; ++k) {
                    Fa[at + k] += y0 * ra[k] + yx * vxa[k] + yy * vya[k] + yz * vza[k];
                    Fb[at + k] += y0 * rb[k] + yx * vxb[k] + yy * vyb[k] + yz * vzb[k];
                }
            }
        }
    }
}

} // namespace zam
