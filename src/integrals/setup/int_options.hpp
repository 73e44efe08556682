// Integral options and threshold constants of the integral package: the
// option data `intopt` that the set-up and the blocking read, and the
// threshold words of the integral control data `intctl`.
//
// Start-up order: defparms (core) stores the integer defaults as named
// integers; intopt_defaults, called right after it, copies them into intopt
// and sets the threshold constants with thrset(1.0e-10).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// Integral-option data `intopt` (module-wide); the `inte` card and the
// option readers of several modules change it later.
struct IntOpt {
    std::int32_t ncache = 0;   // cache multiplier
    std::int32_t maxprice = 0; // stored only
    std::int32_t iprn = 0;     // print level
    std::int32_t iroute = 0;   // integral route: 0 automatic, 1 or 2
    std::int32_t limxmem = 0;  // memory limit of one small block, words
    std::int32_t limblks = 0;  // quartets per quartet block; below 1: set by the blocking
    std::int32_t limpair = 0;  // shell pairs per pair block
};

IntOpt& intopt();

// Descriptors of the quartet class of one super-block, as the last memory
// coefficient evaluation (blkcoef1/blkcoef2) left them for the kernels'
// work-space estimate. Levels are angular momentum + 1 with the l shell as 2;
// the primed sums include the derivative level of the task.
struct QuartClass {
    std::array<std::int32_t, 4> level{}; // a(cI) .. a(cL)
    std::int32_t lij = 0;                // LIJ'
    std::int32_t lkl = 0;                // LKL'
    std::int32_t lq = 0;                 // Q' = LIJ' + LKL' - 1
    std::int32_t hij = 0, hij1 = 0, lij1 = 0; // hIJ, hIJ + 1, LIJ' + 1
    std::int32_t hkl = 0, hkl1 = 0, lkl1 = 0; // hKL, hKL + 1, LKL' + 1
    std::array<std::int32_t, 4> lenc{};  // Cartesian components of the four classes
    std::int64_t nfunc = 0;              // N, their product
    std::int64_t nij = 0;                // NC(LIJ')
    std::int64_t nkl = 0;                // NC(LKL')
    std::int32_t nl = 0;                 // shells of class 3 (l)
    std::array<std::int32_t, 4> gcon{};  // extra general contractions
    std::array<std::int64_t, 4> prims{}; // primitives
    std::int64_t ppij = 0;               // bra primitive pairs
    std::int64_t ppkl = 0;               // ket primitive pairs
};

// Integral control data `intctl` (module-wide): the threshold words. The
// integral task set-up keeps its further fields here.
struct IntCtl {
    double thrint = 0.0;      // neglect threshold t
    double thrint_inv = 0.0;  // 1/t
    double thrint_sqc = 0.0;  // 0.012271846 t^2
    double thrint_8inv = 0.0; // 8/t

    std::int64_t ncs = 0;       // contracted shells of the task
    std::int32_t iprn = 0;      // print level of the integral package
    std::int32_t iforwhat = 0;  // task kind: 1 SCF, 2 GIAO, 3 gradient, 4 Hessian, 5 local MP2,
                                // 6 MP2 gradient, 11 FTC, 13 FTC gradient
    std::string screen = "    "; // screening kind of the consumer ("fock", "forc", ...)
    double dens_max2 = 1.0;     // square of the largest density element; 1 without density screening

    // Blocking of the task (shell pairs into pair blocks and super-blocks).
    std::int64_t nbl2 = 0;       // pair blocks (npb)
    std::int64_t nsuper = 0;     // super-blocks, nbl2 (nbl2 + 1) / 2; stored by the task set-up
    std::int64_t maxpb = 0;      // most pairs in one pair block (the row length of the pair list)
    std::int64_t maxmem_blk = 0; // largest small-block memory, words
    std::int64_t maxint_blk = 0; // largest integral count of one small block
    std::int64_t maxlab_blk = 0; // largest label count of one small block
    // Work-array indices (1-based words) of the blocking tables: first and
    // second shell per packed pair, pairs per pair block, pair list, quartet
    // limit and small-block count per super-block, price and cost block.
    std::int64_t ipairsh1 = 0;
    std::int64_t ipairsh2 = 0;
    std::int64_t inpair = 0;
    std::int64_t ilist = 0;
    std::int64_t imaxq = 0;
    std::int64_t insub = 0;
    std::int64_t iprice = 0;
    // Small-block list of the super-block in progress, in the order nquart,
    // ijblk, klblk, ijfirst, ijlast, klfirst, kllast; and the 2 mq integer
    // array of the block driver.
    std::array<std::int64_t, 7> iblist{};
    std::int64_t iquart2 = 0;

    QuartClass qclass;
};

IntCtl& intctl();

// The threshold words of the integral control data and the named integer
// `cach`, put back when the holder goes out of scope, whatever the task
// set-ups and block requests of a step did to them in between.
class SavedIntegralSettings {
public:
    SavedIntegralSettings();
    SavedIntegralSettings(const SavedIntegralSettings&) = delete;
    SavedIntegralSettings& operator=(const SavedIntegralSettings&) = delete;
    ~SavedIntegralSettings();

private:
    IntCtl ctl_;
    std::int32_t cach_;
};

// Sets the threshold words from t; a threshold that is not a positive finite
// number is fatal.
void thrset(double thr);

// The `limi` option of a card that sets its own block limits: the three
// values (words of one small block, quartets per block, shell pairs per
// pair block) go into intopt when each fits its 4-byte limit and leaves a
// block memory and pairs (words and pairs at least 1, quartets at least 0,
// which lets the blocking choose); otherwise the run ends through
// option_out_of_range, naming the card and the values (`text`: the value
// as written when it was not a list of numbers).
void set_block_limits(std::string_view label, std::string_view card, std::span<const std::int64_t> values,
                      std::string_view text);

// Copies the named integers ncache, maxprice, iprn, iroute, limxmem, limblks
// and limpair into intopt and calls thrset(1.0e-10).
void intopt_defaults();

} // namespace zam
