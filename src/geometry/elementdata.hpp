// Element data of the geometry input: the symbols by atomic number, the
// element symbol table of the foreign and Z-matrix readers, the two tables
// of atomic weights, and the empirical formula that the geometry card
// prints.
//
// Symbols are two lower-case characters, blank-padded ("c ", "cl"). Atomic
// numbers index the tables directly: 0 is the dummy centre.
#pragma once

#include "core/nuctable.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace zam {

// Table S: the symbol of atomic number 0 ("x ") to 99 ("es"); blank outside.
std::string_view elemsymbol(std::int64_t z);

// The element symbol table of the foreign-file and Z-matrix readers: the
// atomic number of a two-character symbol (letters in any case, exact
// match), the elements 1 to 94 plus "x " (0) and "d " (deuterium, 1); -1
// when the symbol is not in the table.
std::int32_t elemtable(std::string_view symbol);

// Table A: atomic weight (amu) of atomic number 0 to 103, 0.0 for 0 and
// outside the table. Used for every input style but the own one.
double atwtA(std::int64_t z);
// Table B: atomic weight (amu) of atomic number 1 to 92, 0.0 outside. Used
// for own-style centres given without a mass.
double atwtB(std::int64_t z);

// The empirical formula of the first n centres: each charge rounded to the
// nearest integer (halves away from zero) counts as an atomic number 1 to
// 100; others are left out. Elements in the order C, H, N, O, F, He, Li, Be,
// B, then Ne onwards by atomic number; a count of 1 writes no digits.
std::string formula_text(std::int64_t n, const NucTable& nuc);

// Prints " Empirical Formula: <formula>" after an empty line on `iout` at a
// print level of 1 or more, and on the log `icond` as well from 2 on.
void empformula(std::int64_t n, const NucTable& nuc, std::int64_t print_level);

} // namespace zam
