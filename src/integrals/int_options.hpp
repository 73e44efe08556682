// Integral options and threshold constants of the integral package: the
// option data `intopt` that the set-up and the blocking read, and the
// threshold words of the integral control data `intctl`.
//
// Start-up order: defparms (core) stores the integer defaults as named
// integers; intopt_defaults, called right after it, copies them into intopt
// and sets the threshold constants with thrset(1.0e-10).
#pragma once

#include <cstdint>

namespace zam {

// Integral-option data `intopt` (module-wide); the `inte` card and the
// option readers of several modules change it later.
struct IntOpt {
    std::int32_t ncache = 0;   // cache multiplier
    std::int32_t maxprice = 0; // stored only
    std::int32_t iprn = 0;     // print level
    std::int32_t iroute = 0;   // integral route: 0 automatic, 1 or 2
    std::int32_t limxmem = 0;  // memory limit of one small block, words
    std::int32_t limblks = 0;  // quartets per quartet block; below 1: set by the blocking
    std::int32_t limpair = 0;  // shell pairs per pair block
};

IntOpt& intopt();

// Integral control data `intctl` (module-wide): the threshold words. The
// integral task set-up keeps its further fields here.
struct IntCtl {
    double thrint = 0.0;      // neglect threshold t
    double thrint_inv = 0.0;  // 1/t
    double thrint_sqc = 0.0;  // 0.012271846 t^2
    double thrint_8inv = 0.0; // 8/t
};

IntCtl& intctl();

// Sets the threshold words from t; a threshold that is not a positive finite
// number is fatal.
void thrset(double thr);

// Copies the named integers ncache, maxprice, iprn, iroute, limxmem, limblks
// and limpair into intopt and calls thrset(1.0e-10).
void intopt_defaults();

} // namespace zam
