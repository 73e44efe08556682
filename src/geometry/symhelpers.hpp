// Helpers around the symmetry-element search: the rotation between two
// orientations of one molecule, the charge check of equivalent atoms, the
// count of totally symmetric degrees of freedom, the symmetry-unique atoms,
// the short-distance list, and small vector and table routines of the
// search.
//
// Positions are 3 x natoms lists (atom by atom) in bohr; atom and operation
// numbers are 1-based. An atom image table has one column per operation
// (column 1 the identity) and `ld` rows per column: entry (i, k) at
// (k - 1) * ld + i - 1 is the atom onto which operation k carries atom i.
#pragma once

#include "geometry/symtypes.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

// Orthonormal frame (columns) by Gram-Schmidt over the positions, completed
// from the unit vectors. Returns 4 for no atoms, else the number of frame
// vectors that had to come from the unit vectors (0 to 3).
int FrameGS(std::int64_t natoms, std::span<const double> xyz, Mat3& frame);

// rotation with rotation * old_i = new_i for every atom within tol
// (elements below tol become 0). Returns 0, or -1 after printing the reason
// on unit 6.
int GetROT(std::int64_t natoms, int print, std::span<const double> old_xyz, std::span<const double> new_xyz,
           double tol, Mat3& rotation);

// Ends the run ("Atomic Charges Break Symmetry") when an atom among the first
// ncheck and one of its images carry different charges, after listing every
// such pair on `unit`.
void ChkSymChg(int unit, std::int64_t ld, std::int64_t ncheck, std::int64_t nops, std::span<const std::int32_t> table,
               std::span<const double> charges);

// The first ld_target rows of each of the ncol columns of a table with
// ld_source rows per column.
void ReDimTab(std::int64_t ld_source, std::int64_t ld_target, std::int64_t ncol, std::span<const std::int32_t> source,
              std::span<std::int32_t> target);

// Number of totally symmetric internal degrees of freedom (the table has
// natoms rows per column). The positions tell a linear molecule that was
// handled without a linear group, which has one rotation fewer.
std::int64_t NDegFree(std::int64_t natoms, std::int64_t nops, std::span<const Mat3> ops, std::string_view group,
                      std::span<const std::int32_t> table, std::span<const double> xyz);

// One representative per set of equivalent atoms (preferring members that
// lie on more coordinate planes), in ascending atom order.
std::vector<std::int64_t> uniqatoms(std::int64_t natoms, std::int64_t nops, std::span<const double> xyz,
                                    std::span<const std::int32_t> table);

// Lists on `unit` every pair of atoms closer than `threshold` (angstrom).
void ShortDist(int unit, std::int64_t natoms, std::span<const std::string> names, std::span<const double> xyz,
               double threshold);

// ---- small routines --------------------------------------------------------

// Euclidean norm of b - a over the first n elements.
double vecdist(std::span<const double> a, std::span<const double> b, std::int64_t n);
// Every position r becomes (e1.r, e2.r, e3.r).
void ToFrame(std::span<double> xyz, std::int64_t natoms, const Vec3& e1, const Vec3& e2, const Vec3& e3);
// inverse[k-1] := the first l with |M_l - M_k^T| <= tol. Returns 0, or -1
// with a warning when an operation has no inverse.
int InvTab(std::span<const Mat3> ops, std::int64_t nops, double tol, std::span<std::int64_t> inverse);
bool isperp(const Vec3& a, const Vec3& b, double tol);
bool ispar(const Vec3& a, const Vec3& b, double tol);
// Image of r in the plane through p with unit normal n.
Vec3 ImgRef(const Vec3& r, const Vec3& p, const Vec3& n);
bool nearvec(std::span<const double> a, std::span<const double> b, std::int64_t n, double tol);
// 1-based index of the first entry equal to value, 0 when none.
std::int64_t findint(std::span<const std::int64_t> list, std::int64_t value);
// 1-based index of the first entry below 0.001 in magnitude, 0 when none.
std::int64_t centatom(std::span<const double> radii);
// First atom of class `cls` (atom_class[i-1]) within tol of the point, 0 when none.
std::int64_t findatom(std::span<const double> xyz, std::span<const std::int64_t> atom_class, std::int64_t cls,
                      const Vec3& point, double tol);
// Distance of every atom from the origin. Returns -1 when natoms < 1.
int AtRadii(std::span<const double> xyz, std::int64_t natoms, std::span<double> radii);
// E - 2 n n^T.
Mat3 reflmat(const Vec3& n);
// v := the normalised part perpendicular to a of the first unit vector that
// has one of length 1e-6 or more, w := a x v. Returns -1 when none has.
int perpframe(const Vec3& a, Vec3& v, Vec3& w);
double det3(const Mat3& m);
// Normalises v and returns its former length; below 0.001 v is unchanged and
// the status is -1.
double unitvec(Vec3& v, int& status);
// Direction of a three-fold axis of an icosahedron whose five-fold axis lies
// along z. Returns the diagonaliser's status.
int icoC3ax(Vec3& axis);

} // namespace zam
