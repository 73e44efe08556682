// The molecule record of zamgrid: atoms, normalised shells, orbital sets,
// symmetry data, density and overlap matrices, what the molecule can
// deliver and its key. Built once at start-up by the readers, then only
// read.
#pragma once

#include "zamgrid/arrays.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zamgrid {

// Shell type codes 1..13: s p l(sp) d d6 f f10 g15 h21 i28 g h i; 0 is a
// word that names no shell type.
inline constexpr int max_shell_type = 13;
// Angular momentum and Cartesian components per code (a spherical type
// counts with the Cartesian components of its l; the sp shell counts 4).
inline constexpr std::array<int, 14> shell_l{0, 0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 4, 5, 6};
inline constexpr std::array<int, 14> cart_count{0, 1, 3, 4, 6, 6, 10, 10, 15, 21, 28, 15, 21, 28};

inline constexpr std::size_t max_atom_name = 8;

struct Atom {
    std::string name; // at most 8 characters
    int molecule = 0; // 1-based
    int atno = 0;     // 0 for names that are no element symbol
    double x = 0.0, y = 0.0, z = 0.0;
    double charge = 0.0;
    double mass = 0.0;
};

struct Shell {
    int type = 0;
    int size = 0;   // functions per contraction
    int ngc = 0;    // contractions sharing the primitives; 1 for sp
    int nprim = 0;
    int nfirst = 0; // 1-based first function; contraction g starts at nfirst + g*size
    // Row k: exponent, then one normalised coefficient per contraction (sp:
    // exponent, s, p). Shared by every Shell made from one basis block.
    std::shared_ptr<const std::vector<double>> basdat;
    // (2 alpha / pi)^(3/4) per primitive, shared like basdat.
    std::shared_ptr<const std::vector<double>> prefact;
    const Atom* center = nullptr; // an atom of the same Molecule
};

struct OrbitalSet {
    int norb = 0; // complete coefficient rows
    int kind = 0; // kind word of the orbital file; 1 for the single-file form
    DMatrix coef; // coef[i][mu]: function mu+1 in orbital i+1, file order
    std::vector<double> energy; // norb values, or empty when the file has none
};

struct SymmetryData {
    int ntrans = 1; // 1: no symmetry
    int nunique = 0;
    std::string group = "c1";
    // Over the real atoms; both empty when ntrans is 1.
    std::vector<int> unique; // 1-based numbers of the unique atoms
    IMatrix equiv;           // equiv[a][k]: image of atom a+1 under operation k+1 (1-based)
};

struct ShellRanges; // the shell extents of the orbital evaluators

struct AvailFlags {
    int ep = 0, moa = 0, mob = 0, loa = 0, lob = 0, nos = 0, den = 0;
};

struct Molecule {
    std::string name; // job name, the stem of every job file
    int nmol = 1;
    int natoms = 0; // dummy atoms and point charges included
    int ndummy1 = 0; // point charges, after the real atoms
    int ndummy2 = 0; // dummy atoms, at the end of the atom list
    int multiplicity = 1;
    int charge = 0;
    int nalpha = 0;
    int nbeta = 0;
    int closed = 0;
    int nbasis = 0;
    int nshell = 0;
    int nprim = 0;
    int nbits = 32;
    int intsize = 2;
    std::vector<Atom> atoms;   // empty: no atoms read
    std::unique_ptr<SymmetryData> sym;
    std::vector<Shell> shells; // empty: no basis read
    std::unique_ptr<OrbitalSet> mo_alpha, mo_beta, lo_alpha, lo_beta, natural;
    // Lower triangles of order nbasis; dens_total may be the very matrix of
    // dens_alpha or dens_beta.
    std::shared_ptr<DMatrix> dens_total, dens_alpha, dens_beta;
    DMatrix overlap;
    std::unique_ptr<AvailFlags> avail;
    // Kept for the accuracy it was built for.
    std::shared_ptr<ShellRanges> ranges;
    std::uint32_t key = 0;

    Molecule() = default;
    // Shells point at the atoms of their own record.
    Molecule(const Molecule&) = delete;
    Molecule& operator=(const Molecule&) = delete;

    // Atoms that carry the symmetry data and the fit charges: all but the
    // point charges and the dummy atoms.
    int real_atoms() const
    {
        const long long n = static_cast<long long>(natoms) - ndummy1 - ndummy2;
        return n < 0 ? 0 : n > natoms ? natoms : static_cast<int>(n);
    }
};

int shell_type_code(std::string_view word);
int type_size(int code);

// Scales the coefficients of basdat (nprim rows of 1+ngc values, sp: 3) so
// that the functions evaluated with prefact are normalised.
void normalize_shell(std::span<double> basdat, int type, int nprim, int ngc);

// Makes one Shell of the block (values row by row, as in the file) on every
// atom whose tag equals the block's tag, in atom order, numbering functions
// from nfirst on (advanced). A block without values makes nothing. False,
// making nothing, when the values do not fill nprim rows of the type.
bool make_shell(std::vector<Shell>& shells, int type, int nprim, std::span<const Atom> atoms,
                std::span<const std::string> tags, std::string_view tag, int& nfirst, std::span<const double> values);

// The name without its digits (C12 -> C, Cl3 -> Cl). A name over 8
// characters is fatal.
std::string symbol_m(std::string_view name);
// 0..105: Db and Ha both 105; 0 for names that are no element (X, Q).
int atomic_number(std::string_view symbol);
// Symbol of z in 1..105, else "Xx"; letter_case < 0 all lower, > 0 all
// upper, 0 as usual.
std::string element_symbol(int z, int letter_case);

void free_orbitalset(std::unique_ptr<OrbitalSet>& set);
void free_molecule(std::unique_ptr<Molecule>& molecule);

// Diagnostic dumps to standard output, used by no command.
void print_shells(const Molecule& molecule);
void print_orbitals(const OrbitalSet& set, std::span<const Shell> shells, std::span<const Atom> atoms);
void print_mo_alpha(const Molecule& molecule);

} // namespace zamgrid
