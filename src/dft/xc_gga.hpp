// Gradient-corrected (GGA) functional kernels at one point: the B88, OPTX,
// PBE and PW91 gradient corrections to exchange, PW91 and PBE correlation,
// and LYP correlation.
//
// Conventions. gamma_aa = |grad rho_a|^2, gamma_bb = |grad rho_b|^2,
// gamma_ab = grad rho_a . grad rho_b; f is the energy per unit volume.
// - Exchange corrections per spin (XSpin): e = f_s (per volume), v =
//   df/drho_s, u = 2 df/dgamma_ss. Their closed-shell forms take rho_s =
//   rho/2 and gamma = |grad rho_a|^2 and return e = f_s/rho_s (the energy per
//   particle), v = df/drho_a and u = 2 df/dgamma_aa + df/dgamma_ab.
// - Correlation kernels return plain partials f_ss' = df/dgamma_ss' unless
//   their name says otherwise (lypo returns the doubled same-spin ones).
// Open-shell kernels clamp each spin density to >= 0 and zeta to [-1, 1] on
// entry; all need a positive total density.
#pragma once

namespace zam {

struct XSpin {
    double e = 0.0, v = 0.0, u = 0.0;
};

// B88 (beta = 0.0042). Open: nothing for rho_s <= 1e-12; u = 0 for
// x_s < 1e-12. Closed: no density cut-off.
XSpin b88_spin(double rho_s, double gamma_ss);
XSpin b88_closed(double rho_s, double gamma);
// OPTX correction (a2 = 1.43169, gamma = 0.006); cut-offs as B88.
XSpin optx_spin(double rho_s, double gamma_ss);
XSpin optx_closed(double rho_s, double gamma);
// PBE exchange correction (kappa 0.804, mu 0.2195164512208958): nothing for
// rho_s <= 1e-15, u = 0 for gamma_ss <= 1e-15, in both forms.
XSpin pbex_spin(double rho_s, double gamma_ss);
XSpin pbex_closed(double rho_s, double gamma);
// PW91 exchange correction. Closed form: no density cut-off, u = 0 for
// gamma <= 1e-15.
XSpin pw91x_closed(double rho_s, double gamma);
// Both spins: eps = (f_a + f_b)/rho, fss = df/dgamma_ss; a spin with
// rho_s <= 1e-15 contributes nothing, gamma_ss <= 1e-15 gives fss = 0.
void pw91xo(double rho_a, double rho_b, double gamma_aa, double gamma_bb, double& eps, double& va, double& vb,
            double& faa, double& fbb);

// PW91 correlation, f = rho [wl eps_PW92 + wnl (H0 + H1)]; faa = fbb =
// wnl rho dH/dsigma, fab = 2 faa. H is left out for sigma < 1e-15 or wnl = 0.
void pw91co(double rho_a, double rho_b, double gamma_aa, double gamma_bb, double gamma_ab, double wl, double wnl,
            double& eps, double& va, double& vb, double& faa, double& fbb, double& fab);
// The same at zeta = 0 from rho_s and gamma = |grad rho_s|^2; dfds =
// wnl rho dH/dsigma (sigma = 4 gamma).
void pw91cc(double rho_s, double gamma, double wl, double wnl, double& eps, double& v, double& dfds);

// PBE correlation (beta = 0.066725); H left out for sigma < 1e-15.
void pbeco(double rho_a, double rho_b, double gamma_aa, double gamma_bb, double gamma_ab, double& eps, double& va,
           double& vb, double& faa, double& fbb, double& fab);

// LYP (Miehlich form). Outputs in the interleaved order eps, va, 2 faa, vb,
// 2 fbb, fab. All six are 0 where rho_a + rho_b is not positive; rho_s <=
// 1e-12 zeroes v_s and 2 fss. Equal spins give the closed form.
void lypo(double rho_a, double rho_b, double gamma_aa, double gamma_bb, double gamma_ab, double& eps, double& va,
          double& faa2, double& vb, double& fbb2, double& fab);
// Closed-shell LYP at rho_a = rho_b = rho_s, gamma_aa = gamma_bb = gamma_ab =
// gamma, without any cut-off: e = f/rho, v = df/drho_a, u = 2 faa + fab.
XSpin lyp_closed(double rho_s, double gamma);

} // namespace zam
