// The worker of the prop card's task-layer step (para_prop): PROPMAIN with
// the job's dimensions and its part of the work array.
#pragma once

#include "properties/nucprop/nucprop.hpp"

#include <cstdint>

namespace zam {

// What PROPERTY hands to PROPMAIN: the dimensions it read and the block it
// reserved (words first .. first + words - 1 of the work array).
struct PropJob {
    std::int64_t natoms = 0;
    std::int64_t nalpha = 0;
    std::int64_t nbeta = 0;
    bool closed = true;
    std::int64_t ncf = 0;
    std::int64_t ncs = 0;
    std::int64_t nprim = 0;
    PropGrid grid;
    std::int64_t first = 0;
    std::int64_t words = 0;
    std::int64_t ntrans = 1; // operations of <job>.sym
};

// Reads the molecule, basis and orbitals, computes the requested
// properties at every nucleus and prints their tables.
void PROPMAIN(const PropJob& job);

} // namespace zam
