// First-order Fock builds of the Hessian CPHF: the two-electron part G(D1)
// of the first-order Fock matrices of all 3 natb perturbations (x, y, z of
// each atom of a batch) in one pass over the integrals, closed shell
// (fock1c) and open shell (fock1u), and the task-layer bodies that prepare
// and finish them (para_fock1c, para_fock1u).
//
// Layout of the build's arrays: element-major, nv = 3 natb values per packed
// element, element (p, ij) at (ij - 1) nv + p (1-based), so that one integral
// serves every perturbation as contiguous updates of length nv. Packed
// element (i, j) is i(i-1)/2 + j for i >= j.
//
// Integral sources, in this order: the store of the integral task (in core,
// or on disk through the walkers of scf/fockstore.hpp), read when the
// one-shot permission `usestor` (fckblk().start) is raised; then every
// super-block the store does not hold, recomputed with calcint2 (task code
// "fock"). Recomputed values come in units of thr, stored ones in units of
// the storage threshold; the stored part is brought to units of thr before
// the first recomputed block is added. The caller finishes the sums:
// closed shell times thr/2, open shell times thr, diagonal elements doubled
// (fock1scal).
//
// Contraction of one value X of (ij|kl), closed shell: F(ij) += 4X D(kl),
// F(kl) += 4X D(ij), and with exchange (weight x = X ax for a functional,
// X for Hartree-Fock) F(ik) -= x D(jl), F(jl) -= x D(ik), F(il) -= x D(jk),
// F(jk) -= x D(il). Open shell: Fa and Fb both get 2X (Da + Db) at the
// Coulomb positions, the exchange of each spin uses that spin's density.
// With symmetry (named integer nsym >= 1) the sources deliver the unique
// quartets only and every contributing value is applied once more at the
// images of its four functions under each operation (table "SymFunPr",
// 7 signed images per function), negated for an odd number of minus signs.
// A value contributes when |X| dm > 0.5, dm the screening bound of its
// quartet from the shell-pair table dsmax: max(4 A(I,J), 4 A(K,L), A(I,K),
// A(I,L), A(J,K), A(J,L)), or for recomputed blocks without exchange
// 4 max(A(I,J), A(K,L)).
#pragma once

#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Whether a build takes the Coulomb-and-exchange kernels: Hartree-Fock
// (idft 0), or a functional with exact exchange (ax not 0; NaN counts as
// not 0). A pure functional (ax = 0) and idft < 0 take Coulomb only.
inline bool fock1_exchange(std::int32_t idft, double ax)
{
    return idft == 0 || (idft >= 1 && !(ax == 0.0));
}

// d1max(e) := the largest |a(c, i, e)| over c = x, y, z and the atoms i of
// the batch whose flag is 0 (a: element-major batch array of n elements);
// 0 when no atom is left. Nothing is written when n < 1.
void d1atmax(std::span<const std::int32_t> flags, std::int64_t natb, std::span<const double> a, std::int64_t n,
             std::span<double> d1max);

// The open-shell twin: the largest |alpha| + |beta|.
void d1atmaxu(std::span<const std::int32_t> flags, std::int64_t natb, std::span<const double> aa,
              std::span<const double> ab, std::int64_t ntri, std::span<double> d1max);

// With symmetry (named integer `nsym` >= 1; none is none): d1max(i, j) := the largest
// d1max over (i, j) and its images under the operations (`SymFunPr`), so
// that a quartet screened for its images is screened by the densities they
// contract. Without symmetry nothing changes.
void d1maxsym(std::span<double> d1max, std::int64_t ncf);

// Multiplies the element-major batch (3 natb values per packed element) by
// factor and doubles the values of the diagonal elements (i, i),
// i = 1..ncf (named integer `ncf`).
void fock1scal(std::span<double> f1, std::int64_t ntri, std::int64_t natb, double factor);

// Closed-shell build. fnshell: shell of each function; dsmax: the ncs x ncs
// shell-pair table (a second table may follow for calcint2's "2pde"
// screening); first 0: super-blocks 1..nblocks, > 0: first..first+count-1,
// < 0: none recomputed (and no statistics). The atom flags are handed on
// and not read. Adds into fock1.
void fock1c(std::span<const std::int32_t> flags, std::int64_t natb, std::int32_t idft, double ax,
            std::int64_t nblocks, const InxTable& inx, std::int64_t ntri, double thr, const I4View& fnshell,
            std::span<const double> dsmax, std::span<const double> dens1, std::span<double> fock1,
            const I4View& labels, std::int64_t first, std::int64_t count);

// Open-shell build: fock1a and fock1b from dens1a and dens1b.
void fock1u(std::span<const std::int32_t> flags, std::int64_t natb, std::int32_t idft, double ax,
            std::int64_t nblocks, const InxTable& inx, std::int64_t ntri, double thr, const I4View& fnshell,
            std::span<const double> dsmax, std::span<const double> dens1a, std::span<const double> dens1b,
            std::span<double> fock1a, std::span<double> fock1b, const I4View& labels, std::int64_t first,
            std::int64_t count);

// The polarizability's build: the three field densities d1fld (packed
// x, y, z matrices one after another) as one atom's perturbations, with
// its own screening table (max3abs, densmax); the in-core store enters
// without a density test. Adds G(D1) in units of thr to f1fld.
void fock1bld(std::int64_t nsbl, const InxTable& inx, std::int64_t ntri, double thr, std::span<const double> d1fld,
              std::span<double> f1fld, const I4View& labels, std::int64_t first, std::int64_t count);

// Task-layer bodies of the Hessian CPHF for one batch of natb atoms (flags:
// natb converged flags; 0 = still iterated). d1 and f1 are perturbation-
// major: perturbation p = 3(a-1)+c holds its ntri packed values at
// (p-1) ntri. f1 is cleared and receives G(D1) = J[D1] - K[D1]/2 (closed)
// or G_alpha = J[Da+Db] - K[Da], G_beta = J[Da+Db] - K[Db] (open), for
// the threshold thr over nblocks super-blocks. Screening: the named integer
// `delta` 0 reads the shell-pair table from record 2 of the `.screen` file
// (unit 69), else forms it from d1 (d1atmax or d1atmaxu, then densmax);
// with calcint2's "2pde" screening record 1 follows as a second table. The
// first element of xcmix is the exact-exchange fraction; for idft >= 1
// CPHFDFT adds the exchange-correlation part (na atoms, offset the batch's
// first-atom offset, xcword its call counter). The densities come back
// unchanged; scratch is given back.
void para_fock1c(std::int64_t na, std::span<const std::int32_t> flags, std::int64_t natb, std::int64_t offset,
                 std::int64_t nunique, std::span<const std::int32_t> unique, std::int32_t idft,
                 std::span<const double> xcmix, std::int64_t nblocks, const InxTable& inx, std::int64_t ntri,
                 double thr, std::int32_t& xcword, std::span<const double> d1, std::span<double> f1,
                 const I4View& labels);

void para_fock1u(std::int64_t na, std::span<const std::int32_t> flags, std::int64_t natb, std::int64_t offset,
                 std::int64_t nunique, std::span<const std::int32_t> unique, std::int32_t idft,
                 std::span<const double> xcmix, std::int64_t nblocks, const InxTable& inx, std::int64_t ntri,
                 double thr, std::int32_t& xcword, std::span<const double> d1a, std::span<const double> d1b,
                 std::span<double> f1a, std::span<double> f1b, const I4View& labels);

} // namespace zam
