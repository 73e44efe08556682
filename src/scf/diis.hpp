// DIIS extrapolation of the SCF: a history of error vectors, each stored with
// two companion arrays (the Fock and density matrices), and the combination
// of the stored triples whose error vector has the least norm under the
// constraint that the coefficients add up to one.
//
// The vectors live in two direct-access scratch files, <scrf>.dii (closed
// shell or alpha) and <scrf>.uii (beta, open shell only), one record of 3n
// reals per ring slot; only the matrix B of error-vector overlaps is held in
// memory. An open-shell history extrapolates both spins with one set of
// coefficients from the summed overlaps.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace zam {

namespace diismode {
inline constexpr int start = 1;
inline constexpr int store = 0;
inline constexpr int drop = -1;
inline constexpr int finish = 3; // any other mode finishes
} // namespace diismode

inline constexpr std::int64_t diis_slots = 24;    // ring slots, records 1..24 of each file
inline constexpr std::int64_t diis_max_held = 23; // vectors held at most

// The one history of the process (module-wide), from one start to the next.
struct DiisHistory {
    std::int64_t n = 0;     // vector length recorded by the last start or finish
    std::int64_t held = 0;  // vectors held, 0..23
    std::int64_t first = 1; // ring slot of the oldest vector
    std::int64_t last = 0;  // ring slot of the newest vector
    std::array<std::int64_t, diis_slots + 1> position{}; // [slot]: row/column of its vector in B
    // B(p, q), p, q = 0..24, at p * 25 + q: border B(0,k) = B(k,0) = -1,
    // B(0,0) = 0, and the error-vector overlaps.
    std::array<double, (diis_slots + 1) * (diis_slots + 1)> b{};
    // The files this history opened: unit (0 when none) and path.
    int alpha_unit = 0;
    int beta_unit = 0;
    std::string alpha_path;
    std::string beta_path;
};

DiisHistory& diis_history();

// One call of the history's life, by mode:
//   1 start: records n, deletes the files of an earlier history, opens
//     <scrf>.dii (and <scrf>.uii unless closed) and empties the history;
//     nused := 0.
//   0 store: stores erra, xa, ya (and errb, xb, yb unless closed) as the
//     newest triple, dropping the oldest when 23 are held; with extrap set,
//     replaces them by the extrapolated combination when one is acceptable
//     and sets errest to its squared error norm. nused := vectors held.
//  -1 drop: drops the nused oldest vectors (nused is not changed).
//   other finish: records n, closes and deletes the files; nused := held.
// The arrays hold n reals (work 3n); in modes other than 0 they are not
// touched. A store with another n than the start's is fatal ("diis is
// called with a different dimension"). iprint >= 3 prints every solve.
void diis(int mode, std::span<double> erra, std::span<double> errb, std::span<double> xa, std::span<double> xb,
          std::span<double> ya, std::span<double> yb, std::span<double> work, std::int64_t n, bool extrap, bool closed,
          int iprint, double& errest, std::int64_t& nused);

// Solves the bordered system over the m held vectors of the history's B:
// x (m + 1 values) with x(1) + .. + x(m) = 1 and sum_q B(p,q) x(q) = x(0)
// for p = 1..m; returns the determinant of the row-scaled matrix, 0 when the
// elimination met a pivot below 1e-16 (x is then not to be used). Every
// diagonal B(p,p) must be positive.
double diissolv(std::int64_t m, const DiisHistory& history, std::span<double> x);

} // namespace zam
