// The functional mix: the 27 functional numbers turned into the weights of
// the exchange and correlation pieces and the exact-exchange fraction
// (dftfunset), kept in the process-wide area xcmix that the quadrature
// drivers and the later modules of the run read.
#pragma once

#include <array>
#include <cstdint>

namespace zam {

// The 18 fields in their fixed order. The Slater coefficients serve the
// open-shell (15, 16) and closed-shell (17, 18) drivers; OPTX functionals
// carry them times 1.05151.
struct XcMix {
    double ax = 0.0;      // 1  exact-exchange fraction
    double xs = 0.0;      // 2  Slater exchange
    double xvwn = 0.0;    // 3  VWN correlation (RPA fits)
    double xvwn5 = 0.0;   // 4  VWN5 correlation
    double xb88 = 0.0;    // 5  B88 exchange correction
    double xp86l = 0.0;   // 6  P86 local (PZ81) correlation
    double xp86nl = 0.0;  // 7  P86 gradient correction
    double xpw91x = 0.0;  // 8  PW91 exchange correction
    double xpw91l = 0.0;  // 9  PW91 local correlation (PW92)
    double xpw91nl = 0.0; // 10 PW91 gradient correlation
    double xlyp = 0.0;    // 11 LYP correlation
    double xoptx = 0.0;   // 12 OPTX exchange correction
    double xpbex = 0.0;   // 13 PBE exchange correction
    double xpbec = 0.0;   // 14 PBE correlation
    double slater_open_e = 0.0;   // 15 -(3/4)(6/pi)^(1/3)
    double slater_open_v = 0.0;   // 16 its 4/3 multiple
    double slater_closed_e = 0.0; // 17 -(3/4)(3/pi)^(1/3)
    double slater_closed_v = 0.0; // 18 its 4/3 multiple
};

XcMix& xcmix();

// The highest functional number (hcth).
inline constexpr std::int64_t max_functional = 27;

// Sets xcmix for functional 1..27 and returns its exact-exchange fraction.
// Numbers 24 to 27 write field 1 only. Number 23 (user) reads the next line
// of input_unit, "$user" followed by key=value words (keys ax xs xvwn xvwn5
// xb88 xp86l xp86nl xpw91x xpw91l xpw91nl xlyp xoptx xpbex xpbec; defaults
// Slater 1, all else 0), and prints the mix on output_unit.
// Fatal: a number outside 1..27 ("Undefined Density Functional - Contact
// ZAM", label "Setting DFT functional"); no "$user" line ("user-defined
// functional and no coefficients found", label "scfmain"); an unknown key or
// a value that is not a number (label "scfmain", naming the word).
void dftfunset(int input_unit, int output_unit, std::int64_t functional, double& fraction);

} // namespace zam
