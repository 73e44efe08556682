// Attraction second-derivative integrals and their Hessian term (see
// natder2.hpp). The primitive step is the Rys quadrature of the first
// derivatives carried one power further on each centre: within a root the
// three directions separate, and each one-dimensional factor is integrated
// exactly by a Gauss-Hermite rule. Differentiating a Gaussian twice gives
// d2/dA2 x_A^l = 4a^2 x_A^(l+2) - 2a(2l+1) x_A^l + l(l-1) x_A^(l-2).
#include "hessian/natder2.hpp"

#include "core/errors.hpp"
#include "gradient/dershell.hpp"
#include "integrals/ecp/ecp_deriv.hpp"
#include "integrals/oneel/boys.hpp"
#include "integrals/oneel/rys_roots.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace zam {

namespace {

constexpr std::int32_t max_power = 5;                        // h shells
constexpr std::int32_t fdim = max_power + 3;                 // powers 0..7 on each centre
constexpr std::int32_t max_roots = (2 * max_power + 4) / 2;  // 7 for two h shells
// The largest table entry has powers 7 + 7 = 14, and an n-point Gauss-Hermite rule is exact up to
// degree 2n - 1, so 8 points are needed (exact to 15).
constexpr std::int32_t max_points = (2 * max_power + 4) / 2 + 1;
// Position of the last point of the 8-point rule. Positions count from 1, which is why the point
// tables in natprim2 have one element more.
constexpr std::int32_t max_positions = hermqd_start[max_points];
// Six components of two h shells with 21 Cartesian functions each, the size before any spherical
// transformation.
constexpr std::int64_t group6 = 6 * 21 * 21;

using RootFactors = std::array<std::array<std::array<double, fdim>, fdim>, max_roots>;

// Direction pair (u, v) of each stored component of AA and BB. The order must stay the same in
// natprim2, which fills the components, and in nathess, which spreads them over H.
constexpr std::array<std::array<std::size_t, 2>, 6> uv{{{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}}};

// Argument and root count go in, and roots and weights come back, through shared state. The
// results in boyscm() must therefore be used before the next call replaces them.
void rys_roots(double T, std::int32_t n)
{
    boyscm().targ = T;
    oneqp().nroot = n;
    if (n < 4)
        rysr123();
    else if (n == 4)
        rysr4();
    else if (n == 5)
        rysr5();
    else
        rysrn();
}

// Row r and column c count from 0, so callers pass 3(A-1) + i with i = 0..2.
inline double& hel(std::span<double> H, std::int64_t na, std::int64_t r, std::int64_t c)
{
    return H[std::size_t(r + 3 * na * c)];
}

} // namespace

// Tabulates one-dimensional factors F[direction][root][i][j] first, then builds every derivative
// as a sum over roots of products of three such factors. The results overwrite AA, BB and AB;
// summing over primitives is left to natder2.
void natprim2(std::int32_t class1, std::int32_t class2, std::int32_t n1, std::int32_t n2, double a, double b,
              double K, const Vec3& A, const Vec3& B, const Vec3& C, std::span<double> AA, std::span<double> BB,
              std::span<double> AB)
{
    const auto comp1 = cart_powers(class1);
    const auto comp2 = cart_powers(class2);
    const std::int32_t LA = class_power(class1), LB = class_power(class2);
    // The tables below have fixed sizes for powers up to max_power + 2, so a higher shell has to
    // stop here before anything is indexed.
    if (LA > max_power || LB > max_power)
        fatalerr(1, "natprim2", "attraction second derivatives of i shells not available", LA, LB);
    const double p = a + b;
    const Vec3 P{(a * A[0] + b * B[0]) / p, (a * A[1] + b * B[1]) / p, (a * A[2] + b * B[2]) / p};
    const double T = p * ((P[0] - C[0]) * (P[0] - C[0]) + (P[1] - C[1]) * (P[1] - C[1]) + (P[2] - C[2]) * (P[2] - C[2]));
    // Two derivatives raise the total degree to LA + LB + 2, which takes (LA + LB + 2)/2 + 1
    // roots. Two s shells need 2, two p shells 3, two h shells 7.
    const std::int32_t nroot = (LA + LB + 4) / 2;
    rys_roots(T, nroot);
    const HermQd& rule = hermqd();
    const BoysCm& roots = boyscm();
    const std::int32_t imax = LA + 2, jmax = LB + 2;
    // Last position of the largest rule used, the one for the table corner (imax, jmax). All
    // smaller rules lie before it.
    const std::int32_t npos = hermqd_start[std::size_t((imax + jmax) / 2 + 1)];
    const double prefactor = 2.0 * std::sqrt(p / std::numbers::pi) * K;

    std::array<RootFactors, 3> F;
    std::array<std::array<double, fdim>, max_positions + 1> wa, pb;
    for (std::int32_t r = 0; r < nroot; ++r) {
        const double u = roots.uroot[std::size_t(r)];
        // For root u the integrand is a Gaussian of exponent p at P times one of exponent pu at C.
        // Together they have exponent p(1 + u) and centre Q: u = 0 leaves Q at P, u = 1 puts it
        // halfway to C.
        const double inv_s = 1.0 / std::sqrt(p * (1.0 + u));
        for (std::size_t d = 0; d < 3; ++d) {
            const double Q = (P[d] + u * C[d]) / (1.0 + u);
            // Runs over the points of all rules up to the largest at once, so that each (i, j)
            // below can pick its own rule without computing powers again.
            for (std::int32_t pos = 1; pos <= npos; ++pos) {
                const double x = Q + rule.abscissa[std::size_t(pos)] * inv_s;
                // The weight sits in power 0 and is carried into every higher power by the
                // recursion, so it enters each product with pb exactly once.
                wa[std::size_t(pos)][0] = rule.weight[std::size_t(pos)];
                pb[std::size_t(pos)][0] = 1.0;
                for (std::int32_t i = 1; i <= imax; ++i)
                    wa[std::size_t(pos)][std::size_t(i)] = wa[std::size_t(pos)][std::size_t(i - 1)] * (x - A[d]);
                for (std::int32_t j = 1; j <= jmax; ++j)
                    pb[std::size_t(pos)][std::size_t(j)] = pb[std::size_t(pos)][std::size_t(j - 1)] * (x - B[d]);
            }
            // Root weight and prefactor go into z alone, because each integral multiplies one
            // factor from each direction; scaling all three would cube them. The derivative
            // formulas are linear in the factors, so the scale passes through them.
            const double scale = d == 2 ? roots.wroot[std::size_t(r)] * prefactor : 1.0;
            auto& f = F[d][std::size_t(r)];
            for (std::int32_t i = 0; i <= imax; ++i)
                for (std::int32_t j = 0; j <= jmax; ++j) {
                    // Smallest rule exact for degree i + j: for i + j = 4 or 5 it has 3 points,
                    // exact to degree 5.
                    const std::int32_t npoint = (i + j) / 2 + 1;
                    // Rule n occupies the n positions that follow hermqd_start[n - 1].
                    const std::int32_t first = hermqd_start[std::size_t(npoint - 1)] + 1;
                    double sum = 0.0;
                    for (std::int32_t pos = first; pos < first + npoint; ++pos)
                        sum += wa[std::size_t(pos)][std::size_t(i)] * pb[std::size_t(pos)][std::size_t(j)];
                    f[std::size_t(i)][std::size_t(j)] = sum * scale;
                }
        }
    }

    const std::int64_t block = std::int64_t(n1) * n2;
    for (std::int32_t m1 = 0; m1 < n1; ++m1) {
        const auto& la = comp1[std::size_t(m1)];
        for (std::int32_t m2 = 0; m2 < n2; ++m2) {
            const auto& lb = comp2[std::size_t(m2)];
            std::array<double, 6> aa{}, bb{};
            std::array<double, 9> ab{};
            for (std::int32_t r = 0; r < nroot; ++r) {
                // Per direction: plain, dA, dB, dA2, dAdB, dB2.
                std::array<std::array<double, 6>, 3> k;
                for (std::size_t d = 0; d < 3; ++d) {
                    const auto& f = F[d][std::size_t(r)];
                    const std::int32_t i = la[d], j = lb[d];
                    // Powers below zero arise for s and p functions, down to i - 2 = -2. Their
                    // multipliers i or i(i - 1) are zero as well, but the index must not reach the
                    // table.
                    const auto t = [&](std::int32_t x, std::int32_t y) {
                        return x < 0 || y < 0 ? 0.0 : f[std::size_t(x)][std::size_t(y)];
                    };
                    // First derivative on B with the power on A left open, since the mixed
                    // derivative needs it at i + 1 and i - 1.
                    const auto db = [&](std::int32_t x) { return 2.0 * b * t(x, j + 1) - j * t(x, j - 1); };
                    k[d][0] = t(i, j);
                    k[d][1] = 2.0 * a * t(i + 1, j) - i * t(i - 1, j);
                    k[d][2] = db(i);
                    // For i = 0 this is 4a^2 x^2 - 2a, for i = 2 it is 4a^2 x^4 - 10a x^2 + 2,
                    // with x measured from A.
                    k[d][3] = 4.0 * a * a * t(i + 2, j) - 2.0 * a * (2 * i + 1) * t(i, j) + i * (i - 1) * t(i - 2, j);
                    // The dA rule applied to the dB factor. It is used only when both derivatives
                    // fall in the same direction.
                    k[d][4] = 2.0 * a * db(i + 1) - i * db(i - 1);
                    k[d][5] = 4.0 * b * b * t(i, j + 2) - 2.0 * b * (2 * j + 1) * t(i, j) + j * (j - 1) * t(i, j - 2);
                }
                // The product of the three directions with the kinds given
                // per direction.
                const auto prod = [&](std::size_t kx, std::size_t ky, std::size_t kz) {
                    return k[0][kx] * k[1][ky] * k[2][kz];
                };
                // With u = v one direction takes the combined kind kuv; otherwise u and v take one
                // first derivative each and the remaining direction stays plain. The xy component
                // of AA is thus k[0][1] k[1][1] k[2][0].
                const auto pick = [&](std::size_t u, std::size_t v, std::size_t ku, std::size_t kv,
                                      std::size_t kuv) {
                    std::array<std::size_t, 3> kind{0, 0, 0};
                    if (u == v)
                        kind[u] = kuv;
                    else {
                        kind[u] = ku;
                        kind[v] = kv;
                    }
                    return prod(kind[0], kind[1], kind[2]);
                };
                for (std::size_t c = 0; c < 6; ++c) {
                    const auto [u, v] = uv[c];
                    aa[c] += pick(u, v, 1, 1, 3);
                    bb[c] += pick(u, v, 2, 2, 5);
                }
                // All nine are needed: dA_x dB_y and dA_y dB_x are different integrals, unlike the
                // two orders of a derivative on one centre.
                for (std::size_t u = 0; u < 3; ++u)
                    for (std::size_t v = 0; v < 3; ++v)
                        ab[3 * u + v] += pick(u, v, 1, 2, 4);
            }
            const std::int64_t e = std::int64_t(m1) * n2 + m2;
            for (std::int64_t c = 0; c < 6; ++c) {
                AA[std::size_t(c * block + e)] = aa[std::size_t(c)];
                BB[std::size_t(c * block + e)] = bb[std::size_t(c)];
            }
            for (std::int64_t c = 0; c < 9; ++c)
                AB[std::size_t(c * block + e)] = ab[std::size_t(c)];
        }
    }
}

// Contracts the natprim2 blocks in Cartesian components and transforms them at the end. The charge
// is used only for screening; the results carry neither its size nor its sign, which nathess
// applies.
void natder2(std::int64_t ish, std::int64_t jsh, std::int32_t igc, std::int32_t jgc, const BasdatTable& prim,
             const InxTable& inx, const Vec3& C, double mZ, std::span<double> AA, std::span<double> BB,
             std::span<double> AB)
{
    const ShellDesc si = dershell(inx, ish, prim.nprims(), "natder2");
    const ShellDesc sj = dershell(inx, jsh, prim.nprims(), "natder2");
    if (igc < 0 || igc > si.ngc || jgc < 0 || jgc > sj.ngc)
        fatalerr(1, "natder2", "general contraction outside the shell", igc, jgc);
    if (class_power(si.cls) > max_power || class_power(sj.cls) > max_power)
        fatalerr(1, "natder2", "attraction second derivatives of i shells not available", si.type, sj.type);
    // Cartesian counts, since contraction comes before the transformation. The buffers need this
    // room even when the final block is smaller.
    const std::int64_t nA = si.ncart, nB = sj.ncart, g = nA * nB;
    if (std::int64_t(std::min({AA.size(), BB.size()})) < 6 * g || std::int64_t(AB.size()) < 9 * g)
        fatalerr(1, "natder2", "integral block too short", std::int64_t(AB.size()), 9 * g);
    // The primitive loop adds, and a shell pair whose primitives are all neglected must still give
    // zeros.
    std::fill_n(AA.begin(), 6 * g, 0.0);
    std::fill_n(BB.begin(), 6 * g, 0.0);
    std::fill_n(AB.begin(), 9 * g, 0.0);
    const double thr1 = rspthr_thr1("natder2");
    // nathess passes minus the charge, so without the absolute value the bound would be negative
    // for a nucleus and the test would drop the pairs.
    const double charge = std::fabs(mZ);
    std::vector<double> pa(std::size_t(6 * g)), pbb(std::size_t(6 * g)), pab(std::size_t(9 * g));
    // first_prim is the last primitive before the shell: first_prim = 3 and last_prim = 6 run over
    // 4, 5 and 6.
    for (std::int64_t p = std::int64_t(si.first_prim) + 1; p <= si.last_prim; ++p) {
        const DerPrimitive ba = derprimitive(prim, p, si, igc);
        for (std::int64_t q = std::int64_t(sj.first_prim) + 1; q <= sj.last_prim; ++q) {
            const DerPrimitive kb = derprimitive(prim, q, sj, jgc);
            const double a = ba.exponent, b = kb.exponent;
            const double K = derpref(a, b, ba.centre, kb.centre);
            if (thr1 > K * charge * std::max(std::sqrt(a), std::sqrt(b)))
                continue;
            natprim2(si.cls, sj.cls, si.ncart, sj.ncart, a, b, K, ba.centre, kb.centre, C, pa, pbb, pab);
            for (std::int64_t m1 = 0; m1 < nA; ++m1)
                for (std::int64_t m2 = 0; m2 < nB; ++m2) {
                    // Coefficients are taken per Cartesian component, so they are applied here and
                    // not as one factor for the whole block.
                    const double c = ba.coef[std::size_t(m1)] * kb.coef[std::size_t(m2)];
                    const std::int64_t e = m1 * nB + m2;
                    for (std::int64_t k = 0; k < 6; ++k) {
                        AA[std::size_t(k * g + e)] += c * pa[std::size_t(k * g + e)];
                        BB[std::size_t(k * g + e)] += c * pbb[std::size_t(k * g + e)];
                    }
                    for (std::int64_t k = 0; k < 9; ++k)
                        AB[std::size_t(k * g + e)] += c * pab[std::size_t(k * g + e)];
                }
        }
    }
    // Must follow the complete contraction, as the loops above index by Cartesian strides.
    // Afterwards nathess reads the blocks with the strides nfun.
    sphpack(AA, 6, si, sj);
    sphpack(BB, 6, si, sj);
    sphpack(AB, 9, si, sj);
}

// Contracts each shell pair's blocks with D and scatters them over the atom blocks of H. With AA,
// BB and AB known, the blocks with C follow: AC = -(AA + AB), CB = -(AB + BB), CC = AA + BB + AB +
// its transpose.
void nathess(bool real_atom, std::int64_t centre, const InxTable& inx, const BasdatTable& prim, const NucTable& nuc,
             std::int64_t na, std::int64_t ncs, std::int64_t /*ncf*/, std::int64_t /*ntri*/,
             std::span<const double> D, std::span<double> H)
{
    if (ncs < 1)
        return;
    if (std::int64_t(H.size()) < 9 * na * na)
        fatalerr(1, "nathess", "Hessian array shorter than the atoms", std::int64_t(H.size()), na);
    // Only a real atom has rows in H. A point charge may stand in a row of the nuclear table
    // beyond na, because its Cc is never used as an index.
    if (real_atom && (centre < 1 || centre > na))
        fatalerr(1, "nathess", "charge centre outside the atoms", centre, na);
    const std::vector<ShellDesc> desc = derbasis(inx, ncs, prim.nprims(), "nathess", std::int64_t(D.size()), 3 * na);
    const auto r = nuc.xyz(centre);
    const Vec3 C{r[0], r[1], r[2]};
    const double s = -nuc.charge(centre);
    std::vector<double> AA(static_cast<std::size_t>(group6)), BB(AA.size()),
        AB(static_cast<std::size_t>(natder2_block_size));
    const std::int64_t Cc = 3 * (centre - 1);
    for_each_shell_pair(desc, [&](std::int64_t ish, std::int32_t igc, std::int64_t jsh, std::int32_t jgc) {
        const ShellDesc& si = desc[std::size_t(ish - 1)];
        const ShellDesc& sj = desc[std::size_t(jsh - 1)];
        natder2(ish, jsh, igc, jgc, prim, inx, C, s, AA, BB, AB);
        // Function counts after sphpack, not the Cartesian counts natder2 works with internally.
        const std::int64_t nfi = si.nfun, nfj = sj.nfun, block = nfi * nfj;
        const std::int64_t A = 3 * (std::int64_t(si.centre) - 1), B = 3 * (std::int64_t(sj.centre) - 1);
        // Adds rather than assigns, since A, B and C may coincide and then several terms meet in
        // one element. If all three are the same real atom, the terms cancel to zero.
        const auto add = [&](std::int64_t row, std::int64_t col, double x) { hel(H, na, row, col) += x; };
        for_each_function_pair(si, igc, sj, jgc, ish == jsh && igc == jgc,
                               [&](std::int64_t a, std::int64_t b, std::size_t at, double weight) {
                                   const double w = weight * D[at] * s;
                                   const std::int64_t e = a * nfj + b;
                                   for (std::int64_t c = 0; c < 6; ++c) {
                                       const auto [u, v] = uv[std::size_t(c)];
                                       const double x = w * AA[std::size_t(c * block + e)];
                                       const double y = w * BB[std::size_t(c * block + e)];
                                       // An off-diagonal component is stored once but belongs at
                                       // (u, v) and (v, u). A diagonal one must be added once
                                       // only, or it would be doubled.
                                       for (int t = 0; t < (u == v ? 1 : 2); ++t) {
                                           const std::int64_t p = std::int64_t(t == 0 ? u : v);
                                           const std::int64_t q = std::int64_t(t == 0 ? v : u);
                                           add(A + p, A + q, x);
                                           add(B + p, B + q, y);
                                           if (real_atom) {
                                               // The AA and BB shares of the blocks that involve C;
                                               // the AB shares follow in the loop over nine
                                               // components.
                                               add(A + p, Cc + q, -x);
                                               add(Cc + q, A + p, -x);
                                               add(B + p, Cc + q, -y);
                                               add(Cc + q, B + p, -y);
                                               add(Cc + p, Cc + q, x + y);
                                           }
                                       }
                                   }
                                   for (std::int64_t u = 0; u < 3; ++u)
                                       for (std::int64_t v = 0; v < 3; ++v) {
                                           const double z = w * AB[std::size_t((3 * u + v) * block + e)];
                                           // Both orders are added even for A = B, where the
                                           // diagonal block needs AB plus its transpose: its xx
                                           // element receives x + y + 2z in total.
                                           add(A + u, B + v, z);
                                           add(B + v, A + u, z);
                                           if (real_atom) {
                                               add(A + u, Cc + v, -z);
                                               add(Cc + v, A + u, -z);
                                               add(Cc + u, B + v, -z);
                                               add(B + v, Cc + u, -z);
                                               // AB and its transpose complete the CC block, so
                                               // that the A, B and C contributions in any row of H
                                               // sum to zero.
                                               add(Cc + u, Cc + v, z);
                                               add(Cc + v, Cc + u, z);
                                           }
                                       }
                               });
    });
}

} // namespace zam
