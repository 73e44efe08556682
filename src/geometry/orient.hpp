// Standard orientation of the geometry card's `axes` option: the molecule in
// the frame of its principal axes of inertia, with its centre of mass at the
// origin.
#pragma once

#include "core/nuctable.hpp"
#include "geometry/symtypes.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Moves the first natoms centres of the nuclear table (dummies included;
// masses in amu, a centre of mass 0 carries no weight) into the principal
// frame and prints the rotational constants on `iout`. Returns the move,
// which the caller applies to whatever else lives in the molecule's frame
// (the external field). A table without any mass is fatal.
FrameChange InertiaFrame(std::int64_t natoms, const NucTable& nuc, std::span<const double> masses);

} // namespace zam
