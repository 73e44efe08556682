// The surface data a COSMO SCF leaves for later modules (the file c_data)
// and the removal of the segment-integral file. c_data holds six unformatted
// records: atom positions (3 per atom, bohr), nuclear charges (4-byte
// integers), segment positions (3 per segment), segment areas (bohr^2), the
// atom of each segment (4-byte, from 1) and the screening charges of the
// last SCF cycle (before the outlying-charge correction).
#pragma once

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

// Deletes the file named by the text parameter `key` when it exists; the
// value "direct" names no file.
void cosmo_del(std::string_view key);

} // namespace zam
