// The orthogonaliser of the SCF and the dense linear algebra of every
// iteration: the Cholesky factor U of the overlap (S = U^T U) and its inverse,
// the level-shifted Fock diagonalisation in the orthonormal basis, densities
// from occupied orbitals, the density-Fock commutator, the nuclear dipole and
// the symmetric square roots of S.
//
// All matrices are named matrices (core/matrices.hpp), passed by name; the
// dimension n is that of the operands (`s` packed n(n+1)/2, `q` n x n, `d`
// n). The routines keep no state; each temporary (`temp`, `imed`, `occu`,
// `XYZ87344`, `YZX87344`) is defined on entry and removed before return, so
// the caller must not hold a matrix of that name (`occu` excepted, see
// mkdens). Failures end the run through fatalerr.
#pragma once

#include "core/nuctable.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// U := the upper-triangular Cholesky factor of the packed overlap S of order
// n (U defined as `q` n x n when absent); xlow := the lowest eigenvalue of S.
// Writes " Lowest eigenvalue of the overlap matrix" with xlow on `iout` in
// every call, then stops on an S that is not positive definite.
void Cholesky(std::string_view s, std::string_view u, std::int64_t n, double& xlow);

// The orthogonaliser of the SCF from the packed overlap S of order n (U and
// uinv defined as `q` n x n when absent); xlow := the lowest eigenvalue of
// S that the orthogonaliser keeps. Writes the line of Cholesky and stops on
// the same S. A well-conditioned S gives U and U^-1 of Cholesky and
// U_inverse. An S whose lowest eigenvalue is at most 1e-10 of its largest
// gives the canonical orthogonaliser over the eigenvectors of the
// eigenvalues above that: uinv := X = V s^-1/2 as an `r` n x m matrix, u :=
// s^1/2 V^T as an `r` m x n one (m the combinations kept); the report and
// standard error say how many were dropped, which is returned (0 for
// Cholesky).
std::int64_t orthogonaliser(std::string_view s, std::string_view u, std::string_view uinv, std::int64_t n,
                            double& xlow);

// The line after a stop for an overlap matrix of the basis that is not
// positive definite: two functions coincide, with the basis files read.
std::string singular_overlap_remedy();
// Whether an overlap matrix with these lowest and largest eigenvalues is
// singular: its lowest at most a small fixed fraction of its largest.
bool overlap_is_singular(double lowest, double largest);

// uinv := U^-1 for the upper-triangular U of order n (uinv defined when absent).
void U_inverse(std::string_view u, std::string_view uinv, std::int64_t n);

// Orbital energies and orbitals of F: the eigenpairs of U^-T F U^-1 -
// shift U D U^T (the level shift lowers the space occupied in D), the nvec
// lowest ones (all when nvec is 0), returned to the basis functions as
// U^-1 times the eigenvectors in the first nvec columns of V. uplo is the
// triangle of U^-1 used in the forward transformation ('U'). With a
// canonical orthogonaliser (see orthogonaliser) the eigenproblem is that of
// the m combinations kept: orbitals m+1 .. nvec are zero columns with the
// value of orbital m, so that they sort last and hold nothing.
void fockdiag(std::string_view f, std::string_view u, std::string_view uinv, std::string_view diag, std::string_view v,
              std::string_view d, double shift, std::int64_t nvec, char uplo);

// D := occu occu^T, doubled when dbl is set, with occu the first nocc
// columns of V (a view defined and removed here, unless the caller already
// holds a matrix `occu`, which is used and removed instead). nocc = 0 gives a
// zero D.
void mkdens(std::string_view v, std::string_view d, std::int64_t nocc, bool dbl);
// The same from a matrix `occu` that the caller has defined (removed here).
void mkdensoc(std::string_view d, std::int64_t nocc, bool dbl);

// Commutator := 1/2 (P'F' - F'P') with P' = U D U^T, F' = U^-T F U^-1 (an `a`
// matrix); cmax := its largest absolute stored element, csq := the sum of
// the squares of its stored elements. With a canonical orthogonaliser P'
// and F' are those of the m combinations kept; the rest of the commutator
// is zero.
void commerr(std::string_view u, std::string_view uinv, std::string_view d, std::string_view f, std::string_view comm,
             double& cmax, double& csq);

// dipole += sum over the first natom atoms of charge * position.
void nucdip(std::int64_t natom, std::span<double, 3> dipole, const NucTable& atoms);

// S^1/2 and S^-1/2 of the packed overlap S; xlow := its lowest eigenvalue.
// An S that is not positive definite is fatal.
void sminhalf(std::string_view s, std::string_view shalf, std::string_view sminushalf, double& xlow);

} // namespace zam
