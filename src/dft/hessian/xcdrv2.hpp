// The functional-derivative dispatchers of the XC Hessian and response: the
// selected functional (its number and the weights of xcmix) on one batch of
// points, giving per point the derivative record (the first and second
// partials of the XC energy density f in the spin densities and gamma_aa,
// gamma_bb, gamma_ab) and adding the point's XC energy and electrons.
//
// Records are arrays of one value per point, in the fixed entry order below.
// Closed shell (12): all values at rho_b = rho_a, gamma_bb = gamma_ab =
// gamma_aa; the consumers use only entry 1 and the sums 2 + 3, 4 + 5/2,
// 6 + 7 + 8 and 9 + 10 + 2*11 + 12/2 (Slater, VWN and the B97 family put
// their whole sum into the first entry of a sum). Open shell (20). Local
// functionals (numbers 1 to 3) write only entries 1-2 (closed) or 1-5
// (open), and the other arrays may then be empty.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zam {

namespace xc2c {
// Closed-shell entries (0-based positions).
enum Entry : std::size_t {
    vra,     // df/drho_a
    vrara,   // d2f/drho_a2
    vrarb,   // d2f/drho_a drho_b
    vgaa,    // df/dgamma_aa
    vgab,    // df/dgamma_ab
    vragaa,  // d2f/drho_a dgamma_aa
    vragbb,  // d2f/drho_a dgamma_bb
    vragab,  // d2f/drho_a dgamma_ab
    vgaagaa, // d2f/dgamma_aa2
    vgaagbb, // d2f/dgamma_aa dgamma_bb
    vgaagab, // d2f/dgamma_aa dgamma_ab
    vgabgab, // d2f/dgamma_ab2
    size
};
} // namespace xc2c

namespace xc2o {
// Open-shell entries (0-based positions).
enum Entry : std::size_t {
    vra,
    vrb,
    vrara,
    vrbrb,
    vrarb,
    vgaa,
    vgbb,
    vgab,
    vragaa,
    vragbb,
    vragab,
    vrbgaa,
    vrbgbb,
    vrbgab,
    vgaagaa,
    vgaagbb,
    vgaagab,
    vgbbgbb,
    vgbbgab,
    vgabgab,
    size
};
} // namespace xc2o

using ClosedXcArrays = std::array<std::span<double>, xc2c::size>;
using OpenXcArrays = std::array<std::span<double>, xc2o::size>;

// rho: total density; grad_a: grad rho_a = grad rho / 2 (3 per point). A
// point with rho < threshold gets zero entries and adds nothing (its energy
// density is left as it was). exc and electrons are added to; with
// edens_flag = 1 edens receives e rho per computed point.
void xcdrv2c(std::int32_t functional, std::int32_t npts, double threshold, std::span<const double> rho,
             std::span<const double> grad_a, std::span<const double> w, const ClosedXcArrays& rec, double& exc,
             double& electrons, std::span<double> edens, std::int32_t edens_flag);

// Spin densities and full spin gradients; the rest as xcdrv2c. A spin with
// rho_s <= 1e-15 contributes no Slater term (its cube root would divide by
// zero), and spin densities below zero count as zero.
void xcdrv2o(std::int32_t functional, std::int32_t npts, double threshold, std::span<const double> rho_a,
             std::span<const double> rho_b, std::span<const double> grad_a, std::span<const double> grad_b,
             std::span<const double> w, const OpenXcArrays& rec, double& exc, double& electrons,
             std::span<double> edens, std::int32_t edens_flag);

// The same dispatchers under their second names.
inline constexpr auto xcderc = &xcdrv2c;
inline constexpr auto xcderu = &xcdrv2o;

} // namespace zam
