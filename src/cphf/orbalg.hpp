// Orbital-space algebra of the CPHF solvers: first-order matrices between
// the AO basis (first-order Fock and overlap matrices) and the MO basis, in
// which the equations are diagonal in the orbital-energy differences.
// n functions = n orbitals, nocc occupied (columns 1..nocc of C, energies
// in the same order); packed matrices are lower triangles by rows, square
// ones by columns; three-component arrays hold x, y, z one after another.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// D1 := packed(X + X^T), X = alpha C_virt U^T C_occ^T with
// U(i, a) = [C_occ^T F1 C_virt](i, a) / (e_i - e_a - shift). W1: n^2 and
// W2: n nocc work values. D1 is overwritten.
void d1update(double alpha, std::int64_t n, std::int64_t nocc, double shift, std::span<const double> f1,
              std::span<const double> c, std::span<const double> e, std::span<double> d1, std::span<double> w1,
              std::span<double> w2);

// The same with the first-order overlap: Z(i, a) = [C_occ^T (F1 - e_i S1)
// C_virt](i, a). W1: n^2, W2: n max(nocc, nvirt), W3: nocc n.
void d1upds(double alpha, std::int64_t n, std::int64_t nocc, double shift, std::span<const double> f1,
            std::span<const double> s1, std::span<const double> c, std::span<const double> e, std::span<double> d1,
            std::span<double> w1, std::span<double> w2, std::span<double> w3);

// First-order densities of three components: D1_c = w1 packed(X + X^T) -
// w2 D0 S1_c D0 (closed: w1 = 2, w2 = 1/2; open: 1, 1) with the shift-free
// update of d1upds; with want_c1 also C1_c = C_virt U_c^T - D0 S1_c C_occ / 4
// (three n x nocc matrices). Scratch from the work array, given back.
void dens1xyz(bool closed, std::int64_t n, std::int64_t ntri, std::int64_t nocc, std::span<const double> c,
              std::span<const double> e, std::span<const double> d0, std::span<const double> f1,
              std::span<const double> s1, std::span<double> d1, bool want_c1, std::span<double> c1);

// X(j, i) := X(j, i) / (a(j) - b(i) - shift), X n x m.
void edenom(std::int64_t n, std::int64_t m, std::span<const double> a, std::span<const double> b, double shift,
            std::span<double> x);
// Y(j, i) := Y(j, i) - e(j) X(j, i).
void subes1(std::int64_t n, std::int64_t m, std::span<const double> e, std::span<const double> x,
            std::span<double> y);

// Convergence of one iteration: r_c the largest |R_c| of the three
// components of n values; grew when some r_c rose above prev_c and above
// thresh; rmax the largest r_c, conv 1 when rmax <= thresh. Writes the
// progress line on `iout` (residuals clamped below at thresh, times in
// minutes) and keeps the unclamped r_c in prev.
void cphfconv(std::span<const double> r, double thresh, std::int64_t n, std::int64_t iter, double cpu, double wall,
              std::int32_t& conv, double& rmax, std::span<double> prev, bool& grew);

} // namespace zam
