// The molecular electrostatic potential on a grid: the nuclear term plus
// the electronic term -sum P_mu,nu (mu|1/|r-Q||nu), whose integrals follow
// the one-dimensional expansion of nuclear-attraction integrals over
// Cartesian Gaussians. The set-up builds the tables every worker shares and
// cuts the points into batches that fit the memory budget; the workers take
// the shell pairs in turn (pair k to thread k mod n), each over every point
// into an output array of its own, added up in thread order.
#pragma once

#include "zamgrid/grid.hpp"
#include "zamgrid/molecule.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zamgrid {

// One term (i, r, u) of an index list.
struct ATriple {
    std::int32_t i, r, u;
};

// The module state; written by init_elepot and free_elepot on the main
// thread while no worker runs, read by the workers without locks.
struct ElepotState {
    int nthreads = 1;
    double thresh = 1e-6;
    int fact_top = -1;
    std::vector<double> fact, invfact;
    int lmax = -1;
    int nboys = -1;
    // acoef[(n (L+1) + r) (L+1) + u] for n <= 2L, r, u <= L.
    std::vector<double> acoef;
    // List n(n+1)/2 + I for n <= 2L, I <= n.
    std::vector<std::vector<ATriple>> alist;
    std::vector<int> alist_len;
    std::array<int, 3> npts{0, 0, 0};
    int maxcart = 0, maxcontr = 0, maxprim = 0, maxprim2 = 0, maxcc = 0;
    const Grid* grid = nullptr;
    std::int64_t nbatch = 0;
    std::vector<std::int64_t> batch_size;
    std::int64_t maxbatch = 0;

    double a(int n, int r, int u) const
    {
        const std::size_t l1 = static_cast<std::size_t>(lmax + 1);
        return acoef[(static_cast<std::size_t>(n) * l1 + static_cast<std::size_t>(r)) * l1 + static_cast<std::size_t>(u)];
    }
};
const ElepotState& elepot_state();

// 1 when the module is ready for fill_elepot. A point's integral block
// beyond the per-thread budget gives a notice naming the -memmax it needs.
int init_elepot(const Molecule* molecule, const Grid* grid, double memmax, double thresh, int numt);
void free_elepot();

int init_fact(int n);
int init_aterms(int l);
// Cuts the grid's points into nbatch consecutive ranges, the first ones a
// point longer; returns maxcc.
int split_batches(int maxcc);

// The one-dimensional factors of one axis: for each of `count` grid lines,
// maxprim^2 primitive pairs of (L+1)^2 vectors of 2L+1 values, and the
// pointer tables the product kernels read.
struct CfTab {
    int count = 0, npair = 0, nvec = 0, width = 0;
    std::vector<double> values;
    std::vector<const double*> rows;

    double* vec(int line, int pair, int k)
    {
        return values.data() +
               ((static_cast<std::size_t>(line) * static_cast<std::size_t>(npair) + static_cast<std::size_t>(pair)) *
                    static_cast<std::size_t>(nvec) +
                static_cast<std::size_t>(k)) *
                   static_cast<std::size_t>(width);
    }
    const double* const* table(int line, int pair) const
    {
        return rows.data() +
               (static_cast<std::size_t>(line) * static_cast<std::size_t>(npair) + static_cast<std::size_t>(pair)) *
                   static_cast<std::size_t>(nvec);
    }
};
// None when memory runs out.
std::unique_ptr<CfTab> new_cftab(int count, int l, int maxprim);

// The largest coefficient magnitude of primitive p (1-based) of the shell.
double max_coef(const Shell& shell, int p);

// The potential at every point of the current grid into values (ntotal
// doubles, by point number). Nothing without values or molecule.
void fill_elepot(std::vector<double>* values, const Molecule* molecule);
void nuc_potential(std::span<double> values, std::span<const Atom> atoms, int natoms);

} // namespace zamgrid
