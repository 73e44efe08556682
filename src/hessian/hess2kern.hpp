// The contraction kernels of the two-electron Hessian terms and their
// quartet helpers.
//
// First-order Fock kernels (fdcon_*): one block of first-derivative
// integrals (task "forc") contracted with the SCF density into the
// first-order Fock matrices of the atoms of a pass. Second-derivative
// kernels (d2con_*): one block of second-derivative integrals (task "hess")
// contracted with the two-particle density into the Cartesian Hessian.
// Every kernel adds block values as they stand (in units of the task
// threshold) with the permutational and symmetry weights the block
// driver put into them; the callers scale the finished sums.
//
// Functions and atoms are 1-based; a packed matrix holds (i, j), i >= j, at
// i(i-1)/2 + j. Pass arrays F(3, nslot, ntri): element (d, s, p) at
// ((p-1) nslot + s-1) 3 + d-1. The Hessian H (3 na x 3 na, by columns)
// receives its upper triangle only.
#pragma once

#include "core/pool.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// One block as calcint2 delivers it: values (9 or 45 per quadruple) X(m, q,
// t, g), m fastest, then quartet q (nq), quadruple t (ni, shell 4
// fastest), combination g (ng); L1 four first-function offsets per (g, q),
// g fastest; sizes the four shell sizes.
struct DerBlock {
    std::span<const double> X;
    std::int64_t nq = 0;
    std::int64_t ng = 0;
    std::int64_t ni = 0;
    std::span<const std::int32_t> L1;
    std::array<std::int32_t, 4> sizes{};
};

// The pass arrays and the slots they hold: atoms first..last (slot = atom -
// first), or, with a slot map, slot = listrea(atom) in first..last.
struct FdPass {
    std::span<double> Fa; // closed shell, or alpha
    std::span<double> Fb; // beta (open shell)
    std::int64_t first = 1;
    std::int64_t last = 0;
};

// The symmetry data of fdcon_sym: slot map (one entry per atom, 0 for an
// atom without matrices), function images SymFunPr (7 per function,
// operation fastest, negative for a sign change), atom images SymNuPr1 (na
// per operation) and the x, y, z signs of each of the nsym operations.
struct FdSym {
    std::span<const std::int32_t> listrea;
    I4View funpr;
    I4View nupr;
    std::int64_t na = 0;
    std::int32_t nsym = 0;
    std::span<const std::array<std::int32_t, 3>> signs;
};

// Closed shell: Hartree-Fock (full exchange), pure DFT (Coulomb only), hybrid
// (exchange times a).
void fdcon_rhf(const DerBlock& b, std::span<const double> D, const FdPass& pass, std::span<const std::int32_t> map);
void fdcon_coul(const DerBlock& b, std::span<const double> D, const FdPass& pass, std::span<const std::int32_t> map);
void fdcon_hyb(const DerBlock& b, std::span<const double> D, double a, const FdPass& pass,
               std::span<const std::int32_t> map);
// Open shell: Coulomb 2(Da + Db) into both spins, exchange of each spin with
// its own density (times a for the hybrid, none for ucoul).
void fdcon_uhf(const DerBlock& b, std::span<const double> Da, std::span<const double> Db, const FdPass& pass,
               std::span<const std::int32_t> map);
void fdcon_ucoul(const DerBlock& b, std::span<const double> Da, std::span<const double> Db, const FdPass& pass,
                 std::span<const std::int32_t> map);
void fdcon_uhyb(const DerBlock& b, std::span<const double> Da, std::span<const double> Db, double a,
                const FdPass& pass, std::span<const std::int32_t> map);
// Closed-shell Hartree-Fock over the slots of the unique atoms, with the
// images of every contribution under the nsym operations.
void fdcon_sym(const DerBlock& b, std::span<const double> D, const FdPass& pass, std::span<const std::int32_t> map,
               const FdSym& sym);

// Where the second-derivative kernels add: H of na atoms, and with nsym > 0
// the atom images (SymNuPr1, na per operation) with the signs of opsign().
struct HessSink {
    std::span<double> H;
    std::int64_t na = 0;
    std::int32_t nsym = 0;
    I4View images;
};

// Closed shell: weight 4 D(ij) D(kl) - f [D(il) D(jk) + D(jl) D(ik)], f = 1
// for idft = 0 and the fraction otherwise (d2con_coul: f = 0). Open shell:
// 4 P(ij) P(kl) - 2 f X, P = Da + Db, X the four same-spin products. A
// quadruple enters when |weight| >= thr.
void d2con_rhf(const DerBlock& S, std::span<const double> D, double thr, std::span<const std::int32_t> map,
               const HessSink& sink, std::int32_t idft, double fraction);
void d2con_coul(const DerBlock& S, std::span<const double> D, double thr, std::span<const std::int32_t> map,
                const HessSink& sink);
void d2con_uhf(const DerBlock& S, std::span<const double> Da, std::span<const double> Db, double thr,
               std::span<const std::int32_t> map, const HessSink& sink, std::int32_t idft, double fraction);
void d2con_coulu(const DerBlock& S, std::span<const double> Da, std::span<const double> Db, double thr,
                 std::span<const std::int32_t> map, const HessSink& sink);

// The quartet matrix: 12 x 12 by columns, rows and columns 3(centre-1) + 1..3.
using QuartetMatrix = std::array<double, 144>;

// The 45 second derivatives over centres A, B, C (AA 6, AB 9, AC 9, BB 6, BC
// 9, CC 6) to the 78 over all four (AA, AB, AC, AD, BB, BC, BD, CC, CD,
// DD), those of D by translational invariance.
void d2expand(std::span<const double, 45> reduced, std::span<double, 78> expanded);
// Q from an expanded set: diagonal centre blocks into their upper triangles,
// pair blocks into both orientations.
void d2fill(std::span<const double, 78> expanded, QuartetMatrix& Q);
void d2adddiag(std::span<double> H, std::int64_t na, std::int64_t atom, const QuartetMatrix& Q, std::int64_t centre);
void d2addpair(std::span<double> H, std::int64_t na, std::int64_t atom1, std::int64_t atom2, const QuartetMatrix& Q,
               std::int64_t centre1, std::int64_t centre2);
void d2addpair_sg(std::span<double> H, std::int64_t na, std::int64_t atom1, std::int64_t atom2,
                  const QuartetMatrix& Q, std::int64_t centre1, std::int64_t centre2,
                  const std::array<double, 3>& sign);
// The images of Q under operations 1..nsym (atoms through images, signs of
// opsign()); the identity is not added.
void d2addsym(std::int64_t na, std::int32_t nsym, const I4View& images, const std::array<std::int32_t, 4>& atoms,
              const QuartetMatrix& Q, std::span<double> H);

// Debug prints on unit 6 of a block of second (d2print) or first
// (prtderint) derivative integrals, every value times scale.
void d2print(const DerBlock& S, std::span<const std::int32_t> map, double scale);
void d2printq(std::int64_t n, const std::array<std::int32_t, 4>& atoms, std::span<const double, 78> E,
              const std::array<std::int64_t, 4>& ijkl);
void prtderint(const DerBlock& X, double scale);

} // namespace zam
