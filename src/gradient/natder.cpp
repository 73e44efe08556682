// Attraction-derivative integrals (see natder.hpp). The primitive step is a
// Rys quadrature whose one-dimensional factors come from Gauss-Hermite rules,
// the scheme of the potential integrals carried one power higher on each
// centre: d/dA of x_A^l is 2a x_A^(l+1) - l x_A^(l-1), and likewise for B.
#include "gradient/natder.hpp"

#include "core/errors.hpp"
#include "gradient/dershell.hpp"
#include "gradient/forcset.hpp"
#include "integrals/oneel/boys.hpp"
#include "integrals/oneel/rys_roots.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace zam {

namespace {

// The bounds follow from the raised powers. With powers 0..7 on each centre max_class_power is 6,
// and the highest product in one direction has degree 7 + 7 = 14, which takes 14 / 2 + 1 = 8
// quadrature points. Raising the class power resizes all these constants together, but the Hermite
// table must then reach that many points too.
constexpr std::int32_t fdim = max_class_power + 2;                  // powers 0..7 on each centre
constexpr std::int32_t max_roots = (2 * max_class_power + 3) / 2;   // 7 for two i shells
constexpr std::int32_t max_points = (2 * max_class_power + 2) / 2 + 1; // rules up to 8 points
constexpr std::int32_t max_positions = hermqd_start[max_points];

// Factors of one direction for every root: F[r][i][j].
using RootFactors = std::array<std::array<std::array<double, fdim>, fdim>, max_roots>;

// The Rys roots and weights of n roots at T, in boyscm.
void rys_roots(double T, std::int32_t n)
{
    // The solvers take no arguments: T and the root count must be stored in the shared blocks
    // before the call. The results stay in boyscm only until the next call, so two evaluations
    // must not overlap.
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

} // namespace

// At a fixed root the integrand separates into x, y and z, so the method first tabulates
// one-dimensional factors per direction and root, then multiplies them for each pair of
// components. Every one of the 3 nA nB entries is assigned, not added to, so the caller need not
// clear the blocks.
void natprim(std::int32_t classA, std::int32_t classB, double alpha, double beta, double K, const Vec3& A,
             const Vec3& B, std::span<double> outA, std::span<double> outB, const Vec3& S)
{
    const auto compA = cart_powers(classA);
    const auto compB = cart_powers(classB);
    const std::size_t nA = compA.size();
    const std::size_t nB = compB.size();
    if (outA.size() < 3 * nA * nB || outB.size() < 3 * nA * nB)
        fatalerr(1, "natprim", "block array too short", std::int64_t(std::min(outA.size(), outB.size())),
                 std::int64_t(3 * nA * nB));
    const std::int32_t LA = class_power(classA);
    const std::int32_t LB = class_power(classB);
    const double p = alpha + beta;
    const Vec3 P{(alpha * A[0] + beta * B[0]) / p, (alpha * A[1] + beta * B[1]) / p, (alpha * A[2] + beta * B[2]) / p};
    const double T = p * ((P[0] - S[0]) * (P[0] - S[0]) + (P[1] - S[1]) * (P[1] - S[1]) + (P[2] - S[2]) * (P[2] - S[2]));
    // Differentiation raises the total degree to LA + LB + 1, and n roots are exact up to degree
    // 2n - 1 in the Rys variable. For LA = LB = 1 the degree is 3 and (1 + 1 + 3) / 2 = 2 roots
    // suffice.
    const std::int32_t nroot = (LA + LB + 3) / 2;
    rys_roots(T, nroot);

    const HermQd& rule = hermqd();
    const BoysCm& roots = boyscm();
    const std::int32_t imax = LA + 1;
    const std::int32_t jmax = LB + 1;
    const std::int32_t npoint_max = (imax + jmax) / 2 + 1;
    const std::int32_t npos = hermqd_start[std::size_t(npoint_max)];
    const double prefactor = 2.0 * std::sqrt(p / std::numbers::pi) * K;

    std::array<RootFactors, 3> factors;
    std::array<std::array<double, fdim>, max_positions + 1> wa;
    std::array<std::array<double, fdim>, max_positions + 1> pb;
    for (std::int32_t r = 0; r < nroot; ++r) {
        const double u = roots.uroot[std::size_t(r)];
        // The root adds a Gaussian of exponent p u about S to the pair's Gaussian of exponent p
        // about P. Their product has exponent p (1 + u), and this is its length scale for the
        // Hermite abscissas.
        const double inv_s = 1.0 / std::sqrt(p * (1.0 + u));
        for (std::size_t d = 0; d < 3; ++d) {
            // The centre of that product: u = 0 leaves it at P, and a growing u pulls it towards
            // S. With P = 0, S = 1 and u = 1 it lies at 0.5.
            const double Q = (P[d] + u * S[d]) / (1.0 + u);
            // Weighted powers of (x - A) and plain powers of (x - B) at every
            // point of the rules of 1..npoint_max points.
            for (std::int32_t pos = 1; pos <= npos; ++pos) {
                const double x = Q + rule.abscissa[std::size_t(pos)] * inv_s;
                // The quadrature weight enters through power 0 and is carried up by the recursion,
                // so each product of wa and pb holds it exactly once.
                wa[std::size_t(pos)][0] = rule.weight[std::size_t(pos)];
                pb[std::size_t(pos)][0] = 1.0;
                for (std::int32_t i = 1; i <= imax; ++i)
                    wa[std::size_t(pos)][std::size_t(i)] = wa[std::size_t(pos)][std::size_t(i - 1)] * (x - A[d]);
                for (std::int32_t j = 1; j <= jmax; ++j)
                    pb[std::size_t(pos)][std::size_t(j)] = pb[std::size_t(pos)][std::size_t(j - 1)] * (x - B[d]);
            }
            // The root weight and the prefactor belong to the product of three directions, so they
            // go into z alone. Putting them into each direction would cube them.
            const double scale = d == 2 ? roots.wroot[std::size_t(r)] * prefactor : 1.0;
            auto& f = factors[d][std::size_t(r)];
            for (std::int32_t i = 0; i <= imax; ++i)
                for (std::int32_t j = 0; j <= jmax; ++j) {
                    // The smallest rule exact for degree i + j.
                    const std::int32_t npoint = (i + j) / 2 + 1;
                    // Positions count from 1 and the rules lie one after another, so a rule starts
                    // just past the entries of the smaller ones. Degree i + j = 4 gives npoint =
                    // 3, which is exact up to degree 5.
                    const std::int32_t first = hermqd_start[std::size_t(npoint - 1)] + 1;
                    double sum = 0.0;
                    for (std::int32_t pos = first; pos < first + npoint; ++pos)
                        sum += wa[std::size_t(pos)][std::size_t(i)] * pb[std::size_t(pos)][std::size_t(j)];
                    f[std::size_t(i)][std::size_t(j)] = sum * scale;
                }
        }
    }

    for (std::size_t a = 0; a < nA; ++a) {
        const auto& la = compA[a];
        for (std::size_t b = 0; b < nB; ++b) {
            const auto& lb = compB[b];
            std::array<double, 3> sumA{0.0, 0.0, 0.0};
            std::array<double, 3> sumB{0.0, 0.0, 0.0};
            for (std::int32_t r = 0; r < nroot; ++r) {
                std::array<double, 3> s;
                std::array<double, 3> da;
                std::array<double, 3> db;
                for (std::size_t d = 0; d < 3; ++d) {
                    const auto& f = factors[d][std::size_t(r)];
                    const std::size_t i = std::size_t(la[d]);
                    const std::size_t j = std::size_t(lb[d]);
                    s[d] = f[i][j];
                    // For power 0 the lowering term is absent, and the test also keeps the
                    // unsigned i - 1 from wrapping around. For i = 1 the result is 2 alpha f[2][j]
                    // - f[0][j].
                    da[d] = 2.0 * alpha * f[i + 1][j] - (i > 0 ? double(i) * f[i - 1][j] : 0.0);
                    db[d] = 2.0 * beta * f[i][j + 1] - (j > 0 ? double(j) * f[i][j - 1] : 0.0);
                }
                // Moving a centre along one axis changes only that axis's factor. The product must
                // be formed root by root before summing, because the integral is a sum of products
                // and not a product of sums.
                sumA[0] += da[0] * s[1] * s[2];
                sumA[1] += s[0] * da[1] * s[2];
                sumA[2] += s[0] * s[1] * da[2];
                sumB[0] += db[0] * s[1] * s[2];
                sumB[1] += s[0] * db[1] * s[2];
                sumB[2] += s[0] * s[1] * db[2];
            }
            for (std::size_t d = 0; d < 3; ++d) {
                // With nA = nB = 3, direction 1, a = 2 and b = 0 the entry is (1 * 3 + 2) * 3 + 0
                // = 15.
                outA[(d * nA + a) * nB + b] = sumA[d];
                outB[(d * nA + a) * nB + b] = sumB[d];
            }
        }
    }
}

void natder1(std::int64_t ics, std::int64_t jcs, std::int32_t igc, std::int32_t jgc, const BasdatTable& basis,
             std::span<double> dA, std::span<double> dB, const InxTable& inx, const Vec3& S, double q)
{
    const ShellDesc si = dershell(inx, ics, basis.nprims(), "natder1");
    const ShellDesc sj = dershell(inx, jcs, basis.nprims(), "natder1");
    if (igc < 0 || igc > si.ngc || jgc < 0 || jgc > sj.ngc)
        fatalerr(1, "natder1", "general contraction outside the shell", igc, jgc);
    const std::int64_t nA = si.ncart;
    const std::int64_t nB = sj.ncart;
    const std::int64_t size = 3 * nA * nB;
    if (std::int64_t(dA.size()) < size || std::int64_t(dB.size()) < size)
        fatalerr(1, "natder1", "integral block too short", std::int64_t(std::min(dA.size(), dB.size())), size);
    // The primitive loops below accumulate, and a pair block with every primitive neglected must
    // still come out as zeros. Only the Cartesian size in use is cleared, not the whole span.
    std::fill(dA.begin(), dA.begin() + size, 0.0);
    std::fill(dB.begin(), dB.begin() + size, 0.0);

    const double thr1 = derivrun().thr1;
    // The charge serves the neglect test only; the integrals returned are for a unit charge, and
    // natgrad1 multiplies by Z itself. The absolute value keeps a negative charge from failing the
    // test for every pair.
    const double charge = std::fabs(q);
    std::array<double, natder1_block_size> outA;
    std::array<double, natder1_block_size> outB;
    // first_prim is the number before the shell's first primitive, so the range first_prim +
    // 1..last_prim counts from 1.
    for (std::int64_t p = std::int64_t(si.first_prim) + 1; p <= si.last_prim; ++p) {
        const DerPrimitive pa = derprimitive(basis, p, si, igc);
        const double a = pa.exponent;
        const auto& ci = pa.coef;
        for (std::int64_t r = std::int64_t(sj.first_prim) + 1; r <= sj.last_prim; ++r) {
            const DerPrimitive pb = derprimitive(basis, r, sj, jgc);
            const double b = pb.exponent;
            const auto& cj = pb.coef;
            const double K = derpref(a, b, pa.centre, pb.centre);
            if (thr1 > K * charge * std::max(std::sqrt(a), std::sqrt(b)))
                continue;
            natprim(si.cls, sj.cls, a, b, K, pa.centre, pb.centre, outA, outB, S);
            for (std::int64_t d = 0; d < 3; ++d)
                for (std::int64_t m1 = 0; m1 < nA; ++m1) {
                    const double c1 = ci[std::size_t(m1)];
                    for (std::int64_t m2 = 0; m2 < nB; ++m2) {
                        const auto at = std::size_t((d * nA + m1) * nB + m2);
                        const double c = c1 * cj[std::size_t(m2)];
                        dA[at] += c * outA[at];
                        dB[at] += c * outB[at];
                    }
                }
        }
    }
    // The transformation must follow the contraction, since the coefficients apply to Cartesian
    // components. From here on the strides are the nfun of the shells instead of ncart, as
    // natgrad1 indexes them.
    sphpack(dA, 3, si, sj);
    sphpack(dB, 3, si, sj);
}

void natgrad1(std::int64_t iat, const InxTable& inx, const BasdatTable& basis, const NucTable& nuclei, std::int64_t ncs,
              std::span<const double> D, std::span<double> F)
{
    const double Z = nuclei.charge(iat);
    const Vec3 S = nuclei.xyz(iat);
    const std::vector<ShellDesc> desc =
        derbasis(inx, ncs, basis.nprims(), "natgrad1", std::int64_t(D.size()), std::int64_t(F.size()), iat);
    // A centre without charge attracts nothing.
    if (Z == 0.0)
        return;

    std::array<double, natder1_block_size> dA;
    std::array<double, natder1_block_size> dB;
    const std::int64_t fs = 3 * (iat - 1);
    for_each_shell_pair(desc, [&](std::int64_t ics, std::int32_t igc, std::int64_t jcs, std::int32_t jgc) {
        const ShellDesc& si = desc[std::size_t(ics - 1)];
        const ShellDesc& sj = desc[std::size_t(jcs - 1)];
        const std::int64_t nfi = si.nfun;
        const std::int64_t nfj = sj.nfun;
        const std::int64_t fa = 3 * (std::int64_t(si.centre) - 1);
        const std::int64_t fb = 3 * (std::int64_t(sj.centre) - 1);
        natder1(ics, jcs, igc, jgc, basis, dA, dB, inx, S, Z);
        for_each_function_pair(si, igc, sj, jgc, ics == jcs && igc == jgc,
                               [&](std::int64_t a, std::int64_t b, std::size_t at, double weight) {
                                   // The attraction energy carries -Z and the force is minus its
                                   // derivative, so the two signs cancel and the shell centres
                                   // receive a plus.
                                   const double w = Z * weight * D[at];
                                   for (std::int64_t k = 0; k < 3; ++k) {
                                       const auto v = std::size_t((k * nfi + a) * nfj + b);
                                       F[std::size_t(fa + k)] += w * dA[v];
                                       F[std::size_t(fb + k)] += w * dB[v];
                                       // The three additions cancel in total, so no pair creates a
                                       // net force. When both shells sit on nucleus iat, all of
                                       // them land on the same atom and leave it unchanged.
                                       F[std::size_t(fs + k)] -= w * (dA[v] + dB[v]);
                                   }
                               });
    });
}

void natgrad(std::int64_t natoms, const InxTable& inx, const BasdatTable& basis, const NucTable& nuclei,
             std::int64_t ncs, std::span<const double> D, std::span<double> F)
{
    // F is never cleared here or in natgrad1: the nuclei add up on top of whatever the caller
    // already stored.
    for (std::int64_t atom = 1; atom <= natoms; ++atom)
        natgrad1(atom, inx, basis, nuclei, ncs, D, F);
}

} // namespace zam
