// Back-transformation of a step in optimization coordinates to Cartesian
// coordinates: full inverse iteration with the inverse B-matrix and step
// halving (GetCART), the distance-matrix embedding for inverse-distance
// primitives (GetCARTR with DMatCART), and Z-matrix construction for
// Z-matrix-like primitive sets (GetCARTZ), with their shared convergence
// test (TestCONV) and helpers.
//
// The coordinates are the columns of ut (nprim x nic, column by column);
// qtarget are their target values, dq the step, so qtarget - dq are the
// values at the starting geometry. xc is 3 x natoms in bohr. Every routine
// returns 0 on success and non-zero on failure (with its message); nmem is
// the caller's free work in 8-byte words, checked against the demand first
// (too little ends the run, status 9).
#pragma once

#include "geometry/optimizer/primlist.hpp"
#include "geometry/optimizer/tor2zn.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Sparse form of ut: nutc(k) elements for coordinate k, their primitives
// iutr (1-based) and coefficients utv, column after column.
struct SparseUT {
    std::span<const std::int32_t> nutc;
    std::span<const std::int32_t> iutr;
    std::span<const double> utv;
};

// Symmetry of the molecule: ntrans operations (9 reals each, column by
// column, the identity first) and the atom images neqatm (natoms x ntrans).
struct SymOps {
    std::int64_t ntrans = 1;
    std::span<const double> trans;
    std::span<const std::int32_t> neqatm;
};

// The convergence test with its cycle line; converged when the largest
// |target - current| is strictly below tol.
void TestCONV(int cycle, std::int64_t n, std::span<const double> target, std::span<const double> current, double tol,
              int iprnt, double& rms, bool& converged);

// xc += binv (qtarget - qcur).
void UpdCART(std::int64_t natoms, std::int64_t nic, std::span<const double> binv, std::span<const double> qtarget,
             std::span<const double> qcur, std::span<double> xc);

// Inverse iteration. stepscale: 1, or 0.5^k after k halvings (dq and
// qtarget are then reduced). primmask and torref as for MakeBMAT (torsions
// continued across +-pi from their references).
int GetCART(std::int64_t natoms, std::int64_t nic, int iregen, std::span<double> qtarget, std::span<double> dq,
            const PrimList& prims, std::span<const double> primmask, std::span<double> torref,
            std::span<const double> ut, const SymOps& sym, double bskal, int iprnt, double& stepscale,
            std::span<double> xc, std::int64_t nmem);

// Distance-matrix iteration for inverse-distance primitives covering every
// atom pair; primval in: values at the start, out: at the new geometry.
// primmask is set to 1. The new geometry lies in the principal-axis frame
// of the metric matrix.
int GetCARTR(std::int64_t natoms, std::int64_t nic, std::span<double> qtarget, std::span<double> dq,
             const PrimList& prims, std::span<double> primmask, std::span<double> torref, std::span<const double> ut,
             double bskal, int iprnt, std::span<double> primval, double& stepscale, std::span<double> xc,
             std::int64_t nmem);

// Cartesians (3 x natoms) from the distances of the primitives' atom pairs
// by embedding the metric matrix; -1 when a pair is missing or the
// distances do not embed in three dimensions.
int DMatCART(std::int64_t natoms, const PrimList& prims, std::span<const double> dist, std::span<double> xc);

// Z-matrix construction from the primitives named by zsel.izprim; iregen
// -1 takes the sparse form of ut. primval in/out as for GetCARTR.
int GetCARTZ(std::int64_t natoms, std::int64_t nic, int iregen, std::span<const double> qtarget,
             std::span<double> dq, const PrimList& prims, std::span<double> primmask, std::span<double> torref,
             std::span<const double> ut, const SparseUT& sparse, const SymOps& sym, int iprnt,
             std::span<double> primval, const ZMatSelection& zsel, int izstat, std::span<double> xc, std::int64_t nmem);

// mapsym(j) := i (or -i for torsions of opposite sign) for a primitive j
// equivalent by symmetry to an earlier primitive i; 0 otherwise. Types
// other than stretch, bend and torsion end the run (status 9).
void GetSymPrim(std::int64_t natoms, const PrimList& prims, const SymOps& sym, std::span<const double> primval,
                std::span<std::int32_t> mapsym);

// xc(:, izord(k, 1)) := rows(:, k).
void ReordCART(std::int64_t natoms, std::span<const std::int32_t> izord, std::span<const double> rows,
               std::span<double> xc);

// zrowval (natoms x 3) from primval through izprim: bonds of rows 2..n,
// angles of rows 3..n, third values of rows 4..n.
void PrimToZ(std::int64_t natoms, std::span<const double> primval, std::span<const std::int32_t> izprim,
             std::span<double> zrowval);

} // namespace zam
