// Nuclear charges of atoms with effective core potentials: such an atom
// keeps its atomic number minus the core electrons the ECP replaces in the
// nuclear table, and an atom that lost its ECP gets its full atomic number
// back.
#pragma once

#include "core/nuctable.hpp"

#include <cstdint>

namespace zam {

// Sets the charge of every atom of the ECP record table (named integers
// `npsp`, `iiecpdat`, `maxlpsp`; `npsp` is created as 0 when absent) and of
// every atom listed in the $npseud sections of <job>.basis and
// <job>.basis2 (opened on unit, which must be free) to Z minus its core
// electrons in the ECP table (0 when it has none there). Then, when `ndum`
// and `mass` exist, recomputes `qtot`, `weig` and `eapr` with nucparam for
// the real atoms. natoms counts the atoms of the table, dummies included.
// $npseud atom numbers outside 1..natoms (a basis file of another molecule)
// are passed over.
void PspCharges(int unit, const NucTable& nuc, std::int64_t natoms);

} // namespace zam
