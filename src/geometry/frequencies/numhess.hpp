// The numh card: a Cartesian Hessian and the dipole derivatives by central
// differences of the gradients that the cards up to the matching jump
// compute, one displaced geometry per pass. Between passes everything lives
// in the checkpoint <job>.hesschk; the last pass writes <job>.hess,
// <job>.deriv and $hessqual and puts the reference geometry back.
#pragma once

#include <cstdint>
#include <string>

namespace zam {

// Reads the card; returns the cards that make the loop's gradients and its
// reference point (the numh card, the loop's cards and cards_before_loop),
// which the checkpoint's identity records. The first pass of a run sets
// aside a checkpoint an earlier run left for other cards, molecule or basis.
std::string rdnumh(int input_unit, bool first_pass_of_run);
// One pass with the cards rdnumh returned; true when the Hessian is
// complete (the loop ends). The first pass of a run computes the pending
// geometry of a checkpoint again: the cards before the loop ran again.
bool HESSNUM(std::int64_t free_words, const std::string& cards, bool first_pass_of_run);

} // namespace zam
