// Tripos energy and gradient (see tripos_energy.hpp). One evaluator serves
// egtripos and etripos, so the line search sees the energy of the gradient
// runs. Bonded terms are summed raw and halved at the end; bond angles come
// from distances by the law of cosines, as in the parameter set-up.
#include "forcefield/tripos_energy.hpp"

#include "core/units.hpp"
#include "forcefield/bondord.hpp"
#include "forcefield/tripos_tables.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zam {

namespace {

// 180 over the truncated pi of the original code: a straight angle is
// 180.00000000057312 degrees, which stored reference angles rely on.
constexpr double degrees_per_radian = 57.295779513264755;
// Compared with the sines of bend and torsion angles and with the triple product of the
// out-of-plane term. Below it, a bend keeps its energy and loses its gradient, while a torsion or
// out-of-plane term is left out altogether.
constexpr double degenerate = 1e-8;

using Vec = std::array<double, 3>;

// Atom numbers count from 1 and coordinates lie three per atom, so atom 2 starts at index 3.
Vec position(std::span<const double> xyz, std::int64_t atom)
{
    const std::size_t a = static_cast<std::size_t>(3 * (atom - 1));
    return {xyz[a], xyz[a + 1], xyz[a + 2]};
}

Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b)
{
    Vec c;
    crossff(a, b, c);
    return c;
}
Vec scaled(const Vec& a, double f) { return {a[0] * f, a[1] * f, a[2] * f}; }

// Adds factor * v to the three gradient components of one atom. It accumulates, so the caller must
// have zeroed g beforehand.
template <bool Gradient>
void add_grad(std::span<double> g, std::int64_t atom, const Vec& v, double factor)
{
    // The energy-only instance is handed an empty span, so it has to leave before any element is
    // touched.
    if constexpr (!Gradient)
        return;
    const std::size_t a = static_cast<std::size_t>(3 * (atom - 1));
    g[a] += factor * v[0];
    g[a + 1] += factor * v[1];
    g[a + 2] += factor * v[2];
}

// Rounding can push the cosine of a straight angle slightly past 1, where acos and sqrt(1 - c * c)
// would give NaN.
double clamp_cos(double c) { return std::abs(c) > 1.0 ? (c < 0.0 ? -1.0 : 1.0) : c; }

// Distances are filled first because the terms below read them through dist. Loop bounds come from
// ffcount(), so the counts and the arrays in terms must belong to the same set-up run. Since
// bonded sums are halved at the end, each gradient factor below is already the derivative of the
// halved energy.
template <bool Gradient>
void tripos_energy(std::int64_t natoms, double vdwcut, std::int32_t iprint, std::span<const double> xyz,
                   std::span<const std::int32_t> trityp, std::span<const std::int32_t> bondord,
                   std::span<double> distmat, std::span<const double> RIJ, std::span<const double> KIJ,
                   const TriposTerms& terms, double& energy, std::span<double> ffgrad)
{
    const std::int64_t n = natoms;
    const FFCount& count = ffcount();
    if constexpr (Gradient)
        std::fill_n(ffgrad.begin(), 3 * n, 0.0);
    double e_stretch = 0.0, e_bend = 0.0, e_torsion = 0.0, e_oop = 0.0, e_vdw = 0.0;

    // Both triangles are filled, so the bonded terms may ask for a distance with the atoms in
    // either order.
    for (std::int64_t j = 1; j <= n; ++j)
        for (std::int64_t i = 1; i <= n; ++i) {
            const Vec d = sub(position(xyz, i), position(xyz, j));
            ffelem(distmat, n, i, j) = std::sqrt(dot(d, d));
        }
    auto dist = [&](std::int64_t i, std::int64_t j) { return ffelem(std::span<const double>(distmat), n, i, j); };

    // The first index stays the larger one, because RIJ and KIJ hold values in the lower triangle
    // alone.
    for (std::int64_t a = 2; a <= n; ++a)
        for (std::int64_t b = 1; b < a; ++b) {
            const double r = dist(a, b);
            const Vec rab = sub(position(xyz, a), position(xyz, b));
            if (ffelem(bondord, n, a, b) != 0) {
                // The cutoff is for van der Waals pairs: a stretch is never
                // dropped, whatever the cutoff.
                const double k = ffelem(KIJ, n, a, b);
                const double r0 = ffelem(RIJ, n, a, b);
                e_stretch += k * (r - r0) * (r - r0);
                // This is dE/dr over r, because rab has length r. With k = 600, r0 = 1.5 and r =
                // 1.6 the raw sum grows by 6, which is 3 kcal/mol after halving; f is 37.5, and
                // 37.5 * 1.6 gives the slope of 60.
                const double f = k * (r - r0) / r;
                add_grad<Gradient>(ffgrad, a, rab, f);
                add_grad<Gradient>(ffgrad, b, rab, -f);
                continue;
            }
            if (r > vdwcut)
                continue;
            // For a pair without a bond, KIJ holds the well depth instead of a stretch constant.
            // Zero marks a pair that tripair excluded, or one whose types have no depth.
            const double eps = ffelem(KIJ, n, a, b);
            if (eps == 0.0)
                continue;
            // tripair leaves RIJ at 0 for non-bonded pairs, so the contact distance is built here
            // from the two type radii.
            const double radius = tripos::trivdwrad(trityp[static_cast<std::size_t>(a - 1)]) +
                                  tripos::trivdwrad(trityp[static_cast<std::size_t>(b - 1)]);
            const double x = radius / r;
            const double x6 = x * x * x * x * x * x;
            const double x12 = x6 * x6;
            // At r = radius, x is 1 and the term is at its minimum of -eps. This sum is not halved
            // later, so f below is the full derivative, divided once more by r to suit the
            // unnormalised rab.
            e_vdw += eps * (x12 - 2.0 * x6);
            const double f = 12.0 * eps * (x6 - x12) / (r * r);
            add_grad<Gradient>(ffgrad, a, rab, f);
            add_grad<Gradient>(ffgrad, b, rab, -f);
        }

    if (n >= 3)
        for (std::size_t m = 0; m < static_cast<std::size_t>(count.nbend); ++m) {
            // The apex is c, from JBend; a and b are the two ends.
            const std::int64_t a = terms.IBend[m], c = terms.JBend[m], b = terms.KBend[m];
            const double r1 = dist(a, c), r2 = dist(c, b), r3 = dist(a, b);
            const double cosine = clamp_cos((r1 * r1 + r2 * r2 - r3 * r3) / (2.0 * r1 * r2));
            const double theta = std::acos(cosine) * degrees_per_radian;
            const double delta = theta - terms.ThEq[m];
            // The deviation is in degrees, so KTh is per square degree: a constant of 0.02 and a
            // deviation of 10 degrees add 2 here, or 1 kcal/mol after halving.
            e_bend += terms.KTh[m] * delta * delta;
            const double sine = std::sqrt(1.0 - cosine * cosine);
            // The derivative of the angle with respect to its cosine is -1 / sine, which has no
            // finite value for a straight or folded angle. The energy has been added by now, so
            // skipping here affects the gradient alone.
            if (sine < degenerate)
                continue;
            // d cos / d r1, r2, r3, then through the unit bond vectors.
            const double dc1 = (r1 * r1 - r2 * r2 + r3 * r3) / (2.0 * r1 * r1 * r2);
            const double dc2 = (r2 * r2 - r1 * r1 + r3 * r3) / (2.0 * r1 * r2 * r2);
            const double dc3 = -r3 / (r1 * r2);
            // dE/d cos: the 2 from the squared deviation cancels the later halving, and
            // degrees_per_radian turns the acos derivative into degrees.
            const double factor = -terms.KTh[m] * delta * degrees_per_radian / sine;
            const Vec u1 = scaled(sub(position(xyz, a), position(xyz, c)), 1.0 / r1); // d r1 / d a
            const Vec u2 = scaled(sub(position(xyz, b), position(xyz, c)), 1.0 / r2); // d r2 / d b
            const Vec u3 = scaled(sub(position(xyz, a), position(xyz, b)), 1.0 / r3); // d r3 / d a
            // The bend is a function of three distances, so each derivative is added to one atom
            // and subtracted from the other. The contributions therefore sum to zero over the
            // three atoms and exert no net force.
            add_grad<Gradient>(ffgrad, a, u1, factor * dc1);
            add_grad<Gradient>(ffgrad, c, u1, -factor * dc1);
            add_grad<Gradient>(ffgrad, b, u2, factor * dc2);
            add_grad<Gradient>(ffgrad, c, u2, -factor * dc2);
            add_grad<Gradient>(ffgrad, a, u3, factor * dc3);
            add_grad<Gradient>(ffgrad, b, u3, -factor * dc3);
        }

    if (n >= 4) {
        for (std::size_t m = 0; m < static_cast<std::size_t>(count.ntors); ++m) {
            const std::int64_t i1 = terms.ITor[m], i2 = terms.JTor[m], i3 = terms.KTor[m], i4 = terms.LTor[m];
            const double r12 = dist(i1, i2), r13 = dist(i1, i3), r23 = dist(i2, i3), r24 = dist(i2, i4),
                         r34 = dist(i3, i4);
            // c1 and c2 are the cosines of the chain's inner angles at i2 and i3.
            const double c1 = clamp_cos((r12 * r12 + r23 * r23 - r13 * r13) / (2.0 * r12 * r23));
            const double c2 = clamp_cos((r23 * r23 + r34 * r34 - r24 * r24) / (2.0 * r23 * r34));
            const double s1 = std::sqrt(1.0 - c1 * c1), s2 = std::sqrt(1.0 - c2 * c2);
            // When three consecutive atoms lie on a line, one of the two planes is undefined and
            // so is the torsion angle. Y and the norms below would also be close to zero as
            // divisors.
            if (s1 < degenerate || s2 < degenerate)
                continue;
            const Vec va = sub(position(xyz, i2), position(xyz, i1));
            const Vec vb = sub(position(xyz, i3), position(xyz, i2));
            const Vec vc = sub(position(xyz, i4), position(xyz, i3));
            // P and Q are normals to the planes (i1, i2, i3) and (i2, i3, i4). They point the same
            // way when i1 and i4 are on the same side, so phi is 0 for cis and 180 degrees for
            // trans.
            const Vec P = cross(vb, va), Q = cross(vc, vb);
            // Equals |P| * |Q|, since |P| is r12 * r23 * s1 and |Q| is r23 * r34 * s2.
            const double Y = r12 * r23 * r23 * r34 * s1 * s2;
            const double pq = dot(P, Q);
            const double cphi = clamp_cos(pq / Y);
            const double phi = std::acos(cphi);
            // The size of NTor is the multiplicity and its sign selects the phase. With 3 the
            // energy is zero at 60 and 180 degrees; with -2 it is zero at 0 and 180 degrees and
            // highest at 90.
            const std::int32_t p = terms.NTor[m];
            const std::int32_t mult = std::abs(p);
            const double sign = p > 0 ? 1.0 : -1.0;
            const double v = terms.VTor[m];
            e_torsion += v * (1.0 + sign * std::cos(mult * phi));
            // U is sin(mult * phi) / sin(phi) written as a polynomial in cos(phi) for
            // multiplicities 1, 2 and 3. This avoids dividing by sin(phi), which vanishes for
            // planar chains.
            const double U = mult == 1 ? 1.0 : mult == 2 ? 2.0 * cphi : 4.0 * cphi * cphi - 1.0;
            // dE/d cos(phi). The signed p supplies both multiplicity and phase, and the 0.5
            // matches the halving of e_torsion, as there is no square here to cancel it.
            const double factor = 0.5 * v * p * U;
            // d cos(phi) / d P and d Q, then through P = b x a and Q = c x b.
            const double pp = dot(P, P), qq = dot(Q, Q);
            const double norm = std::sqrt(pp * qq);
            Vec gP, gQ;
            for (int x = 0; x < 3; ++x) {
                gP[x] = Q[x] / norm - cphi * P[x] / pp;
                gQ[x] = P[x] / norm - cphi * Q[x] / qq;
            }
            // da, db_ and dc are the derivatives with respect to the bond vectors va, vb and vc.
            // Each vector is the later atom minus the earlier one, so an inner atom receives the
            // difference of two of them and the four contributions sum to zero.
            const Vec da = cross(gP, vb);
            const Vec db_ = sub(cross(va, gP), cross(vc, gQ));
            const Vec dc = cross(vb, gQ);
            add_grad<Gradient>(ffgrad, i1, da, -factor);
            add_grad<Gradient>(ffgrad, i2, sub(da, db_), factor);
            add_grad<Gradient>(ffgrad, i3, sub(db_, dc), factor);
            add_grad<Gradient>(ffgrad, i4, dc, factor);
        }
        // Out-of-plane entries sit behind the torsions in the same arrays. Here ITor is the
        // central atom and the other three are its neighbours.
        for (std::size_t m = static_cast<std::size_t>(count.ntors);
             m < static_cast<std::size_t>(count.ntors + count.ninv); ++m) {
            const std::int64_t i1 = terms.ITor[m], i2 = terms.JTor[m], i3 = terms.KTor[m], i4 = terms.LTor[m];
            const Vec u = sub(position(xyz, i3), position(xyz, i2));
            const Vec v = sub(position(xyz, i4), position(xyz, i2));
            const Vec w = sub(position(xyz, i2), position(xyz, i1));
            const Vec nv = cross(u, v);
            const double t = dot(nv, w);
            // t vanishes when the centre lies in the plane of its neighbours, where energy and
            // gradient are zero anyway. It also vanishes when the neighbours are collinear, so the
            // division by nn is not reached with a zero length.
            if (std::abs(t) < degenerate)
                continue;
            const double nn = std::sqrt(dot(nv, nv));
            // Signed height of i1 over the plane through i2, i3 and i4. A height of 0.1 with
            // constant 480 adds 4.8 to the raw sum, or 2.4 kcal/mol after halving.
            const double d = -t / nn;
            e_oop += terms.VTor[m] * d * d;
            const double factor = terms.VTor[m] * d;
            const Vec nhat = scaled(nv, 1.0 / nn);
            // d(d)/d(nv), then through nv = u x v.
            const Vec gN = scaled(sub(w, scaled(nhat, dot(nhat, w))), -1.0 / nn);
            const Vec du = cross(v, gN);
            const Vec dv = cross(gN, u);
            // Moving the centre along the normal changes d directly. i2 is the origin of u, v and
            // w, so it collects the opposite of what the other three atoms receive.
            add_grad<Gradient>(ffgrad, i1, nhat, factor);
            add_grad<Gradient>(ffgrad, i2, nhat, -factor);
            add_grad<Gradient>(ffgrad, i2, du, -factor);
            add_grad<Gradient>(ffgrad, i2, dv, -factor);
            add_grad<Gradient>(ffgrad, i3, du, factor);
            add_grad<Gradient>(ffgrad, i4, dv, factor);
        }
    }

    energy = e_vdw;
    energy += 0.5 * e_stretch;
    energy += 0.5 * e_bend;
    energy += 0.5 * e_torsion;
    energy += 0.5 * e_oop;
    // The bonded parts are printed halved, so the lines below the total add up to it.
    if (iprint >= 3) {
        const int unit = 6;
        io::write_line(unit, "");
        io::writef(unit, "(A20,F12.8)", " TOTAL ENERGY       ", energy);
        io::writef(unit, "(A20,F12.8)", " Stretching         ", 0.5 * e_stretch);
        io::writef(unit, "(A20,F12.8)", " Bending            ", 0.5 * e_bend);
        io::writef(unit, "(A20,F12.8)", " Out-of-Plane Bend  ", 0.5 * e_oop);
        io::writef(unit, "(A20,F12.8)", " Torsion            ", 0.5 * e_torsion);
        io::writef(unit, "(A20,F12.8)", " VdW energy         ", e_vdw);
    }
}

} // namespace

// ffgrad needs at least 3 * natoms elements; its previous contents are overwritten, not added to.
void egtripos(std::int64_t natoms, double vdwcut, std::int32_t iprint, std::span<const double> xyz,
              std::span<const std::int32_t> trityp, std::span<const std::int32_t> bondord, std::span<double> distmat,
              std::span<const double> RIJ, std::span<const double> KIJ, const TriposTerms& terms, double& energy,
              std::span<double> ffgrad)
{
    tripos_energy<true>(natoms, vdwcut, iprint, xyz, trityp, bondord, distmat, RIJ, KIJ, terms, energy, ffgrad);
}

// Still refills distmat, although no gradient is formed.
void etripos(std::int64_t natoms, double vdwcut, std::int32_t iprint, std::span<const double> xyz,
             std::span<const std::int32_t> trityp, std::span<const std::int32_t> bondord, std::span<double> distmat,
             std::span<const double> RIJ, std::span<const double> KIJ, const TriposTerms& terms, double& energy)
{
    tripos_energy<false>(natoms, vdwcut, iprint, xyz, trityp, bondord, distmat, RIJ, KIJ, terms, energy, {});
}

} // namespace zam
