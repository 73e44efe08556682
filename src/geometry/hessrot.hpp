// A Cartesian Hessian and a change of orientation: the test whether a
// rotation is the unit matrix, the reader of a Hessian file, and the turn of
// a Hessian into a rotated frame. The GEOMETRY module uses them to carry an
// existing <job>.hess into the standard orientation; the optimizer and the
// frequency analysis read and rotate their Hessians with the same routines.
//
// Matrices are column by column; a Hessian over n atoms is 3n x 3n.
#pragma once

#include "geometry/symtypes.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zam {

// 0 when every |R(i,j) - delta(i,j)| is within tol, -1 otherwise. At print
// level 7 and above the matrix is printed first.
int ChkROT(const Mat3& rotation, int print, double tol);

// Reads the first section whose header begins with "$hess" from the file into
// the full symmetric n x n matrix h. Returns -1 (h untouched, nothing
// printed) when the file cannot be opened, else 0. A missing header or end
// line, another dimension, and a row that cannot be read end the run
// (label "OPTIMIZE module").
int RdHESS(std::string_view path, std::int64_t n, int print, std::span<double> h);

// Whether the module `user` (for the report) may start from <job>.hess at
// the geometry of <job>.coord (see job_hess_mismatch). A file that does not
// belong is set aside (<job>.hess.old) with one report line naming it and
// why (why then holds the reason); one left by an earlier run that belongs
// is used, and the report says so. False also when there is no such file.
bool job_hess_usable(std::string_view user, std::string& why);

// Reads the Hessian over n primitive internal coordinates (the "$hessprim"
// section of <job>.hprim, lower triangle by rows) into the full matrix h and
// the integer list behind it; list gets its m entries and a final -1.
// Returns m. A missing file, a missing section or end line and another
// dimension end the run (status 9).
std::int64_t RdHPRIM(std::int64_t n, std::span<double> h, std::vector<std::int32_t>& list);

// The orthogonal matrix R that carries the n positions `from` onto `to`
// (bohr, atom by atom, atom k onto atom k), each set about its centroid
// under the weights, with the least weighted sum of squared misfits. It is a
// rotation unless only a reflection fits better by more than rounding (one
// set the mirror image of the other): for a planar or linear molecule both
// fit, and the rotation is taken. misfit: the largest difference of a
// coordinate between a carried position and its partner. Nothing fits an empty set (the unit
// matrix, misfit 0); positions or weights that are not finite, or weights
// that do not add up to a positive total, are fatal.
struct FrameFit {
    Mat3 rotation = unit_mat3;
    double misfit = 0.0;
};
FrameFit FitROT(std::int64_t n, std::span<const double> from, std::span<const double> to,
                std::span<const double> weights);

// The proper rotation R that carries the n positions `from` onto `to` (bohr,
// atom k onto atom k, about the origin, every atom alike) with the least sum
// of squared misfits. The turn about the axis of a linear set is not
// determined by it.
Mat3 FitTurn(std::int64_t n, std::span<const double> from, std::span<const double> to);

// Every 3 x 3 atom block B of the 3n x 3n matrix h becomes R B R^T.
void RotHESS(std::int64_t natoms, const Mat3& rotation, std::span<double> h);

} // namespace zam
