// Electrostatic potential: the nuclear term, the per-thread integral worker
// and the driver that adds the threads' arrays in thread order.
#include "zamgrid/elepot.hpp"

#include "zamgrid/accum.hpp"
#include "zamgrid/boys.hpp"
#include "zamgrid/chelp.hpp"
#include "zamgrid/gtoprod.hpp"
#include "zamgrid/interrupt.hpp"
#include "zamgrid/messages.hpp"
#include "zamgrid/prodkern.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <system_error>
#include <thread>

extern "C" {
// Fortran convention: the matrix, vectors, sizes and scalars go by pointer, integers are 32 bits
// wide, and the length of the character argument follows last, by value.
void dgemv_(const char* trans, const std::int32_t* m, const std::int32_t* n, const double* alpha, const double* a,
            const std::int32_t* lda, const double* x, const std::int32_t* incx, const double* beta, double* y,
            const std::int32_t* incy, std::size_t trans_len);
// Present when the BLAS is OpenBLAS: every worker calls DGEMV at once, so
// the BLAS must not start threads of its own under them.
void openblas_set_num_threads(int) __attribute__((weak));
}

namespace zamgrid {

namespace {

// Input of one worker. The pointers are borrowed from the molecule and from fill_elepot, which
// keeps them valid until the worker is joined. No two workers share an output array, so they add
// to it without a lock.
struct ElepotArgs {
    double* output = nullptr;
    const double* const* density = nullptr;
    const Shell* shells = nullptr;
    int nshell = 0;
    int nbasis = 0;
    int thread = 0;
    // Per point number: 1 to compute it (the CHELP filter's answer).
    const std::vector<char>* wanted = nullptr;
};

// Shell types that need cart_to_sph before the density contraction; one such shell in a pair is
// enough for pot_ints to call it.
bool spherical(int type)
{
    return type == 4 || type == 6 || type == 11 || type == 12 || type == 13;
}

// Owner of one [L+1][L+1][2L+1] product-expansion table.
struct FTab {
    // Can be null after construction, so pot_ints tests it before use.
    double*** t = nullptr;
    // Kept because free_dmat3 needs the two leading dimensions again.
    int n = 0;
    explicit FTab(int l) : t(alloc_dmat3(l + 1, l + 1, 2 * l + 1)), n(l + 1) {}
    ~FTab() { free_dmat3(t, n, n); }
    // Copying is barred: two owners would free the same table twice.
    FTab(const FTab&) = delete;
    FTab& operator=(const FTab&) = delete;
};

// Does not return, so pot_ints can use a table right after its null test without an else branch.
[[noreturn]] void cannot_allocate(int thread, const char* what)
{
    grid_fatal(fmt::format("Elepot pot_ints: thread {} cannot allocate {}", thread, what));
}

// Gives v exactly n zeroed elements. An exception that leaves a std::thread function ends in
// std::terminate, so bad_alloc is turned here into a fatal message naming the thread and the
// array.
template <typename T>
void allocate(std::vector<T>& v, std::size_t n, int thread, const char* what)
{
    try {
        v.assign(n, T{});
    } catch (const std::bad_alloc&) {
        cannot_allocate(thread, what);
    }
}

// Adds the electronic part of the potential to args.output for this worker's shell pairs. For each
// pair it screens the primitive pairs, builds their one-dimensional tables over the grid lines,
// then goes through the points in batches: integrals per point, optional spherical transformation,
// and one DGEMV with the density block. Building tables per line instead of per point works
// because the coordinates separate by axis.
void pot_ints(const ElepotArgs& args)
{
    const ElepotState& st = elepot_state();
    const int L = st.lmax;
    // Number of powers stored per line index and primitive pair; it is the innermost stride of
    // pcpow.
    const int nb1 = st.nboys + 1;
    const int thread = args.thread;
    const std::size_t mp2 = static_cast<std::size_t>(st.maxprim2);
    const std::size_t maxcc = static_cast<std::size_t>(st.maxcc);
    const std::size_t maxcart = static_cast<std::size_t>(st.maxcart);

    std::vector<double> farray, intp, powe, cca, ccb, ccab, mult, ga, s0thrs, intcf, partial;
    allocate(farray, static_cast<std::size_t>(nb1), thread, "farray");
    allocate(intp, maxcart * maxcart, thread, "intp");
    std::unique_ptr<CfTab> cf[3];
    const char* cfname[3] = {"cfl", "cfm", "cfn"};
    for (int axis = 0; axis < 3; ++axis) {
        cf[axis] = new_cftab(st.npts[static_cast<std::size_t>(axis)], L, st.maxprim);
        if (!cf[axis])
            cannot_allocate(thread, cfname[axis]);
    }
    FTab ftabx(L), ftaby(L), ftabz(L);
    if (!ftabx.t)
        cannot_allocate(thread, "ftabx");
    if (!ftaby.t)
        cannot_allocate(thread, "ftaby");
    if (!ftabz.t)
        cannot_allocate(thread, "ftabz");
    double*** ftab[3] = {ftabx.t, ftaby.t, ftabz.t};
    allocate(powe, static_cast<std::size_t>(nb1), thread, "powe");
    std::vector<double> pcpow[3];
    const char* pcname[3] = {"pcpowx", "pcpowy", "pcpowz"};
    // Layout is [line index][primitive pair][power], so power p of pair v at index g sits at (g *
    // mp2 + v) * nb1 + p. The fills and reads below must keep to it.
    for (int axis = 0; axis < 3; ++axis)
        allocate(pcpow[axis], static_cast<std::size_t>(st.npts[static_cast<std::size_t>(axis)]) * mp2 * nb1, thread,
                 pcname[axis]);
    allocate(cca, maxcc, thread, "cca");
    allocate(ccb, maxcc, thread, "ccb");
    const std::size_t mc = static_cast<std::size_t>(st.maxcontr);
    allocate(ccab, mp2 * mc * mc * maxcart * maxcart, thread, "ccab");
    allocate(mult, maxcc * maxcc, thread, "mult");
    allocate(ga, mp2, thread, "ga");
    allocate(s0thrs, mp2, thread, "s0thrs");
    const std::size_t maxbatch = static_cast<std::size_t>(st.maxbatch);
    // Holds one column of integrals per point of a batch, with room for the largest contracted
    // Cartesian block.
    allocate(intcf, maxcc * maxcc * maxbatch, thread, "intcf");
    std::vector<double*> intc;
    allocate(intc, maxbatch, thread, "intc");
    std::vector<int> points;
    allocate(points, maxbatch, thread, "intc");
    allocate(partial, maxbatch, thread, "intcf");

    // The grid is Cartesian: a point's coordinate along an axis depends on
    // its index along that axis alone.
    const IndicesToXyz to_xyz = indices_to_xyz_fn();
    std::vector<double> line_xyz[3];
    for (int axis = 0; axis < 3; ++axis) {
        const int n = st.npts[static_cast<std::size_t>(axis)];
        line_xyz[axis].resize(static_cast<std::size_t>(n));
        for (int g = 0; g < n; ++g) {
            int idx[3] = {0, 0, 0};
            idx[axis] = g;
            double xyz[3];
            to_xyz(xyz, idx);
            line_xyz[axis][static_cast<std::size_t>(g)] = xyz[axis];
        }
    }

    // Scales the screening estimate with the square of the basis size: the larger the basis, the
    // smaller a term must be before it may be dropped.
    const double w = static_cast<double>(args.nbasis) * static_cast<double>(args.nbasis);
    // Number of pairs with ib <= ia, for the progress figure: 4 shells give 0.5 * 4 * 5 = 10.
    const double npairs = 0.5 * static_cast<double>(args.nshell) * (args.nshell + 1.0);
    const int nthreads = st.nthreads;
    const double thresh = st.thresh;
    double last = 0.0;
    std::int64_t k = 0;
    bool stop = false;
    for (int ia = 0; ia < args.nshell && !stop; ++ia) {
        for (int ib = 0; ib <= ia; ++ib) {
            ++k;
            // Pairs are dealt out in turn. Each worker counts k through the same sequence, so no
            // shared counter is needed: with 3 threads, thread 0 takes k = 1, 4, 7 and thread 1
            // takes k = 2, 5, 8.
            if ((k - 1) % nthreads != thread)
                continue;
            const Shell& sa = args.shells[ia];
            const Shell& sb = args.shells[ib];
            const int ta = sa.type, tb = sb.type;
            const int la = shell_l[static_cast<std::size_t>(ta)], lb = shell_l[static_cast<std::size_t>(tb)];
            const int nca = cart_count[static_cast<std::size_t>(ta)], ncb = cart_count[static_cast<std::size_t>(tb)];
            // A type 3 row holds an exponent and two coefficients whatever ngc says; other rows
            // hold an exponent and ngc coefficients. The row stride is therefore cols + 1.
            const int cols_a = ta == 3 ? 2 : sa.ngc, cols_b = tb == 3 ? 2 : sb.ngc;
            // At least 2, because the distance test below reads the squares even when la + lb is
            // 0.
            const int npow = std::max(la + lb, 2);
            const ProdKernel prod = which_intc_prod(ta, tb);
            const IntcZero zero = which_intc_zero(ta, tb);
            const IntcInit init = which_intc_init(ta, tb);
            const IntcAccum accum = which_intc_accum(ta, tb);
            // Fills mult with the pair's density block and returns the bound used for screening. A
            // result of 0 leaves V at -1, and the pair costs no further work.
            const double dmax = density_block(args.density, mult, ia, sa.nfirst, sa.ngc, sa.size, ib, sb.nfirst,
                                              sb.ngc, sb.size);
            const int blk = nca * ncb;
            const int ncc = sa.ngc * sb.ngc;
            // Distance between columns of intcf, counted in Cartesian components. It stays the
            // same after the spherical transformation.
            const int lda = blk * ncc;
            // Rows that DGEMV reads, counted in final functions, so it can be less than lda: 6
            // Cartesian components turned into 5 functions against a single one give M = 5 and lda
            // = 6.
            const int M = sa.ngc * sa.size * sb.size * sb.ngc;
            const bool both_s = ta == 1 && tb == 1;
            const double centre_a[3] = {sa.center->x, sa.center->y, sa.center->z};
            const double centre_b[3] = {sb.center->x, sb.center->y, sb.center->z};

            // The kept primitive pairs and their one-dimensional tables do
            // not depend on the batch: they are made once per shell pair.
            int V = -1;
            if (dmax > 0.0) {
                for (int pa = 1; pa <= sa.nprim; ++pa) {
                    const double* row_a = sa.basdat->data() + static_cast<std::size_t>(pa - 1) * (cols_a + 1);
                    const double a = row_a[0];
                    const double NA = (*sa.prefact)[static_cast<std::size_t>(pa - 1)];
                    const double cA = max_coef(sa, pa);
                    // Coefficients in the order contraction, then component. For type 3 the first
                    // coefficient belongs to component 0 and the second to the remaining ones.
                    for (int n = 0; n < sa.ngc; ++n)
                        for (int c = 0; c < nca; ++c)
                            cca[static_cast<std::size_t>(n * nca + c)] =
                                ta == 3 ? (c == 0 ? row_a[1] : row_a[2]) : row_a[1 + n];
                    for (int pb = 1; pb <= sb.nprim; ++pb) {
                        const double* row_b = sb.basdat->data() + static_cast<std::size_t>(pb - 1) * (cols_b + 1);
                        const double b = row_b[0];
                        const double NB = (*sb.prefact)[static_cast<std::size_t>(pb - 1)];
                        const double cB = max_coef(sb, pb);
                        const double smax = std::sqrt(std::max(a, b));
                        const double gamma = a + b;
                        const double K = gauss_prefactor(a, centre_a, b, centre_b);
                        // The usual 2*pi/gamma prefactor of a Coulomb integral, times both
                        // primitive prefactors and the Gaussian product factor K.
                        const double Z = 6.283185307179586 * NA * NB * K / gamma;
                        // The constant is sqrt(pi)/2. The zeroth Boys function at gamma * d * d
                        // does not exceed sqrt(pi) / (2 * sqrt(gamma) * d), so est is the
                        // estimated contribution at distance 1 and est / d that at distance d.
                        const double est = Z * 0.8862269254527579 / std::sqrt(gamma) * cA * cB * dmax * smax * w;
                        if (est < thresh)
                            continue;
                        // V is the index of the last kept pair, not a count. Kept pairs are
                        // numbered without gaps, and the tables below are indexed by this number
                        // instead of by pa and pb.
                        ++V;
                        const std::size_t v = static_cast<std::size_t>(V);
                        ga[v] = gamma;
                        // Squared distance at which est / d falls to thresh, which saves a square
                        // root per point. With est five times thresh the pair counts up to d = 5,
                        // stored as 25.
                        s0thrs[v] = (est / thresh) * (est / thresh);
                        // Z is multiplied in on this side alone, so that the products in ccab
                        // carry it exactly once.
                        for (int m = 0; m < sb.ngc; ++m)
                            for (int c = 0; c < ncb; ++c)
                                ccb[static_cast<std::size_t>(m * ncb + c)] =
                                    Z * (tb == 3 ? (c == 0 ? row_b[1] : row_b[2]) : row_b[1 + m]);
                        // Order is contraction of a, contraction of b, component of a, component
                        // of b. The point loop steps through it in pieces of blk, one per
                        // contraction pair.
                        double* cc = ccab.data() + v * static_cast<std::size_t>(lda);
                        for (int n = 0; n < sa.ngc; ++n)
                            for (int m = 0; m < sb.ngc; ++m)
                                for (int ca = 0; ca < nca; ++ca)
                                    for (int cb = 0; cb < ncb; ++cb)
                                        *cc++ = cca[static_cast<std::size_t>(n * nca + ca)] *
                                                ccb[static_cast<std::size_t>(m * ncb + cb)];
                        // Centre of the product Gaussian, weighted by the exponents: with a = 1
                        // and b = 3 it lies three quarters of the way from a to b.
                        const double P[3] = {(a * centre_a[0] + b * centre_b[0]) / gamma,
                                             (a * centre_a[1] + b * centre_b[1]) / gamma,
                                             (a * centre_a[2] + b * centre_b[2]) / gamma};
                        for (int axis = 0; axis < 3; ++axis) {
                            const int n = st.npts[static_cast<std::size_t>(axis)];
                            // Powers of the distance from the product centre to the grid line.
                            // They serve both the distance test and the expansion tables.
                            for (int g = 0; g < n; ++g)
                                powx(std::span<double>(pcpow[axis].data() + (g * mp2 + v) * nb1,
                                                       static_cast<std::size_t>(nb1)),
                                     P[axis] - line_xyz[axis][static_cast<std::size_t>(g)], npow);
                        }
                        // A pair of two type 1 shells leaves the cf tables unfilled, so its kernel
                        // must not rely on their contents.
                        if (both_s)
                            continue;
                        // Powers of 1 / (4 * gamma), picked by r + u in the expansion terms below.
                        powx(powe, 0.25 / gamma, la + lb);
                        for (int axis = 0; axis < 3; ++axis) {
                            // Expansion coefficients of the two angular factors about the product
                            // centre. The table is overwritten for the next primitive pair, so it
                            // must be used up within this iteration.
                            fjtab(ftab[axis], la, lb, P[axis] - centre_a[axis], P[axis] - centre_b[axis]);
                            CfTab& t = *cf[axis];
                            const int n = st.npts[static_cast<std::size_t>(axis)];
                            // The terms are added up below and the tables are reused from one
                            // shell pair to the next, so the slots in use have to be cleared
                            // first. Slot ea * (lb + 1) + eb holds ea + eb + 1 values, one per
                            // Boys order.
                            for (int g = 0; g < n; ++g)
                                for (int ea = 0; ea <= la; ++ea)
                                    for (int eb = 0; eb <= lb; ++eb)
                                        std::fill_n(t.vec(g, V, ea * (lb + 1) + eb), ea + eb + 1, 0.0);
                        }
                        for (int ea = 0; ea <= la; ++ea)
                            for (int eb = 0; eb <= lb; ++eb) {
                                const int n = ea + eb;
                                const int slot = ea * (lb + 1) + eb;
                                // The lists are packed as a triangle: those for total n start at n
                                // * (n + 1) / 2, so n = 2 with I = 1 is list 4.
                                for (int I = 0; I <= n; ++I)
                                    for (const ATriple& tr : st.alist[static_cast<std::size_t>(n * (n + 1) / 2 + I)]) {
                                        const double base = st.a(tr.i, tr.r, tr.u) * powe[static_cast<std::size_t>(tr.r + tr.u)];
                                        // Power of the centre-to-line distance. It must not be
                                        // negative, since the conversion to an unsigned type would
                                        // wrap: i = 4, r = 1, u = 0 gives 2.
                                        const std::size_t power = static_cast<std::size_t>(tr.i - 2 * tr.r - 2 * tr.u);
                                        for (int axis = 0; axis < 3; ++axis) {
                                            const double c = ftab[axis][ea][eb][tr.i] * base;
                                            // Negligible coefficients are dropped before the loop
                                            // over the whole grid line.
                                            if (!(std::fabs(c) > 1e-16))
                                                continue;
                                            CfTab& t = *cf[axis];
                                            const int nl = st.npts[static_cast<std::size_t>(axis)];
                                            const double* pc = pcpow[axis].data() + v * nb1 + power;
                                            // Moves one line index at a time through pcpow, with
                                            // pair and power fixed in pc.
                                            for (int g = 0; g < nl; ++g)
                                                t.vec(g, V, slot)[I] += c * pc[static_cast<std::size_t>(g) * mp2 * nb1];
                                        }
                                    }
                            }
                    }
                }
            }

            std::int64_t off = 0;
            // Skipped altogether when no primitive pair was kept.
            for (std::int64_t batch = 0; V >= 0 && batch < st.nbatch; ++batch) {
                const std::int64_t nb = st.batch_size[static_cast<std::size_t>(batch)];
                int nq = 0;
                // Packs the wanted points to the front, so columns of intcf follow q and not the
                // point number; points keeps the way back.
                for (std::int64_t p = 0; p < nb; ++p)
                    if (args.wanted == nullptr || (*args.wanted)[static_cast<std::size_t>(off + p)] != 0)
                        points[static_cast<std::size_t>(nq++)] = static_cast<int>(off + p);
                // Must come before the test for an empty batch, or the later batches would start
                // at the wrong point.
                off += nb;
                if (nq == 0)
                    continue;
                for (int q = 0; q < nq; ++q) {
                    double* block = intcf.data() + static_cast<std::size_t>(q) * lda;
                    intc[static_cast<std::size_t>(q)] = block;
                    int idx[3] = {0, 0, 0};
                    point_indices(idx, points[static_cast<std::size_t>(q)]);
                    const double* px = pcpow[0].data() + static_cast<std::size_t>(idx[0]) * mp2 * nb1;
                    const double* py = pcpow[1].data() + static_cast<std::size_t>(idx[1]) * mp2 * nb1;
                    const double* pz = pcpow[2].data() + static_cast<std::size_t>(idx[2]) * mp2 * nb1;
                    for (int u = 0; u <= V; ++u) {
                        // Offset of power 2, so the three reads below give the squared distance
                        // from the product centre to the point.
                        const std::size_t o = static_cast<std::size_t>(u) * nb1 + 2;
                        const double d2 = px[o] + py[o] + pz[o];
                        if (d2 <= s0thrs[static_cast<std::size_t>(u)]) {
                            // Boys function values for orders 0 to la + lb, at gamma times the
                            // squared distance.
                            fmch_vec(farray, la + lb, ga[static_cast<std::size_t>(u)] * d2);
                            prod(ta, tb, cf[0]->table(idx[0], u), cf[1]->table(idx[1], u), cf[2]->table(idx[2], u),
                                 farray.data(), intp.data());
                            const double* cc = ccab.data() + static_cast<std::size_t>(u) * lda;
                            // One set of component integrals serves all contraction pairs, which
                            // differ in coefficients alone. The first primitive pair overwrites
                            // the block and later ones add to it.
                            for (int cp = 0; cp < ncc; ++cp)
                                (u == 0 ? init : accum)(cc + cp * blk, intp.data(), block + cp * blk);
                        } else if (u == 0) {
                            // The column still holds values of an earlier batch or shell pair. If
                            // the first primitive pair is out of range, the block has to be zeroed
                            // so that later pairs can add to it.
                            for (int cp = 0; cp < ncc; ++cp)
                                zero(block + cp * blk);
                        }
                    }
                }
                // Works on the columns through intc and has to precede DGEMV, which reads M rows
                // in the transformed order.
                if (spherical(ta) || spherical(tb))
                    cart_to_sph(std::span<double* const>(intc.data(), static_cast<std::size_t>(nq)), intp, ta, sa.ngc,
                                tb, sb.ngc);
                const char trans = 'T';
                const std::int32_t m32 = M, n32 = nq, lda32 = lda, one = 1;
                // The minus sign is the negative charge of the electrons. With beta 0, partial is
                // overwritten and needs no clearing between batches.
                const double alpha = -1.0, beta = 0.0;
                dgemv_(&trans, &m32, &n32, &alpha, intcf.data(), &lda32, mult.data(), &one, &beta, partial.data(),
                       &one, 1);
                // Scatters the packed results back to their point numbers.
                for (int q = 0; q < nq; ++q)
                    args.output[points[static_cast<std::size_t>(q)]] += partial[static_cast<std::size_t>(q)];
            }

            const double pct = 100.0 * static_cast<double>(k) / npairs;
            // k counts pairs across all threads, so one worker can stand for the whole. With 10
            // pairs and 2 threads, the last thread sees k = 2, 4 and so on, and prints 20, 40 up
            // to 100.
            if (pct >= last + 10.0) {
                last = pct;
                if (thread == nthreads - 1) {
                    fmt::print(" {:.0f}%\n", pct);
                    std::fflush(stdout);
                }
            }
            // Relaxed order is enough, as the flag announces no other data. The pair in hand is
            // finished first, so output holds whole pairs.
            if (abort_flag.load(std::memory_order_relaxed) != 0) {
                stop = true;
                break;
            }
        }
        // Also covers a row in which this worker had no pair and so did not reach the test above.
        if (abort_flag.load(std::memory_order_relaxed) != 0)
            stop = true;
    }
}

} // namespace

// Overwrites values with the sum of charge over distance, so it has to run before anything is
// added to them. A charge of 6 at distance 2 adds 3. natoms must not exceed the length of atoms.
void nuc_potential(std::span<double> values, std::span<const Atom> atoms, int natoms)
{
    const IndicesToXyz to_xyz = indices_to_xyz_fn();
    for (std::size_t p = 0; p < values.size(); ++p) {
        int idx[3] = {0, 0, 0};
        point_indices(idx, static_cast<int>(p));
        double q[3];
        to_xyz(q, idx);
        double v = 0.0;
        for (int a = 0; a < natoms; ++a) {
            const Atom& atom = atoms[static_cast<std::size_t>(a)];
            const double dx = q[0] - atom.x, dy = q[1] - atom.y, dz = q[2] - atom.z;
            const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
            // A nucleus that coincides with the point is left out, which avoids a division by
            // zero.
            if (d >= 1e-17)
                v += atom.charge / d;
        }
        values[p] = v;
    }
}

// Writes the nuclear term, then starts the workers and adds their electronic parts. Without a
// density or shells the result is the nuclear term alone. Null arguments return before anything is
// printed.
void fill_elepot(std::vector<double>* values, const Molecule* molecule)
{
    if (values == nullptr || molecule == nullptr)
        return;
    fmt::print("Computing Electrostatic Potential:\n");
    std::fflush(stdout);
    const ElepotState& st = elepot_state();
    nuc_potential(*values, molecule->atoms, static_cast<int>(molecule->atoms.size()));
    // A weak symbol has a null address when the linked BLAS does not define it. The setting is not
    // put back afterwards.
    if (openblas_set_num_threads != nullptr)
        openblas_set_num_threads(1);

    // The CHELP filter once per point, before the workers start; every
    // point while no CHELP set-up is active.
    std::vector<char> wanted(values->size(), 1);
    const IndicesToXyz to_xyz = indices_to_xyz_fn();
    bool all = true;
    for (std::size_t p = 0; p < values->size(); ++p) {
        int idx[3] = {0, 0, 0};
        point_indices(idx, static_cast<int>(p));
        double xyz[3];
        to_xyz(xyz, idx);
        // The filter applies to the electronic part alone: points it rejects keep their nuclear
        // term.
        wanted[p] = static_cast<char>(chelp_inrange(xyz));
        all = all && wanted[p] != 0;
    }

    if (molecule->dens_total && !molecule->shells.empty()) {
        const int nthreads = st.nthreads;
        // Sized once before the first thread starts, since the workers hold references into it and
        // a reallocation would leave them dangling.
        std::vector<ElepotArgs> args(static_cast<std::size_t>(nthreads));
        std::vector<std::vector<double>> elepotn(static_cast<std::size_t>(nthreads));
        std::vector<std::thread> workers;
        workers.reserve(static_cast<std::size_t>(nthreads));
        for (int t = 0; t < nthreads; ++t) {
            ElepotArgs& a = args[static_cast<std::size_t>(t)];
            // Thread 0 needs no array of its own because it adds straight onto the nuclear term in
            // values.
            if (t > 0) {
                try {
                    elepotn[static_cast<std::size_t>(t)].assign(values->size(), 0.0);
                } catch (const std::bad_alloc&) {
                    grid_fatal(fmt::format("Elepotint fill_elepot: cannot allocate elepotn[{}]", t));
                }
            }
            a.output = t == 0 ? values->data() : elepotn[static_cast<std::size_t>(t)].data();
            a.density = molecule->dens_total->data();
            a.shells = molecule->shells.data();
            a.nshell = static_cast<int>(molecule->shells.size());
            a.nbasis = molecule->nbasis;
            a.thread = t;
            // A null pointer spares the workers the test per point when no point is filtered out.
            a.wanted = all ? nullptr : &wanted;
            try {
                workers.emplace_back(pot_ints, std::cref(a));
            } catch (const std::system_error& failure) {
                grid_fatal(fmt::format("Elepotint fill_elepot: cannot create thread {}, error code is {}", t,
                                       failure.code().value()));
            }
        }
        // Thread 0 is joined first, so nothing is added to values while it still writes there.
        // Since pairs are dealt out by a fixed rule too, the order of summation is the same in
        // each run with the same number of threads.
        for (int t = 0; t < nthreads; ++t) {
            try {
                workers[static_cast<std::size_t>(t)].join();
            } catch (const std::system_error& failure) {
                grid_fatal(fmt::format("Elepotint fill_elepot: cannot join thread {}, error code is {}", t,
                                       failure.code().value()));
            }
            if (t > 0) {
                std::vector<double>& part = elepotn[static_cast<std::size_t>(t)];
                for (std::size_t p = 0; p < values->size(); ++p)
                    (*values)[p] += part[p];
                // Swapping with an empty vector releases the memory at once, which clear would not
                // do.
                std::vector<double>().swap(part);
            }
        }
    }
    // After an abort, values hold the nuclear term plus the pairs finished until then.
    fmt::print("{}\n", abort_flag.load() != 0 ? " ABORTED" : " DONE");
    std::fflush(stdout);
}

} // namespace zamgrid
