// Plain record files of reals: arrays moved through unformatted sequential
// files as single records of 8-byte reals, without the name directory of the
// record files (tapes.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// Creates or replaces the job file <job>.<ext> (ext: its first 4 characters,
// trailing blanks dropped) holding x[0..n) as its one record; n < 0 counts as 0.
void wrjobarr(std::int64_t n, std::string_view ext, std::span<const double> x);

// Writes x[0..n) as one record at the current position of the unit, which
// the caller has opened for unformatted sequential access.
void writerec(int unit, std::int64_t n, std::span<const double> x);

// Reads the next record of the unit into x[0..n) and passes over the rest
// of it; a record of fewer than n values ends the run.
void readrec(int unit, std::int64_t n, std::span<double> x);

} // namespace zam
