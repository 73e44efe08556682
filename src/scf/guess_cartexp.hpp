// Cartesian expansion of an atom's d and f blocks of the atomic guess
// density: the atomic SCF yields five (seven) spherical components per d
// (f) shell; shells of type d6 (f10) need six (ten) Cartesian ones.
//
// D and R are ncf x ncf, column by column, 1-based positions; only the lower
// triangle (row >= column) carries values. p0 is the position before the
// atom's first d (f) function. R is the caller's scratch: ncf*ncf reals for
// the result followed by the 6x5 (10x7) temporary, ncf*ncf + 70 in all.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// nd d shells with component counts dcount (each 5 or 6) start after p0; the
// atom's nf f shells (seven components each) follow them and are moved
// behind the expanded d block.
void cartexpd(std::int64_t ncf, std::int64_t nd, std::span<const std::int32_t> dcount, std::int64_t p0,
              std::int64_t nf, std::span<double> R, std::span<double> D);

// nf f shells with component counts fcount (each 7 or 10) start after p0
// (the d shells already at their final size); nothing follows them.
void cartexpf(std::int64_t ncf, std::int64_t nf, std::span<const std::int32_t> fcount, std::int64_t p0,
              std::span<double> R, std::span<double> D);

} // namespace zam
