// The `inte` card: neglect thresholds, print level, blocking limits, route,
// stability flag and cache option of the integral package.
//
//   thre=t1,t2   ithr = 10^-t1; ith1 = 10^-t2 when t2 > 5
//   onel         named integer onel = 1
//   ecp          accepted, no effect
//   prin=n       iprn = n (0 when the option is absent)
//   limi=m,b,p   limxmem, limblks, limpair of intopt
//   rout=n       iroute, in intopt and as named integer
//   stab=n       named integer stab
//   ncac=n       named integer ncache
//
// Values that would leave the package without a usable setting (a threshold
// exponent of 0 or below, or one that underflows; a memory or pair limit
// below 1; a negative block limit; anything beyond a 4-byte integer) are
// replaced by the start-up default, with a warning.
#pragma once

#include <array>
#include <cstdint>

namespace zam {

// The options of one `inte` card as read, before they are checked.
struct InteCard {
    bool thre = false;
    std::array<double, 2> thre_values{};
    bool onel = false;
    bool prin = false;
    std::int64_t prin_value = 0;
    bool limi = false;
    std::array<double, 3> limi_values{};
    bool rout = false;
    std::int64_t rout_value = 0;
    bool stab = false;
    std::int64_t stab_value = 0;
    bool ncac = false;
    std::int64_t ncac_value = 0;
};

// Reads the card line at the input unit's position (readopt: an unknown
// keyword is fatal).
InteCard readinte(int unit);

// Checks the options and stores them: named parameters, intopt, and
// boyscm().onethr = 0.01 ithr (ithr must exist by then). Messages go to
// unit iout.
void setinte(const InteCard& card);

// The card loop's entry: readinte, then setinte.
void inteopt(int unit);

} // namespace zam
