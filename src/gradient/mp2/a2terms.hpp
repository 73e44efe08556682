// The A2 terms of the MP2 gradient: for every pair of shells (ics, jcs),
// jcs <= ics, the two-particle density of the MP2 energy over the function
// pairs (mu, nu) of the two shells, G(l, k, nu, mu) (the non-separable part
// C_u T~(mu, nu) C_u^T of the AO amplitude bins plus separable products of
// the SCF density D and the relaxed correction P), contracted with the
// first derivatives of (mu k | nu l) from the pair-list integral path. The
// force array receives minus the gradient; at the end the whole array is
// scaled by 4 thresh (the integrals are in units of thresh). The
// densities of runs of consecutive shell pairs, as many as the work array
// holds beside the integral blocks (all pairs where they fit), are built
// first in compact form (PairDensities) and each quartet's derivative
// integrals are computed once for the pairs of the run that meet it; where
// not even one pair fits, pair by pair with the whole densities.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace zam {

// occu: ncf x nact; den0, ddt: square ncf. Reads the bins of the AO
// amplitudes (o slots per record, r records per bin). Symmetry must be off
// in the integral package; nsym, the molecule's count of operations beside
// the identity (with the tables SymShPr, SymNuPr and nsyo of the current
// basis), lets the runs of pairs compute one quartet of each set of images,
// weighted by the size of the set, and the forces are then averaged over
// the group: the densities are totally symmetric, localised orbitals or
// not. Sets the named real dmx_mp2d. Prints its statistics at nprint >= 2.
// (Rphas2.)
void a2terms(std::int64_t ncf, std::int64_t nact, int bins_unit, std::int64_t o, std::int64_t r, double thresh,
             std::span<const double> occu, std::span<const double> den0, std::span<const double> ddt,
             std::span<double> forces, std::int32_t nprint, std::int32_t iscs, std::int32_t nsym = 0);

// The images of shell quartets (s1 s2 | s3 s4) under a group of nsym
// operations beside the identity; shells: 7 per shell, entry k the shell
// onto which operation k carries it (none: no symmetry).
struct QuartetImages {
    std::int64_t nsym = 0;
    std::span<const std::int32_t> shells;
    // The size of the quartet's set of images (quartets the same under the
    // permutations of the integral counted once) when it is the one of the
    // set that stands for it, else 0; 1 without symmetry.
    std::int64_t weight(const std::array<std::int64_t, 4>& s) const;
    // The same, with the operations of the members as distinct() gives
    // them when the quartet stands for its set.
    std::int64_t weight(const std::array<std::int64_t, 4>& s, std::array<std::int64_t, 8>& ops) const;
    // The size of the set, with the operation (0-based) that gives each
    // member: ops[0] = -1 the quartet itself, then the first operation
    // that gives each other member.
    std::int64_t distinct(const std::array<std::int64_t, 4>& s, std::array<std::int64_t, 8>& ops) const;

private:
    std::int64_t walk(const std::array<std::int64_t, 4>& s, std::array<std::int64_t, 8>& ops, bool* lowest) const;
};

// Forces averaged over the group of nsym operations beside the identity:
// atom images (na per operation) and the signs of x, y, z of each
// operation (opsign).
void symmetrise_forces(std::span<double> forces, std::int64_t na, std::int64_t nsym,
                       std::span<const std::int32_t> atoms);

// One block of derivative integrals (the "forc" layout of calcint2_n) for
// the shell pair (ics, jcs): every quartet combination weighted for its
// permutational degeneracy, every index arrangement that puts a function
// of ics in the mu place and one of jcs in the nu place applied, minus the
// result added to the forces of the four centres (the fourth by
// translational invariance). g: the shell-pair density buffer,
// G(l, k, jj, ii) with ld ncf, ncf, nfj.
struct ForcBlock {
    std::span<const double> values;
    std::int64_t nq = 0, ngc = 0, nint = 0;
    std::span<const std::int32_t> firsts; // 4 per (quartet, combination): first function - 1
    std::span<const std::int32_t> sizes;  // the four shell sizes
    std::span<const std::int32_t> ncomb;  // per quartet: its contraction combinations (empty: all)
};
// The screening table of a shell pair's density buffer g (nblocks blocks
// of ncf x ncf): DS(a, b) = m^2, m = min(1, 1e4 times the largest
// |g(l, k, .)| over the functions l of shell a and k of shell b; the margin
// covers the derivatives the Schwarz bounds do not). Rows a are the shells
// of the partners l of the second fixed shell, columns b those of the
// partners k of the first. Returns the square of the largest m (the named
// real dmx_mp2d).
double mp2d_screen(std::span<const double> g, std::int64_t nblocks, std::int64_t ncf, const InxTable& inx,
                   std::int64_t ncs, std::span<double> ds);

// The permutational weight of a quartet of shells s1..s4: 1/2 when s1 =
// s2, 1/2 when s3 = s4, 1/2 when the pair (s1, s2) equals (s3, s4).
double mp2d_weight(std::int64_t s1, std::int64_t s2, std::int64_t s3, std::int64_t s4);

void mp2dcontr(std::int64_t ncf, const ForcBlock& block, std::span<const std::int32_t> centre, double thresh,
               std::span<const double> g, std::int64_t ifirst, std::int64_t jfirst, std::int64_t jlast,
               std::span<const std::int32_t> fmap, std::int64_t ics, std::int64_t jcs, std::span<double> forces,
               std::int32_t nprint = 0);

// A run of shell pairs (a, b), b <= a, by their number a (a - 1) / 2 + b - 1:
// first up to, not including, last.
struct PairRange {
    std::int64_t first = 0, last = 0;
    bool holds(std::int64_t a, std::int64_t b) const;
};

// The two-particle densities of the shell pairs (a, b), b <= a, of a run in
// compact form: per function pair (mu, nu) of the pair (nu <= mu when a =
// b) the half back-transformed amplitudes H(l, j) = sum_i C(l, i) T~(i, j)
// (ncf x nact, rows l zero where the screen of b drops them), pair (a, b)
// at offset[a (a - 1) / 2 + b - 1] less the offset of the run's first pair,
// function pair (mu, nu) at ((mu - first(a)) n(b) + nu - first(b)) ncf nact
// within it. The densities of the pair path follow from these, the active
// coefficients and the separable products of D and P: a run holds nact/ncf
// of the words of the densities themselves.
struct PairDensities {
    std::span<const double> h;
    std::span<const std::int64_t> offset;
    const InxTable& inx;
    std::int64_t ncf = 0, nact = 0;
    PairRange range;
    std::span<const double> occu;        // ncf x nact
    std::span<const double> den0, ddt;   // square ncf
    std::span<const std::uint8_t> kept;  // (f - 1) + ncf (s - 1): function f passes the screen against shell s
    QuartetImages images = {};           // with symmetry: one quartet of each set of images, weighted
    const double* pair(std::int64_t a, std::int64_t b) const;
    // out(l, k, nu, mu), l fastest, = G(l, k, nu, mu) of the pair (a, b) for
    // the functions first[p] .. first[p] + n[p] - 1 (1-based) of mu, k, nu, l:
    // what the pair path's density buffer holds there, zero for nu > mu when
    // a = b.
    void block(std::int64_t a, std::int64_t b, const std::array<std::int64_t, 4>& first,
               const std::array<std::int64_t, 4>& n, double* out) const;
};

// Whether the pass of the pair (ics, jcs), jcs <= ics, is the one that
// computes the quartet of the given shells when each quartet is computed
// once: the pass of the largest pair (mu, nu) = (first, third shell) of
// the orders a pass meets it in.
bool computed_in_pass(const std::array<std::int64_t, 4>& shells, std::int64_t ics, std::int64_t jcs);
// The same when each quartet is computed once for the pairs of a run: the
// pass of the largest pair of the run among those orders.
bool computed_in_pass(const std::array<std::int64_t, 4>& shells, std::int64_t ics, std::int64_t jcs,
                      const PairRange& range);

// Runs of consecutive shell pairs whose words (pair p: offset[p + 1] -
// offset[p]) fit `room` each, as long as they go; none when one pair alone
// does not fit.
std::vector<PairRange> pair_runs(std::span<const std::int64_t> offset, std::int64_t room);

// The screening table of the pass of pair (ics, jcs) when every quartet is
// computed once for the pairs of a run (all pairs: once in all): DS(b, a)
// of the quartet (ics a | jcs b) the largest of the mp2d_screen tables
// (dsall, ncs x ncs per pair, of all pairs) of the pairs of the run that
// meet it, in the one pass of the run that computes it, zero in the
// others. Returns the largest element.
double mp2d_screen_once(std::span<const double> dsall, std::int64_t ncs, std::int64_t ics, std::int64_t jcs,
                        const PairRange& range, std::span<double> ds);

// The quartets a pass has met so far: the first functions of each, in the
// least of its orders, and the entry (block of the pass, quartet of the
// block) it was met in. A new one for each pass.
struct PassQuartets {
    std::map<std::array<std::int64_t, 4>, std::array<std::int64_t, 2>> met;
    std::int64_t blocks = 0;
};

// mp2dcontr for a quartet computed once for the pairs of the densities'
// run: what the passes of the pairs of the run that meet it would add,
// from their densities. A quartet that another pass computes is left out,
// and so is one this pass met before in another entry (another order of
// its shells), and so is one another quartet of its set of images stands
// for (all.images). Within one entry a generally
// contracted shell twice in the quartet gives the same functions in both
// orders of its contractions; the pair path counts both, and so does this.
void mp2dcontr_once(const PairDensities& all, const ForcBlock& block, std::span<const std::int32_t> centre,
                    std::span<const std::int32_t> fmap, std::int64_t ics, std::int64_t jcs, PassQuartets& done,
                    std::span<double> forces);

} // namespace zam
