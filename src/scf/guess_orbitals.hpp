// The orbital guess: start orbitals in a guess basis (the orbitals of an
// earlier run in its basis, or an extended Hueckel calculation in a minimal
// basis) projected onto the job's basis, the orbital exchanges and the
// mixing of the guess keys applied, and the orbital files written.
//
// Matrices are column-major spans; orbitals and functions are numbered from
// 1 where the guess keys and the reports name them.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

// Dimensions the driver hands over: the current basis (functions, contracted
// shells, primitives, ECP atoms), the guess basis (old basis, or the upper
// bounds of the minimal basis), the electrons and the semi-empirical counts.
struct GuessCounts {
    std::int64_t natoms = 0;
    std::int64_t ncf = 0;
    std::int64_t ncs = 0;
    std::int64_t nprim = 0;
    std::int64_t npseud = 0;
    std::int64_t ncf2 = 0;
    std::int64_t ncs2 = 0;
    std::int64_t nprim2 = 0;
    std::int64_t npseud2 = 0;
    std::int64_t nalpha = 0;
    std::int64_t nbeta = 0;
    // Separate beta orbitals: beta electrons, or a multiplicity above 1 (a
    // doublet such as H may have no beta electron).
    bool open_shell = false;
    std::int64_t nsemi = 0;
    std::int64_t n2c = 0;
};

// The areas the driver reserved. Beta areas are empty for a closed shell.
// shells/shells2 are words that hold 12 four-byte integers per contracted
// shell.
struct GuessArrays {
    std::span<double> s12;     // ncf x ncf2
    std::span<double> s;       // ncf x ncf
    std::span<double> c0a;     // ncf2 x ncf2: guess orbitals
    std::span<double> eps_a;   // ncf2: their energies
    std::span<double> c0b;
    std::span<double> eps_b;
    std::span<double> c1a;     // ncf x ncf: projected orbitals
    std::span<double> c1b;
    std::span<double> prim;    // 13 x nprim
    std::span<double> prim2;   // 13 x nprim2
    std::span<double> shells;  // ncs records
    std::span<double> shells2; // ncs2 records
    std::span<double> scratch;
};

enum class GuessOutcome {
    written,     // orbital files written
    no_orbitals, // no start orbitals could be made: nothing written
    write_failed // the orbital files could not be written
};

// Makes and writes the start orbitals of every kind but "use", "core" and
// "atom". The areas must be cleared. See guess.hpp for the files and keys.
GuessOutcome orbguess(const GuessCounts& counts, std::string_view kind, std::string_view wavefunc,
                      const GuessArrays& arrays);

// The first natoms atoms of <job>.coord: names, coordinates (bohr), the
// charge column and the atomic numbers of the names.
struct GuessMolecule {
    std::vector<std::string> names;
    std::vector<double> xyz;
    std::vector<double> charges;
    std::vector<std::int32_t> atomic_numbers;
};
GuessMolecule read_guess_molecule(std::int64_t natoms);

// A basis file (<job>.basis or <job>.basis2) of ncs shells and nprim
// primitives on the molecule's atoms, as index records (over shells, 12
// four-byte integers per shell) and primitive records (over prim), with the
// ECP core electrons per atom of its $npseud lines (foreign_ecp: a line
// names an atom outside the molecule).
struct GuessBasis {
    InxTable inx;
    BasdatTable basdat;
    std::vector<std::int32_t> ecp;
    bool foreign_ecp = false;
};
GuessBasis read_guess_basis(const std::string& path, const GuessMolecule& mol, std::int64_t ncs, std::int64_t nprim,
                            std::int64_t npseud, std::span<double> prim, std::span<double> shells);

// status := 0 when the per-atom ECP core counts of atoms 1..natoms agree,
// -1 at the first difference.
void ecpsame(std::int64_t natoms, std::span<const std::int32_t> a, std::span<const std::int32_t> b,
             std::int32_t& status);

} // namespace zam
