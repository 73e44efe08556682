// Projection of orbitals from one basis onto another: the least-squares
// images of the guess orbitals in the current basis, orthonormalised
// symmetrically in the current metric,
//     C1 = S^-1 S12 C0 (C0^T S12^T S^-1 S12 C0)^-1/2,
// so that C1^T S C1 = 1 and C1 stays as close to the images as any
// orthonormal set can. Matrices are column-major spans: S ncf x ncf, S12
// ncf x nmo2 (rows: current basis, columns: guess basis), C0 nmo2 x m, C1
// ncf x m.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// Images whose composite-overlap eigenvalue falls below this are treated as
// linearly dependent: their inverse square roots would blow noise up into
// orbitals (or write Inf/NaN). The composite overlap of orthonormal guess
// orbitals has eigenvalues between 0 and 1.
inline constexpr double projection_dependency_threshold = 1.0e-6;

// Reals of the work area of projorb for m orbitals: m (m + ncf + 1).
std::int64_t projorb_work_size(std::int64_t m, std::int64_t ncf);

// Projects the first m guess orbitals. S, S12 and work are overwritten (S
// by its Cholesky factor, the first ncf x m reals of S12 by S12 C0). Returns
// the number k of orbitals carried: m, or fewer when the images of the later
// orbitals depend linearly on the earlier ones; C1 then holds the symmetric
// orthonormalisation of the first k images, its columns k+1..m are zero and
// a warning is written. The first `required` orbitals (occupied ones and
// those the exchanges name) must survive.
// Fatal (label "GUESS module"): an S that is not positive definite ("Unable
// to Convert Coeff Matrix!", with the LAPACK status), an eigensolver failure
// ("Unable to Diagonalize Composite Overlap!"), fewer than `required`
// independent images, m above ncf or nmo2, and arrays too short.
std::int64_t projorb(std::int64_t m, std::int64_t ncf, std::int64_t nmo2, std::span<double> s, std::span<double> s12,
                     std::span<const double> c0, std::span<double> work, std::span<double> c1,
                     std::int64_t required);

} // namespace zam
