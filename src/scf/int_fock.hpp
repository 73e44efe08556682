// The engine of the SCF Fock build: adds the two-electron contributions of
// the super-blocks of the SCF's integral task into the Fock matrices, in
// units of the integral threshold, and writes a short report of every build
// to the timing unit 91. A semi-direct run first adds the stored
// super-blocks (in core or from the storage files) and recomputes the rest.
//
// The per-build tables (pair-index table, density-maximum table,
// function-to-shell map) are reserved from the work array by the call that
// starts a build and stay reserved when it returns; the caller releases
// them with its own mark.
#pragma once

#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"
#include "scf/fockkern.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace zam {

// Module-wide data of int_fock: the work-array positions of the per-build
// tables, which calls without the build-start flag reuse, and six run-long
// timers (seconds) that only grow and are printed in minutes.
struct IntFockState {
    std::int64_t ipairs = 0; // pair-index table, ncf x ncf 4-byte integers
    std::int64_t idens = 0;  // density-maximum table, ncs x ncs reals
    std::int64_t imap = 0;   // function-to-shell map, ncf 4-byte integers
    std::int64_t ncf = 0;    // dimensions the tables were built for
    std::int64_t ncs = 0;
    double stored_cpu = 0.0, stored_elapsed = 0.0;
    double calcint_cpu = 0.0, calcint_elapsed = 0.0;
    double pass_cpu = 0.0, pass_elapsed = 0.0;
    // The square matrices a closed-shell build gathers in; they stay from
    // one slice of a build to the next while the Fock matrix passed holds
    // what they wrote, and go at the end of a build in one call.
    std::optional<FockSquares> squares;
};

IntFockState& intfock_state();

// Arguments as scffock's (scffock.hpp) without the work array, the
// iteration state and the task kind, then:
//   first  0: positions 1..nblocks; b > 0: positions b..b+gran-1;
//          negative: no recomputed pass
//   gran   the granularity of task lists (named integer `gran`)
// Functional numbers other than 0, an open shell with more than one Fock set
// and nfock below 1 end the run with a fatal error.
void int_fock(std::int32_t idft, double ax, std::int64_t nblocks, std::int64_t nfock, bool rhf, std::int64_t ncf,
              const InxTable& inx, double thint, std::span<const double> dc, std::span<double> fa,
              std::span<double> fb, std::span<const double> da, std::span<const double> db, const I4View& labels,
              std::int64_t first, std::int64_t gran);

// Task-layer step of the SCF Fock build. This build has no workers: it calls
// int_fock at once (the iteration state and the task kind stay behind).
void para_fock(std::int32_t idft, double ax, std::int64_t nblocks, std::int64_t nfock, bool rhf, std::int64_t ncf,
               const InxTable& inx, double thint, std::span<const double> dc, std::span<double> fa,
               std::span<double> fb, std::span<const double> da, std::span<const double> db, const I4View& labels,
               std::int64_t first, std::int64_t gran, std::int32_t iter_state, std::int32_t iforwhat);

} // namespace zam
