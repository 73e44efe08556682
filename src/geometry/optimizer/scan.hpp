// The potential scan: one internal coordinate (a primitive given by its
// atoms, or a variable of <job>.zmat) walked through a range in equal steps,
// one point per pass of the scan loop card. The card reader (scaninp)
// stores the definition as the $scan line of <job>.control; each pass
// (SCAN) restores the scan state from <job>.scan, prints the energy of the
// last point, writes the next geometry (<job>.coord, or the parameter list
// of <job>.zmat with <job>.coord rebuilt from it) and the new state, or
// reports the scan finished and removes <job>.scan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zam {

// Reads the scan card line from the unit (always consumed). On the first
// pass (pass 0) it parses it, removes a <job>.scan left by an earlier scan
// and writes $scan; later passes only consume the line.
void scaninp(int unit, int pass);

// The same for a card line already read (the parser of scaninp).
void scan_card(std::string_view line);

// Reads a scan card line as scan_card does (a card it cannot read ends the
// run the same way) and writes nothing: true when the range holds no point,
// its end lying behind its start in the direction of the step.
bool scan_range_is_empty(std::string_view line);

// One pass. nmem: free words of the work array. Returns true when the
// scan has passed its last value.
bool SCAN(std::int64_t nmem);

// Called by the optimization inside a relaxed scan when it ends without
// converging (cycle limit, or a Lagrangian that gave up): records the
// point of the scan as a result not reached, naming its number and value.
void note_scan_point_unconverged();

// The point of the scan an optimization runs for ("scan bend 2 1 3 range
// 100 110 5 point 2 (105)"); empty outside a scan. Part of what names an
// optimization checkpoint: one point's optimization must never continue
// another's.
std::string scan_point_identity();

} // namespace zam
