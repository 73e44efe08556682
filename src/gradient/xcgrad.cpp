// The XC gradient kernels (see xcgrad.hpp). Batch numbers and function
// numbers are 1-based, as the packing step gives them.
#include "gradient/xcgrad.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/units.hpp"
#include "dft/xcupdate.hpp"

#include <array>
#include <algorithm>
#include <cmath>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// Adds the functions t_first..t_last-1 of one point, as the undifferentiated
// function, against all the point's functions first..last-1 into the three
// matrices. hv holds, for GGA, V . grad(d_c phi_a) of every function a of
// the point (3 per function, from first): formed once per point, it keeps
// the pair loop at six products per element.
template <bool Gga>
inline void add_point(std::size_t t_first, std::size_t t_last, std::size_t first, std::size_t last, i64 ncf,
                      double thrsh, double wv, const std::array<double, 3>& s, const double* vp, const double* gp,
                      const double* hv, const std::int32_t* l, double* gx, double* gy, double* gz)
{
    for (std::size_t t = t_first; t < t_last; ++t) {
        const double phi = vp[t];
        // x gathers all that multiplies d_c phi_a: the weighted potential times phi_t and, for
        // GGA, s . grad phi_t. The other half of the product rule, phi_t times s . grad(d_c
        // phi_a), comes from hv in the pair loop.
        double x = wv * phi;
        if constexpr (Gga)
            x += s[0] * gp[3 * t] + s[1] * gp[3 * t + 1] + s[2] * gp[3 * t + 2];
        // Written as a negated comparison so that a NaN factor is skipped as well.
        if (!(std::abs(x) > thrsh))
            continue;
        // The extra -1 lets the 1-based function number serve directly as the row: with ncf = 10
        // and l[t] = 3, column is 19 and row 1 lands on element 20, the first of the third column.
        const i64 column = (i64(l[t]) - 1) * ncf - 1;
        double* cx = gx + column;
        double* cy = gy + column;
        double* cz = gz + column;
        for (std::size_t a = first; a < last; ++a) {
            const i64 row = l[a];
            const double* d1 = gp + 3 * a;
            if constexpr (Gga) {
                // hv starts at the point's first function, unlike gp, which is indexed from the
                // start of the batch.
                const double* h = hv + 3 * (a - first);
                // Row is the differentiated function and column the plain one, so the matrix is
                // not symmetric and the two must not be exchanged.
                cx[row] += x * d1[0] + phi * h[0];
                cy[row] += x * d1[1] + phi * h[1];
                cz[row] += x * d1[2] + phi * h[2];
            } else {
                cx[row] += x * d1[0];
                cy[row] += x * d1[1];
                cz[row] += x * d1[2];
            }
        }
    }
}

// hv(a, c) = sum_d s_d d_c d_d phi_a for the functions first..last-1.
void second_terms(std::size_t first, std::size_t last, const std::array<double, 3>& s, const double* hp,
                  std::vector<double>& hv)
{
    // Resizing keeps the capacity, so the callers' vector, declared outside their point loop, is
    // seldom reallocated.
    hv.resize(3 * (last - first));
    for (std::size_t a = first; a < last; ++a) {
        const double* d2 = hp + 6 * a; // xx, xy, yy, xz, yz, zz
        double* h = hv.data() + 3 * (a - first);
        // Each component takes one row of the symmetric second-derivative matrix, which the packed
        // order scatters: s = (0, 0, 1) picks d2[3], d2[4] and d2[5], that is xz, yz and zz.
        h[0] = s[0] * d2[0] + s[1] * d2[1] + s[2] * d2[3];
        h[1] = s[0] * d2[1] + s[1] * d2[2] + s[2] * d2[4];
        h[2] = s[0] * d2[3] + s[1] * d2[4] + s[2] * d2[5];
    }
}

// Largest factor of the point's functions, for the open-shell test that
// keeps a function when either spin needs it.
inline double factor(double wv, const std::array<double, 3>& s, bool gga, const double* vp, const double* gp,
                     std::size_t t)
{
    // Must stay the same expression as x in add_point, because xcgradu screens with this value and
    // then switches the test in add_point off.
    double x = wv * vp[t];
    if (gga)
        x += s[0] * gp[3 * t] + s[1] * gp[3 * t + 1] + s[2] * gp[3 * t + 2];
    return x;
}

// Element (i, j) of a symmetric matrix stored as a packed lower triangle, i and j from 1 in either
// order: (2, 5) and (5, 2) both read position 5 * 4 / 2 + 2 - 1 = 11.
double packed_element(std::span<const double> d, i64 i, i64 j)
{
    const i64 hi = std::max(i, j), lo = std::min(i, j);
    return d[std::size_t(hi * (hi - 1) / 2 + lo - 1)];
}

// Writes the title and then one line of x, y, z for each of the na atoms.
void print_rows(std::string_view title, std::int32_t na, std::span<const double> a)
{
    const std::array<io::FmtValue, 1> head{io::FmtValue(title)};
    io::write_line(6, io::list_directed(head));
    for (i64 k = 0; k < na; ++k) {
        const std::array<io::FmtValue, 3> row{a[std::size_t(3 * k)], a[std::size_t(3 * k + 1)],
                                              a[std::size_t(3 * k + 2)]};
        io::write_line(6, io::list_directed(row));
    }
}

// Runs ahead of weight_close, which indexes row centre - 1 and reads the map for every function,
// so a bad centre or a short map stops before W or K has changed.
void check_atoms(std::string_view label, std::int32_t na, std::int64_t ncf, std::span<const std::int32_t> atom_of,
                 std::int32_t centre)
{
    if (std::int64_t(atom_of.size()) < ncf || centre < 1 || centre > na)
        fatalerr(1, label, "function-to-atom map or centre out of range", centre, na);
}

} // namespace

// Two numberings meet here: v and vg are read by the kept position i, while n and w are read by
// the batch number that p gives for it. The matrices are only added to, so they collect all
// batches of a grid until wgtsumc clears them.
void xcgradc(std::int32_t npp, std::int32_t functional, std::int64_t ncf, std::span<const std::int32_t> n,
             double thrsh, std::span<const double> w, std::span<const double> v, std::span<const double> vg,
             std::span<const double> vp, std::span<const double> gp, std::span<const double> hp,
             std::span<const std::int32_t> l, std::span<const std::int32_t> p, const XcGradMatrices& g)
{
    const bool gga = functional >= 4;
    std::vector<double> hv;
    for (std::int32_t i = 0; i < npp; ++i) {
        const std::size_t point = std::size_t(p[std::size_t(i)]);
        // For p[i] = 4 the point's functions are the entries n[3] .. n[4]-1 and its weight is
        // w[3].
        const std::size_t first = std::size_t(n[point - 1]), last = std::size_t(n[point]);
        const double weight = w[point - 1];
        const double wv = weight * v[std::size_t(i)];
        if (gga) {
            const std::array<double, 3> s{weight * vg[3 * std::size_t(i)], weight * vg[3 * std::size_t(i) + 1],
                                          weight * vg[3 * std::size_t(i) + 2]};
            // Has to come before add_point, which reads the hv of this very point.
            second_terms(first, last, s, hp.data(), hv);
            add_point<true>(first, last, first, last, ncf, thrsh, wv, s, vp.data(), gp.data(), hv.data(), l.data(),
                            g.x.data(), g.y.data(), g.z.data());
        } else {
            // Without gradient terms hv is never read, so a null pointer will do and hp may be
            // empty.
            add_point<false>(first, last, first, last, ncf, thrsh, wv, {0.0, 0.0, 0.0}, vp.data(), gp.data(), nullptr, l.data(),
                             g.x.data(), g.y.data(), g.z.data());
        }
    }
}

// Works as xcgradc does, but screens both spins together, so the two sets of matrices receive the
// same columns from each point.
void xcgradu(std::int32_t npp, std::int32_t functional, std::int64_t ncf, std::span<const std::int32_t> n,
             double thrsh, std::span<const double> w, std::span<const double> va, std::span<const double> vb,
             std::span<const double> vga, std::span<const double> vgb, std::span<const double> vp,
             std::span<const double> gp, std::span<const double> hp, std::span<const std::int32_t> l,
             std::span<const std::int32_t> p, const XcGradMatrices& ga, const XcGradMatrices& gb)
{
    const bool gga = functional >= 4;
    std::vector<double> hva, hvb;
    for (std::int32_t i = 0; i < npp; ++i) {
        const std::size_t c = std::size_t(i);
        const std::size_t point = std::size_t(p[c]);
        const std::size_t first = std::size_t(n[point - 1]), last = std::size_t(n[point]);
        const double weight = w[point - 1];
        const double wva = weight * va[c], wvb = weight * vb[c];
        // Left at zero for functionals below 4, where factor and add_point take only the potential
        // term.
        std::array<double, 3> sa{0.0, 0.0, 0.0}, sb{0.0, 0.0, 0.0};
        if (gga) {
            for (std::size_t k = 0; k < 3; ++k) {
                sa[k] = weight * vga[3 * c + k];
                sb[k] = weight * vgb[3 * c + k];
            }
            second_terms(first, last, sa, hp.data(), hva);
            second_terms(first, last, sb, hp.data(), hvb);
        }
        // A function is taken for both spins when either needs it: run each
        // spin's loop over that one function position.
        for (std::size_t t = first; t < last; ++t) {
            const double xa = factor(wva, sa, gga, vp.data(), gp.data(), t);
            const double xb = factor(wvb, sb, gga, vp.data(), gp.data(), t);
            // With thrsh = 1.0e-6, factors of 1.0e-9 for one spin and 1.0e-3 for the other put the
            // function into both sets of matrices.
            if (!(std::abs(xa) > thrsh) && !(std::abs(xb) > thrsh))
                continue;
            // thrsh -1 passes every factor: the test above decided for both.
            if (gga) {
                add_point<true>(t, t + 1, first, last, ncf, -1.0, wva, sa, vp.data(), gp.data(), hva.data(), l.data(),
                                ga.x.data(), ga.y.data(), ga.z.data());
                add_point<true>(t, t + 1, first, last, ncf, -1.0, wvb, sb, vp.data(), gp.data(), hvb.data(), l.data(),
                                gb.x.data(), gb.y.data(), gb.z.data());
            } else {
                add_point<false>(t, t + 1, first, last, ncf, -1.0, wva, sa, vp.data(), gp.data(), nullptr, l.data(),
                                 ga.x.data(), ga.y.data(), ga.z.data());
                add_point<false>(t, t + 1, first, last, ncf, -1.0, wvb, sb, vp.data(), gp.data(), nullptr, l.data(),
                                 gb.x.data(), gb.y.data(), gb.z.data());
            }
        }
    }
}

// The shortened v and vg with kept and nkept fit the v, vg, p and npp of xcgradc. Weights,
// coordinates and basis data stay in batch order and are reached through kept.
void densstoc(std::int32_t npts, std::int32_t functional, std::int32_t mode, double thint, std::span<double> v,
              std::span<double> vg, std::span<std::int32_t> kept, std::int32_t& nkept)
{
    if (mode != 0)
        fatalerr(1, "densstoc", "only mode 0 (no potential file) is available", mode, 0);
    // Mode 0 is the potential selection of the SCF quadrature without files.
    potstoc(functional, 0, npts, thint, 0, {}, {}, v, vg, kept, nkept);
}

// As densstoc, with one common list of kept points for both spins, which xcgradu relies on when it
// reads va and vb at the same position.
void densstou(std::int32_t npts, std::int32_t functional, std::int32_t mode, double thint, std::span<double> va,
              std::span<double> vb, std::span<double> vga, std::span<double> vgb, std::span<std::int32_t> kept,
              std::int32_t& nkept)
{
    if (mode != 0)
        fatalerr(1, "densstou", "only mode 0 (no potential file) is available", mode, 0);
    potstou(functional, 0, npts, thint, 0, {}, {}, {}, {}, va, vb, vga, vgb, kept, nkept);
}

// For each kept point, builds the cell products of all partition atoms with the logarithmic
// derivatives T of their factors, then combines them into the derivative of ln w of the centre for
// each other atom. The centre's own row is left to weight_close, which gets it from translational
// invariance.
void GradWT(std::int32_t npp, std::span<const double> points, std::span<const double> w,
            std::span<const std::int32_t> p, std::int32_t centre, std::span<const double> e, std::int32_t na,
            std::span<const double> xyz, std::span<const double> aij, std::span<const double> rdist,
            const BeckeScratch& scratch, std::span<double> W)
{
    const i64 m = i64(scratch.atoms.size());
    // A single atom owns the whole space: its partition weight is constant and has no derivative.
    if (m <= 1)
        return;
    const std::int32_t* atoms = scratch.atoms.data();
    i64 a_pos = -1;
    for (i64 j = 0; j < m; ++j)
        if (atoms[j] == centre)
            a_pos = j;
    if (a_pos < 0)
        fatalerr(1, "GradWT", "the grid centre is not among the partition atoms", centre, na);
    double* r = scratch.r.data();
    double* cell = scratch.cell.data();
    double* T = scratch.t.data();
    double* MU = scratch.mu.data();
    // Pair tables span all na atoms, whereas T and MU span only the m atoms of the list, so list
    // positions must be turned into atom numbers here.
    const auto pair = [&](i64 j, i64 k) { return std::size_t(i64(atoms[k] - 1) * na + atoms[j] - 1); };
    for (std::int32_t i = 0; i < npp; ++i) {
        const std::size_t h = std::size_t(p[std::size_t(i)] - 1);
        const double E = e[h] * w[h];
        // Leaves out points of negligible energy before the double loop over atoms; the absolute
        // value keeps negative energies in.
        if (std::abs(E) < 1.0e-14)
            continue;
        const double px = points[3 * h], py = points[3 * h + 1], pz = points[3 * h + 2];
        for (i64 j = 0; j < m; ++j) {
            const double* c = xyz.data() + 3 * (atoms[j] - 1);
            const double dx = px - c[0], dy = py - c[1], dz = pz - c[2];
            r[j] = std::sqrt(dx * dx + dy * dy + dz * dz);
            // The cell function is a product over the other atoms, so it starts from one.
            cell[j] = 1.0;
        }
        for (i64 j = 0; j < m; ++j)
            for (i64 k = 0; k < m; ++k) {
                const std::size_t jk = std::size_t(k * m + j);
                if (j == k) {
                    T[jk] = 0.0;
                    MU[jk] = 0.0;
                    continue;
                }
                // rdist multiplies, so it has to hold inverse distances; mu then lies between -1,
                // at atom j, and +1, at atom k.
                const double mu = (r[j] - r[k]) * rdist[pair(j, k)];
                // The shift for unequal atom sizes vanishes at mu = -1 and +1, so the end points
                // of the coordinate stay fixed.
                const double nu = mu + aij[pair(j, k)] * (1.0 - mu * mu);
                // Three passes of 1.5 x - 0.5 x^3 sharpen the step: nu = 0.5 gives 0.6875, 0.8688
                // and 0.9753, hence s of about 0.012. At nu = 0, s is exactly one half.
                const double f1 = 1.5 * nu - 0.5 * nu * nu * nu;
                const double f2 = 1.5 * f1 - 0.5 * f1 * f1 * f1;
                const double f3 = 1.5 * f2 - 0.5 * f2 * f2 * f2;
                const double s = 0.5 * (1.0 - f3);
                MU[jk] = mu;
                cell[j] *= s;
                // T is ds/dnu divided by s. Each pass contributes 1.5 (1 - x^2), and the -0.5 in s
                // makes the prefactor -0.5 * 1.5^3 = -1.6875. A vanishing s gives zero instead of
                // a division by almost nothing.
                T[jk] = s < 1.0e-14 ? 0.0 : -1.6875 * (1.0 - f2 * f2) * (1.0 - f1 * f1) * (1.0 - nu * nu) / s;
            }
        double z = 0.0;
        for (i64 j = 0; j < m; ++j)
            z += cell[j];
        // With a vanishing sum of cells, q is zero and drops the normalisation terms instead of
        // dividing by z.
        const double q = z < 1.0e-14 ? 0.0 : 1.0 / z;
        const double wa = cell[a_pos] * q;
        for (i64 b = 0; b < m; ++b) {
            if (b == a_pos)
                continue;
            const double* rb = xyz.data() + 3 * (atoms[b] - 1);
            double sum[3] = {0.0, 0.0, 0.0};
            for (i64 k = 0; k < m; ++k) {
                if (k == b)
                    continue;
                // coef is minus the derivative of ln w with respect to nu_BK, where ln w = ln
                // cell_A - ln z. Both nu_BK and nu_KB = -nu_BK depend on B, hence the difference
                // of two T terms. For k = A the term from ln cell_A joins in, which turns the
                // factor -wa into 1 - wa.
                double coef;
                if (k == a_pos)
                    coef = (1.0 - wa) * T[std::size_t(b * m + a_pos)] + q * cell[b] * T[std::size_t(k * m + b)];
                else
                    coef = q * (cell[b] * T[std::size_t(k * m + b)] - cell[k] * T[std::size_t(b * m + k)]);
                // Spares the dwgtvec call where both cell factors are flat.
                if (coef == 0.0)
                    continue;
                const double* rk = xyz.data() + 3 * (atoms[k] - 1);
                // nu_BK moves with B: the derivative of the cell coordinate.
                double gx, gy, gz;
                // Distance, size parameter and MU are all taken in the order (b, k); the reverse
                // order would describe nu_KB, which has the opposite sign.
                dwgtvec(px, py, pz, rk[0], rk[1], rk[2], rb[0], rb[1], rb[2], rdist[pair(b, k)], aij[pair(b, k)],
                        MU[std::size_t(k * m + b)], gx, gy, gz);
                sum[0] += coef * gx;
                sum[1] += coef * gy;
                sum[2] += coef * gz;
            }
            // The subtraction puts back the sign left out of coef. The list position b is turned
            // into an atom number, so W covers all atoms, including those outside the partition.
            double* wb = W.data() + 3 * (atoms[b] - 1);
            for (std::size_t c = 0; c < 3; ++c)
                wb[c] -= E * sum[c];
        }
    }
}

// G differentiates one function of the product phi_k phi_i with respect to the point. The factor 2
// accounts for the other one through the symmetry of D, and the minus sign turns the motion of the
// point into that of the nucleus.
void xcgrad_contract(std::int64_t ncf, std::span<const std::int32_t> atom_of, std::span<const double> D,
                     const XcGradMatrices& g, std::span<double> K)
{
    for (i64 k = 1; k <= ncf; ++k) {
        double sx = 0.0, sy = 0.0, sz = 0.0;
        for (i64 i = 1; i <= ncf; ++i) {
            const double d = packed_element(D, k, i);
            // Walks along row k of a column-major matrix, so successive i are ncf elements apart.
            const std::size_t at = std::size_t((i - 1) * ncf + k - 1);
            sx += d * g.x[at];
            sy += d * g.y[at];
            sz += d * g.z[at];
        }
        double* ka = K.data() + 3 * std::size_t(atom_of[std::size_t(k - 1)] - 1);
        ka[0] -= 2.0 * sx;
        ka[1] -= 2.0 * sy;
        ka[2] -= 2.0 * sz;
    }
}

namespace {

// The closing of a centre for one or two spins.
void weight_close(std::int32_t na, std::int64_t ncf, std::span<const std::int32_t> atom_of, std::int32_t centre,
                  std::span<const double> Da, std::span<const double> Db, const XcGradMatrices& ga,
                  const XcGradMatrices* gb, std::span<double> W, std::span<double> K)
{
    print_rows(" Weight derivatives are:", na, W);
    // The centre's own functions move with its grid: their terms are the
    // centre's share of the translation, given by step 4 below.
    std::vector<double> basis(std::size_t(3 * na), 0.0);
    // Contracted into a separate array so that the centre's row can be dropped without losing
    // anything in W. This holds only while G contains the points of this one centre, hence one
    // closing per grid.
    xcgrad_contract(ncf, atom_of, Da, ga, basis);
    if (gb != nullptr)
        xcgrad_contract(ncf, atom_of, Db, *gb, basis);
    // Cleared after both spins are in, since each contraction adds to the centre's row.
    for (std::size_t c = 0; c < 3; ++c)
        basis[std::size_t(3 * (centre - 1)) + c] = 0.0;
    for (std::size_t k = 0; k < basis.size(); ++k)
        W[k] += basis[k];
    print_rows(" DFT derivatives for this atom are:", na, W);
    // Moving all atoms together changes nothing, so each column must sum to zero: 0.2 and -0.5 on
    // the other atoms give the centre 0.3. W must already hold both the weight and the basis
    // terms.
    for (std::size_t c = 0; c < 3; ++c) {
        double sum = 0.0;
        for (i64 a = 0; a < na; ++a)
            if (a != centre - 1)
                sum += W[std::size_t(3 * a) + c];
        W[std::size_t(3 * (centre - 1)) + c] = -sum;
    }
    for (std::size_t k = 0; k < std::size_t(3 * na); ++k)
        K[k] += W[k];
    print_rows(" Cumulative Cartesian Gradient is:", na, K);
    // The kernels only add, so anything left here would be counted again with the next centre. K
    // alone carries over.
    std::fill_n(W.begin(), 3 * na, 0.0);
    for (const XcGradMatrices* g : {&ga, gb})
        if (g != nullptr)
            for (std::span<double> s : {g->x, g->y, g->z})
                std::fill(s.begin(), s.end(), 0.0);
}

} // namespace

void wgtsumc(std::int32_t na, std::int64_t ncf, std::span<const std::int32_t> atom_of, std::int32_t centre,
             std::span<const double> D, const XcGradMatrices& g, std::span<double> W, std::span<double> K)
{
    check_atoms("wgtsumc", na, ncf, atom_of, centre);
    // The empty second density is never read, because the null gb skips its contraction.
    weight_close(na, ncf, atom_of, centre, D, {}, g, nullptr, W, K);
}

void wgtsumu(std::int32_t na, std::int64_t ncf, std::span<const std::int32_t> atom_of, std::int32_t centre,
             std::span<const double> Da, std::span<const double> Db, const XcGradMatrices& ga,
             const XcGradMatrices& gb, std::span<double> W, std::span<double> K)
{
    check_atoms("wgtsumu", na, ncf, atom_of, centre);
    // Both spins are closed in one call, so the centre's row balances their sum and the weight
    // terms enter K once.
    weight_close(na, ncf, atom_of, centre, Da, Db, ga, &gb, W, K);
}

} // namespace zam
