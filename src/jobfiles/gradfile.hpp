// The gradient file <job>.grad: the Cartesian forces, minus the energy
// gradient -dE/dR (hartree/bohr), three components per atom, where the
// gradient terms of the modules meet.
//
//   $gradient
//   (10X,3F20.14)   one line per atom, x y z
//   $end
//
// The same (10X,3F20.14) line carries the property derivatives and axial
// tensors (derivfile.hpp); its writer and reader live here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// Writes <job>.grad anew from the 3 x natoms forces (x, y, z of atom 1,
// then atom 2, ...) and closes it.
void WrGRAD(std::int64_t natoms, std::span<const double> gradient);

// Removes a <job>.grad this run did not write (WrGRAD) or restore
// (adopt_gradient): the gradient of an earlier run's molecule, basis and
// method, which a card of this run (nump dipd without forc in its loop,
// opti after an SCF without forc) would take for one of its own, and which
// must not stand beside this run's results. Called as the run writes its
// first energy: a run that ends before any result (a deck refused as it is
// read, a work array too short before any SCF work) leaves the job files
// as they were. A file that stays is fatal.
void forget_earlier_gradient();

// The <job>.grad on file is this run's: the rest card restored it.
void adopt_gradient();

// Reads natoms atom lines of the first $gradient section of <job>.grad into
// gradient. Afterwards the file is deleted when the first four characters of
// mode are "dele" in any case, and kept for every other mode ("save",
// "keep", ...). A missing file, header or end line is fatal; so is a file
// that ends early or holds a field that is not a number (the file is then
// left as it was).
void RdGRAD(std::int64_t natoms, std::span<double> gradient, std::string_view mode);

// One F20.14 field. A value that F20.14 cannot hold is written in the same
// 20 columns with an exponent (ES20.12E3) instead of asterisks; every F20.14
// reader of the job files accepts that form, so nothing is lost to an
// overflowing field.
std::string f20_14(double value);

// One line (10X,3F20.14), each field as f20_14 writes it.
std::string triple_line(double a, double b, double c);
// The three values of a (10X,3F20.14) line; nullopt when a field is not a
// number. Missing columns read as zero, as the fixed form has it.
std::optional<std::array<double, 3>> read_triple_line(std::string_view line);

} // namespace zam
