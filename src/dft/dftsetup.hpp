// The per-run DFT set-up (the Becke pair tables, the Lebedev tables, the
// per-primitive and per-shell basis data, the grid buffers and the size of
// the quadrature scratch, kept in work-array blocks whose positions live in
// the DFT control area) and the per-atom scratch files of the quadrature:
// grid files written and read back, and their deletion together with the
// potential and density files.
//
// Per-atom file names: the scratch stem `scrf`, a kind text (".grid.",
// ".pots.", ".dens.") and the atom number in at least three digits with
// leading zeros (007, 042, 1234).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// Words 1-11: work-array indices of the blocks (inverse distances, size
// adjustments, nearest-neighbour distances, Lebedev directions and weights,
// primitive factors, smallest shell exponents, point and weight buffers, the
// NMR scratch, further density sets); word 12: the quadrature scratch size
// in words. Indices are 1-based; 0 means not reserved.
struct DftCtl {
    std::array<std::int64_t, 12> word{};
};
DftCtl& dftctl();

inline constexpr std::int32_t grid_max_radial = 400;
inline constexpr std::int32_t grid_max_angular = 434;
inline constexpr int grid_unit = 40;

// The file of atom `atom` of kind ".grid.", ".pots." or ".dens.".
std::string dft_file_name(std::string_view kind, std::int64_t atom);

// Scratch words of one quadrature call: set-up kind 0 (closed-shell SCF), 1
// (open-shell SCF) or 4 (NMR) with batch size n; never fewer than the
// 3 natom words the grid generator borrows from the same block.
std::int64_t dft_scratch_words(std::int32_t functional, std::int32_t kind, std::int64_t n, std::int64_t ncf,
                               std::int64_t nmo, std::int64_t natom);

// Reserves and fills the blocks of dftctl for the real atoms (atomic numbers,
// coordinates 3 per atom in bohr) from the named parameters na, ndum, nsh,
// ncs, ncf, ibas, ictr, nsym and nmo.
void dftsetup(std::int32_t functional, std::int32_t kind, std::int32_t density_sets, std::int32_t max_radial,
              std::int32_t max_angular, std::int32_t nbatch, std::span<const std::int32_t> iatno,
              std::span<const double> xyz);

// Grid file: record 1 the point count, record 2 the coordinates (3 per
// point) then the weights. A file that cannot be written is fatal: a later
// read would otherwise meet an older grid of that name.
void WrGRID(const std::string& name, std::int64_t npts, std::span<const double> points,
            std::span<const double> weights);
// Reads a grid file into buffers of points.size()/3 points. A missing file,
// an unreadable or short record, or a count the buffers cannot hold ends
// the run with "Error Reading Grid file <name>".
void RdGRID(const std::string& name, std::int32_t& npts, std::span<double> points, std::span<double> weights);

// Deletes, for each list entry i whose companion equals the selector (or
// for every entry with selector -1), the grid file of atom atoms[i] and,
// with pass >= 1, its potential and density files. Missing files are
// skipped.
void delgridf(std::int32_t selector, std::int64_t count, std::span<const std::int32_t> atoms,
              std::span<const std::int32_t> companion, std::int32_t pass);

} // namespace zam
