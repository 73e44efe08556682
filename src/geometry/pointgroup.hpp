// Point-group identification: the Schoenflies name of a molecule's group from
// its classified symmetry operations, the elements that fix the group's
// standard frame, the turn into that frame, and the Jacobi diagonaliser the
// symmetry code uses for its small symmetric matrices.
//
// Operation numbers are 1-based (operation 1 is the identity); an operation's
// data sit at index number - 1 of the spans. Operation kinds: 1 identity,
// n >= 2 proper rotation C_n, -1 mirror plane, -2 inversion, -n (n >= 3)
// rotation-reflection S_n. Group names are 4 lower-case characters,
// blank-filled ("c2v ", "d10h", "td  ").
#pragma once

#include "geometry/symtypes.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace zam {

// The operations whose elements define the standard frame (0 = none).
struct FrameElements {
    std::int64_t principal = 0;       // its axis becomes z
    std::int64_t vertical_mirror = 0; // becomes the xz plane (C_nv)
    std::int64_t perp_twofold = 0;    // its axis becomes x (D_n, D_nd, D_nh, T_d)
    std::int64_t cubic_ref = 0;       // projection turned by 45 degrees fixes x (T, T_h, T_d, O, O_h)
    std::int64_t ico_threefold = 0;   // fixes the xz plane (I, I_h)
};

// Auxiliary elements relative to the principal axes iC and iS (0 = none).
struct AuxElements {
    std::int64_t p2C = 0;     // two-fold axis perpendicular to iC
    std::int64_t p2S = 0;     // two-fold axis perpendicular to iS
    std::int64_t sigma_h = 0; // mirror normal parallel to iC or iS
    std::int64_t sigma_v = 0; // mirror normal perpendicular to iC or iS
    std::int64_t obl = 0;     // oblique three-fold (or two-fold) axis
};

// Cyclic Jacobi diagonalisation of the packed symmetric matrix (lower
// triangle by rows, n(n+1)/2 reals). The rotations are applied to the n x n
// matrix `vectors` as passed in (callers start it at the unit matrix); the
// eigenvalues stay on the diagonal of `packed`, unsorted. Returns 0, or 1
// when 64 sweeps did not reach the threshold (with a warning). A zero matrix
// gives a warning and status 0 with nothing changed.
int jacdiag(std::span<double> packed, std::span<double> vectors, std::int64_t n, double eps);

AuxElements auxelems(std::span<const Vec3> axes, std::span<const int> kinds, std::int64_t nops, std::int64_t iC,
                     std::int64_t iS, double tol);

// Names the group (the caller presets `name`, normally "????") and sets the
// frame elements. Returns 0 when identified, -1 with a warning when not, or
// the diagonaliser's status.
int groupid(std::span<const Vec3> axes, std::span<const int> kinds, std::int64_t nops, int nC, std::int64_t iC, int nS,
            std::int64_t iS, FrameElements& elements, double tol, std::string& name);

// Turns the coordinates (3 x natoms) into the frame that the elements define,
// unless that frame maps the operation list onto itself. In C2v, D2 and D2h
// the axes follow the atoms instead (a planar molecule in yz; z along the
// axis with most atoms on it), and the frame must map every operation onto
// itself to be kept. `rotation` receives
// the turn applied (new = rotation * old; the unit matrix when nothing was
// turned). Returns 0, or -1 (nothing changed) for contradictory elements or
// a reference axis along the principal axis.
int stdframe(std::span<const Mat3> ops, std::span<const Vec3> axes, std::span<double> coords, std::int64_t nops,
             std::int64_t natoms, const FrameElements& elements, Mat3& rotation);

} // namespace zam
