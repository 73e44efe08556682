// Control areas that the option readers of the response modules (Hessian,
// NMR, polarizability) fill and their integral steps read.
#pragma once

#include <cstdint>
#include <string_view>

namespace zam {

struct RspPrt {
    std::int32_t ncache = 0;   // integral cache setting of the derivative runs
    std::int32_t print = 0;    // print level
    std::int32_t maxprice = 0; // copy of the integral options' second word
};
RspPrt& rspprt();

// Copy of the print level for the integral steps.
std::int32_t& prtopt();

// The CPHF level shift (hartree) a response card gives as lvsh: refused
// (label `label`, naming the card) when negative, not finite or above
// max_cphf_level_shift.
inline constexpr double max_cphf_level_shift = 1.0;
double cphf_level_shift(std::string_view label, std::string_view card, double value);

} // namespace zam
