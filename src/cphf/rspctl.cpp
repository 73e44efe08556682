// The response control areas (see rspctl.hpp).
#include "cphf/rspctl.hpp"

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

} // namespace zam
