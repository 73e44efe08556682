// Orbitals and densities on the grid, computed by worker threads that take
// the grid points in turn (thread t: points t, t + n, t + 2n, ...), so that
// every point is computed by the same operations whatever the thread count.
#pragma once

#include "zamgrid/gto.hpp"

#include <memory>
#include <string>
#include <vector>

namespace zamgrid {

struct DensityState {
    int nthreads = 1;
    int ncontr_max = 0;
    std::unique_ptr<GtoBuilder> gto_builder;
};
const DensityState& density_state();

// The thread count of -numt: n > 0 threads, 0 one, n < 0 the online
// processors but at most -n (one when none is reported).
int thread_count(int numt);

int init_density(Molecule* molecule, const Grid* grid, double moacc, int numt);
bool fill_mo(GridValues* gv, const OrbitalSet* set, const std::string& number, const std::string& setname);
void fill_density(GridValues* gv, const OrbitalSet* aset, const std::vector<double>* aweight,
                  const OrbitalSet* bset, const std::vector<double>* bweight, const std::string& name);
void reset_density();

// maxcmo[a][j]: the largest coefficient magnitude of shell atshpt[a][j]
// over the orbitals k < norb whose weight is not 0.
std::vector<std::vector<double>> comp_maxcmo(const double* const* coef, const ShellRanges& ranges, int norb,
                                             const double* weight);
double shell_max_coef(const double* const* coef, int nfirst, int ngc, int type, int norb, const double* weight);

} // namespace zamgrid
