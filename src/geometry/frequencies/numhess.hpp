// The numh card: a Cartesian Hessian and the dipole derivatives by central
// differences of the gradients that the cards up to the matching jump
// compute, one displaced geometry per pass. Between passes everything lives
// in the checkpoint <job>.hesschk; the last pass writes <job>.hess,
// <job>.deriv and $hessqual and puts the reference geometry back.
#pragma once

#include <cstdint>

namespace zam {

void rdnumh(int input_unit);
// One pass; true when the Hessian is complete (the loop ends).
bool HESSNUM(std::int64_t free_words);

} // namespace zam
