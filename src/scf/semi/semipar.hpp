// Semi-empirical parameters: the working parameter set that every
// semi-empirical routine reads, the method-independent element data, and
// semipar, which loads a method's tables into the working set.
//
// Units: angstrom and eV, Slater exponents in 1/bohr, heats of formation in
// kcal/mol. Orbital and atom numbers in the argument arrays are 1-based.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

inline constexpr int semi_maxz = 54;
inline constexpr int semi_maxgauss = 10;
// The module's eV per hartree, used by the pair integrals and by the
// derivation of the additive radii, so that the model integrals meet their
// one-centre limits.
inline constexpr double semi_ev_default = 27.21;
// eV to kcal/mol.
inline constexpr double semi_kcal_per_ev = 23.0605423;

// Per-element arrays indexed by Z - 1, reloaded by every semipar call.
struct SemiParamSet {
    using PerElement = std::array<double, semi_maxz>;
    PerElement uss{}, upp{}, udd{};          // eV
    PerElement beta_s{}, beta_p{}, beta_d{}; // eV
    PerElement zeta_s{}, zeta_p{}, zeta_d{}; // 1/bohr
    PerElement alpha{};                      // 1/angstrom
    PerElement gss{}, gsp{}, gpp{}, gp2{}, hsp{}; // eV
    PerElement dd{}, qq{};                   // D1, D2 (bohr)
    // Monopole, dipole and quadrupole additive terms, held as 1/(2 rho) in
    // hartree (rho the additive radius in bohr).
    PerElement am{}, ad{}, aq{};
    PerElement eisol{};  // eV
    PerElement dhatom{}; // kcal/mol
    std::array<PerElement, semi_maxgauss> gauss_k{}, gauss_l{}, gauss_m{};
    // eV per hartree of the model integrals. Not a deck option: tests set
    // it (set_semi_ev) to compare with programs that use another value.
    double ev = semi_ev_default;
};

// The working set; it holds the AM1 set until the first semipar call.
SemiParamSet& semiparm();

// Sets the eV-per-hartree constant; takes effect at the next semipar call
// (the radii) and at once in the pair integrals.
void set_semi_ev(double ev);

// Method recognition by leading characters.
bool semi_is_mindo(std::string_view method); // "mindo"
bool semi_is_mndo(std::string_view method);  // "mndo"
bool semi_is_pm3(std::string_view method);   // "pm3"
// The methods whose core-core repulsion has Gaussian terms ("am1", "pm3").
bool semi_has_gauss(std::string_view method);

// Method-independent element data, Z = 1..54 (0 outside).
int semi_core_charge(int z);  // valence electrons; 0 for the noble gases
int semi_orbital_count(int z); // 1, 4 or 9
int semi_nqn(int z);          // valence principal quantum number of the overlaps

// MINDO/3 data read directly by the integrals.
double mindo_g(int z);          // one-centre repulsion g, eV
double mindo_ionisation_s(int z); // I_s, eV (negative)
double mindo_ionisation_p(int z); // I_p, eV (negative)
// Pair index Zmax(Zmax-1)/2 + Zmin; the pair tables cover 1..153.
std::int64_t semi_pair_index(int za, int zb);
double mindo_pair_beta(std::int64_t pair);  // B_AB, 0 beyond the table
double mindo_pair_alpha(std::int64_t pair); // alpha_AB, 0 beyond the table

// Loads the method's parameters, numbers the orbitals of the natoms atoms
// (aofirst, aomid, aolast per atom), fills uao and pao0 per orbital (nao
// orbitals) and returns the atomic heat term, kcal/mol.
double semipar(std::int64_t natoms, std::int64_t nao, std::span<const int> zat, int charge, std::string_view method,
               std::span<int> aofirst, std::span<int> aomid, std::span<int> aolast, std::span<double> uao,
               std::span<double> pao0);

} // namespace zam
