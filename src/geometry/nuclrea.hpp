// The geometry card: reads the molecule in one of its input styles, keeps
// the nuclear table and the masses as permanent blocks of the work array
// (named integers `inuc` and `mass`), checks charge and multiplicity,
// writes <job>.control and <job>.coord and publishes the molecule through
// named parameters (`na`, `ndum1`, `ndum2`, `ndum`, `NMol`, `NAlpha`,
// `NBeta`, `Multip`, `charge`, `qtot`, `weig`, `eapr`, `bohr`, `field`,
// `fieldX`, `fieldY`, `fieldZ`).
//
// The table holds the real atoms first, then the charged dummy centres
// (point charges), then the uncharged dummy centres.
#pragma once

#include "geometry/coordstyles.hpp"
#include "geometry/geomcard.hpp"

#include <cstdint>

namespace zam {

// The card handler. With read_options the card line is read from the unit
// (the deck); without, every option is off and the molecule of the earlier
// steps is taken back from the job files.
void nuclrea(int unit, bool read_options);

// Lines of an in-deck geometry of the own or the fixed-column style: the
// count of lines before the next basi, semi, ffld, numh, opti, scan, path
// or scf card, after which the deck stands where it stood. A deck without
// such a card is fatal ("Problems determining number of atoms - check your
// input"). Other styles: 2000.
std::int64_t cntatoms(int unit, GeomStyle style);

// Calls the style's reader, then gives every centre of a style other than
// the own one the table-A mass of its charge, and converts angstrom to bohr
// unless `bohr` is set. Returns the number of centres.
std::int64_t rdstyle(int unit, GeomStyle style, CentreList& centres, bool bohr, std::int64_t print_level);

// Dummy centres (names beginning with x but not xe, with du, or with q)
// after the real atoms: the charged ones first, then those of charge 0,
// each group in input order. Molecule boundaries count the real atoms,
// the dummy centres joining the last molecule.
struct DummyCounts {
    std::int64_t ndum1 = 0; // charged
    std::int64_t ndum2 = 0; // charge exactly 0
};
DummyCounts sortdummies(CentreList& centres);

// True for the name of a dummy centre.
bool isdummy(std::string_view name);

} // namespace zam
