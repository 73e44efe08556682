// 32-bit keys that stand for what a grid file depends on (the molecule's
// density, the grid, the evaluator's accuracy) and their 16-character
// text, the default base name of the grid files.
#pragma once

#include "zamgrid/grid.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zamgrid {

// Ones'-complement sum with end-around carry of the seed and the block
// read as big-endian 32-bit words; a trailing partial word counts as if
// padded with zero bytes.
std::uint32_t block_checksum(const void* data, std::size_t nbytes, std::uint32_t seed);
// Folds centre, origin, the x, y and z rows of the steps, lengths,
// spacings and point counts; none returns the seed.
std::uint32_t grid_key(const Grid* grid, std::uint32_t seed);
// 16 characters of 0-9, A-Z and a-r, and a terminating zero.
void key_text(std::uint32_t key, std::span<char, 17> out);
std::string key_text(std::uint32_t key);

} // namespace zamgrid
