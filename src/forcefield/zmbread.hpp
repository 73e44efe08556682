// The builder's connectivity file <job>.zmb as the force fields read it:
// one type label per atom for each field and the bonds with their orders;
// link atoms of a QM/MM model system are added as hydrogens.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// Reads types of atoms 1..nread and the bonds among them from the file open
// on unit (positioned at its first line). A name beginning with "UFF"
// selects the UFF labels (columns 64-68), any other the Tripos labels
// (columns 57-61); an unknown label takes the last type of the table.
// bondord is nstride x nstride, column-major.
void rdzmbff(int unit, std::string_view field, std::int64_t nstride, std::int64_t nread,
             std::span<std::int32_t> types, std::span<std::int32_t> bondord);

// Makes the last nlink of nstride atoms hydrogens of the field, each bonded
// (single) to its nearest real atom, the lower number winning a tie.
void addlink(std::string_view field, std::int64_t nstride, std::int64_t nlink, std::span<const double> xyz,
             std::span<std::int32_t> types, std::span<std::int32_t> bondord);

} // namespace zam
