// Semi-empirical core Hamiltonian and integral driver: for one geometry, the
// core Hamiltonian H (packed lower triangle, eV), the two-centre two-electron
// integrals W of every atom pair and the core-core repulsion energy.
//
// Atom pairs come in the order i = 2..N, j = 1..i-1, the later atom i being
// atom A of the pair integrals. Orbital and atom numbers are 1-based.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// Resonance factors of the current pair, one per AO slot of atom A and of
// atom B; semiint and the semi-empirical gradient fill it per pair.
struct SemiResonance {
    std::array<double, 9> a{};
    std::array<double, 9> b{};
};
SemiResonance& semi_resonance();

// The resonance factors of the pair (A, B): H(k, l) = S(k, l) (a[k] + b[l]).
void semi_pair_resonance(int za, int zb, std::string_view method, SemiResonance& factors);

// First, last s/p and last orbital of one atom (1-based).
struct SemiOrbitalRange {
    int first = 0;
    int mid = 0;
    int last = 0;
};

// The terms of one atom pair (A the later atom, its orbitals the larger
// numbers): the resonance block (A, B) of h is set and the electron-core
// attractions are added into both diagonal blocks; the pair's W block is
// stored from w[nw] on (nw advances) and epair is its core-core repulsion.
void semi_pair_core(int za, int zb, std::span<const double, 3> xa, std::span<const double, 3> xb,
                    std::string_view method, SemiOrbitalRange ra, SemiOrbitalRange rb, std::span<double> h,
                    std::span<double> w, std::int64_t& nw, double& epair);

// Number of W values of a molecule under the method.
std::int64_t semi_wcount(std::int64_t natoms, std::span<const int> zat, std::string_view method);

// xyz: three coordinates per atom (angstrom). Print level above 4 lists W on
// the output unit.
void semiint(std::int64_t natoms, std::span<const int> zat, std::span<const double> xyz, std::string_view method,
             int print_level, std::span<const int> aofirst, std::span<const int> aomid, std::span<const int> aolast,
             std::span<const double> uao, std::span<double> h, std::span<double> w, double& ecore);

} // namespace zam
