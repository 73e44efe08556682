// Kernels with a four-lane copy chosen at run time must give the bits of
// their portable code: a test body runs once as the machine chooses and once
// with the portable code forced.
#pragma once

#include "core/lanes.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace lane_copies {

// f(portable) under a trace that names the copy.
template <class F>
void each(F&& f)
{
    for (const bool portable : {false, true}) {
        std::optional<zam::lanes::PortableOnly> only;
        if (portable)
            only.emplace();
        SCOPED_TRACE(portable ? "portable code" : "the copy the machine chooses");
        f(portable);
    }
}

} // namespace lane_copies
