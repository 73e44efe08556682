// The exchange-correlation drivers: the selected functional (its number and
// the weights of xcmix) on one batch of points, giving the energy density,
// the potential and the gradient-term vector of every point whose density
// reaches the threshold, and adding the point's share of the XC energy and
// of the electron count.
//
// Closed shell: rho is the total density, grad the gradient of the alpha
// density (half the total gradient). Open shell: each spin's density and
// full gradient. Gradients and gradient vectors are 3 per point. The
// potentials are not multiplied by the weight; the Fock contraction does
// that. The output arrays must not share storage with the inputs.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// v = df/drho_a; vg = (2 df/dgamma_aa + df/dgamma_ab) grad rho_a, written
// only for functional numbers >= 4. Output kind 1 gives eps rho in `edens`,
// any other kind eps.
void xcdrvc(std::int32_t functional, std::int32_t npts, double threshold, std::int32_t output_kind,
            std::span<const double> rho, std::span<const double> grad, std::span<const double> w, std::span<double> v,
            std::span<double> vg, double& exc, double& electrons, std::span<double> edens);

// vg_a = 2 df/dgamma_aa grad rho_a + df/dgamma_ab grad rho_b and its beta
// twin; `edens` receives eps rho.
void xcdrvo(std::int32_t functional, std::int32_t npts, double threshold, std::span<const double> rho_a,
            std::span<const double> rho_b, std::span<const double> grad_a, std::span<const double> grad_b,
            std::span<const double> w, std::span<double> v_a, std::span<double> v_b, std::span<double> vg_a,
            std::span<double> vg_b, double& exc, double& electrons, std::span<double> edens);

} // namespace zam
