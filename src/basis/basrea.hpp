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

namespace zam {

// Fixed units of the basis card.
inline constexpr int basis_file_unit = 45;

// Reads the card at the input unit's position (and the `next` lines after
// it); the deck is left at the first line that belongs to no basis source.
// sympairs builds the symmetry images of the new basis (the symmetry
// module's SymPairs with mode 0). Needs `iout`, `inuc`, `na`, `acc`,
// `BASDIR` and the job files <job>.control and <job>.coord of the geometry
// card.
void basrea(int input_unit, const SymPairsFn& sympairs);

} // namespace zam
