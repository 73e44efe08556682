// Services that the derivative and response modules (forces, Hessian, NMR,
// polarizability, MP2 gradient) share at their start and end: getbasic
// loads the basis sizes into `basdim` and `memstatus` prints a module's
// closing text with the state of the work array.
#pragma once

#include <cstdint>
#include <string_view>

namespace zam {

// The free-position word of the basis-sizes area (the first work-array word
// a response step may use as unreserved scratch) and the position getbasic
// remembers between the calls of all modules.
struct FreePosition {
    std::int64_t free = 0;
    std::int64_t remembered = 0;
};

FreePosition& free_position();

// Loads lcore, nsym, na, ncf, ncs, ibas, inuc, nbf, nsh from the named
// parameters into basdim and returns ictr. mode 1: the first free word
// becomes the free position and is remembered; mode >= 2: a free word below
// the remembered one is raised to it by one request of the gap, left to the
// caller to release; mode <= 0: nothing more.
std::int32_t getbasic(std::int32_t mode);

// A line of 72 dashes, " Memory status:" with the text (A20), the open
// requests, marks, last used address, high water and pool length, 72 dashes.
void memstatus(std::string_view text);

} // namespace zam
