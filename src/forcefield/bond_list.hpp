// The user's bond list <job>.fld, shared by both force fields' typing: a
// title line, then lines "atom atom code" that override the perceived bonds.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zam {

// Applies <job>.fld when it exists and deletes it; heading is written first
// at iprint >= 2. `listed` (n x n, column-major) marks the pairs the file
// names, both halves. A line that is unreadable, names an atom outside
// 1..n or a code outside -1..5 ends the run (the file is deleted first).
void read_bond_list(std::int64_t n, std::int32_t iprint, std::string_view heading, std::span<std::int32_t> bondord,
                    std::vector<char>& listed);

// The order a bond of the distance d (Å) between elements zi and zj gets
// when nothing else decides it: C-C, C-N and N-N by length windows (2
// double, 3 triple, 5 aromatic, 1 single); -1 for every other pair.
std::int32_t bond_order_from_length(std::int32_t zi, std::int32_t zj, double d);

} // namespace zam
