// Pair integrals of the semi-empirical methods. Under NDDO each one-centre
// distribution is a point-charge monopole, dipole or quadrupole and every
// charge-charge interaction is damped in the Klopman-Ohno form
// 1/sqrt(r^2 + (rho_A + rho_B)^2), with radii that reproduce the one-centre
// integrals at R = 0.
#include "scf/semi/semi_pairint.hpp"

#include "core/constants.hpp"
#include "scf/semi/semipar.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

namespace {

// Computes the two-centre terms of one atom pair: electron repulsions, the attraction of each
// atom's electrons to the other core, and the core-core repulsion. pairint derives the distance
// and takes a single damped integral for MINDO/3; otherwise it has localint fill the bond-frame
// integrals and then rotates them into the molecular frame. Both read the set from semiparm() at
// index z - 1, so atomic numbers start at 1. Orbital counts are capped at four here and in
// pairint, which limits the pairs to s and p; the length semi_pair_wcount reports must stay equal
// to what pairint stores.
int nddo_orbitals(int z) { return std::min(semi_orbital_count(z), 4); }

} // namespace

// Multiplies the packed orbital pairs n(n+1)/2 of the two atoms: four orbitals on each give 10 *
// 10 = 100 values, four against one give 10. MINDO/3 keeps one value whatever the elements.
std::int64_t semi_pair_wcount(int za, int zb, std::string_view method)
{
    if (semi_is_mindo(method))
        return 1;
    const std::int64_t na = nddo_orbitals(za);
    const std::int64_t nb = nddo_orbitals(zb);
    return na * (na + 1) / 2 * (nb * (nb + 1) / 2);
}

// Builds each integral as a sum of damped charge-charge terms in atomic units and scales by ev at
// the end. Entries that need p orbitals on an atom without them stay 0, so callers may read all 22
// and all 8 values.
void localint(int za, int zb, double r, std::array<double, 22>& l, std::array<double, 8>& n)
{
    l.fill(0.0);
    n.fill(0.0);
    const SemiParamSet& set = semiparm();
    const int ia = za - 1;
    const int ib = zb - 1;
    const double ev = set.ev;
    const double ca = semi_core_charge(za);
    const double cb = semi_core_charge(zb);
    // The distance arrives in angstrom, while the charge separations dd and qq and the radii are
    // combined with it in bohr.
    const double rb = r * unitcon().angs;
    const double r2 = rb * rb;

    // Damping radii for monopole, dipole and quadrupole, in that order, matching the indices k and
    // m of phi. The last two are used only for an atom that passes the p-orbital test below.
    const std::array<double, 3> rho_a = {0.5 / set.am[ia], 0.5 / set.ad[ia], 0.5 / set.aq[ia]};
    const std::array<double, 3> rho_b = {0.5 / set.am[ib], 0.5 / set.ad[ib], 0.5 / set.aq[ib]};
    const double da = set.dd[ia];
    const double qa = set.qq[ia];
    const double db = set.dd[ib];
    const double qb = set.qq[ib];
    // x is the squared distance, not the distance. At x = 0 two equal monopoles give back am: am =
    // 0.5 makes each radius 1, s = 2 and phi = 0.5.
    const auto phi = [&](int k, int m, double x) {
        const double s = rho_a[k] + rho_b[m];
        return 1.0 / std::sqrt(x + s * s);
    };
    const auto sq = [](double x) { return x * x; };

    // mono stays unscaled because the higher integrals add to it before their own scaling; l[0]
    // takes ev at once so that the s-only return below already leaves finished values.
    const double mono = phi(0, 0, r2);
    l[0] = ev * mono;
    n[0] = cb * l[0];
    n[4] = ca * l[0];
    const bool pa = semi_orbital_count(za) >= 3;
    const bool pb = semi_orbital_count(zb) >= 3;
    if (!pa && !pb)
        return;

    double dip_a = 0.0, qs_a = 0.0, qp_a = 0.0;
    double dip_b = 0.0, qs_b = 0.0, qp_b = 0.0;
    if (pa) {
        // A lies on the +X side of B, so a dipole on A along +X has its positive charge at rb +
        // da, the far side. That gives l[1] its minus sign, while the same dipole on B points
        // towards A and l[4] stays positive.
        dip_a = (phi(1, 0, sq(rb - da)) - phi(1, 0, sq(rb + da))) / 2.0;
        // Quadrupole along the bond: charges of +1/4 at 2q on either side and -1/2 at the centre.
        // In the perpendicular case on the next line both outer charges are equally far away, so
        // they merge into one term of weight 1/2.
        qs_a = (phi(2, 0, sq(rb - 2.0 * qa)) - 2.0 * phi(2, 0, r2) + phi(2, 0, sq(rb + 2.0 * qa))) / 4.0;
        qp_a = (phi(2, 0, r2 + 4.0 * qa * qa) - phi(2, 0, r2)) / 2.0;
        l[1] = -dip_a;
        l[2] = mono + qs_a;
        l[3] = mono + qp_a;
    }
    if (pb) {
        dip_b = (phi(0, 1, sq(rb - db)) - phi(0, 1, sq(rb + db))) / 2.0;
        qs_b = (phi(0, 2, sq(rb - 2.0 * qb)) - 2.0 * phi(0, 2, r2) + phi(0, 2, sq(rb + 2.0 * qb))) / 4.0;
        qp_b = (phi(0, 2, r2 + 4.0 * qb * qb) - phi(0, 2, r2)) / 2.0;
        l[4] = dip_b;
        l[10] = mono + qs_b;
        l[11] = mono + qp_b;
    }
    if (pa && pb) {
        // Dipole-dipole along the bond: like charges are rb + da - db or rb - da + db apart and
        // enter with plus, unlike ones with minus.
        l[5] = (phi(1, 1, sq(rb + da - db)) + phi(1, 1, sq(rb - da + db)) - phi(1, 1, sq(rb - da - db)) -
                phi(1, 1, sq(rb + da + db))) /
               4.0;
        l[6] = (phi(1, 1, r2 + sq(da - db)) - phi(1, 1, r2 + sq(da + db))) / 2.0;
        // From here to l[14] one atom carries a dipole and the other a quadrupole. A p-p
        // distribution also contains a monopole, which is why dip_b or -dip_a leads the
        // expression; l[9] and l[14] belong to mixed sigma-pi products, which have no monopole,
        // and so lack that term.
        l[7] = dip_b - (phi(2, 1, sq(rb + db + 2.0 * qa)) - phi(2, 1, sq(rb - db + 2.0 * qa)) -
                        phi(2, 1, sq(rb - db - 2.0 * qa)) + phi(2, 1, sq(rb + db - 2.0 * qa)) +
                        2.0 * phi(2, 1, sq(rb - db)) - 2.0 * phi(2, 1, sq(rb + db))) /
                           8.0;
        l[8] = dip_b - (phi(2, 1, sq(rb + db) + 4.0 * qa * qa) - phi(2, 1, sq(rb - db) + 4.0 * qa * qa) +
                        phi(2, 1, sq(rb - db)) - phi(2, 1, sq(rb + db))) /
                           4.0;
        l[9] = -(phi(2, 1, sq(qa - db) + sq(rb - qa)) - phi(2, 1, sq(qa - db) + sq(rb + qa)) +
                 phi(2, 1, sq(qa + db) + sq(rb + qa)) - phi(2, 1, sq(qa + db) + sq(rb - qa))) /
               4.0;
        l[12] = -dip_a - (phi(1, 2, sq(rb - da - 2.0 * qb)) - phi(1, 2, sq(rb + da - 2.0 * qb)) -
                          phi(1, 2, sq(rb + da + 2.0 * qb)) + phi(1, 2, sq(rb - da + 2.0 * qb)) -
                          2.0 * phi(1, 2, sq(rb - da)) + 2.0 * phi(1, 2, sq(rb + da))) /
                             8.0;
        l[13] = -dip_a - (phi(1, 2, sq(rb - da) + 4.0 * qb * qb) - phi(1, 2, sq(rb + da) + 4.0 * qb * qb) +
                          phi(1, 2, sq(rb + da)) - phi(1, 2, sq(rb - da))) /
                             4.0;
        l[14] = -(phi(1, 2, sq(da - qb) + sq(rb + qb)) - phi(1, 2, sq(da - qb) + sq(rb - qb)) +
                  phi(1, 2, sq(da + qb) + sq(rb - qb)) - phi(1, 2, sq(da + qb) + sq(rb + qb))) /
                4.0;
        // Squared transverse offsets of charges displaced by qa and qb on the same or on opposite
        // sides of the bond.
        const double dm = sq(qa - qb);
        const double dp = sq(qa + qb);
        const double qa4 = 4.0 * qa * qa;
        const double qb4 = 4.0 * qb * qb;
        // Quadrupole-quadrupole terms for two perpendicular distributions: tpp has both along the
        // same transverse axis, tpp2 has them along different ones. In the other names the first
        // letter belongs to A and the second to B, with s along the bond and p across it.
        const double tpp = (2.0 * phi(2, 2, r2 + 4.0 * dm) + 2.0 * phi(2, 2, r2 + 4.0 * dp) -
                            4.0 * phi(2, 2, r2 + qa4) - 4.0 * phi(2, 2, r2 + qb4) + 4.0 * phi(2, 2, r2)) /
                           16.0;
        const double tpp2 = (4.0 * phi(2, 2, r2 + qa4 + qb4) - 4.0 * phi(2, 2, r2 + qa4) -
                             4.0 * phi(2, 2, r2 + qb4) + 4.0 * phi(2, 2, r2)) /
                            16.0;
        const double tps = (2.0 * phi(2, 2, sq(rb - 2.0 * qb) + qa4) + 2.0 * phi(2, 2, sq(rb + 2.0 * qb) + qa4) -
                            2.0 * phi(2, 2, sq(rb - 2.0 * qb)) - 2.0 * phi(2, 2, sq(rb + 2.0 * qb)) -
                            4.0 * phi(2, 2, r2 + qa4) + 4.0 * phi(2, 2, r2)) /
                           16.0;
        const double tsp = (2.0 * phi(2, 2, sq(rb + 2.0 * qa) + qb4) + 2.0 * phi(2, 2, sq(rb - 2.0 * qa) + qb4) -
                            2.0 * phi(2, 2, sq(rb + 2.0 * qa)) - 2.0 * phi(2, 2, sq(rb - 2.0 * qa)) -
                            4.0 * phi(2, 2, r2 + qb4) + 4.0 * phi(2, 2, r2)) /
                           16.0;
        const double tss =
            (phi(2, 2, sq(rb + 2.0 * qa - 2.0 * qb)) + phi(2, 2, sq(rb + 2.0 * qa + 2.0 * qb)) +
             phi(2, 2, sq(rb - 2.0 * qa - 2.0 * qb)) + phi(2, 2, sq(rb - 2.0 * qa + 2.0 * qb)) -
             2.0 * phi(2, 2, sq(rb - 2.0 * qa)) - 2.0 * phi(2, 2, sq(rb + 2.0 * qa)) -
             2.0 * phi(2, 2, sq(rb - 2.0 * qb)) - 2.0 * phi(2, 2, sq(rb + 2.0 * qb)) + 4.0 * phi(2, 2, r2)) /
            16.0;
        l[15] = mono + qs_b + qs_a + tss;
        l[16] = mono + qs_b + qp_a + tps;
        l[17] = mono + qp_b + qs_a + tsp;
        l[18] = mono + qp_b + qp_a + tpp;
        l[20] = mono + qp_b + qp_a + tpp2;
        // Half the difference of l[18] and l[20], as symmetry about the bond requires. Computing
        // it any other way could make the rotated integrals depend on the arbitrary choice of Y
        // and Z.
        l[21] = (tpp - tpp2) / 2.0;
        l[19] = (2.0 * phi(2, 2, dm + sq(rb + qa - qb)) - 2.0 * phi(2, 2, dm + sq(rb + qa + qb)) -
                 2.0 * phi(2, 2, dm + sq(rb - qa - qb)) + 2.0 * phi(2, 2, dm + sq(rb - qa + qb)) -
                 2.0 * phi(2, 2, dp + sq(rb + qa - qb)) + 2.0 * phi(2, 2, dp + sq(rb + qa + qb)) +
                 2.0 * phi(2, 2, dp + sq(rb - qa - qb)) - 2.0 * phi(2, 2, dp + sq(rb - qa + qb))) /
                16.0;
    }
    // Starts at 1 because l[0] already carries ev. The attractions below must follow this loop,
    // since they take the scaled values.
    for (int k = 1; k < 22; ++k)
        l[k] *= ev;
    // Electrons on A see the core of B and the reverse, so the core charges cross over. The values
    // keep the sign of the repulsion integrals; pairint negates them.
    n[1] = cb * l[1];
    n[2] = cb * l[2];
    n[3] = cb * l[3];
    n[5] = ca * l[4];
    n[6] = ca * l[10];
    n[7] = ca * l[11];
}

// Atoms must be at distinct positions, since both branches divide by r. The block is written from
// w[0] whatever nw holds; nw is only increased, so the caller positions w.
void pairint(int za, int zb, std::span<const double, 3> xyza, std::span<const double, 3> xyzb,
             std::string_view method, std::span<double> w, std::int64_t& nw, std::array<double, 10>& va,
             std::array<double, 10>& vb, double& epair)
{
    const SemiParamSet& set = semiparm();
    const std::array<double, 3> rv = {xyza[0] - xyzb[0], xyza[1] - xyzb[1], xyza[2] - xyzb[2]};
    const double r = std::sqrt(rv[0] * rv[0] + rv[1] * rv[1] + rv[2] * rv[2]);
    const double ca = semi_core_charge(za);
    const double cb = semi_core_charge(zb);
    va.fill(0.0);
    vb.fill(0.0);

    if (semi_is_mindo(method)) {
        // 7.1995 is half of 14.399, so as r goes to 0 gamma tends to the harmonic mean of the two
        // g values: 12 and 8 give 9.6.
        const double gsum = 7.1995 / mindo_g(za) + 7.1995 / mindo_g(zb);
        const double gamma = 14.399 / std::sqrt(r * r + gsum * gsum);
        w[0] = gamma;
        nw += 1;
        // These are the diagonal places of the packed triangle, (s,s), (px,px), (py,py) and
        // (pz,pz); the off-diagonal places keep the zeros filled in above.
        for (int diag : {0, 2, 5, 9}) {
            va[diag] = -cb * gamma;
            vb[diag] = -ca * gamma;
        }
        const std::int64_t pair = semi_pair_index(za, zb);
        double f = 0.0;
        // Pairs beyond 153 keep f = 0 and get only the damped repulsion. Pairs 22 and 29 use their
        // parameter as a prefactor instead of an exponent.
        if (pair <= 153)
            f = (pair == 22 || pair == 29) ? mindo_pair_alpha(pair) * std::exp(-r)
                                           : std::exp(-mindo_pair_alpha(pair) * r);
        epair = ca * cb * gamma + std::abs(ca * cb * (14.399 / r - gamma) * f);
        return;
    }

    std::array<double, 22> l{};
    std::array<double, 8> n{};
    localint(za, zb, r, l, n);

    // Bond frame: X along B->A, Y and Z perpendicular.
    std::array<double, 3> x = {rv[0] / r, rv[1] / r, rv[2] / r};
    std::array<double, 3> y{};
    std::array<double, 3> z{};
    // Along the molecular z axis wlen would vanish and the divisions below would fail, so fixed
    // transverse axes are used.
    if (std::abs(x[2]) > 0.99999999) {
        x[2] = x[2] > 0.0 ? 1.0 : -1.0;
        y = {0.0, 1.0, 0.0};
        z = {1.0, 0.0, 0.0};
    } else {
        const double wlen = std::sqrt(1.0 - x[2] * x[2]);
        // eps only fixes the sign of Y. Y and Z enter the rotation in even powers, so their signs
        // do not affect the results. A bond direction (0.6, 0, 0.8) gives wlen 0.6, Y = (0, 1, 0)
        // and Z = (-0.8, 0, 0.6).
        const double eps = x[0] >= 0.0 ? 1.0 : -1.0;
        y = {-eps * x[1] / wlen, std::abs(x[0] / wlen), 0.0};
        z = {-x[0] * x[2] / wlen, -x[1] * x[2] / wlen, wlen};
    }

    const int na = std::min(semi_orbital_count(za), 4);
    const int nb = std::min(semi_orbital_count(zb), 4);
    // Transverse products of axes p, q (0-based): Y_p Y_q + Z_p Z_q.
    const auto perp = [&](int p, int q) { return y[p] * y[q] + z[p] * z[q]; };
    std::int64_t pos = 0;
    // Pairs of A run slowest and pairs of B fastest, both as packed lower triangles. With four
    // orbitals on each atom, A pair (2,2) and B pair (3,1) have indices 2 and 3 and land at 2 * 10
    // + 3 = 23.
    for (int i = 1; i <= na; ++i) {
        for (int j = 1; j <= i; ++j) {
            for (int k = 1; k <= nb; ++k) {
                for (int m = 1; m <= k; ++m) {
                    // AO 1 is s; AOs 2..4 are p along axis AO - 2.
                    double value = 0.0;
                    const bool a_ss = i == 1;
                    const bool a_ps = i > 1 && j == 1;
                    const bool b_ss = k == 1;
                    const bool b_ps = k > 1 && m == 1;
                    if (a_ss) {
                        if (b_ss) {
                            value = l[0];
                        } else if (b_ps) {
                            value = x[k - 2] * l[4];
                        } else {
                            const int r1 = k - 2, t1 = m - 2;
                            value = x[r1] * x[t1] * l[10] + perp(r1, t1) * l[11];
                        }
                    } else if (a_ps) {
                        const int p = i - 2;
                        if (b_ss) {
                            value = x[p] * l[1];
                        } else if (b_ps) {
                            const int r1 = k - 2;
                            value = x[p] * x[r1] * l[5] + perp(p, r1) * l[6];
                        } else {
                            const int r1 = k - 2, t1 = m - 2;
                            value = x[p] * (x[r1] * x[t1] * l[12] + perp(r1, t1) * l[13]) +
                                    (y[p] * (y[r1] * x[t1] + x[r1] * y[t1]) + z[p] * (z[r1] * x[t1] + x[r1] * z[t1])) *
                                        l[14];
                        }
                    } else {
                        const int p = i - 2, q = j - 2;
                        if (b_ss) {
                            value = x[p] * x[q] * l[2] + perp(p, q) * l[3];
                        } else if (b_ps) {
                            const int r1 = k - 2;
                            value = x[r1] * (x[p] * x[q] * l[7] + perp(p, q) * l[8]) +
                                    (x[q] * perp(p, r1) + x[p] * perp(q, r1)) * l[9];
                        } else {
                            const int r1 = k - 2, t1 = m - 2;
                            // Each p orbital splits into its part along the bond and its two
                            // transverse parts. The l[19] term sums the four ways of pairing one
                            // transverse component on A with one on B, and the l[21] term covers
                            // the mixed Y-Z products.
                            value = x[p] * x[q] * x[r1] * x[t1] * l[15] + perp(p, q) * x[r1] * x[t1] * l[16] +
                                    x[p] * x[q] * perp(r1, t1) * l[17] +
                                    (y[p] * y[q] * y[r1] * y[t1] + z[p] * z[q] * z[r1] * z[t1]) * l[18] +
                                    (x[q] * (x[t1] * perp(p, r1) + x[r1] * perp(p, t1)) +
                                     x[p] * (x[t1] * perp(q, r1) + x[r1] * perp(q, t1))) *
                                        l[19] +
                                    (z[p] * z[q] * y[r1] * y[t1] + y[p] * y[q] * z[r1] * z[t1]) * l[20] +
                                    (y[p] * z[q] + z[p] * y[q]) * (y[r1] * z[t1] + z[r1] * y[t1]) * l[21];
                        }
                    }
                    w[pos++] = value;
                }
            }
        }
    }
    nw += pos;

    // Attractions over the packed s/p pairs (s,s), (px,s), (px,px), (py,s), ...
    const auto fill_v = [&](std::array<double, 10>& v, double nss, double nps, double nsig, double npi, bool heavy) {
        v[0] = -nss;
        if (!heavy)
            return;
        int idx = 1;
        for (int p = 0; p < 3; ++p) {
            v[idx++] = -nps * x[p];
            for (int q = 0; q <= p; ++q)
                v[idx++] = -nsig * x[p] * x[q] - npi * perp(p, q);
        }
    };
    fill_v(va, n[0], n[1], n[2], n[3], za > 2);
    fill_v(vb, n[4], n[5], n[6], n[7], zb > 2);

    const double e0 = ca * cb * l[0];
    const double ea = std::exp(-set.alpha[za - 1] * r);
    const double eb = std::exp(-set.alpha[zb - 1] * r);
    double f = ea + eb;
    // Adding (r - 1) * ea turns ea into r * ea, with r in angstrom, for nitrogen or oxygen bound
    // to hydrogen. The sum alone is not enough: 6 + 2 also gives 8 but passes neither inner test
    // and keeps the plain exponentials.
    if (za + zb == 8 || za + zb == 9) {
        if (za == 7 || za == 8)
            f += (r - 1.0) * ea;
        if (zb == 7 || zb == 8)
            f += (r - 1.0) * eb;
    }
    epair = e0 + std::abs(e0 * f);
    // The Gaussian terms are added after the absolute value, so a negative gauss_k can lower the
    // repulsion. Both atoms contribute in every slot, and two atoms of the same element count
    // their terms twice.
    if (semi_has_gauss(method)) {
        for (int k = 0; k < semi_maxgauss; ++k) {
            for (int atom : {za, zb}) {
                const double kk = set.gauss_k[k][atom - 1];
                if (kk == 0.0)
                    continue;
                const double dr = r - set.gauss_m[k][atom - 1];
                epair += ca * cb / r * kk * std::exp(-set.gauss_l[k][atom - 1] * dr * dr);
            }
        }
    }
}

} // namespace zam
