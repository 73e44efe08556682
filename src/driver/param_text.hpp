// Character parameters as the driver reads them: stored blank-padded, used
// without their trailing blanks.
#pragma once

#include "core/params.hpp"

#include <string>
#include <string_view>

namespace zam::driver_text {

// The text without its trailing blanks.
inline std::string trimmed(std::string_view text)
{
    const std::size_t last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string{} : std::string(text.substr(0, last + 1));
}

inline std::string param_text(std::string_view name)
{
    std::string value;
    getchval(name, value);
    return trimmed(value);
}

} // namespace zam::driver_text
