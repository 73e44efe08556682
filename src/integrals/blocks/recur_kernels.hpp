// Kernels of the recurrence stage of a quartet block (recur.hpp): the
// vertical (Obara-Saika) recurrence that raises the angular momentum of one
// electron from the Boys start, and the electron-transfer recurrence that
// moves it to the other electron one degree per step. Each works on all kept
// quartets of a block at once, quartet index innermost.
//
// Every kernel comes in two members: the shared-exponent route (all quartets
// of the block have the same primitive exponents, so the exponent factors are
// single numbers) and route 1 (factors per quartet). Both compute the same
// values in the same order of operations.
//
// Layouts (1-based component numbers of the recursion tables, recindex.hpp;
// q = 1..nkept; m = 0-based order):
//   V(q, m+1, k)   v[((k-1) m1 + m) nkept + q-1]
//   Y(q, e, f)     y[((f-1) dbra + e-1) nkept + q-1]   (transfer step arrays,
//                  bra index first in both directions, absolute numbers)
//   OUT(q, e, f)   out[((f-1) ncbra + e-1) nkept + q-1]
//   vectors A, B, C (q, i)                    [(i-1) nkept + q-1]
//   h(n) = n/(2 zeta): shared h[n-1];          route 1 h[(n-1) nkept + q-1]
//   g(i, k) = N_i(k)/(2 eta): shared g[(k-1) 3 + i-1];
//                                             route 1 g[((k-1) 3 + i-1) nkept + q-1]
//   r, t: shared one value;                    route 1 one per quartet.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// Levels of the block that the transfer kernels read: the task-adjusted total
// level L', the level sums, and the larger shell level of each side as the
// block loop holds it (lowered for "forc" and "hess").
struct XferLevels {
    std::int32_t lprime = 0;
    std::int32_t lstot = 0;
    std::int32_t lsbra = 0;
    std::int32_t lsket = 0;
    std::int32_t lmxbra = 0;
    std::int32_t lmxket = 0;
    std::int64_t ncbra = 0; // components of degrees below lsbra
    std::int64_t ncket = 0;
};

// `xfrstp`: the words of the transfer step in progress. The step loops write
// them, the step kernels read them; after a stage they hold the last step.
struct XfrStp {
    std::int32_t ixstep = 0; // step s
    std::int32_t ixf1 = 0;   // first target-side component of the step (degree s - 1)
    std::int32_t ixf2 = 0;   // last one
    std::int32_t lxfhi = 0;  // L' - s + 1
    std::int32_t lxflo = 0;  // max(1, s + larger source level - target level sum)
};

XfrStp& xfrstp();

// One side's factors of the vertical recurrence.
struct VrrSide {
    std::span<const double> r; // rho over this side's exponent sum
    std::span<const double> h; // n / (2 x this side's exponent sum), n = 1, 2, ...
    std::span<const double> a; // recursion centre to product centre (P - A or Q - C), nkept x 3
    std::span<const double> b; // W - P or W - Q, nkept x 3
};

// Factors of the electron transfer.
struct XferFactors {
    std::span<const double> c; // transfer vector, nkept x 3
    std::span<const double> t; // zeta/eta (bra to ket) or eta/zeta (ket to bra)
    std::span<const double> g; // N_i(k)/(2 eta)
    // Route 1 only: 1/(2 eta) per quartet. When given, g(i, k) is formed as
    // N_i(k) h instead of read from g, which is then not read: the table
    // holds 3 numbers per component and quartet, gathered anew for every
    // primitive combination, where these are one per quartet. The product
    // is the table's value bit for bit (a power of two apart from
    // N_i(k)/2 times 1/eta).
    std::span<const double> h = {};
};

// A transfer step array and its two dimensions; stride: words from one
// entry's column of quartets to the next (0: the quartet count, columns
// side by side).
struct StepArray {
    std::span<const double> y;
    std::int64_t dbra = 0;
    std::int64_t dket = 0;
    std::int64_t stride = 0;
};

// Where a vertical recurrence puts the order-0 values of the components
// 2..last it builds instead of V: component k at out + (k - 1) stride,
// nkept words (its column or row of OUT). None when out is empty.
struct OrderZeroCopy {
    std::span<double> out;
    std::int64_t stride = 0;
    std::int64_t last = 0;
};

// Vertical recurrence of one side to depth d: the components of degree 1 at
// orders 0..L'-2 and, for c = 1..d, those of degree c + 1 at orders
// 0..L'-2-c. Component 1 (the Boys start) is read, never written. The
// order-0 values of the components 2..n the copy holds are written there
// only (V keeps its words there as they were); returns n (1: none).
std::int64_t vrrsh(const VrrSide& side, std::int32_t lprime, std::int32_t depth, std::span<double> v,
                   std::int64_t m1, std::int64_t nkept, const OrderZeroCopy& copy = {});
std::int64_t vrrqt(const VrrSide& side, std::int32_t lprime, std::int32_t depth, std::span<double> v,
                   std::int64_t m1, std::int64_t nkept, const OrderZeroCopy& copy = {});

// Transfer from the bra to the ket: Y1 (bra dimension ncumd(lstot), ket
// dimension 1) must be at the start of x; the steps s = 2..lsket follow it,
// and the step arrays from s = lmxket on are copied into OUT.
void xfbk(std::span<double> out, std::int64_t nkept, std::span<double> x, std::int64_t nxfr, const XferFactors& f,
          const XferLevels& lv);
void xfbkq(std::span<double> out, std::int64_t nkept, std::span<double> x, std::int64_t nxfr, const XferFactors& f,
           const XferLevels& lv);

// Transfer from the ket to the bra: Y1 (bra dimension 1, ket dimension
// ncumd(lstot)) at the start of x, steps s = 2..lsbra.
void xfkb(std::span<double> out, std::int64_t nkept, std::span<double> x, std::int64_t nxfr, const XferFactors& f,
          const XferLevels& lv);
void xfkbq(std::span<double> out, std::int64_t nkept, std::span<double> x, std::int64_t nxfr, const XferFactors& f,
           const XferLevels& lv);

// The four members above with Y1 read where it stands instead of from the
// start of x: entry e of Y1 at y1.y + (e - 1) y1.stride (the order-0 rows of
// the vertical recurrence buffer), its dimensions those the members expect;
// the steps s = 2.. then fill x from its start. out_ld > 0: the entries of
// OUT lie out_ld words apart instead of nkept (the quartets of the call are
// a run of a larger block's). y1_in_out = n >= 2: Y1's entries 2..n are
// read from OUT's column (bra to ket) or row (ket to bra) instead, where a
// vertical recurrence with that copy left them.
void xfer_from(bool bra_to_ket, bool per_quartet, std::span<double> out, std::int64_t nkept, const StepArray& y1,
               std::span<double> x, std::int64_t nxfr, const XferFactors& f, const XferLevels& lv,
               std::int64_t out_ld = 0, std::int64_t y1_in_out = 1);

// One step of each direction, for the step words in xfrstp(): ys (bra
// dimension ys_dbra) from the two previous step arrays; then the copy into
// OUT when the step reaches the target side's larger shell level.
void xsbk(std::span<double> ys, std::int64_t ys_dbra, const StepArray& y1, const StepArray& y2,
          std::span<double> out, std::int64_t nkept, const XferFactors& f, const XferLevels& lv);
void xsbkq(std::span<double> ys, std::int64_t ys_dbra, const StepArray& y1, const StepArray& y2,
           std::span<double> out, std::int64_t nkept, const XferFactors& f, const XferLevels& lv);
void xskb(std::span<double> ys, std::int64_t ys_dbra, const StepArray& y1, const StepArray& y2,
          std::span<double> out, std::int64_t nkept, const XferFactors& f, const XferLevels& lv);
void xskbq(std::span<double> ys, std::int64_t ys_dbra, const StepArray& y1, const StepArray& y2,
           std::span<double> out, std::int64_t nkept, const XferFactors& f, const XferLevels& lv);

} // namespace zam
