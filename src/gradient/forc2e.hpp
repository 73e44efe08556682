// The two-electron term of the analytic gradient: forc2e runs one integral
// task with the code "forc" and hands every delivered piece of first-
// derivative integrals to the contraction kernel of the wavefunction, which
// adds forces (minus the gradient) into the caller's array. Also the small
// operations the derivative code shares: the operation sign table `opsign`
// (symsgn) and the function-to-atom map (get_center).
//
// Densities are packed lower triangles by rows, element (i, j), i >= j, at
// i(i-1)/2 + j (1-based functions). Force arrays hold x, y, z of atom 1,
// then atom 2, and so on. Atoms and functions are numbered from 1.
#pragma once

#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace zam {

// The signs that x, y and z of a nuclear derivative take under the
// operations in use, position i = 1..nsym (module-wide). Positions beyond
// the last symsgn keep what they held.
struct OpSign {
    std::array<std::int32_t, 7> sx{};
    std::array<std::int32_t, 7> sy{};
    std::array<std::int32_t, 7> sz{};
};

OpSign& opsign();

// (sx, sy, sz)(i) := the signs of operation code codes(i), i = 1..nsym;
// nothing for nsym <= 0. A code outside 1..7 is fatal.
void symsgn(std::int32_t nsym, const I4View& codes);

// map(k) := the atom of basis function k, shell by shell, contraction by
// contraction. Counted functions other than ncf are fatal ("icff .ne.
// ncf", label "get_center").
void get_center(std::int64_t ncs, std::int64_t ncf, const InxTable& inx, std::span<std::int32_t> map);

// One piece of derivative integrals as calcint2 delivers it in the task
// "forc": the value of component m (1..9: Ax Bx Cx Ay By Cy Az Bz Cz of the
// atoms of shells 1..3), quartet q, function quadruple c (shell 4 fastest)
// and contraction combination g at X[m - 1 + 9 ((q-1) + nq ((c-1) + nint
// (g-1)))]; offsets holds per (q, g) the four first functions minus one at
// 4 ((g-1) + ngc (q-1)), widths the four function counts.
struct DerivPiece {
    std::span<const double> X;
    std::int64_t nq = 0;
    std::int64_t ngc = 0;
    std::int64_t nint = 0;
    std::span<const std::int32_t> offsets;
    std::array<std::int32_t, 4> widths{};
};

// Where the kernels add: the force array F(3, na), the function-to-atom
// map, and with nsym > 0 the atom image table (na x nsym, `SymNuPr`) with
// the signs of opsign().
struct ForceSink {
    std::span<double> F;
    std::span<const std::int32_t> centre;
    std::int64_t na = 0;
    std::int32_t nsym = 0;
    I4View images;
};

// The six contraction kernels. Closed shell: D the total density; open
// shell: Da and Db. x: the exact-exchange fraction of a hybrid functional.
void forc_rhf(const DerivPiece& piece, std::span<const double> D, const ForceSink& sink);
void forc_rhyb(double x, const DerivPiece& piece, std::span<const double> D, const ForceSink& sink);
void forc_rdft(const DerivPiece& piece, std::span<const double> D, const ForceSink& sink);
void forc_uhf(const DerivPiece& piece, std::span<const double> Da, std::span<const double> Db,
              const ForceSink& sink);
void forc_uhyb(double x, const DerivPiece& piece, std::span<const double> Da, std::span<const double> Db,
               const ForceSink& sink);
void forc_udft(const DerivPiece& piece, std::span<const double> Da, std::span<const double> Db,
               const ForceSink& sink);

// Adds the quartet buffer G (x, y, z of atoms[0..3]) to the images of the
// four atoms under each operation, with its signs.
void forc_sym(const ForceSink& sink, const std::array<std::int32_t, 4>& atoms, const std::array<double, 12>& G);

// The two-electron gradient over the super-blocks first..first+count-1
// (first = 0: all nblk), added into F in units of 1/thresh. idft: the
// functional number (0 Hartree-Fock), xfac its exact-exchange fraction;
// Db is read for open shells only. Reads the named parameters nsym, nsyo,
// SymNuPr (with symmetry), ftc0 (made 0 when absent) and nftcbl4 (FTC).
void forc2e(std::int32_t idft, double xfac, bool closed, std::int64_t nblk, const InxTable& inx, double thresh,
            std::span<const double> D, std::span<const double> Db, std::span<double> F, const I4View& labels,
            std::int64_t first, std::int64_t count);

} // namespace zam
