// Basis sizes of a derivative module and its closing memory report (see
// getbasic.hpp). Owns free_position().
#include "gradient/getbasic.hpp"

#include "core/clocks.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "integrals/setup/storage.hpp"
#include "integrals/setup/tasksetup.hpp"

namespace zam {

namespace {

// Finds the next free word by opening an empty request and closing it at once, so the pool is left
// as it was.
std::int64_t first_free_word()
{
    const std::int64_t p = getmem(0);
    retmem(1);
    return p;
}

} // namespace

FreePosition& free_position()
{
    static FreePosition area;
    return area;
}

std::int32_t getbasic(std::int32_t mode)
{
    BasDim& dims = basdim();
    dims.lcore = igetival("lcore");
    dims.nsym = std::int32_t(named_or_zero("nsym"));
    dims.na = igetival("na");
    dims.ncf = igetival("ncf");
    dims.ncs = igetival("ncs");
    dims.ibas = igetival("ibas");
    dims.inuc = igetival("inuc");
    dims.nbf = named_or_zero("nbf");
    dims.nsh = igetival("nsh");
    FreePosition& fp = free_position();
    if (mode == 1) {
        fp.free = first_free_word();
        fp.remembered = fp.free;
    } else if (mode >= 2) {
        // Example: with 5000 remembered and 4200 free, 800 words are requested and the free
        // position becomes 5000. That request stays open. A free word already at or above the
        // remembered one is taken as it is, and the remembered position does not change; only mode
        // 1 sets it.
        std::int64_t p = first_free_word();
        if (p < fp.remembered) {
            getmem(fp.remembered - p);
            p = fp.remembered;
        }
        fp.free = p;
    }
    return igetival("ictr");
}

void memstatus(std::string_view text)
{
    const int iout = igetival("iout");
    const MemStat m = memstat();
    io::writef(iout, "(72('-'))");
    io::writef(iout,
               "(' Memory status:',A20,/,' request number=',I4,' memory marks=',I3,' last used address=',I9,/,' "
               "high water=',A,' total available memory=',A)",
               text, m.requests, m.marks, m.top - m.base_minus_one, io::edit_count(m.high_water, 9),
               io::edit_count(m.length, 9));
    io::writef(iout, "(72('-'))");
    // Flushed so that the report is out even if a later module ends the job.
    flushunit(iout);
}

} // namespace zam
