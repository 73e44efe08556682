// Control areas that the option readers of the response modules (Hessian,
// NMR, polarizability) fill and their integral steps read.
#pragma once

#include <cstdint>

namespace zam {

struct RspPrt {
    std::int32_t ncache = 0;   // integral cache setting of the derivative runs
    std::int32_t print = 0;    // print level
    std::int32_t maxprice = 0; // copy of the integral options' second word
};
RspPrt& rspprt();

// Copy of the print level for the integral steps.
std::int32_t& prtopt();

} // namespace zam
