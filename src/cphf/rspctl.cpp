// The response control areas (see rspctl.hpp).
#include "cphf/rspctl.hpp"

#include "core/options.hpp"

#include <cmath>

namespace zam {

RspPrt& rspprt()
{
    static RspPrt area;
    return area;
}

std::int32_t& prtopt()
{
    static std::int32_t level = 0;
    return level;
}

// A negative shift moves orbital differences towards zero and the solution
// off the true response; a large one loosens the convergence test so much
// that the results drift (above 1 hartree by more than 1e-5 au in the
// polarizability of water), and 1e300 leaves nothing to solve.
double cphf_level_shift(std::string_view label, std::string_view card, double value)
{
    if (!std::isfinite(value) || value < 0.0 || value > max_cphf_level_shift)
        option_out_of_range(label, card, "lvsh", value, "the CPHF level shift must lie in 0 to 1 hartree");
    return value;
}

} // namespace zam
