// Report printers shared by the modules: a packed symmetric matrix under a
// title, a rectangular matrix in blocks of six columns, Cartesian coordinates
// in Angstrom and Cartesian forces. The layouts are fixed; every line goes
// through the format helpers. A unit that cannot be written, and an array
// shorter than its dimensions, end the run through fatalerr.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// The title (cut or blank-padded to 8) between asterisks, then the lower
// triangle of the packed matrix a (row i starts at i(i-1)/2 + 1) row by row,
// ten numbers a line; for n > 200 one line of refusal instead of the rows.
void printtri(std::span<const double> a, std::int64_t n, int unit, std::string_view title);

// The first m rows and min(nc, nc2) columns of a (m rows, column by column)
// on unit 6, in blocks of 6 columns each preceded by two empty lines.
void printmat(std::int64_t nc, std::int64_t m, std::int64_t nc2, std::span<const double> a);

// Header and one line per atom with the coordinates (3 x n, bohr) in
// Angstrom, or as they are when flag is 1.
void printxyz(int unit, std::int32_t flag, std::int64_t n, std::span<const std::string> names,
              std::span<const double> xyz);

// Header and one line per atom with the forces, the negated gradient g (3 x n).
void printfrc(int unit, std::int64_t n, std::span<const std::string> names, std::span<const double> g);

} // namespace zam
