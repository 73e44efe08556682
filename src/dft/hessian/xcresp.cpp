// The XC response kernels (see xcresp.hpp). A batch runs three stages: the
// first-order densities (and gradients) of the active perturbations at its
// points, the kernel turning them into the first-order potential point by
// point, and the Fock stage adding the potential times the function pairs
// into F1. With Phi the values of the batch's n listed functions at its m
// points (zero where a function is not listed at a point) and D_k the n x n
// block of perturbation k, the density stage is T_k = D_k Phi for all k and
// both spins in one product, the densities at the points the column sums of
// Phi o T_k (and of grad Phi o T_k); the Fock stage is F_k += G_k + G_k^T,
// G_k = Z_k Phi^T, Z_k = 1/2 r_k Phi + v_k . grad Phi, again one product.
// On the diffuse bases of the Hessian jobs nearly every function is listed
// at every point of a batch, so the dense blocks carry few zeros, and the
// products run at the speed of the matrix library instead of one short
// sweep over the perturbations per function pair.
//
// Screening: whole points are dropped (no function value, a vanishing
// kernel bound, a first-order potential below the Fock-stage bound), and a
// batch on which the first-order densities vanish adds nothing. Inside a
// batch every listed pair is summed: what a per-pair cut would drop lies
// below thrsh, so the sums only gain terms. The point bounds of the
// gradient-corrected paths are formed from absolute values only: a bound
// built from signed sums of gradient components drops real terms whenever
// the components cancel, and then the result depends on the orientation of
// the molecule.
#include "dft/hessian/xcresp.hpp"

#include "core/lapack.hpp"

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

// The three stages on one batch for S spins (1: closed shell, 2: alpha
// then beta). Per point, the density stage hands the kernel nq x S x K
// sums, [c][s][k]: c = 0 the sum over the listed pairs of
// D_k(mu, nu) phi_mu phi_nu, c = 1..3 (gradient-corrected) that of
// D_k(mu, nu) phi_mu d_c phi_nu, both over all ordered pairs; the kernel
// returns, in the same layout, r_k (the coefficient of phi_mu phi_nu) and
// v_k (that of grad(phi_mu phi_nu)), or false when the point adds nothing.
template <int S, class Kernel>
void dense_response(const XcRespBatch& b, const std::array<const double*, S>& D, const std::array<double*, S>& F,
                    Kernel&& kernel)
{
    const bool gga = b.functional >= 4;
    const i64 nq = gga ? 4 : 1;
    const i64 nv = 3 * i64(b.natb);
    const i64 K = 3 * i64(b.nact);
    const std::int32_t* fn = b.functions.data();
    XcRespWork own;
    XcRespWork& w = b.work != nullptr ? *b.work : own;

    // The points that can add and the functions listed on them.
    w.columns.clear();
    std::int32_t top = 0;
    for (i64 i = 0; i < b.nkept; ++i) {
        const i64 p = b.kept[std::size_t(i)] - 1;
        const Entries e = entries_of(b, p);
        if (!(b.pointmax[std::size_t(p)] > 0.0) || e.last <= e.first)
            continue;
        w.columns.push_back(std::int32_t(i));
        for (i64 a = e.first; a < e.last; ++a)
            top = std::max(top, fn[a]);
    }
    const i64 np = i64(w.columns.size());
    if (np == 0)
        return;
    w.local.assign(std::size_t(top) + 1, -1);
    for (const std::int32_t i : w.columns) {
        const Entries e = entries_of(b, b.kept[std::size_t(i)] - 1);
        for (i64 a = e.first; a < e.last; ++a)
            w.local[std::size_t(fn[a])] = 0;
    }
    w.functions.clear();
    double rmax = 0.0;
    for (std::int32_t mu = 1; mu <= top; ++mu)
        if (w.local[std::size_t(mu)] == 0) {
            w.local[std::size_t(mu)] = std::int32_t(w.functions.size());
            w.functions.push_back(mu);
            rmax = std::max(rmax, b.rowmax[std::size_t(mu - 1)]);
        }
    if (!(rmax > zero_bound))
        return;
    const i64 n = i64(w.functions.size());
    // Rows of the stacked blocks: function, then spin and perturbation, so
    // that the SK values of one function are contiguous as in D1 and F1.
    const i64 sk = S * K;
    const i64 ld = sk * n;
    const i64 nphi = n * np;
    const i64 per_point = nq * sk;
    const i64 words = nq * nphi + ld * n + ld * np + 2 * per_point * np;
    if (i64(w.words.size()) < words)
        w.words.resize(std::size_t(words));
    double* phi = w.words.data();
    double* grad = phi + nphi;           // x, y, z blocks of n x np (gradient-corrected)
    double* blocks = phi + nq * nphi;    // ld x n: the D_k, then the G_k
    double* tz = blocks + ld * n;        // ld x np: the T_k, then the Z_k
    double* dens = tz + ld * np;         // per point: the density sums
    double* pot = dens + per_point * np; // per point: r and v

    std::fill_n(phi, nq * nphi, 0.0);
    for (i64 j = 0; j < np; ++j) {
        const Entries e = entries_of(b, b.kept[std::size_t(w.columns[std::size_t(j)])] - 1);
        for (i64 a = e.first; a < e.last; ++a) {
            const i64 at = w.local[std::size_t(fn[a])] + n * j;
            phi[at] = b.values[std::size_t(a)];
            if (gga)
                for (i64 c = 0; c < 3; ++c)
                    grad[c * nphi + at] = b.gradients[std::size_t(3 * a + c)];
        }
    }
    for (i64 nu = 0; nu < n; ++nu)
        for (i64 mu = nu; mu < n; ++mu) {
            const i64 at = packed(w.functions[std::size_t(mu)], w.functions[std::size_t(nu)]) * nv;
            double* lower = blocks + mu * sk + ld * nu;
            double* upper = blocks + nu * sk + ld * mu;
            for (i64 s = 0; s < S; ++s) {
                const double* x = D[std::size_t(s)] + at;
                for (i64 k = 0; k < K; ++k)
                    lower[s * K + k] = upper[s * K + k] = x[k];
            }
        }

    la::dgemm('N', 'N', la::Int(ld), la::Int(np), la::Int(n), 1.0, blocks, la::Int(ld), phi, la::Int(n), 0.0, tz,
              la::Int(ld));
    // Per point j, T_j is SK x n (leading dimension SK) and the nq columns
    // phi_j, grad_x phi_j, ... lie nphi apart: the sums are T_j (phi_j, grad phi_j).
    for (i64 j = 0; j < np; ++j)
        la::dgemm('N', 'N', la::Int(sk), la::Int(nq), la::Int(n), 1.0, tz + ld * j, la::Int(sk), phi + n * j,
                  la::Int(nphi), 0.0, dens + per_point * j, la::Int(sk));

    // The points that add move to the front (columns of phi and of its
    // gradient with them): the Fock stage runs over those alone.
    i64 nf = 0;
    for (i64 j = 0; j < np; ++j) {
        double* out = pot + per_point * nf;
        if (!kernel(i64(w.columns[std::size_t(j)]), dens + per_point * j, out))
            continue;
        for (i64 q = 0; q < sk; ++q)
            out[q] *= 0.5;
        if (nf != j)
            for (i64 c = 0; c < nq; ++c)
                std::copy_n(phi + c * nphi + n * j, n, phi + c * nphi + n * nf);
        ++nf;
    }
    if (nf == 0)
        return;

    // Z_j = (r/2, v) (phi_j, grad phi_j)^T, SK x n.
    for (i64 j = 0; j < nf; ++j)
        la::dgemm('N', 'T', la::Int(sk), la::Int(n), la::Int(nq), 1.0, pot + per_point * j, la::Int(sk), phi + n * j,
                  la::Int(nphi), 0.0, tz + ld * j, la::Int(sk));
    la::dgemm('N', 'T', la::Int(ld), la::Int(n), la::Int(nf), 1.0, tz, la::Int(ld), phi, la::Int(n), 0.0, blocks,
              la::Int(ld));
    for (i64 nu = 0; nu < n; ++nu)
        for (i64 mu = nu; mu < n; ++mu) {
            const i64 at = packed(w.functions[std::size_t(mu)], w.functions[std::size_t(nu)]) * nv;
            const double* lower = blocks + mu * sk + ld * nu;
            const double* upper = blocks + nu * sk + ld * mu;
            for (i64 s = 0; s < S; ++s) {
                double* out = F[std::size_t(s)] + at;
                for (i64 k = 0; k < K; ++k)
                    out[k] += lower[s * K + k] + upper[s * K + k];
            }
        }
}

} // namespace

void xcfock1c(const XcRespBatch& b, const ClosedXcArrays& rec, std::span<const double> d1, std::span<double> f1)
{
    if (nothing_to_add(b))
        return;
    using namespace xc2c;
    const i64 K = 3 * i64(b.nact);
    const double tau = b.thrsh;
    const std::array<const double*, 1> D{d1.data()};
    const std::array<double*, 1> F{f1.data()};

    if (b.functional <= 3) {
        // The density sum counts every pair twice: the alpha density is half
        // of it, and with D1 the total density u = c rho1_alpha.
        dense_response<1>(b, D, F, [&](i64 i, const double* d, double* u) {
            const i64 p = b.kept[std::size_t(i)] - 1;
            const double V = b.pointmax[std::size_t(p)];
            const double c = rec[vrara][std::size_t(i)] * b.weights[std::size_t(p)];
            for (i64 k = 0; k < K; ++k)
                u[k] = 0.5 * c * d[k];
            const double m = maxabs(u, K);
            return !(tau > V * V * m) && m > 0.0;
        });
        return;
    }

    dense_response<1>(b, D, F, [&](i64 i, const double* d, double* out) {
        const std::size_t ki = std::size_t(i);
        const i64 p = b.kept[ki] - 1;
        const double V = b.pointmax[std::size_t(p)];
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
            return false;
        const double* hx = d + K;
        const double* hy = d + 2 * K;
        const double* hz = d + 3 * K;
        double* r = out;
        double* vx = out + K;
        double* vy = out + 2 * K;
        double* vz = out + 3 * K;
        for (i64 k = 0; k < K; ++k) {
            const double h = 0.5 * d[k];
            const double s = 2.0 * (gx * hx[k] + gy * hy[k] + gz * hz[k]);
            r[k] = crr * h + crg * s;
            const double q = 2.0 * crg * h + 2.0 * cgg * s;
            vx[k] = gx * q + 2.0 * cg * hx[k];
            vy[k] = gy * q + 2.0 * cg * hy[k];
            vz[k] = gz * q + 2.0 * cg * hz[k];
        }
        const double M0 = maxabs(r, K);
        const double M1 = std::max({maxabs(vx, K), maxabs(vy, K), maxabs(vz, K)});
        return !(tau > (M0 + 6.0 * M1) * V * V);
    });
}

void xcfock1u(const XcRespBatch& b, const OpenXcArrays& rec, std::span<const double> d1a,
              std::span<const double> d1b, std::span<double> f1a, std::span<double> f1b)
{
    if (nothing_to_add(b))
        return;
    using namespace xc2o;
    const i64 K = 3 * i64(b.nact);
    const double tau = b.thrsh;
    const std::array<const double*, 2> D{d1a.data(), d1b.data()};
    const std::array<double*, 2> F{f1a.data(), f1b.data()};

    if (b.functional <= 3) {
        dense_response<2>(b, D, F, [&](i64 i, const double* d, double* out) {
            const std::size_t ki = std::size_t(i);
            const i64 p = b.kept[ki] - 1;
            const double V = b.pointmax[std::size_t(p)];
            const double w = b.weights[std::size_t(p)];
            const double caa = rec[vrara][ki] * w, cbb = rec[vrbrb][ki] * w, cab = rec[vrarb][ki] * w;
            const double* ha = d;
            const double* hb = d + K;
            double* ra = out;
            double* rb = out + K;
            for (i64 k = 0; k < K; ++k) {
                ra[k] = caa * ha[k] + cab * hb[k];
                rb[k] = cab * ha[k] + cbb * hb[k];
            }
            const double m = std::max(maxabs(ra, K), maxabs(rb, K));
            return !(tau > V * V * m) && m > 0.0;
        });
        return;
    }

    dense_response<2>(b, D, F, [&](i64 i, const double* d, double* out) {
        const std::size_t ki = std::size_t(i);
        const i64 p = b.kept[ki] - 1;
        const double V = b.pointmax[std::size_t(p)];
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
            return false;
        // The sums over ordered pairs are the spin densities themselves and
        // half their gradients.
        const double* ha = d;
        const double* hb = d + K;
        const double* qxa = d + 2 * K;
        const double* qxb = d + 3 * K;
        const double* qya = d + 4 * K;
        const double* qyb = d + 5 * K;
        const double* qza = d + 6 * K;
        const double* qzb = d + 7 * K;
        double* ra = out;
        double* rb = out + K;
        double* vxa = out + 2 * K;
        double* vxb = out + 3 * K;
        double* vya = out + 4 * K;
        double* vyb = out + 5 * K;
        double* vza = out + 6 * K;
        double* vzb = out + 7 * K;
        const double gax = ga[0], gay = ga[1], gaz = ga[2], gbx = gb[0], gby = gb[1], gbz = gb[2];
        for (i64 k = 0; k < K; ++k) {
            const double dxa = 2.0 * qxa[k], dya = 2.0 * qya[k], dza = 2.0 * qza[k];
            const double dxb = 2.0 * qxb[k], dyb = 2.0 * qyb[k], dzb = 2.0 * qzb[k];
            const double saa = 2.0 * (gax * dxa + gay * dya + gaz * dza);
            const double sbb = 2.0 * (gbx * dxb + gby * dyb + gbz * dzb);
            const double sab = gax * dxb + gay * dyb + gaz * dzb + gbx * dxa + gby * dya + gbz * dza;
            ra[k] = c[3] * ha[k] + c[5] * hb[k] + c[9] * saa + c[10] * sbb + c[11] * sab;
            rb[k] = c[5] * ha[k] + c[4] * hb[k] + c[12] * saa + c[13] * sbb + c[14] * sab;
            const double qaa = c[9] * ha[k] + c[12] * hb[k] + c[15] * saa + c[16] * sbb + c[17] * sab;
            const double qbb = c[10] * ha[k] + c[13] * hb[k] + c[16] * saa + c[18] * sbb + c[19] * sab;
            const double qab = c[11] * ha[k] + c[14] * hb[k] + c[17] * saa + c[19] * sbb + c[20] * sab;
            vxa[k] = 2.0 * gax * qaa + gbx * qab + 2.0 * c[6] * dxa + c[8] * dxb;
            vya[k] = 2.0 * gay * qaa + gby * qab + 2.0 * c[6] * dya + c[8] * dyb;
            vza[k] = 2.0 * gaz * qaa + gbz * qab + 2.0 * c[6] * dza + c[8] * dzb;
            vxb[k] = 2.0 * gbx * qbb + gax * qab + 2.0 * c[7] * dxb + c[8] * dxa;
            vyb[k] = 2.0 * gby * qbb + gay * qab + 2.0 * c[7] * dyb + c[8] * dya;
            vzb[k] = 2.0 * gbz * qbb + gaz * qab + 2.0 * c[7] * dzb + c[8] * dza;
        }
        const double M0 = std::max(maxabs(ra, K), maxabs(rb, K));
        double M1 = 0.0;
        for (const double* v : {vxa, vya, vza, vxb, vyb, vzb})
            M1 = std::max(M1, maxabs(v, K));
        return !(tau > (M0 + 6.0 * M1) * V * V);
    });
}

} // namespace zam
