// Orbitals and densities on the grid.
#include "zamgrid/density.hpp"

#include "zamgrid/input.hpp"
#include "zamgrid/interrupt.hpp"
#include "zamgrid/messages.hpp"
#include "zamgrid/shells.hpp"

#include <fmt/core.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>

namespace zamgrid {

namespace {

// Set by init_density and reset_density and read by the workers without a lock, so neither may be
// called while run_workers is busy. Until init_density has stored a builder here, fill_mo and
// fill_density return without touching the grid values.
DensityState state;

// The work order of one worker: the orbitals it sums (coefficient rows and
// weights), whether it squares them (a density) or adds the one orbital.
struct Task {
    // Shared by all workers of a pass. Each adds only to the points of its own stride, so no two
    // write the same element.
    std::vector<double>* values = nullptr;
    const double* const* coef = nullptr;
    int norb = 0;
    const double* weight = nullptr;
    bool density = false;
    int thread = 0;
    // The percentage at which this pass starts, and the number of passes that share the range from
    // 0 to 100.
    double base = 0.0;
    double passes = 1.0;
};

// A NaN weight counts as present, so that it shows up in the density instead of vanishing like a
// zero.
bool weight_counts(double w)
{
    return w != 0.0 || std::isnan(w);
}

// For each point of its stride the worker sums the orbital amplitudes phi over the atoms and
// shells in reach, then adds either the weighted squares or the plain amplitude to the grid value.
void compute_grid(const Task& task)
{
    const GtoBuilder& builder = *state.gto_builder;
    const ShellRanges& sr = *builder.ranges;
    const int ntotal = builder.grid->ntotal;
    const int nthreads = state.nthreads;
    const double moacc = sr.moacc;
    std::vector<double> radial(static_cast<std::size_t>(std::max(state.ncontr_max, 2)));
    // Taken over the counted orbitals only, so a large coefficient in an orbital of weight 0 does
    // not keep a shell from being screened out.
    const std::vector<std::vector<double>> maxcmo = comp_maxcmo(task.coef, sr, task.norb, task.weight);

    // The orbitals of the task with their weights, and their coefficients
    // by function, so that a function adds to every orbital in one sweep.
    std::vector<int> active;
    for (int k = 0; k < task.norb; ++k)
        if (weight_counts(task.weight[k]))
            active.push_back(k);
    const std::size_t nact = active.size();
    int nbasis = 0;
    // nfirst is 1-based, so nfirst - 1 plus the shell's function count is one past its last
    // function. With nfirst 5, size 3 and two contractions that is 4 + 6 = 10. An sp shell (type
    // 3) counts its size once.
    for (const auto& shells : sr.atshpt)
        for (const Shell* s : shells)
            nbasis = std::max(nbasis, s->nfirst - 1 + gto_size[s->type] * (s->type == 3 ? 1 : s->ngc));
    // One row per basis function with nact columns, the transpose of task.coef. With three active
    // orbitals, function 2 of orbital 1 sits at 2 * 3 + 1 = 7.
    std::vector<double> ct(static_cast<std::size_t>(nbasis) * nact);
    std::vector<double> w(nact);
    for (std::size_t k = 0; k < nact; ++k) {
        w[k] = task.weight[active[k]];
        for (int mu = 0; mu < nbasis; ++mu)
            ct[mu * nact + k] = task.coef[active[k]][mu];
    }
    std::vector<double> phi(nact);
    std::vector<double> f(static_cast<std::size_t>(cterm_width) * std::max(state.ncontr_max, 2));
    CtermArea area;

    // Percent per point. With 2000 points and two passes a point is worth 0.025, so point 1000
    // stands at 25 in the first pass and at 75 in the second, whose base is 50.
    const double step = 100.0 / (static_cast<double>(ntotal) * task.passes);
    // One thread reports for all. Its stride runs over the whole grid, so its position stands for
    // the progress of the others.
    const bool reporter = task.thread == nthreads - 1;
    double last = task.base;
    std::vector<double>& values = *task.values;
    // Counted in 64 bits because adding nthreads to a point number near the int limit would
    // overflow.
    for (std::int64_t p64 = task.thread; p64 < ntotal; p64 += nthreads) {
        const int p = static_cast<int>(p64);
        const double progress = p * step + task.base;
        int idx[3] = {0, 0, 0};
        point_indices(idx, p);
        std::fill(phi.begin(), phi.end(), 0.0);
        for (int a = 0; a < sr.natoms; ++a) {
            const double* X = builder.pdx[idx[0]][a];
            const double* Y = builder.pdy[idx[1]][a];
            const double* Z = builder.pdz[idx[2]][a];
            // A missing table on any one axis drops the atom for this point.
            if (X == nullptr || Y == nullptr || Z == nullptr)
                continue;
            // Element 2 of each axis table is that axis's share of the squared distance to the
            // atom.
            const double r2 = X[2] + Y[2] + Z[2];
            const double r = std::sqrt(r2);
            // The angular terms belong to one atom and one point, so those of the previous atom
            // must not be carried over.
            area.clear();
            const std::vector<const Shell*>& shells = sr.atshpt[a];
            const std::vector<double>& reach = sr.ranges[a];
            // The loop stops at the first shell that does not reach the point. This relies on the
            // shells and their reaches being in step and sorted with the longest reach first;
            // otherwise later shells that do reach would be lost.
            for (std::size_t j = 0; j < shells.size() && r <= reach[j]; ++j) {
                const Shell& s = *shells[j];
                const double R = gto_radial(radial, r2, s);
                double A = comp_cterm(area, X, Y, Z, s.type);
                // The s part of an sp shell has the angular term 1, also where
                // its p terms vanish.
                if (s.type == 3)
                    A = std::max(A, 1.0);
                // Angular size times radial size times largest coefficient estimates what the
                // shell can add. With 2, 1e-4 and 1e-3 it is 2e-7, which a moacc of 1e-6 skips.
                if (A * R * maxcmo[a][j] < moacc)
                    continue;
                const int nf = gto_values(area, radial, s.type, s.ngc, f.data());
                const double* row = ct.data() + static_cast<std::size_t>(s.nfirst - 1) * nact;
                for (int mu = 0; mu < nf; ++mu, row += nact) {
                    const double fv = f[mu];
                    for (std::size_t k = 0; k < nact; ++k)
                        phi[k] += fv * row[k];
                }
            }
        }
        double v = 0.0;
        if (task.density) {
            for (std::size_t k = 0; k < nact; ++k)
                v += w[k] * phi[k] * phi[k];
        } else if (nact == 1) {
            // A single orbital keeps its sign and its weight is not applied. With no active
            // orbital v stays 0.
            v = phi[0];
        }
        // Added, not assigned, so that the second pass of fill_density builds on the first. The
        // callers must clear the grid values beforehand.
        values[p] += v;
        if (reporter && progress >= last + 10.0) {
            fmt::print(" {:.0f}%\n", progress);
            std::fflush(stdout);
            last = progress;
        }
        // Checked after the point is stored, so an abort leaves finished points complete and the
        // remaining ones without this pass's share.
        if (abort_flag.load(std::memory_order_relaxed) != 0)
            break;
    }
}

// Starts one worker per thread on its share of the points and joins them
// in order.
void run_workers(Task task, const char* routine)
{
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(state.nthreads));
    for (int t = 0; t < state.nthreads; ++t) {
        task.thread = t;
        try {
            // The thread gets its own copy of the task, so changing task.thread in the next round
            // does not reach a worker already started.
            workers.emplace_back(compute_grid, task);
        } catch (const std::system_error& failure) {
            grid_fatal(fmt::format("Density {}: cannot create thread {}, error code is {}", routine, t,
                                   failure.code().value()));
        }
    }
    // The task points to data of the caller, in fill_mo even to its local variables, so all
    // workers must end before this returns.
    for (std::size_t t = 0; t < workers.size(); ++t) {
        try {
            workers[t].join();
        } catch (const std::system_error& failure) {
            grid_fatal(fmt::format("Density {}: cannot join thread {}, error code is {}", routine, t,
                                   failure.code().value()));
        }
    }
}

void finish_line()
{
    fmt::print("{}\n", abort_flag.load() != 0 ? " ABORTED" : " DONE");
    std::fflush(stdout);
}

} // namespace

const DensityState& density_state()
{
    return state;
}

int thread_count(int numt)
{
    if (numt == 0)
        return 1;
    // Never more threads than processors, whatever was asked.
    const long online = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    // Both signs set the same upper limit: 3 on 16 processors gives 3, and -8 on 4 gives 4.
    const long limit = numt > 0 ? static_cast<long>(numt) : -static_cast<long>(numt);
    return static_cast<int>(std::min(online, limit));
}

double shell_max_coef(const double* const* coef, int nfirst, int ngc, int type, int norb, const double* weight)
{
    // A result of 0 makes the screening product in compute_grid 0, so the shell is skipped for any
    // positive moacc.
    if (ngc <= 0)
        return 0.0;
    const int n = gto_size[type];
    double m = 0.0;
    for (int k = 0; k < norb; ++k) {
        if (!weight_counts(weight[k]))
            continue;
        for (int i = 0; i < ngc * n; ++i)
            m = std::max(m, std::fabs(coef[k][nfirst - 1 + i]));
    }
    return m;
}

std::vector<std::vector<double>> comp_maxcmo(const double* const* coef, const ShellRanges& ranges, int norb,
                                             const double* weight)
{
    std::vector<std::vector<double>> maxcmo(static_cast<std::size_t>(ranges.natoms));
    // Filled in the order of atshpt, since compute_grid uses the same j for the shell, its reach
    // and this value.
    for (int a = 0; a < ranges.natoms; ++a)
        for (const Shell* s : ranges.atshpt[a])
            maxcmo[a].push_back(shell_max_coef(coef, s->nfirst, s->ngc, s->type, norb, weight));
    return maxcmo;
}

int init_density(Molecule* molecule, const Grid* grid, double moacc, int numt)
{
    if (molecule == nullptr || grid == nullptr)
        return 0;
    state.nthreads = thread_count(numt);
    state.ncontr_max = std::max(2, get_maxcontr(*molecule));
    // The ranges stay with the molecule and are reused only for exactly the same moacc, because
    // the reaches depend on it.
    if (!molecule->ranges || molecule->ranges->moacc != moacc) {
        free_ranges(molecule->ranges);
        molecule->ranges = init_ranges(molecule, moacc);
        if (!molecule->ranges)
            return 0;
    }
    // The builder is made anew on every call, since it is tied to the grid as well as to the
    // ranges.
    free_gtobuilder(state.gto_builder);
    state.gto_builder = make_gtobuilder(molecule->ranges.get(), grid);
    return state.gto_builder ? 1 : 0;
}

void reset_density()
{
    free_gtobuilder(state.gto_builder);
    state.nthreads = 1;
    state.ncontr_max = 0;
}

// Orbital numbers start at 1. The result is false when nothing was computed, but true after an
// abort, when the grid is only partly filled.
bool fill_mo(GridValues* gv, const OrbitalSet* set, const std::string& number, const std::string& setname)
{
    if (gv == nullptr || set == nullptr || number.empty() || !state.gto_builder)
        return false;
    const int n = leading_int(number);
    if (n <= 0 || n > set->norb) {
        fmt::print("Density fill_mo: Molecular Orbital {} No. {} cannot be computed\n", setname, n);
        fmt::print("(the set {} has {} orbitals: give a number from 1 to {})\n", setname, set->norb, set->norb);
        return false;
    }
    fmt::print("Computing Molecular Orbital {} No. {}:\n", setname, n);
    std::fflush(stdout);
    clear_gridvalues(gv);
    const double one = 1.0;
    Task task;
    task.values = &gv->values;
    // The workers expect an array of row pointers, so the address of this one pointer serves as an
    // array of length one.
    const double* row = set->coef[n - 1];
    task.coef = &row;
    task.norb = 1;
    task.weight = &one;
    task.density = false;
    run_workers(task, "fill_mo");
    gv->name = fmt::format("{}-{}", setname, n);
    finish_line();
    return true;
}

void fill_density(GridValues* gv, const OrbitalSet* aset, const std::vector<double>* aweight,
                  const OrbitalSet* bset, const std::vector<double>* bweight, const std::string& name)
{
    if (gv == nullptr || !state.gto_builder)
        return;
    // Gives the orbital count up to the last weight that counts, which cuts off the empty tail:
    // weights 2, 0, 2, 0, 0 give 3. Zeros in between are left to compute_grid. A missing set or
    // weight list gives 0 and so no pass.
    auto count = [](const OrbitalSet* set, const std::vector<double>* weight) {
        if (set == nullptr || weight == nullptr)
            return 0;
        const int n = std::min(set->norb, static_cast<int>(weight->size()));
        int last = 0;
        for (int k = 0; k < n; ++k)
            if (weight_counts((*weight)[k]))
                last = k + 1;
        return last;
    };
    const int na = count(aset, aweight);
    const int nb = count(bset, bweight);
    const double passes = (na > 0 ? 1.0 : 0.0) + (nb > 0 ? 1.0 : 0.0);
    fmt::print("Computing Electronic Density {}:\n", name);
    std::fflush(stdout);
    clear_gridvalues(gv);
    Task task;
    task.values = &gv->values;
    task.density = true;
    task.passes = passes;
    if (na > 0) {
        task.coef = aset->coef.data();
        task.norb = na;
        task.weight = aweight->data();
        task.base = 0.0;
        run_workers(task, "fill_density");
        // The last point of the first pass lies just below 50, so its worker cannot print that
        // mark itself.
        if (passes == 2.0 && abort_flag.load() == 0) {
            fmt::print(" {:.0f}%\n", 50.0);
            std::fflush(stdout);
        }
    }
    // With neither pass run, the grid stays as cleared. After an abort in the first pass the
    // second is not started.
    if (nb > 0 && abort_flag.load() == 0) {
        task.coef = bset->coef.data();
        task.norb = nb;
        task.weight = bweight->data();
        task.base = na > 0 ? 50.0 : 0.0;
        run_workers(task, "fill_density");
    }
    gv->name = name;
    finish_line();
}

} // namespace zamgrid
