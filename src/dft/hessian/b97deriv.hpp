// Second-derivative routines of the B97-form functionals over the coefficient
// table of xc_b97 (B97, B97-1, B97-2, HCTH/407 for the keywords; HCTH/147,
// /120 and /93 built but never selected). The whole functional, no mixing
// weight; no dependence on gamma_ab.
#pragma once

#include "dft/xc_b97.hpp"

namespace zam {

// Open shell: e = f/rho, then the partials of f in (rho_a, rho_b, gamma_aa,
// gamma_bb) in this fixed order.
struct B97OpenRecord {
    double eps = 0.0, va = 0.0, vb = 0.0, vsaa = 0.0, vsbb = 0.0, vaa = 0.0, vbb = 0.0, vab = 0.0;
    double va_saa = 0.0, va_sbb = 0.0, vb_saa = 0.0, vb_sbb = 0.0, vsaa_saa = 0.0, vsbb_sbb = 0.0, vsaa_sbb = 0.0;
};
// Closed shell, at rho_a = rho_b, gamma_aa = gamma_bb: e = f/(2 rho_a),
// df/drho_a, df/dgamma_aa and the spin-symmetric sums vaa + vab, va_saa +
// va_sbb, vsaa_saa + vsaa_sbb.
struct B97ClosedRecord {
    double eps = 0.0, va = 0.0, vsaa = 0.0, vaa = 0.0, va_saa = 0.0, vsaa_saa = 0.0;
};

// A spin counts when its density exceeds 1e-15; with one spin absent f is the
// other spin's exchange and same-spin terms, and every partial that involves
// the absent spin is exactly 0. Both absent gives zeros, as the SCF's
// kernel does.
void b97d2_open(const B97Coefficients& c, double rho_a, double rho_b, double gamma_aa, double gamma_bb,
                B97OpenRecord& out);
// No density test; rho_a > 0.
void b97d2_closed(const B97Coefficients& c, double rho_a, double gamma_aa, B97ClosedRecord& out);

void b97d2o(double rho_a, double rho_b, double gamma_aa, double gamma_bb, B97OpenRecord& out);
void b971d2o(double rho_a, double rho_b, double gamma_aa, double gamma_bb, B97OpenRecord& out);
void b972d2o(double rho_a, double rho_b, double gamma_aa, double gamma_bb, B97OpenRecord& out);
void hcthd2o(double rho_a, double rho_b, double gamma_aa, double gamma_bb, B97OpenRecord& out);
void hcth147d2o(double rho_a, double rho_b, double gamma_aa, double gamma_bb, B97OpenRecord& out);
void hcth120d2o(double rho_a, double rho_b, double gamma_aa, double gamma_bb, B97OpenRecord& out);
void hcth93d2o(double rho_a, double rho_b, double gamma_aa, double gamma_bb, B97OpenRecord& out);
void b97d2c(double rho_a, double gamma_aa, B97ClosedRecord& out);
void b971d2c(double rho_a, double gamma_aa, B97ClosedRecord& out);
void b972d2c(double rho_a, double gamma_aa, B97ClosedRecord& out);
void hcthd2c(double rho_a, double gamma_aa, B97ClosedRecord& out);
void hcth147d2c(double rho_a, double gamma_aa, B97ClosedRecord& out);
void hcth120d2c(double rho_a, double gamma_aa, B97ClosedRecord& out);
void hcth93d2c(double rho_a, double gamma_aa, B97ClosedRecord& out);

// The same routines under their second names.
inline constexpr auto b97d2u = &b97d2o;
inline constexpr auto b971d2u = &b971d2o;
inline constexpr auto b972d2u = &b972d2o;
inline constexpr auto hcth407d2u = &hcthd2o;
inline constexpr auto hcth147d2u = &hcth147d2o;
inline constexpr auto hcth120d2u = &hcth120d2o;
inline constexpr auto hcth93d2u = &hcth93d2o;
inline constexpr auto hcth407d2c = &hcthd2c;

} // namespace zam
