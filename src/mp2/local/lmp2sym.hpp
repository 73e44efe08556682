// Symmetry of the local MP2 orbitals and pairs: which correlated localised
// orbitals and which orbital pairs are images of one another under the
// symmetry operations, the representative (largest-numbered member) of every
// class with its multiplicity, and the images of domains and amplitude
// blocks carried across an operation.
//
// All numbers are 1-based. Layouts (column-major):
//   SymFunPr  7 x ncf, entry (op, f) at (f-1)*7 + op-1: the signed function
//             onto which op carries f (negative: sign change; 0: none)
//   RO        nval x nsym, RO(i, op) at (op-1)*nval + i-1
//   PI        nval x nval pair numbers; NS nval x nval not-strong bytes
//   SN        pair type by packed pair number (-1, 0 weak, k strong)
//   W         nval x nval weak numbers (2-byte)
//   PS        2 per pair number; UQ 1 per pair number; MOL 2 per orbital
//   ODN       1 per strong pair number (2-byte)
//   domain tables: `rows` 2-byte entries per column, one column per domain
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zam {

// 1 when the image of orbital x under op equals orbital y within thr, -1
// when it equals minus y (tested second, so it wins), else 0.
int orbimg(std::span<const double> x, std::span<const double> y, std::span<const double> ovl, std::int64_t ncf,
           std::span<const std::int32_t> symfunpr, std::int32_t op, double thr);

// Relates the orbitals: RO(i, op) = +-k when op carries orbital i onto +-k.
// When an orbital has no relative it prints its advice and sets nsym to 0.
void symorbs(std::int64_t ncf, std::int64_t nval, std::int32_t& nsym, std::span<const double> occu,
             std::span<const double> ovl, std::span<const std::int32_t> symfunpr, std::span<std::int32_t> ro,
             std::int32_t iprint, double thr);

// Orbitals that are images of one another have equal diagonal Fock
// elements, so the SCF numbers them in the order its last rounding left
// them, and an SCF started from other orbitals (a rerun) numbers them
// otherwise. The representatives of the pair classes follow the numbering,
// and with them which integrals each class is computed from, whose
// truncation at the integral threshold differs between images: n-butane's
// energy moved by up to 6e-6 Eh at thre=1e-6. image_order numbers every set of
// mutual images by the centroids of its orbitals instead (x, then y, then
// z, the smaller first; coordinates within centroid_tie bohr are equal),
// on the places the set held, so the numbering is the molecule's and every
// other orbital keeps its number. order[new] = old, from 0; the centroids
// are those of the correlated orbitals.
inline constexpr double centroid_tie = 1.0e-4;
std::vector<std::int64_t> image_order(std::span<const std::int32_t> ro, std::int32_t nsym, std::int64_t nval,
                                      const std::array<std::span<const double>, 3>& centroid);

// RO of the orbitals renumbered by order (as image_order returns it).
std::vector<std::int32_t> renumbered_images(std::span<const std::int32_t> ro, std::int32_t nsym, std::int64_t nval,
                                            std::span<const std::int64_t> order);

// W(i, j) = W(j, i) = running number of the weak pair (i, j), else 0.
void weaknum(std::int64_t nval, std::span<const std::int32_t> sn, std::span<std::int16_t> w);

struct EquipCounts {
    std::int32_t munik = 0;   // symmetry-unique strong pairs
    std::int32_t nuniq = 0;   // symmetry-unique listed pairs
    std::int32_t nuniqnd = 0; // symmetry-unique non-diagonal strong pairs
};

// Relates and numbers the pairs: PS and UQ of every listed pair. Fatal
// ("not strong", "not weak") when an image of a pair is not of its class.
EquipCounts equip(std::span<std::int32_t> ps, std::span<std::int32_t> uq, std::int64_t nval,
                  std::span<const std::int32_t> ro, std::int32_t nsym, std::span<const std::int8_t> ns,
                  std::span<const std::int32_t> pi, std::span<const std::int32_t> sn, std::int32_t iprint,
                  std::span<const std::int16_t> w, bool weak, std::int32_t nstrong);

// The weak-pair form of equip with one word per weak pair: the multiplicity
// of a representative, minus the representative's weak number for an image.
void equiw(std::span<std::int32_t> pw, std::int64_t nval, std::span<const std::int32_t> ro, std::int32_t nsym,
           std::span<const std::int32_t> sn, std::span<const std::int32_t> pi, std::span<const std::int16_t> w,
           std::int32_t iprint);

// MOL: the unique-orbital number of a representative orbital; minus the
// representative and the operation for an image.
void orbequiv(std::span<std::int32_t> mol, std::int64_t nval, std::int32_t nsym, std::span<const std::int32_t> ro,
              std::int32_t iprint);

// ODN: 0 for a diagonal strong pair, else its off-diagonal number.
void offdnum(std::span<const std::int8_t> ns, std::int64_t nval, std::span<std::int16_t> odn);

// Consistency check of the pair tables; stops the run (status 67) when the
// strong numbers are not in triangle order, warns when a diagonal pair and
// its orbital disagree on being unique.
void invli(std::span<const std::int32_t> uq, std::span<const std::int32_t> mol, std::span<const std::int8_t> ns,
           std::span<const std::int32_t> sn, std::span<const std::int32_t> pi, std::int64_t nval);

// ---- images of domains and amplitude blocks ----------------------------

// Domains of the image orbitals: the representative's list carried by the
// operation (signs dropped, order kept).
void symdom(std::span<const std::int32_t> mol, std::span<const std::int32_t> symfunpr, std::span<std::int16_t> ldom,
            std::span<std::int16_t> nldom, std::int64_t nval, std::int64_t rows, std::int32_t iprint);

// Pair domains of the image off-diagonal strong pairs: the representative's
// list as it stands.
void pdomsym(std::span<const std::int32_t> ps, std::span<std::int16_t> pdom, std::span<std::int16_t> npdom,
             std::int64_t nval, std::int64_t rows, std::span<const std::int8_t> ns,
             std::span<const std::int16_t> odn);

// Scales the n x n block t over domain column c by the phase and the sign
// factors of op: in place (flag false), or into target with t becoming the
// transpose of target (flag true).
void symtsq(std::span<double> t, std::span<double> target, std::int64_t rows, std::int32_t op, std::int64_t c,
            std::int64_t n, std::span<const std::int16_t> dom, std::span<const std::int32_t> symfunpr,
            std::int32_t phase, bool flag);

// Scales the n x m block b (rows over domain column r, columns over column
// c) into target 2 (flag true) or target 1 (flag false).
void symtrect(std::span<const double> b, std::span<double> target1, std::span<double> target2, std::int64_t rows,
              std::int32_t op, std::int64_t r, std::int64_t c, std::int64_t n, std::int64_t m, std::int64_t ld1,
              std::int64_t ld2, std::span<const std::int16_t> dom, std::span<const std::int32_t> symfunpr,
              std::int32_t phase, bool flag);

// E(a, op, i) = |SymFunPr(op, list(a, i))| for every domain i, position a and
// operation op; E has first dimension lde and nsym operations per domain.
void domimg(std::span<const std::int32_t> symfunpr, std::span<const std::int16_t> dom,
            std::span<const std::int16_t> sizes, std::int64_t ndom, std::int64_t rows, std::span<std::int16_t> e,
            std::int64_t lde, std::int32_t nsym);

// B = the n x n matrix A carried by op: B(|p|, |q|) = +-A(i, j) with the sign
// of phase * p * q, p and q the images of i and j.
void symtmat(std::span<const double> a, std::span<double> b, std::int64_t n, std::int32_t op,
             std::span<const std::int32_t> symfunpr, std::int32_t phase);

} // namespace zam
