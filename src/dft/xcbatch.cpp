// Dense batch layout of the packed grid functions (see xcbatch.hpp).
#include "dft/xcbatch.hpp"

#include "core/lapack.hpp"

#include <algorithm>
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

} // namespace zam
