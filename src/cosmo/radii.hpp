// Cavity radii of the solvation model: the built-in COSMO and Bondi tables,
// user radii files, the atom symbols they are keyed by, the segment counts
// per sphere and the segment-array bound. Radii are angstrom in the tables
// and files, bohr in the arrays handed to the cavity.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// Table radius in angstrom for atomic number z; 0 where the table has none.
double cosmo_table_radius(std::int32_t z);
double bondi_radius(std::int32_t z);

// The two-character lower-case element symbol of an 8-character atom name
// (a tag or digit in the second place becomes a blank), blank-padded to 8.
std::string cosmo_symbol(std::string_view name);
// The same for atom n of the nuclear table; n outside 1..natoms is fatal.
std::string getatsym1(std::int64_t n, std::int64_t natoms);

struct SegmentCounts {
    std::int32_t nspa = 0; // segments per full atomic sphere
    std::int32_t nsph = 0; // segments per hydrogen sphere
};
// The largest 10*3**k*4**l+2 not above n and the hydrogen count derived from
// it. n <= 5 leaves no valid count (n <= 1 has no logarithm, 2..5 would give
// a 2-point grid the cavity rejects) and ends the run with the grid message.
SegmentCounts cosmo_segment_counts(std::int64_t n);

// Dimension of the segment arrays for nheavy full and nhyd hydrogen spheres.
std::int64_t cosmo_maxnps(std::int64_t nheavy, std::int64_t nhyd, std::int64_t nspa, std::int64_t nsph);

// Sets radii(i) (angstrom) of the atoms 1..natoms of the nuclear table that
// the radii file names; other entries keep their value.
void cosmo_parseradii(std::string_view type, const std::string& file, std::span<double> radii, std::int64_t natoms);

// Radii (bohr), coordinates (3 x natoms, bohr) and truncated nuclear charges
// of the atoms of the nuclear table; maxnps the segment bound, count the
// number of atoms given a radius. Publishes c_nratom and c_maxnps.
void cosmo_radii(std::int64_t natoms, std::span<double> radii, std::span<double> coords,
                 std::span<std::int32_t> charges, std::int64_t& maxnps, std::int64_t& count);

} // namespace zam
