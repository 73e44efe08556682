// Pseudo-canonical bases of local domains and the amplitude updates made in
// them: the orthonormal combinations of a domain's functions that diagonalise
// the domain block of the Fock matrix, written per strong pair to the
// pair-orbital files (`.orb`, in step with the `.kij` cursor) or kept per
// orbital for the weak domains; the increment R -> -X [X^T R X / D] X^T of a
// strong pair, the weak-pair form with 2R, and the pair energies.
//
// Matrices are column-major; lists hold 1-based function numbers.
#pragma once

#include "mp2/local/lmp2kij.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zam {

// Pseudo-canonical orbitals of one domain: n x m coefficients (m = n, or the
// reduced m' <= n) and their ascending energies.
struct PairOrbitals {
    std::int64_t n = 0, m = 0;
    std::vector<double> orbi; // n x m
    std::vector<double> eigi; // m
};

// Symmetric orthonormalisation of the domain's overlap (from ovl, or the
// given full overlap), then the Fock block diagonalised in it. An overlap
// eigenvalue below 1e-7 gives the warning line, the computation goes on.
PairOrbitals pseudo_canonical(std::span<const double> ovl, std::span<const double> fck, std::int64_t ncf,
                              std::span<const std::int16_t> list);

// Canonical orthonormalisation dropping overlap eigenvalues below 1e-6; a
// domain with nothing left ends the run naming the pair (i, j).
PairOrbitals pseudo_canonical_reduced(std::span<const double> ovl, std::span<const double> fck, std::int64_t ncf,
                                      std::span<const std::int16_t> list, std::int64_t i, std::int64_t j);

// mkpairorb: the square basis of a strong pair, written as two records (n^2
// coefficients, n energies) to `.orb` file obase + f after the cursor moved
// over n^2 + n. The construction seconds are added to the accumulator.
PairOrbitals mkpairorb(std::span<const double> ovl, std::span<const double> fck, std::int64_t ncf,
                       std::span<const std::int16_t> list, KijCursor& cursor, double& seconds);
// mkpairorbr: the reduced basis, two records (n n', n') on the given unit;
// the dropped functions are added to `dropped`.
PairOrbitals mkpairorbr(std::span<const double> ovl, std::span<const double> fck, std::int64_t ncf,
                        std::span<const std::int16_t> list, std::int64_t i, std::int64_t j, int unit,
                        std::int64_t& dropped, double& seconds);
// mkweakorb: every orbital's weak-domain basis into morbs and meigs at the
// offsets of wdomoffs.
void mkweakorb(std::span<const double> ovl, std::span<const double> fck, std::int64_t ncf, std::int64_t nval,
               std::span<const std::int16_t> wdom, std::span<const std::int16_t> nwdom,
               std::span<const std::int32_t> off_orb, std::span<const std::int32_t> off_eig,
               std::span<double> morbs, std::span<double> meigs);

// rdpairorb: the two records of a square basis from `.orb` file obase + f;
// rdpairorbr: of a reduced basis (n x n') from the given unit.
PairOrbitals rdpairorb(std::int64_t n, int obase, std::int64_t file);
PairOrbitals rdpairorbr(std::int64_t n, std::int64_t nred, int unit);

// pairupd / pairupdr: R (n x n) := X [-(X^T R X) / (e_a + e_b - e_i - e_j)] X^T
// with e_i, e_j the orbital energies of the pair; deltat raised to the
// largest |element| of the bracket.
void pairupd(std::span<double> r, const PairOrbitals& x, double ei, double ej, double& deltat);

// tupdate: the weak pair's R (ni x nj) := X_i [-(X_i^T R X_j) / D] X_j^T over
// the two orbitals' weak-domain bases: the Newton step of the pair's MP2
// equation (twice the residual would swing a pair that couples to nothing
// between 0 and twice its first-order amplitudes).
void tupdate(std::span<double> r, const PairOrbitals& xi, const PairOrbitals& xj, double ei, double ej,
             double& deltat);
// unprojected_virtual: in the unprojected formalism the amplitudes are
// over plain basis functions, which also span the occupied space; an
// increment R (rows x cols of a pair block) is kept in the virtual space by
// R := P(rows, rows) R P(cols, cols)^T with P = proj = 1 - DS/2; a residual
// (residual set) is taken to the virtual space before the update by
// R := P(rows, rows)^T R P(cols, cols), so that the largest increment
// measures the virtual part only. Over full domains this is the exact
// projector, so the occupied components never enter the amplitudes.
void unprojected_virtual(std::span<double> r, std::span<const double> proj, std::int64_t ncf,
                         std::span<const std::int16_t> rows, std::span<const std::int16_t> cols, bool residual);
// The weak-domain basis of orbital k from morbs/meigs.
PairOrbitals weak_orbitals(std::span<const double> morbs, std::span<const double> meigs,
                           std::span<const std::int32_t> off_orb, std::span<const std::int32_t> off_eig,
                           std::int64_t n, std::int64_t k);

// pener: the energy of strong pair (i, j) from its K (n x n) and its
// amplitudes T: 2 sum T (K - K^T/2) for a diagonal pair, twice that for an
// off-diagonal one. Outside [-0.5, 1e-7] the run ends ("Pair energy
// absurd:", label "pener") after the report lines, which name the largest
// element of T and of K - K^T/2.
double pener(std::span<const double> k, std::span<const double> t, std::int64_t n, std::int64_t i, std::int64_t j,
             std::int64_t p, std::int64_t offset);

} // namespace zam
