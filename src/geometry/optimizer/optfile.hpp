// The opti card and the optimizer options file <job>.opt: the card reader
// preopt, which turns the card's options and the data groups behind it into
// the file on the first pass of the loop; the option reader RdOPTIM, which
// fills the options record optopt; the set-up reader RdOPTDIM, which counts
// the data lines; and the pair count NumPAIRS of the cluster estimate.
//
// optopt: 30 integers, entry k at index k - 1; reals stored as integers of
// the value times a fixed power of ten (rounded, halves away from zero).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zam {

using OptOptions = std::array<std::int32_t, 30>;

// Entries of optopt (1-based numbers as index k - 1).
namespace optw {
inline constexpr std::size_t coord = 0;      // 0 Cartesian, 1 internal, 2 Z-matrix, -1 not given
inline constexpr std::size_t regen = 1;      // $regenerate
inline constexpr std::size_t contype = 2;    // $contype
inline constexpr std::size_t screen = 3;     // always 1
inline constexpr std::size_t ts = 4;         // $transition_state
inline constexpr std::size_t mode = 5;       // $mode
inline constexpr std::size_t gdiis = 6;      // $gdiis
inline constexpr std::size_t gtol = 7;       // x 10^6
inline constexpr std::size_t dtol = 8;       // x 10^6
inline constexpr std::size_t etol = 9;       // x 10^8
inline constexpr std::size_t stol = 10;      // x 10^3
inline constexpr std::size_t stepsize = 11;  // x 10^3
inline constexpr std::size_t hessian = 13;   // $hessian
inline constexpr std::size_t update = 14;    // $update
inline constexpr std::size_t project = 15;   // $project
inline constexpr std::size_t gradterm = 16;  // $gradterm
inline constexpr std::size_t optcycle = 17;  // $optcycle
inline constexpr std::size_t ctol = 18;      // x 10^6
inline constexpr std::size_t linear = 19;    // degrees
inline constexpr std::size_t bskal = 20;     // x 10^3
inline constexpr std::size_t notors = 21;    // $notors
inline constexpr std::size_t qmmm = 22;      // $qmmm
inline constexpr std::size_t backtrans = 24; // $backtrans
inline constexpr std::size_t cutoff = 25;    // x 10^6 (angstrom)
inline constexpr std::size_t hcnvrt = 26;    // $hcnvrt
inline constexpr std::size_t coordtype = 27; // 0 molecule, 1 surface, 2 cluster
inline constexpr std::size_t print = 28;     // $print
} // namespace optw

// The options record as RdOPTIM starts it.
OptOptions default_optopt();

// The cards an optimization's checkpoint records: those of the loop (the
// method the energies come from) and those before it that set up the
// surface they compute on (cards_before_loop).
struct OptLoopCards {
    std::string loop;
    std::string surface;
};

// Reader of the opti card on pass npass (0 the first) of the loop over natoms
// atoms; the deck unit stands at the card line. Publishes isumscf 1 on every
// pass; on the first pass writes <job>.opt, publishes nprim and returns the
// loop's cards (nothing on later passes). The deck is left at the first line
// behind the card and its data groups.
std::optional<OptLoopCards> preopt(int unit, std::int64_t npass, std::int64_t natoms);

// optopt from <job>.opt; the defaults when the file cannot be opened.
void RdOPTIM(OptOptions& optopt);

// The set-up counts of <job>.opt. The lines of a $surface section are kept
// apart from the $fix lines: the two sections are read by different readers.
struct OptDims {
    std::int32_t coord = -1;
    std::int32_t regen = 0;
    std::int32_t coordtype = 0;
    std::int64_t nfix = 0;
    std::int64_t nsurf = 0;
    std::int64_t ndum = 0;
    std::int64_t ncon = 0;
    std::int64_t ncomp = 0;
    std::int64_t ncprim = 0;
    std::int64_t nconn = 0;
    std::int32_t ngdiis = 0;
};
OptDims RdOPTDIM();

// Pairs i > j of the natoms atoms (xyz in bohr) closer than cutoff angstrom.
std::int64_t NumPAIRS(std::int64_t natoms, std::span<const double> xyz, double cutoff);

} // namespace zam
