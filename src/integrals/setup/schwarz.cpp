// Schwarz pass (see schwarz.hpp). Shells, functions, quartets and label
// positions are 1-based.
#include "integrals/setup/schwarz.hpp"

#include "core/errors.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/setup/int_options.hpp"

#include <algorithm>
#include <cmath>

namespace zam {

// Runs calcint2 over the diagonal super-blocks, keeps the largest absolute integral of each
// quartet and stores it, weighted, for the shell pair. The size check comes before any change to
// intctl or the table.
void schwpass(const InxTable& inx, std::span<double> table, const I4View& labels, std::string_view code,
              const BlockStages& stages)
{
    IntCtl& ctl = intctl();
    const std::int64_t ncs = ctl.ncs;
    if (std::int64_t(table.size()) < ncs * ncs)
        fatalerr(1, "schwpass", "Schwarz table too short", std::int64_t(table.size()), ncs * ncs);
    ctl.screen = "fock";
    std::ranges::fill(table, 0.0);

    // A density of ones, with its maximum set to match, gives every shell pair the same weight.
    const std::int64_t idens = getmem(ncs * ncs);
    const std::span<double> dens = work_span(idens, ncs * ncs);
    std::ranges::fill(dens, 1.0);
    ctl.dens_max2 = 1.0;

    // Owner shell of every function; the labels name functions by their
    // offset (function number minus one).
    std::int64_t ncf = 0;
    for (std::int64_t shell = 1; shell <= ncs; ++shell)
        ncf = std::max<std::int64_t>(ncf, inx.get(shell, 10));
    // At least one element is reserved, even with no functions.
    const I4View owner = i4view(getimem(std::max<std::int64_t>(1, ncf)), std::max<std::int64_t>(1, ncf));
    for (std::int64_t shell = 1; shell <= ncs; ++shell)
        for (std::int64_t f = inx.get(shell, 11) + 1; f <= inx.get(shell, 10); ++f)
            owner.set(f, std::int32_t(shell));

    for (std::int64_t m = 1; m <= ctl.nbl2; ++m) {
        // This is the packed index of super-block (m, m); m = 3 gives 6.
        const std::int64_t s = m * (m + 1) / 2;
        std::int32_t more = 0;
        do {
            // A fresh copy for every call, so a change to it cannot carry over.
            std::string where(code);
            Calcint2Result result;
            std::int32_t iend = 0;
            calcint2(s, inx, schwarz_threshold, dens, where, labels, result, more, iend, stages);
            if (iend & 1)
                break;
            // In a do loop, continue goes to the test of `more`, so an empty part does not end the
            // super-block.
            if (result.ncomp < 1)
                continue;
            const std::int64_t nq = result.nq;
            const std::int64_t ng = result.ngc;
            const std::array<std::int64_t, 3> pos = labpos(nq, ng);
            std::int64_t nfun = 1;
            for (std::int64_t p = 0; p < 4; ++p)
                nfun *= labels.get(pos[1] + p);
            const std::int64_t slab = nq * result.ncomp;
            const std::span<const double> values = work_span(result.ibuf, slab * ng);
            for (std::int64_t q = 1; q <= nq; ++q) {
                // Each quartet has ng groups of four labels; the first group suffices to find its
                // shells, and its first two labels give i and j.
                const std::int64_t group = pos[0] + 4 * (q - 1) * ng;
                const std::int64_t i = owner.get(labels.get(group) + 1);
                const std::int64_t j = owner.get(labels.get(group + 1) + 1);
                double largest = 0.0;
                // Quartets run fastest, then functions, then contractions, hence the stride nq for
                // f and slab for c.
                for (std::int64_t c = 0; c < ng; ++c)
                    for (std::int64_t f = 0; f < nfun; ++f)
                        largest = std::max(largest, std::abs(values[std::size_t(c * slab + (q - 1) + nq * f)]));
                const double weighted = largest * (i == j ? 8.0 : 2.0);
                // Both triangles are filled, so lookups need no ordering of i and j. A largest
                // value of 0.5 becomes 4.0 for i = j and 1.0 otherwise.
                table[std::size_t((j - 1) * ncs + i - 1)] = weighted;
                table[std::size_t((i - 1) * ncs + j - 1)] = weighted;
            }
        } while (more & 1);
    }
    // Scaling waits until all entries are final, so each is multiplied exactly once.
    for (double& x : table)
        x *= schwarz_threshold;
    // Releases both reservations, the density and the owner table.
    retmem(2);
}

} // namespace zam
