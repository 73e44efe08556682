// The Boys function F_v(x) for the grid program's potential integrals: a
// table of F_v on equally spaced abscissae, Taylor-expanded about the nearest
// point, and the large-argument form beyond each order's table end. This
// file owns the module-wide table; it is built and released on the main
// thread only, and the potential workers read it concurrently without locks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zamgrid {

struct FmchState {
    double acc = 1e-15;   // relative accuracy of the series and of the end-of-table test
    int nterms = 6;       // Taylor terms; also the orders tabulated above the highest requested
    double step = 0.05;   // spacing of the abscissae
    int vmax = -1;        // highest order built (-1: no table)
    std::vector<std::vector<double>> tab; // tab[v][k] = F_v(x_k)
    std::vector<double> xfl;              // last abscissa of each row up to vmax
    std::vector<double> den;              // den[i] = 1/(2i - 1)
    std::vector<double> dfact;            // dfact[k] = k!!; lives for the process
};

// The one accessor of the module state (tests read the table ends from it).
FmchState& fmch_state();

// Builds the table up to order vmax (never shrinks it) and returns the
// highest order now built.
int fmch_init(int vmax);
// F_v(x) for 0 <= v <= vmax of the table, x >= 0.
double fmch(int v, double x);
// out[v] = F_v(x) for v = 0..m, by downward recursion from F_m.
void fmch_vec(std::span<double> out, int m, double x);
void fmch_free();
void fmch_set_acc(double acc);

// Internal steps, declared for the tests.
double fmch_series(int v, double x);
double fmch_asymp(int v, double x);
double fmch_lookup(int v, double x);

} // namespace zamgrid
