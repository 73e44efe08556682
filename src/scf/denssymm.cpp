// Symmetrisation of packed matrices: denssymm.
//
// Function numbers are 1-based; the pair table entry (op, f) sits at
// (f - 1) * 7 + op of its view.
#include "scf/denssymm.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zam {

namespace {

using i64 = std::int64_t;

constexpr i64 pair_columns = 7;

i64 packed(i64 a, i64 b) { return a >= b ? a * (a - 1) / 2 + b : b * (b - 1) / 2 + a; }

} // namespace

void denssymm(i64 ngener, i64 ncf, std::span<double> p, const I4View& pairs, double& dev)
{
    dev = 0.0;
    if (ngener <= 0 || ncf <= 0)
        return;
    if (ngener > pair_columns)
        fatalerr(1, "denssymm", "more generators than symmetry operations", ngener, pair_columns);
    if (i64(p.size()) < ncf * (ncf + 1) / 2 || pairs.size() < pair_columns * ncf)
        fatalerr(2, "denssymm", "matrix or symmetry function map shorter than the basis", ncf, 0);
    // Every function of a generator's column must have an image inside the
    // basis: a missing one would average with an element that is not there.
    for (i64 op = 1; op <= ngener; ++op)
        for (i64 f = 1; f <= ncf; ++f) {
            const std::int32_t image = pairs.get((f - 1) * pair_columns + op);
            if (image == 0 || std::abs(i64(image)) > ncf)
                fatalerr(3, "denssymm", "basis function without a valid image under symmetry generator", f, op);
        }

    for (i64 op = 1; op <= ngener; ++op)
        for (i64 j = 1; j <= ncf; ++j) {
            const std::int32_t jmage = pairs.get((j - 1) * pair_columns + op);
            for (i64 k = 1; k <= j; ++k) {
                const std::int32_t kmage = pairs.get((k - 1) * pair_columns + op);
                const double sign = (jmage < 0) != (kmage < 0) ? -1.0 : 1.0;
                const std::size_t q = std::size_t(packed(std::abs(i64(jmage)), std::abs(i64(kmage))) - 1);
                double& element = p[std::size_t(packed(j, k) - 1)];
                const double old = element;
                const double average = 0.5 * (old + sign * p[q]);
                // For an element that is its own image with a change of sign
                // the stored result is +0, not -0.
                p[q] = sign * average;
                element = average;
                dev = std::max(dev, std::abs(old - average));
            }
        }
}

} // namespace zam
