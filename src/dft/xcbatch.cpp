// Dense batch layout of the packed grid functions (see xcbatch.hpp).
#include "dft/xcbatch.hpp"

#include "core/lanes.hpp"
#include "dft/mask_lanes.hpp"
#include "core/lapack.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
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

void order_grid_points(const double* centre, std::int32_t npts, std::span<double> points, std::span<double> weights)
{
    struct Key {
        int octant;
        double r2;
        std::int32_t point;
    };
    std::vector<Key> keys(std::size_t(std::max(npts, 0)));
    for (std::int32_t i = 0; i < npts; ++i) {
        const double* x = points.data() + 3 * std::size_t(i);
        const double dx = x[0] - centre[0], dy = x[1] - centre[1], dz = x[2] - centre[2];
        keys[std::size_t(i)] = {(dx > 0.0 ? 1 : 0) + (dy > 0.0 ? 2 : 0) + (dz > 0.0 ? 4 : 0), dx * dx + dy * dy + dz * dz,
                                i};
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return a.octant != b.octant ? a.octant < b.octant : a.r2 < b.r2;
    });
    std::vector<double> xyz(3 * keys.size()), w(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::size_t from = std::size_t(keys[i].point);
        for (std::size_t c = 0; c < 3; ++c)
            xyz[3 * i + c] = points[3 * from + c];
        w[i] = weights[from];
    }
    std::copy(xyz.begin(), xyz.end(), points.begin());
    std::copy(w.begin(), w.end(), weights.begin());
}

std::vector<std::int32_t> all_points(std::int32_t npts)
{
    std::vector<std::int32_t> points(std::size_t(std::max(npts, 0)));
    std::iota(points.begin(), points.end(), 0);
    return points;
}

void function_runs(std::span<const std::int32_t> mu, std::vector<FunctionRun>& runs)
{
    runs.clear();
    for (std::size_t r = 0; r < mu.size(); ++r) {
        if (r > 0 && mu[r] == mu[r - 1] + 1)
            ++runs.back().length;
        else
            runs.push_back({mu[r], std::int64_t(r), 1});
    }
}

void symmetric_block(const BatchFunctions& f, const double* d, std::vector<double>& block)
{
    const std::int64_t rows = f.rows();
    // Only grown: a block kept from batch to batch is not cleared again.
    if (std::int64_t(block.size()) < rows * rows)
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
    la::dsyr2k('U', 'N', m, la::Int(inner), 1.0, a, m, b, m, add ? 1.0 : 0.0, c, m);
}

namespace {

using lanes::D2;
using lanes::I2;

// The packing's test, max(|V|, |G|) > threshold (|V| > threshold without
// gradients), on two entries at a time: all ones for an entry listed, zero
// for one left out. Without branches: its outcome is no better than a coin
// toss.
template <bool Gga>
inline I2 listed_pair(const double* v, const double* g, std::int64_t k, std::int64_t plane, D2 threshold)
{
    const I2 magnitude = {0x7fffffffffffffff, 0x7fffffffffffffff};
    auto abs = [&](D2 x) { return (D2)((I2)x & magnitude); };
    I2 kept = (I2)(abs(lanes::load(v + k)) > threshold);
    if constexpr (Gga)
        kept = kept | (I2)(abs(lanes::load(g + k)) > threshold) | (I2)(abs(lanes::load(g + k + plane)) > threshold) |
               (I2)(abs(lanes::load(g + k + 2 * plane)) > threshold);
    return kept;
}

// x where the mask is all ones, +0 where it is zero: the selection of an
// entry by its listing without a branch.
inline double masked(double x, std::uint64_t mask)
{
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & mask);
}

// The listing of entry `at` as a mask (all ones, listed), one entry or the
// lanes of V from `at` on: from masks or from bytes of 0 and 1.
struct WordMasks {
    const std::uint64_t* all;
    std::uint64_t operator()(std::int64_t at) const { return all[at]; }
    template <class V>
    [[gnu::always_inline]] lanes::Mask<V> lanes(std::int64_t at) const
    {
        lanes::Mask<V> m;
        std::memcpy(&m, all + at, sizeof m);
        return m;
    }
    // The listing of the lanes from `at` on as bytes of 0 and 1.
    template <class V>
    [[gnu::always_inline]] void copy_listing(unsigned char* to, std::int64_t, lanes::Mask<V> mask) const
    {
        lanes::store_bytes<V>(to, mask & 1);
    }
};

struct ByteMasks {
    const unsigned char* bytes;
    std::uint64_t operator()(std::int64_t at) const { return std::uint64_t(0) - std::uint64_t(bytes[at]); }
    template <class V>
    [[gnu::always_inline]] lanes::Mask<V> lanes(std::int64_t at) const
    {
        return -lanes::load_bytes<V>(bytes + at);
    }
    template <class V>
    [[gnu::always_inline]] void copy_listing(unsigned char* to, std::int64_t at, lanes::Mask<V>) const
    {
        std::memcpy(to, bytes + at, sizeof(V) / sizeof(double));
    }
};

// Where the layout's points go: the evaluators' arrays (v, g over nf
// functions a point) and the layout's (rows a point).
struct LayoutArrays {
    std::int64_t points, nf, rows;
    const double *v, *g;
    double *phi, *grad;
    unsigned char* listed;
    double* m;
    std::int32_t* length;
};

// Every point's entries over the runs, the lanes of V a step: each lane
// makes its entry's own selection and keeps its own running maximum, which
// the maximum of the lanes ends (the largest of a set does not depend on
// the order it is taken in). Gives sum_p L_p^2.
template <bool Gga, class V, class Mask>
[[gnu::always_inline]] inline double layout_points(const LayoutArrays& a, const std::vector<FunctionRun>& runs,
                                                   Mask mask_of)
{
    constexpr int width = sizeof(V) / sizeof(double);
    using I = lanes::Mask<V>;
    const std::int64_t nf = a.nf, rows = a.rows, size = rows * a.points, plane = a.points * nf;
    // Local copies: the byte stores could otherwise reach the pointers.
    double* const phi = a.phi;
    double* const grad = a.grad;
    unsigned char* const listed = a.listed;
    const I magnitude = lanes::splat<I>(std::int64_t(0x7fffffffffffffff)), none = lanes::splat<I>(std::int64_t(0)),
            one = lanes::splat<I>(std::int64_t(1));
    const V zero = lanes::splat<V>(0.0);
    I mask = none;
    double pairs = 0.0;
    for (std::int64_t p = 0; p < a.points; ++p) {
        const double* vp = a.v + p * nf;
        const double* gp = Gga ? a.g + p * nf : nullptr;
        // A function met nowhere is not listed here either, so the maximum
        // and the count over the rows are those over all ncf; the maximum
        // taken with zero for an entry left out is the running one, as
        // every |V| is at least zero.
        double running = 0.0;
        std::int32_t count = 0;
        V top = zero;
        I counts = none;
        for (const auto& [mu0, r0, run] : runs) {
            const std::int64_t k0 = mu0 - 1;
            const std::int64_t at = rows * p + r0;
            std::int64_t i = 0;
            for (; i + width <= run; i += width) {
                const std::int64_t k = k0 + i;
                mask = mask_of.template lanes<V>(p * nf + k);
                const V value = (V)((I)lanes::load<V>(vp + k) & mask);
                mask_of.template copy_listing<V>(listed + at + i, p * nf + k, mask);
                lanes::store(phi + at + i, value);
                if constexpr (Gga) {
                    lanes::store(grad + at + i, (V)((I)lanes::load<V>(gp + k) & mask));
                    lanes::store(grad + at + i + size, (V)((I)lanes::load<V>(gp + k + plane) & mask));
                    lanes::store(grad + at + i + 2 * size, (V)((I)lanes::load<V>(gp + k + 2 * plane) & mask));
                }
                const V size_of = (V)((I)value & magnitude);
                top = top < size_of ? size_of : top;
                counts += mask & one;
            }
            for (; i < run; ++i) {
                const std::int64_t k = k0 + i;
                const std::uint64_t lone = mask_of(p * nf + k);
                const double value = masked(vp[k], lone);
                listed[at + i] = (unsigned char)(lone & 1);
                phi[at + i] = value;
                if constexpr (Gga) {
                    grad[at + i] = masked(gp[k], lone);
                    grad[at + i + size] = masked(gp[k + plane], lone);
                    grad[at + i + 2 * size] = masked(gp[k + 2 * plane], lone);
                }
                running = std::max(running, std::abs(value));
                count += std::int32_t(lone & 1);
            }
        }
        for (int l = 0; l < width; ++l) {
            running = std::max(running, top[l]);
            count += std::int32_t(counts[l]);
        }
        a.m[p] = running;
        a.length[p] = count;
        pairs += double(count) * double(count);
    }
    return pairs;
}

template <bool Gga, class Mask>
ZAM_WIDE_KERNEL double layout_points_wide(const LayoutArrays& a, const std::vector<FunctionRun>& runs, Mask mask_of)
{
    return layout_points<Gga, lanes::D4>(a, runs, mask_of);
}

// The layout point by point over the runs of consecutive functions listed
// anywhere, with the point maxima and list lengths as aocomp.cpp makes them;
// mask(entry) is all ones for an entry listed, zero else; raw pointers, as
// byte stores would otherwise make every vector's data reload.
template <bool Gga, class Mask>
void layout_of(std::int64_t points, std::int64_t nf, const double* v, const double* g, double* m,
               const std::uint64_t* anywhere, Mask mask_of, DenseFunctions& out)
{
    std::vector<std::int32_t>& mu = out.f.mu;
    mu.clear();
    for (std::int64_t k = 0; k < nf; ++k)
        if (anywhere[k] != 0)
            mu.push_back(std::int32_t(k + 1));
    out.f.row.assign(std::size_t(mu.empty() ? 0 : mu.back()) + 1, -1);
    for (std::size_t r = 0; r < mu.size(); ++r)
        out.f.row[std::size_t(mu[r])] = std::int32_t(r);
    std::vector<FunctionRun>& runs = out.runs;
    function_runs(mu, runs);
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
    const LayoutArrays a{points, nf, rows, v, g, phi, grad, listed, m, length};
    const double pairs = lanes::wide() ? layout_points_wide<Gga>(a, runs, mask_of)
                                       : layout_points<Gga, D2>(a, runs, mask_of);
    out.pays = points > 0 && double(rows) * double(rows) * double(points) <= dense_cost_ratio * pairs;
}

// First every entry's listing, point by point over the contiguous values,
// and with it the functions listed anywhere; then the layout.
template <bool Gga>
void dense_functions_of(std::int64_t points, std::int64_t nf, double threshold, const double* v, const double* g,
                        double* m, DenseFunctions& out)
{
    const std::int64_t plane = points * nf;
    // Pairs of entries, the last of an odd count with the pair before it.
    out.all_listed.resize(std::size_t(plane));
    out.anywhere.assign(std::size_t(nf), 0);
    std::uint64_t* all = out.all_listed.data();
    std::uint64_t* anywhere = out.anywhere.data();
    const D2 limit = {threshold, threshold};
    for (std::int64_t p = 0; p < points && nf > 1; ++p) {
        const double* vp = v + p * nf;
        const double* gp = Gga ? g + p * nf : nullptr;
        std::uint64_t* ap = all + p * nf;
        // Pairs of entries, the last of an odd count with its predecessor.
        for (std::int64_t k0 = 0; k0 < nf; k0 += 2) {
            const std::int64_t k = std::min(k0, nf - 2);
            const I2 kept = listed_pair<Gga>(vp, gp, k, plane, limit);
            I2 seen;
            std::memcpy(&seen, anywhere + k, sizeof seen);
            seen |= kept;
            std::memcpy(ap + k, &kept, sizeof kept);
            std::memcpy(anywhere + k, &seen, sizeof seen);
        }
    }
    // A single function: one entry per point.
    for (std::int64_t p = 0; p < points && nf == 1; ++p) {
        bool kept = std::abs(v[p]) > threshold;
        if constexpr (Gga)
            for (int c = 0; c < 3; ++c)
                kept = kept || std::abs(g[p + c * plane]) > threshold;
        all[p] = kept ? ~std::uint64_t(0) : 0;
        anywhere[0] |= all[p];
    }
    layout_of<Gga>(points, nf, v, g, m, anywhere, WordMasks{all}, out);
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

void dense_functions(std::int32_t npts, std::int32_t ncf, std::span<const unsigned char> listed,
                     std::span<const double> v, std::span<const double> g, std::span<double> m, DenseFunctions& out)
{
    const std::int64_t points = std::max<std::int32_t>(npts, 0), nf = std::max<std::int32_t>(ncf, 0);
    out.gga = !g.empty();
    out.npts = points;
    // The functions listed anywhere: the points' listings joined eight
    // bytes a step.
    out.listed_anywhere.assign(std::size_t(nf), 0);
    unsigned char* seen = out.listed_anywhere.data();
    const unsigned char* bytes = listed.data();
    for (std::int64_t p = 0; p < points; ++p) {
        const unsigned char* at = bytes + p * nf;
        std::int64_t k = 0;
        for (; k + 8 <= nf; k += 8) {
            std::uint64_t word, joined;
            std::memcpy(&word, at + k, sizeof word);
            std::memcpy(&joined, seen + k, sizeof joined);
            joined |= word;
            std::memcpy(seen + k, &joined, sizeof joined);
        }
        for (; k < nf; ++k)
            seen[k] |= at[k];
    }
    out.anywhere.resize(std::size_t(nf));
    std::uint64_t* anywhere = out.anywhere.data();
    for (std::int64_t k = 0; k < nf; ++k)
        anywhere[k] = seen[k];
    const ByteMasks mask_of{bytes};
    if (out.gga)
        layout_of<true>(points, nf, v.data(), g.data(), m.data(), anywhere, mask_of, out);
    else
        layout_of<false>(points, nf, v.data(), nullptr, m.data(), anywhere, mask_of, out);
}

} // namespace zam
