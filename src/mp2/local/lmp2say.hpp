// Free-format report lines of the local MP2 module (internal to it).
#pragma once

#include "core/format.hpp"
#include "core/units.hpp"

#include <array>

namespace zam::lmp2 {

// One free-format line on the unit: a leading blank, then the items.
template <class... A>
void say(int unit, const A&... items)
{
    const std::array<io::FmtValue, sizeof...(A)> values{io::FmtValue(items)...};
    io::write_line(unit, io::list_directed(values));
}

} // namespace zam::lmp2
