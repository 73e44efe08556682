// Run options of the cpu card (see runopts.hpp). Owns the cpuopt area.
#include "driver/runopts.hpp"

#include "core/params.hpp"

namespace zam {

CpuOpt& cpuopt()
{
    static CpuOpt area;
    return area;
}

void cpudefs()
{
    CpuOpt& area = cpuopt();
    area = CpuOpt{};
    setival("ints", area.ints);
    setival("double", 8);
    setival("accu", area.accu);
    setival("cach", area.cach);
    setival("memr", area.memr);
    setival("nslv", 0);
}

} // namespace zam
