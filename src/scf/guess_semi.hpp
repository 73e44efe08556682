// The semi-empirical start of the orbital guess: a PM3 (or AM1, MNDO,
// MINDO/3) calculation on the real atoms, whose valence orbitals over Slater
// s and p functions are expanded into a minimal Gaussian basis (STO-3G core
// shells, three-Gaussian fits of the method's Slater valence functions), for
// the projection onto the job's basis. The same expansion serves orbitals
// that an earlier semi-empirical run left on file.
//
// Atoms, shells, primitives and functions of the tables are numbered from 1;
// matrices are 0-based column-major spans.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

// Core shells of the minimal basis, in basis order.
enum StoCoreShell : std::int32_t { sto_1s, sto_2sp, sto_3sp, sto_3d, sto_4sp, sto_4d, sto_core_shells };

// Exponents of one STO-3G core shell of an element (an sp row serves the s
// and the p shell).
struct Sto3gCoreRow {
    std::int32_t z;
    std::int32_t shell;
    std::array<double, 3> exponent;
};
std::span<const Sto3gCoreRow> sto3g_core_rows();

// status := -1 when an atom's ECP replaces more electrons than the
// semi-empirical valence shell leaves to it, else 0.
void ecpdepth(std::int64_t natoms, std::span<const int> zat, std::span<const std::int32_t> ecp,
              std::int32_t& status);

// Lays the minimal Gaussian basis of the atoms (coordinates in bohr, ECP
// core electrons per atom) into the tables with the raw coefficients, using
// the working exponent table of the semi-empirical parameters; core (one
// flag per function, 1 core, 0 valence) is filled. nfun is the valence
// function count on entry and the function count on return; the shell count
// is returned. Tables too short are fatal.
std::int64_t stobasis(std::int64_t natoms, std::span<const int> zat, std::span<const double> xyz,
                      std::span<const std::int32_t> ecp, const BasdatTable& basdat, const InxTable& inx,
                      std::span<std::int32_t> core, std::int64_t& nfun);

// The core unit vectors, then n valence orbitals (cval: nsemi rows) with
// their rows spread over the valence functions: nmo2 rows, ncore + n
// columns into out.
void expandval(std::int64_t nsemi, std::int64_t nmo2, std::int64_t n, std::span<const std::int32_t> core,
               std::span<const double> cval, std::span<double> out);

// The real atoms of the guess with their ECP core electrons.
struct SemiAtoms {
    std::vector<int> zat;
    std::vector<double> xyz; // bohr
    std::vector<std::int32_t> ecp;
};

// What the start needs besides the atoms.
struct SemiRequest {
    std::string method;      // "pm3", "am1", "mndo", "mindo..." (other names run AM1)
    std::int64_t nalpha = 0; // all electrons of the molecule, as in <job>.control
    std::int64_t nbeta = 0;
    bool open_shell = false; // separate beta orbitals
    bool with_ecp = false;   // the basis has ECPs
    double charge = 0.0;
    std::int64_t print_level = 1;
    bool all_orbitals = false; // carry every valence orbital (exchanges, print level 2)
};

// The guess basis and the orbitals in it.
struct SemiStart {
    std::int64_t nmo2 = 0;    // functions of the minimal basis
    std::int64_t nshell = 0;  // its shells
    std::int64_t carried = 0; // orbitals expanded (core + valence carried)
};

// Runs the calculation and the expansion: orbitals (nmo2 rows) into ca and,
// for an open shell, cb; energies into ea/eb (hartree, behind zeros for the
// core orbitals). Returns 0, or -1 after its message when the calculation
// is not possible or failed. scratch_words is the guess's scratch area.
int semiguess(const SemiAtoms& atoms, const SemiRequest& request, std::int64_t scratch_words,
              const BasdatTable& basdat, const InxTable& inx, std::span<double> ca, std::span<double> ea,
              std::span<double> cb, std::span<double> eb, SemiStart& start);

// Expansion of valence orbitals of an earlier run of `method` (alpha and,
// for an open shell, beta; nsemi rows each) into the minimal basis.
void semiexpand(const SemiAtoms& atoms, const SemiRequest& request, std::int64_t nsemi,
                std::span<const double> va, std::span<const double> vb, const BasdatTable& basdat,
                const InxTable& inx, std::span<double> ca, std::span<double> cb, SemiStart& start);

// The integer charge of the semi-empirical calculation: the nearest integer,
// halves away from zero.
int semicharge(double charge);

// The semi-empirical SCF on the atoms (coordinates in bohr): valence orbitals
// (nsemi x nsemi) and energies (eV) of each spin; nalpha and nbeta are the
// valence counts. Returns 0 when converged.
int semirun(std::string_view method, const SemiAtoms& atoms, double charge, std::int64_t nalpha,
            std::int64_t nbeta, bool open_shell, int print_level, std::span<double> ca, std::span<double> ea,
            std::span<double> cb, std::span<double> eb);

} // namespace zam
