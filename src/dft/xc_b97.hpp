// The B97-form functionals: one open-shell and one closed-shell kernel over
// a table of coefficient sets (B97, B97-1, B97-2, HCTH/407 and the uncalled
// HCTH/147, /120 and /93), and the named entry points of the four keywords.
// Each returns the whole exchange-correlation energy per particle and the
// partials dE/drho_s, dE/dsigma_ss of E = rho eps (no mixing weight).
#pragma once

#include <array>
#include <cstdint>

namespace zam {

struct B97Coefficients {
    std::int32_t degree = 2;
    std::array<double, 5> cx{}, css{}, cab{};
};

enum class B97Set : std::int32_t { B97, B97_1, B97_2, Hcth407, Hcth147, Hcth120, Hcth93 };

const B97Coefficients& b97_coefficients(B97Set set);
// The set of functional numbers 24 and above: 24 b97, 25 b97-1, 26 b97-2,
// any other HCTH/407.
B97Set b97_set_of(std::int64_t functional);

// Open shell: a spin with rho_s < 1e-15 is absent (no term, zero partials).
void b97_open(const B97Coefficients& c, double rho_a, double rho_b, double sigma_aa, double sigma_bb, double& eps,
              double& va, double& vb, double& vsaa, double& vsbb);
// Closed shell at rho_a = rho_b = rho_s, sigma_aa = sigma_bb = sigma_ss; no
// density test.
void b97_closed(const B97Coefficients& c, double rho_s, double sigma_ss, double& eps, double& va, double& vsaa);

void b97o(double rho_a, double rho_b, double sigma_aa, double sigma_bb, double& eps, double& va, double& vb,
          double& vsaa, double& vsbb);
void b971o(double rho_a, double rho_b, double sigma_aa, double sigma_bb, double& eps, double& va, double& vb,
           double& vsaa, double& vsbb);
void b972o(double rho_a, double rho_b, double sigma_aa, double sigma_bb, double& eps, double& va, double& vb,
           double& vsaa, double& vsbb);
void hcth407o(double rho_a, double rho_b, double sigma_aa, double sigma_bb, double& eps, double& va, double& vb,
              double& vsaa, double& vsbb);
void b97c(double rho_s, double sigma_ss, double& eps, double& va, double& vsaa);
void b971c(double rho_s, double sigma_ss, double& eps, double& va, double& vsaa);
void b972c(double rho_s, double sigma_ss, double& eps, double& va, double& vsaa);
void hcth407c(double rho_s, double sigma_ss, double& eps, double& va, double& vsaa);

} // namespace zam
