// Dense batch layout of the packed grid functions (see xcbatch.hpp).
#include "dft/xcbatch.hpp"

#include "core/lapack.hpp"

#include <algorithm>
#include <array>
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

// The packing's test, max(|V|, |G|) > threshold, as comparisons joined
// without branches (their outcome is no better than a coin toss).
template <bool Gga>
inline bool listed_entry(const double* v, const double* g, std::int64_t k, std::int64_t plane, double threshold)
{
    bool kept = std::abs(v[k]) > threshold;
    if constexpr (Gga)
        kept = kept | (std::abs(g[k]) > threshold) | (std::abs(g[k + plane]) > threshold) |
               (std::abs(g[k + 2 * plane]) > threshold);
    return kept;
}

// First the functions listed anywhere, then the layout point by point over
// the runs of consecutive functions among them, with the point maxima and
// list lengths as aocomp.cpp makes them; raw pointers, as byte stores would
// otherwise make every vector's data reload.
template <bool Gga>
void dense_functions_of(std::int64_t points, std::int64_t nf, double threshold, const double* v, const double* g,
                        double* m, DenseFunctions& out)
{
    const std::int64_t plane = points * nf;
    std::vector<std::int32_t>& mu = out.f.mu;
    mu.clear();
    for (std::int64_t k = 0; k < nf; ++k) {
        bool any = false;
        for (std::int64_t p = 0; p < points && !any; ++p)
            any = listed_entry<Gga>(v + p * nf, Gga ? g + p * nf : nullptr, k, plane, threshold);
        if (any)
            mu.push_back(std::int32_t(k + 1));
    }
    out.f.row.assign(std::size_t(mu.empty() ? 0 : mu.back()) + 1, -1);
    // Runs of consecutive functions: first function (from 0), first row, length.
    std::vector<std::array<std::int64_t, 3>> runs;
    for (std::size_t r = 0; r < mu.size(); ++r) {
        out.f.row[std::size_t(mu[r])] = std::int32_t(r);
        if (r > 0 && mu[r] == mu[r - 1] + 1)
            ++runs.back()[2];
        else
            runs.push_back({mu[r] - 1, std::int64_t(r), 1});
    }
    const std::int64_t rows = out.f.rows(), size = rows * points;
    out.rows = rows;
    out.length.resize(std::size_t(points));
    out.phi.resize(std::size_t(size));
    out.listed.resize(std::size_t(size));
    if (Gga)
        out.grad.resize(std::size_t(3 * size));
    double* phi = out.phi.data();
    double* grad = Gga ? out.grad.data() : nullptr;
    unsigned char* listed = out.listed.data();
    std::int32_t* length = out.length.data();
    double pairs = 0.0;
    for (std::int64_t p = 0; p < points; ++p) {
        const double* vp = v + p * nf;
        const double* gp = Gga ? g + p * nf : nullptr;
        // A function met nowhere is not listed here either, so the maximum
        // and the count over the rows are those over all ncf; the maximum
        // taken with zero for an entry left out is the running one, as
        // every |V| is at least zero.
        double running = 0.0;
        std::int32_t count = 0;
        for (const auto& [k0, r0, run] : runs) {
            const std::int64_t at = rows * p + r0;
            for (std::int64_t i = 0; i < run; ++i) {
                const std::int64_t k = k0 + i;
                const bool kept = listed_entry<Gga>(vp, gp, k, plane, threshold);
                const double value = vp[k];
                listed[at + i] = kept;
                phi[at + i] = kept ? value : 0.0;
                if constexpr (Gga)
                    for (int c = 0; c < 3; ++c)
                        grad[at + i + c * size] = kept ? gp[k + c * plane] : 0.0;
                running = std::max(running, kept ? std::abs(value) : 0.0);
                count += kept ? 1 : 0;
            }
        }
        m[p] = running;
        length[p] = count;
        pairs += double(count) * double(count);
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
