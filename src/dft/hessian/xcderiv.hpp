// Functional derivative routines of the XC Hessian and response: one routine
// per term of the functional mix, giving at one point the term's energy per
// particle e = f/rho and the first and second partials of its energy per
// volume f in the spin densities and the gradient invariants gamma_aa =
// |grad rho_a|^2, gamma_bb, gamma_ab = grad rho_a . grad rho_b.
//
// Every routine overwrites its outputs. Open-shell routines clamp each spin
// density to >= 0 and zeta to [-1, 1] on entry. The exchange routines give
// the gradient correction only (the Slater part is the dispatcher's); the
// correlation routines the whole term. Field names: v = d/drho, s = d/dgamma
// (saa, sbb, sab), a second letter pair a second partial.
#pragma once

#include "dft/xc_p86.hpp"

namespace zam {

// The full record of the five-variable correlation routines, in its fixed
// order (the same as p86d2's).
using XcRecord = P86Second;

// pw92d2, vwnd2, vwn5d2.
struct LocalRecord {
    double eps = 0.0, va = 0.0, vb = 0.0, vaa = 0.0, vbb = 0.0, vab = 0.0;
};
// pbexd2, pw91xd2o.
struct ExchangeRecord {
    double eps = 0.0, va = 0.0, vb = 0.0, vsaa = 0.0, vsbb = 0.0, vaa = 0.0, vbb = 0.0;
    double va_saa = 0.0, vb_sbb = 0.0, vsaa_saa = 0.0, vsbb_sbb = 0.0;
};
// b88d2, optxd2: e, then per spin (v, vs, vv, vs_s, v_s).
struct SpinBlock {
    double v = 0.0, vs = 0.0, vv = 0.0, vs_s = 0.0, v_s = 0.0;
};
struct SpinBlockRecord {
    double eps = 0.0;
    SpinBlock a, b;
};
// lypd2o: the first 15 values of the full record (LYP is linear in the
// gammas).
struct LypRecord {
    double eps = 0.0, va = 0.0, vb = 0.0, vsaa = 0.0, vsbb = 0.0, vsab = 0.0, vaa = 0.0, vbb = 0.0, vab = 0.0;
    double va_saa = 0.0, va_sbb = 0.0, va_sab = 0.0, vb_saa = 0.0, vb_sbb = 0.0, vb_sab = 0.0;
};
// lypd2c: the alpha-side values at the symmetric point.
struct LypClosedRecord {
    double eps = 0.0, va = 0.0, vsaa = 0.0, vsab = 0.0, vaa = 0.0, vab = 0.0, va_saa = 0.0, va_sbb = 0.0,
           va_sab = 0.0;
};
// pw91xd2c.
struct Pw91xClosedRecord {
    double eps = 0.0, va = 0.0, vsaa = 0.0, vaa = 0.0, va_saa = 0.0, vsaa_saa = 0.0;
};

// PBE exchange correction (kappa 0.804, mu/kappa 0.2730304119662883). Both
// spin cases (closed: rho_b = rho_a, gamma_bb = gamma_aa). A spin with rho_s
// <= 1e-15 gives zeros; gamma_ss <= 1e-15 zeroes its vs and vs_s.
void pbexd2(double rho_a, double rho_b, double gamma_aa, double gamma_bb, ExchangeRecord& out);
// PBE correlation (beta 0.066725) over PW92; the gradient term is left out
// below gamma_aa + gamma_bb + 2 gamma_ab = 1e-15.
void pbecd2(double rho_a, double rho_b, double gamma_aa, double gamma_bb, double gamma_ab, XcRecord& out);
// Modified PW92 local correlation; needs rho_a + rho_b > 0.
void pw92d2(double rho_a, double rho_b, LocalRecord& out);
// PW91 exchange correction, closed form (no density cut-off) and open form
// (cut-offs as pbexd2).
void pw91xd2c(double rho_a, double gamma_aa, Pw91xClosedRecord& out);
void pw91xd2o(double rho_a, double rho_b, double gamma_aa, double gamma_bb, ExchangeRecord& out);
// PW91 correlation: wl PW92 + wnl (H0 + H1), the weights applied here.
void pw91cd2(double rho_a, double rho_b, double gamma_aa, double gamma_bb, double gamma_ab, double wl, double wnl,
             XcRecord& out);
// OPTX (a2 = 1.43169, gamma = 0.006) and B88 (beta = 0.0042) gradient
// corrections. Arguments per spin: rho, rho^(1/3), rho^(4/3), |grad rho|,
// gamma. Closed: only the alpha arguments are read, only eps (= the alpha
// part per alpha electron) and the alpha block written. Open: a spin with
// rho_s <= 1e-12 gives a zero block. Both: |grad rho_s| <= 1e-12 zeroes vs
// and vs_s.
void optxd2(double rho_a, double rho_a13, double rho_a43, double grad_a, double gamma_aa, double rho_b,
            double rho_b13, double rho_b43, double grad_b, double gamma_bb, bool closed, SpinBlockRecord& out);
void b88d2(double rho_a, double rho_a13, double rho_a43, double grad_a, double gamma_aa, double rho_b, double rho_b13,
           double rho_b43, double grad_b, double gamma_bb, bool closed, SpinBlockRecord& out);
// LYP correlation: open form zero for rho_a + rho_b < 2e-15; closed form
// from rho_a, rho_a^(4/3) and gamma_aa, all zero for rho_a < 1e-15: equal
// spins give the closed values at every density.
void lypd2o(double rho_a, double rho_b, double gamma_aa, double gamma_bb, double gamma_ab, LypRecord& out);
void lypd2c(double rho_a, double rho_a43, double gamma_aa, LypClosedRecord& out);
// VWN correlation, RPA fits (vwnd2) and formula V with spin stiffness
// (vwn5d2). Closed: rho_a is the total density, rho_b is not read, and only
// eps, va = d(rho e)/d rho and vaa = 2 d^2(rho e)/d rho^2 (the sum of the
// two spin second partials) are written.
void vwnd2(double rho_a, double rho_b, bool closed, LocalRecord& out);
void vwn5d2(double rho_a, double rho_b, bool closed, LocalRecord& out);

} // namespace zam
