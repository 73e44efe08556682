// The orbital-space steps of the magnetic coupled-perturbed equations: from
// first-order Fock (and overlap) matrices of one field component to the
// first-order density of that component through the occupied-virtual block
// in the orbital basis, divided by the orbital-energy denominators.
//
// Antisymmetric matrices are packed triangles (element (i, j), i >= j, at
// i(i-1)/2 + j). A stored triangle P stands for the full matrix M with
// M(i, j) = -P(ij), M(j, i) = P(ij) (i > j), zero diagonal; a full result A
// is packed as P(ij) = A(i, j) - A(j, i). Full matrices are column-major;
// C is ncf x ncf with orbital k in column k, the first nocc occupied.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zam {

// What the denominators of a solve are made of: e(i) - e(a) - shift -
// Mk(a, i), Mk the Malkin matrix (nvirt x nocc, virtual index fastest;
// empty without the correction).
struct MagDenoms {
    std::span<const double> eps;
    double shift = 0.0;
    std::span<const double> malkin;
};

// Row r of the matrices of the run's basis is row origin[r] of the
// records, which keep the function order of the SCF: the preparation of
// the basis moves functions (and the rows of the run's orbitals c_run with
// them), so each row of c_run is found among the rows of c_record, the
// record "evec_rhf" (ncf x ncf, column-major). Fatal when one is not.
std::vector<std::int64_t> record_rows(std::int64_t ncf, std::span<const double> c_run,
                                      std::span<const double> c_record);

// The overlap of the record "s matrix" (packed) in the function order of
// the run, c_run the run's orbitals.
std::vector<double> run_overlap(std::int64_t ncf, std::span<const double> c_run);

// Ends the run (naming the occupied and the virtual orbital) when a
// denominator of the solve is smaller in magnitude than the solvers' gap
// rule allows; the Malkin correction or a shift can close a gap the
// orbital energies leave open.
void magdenom_check(std::int64_t ncf, std::int64_t nocc, const MagDenoms& den);

// The uncoupled density of one component from F1 and S1:
// X(i, a) = [C_o^T F C_v - diag(e_o) C_o^T S C_v](i, a) / denominator,
// d := packed(-f C_v X^T C_o^T). c1 (ncf x nocc, may be empty) receives
// C_v X^T.
void d1magunc(double f, std::int64_t ncf, std::int64_t nocc, std::span<const double> f1, std::span<const double> s1,
              std::span<const double> c, const MagDenoms& den, std::span<double> d, std::span<double> c1);

// The same map without the overlap terms (the update of a trial density's
// first-order Fock matrix).
void d1magupd(double f, std::int64_t ncf, std::int64_t nocc, std::span<const double> fock, std::span<const double> c,
              const MagDenoms& den, std::span<double> d, std::span<double> c1);

// The constant part of the three components: d1magunc of each plus
// D0 S1 D0 / 2 (D0 the packed SCF density); with c1 not empty also the
// first-order occupied coefficients (three ncf x nocc blocks),
// C_v X^T + D0 S1 C_o / 4. f = 2 for a closed shell.
void d1const(double f, std::int64_t ncf, std::int64_t ntri, std::int64_t nocc, std::span<const double> c,
             const MagDenoms& den, std::span<const double> d0, std::span<const double> f1,
             std::span<const double> s1, std::span<double> dc, std::span<double> c1);

// target -= the translational part of the first-order densities of a
// rigid translation t: for functions i >= j on centres R_I, R_J with
// d = R_I - R_J, component c loses ((d x t)_c) D0(ij).
void d1transl(const InxTable& inx, std::span<const double> d0, const std::array<double, 3>& t,
              std::int64_t ntri, std::span<double> target);

// fock += (shift/2) S M S of the trial densities (three components, S the
// packed overlap): the level shift taken back, so that the shifted
// equations keep the solution of the unshifted ones.
void magshiftback(std::int64_t ncf, std::int64_t ntri, double shift, std::span<const double> s,
                  std::span<const double> trial, std::span<double> fock);

} // namespace zam
