// Block statistics and memory helpers (see blkmem.hpp).
#include "integrals/blocks/blkmem.hpp"

#include "core/errors.hpp"
#include "core/pool.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "core/vectors.hpp"
#include "integrals/setup/blocksizes.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace zam {

namespace {

// The integral package's print unit.
int print_unit()
{
    return igetival("istat");
}

// Indices are 1-based; the label puts the calling routine's name into the error message.
std::int32_t mark_of(std::span<const std::int32_t> marks, std::int64_t k, const char* label)
{
    if (k < 1 || k > std::int64_t(marks.size()))
        fatalerr(1, label, " index beyond the marks", k, std::int64_t(marks.size()));
    return marks[std::size_t(k - 1)];
}

// For ij = 5 the indices are 3 and 2, since 3*2/2 + 2 = 5, and the result is the sum of marks 3
// and 2.
std::int32_t pair_mark(std::span<const std::int32_t> marks, std::int64_t ij, const char* label)
{
    const PackedIndex p = unpackij(ij);
    return mark_of(marks, p.i, label) + mark_of(marks, p.j, label);
}

} // namespace

std::int64_t qblksel(std::span<const std::int32_t> list, std::span<const std::int32_t> marks, bool all,
                     std::span<std::int32_t> sel)
{
    const std::int64_t n = std::int64_t(list.size());
    std::int64_t s = 0, nsel = 0;
    for (std::int64_t i = 1; i <= n; ++i) {
        const std::int32_t g = pair_mark(marks, list[std::size_t(i - 1)], "qblksel");
        // The counter must still advance by i, or the later pair numbers would shift: skipping
        // entry 2 takes s from 1 to 3, so entry 3 still begins at 4.
        if (!all && g == 0) {
            // The i pairs of this entry are numbered, none is selected.
            s += i;
            continue;
        }
        for (std::int64_t h = 1; h <= i; ++h) {
            const std::int32_t m = pair_mark(marks, list[std::size_t(h - 1)], "qblksel");
            ++s;
            // An entry with mark sum 0 can be selected only when all is true, and then only if its
            // partner supplies the whole 2: g = 2 with m = 0 passes, g = 1 with m = 0 does not.
            if ((all || m != 0) && m + g >= 2) {
                // Tested before the store, so sel is never written past its end; the message gives
                // the length needed so far.
                if (nsel >= std::int64_t(sel.size()))
                    fatalerr(1, "qblksel", " selection list too short", nsel + 1, std::int64_t(sel.size()));
                sel[std::size_t(nsel)] = std::int32_t(s);
                ++nsel;
            }
        }
    }
    io::writef(print_unit(), "(' Number of blocks : Total=',I10,'  for FTC=',I10)", s, nsel);
    return nsel;
}

void prtpblk(std::int64_t nrow, std::span<const double> value, std::span<const std::int32_t> count,
             std::span<const std::int32_t> pairs, std::span<const std::int32_t> marks)
{
    const std::int64_t nblk = std::int64_t(count.size());
    if (nrow < 0)
        fatalerr(1, "prtpblk", " negative row count", nrow, 0);
    for (std::int64_t h = 1; h <= nblk; ++h) {
        const std::int64_t nh = count[std::size_t(h - 1)];
        for (std::int64_t r = 1; r <= nh; ++r) {
            // The block index runs fastest: with 4 blocks, pair 3 of block 2 is at 1 + 4*2 = 9,
            // counted from 0.
            const std::int64_t at = (h - 1) + nblk * (r - 1);
            if (at >= std::int64_t(pairs.size()))
                fatalerr(1, "prtpblk", " pair list too short", at + 1, std::int64_t(pairs.size()));
            const std::int64_t ij = pairs[std::size_t(at)];
            const PackedIndex p = unpackij(ij);
            const std::int64_t v = (p.i - 1) + nrow * (p.j - 1);
            // The row needs its own test because a row that is too large can still give a position
            // inside the table: nrow = 3, i = 4, j = 1 gives v = 3, which is element (1, 2).
            if (p.i > nrow || v >= std::int64_t(value.size()))
                fatalerr(1, "prtpblk", " pair beyond the value table", p.i, p.j);
            const std::int32_t m = mark_of(marks, p.i, "prtpblk") + mark_of(marks, p.j, "prtpblk");
            io::writef(6, "(2X,I3,2X,I3,1X,I3,1X,2X,I2,2X,E12.6)", ij, p.i, p.j, m, value[std::size_t(v)]);
        }
    }
}

void redefmem(std::int64_t lcore, std::int64_t newlim, std::int32_t& limxmem)
{
    // Equality is refused too. The remedy asks for just enough to put lcore one word above the
    // limit: lcore = 1000 and newlim = 1200 call for 201 more words.
    if (newlim >= lcore)
        fatalerr_remedy(1, "redefmem", "lcore too samll for new limxmem:", lcore, newlim,
                        "The integral blocks need a longer work array: " +
                            memory_remedy(memstat().length + newlim - lcore + 1));
    // The limit is a 4-byte word; a value it cannot hold, or a limit that
    // leaves no room for any block, would break the blocking silently.
    if (newlim < 1 || newlim > std::numeric_limits<std::int32_t>::max())
        fatalerr(1, "redefmem", "new limxmem out of range:", lcore, newlim);
    // The line is built before the assignment because it shows the old limit.
    const std::array<io::FmtValue, 4> line = {"  limxmem redefined:  old=", limxmem, "  new=", newlim};
    io::write_line(print_unit(), io::list_directed(line));
    io::flush_unit(6);
    limxmem = std::int32_t(newlim);
}

// Adds up buffer sizes by the number of sp shells, nlsh: p and q are counted in every case, r from
// one sp shell on, u from two on. The factor k covers the components of the task and is 1 for a
// code other than the two named.
std::int64_t lshmem(const BlockDesc& d, std::int64_t n, std::string_view task)
{
    const std::string_view code = task.substr(0, 4);
    const std::int64_t k = code == "shif" ? 6 : code == "forc" ? 10 : 1;
    // S(l + 1) = cumcomp(l): the components of the levels up to l.
    const std::int64_t ka = d.klvl[0], kb = d.klvl[1], kd = d.klvl[3];
    // Takes the larger of the bra and ket sizes, so that one buffer length serves either side.
    const std::int64_t p = std::max(d.ncbra, d.ncket) * std::max(cumcomp(kb), cumcomp(kd)) * n;
    const std::int64_t q = cumcomp(ka) * cumcomp(d.lmxbra) * d.ncket * n;
    if (d.nlsh == 0)
        return k * p + k * q;
    const std::int64_t r = cumcomp(ka) * cumcomp(kb) * cumcomp(d.lmxket) * n;
    if (d.nlsh == 1)
        return k * p + k * r + k * q;
    const std::int64_t u = cumcomp(d.lmxbra) * cumcomp(d.lmxket) * n;
    if (d.nlsh == 2)
        return 3 * k * p + 2 * k * r + k * q + k * u;
    const std::int64_t words = 3 * k * p + 2 * k * r + k * q + 4 * k * u;
    // The last buffers hold only rows, and their count follows the shift components but not the
    // factor 10 of "forc". For "shif" with n = 10 they add 120 words with three sp shells and 240
    // with four.
    const std::int64_t rows = code == "shif" ? 6 * n : n;
    return words + (d.nlsh == 3 ? 2 * rows : 4 * rows);
}

} // namespace zam
