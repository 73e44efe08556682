// The vector files of the CPHF solvers: per iteration K (1..30) of a
// subspace cycle the update vectors in <scrf>.rlK and the search directions
// in <scrf>.roK, unformatted direct-access files of records of n 8-byte
// reals (one record per perturbation, its three components one after
// another), reached through unit 97, which is open only during one call.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

inline constexpr int cphf_vector_unit = 97;
// Names the tables hold, and the longest scratch stem that leaves room for
// the point and a four-character name in a field of 256.
inline constexpr std::int64_t cphf_vector_names = 30;
inline constexpr std::size_t cphf_max_stem = 251;

// The names of iteration K: "rl1 ".."rl30" and "ro1 ".."ro30" (four
// characters, a trailing blank for K < 10). K outside 1..30 is fatal (the
// tables end there).
void rlroname(std::int64_t k, std::string& rlname, std::string& roname);

// Record irec of <scrf>.<name> (trailing blanks of name dropped) to or from
// array (n values): the first three characters of action "wri" write, "rea"
// read; anything else is fatal ("wrong action: " and its first five
// characters). A stem over 251 characters, a failed open, a short read or a
// record never written end the run naming the file and the record.
void file4cphf_o(std::int64_t n, std::int64_t irec, std::string_view name, std::span<double> array,
                 std::string_view action);

// Removes <scrf>.rlK and <scrf>.roK for K = 1..N (absent files included).
void delcphfscr(std::int64_t n, std::int64_t count);

} // namespace zam
