// Electrostatic potential set-up: thread count, point batches within the
// memory budget, the expansion tables and the threshold.
#include "zamgrid/elepot.hpp"

#include "zamgrid/boys.hpp"
#include "zamgrid/density.hpp"
#include "zamgrid/gtoprod.hpp"
#include "zamgrid/messages.hpp"
#include "zamgrid/shells.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace zamgrid {

namespace {

// The tables are built in a fixed order: the factorials before acoef, which reads them, and nbatch
// and grid before split_batches, which takes both from here.
ElepotState state;

// Gathers the triples (i, r, u) that share n and I = i - 2r - u into one list. For n = 2 and i =
// 2, the triple (2, 0, 0) goes to list 3 + 2 = 5, (2, 0, 1) to list 4 and (2, 1, 0) to list 3.
void init_alist(int l)
{
    const int top = 2 * l;
    const std::size_t nlist = static_cast<std::size_t>((top + 1) * (top + 2) / 2);
    state.alist.assign(nlist, {});
    state.alist_len.assign(nlist, 0);
    for (int n = 0; n <= top; ++n)
        for (int i = 0; i <= n; ++i)
            for (int r = 0; r <= i / 2; ++r)
                for (int u = 0; u <= (i - 2 * r) / 2; ++u) {
                    const std::size_t k = static_cast<std::size_t>(n * (n + 1) / 2 + (i - 2 * r - u));
                    state.alist[k].push_back({i, r, u});
                    ++state.alist_len[k];
                }
}

// Tabulates (-1)^(n+u) n! / (r! u! (n-2r-2u)!), so init_fact must have covered 2l. For n = 2, r =
// 0, u = 1 the entry is -2. Combinations of r and u that n does not allow stay 0.
void init_acoef(int l)
{
    const std::size_t l1 = static_cast<std::size_t>(l + 1);
    state.acoef.assign(static_cast<std::size_t>(2 * l + 1) * l1 * l1, 0.0);
    for (int n = 0; n <= 2 * l; ++n)
        for (int r = 0; r <= n / 2; ++r)
            for (int u = 0; u <= (n - 2 * r) / 2; ++u) {
                const double s = (n + u) % 2 != 0 ? -1.0 : 1.0;
                state.acoef[(static_cast<std::size_t>(n) * l1 + static_cast<std::size_t>(r)) * l1 +
                            static_cast<std::size_t>(u)] =
                    s * state.fact[static_cast<std::size_t>(n)] * state.invfact[static_cast<std::size_t>(r)] *
                    state.invfact[static_cast<std::size_t>(u)] * state.invfact[static_cast<std::size_t>(n - 2 * r - 2 * u)];
            }
}

} // namespace

const ElepotState& elepot_state()
{
    return state;
}

// Extends the factorials and their inverses up to n, keeping the entries already there. It returns
// the new top without storing it; the caller must put it in state.fact_top, from which the next
// call continues.
int init_fact(int n)
{
    if (n <= state.fact_top)
        return state.fact_top;
    try {
        state.fact.resize(static_cast<std::size_t>(n) + 1);
        state.invfact.resize(static_cast<std::size_t>(n) + 1);
    } catch (const std::bad_alloc&) {
        // Both tables go together, so that fact_top = -1 again means that nothing is held.
        std::vector<double>().swap(state.fact);
        std::vector<double>().swap(state.invfact);
        state.fact_top = -1;
        return -1;
    }
    int k = state.fact_top + 1;
    if (k == 0) {
        state.fact[0] = state.invfact[0] = 1.0;
        k = 1;
    }
    for (; k <= n; ++k) {
        state.fact[static_cast<std::size_t>(k)] = state.fact[static_cast<std::size_t>(k - 1)] * k;
        state.invfact[static_cast<std::size_t>(k)] = 1.0 / state.fact[static_cast<std::size_t>(k)];
    }
    return n;
}

// Returns l, or -1 when memory runs out, in which case none of the three tables is kept.
int init_aterms(int l)
{
    try {
        init_alist(l);
        init_acoef(l);
    } catch (const std::bad_alloc&) {
        state.alist.clear();
        state.alist_len.clear();
        state.acoef.clear();
        return -1;
    }
    return l;
}

// Needs state.nbatch and state.grid to be set. Returns 0 when memory runs out.
int split_batches(int maxcc)
{
    const std::int64_t npoints = state.grid ? state.grid->ntotal : 0;
    try {
        state.batch_size.assign(static_cast<std::size_t>(state.nbatch), 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // An empty grid has no batches, and the division below must not see a zero.
    if (state.nbatch == 0) {
        state.maxbatch = 0;
        return maxcc;
    }
    // The remainder is spread one point each over the first batches: 10 points in 3 batches give
    // 4, 3 and 3, with maxbatch 4.
    const std::int64_t base = npoints / state.nbatch;
    const std::int64_t extra = npoints % state.nbatch;
    for (std::int64_t b = 0; b < state.nbatch; ++b)
        state.batch_size[static_cast<std::size_t>(b)] = base + (b < extra ? 1 : 0);
    state.maxbatch = base + (extra > 0 ? 1 : 0);
    return maxcc;
}

std::unique_ptr<CfTab> new_cftab(int count, int l, int maxprim)
{
    try {
        auto tab = std::make_unique<CfTab>();
        tab->count = count;
        tab->npair = maxprim * maxprim;
        tab->nvec = (l + 1) * (l + 1);
        tab->width = 2 * l + 1;
        // Widened before multiplying, so that the product is not formed in int. With count 10, l =
        // 1 and maxprim 2 there are 10 * 4 * 4 = 160 vectors of 3 values.
        const std::size_t nvec_all =
            static_cast<std::size_t>(count) * static_cast<std::size_t>(tab->npair) * static_cast<std::size_t>(tab->nvec);
        tab->values.assign(nvec_all * static_cast<std::size_t>(tab->width), 0.0);
        tab->rows.resize(nvec_all);
        // The row pointers lead into the buffer of values, which therefore must not be resized
        // afterwards.
        for (std::size_t k = 0; k < nvec_all; ++k)
            tab->rows[k] = tab->values.data() + k * static_cast<std::size_t>(tab->width);
        return tab;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void free_elepot()
{
    // Swapping with an empty vector gives the memory back, where clear would keep the capacity.
    std::vector<double>().swap(state.fact);
    std::vector<double>().swap(state.invfact);
    std::vector<std::vector<ATriple>>().swap(state.alist);
    std::vector<int>().swap(state.alist_len);
    std::vector<double>().swap(state.acoef);
    std::vector<std::int64_t>().swap(state.batch_size);
    binom_free();
    fmch_free();
    // With fact_top at -1 the next init_fact starts again from 0!.
    state.fact_top = state.lmax = state.nboys = -1;
    state.npts = {0, 0, 0};
    state.maxcart = state.maxcontr = state.maxprim = state.maxprim2 = state.maxcc = 0;
    state.nbatch = state.maxbatch = 0;
    state.grid = nullptr;
    state.nthreads = 1;
}

int init_elepot(const Molecule* molecule, const Grid* grid, double memmax, double thresh, int numt)
{
    // Done before the arguments are checked, so a failed call does not leave an earlier set-up in
    // place.
    free_elepot();
    if (molecule == nullptr || grid == nullptr)
        return 0;
    const int l = get_lmax(*molecule);
    const int maxcontr = get_maxcontr(*molecule);
    const int maxcart = get_maxcart(*molecule);
    const int maxcc = get_maxcc(*molecule);
    const int maxprim = get_maxprim(*molecule);
    state.nthreads = thread_count(numt);

    // -memmax counts units of 131072 bytes, shared by the threads; one
    // point's integral block must fit a thread's share.
    const double budget = memmax * 131072.0 / state.nthreads;
    const double need = 8.0 * static_cast<double>(maxcc) * static_cast<double>(maxcc);
    // Written as a negation so that a NaN budget is refused too.
    if (!(need <= budget)) {
        // With maxcc 100 a block takes 80000 bytes; four threads need 320000, which is 2.44 units
        // and is rounded up to 3.
        const double memmax_needed = std::ceil(need * state.nthreads / 131072.0);
        grid_notice(fmt::format("Elepot init_elepot: one point's integrals need {:.0f} bytes per thread, more than "
                                "-memmax {} gives {} threads; -memmax must be at least {:.0f}",
                                need, memmax, state.nthreads, memmax_needed));
        state.nthreads = 1;
        return 0;
    }
    // The expansion runs to n = 2l, so the factorials must as well.
    state.fact_top = init_fact(2 * l);
    if (state.fact_top < 0)
        return 0;
    state.lmax = init_aterms(l);
    if (state.lmax < 0) {
        free_elepot();
        return 0;
    }
    state.maxcart = maxcart;
    // The batch size is counted in 64 bits (a large budget over a small
    // block exceeds an int) and never exceeds the points there are.
    const std::int64_t npoints = grid->ntotal;
    // With -memmax 1, four threads and maxcc 10, a thread has 32768 bytes and a point needs 800,
    // giving 40 points per batch. The cap keeps the quotient within what a 64-bit integer can
    // hold.
    std::int64_t u = static_cast<std::int64_t>(std::floor(std::min(budget / need, 9.0e18)));
    // The lower limit of 1 keeps u usable as a divisor on an empty grid.
    u = std::max<std::int64_t>(1, std::min(u, std::max<std::int64_t>(npoints, 1)));
    state.nbatch = (npoints + u - 1) / u;
    state.grid = grid;
    state.maxcc = split_batches(maxcc);
    // A maxcc of 0 comes back as 0 on success too, so only a nonzero maxcc turned into 0 means
    // failure.
    if (state.maxcc == 0 && maxcc != 0) {
        free_elepot();
        return 0;
    }
    state.maxcontr = maxcontr;
    state.maxprim2 = maxprim * maxprim;
    // An axis the grid does not have counts as a single point.
    for (int axis = 0; axis < 3; ++axis)
        state.npts[static_cast<std::size_t>(axis)] =
            axis < grid->naxes ? grid->npoints[static_cast<std::size_t>(axis)] : 1;
    state.maxprim = maxprim;
    state.nboys = std::max(2 * l, 2);
    fmch_init(2 * l);
    // The workers expand products up to la + lb; the table must cover 2L
    // before they start, since it never grows while they read it.
    binom_init(2 * l);
    set_grid(grid);
    state.thresh = thresh;
    return 1;
}

// Rows are cols + 1 wide and column 0 is left out of the maximum. With two contractions, primitive
// 3 starts at element 6 and its coefficients are elements 7 and 8. An sp shell has two coefficient
// columns whatever its ngc. Without data the result is 0.
double max_coef(const Shell& shell, int p)
{
    const int cols = shell.type == 3 ? 2 : shell.ngc;
    if (cols <= 0 || !shell.basdat)
        return 0.0;
    const double* row = shell.basdat->data() + static_cast<std::size_t>(p - 1) * static_cast<std::size_t>(cols + 1);
    double m = 0.0;
    for (int c = 1; c <= cols; ++c)
        m = std::max(m, std::fabs(row[c]));
    return m;
}

} // namespace zamgrid
