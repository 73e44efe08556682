// The Boys function F_m(T) = int_0^1 t^(2m) exp(-T t^2) dt and the two small
// areas through which the Boys and Rys routines take their argument and
// return their results. Every Boys value returned here carries the factor
// 2/sqrt(pi): B_m(T) = (2/sqrt(pi)) F_m(T). The Rys routines work with the
// unscaled F_m.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zam {

// boyscm: argument and results of boys01 and of the Rys routines
// (integrals/rys_roots.hpp). The caller writes targ (and oneqp) right before
// a call and reads the results right after it. The root and weight slots are
// 0-based: uroot[i] holds the root U_(i+1); at most 9 of the 10 are used.
struct BoysCm {
    double onethr = 0.0; // one-electron neglect threshold of the integral driver
    double targ = 0.0;
    std::array<double, 10> uroot{};
    std::array<double, 10> wroot{};
    std::array<double, 3> fval{};
};

// oneqp: the number of Rys roots wanted (1..9).
struct OneQp {
    std::int32_t nroot = 0;
};

// Both areas are constant-initialised, so these accessors cost nothing in
// the integral loops.
inline BoysCm& boyscm()
{
    static BoysCm area;
    return area;
}

inline OneQp& oneqp()
{
    static OneQp area;
    return area;
}

// Highest order boysf accepts. The integral code asks for at most the total
// angular momentum of a quartet plus the derivative order, far below this;
// the bound keeps every branch inside the range where e^(-T) is a normal
// number.
inline constexpr std::int64_t boys_max_order = 100;

// f[k] := B_k(t) for k = 0..m. t must be >= 0 (+infinity gives zeros) and f
// must hold m + 1 values; anything else ends the run through fatalerr.
void boysf(double t, std::int64_t m, std::span<double> f);

// The same values for many arguments at once, order-major:
//   out[m ld + q] := B_m(t[q]) for m = 0..mmax, q = 0..t.size()-1.
// Every value equals, bit for bit, what boysf(t[q], mmax, f) puts in f[m].
// ld >= t.size() and out must reach the last row; these and the order are
// checked once per call, an argument that boysf would refuse ends the run as
// it does there. The integral kernels call this with all surviving quartets
// of a primitive combination, so that each order is one contiguous row.
void boysf_batch(std::int64_t mmax, std::span<const double> t, std::span<double> out, std::int64_t ld);

// Builds the interpolation tables. boysf builds them itself on first use, so
// calling this is never required; a second call changes nothing.
void boystab();

// fval[0], fval[1] := B_0, B_1 at boyscm().targ.
void boys01();

} // namespace zam
