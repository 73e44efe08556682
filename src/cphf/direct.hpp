// Records of doubles in the direct-access scratch files of the response
// runs (Hessian, CPHF, NMR, polarizability): one record is one transfer of
// up to the file's record length, records numbered from 1 and written in
// any order.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// a(1..n) := the first n doubles of record irec of the unit; n <= 0 reads
// nothing. A record the file does not hold (never written, beyond its end),
// a record cut short, or n beyond the record length ends the run through
// fatalerr naming the file and the record.
void rddirect(int unit, std::int64_t irec, std::int64_t n, std::span<double> a);

// Record irec of the unit := a(1..n); n <= 0 writes nothing. Failures end
// the run the same way.
void wrdirect(int unit, std::int64_t irec, std::int64_t n, std::span<const double> a);

} // namespace zam
