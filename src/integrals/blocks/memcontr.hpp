// Buffers of the contraction stage of a general quartet block: after the
// primitive loops the general selector reserves them with memcontr, runs
// the contraction, derivative or GIAO and ordering stages on them, and
// gives them back in stack order.
#pragma once

#include <array>
#include <cstdint>

namespace zam {

// Work-array indices (1-based words) of the contraction-stage buffers of
// the block in progress (module-wide). A slot not reserved by the last
// memcontr holds 1, or the index of the reserved slot it shares. Slots:
// 1-4 ibtr13, ibtr14, ibtr23, ibtr24; 5-8 ibtr123, ibtr124, ibtr134,
// ibtr234; 9 ibtrb; 10 ibtr3; 11 ibtr4; 12 ibtrk; 13 ibtw3; 14 ibtw4;
// 15 ibtw34.
struct ContrBuffers {
    std::array<std::int64_t, 15> cbuf{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}; // [i - 1] is cbuf(i)
};

ContrBuffers& contrbufs();

// Reserves the contraction-stage buffers of a block of nq quartets, sized
// from the block descriptors and the task code of intblk(), and returns the
// number of reservations (2, 4, 8, 13, 15 for 0..4 sp shells). A negative
// nq is fatal.
std::int64_t memcontr(std::int64_t nq);

} // namespace zam
