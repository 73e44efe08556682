// The working parameter set of the semi-empirical methods and its loading.
// The charge separations D1, D2 and the additive terms are not tabulated: they
// are derived from the loaded exponents and one-centre integrals with the
// module's eV per hartree, so that every model integral has its one-centre
// limit (two like atoms at R = 0 give (ss|ss) = Gss, (sp|sp) = Hsp).
#include "scf/semi/semipar.hpp"

#include "scf/semi/semi_tables.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

namespace zam {

namespace {

namespace tables = semi_tables;

// Smallest positive root of f(x) = target for an f that rises from 0 at
// x = 0: bracket by doubling, then bisect to the last bit.
double solve_rising(const std::function<double(double)>& f, double target)
{
    double lo = 0.0;
    double hi = 1.0;
    while (f(hi) < target)
        hi *= 2.0;
    for (int it = 0; it < 200; ++it) {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi)
            break;
        (f(mid) < target ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

void derive_multipoles(SemiParamSet& set, int z)
{
    const int i = z - 1;
    const double ev = set.ev;
    set.am[i] = set.gss[i] / ev;
    if (semi_orbital_count(z) < 4 || set.zeta_p[i] <= 0.0) {
        set.dd[i] = 0.0;
        set.qq[i] = 0.0;
        set.ad[i] = set.am[i];
        set.aq[i] = set.am[i];
        return;
    }
    const double n = semi_nqn(z);
    const double zs = set.zeta_s[i];
    const double zp = set.zeta_p[i];
    const double d1 = (2.0 * n + 1.0) * std::pow(4.0 * zs * zp, n + 0.5) / std::pow(zs + zp, 2.0 * n + 2.0) /
                      std::sqrt(3.0);
    const double d2 = std::sqrt((4.0 * n * n + 6.0 * n + 2.0) / 20.0) / zp;
    set.dd[i] = d1;
    set.qq[i] = d2;
    // (sp|sp) of two point dipoles +-1/2 at +-D1, and (pp|pp) - (pp|p'p')
    // over two of the quadrupoles at D2, as functions of the term t = 1/(2 rho).
    const auto dipole = [d1](double t) { return 0.5 * t - 0.5 / std::sqrt(4.0 * d1 * d1 + 1.0 / (t * t)); };
    const auto quadrupole = [d2](double t) {
        return 0.25 * t - 0.5 / std::sqrt(4.0 * d2 * d2 + 1.0 / (t * t)) + 0.25 / std::sqrt(8.0 * d2 * d2 + 1.0 / (t * t));
    };
    const double hpp = std::max(0.1, 0.5 * (set.gpp[i] - set.gp2[i]));
    set.ad[i] = solve_rising(dipole, set.hsp[i] / ev);
    set.aq[i] = solve_rising(quadrupole, hpp / ev);
}

// The quantities every method's table holds: one-centre energies, exponents,
// one-centre two-electron integrals and the isolated-atom data.
template <class Element>
void copy_shared(SemiParamSet& set, int i, const Element& e)
{
    set.uss[i] = e.uss;
    set.upp[i] = e.upp;
    set.zeta_s[i] = e.zeta_s;
    set.zeta_p[i] = e.zeta_p;
    set.gss[i] = e.gss;
    set.gsp[i] = e.gsp;
    set.gpp[i] = e.gpp;
    set.gp2[i] = e.gp2;
    set.hsp[i] = e.hsp;
    set.eisol[i] = e.eisol;
    set.dhatom[i] = e.dhatom;
}

void load_nddo(SemiParamSet& set, const std::array<tables::ElementParams, tables::max_element>& table,
               bool with_gauss)
{
    for (int z = 1; z <= semi_maxz; ++z) {
        const int i = z - 1;
        const tables::ElementParams& e = table[i];
        copy_shared(set, i, e);
        set.udd[i] = 0.0;
        set.beta_s[i] = e.beta_s;
        set.beta_p[i] = e.beta_p;
        set.beta_d[i] = 0.0;
        set.zeta_d[i] = 0.0;
        set.alpha[i] = e.alpha;
        for (int k = 0; k < semi_maxgauss; ++k) {
            const bool set_here = with_gauss && k < e.ngauss;
            set.gauss_k[k][i] = set_here ? e.gauss[k].k : 0.0;
            set.gauss_l[k][i] = set_here ? e.gauss[k].l : 0.0;
            set.gauss_m[k][i] = set_here ? e.gauss[k].m : 0.0;
        }
        derive_multipoles(set, z);
    }
}

// MINDO/3 over the AM1 set: its own quantities for Z = 1..17; the AM1
// charge separation D1 stays for the hybrid dipole term.
void load_mindo(SemiParamSet& set)
{
    load_nddo(set, tables::am1_params, true);
    for (int z = 1; z <= tables::mindo_elements; ++z) {
        const int i = z - 1;
        copy_shared(set, i, tables::mindo_params[i]);
    }
}

SemiParamSet make_initial_set()
{
    SemiParamSet set;
    load_nddo(set, tables::am1_params, true);
    return set;
}

bool in_range(int z) { return z >= 1 && z <= semi_maxz; }

} // namespace

SemiParamSet& semiparm()
{
    static SemiParamSet set = make_initial_set();
    return set;
}

void set_semi_ev(double ev) { semiparm().ev = ev; }

bool semi_is_mindo(std::string_view method) { return method.starts_with("mindo"); }
bool semi_is_mndo(std::string_view method) { return method.starts_with("mndo"); }
bool semi_is_pm3(std::string_view method) { return method.starts_with("pm3"); }
bool semi_has_gauss(std::string_view method) { return method.starts_with("am1") || method.starts_with("pm3"); }

int semi_core_charge(int z)
{
    if (!in_range(z))
        return 0;
    if (z == 2 || z == 10 || z == 18 || z == 36 || z == 54)
        return 0;
    if (z <= 2)
        return z;
    if (z <= 10)
        return z - 2;
    if (z <= 18)
        return z - 10;
    if (z <= 20)
        return z - 18;
    if (z <= 29)
        return z - 18; // Sc-Cu: 3..11
    if (z <= 36)
        return z - 28; // Zn 2 .. Br 7
    if (z <= 38)
        return z - 36;
    if (z <= 47)
        return z - 36; // Y-Ag: 3..11
    return z - 46;     // Cd 2 .. I 7
}

int semi_orbital_count(int z)
{
    if (!in_range(z))
        return 0;
    if (z <= 2)
        return 1;
    if ((z >= 21 && z <= 29) || (z >= 39 && z <= 47))
        return 9;
    return 4;
}

int semi_nqn(int z)
{
    if (z == 1)
        return 1;
    if (z == 2 || z == 10 || z == 18 || z == 36)
        return 0;
    if (z >= 3 && z <= 9)
        return 2;
    if (z >= 11 && z <= 17)
        return 3;
    if (z >= 19 && z <= 35)
        return 4;
    if (z >= 37 && z <= 54)
        return 5;
    return 0;
}

double mindo_g(int z) { return in_range(z) ? tables::mindo_g[z - 1] : 0.0; }
double mindo_ionisation_s(int z) { return in_range(z) ? tables::ionisation_s[z - 1] : 0.0; }
double mindo_ionisation_p(int z) { return in_range(z) ? tables::ionisation_p[z - 1] : 0.0; }

std::int64_t semi_pair_index(int za, int zb)
{
    const std::int64_t zmax = std::max(za, zb);
    const std::int64_t zmin = std::min(za, zb);
    return zmax * (zmax - 1) / 2 + zmin;
}

double mindo_pair_beta(std::int64_t pair)
{
    return pair >= 1 && pair <= tables::mindo_pairs ? tables::mindo_pair_params[pair - 1].beta : 0.0;
}

double mindo_pair_alpha(std::int64_t pair)
{
    return pair >= 1 && pair <= tables::mindo_pairs ? tables::mindo_pair_params[pair - 1].alpha : 0.0;
}

double semipar(std::int64_t natoms, std::int64_t nao, std::span<const int> zat, int charge, std::string_view method,
               std::span<int> aofirst, std::span<int> aomid, std::span<int> aolast, std::span<double> uao,
               std::span<double> pao0)
{
    SemiParamSet& set = semiparm();
    if (semi_is_pm3(method))
        load_nddo(set, tables::pm3_params, true);
    else if (semi_is_mndo(method))
        load_nddo(set, tables::mndo_params, false);
    else if (semi_is_mindo(method))
        load_mindo(set);
    else
        load_nddo(set, tables::am1_params, true);

    double dhatom = 0.0;
    double eisol = 0.0;
    int next = 1;
    for (std::int64_t a = 0; a < natoms; ++a) {
        const int z = zat[a];
        const int norb = semi_orbital_count(z);
        aofirst[a] = next;
        aolast[a] = next + norb - 1;
        aomid[a] = norb == 9 ? next + 3 : aolast[a];
        const int i = z - 1;
        const double start = (z <= 2 ? 1.0 : 0.25) * semi_core_charge(z) - static_cast<double>(charge) / nao;
        for (int k = 0; k < norb; ++k) {
            const int mu = next - 1 + k;
            uao[mu] = k == 0 ? set.uss[i] : (k < 4 ? set.upp[i] : set.udd[i]);
            pao0[mu] = k < 4 ? start : 0.0;
        }
        next += norb;
        dhatom += set.dhatom[i];
        eisol += set.eisol[i];
    }
    return dhatom - semi_kcal_per_ev * eisol;
}

} // namespace zam
