// Key access of <job>.control (see jobkeys.hpp).
#include "geometry/frequencies/jobkeys.hpp"

#include "jobfiles/control.hpp"

#include <string>

namespace zam {

namespace {

std::int64_t key_length(std::string_view key)
{
    return static_cast<std::int64_t>(key.size());
}

bool present(int unit, std::string_view key)
{
    int flag = 0;
    fdcntrl(unit, key_length(key), key, flag);
    return flag == 0;
}

} // namespace

std::int64_t control_int(int unit, std::string_view key)
{
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(unit, key_length(key), key, cntrl::integer, ival, rval, cval);
    return ival;
}

double control_real(int unit, std::string_view key)
{
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(unit, key_length(key), key, cntrl::real, ival, rval, cval);
    return rval;
}

std::optional<std::int64_t> control_int_if(int unit, std::string_view key)
{
    if (!present(unit, key))
        return std::nullopt;
    return control_int(unit, key);
}

std::optional<double> control_real_if(int unit, std::string_view key)
{
    if (!present(unit, key))
        return std::nullopt;
    return control_real(unit, key);
}

void put_control_int(int unit, std::string_view key, std::int64_t value)
{
    wrcntrl(unit, key_length(key), key, cntrl::integer, value, 0.0, "");
}

void put_control_real(int unit, std::string_view key, double value)
{
    wrcntrl(unit, key_length(key), key, cntrl::real, 0, value, "");
}

void drop_control_key(int unit, std::string_view key)
{
    wrcntrl(unit, key_length(key), key, cntrl::remove, 0, 0.0, "");
}

} // namespace zam
