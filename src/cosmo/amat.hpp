// The segment interaction matrix A of the cavity, its packed Cholesky factor
// and the screening charges A q = -phi. The packed upper triangle holds
// element (i, j), i <= j, at i + j(j-1)/2 (1-based); the factor keeps
// 1/U(i,i) on the diagonal so that each substitution step multiplies.
#pragma once

#include "cosmo/cavity.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

// Dielectric scaling f(eps) = (eps - 1)/(eps + 0.5); 1 for a conductor
// (eps <= 0).
double cosmo_fepsi(double eps);

// Builds A over the cavity and outer segments, writes the couplings of the
// outer surface to <job>.a2mat and <job>.a3mat and the cavity block to
// <job>.amat, and leaves the factor of the cavity block in amat. xyz, rext
// and dirvec are the perturbed atom positions, extended radii and basis grid
// the cavity was built with. Returns 0, or -1 with message set.
std::int32_t setamat(const Cavity& cavity, std::span<const double> xyz, std::span<const double> rext,
                     std::span<const double> dirvec, double rsolv, double routf, std::int64_t nppa,
                     std::vector<double>& amat, std::string_view job, std::string& message);

// In-place factor of the packed n x n matrix; -1 when a pivot is not
// positive (the factorisation still runs to the end), else 0.
std::int32_t cosmo_chol(std::span<double> packed, std::int64_t n);

// q := scale * A^-1 phi with the factor of cosmo_chol.
void cosmo_solve(std::span<const double> factor, std::span<double> q, std::span<const double> phi, std::int64_t n,
                 double scale);

struct OutlyingCorrection {
    double qsum = 0.0; // sum of the uncorrected charges
    double dq = 0.0;   // sum of the outer charges
    double de = 0.0;   // energy correction
    std::vector<double> qc;   // corrected charges, nps
    std::vector<double> phic; // corrected potential, nps
    std::vector<double> qo;   // outer charges, npsphe
};

// Outlying-charge correction at the end of a converged run: reads and
// deletes <job>.amat, <job>.a2mat and <job>.a3mat (amat holds the
// unfactorised cavity matrix afterwards), adds the potential of q to phio
// and screens it with outer charges. ediel is the dielectric energy of the
// last cycle. Returns 0, or -1 with message set.
std::int32_t cosmo_oc(double ediel, std::span<const double> q, std::vector<double>& amat, std::span<double> phio,
                      double fepsi, std::int64_t nps, std::int64_t npsphe, OutlyingCorrection& result,
                      std::string_view job, std::string& message);

} // namespace zam
