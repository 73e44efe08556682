// Orbital files (<job>.mos, <job>.mob, <job>.nos, <job>.los, <job>.lob):
// the binary files through which orbitals pass between modules and from one
// run to the next, their writer and their reader.
//
// A file is two or three unformatted records, each framed by its payload
// length as a little-endian 4-byte integer before and after it:
//   1  nmo, kind                          two 4-byte integers
//   2  coefficients, ncf x nmo            column by column (orbital after orbital)
//   3  one real per orbital (optional)    nmo reals
// ncf is not stored; the reader passes the basis size of the writer and the
// length of record 2 must agree with it.
//
// Kind codes: 1 orbitals of the guess or the SCF, 2 semi-empirical orbitals,
// 3 a density matrix (ncf x ncf) of the atomic-density guess.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// Both routines work on this unit and close it before they return.
inline constexpr int mos_unit = 40;

namespace moskind {
inline constexpr std::int32_t orbitals = 1;
inline constexpr std::int32_t semiempirical = 2;
inline constexpr std::int32_t density = 3;
} // namespace moskind

// Writes the first nmo columns of coef (ncf rows each) and, when
// write_values is set, values[0..nmo). A negative ncf or nmo counts as 0.
// The file is written under a temporary name, synced to disk and renamed
// over the old one, so a failed write leaves the previous file whole; a
// rewrite with fewer orbitals shortens the file. A file that cannot be
// written (no name, read-only, a full disk) ends the run.
void WriteMOS(std::int64_t ncf, std::int64_t nmo, std::span<const double> coef, std::span<const double> values,
              bool write_values, std::string_view filename, std::int32_t kind);

// Reads an orbital file into the first nmo columns of coef (ncf rows each)
// and, when read_values is set, its values into values[0..nmo); columns and
// values beyond nmo are left as they were.
// kind on entry: the kind accepted (below 1: any); on success the file's kind.
// status: 0 read, -1 missing or unopenable file or another kind (kind
// unchanged, nothing read). nmo: the number of orbitals read (0 when
// status is -1); callers check that it covers what they need.
// Fatal: an unreadable header ("Error Reading Binary MOs file <name>"), more
// orbitals than ncf or than coef can hold ("Too many MOs on file for current
// system"), a coefficient record whose length is not ncf * nmo reals, and a
// missing or short values record that was asked for.
void ReadMOS(std::int64_t ncf, std::span<double> coef, std::span<double> values, bool read_values,
             std::string_view filename, std::int32_t& kind, std::int32_t& status, std::int64_t& nmo);

// Reads the next record of an open unformatted unit as a rows x columns
// block of reals into array (column by column). False at the end of the file;
// a record of another length is fatal.
bool rdmosblock(int unit, std::int64_t rows, std::int64_t columns, std::span<double> array);

} // namespace zam
