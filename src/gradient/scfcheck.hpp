// Entry checks of the modules that take the converged SCF as their zeroth
// order (forces, Hessian, NMR): results that would give wrong derivatives
// without a word are refused before any work.
#pragma once

#include <string>
#include <string_view>

namespace zam {

// True for the `$wavefunc` text of a semi-empirical run.
bool semiempirical_wavefunction(std::string_view wavefunc);

// On the open <job>.control unit: the `$wavefunc` text of the last SCF;
// without one the run stops telling the user that the card needs an scf
// card before it.
std::string scf_wavefunction(int control_unit, std::string_view label, std::string_view card);

// On the open <job>.control unit: fatal under the label when the SCF used
// Fermi smearing (`$anneal` nonzero), when the basis changed since the SCF
// (<job>.basis2 differs from <job>.basis), and, when converged is true, when
// `$scfconv` says the SCF did not converge. card names the module's card in
// the messages.
void check_scf_results(int control_unit, std::string_view label, std::string_view card, bool converged);

} // namespace zam
