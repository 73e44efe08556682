// Semi-empirical Fock matrix terms, electronic energy and density of one
// spin. All matrices are packed lower triangles (element (i, j), i >= j, at
// ioff(i) + j with 1-based i, j; ioff(i) = i(i-1)/2, idiag(i) = i(i+1)/2).
// The Fock matrix handed in already holds the core Hamiltonian; these
// routines add the electron-electron terms.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// Two-centre terms of spin sigma from the W store of semiint: P the total
// density, psig the density of the spin of f.
void twocfock(std::int64_t natoms, std::string_view method, std::span<const int> aofirst,
              std::span<const int> aomid, std::span<const int> aolast, std::span<const std::int64_t> ioff,
              std::span<const std::int64_t> idiag, std::span<const double> w, std::span<const double> p,
              std::span<const double> psig, std::span<double> f);

// One-centre terms of spin sigma; pother is the density of the other spin.
void onecfock(std::int64_t natoms, std::span<const int> zat, std::span<const int> aofirst,
              std::span<const int> aomid, std::span<const int> aolast, std::span<const double> p,
              std::span<const double> psig, std::span<const double> pother, std::span<double> f);

// 1/2 sum_i (H(i,i) + F(i,i)) Psig(i,i) + sum_{i>j} (H(i,j) + F(i,j)) Psig(i,j), eV.
double semielec(std::int64_t n, std::span<const double> psig, std::span<const double> h, std::span<const double> f);

// Psig(i,j) = sum_{l <= nocc} C(i,l) C(j,l), packed; c is n x n, column l
// orbital l; work holds at least nocc * n values.
void semidens(std::int64_t n, std::int64_t nocc, std::span<const double> c, std::span<double> work,
              std::span<double> psig);

} // namespace zam
