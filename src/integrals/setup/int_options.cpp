// Integral options and threshold constants (see int_options.hpp). Owns the
// intopt data and the threshold words of intctl.
#include "integrals/setup/int_options.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"

#include <cmath>

namespace zam {

IntOpt& intopt()
{
    static IntOpt area;
    return area;
}

IntCtl& intctl()
{
    static IntCtl area;
    return area;
}

SavedIntegralSettings::SavedIntegralSettings() : ctl_(intctl()), cach_(igetival("cach")) {}

SavedIntegralSettings::~SavedIntegralSettings()
{
    IntCtl& ctl = intctl();
    ctl.thrint = ctl_.thrint;
    ctl.thrint_inv = ctl_.thrint_inv;
    ctl.thrint_sqc = ctl_.thrint_sqc;
    ctl.thrint_8inv = ctl_.thrint_8inv;
    setival("cach", cach_);
}

void thrset(double thr)
{
    // The reciprocals scale every integral; a zero, negative or non-finite
    // threshold would turn them into infinities or flip their sign.
    if (!(thr > 0.0) || !std::isfinite(thr))
        fatalerr(1, "thrset", "integral threshold must be positive", 0, 0);
    IntCtl& area = intctl();
    area.thrint = thr;
    area.thrint_inv = 1.0 / thr;
    area.thrint_8inv = 8.0 / thr;
    area.thrint_sqc = thr * thr * 0.012271846;
}

void intopt_defaults()
{
    IntOpt& area = intopt();
    area.ncache = igetival("ncache");
    area.maxprice = igetival("maxprice");
    area.iprn = igetival("iprn");
    area.iroute = igetival("iroute");
    area.limxmem = igetival("limxmem");
    area.limblks = igetival("limblks");
    area.limpair = igetival("limpair");
    thrset(1.0e-10);
}

} // namespace zam
