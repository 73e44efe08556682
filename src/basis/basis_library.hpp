// The built-in basis-set library: sixteen set names that select fixed
// combinations of the record tables (basis_records.hpp), and thirty-six more
// names that are known but carry no data. The selected records reach the
// basis only as text: they are written to a scratch file and read back by
// `basin`, exactly as a library file would be.
#pragma once

#include "basis/basis_text.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

inline constexpr int builtin_unit = 99;
inline constexpr std::int64_t builtin_record_length = 40;

// Directory of the job's scratch files: that of the scratch stem `scrf`
// (the working directory for a stem without one); the unit layer's default
// when there is no stem.
std::string scratch_directory();

// The 52 known names, lower case, 8 characters blank-padded.
std::span<const std::string_view> basnames();

// Writes the first chars_per_record characters of each of the first
// nrecords records as one line on the unit, unchanged.
void wrbasrec(std::span<const std::string_view> records, int unit, std::int64_t chars_per_record,
              std::int64_t nrecords);

// The table name of the built-in set that a name written on the basis card
// selects, empty for none. The whole name counts, in any letter case, and
// a set answers to the spellings of the library files as well: 6-31G(d,p),
// 6-31g-dp and 6-31G** select 6-31g**, 6-311G* and 6-311g(d) 6-311gd.
std::string builtin_set_name(std::string_view written);

// The built-in branch of the basis card: the set that builtin_set_name
// finds; an unknown name ends the run with "no such basis <name>" (the
// name whole), the library file looked for before (when one was), the
// names of the built-in sets and, with a library, its sets and the name
// nearest to the one written (brackets and dashes weigh less than the
// letters, digits and `+` that make another set). The shells go to every
// atom whose element the selected records cover.
// atom_word: as for basin (blank: every atom).
void read_builtin_basis(std::string_view name, int print_level, const NucTable& nuc, BasisBuild& tables,
                        EcpCounts& ecp, std::string_view library_path = {}, std::string_view atom_word = {});

} // namespace zam
