// Helpers of the response Fock builds (see rsphelp.hpp).
#include "cphf/rsphelp.hpp"

#include "core/errors.hpp"
#include "integrals/setup/int_options.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace zam {

namespace {

// Signs of the x, y, z components of an axial vector under the operations
// 1..7 (yz, xz, xy reflections; two-fold rotations about z, y, x; inversion).
constexpr std::array<std::array<double, 3>, 7> axial_signs{{{1.0, -1.0, -1.0},
                                                            {-1.0, 1.0, -1.0},
                                                            {-1.0, -1.0, 1.0},
                                                            {-1.0, -1.0, 1.0},
                                                            {-1.0, 1.0, -1.0},
                                                            {1.0, -1.0, -1.0},
                                                            {1.0, 1.0, 1.0}}};

// Position counted from 1, valid only for i >= j: packed(3, 2) = 5. The caller orders the indices
// itself, because in an antisymmetric matrix a swap also changes the sign.
std::int64_t packed(std::int64_t i, std::int64_t j)
{
    return i * (i - 1) / 2 + j;
}

void need(std::string_view label, std::size_t have, std::int64_t want)
{
    if (std::int64_t(have) < want)
        fatalerr(1, label, "array shorter than its three triangles", std::int64_t(have), want);
}

} // namespace

void magsym(std::int64_t ngener, std::int64_t ncf, std::span<double> A, const I4View& images,
            const I4View& generators)
{
    // With a single function there is only the diagonal element, which is zero in an antisymmetric
    // matrix.
    if (ncf <= 1 || ngener <= 0)
        return;
    const std::int64_t t = packed(ncf, ncf);
    need("magsym", A.size(), 3 * t);
    // The generators act one after another on the already updated matrices, which builds up the
    // sum over their products as well.
    for (std::int64_t g = 1; g <= ngener; ++g) {
        const std::int32_t op = generators.get(g);
        if (op < 1 || op > 7)
            fatalerr(1, "magsym", "symmetry operation outside 1..7", op, g);
        const std::array<double, 3>& s = axial_signs[std::size_t(op - 1)];
        std::int64_t p = 0;
        for (std::int64_t i = 1; i <= ncf; ++i) {
            // The image table is addressed by the generator's place g in the list, while the axial
            // signs are chosen by its operation number op.
            const std::int64_t ii = images.get(7 * (i - 1) + g);
            for (std::int64_t j = 1; j <= i; ++j) {
                ++p;
                const std::int64_t jj = images.get(7 * (j - 1) + g);
                // A negative image means that the function changes sign; two such changes cancel
                // in the product.
                double sigma = (ii < 0 ? -1.0 : 1.0) * (jj < 0 ? -1.0 : 1.0);
                const std::int64_t a = std::abs(ii), b = std::abs(jj);
                // A function without an image would address element 0.
                if (a < 1 || a > ncf || b < 1 || b > ncf)
                    fatalerr(2, "magsym", "function image out of range", a < 1 || a > ncf ? a : b, g);
                std::int64_t q = 0;
                if (a >= b) {
                    q = packed(a, b);
                } else {
                    q = packed(b, a);
                    sigma = -sigma; // the antisymmetric partner
                }
                for (std::size_t u = 0; u < 3; ++u) {
                    double* x = A.data() + u * std::size_t(t);
                    const double f = sigma * s[u];
                    // f joins the function signs, a possible index swap and the sign of the
                    // component. An element that is its own image doubles for f = 1 and vanishes
                    // for f = -1.
                    double v = x[p - 1] + f * x[q - 1];
                    // When q < p the pair was already summed on reaching q, so this second visit
                    // doubles it and the half restores it. With values 3 and 1 and f = -1, the
                    // first visit stores 2 and -2; the second forms -4, halves it to -2 and writes
                    // the same pair back.
                    if (q < p)
                        v *= 0.5;
                    x[p - 1] = v;
                    x[q - 1] = f * v;
                }
            }
        }
    }
}

} // namespace zam
