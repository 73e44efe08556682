// Blocking of the basis for two-electron integral tasks: consecutive like
// shells into shell blocks (blkshell), all shell pairs into pair blocks
// without screening (the first pass, blkpass1, which also settles the
// small-block memory limit `limxmem`), and the retained shell pairs into
// sorted pair blocks after the Schwarz values are known (blockin2). Also the
// angular classes of shell types and the exponent-range test on which the
// blocking groups shells.
//
// Vocabulary: a shell pair (a, b), a >= b, has the packed index
// p = a(a-1)/2 + b; a pair block is a group of shell pairs; a super-block is
// a pair (I, J), I >= J, of pair blocks, numbered s = I(I-1)/2 + J. Shells,
// pairs, blocks and list positions are 1-based throughout.
//
// The tables of a blocking live in the work array; their indices are kept in
// intctl (int_options.hpp) and the pair-image table's in blksym
// (int_state.hpp). All statistics go to the integral statistics unit, the
// named integer `istat`.
#pragma once

#include "core/nuctable.hpp"
#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>

namespace zam {

// Angular class 1..8 (s p l d f g h i) of a shell-type code 1..13; Cartesian
// and spherical sets of one momentum share a class, the sp shell (l) has its
// own. Any other code is fatal.
std::int32_t angclass(std::int32_t code);
void lclass2(std::int32_t code1, std::int32_t code2, std::int32_t& class1, std::int32_t& class2);

// True when both largest exponents are at most, and both smallest at least,
// the bounds of the shell-type code (bounds inclusive; an unknown code has
// both bounds 0).
bool exprange(double amax, double amin, double bmax, double bmin, std::int32_t code);

// Shells i and j may share a shell block: same type code, primitive count
// and number of extra contractions, and on route 1 both within the
// exponent range of the type, on the other routes the same nuclear charge,
// first exponent and first coefficient.
bool shells_alike(std::int64_t i, std::int64_t j, const InxTable& inx, std::int32_t iroute, const NucTable& nuc,
                  const BasdatTable& basdat);

// Views of the pair tables of a blocking.
struct PairBlocks {
    std::int64_t npb = 0; // pair blocks
    I4View pairsh1;       // first shell of packed pair p
    I4View pairsh2;       // second shell of packed pair p
    I4View npair;         // pairs of pair block B
    I4View list;          // packed pair at position k of block B, element (k - 1) npb + B

    std::int32_t pair(std::int64_t block, std::int64_t k) const { return list.get((k - 1) * npb + block); }
    std::int32_t count(std::int64_t block) const { return npair.get(block); }
};

// The pair tables of the blocking in force, from the indices in intctl.
PairBlocks pair_blocks();

// Outcome of a blocking pass: the number of pair blocks and the extremes of
// the super-block prices and costs (for the storage decisions).
struct BlockingResult {
    std::int64_t npb = 0;
    std::int64_t minprice = 0;
    std::int64_t maxprice = 0;
    double mincost = 0.0;
    double maxcost = 0.0;
};

// Shell blocks: reserves the boundary table (ncs + 1 integers, named integer
// `nblock1`) and the shell-to-block table (ncs integers, `nblock1b`), fills
// them and publishes `nbl1`; returns nbl1. The route is the one in intopt.
std::int64_t blkshell(std::int64_t ncs, const InxTable& inx, const NucTable& nuc, const BasdatTable& basdat);

// Boundaries of the shell blocks: boundary(1) = 0, boundary(b + 1) the last
// shell of block b; prints the shell-block statistics; returns nbl1.
std::int64_t blkbound(std::int64_t ncs, const InxTable& inx, std::int32_t iroute, const NucTable& nuc,
                      const BasdatTable& basdat, const I4View& boundary);

// First blocking pass, before the Schwarz values exist: every shell pair
// retained, pair blocks of at most `limpair` pairs within each pair of shell
// blocks, `limxmem` settled, every super-block sized and priced. Reads
// `nblock1`; leaves its tables in intctl (and blksym) for the caller to
// release with its work-array mark.
BlockingResult blkpass1(std::int64_t lcore, std::int32_t iprn, std::int64_t ncs, const InxTable& inx,
                        std::int64_t nbl1);

// Raises `limxmem` (intopt) until it exceeds the memory of a small block of
// one quartet of every super-block; a raised limit that does not fit the
// work array is fatal.
void blkmemor(const PairBlocks& blocks, const InxTable& inx, std::int64_t lcore, std::int32_t iroute);

// The limit that a small block needing `need` words raises `limxmem` to:
// the integer part of 1.15 need, taken in double precision.
std::int64_t raised_limxmem(std::int64_t need);

// Second blocking: only the shell pairs with eps^2 <= S(a, b) (S the Schwarz
// table at the named integer `schwarz`, eps the threshold in intctl), pairs
// sorted by non-increasing S within each pair block, sized, priced, with the
// pair images under symmetry and, in FTC runs, the list of super-blocks left
// to conventional integrals (`nftcbl4`, `nbl4ftc`).
BlockingResult blockin2(std::int64_t lcore, std::int32_t iprn, std::int64_t ncs, const InxTable& inx,
                        std::int64_t nbl1);

} // namespace zam
