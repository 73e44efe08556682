// Hand-made symmetry data for the SCF tests, until the symmetry set-up
// supplies it: function pair tables of water (C2v) and ammonia treated in Cs
// in a minimal basis, overlap matrices made invariant by averaging over the
// group, and orbitals of a chosen representation made by projection.
//
// Water lies in the yz plane with its C2 axis along z; functions O 1s, 2s,
// px, py, pz, H1 s, H2 s. Operations in slot order: sigma(yz), sigma(xz),
// C2(z). Ammonia has H1 on the x axis and the plane sigma(xz) that swaps H2
// and H3; functions N 1s, 2s, px, py, pz, H1, H2, H3.
#pragma once

#include "core/pool.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace scftest {

// images[op][f - 1]: signed image of function f under operation op.
using PairTable = std::vector<std::vector<std::int32_t>>;

inline const PairTable water_c2v{
    {1, 2, -3, 4, 5, 6, 7},   // sigma(yz): x -> -x
    {1, 2, 3, -4, 5, 7, 6},   // sigma(xz): y -> -y, H1 <-> H2
    {1, 2, -3, -4, 5, 7, 6},  // C2(z)
};

inline const PairTable ammonia_cs{
    {1, 2, 3, -4, 5, 6, 8, 7}, // sigma(xz): y -> -y, H2 <-> H3
};

// The table in the work array: 7 integers per function, operation fastest,
// unused operations 0.
inline zam::I4View pair_view(const PairTable& ops, std::int64_t ncf)
{
    const std::int64_t words = zam::getimem(7 * ncf);
    const zam::I4View view = zam::i4view(words, 7 * ncf);
    for (std::int64_t f = 1; f <= ncf; ++f)
        for (std::int64_t op = 1; op <= 7; ++op)
            view.set((f - 1) * 7 + op,
                     op <= std::int64_t(ops.size()) ? ops[std::size_t(op - 1)][std::size_t(f - 1)] : 0);
    return view;
}

// g applied to a vector of function coefficients.
inline std::vector<double> apply_operation(const std::vector<std::int32_t>& image, const std::vector<double>& c)
{
    std::vector<double> t(c.size(), 0.0);
    for (std::size_t j = 0; j < c.size(); ++j)
        t[std::size_t(std::abs(image[j]) - 1)] = image[j] > 0 ? c[j] : -c[j];
    return t;
}

// A square matrix (column by column) under g: P A P^T.
inline std::vector<double> transform(const std::vector<std::int32_t>& image, const std::vector<double>& a,
                                     std::size_t n)
{
    std::vector<double> t(n * n, 0.0);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t gi = std::size_t(std::abs(image[i]) - 1), gj = std::size_t(std::abs(image[j]) - 1);
            const double sign = (image[i] > 0) == (image[j] > 0) ? 1.0 : -1.0;
            t[gj * n + gi] = sign * a[j * n + i];
        }
    return t;
}

// The group of an Abelian table: the identity and the listed operations
// (the tables above are closed under products).
inline std::vector<std::vector<std::int32_t>> group_of(const PairTable& ops, std::size_t n)
{
    std::vector<std::int32_t> identity(n);
    for (std::size_t f = 0; f < n; ++f)
        identity[f] = std::int32_t(f + 1);
    std::vector<std::vector<std::int32_t>> group{identity};
    group.insert(group.end(), ops.begin(), ops.end());
    return group;
}

// A positive definite overlap invariant under the group, square.
inline std::vector<double> invariant_overlap(const PairTable& ops, std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    std::vector<double> s0(n * n);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i <= j; ++i)
            s0[j * n + i] = s0[i * n + j] = i == j ? 1.0 : u(rng);
    std::vector<double> s(n * n, 0.0);
    const auto group = group_of(ops, n);
    for (const auto& g : group) {
        const std::vector<double> t = transform(g, s0, n);
        for (std::size_t k = 0; k < s.size(); ++k)
            s[k] += t[k] / double(group.size());
    }
    for (std::size_t i = 0; i < n; ++i)
        s[i * n + i] += 1.0; // well inside positive definiteness
    return s;
}

inline std::vector<double> packed_of(const std::vector<double>& square, std::size_t n)
{
    std::vector<double> p;
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i <= j; ++i)
            p.push_back(square[j * n + i]);
    return p;
}

// An orbital of the representation with the given characters under the
// listed operations (identity +1 implied), normalised in the metric s.
inline std::vector<double> projected_orbital(const PairTable& ops, const std::vector<int>& characters,
                                             const std::vector<double>& s, std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> c0(n);
    for (double& v : c0)
        v = u(rng);
    std::vector<double> c = c0;
    for (std::size_t op = 0; op < ops.size(); ++op) {
        const std::vector<double> t = apply_operation(ops[op], c0);
        for (std::size_t k = 0; k < n; ++k)
            c[k] += characters[op] * t[k];
    }
    double norm = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            norm += c[i] * s[j * n + i] * c[j];
    for (double& v : c)
        v /= std::sqrt(norm);
    return c;
}

} // namespace scftest
