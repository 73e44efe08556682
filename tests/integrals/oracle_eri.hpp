// Test oracle: two-electron repulsion integrals
//     (ab|cd) = int int g_a(1) g_b(1) 1/r12 g_c(2) g_d(2)
// over Cartesian Gaussian primitives by the McMurchie-Davidson scheme, in
// long double and written independently of the code under test (it uses
// the Hermite coefficients and the Boys series of oracle_oneint.hpp, no
// routine of the program).
//
// A primitive is x_A^i y_A^j z_A^k exp(-a r_A^2), unnormalised. With
// p = a + b, q = c + d, alpha = p q / (p + q):
//   (ab|cd) = 2 pi^(5/2) / (p q sqrt(p + q))
//             sum_{tuv} E^{ab}_{tuv} sum_{t'u'v'} (-1)^(t'+u'+v') E^{cd}_{t'u'v'}
//             R_{t+t', u+u', v+v'}(alpha, P - Q).
//
// Contracted shells take their coefficients as given (no normalisation is
// applied here); their Cartesian components come in the program's order:
// p x, y, z; d xx, yy, zz, xy, xz, yz; f and higher by descending exponent
// of x, then of y.
#pragma once

#include "oracle_oneint.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace oracle {

// Hermite Coulomb integrals R^0_{tuv}(alpha, X, Y, Z) for t + u + v <= L.
class HermiteCoulomb {
public:
    HermiteCoulomb(int L, real alpha, real X, real Y, real Z) : L_(L), dim_(L + 1)
    {
        const std::vector<real> F = boys(L, alpha * (X * X + Y * Y + Z * Z));
        r_.assign(std::size_t(dim_ * dim_ * dim_ * dim_), 0.0L);
        real factor = 1.0L;
        for (int n = 0; n <= L; ++n) {
            r_[idx(n, 0, 0, 0)] = factor * F[std::size_t(n)];
            factor *= -2.0L * alpha;
        }
        for (int sum = 1; sum <= L; ++sum)
            for (int t = 0; t <= sum; ++t)
                for (int u = 0; u <= sum - t; ++u) {
                    const int v = sum - t - u;
                    for (int n = 0; n <= L - sum; ++n) {
                        real value;
                        if (t > 0)
                            value = (t > 1 ? (t - 1) * r_[idx(n + 1, t - 2, u, v)] : 0.0L) +
                                    X * r_[idx(n + 1, t - 1, u, v)];
                        else if (u > 0)
                            value = (u > 1 ? (u - 1) * r_[idx(n + 1, t, u - 2, v)] : 0.0L) +
                                    Y * r_[idx(n + 1, t, u - 1, v)];
                        else
                            value = (v > 1 ? (v - 1) * r_[idx(n + 1, t, u, v - 2)] : 0.0L) +
                                    Z * r_[idx(n + 1, t, u, v - 1)];
                        r_[idx(n, t, u, v)] = value;
                    }
                }
    }

    real get(int t, int u, int v) const { return r_[idx(0, t, u, v)]; }
    int order() const { return L_; }

private:
    std::size_t idx(int n, int t, int u, int v) const { return std::size_t(((n * dim_ + t) * dim_ + u) * dim_ + v); }

    int L_;
    int dim_;
    std::vector<real> r_;
};

// One primitive integral (ab|cd).
inline real eri(const Pow& la, const Pow& lb, const Pow& lc, const Pow& ld, real a, real b, real c, real d,
                const Point& A, const Point& B, const Point& C, const Point& D)
{
    const real p = a + b;
    const real q = c + d;
    const real alpha = p * q / (p + q);
    Point P;
    Point Q;
    for (std::size_t k = 0; k < 3; ++k) {
        P[k] = (a * A[k] + b * B[k]) / p;
        Q[k] = (c * C[k] + d * D[k]) / q;
    }
    std::array<int, 3> bra{};
    std::array<int, 3> ket{};
    int L = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        bra[k] = la[k] + lb[k];
        ket[k] = lc[k] + ld[k];
        L += bra[k] + ket[k];
    }
    const HermiteCoulomb R(L, alpha, P[0] - Q[0], P[1] - Q[1], P[2] - Q[2]);
    const std::array<Hermite1D, 3> Eab = {Hermite1D(la[0], lb[0], a, b, A[0], B[0]),
                                          Hermite1D(la[1], lb[1], a, b, A[1], B[1]),
                                          Hermite1D(la[2], lb[2], a, b, A[2], B[2])};
    const std::array<Hermite1D, 3> Ecd = {Hermite1D(lc[0], ld[0], c, d, C[0], D[0]),
                                          Hermite1D(lc[1], ld[1], c, d, C[1], D[1]),
                                          Hermite1D(lc[2], ld[2], c, d, C[2], D[2])};
    real sum = 0.0L;
    for (int t = 0; t <= bra[0]; ++t)
        for (int u = 0; u <= bra[1]; ++u)
            for (int v = 0; v <= bra[2]; ++v) {
                const real e1 = Eab[0].get(la[0], lb[0], t) * Eab[1].get(la[1], lb[1], u) * Eab[2].get(la[2], lb[2], v);
                if (e1 == 0.0L)
                    continue;
                for (int t2 = 0; t2 <= ket[0]; ++t2)
                    for (int u2 = 0; u2 <= ket[1]; ++u2)
                        for (int v2 = 0; v2 <= ket[2]; ++v2) {
                            const real e2 = Ecd[0].get(lc[0], ld[0], t2) * Ecd[1].get(lc[1], ld[1], u2) *
                                            Ecd[2].get(lc[2], ld[2], v2);
                            const real sign = (t2 + u2 + v2) % 2 == 0 ? 1.0L : -1.0L;
                            sum += e1 * sign * e2 * R.get(t + t2, u + u2, v + v2);
                        }
            }
    return 2.0L * std::pow(pi, 2.5L) / (p * q * std::sqrt(p + q)) * sum;
}

// Cartesian components of angular momentum l in the program's order.
inline std::vector<Pow> cartesian_components(int l)
{
    if (l == 2)
        return {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
    std::vector<Pow> comps;
    for (int x = l; x >= 0; --x)
        for (int y = l - x; y >= 0; --y)
            comps.push_back({x, y, l - x - y});
    return comps;
}

// A contracted shell of angular momentum l: primitives with the given
// exponents and coefficients, unnormalised, at `centre`.
struct ContractedShell {
    int l = 0;
    Point centre{};
    std::vector<real> exps;
    std::vector<real> coefs;
};

// (c1 c2|c3 c4) for one Cartesian component of each shell (0-based
// indices into cartesian_components).
inline real eri_contracted(const ContractedShell& s1, int c1, const ContractedShell& s2, int c2,
                           const ContractedShell& s3, int c3, const ContractedShell& s4, int c4)
{
    const Pow l1 = cartesian_components(s1.l)[std::size_t(c1)];
    const Pow l2 = cartesian_components(s2.l)[std::size_t(c2)];
    const Pow l3 = cartesian_components(s3.l)[std::size_t(c3)];
    const Pow l4 = cartesian_components(s4.l)[std::size_t(c4)];
    real sum = 0.0L;
    for (std::size_t i = 0; i < s1.exps.size(); ++i)
        for (std::size_t j = 0; j < s2.exps.size(); ++j)
            for (std::size_t k = 0; k < s3.exps.size(); ++k)
                for (std::size_t m = 0; m < s4.exps.size(); ++m)
                    sum += s1.coefs[i] * s2.coefs[j] * s3.coefs[k] * s4.coefs[m] *
                           eri(l1, l2, l3, l4, s1.exps[i], s2.exps[j], s3.exps[k], s4.exps[m], s1.centre, s2.centre,
                               s3.centre, s4.centre);
    return sum;
}

// All Cartesian integrals of a shell quartet, position 1 slowest and
// position 4 fastest (the order of an integral block for one quartet).
inline std::vector<real> eri_block(const ContractedShell& s1, const ContractedShell& s2, const ContractedShell& s3,
                                   const ContractedShell& s4)
{
    const int n1 = int(cartesian_components(s1.l).size());
    const int n2 = int(cartesian_components(s2.l).size());
    const int n3 = int(cartesian_components(s3.l).size());
    const int n4 = int(cartesian_components(s4.l).size());
    std::vector<real> block;
    block.reserve(std::size_t(n1 * n2 * n3 * n4));
    for (int i1 = 0; i1 < n1; ++i1)
        for (int i2 = 0; i2 < n2; ++i2)
            for (int i3 = 0; i3 < n3; ++i3)
                for (int i4 = 0; i4 < n4; ++i4)
                    block.push_back(eri_contracted(s1, i1, s2, i2, s3, i3, s4, i4));
    return block;
}

} // namespace oracle
