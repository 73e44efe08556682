// Z-matrix optimization coordinates: the independent variables of a
// Z-matrix (each shared parameter once, constants frozen), their gradient
// and Hessian from the Cartesian ones (GetZINT with the square Z-matrix
// B-matrix MakeBMATZ), the way back from new variables to the Z-matrix
// (BackToZ), the maps between per-centre values, value slots and variables
// (ZPACK, RedTOPX, RedTOPG) and the default Hessian (DefHESZ).
//
// Slot order and ties as in zmatfile.hpp. zgeo is nz x 3 column by column;
// zval has ndeg slots, zvar / zgrad nzvar variables, zhess nzvar x nzvar.
// BZ is 3nz x 3nz: Cartesian rows, columns the ndeg slots, then the x, y, z
// translations and the rotations about x, y, z; column k is the Cartesian
// gradient of coordinate k.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zam {

// zval(1..ndeg) := the slot values of zgeo, in zgeo's units.
void ZPACK(std::int64_t nz, std::span<const double> zgeo, std::span<double> zval);

// The variables (slots with ztie 0, in slot order); a count other than
// nzvar ends the run (status 9).
void RedTOPX(std::int64_t ndeg, std::int64_t nzvar, std::span<const std::int32_t> ztie, std::span<const double> zval,
             std::span<double> zvar);

// zgrad := the slot gradient gq summed over the uses of each variable (with
// the sign of a negative tie); izmap := the variable of each slot.
void RedTOPG(std::int64_t ndeg, std::int64_t nzvar, std::span<const std::int32_t> ztie, std::span<const double> gq,
             std::span<std::int32_t> izmap, std::span<double> zgrad);

// zhess := diag(0.5 for a bond-length variable, 0.2 for an angle or torsion).
void DefHESZ(std::int64_t nz, std::int64_t nzvar, std::span<const std::int32_t> ztie, std::span<double> zhess);

// zval := the slots from the new variables (constants kept from zval);
// zgeo rows 2..nz := the values in Angstrom and degrees.
void BackToZ(std::int64_t nz, std::int64_t ndeg, std::int64_t nzvar, std::span<const std::int32_t> ztie,
             std::span<const double> zvar, std::span<double> zval, std::span<double> zgeo);

// The square B-matrix of the Z-matrix coordinates at xc (3 x nz, bohr).
void MakeBMATZ(std::int64_t nz, std::span<const double> xc, std::span<const std::int32_t> zconn, int iprnt,
               std::span<double> bz);

// One step's Z-matrix coordinates. zgeo comes in Angstrom/degrees and is
// converted to bohr/radians in place; xc (3 x nz) receives the centres in
// the standard orientation (ZtoCART, centroid, rotm); zval, zvar, zgrad
// (gc: 3 x nreal Cartesian gradient of the real atoms, dummies named "Du"
// in zname get none) and, by ihess, zhess: 0 transformed from hcartr
// (3nreal square; iderb 1 with the B-matrix derivative term), -1 the default,
// -2 the unit matrix (ihess then 0), anything else untouched. lzscr: free
// words of the caller (too few end the run, status 9). Returns 0, or -1
// when the Z-matrix gives no proper geometry or B cannot be inverted (a
// message says which; zgrad and zhess then unchanged), so that the caller
// does not step on a stale gradient.
int GetZINT(std::int64_t nz, std::int64_t nreal, std::int64_t ndeg, std::int64_t nzvar, int iprnt, int& ihess,
            std::span<const std::string> zname, std::span<double> zgeo, std::span<const std::int32_t> zconn,
            std::span<const std::int32_t> ztie, int iderb, std::span<const double> gc, std::span<const double> hcartr,
            std::span<const double> rotm, std::span<double> xc, std::span<double> zval, std::span<double> zvar,
            std::span<double> zgrad, std::span<double> zhess, std::int64_t lzscr);

} // namespace zam
