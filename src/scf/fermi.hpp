// Fractional occupations by Fermi smearing: the orbitals of one spin are
// occupied by the Fermi-Dirac function f = 1 / (1 + exp((e - mu) / kT)) of
// their energies, with the Fermi level mu placed so that the occupations add
// up to the spin's electron count.
//
// A spin without electrons has no Fermi level below its orbitals and one
// whose every orbital is occupied none above them: the level is then -inf or
// +inf, at which the Fermi-Dirac function gives exactly 0 or 1 for every
// orbital, so that a level shift taken back with it changes nothing or every
// energy in full.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// The search gives up after this many iterations; only one that converges
// within fermi_max_good iterations is accepted.
inline constexpr int fermi_max_iterations = 100;
inline constexpr int fermi_max_good = 24;
inline constexpr double fermi_tolerance = 1.0e-10;

struct FermiLevel {
    double mu = 0.0;
    int iterations = 0; // 0: no search was needed (no electron, or every orbital full)
};

// The occupation of an orbital of energy e at level mu and width kT,
// evaluated with exponentials of non-positive arguments only.
double fermi_occupation(double e, double mu, double kT);

// The Fermi level for nel electrons in the n orbitals of eps (ascending) at
// width kT > 0, and the occupations f(1..n). The search starts halfway
// between orbitals nel and nel + 1 and takes Newton steps on the electron
// count, inside a bracket of the level that every evaluation narrows; a
// step that is not finite (the derivative underflows at small widths) or
// that leaves the bracket is replaced by its midpoint. Fatal (label
// "FermiLev") "Determination of the Fermi level does not converge" with nel
// and the iteration count when it has not converged within fermi_max_good
// iterations.
FermiLevel FermiLev(std::int64_t n, std::int64_t nel, std::span<const double> eps, double kT, std::span<double> f);

// The end of a search after `iterations`: fatal unless within fermi_max_good.
void fermi_check(std::int64_t nel, int iterations);

// D := sum_j f(j) v_j v_j^T over the n columns of the named `q` matrix v,
// with the occupations of the named `d` orbital energies at width kT for nel
// electrons, doubled when dbl is set; returns the Fermi level.
double fermidens(std::string_view v, std::string_view eps, double kT, std::int64_t nel, bool dbl,
                 std::string_view d);

// e(i) += shift * f(i) for the n orbital energies of the named `d` matrix, f
// at level mu and width kT: takes back the shift that the level-shifted
// diagonalisation applied to each orbital in proportion to its occupation.
void fermishift(std::string_view eps, std::int64_t n, double shift, double mu, double kT);

} // namespace zam
