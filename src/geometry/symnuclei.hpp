// Symmetry of the nuclear framework within D2h: the seven axis-aligned
// operations (mirror planes on the coordinate planes, two-fold axes along
// the coordinate axes, the inversion), found directly from the nuclei after
// mirror planes of the molecule have been turned onto coordinate planes.
//
// Operation codes (shared with every user of the Abelian symmetry): 1 `x`
// mirror x = 0, 2 `y` mirror y = 0, 3 `z` mirror z = 0, 4 `xy` two-fold
// axis along z, 5 `xz` along y, 6 `yz` along x, 7 `i` inversion; the name
// lists the coordinates whose sign the operation flips.
#pragma once

#include "core/nuctable.hpp"
#include "geometry/symtypes.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

inline constexpr int max_d2h_ops = 7;

// "x ", "y ", "z ", "xy", "xz", "yz", "i " for codes 1 to 7.
std::string_view d2hname(int code);
// The signs the operation applies to x, y and z.
Vec3 d2hsigns(int code);
// The code of an axis-aligned sign matrix other than the identity (every
// element within tol of its pattern), else 0.
int d2hcode(const Mat3& m, double tol);
// Name of the subgroup of D2h formed by the listed codes: "d2h", "c2v",
// "c2h", "d2 ", "cs ", "c2 ", "ci " or "c1 ".
std::string d2hsubgroup(std::span<const std::int32_t> codes);

struct NucSymmetry {
    std::int64_t nsym = 0;                       // 0, 1, 3 or 7
    std::array<std::int32_t, max_d2h_ops> codes{}; // the codes in use, then zeros
    std::string subgroup = "c1 ";
    // The move of all centres (dummies included): the external field must
    // be turned with frame.vector.
    FrameChange frame;
    // Work-array blocks published as SymNuPr, SymNuPr1 and nsyo.
    std::int64_t table_index = 0;
    std::int64_t table_real_index = 0;
    std::int64_t codes_index = 0;
};

// The d2hs step of the geometry card: moves all `natoms` centres of the
// nuclear table to the centre of nuclear charge, turns mirror planes onto
// coordinate planes, finds and enforces the D2h operations of the nuclei
// (centres of different charge are never equivalent) and publishes `nsym`,
// `ngener`, `nsyo`, `SymNuPr`, `SymNuPr1` and `Ptgroup`. The first `nreal`
// centres are the real atoms. The tables have the 7 columns that the
// symmetry set-up later fills: SymNuPr natoms rows, SymNuPr1 nreal rows (a
// block of its own when there are dummy centres).
NucSymmetry SymNuclei(std::int64_t natoms, std::int64_t nreal, const NucTable& nuc, int print, double threshold);

// Turns the centred positions (3 x natoms) so that mirror planes lie on
// coordinate planes, and symmetrises the centres on the planes it used.
// rotation receives the turn (new = rotation * old).
void SymOrient(std::int64_t natoms, std::span<const double> charges, std::span<double> xyz, double threshold,
               Mat3& rotation);

// A mirror plane through the origin that exchanges two centres: mode 1 any,
// mode 2 only one containing the z axis. False when there is none.
bool SymPlaneFind(std::int64_t natoms, std::span<const double> charges, std::span<const double> xyz, double threshold,
                  int mode, Vec3& normal);

// Makes centres of equal charge that are mirror images in the coordinate
// plane x = 0 (plane 1), y = 0 (2) or z = 0 (3) exact images.
void SymPlaneAvg(std::int64_t natoms, std::span<const double> charges, std::span<double> xyz, double threshold,
                 int plane);

} // namespace zam
