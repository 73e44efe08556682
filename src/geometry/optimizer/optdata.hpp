// Readers of the data sections of the optimizer options file <job>.opt:
// fixed coordinates ($fix), surface atoms ($surface), dummy atoms ($dummy),
// constraints with their composite blocks ($constraint) and additional bonds
// ($connect). The set-up reader of the options file counts the data lines;
// each reader here goes to its section and reads exactly that many.
//
// Arrays are column by column with 1-based atom numbers in them; flags are
// 0 free, 1 fixed, three per atom (x, y, z). Every reader opens the file on
// unit 40 and closes it before it returns; every atom number is checked
// against the atoms its array covers before it is used.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zam {

// Constraint type codes of the constraint list.
inline constexpr std::int32_t con_stre = 1;
inline constexpr std::int32_t con_bend = 2;
inline constexpr std::int32_t con_outp = 3;
inline constexpr std::int32_t con_tors = 4;
inline constexpr std::int32_t con_linc = 5;
inline constexpr std::int32_t con_linp = 6;
inline constexpr std::int32_t con_composite = 9;

// Columns of a dummy-atom definition row: kind and seven atoms.
inline constexpr std::int64_t dummy_columns = 8;

// count: in, the number of $fix lines; out, the number of fixed coordinates.
// ifix covers at least 3 natoms entries (cleared by the caller).
void RdFIX(std::int64_t natoms, std::int64_t& count, std::span<std::int32_t> ifix);

// imol(0..nmol): molecule boundaries; the surface is atoms 1..imol(1).
// count: in, the number of data lines; out, the surface size after "fixed all".
void RdSURF(std::int64_t natoms, std::int64_t nmol, std::span<const std::int32_t> imol, int print,
            std::int64_t& count, std::span<std::int32_t> ifix);

// idum: ndum x 8, column by column; its atoms must be real atoms 1..natoms.
void RdDUM(std::int64_t natoms, std::int64_t ndum, std::span<std::int32_t> idum);

// The constraint list and the composite arrays. contype (entry 3 of the
// options) is chosen here when it is 0. xyz holds natoms real atoms followed
// by ndum dummy atoms: the dummy atoms are placed (first cycle, idum) before
// the current values of constraints given without a target are taken.
struct ConstraintArrays {
    std::span<std::int32_t> ictyp;  // ncons
    std::span<double> rcon;         // ncons
    std::span<std::int32_t> icon;   // 4 ncons
    std::span<std::int32_t> icomp;  // ncomp
    std::span<std::int32_t> icprim; // 5 ncline
    std::span<double> wcomp;        // ncline
};
void RdCONS(std::int64_t maxcons, int& contype, std::int64_t ncons, std::int64_t ncomp, std::int64_t ncline,
            int coordsys, std::int64_t natoms, std::int64_t ndum, std::span<const std::int32_t> idum,
            std::span<double> xyz, const ConstraintArrays& cons);

// The constraint type RdCONS chooses when the user left it at 0: Lagrange
// multipliers, or penalty functions for a torsion near planarity in
// Cartesian coordinates (coordsys 0). Constraints added after RdCONS, such
// as the coordinate of a relaxed scan, need the same choice.
int choose_contype(int coordsys, std::int64_t ncons, std::span<const std::int32_t> ictyp,
                   std::span<const double> rcon);

// ic: natoms x natoms, column by column, set to 1 for each bond read.
void RdCONN(std::int64_t natoms, std::int64_t nlines, int print, std::span<std::int32_t> ic);

// The same from a named file that is searched for "$connect" itself; a file
// without the section leaves ic as it was.
void InpCONN(const std::string& file, std::int64_t natoms, std::span<std::int32_t> ic);

} // namespace zam
