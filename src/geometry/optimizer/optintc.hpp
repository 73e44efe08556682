// The internal-coordinate and Z-matrix parts of one optimization step, as the
// step driver OPTIMIZE runs them: generation of the delocalised internal
// coordinates (IntcGEN), the internal gradient and Hessian of a cycle
// (IntcGRAD), the internal step with its back-transformation (IntcSTEP) and
// the Z-matrix step (ZmatSTEP). Each returns a status the driver acts on
// (0 success, non-zero a failure it may answer by switching to Cartesian
// coordinates).
#pragma once

#include "geometry/optimizer/optimize.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zam {

// Number of centres the internal coordinates are built over: the atoms and
// the dummy atoms.
inline std::int64_t intc_centres(const OptState& st)
{
    return st.natoms + st.ndum;
}

// Builds (set-up call) or regenerates the coordinates. Returns 0, or the
// generator's failure.
int IntcGEN(OptState& st, const OptSymData& sym, int print);

// The internal values, gradient and Hessian of this cycle from the Cartesian
// gradient g (3 natoms); ctl's Hessian status and update type may change.
// Returns 0, or GetINT's failure.
int IntcGRAD(OptState& st, const OptSymData& sym, OptStepControl& ctl, bool steepest, std::span<const double> g);

// The constraint check, the step over the internal coordinates and, unless
// converged, the new Cartesian geometry. Returns 0, or -1 when the
// back-transformation failed (the coordinates are then those of the start
// of the step).
int IntcSTEP(OptState& st, const OptSymData& sym, const OptStepControl& ctl, double energy, bool fullback,
             bool& converged);

// The mode a transition-state search without a mode of its own climbs: the
// lowest mode of the Cartesian Hessian (translations and rotations projected
// out), which a Cartesian search climbs; 3 natoms values. Empty when st
// holds no Cartesian Hessian of this cycle's geometry to take it from.
std::vector<double> cartesian_ts_mode(const OptState& st);

// That mode over the active internal coordinates (the change of each for a
// unit move along the Cartesian mode), normalised, as the followed mode's
// vector of st.hist; left unset when the coordinates do not move along it
// (a mode the molecule's symmetry keeps out of the coordinates).
void seed_intc_ts_mode(OptState& st, std::span<const double> cartmode);

// The Cartesian Hessian rebuilt from the internal one.
void IntcHESS(OptState& st);

// The Z-matrix variable each constraint of st holds (var, 0-based), the
// sign of the slot it names (a negative tie, a reversed out-of-plane bend)
// and its type. A constraint on no variable of the Z-matrix ends the run
// (status 9) after every such constraint is named.
struct ZmatHold {
    std::int64_t var = -1;
    double sign = 1.0;
    std::int32_t code = 0;
};
std::vector<ZmatHold> ZmatCONS(const OptState& st);

// The constraints a Z-matrix implies besides those of st: a constraint on
// one slot of a variable holds every other slot the variable feeds, at the
// value the tie gives. Constraints on no variable are left to ZmatCONS.
struct ZTiedConstraint {
    std::int32_t code = 0;
    std::array<std::int32_t, 4> atoms{};
    double value = 0.0;
};
std::vector<ZTiedConstraint> ZTieCONS(const OptState& st);

// One Z-matrix step: variables, gradient and Hessian from the Cartesian ones,
// the step over the variables and the new Z-matrix values (st.zmat, Angstrom
// and degrees). Variables that constraints hold are driven to their targets
// by Lagrange multipliers, then frozen. Returns 0, or -1 when the Z-matrix gave no coordinates (a
// message says why; nothing changed). A step that changes no value of the
// Z-matrix beyond the last digit <job>.zmat keeps cannot bring the search
// closer: it is converged when the Hessian has the structure it wants, else
// it cannot go on and 1 is returned (a message says why; the Z-matrix is
// unchanged).
int ZmatSTEP(OptState& st, const OptSymData& sym, OptStepControl& ctl, double energy, std::span<const double> g,
             bool& converged);

// Whether Z-matrix values (zgeo, Angstrom and degrees) differ, as the next
// cycle reads them back from <job>.zmat, by more than the last digit kept
// (six decimals, four for 100 degrees and more: words of eight characters).
bool zmat_written_moves(std::span<const double> before, std::span<const double> after);

} // namespace zam
