// Small routines of the one-electron force code: the weighted density of
// orbital coefficients (dmxwgt), the forces between the nuclei and from an
// external field on them (nucforce), and the printout of one labelled force
// array (prtforce1).
//
// Densities are packed lower triangles by rows (element (i, j), j <= i, at
// i(i-1)/2 + j, 1-based); orbital coefficients are n x m, column by column;
// force arrays hold x, y, z of atom 1, then atom 2, and so on.
#pragma once

#include "core/nuctable.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// D(i, j) = sum over k = 1..|m| of C(i, k) C(j, k) w(k): m > 0 overwrites D
// (and with dbl doubles it), m < 0 adds to D (never doubled), m = 0 does
// nothing.
void dmxwgt(std::int64_t n, std::int64_t m, std::span<const double> C, std::span<const double> w, std::span<double> D,
            bool dbl);

// Adds to F the force Z_i sum_j Z_j (R_i - R_j)/|R_i - R_j|^3 on every
// nucleus i and, with fieldon = 1, Z_i E. A pair in which either charge is
// 0 is skipped (a ghost centre may sit on a nucleus); two charged nuclei at
// one position are fatal, naming both.
void nucforce(std::int64_t natoms, const NucTable& nuclei, std::span<double> F, std::int32_t fieldon,
              const std::array<double, 3>& E);

// The label (list-directed) and one line (I4,2X,3F13.7) per atom on `iout`.
void prtforce1(std::int64_t natoms, std::span<const double> F, std::string_view label);

} // namespace zam
