// Contraction-stage buffers (see memcontr.hpp). The reservation order is
// fixed: the selector releases them by count, in stack order.
#include "integrals/blocks/memcontr.hpp"

#include "core/errors.hpp"
#include "core/pool.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/blocksizes.hpp"

#include <algorithm>

namespace zam {

// Sizes and reserves the work-array buffers that a block's contraction stage runs on. memcontr
// reads the task code and angular sums from intblk(), so both must be set first, and records each
// getmem index in the one ContrBuffers that contrbufs() hands out. Each call overwrites the
// indices of the previous block, and the returned count tells the caller how many reservations to
// release.
ContrBuffers& contrbufs()
{
    static ContrBuffers state;
    return state;
}

std::int64_t memcontr(std::int64_t nq)
{
    if (nq < 0)
        fatalerr(1, "memcontr", "negative number of quartets", nq, 0);
    const IntBlk& blk = intblk();
    const BlockDesc& d = blk.desc;
    const std::string_view task = std::string_view(blk.where).substr(0, 4);
    std::array<std::int64_t, 15>& cbuf = contrbufs().cbuf;
    // Clears the indices of the previous block, so a slot this block does not reserve reads 1.
    cbuf.fill(1);

    std::int64_t f = 1;
    std::int64_t f2 = 1; // factor of the first two sizes
    if (task == "shif")
        f = f2 = 6;
    else if (task == "forc")
        f = f2 = 10;
    else if (task == "hess")
        f2 = 55;

    const std::int64_t sb = cumcomp(d.lsbra), sk = cumcomp(d.lsket);
    const std::int64_t cb = cumcomp(d.lmxbra), ck = cumcomp(d.lmxket);
    const std::int64_t c1 = cumcomp(d.klvl[0]), c2 = cumcomp(d.klvl[1]), c4 = cumcomp(d.klvl[3]);
    const std::int64_t nl = d.nlsh;
    // Taking both maxima lets slots 12 to 15 hold either the bra or the ket arrangement.
    const std::int64_t side = std::max(sb, sk) * std::max(c2, c4);

    auto slot = [&](int i) -> std::int64_t& { return cbuf[std::size_t(i - 1)]; };
    std::int64_t count = 0;
    auto reserve = [&](int i, std::int64_t words) {
        slot(i) = getmem(words);
        ++count;
    };

    reserve(12, nq * f2 * side);
    reserve(9, nq * f2 * c1 * cb * sk);
    if (nl >= 1) {
        reserve(13, nq * f * side);
        reserve(10, nq * f * c1 * c2 * ck);
    }
    if (nl >= 2) {
        reserve(14, nq * f * side);
        reserve(15, nq * f * side);
        reserve(11, nq * f * c1 * c2 * ck);
        if (nl == 2) {
            reserve(1, nq * f * cb * ck);
            // With two sp shells the four pair slots share one reservation, counted once: 2 + 2 +
            // 3 + 1 = 8.
            slot(2) = slot(3) = slot(4) = slot(1);
        } else {
            for (int i = 1; i <= 4; ++i)
                reserve(i, nq * f * cb * ck);
        }
    }
    if (nl >= 3) {
        const std::int64_t m = nq * f;
        if (nl == 3) {
            reserve(5, m * ck);
            reserve(7, m * cb);
            // Three sp shells need one buffer per side, so 5 and 6 coincide, as do 7 and 8.
            slot(6) = slot(5);
            slot(8) = slot(7);
        } else {
            reserve(5, m * ck);
            reserve(6, m * ck);
            reserve(7, m * cb);
            reserve(8, m * cb);
        }
    }
    return count;
}

} // namespace zam
