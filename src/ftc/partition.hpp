// The FTC split of the basis into smooth, intermediate and sharp shells and
// the tables every later FTC step indexes by work-array position.
//
// A shell is judged by the exponent of its first primitive alone against
// the row of exponent thresholds that the accuracy level selects: above the
// upper threshold of its type group it is sharp (class 3) and gets a grid
// box of its own, above the lower one intermediate (2), else smooth (1).
// The comparisons are strict, so an exponent equal to a threshold falls
// into the lower class.
//
// Integer tables are 4-byte, positions 1-based words of the work array.
// The blocks that ftc_partition reserves stay reserved for the caller, who
// releases them with its own mark.
#pragma once

#include "core/nuctable.hpp"
#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Rows of the threshold table (accuracy levels) and its columns: lower
// thresholds of s, p/sp, d, f, then the upper ones in the same order.
inline constexpr std::int32_t partition_levels = 10;
inline constexpr std::int32_t partition_columns = 8;
inline constexpr std::int32_t partition_words = partition_levels * partition_columns;

// The unit on which the sharp-grid set-up opens its file.
inline constexpr std::int32_t sharp_grid_unit = 51;

// Sets every integer of a block to 0.
void zero_i4(const I4View& block);

// Fills the 80 thresholds (bohr^-2), row by row: entry (r, c) at 8(r-1)+c.
void set_partition_table(std::span<double> table);

// Class code of every shell; counts the sharp shells and their primitives.
// A level outside 1..10 or a type code above Cartesian f is fatal.
void determine_sharpdim(std::int32_t ncs, std::int32_t& ncspl, std::int32_t& ncfpl, const BasdatTable& basdat,
                        const InxTable& inx, std::span<const double> table, const I4View& sharpness,
                        std::int32_t level);

// Sharp-shell lists, the sharp primitive table (6 reals a primitive:
// exponent, coefficient, x, y, z, second coefficient), each sharp shell's
// first function in the numbering of sharp functions, and the other shells.
void collect_sharp_shells(std::int32_t ncs, const BasdatTable& basdat, const InxTable& inx,
                          std::span<double> plbasdat, const I4View& icsplsize, const I4View& icspltype,
                          const I4View& sharpness, const I4View& icssharps, const I4View& offsets,
                          const I4View& rest);

// Flag 1 at every sharp shell, 0 elsewhere.
void mark_sharp_shells(std::int32_t ncs, std::int32_t ncspl, const I4View& icssharps, const I4View& flags);

// Byte (j, i), j fastest, is 1 when atoms i and j are at most `cutoff` bohr
// apart.
void near_pair_table(std::int32_t na, double cutoff, const NucTable& nuclei, const ByteView& table);

// The driver: reserves and fills the tables and publishes `ftc0` (the flag
// block) and, unless `nomultipole` is nonzero, `imultipolecut`. Positions of
// blocks that are not built come back as 1.
void ftc_partition(const std::int32_t& expaccl, const double& cutoff, std::int32_t& iunit, std::int64_t& isharpness,
                   std::int32_t& ncspl, std::int32_t& ncfpl, std::int64_t& icsplsize, std::int64_t& icssharps,
                   std::int64_t& irest, std::int64_t& iflags, std::int64_t& icspltype, std::int64_t& iplbasdat,
                   std::int64_t& imulticut, const std::int32_t& nomultipole);

} // namespace zam
