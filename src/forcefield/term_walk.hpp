// Bend and torsion enumeration for both force fields. The term lists must
// come out in the order of the plain loops over atom triples (I > J > K,
// apex tests J, K, I) and quadruples (a > b > c > d, twelve chains), which
// checkpoints and printouts rely on; walking neighbour lists finds the
// same terms in time linear in the atom count and sorts them by that loop
// position.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zam {

// Bonded neighbours (any nonzero code) of atoms 1..n, ascending; entry 0 unused.
using Neighbours = std::vector<std::vector<std::int64_t>>;
Neighbours neighbour_lists(std::int64_t n, std::span<const std::int32_t> bondord);

// Bends (end, apex, end) in loop order.
std::vector<std::array<std::int64_t, 3>> bend_walk(std::int64_t n, const Neighbours& nb);

// Torsions (I, J, K, L) about J-K in loop order, each chain once and
// written as the loop writes it.
std::vector<std::array<std::int64_t, 4>> torsion_walk(std::int64_t n, const Neighbours& nb);

} // namespace zam
