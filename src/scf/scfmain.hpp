// The executor of the `scf` card and the closed-shell SCF driver.
#pragma once

#include <string_view>

namespace zam {

// Reads `$multiplicity`, `$nalpha`, `$nbeta` and `$guess` of <job>.control,
// resets the named values `<s2>` and `nnmr`, and runs the closed-shell
// driver for a closed-shell singlet. The driver reads the `scf` card line
// from the input unit itself. Fatal (label "SCF Module"): "There Are No
// Electrons!"; an open-shell wavefunction ends the run as not available in
// this build.
void SCFMOD(int input_unit);

// The closed-shell SCF (Hartree-Fock): card options, set-up, iterations,
// results. guess_text is the guess kind of <job>.control, at most 20
// characters. Writes the report, <job>.mos, the tape-4 records "nocc_rhf",
// "den0_rhf", "fock_rhf", "evec_rhf", "eval_rhf", the keys `$dft`,
// `$wavefunc`, `$energy`, `$escf`, `$xlow`, `$dipole` and `$scfconv` (1
// after a converged SCF, else 0) of <job>.control, the log line, and the
// SCF status word. Everything taken from the work array is given back.
void rhfmain(int input_unit, std::string_view guess_text);

} // namespace zam
