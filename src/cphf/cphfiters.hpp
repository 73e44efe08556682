// The iterations of one pass of the Hessian CPHF for one spin (closed
// shell) or two (open shell): both solvers run this code, each with its
// own files, orbitals, first-order Fock build and update factor.
//
// Pass position k of spin s: slot k of the spin's d1 and f1 (3 ntri values
// each), record k of its .dcon1/.resi1/.lasd1 units, record
// nspin (k - 1) + 1 + s of the vector files. Dot products of the subspace
// steps are summed over the spins, with one coefficient per component and
// stored vector for all of them.
#pragma once

#include "core/pool.hpp"
#include "cphf/itersteps.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace zam {

struct CphfIterSpin {
    int dcon1 = 0, resi1 = 0, lasd1 = 0; // units of the start vectors, bases, estimates
    std::int64_t brill0 = 1;             // record offset of the Hessian monitor's matrices on .brill
    std::int64_t nocc = 0;
    std::span<const double> c, e; // orbitals (n x n) and energies
    std::span<double> d1, f1;     // natb slots: trial vectors / first-order Fock matrices, estimates
};

struct CphfIterSteps {
    double factor = 2.0; // d1update's factor (2 for the closed shell's total density)
    // The first-order Fock builds of every spin for the atoms whose flag is 0,
    // from the d1 slots into the f1 slots, with integral threshold thr (nsb
    // super-blocks, their label block).
    std::function<void(std::span<const std::int32_t> flags, double thr, std::int32_t& xcword, std::int64_t nsb,
                       const I4View& labels)>
        fock;
    // With delta = 0: the screening table of the start vectors (.screen
    // record 2); may use the d1 slots as work.
    std::function<void(std::span<const std::int32_t> flags)> screen;
    // Optional, the final full iteration: before atom k's update, after the
    // update of its component c of spin 0 (w2 holds the response
    // coefficients C_virt U^T), after the atom.
    std::function<void(std::int64_t k)> final_begin;
    std::function<void(std::int64_t k, std::int64_t c, std::span<const double> w2)> final_component;
    std::function<void(std::int64_t k)> final_end;
};

// The iterations and the final full iteration of natb atoms; on return each
// spin's d1 slots hold D1con + L(G(x)) of the last estimate x (also records
// 1..natb of its .resi1), f1 the first-order Fock matrices of the final
// build. Returns whether the iterations converged. flags: natb words; t1,
// t2: work vectors of 3 ntri values.
bool cphfiter_spins(std::int64_t na, std::int64_t natb, std::int32_t idft, const InxTable& inx, std::int64_t ncf,
                    std::int64_t ntri, double thres, std::span<const CphfIterSpin> spins, const CphfIterSteps& steps,
                    std::span<std::int32_t> flags, std::span<double> t1, std::span<double> t2,
                    const D1hHistory& hist);

} // namespace zam
