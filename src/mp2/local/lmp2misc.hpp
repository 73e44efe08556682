// Small routines of the local MP2 set-up: bin records read back by key,
// shell completion of domains and operators reduced to sub-domains, the
// pair symmetry test, the two-part redundancy removal of weak-pair domains
// and list helpers. The module's own phases do this work inline; these are
// the stand-alone forms.
#pragma once

#include "mp2/local/lmp2kij.hpp"
#include "mp2/local/lmp2phase2.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zam {

// ---- bins -------------------------------------------------------------------

// Clears target (n x n) and fills it from every record whose key-list entry
// equals key: value * scale at (mu, lambda) of each entry, a later entry
// overwriting; an index word <= 0 ends a record. Record r (from 1) is record
// (r - 1) mod per_file + 1 of unit u0 + (r - 1) div per_file; a function
// number outside 1 ... n is fatal "wrong index" (label "readbin"). With the
// words in use of every record (used, beside keys), only those are read.
void readbin(std::int64_t n, std::int32_t key, int u0, std::span<const std::int32_t> keys, std::int64_t nbin,
             double scale, std::span<std::int32_t> buffer, std::span<double> target, std::int64_t per_file,
             std::span<const std::int32_t> used = {});

// ---- domains and operators --------------------------------------------------

// Flags (1 = in the domain) completed to whole shells.
void shellfill(std::span<std::int16_t> flags, const ShellRanges& shells);
// A domain list (size n) completed to whole shells, in increasing order.
void domshell(std::span<std::int16_t> list, std::int64_t& n, std::int64_t ncf, const ShellRanges& shells);
// K (leading dimension nl, over the large list) compacted in place to the
// small list (a subsequence of the large one); pos gets the positions.
void kshrink(std::int64_t ns, std::span<const std::int16_t> small, std::int64_t nl, std::span<const std::int16_t> large,
             std::span<double> k, std::vector<std::int64_t>& pos);
// The same into a new record at the cursor (K itself unchanged).
void kshrinkw(std::int64_t ns, std::span<const std::int16_t> small, std::int64_t nl,
              std::span<const std::int16_t> large, std::span<const double> k, KijCursor& cursor);
// K (m x m over the scatter list) added into the full basis and written over
// the pair's domain (g functions at the positions pos) at the cursor.
void kfullw(std::int64_t ncf, std::span<const std::int64_t> pos, std::int64_t g, std::int64_t m,
            std::span<const std::int16_t> scatter, std::span<const double> k, KijCursor& cursor);
// Drops the functions of a pair's domain (list, size n) whose column of K is
// negligible (|x| <= thr everywhere), completes the rest to whole shells and
// compacts K into out; prints the change at print level 3. Returns the
// number of dropped positions.
std::int64_t kreduce(std::span<const double> k, std::span<double> out, std::int64_t ncf, std::int64_t& n,
                     std::span<std::int16_t> list, std::int64_t pair, std::int32_t iprint, double thr,
                     const ShellRanges& shells);

// ---- symmetry and lists -----------------------------------------------------

// -1 when some operation 1 ... nsym carries index a to a higher number.
std::int32_t symhigher(std::int32_t nsym, std::int64_t a, std::span<const std::int32_t> image);
// 0 (pair (i, j) retained) or -1 (neglected: an operation carries it to a
// later pair); prints "pair retained" or "pair neglected" with i and j.
std::int32_t pairkeep(std::int32_t nsym, std::int64_t i, std::int64_t j, std::span<const std::int32_t> image);
// 1 when some element of the list truncated to an integer equals value.
std::int32_t inlist(std::int64_t value, std::span<const double> list, std::int64_t n);
double getelem(std::int64_t row, std::int64_t col, std::span<const double> a, std::int64_t lda);

// ---- weak-pair domains --------------------------------------------------------

// Redundancy removal on a domain made of two parts (first m1 functions from
// part 1, then m2 from part 2); a removed function also leaves its part.
void redund2(std::int64_t& n, std::span<std::int16_t> list, std::int64_t ncf, double threshold, std::int64_t tag,
             std::int32_t iprint, std::span<std::int16_t> part1, std::span<std::int16_t> part2, std::int64_t& m1,
             std::int64_t& m2);
// Weak-pair domains: the union of the two orbitals' weak domains, which
// must be disjoint ("warning:" ... then fatal "stopping", label "mklbmw"),
// cleaned of redundant functions; sizes per weak pair.
void mklbmw(std::span<std::int16_t> wdom, std::span<const std::int16_t> nwdom, std::int64_t ncf, std::int64_t nval,
            std::span<std::int16_t> pairdom, std::span<std::int16_t> npairdom, std::span<const std::int32_t> sn,
            std::int64_t maxdim, std::int32_t iprint);

// ---- one pair in the bases of its two domains ------------------------------

// Corresponding orbitals of the domains of i and j (columns of the domain
// table, leading dimension ncf): rotates the named matrices `orbi` (n_i x
// n_i) and `orbj` so that their cross overlap over `ovl` is diagonal,
// leaves it in the named `tempx` (min(n_i, n_j)) and the diagonal Fock
// elements over `fck` in `eigi` and `eigj`.
void corrorb(std::int64_t i, std::int64_t j, std::int64_t ncf, std::int64_t ni, std::int64_t nj,
             std::span<const std::int16_t> dom);
// Pair-coupled solve on the trailing s x s block (s = min(n, m)) of the
// n x m matrices, with R = tempx(a) tempx(b).
void corrsolve(std::span<double> y, std::span<const double> x, std::int64_t n, std::int64_t m);
// `Rij` = `orbi` `Rmo` `orbj`^T (orbi and orbj are left transposed), and
// `Rmo` = `orbi`^T `Rij` `orbj` (orbi left transposed).
void rmo2rij();
void rij2rmo();
// R(a, b) = -R(a, b) / (e1(a) + e2(b) + shift); amax = max |A| over n m.
void tdenom(std::span<double> r, std::span<const double> a, std::span<const double> e1, std::span<const double> e2,
            std::int64_t n, std::int64_t m, double shift, double& amax);
// P(r, n + c) = Q(r, c), Q n x m, P leading dimension ldp.
void blkappend(std::span<double> p, std::span<const double> q, std::int64_t n, std::int64_t m, std::int64_t ldp);

// ---- tables -----------------------------------------------------------------

// Last function of a shell (from the shell table).
std::int64_t lastfun(std::int64_t shell, const ShellRanges& shells);
// For every column i: entry 1 the count of false L(j, i), then those j.
void logtolst(std::span<std::int16_t> list, std::int64_t ld, std::int64_t n, std::span<const std::int8_t> l);
// L(p, q) = L(q, p) = (v(M(p, q)) != 0) for q <= p, true stored as all ones.
void pairlog(std::span<std::int8_t> l, std::int64_t n, std::span<const std::int32_t> m, std::span<const std::int32_t> v);
// The n integers as record rec of a direct-access unit, and on the listing.
void wrdirint(int unit, std::int64_t rec, std::int64_t n, std::span<const std::int32_t> values);
void prtints(std::span<const std::int32_t> values, std::int64_t n);

} // namespace zam
