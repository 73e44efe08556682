// P86 correlation: the Perdew-Zunger 1981 local correlation (weight xp86l)
// plus Perdew's 1986 gradient correction H (weight xp86nl), with first
// derivatives (p86o, p86c) and with second derivatives for the Hessian
// quadrature (p86d2, pz81d2). E = wl rho eps_PZ + wnl H(rho_a, rho_b, sigma),
// sigma = sigma_aa + sigma_bb + 2 sigma_ab. Open-shell kernels clamp each
// spin density to >= 0 and zeta to [-1, 1]; all need rho > 0.
#pragma once

namespace zam {

// Spin-polarised PZ81 with first derivatives of rho eps_PZ.
void pz81(double rho_a, double rho_b, double& eps, double& va, double& vb);

// PZ81 with second derivatives of rho eps_PZ; the f''(zeta) part is dropped
// at full polarisation so that every output stays finite.
void pz81d2(double rho_a, double rho_b, double& eps, double& va, double& vb, double& vaa, double& vbb, double& vab);

void p86o(double rho_a, double rho_b, double sigma_aa, double sigma_bb, double sigma_ab, double wl, double wnl,
          double& eps, double& va, double& vb, double& vsaa, double& vsbb, double& vsab);
// Closed shell from rho_s and sigma_ss = |grad rho_s|^2 (sigma = 4 sigma_ss);
// vs is dE/dsigma_aa of the open kernel at equal spins.
void p86c(double rho_s, double sigma_ss, double wl, double wnl, double& eps, double& va, double& vs);

// The outputs of p86d2, positions 8 to 28 of its argument list in order.
struct P86Second {
    double eps;
    double va, vb, vsaa, vsbb, vsab;
    double vaa, vbb, vab;
    double va_saa, va_sbb, va_sab, vb_saa, vb_sbb, vb_sab;
    double vsaa_saa, vsbb_sbb, vsab_sab, vsaa_sbb, vsaa_sab, vsbb_sab;
};
// The gradient correction's density curvature carries d''(zeta), unbounded
// at zeta = +-1; as in the local part, that term is dropped there.
void p86d2(double rho_a, double rho_b, double sigma_aa, double sigma_bb, double sigma_ab, double wl, double wnl,
           P86Second& out);

} // namespace zam
