// The executor of the `scf` card and the closed-shell SCF driver.
#pragma once

#include <string_view>

namespace zam {

// Reads `$multiplicity`, `$nalpha`, `$nbeta` and `$guess` of <job>.control,
// resets the named values `<s2>` and `nnmr`, and runs the closed-shell
// driver for a closed-shell singlet (`$nbeta` 0, `$multiplicity` 1), the
// open-shell driver otherwise. The driver reads the `scf` card line from
// the input unit itself. Fatal (label "SCF Module"): "There Are No
// Electrons!".
void SCFMOD(int input_unit);

// The closed-shell SCF (Hartree-Fock): card options, set-up, iterations,
// results. guess_text is the guess kind of <job>.control, at most 20
// characters. Writes the report, <job>.mos, the tape-4 records "nocc_rhf",
// "den0_rhf", "fock_rhf", "evec_rhf", "eval_rhf", the keys `$dft`,
// `$wavefunc`, `$energy`, `$escf`, `$xlow`, `$dipole` and `$scfconv` (1
// after a converged SCF, else 0) of <job>.control, the log line, and the
// SCF status word; an SCF that did not converge deletes `$energy`, `$escf`,
// `$dipole` and `$dipmethod` instead of writing them. Everything taken from
// the work array is given back.
void rhfmain(int input_unit, std::string_view guess_text);

// The open-shell SCF (UHF): the same stages for alpha and beta with the
// counts `$nalpha`, `$nbeta` of <job>.control, the open-shell card (with
// Fermi smearing, `anne`). Writes the report, the alpha and beta orbital
// files (`<job>.mos`, `<job>.mob`), the natural orbitals `<job>.nos`, the
// tape-4 records "nocc_uhf", "dena_uhf", "denb_uhf", "foca_uhf", "focb_uhf",
// "evea_uhf", "eveb_uhf", "evaa_uhf", "evab_uhf", "nato_uhf", "naoc_uhf",
// the keys of rhfmain with `$wavefunc` "UHF" and `$<s2>` after `$dipole`,
// the named real `<s2>`, the log line and the SCF status word.
void uhfmain(int input_unit, std::string_view guess_text);

} // namespace zam
