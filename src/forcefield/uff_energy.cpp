// UFF energy and gradient (see uff_energy.hpp). One evaluator serves both
// eguff and euff, so the energy-only line search sees exactly the energy
// of the gradient runs; bond angles come from distances by the law of
// cosines.
#include "forcefield/uff_energy.hpp"

#include "core/errors.hpp"
#include "core/units.hpp"
#include "forcefield/bondord.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zam {

namespace {

// Sums the stretch, van der Waals, bend, torsion and inversion terms of one geometry and, if
// asked, their Cartesian gradient. evaluate first refills distmat, from which the pair, bend and
// torsion terms then take their distances. RIJ and KIJ hold bond or van der Waals parameters
// depending on the pair, so bondord must be the matrix they were set up with. The term lists and
// the shared counts of ffcount() must likewise be built for this molecule beforehand. eguff and
// euff combine the returned parts into the total.
constexpr double degenerate = 1e-8;
// Half of the truncated pi of the original code.
constexpr double half_pi = 1.570796326789895;

using Vec = std::array<double, 3>;

Vec position(std::span<const double> xyz, std::int64_t atom)
{
    const std::size_t a = static_cast<std::size_t>(3 * (atom - 1));
    return {xyz[a], xyz[a + 1], xyz[a + 2]};
}

// The result points from b to a, and the signs of the gradient terms depend on this direction.
Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b)
{
    Vec c;
    crossff(a, b, c);
    return c;
}

// Adds to what is already there, so the terms can contribute in any order once the gradient has
// been zeroed.
void add_grad(std::span<double> g, std::int64_t atom, const Vec& v, double factor)
{
    const std::size_t a = static_cast<std::size_t>(3 * (atom - 1));
    g[a] += factor * v[0];
    g[a + 1] += factor * v[1];
    g[a + 2] += factor * v[2];
}

// Rounding can push a computed cosine slightly past 1 for straight or planar geometries, and acos
// or sqrt(1 - c * c) would then return NaN.
double clamp_cos(double c) { return std::abs(c) > 1.0 ? (c < 0.0 ? -1.0 : 1.0) : c; }

// Reached only from the gradient branches of evaluate, which is why the name eguff is fixed.
[[noreturn]] void execution_error() { fatalerr(1, "eguff", "execution error", 0, 0); }

// The stretch part is the sum of k (r - r0)^2 without the factor 1/2; whoever uses it has to halve
// it. The other parts are final.
struct Parts {
    double stretch = 0.0, vdw = 0.0, bend = 0.0, torsion = 0.0, inversion = 0.0;
};

// With Gradient false, g is never touched and may be an empty span. The energy statements are
// shared by both versions, so a change to a term must be matched in its derivative.
template <bool Gradient>
Parts evaluate(std::int64_t n, double vdwcut, std::span<const double> xyz, std::span<const std::int32_t> bondord,
               std::span<double> distmat, std::span<const double> RIJ, std::span<const double> KIJ,
               const UffTerms& t, std::span<double> g)
{
    const FFCount& count = ffcount();
    Parts e;
    if constexpr (Gradient)
        std::fill_n(g.begin(), 3 * n, 0.0);
    for (std::int64_t i = 1; i <= n; ++i) {
        ffelem(distmat, n, i, i) = 0.0;
        for (std::int64_t j = 1; j < i; ++j) {
            const Vec d = sub(position(xyz, i), position(xyz, j));
            const double r = std::sqrt(dot(d, d));
            ffelem(distmat, n, i, j) = r;
            ffelem(distmat, n, j, i) = r;
        }
    }
    auto dist = [&](std::int64_t i, std::int64_t j) { return ffelem(std::span<const double>(distmat), n, i, j); };

    for (std::int64_t a = 2; a <= n; ++a)
        for (std::int64_t b = 1; b < a; ++b) {
            const double r = dist(a, b);
            if (ffelem(bondord, n, b, a) != 0) {
                // The cutoff is for van der Waals pairs: a stretched bond is
                // never dropped, whatever the cutoff.
                const double k = ffelem(KIJ, n, b, a), r0 = ffelem(RIJ, n, b, a);
                e.stretch += k * (r - r0) * (r - r0);
                // The derivative belongs to the halved energy. With k = 700, r0 = 1.5 and r = 1.6
                // the sum above grows by 7, which counts as 3.5, and the slope is 700 * 0.1 = 70.
                // The division by r turns rab into a unit vector.
                if constexpr (Gradient) {
                    const Vec rab = sub(position(xyz, a), position(xyz, b));
                    const double f = k * (r - r0) / r;
                    add_grad(g, a, rab, f);
                    add_grad(g, b, rab, -f);
                }
                continue;
            }
            if (r > vdwcut)
                continue;
            const double depth = ffelem(KIJ, n, b, a);
            // uffpair stores depth 0 for pairs that share a bonded neighbour, which removes them
            // from the van der Waals sum.
            if (depth == 0.0)
                continue;
            const double u = ffelem(RIJ, n, b, a) / r;
            const double u2 = u * u;
            const double u6 = u2 * u2 * u2;
            const double u12 = u6 * u6;
            // The minimum lies at r = RIJ, where u = 1 and the term is 1 - 2 = -1 times the depth.
            e.vdw += depth * (u12 - 2.0 * u6);
            if constexpr (Gradient) {
                const Vec rab = sub(position(xyz, a), position(xyz, b));
                // One division by r comes from the derivative, the other makes rab a unit vector.
                // The factor is zero at r = RIJ, where u6 equals u12.
                const double f = 12.0 * depth * (u6 - u12) / (r * r);
                add_grad(g, a, rab, f);
                add_grad(g, b, rab, -f);
            }
        }

    if (n >= 3)
        for (std::size_t m = 0; m < static_cast<std::size_t>(count.nbend); ++m) {
            const std::int64_t i = t.IBend[m], j = t.JBend[m], k = t.KBend[m];
            const double rij = dist(i, j), rjk = dist(j, k), rik = dist(i, k);
            // Cosine of the angle at the middle atom j. Three equal distances give 0.5, that is 60
            // degrees.
            const double c = clamp_cos((rij * rij - rik * rik + rjk * rjk) / (2.0 * rij * rjk));
            const std::int32_t form = t.NB[m];
            const double b3 = t.B3[m];
            // Form 0 is the general cosine series, form 1 has its minimum at 180 degrees, and a
            // higher form n is periodic: form 3 is zero at 120 degrees because cos(360) = 1.
            if (form == 0) {
                const double cos2 = std::cos(2.0 * std::acos(c));
                e.bend += b3 * (t.C0[m] + t.C1[m] * c + t.C2[m] * cos2);
            } else if (form == 1) {
                e.bend += b3 * (1.0 + c);
            } else {
                const double nb = static_cast<double>(form);
                e.bend += b3 / (nb * nb) * (1.0 - std::cos(nb * std::acos(c)));
            }
            if constexpr (Gradient) {
                // The energy of a straight bend has been added already; only its gradient is
                // skipped. Form 1 needs no such exit, as its derivative with respect to c is
                // constant.
                if (form != 1 && std::sqrt(1.0 - c * c) < degenerate)
                    continue;
                double dedc = 0.0;
                // Derivatives are taken with respect to c, with cos(n theta) written as a
                // polynomial in c, so no division by the sine occurs. For form 3, cos(3 theta) =
                // 4c^3 - 3c leads to -(b3 / 3)(4c^2 - 1). A new form needs a case here as well as
                // an energy.
                switch (form) {
                case 0: dedc = b3 * (t.C1[m] + 4.0 * t.C2[m] * c); break;
                case 1: dedc = b3; break;
                case 3: dedc = -(b3 / 3.0) * (4.0 * c * c - 1.0); break;
                case 4: dedc = -b3 * (2.0 * c * c * c - c); break;
                default: execution_error();
                }
                // dc/d(rij, rjk, rik), then through the unit bond vectors.
                const double dc_ij = (rij * rij - rjk * rjk + rik * rik) / (2.0 * rij * rij * rjk);
                const double dc_jk = (rjk * rjk - rij * rij + rik * rik) / (2.0 * rij * rjk * rjk);
                // For sides 3, 4 and 5 the cosine is 0 and this slope is -5/12: lengthening rik
                // opens the angle.
                const double dc_ik = -rik / (rij * rjk);
                const Vec xi = position(xyz, i), xj = position(xyz, j), xk = position(xyz, k);
                const Vec uij = sub(xi, xj), ujk = sub(xk, xj), uik = sub(xi, xk);
                // Each distance contributes equal and opposite amounts to its two atoms, so the
                // bend adds no net force.
                add_grad(g, i, uij, dedc * dc_ij / rij);
                add_grad(g, j, uij, -dedc * dc_ij / rij);
                add_grad(g, k, ujk, dedc * dc_jk / rjk);
                add_grad(g, j, ujk, -dedc * dc_jk / rjk);
                add_grad(g, i, uik, dedc * dc_ik / rik);
                add_grad(g, k, uik, -dedc * dc_ik / rik);
            }
        }

    if (n >= 4) {
        for (std::size_t m = 0; m < static_cast<std::size_t>(count.ntors); ++m) {
            const std::int64_t i = t.ITor[m], j = t.JTor[m], k = t.KTor[m], l = t.LTor[m];
            const double rij = dist(i, j), rjk = dist(j, k), rik = dist(i, k), rkl = dist(k, l),
                         rjl = dist(j, l);
            const double c1 = clamp_cos((rij * rij + rjk * rjk - rik * rik) / (2.0 * rij * rjk));
            const double c2 = clamp_cos((rjk * rjk + rkl * rkl - rjl * rjl) / (2.0 * rjk * rkl));
            const double s1 = std::sqrt(1.0 - c1 * c1), s2 = std::sqrt(1.0 - c2 * c2);
            // With three atoms in a line the dihedral angle is undefined and P or Q vanishes.
            // Energy and gradient are both dropped, unlike for bends.
            if (s1 < degenerate || s2 < degenerate)
                continue;
            const Vec va = sub(position(xyz, j), position(xyz, i));
            const Vec vb = sub(position(xyz, k), position(xyz, j));
            const Vec vc = sub(position(xyz, l), position(xyz, k));
            const Vec P = cross(vb, va), Q = cross(vc, vb);
            const double pq = dot(P, Q);
            // The bracketed products are the lengths of P and Q, so this is the cosine between the
            // two plane normals: 1 for cis and -1 for trans.
            const double cphi = clamp_cos(pq / ((rij * rjk * s1) * (rjk * rkl * s2)));
            const std::int32_t periodicity = t.NT[m];
            const double b4 = t.B4[m], cosd = t.CosD[m];
            e.torsion += b4 * (1.0 - cosd * std::cos(static_cast<double>(periodicity) * std::acos(cphi)));
            if constexpr (Gradient) {
                double dcos = 0.0;
                // These are the derivatives of cos(n phi) with respect to cos(phi), again as
                // polynomials, which stay finite for planar torsions where sin(phi) is 0.
                switch (periodicity) {
                case 2: dcos = 4.0 * cphi; break;
                case 3: dcos = 12.0 * cphi * cphi - 3.0; break;
                case 6: dcos = 12.0 * cphi * (16.0 * cphi * cphi * (cphi * cphi - 1.0) + 3.0); break;
                default: execution_error();
                }
                const double factor = -b4 * cosd * dcos;
                // d cos(phi) / d P and d Q, then through P = vb x va and Q = vc x vb.
                const double pp = dot(P, P), qq = dot(Q, Q);
                const double norm = std::sqrt(pp * qq);
                Vec gP, gQ;
                for (std::size_t x = 0; x < 3; ++x) {
                    gP[x] = Q[x] / norm - cphi * P[x] / pp;
                    gQ[x] = P[x] / norm - cphi * Q[x] / qq;
                }
                // da, db and dc are the derivatives with respect to va, vb and vc. Each vector is
                // a difference of two positions, so its derivative enters one atom with plus and
                // the other with minus, and the four contributions cancel in total.
                const Vec da = cross(gP, vb);
                const Vec db = sub(cross(va, gP), cross(vc, gQ));
                const Vec dc = cross(vb, gQ);
                add_grad(g, i, da, -factor);
                add_grad(g, j, sub(da, db), factor);
                add_grad(g, k, sub(db, dc), factor);
                add_grad(g, l, dc, factor);
            }
        }
        for (std::size_t m = 0; m < static_cast<std::size_t>(count.ninv); ++m) {
            const std::int64_t i = t.IInv[m], j = t.JInv[m], k = t.KInv[m], l = t.LInv[m];
            const Vec xi = position(xyz, i);
            const Vec u = sub(position(xyz, j), xi), w = sub(position(xyz, k), xi);
            const Vec v = sub(position(xyz, l), xi);
            // Normal of the plane through the centre i and atoms j and k. c is the cosine between
            // it and the bond to l, so s is the cosine of the angle of that bond out of the plane,
            // and 1 - 2c^2 is the cosine of twice that angle.
            const Vec nv = cross(u, w);
            const double nn = std::sqrt(dot(nv, nv)), vv = std::sqrt(dot(v, v));
            const double c = clamp_cos(dot(nv, v) / (nn * vv));
            const double s = std::sqrt(1.0 - c * c);
            const double b5 = t.B5[m];
            // Counted also with L in the plane: dropping it there would make
            // the energy jump by B5 (S0 + S1 + S2) at P, As, Sb and Bi.
            e.inversion += b5 * (t.S0[m] + t.S1[m] * s + t.S2[m] * (1.0 - 2.0 * c * c));
            if constexpr (Gradient) {
                // In the plane the gradient is zero; with L along the normal
                // (s = 0) the energy has a cusp and no derivative.
                if (std::abs(half_pi - std::acos(c)) < degenerate || s < degenerate)
                    continue;
                // The S1 part uses ds/dc = -c / s, hence the exit above for small s.
                const double dedc = -b5 * (4.0 * t.S2[m] * c + t.S1[m] * c / s);
                Vec gn, gv;
                for (std::size_t x = 0; x < 3; ++x) {
                    gn[x] = v[x] / (nn * vv) - c * nv[x] / (nn * nn);
                    gv[x] = nv[x] / (nn * vv) - c * v[x] / (vv * vv);
                }
                // du, dw and gv are the derivatives for the bonds to j, k and l; the centre takes
                // the negative of all three.
                const Vec du = cross(w, gn);
                const Vec dw = cross(gn, u);
                add_grad(g, j, du, dedc);
                add_grad(g, k, dw, dedc);
                add_grad(g, l, gv, dedc);
                add_grad(g, i, du, -dedc);
                add_grad(g, i, dw, -dedc);
                add_grad(g, i, gv, -dedc);
            }
        }
    }
    return e;
}

void print_breakdown(double total, const Parts& e)
{
    const int unit = 6;
    io::write_line(unit, "");
    io::writef(unit, "(A20,F15.8)", " TOTAL ENERGY       ", total);
    // Halved as in the total, so that the printed parts add up to the first line.
    io::writef(unit, "(A20,F15.8)", " Stretching         ", 0.5 * e.stretch);
    io::writef(unit, "(A20,F15.8)", " Bending            ", e.bend);
    io::writef(unit, "(A20,F15.8)", " Out-of-Plane Bend  ", e.inversion);
    io::writef(unit, "(A20,F15.8)", " Torsion            ", e.torsion);
    io::writef(unit, "(A20,F15.8)", " VdW energy         ", e.vdw);
}

} // namespace

void eguff(std::int64_t natoms, double vdwcut, std::int32_t iprint, std::span<const double> xyz,
           std::span<const std::int32_t> /*ufftyp*/, std::span<const std::int32_t> bondord, std::span<double> distmat,
           std::span<const double> RIJ, std::span<const double> KIJ, const UffTerms& terms, double& energy,
           std::span<double> ffgrad)
{
    const Parts e = evaluate<true>(natoms, vdwcut, xyz, bondord, distmat, RIJ, KIJ, terms, ffgrad);
    energy = e.inversion;
    energy += e.torsion;
    energy += e.bend;
    // The factor 1/2 of the harmonic stretch is applied here, and the bond gradient in evaluate
    // already assumes it.
    energy += 0.5 * e.stretch;
    energy += e.vdw;
    if (iprint >= 3)
        print_breakdown(energy, e);
}

void euff(std::int64_t natoms, double vdwcut, std::int32_t iprint, std::span<const double> xyz,
          std::span<const std::int32_t> /*ufftyp*/, std::span<const std::int32_t> bondord, std::span<double> distmat,
          std::span<const double> RIJ, std::span<const double> KIJ, const UffTerms& terms, double& energy)
{
    // distmat is refilled in this call too, so it always matches the geometry evaluated last.
    const Parts e = evaluate<false>(natoms, vdwcut, xyz, bondord, distmat, RIJ, KIJ, terms, {});
    energy = 0.5 * e.stretch;
    energy += e.vdw;
    energy += e.bend;
    energy += e.torsion;
    energy += e.inversion;
    if (iprint >= 3)
        print_breakdown(energy, e);
}

} // namespace zam
