// The surface-derivative file of the closed cavity: one record per sphere
// pair with seam arcs (four reals, four integers), read back by the gradient.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zam {

// Publishes c_nip = n and, for n >= 1, writes the file c_sude: the count,
// the 4n reals, the 4n integers, each part from a new line in free format.
// Returns 0, or -1 with message set.
std::int32_t writsude(std::int64_t n, std::span<const double> reals, std::span<const std::int32_t> integers,
                      std::string& message);

} // namespace zam
