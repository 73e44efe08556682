// Integral buffers of a quartet block, reserved before its primitive loops:
// the block's result buffer `contrbuf`, the primitive buffer `primbuf` and,
// for blocks that need the recursion, the sp-shell buffers and the three
// recursion buffers. Sizes follow the block descriptors of intblk().desc
// and the task code intblk().where.
//
// contrbuf and primbuf go to intblk().buf; the other indices, the transfer
// ranges and the sp multipliers to recbufs(). A slot the call does not
// reserve holds 1. Work-array indices are 1-based.
#pragma once

#include <array>
#include <cstdint>

namespace zam {

// Module-wide: the buffers of the block in progress besides contrbuf and
// primbuf.
struct RecBuffers {
    std::array<std::int64_t, 3> recbuf{1, 1, 1};
    std::array<std::int64_t, 15> lsbuf{}; // lsbuf[0] is slot 1
    std::array<std::int64_t, 3> trfdim{};
    std::array<std::int64_t, 4> lsmult{1, 1, 1, 1};
};

RecBuffers& recbufs();

struct MemRecurResult {
    std::int64_t levels = 1;     // total level count M (1 for a block with M <= 2)
    std::int64_t components = 1; // cumcomp(M)
    std::int64_t transfer = 1;   // words per quartet of the transfer stage
    std::int64_t count = 0;      // reservations the caller releases (contrbuf not among them)
};

// Reserves the buffers of a block of nq quartets. contrbuf is reserved
// first and stays when the caller releases `count` reservations.
MemRecurResult memrecur(std::int64_t nq);

} // namespace zam
