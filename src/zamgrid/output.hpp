// Grid files and the single-point report. A grid file is a text file: its
// key, the origin, the three spacings, the three point counts, then one
// value per line. It is written to a temporary beside its name and renamed
// into place only when complete, so that a cut write never leaves a short
// file that carries a current key.
#pragma once

#include "zamgrid/grid.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zamgrid {

// Longest grid-file name.
inline constexpr std::size_t max_grid_filename = 258;

// dir/base-prop.grid (prop-number with a number word); none, after a
// notice, when the name would be longer than max_grid_filename.
std::optional<std::string> grid_filename(const std::string& base, const std::string& dir, const std::string& prop,
                                         const std::string* number);
bool grid_file_current(const std::string& name, std::uint32_t key);
// The grid file, or in single-point mode the line of the centre point.
// False when nothing was delivered (the file could not be written).
bool put_property(GridValues* values, std::uint32_t key, int fgrid);
bool fout_dbs(GridValues* values, std::uint32_t key, int fgrid);

} // namespace zamgrid
