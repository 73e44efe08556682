// Guess keys of <job>.control: the options of the gues card, kept as a group
// of key lines ($guess, $uhf_singlet, the orbital swaps and the mixing) just
// above the end marker, for the guess module to read when it runs.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zam {

// Removes the old group (only when a $guess line is there) and writes the
// new one just above the end marker of the control file open on unit:
// "$guess  " and the guess kind (first 80 characters, blanks removed, lower
// case), then each further line whose first orbital number is not 0.
// options: the option reader's integers for the word list
// "guesswapswabmix angluhfsfileprinswa1swa2swa3swb1swb2swb3" (at least 41 of them, numbered from
// 1 in the layouts: swap 4-5, swab 7-8, mix 10-11, swa1-3 25-26, 28-29,
// 31-32, swb1-3 34-35, 37-38, 40-41). On return the first 80 characters of
// guess_kind hold the $guess line (blank-padded), so that characters 9-12
// are the first four letters of the kind. Swap or mix options with the core
// guess end the run after the keys are written.
void WrGUESS(int unit, std::string& guess_kind, std::int64_t uhf_singlet, std::span<const std::int64_t> options,
             double mix_angle);

} // namespace zam
