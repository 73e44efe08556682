// Local (LDA) functional kernels at one point: Slater exchange, VWN
// correlation in its formula-V and RPA fits, and PW92 correlation (also the
// local correlation of the B97 family). Every kernel returns the energy per
// particle and the exact potentials d(rho eps)/d(rho_sigma); the open-shell
// forms clamp each spin density to >= 0 and zeta to [-1, 1] on entry, and
// need rho_a + rho_b > 0.
#pragma once

namespace zam {

// Slater exchange with the coefficients of the functional mix (xcmix fields
// 15/16 open, 17/18 closed), already multiplied by the Slater weight.
// Closed shell: eps = ce rho^(1/3), v = cv rho^(1/3).
void slater_closed(double rho, double ce, double cv, double& eps, double& v);
// Open shell: eps = ce (rho_a^(4/3) + rho_b^(4/3))/rho, v_s = cv rho_s^(1/3).
void slater_open(double rho_a, double rho_b, double ce, double cv, double& eps, double& va, double& vb);

// VWN formula V (Ceperley-Alder fits) with its spin-stiffness term. With
// `closed` the first argument is the total density, rho_b is not read,
// zeta = 0 and vb is left untouched.
void vwn5c(double rho_a, double rho_b, bool closed, double& eps, double& va, double& vb);
// VWN with the RPA fits, eps = epsP + f(zeta)(epsF - epsP); same contract.
void vwnrpa(double rho_a, double rho_b, bool closed, double& eps, double& va, double& vb);
// PW92 local correlation (modified form: f''(0) = 1.709921).
void pw92c(double rho_a, double rho_b, double& eps, double& va, double& vb);

} // namespace zam
