// Module-wide data of the two-electron integral blocking beyond the options
// and the control data of int_options.hpp: the symmetry switch area `blksym`
// that the blocking fills and the block drivers read.
#pragma once

#include <cstdint>

namespace zam {

// `blksym`: symmetry in use for the current integral task.
struct BlkSym {
    std::int32_t nsym = 0;     // symmetry operations besides the identity, 0..7; 0 without symmetry
    double symfac = 1.0;       // 1 / (1 + nsym)
    std::int64_t ipimage = 0;  // work-array index of the pair-image table T(g, p), g fastest
    std::int64_t iqflags = 0;  // work-array index of the quartet flags of the small block in progress
};

BlkSym& blksym();

} // namespace zam
