// Character parameters as the driver reads them: stored blank-padded, used
// without their trailing blanks.
#pragma once

#include "core/params.hpp"
#include "core/text.hpp"

#include <string>
#include <string_view>

namespace zam::driver_text {

inline std::string param_text(std::string_view name)
{
    std::string value;
    getchval(name, value);
    return trimmed(value);
}

} // namespace zam::driver_text
