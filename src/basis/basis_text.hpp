// Basis text: the fixed-column records of basis-set library files, basis
// files, inline basis input in the deck and the built-in sets, and the reader
// `basin` that turns them into shells.
//
//   for       el                 element record, symbol in columns 11-14
//   tttt      eeeeeeeeeeccccccccccc...   shell line: type word in 1-4,
//                                exponent in 11-20, coefficients 1-10 in
//                                21-30, 31-40, ..., 111-120 (F10.6 fields)
//   c   /blank further primitives of the shell, same columns
//
// A blank coefficient 1 (and, on the first line of an l shell, a blank p
// coefficient) reads as 1.0; a written zero stays zero.
#pragma once

#include "basis/ecp_input.hpp"
#include "core/nuctable.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

// The tables while the basis card collects shells: the layouts of the
// published `inx` (12 integers per shell) and `basdat` (13 reals per
// primitive), growing with the text, and the four counters.
struct BasisBuild {
    std::vector<std::int32_t> inx;
    std::vector<double> basdat;
    std::int64_t nbf = 0; // primitive functions
    std::int64_t nsh = 0; // primitives
    std::int64_t ncf = 0; // contracted functions
    std::int64_t ncs = 0; // contracted shells

    std::int32_t inx_word(std::int64_t shell, std::int64_t word) const
    {
        return inx[std::size_t((shell - 1) * inx_words + word - 1)];
    }
    double basdat_word(std::int64_t prim, std::int64_t word) const
    {
        return basdat[std::size_t((prim - 1) * basdat_words + word - 1)];
    }
};

// An atom's name without blanks and digits, left-justified, as 8
// characters: the name under which it receives shells and ECPs.
std::string cleaned_name(const std::string& name);

// Reads basis text from the open unit at its position and appends the
// shells to the tables. atom_word (8 characters) blank: every atom receives
// the shells of its element's records; otherwise only the atoms whose
// cleaned name equals the atom word, from the first matching element record
// only. print_level > 0 lists what is read. The line that ends the text is
// left unread. ECP blocks go to the ECP input reader.
void basin(int unit, std::string_view atom_word, int print_level, const NucTable& nuc, BasisBuild& tables,
           EcpCounts& ecp);

// One source line after the basis card (the `next` option).
struct NextSource {
    std::string word; // "Finish  ", blank (inline basis text), or the atom word of a "for" line
    std::string path; // the file to read for that word
    std::string name; // basis=<name> as written (lower case); empty for file=
};
NextSource basnext(int input_unit, int output_unit);

// The library stem of a basis name: "6-31g*" -> "6-31g-d",
// "6-31g**" and "6-31g(d,p)" -> "6-31g-dp".
std::string basfname(std::string_view name);

} // namespace zam
