// The nump card: the static polarizability, and on request the dipole and
// polarizability derivatives, by finite electric fields. A loop card: every
// pass stores the dipole (and forces) of the field set on the previous pass,
// sets the next field and keeps its state in <job>.polchk; the cards up to
// the jump run the SCF (and forces) under that field.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace zam {

// The card line: $print and $pol ("$pol   field=" F "  type=" 0, 1 or 2)
// into <job>.control. Returns the cards that make the loop's results (the
// loop's cards and cards_before_loop), which the checkpoint's identity
// records; the nump card's own options are checked against the
// checkpoint's values.
std::string rdnump(int unit);

// One pass in a work area of navail free words, with the cards rdnump
// returned. first_pass_of_run: no pass
// of this loop has run in this process yet (a run that resumes a loop from
// its checkpoint sets the field of the interrupted step again instead of
// taking results that the SCF before the loop made). Returns true when the
// loop is complete.
bool POLNUM(std::int64_t navail, const std::string& cards, bool first_pass_of_run);

// Applies the external field e to the runs that follow: the $field line of
// <job>.control, the named switch `field` with `fieldX`..`fieldZ`, and the
// field words of the external-field area (its field-gradient words stay).
void setfield(std::span<const double, 3> e);
// The external field in effect: (fieldX, fieldY, fieldZ) while `field` is 1.
std::array<double, 3> getfield();

} // namespace zam
