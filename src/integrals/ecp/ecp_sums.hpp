// Angular-radial sums of the ECP integrals of one primitive pair and one ECP
// centre C: the block T(kx, ky, kz, mx, my, mz) over the monomials
// (x-Cx)^kx (y-Cy)^ky (z-Cz)^kz times the bra Gaussian and (x-Cx)^mx ... times
// the ket Gaussian, first index fastest, bounds la (bra) and lb (ket).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zam {

// Local part for k = 0: Q(N, 0) PRE(ix, iy, iz) spread over T.
void Sumar0(std::span<const double> Q, std::span<const double> PRE, std::int32_t lax, std::int32_t lay,
            std::int32_t laz, std::int32_t lbx, std::int32_t lby, std::int32_t lbz, std::int32_t nx,
            std::int32_t ny, std::int32_t nz, std::int32_t nmax, std::int32_t dpre, std::span<double> T);

// Local part for k != 0: kind 1 a general direction (omega1), any other a
// direction on the z axis (omega0). nmax > 16 is fatal.
void Sumar1(std::span<const double> Q, std::span<const double> Y, std::span<const double> PRE, std::int32_t lax,
            std::int32_t lay, std::int32_t laz, std::int32_t lbx, std::int32_t lby, std::int32_t lbz,
            std::int32_t nx, std::int32_t ny, std::int32_t nz, std::int32_t kind, std::int32_t nmax,
            std::int32_t dpre, std::span<double> T);

// The terms of one ECP centre: nloc local terms, then nsl[lp] terms of each
// projector lp = 0..lpmax, in the parallel arrays n (powers of r), zeta and
// d. ca and cb are C - A and C - B.
struct EcpTerms {
    std::int32_t lpmax = -1;
    std::span<const std::int32_t> n;
    std::span<const double> zeta;
    std::span<const double> d;
    std::int32_t nloc = 0;
    std::span<const std::int32_t> nsl;
};

// Scratch of Sumar2, sized by the caller: YA max((nmax+1)^2, (lpmax+la+1)^2),
// YB (lpmax+lb+1)^2, Q max((nmax+1)^2, (nmax+1)(max(la,lb)+lpmax+1)^2).
struct SumarScratch {
    std::span<double> YA;
    std::span<double> YB;
    std::span<double> Q;
};

// Adds w1 w2 times the ECP integrals of the primitive pair (alpha at A, beta
// at B) over the monomials about C into T; E = alpha|C-A|^2 + beta|C-B|^2;
// `done` becomes true when any part passes the screening against thr.
// PRE is the Preomega table of bound dpre; nmax >= la + lb.
void Sumar2(double alpha, double w1, double beta, double w2, const EcpTerms& ecp, const std::array<double, 3>& ca,
            const std::array<double, 3>& cb, std::int32_t la, std::int32_t lb, std::int32_t nmax, std::int32_t dpre,
            std::span<const double> PRE, const SumarScratch& scratch, double E, double thr, std::span<double> T,
            bool& done);

// Azimuth of the direction (kx, ky) in [0, 2 pi).
double ecp_azimuth(double kx, double ky);

} // namespace zam
