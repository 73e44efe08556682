// Integral options and threshold constants (see int_options.hpp). Owns the
// intopt data and the threshold words of intctl.
#include "integrals/setup/int_options.hpp"

#include "core/errors.hpp"
#include "core/options.hpp"
#include "core/params.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace zam {

// Holds the two module-wide settings areas of the integral package and the functions that fill
// them. intopt_defaults copies named integers into the options and sets the first threshold
// through thrset, which derives the related constants together. set_block_limits replaces the
// three block limits after checking them, and SavedIntegralSettings brings the threshold words and
// `cach` back at the end of a scope. The named integers must be stored before intopt_defaults
// runs.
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

// Copies the complete control data, although the destructor puts back only part of it.
SavedIntegralSettings::SavedIntegralSettings() : ctl_(intctl()), cach_(igetival("cach")) {}

SavedIntegralSettings::~SavedIntegralSettings()
{
    IntCtl& ctl = intctl();
    // Only the four threshold words return; changes to other fields, such as the screening kind,
    // survive the scope.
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
    // For thr = 1.0e-10 this gives about 1.227e-22, while the 8/t word becomes 8.0e10. All four
    // words depend on t, so a threshold change belongs here and not in a single field.
    area.thrint_sqc = thr * thr * 0.012271846;
}

void set_block_limits(std::string_view label, std::string_view card, std::span<const std::int64_t> values,
                      std::string_view text)
{
    constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max();
    constexpr std::string_view range = "the three limits (words, quartets, pairs per block) must lie in 1 to "
                                       "2147483647, 0 to 2147483647 and 1 to 2147483647";
    const std::array<std::int64_t, 3> lowest{1, 0, 1};
    if (values.size() != 3)
        fatalerr(1, label, "limi needs three values", std::int64_t(values.size()), 3);
    // Non-blank text means the value was not a list of numbers, so it is reported as written
    // instead of the numbers.
    if (text.find_first_not_of(' ') != std::string_view::npos)
        option_out_of_range(label, card, "limi", text, range);
    bool fits = true;
    // 300000, 0, 150 passes; 300000, -1, 150 fails on the second value.
    for (std::size_t k = 0; k < 3; ++k)
        fits = fits && values[k] >= lowest[k] && values[k] <= largest;
    if (!fits)
        option_out_of_range(label, card, "limi",
                            std::to_string(values[0]) + "," + std::to_string(values[1]) + "," +
                                std::to_string(values[2]),
                            range);
    // Reached only when all three values fit, so a rejected option leaves no partly changed
    // limits.
    IntOpt& area = intopt();
    area.limxmem = std::int32_t(values[0]);
    area.limblks = std::int32_t(values[1]);
    area.limpair = std::int32_t(values[2]);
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
