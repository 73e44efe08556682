// The function-image table of the symmetry operations moved into a new
// basis-function order (the companion of nbfatom, reordmo, dmx_rhf and
// dmx_uhf in scf/atomdens.hpp).
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// out(j, map(i)) := sign(v) map(|v|), v = image(j, i), for the nsym
// operations j and the functions i (from 1); map[i-1] is the new index of
// function i; both tables 7 entries per function. An entry of 0 or beyond
// ncf is fatal.
void reordsym(std::int64_t ncf, std::int64_t nsym, std::span<const std::int32_t> map,
              std::span<const std::int32_t> image, std::span<std::int32_t> out);

} // namespace zam
