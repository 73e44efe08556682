// The SCF status area: ten integers whose first word, scfnconv, is 0 when the
// last SCF converged and 1 when it stopped unconverged. The SCF drivers write
// it; the card loop reads it at the force card and at the end of the job.
//
// It belongs to the SCF module, below the card loop that reads it; the one
// instance lives in the inline accessor.
#pragma once

#include <array>
#include <cstdint>

namespace zam {

struct ScfStatus {
    std::int32_t scfnconv = 0;
    std::array<std::int32_t, 9> spare{}; // not used
};

inline ScfStatus& scf_status()
{
    static ScfStatus area;
    return area;
}

} // namespace zam
