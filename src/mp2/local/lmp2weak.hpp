// The weak pairs of local MP2: the weak domain of every correlated orbital
// (the functions of at most four atoms, chosen by how well they reproduce
// the orbital), their sweep of redundant functions, and the weak pairs'
// exchange operators in the multipole approximation (dipole-dipole in
// 1/R^3, dipole-quadrupole in 1/R^4), appended to the `.kij` files.
#pragma once

#include "mp2/local/lmp2kij.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zam {

struct Lmp2Run;

// Householder QR of the n x n matrix a (leading dimension lda) applied to
// the nrhs columns of b (leading dimension ldb): a becomes R, b Q^T b.
// False when a pivot column is zero (the matrix is singular; a and b are
// then unusable).
bool qrfact(std::span<double> a, std::int64_t lda, std::int64_t n, std::span<double> b, std::int64_t ldb,
            std::int64_t nrhs, std::span<double> work);
// x := R^-1 b by back substitution (R from qrfact); false on a zero R_kk.
bool qrback(std::span<const double> r, std::int64_t lda, std::int64_t n, std::span<const double> b, std::int64_t ldb,
            std::int64_t nrhs, std::span<double> x);
// Solves a x = b (a and b destroyed); false when a is singular.
bool qrsolve(std::span<double> a, std::int64_t lda, std::int64_t n, std::span<double> b, std::int64_t ldb,
             std::int64_t nrhs, std::span<double> x, std::span<double> work);

// The weak domains of the correlated orbitals nbefore + 1 ... nbefore + nval
// (coefficients `occu`, ncf x nval): column i of wdom (ncf x nval) holds its
// functions in increasing order, nwdom(i) their count. atom_of_shell and
// the shell ranges describe the basis (atoms 1 ... na); ovl is the full
// square overlap.
struct WeakBasis {
    std::int64_t na = 0;
    std::vector<std::int64_t> shell_atom;                   // by shell
    std::vector<std::pair<std::int64_t, std::int64_t>> shells; // first, last function
};
void weakdom(const WeakBasis& basis, std::int64_t ncf, std::int64_t nval, std::span<const double> occu,
             std::span<const double> ovl, std::span<std::int16_t> wdom, std::span<std::int16_t> nwdom,
             std::int32_t iprint);

// Redundant functions removed from every column of a domain table (the
// routine of lmp2redun.hpp with the identifier -k for column k), over the
// named matrix `ovl` or the overlap given.
void domsweep(std::int64_t ncf, std::int64_t k, std::int32_t iprint, std::span<std::int16_t> dom,
              std::span<std::int16_t> sizes, double threshold, std::int64_t& ndiag, double& tdiag,
              std::span<const double> overlap = {});

// The multipole exchange matrix of one weak pair (i, j), K (ni x nj) over
// weak domain(i) x weak domain(j). yy: the three ncf x nval PAO dipole
// matrices <mu~|c|i>; xx: the six second-moment ones <mu~|c d|i> (xx, xy,
// xz, yy, yz, zz); e the unit vector from the centroid of i to that of j;
// c3 = 1/R^3, c4 = 1/R^4; ri, rj the centroids.
struct MultipoleInts {
    std::int64_t ncf = 0;
    std::vector<double> yy[3];
    std::vector<double> xx[6];
};
void weakmulti(std::span<double> k, const MultipoleInts& ints, std::int64_t i, std::int64_t j,
               std::span<const std::int16_t> list_i, std::span<const std::int16_t> list_j, std::int64_t ni,
               std::int64_t nj, double c3, double c4, const double e[3], const double ri[3], const double rj[3]);

// P^T A P for an ncf x ncf matrix A and the projector P (`proj`): a matrix
// over the projected functions, as the weak pairs take them in both
// formalisms.
std::vector<double> pao_matrix(std::span<const double> a, std::span<const double> proj, std::int64_t ncf);

// The PAO dipole and second-moment integrals of the correlated orbitals
// (named matrices `proj` and `occu`, records aoX, aoY, aoZ of tape 1), in
// both formalisms: a PAO's distribution with an orbital carries no charge
// (<mu~|i> = 0), which the expansion needs, and its moments do not depend
// on the origin; a plain function's do.
MultipoleInts multipole_ints(std::int64_t ncf, std::int64_t nval);

// The weak pairs' operators, one record per representative weak pair in
// triangle order, appended at the cursor; the distance statistics.
void weakstart(const Lmp2Run& run, std::span<const std::int16_t> wdom, std::span<const std::int16_t> nwdom,
               KijCursor& cursor);

} // namespace zam
