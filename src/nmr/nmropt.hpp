// The `nmr` card (also reached as `mass`): the module banner, the options
// in nmrpar() and the threshold area, the named parameters of the run, the
// list of atoms whose shieldings are wanted; and the threshold adjustment
// of a nearly linearly dependent basis, shared with the polarizability.
#pragma once

#include "core/nuctable.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zam {

// The starting limit of one integral block of the GIAO two-electron step.
inline constexpr std::int32_t nmr_block_limit = 800000;

// The 27 functional names, by functional number 1..27 (position 0 unused).
extern const std::array<std::string_view, 28> nmr_functionals;

// Reads the card line from the deck unit inp; idft: the functional number
// of the SCF (0 for Hartree-Fock). Needs getbasic's basis sizes. A `malk`
// name that is no functional is fatal ("undefined dft XC potential"), and
// so is a threshold exponent that is not a positive finite number.
void nmropt(int inp, std::int32_t idft);

// Appends to the list every atom 1..na of charge z exactly that it does not
// hold yet, in atom order.
void selnucz(double z, const NucTable& nuc, std::int64_t na, std::vector<std::int32_t>& list);

// When the smallest overlap eigenvalue (named real `xlows`, 0.1 when
// absent) is below 5e-6: the integral threshold thr becomes max(1e-12,
// min(thr, xlows 1e-6 / max(nsym, 1))) and so does out; below 1e-7 the
// convergence threshold conv is multiplied by 5. Prints what it changes.
void lindepthr(double& thr, double& conv, double& out);

void nmrhead(int iout);

// (0, 0, 0) for atom 0, else the atom's coordinates.
std::array<double, 3> gaugeorg(const NucTable& nuc, std::int32_t atom);

// The first atom among 1..n with the largest positive charge; `out` is
// left alone when no charge is positive.
void heavyat(const NucTable& nuc, std::int64_t n, std::int32_t& out);

} // namespace zam
