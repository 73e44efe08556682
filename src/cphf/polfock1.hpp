// First-order Fock matrices of the polarizability CPHF: G(D1) of the three
// field components, one call per iteration of a solve.
//
// A solve of a run that stores integrals (scftype not "full-direct") stores
// them at its first build, with the named real `thr2` as the storing
// threshold, and deletes the store at its end (polfock1_end): a second
// solve (a loop, a new geometry) stores afresh instead of reading another
// task's store.
#pragma once

#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Whether the current solve has stored its integrals (module-wide).
struct PolStore {
    bool stored = false;
};
PolStore& polstore();

// f1fld := G(d1fld), finished: J[D] - K[D]/2 of each of the three packed
// matrices (x, y, z one after another, ntri values each), built at the
// threshold thr over nsbl super-blocks. idft and ax are accepted (the
// polarizability admits closed-shell Hartree-Fock) and change nothing.
void polfock1(std::int32_t idft, double ax, std::int64_t nsbl, const InxTable& inx, std::int64_t ntri, double thr,
              std::span<const double> d1fld, std::span<double> f1fld, const I4View& labels);

// Task-layer step: fock1bld over all super-blocks (first = 0, count = 0).
void para_fock1(std::int64_t nsbl, const InxTable& inx, std::int64_t ntri, double thr, std::span<const double> d1fld,
                std::span<double> f1fld, const I4View& labels);

// End of a solve: the store it made is deleted (files removed, counts and
// planner flags cleared); the next solve stores afresh.
void polfock1_end();

} // namespace zam
