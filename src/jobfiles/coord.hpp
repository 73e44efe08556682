// The coordinate file <job>.coord: the molecule as every module after the
// geometry card sees it, one line per atom in the order of the nuclear table.
//
//   $coordinates
//   (A8,2X,5F20.14)   name, x, y, z (bohr), nuclear charge, mass
//   $molecule         after each molecule but the last (two or more molecules)
//   $end
//
// Molecule boundaries are numbered 0..nmol: entry 0 is 0, entry k the number
// of the last atom of molecule k. Names are 8-character texts; coordinates
// are x, y, z of atom 1, then of atom 2, and so on.
#pragma once

#include "core/nuctable.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace zam {

// Writes <job>.coord anew on unit 40 and closes it. nmol 1: atoms 1..natoms;
// nmol 2 or more: molecule by molecule from the boundaries, "$molecule"
// behind every molecule that does not end with atom natoms; nmol 0 or less:
// no atom lines. A coordinate, charge or mass that is not a finite number is
// fatal before the file is touched.
void WrCoord(std::int64_t natoms, std::span<const std::string> names, std::span<const double> xyz,
             std::int64_t nmol, std::span<const std::int64_t> boundaries, std::span<const double> charges,
             std::span<const double> masses);

// Read the $coordinates section of the file the caller has opened on unit
// (and closes). nmol chooses the mode:
//   1            the next natoms atom lines, past any separator lines, are
//                the atoms; boundaries 0 and natoms;
//   0, 2, 3, ... the section is read to its end line, every "$" line storing
//                the atom count so far as the next boundary;
//   negative     the same, storing boundary 0 only.
// Reading stops at the first atom line beyond natoms (the file then stands
// behind it), so a caller may take the first atoms of a longer list. A
// section with fewer than natoms atoms is fatal, as are a missing end line,
// an unreadable number, and more molecules than the boundaries can hold.
void RdCoordF(int unit, std::int64_t natoms, std::span<std::string> names, std::span<double> xyz,
              std::int64_t nmol, std::span<std::int64_t> boundaries, std::span<double> charges,
              std::span<double> masses);
// The same for names and coordinates only (the first 70 columns of a line).
void RdCoord(int unit, std::int64_t natoms, std::span<std::string> names, std::span<double> xyz, std::int64_t nmol,
             std::span<std::int64_t> boundaries);

// Puts the coordinates of <job>.coord (read on unit 1) into words 2-4 of the
// first natoms atoms of the nuclear table and into words 11-13 of every
// primitive of shells 1..ncs, each shell taking the coordinates of its
// centre (`INX` word 2). A centre outside 1..natoms is fatal.
void UpdCoord(std::int64_t natoms, std::int64_t ncs, const InxTable& inx, const NucTable& nuc,
              const BasdatTable& basdat);

} // namespace zam
