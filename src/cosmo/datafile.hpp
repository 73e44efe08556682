// The surface data a COSMO SCF leaves for later modules (the file c_data)
// and the removal of the segment-integral file. c_data holds six unformatted
// records: atom positions (3 per atom, bohr), nuclear charges (4-byte
// integers), segment positions (3 per segment), segment areas (bohr^2), the
// atom of each segment (4-byte, from 1) and the screening charges of the
// last SCF cycle (before the outlying-charge correction).
#pragma once

#include "core/nuctable.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zam {

struct CosmoData {
    std::vector<double> xyz;
    std::vector<std::int32_t> charges;
    std::vector<double> cosurf;
    std::vector<double> areas;
    std::vector<std::int32_t> iatsp;
    std::vector<double> q;
};

// Writes c_data for natoms atoms and nseg segments, a scratch file of this
// user alone (never written through a link).
void cosmo_store(std::span<const double> xyz, std::span<const double> cosurf, std::span<const double> areas,
                 std::span<const double> q, std::span<const std::int32_t> iatsp,
                 std::span<const std::int32_t> charges, std::int64_t natoms, std::int64_t nseg);

// Reads c_data back for natoms atoms and nseg segments. A missing file, one
// of another user or a link, a record of another length than its count, a
// value that is not finite, a segment owner outside 1..natoms, an area that
// is not positive or a nuclear charge out of range is fatal (label
// cosmo_rdata).
CosmoData cosmo_rdata(std::int64_t natoms, std::int64_t nseg);

// The data file of the last COSMO SCF, for a module that adds its solvent
// terms to the molecule `nuc` (na atoms). Charges of an SCF that ran
// without COSMO, of another geometry (positions within 1e-8 bohr) or of
// another molecule would give wrong terms without a word, so those end the
// run under `label` with "<subject> a COSMO SCF at this geometry" (or "... of
// this molecule").
CosmoData cosmo_scf_data(const NucTable& nuc, std::int64_t na, std::string_view label, std::string_view subject);

// Deletes the file named by the text parameter `key` when it exists; the
// value "direct" names no file.
void cosmo_del(std::string_view key);

} // namespace zam
