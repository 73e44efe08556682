// Values and Cartesian first derivatives of the primitive internal
// coordinates, and the B-matrices built from them: the coordinate B-matrix
// of any combination of primitives (MakeBMAT), the dense (MakeBPRIM) and
// compact (MakeBSPAR) primitive B-matrices, the inverse B-matrix (InvBMAT),
// symmetrised columns (SymBMAT) and a Gram-Schmidt column check (BCHECK).
//
// Coordinates are 3 x natoms in bohr; Cartesian rows are ordered x1 y1 z1
// x2 ..., 1-based in the index arrays. B-matrices have a row per Cartesian
// and a column per coordinate, column by column. Stretches are in bohr,
// angles in radians, inverse distances bskal / bohr.
#pragma once

#include "geometry/optimizer/primlist.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace zam {

// Derivative slots of one primitive: slot 3(p-1)+c holds component c of the
// p-th atom of the primitive, with its Cartesian row (1-based) in idx.
struct PrimSlots {
    std::array<std::int32_t, 12> idx{};
    std::array<double, 12> der{};
};

// Number of atoms (and slots / 3) a primitive type uses; 0 for an unknown type.
int prim_natoms(std::int32_t code);

// Value and (bflag) derivative slots of primitive i. tormode 1 stores each
// torsion as its reference in torref(i), 2 continues it across +-pi relative
// to the reference, anything else computes it plainly. Returns 0, or -1 for
// a primitive that is ill-defined at this geometry (nothing written then).
int PrimBROW(std::int64_t i, std::int64_t natoms, std::span<const double> xc, const PrimList& prims,
             std::span<double> torref, bool bflag, int tormode, double bskal, int iprnt, PrimSlots& slots,
             double& value);

// B (3 natoms x ncol) = sum over primitives of ut(i, k) times the
// derivative vector of primitive i; values into primval. Primitives with
// mask 0.0 are skipped. An ill-defined primitive ends the run (status 9).
// ierr is 0 after the last computed primitive, unchanged when none is.
void MakeBMAT(std::int64_t natoms, std::span<const double> xc, const PrimList& prims, std::span<const double> primmask,
              std::span<double> torref, bool valflag, bool bflag, int tormode, double bskal, int iprnt,
              std::int64_t ncol, std::span<const double> ut, std::span<double> b, std::span<double> primval,
              int& ierr);
// The same without the stop: -1 at the first ill-defined primitive, else 0.
int TryMakeBMAT(std::int64_t natoms, std::span<const double> xc, const PrimList& prims,
                std::span<const double> primmask, std::span<double> torref, bool valflag, bool bflag, int tormode,
                double bskal, int iprnt, std::int64_t ncol, std::span<const double> ut, std::span<double> b,
                std::span<double> primval, int& ierr);

// The dense primitive B-matrix (3 natoms x nprim); returns -1 at the first
// ill-defined primitive (no stop), else 0.
int MakeBPRIM(std::int64_t natoms, std::span<const double> xc, const PrimList& prims,
              std::span<const double> primmask, std::span<double> torref, bool valflag, bool bflag, int tormode,
              double bskal, int iprnt, std::span<double> bprim, std::span<double> primval);

// The compact primitive B-matrix: 12 slots per primitive in bval / ibcol.
// An ill-defined primitive ends the run (status 9).
void MakeBSPAR(std::int64_t natoms, std::span<const double> xc, const PrimList& prims,
               std::span<const double> primmask, std::span<double> torref, bool valflag, bool bflag, int tormode,
               double bskal, int iprnt, std::span<double> bval, std::span<std::int32_t> ibcol,
               std::span<double> primval, int& ierr);

// binv = B (B^t B)^-1 and ginv = (B^t B)^-1 (ncol x ncol). Returns 0, or -1
// when B^t B is singular (binv not formed).
int InvBMAT(std::int64_t natoms, std::int64_t ncol, int iprnt, std::span<const double> b, std::span<double> ginv,
            std::span<double> binv);

// Averages every column of B over the ntrans operations (trans: 9 reals
// each, column by column, the identity first; neqatm natoms x ntrans).
void SymBMAT(std::int64_t natoms, std::int64_t ncol, std::int64_t ntrans, std::span<const double> trans,
             std::span<const std::int32_t> neqatm, std::span<double> b);

// Gram-Schmidt over the columns of bin (n3 x ncol) into bout; columns of
// squared norm below thresh, alone or after the projections, are dropped and
// ut (nprim x ncol) compacted with them; ncol becomes the number kept.
// Returns 0, or -1 when an accepted column has lost its norm.
int BCHECK(std::int64_t n3, std::int64_t nprim, int iprnt, std::int64_t& ncol, double thresh, std::span<double> ut,
           std::span<const double> bin, std::span<double> bout);

// The coordinate B-matrix of ut checked column by column: every mask set to
// 1, B and the values built with the torsion references stored (inverse
// distances at scale 1), symmetrised over ntrans > 1 operations, then
// BCHECK with thresh into the 3 natoms x ncol reals behind B in b (b holds
// 2 x 3 natoms x ncol; nmem free words must cover that). Returns BCHECK's
// status.
int BSCHMIDT(std::int64_t natoms, std::span<const double> xc, const PrimList& prims, std::span<double> primmask,
             std::span<double> torref, int iprnt, std::int64_t& ncol, std::span<double> ut, std::int64_t ntrans,
             std::span<const double> trans, std::span<const std::int32_t> neqatm, double thresh,
             std::span<double> primval, std::int64_t nmem, std::span<double> b);

} // namespace zam
