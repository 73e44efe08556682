// The local MP2 amplitude iterations: the amplitude store is laid out, every
// representative strong pair gets its pseudo-canonical basis and first-order
// amplitudes, the weak pairs theirs, and then energy sweeps alternate with
// update sweeps until the amplitudes, or the energy twice in succession,
// have converged (at most 20 passes); the pair table, the final SCF/MP2
// results and the verdict are printed.
//
// Sweeps visit the diagonal strong pairs, the off-diagonal strong pairs and
// the weak pairs, each in triangle order, reading the `.kij` records (and
// the `.orb` records written in the construction sweep) with the shared
// cursor of mp2/local/lmp2kij.hpp.
#pragma once

#include "mp2/local/lmp2resid.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zam {

struct Lmp2IterInput {
    Lmp2PairTabs tabs;
    Lmp2Mats mats;
    std::span<const double> overlap_source; // overlap for the pair bases (the full S when unprojected), else ovl
    std::span<const double> eval;          // energies of the occupied localised orbitals (core first)
    std::span<const double> rinv;          // 1 / R of the orbital centroids, nval x nval (bohr^-1)
    std::int64_t ncore = 0;
    std::int64_t nweak = 0, nneglected = 0, nnd = 0;
    std::int32_t munik = 0;
    double criterion = 3.0e-6; // largest amplitude change accepted
    double clim = 1.0e-6;      // energy change accepted (twice in succession)
    double escf = 0.0;
    double neglected = 0.0;    // estimate of the pairs not iterated
    bool s_inside = false, unprojected = false, incore = false, square = true;
    std::int32_t iprint = 1;
    std::int64_t nfiles = 1;   // `.kij` (and `.orb`) files in use
    // Doubles the shared pseudo-canonical basis of the whole-space domains
    // may keep in memory (the driver gives it the run's share where that is
    // above 1 GiB); where it needs more, every pair works over its own
    // domain functions.
    std::int64_t shared_words = std::int64_t(1) << 27;
    // Doubles the iterations may keep resident by their own choice (the
    // run's share of the memory available): where the amplitudes, and on
    // the per-pair path the pair operators and pair bases, fit there, they
    // stay in memory from the construction sweep on and every later pass
    // reads them there instead of from the files; 0 keeps the files.
    std::int64_t resident_words = 0;
    // What the process may still take beside what it holds when the
    // iterations start, in doubles (heap_room_bytes: the address-space,
    // data and control-group limits); nothing where no limit is set. The
    // shared basis and the resident stores together, beside the
    // iterations' own blocks, stay within it; where even the in-core
    // amplitudes asked for or those blocks do not fit, the run stops naming
    // the limit that holds them.
    std::optional<std::int64_t> heap_words;
};

struct Lmp2IterResult {
    double estrong = 0.0, eweak = 0.0, ecorr = 0.0, etotal = 0.0;
    std::int32_t passes = 0;
    bool amplitudes_converged = false, energy_converged = false;
    std::vector<double> tful;       // the final store (in core; the weak blocks on disk)
    std::vector<std::int32_t> to;
};

// The stop rules of the loop: energy within min(1e-6, clim) twice in a row,
// amplitudes below the criterion, or the 20th pass; weak pairs frozen once
// their energy moves by 5e-6 or less.
struct Lmp2Convergence {
    double energy_tol = 1.0e-6;
    double eprev = 0.0, ewprev = 0.0;
    std::int32_t pass = 1;
    bool amplitudes = false, once = false, twice = false, last = false, weak_frozen = false;

    explicit Lmp2Convergence(double clim);
    bool table_on() const { return amplitudes || once || last; }
    void weak_energy(double eweak);
    void energy(double e);
    bool finished() const { return last || twice || amplitudes; }
    void updates(double deltat, double deltatw, double criterion);
    void next_pass(double eweak);
};

// The fixed-format lines of the iterations.
std::string lmp2_iteration_line(std::int32_t pass, double estrong, double eweak, double deltat, double deltatw,
                                bool weak);
std::string lmp2_pair_line(std::int64_t i, std::int64_t j, double e, std::int64_t m, double distance);
std::string lmp2_summary_line(double distance, double energy);
std::string lmp2_result_line(std::string_view label, double value);

// The final SCF/MP2 block and the verdict (energy lines also on the log);
// returns the correlation energy with the weak pairs and the estimate.
struct Lmp2Totals {
    double estrong = 0.0, eweak = 0.0, escf = 0.0, neglected = 0.0;
    std::int64_t nstrong = 0, nweak = 0, nneglected = 0;
    bool weak = false;
};
double lmp2_results(const Lmp2Convergence& conv, const Lmp2Totals& totals);

Lmp2IterResult mp2iter(const Lmp2IterInput& in);

struct Lmp2Run;
// The driver's step: the iterations on the state the set-up hands over (the
// run's tables, the named matrices floc, fck, ovl, sds and dsijx, the
// localised orbital energies of record eloc_rhf).
void lmp2iterations(Lmp2Run& run);

} // namespace zam
