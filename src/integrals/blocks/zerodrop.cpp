// Zeroing of screened quartets (see zerodrop.hpp). Reads the block
// descriptors and the kernel buffers of intblk().
#include "integrals/blocks/zerodrop.hpp"

#include "core/errors.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/blockdesc.hpp"

#include <algorithm>
#include <string_view>

namespace zam {

namespace {

// One table of zerodrop and the component ranges to clear. Every table's
// bra index runs up to the last bra component cleared, which is therefore
// also its extent.
struct Table {
    // Start of the table in the work array, as work_span takes it. The call sites fill the struct
    // by position, so the order index, bra range, ket range is part of its use.
    std::int64_t index = 1;
    // Both ranges default to empty (1 to 0), which clear_table skips.
    std::int64_t jlo = 1, jhi = 0;
    std::int64_t ilo = 1, ihi = 0;
};

// Upper bounds double as dimensions: jhi is the stride between ket components, so it must be the
// table's full bra extent. jlo and ilo only choose where clearing starts.
void clear_table(const Table& t, std::int64_t nbls, std::int64_t ndrop, std::int64_t ngcq, const I4View& drop)
{
    // Leaves before work_span, so an empty range never requests a span of zero or negative length.
    if (t.ihi < t.ilo || t.jhi < t.jlo || ndrop == 0)
        return;
    const std::int64_t length = ngcq * nbls * t.jhi * t.ihi;
    zerolst4(nbls, ndrop, ngcq, drop, work_span(t.index, length), t.jhi, t.ihi, t.jlo, t.ilo);
}

} // namespace

// Writes the numbers of 1..n absent from list to out, in ascending order: n = 5 with list {4, 2}
// gives {1, 3, 5}. No count is returned, so the caller must already know it. Repeated entries in
// list do no harm, as they set the same mark.
void complist(std::int64_t n, std::int64_t m, const I4View& list, const I4View& out, const I4View& marks)
{
    for (std::int64_t j = 1; j <= n; ++j)
        marks.set(j, 0);
    for (std::int64_t s = 1; s <= m; ++s) {
        const std::int64_t q = list.get(s);
        // Checked before q is used as an index into marks, which has n entries.
        if (q < 1 || q > n)
            fatalerr(1, "complist", "quartet number out of range", q, n);
        marks.set(q, 1);
    }
    std::int64_t k = 0;
    for (std::int64_t j = 1; j <= n; ++j)
        if (marks.get(j) != 1)
            out.set(++k, std::int32_t(j));
}

// The table is laid out (c, n, jhi, ihi), first index fastest. With c = 2, n = 10 and jhi = 3, the
// column j = 1, i = 2 starts at word 60, and quartet 4 occupies words 66 and 67 there.
void zerolst4(std::int64_t n, std::int64_t cnt, std::int64_t c, const I4View& list, std::span<double> table,
              std::int64_t jhi, std::int64_t ihi, std::int64_t jlo, std::int64_t ilo)
{
    if (cnt < 1 || ihi < ilo || jhi < jlo)
        return;
    if (c < 1 || jlo < 1 || ilo < 1)
        fatalerr(1, "zerolst4", " bad slot size or component range", c, std::min(jlo, ilo));
    const std::int64_t slab = c * n;
    // The needed size reduces to ihi * jhi * slab, the end of the last column, whatever the lower
    // bounds are.
    if (std::int64_t(table.size()) < ((ihi - 1) * jhi + jhi) * slab)
        fatalerr(1, "zerolst4", " table too short", ((ihi - 1) * jhi + jhi) * slab, std::int64_t(table.size()));
    // One pass over the list ahead of the stores lets the loops below reuse it for each column
    // without testing it again.
    for (std::int64_t k = 1; k <= cnt; ++k)
        if (list.get(k) < 1 || list.get(k) > n)
            fatalerr(1, "zerolst4", " quartet number out of range", list.get(k), n);
    for (std::int64_t i = ilo; i <= ihi; ++i)
        for (std::int64_t j = jlo; j <= jhi; ++j) {
            double* const column = table.data() + ((i - 1) * jhi + (j - 1)) * slab;
            // Slots of one word (no general contraction) are stored
            // directly: a call per word would cost more than the word.
            if (c == 1) {
                for (std::int64_t k = 1; k <= cnt; ++k)
                    column[list.get(k) - 1] = 0.0;
            } else {
                for (std::int64_t k = 1; k <= cnt; ++k)
                    std::fill_n(column + (list.get(k) - 1) * c, c, 0.0);
            }
        }
}

// Turns the kept list into its complement and clears those slots in each table the block's
// descriptors select. ndrop must equal nbls minus the number of distinct kept quartets, because it
// sets how many entries of drop are read.
void zerodrop(std::int64_t nbls, std::int64_t nkept, std::int64_t ndrop, std::int64_t ncbra, std::int64_t ncket,
              std::int64_t ipkeep, std::int64_t ngcq, std::int64_t igbuf)
{
    const IntBlk& blk = intblk();
    const BlockDesc& d = blk.desc;
    const KernelBuffers& b = blk.buf;
    // The segmented contraction of a "fock" block clears the dropped
    // quartets of every table it writes in its first store (sgacc1,
    // contfock2, contlsh1/2), where it passes over each column anyway.
    if (ngcq == 1 && d.lstot > 2 && std::string_view(blk.where).substr(0, 4) == "fock")
        return;

    // drop is taken before marks, so the retmem(1) after complist gives back marks while drop
    // stays in use. Each later exit needs its own retmem(1) for drop.
    const std::int64_t idrop = getmem(nbls);
    const std::int64_t imarks = getmem(nbls);
    const I4View drop = i4view(idrop, nbls);
    // With nkept = 0 the view still has length one, but complist reads none of it and lists all
    // nbls quartets as dropped.
    complist(nbls, nkept, i4view(ipkeep, std::max<std::int64_t>(nkept, 1)), drop, i4view(imarks, nbls));
    retmem(1);

    // General contraction (ngcq of 2 or more) selects igbuf at any level; otherwise the level sum
    // decides between the two buffers.
    const std::int64_t main = ngcq >= 2 ? igbuf : d.lstot <= 2 ? b.contrbuf : b.ibsum;
    if (d.lstot <= 2) {
        // A low-level block's table is (ngcq, nbls, ncrtq): one component index.
        clear_table({main, 1, 1, 1, d.ncrtq}, nbls, ndrop, ngcq, drop);
        retmem(1);
        return;
    }
    // Components up to the ioffd offsets are left as they are but still count in the stride: with
    // an offset of 4 and ncbra = 10, bra components 5 to 10 are cleared in columns spaced by 10.
    clear_table({main, ioffd(d.lmxbra) + 1, ncbra, ioffd(d.lmxket) + 1, ncket}, nbls, ndrop, ngcq, drop);

    // The nlsh tests are cumulative, so a block with nlsh = 3 passes through the first three
    // groups. A value of 3 in lpbra or lpket selects both tables of that side here, and their
    // combined table once nlsh reaches 2.
    if (d.nlsh >= 1) {
        if (d.lpbra == 1 || d.lpbra == 3)
            clear_table({b.ibsp1, d.ifbra, b.nspbra, d.ifket, ncket}, nbls, ndrop, ngcq, drop);
        if (d.lpbra == 2 || d.lpbra == 3)
            clear_table({b.ibsp2, d.ifbra, b.nspbra, d.ifket, ncket}, nbls, ndrop, ngcq, drop);
        if (d.lpket == 1 || d.lpket == 3)
            clear_table({b.ibsp3, d.ifbra, ncbra, d.ifket, b.nspket}, nbls, ndrop, ngcq, drop);
        if (d.lpket == 2 || d.lpket == 3)
            clear_table({b.ibsp4, d.ifbra, ncbra, d.ifket, b.nspket}, nbls, ndrop, ngcq, drop);
    }
    if (d.nlsh >= 2) {
        if (d.lpbra == 3)
            clear_table({b.ibsp12, d.ifbra, b.nsp12, d.ifket, ncket}, nbls, ndrop, ngcq, drop);
        if (d.lpket == 3)
            clear_table({b.ibsp34, d.ifbra, ncbra, d.ifket, b.nsp34}, nbls, ndrop, ngcq, drop);
        if (d.lsp13 == 1)
            clear_table({b.ibsp13, d.ifbra, b.nspbra, d.ifket, b.nspket}, nbls, ndrop, ngcq, drop);
        if (d.lsp14 == 1)
            clear_table({b.ibsp14, d.ifbra, b.nspbra, d.ifket, b.nspket}, nbls, ndrop, ngcq, drop);
        if (d.lsp23 == 1)
            clear_table({b.ibsp23, d.ifbra, b.nspbra, d.ifket, b.nspket}, nbls, ndrop, ngcq, drop);
        if (d.lsp24 == 1)
            clear_table({b.ibsp24, d.ifbra, b.nspbra, d.ifket, b.nspket}, nbls, ndrop, ngcq, drop);
    }
    // Both ranges start at 1 from here on, so the dropped quartets are cleared in every component
    // of these tables.
    if (d.nlsh >= 3) {
        if (d.lsp123 == 1)
            clear_table({b.ibsp123, 1, b.nspmax, 1, b.nsp3}, nbls, ndrop, ngcq, drop);
        if (d.lsp124 == 1)
            clear_table({b.ibsp124, 1, b.nspmax, 1, b.nsp3}, nbls, ndrop, ngcq, drop);
        if (d.lsp134 == 1)
            clear_table({b.ibsp134, 1, b.nsp3, 1, b.nspmax}, nbls, ndrop, ngcq, drop);
        if (d.lsp234 == 1)
            clear_table({b.ibsp234, 1, b.nsp3, 1, b.nspmax}, nbls, ndrop, ngcq, drop);
    }
    if (d.nlsh >= 4 && d.lspcase == 16)
        clear_table({b.ibsp1234, 1, b.nsp4, 1, b.nsp4}, nbls, ndrop, ngcq, drop);
    retmem(1);
}

} // namespace zam
