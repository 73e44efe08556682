// Per-atom derivative records (x, y, z packed ncf x ncf matrices of one
// atom, record number = atom number) completed under the point group:
// dersymgen writes the records of the atoms that are not symmetry-unique
// from those of their unique partners; dersymavg replaces, for each
// generator R in turn, every record F(A) by F(A) + R F(R(A)).
//
// codes: the run's operation codes (1..7, generators first); funpr:
// SymFunPr (7 signed function images per function, operation fastest);
// nupr: SymNuPr1 (na atom images per operation). Both routines store the
// signs of the operations they use in opsign().
#pragma once

#include "core/pool.hpp"

#include <cstdint>
#include <span>

namespace zam {

void dersymgen(int unit, std::int64_t offset, std::int32_t nops, std::int64_t ncf, std::int64_t ntri, std::int64_t na,
               const I4View& codes, const I4View& funpr, const I4View& nupr, std::span<const std::int32_t> unique);

void dersymavg(int unit, std::int32_t ngen, std::int64_t ncf, std::int64_t ntri, std::int64_t natoms,
               const I4View& codes, const I4View& funpr, const I4View& nupr);

} // namespace zam
