// The job summary in the log <job>.log (unit 8): charge, multiplicity,
// wavefunction and basis; the final energy; the converged geometry of an
// optimisation; the dipole moment and the spin expectation value. Every
// value is read back from the job files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zam {

// Module-wide: the $wavefunc text (20 characters) read by the last mode -2
// call, by which later calls recognise an MP2 run; blank until then.
struct SummaryState {
    std::string wavefunction = std::string(20, ' ');
};
SummaryState& summary_state();

// Writes one block of the summary on unit 8:
//   mode -2        the header block (charge, multiplicity, wavefunction,
//                  basis); the wavefunction and basis lines are left out
//                  when their keys are absent (a deck without an SCF);
//   mode 0 or -1   the energy block when $energy is there (mode -1 adds the
//                  not-converged warning), mode 0 then the dipole block;
//   mode >= 1      the converged geometry from <job>.coord (in angstrom),
//                  then the dipole block.
// Without <job>.control nothing is written.
void wrsummary(std::int64_t mode);

// The heading of the geometry block: an optimisation that stopped at its
// cycle limit leaves its last geometry, which must not be shown as a
// converged one.
enum class SummaryGeometry { converged, last };
void wrsummary(std::int64_t mode, SummaryGeometry geometry);

// The keyword of exchange-correlation functional number 1..27 ("b3lyp");
// empty for another number.
std::string_view xc_potential_name(std::int64_t functional);

} // namespace zam
