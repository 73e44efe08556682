// The force module: the executor of the `forc` card. Reads the card, the
// converged SCF densities and the job's keys, runs the one-electron step
// and the two-electron driver, reads <job>.grad back and prints the force
// table; ends with the memory report "end of forces".
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace zam {

// The entry of the MP2 gradient (natoms, real atoms, closed shell, shell
// table index), which lives above this module; the program hands it in.
using Mp2ForceEntry = std::function<void(std::int64_t, std::int64_t, bool, std::int32_t)>;

// inp: the input deck, standing at the card line. A semi-empirical
// wavefunction consumes the card line and does nothing else. An MP2
// wavefunction goes to mp2force in place of the two-electron driver; without
// one it ends with "MP2FORCE not available in this build".
// The limit of a small integral block the force card starts from (words);
// the blocking raises it where the basis needs more.
inline constexpr std::int32_t force_block_limit = 800000;

void FORCE(int inp, const Mp2ForceEntry& mp2force = {});

// The card's options into the derivative-run settings and the integral
// limits, the module banner, the named parameters nprint, thr1, thr2, thr3;
// returns the print level. wavefunc: the `$wavefunc` text, xlow: the
// smallest overlap eigenvalue; weight receives the `wght` flag.
std::int32_t rdforccard(int inp, std::string_view wavefunc, double xlow, std::int32_t& weight);

// The external-field blocks of the geometry input, as the module prints
// them on its first call.
void prtfield();

} // namespace zam
