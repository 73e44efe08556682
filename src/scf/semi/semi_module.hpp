// The semi card and the semi-empirical module: the option reader, the
// executor with its block of the work array, the module main, and the atom
// services that the semi-empirical initial guess shares.
#pragma once

#include "scf/semi/semi_scf.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// The options of the last semi card, read once by rdsemicard and handed to
// the SCF.
struct SemiCard {
    SemiScfOptions scf;
    int print_level = 2;
};
SemiCard& semi_card();

// Reads the card from the input unit and writes $print, $basis (the method)
// and, by the card's own uhfs, $uhf_singlet and $nbeta into <job>.control;
// the method as typed goes to the named text `semi`.
void rdsemicard(int inp);

// Runs the module on the molecule of the job files with at most free_words
// words of the work array.
void SEMIEMP(std::int64_t free_words);

// Element check and core removal: status 0 when the method admits every
// atom (and, for MINDO/3, has parameters for every pair of them), -1
// otherwise. The valence counts replace nalpha and nbeta; a closed shell
// (open_shell false) keeps nbeta 0.
int semival(std::string_view method, std::int64_t natoms, std::span<const int> zat, std::int64_t& nalpha,
            std::int64_t& nbeta, bool open_shell);

// Keeps, in order, the atoms whose nuclear charge is above 0.99 (names,
// atomic numbers, coordinate triples); natoms becomes their number. The
// charges themselves are not compacted.
void dropdummy(std::int64_t& natoms, std::span<std::string> names, std::span<int> zat, std::span<const double> charges,
               std::span<double> xyz);

// Atoms with atomic number above 2.
std::int64_t nheavy(std::int64_t natoms, std::span<const int> zat);

// Ghosts (nuclear charge below 0.99): heavy (Z >= 3) and light ones.
struct GhostCounts {
    std::int64_t heavy = 0;
    std::int64_t light = 0;
};
GhostCounts nghost(std::int64_t natoms, std::span<const int> zat, std::span<const double> charges);

} // namespace zam
