// The basis card (`basi`): collects shells from a library file or a
// built-in set, a basis file and further sources after the card, segments
// them where needed, writes <job>.basis and the `$basis` key of
// <job>.control, reads the basis back, normalises and sorts it, rates its
// numerical stability and publishes it: `ncs`, `ncf`, `nsh`, `nbf`, `ictr`,
// `ibas`, `reor`, `stab`, `npsp`, and the reset integral settings `ithr`,
// `ith1`, `iprn`.
//
// Card options: basi=<name> (library stem or built-in set), file=<file>,
// next (sources on the following lines), dumm (no basis check), prin[=n],
// segm (segment l shells and general contractions).
#pragma once

#include "basis/split_shells.hpp"
#include "core/nuctable.hpp"

#include <cstdint>
#include <functional>

namespace zam {

// Fixed units of the basis card.
inline constexpr int basis_file_unit = 45;

// The geometry module's routines that the charges reduced by ECPs call for
// (the basis library sits below that module): the nuclear repulsion over
// the first n centres, and the alpha and beta electron counts of the first
// n centres for a molecular charge and multiplicity.
struct NuclearFns {
    std::function<double(std::int64_t n, const NucTable& nuc)> nucrep;
    std::function<std::pair<std::int32_t, std::int32_t>(std::int64_t n, const NucTable& nuc, double charge,
                                                        std::int64_t multiplicity)>
        chk_charge_mult;
};

// Reads the card at the input unit's position (and the `next` lines after
// it); the deck is left at the first line that belongs to no basis source.
// sympairs builds the symmetry images of the new basis (the symmetry
// module's SymPairs with mode 0). Needs `iout`, `inuc`, `na`, `acc`,
// `BASDIR` and the job files <job>.control and <job>.coord of the geometry
// card.
//
// ECPs found in the sources lower the nuclear charge of their atoms by the
// core electrons; the card then rewrites <job>.coord and "$nalpha"/"$nbeta "
// of <job>.control and publishes the ECP tables (ecp_tables.hpp),
// `NAlpha` and `NBeta`. A card without ECPs gives atoms that had one in the
// previous basis their full charge back in the same way. Both need
// `nuclear`, `charge`, `Multip`, `ndum` and `NMol`.
void basrea(int input_unit, const SymPairsFn& sympairs, const NuclearFns& nuclear = {});

} // namespace zam
