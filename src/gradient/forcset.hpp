// Settings of a derivative run, shared by the option readers of the force,
// Hessian, NMR and polarizability modules and read by their integral and
// derivative routines: the two integral thresholds, the cache factor, the
// print level and a copy of the integral option maxprice. The forc card
// fills them; until a card does, they hold that card's defaults.
#pragma once

#include <cstdint>

namespace zam {

struct DerivRun {
    double thr1 = 1.0e-11; // neglect threshold of one-electron derivative integrals
    double thr2 = 1.0e-10; // threshold of the two-electron derivative task
    std::int32_t ncache = 0;
    std::int32_t nprint = 1;
    std::int32_t maxprice = 0;
};

DerivRun& derivrun();

} // namespace zam
