// The block driver's share of the integral control data `intctl`
// (module-wide): the task code of the block in progress, the results that
// calcint2 hands back, the descriptors of the quartet block, the work-array
// indices of its pair data, scratch and kernel buffers, and the integral
// statistics counters. The threshold words and the blocking tables are in
// intctl (int_options.hpp), the set-up's fields in inttask (tasksetup.hpp),
// the symmetry words in blksym (int_state.hpp).
//
// Work-array indices are 1-based word indices. An array that the block in
// progress does not use keeps the index 1, so that a stage can always form
// a view of it without testing; its length is then 0 or 1.
#pragma once

#include "integrals/blocks/blockdesc.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace zam {

// Primitive pair data of one pair block of the super-block in progress
// (prepbra, prepket).
struct PrimPairData {
    std::int64_t index = 1;  // the block's work-array index
    std::int64_t size = 0;   // npairs h
    std::int64_t npairs = 0; // shell pairs of the pair block
    std::int64_t h = 0;      // primitive pairs of one shell pair
};

// Per-pair arrays of one side of a quartet block (membra1/2, memket1/2).
// The pair centres, centre shifts and weighted sums are three consecutive
// blocks of equal length.
struct PairArrays {
    std::int64_t exp1 = 1;     // primitive exponents of the side's first shell
    std::int64_t exp2 = 1;     // and of its second
    std::int64_t ratio1 = 1;   // s/p coefficient ratios
    std::int64_t ratio2 = 1;
    std::int64_t cdiff = 1;    // A - B per pair
    std::int64_t centre = 1;   // pair centres P
    std::int64_t shift = 1;    // centre shifts
    std::int64_t wsum = 1;     // weighted sums
    std::int64_t ratprod = 1;  // products of the two ratio sets
    std::int64_t pcoef = 1;    // pair coefficients
    std::int64_t screen = 1;   // screening estimates
    std::int64_t shiftnum = 1; // shift numerators
    std::int64_t half = 1;     // half-multiples k / (2(a + b))
    std::int64_t gcprod = 1;   // route 2: contraction products
    std::int64_t gccoef1 = 1;  // route 1: contraction coefficients of the two shells
    std::int64_t gccoef2 = 1;
};

// Per-quartet arrays of a quartet block (memquar1/2).
struct QuartetArrays {
    std::int64_t map = 1;      // 4-byte: grid quartet -> list number, 0 when dropped
    std::int64_t grid = 1;     // 4-byte: list number -> grid quartet
    std::int64_t row = 1;      // 4-byte: bra row of each listed quartet
    std::int64_t col = 1;      // 4-byte: ket column of each listed quartet
    std::int64_t quarlst = 1;  // 4-byte: survivors of the current primitive quartet
    std::int64_t rpqinv = 1;   // 1/(p+q)
    std::int64_t lswork = 1;   // sp-shell scratch
    std::int64_t qfrac = 1;    // q/(p+q)
    std::int64_t pfrac = 1;    // p/(p+q)
    std::int64_t halfbra = 1;  // route 1: gathered half-multiples
    std::int64_t halfket = 1;
    std::int64_t bragath = 1;  // bra pair data per survivor
    std::int64_t vecwp = 1;
    std::int64_t ketgath = 1;  // ket pair data per survivor
    std::int64_t vecwq = 1;
    std::int64_t vecxf = 1;
    std::int64_t pqratio = 1;
    std::int64_t quarpref = 1;
    std::int64_t boysarg = 1;
    std::int64_t comptab = 1;  // component table of the pair data
    std::int64_t compgath = 1; // route 1: gathered component columns
    std::array<std::int64_t, 4> lablist{1, 1, 1, 1};
    std::int64_t gccount = 1;  // contraction counts per quartet (general contraction only)
    std::int64_t gcprod = 1;   // contraction products per quartet
};

// Buffers of the kernel stage that the later stages share. contrbuf is the
// block's result buffer (`ibres` in the ordering and contraction stages);
// ibsum holds the contracted summed-level integrals; the ibspNNN buffers are
// the sp-split tables, named after the positions whose sp shell contributes
// its s part. The buffer planner fills them and the bounds below.
struct KernelBuffers {
    std::int64_t contrbuf = 1;
    std::int64_t primbuf = 1;
    std::int64_t ibsum = 1;
    std::int64_t ibder0 = 1; // "forc", "hess": the undifferentiated integrals beside the derivatives
    std::int64_t ibder1 = 1, ibder2 = 1; // "hess": first and second derivatives
    std::int64_t contrwords = 0, primwords = 0; // words reserved for contrbuf and primbuf
    std::int64_t ibsp1 = 1, ibsp2 = 1, ibsp3 = 1, ibsp4 = 1;
    std::int64_t ibsp12 = 1, ibsp34 = 1;
    std::int64_t ibsp13 = 1, ibsp14 = 1, ibsp23 = 1, ibsp24 = 1;
    std::int64_t ibsp123 = 1, ibsp124 = 1, ibsp134 = 1, ibsp234 = 1;
    std::int64_t ibsp1234 = 1;
    std::int64_t nspbra = 1, nspket = 1, nspmax = 1;
    std::int64_t nsp12 = 1, nsp34 = 1, nsp3 = 1, nsp4 = 1;
};

// Integral statistics of a task: quartet counters at the contracted and the
// primitive level, and the verdicts of the precision test.
struct IntStats {
    std::int64_t cont_total = 0; // quartets of every quartet block that reaches the screening
    std::int64_t sym_count = 0;  // quartets left by the symmetry (all of them without symmetry)
    std::int64_t cont_kept = 0;  // quartets handed to the kernels
    std::int64_t prim_total = 0; // primitive quartets considered
    std::int64_t prim_kept = 0;  // primitive quartets computed
    std::int64_t nstable = 0;    // quartets kept in the fixed recursion order
    std::int64_t nunstable = 0;
};

struct IntBlk {
    std::string where = "    ";  // task code in force: fock, shif, forc or hess
    std::string where0 = "    "; // task code as the consumer gave it
    // A block of the pair-list path (the MP2 integrals): its consumer wants
    // each integral plainly, so neither a pair of one shell nor a quartet of
    // a pair with itself is halved, and an off-diagonal quartet whose
    // route-2 estimate equals the primitive threshold stays in.
    bool pairlist = false;

    // Results of the last quartet block, copied out by calcint2.
    std::int64_t ibuf = 0;  // work-array index of its integrals
    std::int64_t nq = 0;    // quartets
    std::int64_t ncomp = 0; // product of the four Cartesian counts; 0: nothing computed
    std::int64_t ngc = 0;   // product of the four contraction counts

    // Reuse memo of the bra pair data; cleared at the first quartet block
    // of every super-block.
    std::array<std::int64_t, 6> pairmemo{};

    PrimPairData brapp; // primitive pair data of the bra pair block
    PrimPairData ketpp; // and of the ket pair block (the bra's when they coincide)

    BlockDesc desc;
    PairArrays bra;
    PairArrays ket;
    QuartetArrays quart;
    std::int64_t giaobra = 1; // GIAO pair arrays, 3 per pair
    std::int64_t giaoket = 1;
    std::int64_t idmax = 1;   // density weights of the grid quartets
    std::int64_t ketbound = 1; // ket primitive-pair bounds
    KernelBuffers buf;

    IntStats stats;
};

IntBlk& intblk();

} // namespace zam
