// Helpers the canonical MP2 pass shares with the local MP2 module and the MP2
// gradient: the frozen-core count, the symmetry test of outer shell pairs,
// the planning of integral passes over a shell pair, the trimming of one
// function pair's exchange block and its half transformation into a packed
// `.htr` record.
//
// Function and shell numbers are 1-based; shell-table words used: 10 last
// function, 11 first function minus one.
#pragma once

#include "integrals/pairlist/mp2ints.hpp"
#include "jobfiles/neighbours.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

// The plain line beside the refusal of a wavefunction that is no closed-shell
// Hartree-Fock one: what the deck can do instead.
std::string mp2_wavefunction_remedy(std::string_view wavefunc);

// Number of leading orbital energies (ascending) at or below the core cut:
// the orbitals left out of the correlation treatment by default.
int ncoreorb(int n, std::span<const double> epsi, double cut);

// True when the pair (ics, kcs), kcs <= ics, has a symmetry image that comes
// later in the order (ics, then kcs): only the last of a set of equivalent
// pairs is computed. sym_shells holds 7 images per shell (entry l of shell s
// at 7 (s - 1) + l - 1). Exactly one of the counters grows.
bool pairskip(std::int64_t ics, std::int64_t kcs, std::int64_t nsym, std::span<const std::int32_t> sym_shells,
              std::int64_t& omitted, std::int64_t& retained);

// Makes the shell-pair screening matrix dsmx (ncs x ncs) invariant under
// the nsym operations: each element becomes the largest over its images.
// pairskip computes one pair of a set of images and stands it in for the
// others, so the screening of that pair must be the one of every image; the
// localized orbitals behind dsmx need not be images of each other (a
// localization may settle on any of several equivalent sets, and which one
// can turn on rounding).
void symmetrize_screening(std::span<double> dsmx, std::int64_t ncs, std::int64_t nsym,
                          std::span<const std::int32_t> sym_shells);

// The words by which a pass of `batch` words and an integral walk of `walk`
// words (at least walk_reserve_floor) exceed `room` (not above 0: they fit).
constexpr std::int64_t pass_shortfall(std::int64_t batch, std::int64_t walk, std::int64_t room)
{
    return batch + std::max(walk, walk_reserve_floor) - room;
}

// Passes in which `need` words fit into what the work array leaves (named
// integer `lcore` less the first free word) after a half transformation over
// m correlated orbitals of an n-function basis and the room of the integral
// walk: `walk` words (measured), at least about a million. No room at all
// ends the run.
std::int64_t npassmem(std::int64_t need, std::int64_t n, std::int64_t m, std::int64_t walk = 0);

// What the passes count from: the work array (named integer `lcore`) less
// the first free word and the half-transformation tables over m correlated
// orbitals of an n-function basis.
std::int64_t pass_room(std::int64_t n, std::int64_t m);

// Beyond this spare above the largest batch the walks are not measured.
inline constexpr std::int64_t unmeasured_walk_spare = 4 * walk_reserve_floor;

// The room the integral walk of each shell pair takes (at ics (ics - 1) / 2
// + kcs - 1), for npassmem: measured where the work array leaves less than a
// generous spare above the largest batch of an n-function basis with m
// correlated orbitals, else none (empty). The walk takes what its blocks
// need, whatever batch it fills, so a work array that falls short is known
// here: the run stops before a pass is done, naming what holds one pass
// over every shell pair, or `least_array` words when a later step of the
// run needs more. Pairs that pairskip omits are not walked.
std::vector<std::int64_t> walk_needs(const InxTable& inx, std::int64_t ncs, std::int64_t n, std::int64_t m,
                                     std::int64_t nsym, std::span<const std::int32_t> sym_shells, double thresh,
                                     std::span<const double> dsmx, std::int64_t least_array = 0);

// Words the BIG plans (canonical and local MP2) hold back from the free
// work array for the rest of the integral phase, besides 6 ncf^2.
inline constexpr std::int64_t lmp2_big_reserve = 2000000;

// The least part q of the BIG plan's layout (lmp2b_part) that holds every
// shell pair pairskip keeps, counted by walks that keep no value (as long
// as the integral pass): for the stop of a work array too short for the
// plan, which then names one that holds it.
std::int64_t big_plan_part(const InxTable& inx, std::int64_t ncs, std::int64_t nsym,
                           std::span<const std::int32_t> sym_shells, double thresh, std::span<const std::int32_t> fmap,
                           std::span<const double> dsmx);

// A function range of a shell: first and last function.
struct FunRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// The ranges of the passes of a shell pair: kcs is split when it has at
// least `passes` functions, else ics; the number of passes becomes the
// number of ranges. More than `capacity` ranges, or a split that neither
// shell allows, ends the run.
struct PassRanges {
    std::vector<FunRange> ics;
    std::vector<FunRange> kcs;
};
inline constexpr std::int64_t max_pass_ranges = 28;
PassRanges set_passes(const InxTable& inx, std::int64_t ics, std::int64_t kcs, std::int64_t& passes,
                      std::int64_t capacity = max_pass_ranges);

// First and last function of the shells ics and kcs.
void shfunrng(const InxTable& inx, std::int64_t ics, std::int64_t kcs, FunRange& ifun, FunRange& kfun);

// The integral block of a pass and how its function pairs lie in it: pairs
// (mu, lam), mu of [mu.first, mu.last], lam of [lam.first, lam.last], lam
// fastest, each a block of `stride` doubles.
struct PassBlock {
    std::span<const double> values;
    FunRange mu;
    FunRange lam;
};

// The trimmed exchange block of one function pair: W(r, s), leading
// dimension n, over the kept row functions (nrow) and column functions (ncol).
struct Trimmed {
    std::int64_t nrow = 0;
    std::int64_t ncol = 0;
};

// Full layout of the default path: each pair holds an n x n matrix,
// element (p, q) at (p - 1) + n (q - 1); W(r, s) = element (collist(s),
// rowlist(r)). A row or column stays when it holds an element above 2.0 in
// magnitude (units of the threshold).
Trimmed trimblk2(std::int64_t n, std::int64_t mu, std::int64_t lam, const PassBlock& block, std::span<double> work,
                 std::span<const std::int32_t> rowlist, std::span<const std::int32_t> collist,
                 std::span<std::int32_t> rowkept, std::span<std::int32_t> colkept);

// Compact layout (the BIG path, and the local MP2): each pair holds nc x nr
// doubles, element (q, r) at (q - 1) + nc (r - 1); W(r, q) = element (q, r).
// Keep threshold 1.0.
Trimmed trimblk1(std::int64_t n, std::int64_t mu, std::int64_t lam, const PassBlock& block, std::span<double> work,
                 std::span<const std::int32_t> rowlist, std::span<const std::int32_t> collist,
                 std::span<std::int32_t> rowkept, std::span<std::int32_t> colkept);

// A pair's block where it was formed: element (r, q) of an nr x nc block at
// (r - 1) + ld (q - 1) of `plane`, nr and nc the list lengths; W(r, q) =
// element (r, q), trimmed as trimblk1 trims (keep threshold 1.0, columns
// first), with the same W and kept lists.
Trimmed trimplane(std::int64_t n, std::span<const double> plane, std::int64_t ld, std::span<double> work,
                  std::span<const std::int32_t> rowlist, std::span<const std::int32_t> collist,
                  std::span<std::int32_t> rowkept, std::span<std::int32_t> colkept);

// Scratch of one half transformation over m orbitals: G (m x m), the
// gathered coefficients (n x m), the intermediate (m x n) and one packed
// record (m^2 mantissas and exponent bytes).
struct HtrScratch {
    std::vector<double> g, gathered, temp;
    std::vector<std::int32_t> mantissas;
    std::vector<std::int8_t> exponents;
    explicit HtrScratch(std::int64_t n, std::int64_t m);
};

// G(a, b) = sum_rs C(rowkept(r), a) W(r, s) C(colkept(s), b) over the m
// columns of cmo (leading dimension n), packed in units of thresh (W is
// already in those units) and written as record `nrec` + 1 of the direct
// unit: mu, lam, m^2 exponent bytes, m^2 mantissas. nrec grows by one.
void htrwrite(std::int64_t n, std::int64_t m, std::int64_t mu, std::int64_t lam, int iprint, int unit,
              const Trimmed& kept, std::span<const std::int32_t> rowkept, std::span<const std::int32_t> colkept,
              double thresh, std::span<const double> work, std::span<const double> cmo, HtrScratch& scratch,
              std::int64_t& nrec);

// scratch.g (m x m, units of thresh) packed and written as record nrec + 1
// of the direct unit, labelled mu, lam; nrec grows by one.
void htrput(std::int64_t m, std::int64_t mu, std::int64_t lam, int unit, HtrScratch& scratch, std::int64_t& nrec);

// Bytes of one `.htr` record over m orbitals (8 unused bytes included).
inline std::int64_t htr_record_length(std::int64_t m) { return 5 * m * m + 16; }

// Tallies of a half transformation.
struct HtrCounts {
    std::int64_t records = 0; // written
    std::int64_t offdiag = 0; // function pairs mu > lam written
    std::int64_t diag = 0;    // mu = lam
    double elements = 0.0;    // AO elements looked at
};

// The half transformation of one pass: every function pair (p, q), q <= p,
// of the ranges, trimmed (trimblk2 on the default path, trimblk1 when
// `compact`), transformed and written. Nothing happens when a list is empty.
void htrpair(std::int64_t n, std::int64_t m, const PassBlock& block, bool compact,
             std::span<const std::int32_t> jlist, std::span<const std::int32_t> llist, std::span<double> work,
             std::span<std::int32_t> rowkept, std::span<std::int32_t> colkept, std::span<const double> cmo,
             int iprint, int unit, double thresh, HtrScratch& scratch, HtrCounts& counts);

} // namespace zam
