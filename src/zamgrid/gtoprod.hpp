// What the grid program's two integral codes share about products of
// Gaussians: the one-dimensional product expansion with its binomial and
// power tables, the exponential prefactor, the Cartesian-to-function block
// transform and the density block of a shell pair. The binomial table is
// the only state; it grows on the main thread before any worker starts and
// is only read afterwards.
#pragma once

#include <span>
#include <vector>

namespace zamgrid {

struct BinomState {
    int top = -1;                          // rows and columns 0..top exist
    std::vector<std::vector<double>> rows; // rows[n][k] = C(n, k), 0 for k > n
};

BinomState& binom_state();

int binom_grow(int n);
int binom_init(int l);
void binom_free();

void powx(std::span<double> xpow, double x, int nmax);
// Never grows the binomial table: workers call it concurrently, so the
// set-up must have covered l + m with binom_init.
void fjlm(std::span<double> fj, int l, int m, std::span<const double> apow, std::span<const double> bpow);
// T[l][m][i] for l <= la, m <= lb, i <= l + m (row-pointer array).
void fjtab(double*** table, int la, int lb, double a, double b);
double gauss_prefactor(double a, const double* centre_a, double b, const double* centre_b);

// Rewrites each block in place from Cartesian to function form; scratch
// holds at least sizeA * cartB values.
void cart_to_sph(std::span<double* const> blocks, std::span<double> scratch, int type_a, int ngc_a, int type_b,
                 int ngc_b);
// dens is the lower triangle (row r holds 0..r); first_a, first_b are
// 1-based. Returns the largest magnitude written.
double density_block(const double* const* dens, std::span<double> mult, int ia, int first_a, int ngc_a, int size_a,
                     int ib, int first_b, int ngc_b, int size_b);

} // namespace zamgrid
