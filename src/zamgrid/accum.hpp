// Accumulation kernels of the potential integrals: clear a block, set it to
// the element-wise product of two blocks, add that product to it. One member
// of each kind per block length (the product of two Cartesian counts),
// written out for its length; the selectors pick the members for a pair of
// shell type codes once per shell pair.
#pragma once

#include <array>

namespace zamgrid {

using IntcZero = void (*)(double* out);
using IntcInit = void (*)(const double* a, const double* b, double* out); // out = a b
using IntcAccum = void (*)(const double* a, const double* b, double* out); // out += a b

struct AccumMember {
    int n;
    IntcZero zero;
    IntcInit init;
    IntcAccum accum;
};

// The 34 served lengths in increasing order.
extern const std::array<AccumMember, 34> accum_members;

// A pair whose counts give no served length (a type code outside 1..13)
// ends the program with "Accum which_intc_...: cannot select function".
IntcZero which_intc_zero(int type_a, int type_b);
IntcInit which_intc_init(int type_a, int type_b);
IntcAccum which_intc_accum(int type_a, int type_b);

} // namespace zamgrid
