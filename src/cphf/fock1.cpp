// First-order Fock builds of the Hessian CPHF (see fock1.hpp). One
// contraction kernel, a template over spin (closed/open), exchange (J or
// J and K) and symmetry images; its three sources (recomputed blocks, the
// in-core store, the on-disk store) only decide which values reach it, and
// the value width of the on-disk store is the walker's template argument.
#include "cphf/fock1.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "cphf/direct.hpp"
#include "cphf/rsputil.hpp"
#include "dft/hessian/cphfdft.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/intstats.hpp"
#include "integrals/setup/storage.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "scf/fockfin.hpp"
#include "scf/fockstore.hpp"
#include "scf/intstore.hpp"
#include "scf/scffock.hpp"
#include "tasks/tasks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// Contracts two-electron integrals with batches of first-order densities to give first-order Fock
// matrices. para_body turns the batch element-major, prepares the shell-pair density table and
// calls fock1c or fock1u; these fill a Batch for build, which feeds one Kernel first from the
// integral store, if there is one, and then from recomputed blocks. Values stay in units of the
// threshold until fock1scal, after which the exchange-correlation part is added and the batch is
// turned back. fock1bld takes the same build for three field perturbations. The store state in
// fckblk is shared, so para_body must set its start mark before each build.
constexpr int screen_unit = 69;

// The arrays of one build, element-major with nv values per element. Closed
// shell: da and fa. Open shell: both spins and dt = da + db.
struct Batch {
    i64 nv = 0;
    const double* da = nullptr;
    const double* db = nullptr;
    const double* dt = nullptr;
    double* fa = nullptr;
    double* fb = nullptr;
};

// The restrict promise holds because x points into a density and y into a Fock array, which are
// separate buffers.
inline void axpy(i64 n, double a, const double* __restrict x, double* __restrict y)
{
    for (i64 p = 0; p < n; ++p)
        y[p] += a * x[p];
}

// First value of packed element (i, j), 1-based functions.
inline i64 at(const i64* tri, i64 nv, i64 i, i64 j)
{
    // The order of i and j does not matter, since only the lower triangle is stored. With tri[3] =
    // 3 and nv = 6, element (3, 2) and element (2, 3) both start at (3 + 2 - 1) * 6 = 24.
    return (i >= j ? tri[i] + j - 1 : tri[j] + i - 1) * nv;
}

// The updates of one value at one index set: c the Coulomb factor (4X
// closed, 2X open), x the exchange weight.
template <bool Open, bool Exch>
inline void contract(const Batch& b, const i64* tri, double c, double x, i64 i, i64 j, i64 k, i64 l)
{
    const i64 nv = b.nv;
    const i64 ij = at(tri, nv, i, j), kl = at(tri, nv, k, l);
    if constexpr (Open) {
        // Both spins feel the Coulomb field of the total density, so one product serves fa and fb;
        // the exchange terms below use each spin's own density.
        const double* __restrict dt = b.dt;
        double* __restrict fa = b.fa;
        double* __restrict fb = b.fb;
        for (i64 p = 0; p < nv; ++p) {
            const double u = c * dt[kl + p];
            fa[ij + p] += u;
            fb[ij + p] += u;
        }
        for (i64 p = 0; p < nv; ++p) {
            const double v = c * dt[ij + p];
            fa[kl + p] += v;
            fb[kl + p] += v;
        }
    } else {
        axpy(nv, c, b.da + kl, b.fa + ij);
        axpy(nv, c, b.da + ij, b.fa + kl);
    }
    if constexpr (Exch) {
        // Exchange pairs each function of the first pair with each of the second: the density at
        // the two remaining indices updates the element of the two chosen ones. All four
        // combinations are needed, because one integral stands for its index permutations too.
        const i64 ik = at(tri, nv, i, k), jl = at(tri, nv, j, l), il = at(tri, nv, i, l), jk = at(tri, nv, j, k);
        axpy(nv, -x, b.da + jl, b.fa + ik);
        axpy(nv, -x, b.da + ik, b.fa + jl);
        axpy(nv, -x, b.da + il, b.fa + jk);
        axpy(nv, -x, b.da + jk, b.fa + il);
        if constexpr (Open) {
            axpy(nv, -x, b.db + jl, b.fb + ik);
            axpy(nv, -x, b.db + ik, b.fb + jl);
            axpy(nv, -x, b.db + il, b.fb + jk);
            axpy(nv, -x, b.db + jk, b.fb + il);
        }
    }
}

// Holds bare pointers to arrays owned by build and its callers, so these must outlive each kernel
// made from it. images may be null when no symmetry is used, since the kernel without Sym never
// reads it.
struct KernelData {
    Batch batch;
    const i64* tri = nullptr;
    double xw = 1.0; // exchange weight of a unit value
    int nsym = 0;
    const std::int32_t* images = nullptr; // 7 signed images per function
};

// One contributing value at its own functions and, with symmetry, at their
// images under every operation.
template <bool Open, bool Exch, bool Sym>
struct Kernel {
    const KernelData* k;
    void operator()(double value, i64 i, i64 j, i64 l3, i64 l4) const
    {
        // The closed-shell factor is twice the open-shell one; para_body evens this out with the
        // factor it hands to fock1scal.
        const double c = (Open ? 2.0 : 4.0) * value;
        const double x = Exch ? value * k->xw : 0.0;
        contract<Open, Exch>(k->batch, k->tri, c, x, i, j, l3, l4);
        if constexpr (Sym) {
            const std::int32_t* im = k->images;
            for (int m = 0; m < k->nsym; ++m) {
                // Each function owns seven consecutive entries, of which the first nsym are used.
                // The size of an entry is the image function and its sign the sign change under
                // the operation.
                const std::int32_t a = im[7 * (i - 1) + m], b = im[7 * (j - 1) + m], e = im[7 * (l3 - 1) + m],
                                   d = im[7 * (l4 - 1) + m];
                // Signs multiply, so only an odd number of negative images flips the value: images
                // -3, 5, -2, 7 leave it as it is, -3, 5, 2, 7 negate it.
                const bool odd = ((a < 0) + (b < 0) + (e < 0) + (d < 0)) % 2 != 0;
                const double s = odd ? -1.0 : 1.0;
                contract<Open, Exch>(k->batch, k->tri, s * c, s * x, std::abs(a), std::abs(b), std::abs(e),
                                     std::abs(d));
            }
        }
    }
};

// Turns two run-time flags into template arguments once, outside the integral loops, so the
// innermost code carries no test for exchange or symmetry. The kernel keeps the address of d,
// which therefore has to live until f returns.
template <bool Open, class F>
void with_kernel(bool exch, bool sym, const KernelData& d, F&& f)
{
    if (exch) {
        if (sym)
            f(Kernel<Open, true, true>{&d});
        else
            f(Kernel<Open, true, false>{&d});
    } else {
        if (sym)
            f(Kernel<Open, false, true>{&d});
        else
            f(Kernel<Open, false, false>{&d});
    }
}

// Screening bounds from the shell-pair table A (ncs x ncs, column-major).
struct Screen {
    const double* a = nullptr;
    i64 ncs = 0;
    const std::int32_t* shell = nullptr; // shell of function f at f - 1
    // Functions and shells count from 1, the table from 0. With ncs = 5, i in shell 2 and j in
    // shell 3 read position (3 - 1) * 5 + 2 - 1 = 11.
    double pair(i64 i, i64 j) const { return a[(shell[j - 1] - 1) * ncs + shell[i - 1] - 1]; }
    double six(i64 i, i64 j, i64 k, i64 l) const
    {
        // Covers the six density elements that contract may read for this quartet. The two Coulomb
        // pairs weigh 4 because the closed-shell kernel multiplies them by 4; pairs of 0.01 there
        // and at most 0.03 in the exchange places give a bound of 0.04.
        return std::max({4.0 * pair(i, j), 4.0 * pair(k, l), pair(i, k), pair(i, l), pair(j, k), pair(j, l)});
    }
    // Enough only when exchange is off: the four mixed pairs are then not read, and leaving them
    // out lets more quartets be skipped.
    double coulomb(i64 i, i64 j, i64 k, i64 l) const { return 4.0 * std::max(pair(i, j), pair(k, l)); }
};

// One block of calcint2: value(q, m, g) at q + nq m + nq nc g (0-based), the
// labels as labpos splits them.
template <class K>
void block_source(const K& kern, const Screen& sc, bool coulomb_bound, const double* v, i64 nq, i64 ng, i64 nc,
                  const std::vector<std::int32_t>& lab)
{
    // The label array is laid out as 4 * nq * ng offsets, four shell sizes, then nq counts. For nq
    // = 2 and ng = 3 the sizes start at 24, the counts at 28, and the length is 30.
    const std::int32_t* offsets = lab.data();
    const std::int32_t* sizes = lab.data() + 4 * nq * ng;
    const std::int32_t* counts = sizes + 4;
    const i64 s1 = sizes[0], s2 = sizes[1], s3 = sizes[2], s4 = sizes[3];
    for (i64 q = 0; q < nq; ++q) {
        // The count of a quartet is capped at ng, so the loop cannot run past the offsets and
        // values held for it.
        const i64 cq = std::min<i64>(counts[q], ng);
        for (i64 g = 0; g < cq; ++g) {
            const std::int32_t* o = offsets + 4 * (q * ng + g);
            const i64 o1 = o[0], o2 = o[1], o3 = o[2], o4 = o[3];
            // Offsets count from 0, so o1 + 1 is the first function of its shell. All functions of
            // a shell share one table entry, which makes one lookup valid for the whole quartet.
            const double dm = coulomb_bound ? sc.coulomb(o1 + 1, o2 + 1, o3 + 1, o4 + 1)
                                            : sc.six(o1 + 1, o2 + 1, o3 + 1, o4 + 1);
            // A zero bound means that no value could pass the test below, so the quartet is
            // skipped whole.
            if (!(dm > 0.0))
                continue;
            const double* x = v + q + nq * nc * g;
            // m follows the order of the values, with the fourth index running fastest, and must
            // advance even for values that fail the test, which is why it sits in the loop header.
            i64 m = 0;
            for (i64 a = 1; a <= s1; ++a)
                for (i64 b = 1; b <= s2; ++b)
                    for (i64 e = 1; e <= s3; ++e)
                        for (i64 d = 1; d <= s4; ++d, ++m) {
                            const double value = x[nq * m];
                            // Values are in units of the threshold, so the limit is half a
                            // threshold in the Fock matrix. At a bound of 0.04 a value of 10 gives
                            // 0.4 and is dropped, 13 gives 0.52 and is kept.
                            if (std::abs(value) * dm > 0.5)
                                kern(value, o1 + a, o2 + b, o3 + e, o4 + d);
                        }
        }
    }
}

[[noreturn]] void corrupt_store(std::string_view member, const std::string& what, i64 n1, i64 n2)
{
    fatalerr(1, member, "corrupt integral store: " + what, n1, n2);
}

// Multiplies the first n values of each array by f.
void scale_arrays(double f, i64 n, double* a, double* b)
{
    for (i64 k = 0; k < n; ++k)
        a[k] *= f;
    if (b)
        for (i64 k = 0; k < n; ++k)
            b[k] *= f;
}

// Stored values are in units of the storage threshold: bring what the
// store added to units of thr (a NaN counts as different).
void to_current_units(const Batch& b, i64 ntri, double thrs, double thr)
{
    if (thrs == thr)
        return;
    // A value of 50 stored at 1e-10 is 5 in units of 1e-9, hence the factor thrs / thr = 0.1. It
    // acts on the whole array, so it is right only while nothing but stored values has been added.
    scale_arrays(thrs / thr, b.nv * ntri, b.fa, b.fb);
}

bool full_direct(const std::string& scftype)
{
    return scftype.substr(0, 11) == "full-direct";
}

bool non_direct(const std::string& scftype)
{
    // The blank inside the name belongs to the key: "non-direct" would not match. The prefix test
    // lets trailing padding pass.
    return scftype.substr(0, 11) == "non -direct";
}

// The in-core store: every stored value through the screening, then the
// walk checked against the store's counts (a walk that stops short would
// leave integrals out).
template <class K>
void core_source(std::string_view member, const K& kern, const Screen& sc, i64 ncf, bool screened)
{
    const FckCtl& fck = fckctl();
    i64 quartets = 0;
    // With screened false each stored value reaches the kernel, which is how fock1bld runs.
    const auto visit = [&](double v, i64 i, i64 j, i64 k, i64 l) {
        if (!screened || std::abs(v) * sc.six(i, j, k, l) > 0.5)
            kern(v, i, j, k, l);
    };
    const i64 used = walk_core_store(ncf, visit, &quartets);
    // With no stored records there are no counts to hold the walk against.
    if (fck.nrecords <= 0)
        return;
    if (used != fck.nvalues)
        corrupt_store(member, "in-core values walked differ from the values stored", used, fck.nvalues);
    if (quartets != fck.nlabels)
        corrupt_store(member, "in-core quartets walked differ from the quartets stored", quartets, fck.nlabels);
}

// Header and split record of the next on-disk pass. A header of no blocks
// before every stored block was read, or a running count that passes the
// stored count, means a damaged store: the unread blocks would be neither
// read nor recomputed (the block test skips stored blocks).
bool next_pass(std::string_view member, DiskPass& pass, i64& read, i64 nstblk)
{
    FckBlk& blk = fckblk();
    double c0 = cputime(), w0 = walltime();
    rdblkhdr(unit_numbq, pass.nblk, pass.nquart, pass.nsplit);
    blk.read_cpu[0] += cputime() - c0;
    blk.read_elapsed[0] += walltime() - w0;
    // Demanding at least one block per pass also guarantees that the loop in disk_source ends,
    // since the running count grows each time.
    if (pass.nblk <= 0)
        corrupt_store(member, store_file(unit_numbq) + " ends before all stored blocks were read", read, nstblk);
    if (pass.nquart < 0 || pass.nsplit < 0)
        corrupt_store(member, store_file(unit_numbq) + " holds a negative count", pass.nquart, pass.nsplit);
    read += pass.nblk;
    if (read > nstblk)
        corrupt_store(member, store_file(unit_numbq) + " holds more blocks than were stored", read, nstblk);
    c0 = cputime();
    w0 = walltime();
    rdblkrec(unit_split, pass.ranges, pass.counts, pass.nsplit);
    blk.read_cpu[1] += cputime() - c0;
    blk.read_elapsed[1] += walltime() - w0;
    for (const std::int32_t n : pass.counts)
        if (n < 0)
            corrupt_store(member, store_file(unit_split) + " holds a negative value count", n, 0);
    // True on the pass that completes the store. With 100 stored blocks, passes of 60 and 40
    // return false and then true; a second pass of 50 would reach 110 and end the run above.
    return read == nstblk;
}

// The on-disk store, pass by pass; a quartet whose kind has no values left
// in its split ends the run (the walker names the file).
template <class K>
void disk_source(std::string_view member, const K& kern, const Screen& sc, i64 ncf, double thrs, double thr,
                 const Batch& b, i64 ntri)
{
    const i64 nstblk = fckctl().nrecords;
    if (nstblk <= 0)
        return;
    if (!io::is_open(unit_numbq))
        corrupt_store(member, "the files of the store are not open", nstblk, 0);
    // Each build walks the store from its start, so the files of the whole unit range go back to
    // their beginning first.
    for (int unit = unit_numbq; unit <= unit_int62; ++unit)
        io::rewind_unit(unit);
    const auto visit = [&](double v, i64 i, i64 j, i64 k, i64 l) {
        if (std::abs(v) * sc.six(i, j, k, l) > 0.5)
            kern(v, i, j, k, l);
    };
    DiskPass pass;
    i64 read = 0;
    for (;;) {
        const bool last = next_pass(member, pass, read, nstblk);
        walk_disk_pass(ncf, pass, thrs, thr, visit, true);
        if (last)
            break;
    }
    // Done once after the last pass: scaling inside the loop would rescale what earlier passes had
    // added.
    to_current_units(b, ntri, thrs, thr);
}

// Refers to the caller's data without owning it. first chooses the blocks to recompute: negative
// for none, 0 for all nblocks, otherwise count blocks beginning at first.
struct BuildArgs {
    std::int64_t natb;
    std::int32_t idft;
    double ax;
    std::int64_t nblocks;
    const InxTable* inx;
    std::int64_t ntri;
    double thr;
    const I4View* fnshell;
    std::span<const double> dsmax;
    const I4View* labels;
    std::int64_t first, count;
    bool screen_core = true; // the in-core store's values through the density test
};

void check_length(std::string_view member, std::size_t have, i64 want, std::string_view what)
{
    if (i64(have) < want)
        fatalerr(1, member, std::string(what) + " shorter than the build needs", i64(have), want);
}

// Adds the integral contributions to the batch in units of thr and neither clears nor scales to
// final units; callers zero the arrays beforehand. The order inside is fixed: stored integrals and
// their change of units come before recomputed blocks, which are already in units of thr.
template <bool Open>
void build(std::string_view member, const BuildArgs& a, Batch batch)
{
    const double t0 = cputime();
    const i64 ncf = a.fnshell->size();
    const i64 ncs = intctl().ncs;
    if (a.natb < 0 || ncf * (ncf + 1) / 2 != a.ntri)
        fatalerr(1, member, "batch size or packed length does not fit the basis", a.natb, a.ntri);
    check_length(member, a.dsmax.size(), ncs * ncs, "shell-pair table");

    // Indexed directly by the function number from 1; entry 0 is filler that keeps the index shift
    // out of the inner loops.
    std::vector<i64> tri(std::size_t(ncf + 1));
    for (i64 i = 0; i <= ncf; ++i)
        tri[std::size_t(i)] = i * (i - 1) / 2;
    std::vector<std::int32_t> shell(static_cast<std::size_t>(ncf));
    for (i64 f = 1; f <= ncf; ++f) {
        shell[std::size_t(f - 1)] = a.fnshell->get(f);
        // Checked once here because Screen::pair later indexes the table with these numbers and
        // does no test of its own.
        if (shell[std::size_t(f - 1)] < 1 || shell[std::size_t(f - 1)] > ncs)
            fatalerr(1, member, "function-to-shell map outside the shells", f, shell[std::size_t(f - 1)]);
    }
    const i64 nsym = igetival("nsym");
    std::vector<std::int32_t> images;
    if (nsym >= 1) {
        if (nsym > 7)
            fatalerr(1, member, "more than 7 symmetry operations", nsym, 0);
        const I4View table = i4view(igetival("SymFunPr"), 7 * ncf);
        images.resize(std::size_t(7 * ncf));
        for (i64 k = 1; k <= 7 * ncf; ++k) {
            const std::int32_t f = table.get(k);
            // Only the first nsym of the seven columns have to hold valid functions. The rest are
            // copied unchecked, and the kernel does not read them.
            if ((k - 1) % 7 < nsym && (f == 0 || std::abs(f) > ncf))
                fatalerr(1, member, "symmetry image outside the basis", k, f);
            images[std::size_t(k - 1)] = f;
        }
    }

    const bool exch = fock1_exchange(a.idft, a.ax);
    // Without a density functional the exchange weight is the full 1.0; with one it is the mixing
    // factor ax.
    const KernelData data{batch, tri.data(), a.idft > 0 ? a.ax : 1.0, int(std::max<i64>(nsym, 0)), images.data()};
    const Screen sc{a.dsmax.data(), ncs, shell.data()};

    with_kernel<Open>(exch, nsym >= 1, data, [&](const auto& kern) {
        const std::string scftype = inttask().scftype;
        FckBlk& blk = fckblk();
        // Clearing the start mark makes the test below fail, so a full-direct run goes straight to
        // recomputing the blocks.
        if (full_direct(scftype)) {
            blk.start = 0;
            blk.phase = 0;
            blk.last_stored = 0;
        }
        double t1 = t0;
        bool recompute = true;
        if (blk.start != 0) {
            const double thrs = blk.thr_stored;
            // The mark is used up at once, so a further build before the next para_body call does
            // not add the stored integrals a second time.
            blk.start = 0;
            if (fckctl().ivalues != 0) {
                core_source(member, kern, sc, ncf, a.screen_core);
                // Has to happen before the first recomputed block is added, because it multiplies
                // everything gathered in the arrays so far.
                to_current_units(batch, a.ntri, thrs, a.thr);
            } else {
                disk_source(member, kern, sc, ncf, thrs, a.thr, batch, a.ntri);
            }
            // In this mode the store stands for all integrals, so nothing is left to recompute.
            // Resetting t1 books the time so far as store time in the statistics.
            if (non_direct(scftype)) {
                t1 = cputime();
                recompute = false;
            }
        }
        if (recompute) {
            // The caller wanted the store part alone; leaving the lambda here also passes over the
            // statistics.
            if (a.first < 0)
                return;
            t1 = cputime();
            std::string code = "fock";
            intblk().where = code;
            // A consumer's own kinds ("2pde", the CPHF estimates) stay;
            // otherwise the block driver screens as the kernels need.
            std::string& screen = intctl().screen;
            if (screen != "2pde" && screen != "cphf" && screen != "cph2")
                screen = exch ? "fock" : "coul";
            zerointstat("fock");
            // For example first = 5 with count = 3 covers blocks 5 to 7, and first = 0 covers 1 to
            // nblocks.
            const i64 lo = a.first == 0 ? 1 : a.first;
            const i64 hi = a.first == 0 ? a.nblocks : a.first + a.count - 1;
            std::vector<std::int32_t> lab;
            for (i64 b = lo; b <= hi; ++b) {
                // Such a block contributes through the store, and computing it here would count it
                // twice.
                if (stored_block(b, b))
                    continue;
                std::int32_t more = 0;
                // One block may arrive in several portions; more tells whether another call is due
                // for the same block.
                do {
                    Calcint2Result r;
                    std::int32_t iend = 0;
                    code = "fock";
                    calcint2(b, *a.inx, a.thr, a.dsmax, code, *a.labels, r, more, iend);
                    if (iend == -1)
                        break;
                    // In a do-while loop continue jumps to the condition, so an empty portion
                    // still leads on to the next one when more is set.
                    if (r.ncomp <= 0)
                        continue;
                    const i64 nlab = 4 * r.nq * r.ngc + 4 + r.nq;
                    lab.resize(std::size_t(nlab));
                    // The view counts from 1 and is read entry by entry, while block_source walks
                    // plain pointers over contiguous labels.
                    for (i64 m = 0; m < nlab; ++m)
                        lab[std::size_t(m)] = a.labels->get(m + 1);
                    const std::span<const double> v = work_span(r.ibuf, r.nq * r.ncomp * r.ngc);
                    block_source(kern, sc, !exch, v.data(), r.nq, r.ngc, r.ncomp, lab);
                } while (more != 0);
            }
        }
        // t1 separates the two times reported: before it lie set-up and the store walk, after it
        // the recomputed blocks.
        const double t2 = cputime();
        prtintstat(a.thr, t2 - t1, t1 - t0, "fock");
    });
}

// Element-major (nv values per element) from perturbation-major (ntri
// values per perturbation), and back.
void to_element_major(std::span<const double> pm, i64 nv, i64 ntri, std::vector<double>& em)
{
    // Puts the nv perturbations of one element side by side, so a kernel update is one contiguous
    // loop. With nv = 6 and ntri = 10, perturbation 2 of element 4 (both from 0) moves from
    // position 24 to 26.
    em.resize(std::size_t(nv * ntri));
    for (i64 p = 0; p < nv; ++p)
        for (i64 e = 0; e < ntri; ++e)
            em[std::size_t(e * nv + p)] = pm[std::size_t(p * ntri + e)];
}

void to_perturbation_major(const std::vector<double>& em, i64 nv, i64 ntri, std::span<double> pm)
{
    for (i64 p = 0; p < nv; ++p)
        for (i64 e = 0; e < ntri; ++e)
            pm[std::size_t(p * ntri + e)] = em[std::size_t(e * nv + p)];
}

// The task-layer body of both spins: nspin densities in, Fock arrays out.
// What the exchange-correlation step needs of the batch beyond the
// two-electron build.
struct XcBatch {
    i64 na;
    i64 offset;
    i64 nunique;
    std::span<const std::int32_t> unique;
    std::int32_t* ncall;
};

template <bool Open>
void para_body(std::string_view member, std::span<const std::int32_t> flags, i64 natb, std::int32_t idft,
               std::span<const double> xcmix, i64 nblocks, const InxTable& inx, i64 ntri, double thr,
               std::array<std::span<const double>, 2> d, std::array<std::span<double>, 2> f, const I4View& labels,
               const XcBatch& xc)
{
    constexpr int nspin = Open ? 2 : 1;
    const i64 nv = 3 * natb;
    if (natb < 0 || ntri < 0)
        fatalerr(1, member, "negative batch size or packed length", natb, ntri);
    const i64 n = nv * ntri;
    check_length(member, flags.size(), natb, "atom flags");
    for (int s = 0; s < nspin; ++s) {
        check_length(member, d[std::size_t(s)].size(), n, "first-order densities");
        check_length(member, f[std::size_t(s)].size(), n, "first-order Fock matrices");
        // The output is overwritten, not added to: nothing the caller left in f survives, even if
        // a later step finds no contribution.
        std::fill_n(f[std::size_t(s)].begin(), n, 0.0);
    }
    // Tells build to begin with the integral store; without it stored blocks would be skipped
    // there and their share would be missing.
    fckblk().start = 1;
    std::array<std::vector<double>, 2> de, fe;
    for (int s = 0; s < nspin; ++s) {
        to_element_major(d[std::size_t(s)], nv, ntri, de[std::size_t(s)]);
        fe[std::size_t(s)].assign(std::size_t(n), 0.0);
    }

    const i64 ncs = igetival("ncs");
    const i64 ncf = igetival("ncf");
    if (ncs < 1 || ncf * (ncf + 1) / 2 != ntri)
        fatalerr(1, member, "packed length does not fit the basis", ntri, ncf);
    // The first ncs**2 values hold the density table that Screen reads; the second half is filled
    // only for the "2pde" screening, and the whole span goes on to the block driver.
    const i64 itab = getmem(2 * ncs * ncs);
    const i64 imap = getimem(ncf);
    const std::span<double> tables = work_span(itab, 2 * ncs * ncs);
    const std::span<double> dsmax = tables.first(std::size_t(ncs * ncs));
    const I4View map = i4view(imap, ncf);
    taskdims() = TaskDims{ncs, ncf};
    if (igetival("delta") == 0) {
        // Here the table comes ready from record 2, so densmax is not called and the
        // function-to-shell map it would receive has to be filled by hand.
        rddirect(screen_unit, 2, ncs * ncs, dsmax);
        for (i64 s = 1; s <= ncs; ++s)
            for (i64 fn = inx.get(s, 11) + 1; fn <= inx.get(s, 10); ++fn) {
                if (fn < 1 || fn > ncf)
                    fatalerr(1, member, "shell functions outside the basis", s, fn);
                map.set(fn, std::int32_t(s));
            }
        // The read-back table is the density estimate of this build: the
        // block driver and the record switches weigh with its largest
        // element.
        double big = 0.0;
        for (const double x : dsmax)
            big = std::max(big, std::abs(x));
        intctl().dens_max2 = big * big;
    } else {
        const i64 imax = getmem(std::max<i64>(ntri, 1));
        const std::span<double> d1max = work_span(imax, std::max<i64>(ntri, 1));
        if constexpr (Open)
            d1atmaxu(flags, natb, de[0], de[1], ntri, d1max);
        else
            d1atmax(flags, natb, de[0], ntri, d1max);
        // Must lie between the maxima and densmax, so that the shell-pair table already allows for
        // the symmetry images.
        d1maxsym(d1max, ncf);
        densmax(inx, ncf, ncs, d1max, dsmax, map);
        // Blocks of the work array are returned last in, first out, so this gives back d1max only;
        // the tables and the map stay until after the build.
        retmem(1);
    }
    // Record 1 is the orbital estimate that scrwrite puts on this unit, of the same ncs**2 length.
    if (intctl().screen == "2pde")
        rddirect(screen_unit, 1, ncs * ncs, tables.subspan(std::size_t(ncs * ncs)));

    const double ax = xcmix.empty() ? 0.0 : xcmix[0];
    if constexpr (Open)
        fock1u(flags, natb, idft, ax, nblocks, inx, ntri, thr, map, tables, de[0], de[1], fe[0], fe[1], labels, 0,
               0);
    else
        fock1c(flags, natb, idft, ax, nblocks, inx, ntri, thr, map, tables, de[0], fe[0], labels, 0, 0);
    // Released before the exchange-correlation step, whose memory argument is computed from the
    // current top of the work array.
    retmem(2);
    for (int s = 0; s < nspin; ++s)
        fock1scal(fe[std::size_t(s)], ntri, natb, Open ? thr : 0.5 * thr);
    if (idft >= 1) {
        const MemStat mem = memstat();
        // For a closed shell these references name the alpha arrays again, so the call has valid
        // arguments for both spins. This step follows fock1scal because its part must not be
        // multiplied by the threshold.
        std::vector<double>& db = de[Open ? 1 : 0];
        std::vector<double>& fb = fe[Open ? 1 : 0];
        CPHFDFT(xc.na, natb, flags, xc.offset, xc.nunique, xc.unique, de[0], db, fe[0], fb, thr, *xc.ncall,
                mem.length - mem.top);
    }
    for (int s = 0; s < nspin; ++s)
        to_perturbation_major(fe[std::size_t(s)], nv, ntri, f[std::size_t(s)]);
}

} // namespace

// Takes, for each packed element, the largest absolute value over the three components of the
// atoms whose flag is 0. Flagged atoms no longer tighten the screening, although fock1c still
// contracts their densities. If all are flagged, the maxima are 0.
void d1atmax(std::span<const std::int32_t> flags, std::int64_t natb, std::span<const double> a, std::int64_t n,
             std::span<double> d1max)
{
    if (n < 1)
        return;
    const i64 nv = 3 * std::max<i64>(natb, 0);
    check_length("d1atmax", d1max.size(), n, "output");
    check_length("d1atmax", a.size(), nv * n, "first-order array");
    check_length("d1atmax", flags.size(), std::max<i64>(natb, 0), "atom flags");
    for (i64 e = 0; e < n; ++e) {
        double m = 0.0;
        for (i64 i = 0; i < natb; ++i) {
            if (flags[std::size_t(i)] != 0)
                continue;
            // With natb = 2, element 1, atom 1 and component 0 (all from 0) lie at 1 * 6 + 3 * 1 +
            // 0 = 9.
            for (i64 c = 0; c < 3; ++c)
                m = std::max(m, std::abs(a[std::size_t(e * nv + 3 * i + c)]));
        }
        d1max[std::size_t(e)] = m;
    }
}

// Works like d1atmax on two spins.
void d1atmaxu(std::span<const std::int32_t> flags, std::int64_t natb, std::span<const double> aa,
              std::span<const double> ab, std::int64_t ntri, std::span<double> d1max)
{
    if (ntri < 1)
        return;
    const i64 nv = 3 * std::max<i64>(natb, 0);
    check_length("d1atmaxu", d1max.size(), ntri, "output");
    check_length("d1atmaxu", aa.size(), nv * ntri, "alpha first-order array");
    check_length("d1atmaxu", ab.size(), nv * ntri, "beta first-order array");
    check_length("d1atmaxu", flags.size(), std::max<i64>(natb, 0), "atom flags");
    for (i64 e = 0; e < ntri; ++e) {
        double m = 0.0;
        for (i64 i = 0; i < natb; ++i) {
            if (flags[std::size_t(i)] != 0)
                continue;
            for (i64 c = 0; c < 3; ++c) {
                const std::size_t k = std::size_t(e * nv + 3 * i + c);
                // The sum of the absolute values bounds the total density as well as each spin
                // density, and the open-shell kernel reads all three.
                m = std::max(m, std::abs(aa[k]) + std::abs(ab[k]));
            }
        }
        d1max[std::size_t(e)] = m;
    }
}

// The symmetric build computes one quartet of each set the operations carry
// into one another and adds its images, which contract the first-order
// densities at the image functions; the perturbations of the unique atoms
// alone are not symmetric, so maxima taken at the quartet's own functions
// let its images go where those densities are large. Two N2 14 bohr apart
// (D2h, one unique atom) lost 3e-8 of the Hessian that way.
void d1maxsym(std::span<double> d1max, std::int64_t ncf)
{
    const i64 nsym = named_or_zero("nsym");
    if (nsym < 1 || ncf < 1)
        return;
    if (nsym > 7)
        fatalerr(1, "d1maxsym", "more than 7 symmetry operations", nsym, 0);
    const i64 ntri = ncf * (ncf + 1) / 2;
    check_length("d1maxsym", d1max.size(), ntri, "maxima");
    const I4View table = i4view(igetival("SymFunPr"), 7 * ncf);
    // Maxima are taken from a copy of the input. Reading d1max itself would pick up elements
    // already raised in this loop and make the result depend on their order.
    const std::vector<double> own(d1max.begin(), d1max.begin() + ntri);
    const auto packed = [](i64 p, i64 q) { return p >= q ? p * (p - 1) / 2 + q - 1 : q * (q - 1) / 2 + p - 1; };
    for (i64 i = 1; i <= ncf; ++i)
        for (i64 j = 1; j <= i; ++j) {
            double m = own[std::size_t(packed(i, j))];
            for (i64 op = 1; op <= nsym; ++op) {
                // Signs are dropped because only magnitudes matter for a bound. Table entries
                // count from 1, seven to a function.
                const i64 a = std::abs(table.get(7 * (i - 1) + op)), b = std::abs(table.get(7 * (j - 1) + op));
                if (a < 1 || a > ncf || b < 1 || b > ncf)
                    fatalerr(1, "d1maxsym", "symmetry image outside the basis", a, b);
                m = std::max(m, own[std::size_t(packed(a, b))]);
            }
            d1max[std::size_t(packed(i, j))] = m;
        }
}

// Brings a batch from units of the threshold to final values; applying it twice would scale twice.
void fock1scal(std::span<double> f1, std::int64_t ntri, std::int64_t natb, double factor)
{
    const i64 nv = 3 * natb;
    if (nv < 1 || ntri < 1)
        return;
    check_length("fock1scal", f1.size(), nv * ntri, "first-order Fock batch");
    for (i64 k = 0; k < nv * ntri; ++k)
        f1[std::size_t(k)] *= factor;
    const i64 ncf = igetival("ncf");
    if (ncf * (ncf + 1) / 2 > ntri)
        fatalerr(1, "fock1scal", "more functions than the packed length holds", ncf, ntri);
    for (i64 i = 1; i <= ncf; ++i) {
        // Position of diagonal element (i, i), 5 for i = 3. An off-diagonal element collects the
        // updates of (i, j) and of its mirror in one place, but a diagonal one gets only half of
        // its sum, hence the doubling.
        const i64 e = i * (i + 1) / 2 - 1;
        for (i64 p = 0; p < nv; ++p)
            f1[std::size_t(e * nv + p)] *= 2.0;
    }
}

// The flags are not consulted: all natb atoms are contracted, and results are added to fock1 in
// units of thr.
void fock1c(std::span<const std::int32_t> /*flags*/, std::int64_t natb, std::int32_t idft, double ax,
            std::int64_t nblocks, const InxTable& inx, std::int64_t ntri, double thr, const I4View& fnshell,
            std::span<const double> dsmax, std::span<const double> dens1, std::span<double> fock1,
            const I4View& labels, std::int64_t first, std::int64_t count)
{
    const i64 n = 3 * natb * ntri;
    check_length("fock1c", dens1.size(), n, "first-order densities");
    check_length("fock1c", fock1.size(), n, "first-order Fock matrices");
    Batch b;
    b.nv = 3 * natb;
    b.da = dens1.data();
    b.fa = fock1.data();
    build<false>("fock1c", BuildArgs{natb, idft, ax, nblocks, &inx, ntri, thr, &fnshell, dsmax, &labels, first, count},
                 b);
}

void fock1u(std::span<const std::int32_t> /*flags*/, std::int64_t natb, std::int32_t idft, double ax,
            std::int64_t nblocks, const InxTable& inx, std::int64_t ntri, double thr, const I4View& fnshell,
            std::span<const double> dsmax, std::span<const double> dens1a, std::span<const double> dens1b,
            std::span<double> fock1a, std::span<double> fock1b, const I4View& labels, std::int64_t first,
            std::int64_t count)
{
    const i64 n = 3 * natb * ntri;
    check_length("fock1u", dens1a.size(), n, "alpha first-order densities");
    check_length("fock1u", dens1b.size(), n, "beta first-order densities");
    check_length("fock1u", fock1a.size(), n, "alpha first-order Fock matrices");
    check_length("fock1u", fock1b.size(), n, "beta first-order Fock matrices");
    // The total density is summed once here, so that the Coulomb loop reads one array per update
    // and not two. It has to live until build returns, as Batch keeps only its address.
    std::vector<double> dt(std::size_t(std::max<i64>(n, 0)));
    for (i64 k = 0; k < n; ++k)
        dt[std::size_t(k)] = dens1a[std::size_t(k)] + dens1b[std::size_t(k)];
    Batch b;
    b.nv = 3 * natb;
    b.da = dens1a.data();
    b.db = dens1b.data();
    b.dt = dt.data();
    b.fa = fock1a.data();
    b.fb = fock1b.data();
    build<true>("fock1u", BuildArgs{natb, idft, ax, nblocks, &inx, ntri, thr, &fnshell, dsmax, &labels, first, count},
                b);
}

// Treats three field components as the perturbations of a single atom. Unlike para_body it neither
// sets the start mark of the store nor calls fock1scal, so both stay with the caller.
void fock1bld(std::int64_t nsbl, const InxTable& inx, std::int64_t ntri, double thr, std::span<const double> d1fld,
              std::span<double> f1fld, const I4View& labels, std::int64_t first, std::int64_t count)
{
    check_length("fock1bld", d1fld.size(), 3 * ntri, "field densities");
    check_length("fock1bld", f1fld.size(), 3 * ntri, "field Fock matrices");
    const i64 ncs = intctl().ncs;
    const i64 ncf = igetival("ncf");
    if (ncs < 1 || ncf * (ncf + 1) / 2 != ntri)
        fatalerr(1, "fock1bld", "packed length does not fit the basis", ntri, ncf);
    // The three fields as one atom's perturbations, element-major.
    std::vector<double> de, fe(std::size_t(3 * ntri), 0.0);
    to_element_major(d1fld, 3, ntri, de);
    const i64 itab = getmem(ncs * ncs);
    const i64 imap = getimem(ncf);
    const std::span<double> dsmax = work_span(itab, ncs * ncs);
    const I4View map = i4view(imap, ncf);
    const i64 imax = getmem(std::max<i64>(ntri, 1));
    const std::span<double> d1max = work_span(imax, std::max<i64>(ntri, 1));
    // One maximum per element over the three fields, taken from the perturbation-major input and
    // not from the turned copy.
    max3abs(d1fld, ntri, d1max);
    densmax(inx, ncf, ncs, d1max, dsmax, map);
    retmem(1);
    Batch b;
    b.nv = 3;
    b.da = de.data();
    b.fa = fe.data();
    BuildArgs args{1, 0, 0.0, nsbl, &inx, ntri, thr, &map, dsmax, &labels, first, count};
    args.screen_core = false;
    build<false>("fock1bld", args, b);
    retmem(2);
    for (i64 c = 0; c < 3; ++c)
        for (i64 e = 0; e < ntri; ++e)
            f1fld[std::size_t(c * ntri + e)] += fe[std::size_t(e * 3 + c)];
}

void para_fock1c(std::int64_t na, std::span<const std::int32_t> flags, std::int64_t natb, std::int64_t offset,
                 std::int64_t nunique, std::span<const std::int32_t> unique, std::int32_t idft,
                 std::span<const double> xcmix, std::int64_t nblocks, const InxTable& inx, std::int64_t ntri,
                 double thr, std::int32_t& xcword, std::span<const double> d1, std::span<double> f1,
                 const I4View& labels)
{
    // The second spin gets empty spans, which the closed-shell body never touches.
    para_body<false>("para_fock1c", flags, natb, idft, xcmix, nblocks, inx, ntri, thr, {d1, {}}, {f1, {}}, labels,
                     XcBatch{na, offset, nunique, unique, &xcword});
}

void para_fock1u(std::int64_t na, std::span<const std::int32_t> flags, std::int64_t natb, std::int64_t offset,
                 std::int64_t nunique, std::span<const std::int32_t> unique, std::int32_t idft,
                 std::span<const double> xcmix, std::int64_t nblocks, const InxTable& inx, std::int64_t ntri,
                 double thr, std::int32_t& xcword, std::span<const double> d1a, std::span<const double> d1b,
                 std::span<double> f1a, std::span<double> f1b, const I4View& labels)
{
    para_body<true>("para_fock1u", flags, natb, idft, xcmix, nblocks, inx, ntri, thr, {d1a, d1b}, {f1a, f1b},
                    labels, XcBatch{na, offset, nunique, unique, &xcword});
}

} // namespace zam
