// Nuclear derivatives of the ECP integrals: the gradient term (minus the
// derivative of sum D_uv <u|U|v> for the force arrays), the Hessian term, and
// the primitive-level routines and kernels they stand on.
//
// A derivative array covers the atom slots of one shell pair and one batch
// of ECP centres: slot 1 is the bra atom A, slot 2 the ket atom B when it
// differs from A (the base slots), then the atoms of the batch's ECP centres
// not listed yet. Every integral <a|U_C|b> depends on A, B and C only, so it
// touches at most three slots; the ECP-centre terms follow from
// translational invariance.
#pragma once

#include "integrals/ecp/ecp_shells.hpp"
#include "integrals/ecp/ecp_sums.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zam {

// ---- The threshold area of the derivative and response modules ----

// Its first real, thr1, is the first integral threshold of the running
// derivative or response module; that module's option reader stores it.
struct RspThr {
    std::optional<double> thr1;
};
RspThr& rspthr();
// thr1 of the area; reading it before an option reader stored it is fatal
// under the label `caller`.
double rspthr_thr1(std::string_view caller);

// ---- Re-centring ----

inline constexpr std::int32_t psp_pmax = 16;

// Powers 0..np of the components of C - A (A) and C - B (B), and the lower
// limits of the binomial sums: 0 for a non-zero component, np for one that
// is exactly zero (its sums keep their top term only).
struct PspPowers {
    std::array<double, 3> ca{}, cb{};
    std::array<std::array<double, psp_pmax + 1>, 3> A{}, B{};
    std::array<std::int32_t, 3> LA{}, LB{};
    std::int32_t np = 0;
};

void psp_powers(const std::array<double, 3>& ca, const std::array<double, 3>& cb, std::int32_t np, PspPowers& P);

// Adds to Wout(v, ga, gb, ia, jb) (extents nvec, contractions of A and B,
// Cartesian components of A and B) the primitive array Win(v, p, q, ia, jb)
// contracted with the normalised coefficients of both shells (an l shell's
// p components with its p coefficients).
void psp_contract(const EcpShell& A, const EcpShell& B, std::int64_t nvec, std::span<const double> Win,
                  std::span<double> Wout);

// The monomial table T(0:na, 0:na, 0:na, 0:nb, 0:nb, 0:nb) re-centred on A
// and B for the exponents u (bra x y z, ket x y z) with the lower limits
// lam: sum over k_d = u_d down to lam_d of prod binom(u_d, k_d) P_d(u_d -
// k_d) T(k). A lower limit above its exponent gives 0.
double psp_bincontract(const std::array<std::int32_t, 6>& u, const std::array<std::int32_t, 6>& lam,
                       const PspPowers& P, std::int32_t na, std::int32_t nb, std::span<const double> T);

// The whole table re-centred at once: V(a, b) = psp_bincontract of the
// exponents (a, b) with the lower limits of P, for every entry (V is
// correct where T is, that is up to the degrees the sums filled).
void psp_recentre(const PspPowers& P, std::int32_t na, std::int32_t nb, std::span<const double> T,
                  std::span<double> V);

// ---- Primitive derivative integrals ----

// The scratch of the sums of one primitive pair, sized by the driver for
// the raised angular momenta.
struct PspScratch {
    std::int32_t dpre = 0;
    std::span<const double> pre;
    SumarScratch sumar;
    std::span<double> T; // monomial table
    std::span<double> V; // its re-centred copy
};

// One ECP centre as the primitive routines see it.
struct PspCentre {
    EcpTerms terms;
    double zeta_min = 0.0;
};

// Atom slots of one call: ns slots; 0 suppresses that centre's term.
struct PspSlots {
    std::int32_t ns = 0;
    std::int32_t sA = 0, sB = 0, sC = 0;
};

// Adds minus the first derivatives of the primitive ECP integrals of the
// shell pair (A, B) about one centre into P(3, ns, npA, npB, ncA, ncB),
// slots sA, sB and sC. A primitive pair whose screening exponent
// E - k^2 / (4 (alpha + beta + zeta_min)) (E = alpha RA2 + beta RB2, k = 2
// (alpha |CA| + beta |CB|): the largest exponent of the integrand) exceeds
// Elim, or whose bound is below thr, is skipped.
void psp_d1_prim(const BasdatTable& bas, const EcpShell& A, const EcpShell& B, const PspCentre& centre,
                 const PspPowers& P, const PspScratch& w, const PspSlots& slots, double thr, double Elim,
                 std::span<double> Pd);

// The six block flags of a second-derivative call: false writes, true adds.
struct PspBlockFlags {
    bool AA = false, BB = false, CC = false, AB = false, AC = false, BC = false;
};

// Second derivatives of the ECP integral of one primitive pair (exponents
// aA, aB) for the bra components i0..i1 and ket components j0..j1 (1-based;
// exponents from the two powers tables), from the monomial table T of top
// indices na and nb (V: scratch of T's size), into the 3x3 blocks of the
// slots sA, sB, sC of D(3ns, 3ns, npA, npB, ncA, ncB) at primitives (pA,
// pB) (1-based).
void psp_d2_kernel(std::int32_t i0, std::int32_t i1, std::int32_t j0, std::int32_t j1, double aA, double aB,
                   std::span<const std::array<std::int8_t, 3>> bra, std::span<const std::array<std::int8_t, 3>> ket,
                   const PspPowers& P, std::int32_t na, std::int32_t nb, std::span<const double> T,
                   std::span<double> V, const PspSlots& slots, const PspBlockFlags& flags, std::int32_t pA,
                   std::int32_t pB, std::int32_t npA, std::int32_t npB, std::int32_t ncA, std::span<double> D);

// Second derivatives of the primitive ECP integrals of (A, B) about one
// centre into D(3ns, 3ns, npA, npB, ncA, ncB): the blocks of slots sA, sB,
// sC are written or added as the slot flags (one per slot, set once a
// centre of the batch put values into that slot's blocks) say; pairs
// without values get zeros in the blocks this call opens. marks: npA npB
// integers of scratch. Screening as psp_d1_prim.
void psp_d2_prim(const BasdatTable& bas, const EcpShell& A, const EcpShell& B, const PspCentre& centre,
                 const PspPowers& P, const PspScratch& w, const PspSlots& slots, double thr, double Elim,
                 std::span<double> D, std::span<std::int32_t> flags, std::span<std::int32_t> marks);

// Adds the flagged blocks of D contracted over the primitives into
// S(3ns, 3ns, ngA, ngB, ncA, ncB); nb base slots.
void psp_d2_contract(const EcpShell& A, const EcpShell& B, std::int32_t ns, std::span<const double> D,
                     std::span<double> S, std::span<const std::int32_t> flags, std::int32_t nb);

// ---- The magnetic first-order term ----

// Adds into Pn(3, npA, npB, ncA, ncB) the three components of
// <a|((A - B) x r) U_C|b> (r from the origin: (A x B) <a|U|b> + 1/2 (A - B) x
// (<(r-A) a|U|b> + <a|U|(r-B) b>)) of every primitive pair of (A, B) about
// one centre. A primitive pair whose screening exponent (see psp_d1_prim)
// exceeds Elim, or whose bound is below thr, is skipped; at Elim itself it
// is computed.
void psp_nmr_prim(const BasdatTable& bas, const EcpShell& A, const EcpShell& B, const PspCentre& centre,
                  const PspPowers& P, const PspScratch& w, double thr, double Elim, std::span<double> Pn);

// ---- Drivers ----

// grad(3, na) += minus the gradient of sum D_uv <u|U|v> over all ECP
// centres (dens: the total density, packed lower triangle). thr: neglect
// threshold (the force module passes thr1/10); negative or NaN is fatal.
// The two derivative arrays take what the work array (named lcore) has
// left, up to what the largest shell pair needs; a pair that does not fit
// whole is done in batches of ECP centres.
void psp_forc_drv(std::int64_t na, std::int64_t npsp, std::int64_t ncf, std::int64_t ncs, const InxTable& inx,
                  const NucTable& nuc, const BasdatTable& bas, std::span<const double> dens, double thr,
                  std::span<double> grad);

// hess(3na, 3na) (by columns) += the second derivatives of sum D_uv
// <u|U|v>, with the threshold thr1/100 of the area rspthr.
void psp_hess_drv(std::int64_t na, std::int64_t npsp, std::int64_t ncf, std::int64_t ncs, const InxTable& inx,
                  const NucTable& nuc, const BasdatTable& bas, std::span<const double> dens, std::span<double> hess);

// The ECP term of the first-order Fock matrices of the perturbed atoms
// (those a with iat1 <= map(a) <= iat2): F(d, map(a) - iat1 + 1, k) +=
// d<mu|U|nu>/dR(a, d) at k = mu(mu-1)/2 + nu (mu >= nu, 1-based), F of
// extents (3, iat2 - iat1 + 1, ntri). Fb gets the same additions unless
// rhf (then it is not touched and may be Fa itself). Threshold thr1/100 of
// the area rspthr; the derivative arrays take memory as psp_forc_drv's,
// with slots for the perturbed atoms only.
void psp_fder_drv(bool rhf, std::int64_t na, std::int64_t iat1, std::int64_t iat2, std::int64_t npsp,
                  std::int64_t ncf, std::int64_t ncs, const InxTable& inx, const NucTable& nuc, const BasdatTable& bas,
                  std::span<const std::int32_t> map, std::span<double> Fa, std::span<double> Fb);

// F (three packed triangles x, y, z of ntri) += the ECP term of the
// magnetic first-order one-electron matrices with gauge-including
// orbitals: for functions mu > nu on different atoms A and B,
// <mu|((A - B) x r) U|nu> summed over the ECP centres; pairs on one atom
// get nothing. Threshold thr1/100 of the area rspthr.
void psp_nmr_drv(std::int64_t na, std::int64_t npsp, std::int64_t ncf, std::int64_t ncs, const InxTable& inx,
                 const NucTable& nuc, const BasdatTable& bas, std::int64_t ntri, std::span<double> F);

} // namespace zam
