// The `inte` card (see intecard.hpp): reads the options and stores them in
// the named parameters and in intopt.
#include "integrals/setup/intecard.hpp"

#include "core/errors.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "integrals/oneel/boys.hpp"
#include "integrals/setup/int_options.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

namespace {

// Start-up values, used in place of an unusable option value.
constexpr double default_ithr = 1.0e-10;
constexpr double default_ith1 = 1.0e-7;
constexpr std::int32_t default_iprn = 0;
constexpr std::int32_t default_limxmem = 300000;
constexpr std::int32_t default_limblks = 0;
constexpr std::int32_t default_limpair = 150;
constexpr std::int32_t default_iroute = 0;
constexpr std::int32_t default_stab = 1;
constexpr std::int32_t default_ncache = 1;

// 10^-307 is still a normal double; a larger exponent underflows.
constexpr double max_thre_exponent = 307.0;

constexpr std::int64_t noptions = 8;
constexpr std::array<std::string_view, noptions> option_words{"thre", "onel", "ecp ", "prin",
                                                              "limi", "rout", "stab", "ncac"};
constexpr std::array<int, noptions> option_types{12, 0, 0, 1, 13, 1, 1, 1};

void warn(std::string_view message, std::int64_t n1, std::int64_t n2)
{
    warnmsg("inteopt", message, n1, n2);
}

bool fits_int32(double value)
{
    return std::isfinite(value) && value >= double(std::numeric_limits<std::int32_t>::min()) &&
           value <= double(std::numeric_limits<std::int32_t>::max());
}

// An integer option value, or its default when it does not fit the 4-byte
// named parameter.
std::int32_t checked_int(std::int64_t value, std::int32_t fallback, std::string_view message)
{
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        warn(message, fallback, 0);
        return fallback;
    }
    return std::int32_t(value);
}

// A limit truncated towards zero, or its default when it is not finite,
// does not fit, or is below `lowest`.
std::int32_t checked_limit(double value, std::int32_t lowest, std::int32_t fallback, std::int64_t position)
{
    const double truncated = std::trunc(value);
    if (!fits_int32(truncated) || truncated < double(lowest)) {
        warn("limi value out of range, default used", position, fallback);
        return fallback;
    }
    return std::int32_t(truncated);
}

} // namespace

InteCard readinte(int unit)
{
    std::vector<std::int64_t> ival(3 * noptions, 0);
    std::vector<double> rval(3 * noptions, 0.0);
    std::vector<std::string> cval(noptions);
    std::vector<int> found(noptions, 0);
    // The cache multiplies the cpu card's cache words (16384), a product
    // that must stay a 4-byte count.
    static constexpr std::array<OptionRule, 1> rules{{
        {"ncac", -std::numeric_limits<double>::infinity(), 131071, false, {},
         "the integral cache multiple must lie in 1 to 131071"},
    }};
    readopt(unit, noptions, option_words, option_types, ival, rval, cval, found, {}, {}, rules);

    InteCard card;
    card.thre = found[0] == 1;
    card.thre_values = {rval[0], rval[1]};
    card.onel = found[1] == 1;
    card.prin = found[3] == 1;
    card.prin_value = ival[9];
    card.limi = found[4] == 1;
    card.limi_values = {rval[12], rval[13], rval[14]};
    card.rout = found[5] == 1;
    card.rout_value = ival[15];
    card.stab = found[6] == 1;
    card.stab_value = ival[18];
    card.ncac = found[7] == 1;
    card.ncac_value = ival[21];
    return card;
}

void setinte(const InteCard& card)
{
    const std::int32_t iout = igetival("iout");

    if (card.thre) {
        // An exponent of 0 or below would make every integral negligible; one
        // that underflows would leave a zero threshold.
        const double first = card.thre_values[0];
        if (std::isfinite(first) && first > 0.0 && first <= max_thre_exponent) {
            setrval("ithr", std::pow(10.0, -first));
        } else {
            warn("thre value out of range, default threshold 1.0E-10 used", 0, 0);
            setrval("ithr", default_ithr);
        }
        const double second = card.thre_values[1];
        if (second > 5.0) {
            if (std::isfinite(second) && second <= max_thre_exponent) {
                setrval("ith1", std::pow(10.0, -second));
            } else {
                warn("thre value out of range, default threshold 1.0E-07 used", 0, 0);
                setrval("ith1", default_ith1);
            }
        }
    }

    if (card.onel)
        setival("onel", 1);

    setival("iprn", card.prin ? checked_int(card.prin_value, default_iprn, "prin value out of range, default used")
                              : 0);

    if (card.limi) {
        IntOpt& opt = intopt();
        opt.limxmem = checked_limit(card.limi_values[0], 1, default_limxmem, 1);
        opt.limblks = checked_limit(card.limi_values[1], 0, default_limblks, 2);
        opt.limpair = checked_limit(card.limi_values[2], 1, default_limpair, 3);
        io::writef(iout, "('Integral limits redefined, mem, blks, pairs=',I8,2I5)", opt.limxmem, opt.limblks,
                   opt.limpair);
    }

    if (card.rout) {
        const std::int32_t route = checked_int(card.rout_value, default_iroute, "rout value out of range, default used");
        // Another route ran as the default one without a word.
        if (route < 0 || route > 2)
            option_out_of_range("inteopt", "inte", "rout", std::to_string(route),
                                "rout takes 0 (the default route), 1 or 2");
        intopt().iroute = route;
        setival("iroute", route);
    }

    if (card.stab) {
        const std::int32_t stab = checked_int(card.stab_value, default_stab, "stab value out of range, default used");
        setival("stab", stab);
        io::write_line(iout, stab >= 0 ? " instability overwritten : consider as stable"
                                       : " instability overwritten : consider as unstable");
    }

    if (card.ncac) {
        const std::int32_t ncache = checked_int(card.ncac_value, default_ncache, "ncac value out of range, default used");
        // A multiple of 0 or below leaves the integral blocks no cache.
        if (ncache < 1)
            option_out_of_range("inteopt", "inte", "ncac", std::to_string(ncache),
                                "the integral cache multiple must lie in 1 to 131071");
        setival("ncache", ncache);
    }

    boyscm().onethr = 0.01 * rgetrval("ithr");
}

void inteopt(int unit)
{
    setinte(readinte(unit));
}

} // namespace zam
