// Element symbols and atom names. Atoms are known by 8-character names whose
// first one or two letters give the element (C1, H12, Cl3, C*); these
// routines turn names into atomic numbers and symbols, read charges,
// coordinates and atomic numbers out of the nuclear table, and offer the
// small name helpers of the geometry and basis-set input.
//
// Names and symbols are fixed-length texts: a routine works on the first 2
// (symbol) or 8 (name) characters and reads missing ones as blanks. Atomic
// numbers are 1 to 94 for an element, 0 for a dummy (x..., q..., du), -1 for
// an unrecognised symbol.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

inline constexpr std::int32_t max_element = 94;

// Lower-cases the first two characters of sym in place and returns their
// atomic number in z: the element table first, then the one-letter symbols
// and the dummies on the first letter alone.
void elemnum(std::string& sym, std::int32_t& z);

// The element symbol of atomic number z (1..94) as chemists write it ("C",
// "Cs"); empty outside that range.
std::string element_symbol(std::int32_t z);

// syms(i) := the element symbol of names(i), lower case, blank-padded to 8
// ("Du" for a dummy); a digit in the second place is blanked first. An
// unrecognised symbol writes its line number on the unit `iout` and ends the
// process with exit status 9.
void atomsyms(std::int64_t n, std::span<const std::string> names, std::span<std::string> syms);

// z(i) := the atomic number of names(i), whose first two characters are
// lower-cased in place. An unrecognised symbol is reported on unit 6 and is
// fatal.
void GetAtNo(std::int64_t n, std::span<std::string> names, std::span<std::int32_t> z);

// Charges of atoms 1..n from the nuclear table at `inuc`.
void getnucchg(std::int64_t n, std::span<double> q);
// Coordinates (3 x n) and atomic numbers of atoms 1..n from the nuclear
// table; the table is not changed, an unrecognised name gives -1.
void getnucxyz(std::int64_t n, std::span<double> xyz, std::span<std::int32_t> z);

// Number of blank-separated words among the first n characters (a tab is
// part of a word).
void nwords(std::string_view text, std::int64_t n, std::int64_t& count);
// out(i) := names(i) without the digits of characters 2..8 (up to the first
// blank), blank-padded to 8; the first character always stays. out may be
// names.
void stripdig(std::int64_t n, std::span<const std::string> names, std::span<std::string> out);
// tag := the first two tag characters (~!@#$%^&*+=<>?") behind the first
// character of the digit-free name, blank-padded to 2.
void atomtag(std::string_view name, std::string& tag);
// The 2-character suffix appended behind the last non-blank of the first 4
// characters of text, cut or blank-padded to 4; a full text is unchanged.
void catsuf(std::string_view suffix, std::string& text);

} // namespace zam
