// Symmetry switch and function pairs (see sympairs.hpp). Owns the record
// of the pair-table blocks this module has taken.
#include "integrals/setup/sympairs.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "geometry/symsetup.hpp"
#include "integrals/setup/int_state.hpp"
#include "integrals/setup/symimages.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/neighbours.hpp"

#include <span>
#include <vector>

namespace zam {

namespace {

constexpr std::int64_t rows = 7;

// Blocks taken for pair tables, with the entries they hold, so that a reuse
// never writes a table into a block too small for it (a basis of more
// shells or functions than the one the block was taken for).
struct PairBlock {
    std::int64_t index = 0;
    std::int64_t entries = 0;
};

struct PairBlocks {
    std::vector<PairBlock> taken;

    bool holds(std::int64_t index, std::int64_t entries) const
    {
        for (const PairBlock& block : taken)
            if (block.index == index)
                return block.entries >= entries;
        return false;
    }
};

PairBlocks& pair_blocks()
{
    static PairBlocks blocks;
    return blocks;
}

std::int64_t take_block(std::int64_t entries)
{
    const std::int64_t index = getimem(entries);
    // A block released and taken again starts where an earlier one did.
    std::erase_if(pair_blocks().taken, [&](const PairBlock& block) { return block.index == index; });
    pair_blocks().taken.push_back({index, entries});
    return index;
}

std::int32_t as_param(std::int64_t index)
{
    if (index > INT32_MAX)
        fatalerr(1, "SymPairs", "work-array index beyond the parameter range", index, 0);
    return static_cast<std::int32_t>(index);
}

void set_count(std::int32_t count)
{
    symcnt().nsym = count;
    basdim().nsym = count;
    BlkSym& area = blksym();
    area.nsym = count;
    area.symfac = 1.0 / (static_cast<double>(count) + 1.0);
    setival("nsym", count);
}

} // namespace

// The count is saved from `symcnt`, which every geometry step sets; the copy
// in `basdim` is only filled once an integral task has been set up, and
// saving it before that would lose the symmetry for the rest of the run.
void symoff()
{
    setival("nsymC", symcnt().nsym);
    set_count(0);
}

void symon()
{
    set_count(igetival("nsymC"));
}

void SymPairs(int reuse)
{
    const std::int64_t ncs = igetival("ncs");
    const std::int64_t ncf = igetival("ncf");
    const std::int64_t nsh = igetival("nsh");
    const std::int64_t ibas = igetival("ibas");
    const std::int64_t ictr = igetival("ictr");
    int exists = 0;
    tstival("SymFunPr", exists);
    const std::int64_t fun_entries = rows * ncf;
    const std::int64_t shell_entries = rows * ncs;

    const BasdatTable basdat(work_span(ibas, basdat_words * nsh));
    const InxTable inx(i4view(ictr, inx_words * ncs));
    std::int64_t fun_index = 0;
    std::int64_t shell_index = 0;
    if (reuse != 0 && exists == 1) {
        fun_index = igetival("SymFunPr");
        shell_index = igetival("SymShPr");
        const std::int64_t na = igetival("na");
        UpdCoord(na, ncs, inx, nuctable(na), basdat);
    }
    if (!pair_blocks().holds(fun_index, fun_entries) || !pair_blocks().holds(shell_index, shell_entries)) {
        fun_index = take_block(fun_entries);
        shell_index = take_block(shell_entries);
        setival("SymFunPr", as_param(fun_index));
        setival("SymShPr", as_param(shell_index));
    }
    const I4View funtab = i4view(fun_index, fun_entries);
    const I4View shtab = i4view(shell_index, shell_entries);
    // Rows of operations not in use are never read; they are cleared all the
    // same, so that no table holds what an earlier basis left there.
    for (std::int64_t k = 1; k <= shell_entries; ++k)
        shtab.set(k, 0);
    for (std::int64_t k = 1; k <= fun_entries; ++k)
        funtab.set(k, 0);

    const SymCnt& sym = symcnt();
    if (sym.nsym == 0 || nsh == 0)
        return;
    const double t0 = 1000.0 * rgetrval("acc");
    const std::int64_t moved_index = getmem(basdat_words * nsh);
    const NucTable nuc = nuctable(igetival("na"));
    SymPairW(ncs, nsh, ncf, sym.nsym, sym.codes, nuc, basdat, work_span(moved_index, basdat_words * nsh), inx, funtab,
             shtab, t0);
    retmem(1);
}

} // namespace zam

