// Densities in an atom-grouped basis-function order: the basis functions of
// each atom, orbital coefficients moved into the new function order (and
// transposed, orbital index fastest), and the closed- and open-shell density
// matrices formed from them. Used by the population analysis and by the
// force module's density set-up.
//
// Functions, orbitals and atoms are numbered from 1 in the maps; spans are
// 0-based. Packed densities hold the lower triangle by rows: element (n, j),
// j <= n, at n(n-1)/2 + j (1-based).
#pragma once

#include "core/pool.hpp"

#include <cstdint>
#include <span>

namespace zam {

// nbf[A-1] := the number of basis functions on atom A of the nsh shell
// records (type code, primitives, atom, extra general contractions): per
// shell (extra + 1) times the functions of its type. nbf is cleared first.
void nbfatom(std::int64_t na, std::int64_t nsh, const I4View& shell_records, std::span<std::int32_t> nbf);

// ct(k, map(i)) := c(i, k) for i = 1..ncf and k = 1..nmo: c is ncf x ncf
// (orbital k in column k), ct is nmo x ncf.
void reordmo(std::int64_t ncf, std::int64_t nmo, std::span<const std::int32_t> map, std::span<const double> c,
             std::span<double> ct);

// d(n, j) := 2 sum over k = 1..nocc of ct(k, n) ct(k, j), packed.
void dmx_rhf(std::int64_t ncf, std::int64_t nocc, std::span<const double> ct, std::span<double> d);

// da, db: the same without the factor 2, over na alpha and nb beta orbitals.
void dmx_uhf(std::int64_t ncf, std::int64_t na, std::int64_t nb, std::span<const double> cta,
             std::span<const double> ctb, std::span<double> da, std::span<double> db);

} // namespace zam
