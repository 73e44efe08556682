// Second-derivative overlap, kinetic-energy and multipole integrals (see
// ovkder2.hpp). Each primitive pair builds one set of one-dimensional
// Gauss-Hermite tables, two powers higher on the first centre (room for two
// derivatives) and, for the kinetic energy, two higher on the second, that
// serves every component pair and every derivative component.
//
// d/dA_u of x_A^l exp(-a x_A^2) is 2a x_A^(l+1) exp(...) - l x_A^(l-1)
// exp(...); twice in one direction: 4a^2 x^(l+2) - 2a(2l+1) x^l +
// l(l-1) x^(l-2).
#include "hessian/ovkder2.hpp"

#include "core/errors.hpp"
#include "gradient/dershell.hpp"

#include <algorithm>
#include <array>

namespace zam {

namespace {

constexpr std::int32_t tdim = max_table_power + 1;

struct Tables2 {
    std::array<std::array<double, std::size_t(tdim) * tdim>, 3> t;
    std::int32_t cols = 0;
    double operator()(std::size_t d, std::int32_t i, std::int32_t j) const { return t[d][std::size_t(i * cols + j)]; }
};

// The derivative components (u, v) in the order xx, xy, xz, yy, yz, zz.
constexpr std::array<std::array<std::size_t, 2>, 6> components{{{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}}};

Powers3 selector_powers(std::int32_t mpole)
{
    static constexpr std::array<Powers3, 10> table{{{0, 0, 0},
                                                    {1, 0, 0},
                                                    {0, 1, 0},
                                                    {0, 0, 1},
                                                    {2, 0, 0},
                                                    {1, 1, 0},
                                                    {0, 2, 0},
                                                    {1, 0, 1},
                                                    {0, 1, 1},
                                                    {0, 0, 2}}};
    return mpole >= 0 && mpole <= 9 ? table[std::size_t(mpole)] : table[0];
}

// The six second derivatives (without the pair prefactor) of the component
// pair with bra powers l and ket powers m (all non-negative).
std::array<double, 6> second6(const Tables2& T, double alpha, const std::array<std::int32_t, 3>& l,
                              const std::array<std::int32_t, 3>& m)
{
    std::array<double, 3> s, d, dd;
    for (std::size_t e = 0; e < 3; ++e) {
        const std::int32_t le = l[e], me = m[e];
        s[e] = T(e, le, me);
        d[e] = alpha * T(e, le + 1, me);
        dd[e] = alpha * alpha * T(e, le + 2, me) - alpha * (2 * le + 1) * s[e];
        if (le > 0)
            d[e] -= le * T(e, le - 1, me);
        if (le > 1)
            dd[e] += le * (le - 1) * T(e, le - 2, me);
    }
    return {dd[0] * s[1] * s[2], d[0] * d[1] * s[2], d[0] * s[1] * d[2],
            s[0] * dd[1] * s[2], s[0] * d[1] * d[2], s[0] * s[1] * dd[2]};
}

// The six blocks of one primitive pair (Cartesian counts of the classes).
void ovkprim2(std::int32_t c1, std::int32_t c2, std::int32_t op, std::int32_t mpole, double a, double b, double pref,
              const Vec3& A, const Vec3& B, std::span<double> out)
{
    const auto comp1 = cart_powers(c1);
    const auto comp2 = cart_powers(c2);
    const std::size_t n1 = comp1.size(), n2 = comp2.size();
    const bool kinetic = op == 2;
    const Powers3 pow = kinetic ? Powers3{0, 0, 0} : selector_powers(mpole);
    Tables2 T;
    const std::int32_t imax = class_power(c1) + 2;
    const std::int32_t jmax = class_power(c2) + (kinetic ? 2 : 0);
    T.cols = jmax + 1;
    for (std::size_t e = 0; e < 3; ++e)
        gherm1d(imax, jmax, pow[e], a, b, A[e], B[e], T.t[e]);
    const double alpha = 2.0 * a;
    for (std::size_t i = 0; i < n1; ++i) {
        const std::array<std::int32_t, 3> l{comp1[i][0], comp1[i][1], comp1[i][2]};
        for (std::size_t j = 0; j < n2; ++j) {
            const std::array<std::int32_t, 3> m{comp2[j][0], comp2[j][1], comp2[j][2]};
            std::array<double, 6> v = second6(T, alpha, l, m);
            if (kinetic) {
                // -1/2 nabla^2 on the ket: b(2L+3) S(m) - 2b^2 sum_e S(m+2e)
                // - sum_e m_e(m_e-1)/2 S(m-2e).
                const std::int32_t L = m[0] + m[1] + m[2];
                for (double& x : v)
                    x *= b * (2 * L + 3);
                for (std::size_t e = 0; e < 3; ++e) {
                    auto up = m;
                    up[e] += 2;
                    const auto r = second6(T, alpha, l, up);
                    for (std::size_t c = 0; c < 6; ++c)
                        v[c] -= 2.0 * b * b * r[c];
                    if (m[e] >= 2) {
                        auto down = m;
                        down[e] -= 2;
                        const auto w = second6(T, alpha, l, down);
                        const double f = 0.5 * m[e] * (m[e] - 1);
                        for (std::size_t c = 0; c < 6; ++c)
                            v[c] -= f * w[c];
                    }
                }
            }
            for (std::size_t c = 0; c < 6; ++c)
                out[(c * n1 + i) * n2 + j] = pref * v[c];
        }
    }
}

} // namespace

void ovkder2(std::int64_t ish, std::int64_t jsh, std::int32_t igc, std::int32_t jgc, const BasdatTable& prim,
             std::span<double> result, const InxTable& inx, std::int32_t op, std::int32_t mpole,
             std::int32_t /*unused*/)
{
    const ShellDesc si = dershell(inx, ish, prim.nprims(), "ovkder2");
    const ShellDesc sj = dershell(inx, jsh, prim.nprims(), "ovkder2");
    if (igc < 0 || igc > si.ngc || jgc < 0 || jgc > sj.ngc)
        fatalerr(1, "ovkder2", "general contraction outside the shell", igc, jgc);
    const std::int64_t nci = si.ncart, ncj = sj.ncart, block = nci * ncj;
    if (std::int64_t(result.size()) < 6 * block)
        fatalerr(1, "ovkder2", "integral block too short", std::int64_t(result.size()), 6 * block);
    std::fill(result.begin(), result.begin() + 6 * block, 0.0);
    std::array<double, ovkder2_block_size> pb;
    for (std::int64_t p = std::int64_t(si.first_prim) + 1; p <= si.last_prim; ++p) {
        const DerPrimitive pa = derprimitive(prim, p, si, igc);
        for (std::int64_t q = std::int64_t(sj.first_prim) + 1; q <= sj.last_prim; ++q) {
            const DerPrimitive pq = derprimitive(prim, q, sj, jgc);
            ovkprim2(si.cls, sj.cls, op, mpole, pa.exponent, pq.exponent,
                     derpref(pa.exponent, pq.exponent, pa.centre, pq.centre), pa.centre, pq.centre, pb);
            for (std::int64_t c = 0; c < 6; ++c)
                for (std::int64_t m1 = 0; m1 < nci; ++m1)
                    for (std::int64_t m2 = 0; m2 < ncj; ++m2) {
                        const auto at = std::size_t(c * block + m1 * ncj + m2);
                        result[at] += pa.coef[std::size_t(m1)] * pq.coef[std::size_t(m2)] * pb[at];
                    }
        }
    }
    sphpack(result, 6, si, sj);
}

} // namespace zam
