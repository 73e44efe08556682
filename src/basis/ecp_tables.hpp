// The ECP tables of the basis card: the two scratch files the ECP readers
// fill while the basis is read, the tables loaded from them once it is
// complete, and the job-file updates that follow from the reduced charges.
//
// Record file (unit 55): an empty line, a title line of 8*maxlpsp + 47
// characters, an empty line, then one line per record of maxlpsp + 6
// integers (I7, then (1X,I7) each):
//   1 Lmax = W - 1      2 core electrons     3 centre atom
//   4 first term of the local part
//   5+l first term of the semi-local part l (l <= Lmax), 0 beyond
//   maxlpsp+6 last term of the record
// Term file (unit 56): an empty line, a 61-character title, an empty line,
// then one line per radial term: n (I7), zeta and c (1X,E25.17 each).
//
// Published when a card found ECPs: `npsp`, `nradp`, `nelpsp`, `maxlpsp`,
// `iiecpdat` (records), `inrrad` (powers, 4-byte integers), `iarad`
// (exponents) and `icrad` (coefficients). Every card publishes `npsp`.
#pragma once

#include "core/nuctable.hpp"
#include "core/pool.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace zam {

// The title lines of the two files.
std::string psp_title(std::int64_t maxlpsp);
std::string radp_title();

// Opens both scratch files in the job's scratch directory and writes their
// three title lines. The files have no name in the directory, so they are
// gone once closed, however the run ends.
void Psptmpopen(int upsp, int uradp, std::int64_t maxlpsp);

// Loads npsp records and nradp terms. The core electrons of the records
// must add up to nelpsp ("Inconsistency detected").
void Psptmpread(int upsp, int uradp, std::int64_t npsp, std::int64_t nradp, std::int64_t nelpsp,
                const I4View& records, const I4View& npow, std::span<double> zeta, std::span<double> coef,
                std::int64_t maxlpsp);

// Writes the nuclear charges of the table into <job>.coord, all else kept.
void Pspupdatech(std::int64_t natoms, const NucTable& nuc);
// Writes "$nalpha" and "$nbeta " into <job>.control.
void Pspupdateab(std::int64_t nalpha, std::int64_t nbeta);

// With molecular symmetry (`nsym` >= 1), atoms that the operations carry
// into each other must carry the same ECP: fatal otherwise.
void check_ecp_symmetry(std::int64_t natoms, std::int64_t npsp, const I4View& records, const I4View& npow,
                        std::span<const double> zeta, std::span<const double> coef, std::int64_t maxlpsp);

} // namespace zam
