// The X, W and Y terms of the MP2 gradient from the amplitude file `.Tij`
// and the exchange file `.Kov` of the energy step (one record per active
// pair ij, i >= j, d = i(i-1)/2 + j, in the packed form of mp2/packed.hpp):
//   X   = C_v Tsum1 C_v^T,  Tsum1 = sum_ij T_ij T~_ij
//   W   = 2 C_v Tsum2 C_v^T - 2 C_v Tsum4 C_v^T - 4 C_v B1 C_o^T,
//         Tsum2 = sum_ij T_ij e_v T~_ij, Tsum4 = sum_ij (e_i + e_j) T_ij T~_ij,
//         B1 = sum_ij T~_ij K_ij, K_ij(a, m) = (ia|jm)
//   Y   = -4 S C_v B1, then its active columns - 4 F C_u Aik
//   DDT = 2 X - 2 C_u Aik C_u^T
// with T~ the tilde form (flag "y") and the sums over all ordered active
// pairs (the j > i ones through T_ji = T_ij^T and the second `.Kov` half).
// C_o: all occupied orbitals, C_u: the active ones, C_v: the virtual ones.
// Matrices column-major; AO matrices ncf x ncf square.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zam {

struct XwyInput {
    std::int64_t ncf = 0, nocc = 0, ncore = 0;
    double thresh = 0.0;
    std::int32_t iscs = 0;
    std::span<const double> cano; // ncf x ncf, orbitals by columns
    std::span<const double> eps;  // ncf orbital energies
    std::span<const double> fock; // ncf x ncf
    std::span<const double> ovla; // ncf x ncf
    std::span<const double> aik;  // nact x nact
};

struct XwyTerms {
    std::vector<double> x, w, y, ddt; // y: ncf x nocc
};

// The `.Kov` records hold nocc occupied columns per half (all occupied
// orbitals with a frozen core, else the active ones, then as many). A file
// that ends before a pair's record ends the run.
XwyTerms xwyterms(const XwyInput& in, int tij_unit, int kov_unit, std::int32_t nprint);

} // namespace zam
