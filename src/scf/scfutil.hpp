// Small services of the SCF drivers outside the iteration mathematics: the
// log summary line, the small basis of a dual-basis run, the threshold
// tightening near the end of a geometry optimisation, per-row density maxima
// for screening, the unpacking of packed triangles, the export of a matrix
// to a text job file, and the nuclear moments.
//
// Packed triangles hold element (i, j), i <= j, at j(j-1)/2 + i (1-based):
// the upper triangle column by column, the lower one row by row.
#pragma once

#include "core/nuctable.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// Writes an empty line and " SCF Energy: ... iterations: ... basis: ..." on
// the log unit `icond`, the basis name taken from "$basis" of <job>.control.
void scflog(double energy, std::int64_t iterations);

// Keeps the current basis as the small basis of a dual-basis run: the named
// integers `ncs_sm`, `ncf_sm`, `nsh_sm`, `nbf_sm` and the tape-4 records
// "smallbas" (the nsh primitive rows) and "smallinx" (the shell table as reals).
void wrsmallbas(const BasdatTable& basdat, const InxTable& inx, std::int64_t ncs, std::int64_t ncf, std::int64_t nsh,
                std::int64_t nbf);

// Near the end of a geometry optimisation (<job>.opt present and the named
// real `rmsg` below 0.005) the SCF starts with its final integral threshold:
// `ith1` := `ithr`.
void thrtight();

// r(i) := max over j of |A(i,j)| for the packed symmetric A of order n.
void dmaxrow(std::int64_t n, std::span<const double> a, std::span<double> r);
// r(i) := max over j of |A(i,j)| + |B(i,j)|.
void dmaxrow2(std::int64_t n, std::span<const double> a, std::span<const double> b, std::span<double> r);

// The packed triangle into the upper triangle of the n x n square matrix;
// the elements below the diagonal become 0.
void unpacktri(std::span<const double> packed, std::span<double> square, std::int64_t n);

// Writes <job>.<ext> with the line (2I10) m, k and then the first k stored
// elements of the named matrix, one per line (F14.6). The extension is
// chosen by the first four characters of key: "dble" dbl, "alph" alp, "beta"
// bet, "loca" loc, "natu" nat; another key keeps the extension of the
// previous call (fatal when there was none).
void orbexport(std::string_view key, std::int64_t m, std::int64_t k, std::string_view matrix);

// The extension orbexport used last (module-wide).
struct OrbExportState {
    std::string extension;
};
OrbExportState& orbexport_state();

// The shell table of ncs shells as reals, 12 per shell.
void inx2real(std::int64_t ncs, const InxTable& inx, std::span<double> out);

// x(j) := A(r, j), y(j) := B(r, j) for j = 1..n; A and B have leading
// dimension ld.
void getrow2(std::int64_t r, std::int64_t ld, std::int64_t n, std::span<const double> a, std::span<const double> b,
             std::span<double> x, std::span<double> y);
// A(r, j) := x(j) for j = 1..n; when r = 1, B (ld x n) is cleared first.
void putrow(std::int64_t r, std::int64_t ld, std::int64_t n, std::span<const double> x, std::span<double> a,
            std::span<double> b);

// Adds the nuclear second moments Z x^2, Z y^2, Z z^2, Z xy, Z xz, Z yz of
// the first natom atoms to m2.
void nucmom2(std::int64_t natom, const NucTable& atoms, std::span<double, 6> m2);
// Adds the nuclear third moments in the order xxx xxy xxz xyy xyz xzz yyy
// yyz yzz zzz to m3.
void nucmom3(std::int64_t natom, const NucTable& atoms, std::span<double, 10> m3);

} // namespace zam
