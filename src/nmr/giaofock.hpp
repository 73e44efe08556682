// The two-electron part of the first-order magnetic Fock matrices of a GIAO
// basis, from the SCF density, added to the one-electron matrices in record
// 1 of ".fock1" once per NMR run (giaofockdrv); the integral loop over the
// super-blocks (giaofock, reached through para_giao) and the contraction of
// one block of field-derivative integrals (giaofockblk).
//
// A first-order Fock block is three packed antisymmetric triangles (x, y,
// z), t = ncf(ncf+1)/2 doubles each: element (i, j), i >= j, at
// i(i-1)/2 + j holds A(i, j), A(j, i) = -A(i, j), zero diagonal.
#pragma once

#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// The GIAO two-electron (and, for a functional, exchange-correlation) part
// of the first-order Fock matrices, added to record 1 of unit 61. idft 0 is
// Hartree-Fock; xcmix the functional-selection area (its first value, the
// exact-exchange fraction, weighs the exchange of a functional). With the
// named integer `malk` set it reserves the Malkin correction matrix ((ncf -
// nmo) x nmo, published as `imalk`, 0 without it), which stays reserved.
// ictr: the work-array index of the shell table. The integral thresholds
// and `cach` are as before the call.
void giaofockdrv(std::int32_t idft, std::span<const double> xcmix, std::int32_t ictr);

// The integral loop: super-blocks first .. first + count - 1 (all of them
// for first 0) of the task "shif", each block added into f1 (3 t values in
// threshold units), whose diagonals are zeroed at the end. dens is the
// density-maximum table (2 ncs^2: per shell pair the largest density
// element, then the CPHF screening matrix), d the SCF density (t values).
void giaofock(std::int32_t idft, std::span<const double> xcmix, std::int64_t nsbl, const InxTable& inx,
              std::int64_t t, double thr, std::span<const double> dens, std::span<const double> d,
              std::span<double> f1, const I4View& labels, std::int64_t first, std::int64_t count);

// Task-layer step: giaofock over all super-blocks.
void para_giao(std::int32_t idft, std::span<const double> xcmix, std::int64_t nsbl, const InxTable& inx,
               std::int64_t t, double thr, std::span<const double> dens, std::span<const double> d,
               std::span<double> f1, const I4View& labels);

// One block of nq quartets, nf4 components (the product of the four
// Cartesian counts; the function quadruples of spherical shells are the
// first lab2[0] lab2[1] lab2[2] lab2[3] of them) and ngc contraction
// combinations (six values per integral: a_x b_x a_y b_y a_z b_z, a the
// field derivative of (ij|kl), b that of (ji|kl)) added into f1: Coulomb
// terms always, exchange terms with factor 1/2 for Hartree-Fock and c_x/2
// for a functional (none for a pure one). off: the row offsets i(i-1)/2;
// lab1, lab2, lab3: the three label sections of the block.
void giaofockblk(std::int32_t idft, std::span<const double> xcmix, std::span<const double> buf,
                 std::span<const double> d, std::span<double> f1, std::span<const std::int64_t> off, std::int64_t t,
                 std::int64_t nq, std::int64_t nf4, std::int64_t ngc, std::span<const std::int32_t> lab1,
                 std::span<const std::int32_t> lab2, std::span<const std::int32_t> lab3);

// A(i, i) := 0 in the three triangles, i = 1..ncf (named integer).
void zerodiag3(std::span<double> f1, std::int64_t t);

} // namespace zam
