// MP2 integrals over pair lists (see mp2ints.hpp).
#include "integrals/pairlist/mp2ints.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/blocks/pairdata.hpp"
#include "integrals/pairlist/calcint2n.hpp"
#include "integrals/pairlist/pairblks.hpp"
#include "integrals/pairlist/pairscreen.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/intutil.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace zam {

namespace {

// Item records and labels hold function numbers in two bytes.
constexpr std::int64_t max_functions = 32767;

double& blocks_seconds()
{
    static double sum = 0.0;
    return sum;
}

std::int64_t first_function(const InxTable& inx, std::int64_t shell)
{
    return std::int64_t(inx.get(shell, 11)) + 1;
}

std::int64_t last_function(const InxTable& inx, std::int64_t shell)
{
    return inx.get(shell, 10);
}

// One computed quartet block as the MP2 consumers read it.
struct BlockView {
    std::span<const double> values;
    I4View labels;
    std::int64_t nq = 0, ncomp = 0, ngc = 0;
};

// The arrangements of a quartet that hold ics in one pair and kcs in the
// other: positions (0-based) of i, k, j, l.
struct Arrangement {
    int i, k, j, l;
};
constexpr std::array<Arrangement, 8> arrangements{{{0, 2, 1, 3},   // A1: s1 = ics, s3 = kcs
                                                   {0, 3, 1, 2},   // A2: s1 = ics, s4 = kcs
                                                   {1, 2, 0, 3},   // B1: s2 = ics, s3 = kcs
                                                   {1, 3, 0, 2},   // B2: s2 = ics, s4 = kcs
                                                   {2, 0, 3, 1},   // C1: s3 = ics, s1 = kcs
                                                   {3, 0, 2, 1},   // D1: s4 = ics, s1 = kcs
                                                   {2, 1, 3, 0},   // C2: s3 = ics, s2 = kcs
                                                   {3, 1, 2, 0}}}; // D2: s4 = ics, s2 = kcs

// A quartet (one contraction combination) of a block: first functions
// minus one and function counts of the four positions, and its values.
struct Quartet {
    std::array<std::int64_t, 4> off{};
    std::array<std::int64_t, 4> shell{};
    std::array<std::int64_t, 4> n{};
    const BlockView* block = nullptr;
    std::int64_t q = 0, c = 0;

    // (f1 f2 | f3 f4) for 0-based functions within the four shells.
    double value(const std::array<std::int64_t, 4>& f) const
    {
        // The combinations lie ncomp component slots apart, which may be
        // more than the functions of the final (spherical) shells.
        const std::int64_t inner = f[3] + n[3] * (f[2] + n[2] * (f[1] + n[1] * f[0]));
        return block->values[std::size_t(q + block->nq * (inner + block->ncomp * c))];
    }
};

// Every quartet block of the pair lists of (ics, kcs), as the MP2 codes
// walk them; use(block) for each block with integrals. Returns the
// integrals computed. Everything is released before it returns.
template <class Use>
std::int64_t walk_blocks(const InxTable& inx, double thresh, std::int64_t ics, std::int64_t kcs,
                         std::span<const double> dsmx, Use&& use)
{
    IntCtl& ctl = intctl();
    const std::int64_t ncs = ctl.ncs;
    if (std::int64_t(dsmx.size()) < ncs * ncs)
        fatalerr(1, "mp2batch", " screening table shorter than ncs x ncs", std::int64_t(dsmx.size()), ncs * ncs);
    std::int64_t nint = 0;
    each_pair_piece(inx, thresh, ics, kcs, dsmx, "mp2 ", 5, "lmp2", [&](const Calcint2Result& result, const I4View& labels) {
        nint += result.ngc * result.nq * result.ncomp;
        BlockView view;
        view.nq = result.nq;
        view.ncomp = result.ncomp;
        view.ngc = result.ngc;
        view.labels = labels;
        view.values = work_span(result.ibuf, result.nq * result.ncomp * result.ngc);
        use(view);
    });
    return nint;
}

// Calls visit(quartet) for every quartet and contraction combination.
template <class Visit>
void each_quartet(const BlockView& b, std::span<const std::int32_t> fmap, Visit&& visit)
{
    const std::array<std::int64_t, 3> pos = labpos(b.nq, b.ngc);
    Quartet qt;
    qt.block = &b;
    for (std::size_t p = 0; p < 4; ++p)
        qt.n[p] = b.labels.get(pos[1] + std::int64_t(p));
    // A quartet carries only the contraction combinations its shells have
    // (label part 3); the label groups and values beyond them are left
    // over from earlier blocks.
    for (std::int64_t q = 0; q < b.nq; ++q)
        for (std::int64_t c = 0, count = b.labels.get(pos[2] + q); c < count; ++c) {
            const std::int64_t group = pos[0] + 4 * (q * b.ngc + c);
            for (std::size_t p = 0; p < 4; ++p) {
                qt.off[p] = b.labels.get(group + std::int64_t(p));
                qt.shell[p] = fmap[std::size_t(qt.off[p])];
            }
            qt.q = q;
            qt.c = c;
            visit(qt);
        }
}

bool matches(const Quartet& qt, const Arrangement& a, std::int64_t ics, std::int64_t kcs)
{
    return qt.shell[std::size_t(a.i)] == ics && qt.shell[std::size_t(a.k)] == kcs;
}

void print_line(int unit, const std::string& line)
{
    io::write_line(unit, line);
}

// The matrices as they are: rows list_l, columns list_j; from the planes of
// the value stream (x, ncf x ncf each) when the result says they stay there.
void print_x(std::int64_t ics, std::int64_t kcs, std::int64_t ifirst, std::int64_t ilast, std::int64_t kfirst,
             std::int64_t klast, double thresh, std::span<const double> x, std::span<const std::int32_t> list_l,
             std::span<const std::int32_t> list_j, const Lmp2Result& out, std::int64_t ncf)
{
    const std::int64_t nk = klast - kfirst + 1;
    print_line(6, io::list_directed(std::array<io::FmtValue, 3>{" lmp2 integrals for shell =",
                                                                static_cast<long long>(ics),
                                                                static_cast<long long>(kcs)}));
    for (std::int64_t i = ifirst; i <= ilast; ++i)
        for (std::int64_t k = kfirst; k <= klast; ++k) {
            print_line(6, io::list_directed(std::array<io::FmtValue, 3>{" X mat for icf,kcf=",
                                                                        static_cast<long long>(i),
                                                                        static_cast<long long>(k)}));
            const std::int64_t plane = (k - kfirst) + nk * (i - ifirst);
            for (std::int64_t jp = 0; jp < out.nj; ++jp)
                for (std::int64_t lp = 0; lp < out.nl; ++lp)
                    print_line(6, io::edit_i(list_j[std::size_t(jp)], 5) + io::edit_i(list_l[std::size_t(lp)], 5) +
                                      "  " +
                                      io::edit_f(x[std::size_t(out.planes ? jp + ncf * (lp + ncf * plane)
                                                                         : lp + out.nl * (jp + out.nj * plane))] *
                                                         thresh,
                                                     12, 8));
        }
}

// The arrangements of int_lmp2b's walk that hold (ics, kcs) in the i and k
// places, each given to use(block, quartet, arrangement, strides) only
// when its items and values fit what is left of the capacities (nothing
// is stored past a capacity: the whole arrangement is checked before its
// first item); the strides are those of the four functions in the block's
// values, as Quartet::value reads them. Sets out.nint.
template <class Overflow, class Use>
void lmp2b_walk(const InxTable& inx, double thresh, std::int64_t ics, std::int64_t kcs,
                std::span<const std::int32_t> fmap, std::span<const double> dsmx, std::int64_t item_cap,
                std::int64_t value_cap, Overflow&& overflow, Lmp2Result& out, Use&& use)
{
    out.nint = walk_blocks(inx, thresh, ics, kcs, dsmx, [&](const BlockView& block) {
        each_quartet(block, fmap, [&](const Quartet& qt) {
            for (const Arrangement& a : arrangements) {
                if (out.overflow || !matches(qt, a, ics, kcs))
                    continue;
                const std::int64_t nia = qt.n[std::size_t(a.i)], nka = qt.n[std::size_t(a.k)];
                const std::int64_t nj = qt.n[std::size_t(a.j)], nl = qt.n[std::size_t(a.l)];
                if (out.nitems + nj * nl > item_cap || out.nvalues + nj * nl * nia * nka > value_cap) {
                    overflow();
                    continue;
                }
                std::array<std::int64_t, 4> stride{};
                stride[3] = block.nq;
                for (std::size_t p = 3; p-- > 0;)
                    stride[p] = stride[p + 1] * qt.n[p + 1];
                use(block, qt, a, stride);
            }
        });
    });
}

// int_lmp2b with the value stream as exchange matrices over every function:
// X'(j', l', k, i) at j' + ncf (l' + ncf ((k - kfirst) + nk (i - ifirst))).
// The counts, capacities and the numbering are those of the item walk; X
// (or the result's planes flag) and the lists are written only when the
// walk ends without overflow.
//
// Only rows j' < nj of the columns l' < nl are read afterwards, so a
// column is cleared no further than the rows numbered so far, just before
// the values go in while its lines are at hand, and the rows numbered
// later are cleared when the column is next written or at the end. No
// element is cleared after a value went there: a column's cleared height
// only grows.
template <class Overflow>
Lmp2Result lmp2b_direct(const InxTable& inx, double thresh, std::int64_t ics, std::int64_t kcs,
                        std::span<const std::int32_t> fmap, std::span<const double> dsmx, std::int32_t iprint,
                        std::span<double> x, std::span<std::int32_t> list_l, std::span<std::int32_t> list_j,
                        const Lmp2Buffers& buffers, Overflow&& overflow, Lmp2Result& out)
{
    const std::int64_t ncf = inttask().ncf;
    const std::int64_t item_cap = std::int64_t(buffers.items.size()) / 6;
    const std::int64_t value_cap = std::int64_t(buffers.values.size());
    const std::int64_t ifirst = first_function(inx, ics), ilast = last_function(inx, ics);
    const std::int64_t kfirst = first_function(inx, kcs), klast = last_function(inx, kcs);
    const std::int64_t ni = ilast - ifirst + 1, nk = klast - kfirst + 1;
    const std::int64_t nplanes = ni * nk, square = ncf * ncf;
    double* const wide = buffers.values.data();
    std::fill_n(buffers.map_j.begin(), ncf, 0);
    std::fill_n(buffers.map_l.begin(), ncf, 0);
    std::vector<std::int32_t> js, ls, jpos, lpos;
    js.reserve(std::size_t(ncf));
    ls.reserve(std::size_t(ncf));
    // Per column l': rows [0, height) are cleared (or written) in every plane.
    std::vector<std::int64_t> height(std::size_t(ncf), 0);
    const auto raise = [&](std::int64_t column, std::int64_t rows) {
        std::int64_t& h = height[std::size_t(column)];
        if (h >= rows)
            return;
        for (std::int64_t plane = 0; plane < nplanes; ++plane)
            std::fill_n(wide + h + ncf * column + square * plane, rows - h, 0.0);
        h = rows;
    };
    lmp2b_walk(inx, thresh, ics, kcs, fmap, dsmx, item_cap, value_cap, overflow, out,
               [&](const BlockView& block, const Quartet& qt, const Arrangement& a,
                   const std::array<std::int64_t, 4>& stride) {
                const std::int64_t nia = qt.n[std::size_t(a.i)], nka = qt.n[std::size_t(a.k)];
                const std::int64_t nj = qt.n[std::size_t(a.j)], nl = qt.n[std::size_t(a.l)];
                const std::int64_t j0 = qt.off[std::size_t(a.j)], l0 = qt.off[std::size_t(a.l)];
                // The numbering of the item walk (l outer, j inner) gives
                // the j of one arrangement in their order, and the l too.
                jpos.resize(std::size_t(nj));
                lpos.resize(std::size_t(nl));
                // A function's place in its list, numbered when first met.
                const auto place = [](std::int32_t& slot, std::vector<std::int32_t>& list, std::int64_t f) {
                    if (slot == 0) {
                        list.push_back(std::int32_t(f + 1));
                        slot = std::int32_t(list.size());
                    }
                    return slot - 1;
                };
                for (std::int64_t jj = 0; jj < nj; ++jj)
                    jpos[std::size_t(jj)] = place(buffers.map_j[std::size_t(j0 + jj)], js, j0 + jj);
                for (std::int64_t ll = 0; ll < nl; ++ll) {
                    lpos[std::size_t(ll)] = place(buffers.map_l[std::size_t(l0 + ll)], ls, l0 + ll);
                    raise(lpos[std::size_t(ll)], std::int64_t(js.size()));
                }
                out.nitems += nj * nl;
                out.nvalues += nj * nl * nia * nka;
                const double* const base = block.values.data() + qt.q + block.nq * block.ncomp * qt.c;
                const std::int64_t si = stride[std::size_t(a.i)], sk = stride[std::size_t(a.k)];
                const std::int64_t sj = stride[std::size_t(a.j)], sl = stride[std::size_t(a.l)];
                const std::int64_t ioff = qt.off[std::size_t(a.i)] + 1 - ifirst;
                const std::int64_t koff = qt.off[std::size_t(a.k)] + 1 - kfirst;
                // The functions of a shell are mostly numbered together.
                bool run = true;
                for (std::int64_t jj = 1; jj < nj; ++jj)
                    run = run && jpos[std::size_t(jj)] == jpos[0] + jj;
                // Every target of one arrangement is its own: plane by
                // plane, down the rows j' of each column l'.
                for (std::int64_t ii = 0; ii < nia; ++ii)
                    for (std::int64_t kk = 0; kk < nka; ++kk) {
                        double* const plane = wide + square * ((koff + kk) + nk * (ioff + ii));
                        const double* const from = base + ii * si + kk * sk;
                        for (std::int64_t ll = 0; ll < nl; ++ll) {
                            double* const column = plane + ncf * lpos[std::size_t(ll)];
                            const double* const fl = from + ll * sl;
                            if (run) {
                                double* const to = column + jpos[0];
                                for (std::int64_t jj = 0; jj < nj; ++jj)
                                    to[jj] = fl[jj * sj];
                            } else {
                                for (std::int64_t jj = 0; jj < nj; ++jj)
                                    column[jpos[std::size_t(jj)]] = fl[jj * sj];
                            }
                        }
                    }
            });
    if (out.nvalues >= value_cap || out.nitems >= item_cap)
        overflow();
    if (out.overflow || out.nitems == 0)
        return out;
    out.nj = std::int64_t(js.size());
    out.nl = std::int64_t(ls.size());
    for (std::int64_t column = 0; column < out.nl; ++column)
        raise(column, out.nj);
    const std::int64_t need = out.nl * out.nj * nk * ni;
    if (!buffers.planes && std::int64_t(x.size()) < need) {
        if (!buffers.stop_on_overflow) {
            out.overflow = true;
            return out;
        }
        fatalerr(1, "int_lmp2b", " exchange matrices larger than their buffer", need, std::int64_t(x.size()));
    }
    std::copy(js.begin(), js.end(), list_j.begin());
    std::copy(ls.begin(), ls.end(), list_l.begin());
    if (buffers.planes) {
        out.planes = true;
        if (iprint < 0)
            print_x(ics, kcs, ifirst, ilast, kfirst, klast, thresh, buffers.values, list_l, list_j, out, ncf);
        return out;
    }
    // X(l', j') = X'(j', l'), in tiles that keep both sides in the cache.
    constexpr std::int64_t tile = 16;
    for (std::int64_t plane = 0; plane < nplanes; ++plane) {
        const double* const from = wide + square * plane;
        double* const to = x.data() + out.nl * out.nj * plane;
        for (std::int64_t jt = 0; jt < out.nj; jt += tile)
            for (std::int64_t lt = 0; lt < out.nl; lt += tile)
                for (std::int64_t jp = jt; jp < std::min(jt + tile, out.nj); ++jp)
                    for (std::int64_t lp = lt; lp < std::min(lt + tile, out.nl); ++lp)
                        to[lp + out.nl * jp] = from[jp + ncf * lp];
    }
    if (iprint < 0)
        print_x(ics, kcs, ifirst, ilast, kfirst, klast, thresh, x, list_l, list_j, out, ncf);
    return out;
}

} // namespace

TwoIntSetup intinit_mp2(double threshold, std::int32_t iforwhat)
{
    return twoint_basis(twoint_options(), threshold, iforwhat, 0);
}

std::int64_t nfshell(const InxTable& inx, std::int64_t shell)
{
    return (std::int64_t(inx.get(shell, 4)) + 1) * inx.get(shell, 3);
}

void mapfunsh(std::span<std::int32_t> map, std::int64_t ncs, const InxTable& inx)
{
    for (std::int64_t s = 1; s <= ncs; ++s)
        for (std::int64_t f = first_function(inx, s); f <= last_function(inx, s); ++f)
            map[std::size_t(f - 1)] = std::int32_t(s);
}

Lmp2Blocks lmp2blks(const InxTable& inx, std::int64_t ics, std::int64_t kcs)
{
    const double t0 = cputime();
    // The pair data kept for the blocks of the last list name its pairs.
    pairdata().listmemo.clear();
    const std::array<BasisDescriptor, 4> pos = rdbas4();
    const IntTask& task = inttask();
    const NucTable nuc(work_span(task.inuc, nuc_record_words * task.na));
    std::array<std::int64_t, 4> nblk{};
    std::array<I4View, 4> blocks{};
    for (std::size_t p = 0; p < 4; ++p) {
        const std::int64_t n = pos[p].ncs;
        // A narrowed list (dual basis) still names shells of the whole basis.
        const std::int64_t nshells = std::max<std::int64_t>(n, intctl().ncs);
        const std::int64_t iblocks = getimem(2 * n);
        const std::int64_t imap = getimem(nshells);
        blocks[p] = i4view(iblocks, 2 * n);
        const I4View list = i4view(igetival("list_" + std::to_string(p + 1)), n);
        const InxTable pinx(i4view(pos[p].inx, inx_words * nshells));
        const BasdatTable basdat(work_span(pos[p].ibas, basdat_words * pos[p].nsh));
        const std::int64_t outer = p == 0 ? ics : kcs;
        const bool single = p == 0 || p == 2;
        // The stretch of list positions: the outer shell alone, or the whole list.
        std::int64_t first = 1, last = n;
        if (single) {
            first = 0;
            for (std::int64_t k = 1; k <= n; ++k)
                if (list.get(k) == outer)
                    first = k;
            if (first == 0)
                fatalerr(1, "lmp2blks", " shell not in the list of its position", outer, std::int64_t(p + 1));
            last = first;
        }
        nblk[p] = shblocks(nuc, list, pinx, basdat, first, last, blocks[p], i4view(imap, nshells)).nblocks;
        if (p == 1)
            pairblks("ijpairs", inx, nblk[0], blocks[0], nblk[1], blocks[1]);
        if (p == 3)
            pairblks("klpairs", inx, nblk[2], blocks[2], nblk[3], blocks[3]);
    }
    const std::int64_t nij = igetival("blocksij"), nkl = igetival("blockskl");
    const std::int64_t ldij = igetival("blpredij"), ldkl = igetival("blpredkl");
    const std::int64_t ilist = getimem(std::max<std::int64_t>(2 * nij * nkl, 1));
    setival("nblock4", std::int32_t(ilist));
    // The pair tables as far as their blocks fill them.
    const auto table = [](const char* count, const char* pairs, std::int64_t ld, std::int64_t nblocks) {
        const I4View counts = i4view(igetival(count), std::max<std::int64_t>(ld, 1));
        std::int64_t longest = 1;
        for (std::int64_t b = 1; b <= nblocks; ++b)
            longest = std::max<std::int64_t>(longest, counts.get(b));
        return std::pair{counts, i4view(igetival(pairs), std::max<std::int64_t>(ld, 1) * longest)};
    };
    const auto [npij, ijbl] = table("nparx", "ijblx", ldij, nij);
    const auto [npkl, klbl] = table("npary", "ijbly", ldkl, nkl);
    Lmp2Blocks out;
    out.nblocks = mkblock4(ijbl, ldij, nij, npij, klbl, ldkl, nkl, npkl, inx,
                           i4view(ilist, std::max<std::int64_t>(2 * nij * nkl, 1)));
    out.labels = intctl().maxlab_blk;
    blocks_seconds() += cputime() - t0;
    setrval("timeblks", blocks_seconds());
    return out;
}

BatchResult mp2batch(const InxTable& inx, double thresh, std::int64_t ics, std::int64_t ifirst, std::int64_t ilast,
                     std::int64_t kcs, std::int64_t kfirst, std::int64_t klast, std::span<const std::int32_t> fmap,
                     std::span<const double> dsmx, std::int32_t iprint, std::span<double> b, const BatchLists& lists)
{
    const std::int64_t ncf = inttask().ncf;
    if (ncf > max_functions)
        fatalerr(1, "mp2batch", " too many basis functions for 2-byte labels", ncf, max_functions);
    const std::int64_t ni = ilast - ifirst + 1, nk = klast - kfirst + 1;
    if (ni < 1 || nk < 1 || ifirst < first_function(inx, ics) || ilast > last_function(inx, ics) ||
        kfirst < first_function(inx, kcs) || klast > last_function(inx, kcs))
        fatalerr(1, "mp2batch", " function batch outside its shell", ifirst, kfirst);
    if (std::int64_t(b.size()) < ni * nk * ncf * ncf)
        fatalerr(1, "mp2batch", " batch buffer too small", std::int64_t(b.size()), ni * nk * ncf * ncf);
    if (std::int64_t(fmap.size()) < ncf || std::int64_t(lists.cols.size()) < ncf ||
        std::int64_t(lists.rows.size()) < ncf || std::int64_t(lists.cleared.size()) < ncf)
        fatalerr(1, "mp2batch", " function lists shorter than ncf", ncf, 0);
    std::fill_n(lists.cols.begin(), ncf, 0);
    std::fill_n(lists.rows.begin(), ncf, 0);
    std::fill_n(lists.cleared.begin(), ncf, 0);
    const std::int64_t plane = ncf * ncf;
    const auto clear_column = [&](std::int64_t j) {
        if (lists.cleared[std::size_t(j - 1)] != 0)
            return;
        lists.cleared[std::size_t(j - 1)] = 1;
        for (std::int64_t m = 0; m < ni * nk; ++m)
            std::fill_n(b.begin() + std::ptrdiff_t(m * plane + (j - 1) * ncf), ncf, 0.0);
    };
    const bool segmented_pair = ics != kcs;
    BatchResult out;
    out.nint = walk_blocks(inx, thresh, ics, kcs, dsmx, [&](const BlockView& block) {
        each_quartet(block, fmap, [&](const Quartet& qt) {
            bool a1 = false, b1 = false;
            for (std::size_t m = 0; m < arrangements.size(); ++m) {
                const Arrangement& a = arrangements[m];
                if (!matches(qt, a, ics, kcs))
                    continue;
                // Segmented blocks: what A2 (B2) would store, A1 (B1)
                // stored already; of two shells the first match holds all.
                if (block.ngc == 1 && ((m == 1 && a1) || (m == 3 && b1)))
                    continue;
                if (m == 0)
                    a1 = true;
                if (m == 2)
                    b1 = true;
                // Strides of the four functions in the block's values.
                std::array<std::int64_t, 4> stride{};
                stride[3] = block.nq;
                for (std::size_t p = 3; p-- > 0;)
                    stride[p] = stride[p + 1] * qt.n[p + 1];
                const double* const base = block.values.data() + qt.q + block.nq * block.ncomp * qt.c;
                const std::size_t pi = std::size_t(a.i), pj = std::size_t(a.j), pk = std::size_t(a.k),
                                  pl = std::size_t(a.l);
                const std::int64_t nj = qt.n[pj], nl = qt.n[pl];
                const std::int64_t j0 = qt.off[pj] + 1, l0 = qt.off[pl] + 1;
                for (std::int64_t ii = 0; ii < qt.n[pi]; ++ii) {
                    const std::int64_t i = qt.off[pi] + ii + 1;
                    if (i < ifirst || i > ilast)
                        continue;
                    for (std::int64_t jj = 0; jj < nj; ++jj)
                        clear_column(j0 + jj);
                    for (std::int64_t kk = 0; kk < qt.n[pk]; ++kk) {
                        const std::int64_t k = qt.off[pk] + kk + 1;
                        if (k < kfirst || k > klast)
                            continue;
                        double* const slab = b.data() + ((i - ifirst) * nk + (k - kfirst)) * plane;
                        const double* const vik = base + ii * stride[pi] + kk * stride[pk];
                        for (std::int64_t jj = 0; jj < nj; ++jj) {
                            double* const col = slab + (j0 + jj - 1) * ncf + l0 - 1;
                            const double* const v = vik + jj * stride[pj];
                            for (std::int64_t ll = 0; ll < nl; ++ll)
                                col[ll] = v[ll * stride[pl]];
                            lists.cols[std::size_t(j0 + jj - 1)] = 1;
                        }
                    }
                    for (std::int64_t ll = 0; ll < nl; ++ll)
                        lists.rows[std::size_t(l0 + ll - 1)] = 1;
                }
                if (segmented_pair && block.ngc == 1)
                    break;
            }
        });
    });
    for (std::int64_t fn = 1; fn <= ncf; ++fn) {
        if (lists.cols[std::size_t(fn - 1)] > 0)
            lists.cols[std::size_t(out.nj++)] = std::int32_t(fn);
        if (lists.rows[std::size_t(fn - 1)] > 0)
            lists.rows[std::size_t(out.nl++)] = std::int32_t(fn);
    }
    if (iprint < 0) {
        static double running = 0.0;
        double sum = 0.0;
        print_line(6, io::list_directed(std::array<io::FmtValue, 3>{" lmp2 integrals for shell =",
                                                                    static_cast<long long>(ics),
                                                                    static_cast<long long>(kcs)}));
        for (std::int64_t i = ifirst; i <= ilast; ++i)
            for (std::int64_t k = kfirst; k <= klast; ++k) {
                print_line(6, io::list_directed(std::array<io::FmtValue, 3>{" X mat for icf,kcf=",
                                                                            static_cast<long long>(i),
                                                                            static_cast<long long>(k)}));
                const double* const slab = b.data() + ((i - ifirst) * nk + (k - kfirst)) * plane;
                for (std::int64_t j = 1; j <= ncf; ++j)
                    for (std::int64_t l = 1; l <= ncf; ++l) {
                        // Columns no integral touched hold whatever was there.
                        const double v = lists.cleared[std::size_t(j - 1)] != 0 ? slab[(j - 1) * ncf + l - 1] * thresh : 0.0;
                        sum += v;
                        print_line(6, io::edit_i(j, 3) + io::edit_i(l, 3) + "  " + io::edit_f(v, 12, 8));
                    }
            }
        running += sum;
        print_line(6, " MP2 shells icsh,kcsh=" + io::edit_i(ics, 3) + io::edit_i(kcs, 3) + "  sum=" +
                          io::edit_f(sum, 12, 5) + "  sum_tot=" + io::edit_f(running, 15, 5));
    }
    return out;
}

Lmp2Result int_lmp2b(const InxTable& inx, double thresh, std::int64_t ics, std::int64_t kcs,
                     std::span<const std::int32_t> fmap, std::span<const double> dsmx, std::int32_t iprint,
                     std::span<double> x, std::span<std::int32_t> list_l, std::span<std::int32_t> list_j,
                     const Lmp2Buffers& buffers)
{
    const std::int64_t ncf = inttask().ncf;
    if (ncf > max_functions)
        fatalerr(1, "int_lmp2b", " too many basis functions for 2-byte labels", ncf, max_functions);
    if (std::int64_t(fmap.size()) < ncf || std::int64_t(list_l.size()) < ncf || std::int64_t(list_j.size()) < ncf ||
        std::int64_t(buffers.map_j.size()) < ncf || std::int64_t(buffers.map_l.size()) < ncf)
        fatalerr(1, "int_lmp2b", " function lists shorter than ncf", ncf, 0);
    const std::int64_t item_cap = std::int64_t(buffers.items.size()) / 6;
    const std::int64_t value_cap = std::int64_t(buffers.values.size());
    const std::int64_t ifirst = first_function(inx, ics), ilast = last_function(inx, ics);
    const std::int64_t kfirst = first_function(inx, kcs), klast = last_function(inx, kcs);
    Lmp2Result out;
    const auto overflow = [&]() {
        if (!buffers.stop_on_overflow) {
            out.overflow = true;
            return;
        }
        const int iout = igetival("iout");
        print_line(iout, io::list_directed(std::array<io::FmtValue, 1>{" memory problems :"}));
        print_line(iout, io::list_directed(std::array<io::FmtValue, 1>{" Use SMAL option or increase memory"}));
        print_line(iout, io::list_directed(std::array<io::FmtValue, 4>{
                             static_cast<long long>(out.nitems), static_cast<long long>(out.nvalues),
                             static_cast<long long>(item_cap), static_cast<long long>(value_cap)}));
        fatalerr(1, "int_lmp2b", "overflow", out.nvalues, value_cap);
    };
    const std::int64_t ni = ilast - ifirst + 1, nk = klast - kfirst + 1;
    // When the value stream holds the exchange matrices over every function
    // (ncf x ncf per (k, i)), the values go there at once, the functions
    // numbered as they first appear, and only the rows and columns that
    // occur are copied into X at the end; otherwise the values are kept per
    // item and placed once the lists are known.
    if (ncf * ncf * ni * nk <= value_cap)
        return lmp2b_direct(inx, thresh, ics, kcs, fmap, dsmx, iprint, x, list_l, list_j, buffers, overflow, out);
    lmp2b_walk(inx, thresh, ics, kcs, fmap, dsmx, item_cap, value_cap, overflow, out,
               [&](const BlockView& block, const Quartet& qt, const Arrangement& a,
                   const std::array<std::int64_t, 4>& stride) {
                const std::int64_t nia = qt.n[std::size_t(a.i)], nka = qt.n[std::size_t(a.k)];
                const std::int64_t nj = qt.n[std::size_t(a.j)], nl = qt.n[std::size_t(a.l)];
                const double* const base = block.values.data() + qt.q + block.nq * block.ncomp * qt.c;
                const std::int64_t si = stride[std::size_t(a.i)], sk = stride[std::size_t(a.k)];
                for (std::int64_t ll = 0; ll < nl; ++ll)
                    for (std::int64_t jj = 0; jj < nj; ++jj) {
                        const double* const vjl = base + jj * stride[std::size_t(a.j)] + ll * stride[std::size_t(a.l)];
                        std::int16_t* const rec = buffers.items.data() + 6 * out.nitems;
                        rec[0] = std::int16_t(qt.off[std::size_t(a.j)] + jj + 1);
                        rec[1] = std::int16_t(qt.off[std::size_t(a.l)] + ll + 1);
                        rec[2] = std::int16_t(qt.off[std::size_t(a.k)] + 1);
                        rec[3] = std::int16_t(qt.off[std::size_t(a.k)] + nka);
                        rec[4] = std::int16_t(qt.off[std::size_t(a.i)] + 1);
                        rec[5] = std::int16_t(qt.off[std::size_t(a.i)] + nia);
                        ++out.nitems;
                        double* const to = buffers.values.data() + out.nvalues;
                        for (std::int64_t kk = 0; kk < nka; ++kk)
                            for (std::int64_t ii = 0; ii < nia; ++ii)
                                to[kk * nia + ii] = vjl[kk * sk + ii * si];
                        out.nvalues += nka * nia;
                    }
            });
    if (out.nvalues >= value_cap || out.nitems >= item_cap)
        overflow();
    if (out.overflow || out.nitems == 0)
        return out;

    std::fill_n(buffers.map_j.begin(), ncf, 0);
    std::fill_n(buffers.map_l.begin(), ncf, 0);
    for (std::int64_t r = 0; r < out.nitems; ++r) {
        const std::int16_t* const rec = buffers.items.data() + 6 * r;
        if (buffers.map_j[std::size_t(rec[0] - 1)] == 0) {
            list_j[std::size_t(out.nj)] = rec[0];
            buffers.map_j[std::size_t(rec[0] - 1)] = std::int32_t(++out.nj);
        }
        if (buffers.map_l[std::size_t(rec[1] - 1)] == 0) {
            list_l[std::size_t(out.nl)] = rec[1];
            buffers.map_l[std::size_t(rec[1] - 1)] = std::int32_t(++out.nl);
        }
    }
    const std::int64_t need = out.nl * out.nj * nk * ni;
    if (std::int64_t(x.size()) < need) {
        if (!buffers.stop_on_overflow) {
            out.overflow = true;
            return out;
        }
        fatalerr(1, "int_lmp2b", " exchange matrices larger than their buffer", need, std::int64_t(x.size()));
    }
    std::fill_n(x.begin(), need, 0.0);
    std::int64_t v = 0;
    const std::int64_t plane = out.nl * out.nj;
    for (std::int64_t r = 0; r < out.nitems; ++r) {
        const std::int16_t* const rec = buffers.items.data() + 6 * r;
        const std::int64_t jp = buffers.map_j[std::size_t(rec[0] - 1)] - 1;
        const std::int64_t lp = buffers.map_l[std::size_t(rec[1] - 1)] - 1;
        const std::int64_t nkr = rec[3] - rec[2] + 1, nir = rec[5] - rec[4] + 1;
        const double* const from = buffers.values.data() + v;
        double* const to = x.data() + lp + out.nl * jp + plane * ((rec[2] - kfirst) + nk * (rec[4] - ifirst));
        // Every target of one item is its own, so the order of the stores
        // is free: along i the stride is nk planes, along k one plane.
        for (std::int64_t i = 0; i < nir; ++i)
            for (std::int64_t k = 0; k < nkr; ++k)
                to[plane * (k + nk * i)] = from[k * nir + i];
        v += nkr * nir;
    }
    if (iprint < 0)
        print_x(ics, kcs, ifirst, ilast, kfirst, klast, thresh, x, list_l, list_j, out, ncf);
    return out;
}

Lmp2Count int_lmp2b_count(const InxTable& inx, double thresh, std::int64_t ics, std::int64_t kcs,
                          std::span<const std::int32_t> fmap, std::span<const double> dsmx)
{
    const std::int64_t ncf = inttask().ncf;
    if (std::int64_t(fmap.size()) < ncf)
        fatalerr(1, "int_lmp2b_count", " function map shorter than ncf", std::int64_t(fmap.size()), ncf);
    Lmp2Count out;
    std::vector<std::uint8_t> seen_j(std::size_t(ncf), 0), seen_l(std::size_t(ncf), 0);
    walk_blocks(inx, thresh, ics, kcs, dsmx, [&](const BlockView& block) {
        each_quartet(block, fmap, [&](const Quartet& qt) {
            for (const Arrangement& a : arrangements) {
                if (!matches(qt, a, ics, kcs))
                    continue;
                const std::int64_t ni = qt.n[std::size_t(a.i)], nk = qt.n[std::size_t(a.k)];
                const std::int64_t nj = qt.n[std::size_t(a.j)], nl = qt.n[std::size_t(a.l)];
                out.nitems += nj * nl;
                out.nvalues += nj * nl * ni * nk;
                for (std::int64_t jj = 0; jj < nj; ++jj)
                    seen_j[std::size_t(qt.off[std::size_t(a.j)] + jj)] = 1;
                for (std::int64_t ll = 0; ll < nl; ++ll)
                    seen_l[std::size_t(qt.off[std::size_t(a.l)] + ll)] = 1;
            }
        });
    });
    const auto count = [](const std::vector<std::uint8_t>& v) { return std::int64_t(std::count(v.begin(), v.end(), 1)); };
    const std::int64_t ni = last_function(inx, ics) - first_function(inx, ics) + 1;
    const std::int64_t nk = last_function(inx, kcs) - first_function(inx, kcs) + 1;
    out.xwords = count(seen_j) * count(seen_l) * ni * nk;
    return out;
}

std::int64_t lmp2b_part(const Lmp2Count& count)
{
    // Item records: (4q / 6) of them hold more than nitems when 2q/3 >=
    // nitems + 1; values: 4q > nvalues; X: 4q >= xwords.
    const std::int64_t items = (3 * (count.nitems + 1) + 1) / 2;
    const std::int64_t values = count.nvalues / 4 + 1;
    const std::int64_t x = (count.xwords + 3) / 4;
    return std::max({items, values, x, std::int64_t(1)});
}

std::int64_t mp2walk_need(const InxTable& inx, double thresh, std::int64_t ics, std::int64_t kcs,
                          std::span<const double> dsmx)
{
    WorkPool& pool = work_pool();
    const std::int64_t saved = pool.high_water;
    const std::int64_t start = pool.top[std::size_t(pool.nrequest)];
    pool.high_water = start;
    walk_blocks(inx, thresh, ics, kcs, dsmx, [](const BlockView&) {});
    const std::int64_t need = pool.high_water - start;
    pool.high_water = std::max(saved, pool.high_water);
    return need;
}

void kpasses(const InxTable& inx, std::int64_t ncs, std::int64_t ncf, std::int64_t nact)
{
    const std::int64_t lcore = igetival("lcore");
    const std::int64_t ifree = getmem(1);
    retmem(1);
    const std::int64_t free = lcore - ifree - pass_tables(ncf, nact) - walk_reserve_floor;
    const std::int64_t per = ncf > 0 ? free / (ncf * ncf) : 0;
    // Not even one matrix fits: there is no pass count to tell.
    if (per <= 0)
        return;
    std::int64_t total = 0, count = 0, lasti = 1, lastk = 1;
    bool stop = false;
    for (std::int64_t i = ncs; i >= 1 && !stop; --i)
        for (std::int64_t k = i; k >= 1; --k) {
            const std::int64_t need = nfshell(inx, i) * nfshell(inx, k);
            const std::int64_t passes = (need + per - 1) / per;
            if (passes <= 1) {
                stop = true;
                break;
            }
            total += passes;
            ++count;
            lasti = i;
            lastk = k;
        }
    if (total == 0)
        return;
    const int iout = igetival("iout");
    print_line(iout, "  Because available memory limited to " + io::edit_i(free, 9) + " Words");
    print_line(iout, "  calculations of the K(ics,kcs)(ncf,ncf) matrices ");
    print_line(iout, "  for " + io::edit_i(count, 4) + " shell-pairs ( sizes : " + io::edit_i(nfshell(inx, lasti), 2) +
                         " ," + io::edit_i(nfshell(inx, lastk), 2) + "   and up )");
    print_line(iout, "  will be done in " + io::edit_i(total, 5) + " passes ( instead of " + io::edit_i(count, 4) +
                         " )");
    print_line(iout, "");
    io::flush_unit(iout);
}

void balbatch(std::int64_t& nper, std::int64_t ntot)
{
    if (nper < 1)
        fatalerr(1, "balbatch", " batch size below 1", nper, ntot);
    const auto batches = [ntot](std::int64_t n) { return (ntot + n - 1) / n; };
    const std::int64_t nbatch = batches(nper);
    for (std::int64_t n = nper; n >= 1; --n)
        if (batches(n) != nbatch) {
            nper = n + 1;
            return;
        }
}

} // namespace zam
