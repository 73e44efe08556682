// The physics of the atomic SCF (see atomscf.hpp): one-electron integrals,
// densities with damping, the two-electron matrices with the energy, and
// the closed- and open-shell Fock operators with Roothaan's coupling terms.
// Two-electron integrals are never stored: each Fock build recomputes them
// from the primitives.
#include "scf/atomic/atomscf.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

namespace {

using i64 = std::int64_t;

// Exchange weights w_k(l, l') = (l k l'; 0 0 0)^2 / 2 and the order of the
// open-shell coefficients: pairs l >= l', k = l - l' .. l + l' in steps of 2.
constexpr std::array<double, 20> exchange_weight{
    0.5,                                                           // s s 0
    0.16666666667,                                                 // p s 1
    0.16666666667, 0.066666666667,                                 // p p 0 2
    0.1,                                                           // d s 2
    0.066666666667, 0.042857142857,                                // d p 1 3
    0.1, 0.028571428571, 0.028571428571,                           // d d 0 2 4
    0.071428571429,                                                // f s 3
    0.042857142857, 0.031746031746,                                // f p 2 4
    0.042857142857, 0.019047619048, 0.021645021645,                // f d 1 3 5
    0.071428571429, 0.019047619048, 0.012987012987, 0.01665001665, // f f 0 2 4 6
};

// Position of the first (pair, k) entry of symmetries l >= l2 (0-based).
int pair_offset(int l, int l2)
{
    // Counts the entries of all earlier pairs, where a pair (a, b) with b <= a has b + 1 values of
    // k. For l = 2, l2 = 1 that is 1 + 1 + 2 for the s and p rows plus 1 for d s, so d p starts at
    // entry 5.
    int at = 0;
    for (int a = 0; a < l; ++a)
        for (int b = 0; b <= a; ++b)
            at += b + 1;
    for (int b = 0; b < l2; ++b)
        at += b + 1;
    return at;
}

// ∫0^∞ t^(2p) exp(-c t^2) dt = (2p-1)!! sqrt(pi) / (2^(p+1) c^(p+1/2)).
double gauss_moment(int p, double c)
{
    // Starts from the p = 0 integral, sqrt(pi/c)/2, and each step raises the power of t by two
    // through the factor (2q-1)/(2c).
    double value = std::sqrt(std::acos(-1.0)) / (2.0 * std::sqrt(c));
    for (int q = 1; q <= p; ++q)
        value *= (2.0 * q - 1.0) / (2.0 * c);
    return value;
}

// ∫0^∞ r^(2i+1) exp(-a r^2) ∫0^r t^(2j) exp(-b t^2) dt dr, by exchanging the
// order: the inner tail ∫t^∞ r^(2i+1) exp(-a r^2) dr is a finite sum, so
// every term is positive and no cancellation occurs.
double ordered_pair(int m, double a, int n, double b)
{
    // The closed forms below hold only for odd m >= 1 and even n >= 0; other powers would give a
    // wrong i or j by integer division, so they end in an error.
    if (m < 1 || m % 2 == 0 || n < 0 || n % 2 != 0)
        fatalerr(1, "atom_rk", "radial powers of a wrong parity", m, n);
    const int i = (m - 1) / 2;
    const int j = n / 2;
    double sum = 0.0;
    double factor = 1.0 / a; // i!/s! / a^(i-s+1)
    // Runs from s = i downwards so that the factor follows by one multiplication with s/a. For i =
    // 1 the factors are 1/a and then 1/a^2, matching the tail (t^2/a + 1/a^2) exp(-a t^2)/2, whose
    // half is applied at the return.
    for (int s = i; s >= 0; --s) {
        sum += factor * gauss_moment(j + s, a + b);
        factor *= s / a;
    }
    return 0.5 * sum;
}

// The radial integral without the normalisation of the four functions:
// densities r^(m-2) exp(-a r^2) at r1 and r^(n-2) exp(-b r^2) at r2.
double radial_rk(int k, int m, double a, int n, double b)
{
    // The first term covers r1 > r2 and the second r2 > r1. The r^2 volume factors are already in
    // m and n, so the kernel r<^k / r>^(k+1) takes k+1 powers from the outer electron and adds k
    // to the inner one.
    return ordered_pair(m - k - 1, a, n + k, b) + ordered_pair(n - k - 1, b, m + k, a);
}

double norm(int l, double z)
{
    // Normalises r^l exp(-z r^2) with the radial weight r^2; the square of the result is the
    // inverse of Γ(l+1.5) / (2 (2z)^(l+1.5)).
    return std::sqrt(2.0 * std::pow(2.0 * z, l + 1.5) / std::tgamma(l + 1.5));
}

// Packed offsets of the symmetries of the area over the primitives, and
// the primitive offsets.
struct Layout {
    std::array<i64, atom_nsym + 1> tri{};
    std::array<i64, atom_nsym + 1> prim{};
    // Offsets of full n x n blocks, the layout of the primitive coefficients in atfockop.
    std::array<i64, atom_nsym + 1> square{};
};

Layout layout(const AtomArea& area)
{
    Layout out;
    for (int l = 0; l < atom_nsym; ++l) {
        // Symmetries from symcount on add nothing to the packed and square offsets, so
        // tri[symcount] is the whole packed length. Two symmetries with 3 and 2 primitives give
        // tri 0, 6, 9, prim 0, 3, 5 and square 0, 9, 13.
        const i64 n = l < area.symcount ? area.symprim[std::size_t(l)] : 0;
        out.tri[std::size_t(l + 1)] = out.tri[std::size_t(l)] + n * (n + 1) / 2;
        out.prim[std::size_t(l + 1)] = out.prim[std::size_t(l)] + area.symprim[std::size_t(l)];
        out.square[std::size_t(l + 1)] = out.square[std::size_t(l)] + n * n;
    }
    return out;
}

i64 tri(i64 i, i64 j)
{
    // Either index order gives the same element: (1, 2) and (2, 1) both map to 4. Callers such as
    // the folding code rely on this, since folded indices come in no fixed order.
    return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

} // namespace

double atom_rk(int k, int la, double za, int lb, double zb, int lc, double zc, int ld, double zd)
{
    // Functions a and b belong to electron 1, c and d to electron 2; the added 2 is the volume
    // factor r^2. k may not exceed la + lb or lc + ld and must have the parity of both sums,
    // otherwise ordered_pair stops the run.
    const double value = radial_rk(k, la + lb + 2, za + zb, lc + ld + 2, zc + zd);
    return norm(la, za) * norm(lb, zb) * norm(lc, zc) * norm(ld, zd) * value;
}

void atoneel(std::span<double> s, std::span<double> v, std::span<double> t, std::span<double> h)
{
    const AtomArea& area = atom_area();
    const Layout lay = layout(area);
    // Value of <1/r> for an s pair with mean exponent 1; the line closing the symmetry loop
    // carries it on to the next l.
    double r = std::sqrt(8.0 / std::acos(-1.0));
    for (int l = 0; l < area.symcount; ++l) {
        const i64 n = area.symprim[std::size_t(l)];
        const i64 first = lay.prim[std::size_t(l)];
        i64 at = lay.tri[std::size_t(l)];
        for (i64 a = 0; a < n; ++a)
            for (i64 b = 0; b <= a; ++b, ++at) {
                const double za = area.primexp[std::size_t(first + a)];
                const double zb = area.primexp[std::size_t(first + b)];
                const double w = 0.5 * (za + zb);
                // The overlap of normalised functions is the ratio of geometric to arithmetic mean
                // exponent, raised to l + 1.5. Equal exponents give 1; for l = 0 with 1 and 4 it
                // is (2/2.5)^1.5, about 0.716.
                const double sab = std::pow(std::sqrt(za * zb) / w, l + 1.5);
                s[std::size_t(at)] = sab;
                v[std::size_t(at)] = sab * r * std::sqrt(w);
                t[std::size_t(at)] = (l + 1.5) * sab * za * zb / w;
                // v is stored positive and without the nuclear charge, so the charge and the minus
                // sign enter here and again in the energy of attwoel.
                h[std::size_t(at)] = t[std::size_t(at)] - area.nuccharge * v[std::size_t(at)];
            }
        // Ratio of the <1/r> factors of l + 1 and l, 2/3 from s to p. It has to follow the pair
        // loops, which still need the factor of the current l.
        r *= 2.0 * (l + 1) / (2.0 * l + 3.0);
    }
}

double atdenmix(std::span<const double> c, std::span<const std::int32_t, atom_nsym> dims, std::span<double> dt,
                std::span<double> dopen, std::span<double> dprev)
{
    AtomArea& area = atom_area();
    // Damping is left out before iteration 2 and when convflag is 1. dprev is read even then, for
    // the returned change, so it must hold defined numbers on the first call.
    const bool mix = !(area.iteration < 2 || area.convflag == 1);
    double div = 0.0;
    i64 at = 0;
    i64 sq = 0;
    for (int l = 0; l < area.symcount; ++l) {
        // Block sizes come from dims rather than from the primitive counts in the area, so c and
        // the densities must all be laid out with these dims.
        const i64 n = dims[std::size_t(l)];
        const i64 nc = area.nclosed[std::size_t(l)];
        const i64 no = area.nopen[std::size_t(l)];
        const double closed_occ = 4.0 * l + 2.0;
        const double open_occ = area.openocc[std::size_t(l)];
        for (i64 p = 0; p < n; ++p)
            for (i64 q = 0; q <= p; ++q, ++at) {
                double dc = 0.0;
                double dopn = 0.0;
                // The columns of a symmetry must be ordered with its nclosed closed orbitals first
                // and its open ones directly after them.
                for (i64 k = 0; k < nc; ++k)
                    dc += c[std::size_t(sq + k * n + p)] * c[std::size_t(sq + k * n + q)];
                for (i64 k = nc; k < nc + no; ++k)
                    dopn += c[std::size_t(sq + k * n + p)] * c[std::size_t(sq + k * n + q)];
                // Off-diagonal elements are doubled so that a trace with a symmetric matrix
                // becomes a plain sum over the packed elements; attwoel depends on this.
                const double twice = p == q ? 1.0 : 2.0;
                dc *= closed_occ * twice;
                dopn *= open_occ * twice;
                dopen[std::size_t(at)] = dopn;
                const double fresh = dc + dopn;
                // With dampfac = 0.25, a fresh element of 2 and a previous one of 1 give 1.75.
                // Only the total density is mixed; dopen receives the fresh open-shell part.
                const double value = mix ? (1.0 - area.dampfac) * fresh + area.dampfac * dprev[std::size_t(at)] : fresh;
                dt[std::size_t(at)] = value;
                // The change is measured after mixing, so in that example it is 0.75 and not 1. It
                // must be taken before dprev is overwritten with the new value.
                div = std::max(div, std::abs(value - dprev[std::size_t(at)]));
                dprev[std::size_t(at)] = value;
            }
        sq += n * n;
    }
    return div;
}

// A symmetry's primitives folded onto their distinct exponents: a
// segmented form of a generally contracted basis repeats every exponent, and
// the integrals depend on the exponents alone.
struct Folded {
    std::vector<double> exps;  // distinct exponents
    std::vector<double> norms; // their normalisation
    std::vector<i64> of;       // primitive -> distinct exponent
};

Folded fold(int l, std::span<const double> x)
{
    Folded f;
    for (double z : x) {
        // Exponents are matched by exact equality, and distinct ones keep the order of their first
        // appearance: 5, 1, 5 folds to 5, 1 with the index list 0, 1, 0.
        const auto it = std::find(f.exps.begin(), f.exps.end(), z);
        if (it == f.exps.end()) {
            f.of.push_back(i64(f.exps.size()));
            f.exps.push_back(z);
            f.norms.push_back(norm(l, z));
        } else {
            f.of.push_back(i64(it - f.exps.begin()));
        }
    }
    return f;
}

// Packed (doubled off-diagonal) primitive density -> the same over the
// distinct exponents.
std::vector<double> fold_density(const Folded& f, std::span<const double> d)
{
    // Two primitives with one common exponent and the full density (1, 2; 2, 3) arrive packed as
    // 1, 4, 3 and fold to the single element 8, the sum over the whole square.
    const i64 n = i64(f.exps.size());
    std::vector<double> out(static_cast<std::size_t>(n * (n + 1) / 2), 0.0);
    const i64 np = i64(f.of.size());
    for (i64 a = 0; a < np; ++a)
        for (i64 b = 0; b <= a; ++b) {
            // An off-diagonal primitive element carries both triangles,
            // which is what the folded element needs on or off its diagonal.
            out[std::size_t(tri(f.of[std::size_t(a)], f.of[std::size_t(b)]))] += d[std::size_t(tri(a, b))];
        }
    return out;
}

void attwoel(std::span<const double> dt, std::span<const double> dopen, std::span<const double> v,
             std::span<const double> t, std::span<double> gt, std::span<double> gopen)
{
    // Works in three stages: densities are folded, the matrices and the two-electron energy are
    // summed over distinct exponents, and the matrices are spread back over the primitives.
    // Besides gt and gopen it overwrites the kinetic energy, total energy and virial ratio in the
    // shared area.
    AtomArea& area = atom_area();
    const Layout lay = layout(area);
    const i64 ndim = lay.tri[std::size_t(area.symcount)];
    std::fill_n(gt.begin(), ndim, 0.0);
    std::fill_n(gopen.begin(), ndim, 0.0);

    std::array<Folded, atom_nsym> f;
    std::array<std::vector<double>, atom_nsym> ft, fo, gft, gfo;
    std::array<i64, atom_nsym> nf{};
    for (int l = 0; l < area.symcount; ++l) {
        const std::size_t k = std::size_t(l);
        const std::span<const double> x =
            std::span(area.primexp).subspan(std::size_t(lay.prim[k]), std::size_t(area.symprim[k]));
        f[k] = fold(l, x);
        nf[k] = i64(f[k].exps.size());
        // The subspan runs on to the end of dt, but fold_density reads only the triangle that
        // belongs to this symmetry's primitives.
        ft[k] = fold_density(f[k], dt.subspan(std::size_t(lay.tri[k])));
        fo[k] = fold_density(f[k], dopen.subspan(std::size_t(lay.tri[k])));
        gft[k].assign(ft[k].size(), 0.0);
        gfo[k].assign(fo[k].size(), 0.0);
    }

    double e2 = 0.0;
    for (int l = 0; l < area.symcount; ++l) {
        const std::size_t k1 = std::size_t(l);
        const auto& x1 = f[k1].exps;
        const auto& n1 = f[k1].norms;
        for (int l2 = 0; l2 <= l; ++l2) {
            const std::size_t k2 = std::size_t(l2);
            const auto& x2 = f[k2].exps;
            const auto& n2 = f[k2].norms;
            const int woff = pair_offset(l, l2);
            const bool both_open = area.nopen[k1] > 0 && area.nopen[k2] > 0;
            // Coulomb densities pair functions of one symmetry, with powers 2l and 2 l2, while
            // exchange densities mix the two and have l + l2 on both electrons; each power gets 2
            // for the volume factor.
            const int mc = 2 * l + 2;
            const int nc = 2 * l2 + 2;
            const int mx = l + l2 + 2;
            for (i64 a = 0; a < nf[k1]; ++a)
                for (i64 b = 0; b <= a; ++b) {
                    const i64 ab = tri(a, b);
                    const double za = x1[std::size_t(a)];
                    const double zb = x1[std::size_t(b)];
                    const double nab = n1[std::size_t(a)] * n1[std::size_t(b)];
                    for (i64 c = 0; c < nf[k2]; ++c)
                        for (i64 d = 0; d <= c; ++d) {
                            const i64 cd = tri(c, d);
                            // Within one symmetry (ab, cd) and (cd, ab) are the same integral, so
                            // only cd <= ab is computed and the update below serves both.
                            if (l == l2 && cd > ab)
                                continue;
                            const double zc = x2[std::size_t(c)];
                            const double zd = x2[std::size_t(d)];
                            const double norms = nab * n2[std::size_t(c)] * n2[std::size_t(d)];
                            const double coulomb = norms * radial_rk(0, mc, za + zb, nc, zc + zd);
                            double exch_l = 0.0;
                            double exch_m = 0.0;
                            int entry = woff;
                            // Steps of 2 keep the parity that ordered_pair demands, and entry
                            // moves along with k through the weights and the open-shell
                            // coefficients. For two p symmetries k is 0 and 2, entries 2 and 3.
                            for (int k = l - l2; k <= l + l2; k += 2, ++entry) {
                                // The packed density does not tell (c, d) from (d, c), so exchange
                                // takes the mean of both pairings.
                                const double ex = 0.5 * norms *
                                                  (radial_rk(k, mx, za + zc, mx, zb + zd) +
                                                   radial_rk(k, mx, za + zd, mx, zb + zc));
                                exch_l += exchange_weight[std::size_t(entry)] * ex;
                                exch_m += area.opencoef[std::size_t(entry)] * ex;
                            }
                            const double lval = coulomb - exch_l;
                            // The open-shell part needs open orbitals in both symmetries. Its
                            // minus sign is cancelled where it is used: the energy subtracts mval,
                            // and atfockop subtracts gopen.
                            const double mval = both_open ? -exch_m : 0.0;
                            const bool same = l == l2 && ab == cd;
                            gft[k1][std::size_t(ab)] += lval * ft[k2][std::size_t(cd)];
                            gfo[k1][std::size_t(ab)] += mval * fo[k2][std::size_t(cd)];
                            // A pair with itself must be added once; the mirrored update would
                            // count it twice.
                            if (!same) {
                                gft[k2][std::size_t(cd)] += lval * ft[k1][std::size_t(ab)];
                                gfo[k2][std::size_t(cd)] += mval * fo[k1][std::size_t(ab)];
                            }
                            // The energy is half the double sum over pairs. Distinct pairs occur
                            // twice in that sum and get weight 1, the diagonal ones occur once and
                            // get 0.5.
                            const double half = same ? 0.5 : 1.0;
                            e2 += half * (lval * ft[k1][std::size_t(ab)] * ft[k2][std::size_t(cd)] -
                                          mval * fo[k1][std::size_t(ab)] * fo[k2][std::size_t(cd)]);
                        }
                }
        }
    }
    // Back onto the primitives.
    for (int l = 0; l < area.symcount; ++l) {
        const std::size_t k = std::size_t(l);
        const i64 np = area.symprim[k];
        for (i64 a = 0; a < np; ++a)
            for (i64 b = 0; b <= a; ++b) {
                // Primitive pairs with the same two exponents share one matrix element. No factor
                // 2 is put on off-diagonal elements here, unlike in the densities.
                const i64 folded = tri(f[k].of[std::size_t(a)], f[k].of[std::size_t(b)]);
                gt[std::size_t(lay.tri[k] + tri(a, b))] = gft[k][std::size_t(folded)];
                gopen[std::size_t(lay.tri[k] + tri(a, b))] = gfo[k][std::size_t(folded)];
            }
    }
    double kinetic = 0.0;
    double nuclear = 0.0;
    for (i64 k = 0; k < ndim; ++k) {
        // Plain sums suffice because dt already carries the doubled off-diagonal elements.
        kinetic += dt[std::size_t(k)] * t[std::size_t(k)];
        nuclear += dt[std::size_t(k)] * v[std::size_t(k)];
    }
    area.kinetic = kinetic;
    area.energy = kinetic + e2 - area.nuccharge * nuclear;
    // Ratio of potential to kinetic energy, which is -2 for an exact solution: kinetic 0.5 and
    // potential -1 give energy -0.5 and ratio -2. A zero kinetic energy yields 0 instead of a
    // division by zero.
    area.virial = kinetic != 0.0 ? (e2 - area.nuccharge * nuclear) / kinetic : 0.0;
}

void atfockop(std::span<const double> dt, std::span<const double> dopen, std::span<const double> cprim,
              std::span<const double> s, std::span<const double> h, std::span<const double> v,
              std::span<const double> t, std::span<double> gt, std::span<double> gopen, std::span<double> fc,
              std::span<double> fo)
{
    // Has to run first: everything below reads gt and gopen, and the energies in the area are
    // renewed by the same call.
    attwoel(dt, dopen, v, t, gt, gopen);
    const AtomArea& area = atom_area();
    const Layout lay = layout(area);
    for (int l = 0; l < area.symcount; ++l) {
        const i64 n = area.symprim[std::size_t(l)];
        const i64 off = lay.tri[std::size_t(l)];
        const i64 sq = lay.square[std::size_t(l)];
        const i64 nc = area.nclosed[std::size_t(l)];
        const i64 no = area.nopen[std::size_t(l)];
        const double occ = area.openocc[std::size_t(l)];
        const double y = 4.0 * l + 2.0;
        // (S C)_k and (G_O C)_k of the occupied columns.
        std::vector<double> sc(static_cast<std::size_t>(n * (nc + no)), 0.0), gc(sc.size(), 0.0);
        // Products of the overlap and of the open-shell matrix with each occupied column are
        // formed once, so the coupling terms for a pair (a, b) need only a sum over orbitals.
        for (i64 k = 0; k < nc + no; ++k)
            for (i64 a = 0; a < n; ++a) {
                double x1 = 0.0;
                double x2 = 0.0;
                for (i64 b = 0; b < n; ++b) {
                    const double cb = cprim[std::size_t(sq + k * n + b)];
                    x1 += s[std::size_t(off + tri(a, b))] * cb;
                    x2 += gopen[std::size_t(off + tri(a, b))] * cb;
                }
                sc[std::size_t(k * n + a)] = x1;
                gc[std::size_t(k * n + a)] = x2;
            }
        // y is the capacity of a shell and occ its open occupation, which must stay below y. A p
        // shell with 2 electrons gives 2/4 = 0.5 and 6/4 = 1.5; without an open shell both factors
        // are 0 and no division takes place.
        const double fc_factor = no > 0 ? occ / (y - occ) : 0.0;
        const double fo_factor = no > 0 ? y / (y - occ) : 0.0;
        for (i64 a = 0; a < n; ++a)
            for (i64 b = 0; b <= a; ++b) {
                const i64 at = off + tri(a, b);
                // Adding the product with a and b exchanged keeps the operator symmetric, which
                // the packed storage requires.
                const auto coupling = [&](i64 k) {
                    return gc[std::size_t(k * n + a)] * sc[std::size_t(k * n + b)] +
                           sc[std::size_t(k * n + a)] * gc[std::size_t(k * n + b)];
                };
                double open_term = 0.0;
                for (i64 k = nc; k < nc + no; ++k)
                    open_term += coupling(k);
                double closed_term = 0.0;
                if (no > 0)
                    for (i64 k = 0; k < nc; ++k)
                        closed_term += coupling(k);
                const double base = h[std::size_t(at)] + gt[std::size_t(at)];
                // The coupling is crossed: the closed-shell operator takes the sum over open
                // orbitals and the open-shell operator the sum over closed ones. In a symmetry
                // without open orbitals fc reduces to h + gt.
                fc[std::size_t(at)] = base + fc_factor * open_term;
                fo[std::size_t(at)] = base - gopen[std::size_t(at)] + fo_factor * closed_term;
            }
    }
}

} // namespace zam
