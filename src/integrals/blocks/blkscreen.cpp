// Per-block screening data and symmetry factors (see blkscreen.hpp).
// Reads the threshold and the overall density maximum of intctl, the task
// codes and descriptors of intblk(); keeps no state.
#include "integrals/blocks/blkscreen.hpp"

#include "core/params.hpp"
#include "core/vectors.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/blocksizes.hpp"
#include "integrals/setup/int_options.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

namespace {

// Only the first four characters count, so a longer task code that begins with "sch1" is a Schwarz
// pass too.
bool schwarz_pass()
{
    return intblk().where0.substr(0, 4) == "sch1";
}

std::int64_t row_length(std::int64_t row, std::int64_t nket, std::int64_t nketblk)
{
    return nketblk == 0 ? row : nket;
}

} // namespace

bool schwblk(std::span<const double> schwarz, std::int64_t ncs, std::int64_t ij, std::int64_t kl)
{
    const PackedIndex bra = unpackij(ij);
    const PackedIndex ket = unpackij(kl);
    // The table index is zero-based with the second shell as the column: for ncs = 10, the pair (i
    // = 3, j = 2) reads element 1 * 10 + 2 = 12.
    const double x_ij = schwarz[std::size_t((bra.j - 1) * ncs + bra.i - 1)];
    const double x_kl = schwarz[std::size_t((ket.j - 1) * ncs + ket.i - 1)];
    setrval("x_ij_ij", x_ij);
    setrval("x_kl_kl", x_kl);
    const IntCtl& ctl = intctl();
    // Both sides are squares, so no root is taken. The comparison is strict: a block exactly at
    // the threshold is kept.
    return ctl.thrint * ctl.thrint > ctl.dens_max2 * x_ij * x_kl;
}

void schwdiag(const PairBlocks& blocks, std::int64_t e, std::int64_t g, std::int64_t h, const I4View& flags)
{
    // n must advance for every (p, q), cleared or not, to stay in step with the row-by-row
    // numbering. With g = 3, the quartet p = 5, q = 4 follows rows of 1 and 2 columns and gets n =
    // 5.
    std::int64_t n = 0;
    for (std::int64_t p = g; p <= h; ++p) {
        const std::int32_t bra = blocks.pair(e, p);
        for (std::int64_t q = g; q <= p; ++q) {
            ++n;
            // Shells are compared, not positions. Flags are only ever cleared here, so the kept
            // quartets retain the value they had on entry.
            const std::int32_t ket = blocks.pair(e, q);
            if (blocks.pairsh1.get(ket) != blocks.pairsh1.get(bra) ||
                blocks.pairsh2.get(ket) != blocks.pairsh2.get(bra))
                flags.set(n, 0);
        }
    }
}

void dmx_big(std::span<double> weights)
{
    // A Schwarz pass must screen nothing: a weight this large keeps every
    // primitive quartet of the (ij|ij) integrals.
    constexpr double weight = 1.0e6;
    std::fill(weights.begin(), weights.end(), weight);
    setrval("dmx_over", weight);
}

void dmxket(std::int64_t nket, std::int64_t hket, std::span<const double> estimates, std::span<double> bounds)
{
    // Reads the value that dmx_big publishes in a Schwarz pass; it has to be set before this call.
    const double dmx_over = rgetrval("dmx_over");
    for (std::int64_t m = 0; m < hket; ++m) {
        double top = 0.0;
        const auto column = estimates.subspan(std::size_t(m * nket), std::size_t(nket));
        for (const double e : column)
            top = std::max(top, e);
        bounds[std::size_t(m)] = dmx_over * top;
    }
}

void symjump(const I4View& flags, std::int64_t nbra, std::int64_t nket, std::int64_t nketblk, const I4View& jump)
{
    if (schwarz_pass()) {
        for (std::int64_t i = 1; i <= nbra; ++i)
            jump.set(i, 0);
        return;
    }
    // n is the number of quartets in the rows before i. In a triangle, row 4 starts after 1 + 2 +
    // 3 = 6 of them.
    std::int64_t n = 0;
    for (std::int64_t i = 1; i <= nbra; ++i) {
        const std::int64_t columns = row_length(i, nket, nketblk);
        std::int32_t entry = -1;
        for (std::int64_t c = 1; c <= columns; ++c)
            if (flags.get(n + c) > 0) {
                entry = 0;
                break;
            }
        jump.set(i, entry);
        // Advances by the whole row even when the scan stopped early, or the next row would read
        // the wrong flags.
        n += columns;
    }
}

void symfacr(const I4View& flags, std::int64_t nbra, std::int64_t nket, std::int64_t nketblk, double symfac,
             std::span<double> factors)
{
    // A triangle of 4 rows holds 4 * 5 / 2 = 10 quartets; nket is not used for it.
    const std::int64_t count = nketblk == 0 ? nbra * (nbra + 1) / 2 : nbra * nket;
    const bool pass = schwarz_pass();
    for (std::int64_t n = 1; n <= count; ++n) {
        const std::int32_t flag = flags.get(n);
        if (flag > 0)
            factors[std::size_t(n - 1)] = pass ? 1.0 : double(flag) * symfac;
    }
}

bool stabtest(std::string_view task)
{
    if (igetival("stab") == 1)
        return true;
    const BlockDesc& d = intblk().desc;
    const std::string_view code = task.substr(0, 4);
    // The derivative codes lower both measures before the size test: with lsbra = 7 and lsket = 9,
    // m is 6 for a plain task, 5 for "forc" and 4 for "hess".
    std::int64_t level = d.lstot;
    std::int64_t m = std::min(d.lsbra, d.lsket) - 1;
    double digits = 15.0;
    if (code == "shif" || code == "forc") {
        level = d.lstot - 2;
        m = std::min(d.lsbra, d.lsket) - 2;
        digits = 14.0;
    } else if (code == "hess") {
        level = d.lstot - 4;
        m = std::min(d.lsbra, d.lsket) - 3;
        digits = 13.0;
    }
    const std::int32_t top_level = *std::max_element(d.klvl.begin(), d.klvl.end());
    // Small blocks return here, before the named reals below are looked up.
    if (level <= 4 || top_level <= 2 || m <= 1)
        return true;
    // Decimal digits of the 15 of a double that the threshold leaves over.
    const auto kept = std::max<std::int64_t>(0, std::int64_t(std::trunc(digits + std::log10(intctl().thrint))));
    // Equal level sums take the second choice, boamax with rcpdmax.
    const bool bra_lower = d.lsbra < d.lsket;
    const double x = bra_lower ? rgetrval("docmax") : rgetrval("boamax");
    const double y = bra_lower ? rgetrval("rapbmax") : rgetrval("rcpdmax");
    return digloss(x, y, m) <= kept;
}

} // namespace zam
