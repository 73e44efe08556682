// Block descriptors (see blockdesc.hpp). Writes the descriptor fields of
// intblk(); positions are 1..4 in the comments, 0..3 as array indices.
#include "integrals/blocks/blockdesc.hpp"

#include "core/errors.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/setup/pairblocks.hpp"

#include <algorithm>

namespace zam {

namespace {

constexpr std::int32_t sp_class = 3;

// Compares the first four characters only, so a longer code such as "forc2" counts as "forc",
// while one shorter than four characters matches no code.
bool task_is(std::string_view task, std::string_view code)
{
    return task.substr(0, 4) == code;
}

// Task raise of each level sum.
std::int32_t level_raise(std::string_view task)
{
    if (task_is(task, "shif") || task_is(task, "forc"))
        return 1;
    if (task_is(task, "hess"))
        return 2;
    return 0;
}

} // namespace

// The guard keeps cumcomp from being asked for level 0. For n = 3 the result is cumcomp(2) = 4,
// the s and the three p components in front of the first d component.
std::int64_t ioffd(std::int64_t n)
{
    return n <= 1 ? 0 : cumcomp(n - 1);
}

void blkshells(const InxTable& inx, const I4View& pairsh1, const I4View& pairsh2, std::int64_t ibra,
               std::int64_t iket)
{
    BlockDesc& d = intblk().desc;
    const std::array<std::int64_t, 4> shells = {pairsh1.get(ibra), pairsh2.get(ibra), pairsh1.get(iket),
                                                pairsh2.get(iket)};
    // The descriptor is shared and outlives the block, so the running product must restart at 1.
    d.ngcq = 1;
    for (std::size_t p = 0; p < 4; ++p) {
        const std::int64_t s = shells[p];
        d.ktype[p] = inx.get(s, 12);
        d.kclass[p] = angclass(d.ktype[p]);
        d.kfun[p] = inx.get(s, 3);
        d.kcart[p] = class_components(d.kclass[p]);
        d.kgcx[p] = inx.get(s, 4);
        d.kgc[p] = d.kgcx[p] + 1;
        d.kprim[p] = std::int64_t(inx.get(s, 5)) - inx.get(s, 1);
        d.ngcq *= d.kgc[p];
    }
    d.nppbra = d.kprim[0] * d.kprim[1];
    d.nppket = d.kprim[2] * d.kprim[3];
}

// Works from the classes passed in, not from the kclass that blkshells stored, so the caller must
// keep the two in step.
void blkdims(const Pos4& classes, std::string_view task)
{
    for (const std::int32_t c : classes)
        if (c < 1 || c > 8)
            fatalerr(1, "blkdims", "angular class out of range", c, 0);
    BlockDesc& d = intblk().desc;
    for (std::size_t p = 0; p < 4; ++p) {
        d.klvl[p] = class_level(classes[p]);
        d.ncrt[p] = class_components(classes[p]);
    }
    const std::int32_t raise = level_raise(task);
    // A d shell (level 3) with a p shell (level 2) gives 3 + 2 - 1 = 4; under "forc" this becomes
    // 5, and ncbra = cumcomp(5) = 35.
    d.lsbra = d.klvl[0] + d.klvl[1] - 1 + raise;
    d.lsket = d.klvl[2] + d.klvl[3] - 1 + raise;
    d.ncrtq = std::int64_t(d.ncrt[0]) * d.ncrt[1] * d.ncrt[2] * d.ncrt[3];
    d.lstot = d.lsbra + d.lsket - 1;
    d.ncbra = cumcomp(d.lsbra);
    d.ncket = cumcomp(d.lsket);
    d.lsbra1 = d.lsbra + 1;
    d.lsket1 = d.lsket + 1;

    d.lmxbra = std::max(d.klvl[0], d.klvl[1]);
    d.lmxbra1 = d.lmxbra + 1;
    d.lmxket = std::max(d.klvl[2], d.klvl[3]);
    d.lmxket1 = d.lmxket + 1;
    // Starts at the highest degree of the larger shell: lmxbra = 3 gives 4 + 1 = 5. The sp
    // branches below may move it back to 1, so they must come later.
    d.ifbra = ioffd(d.lmxbra) + 1;
    d.ifket = ioffd(d.lmxket) + 1;

    // The branches below only set flags or add to counts, so values from the previous block have
    // to be cleared first.
    d.lsp13 = d.lsp14 = d.lsp23 = d.lsp24 = 0;
    d.lsp123 = d.lsp124 = d.lsp134 = d.lsp234 = 0;
    d.nlsh = 0;
    d.lpbra = 0;
    d.lpket = 0;
    const auto sp = [&](std::size_t p) { return classes[p] == sp_class; };
    // An sp shell paired with an s, p or sp shell needs the components from
    // the s part on, since its s part lowers the pair's highest degree.
    if (sp(0)) {
        ++d.nlsh;
        d.lpbra += 1;
        if (classes[1] <= sp_class)
            d.ifbra = 1;
        d.lsp13 = sp(2) ? 1 : 0;
        d.lsp14 = sp(3) ? 1 : 0;
    }
    if (sp(1)) {
        ++d.nlsh;
        d.lpbra += 2;
        if (classes[0] <= sp_class)
            d.ifbra = 1;
        d.lsp23 = sp(2) ? 1 : 0;
        d.lsp24 = sp(3) ? 1 : 0;
    }
    if (sp(2)) {
        ++d.nlsh;
        d.lpket += 1;
        if (classes[3] <= sp_class)
            d.ifket = 1;
        // Relies on lpbra being final, hence the bra positions are handled before the ket.
        d.lsp123 = d.lpbra == 3 ? 1 : 0;
    }
    if (sp(3)) {
        ++d.nlsh;
        d.lpket += 2;
        if (classes[2] <= sp_class)
            d.ifket = 1;
        d.lsp124 = d.lpbra == 3 ? 1 : 0;
        // Position 4 is sp here, so the pair flag of 1 and 3 already decides the triple.
        d.lsp134 = d.lsp13;
        d.lsp234 = d.lsp23;
    }

    switch (d.nlsh) {
    case 0:
        d.lspcase = 1;
        break;
    case 1:
        d.lspcase = sp(0) ? 2 : sp(1) ? 3 : sp(2) ? 4 : 5;
        break;
    case 2:
        if (d.lpbra == 3)
            d.lspcase = 6;
        else if (d.lpket == 3)
            d.lspcase = 7;
        else
            d.lspcase = d.lsp13 ? 8 : d.lsp14 ? 9 : d.lsp23 ? 10 : 11;
        break;
    case 3:
        // With exactly three sp shells just one triple flag is set. For positions 2, 3 and 4,
        // lpbra is 2 and lsp13 is 0, which leaves case 15.
        d.lspcase = d.lsp123 ? 12 : d.lsp124 ? 13 : d.lsp134 ? 14 : 15;
        break;
    default:
        d.lspcase = 16;
        break;
    }
}

// The lowering is cumulative, so a second call lowers again. After a "forc" block, lshift(1, 1)
// takes lsbra from 5 to 4, ncbra from 35 to 20, and lstot down by 2.
void lshift(std::int32_t d1, std::int32_t d2)
{
    BlockDesc& d = intblk().desc;
    d.lsbra -= d1;
    d.lsket -= d2;
    d.lstot = d.lsbra + d.lsket - 1;
    d.ncbra = cumcomp(d.lsbra);
    d.ncket = cumcomp(d.lsket);
    d.lsbra1 = d.lsbra + 1;
    d.lsket1 = d.lsket + 1;
}

} // namespace zam
