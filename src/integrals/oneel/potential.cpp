// Potential integrals by Rys quadrature (see potential.hpp). Fills the
// shared factor area xyzint and sums it; all scratch is fixed-size.
#include "integrals/oneel/potential.hpp"

#include "core/errors.hpp"
#include "integrals/oneel/boys.hpp"
#include "integrals/oneel/rys_roots.hpp"

#include <cmath>
#include <cstddef>
#include <numbers>

namespace zam {

namespace {

// Rules of 1..7 points serve every pair of classes up to i: (6 + 6 + 2)/2.
constexpr std::int32_t max_rule_points = (2 * max_class_power + 2) / 2;
// A rule of n points takes n positions, so the rules of 1 to 7 points need 7 * 8 / 2 = 28.
// PowerTable has one row more because positions count from 1.
constexpr std::int32_t max_positions = max_rule_points * (max_rule_points + 1) / 2;

using PowerTable = std::array<std::array<double, max_class_power + 1>, max_positions + 1>;

} // namespace

// The number of roots and the roots themselves come from shared state, so oneqp and boyscm must
// already be filled for the current T when this is called.
void rysxyz(std::int32_t c1, std::int32_t c2, double f, double zeta, const Vec3& P, const Vec3& A, const Vec3& B,
            const Vec3& C)
{
    const std::int32_t l1 = class_power(c1);
    const std::int32_t l2 = class_power(c2);
    const std::int32_t nroot = oneqp().nroot;
    if (nroot < 1 || nroot > xyz_max_roots)
        fatalerr(1, "rysxyz", "number of roots outside 1..9", nroot, xyz_max_roots);
    // The highest degree is l1 + l2, which needs (l1 + l2)/2 + 1 points. Powers 2 and 1 give m = 2
    // and npos = 3, covering the rules of one and two points.
    const std::int32_t m = (l1 + l2 + 2) / 2;
    const std::int32_t npos = m * (m + 1) / 2;
    const HermQd& rule = hermqd();
    const BoysCm& roots = boyscm();
    XyzInt& area = xyzint();
    const double prefactor = 2.0 * std::sqrt(zeta / std::numbers::pi) * f;

    // Weighted powers w_j (x_j - A)^p and plain powers (x_j - B)^q of every
    // point of the rules of 1..m points, formed once per root and shared by
    // all (p, q).
    std::array<PowerTable, 3> wa;
    // Neither table is initialised. Only positions 1..npos and powers up to l1 and l2 are written,
    // and the sums below stay within them.
    std::array<PowerTable, 3> pb;
    for (std::int32_t r = 0; r < nroot; ++r) {
        const double u = roots.uroot[std::size_t(r)];
        const double zeta_r = zeta * (1.0 + u);
        const double inv_s = 1.0 / std::sqrt(zeta_r);
        const double weight_r = roots.wroot[std::size_t(r)] * prefactor;
        for (std::size_t d = 0; d < 3; ++d) {
            // Q is the mean of P and C weighted 1 to u: zeta = 2, u = 0.5, P = 0 and C = 3 give
            // zeta_r = 3 and Q = 1. A small root stays near P, a large one moves towards C.
            const double Q = (zeta * P[d] + zeta * u * C[d]) / zeta_r;
            for (std::int32_t pos = 1; pos <= npos; ++pos) {
                const double x = Q + rule.abscissa[std::size_t(pos)] * inv_s;
                const double xa = x - A[d];
                const double xb = x - B[d];
                auto& wrow = wa[d][std::size_t(pos)];
                auto& prow = pb[d][std::size_t(pos)];
                // The quadrature weight enters through wa alone, so each product of wa and pb
                // carries it exactly once.
                wrow[0] = rule.weight[std::size_t(pos)];
                for (std::int32_t p = 1; p <= l1; ++p)
                    wrow[std::size_t(p)] = wrow[std::size_t(p - 1)] * xa;
                prow[0] = 1.0;
                for (std::int32_t q = 1; q <= l2; ++q)
                    prow[std::size_t(q)] = prow[std::size_t(q - 1)] * xb;
            }
        }
        for (std::int32_t p = 0; p <= l1; ++p) {
            for (std::int32_t q = 0; q <= l2; ++q) {
                // The smallest rule that is exact for degree p + q.
                const std::int32_t npoint = (p + q) / 2 + 1;
                // An n-point rule is exact to degree 2n - 1. For p = 2 and q = 1 the degree is 3,
                // so two consecutive positions suffice.
                const std::int32_t first = hermqd_start[std::size_t(npoint - 1)] + 1;
                std::array<double, 3> sum{0.0, 0.0, 0.0};
                for (std::size_t d = 0; d < 3; ++d)
                    for (std::int32_t pos = first; pos < first + npoint; ++pos)
                        sum[d] += wa[d][std::size_t(pos)][std::size_t(p)] * pb[d][std::size_t(pos)][std::size_t(q)];
                const auto k = std::size_t(XyzInt::at(q, p, r));
                area.x[k] = sum[0];
                area.y[k] = sum[1];
                area.z[k] = sum[2] * weight_r;
            }
        }
    }
}

void rysnuc(std::int32_t c1, std::int32_t c2, double a, double b, double f, const Vec3& A, const Vec3& B,
            const Vec3& C, std::span<double> out)
{
    // The n-point Rys rule must cover degree l1 + l2 in t^2, again 2n - 1 at most. Powers 3 and 3
    // give n = 4, powers 6 and 6 give n = 7.
    const std::int32_t nroot = (class_power(c1) + class_power(c2) + 2) / 2;
    // Stored before the root routines run, because rysr123 and rysrn read it, as does rysxyz
    // afterwards.
    oneqp().nroot = nroot;
    const double zeta = a + b;
    Vec3 P;
    double t = 0.0;
    for (std::size_t d = 0; d < 3; ++d) {
        P[d] = (a * A[d] + b * B[d]) / zeta;
        t += (P[d] - C[d]) * (P[d] - C[d]);
    }
    // T must be in place before a root routine is called. It is zero when C coincides with P,
    // which the rules accept.
    boyscm().targ = zeta * t;
    if (nroot <= 3)
        rysr123();
    else if (nroot == 4)
        rysr4();
    else if (nroot == 5)
        rysr5();
    else
        rysrn();
    rysxyz(c1, c2, f, zeta, P, A, B, C);
    xyzsum(c1, c2, out);
}

} // namespace zam
