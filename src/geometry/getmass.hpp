// Standard atomic masses by atomic number, for atoms whose mass the input
// left at 0. The GEOMETRY module fills in missing masses with them, and the
// frequency analysis uses the same table, so both see one set of masses.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

inline constexpr std::int32_t max_mass_element = 92;

// masses(j) := the table mass (amu) of atomic number z(j), j = 1..count. An
// atomic number outside 1..92 (also the 0 and -1 of dummy and unknown
// symbols) ends the run ("Unknown Atom  Cannot assign atomic mass") with the
// entry's position as the first number.
void getmass(std::int64_t count, std::span<const std::int32_t> z, std::span<double> masses);

} // namespace zam
