// The stage table of the block driver (see blkstages.hpp) and the quartet
// filter of the GIAO task.
#include "integrals/blocks/blkstages.hpp"

#include "core/nuctable.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <array>
#include <span>

namespace zam {

const BlockStages& block_stages()
{
    static constexpr BlockStages stages{pairdat1, pairdat2, lowsel1, lowsel2,
                                        gensel1,  gensel2,  giaoxpr, skip1cen};
    return stages;
}

void giaoxpr(const QuartetFilterArgs& a)
{
    const IntBlk& blk = intblk();
    const IntTask& task = inttask();
    const NucTable nuc(work_span(task.inuc, nuc_record_words * task.na));
    const bool triangle = a.nketblk == 0;
    const I4View flagb = i4view(a.bramarks, a.nbra);
    const I4View flagk = i4view(a.ketmarks, a.nket);
    const std::span<double> crossb = work_span(blk.giaobra, 3 * a.nbra);
    const std::span<double> crossk = work_span(blk.giaoket, 3 * a.nket);
    // Flag 1: both shells of the pair on one atom, 2 otherwise; the cross
    // product A x B of the two centres, as three runs of n.
    const auto pair_data = [&](std::int32_t pair, std::int64_t p, std::int64_t n, const I4View& flag,
                               std::span<double> cross) {
        const std::int32_t atom1 = a.inx.get(a.blocks.pairsh1.get(pair), 2);
        const std::int32_t atom2 = a.inx.get(a.blocks.pairsh2.get(pair), 2);
        flag.set(p, atom1 == atom2 ? 1 : 2);
        const std::array<double, 3> A = nuc.xyz(atom1), B = nuc.xyz(atom2);
        cross[std::size_t(p - 1)] = A[1] * B[2] - A[2] * B[1];
        cross[std::size_t(p - 1 + n)] = A[2] * B[0] - A[0] * B[2];
        cross[std::size_t(p - 1 + 2 * n)] = A[0] * B[1] - A[1] * B[0];
    };
    for (std::int64_t i = 1; i <= a.nbra; ++i)
        pair_data(a.blocks.pair(a.e, a.g + i - 1), i, a.nbra, flagb, crossb);
    if (triangle) {
        for (std::int64_t k = 1; k <= a.nket; ++k) {
            flagk.set(k, flagb.get(k));
            for (std::int64_t c = 0; c < 3; ++c)
                crossk[std::size_t(k - 1 + c * a.nket)] = crossb[std::size_t(k - 1 + c * a.nbra)];
        }
    } else {
        for (std::int64_t k = 1; k <= a.nket; ++k)
            pair_data(a.blocks.pair(a.f, a.k1 + k - 1), k, a.nket, flagk, crossk);
    }
    // A quartet of two one-centre pairs has no field derivative: each pair's
    // term vanishes with its own (A - B) and A x B.
    std::int64_t q = 1;
    for (std::int64_t j = 1; j <= a.nbra; ++j) {
        const std::int64_t kmax = triangle ? j : a.nket;
        for (std::int64_t k = 1; k <= kmax; ++k, ++q)
            if (flagb.get(j) == 1 && flagk.get(k) == 1)
                a.flags.set(q, 0);
    }
}

} // namespace zam
