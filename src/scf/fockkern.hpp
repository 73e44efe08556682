// Fock kernels: add one block of freshly computed two-electron integrals
// (task code "fock" of the block driver) into the two-electron part of one
// or several Fock matrices: Coulomb and full exchange (Hartree-Fock),
// exchange scaled by x (hybrid DFT) or Coulomb alone (pure DFT).
//
// Everything here is 1-based as the block driver delivers it: function
// numbers, packed positions (element (p, q), p >= q, at p(p-1)/2 + q) and the
// entries of the pair-index table. Matrices are packed triangles; nfock sets
// are interleaved element by element, the set index fastest.
//
// A block of nq quartets, nc component slots per quartet and a label
// capacity of ng combinations holds value(q, c, g) at
// q + nq (c - 1) + nq nc (g - 1). Its labels come in three parts:
//   offsets  4 per quartet and combination (combination faster than
//            quartet): first function of positions 1..4 minus one;
//   sizes    the four shell sizes s1..s4;
//   counts   per quartet the combinations present.
// Component c of a quartet stands for the functions (o1+a, o2+b, o3+e,
// o4+d) with d fastest and a slowest.
//
// Values are integrals divided by the threshold and weighted by the block
// driver; one below or at 0.5 in magnitude adds nothing. The kernels only
// add and never allocate; the caller finishes the matrices (fockscal,
// fockscalu).
#pragma once

#include "core/pool.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zam {

// Largest quartet size (components) of the table-driven kernels: four shells
// of six functions.
inline constexpr std::int64_t max_table_components = 1296;

// Closed shell, one set: F(ij) += 4 x D(kl), F(kl) += 4 x D(ij), and the
// four exchange terms -x D. fhfblk1 serves blocks whose position-4 shell has
// one function, fhfblk3 any block up to 1296 components.
void fhfblk1(std::int64_t ncf, std::span<const double> values, std::span<double> f, std::span<const double> d,
             const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts);
void fhfblk3(std::int64_t ncf, std::span<const double> values, std::span<double> f, std::span<const double> d,
             const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts);

// Closed shell, nfock interleaved sets, each built from its own density:
// fhfblk2 (position-4 shell of one function), fhfblk4 (up to 1296
// components) and fhfbig (any size, nested loops; the one for blocks above
// 1296 components). nfock below 1 adds nothing.
void fhfblk2(std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts);
void fhfblk4(std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts);
void fhfbig(std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> f,
            std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
            std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
            std::span<const std::int32_t> counts);

// Open shell: Fa(ij) += 2 x Dc(kl), Fa(kl) += 2 x Dc(ij), exchange -x Da;
// the same into Fb with Db. dc is the Coulomb density Da + Db.
void fuhfblk1(std::int64_t ncf, std::span<const double> values, std::span<double> fa, std::span<double> fb,
              std::span<const double> da, std::span<const double> db, std::span<const double> dc,
              const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
              std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
              std::span<const std::int32_t> counts);
void fuhfblk3(std::int64_t ncf, std::span<const double> values, std::span<double> fa, std::span<double> fb,
              std::span<const double> da, std::span<const double> db, std::span<const double> dc,
              const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
              std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
              std::span<const std::int32_t> counts);
void fuhfbig(std::int64_t ncf, std::span<const double> values, std::span<double> fa, std::span<double> fb,
             std::span<const double> da, std::span<const double> db, std::span<const double> dc,
             const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts);

// Hybrid DFT: the same contraction with the exchange updates scaled by the
// functional's exact-exchange factor x (x = 1: the Hartree-Fock matrices).
// fhybblk1 (position-4 shell of one function) serves any nfock; fhybblk3
// (one set) walks nested loops with no size limit; fhybblk4 is
// table-driven; fhybbig reads the named reals "four" and "half".
void fhybblk1(double x, std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts);
void fhybblk3(double x, std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts);
void fhybblk4(double x, std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts);
void fhybbig(double x, std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts);
void fuhybblk1(double x, std::int64_t ncf, std::span<const double> values, std::span<double> fa, std::span<double> fb,
             std::span<const double> da, std::span<const double> db, std::span<const double> dc, const I4View& pairs,
             std::int64_t nq, std::int64_t ng, std::int64_t nc, std::span<const std::int32_t> offsets,
             std::span<const std::int32_t> sizes, std::span<const std::int32_t> counts);
void fuhybblk3(double x, std::int64_t ncf, std::span<const double> values, std::span<double> fa, std::span<double> fb,
             std::span<const double> da, std::span<const double> db, std::span<const double> dc, const I4View& pairs,
             std::int64_t nq, std::int64_t ng, std::int64_t nc, std::span<const std::int32_t> offsets,
             std::span<const std::int32_t> sizes, std::span<const std::int32_t> counts);
void fuhybbig(double x, std::int64_t ncf, std::span<const double> values, std::span<double> fa, std::span<double> fb,
             std::span<const double> da, std::span<const double> db, std::span<const double> dc, const I4View& pairs,
             std::int64_t nq, std::int64_t ng, std::int64_t nc, std::span<const std::int32_t> offsets,
             std::span<const std::int32_t> sizes, std::span<const std::int32_t> counts);

// Pure DFT: Coulomb only, two updates per value. fcoulblk3 is table-driven
// and refuses more than 1296 components like every table-driven member; the
// open-shell members add the same Coulomb matrix of dt = Da + Db to both.
void fcoulblk1(std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts);
void fcoulblk3(std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts);
void fcoulblk4(std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts);
void fcoulbig(std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> f,
             std::span<const double> d, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
             std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
             std::span<const std::int32_t> counts);
void fucoulblk1(std::int64_t ncf, std::span<const double> values, std::span<double> fa, std::span<double> fb,
             std::span<const double> dt, const I4View& pairs,
             std::int64_t nq, std::int64_t ng, std::int64_t nc, std::span<const std::int32_t> offsets,
             std::span<const std::int32_t> sizes, std::span<const std::int32_t> counts);
void fucoulblk3(std::int64_t ncf, std::span<const double> values, std::span<double> fa, std::span<double> fb,
             std::span<const double> dt, const I4View& pairs,
             std::int64_t nq, std::int64_t ng, std::int64_t nc, std::span<const std::int32_t> offsets,
             std::span<const std::int32_t> sizes, std::span<const std::int32_t> counts);
void fucoulbig(std::int64_t ncf, std::span<const double> values, std::span<double> fa, std::span<double> fb,
             std::span<const double> dt, const I4View& pairs,
             std::int64_t nq, std::int64_t ng, std::int64_t nc, std::span<const std::int32_t> offsets,
             std::span<const std::int32_t> sizes, std::span<const std::int32_t> counts);

// The family of a build: Hartree-Fock for functional 0, pure DFT when the
// exact-exchange factor is exactly 0.0, hybrid DFT otherwise.
enum class FockFamily { hf, hybrid, pure };
FockFamily fock_family(std::int32_t idft, double x);

// The member a recomputed block goes to, tested in this order: more than
// 1296 components (s1 s2 s3 s4); then a position-4 shell of at most one
// function; then the number of sets. The several-set members are taken
// whatever the spin treatment (for s4 = 1 only Hartree-Fock has one).
enum class HfKernel {
    fhfblk1, fhfblk2, fhfblk3, fhfblk4, fhfbig, fuhfblk1, fuhfblk3, fuhfbig,
    fhybblk1, fhybblk3, fhybblk4, fhybbig, fuhybblk1, fuhybblk3, fuhybbig,
    fcoulblk1, fcoulblk3, fcoulblk4, fcoulbig, fucoulblk1, fucoulblk3, fucoulbig
};
HfKernel hfkernel_choice(FockFamily family, bool rhf, std::int64_t nfock, std::span<const std::int32_t> sizes);
HfKernel hfkernel_choice(bool rhf, std::int64_t nfock, std::span<const std::int32_t> sizes);

// One block through the member of hfkernel_choice: closed-shell members get
// fa and da; open-shell members fa, fb, da, db and the Coulomb density dc
// (pure DFT dc alone). x is read by the hybrid members only; the overload
// without a family is Hartree-Fock.
void hfkernel(FockFamily family, double x, bool rhf, std::int64_t nfock, std::int64_t ncf,
              std::span<const double> values, std::span<double> fa, std::span<double> fb,
              std::span<const double> da, std::span<const double> db, std::span<const double> dc,
              const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
              std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
              std::span<const std::int32_t> counts);
void hfkernel(bool rhf, std::int64_t nfock, std::int64_t ncf, std::span<const double> values, std::span<double> fa,
              std::span<double> fb, std::span<const double> da, std::span<const double> db,
              std::span<const double> dc, const I4View& pairs, std::int64_t nq, std::int64_t ng, std::int64_t nc,
              std::span<const std::int32_t> offsets, std::span<const std::int32_t> sizes,
              std::span<const std::int32_t> counts);

// Square working copies of the matrices of a closed-shell build. The
// density is expanded from the packed triangle and the Fock matrix gathered
// in a square, each set in its own ncf x ncf block: the packed matrix seeds
// element (p, q), p >= q, at (p, q); a contribution to (p, q) may go to
// either (p, q) or (q, p), and write_to folds both into the packed
// triangle. Along a row of a square the elements are contiguous, so the
// contraction needs no pair table. The squares may outlive one call of a
// build: its later calls go on gathering in them, so a build cut into
// slices adds in the order of a build in one call.
class FockSquares {
public:
    // d and f: nfock interleaved packed triangles; nfock at least 1.
    FockSquares(std::int64_t ncf, std::int64_t nfock, std::span<const double> d, std::span<const double> f);
    // The density of the contributions to come.
    void set_density(std::span<const double> d);
    // f becomes the seed plus everything gathered since.
    void write_to(std::span<double> f) const;
    // Whether f (packed, nfock sets) holds exactly what write_to writes.
    bool written_to(std::span<const double> f) const;

    std::int64_t ncf() const { return ncf_; }
    std::int64_t nfock() const { return nfock_; }
    double* f() { return f_.data(); }
    const double* d() const { return d_.data(); }
    // The Coulomb factor of a closed shell: the kernels take it on the
    // density rather than on each value.
    static constexpr double coulomb_factor = 4.0;

private:
    // Element (a, b), a >= b (0-based), of set s folded from its square.
    double folded(std::int64_t s, std::int64_t a, std::int64_t b) const;
    // fn(s, a, b, k) for every element (a, b), a >= b, of every set s, k
    // its position among the interleaved packed triangles.
    template <class Fn>
    void each(Fn&& fn) const;

    std::int64_t ncf_, nfock_;
    std::vector<double> d_, f_;
};

// One closed-shell block into the squares, through the member
// hfkernel_choice names for it (the same cut-off, factors and size limit),
// with the sets of the squares.
void hfkernel(FockFamily family, double x, FockSquares& squares, std::span<const double> values, std::int64_t nq,
              std::int64_t ng, std::int64_t nc, std::span<const std::int32_t> offsets,
              std::span<const std::int32_t> sizes, std::span<const std::int32_t> counts);

} // namespace zam
