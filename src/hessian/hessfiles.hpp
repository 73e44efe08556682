// The scratch files of a Hessian run: direct-access files `<scrf>.<ext>` on
// fixed units, one record per atom in the per-atom files (three packed
// ncf x ncf matrices, x, y, z), kept with `save` for a later `rest`.
//
//   unit ext      doubles per record   unit ext      doubles per record
//   60  .brill   ncf^2                 68  .hess1   (3N)^2
//   61  .fock1   3 ntri                69  .screen  ncs^2
//   62  .over1   3 ntri                71  .fock1B  3 ntri  (open shell)
//   63  .dens1   3 ntri                73  .dens1B  3 ntri  (open shell)
//   64  .wens1   3 ntri                75  .dcon1B  3 ntri  (open shell)
//   65  .dcon1   3 ntri                76  .resi1B  3 ntri  (open shell)
//   66  .resi1   3 ntri                77  .lasd1B  3 ntri  (open shell)
//   67  .lasd1   3 ntri                79  .pcoef   3 ncf nocc (with `vcd`)
//
// A kept set carries a key file `<scrf>.hesskey` that names the molecule,
// basis and wavefunction it was made for, and the checksums of its files
// in `<scrf>.hesssum`; `rest` refuses a set whose key is missing or
// differs, or a file of it that is not as the saving run closed it.
#pragma once

#include "core/nuctable.hpp"
#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace zam {

// The file of an extension under the scratch stem.
std::string hess_scratch_path(std::string_view ext);

// Opens the files of the table that apply (owner-only, reused when
// present). With `resta` set `.hess1` must exist (fatal "Restart Specified
// and old <hess1> File Does Not Exist"); without it a key file of an
// earlier set is removed, since the set is being rewritten.
void hessopen(std::int64_t ncs, std::int64_t ncf, std::int64_t ntri, std::int64_t N, bool rhf);

// Closes units 60-69 and, for an open shell, 71, 73, 75, 76, 77, and unit
// 79 when `vcd` exists: deleted when `savef` is 0 (with the key and checksum
// files), kept otherwise, with the checksums of the kept files written.
// Until then the files of a set that is neither saved nor restarted from
// are named for removal however the run ends.
void hessclose(bool rhf);

// What a kept set was made for.
struct HessKey {
    std::int64_t natoms = 0, ncf = 0, ncs = 0, nsh = 0;
    bool rhf = true;
    std::span<const double> nuclei;     // the nuclear table of the atoms
    std::span<const std::int32_t> inx;  // the shell table
    std::span<const double> primitives; // the primitive table
};
// Writes the key file of the set.
void write_hesskey(const HessKey& key);
// Fatal unless the key file exists and matches, naming what differs.
void check_hesskey(const HessKey& key);
// Fatal, naming the file, unless every file of the open set and the key file
// are as the saving run closed them (a file it had used up may be empty).
void check_hesssums();

// Splits 1..total into count consecutive ranges (first, last): one range
// (1, total) for count 1, else ranges of size, the last one up to total.
void batchrng(std::int64_t total, std::int64_t size, std::int64_t count, std::span<std::array<std::int64_t, 2>> ranges);

// For positions k = first..last of the batch src(3, last-first+1, n): the
// x, y, z rows of the position gathered into buf (3n) and written as record
// recmap(k) (1-based positions) of the unit.
void wrderbat(int unit, std::int64_t n, std::int64_t first, std::int64_t last, std::span<const double> src,
              std::span<double> buf, std::span<const std::int32_t> recmap);

} // namespace zam
