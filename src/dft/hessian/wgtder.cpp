// Quadrature-weight derivatives of the XC Hessian (see wgtder.hpp). Inside
// this file atoms and pairs are 0-based: pair (a, b) sits at b N + a.
#include "dft/hessian/wgtder.hpp"

#include "dft/becke.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;
using Vec3 = std::array<double, 3>;

// Below this a cell factor is treated as zero in the ratios s'/s and s''/s,
// and a weight or a cell sum as absent: every division stays finite.
constexpr double tiny = 1.0e-14;

// Packed position of the symmetric element (p, q) in xx, xy, yy, xz, yz, zz.
constexpr std::array<std::array<int, 3>, 3> sym6{{{0, 1, 3}, {1, 2, 4}, {3, 4, 5}}};

// Each cell function is a product of steps s, so the derivative of the product by one nu is the
// product times s'/s, and the second is the product times s''/s. Keeping ratios lets the callers
// differentiate P without rebuilding it with one factor removed.
struct CellRatios {
    double s, t, u; // s(nu), s'(nu)/s, s''(nu)/s
};

// The Becke step s(nu) = (1 - f(f(f(nu))))/2 with f(x) = (3x - x^3)/2, and
// its first two derivatives divided by s.
CellRatios cell_ratios(double nu)
{
    // Example: nu = 0 gives f1 = f2 = f3 = 0 and s = 0.5, with d1 = -1.6875 and d2 = 0, so the
    // ratios are -3.375 and 0. At nu = -1 the step is 1 and both derivatives vanish.
    const double f1 = 1.5 * nu - 0.5 * nu * nu * nu;
    const double f2 = 1.5 * f1 - 0.5 * f1 * f1 * f1;
    const double f3 = 1.5 * f2 - 0.5 * f2 * f2 * f2;
    const double s = 0.5 * (1.0 - f3);
    // The small s itself is still returned and still enters the cell product; only its ratios
    // become zero, so such a pair adds nothing to the derivatives.
    if (s < tiny)
        return {s, 0.0, 0.0};
    const double g = 1.0 - nu * nu, g1 = 1.0 - f1 * f1, g2 = 1.0 - f2 * f2;
    // f'(x) = 1.5 (1 - x^2), so the chain rule through three nested f gives -0.5 * 1.5^3 = -1.6875
    // times the three factors. The three terms of d2 come from differentiating g2, g1 and g in
    // turn.
    const double d1 = -1.6875 * g2 * g1 * g;
    const double d2 = 7.59375 * f2 * g1 * g1 * g * g + 5.0625 * f1 * g2 * g * g + 3.375 * nu * g2 * g1;
    return {s, d1 / s, d2 / s};
}

// Distances of the point from every atom.
void point_distances(const double* r, i64 n, std::span<const double> xyz, double* dist)
{
    for (i64 a = 0; a < n; ++a) {
        const double dx = r[0] - xyz[std::size_t(3 * a)], dy = r[1] - xyz[std::size_t(3 * a + 1)],
                     dz = r[2] - xyz[std::size_t(3 * a + 2)];
        dist[a] = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
}

// The 1/Z that the weight carries; a vanishing cell sum contributes nothing.
double inverse_sum(const double* cell, i64 n)
{
    double z = 0.0;
    for (i64 a = 0; a < n; ++a)
        z += cell[a];
    // With 0 returned, every term the callers scale by 1/Z drops out and only the part from ln P_c
    // remains.
    return z < tiny ? 0.0 : 1.0 / z;
}

// dZ/dX_a = sum over y != a of (P_a T_ay - P_y T_ya) d nu_ay/dX_a.
Vec3 cell_sum_gradient(const double* cell, const double* t, const double* pv, i64 n, i64 a)
{
    Vec3 out{0.0, 0.0, 0.0};
    for (i64 y = 0; y < n; ++y) {
        if (y == a)
            continue;
        // t[y * n + a] is T_ay and t[a * n + y] is T_ya. The minus sign comes from nu_ya = -nu_ay,
        // which holds only if the size adjustments are antisymmetric, a_ya = -a_ay. One pair
        // vector, d nu_ay/dX_a, then serves both cells.
        const double coef = cell[a] * t[y * n + a] - cell[y] * t[a * n + y];
        const double* v = pv + 3 * (y * n + a);
        for (int p = 0; p < 3; ++p)
            out[std::size_t(p)] += coef * v[p];
    }
    return out;
}

} // namespace

// Differentiates nu = mu + a (1 - mu^2) with the point fixed. Mind the argument order: B comes
// before A, and the derivatives in g are those by X_A. The caller supplies mu and rinv, which must
// belong to the same point and pair.
void wgtnuder(double px, double py, double pz, double bx, double by, double bz, double ax, double ay, double az,
              double rinv, double a, double mu, std::span<double> g, std::span<double> h)
{
    const Vec3 pa{px - ax, py - ay, pz - az}, pb{px - bx, py - by, pz - bz};
    const Vec3 d{ax - bx, ay - by, az - bz}; // X_A - X_B
    const double ra = std::sqrt(pa[0] * pa[0] + pa[1] * pa[1] + pa[2] * pa[2]);
    const double rb = std::sqrt(pb[0] * pb[0] + pb[1] * pb[1] + pb[2] * pb[2]);
    // A zero inverse turns the unit vector below into zero and also removes the 1/r_A curvature
    // term, so a point lying on a nucleus gives finite numbers instead of 0/0.
    const double ira = ra > 0.0 ? 1.0 / ra : 0.0, irb = rb > 0.0 ? 1.0 / rb : 0.0;
    Vec3 ua, ub;
    for (std::size_t p = 0; p < 3; ++p) {
        ua[p] = pa[p] * ira;
        ub[p] = pb[p] * irb;
    }
    const double q = rinv, q2 = q * q, q3 = q2 * q, q4 = q2 * q2;
    // mu_AB = (r_A - r_B)/R_AB and its derivatives with respect to X_A, X_B.
    Vec3 dmua, dmub;
    for (std::size_t p = 0; p < 3; ++p) {
        // The first term moves r_A, whose gradient by X_A is -ua; the second moves 1/R_AB, whose
        // gradient by X_A is -d/R^3.
        dmua[p] = -q * ua[p] - mu * q2 * d[p];
        dmub[p] = q * ub[p] + mu * q2 * d[p];
    }
    // This is d nu/d mu. Second derivatives of nu therefore take scale times those of mu, plus d2
    // nu/d mu^2 = -2a times the product of two first derivatives of mu.
    const double scale = 1.0 - 2.0 * a * mu;
    for (std::size_t p = 0; p < 3; ++p)
        g[p] = scale * dmua[p];
    for (std::size_t p = 0; p < 3; ++p)
        for (std::size_t r = 0; r <= p; ++r) {
            const double delta = p == r ? 1.0 : 0.0;
            // The first term is the curvature of r_A, the q3 terms pair the change of r_A with
            // that of 1/R, and the mu term is the curvature of 1/R. The result is symmetric in p
            // and r, so the lower triangle is enough.
            const double aa = q * (delta - ua[p] * ua[r]) * ira + q3 * (ua[p] * d[r] + d[p] * ua[r]) +
                              mu * (3.0 * q4 * d[p] * d[r] - q2 * delta);
            h[std::size_t(sym6[p][r])] = scale * aa - 2.0 * a * dmua[p] * dmua[r];
        }
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t p = 0; p < 3; ++p) {
            const double delta = p == r ? 1.0 : 0.0;
            // No 1/r_A term appears here, because r_A does not depend on X_B nor r_B on X_A. The
            // block is not symmetric in p and r, so all nine values are stored: p = 2, r = 0 goes
            // to h[8], p = 0, r = 2 to h[12].
            const double ab = -q3 * (ua[p] * d[r] + d[p] * ub[r]) + mu * (q2 * delta - 3.0 * q4 * d[p] * d[r]);
            h[6 + 3 * r + p] = scale * ab - 2.0 * a * dmua[p] * dmub[r];
        }
}

// Z is the sum of all cells, and X_a enters P_a through all its pairs but each other P_y through
// one factor. P_a is therefore differentiated through its logarithm and the others directly. The
// pair data must already be filled for every pair of this point.
void wgtzdiag(std::span<const double> cell, std::span<const double> t, std::span<const double> u,
              std::span<const double> pairvec, std::span<const double> pairten, std::span<double> out,
              std::int32_t atom, std::int32_t natoms, std::span<double> dlnp)
{
    const i64 n = natoms, a = atom - 1;
    std::array<double, 6> own{}; // d2 ln P_a / dX_a^2
    Vec3 lna{0.0, 0.0, 0.0};
    std::array<double, 6> others{}; // sum over x != a of d2 P_x / dX_a^2
    for (i64 y = 0; y < n; ++y) {
        if (y == a)
            continue;
        // Pair (a, y) as seen from P_a: nu_ay moves with X_a directly.
        const i64 ay = y * n + a, ya = a * n + y;
        const double* v = pairvec.data() + 3 * ay;
        const double* h = pairten.data() + 15 * ay;
        const double tay = t[std::size_t(ay)], uay = u[std::size_t(ay)];
        for (int p = 0; p < 3; ++p)
            lna[std::size_t(p)] += tay * v[p];
        // P_y depends on X_a through nu_ya = -nu_ay only: d2 P_y = P_y (U v v' - T d2 nu_ay).
        const double ty = t[std::size_t(ya)], uy = u[std::size_t(ya)], py = cell[std::size_t(y)];
        for (int p = 0; p < 3; ++p)
            for (int r = 0; r <= p; ++r) {
                const int k = sym6[std::size_t(p)][std::size_t(r)];
                // The derivative of s'/s is s''/s - (s'/s)^2, hence U - T^2 for a logarithm. The
                // line for the other cells has plain U, since there the cell itself is
                // differentiated.
                own[std::size_t(k)] += (uay - tay * tay) * v[p] * v[r] + tay * h[k];
                others[std::size_t(k)] += py * (uy * v[p] * v[r] - ty * h[k]);
            }
    }
    const double pa = cell[std::size_t(a)];
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r <= p; ++r) {
            const int k = sym6[std::size_t(p)][std::size_t(r)];
            // From d2 P = P (d2 ln P + d ln P d ln P). The outer product needs the gradient summed
            // over all y, so it cannot be formed inside the pair loop.
            out[std::size_t(k)] = pa * (own[std::size_t(k)] + lna[std::size_t(p)] * lna[std::size_t(r)]) +
                                  others[std::size_t(k)];
        }
    for (std::size_t p = 0; p < 3; ++p)
        dlnp[p] = lna[p];
}

// Requires different atoms: with atom_a equal to atom_b the pair (a, b) would be a diagonal
// element, which is never filled. Three groups of cells contribute: P_a, P_b, and every other cell
// through its product of two factors.
void wgtzoff(std::span<const double> cell, std::span<const double> t, std::span<const double> u,
             std::span<const double> pairvec, std::span<const double> pairten, std::span<double> out,
             std::int32_t atom_a, std::int32_t atom_b, std::int32_t natoms)
{
    const i64 n = natoms, a = atom_a - 1, b = atom_b - 1;
    const double* tt = t.data();
    const double* pv = pairvec.data();
    // d ln P_a / dX_a and d ln P_b / dX_b.
    Vec3 la{0.0, 0.0, 0.0}, lb{0.0, 0.0, 0.0};
    for (i64 y = 0; y < n; ++y) {
        if (y != a)
            for (int p = 0; p < 3; ++p)
                la[std::size_t(p)] += tt[y * n + a] * pv[3 * (y * n + a) + p];
        if (y != b)
            for (int p = 0; p < 3; ++p)
                lb[std::size_t(p)] += tt[y * n + b] * pv[3 * (y * n + b) + p];
    }
    const i64 ab = b * n + a, ba = a * n + b;
    const double* va = pv + 3 * ab; // d nu_ab / dX_a
    const double* vb = pv + 3 * ba; // d nu_ba / dX_b
    const double* hab = pairten.data() + 15 * ab + 6;
    const double tab = tt[ab], uab = u[std::size_t(ab)], tba = tt[ba], uba = u[std::size_t(ba)];
    const double pa = cell[std::size_t(a)], pb = cell[std::size_t(b)];
    std::array<double, 9> m{};
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 3; ++r) {
            // d nu_ab/dX_b = -vb, d nu_ba/dX_a = -va, d2 nu_ba/dX_a dX_b = -d2 nu_ab/dX_a dX_b.
            const double mixed = hab[3 * r + p];
            // This is P_a times d2 ln P_a plus the product of its two gradients. X_b reaches P_a
            // through nu_ab alone, so its log gradient by X_b is just -T_ab vb, while the one by
            // X_a is the full sum la.
            const double from_a = pa * (-(uab - tab * tab) * va[p] * vb[r] + tab * mixed - la[std::size_t(p)] * tab * vb[r]);
            const double from_b = pb * (-(uba - tba * tba) * va[p] * vb[r] - tba * mixed - tba * va[p] * lb[std::size_t(r)]);
            m[std::size_t(3 * p + r)] = from_a + from_b;
        }
    // The other cells depend on X_a and X_b through one pair each.
    for (i64 x = 0; x < n; ++x) {
        if (x == a || x == b)
            continue;
        // P_x holds nu_xa and nu_xb in separate factors, so its mixed derivative is P_x T_xa T_xb
        // times the two gradients. Both gradients are minus the stored vectors, and the signs
        // cancel.
        const double coef = cell[std::size_t(x)] * tt[a * n + x] * tt[b * n + x];
        if (coef == 0.0)
            continue;
        const double* wa = pv + 3 * (x * n + a); // d nu_ax / dX_a = -d nu_xa / dX_a
        const double* wb = pv + 3 * (x * n + b);
        for (int p = 0; p < 3; ++p)
            for (int r = 0; r < 3; ++r)
                m[std::size_t(3 * p + r)] += coef * wa[p] * wb[r];
    }
    for (std::size_t k = 0; k < 9; ++k)
        out[k] = m[k];
}

// For each point the pair loop fills the cells, ratios and pair data, then come Z and its
// gradient, then the logarithmic gradients G, and last the Hessian blocks, which use all of these.
// The order matters, as each stage reads the finished arrays of the one before.
void wgtder2(std::int32_t npts, std::span<const double> points, std::span<const double> weights,
             std::span<const std::int32_t> kept, std::int32_t centre, std::int32_t natoms,
             std::span<const double> xyz, std::span<const double> aij, std::span<const double> rdist,
             std::span<double> cell, std::span<double> t, std::span<double> u, std::span<double> pairvec,
             std::span<double> pairten, std::span<const double> edens, std::span<double> wg,
             std::span<double> wh)
{
    const i64 n = natoms, c = centre - 1, n3 = 3 * n;
    // A lone atom has no pairs and its weight does not move, so the outputs stay untouched.
    if (n < 2)
        return;
    // Per call, not per point: distances, dZ/dX and the weight gradients G.
    std::vector<double> local(std::size_t(7 * n));
    // The 7n doubles are split as n distances, 3n components of dZ/dX and 3n components of G.
    double* dist = local.data();
    double* dz = dist + n;
    double* grad = dz + n3;
    for (i64 j = 0; j < npts; ++j) {
        const i64 i = kept[std::size_t(j)] - 1;
        const double w = weights[std::size_t(i)];
        if (std::abs(w) < tiny)
            continue;
        const double* r = points.data() + 3 * i;
        point_distances(r, n, xyz, dist);
        for (i64 a = 0; a < n; ++a)
            cell[std::size_t(a)] = 1.0;
        for (i64 b = 0; b < n; ++b)
            for (i64 a = 0; a < n; ++a) {
                // Both orders of a pair are visited: (a, b) multiplies into P_a and (b, a) into
                // P_b, and the later steps read T and U in both orders.
                if (a == b)
                    continue;
                const std::size_t ab = std::size_t(b * n + a);
                const double mu = (dist[a] - dist[b]) * rdist[ab];
                // Example: distances 1 and 3 with R = 4 give mu = -0.5, and a = 0.2 then gives nu
                // = -0.5 + 0.2 * 0.75 = -0.35.
                const double nu = mu + aij[ab] * (1.0 - mu * mu);
                const CellRatios s = cell_ratios(nu);
                cell[std::size_t(a)] *= s.s;
                t[ab] = s.t;
                u[ab] = s.u;
                const double* xa = xyz.data() + 3 * a;
                const double* xb = xyz.data() + 3 * b;
                wgtnuder(r[0], r[1], r[2], xb[0], xb[1], xb[2], xa[0], xa[1], xa[2], rdist[ab], aij[ab], mu,
                         pairvec.subspan(3 * ab, 3), pairten.subspan(15 * ab, 15));
            }
        const double zinv = inverse_sum(cell.data(), n);
        const double* pv = pairvec.data();
        const double* pt = pairten.data();
        for (i64 a = 0; a < n; ++a) {
            const Vec3 g = cell_sum_gradient(cell.data(), t.data(), pv, n, a);
            for (int p = 0; p < 3; ++p)
                dz[3 * a + p] = g[std::size_t(p)];
        }
        // G_a = d ln P_c/dX_a - dZ/dX_a / Z; P_c sees X_a only through nu_ca.
        double* wgi = wg.data() + n3 * i;
        for (i64 a = 0; a < n; ++a) {
            if (a == c)
                continue;
            const double tca = t[std::size_t(a * n + c)];
            const double* v = pv + 3 * (c * n + a); // d nu_ac / dX_a = -d nu_ca / dX_a
            for (int p = 0; p < 3; ++p) {
                grad[3 * a + p] = -tca * v[p] - zinv * dz[3 * a + p];
                // The weight passed in already contains P_c/Z, so its gradient is simply W times
                // the gradient of its logarithm.
                wgi[3 * a + p] = w * grad[3 * a + p];
            }
        }
        const double ew = edens[std::size_t(i)] * w;
        // The index is 64-bit because the blocks are large: 100 atoms need 90000 doubles per
        // point, and position 30000 already starts at 2.7e9.
        double* whi = wh.data() + 9 * n * n * i;
        std::array<double, 6> diag{};
        std::array<double, 9> off{};
        Vec3 unused{};
        for (i64 b = 0; b < n; ++b) {
            if (b == c)
                continue;
            for (i64 a = 0; a <= b; ++a) {
                if (a == c)
                    continue;
                double block[3][3];
                if (a == b) {
                    wgtzdiag(cell, t, u, pairvec, pairten, diag, std::int32_t(a + 1), natoms, unused);
                    // d2 ln P_c / dX_a^2 through nu_ca alone.
                    const double tca = t[std::size_t(a * n + c)], uca = u[std::size_t(a * n + c)];
                    const double* v = pv + 3 * (c * n + a);
                    const double* h = pt + 15 * (c * n + a);
                    for (int p = 0; p < 3; ++p)
                        for (int q = 0; q < 3; ++q) {
                            const int k = sym6[std::size_t(p)][std::size_t(q)];
                            block[p][q] = (uca - tca * tca) * v[p] * v[q] - tca * h[k] - zinv * diag[std::size_t(k)];
                        }
                } else {
                    wgtzoff(cell, t, u, pairvec, pairten, off, std::int32_t(a + 1), std::int32_t(b + 1), natoms);
                    // ln P_c is a sum over pairs that each involve c and one other atom, so it has
                    // no mixed second derivative in two different atoms. Only the Z term is left.
                    for (int p = 0; p < 3; ++p)
                        for (int q = 0; q < 3; ++q)
                            block[p][q] = -zinv * off[std::size_t(3 * p + q)];
                }
                for (int q = 0; q < 3; ++q)
                    for (int p = 0; p < 3; ++p) {
                        // d2W/W = d2 ln W + G_a G_b, and d2 ln W = d2 ln P_c - d2Z/Z + dZ dZ/Z^2.
                        // The block holds the first two parts of d2 ln W; the last is added here.
                        const double value = block[p][q] + grad[3 * a + p] * grad[3 * b + q] +
                                             zinv * zinv * dz[3 * a + p] * dz[3 * b + q];
                        // Example for three atoms: a = 0, b = 2, p = 1, q = 0 lands at 6 * 9 + 1 =
                        // 55. With a <= b, blocks below the diagonal are not written, but a
                        // diagonal block gets all nine elements.
                        whi[(3 * b + q) * n3 + 3 * a + p] = ew * value;
                    }
            }
        }
    }
}

void wgtder1(std::int32_t npts, std::span<const double> points, std::span<const double> weights,
             std::span<const std::int32_t> kept, std::int32_t centre, std::int32_t natoms,
             std::span<const double> xyz, std::span<const double> aij, std::span<const double> rdist,
             std::span<double> dist, std::span<double> cell, std::span<double> t, std::span<double> mu,
             std::span<double> wg)
{
    const i64 n = natoms, c = centre - 1;
    if (n < 2)
        return;
    for (i64 j = 0; j < npts; ++j) {
        const i64 i = kept[std::size_t(j)] - 1;
        const double w = weights[std::size_t(i)];
        if (std::abs(w) < tiny)
            continue;
        const double* r = points.data() + 3 * i;
        point_distances(r, n, xyz, dist.data());
        for (i64 a = 0; a < n; ++a)
            cell[std::size_t(a)] = 1.0;
        // All of T and mu must be filled before the gradient loop, which needs T in both orders
        // and the complete cell sum.
        for (i64 b = 0; b < n; ++b)
            for (i64 a = 0; a < n; ++a) {
                if (a == b)
                    continue;
                const std::size_t ab = std::size_t(b * n + a);
                mu[ab] = (dist[std::size_t(a)] - dist[std::size_t(b)]) * rdist[ab];
                const CellRatios s = cell_ratios(mu[ab] + aij[ab] * (1.0 - mu[ab] * mu[ab]));
                cell[std::size_t(a)] *= s.s;
                t[ab] = s.t;
            }
        const double zinv = inverse_sum(cell.data(), n);
        const double pc = cell[std::size_t(c)];
        double* wgi = wg.data() + 3 * n * i;
        for (i64 a = 0; a < n; ++a) {
            if (a == c)
                continue;
            const double* xa = xyz.data() + 3 * a;
            const double pa = cell[std::size_t(a)];
            double sum[3] = {0.0, 0.0, 0.0};
            for (i64 b = 0; b < n; ++b) {
                if (b == a)
                    continue;
                const std::size_t ab = std::size_t(b * n + a), ba = std::size_t(a * n + b);
                // The sum collects -G_a, one pair vector at a time. For b = c the T_ca from d ln
                // P_c joins the pair's dZ term, giving (1 - P_c/Z) T_ca + P_a T_ac/Z. With P_c =
                // 0.9, P_a = 0.1 and Z = 1 that is 0.1 T_ca + 0.1 T_ac.
                const double coef = b == c ? (1.0 - pc * zinv) * t[ba] + pa * zinv * t[ab]
                                           : zinv * (pa * t[ab] - cell[std::size_t(b)] * t[ba]);
                // A zero coefficient, common where the steps are saturated, spares the call for
                // the pair vector.
                if (coef == 0.0)
                    continue;
                const double* xb = xyz.data() + 3 * b;
                double gx, gy, gz;
                dwgtvec(r[0], r[1], r[2], xb[0], xb[1], xb[2], xa[0], xa[1], xa[2], rdist[ab], aij[ab], mu[ab], gx,
                        gy, gz);
                sum[0] += coef * gx;
                sum[1] += coef * gy;
                sum[2] += coef * gz;
            }
            // The minus sign turns the collected -G_a back into G_a. This assigns rather than
            // adds, so earlier contents of WG for this atom and point are replaced.
            for (int p = 0; p < 3; ++p)
                wgi[3 * a + p] = -w * sum[p];
        }
    }
}

} // namespace zam
