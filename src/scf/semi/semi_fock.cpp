// Fock terms of the semi-empirical SCF. The two-centre loop reads W strictly
// in storage order, one atom pair at a time; the later atom A of a pair has
// the larger orbital numbers, so every element touched is (A orbital, B
// orbital) or lies in a diagonal block.
#include "scf/semi/semi_fock.hpp"

#include "scf/semi/semipar.hpp"

namespace zam {

// W carries no indices, so it must come from semiint for the same atoms, order and method, or
// values land on the wrong elements. f is only added to. The packed position needs i >= j, which
// holds because a later atom owns the larger orbital numbers.
void twocfock(std::int64_t natoms, std::string_view method, std::span<const int> aofirst,
              std::span<const int> aomid, std::span<const int> aolast, std::span<const std::int64_t> ioff,
              std::span<const std::int64_t> idiag, std::span<const double> w, std::span<const double> p,
              std::span<const double> psig, std::span<double> f)
{
    // 0-based packed position of (i, j), i >= j, both 1-based.
    const auto at = [&](std::int64_t i, std::int64_t j) { return ioff[i - 1] + j - 1; };
    std::int64_t pos = 0;
    if (semi_is_mindo(method)) {
        for (std::int64_t ia = 1; ia < natoms; ++ia) {
            for (std::int64_t ib = 0; ib < ia; ++ib) {
                // One repulsion value serves all orbital pairs of the two atoms. The Coulomb part
                // uses the total density; the exchange part uses the density of this spin alone
                // and so carries no factor 1/2.
                const double gamma = w[pos++];
                for (int a = aofirst[ia]; a <= aolast[ia]; ++a) {
                    const double paa = p[idiag[a - 1] - 1];
                    for (int b = aofirst[ib]; b <= aolast[ib]; ++b) {
                        f[idiag[a - 1] - 1] += gamma * p[idiag[b - 1] - 1];
                        f[idiag[b - 1] - 1] += gamma * paa;
                        f[at(a, b)] -= gamma * psig[at(a, b)];
                    }
                }
            }
        }
        return;
    }
    for (std::int64_t ia = 1; ia < natoms; ++ia) {
        for (std::int64_t ib = 0; ib < ia; ++ib) {
            for (int i = aofirst[ia]; i <= aomid[ia]; ++i) {
                for (int j = aofirst[ia]; j <= i; ++j) {
                    // Only i >= j is visited, so an off-diagonal pair stands for (i, j) and (j, i)
                    // and counts twice. The loops end at aomid: d functions get no two-centre term
                    // on this branch.
                    const double fa = i == j ? 1.0 : 2.0;
                    const std::int64_t ij = at(i, j);
                    const double pij = p[ij];
                    double fij = 0.0;
                    for (int k = aofirst[ib]; k <= aomid[ib]; ++k) {
                        for (int l = aofirst[ib]; l <= k; ++l) {
                            const double g = w[pos++];
                            const double fb = k == l ? 1.0 : 2.0;
                            const std::int64_t kl = at(k, l);
                            fij += fb * g * p[kl];
                            f[kl] += fa * g * pij;
                            // The quarter keeps coinciding indices right. With i = j and k = l, h
                            // is g/4 and all four lines hit one element, g in total; with i = j
                            // and k > l, h is g/2 and two elements are hit twice; with i > j and k
                            // > l, h is g and four elements are hit once.
                            const double h = fa * fb * g / 4.0;
                            f[at(i, k)] -= h * psig[at(j, l)];
                            f[at(i, l)] -= h * psig[at(j, k)];
                            f[at(j, k)] -= h * psig[at(i, l)];
                            f[at(j, l)] -= h * psig[at(i, k)];
                        }
                    }
                    f[ij] += fij;
                }
            }
        }
    }
}

void onecfock(std::int64_t natoms, std::span<const int> zat, std::span<const int> aofirst,
              std::span<const int> aomid, std::span<const int> aolast, std::span<const double> p,
              std::span<const double> psig, std::span<const double> pother, std::span<double> f)
{
    (void)aolast;
    const SemiParamSet& set = semiparm();
    const auto at = [](std::int64_t i, std::int64_t j) { return i * (i - 1) / 2 + j - 1; };
    for (std::int64_t a = 0; a < natoms; ++a) {
        const int z = zat[a];
        const int iz = z - 1;
        const double gss = set.gss[iz], gsp = set.gsp[iz], gpp = set.gpp[iz], gp2 = set.gp2[iz], hsp = set.hsp[iz];
        const int s = aofirst[a];
        // An atom with aomid above s must hold its three p functions at s + 1 to s + 3, because
        // the loops below take exactly those.
        const bool has_p = aomid[a] > s;
        double t = 0.0;
        double tsig = 0.0;
        if (has_p) {
            for (int q = s + 1; q <= s + 3; ++q) {
                t += p[at(q, q)];
                tsig += psig[at(q, q)];
            }
        }
        // Without p functions t and tsig stay 0, and only the repulsion by the s density of the
        // other spin is left.
        f[at(s, s)] += pother[at(s, s)] * gss + t * gsp - tsig * hsp;
        if (z <= 2 || !has_p)
            continue;
        const double pss = p[at(s, s)];
        const double psss = psig[at(s, s)];
        for (int q = s + 1; q <= s + 3; ++q) {
            const std::int64_t qq = at(q, q);
            // (gpp - gp2) / 2 acts as the exchange integral between two different p functions;
            // subtracting the q term from t and tsig leaves the sums over the other two.
            f[qq] += pss * gsp - psss * hsp + pother[qq] * gpp + (t - p[qq]) * gp2 -
                     0.5 * (tsig - psig[qq]) * (gpp - gp2);
            const std::int64_t qs = at(q, s);
            f[qs] += 2.0 * p[qs] * hsp - psig[qs] * (hsp + gsp);
            for (int q2 = q + 1; q2 <= s + 3; ++q2) {
                const std::int64_t qq2 = at(q2, q);
                f[qq2] += p[qq2] * (gpp - gp2) - 0.5 * psig[qq2] * (gpp + gp2);
            }
        }
    }
}

double semielec(std::int64_t n, std::span<const double> psig, std::span<const double> h, std::span<const double> f)
{
    double energy = 0.0;
    // k follows the packed order row by row. For n = 2 the elements (1,1), (2,1), (2,2) get the
    // weights 1/2, 1, 1/2, since (2,1) also stands for (1,2).
    std::int64_t k = 0;
    for (std::int64_t i = 1; i <= n; ++i) {
        for (std::int64_t j = 1; j < i; ++j, ++k)
            energy += (h[k] + f[k]) * psig[k];
        energy += 0.5 * (h[k] + f[k]) * psig[k];
        ++k;
    }
    return energy;
}

void semidens(std::int64_t n, std::int64_t nocc, std::span<const double> c, std::span<double> work,
              std::span<double> psig)
{
    // Transposed occupied block: the occupied coefficients of basis function
    // i are contiguous at work[i*nocc ..].
    for (std::int64_t l = 0; l < nocc; ++l)
        for (std::int64_t i = 0; i < n; ++i)
            work[i * nocc + l] = c[l * n + i];
    // With nocc = 0 the sums are empty and psig is set to zero rather than left as it was.
    std::int64_t k = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double* ci = work.data() + i * nocc;
        for (std::int64_t j = 0; j <= i; ++j, ++k) {
            const double* cj = work.data() + j * nocc;
            double sum = 0.0;
            for (std::int64_t l = 0; l < nocc; ++l)
                sum += ci[l] * cj[l];
            psig[k] = sum;
        }
    }
}

} // namespace zam
