// The atomic SCF of the atomic-density guess: a restricted Hartree-Fock
// calculation of one spherically averaged atom in its ground configuration
// (average of configuration, at most one open shell), done radially with one
// radial function per contracted shell, Roothaan's open-shell coupling
// operators and density damping.
//
// A symmetry is an angular-momentum class, 0-based here (0 s, 1 p, 2 d,
// 3 f). Packed matrices hold the lower triangle row by row, symmetry after
// symmetry; a packed density carries its off-diagonal elements doubled.
// Square matrices are column by column, a column one vector.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

inline constexpr int atom_nsym = 4;
// Contracted functions allowed per symmetry.
inline constexpr std::int64_t atom_max_contracted = 100;

// The module-wide area of the atom being solved. The caller fills symprim,
// ncontr, primexp, contcoef and nuccharge (the full nuclear charge Z) and
// the primitive counts of the contracted functions; atomd owns the rest.
struct AtomArea {
    std::int32_t atom = 0; // the molecule's atom, for messages
    std::string label;     // its name in the geometry, for messages
    std::int32_t symcount = 0;
    std::array<std::int32_t, atom_nsym> symprim{};
    std::array<std::int32_t, atom_nsym> nclosed{};
    std::array<std::int32_t, atom_nsym> nopen{};
    std::array<std::int32_t, atom_nsym> openocc{};
    std::int32_t noccsh = 0;
    std::int32_t iteration = 0;
    double nuccharge = 0.0;
    std::array<std::int64_t, atom_nsym> primtri{};
    std::vector<double> primexp; // all s primitives, then p, d, f
    std::vector<double> orbital_energies;
    double kinetic = 0.0;
    double virial = 0.0;
    double energy = 0.0;
    std::array<double, 24> opencoef{};
    double dampfac = 0.3;
    std::int32_t convflag = 0;
    std::array<std::int32_t, atom_nsym> ncontr{};
    std::vector<double> contcoef; // refers to normalised primitives
    // Primitive counts of the contracted functions, symmetry by symmetry.
    std::array<std::vector<std::int32_t>, atom_nsym> shellprim;
    std::vector<std::int32_t> firstprim; // 1-based, one past the last at the end
};
AtomArea& atom_area();

// Configuration from the full charge (nuccharge) and Zeff: closed and open
// shells per symmetry, the open-shell coefficient, symcount. Core electrons
// matching neither ECP table are fatal ("unrecognised pseudopotential").
void atcond(double nuccharge, std::array<std::int32_t, atom_nsym>& nclosed, std::array<std::int32_t, atom_nsym>& nopen,
            std::array<std::int32_t, atom_nsym>& openocc, std::array<double, 24>& opencoef, std::int32_t& symcount,
            double zeff);

// What an atom's contracted functions (ncontr) lack for its occupied shells
// (nclosed + nopen, symmetries below symcount, as atcond gives them): "" when
// every symmetry has a function for each shell, else, for instance, "1
// contracted s function for its 2 occupied s shells and 0 contracted p
// functions for its 1 occupied p shell".
std::string shells_short_of(const std::array<std::int32_t, atom_nsym>& ncontr,
                            const std::array<std::int32_t, atom_nsym>& nclosed,
                            const std::array<std::int32_t, atom_nsym>& nopen, std::int32_t symcount);

// The line that says so for the molecule's atom `atom` (its geometry name
// `label`, charge z, zeff after its core potential): the atom, its element,
// what is short and the basis files the basis card read, with a remedy.
std::string atom_basis_remedy(std::int64_t atom, std::string_view label, double z, double zeff,
                              std::string_view short_of);

// Solves the atom of the area. print: the configuration and results are
// printed on unit out when set, and it is set when a symmetry has fewer
// contracted functions than occupied shells. nsym_basis: the symmetries of
// the basis (the zero-charge path). one: a one-electron matrix added over
// the contracted functions (packed, empty for none). result: for symmetries
// 1..symcount the packed density (not doubled) over the normalised
// contracted functions.
void atomd(bool& print, int out, double zeff, std::int32_t nsym_basis, std::span<const double> one,
           std::span<double> result);

// The atom from arguments: charge Z (no ECP), the primitive counts of the
// contracted functions per symmetry, exponents and coefficients in area
// order. result as for atomd; returns the energy.
double atomdin(double charge, const std::array<std::vector<std::int32_t>, atom_nsym>& shellprim,
               std::span<const double> exponents, std::span<const double> coefficients, std::span<double> result,
               bool print = false, int out = 6);

// Words of the result of atomd for the area's contracted functions.
std::int64_t atom_result_size(const AtomArea& area);

// ---- integrals, Fock operators and energy ----------------------------------

// The Slater integral R^k of four normalised radial Gaussians r^l exp(-z r^2):
// products (a b) at r1 and (c d) at r2.
double atom_rk(int k, int la, double za, int lb, double zb, int lc, double zc, int ld, double zd);

// Overlap (into s), 1/r (v), kinetic (t) and core Hamiltonian (h) over the
// primitives, packed.
void atoneel(std::span<double> s, std::span<double> v, std::span<double> t, std::span<double> h);

// Densities of the occupied columns of c (square per symmetry of dims[l]
// rows, at offsets Σ dims^2); returns the largest change of D_T against dprev
// (which then takes D_T).
double atdenmix(std::span<const double> c, std::span<const std::int32_t, atom_nsym> dims, std::span<double> dt,
                std::span<double> dopen, std::span<double> dprev);

// Two-electron matrices and the energy (kinetic, virial, energy in the area).
void attwoel(std::span<const double> dt, std::span<const double> dopen, std::span<const double> v,
             std::span<const double> t, std::span<double> gt, std::span<double> gopen);

// Closed- and open-shell Fock operators over the primitives (packed). cprim:
// occupied orbitals over the primitives (square per symmetry).
void atfockop(std::span<const double> dt, std::span<const double> dopen, std::span<const double> cprim,
              std::span<const double> s, std::span<const double> h, std::span<const double> v,
              std::span<const double> t, std::span<double> gt, std::span<double> gopen, std::span<double> fc,
              std::span<double> fo);

// ---- linear algebra --------------------------------------------------------

// Largest-element Jacobi: a (packed n x n) becomes diagonal, v is multiplied
// by the rotations. A matrix that does not settle (or holds a NaN) is fatal.
void atjacobi(std::span<double> a, std::span<double> v, std::int64_t n);

// X = S^-1/2: s (packed) in, its inverse square root out (packed), x square.
void shalfd(std::span<double> s, std::span<double> x, std::int64_t n, std::int64_t limit);

// Orthonormal starting columns 1..nclosed + nopen of c (n x n) in metric s.
void starcd(std::span<double> c, std::span<const double> s, std::int64_t n, std::int64_t nclosed,
            std::int64_t nopen);

// Eigenvalues ascending, the columns of v (n x n) alike; values closer than
// 1e-10 keep their order.
void atsort(std::span<double> v, std::int64_t n, std::span<double> eig);

// Packed matrices over the primitives to the contracted functions, in place.
void atcontr(std::span<double> p);

// Occupied columns over the contracted functions (c, squares of ncontr)
// expanded over the primitives (cprim, squares of symprim).
void atexpand(std::span<double> cprim, std::span<const double> c);

// F := X^T F X (F packed n x n, X square).
void attransf(std::span<double> f, std::span<const double> x, std::int64_t n);

// The table of occupied orbitals (rows: largest ncontr; columns: occupied
// shells) and, with print set, the final results on unit out.
std::vector<double> atprint(std::span<const double> c, bool print, int out);

} // namespace zam
