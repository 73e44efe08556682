// Basis bookkeeping and densities of the DFT gradient, shared with the
// population analysis and the atomic guess: functions per atom, orbitals
// and the function-image table moved into a new function order, and the
// densities of the occupied orbitals.
//
// Function and atom numbers are 1-based. map[i-1] is the new index of
// function i. Orbitals C(i, k): ncf x nmo, column-major. Transposed
// orbitals Ct(k, f): nmo x ncf, column-major, orbital index first.
// Densities: packed lower triangles by rows, (n, j), j <= n, at
// n(n-1)/2 + j.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// nbf[A-1] := sum over the shells of atom A of (extra contractions + 1) x
// the functions of the shell's type code (1..13; 11..13 the spherical g, h,
// i shells: 9, 11, 13). shells: 4 integers per shell (type, -, atom, extra
// contractions). An unknown type code or atom number is fatal.
void nbfatom(std::int64_t na, std::int64_t nsh, std::span<const std::int32_t> shells, std::span<std::int32_t> nbf);

// Ct(k, map(i)) := C(i, k), i = 1..ncf, k = 1..nmo.
void reordmo(std::int64_t ncf, std::int64_t nmo, std::span<const std::int32_t> map, std::span<const double> C,
             std::span<double> Ct);

// D(n, j) := 2 sum_{k <= nocc} Ct(k, n) Ct(k, j).
void dmx_rhf(std::int64_t ncf, std::int64_t nocc, std::span<const double> Ct, std::span<double> D);
// The same for each spin without the factor 2.
void dmx_uhf(std::int64_t ncf, std::int64_t nalpha, std::int64_t nbeta, std::span<const double> Cta,
             std::span<const double> Ctb, std::span<double> Da, std::span<double> Db);

// out(j, map(i)) := sign(v) map(|v|), v = image(j, i), for the nsym
// operations j; both tables 7 entries per function. An entry of 0 or
// beyond ncf is fatal.
void reordsym(std::int64_t ncf, std::int64_t nsym, std::span<const std::int32_t> map,
              std::span<const std::int32_t> image, std::span<std::int32_t> out);

} // namespace zam
