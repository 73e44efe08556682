// The lmp2 card: its options, turned into the job parameters that every phase
// of the local MP2 module reads. The options live only for the run of the
// card; nothing goes to <job>.control.
#pragma once

#include <array>
#include <cstdint>

namespace zam {

// Job parameters of one local MP2 run.
struct Lmp2Opt {
    std::int32_t iprint = 1;
    bool nofr = false;                 // correlate the core orbitals too
    bool orbs_given = false;           // correlated range given on the card
    std::array<std::int64_t, 2> orbs{}; // first and last correlated orbital
    double thresh = 5.0e-9;            // integral threshold
    double exit_thresh = 5.0e-9;       // exit threshold of the half transformation
    double trunc_unprojected = 1.0e-7;
    double trunc_projected = 1.0e-5;
    double eps_neglect = 1.0e-6;       // pairs below it are neglected
    double eps_weak = 1.0e-5;          // pairs below it (and not neglected) are weak
    bool full = false;
    bool tcou = false;
    bool lalb = false;
    double clim = 3.0e-6;              // convergence criterion of the iterations
    bool redu = false;                 // unprojected formalism
    bool weak = true;                  // weak pairs included
    bool coro = false;                 // amplitudes kept in core
    bool remove_redundant = true;
    bool smal = false;                 // SMAL integral storage
    double eqor = 1.0e-8;              // threshold of symmetry-equivalent orbitals
    std::int64_t relb = 0;             // work-array word of the relb block (a one-word block without relb)
};

// A card value greater than 1.0 means a negative power of ten.
double lmp2_threshold(double value);

// The tightest integral threshold the card takes (the range of the packed
// half-transformed integrals).
inline constexpr double lmp2_tightest_threshold = 3.0e-10;
// The loosest: the integrals are kept in whole units of the threshold, and
// units above 1e-6 cost the energy more than a microhartree.
inline constexpr double lmp2_loosest_threshold = 1.0e-6;

// Reads the lmp2 card from the deck unit inp (standing at the card line),
// prints the banner and the job parameters, and returns them. The relb block
// stays reserved on the work array for the rest of the module.
Lmp2Opt lmp2opts(int inp);

} // namespace zam
