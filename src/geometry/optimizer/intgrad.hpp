// The internal gradient from the Cartesian one by conjugate gradients on
// the normal equations of gx = B g (IntGRAD), the generalized inverse of
// the primitive B-matrix (GenINV), and the sparse mode of the internal
// coordinates: the coordinate B-matrix kept as its non-zero elements
// (S_MakeB), the coordinate values (S_AtVEC), the two sparse iterative
// gradient transformations (S_IntGRD1, S_IntGRD2) and the default Hessian
// over the sparse coordinates (S_DefHES).
//
// B-matrices have 3N Cartesian rows and one column per coordinate.
#pragma once

#include "geometry/optimizer/backtrans.hpp"
#include "geometry/optimizer/primlist.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zam {

// vint2 := the solution g of (B^t B) g = B^t gc, b 3N x n. Returns 0, or
// -1 after the cycle-limit message.
int IntGRAD(std::int64_t natoms, std::int64_t n, std::span<const double> b, std::span<const double> gc, int iprnt,
            std::span<double> vint2);

// ginv (nprim x 3N) := G^- bprim^t with G = bprim^t bprim over the
// eigenvalues above 1e-7. Returns 0, or -1 when a primitive is ill-defined,
// G cannot be diagonalised, or G has other than 3N - 6 non-zero eigenvalues
// (a message for the last two).
int GenINV(std::int64_t natoms, std::span<const double> xc, const PrimList& prims, int iprnt, std::span<double> ginv);

// The coordinate B-matrix of the sparse coordinates by its non-zero
// elements (|value| > 1e-9): per coordinate (rows) and per Cartesian
// component (columns). Entry t of a form is (index, value).
struct SparseB {
    std::vector<std::int64_t> row_start; // nic + 1
    std::vector<std::int32_t> row_cart;  // Cartesian component, 1-based
    std::vector<double> row_value;
    std::vector<std::int64_t> col_start; // 3N + 1
    std::vector<std::int32_t> col_coord; // coordinate, 1-based
    std::vector<double> col_value;
    std::int64_t nnzb() const { return static_cast<std::int64_t>(row_value.size()); }
};

// Builds b and primval (primitives in no coordinate get 0). An ill-defined
// primitive ends the run (status 9).
void S_MakeB(std::int64_t natoms, std::span<const double> xc, const PrimList& prims, std::span<double> torref,
             int tormode, double bskal, int iprnt, std::int64_t nic, const SparseUT& ut, SparseB& b,
             std::span<double> primval);

// vint1(k) := sum over the elements of coordinate k of coefficient x primval.
void S_AtVEC(std::int64_t nic, std::span<const double> primval, const SparseUT& ut, std::span<double> vint1);

// The internal gradient over the coordinates (first) or through the
// Cartesians (second); each prints its gradients. Return 0 or -1.
int S_IntGRD1(std::int64_t natoms, std::int64_t nic, std::span<const double> gc, int iprnt, const SparseB& b,
              std::span<double> vint2);
int S_IntGRD2(std::int64_t natoms, std::int64_t nic, std::span<const double> gc, int iprnt, const SparseB& b,
              std::span<double> vint2);

// f := the primitives' default force constants; hint (nic x nic) :=
// ut^t diag(f) ut over the sparse coordinates.
void S_DefHES(std::int64_t nic, int tswitch, const PrimList& prims, std::span<const double> xc,
              std::span<const std::int32_t> ian, std::span<double> f, const SparseUT& ut, std::span<double> hint);

} // namespace zam
