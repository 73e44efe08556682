// Dense batch layout of the packed grid functions (see xcbatch.hpp).
#include "dft/xcbatch.hpp"

#include "core/lapack.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace zam {

BatchFunctions batch_functions(std::span<const std::int32_t> n, std::span<const std::int32_t> l,
                               std::span<const std::int32_t> points)
{
    BatchFunctions f;
    std::int32_t largest = 0;
    for (const std::int32_t p : points)
        for (std::int64_t q = n[std::size_t(p)]; q < n[std::size_t(p) + 1]; ++q)
            largest = std::max(largest, l[std::size_t(q)]);
    f.row.assign(std::size_t(largest) + 1, -1);
    for (const std::int32_t p : points)
        for (std::int64_t q = n[std::size_t(p)]; q < n[std::size_t(p) + 1]; ++q)
            f.row[std::size_t(l[std::size_t(q)])] = 0;
    for (std::int32_t mu = 1; mu <= largest; ++mu)
        if (f.row[std::size_t(mu)] == 0) {
            f.row[std::size_t(mu)] = std::int32_t(f.mu.size());
            f.mu.push_back(mu);
        }
    return f;
}

std::vector<std::int32_t> all_points(std::int32_t npts)
{
    std::vector<std::int32_t> points(std::size_t(std::max(npts, 0)));
    std::iota(points.begin(), points.end(), 0);
    return points;
}

void symmetric_block(const BatchFunctions& f, const double* d, std::vector<double>& block)
{
    const std::int64_t rows = f.rows();
    block.resize(std::size_t(rows * rows));
    for (std::int64_t j = 0; j < rows; ++j) {
        const std::int64_t mu = f.mu[std::size_t(j)];
        const double* r = d + mu * (mu - 1) / 2 - 1;
        for (std::int64_t k = 0; k <= j; ++k)
            block[std::size_t(j + rows * k)] = block[std::size_t(k + rows * j)] = r[f.mu[std::size_t(k)]];
    }
}

void batch_product(std::int64_t rows, std::int64_t ncol, const double* a, const double* b, double* c)
{
    if (rows == 0 || ncol == 0)
        return;
    const la::Int m = la::Int(rows), nc = la::Int(ncol);
    la::dgemm('N', 'N', m, nc, m, 1.0, a, m, b, m, 0.0, c, m);
}

void batch_outer(std::int64_t rows, std::int64_t inner, const double* a, const double* b, double* c, bool add)
{
    if (rows == 0)
        return;
    if (inner == 0) {
        if (!add)
            std::fill_n(c, rows * rows, 0.0);
        return;
    }
    const la::Int m = la::Int(rows);
    la::dgemm('N', 'T', m, m, la::Int(inner), 1.0, a, m, b, m, add ? 1.0 : 0.0, c, m);
}

void batch_sym_outer(std::int64_t rows, std::int64_t inner, const double* a, const double* b, double* c, bool add)
{
    if (rows == 0)
        return;
    if (inner == 0) {
        if (!add)
            std::fill_n(c, rows * rows, 0.0);
        return;
    }
    const la::Int m = la::Int(rows);
    la::dsyr2k('L', 'N', m, la::Int(inner), 1.0, a, m, b, m, add ? 1.0 : 0.0, c, m);
}

void add_lower(const BatchFunctions& f, const double* c, double* packed)
{
    const std::int64_t rows = f.rows();
    for (std::int64_t j = 0; j < rows; ++j) {
        const std::int64_t mu = f.mu[std::size_t(j)];
        double* r = packed + mu * (mu - 1) / 2 - 1;
        for (std::int64_t k = 0; k <= j; ++k)
            r[f.mu[std::size_t(k)]] += c[j + rows * k];
    }
}

namespace {

// The packing's test and point maximum, term for term as aocomp.cpp makes
// them; raw pointers, as byte stores would otherwise make every vector's
// data reload.
template <bool Gga>
void dense_functions_of(std::int64_t points, std::int64_t nf, double threshold, const double* v, const double* g,
                        double* m, DenseFunctions& out)
{
    out.keep.resize(std::size_t(points * nf));
    out.length.assign(std::size_t(points), 0);
    std::vector<unsigned char> met(std::size_t(nf), 0);
    unsigned char* keep = out.keep.data();
    unsigned char* seen = met.data();
    std::int32_t* length = out.length.data();
    const std::int64_t plane = points * nf;
    for (std::int64_t p = 0; p < points; ++p) {
        double running = 0.0;
        std::int32_t listed = 0;
        const double* vp = v + p * nf;
        const double* gx = Gga ? g + p * nf : nullptr;
        unsigned char* kp = keep + p * nf;
        for (std::int64_t k = 0; k < nf; ++k) {
            const double value = std::abs(vp[k]);
            // max(|V|, |G|) > threshold, one comparison at a time.
            bool kept = value > threshold;
            if constexpr (Gga)
                kept = kept || std::abs(gx[k]) > threshold || std::abs(gx[k + plane]) > threshold ||
                       std::abs(gx[k + 2 * plane]) > threshold;
            kp[k] = kept;
            seen[k] |= kept;
            running = kept ? std::max(running, value) : running;
            listed += kept ? 1 : 0;
        }
        m[p] = running;
        length[p] = listed;
    }
    std::vector<std::int32_t>& mu = out.f.mu;
    mu.clear();
    for (std::int64_t k = 0; k < nf; ++k)
        if (seen[k] != 0)
            mu.push_back(std::int32_t(k + 1));
    out.f.row.assign(std::size_t(mu.empty() ? 0 : mu.back()) + 1, -1);
    for (std::size_t r = 0; r < mu.size(); ++r)
        out.f.row[std::size_t(mu[r])] = std::int32_t(r);
    const std::int64_t rows = out.f.rows(), size = rows * points;
    out.rows = rows;
    out.phi.resize(std::size_t(size));
    out.listed.resize(std::size_t(size));
    if (Gga)
        out.grad.resize(std::size_t(3 * size));
    double* phi = out.phi.data();
    double* grad = Gga ? out.grad.data() : nullptr;
    unsigned char* listed = out.listed.data();
    const std::int32_t* function = mu.data();
    double pairs = 0.0;
    for (std::int64_t p = 0; p < points; ++p) {
        const double count = double(length[p]);
        pairs += count * count;
        const double* vp = v + p * nf;
        const double* gx = Gga ? g + p * nf : nullptr;
        const unsigned char* kp = keep + p * nf;
        const std::int64_t column = rows * p;
        for (std::int64_t r = 0; r < rows; ++r) {
            const std::int64_t k = function[r] - 1;
            const bool kept = kp[k] != 0;
            listed[column + r] = kept;
            phi[column + r] = kept ? vp[k] : 0.0;
            if constexpr (Gga)
                for (int c = 0; c < 3; ++c)
                    grad[column + r + c * size] = kept ? gx[k + c * plane] : 0.0;
        }
    }
    out.pays = points > 0 && double(rows) * double(rows) * double(points) <= dense_cost_ratio * pairs;
}

} // namespace

void dense_functions(std::int32_t npts, std::int32_t ncf, double threshold, std::span<const double> v,
                     std::span<const double> g, std::span<double> m, DenseFunctions& out)
{
    const std::int64_t points = std::max<std::int32_t>(npts, 0), nf = std::max<std::int32_t>(ncf, 0);
    out.gga = !g.empty();
    out.npts = points;
    if (out.gga)
        dense_functions_of<true>(points, nf, threshold, v.data(), g.data(), m.data(), out);
    else
        dense_functions_of<false>(points, nf, threshold, v.data(), nullptr, m.data(), out);
}

} // namespace zam
