// Overlap estimates of function pairs (see ovlest.hpp). Shells, primitives
// and functions are 1-based; the work block of one contraction pair is
// column-major with the second shell's components fastest.
#include "integrals/setup/ovlest.hpp"

#include "core/errors.hpp"
#include "integrals/oneel/spherical.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zam {

namespace {

// The largest Cartesian set (i28).
inline constexpr std::int64_t max_cart = 28;

// The constant 2/pi as the estimate has always been written; kept so that
// the estimates, and the sparsity they decide, stay the same.
inline constexpr double two_over_pi = 0.6366197723675;

// These four types are summed in Cartesian components and then transformed. The same codes appear
// in cartesian_count and in both transform switches, so the four lists must change together.
bool spherical_type(std::int32_t type)
{
    return type == 4 || type == 6 || type == 11 || type == 12;
}

// Cartesian components of one contraction before any spherical transform.
std::int64_t cartesian_count(const InxTable& inx, std::int64_t shell)
{
    // Word 12 is the shell type, word 3 the final function count. Types outside the four cases are
    // not transformed, so the two counts agree.
    switch (inx.get(shell, 12)) {
    case 4:
        return 6;
    case 6:
        return 10;
    case 11:
        return 15;
    case 12:
        return 21;
    default:
        return inx.get(shell, 3);
    }
}

// Runs for the participating shells before any estimate is formed, so the loops of pairovl index
// the fixed blocks and the coefficient columns without further tests.
void check_shell(const InxTable& inx, std::int64_t shell)
{
    const std::int32_t type = inx.get(shell, 12);
    if (type < 1 || type > 12)
        fatalerr(1, "pairovl", "shell type without an overlap estimate", shell, type);
    // With at most 28 components per shell the largest block index is 27 * 28 + 27 = 783, the last
    // of the 784 elements.
    if (cartesian_count(inx, shell) > max_cart || inx.get(shell, 3) < 1)
        fatalerr(1, "pairovl", "wrong function count of a shell", shell, inx.get(shell, 3));
    // Word 4 counts the contractions beyond the first. A value of 8 reads coefficient columns 2 to
    // 10, just short of the centre in columns 11 to 13. An sp shell already uses columns 2 and 3
    // for s and p, which leaves no room for further contractions.
    if (inx.get(shell, 4) > 8 || (type == 3 && inx.get(shell, 4) > 0))
        fatalerr(1, "pairovl", "wrong contraction count of a shell", shell, inx.get(shell, 4));
}

// Coefficient of contraction gc of primitive prim for component comp
// (0-based); an sp shell has its s coefficient first and its p coefficient
// for the other three.
double coefficient(const BasdatTable& basdat, std::int32_t type, std::int64_t prim, std::int32_t gc,
                   std::int64_t comp)
{
    if (type == 3)
        return basdat.get(prim, comp == 0 ? 2 : 3);
    return basdat.get(prim, 2 + gc);
}

// Acts on the slow index of the block; rows is the component count of the second shell, still
// Cartesian at this point. The result is expected back in w, with work as scratch.
void transform_first_shell(std::int32_t type, std::span<double> work, std::span<double> w, std::int64_t rows)
{
    switch (type) {
    case 4:
        sph_d2(work, w, rows);
        break;
    case 6:
        sph_f2(work, w, rows);
        break;
    case 11:
        sph_g2(work, w, rows);
        break;
    case 12:
        sph_h2(work, w, rows);
        break;
    default:
        break;
    }
}

// Acts on the fast index, after the first shell is done, so groups is the final function count of
// the first shell.
void transform_second_shell(std::int32_t type, std::span<double> work, std::span<double> w, std::int64_t groups)
{
    switch (type) {
    case 4:
        sph_d1(work, w, groups);
        break;
    case 6:
        sph_f1(work, w, groups);
        break;
    case 11:
        sph_g1(work, w, groups);
        break;
    case 12:
        sph_h1(work, w, groups);
        break;
    default:
        break;
    }
}

} // namespace

std::int64_t ovlest_nfunc(const InxTable& inx, std::int64_t ncs)
{
    std::int64_t m = 0;
    // A shell with word 4 = 1 and word 3 = 5 adds 2 * 5 = 10 functions. The skip rule must match
    // the one in pairovl, or the packed indices would run past the m checked there.
    for (std::int64_t shell = 1; shell <= ncs; ++shell)
        if (inx.get(shell, 4) >= 0)
            m += std::int64_t(inx.get(shell, 4) + 1) * inx.get(shell, 3);
    return m;
}

void pairovl(std::span<double> x, const InxTable& inx, const BasdatTable& basdat, std::int64_t ncs)
{
    const std::int64_t m = ovlest_nfunc(inx, ncs);
    if (std::int64_t(x.size()) < m * (m + 1) / 2)
        fatalerr(1, "pairovl", "estimate array too short", std::int64_t(x.size()), m * (m + 1) / 2);
    for (std::int64_t shell = 1; shell <= ncs; ++shell)
        if (inx.get(shell, 4) >= 0)
            check_shell(inx, shell);

    std::array<double, max_cart * max_cart> block{};
    std::array<double, max_cart * max_cart> scratch{};
    const std::span<double> w(block);
    const std::span<double> work(scratch);

    std::int64_t row = 0; // functions before the current contraction of i
    for (std::int64_t i = 1; i <= ncs; ++i) {
        const std::int32_t gi_max = inx.get(i, 4);
        if (gi_max < 0)
            continue;
        const std::int32_t type_i = inx.get(i, 12);
        const std::int64_t ei = cartesian_count(inx, i);
        const std::int64_t fi = inx.get(i, 3);
        for (std::int32_t ci = 0; ci <= gi_max; ++ci) {
            std::int64_t col = 0; // functions before the current contraction of j
            for (std::int64_t j = 1; j <= i; ++j) {
                // Within one shell only contractions up to ci are visited; the remaining pairs
                // belong to the upper triangle.
                const std::int32_t gj_max = j == i ? ci : inx.get(j, 4);
                if (inx.get(j, 4) < 0)
                    continue;
                const std::int32_t type_j = inx.get(j, 12);
                const std::int64_t ej = cartesian_count(inx, j);
                const std::int64_t fj = inx.get(j, 3);
                for (std::int32_t cj = 0; cj <= gj_max; ++cj) {
                    // The primitive sums accumulate in w, and the previous contraction pair has
                    // left its values there.
                    std::fill(block.begin(), block.end(), 0.0);
                    for (std::int64_t a = inx.get(i, 1) + 1; a <= inx.get(i, 5); ++a) {
                        const double alpha = basdat.get(a, 1);
                        for (std::int64_t b = inx.get(j, 1) + 1; b <= inx.get(j, 5); ++b) {
                            const double beta = basdat.get(b, 1);
                            double r2 = 0.0;
                            for (std::int64_t k = 11; k <= 13; ++k) {
                                const double d = basdat.get(a, k) - basdat.get(b, k);
                                r2 += d * d;
                            }
                            const double sum = alpha + beta;
                            // For equal exponents on one centre sqrt(alpha * beta) / sum is 1/2,
                            // so t = (1/pi)^1.5, about 0.18; distance between the centres only
                            // lowers it.
                            const double t = std::pow(two_over_pi * std::sqrt(alpha * beta) / sum, 1.5) *
                                             std::exp(-(alpha * beta / sum) * r2);
                            for (std::int64_t r = 0; r < ei; ++r) {
                                const double ca = coefficient(basdat, type_i, a, ci, r) * t;
                                for (std::int64_t c = 0; c < ej; ++c)
                                    w[std::size_t(r * ej + c)] += ca * coefficient(basdat, type_j, b, cj, c);
                            }
                        }
                    }
                    // The order matters: the first transform needs the stride ej of the untouched
                    // second shell, the second one changes the stride to fj, which the copy below
                    // relies on.
                    if (spherical_type(type_i))
                        transform_first_shell(type_i, work, w, ej);
                    if (spherical_type(type_j))
                        transform_second_shell(type_j, work, w, fi);
                    for (std::int64_t r = 0; r < fi; ++r) {
                        const std::int64_t p = row + r + 1;
                        for (std::int64_t c = 0; c < fj; ++c) {
                            const std::int64_t q = col + c + 1;
                            // Drops the upper half of a diagonal block; in the other blocks q is
                            // always below p. For p = 3, q = 2 the zero-based position is 3 + 2 -
                            // 1 = 4.
                            if (q <= p)
                                x[std::size_t(p * (p - 1) / 2 + q - 1)] = w[std::size_t(r * fj + c)];
                        }
                    }
                    col += fj;
                }
            }
            row += fi;
        }
    }
}

double ovl_fraction(std::span<const double> x, double tol)
{
    // Avoids dividing zero by zero.
    if (x.empty())
        return 0.0;
    std::int64_t count = 0;
    for (const double value : x)
        if (std::abs(value) >= tol)
            ++count;
    return double(count) / double(x.size());
}

} // namespace zam
