// The analytic static dipole polarizability (`pola` card) of a converged
// closed-shell Hartree-Fock wavefunction: the three field components are
// the perturbations, their first-order Hamiltonians the dipole matrices;
// the coupled-perturbed equations give the first-order densities, whose
// traces with the dipole matrices are the tensor.
#pragma once

#include "core/nuctable.hpp"
#include "cphf/cphfiter.hpp"
#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace zam {

// The starting limit of one integral block of the polarizability step.
inline constexpr std::int32_t polar_block_limit = 2000000;

// The `pola` card; inp: the deck unit, standing at the card line. Needs the
// SCF of the current basis, converged, closed-shell Hartree-Fock.
void POLAR(int inp);

// Reads the card, prints the banner and the options given, publishes the
// named parameters printh, maxit, noacc, reset, thr1, thr2, thr3, thres,
// xlvsh. iter and rese below 1 are refused.
void polaopt(int inp);

// SCF results into the work array: lsmat, ldensi, lvec, lval; nocc.
void polscf();

// h := dipole matrices x, y, z (packed, one after another); f := h.
void poldipint(const InxTable& inx, std::int64_t ntri, std::span<double> h, std::span<double> f);

// alpha(i, j) = -Tr(h_i D_j), column-major (i + 3(j - 1)).
void poltensor(std::span<const double> h, std::span<const double> d, std::int64_t ncf, std::int64_t ntri,
               std::span<double, 9> alpha);

// The solver: D(0) of the fields (dipole matrices in f, zero overlap in s),
// then the iterations; d receives D_x, D_y, D_z. inx: the shell table of
// the integral task set up for the solve.
CphfIterResult polcphf(const InxTable& inx, std::int64_t ncf, std::int64_t ntri, std::span<double> s,
                       std::span<double> f, std::span<double> d);

// The iterations of polcphf, start densities in record 1 of `.dcon1`.
CphfIterResult polcphfit(const InxTable& inx, std::int64_t nocc, std::int64_t ncf, std::int64_t ntri,
                         std::span<double> d, std::span<double> s, std::span<const double> eps,
                         std::span<const double> c, std::span<double> f);

} // namespace zam
