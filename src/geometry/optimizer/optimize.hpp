// The optimization step driver OPTIMIZE: one call per cycle of the opti
// loop (the set-up call with the cycle counter at -1 first). It keeps the
// stored quantities consistent with the molecule, symmetrises them, chooses
// the step routine for the coordinate system and constraint method, switches
// method within the call when one fails, and returns the new geometry with a
// converged flag. Everything that lives between cycles is in OptState, which
// the optimization cycle saves in its checkpoint.
//
// Helpers: the constraint check of the internal-coordinate step (ChkCONS),
// the clearing of fixed coordinates (ClrFIX) and the displacement printout
// (DispCOORD).
#pragma once

#include "geometry/optimizer/optcon.hpp"
#include "geometry/optimizer/optfile.hpp"
#include "geometry/optimizer/optsteps.hpp"
#include "geometry/optimizer/primlist.hpp"
#include "geometry/optimizer/tor2zn.hpp"
#include "geometry/optimizer/zmatfile.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zam {

// The internal-coordinate state between cycles (delocalised coordinates and,
// in a Z-matrix optimization, the internal vectors over its variables).
struct IntcState {
    std::int64_t nic = 0;     // coordinates in use
    std::int64_t nactive = 0; // free coordinates
    std::int64_t kstb = 0;    // constrained coordinates
    std::int32_t kprm = -1;   // status of the Z-matrix-like selection
    std::int32_t khpr = 0;
    bool fullback = false; // the persistent full-back-transformation flag
    std::int64_t nprim0 = 0;
    PrimList prims;
    std::vector<std::int32_t> ic, ipcon, ipcomp;
    std::vector<double> primwt, torref, primval, ut, hprim;
    ZMatSelection zsel;
    // values (+ one multiplier per constraint), gradient, previous gradient,
    // last step, and the Hessian (nic x nic)
    std::vector<double> vint1, vint2, vint3, vint4, hint;
    // Within one call only: the previous coordinates of a regeneration.
    std::vector<double> ut0;
    std::vector<std::int32_t> klist0, ipmap;
    bool lpchg = false;
};

// The optimizer state between cycles. Coordinates: natoms real atoms, then
// ndum dummy atoms (3 each), then one Lagrange multiplier (or penalty slot)
// per constraint.
struct OptState {
    OptOptions iopt{};
    std::int32_t ncycle = -1;
    std::int64_t natoms = 0;
    std::int64_t ndum = 0;
    std::int64_t nfix = 0; // fixed coordinates, 3 per dummy atom included
    std::int64_t ncon = 0;
    std::int64_t ncomp = 0;
    std::int64_t ncprim = 0;
    std::int64_t ndeg = 0;
    double rmsg = 1.0;
    double eold = 0.0;
    // Cycles in a row in which neither the energy nor the gradient changed
    // beyond its precision: kept over a restart, whose first cycle repeats
    // the last one's numbers.
    std::int64_t stalled = 0;
    std::vector<std::string> names; // natoms + ndum
    std::vector<double> xc;         // 3 (natoms + ndum) + ncon
    std::vector<double> xstart;     // 3 natoms: the geometry the last step began from
    std::vector<double> gold;       // previous gradient, 3 natoms
    std::vector<double> hcart;      // 3 natoms x 3 natoms
    std::vector<double> dlast;      // last Cartesian step, 3 (natoms + ndum) + ncon
    std::vector<std::int32_t> ifix; // 3 (natoms + ndum) + ncon flags, 1 fixed
    std::vector<std::int32_t> idum; // ndum x 8
    std::vector<std::int32_t> ictyp, icon, icflag;
    std::vector<double> rcon;
    std::vector<std::int32_t> icomp, icprim;
    std::vector<double> wcomp;
    OptHistory hist;
    OscillationState osc;
    IntcState intc;
    // Not saved: read again on every pass.
    std::vector<std::int32_t> imol; // fragment boundaries
    ZMatrix zmat;                   // the Z-matrix of <job>.zmat (Z-matrix coordinates)
    std::int64_t nconn = 0;         // $connect lines of <job>.opt
};

// The molecular symmetry of the current pass (from <job>.sym).
struct OptSymData {
    std::string group = "c1";
    std::int64_t ntrans = 1;
    std::vector<double> ops;       // 9 per operation, identity first
    std::vector<std::int32_t> map; // natoms x ntrans
    std::int64_t nuniq = 0;        // symmetry-unique atoms
    std::vector<double> rotm{1, 0, 0, 0, 1, 0, 0, 0, 1}; // orientation of <job>.sym
};

// What one call returns besides the state.
struct OptimizeResult {
    bool converged = false;
    bool stopped = false;  // the Lagrange-multiplier step gave up (an unconverged end)
    bool stalled = false;  // stopped: energy and gradient no longer change, short of the criteria
    bool steepest = false; // a steepest-descent step was asked for
    bool switched = false; // internal coordinates failed: the step was Cartesian
};

// One call: the set-up call when st.ncycle is -1 (no energy or gradient
// needed), a step otherwise. g: the Cartesian gradient (3 natoms, dE/dx),
// symmetrised in place.
OptimizeResult OPTIMIZE(OptState& st, const OptSymData& sym, double energy, std::span<double> g);

// The constraint check of the internal-coordinate step: deviation target -
// current value of every constraint not left out by its marker (icflag
// nonzero), composites 0; deviations beyond 0.3 passed on as +-0.3 with a
// warning naming the constraint. flags and dev get one entry per kept
// constraint. Returns -1 when any constraint deviates by more than tol.
int ChkCONS(std::int64_t natoms, std::int64_t ncon, std::span<const double> xyz, std::span<const std::int32_t> ictyp,
            std::span<const double> rcon, std::span<const std::int32_t> icon, std::span<const std::int32_t> icflag,
            double tol, int print, std::vector<std::int32_t>& flags, std::vector<double>& dev);

// Clears the coordinates marked 1 in the gradient, the step and the n x n h.
void ClrFIX(std::int64_t n, std::span<const std::int32_t> ifix, std::span<double> g, std::span<double> step,
            std::span<double> h);

// xold := x - xold; its length printed at print level 2 and above.
void DispCOORD(std::int64_t n, int print, std::span<const double> x, std::span<double> xold);

} // namespace zam
