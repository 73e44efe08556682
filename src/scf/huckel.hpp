// The extended Hueckel start of the initial guess: a fixed minimal basis of
// three-Gaussian shells on every atom (hydrogen to krypton), its overlap, a
// Hueckel matrix from built-in orbital energies, and one generalised
// eigenvalue problem H X = S X e. No iterations.
//
// Atoms, shells, primitives and functions are numbered from 1 as in the
// basis tables. Per atom the shells of the minimal basis follow the sub-shell
// order 1s 2s 2p 3s 3p 3d 4s 4p (index 0..7 below); p shells have 3 and the
// spherical d shells 5 functions. An atom whose effective core potential
// replaces n electrons loses the leading shells whose preceding capacities
// (1s 2, 2s 2, 2p 6, 3s 2, 3p 6, 3d 10, 4s 2, 4p 6) add up to less than n;
// hydrogen and helium keep their 1s.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace zam {

// The heaviest element the minimal guess basis covers (krypton).
inline constexpr std::int32_t huckel_max_z = 36;

// Sub-shell indices of the tables.
enum HuckelSubshell : std::int32_t { sub_1s, sub_2s, sub_2p, sub_3s, sub_3p, sub_3d, sub_4s, sub_4p, n_subshells };

// One shell of the built-in minimal basis: element, sub-shell, and the three
// exponents and contraction coefficients as the program keeps them (single
// precision; widened to double when laid).
struct MiniShellRow {
    std::int32_t z;
    std::int32_t subshell;
    std::array<float, 3> exponent;
    std::array<float, 3> coefficient;
};

// All rows, element by element, each element's shells in basis order.
std::span<const MiniShellRow> minibasis_rows();

// Diagonal Hueckel energy (hartree) of a sub-shell of element z; 0 where the
// element's minimal basis has no such shell or z is outside 1..36.
double huckel_energy(std::int32_t z, std::int32_t subshell);

// Leading functions of an element (in its full shell order) that the Hueckel
// matrix treats as core: 0 (H, He), 1 (Li-Ne), 5 (Na-Ar), 9 (K-Kr).
std::int32_t huckel_core_functions(std::int32_t z);

// nfun := functions of the minimal basis of the atoms, effective core
// potentials disregarded; status 0, or -1 at the first atom above krypton
// (nfun then counts the atoms before it).
void minicount(std::int64_t natoms, std::span<const std::int32_t> atomic_numbers, std::int64_t& nfun,
               std::int32_t& status);

// Lays the minimal basis of the atoms (coordinates 3 per atom, bohr; core
// electrons one per atom) into the shell and primitive tables with the raw
// table coefficients; nshell and nprim come back as the counts laid. An atom
// above krypton (or below 1) gets no shells. Tables too short are fatal.
void minibas(std::int64_t natoms, std::span<const std::int32_t> atomic_numbers, std::span<const double> xyz,
             std::span<const std::int32_t> core_electrons, std::int64_t& nshell, std::int64_t& nprim,
             const BasdatTable& basdat, const InxTable& inx);

// Fills the whole nbf x nbf Hueckel matrix (column by column) from the
// overlap of the minimal basis that minibas lays for the same atoms.
void huckmat(std::int64_t natoms, std::span<const std::int32_t> atomic_numbers,
             std::span<const std::int32_t> core_electrons, std::int64_t nbf, std::span<const double> overlap,
             std::span<double> huckel);

// The calculation: lays and normalises the basis (nshell out), computes its
// overlap into `overlap`, builds the Hueckel matrix into `huckel` and solves
// H X = S X e (DSYGV, upper triangles). Orbitals (columns, S-normalised) go to
// `orbitals` and `huckel`, ascending energies to `energies`; `overlap` keeps
// the triangular factor of S. work holds nbf^2 + 5 reals, int_scratch
// inton2b_work_size. status: the eigensolver's info (0 success), or -2 when
// the basis laid does not have nbf functions (core-electron counts that do
// not end a leading run of shells, or an nbf the caller derived wrongly);
// nothing is solved then.
void hucksolv(std::int64_t natoms, std::int64_t nbf, std::span<const std::int32_t> atomic_numbers,
              std::span<const double> xyz, std::int64_t& nshell, const BasdatTable& basdat, const InxTable& inx,
              std::span<const std::int32_t> core_electrons, std::span<double> huckel, std::span<double> overlap,
              std::span<double> work, std::span<double> energies, std::span<double> int_scratch,
              std::span<double> orbitals, std::int32_t& status);

} // namespace zam
