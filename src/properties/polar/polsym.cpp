/*
 * Carries finite-field results over by point-group symmetry: a positive-field dipole and its
 * forces become the negative-field ones, and polarizability tensors and their nuclear derivatives
 * are averaged over the operations. One field test, keeps_field, decides both which operation
 * numpneg may use and which operations field_subgroup retains. The two averages share rotate, and
 * they take the unrotated input as the term of operation 0, so the identity has to head the list;
 * field_subgroup preserves that order when it filters. Nothing is remembered between calls, and
 * the symmetrised or converted results overwrite the caller's arrays.
 */
#include "properties/polar/polsym.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// Element in row i, column j of operation k, all counted from 0; k = 1, i = 2, j = 0 reads
// ops[11].
double op_at(std::span<const double> ops, i64 k, int i, int j)
{
    return ops[std::size_t(9 * k + 3 * j + i)];
}

// R b = b within rounding of the stored operation.
bool keeps_field(std::span<const double> ops, i64 k, std::span<const double, 3> b)
{
    for (int i = 0; i < 3; ++i) {
        double rb = 0.0;
        for (int j = 0; j < 3; ++j)
            rb += op_at(ops, k, i, j) * b[std::size_t(j)];
        // The tolerance is absolute, in the units of the field, and a zero field is kept by any
        // finite operation.
        if (std::abs(rb - b[std::size_t(i)]) > 1e-12)
            return false;
    }
    return true;
}

// R T R^T of a 3 x 3 column-major tensor.
std::array<double, 9> rotate(std::span<const double> ops, i64 k, const std::array<double, 9>& t)
{
    std::array<double, 9> rt{}, out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int m = 0; m < 3; ++m)
                s += op_at(ops, k, i, m) * t[std::size_t(3 * j + m)];
            rt[std::size_t(3 * j + i)] = s;
        }
    // Reading the operation as (j, m) instead of (m, j) multiplies by its transpose; the product R
    // T has to be complete before this second pass.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int m = 0; m < 3; ++m)
                s += rt[std::size_t(3 * m + i)] * op_at(ops, k, j, m);
            out[std::size_t(3 * j + i)] = s;
        }
    return out;
}

} // namespace

void symgrad(std::int64_t ns, std::span<const std::int32_t> equivalence_column, std::span<const double> op,
             std::span<double> scratch, std::span<double> forces)
{
    // The atoms may be permuted, so forces are read from a copy; writing in place would overwrite
    // the force of an image atom before its own turn. scratch needs 3 ns words.
    std::copy(forces.begin(), forces.begin() + 3 * ns, scratch.begin());
    for (i64 a = 0; a < ns; ++a) {
        const i64 b = equivalence_column[std::size_t(a)] - 1;
        // Entries 0, 4 and 8 are the diagonal, the only part used. With diag(1, 1, -1) swapping
        // atoms 1 and 2, a z force of 0.1 on atom 1 becomes -0.1 on atom 2.
        for (int c = 0; c < 3; ++c)
            forces[std::size_t(3 * b + c)] = op[std::size_t(4 * c)] * scratch[std::size_t(3 * a + c)];
    }
}

void numpneg(std::int64_t ns, std::int64_t ntrans, std::int32_t direction, std::span<const std::int32_t> equivalences,
             std::span<const double> ops, bool dipole_derivatives, std::span<const double, 3> base_field,
             std::span<double> scratch, std::span<double, 3> dipole, std::span<double> forces,
             std::int64_t& counter)
{
    static constexpr std::array<std::array<bool, 3>, 6> components{
        {{true, false, false}, {false, true, false}, {false, false, true}, {true, true, false}, {true, false, true},
         {false, true, true}}};
    const auto& axes = components[std::size_t(direction - 1)];
    for (i64 k = 0; k < ntrans; ++k) {
        bool fits = true;
        for (int c = 0; c < 3 && fits; ++c) {
            const double d = op_at(ops, k, c, c);
            // The comparison is exact, so the diagonal must be stored as exactly 1 or -1. Axes
            // outside the direction may have either sign: for xy, diag(-1, -1, 1) and the
            // inversion both fit, while diag(-1, 1, 1) does not.
            fits = (d == 1.0 || d == -1.0) && (!axes[std::size_t(c)] || d == -1.0);
        }
        // The image of B + F e is R B - F e: the negative field only when
        // the operation leaves the base field alone.
        if (!fits || !keeps_field(ops, k, base_field))
            continue;
        const std::span<const double> op = ops.subspan(static_cast<std::size_t>(9 * k), 9);
        const std::span<const std::int32_t> column = equivalences.subspan(static_cast<std::size_t>(k * ns), std::size_t(ns));
        // For a single axis the dipole changes sign where the operation does, and forces follow
        // only on request. The two-axis directions leave the dipole as it is and convert the
        // forces whatever dipole_derivatives says.
        if (direction <= 3) {
            for (int c = 0; c < 3; ++c)
                dipole[std::size_t(c)] *= op[std::size_t(4 * c)];
            if (dipole_derivatives)
                symgrad(ns, column, op, scratch, forces);
        } else {
            symgrad(ns, column, op, scratch, forces);
        }
        ++counter;
        // Stopping at the first match matters, because a second operation would act on results
        // that are already converted.
        return;
    }
}

void polsym(const std::int32_t& n, std::span<const double> ops, std::span<double, 9> accumulator,
            std::span<double, 9> scratch, const double& threshold, std::span<double, 9> a)
{
    // With the identity alone there is nothing to average, but the threshold below still applies.
    if (n > 1) {
        std::array<double, 9> t{};
        std::copy(a.begin(), a.end(), t.begin());
        std::copy(a.begin(), a.end(), accumulator.begin());
        for (i64 k = 1; k < n; ++k) {
            const std::array<double, 9> r = rotate(ops, k, t);
            std::copy(r.begin(), r.end(), scratch.begin());
            for (int m = 0; m < 9; ++m)
                accumulator[std::size_t(m)] += scratch[std::size_t(m)];
        }
        for (int m = 0; m < 9; ++m)
            a[std::size_t(m)] = accumulator[std::size_t(m)] / double(n);
    }
    for (double& x : a)
        if (std::abs(x) < threshold)
            x = 0.0;
}

void poldsym(std::int64_t ns, std::int64_t n, std::span<const std::int32_t> equivalences, std::span<const double> ops,
             double threshold, std::span<double> p)
{
    const i64 rows = 3 * ns;
    const auto at = [rows](i64 row, int col) { return std::size_t(i64(col) * rows + row); };
    if (n > 1) {
        // The copy of p is the identity's contribution. Rotated blocks are added to acc while p
        // stays unchanged, since its blocks are read again for later operations.
        std::vector<double> acc(p.begin(), p.begin() + 6 * rows);
        static constexpr std::array<std::array<int, 2>, 6> pairs{{{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}}};
        for (i64 a = 0; a < ns; ++a)
            for (i64 k = 1; k < n; ++k) {
                const i64 b = equivalences[std::size_t(k * ns + a)] - 1;
                for (int i = 0; i < 3; ++i) {
                    // Row i of the block with the displacement index rotated.
                    std::array<double, 6> w{};
                    // The displacement index transforms like a vector and is handled first; the
                    // two field indices follow below as a full tensor.
                    for (int m = 0; m < 6; ++m)
                        for (int j = 0; j < 3; ++j)
                            w[std::size_t(m)] += op_at(ops, k, i, j) * p[at(3 * a + j, m)];
                    std::array<double, 9> t{};
                    for (int m = 0; m < 6; ++m) {
                        const auto [r, c] = pairs[std::size_t(m)];
                        // Both triangles are filled because rotate expects all nine elements;
                        // column 3, for example, is XZ and goes to (0, 2) and (2, 0).
                        t[std::size_t(3 * c + r)] = w[std::size_t(m)];
                        t[std::size_t(3 * r + c)] = w[std::size_t(m)];
                    }
                    const std::array<double, 9> rt = rotate(ops, k, t);
                    for (int m = 0; m < 6; ++m) {
                        const auto [r, c] = pairs[std::size_t(m)];
                        acc[at(3 * b + i, m)] += rt[std::size_t(3 * c + r)];
                    }
                }
            }
        for (i64 x = 0; x < 6 * rows; ++x)
            p[std::size_t(x)] = acc[std::size_t(x)] / double(n);
    }
    for (i64 x = 0; x < 6 * rows; ++x)
        if (std::abs(p[std::size_t(x)]) < threshold)
            p[std::size_t(x)] = 0.0;
}

std::int64_t field_subgroup(std::int64_t ns, std::int64_t ntrans, std::span<const std::int32_t> equivalences,
                            std::span<const double> ops, std::span<const double, 3> b,
                            std::span<std::int32_t> sub_equivalences, std::span<double> sub_ops)
{
    i64 kept = 0;
    for (i64 k = 0; k < ntrans; ++k) {
        if (!keeps_field(ops, k, b))
            continue;
        std::copy_n(ops.begin() + 9 * k, 9, sub_ops.begin() + 9 * kept);
        // The image-atom list moves together with its operation, so both outputs share one
        // numbering. They need room for ntrans operations, and the returned count is the n that
        // the averages take.
        std::copy_n(equivalences.begin() + k * ns, ns, sub_equivalences.begin() + kept * ns);
        ++kept;
    }
    return kept;
}

} // namespace zam
