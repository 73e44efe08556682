// The density loops visit each unordered pair of a point's significant
// functions once: the function list ascends, so for entries k < j the
// element (mu_j, mu_k) lies in row mu_j of the packed triangle.
#include "dft/densities.hpp"

#include "dft/xcbatch.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// Start of row mu (from 1) of a packed triangle, so that row(mu)[nu] is
// element (mu, nu).
inline const double* row(const double* d, std::int32_t mu)
{
    return d + (i64(mu) * (mu - 1)) / 2 - 1;
}

// Density of one point over entries [b, e) that pass `pass` (all when
// Screen is false).
template <bool Screen, int NSpin>
void densities_by_pairs(std::int32_t npts, double thrsh, std::span<const std::int32_t> n, const double* const (&d)[NSpin],
               const double* dmax, std::span<const double> vp, std::span<const std::int32_t> l, const double* m,
               double* const (&rho)[NSpin])
{
    const double* phi = vp.data();
    const std::int32_t* mu = l.data();
    for (i64 i = 0; i < npts; ++i) {
        const i64 b = n[std::size_t(i)], e = n[std::size_t(i + 1)];
        double sum[NSpin] = {};
        const double bound = Screen ? m[i] : 0.0;
        for (i64 j = b; j < e; ++j) {
            if constexpr (Screen)
                if (!(bound * dmax[mu[j] - 1] * std::abs(phi[j]) >= thrsh))
                    continue;
            for (int s = 0; s < NSpin; ++s) {
                const double* r = row(d[s], mu[j]);
                double cross = 0.0;
                for (i64 k = b; k < j; ++k)
                    cross += r[mu[k]] * phi[k];
                sum[s] += phi[j] * (2.0 * cross + r[mu[j]] * phi[j]);
            }
        }
        for (int s = 0; s < NSpin; ++s)
            rho[s][i] = sum[s];
    }
}

// sum_j [pass j] phi_j sum_k D(mu_j, mu_k) grad(phi_k), times `scale`;
// points whose test density is below the threshold get zero. Pair by pair:
// for k < j the pair adds D phi_j grad(phi_k) when j passes and
// D phi_k grad(phi_j) when k passes, so the inner loop gathers
// sum_k D grad(phi_k) and sum_k [pass k] D phi_k without branches.
template <bool Screen, int NSpin>
void gradients_by_pairs(std::int32_t npts, double threshold, double thrsh, std::span<const std::int32_t> n,
               const double* const (&d)[NSpin], const double* dmax, std::span<const double> vp,
               std::span<const double> gp, std::span<const std::int32_t> l, const double* m, const double* rho_test,
               double scale, double* const (&g)[NSpin])
{
    const double* phi = vp.data();
    const double* grad = gp.data();
    const std::int32_t* mu = l.data();
    for (i64 i = 0; i < npts; ++i) {
        double acc[NSpin][3] = {};
        if (std::abs(rho_test[i]) >= threshold) {
            const i64 b = n[std::size_t(i)], e = n[std::size_t(i + 1)];
            const double bound = Screen ? m[i] : 0.0;
            for (i64 j = b; j < e; ++j) {
                const bool pj = !Screen || bound * dmax[mu[j] - 1] * std::abs(phi[j]) >= thrsh;
                const double* gj = grad + 3 * j;
                for (int s = 0; s < NSpin; ++s) {
                    const double* r = row(d[s], mu[j]);
                    double ax = 0.0, ay = 0.0, az = 0.0, weight = 0.0;
                    for (i64 k = b; k < j; ++k) {
                        const double dk = r[mu[k]];
                        const double* gk = grad + 3 * k;
                        ax += dk * gk[0], ay += dk * gk[1], az += dk * gk[2];
                        if constexpr (Screen)
                            weight += bound * dmax[mu[k] - 1] * std::abs(phi[k]) >= thrsh ? dk * phi[k] : 0.0;
                        else
                            weight += dk * phi[k];
                    }
                    if (pj) {
                        const double f = phi[j];
                        weight += r[mu[j]] * f;
                        acc[s][0] += f * ax, acc[s][1] += f * ay, acc[s][2] += f * az;
                    }
                    acc[s][0] += weight * gj[0], acc[s][1] += weight * gj[1], acc[s][2] += weight * gj[2];
                }
            }
        }
        for (int s = 0; s < NSpin; ++s)
            for (int c = 0; c < 3; ++c)
                g[s][3 * i + c] = scale * acc[s][c];
    }
}

// The dense route: with the batch's functions as rows and L the strictly
// lower part of D on them, (L X)(j, p) = sum_{k<j} D(mu_j, mu_k) X(k, p) is
// the inner sum of the pair loops for every point at once. Entries that do
// not pass the screen are zero in `kept` and missing entries are zero in
// every matrix, so each sum holds the terms the pair loops add.
struct DenseBatch {
    BatchFunctions f;
    std::int64_t rows = 0, npts = 0;
    std::vector<double> phi, kept, grad; // grad: x, y, z blocks of rows x npts each
};

template <bool Screen>
DenseBatch dense_batch(std::int32_t npts, double thrsh, std::span<const std::int32_t> n, const double* dmax,
                       std::span<const double> vp, const double* gp, std::span<const std::int32_t> l, const double* m)
{
    DenseBatch b;
    b.f = batch_functions(n, l, all_points(npts));
    b.rows = b.f.rows();
    b.npts = npts;
    const std::int64_t size = b.rows * b.npts;
    b.phi.assign(std::size_t(size), 0.0);
    if (Screen)
        b.kept.assign(std::size_t(size), 0.0);
    if (gp != nullptr)
        b.grad.assign(std::size_t(3 * size), 0.0);
    for (i64 p = 0; p < npts; ++p) {
        const double bound = Screen ? m[p] : 0.0;
        for (i64 q = n[std::size_t(p)]; q < n[std::size_t(p + 1)]; ++q) {
            const std::int32_t mu = l[std::size_t(q)];
            const i64 at = b.f.row[std::size_t(mu)] + b.rows * p;
            const double value = vp[std::size_t(q)];
            b.phi[std::size_t(at)] = value;
            if constexpr (Screen)
                if (bound * dmax[mu - 1] * std::abs(value) >= thrsh)
                    b.kept[std::size_t(at)] = value;
            if (gp != nullptr)
                for (int c = 0; c < 3; ++c)
                    b.grad[std::size_t(at + c * size)] = gp[3 * q + c];
        }
    }
    return b;
}

template <bool Screen, int NSpin>
void densities_dense(const DenseBatch& b, const double* const (&d)[NSpin], double* const (&rho)[NSpin])
{
    const i64 rows = b.rows;
    const double* kept = Screen ? b.kept.data() : b.phi.data();
    std::vector<double> lower, diagonal, cross(std::size_t(rows * b.npts));
    for (int s = 0; s < NSpin; ++s) {
        lower_part(b.f, d[s], lower, diagonal);
        batch_product(rows, b.npts, lower.data(), b.phi.data(), cross.data());
        for (i64 p = 0; p < b.npts; ++p) {
            const double* phi = b.phi.data() + rows * p;
            const double* x = kept + rows * p;
            const double* y = cross.data() + rows * p;
            double sum = 0.0;
            for (i64 j = 0; j < rows; ++j)
                sum += x[j] * (2.0 * y[j] + diagonal[std::size_t(j)] * phi[j]);
            rho[s][p] = sum;
        }
    }
}

template <bool Screen, int NSpin>
void gradients_dense(const DenseBatch& b, double threshold, const double* const (&d)[NSpin], const double* rho_test,
                     double scale, double* const (&g)[NSpin])
{
    const i64 rows = b.rows, npts = b.npts, size = rows * npts;
    const double* kept = Screen ? b.kept.data() : b.phi.data();
    // One product for the screened values and the three gradient blocks.
    std::vector<double> x(std::size_t(4 * size)), y(std::size_t(4 * size));
    std::copy_n(kept, size, x.begin());
    std::copy_n(b.grad.data(), 3 * size, x.begin() + size);
    std::vector<double> lower, diagonal;
    for (int s = 0; s < NSpin; ++s) {
        lower_part(b.f, d[s], lower, diagonal);
        batch_product(rows, 4 * npts, lower.data(), x.data(), y.data());
        for (i64 p = 0; p < npts; ++p) {
            double acc[3] = {};
            if (std::abs(rho_test[p]) >= threshold) {
                const double* kp = kept + rows * p;
                const double* weight = y.data() + rows * p;
                for (i64 j = 0; j < rows; ++j) {
                    const double w = weight[j] + kp[j] * diagonal[std::size_t(j)];
                    for (int c = 0; c < 3; ++c) {
                        const i64 at = rows * p + j + (c + 1) * size;
                        acc[c] += kp[j] * y[std::size_t(at)];
                        acc[c] += w * x[std::size_t(at)];
                    }
                }
            }
            for (int c = 0; c < 3; ++c)
                g[s][3 * p + c] = scale * acc[c];
        }
    }
}

// The products pay off once the batch's functions are not many more than
// those of each point: the pair loops cost sum_p L_p^2 gathered terms, the
// products about rows^2 npts streamed ones.
bool dense_pays(std::int32_t npts, std::span<const std::int32_t> n, std::int64_t rows)
{
    double pairs = 0.0;
    for (i64 p = 0; p < npts; ++p) {
        const double listed = double(n[std::size_t(p + 1)] - n[std::size_t(p)]);
        pairs += listed * listed;
    }
    return double(rows) * double(rows) * double(npts) <= dense_cost_ratio * pairs;
}

template <bool Screen, int NSpin>
void densities(std::int32_t npts, double thrsh, std::span<const std::int32_t> n, const double* const (&d)[NSpin],
               const double* dmax, std::span<const double> vp, std::span<const std::int32_t> l, const double* m,
               double* const (&rho)[NSpin])
{
    if (npts > 0) {
        const DenseBatch b = dense_batch<Screen>(npts, thrsh, n, dmax, vp, nullptr, l, m);
        if (dense_pays(npts, n, b.rows)) {
            densities_dense<Screen, NSpin>(b, d, rho);
            return;
        }
    }
    densities_by_pairs<Screen, NSpin>(npts, thrsh, n, d, dmax, vp, l, m, rho);
}

template <bool Screen, int NSpin>
void gradients(std::int32_t npts, double threshold, double thrsh, std::span<const std::int32_t> n,
               const double* const (&d)[NSpin], const double* dmax, std::span<const double> vp,
               std::span<const double> gp, std::span<const std::int32_t> l, const double* m, const double* rho_test,
               double scale, double* const (&g)[NSpin])
{
    if (npts > 0) {
        const DenseBatch b = dense_batch<Screen>(npts, thrsh, n, dmax, vp, gp.data(), l, m);
        if (dense_pays(npts, n, b.rows)) {
            gradients_dense<Screen, NSpin>(b, threshold, d, rho_test, scale, g);
            return;
        }
    }
    gradients_by_pairs<Screen, NSpin>(npts, threshold, thrsh, n, d, dmax, vp, gp, l, m, rho_test, scale, g);
}

} // namespace

void densc(std::int32_t npts, std::int32_t ncf, std::span<const std::int32_t> n, std::span<const double> d,
           std::span<const double> vp, std::span<const std::int32_t> l, std::span<double> rho)
{
    const double* const dd[1] = {d.data()};
    double* const out[1] = {rho.data()};
    densities<false, 1>(npts, 0.0, n, dd, nullptr, vp, l, nullptr, out);
}

void densu(std::int32_t npts, std::int32_t ncf, std::span<const std::int32_t> n, std::span<const double> da,
           std::span<const double> db, std::span<const double> vp, std::span<const std::int32_t> l,
           std::span<double> rhoa, std::span<double> rhob)
{
    const double* const dd[2] = {da.data(), db.data()};
    double* const out[2] = {rhoa.data(), rhob.data()};
    densities<false, 2>(npts, 0.0, n, dd, nullptr, vp, l, nullptr, out);
}

void graddenc(std::int32_t npts, std::int32_t ncf, double threshold, std::span<const std::int32_t> n,
              std::span<const double> d, std::span<const double> vp, std::span<const double> gp,
              std::span<const std::int32_t> l, std::span<const double> rho, std::span<double> g)
{
    const double* const dd[1] = {d.data()};
    double* const out[1] = {g.data()};
    gradients<false, 1>(npts, threshold, 0.0, n, dd, nullptr, vp, gp, l, nullptr, rho.data(), 1.0, out);
}

void graddenu(std::int32_t npts, std::int32_t ncf, double threshold, std::span<const std::int32_t> n,
              std::span<const double> da, std::span<const double> db, std::span<const double> vp,
              std::span<const double> gp, std::span<const std::int32_t> l, std::span<const double> rho_total,
              std::span<double> ga, std::span<double> gb)
{
    const double* const dd[2] = {da.data(), db.data()};
    double* const out[2] = {ga.data(), gb.data()};
    gradients<false, 2>(npts, threshold, 0.0, n, dd, nullptr, vp, gp, l, nullptr, rho_total.data(), 2.0, out);
}

void densscrc(std::int32_t npts, std::int32_t ncf, double thrsh, std::span<const std::int32_t> n,
              std::span<const double> d, std::span<const double> dmax, std::span<const double> vp,
              std::span<const std::int32_t> l, std::span<const double> m, std::span<double> rho)
{
    const double* const dd[1] = {d.data()};
    double* const out[1] = {rho.data()};
    densities<true, 1>(npts, thrsh, n, dd, dmax.data(), vp, l, m.data(), out);
}

void densscru(std::int32_t npts, std::int32_t ncf, double thrsh, std::span<const std::int32_t> n,
              std::span<const double> da, std::span<const double> db, std::span<const double> dmax,
              std::span<const double> vp, std::span<const std::int32_t> l, std::span<const double> m,
              std::span<double> rhoa, std::span<double> rhob)
{
    const double* const dd[2] = {da.data(), db.data()};
    double* const out[2] = {rhoa.data(), rhob.data()};
    densities<true, 2>(npts, thrsh, n, dd, dmax.data(), vp, l, m.data(), out);
}

void gradscrc(std::int32_t npts, std::int32_t ncf, double thrsh, std::span<const std::int32_t> n,
              std::span<const double> d, std::span<const double> dmax, std::span<const double> vp,
              std::span<const double> gp, std::span<const std::int32_t> l, std::span<const double> m,
              std::span<const double> rho, std::span<double> g)
{
    const double* const dd[1] = {d.data()};
    double* const out[1] = {g.data()};
    gradients<true, 1>(npts, thrsh, thrsh, n, dd, dmax.data(), vp, gp, l, m.data(), rho.data(), 1.0, out);
}

void gradscru(std::int32_t npts, std::int32_t ncf, double thrsh, std::span<const std::int32_t> n,
              std::span<const double> da, std::span<const double> db, std::span<const double> dmax,
              std::span<const double> vp, std::span<const double> gp, std::span<const std::int32_t> l,
              std::span<const double> m, std::span<const double> rho_total, std::span<double> ga,
              std::span<double> gb)
{
    const double* const dd[2] = {da.data(), db.data()};
    double* const out[2] = {ga.data(), gb.data()};
    gradients<true, 2>(npts, thrsh, thrsh, n, dd, dmax.data(), vp, gp, l, m.data(), rho_total.data(), 2.0, out);
}

void rhomo(std::int32_t npts, std::int32_t ncf, std::span<const std::int32_t> n, std::int32_t nocc,
           std::span<const double> c, std::span<const double> vp, std::span<const std::int32_t> l,
           std::span<double> psi, std::span<double> rho)
{
    for (i64 i = 0; i < npts; ++i) {
        double* p = psi.data() + i * nocc;
        for (i64 k = 0; k < nocc; ++k)
            p[k] = 0.0;
        for (i64 j = n[std::size_t(i)]; j < n[std::size_t(i + 1)]; ++j) {
            const double phi = vp[std::size_t(j)];
            const double* col = c.data() + i64(l[std::size_t(j)] - 1) * nocc;
            for (i64 k = 0; k < nocc; ++k)
                p[k] += phi * col[k];
        }
        double sum = 0.0;
        for (i64 k = 0; k < nocc; ++k)
            sum += p[k] * p[k];
        rho[std::size_t(i)] = sum;
    }
}

void gradrhomo(std::int32_t npts, std::int32_t ncf, double threshold, std::span<const std::int32_t> n,
               std::int32_t nocc, std::span<const double> c, std::span<const double> gp,
               std::span<const std::int32_t> l, std::span<const double> rho, std::span<const double> psi,
               std::span<double> work, std::span<double> g)
{
    double* w = work.data();
    for (i64 i = 0; i < npts; ++i) {
        if (rho[std::size_t(i)] < threshold)
            continue;
        for (i64 k = 0; k < 3 * i64(nocc); ++k)
            w[k] = 0.0;
        for (i64 j = n[std::size_t(i)]; j < n[std::size_t(i + 1)]; ++j) {
            const double* col = c.data() + i64(l[std::size_t(j)] - 1) * nocc;
            for (int dir = 0; dir < 3; ++dir) {
                const double gd = gp[std::size_t(3 * j + dir)];
                double* wd = w + i64(dir) * nocc;
                for (i64 k = 0; k < nocc; ++k)
                    wd[k] += gd * col[k];
            }
        }
        const double* p = psi.data() + i * nocc;
        for (int dir = 0; dir < 3; ++dir) {
            double sum = 0.0;
            for (i64 k = 0; k < nocc; ++k)
                sum += p[k] * w[i64(dir) * nocc + k];
            g[std::size_t(3 * i + dir)] = 2.0 * sum;
        }
    }
}

} // namespace zam
