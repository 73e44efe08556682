// Small-block sizes against the memory limit and the memory coefficients of
// a small block (see blocksizes.hpp). Blocks, pairs and super-blocks are
// 1-based; all counts and memory products are 64-bit.
#include "integrals/setup/blocksizes.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "integrals/setup/int_options.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zam {

namespace {

// Output unit for the memory message that blksizer writes before it ends the run.
constexpr int output_unit = 6;
// Serves two ends: it caps the start size in start_size and is the largest small-block count that
// blksizer can store in the 4-byte list nsub.
constexpr std::int64_t int_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t word_max = std::numeric_limits<std::int64_t>::max();

// The memory model of a prediction is compared with limits below 2^31; a
// product that would leave the 64-bit range can only mean "far too much",
// so it saturates instead of wrapping to a small number that would pass.
std::int64_t sat_mul(std::int64_t a, std::int64_t b)
{
    // The builtin reports overflow through its return value and leaves a wrapped product behind,
    // so that product is used only when no overflow occurred. Saturation always goes to the
    // positive end, which suits the non-negative sizes of the memory model.
    std::int64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? word_max : product;
}

std::int64_t sat_add(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? word_max : sum;
}

// Words of a small block of `bra` bra pairs, `ket` ket pairs and `quartets`
// quartets.
std::int64_t shape_memory(const BlockCoef& coef, std::int64_t bra, std::int64_t ket, std::int64_t quartets)
{
    // F0 is left out on purpose: blksplit compares several shapes of the same super-block and adds
    // the part common to them once, after the largest is known.
    return sat_add(sat_add(sat_mul(coef.fq, quartets), sat_mul(coef.fb, bra)), sat_mul(coef.fk, ket));
}

enum class TaskWord { plain, shif, forc, hess };

// Codes other than 2, 3 and 4 fall to plain, so a task kind that task_code passes through
// unchanged is modelled like an energy task.
TaskWord task_word(std::int32_t task)
{
    switch (task) {
    case 2:
        return TaskWord::shif;
    case 3:
        return TaskWord::forc;
    case 4:
        return TaskWord::hess;
    default:
        return TaskWord::plain;
    }
}

std::int64_t nc(std::int64_t k)
{
    // Small arguments are valid: nc(0) is 0, nc(1) is 1, nc(2) is 4 and nc(3) is 10. Terms such as
    // nc(q.lij - 1) therefore vanish by themselves for a pair of s shells.
    return cumcomp(k);
}

// Derived quantities of a quartet class, kept in intctl for the kernels.
QuartClass describe(const QuartetKind& kind, TaskWord word)
{
    // Each pair is raised by the derivative order d. For levels 2, 2, 1, 1 a plain task gives lij
    // = 3, lkl = 1 and lq = 3; with d = 1 they become 4, 2 and 5.
    const std::int32_t d = word == TaskWord::shif || word == TaskWord::forc ? 1 : word == TaskWord::hess ? 2 : 0;
    QuartClass q;
    for (int n = 0; n < 4; ++n) {
        q.level[n] = class_level(kind.cls[n]);
        q.lenc[n] = class_components(kind.cls[n]);
        q.gcon[n] = kind.gcon[n];
        q.prims[n] = kind.prims[n];
        // Class 3 is the l shell. Its count nl selects the extra buffers in kernwork and
        // transfer_work.
        if (kind.cls[n] == 3)
            ++q.nl;
    }
    q.lij = q.level[0] + q.level[1] - 1 + d;
    q.lkl = q.level[2] + q.level[3] - 1 + d;
    q.lq = q.lij + q.lkl - 1;
    // These maxima stay at the undifferentiated levels; kernwork adds 1 itself where a derivative
    // needs the next level.
    q.hij = std::max(q.level[0], q.level[1]);
    q.hkl = std::max(q.level[2], q.level[3]);
    q.hij1 = q.hij + 1;
    q.hkl1 = q.hkl + 1;
    q.lij1 = q.lij + 1;
    q.lkl1 = q.lkl + 1;
    // The first factor is widened so that the whole product is formed in 64 bits.
    q.nfunc = std::int64_t(q.lenc[0]) * q.lenc[1] * q.lenc[2] * q.lenc[3];
    q.nij = nc(q.lij);
    q.nkl = nc(q.lkl);
    q.ppij = q.prims[0] * q.prims[1];
    q.ppkl = q.prims[2] * q.prims[3];
    // Every call overwrites the shared descriptor, so it describes the class passed to the latest
    // blkcoef1 or blkcoef2 call.
    intctl().qclass = q;
    return q;
}

struct KernelWork {
    std::int64_t w = 0;
    std::int64_t x = 0;
};

// `kernwork`: work space of the kernels for one quartet of the class.
KernelWork kernwork(const QuartClass& q, TaskWord word)
{
    // gcon counts the extra contractions, so a shell without general contraction contributes a
    // factor of 1, not 0.
    const std::int64_t gc = std::int64_t(q.gcon[0] + 1) * (q.gcon[1] + 1) * (q.gcon[2] + 1) * (q.gcon[3] + 1);
    const std::int64_t n = q.nfunc;
    const std::int64_t nn = q.nij * q.nkl;
    const std::int64_t inner = nc(q.lij - 1) * nc(q.lkl - 1);
    KernelWork k;
    switch (word) {
    case TaskWord::plain:
        k.w = gc * (n + nn);
        break;
    case TaskWord::shif:
        k.w = gc * (6 * inner + 7 * n + nn);
        break;
    case TaskWord::forc:
        // The two stages are combined by their maximum, so the model lets them occupy the same
        // words; only the inner part comes on top.
        k.w = gc * std::max(9 * n, 4 * nn) + 10 * inner;
        break;
    case TaskWord::hess:
        k.w = gc * std::max(54 * n, 10 * nn) + 55 * inner;
        break;
    }
    // Only plain tasks get here: with d = 1 even four s shells have lq = 3. The early return also
    // skips the l-shell terms, so a class with one l and three s shells (lq = 2) adds just these 2
    // words. For four uncontracted s shells w is 1 + 1 + 2 = 4.
    if (q.lq <= 2) {
        k.w += 2;
        k.x = 0;
        return k;
    }
    if (q.nl >= 1) {
        // Each term pairs the full table of one side with the table of the higher single shell of
        // the other side. The shif and forc branches replace both terms by larger ones, since the
        // raised level and several components must be held.
        std::int64_t t1 = nc(q.hkl) * q.nij;
        std::int64_t t2 = nc(q.hij) * q.nkl;
        if (word == TaskWord::shif) {
            t1 = nc(q.hkl + 1) * q.nij + 6 * nc(q.hkl) * nc(q.lij - 1);
            t2 = nc(q.hij + 1) * q.nkl + 6 * nc(q.hij) * nc(q.lkl - 1);
        } else if (word == TaskWord::forc) {
            t1 = 4 * nc(q.hkl + 1) * q.nij + 10 * nc(q.hkl) * nc(q.lij - 1);
            t2 = 4 * nc(q.hij + 1) * q.nkl + 10 * nc(q.hij) * nc(q.lkl - 1);
        }
        // One l shell needs each mixed table once. From two on, the mixed tables count twice, and
        // products of single-shell tables (u) and one-sided tables (v1, v2) are added.
        if (q.nl == 1) {
            k.w += t1 + t2;
        } else {
            std::int64_t u = nc(q.hij) * nc(q.hkl);
            std::int64_t v1 = q.nij;
            std::int64_t v2 = q.nkl;
            if (word == TaskWord::shif) {
                u = nc(q.hij + 1) * nc(q.hkl + 1) + 6 * nc(q.hij) * nc(q.hkl);
                v1 = 4 * q.nij + 6 * nc(q.lij - 1);
                v2 = 4 * q.nkl + 6 * nc(q.lkl - 1);
            } else if (word == TaskWord::forc) {
                u = 4 * nc(q.hij + 1) * nc(q.hkl + 1) + 10 * nc(q.hij) * nc(q.hkl);
                v1 = 16 * q.nij + 10 * nc(q.lij - 1);
                v2 = 16 * q.nkl + 10 * nc(q.lkl - 1);
            }
            k.w += 2 * (t1 + t2) + v1 + v2 + (q.nl == 2 ? 2 * u : 4 * u);
        }
        // This comes on top of the block above: three l shells add two more buffers of the larger
        // single-shell table, four l shells add four and a small constant.
        if (q.nl >= 3) {
            const std::int64_t m = std::max(nc(q.hij), nc(q.hkl));
            const std::int64_t mp = std::max(nc(q.hij + 1), nc(q.hkl + 1));
            std::int64_t mprime = m;
            if (word == TaskWord::shif)
                mprime = 6 * m + 4 * mp;
            else if (word == TaskWord::forc)
                mprime = 16 * mp + 10 * m;
            if (q.nl == 3)
                k.w += 2 * mprime;
            else
                k.w += 4 * mprime + (word == TaskWord::forc ? 74 : word == TaskWord::shif ? 22 : 1);
        }
    }
    // The loop below has min(lij, lkl) terms, because lq is lij + lkl - 1. For lij = 3, lkl = 1
    // and lq = 3 the result is 10 + 3 * 10 + 1 * 10 = 50 words.
    k.x = nn + q.lq * nc(q.lq);
    for (std::int64_t e = 0; e <= q.lq - std::max(q.lij, q.lkl); ++e)
        k.x += nc(e + 1) * nc(q.lq - e);
    return k;
}

// Work of the transfer (horizontal recurrence) stage of one quartet. The
// contraction stage (memcontr) holds its first two buffers 55 times for the
// 45 second and 9 first derivatives of a Hessian task: counted once, the
// blocking sized Hessian blocks several times larger than the limit, and
// the work array overflowed inside the block instead of being refused here.
std::int64_t transfer_work(const QuartClass& q, TaskWord word)
{
    const std::int64_t s = word == TaskWord::shif ? 6 : word == TaskWord::forc ? 10 : 1;
    // Only the first two buffers, u and v, take this factor; the l-shell terms further down keep
    // s, which is 1 for a Hessian task.
    const std::int64_t s_first = word == TaskWord::hess ? 55 : s;
    const std::int64_t u = std::max(q.nij, q.nkl) * std::max(nc(q.level[1]), nc(q.level[3]));
    const std::int64_t v = nc(q.level[0]) * nc(q.hij) * q.nkl;
    // For levels 2, 2, 1, 1 in a plain task u is 10 * 4 = 40 and v is 4 * 4 * 1 = 16, so a class
    // without l shells needs 56 words.
    std::int64_t r = s_first * (u + v);
    const std::int64_t w = nc(q.level[0]) * nc(q.level[1]) * nc(q.hkl);
    if (q.nl >= 1)
        r += s * (u + w);
    // The steps accumulate: two l shells have already taken u + w above, and end with 3u + 2w + x,
    // each times s, beyond the first buffers.
    if (q.nl >= 2) {
        const std::int64_t x = nc(q.hij) * nc(q.hkl);
        r += 2 * s * u + s * w;
        if (q.nl == 2) {
            r += s * x;
        } else {
            const std::int64_t extra = q.nl == 3 ? 2 : 4;
            r += 4 * s * x + extra * (word == TaskWord::shif ? 6 : 1);
        }
    }
    return r;
}

// Takes the task code itself, not a TaskWord. The callers multiply it by 6, so a Hessian task
// reserves 270 words per quartet here and a plain task 6.
std::int64_t kernel_factor(std::int32_t task)
{
    switch (task) {
    case 2:
        return 6;
    case 3:
        return 9;
    case 4:
        return 45;
    default:
        return 1;
    }
}

// Start sizes and reference integral counts per quartet by
// Q = total angular momentum + 1, Q = 1..13.
constexpr std::array<std::int64_t, 13> size_s1 = {1000, 500, 250, 100, 75, 50, 40, 30, 12, 7, 4, 3, 2};
// Dividing this count by the actual number of functions enlarges the start size for classes with
// fewer functions than the reference.
constexpr std::array<std::int64_t, 13> ref_p1 = {1, 3, 9, 27, 81, 162, 324, 648, 1296, 2160, 3600, 6000, 10000};
// The second pair of tables is for classes with l shells. It differs from the first only for Q = 2
// to 8, where the sizes are smaller and the reference counts larger.
constexpr std::array<std::int64_t, 13> size_s2 = {1000, 350, 200, 75, 55, 40, 30, 25, 12, 7, 4, 3, 2};
constexpr std::array<std::int64_t, 13> ref_p2 = {1, 4, 16, 64, 256, 384, 576, 864, 1296, 2160, 3600, 6000, 10000};

// Exponent measures of one pair block for the stability test of route 1.
struct ExponentMeasure {
    double r1 = 0.0; // 2 E2 / max(e1, 1)
    double r2 = 0.0; // 1 / (e1 + e2)
};

// Scans the primitives of all pairs in a block for the smallest exponent on each side and the
// largest on the second side. blksizer calls it once per block before its double loop, so the scan
// is not repeated for every super-block.
ExponentMeasure exponent_measure(const PairBlocks& blocks, const InxTable& inx, const BasdatTable& basdat,
                                 std::int64_t block)
{
    // The start values also act as upper bounds: minima above 1.0e6 are not recorded, and a block
    // without pairs gives r1 = 0.
    double e1 = 1.0e6;
    double e2 = 1.0e6;
    double emax2 = 0.0;
    for (std::int64_t k = 1; k <= blocks.count(block); ++k) {
        const std::int32_t p = blocks.pair(block, k);
        const std::int32_t first = blocks.pairsh1.get(p);
        const std::int32_t second = blocks.pairsh2.get(p);
        // Column 1 holds the index before the shell's first primitive and column 5 the last one,
        // hence the + 1 and the inclusive end.
        for (std::int64_t prim = inx.get(first, 1) + 1; prim <= inx.get(first, 5); ++prim)
            e1 = std::min(e1, basdat.get(prim, 1));
        for (std::int64_t prim = inx.get(second, 1) + 1; prim <= inx.get(second, 5); ++prim) {
            const double exponent = basdat.get(prim, 1);
            e2 = std::min(e2, exponent);
            emax2 = std::max(emax2, exponent);
        }
    }
    // The floor of 1 keeps a diffuse first shell from inflating r1. With e1 = 0.2, e2 = 0.3 and
    // emax2 = 50, r1 is 100 / 1 = 100 and r2 is 1 / 0.5 = 2.
    return {2.0 * emax2 / std::max(e1, 1.0), 1.0 / (e1 + e2)};
}

// Start size of a super-block from the tables, the cache size and the task.
std::int64_t start_size(const QuartetKind& kind, std::int64_t q, std::int64_t nfunc, std::int32_t task,
                        std::int64_t cach)
{
    // The tables end at Q = 13; this return also keeps the row index below in range.
    if (q >= 14)
        return 1;
    const bool has_l = std::count(kind.cls.begin(), kind.cls.end(), 3) > 0;
    const bool has_p = std::count(kind.cls.begin(), kind.cls.end(), 2) > 0;
    const std::size_t row = std::size_t(q - 1);
    std::int64_t base = size_s1[row];
    std::int64_t ref = ref_p1[row];
    // Classes with both l and p shells take the integer mean of the two tables.
    if (has_l && has_p) {
        base = (size_s1[row] + size_s2[row]) / 2;
        ref = (ref_p1[row] + ref_p2[row]) / 2;
    } else if (has_l) {
        base = size_s2[row];
        ref = ref_p2[row];
    }
    const double factor = task == 3 ? 0.25 : task == 4 ? 0.1 : 1.0;
    // A cache value up to 16384 leaves the size unchanged. With Q = 3, no l shell, 6 functions and
    // such a cache, a plain task gets 250 * 9 / 6 = 375 quartets; a task with code 3 gets a
    // quarter, truncated to 93.
    const double x = std::max(double(cach) / 16384.0, 1.0) * double(base) *
                     std::max(double(ref) / double(nfunc), 1.0) * factor;
    // A block never needs more quartets than a 4-byte quartet limit can
    // name; a cache size near 2^31 must not overflow the conversion.
    return std::max<std::int64_t>(1, std::int64_t(std::min(x, double(int_max))));
}

} // namespace

std::int32_t class_level(std::int32_t m)
{
    // Classes 2 and 3 share level 2 and differ only in their components, 3 against 4. That is why
    // code that must tell them apart tests the class, not the level.
    static constexpr std::array<std::int32_t, 8> level = {1, 2, 2, 3, 4, 5, 6, 7};
    if (m < 1 || m > 8)
        fatalerr(1, "datlog", "angular class out of range", m, 0);
    return level[std::size_t(m - 1)];
}

std::int32_t class_components(std::int32_t m)
{
    static constexpr std::array<std::int32_t, 8> lenc = {1, 3, 4, 6, 10, 15, 21, 28};
    if (m < 1 || m > 8)
        fatalerr(1, "datlog", "angular class out of range", m, 0);
    return lenc[std::size_t(m - 1)];
}

std::int64_t digloss(double x, double y, std::int64_t m)
{
    const double product = x * y;
    // Written as a negated comparison so that a NaN product also counts as no loss.
    if (!(product > 10.0))
        return 0;
    // For x = 100, y = 2 and m = 3 this is 3 * 2.301 = 6.9, so 7 digits.
    return std::int64_t(std::round(double(m) * std::log10(product)));
}

std::int64_t triangle_chunk(std::int64_t g)
{
    if (g < 1)
        return 0;
    // Conversion to double and the square root may round for large g, so the two loops move t down
    // or up until t * t <= g < (t + 1) * (t + 1) holds in integers.
    auto t = std::int64_t(std::sqrt(double(g)));
    while (t * t > g)
        --t;
    while ((t + 1) * (t + 1) <= g)
        ++t;
    return t;
}

// Reads pair 1 of each block, so both blocks need at least one pair. The callers use the result
// for the whole super-block, which is right only while all pairs of a block agree in class,
// primitive count and contraction.
QuartetKind quartet_kind(const PairBlocks& blocks, const InxTable& inx, std::int64_t bra, std::int64_t ket)
{
    const std::int32_t pij = blocks.pair(bra, 1);
    const std::int32_t pkl = blocks.pair(ket, 1);
    const std::array<std::int32_t, 4> shells = {blocks.pairsh1.get(pij), blocks.pairsh2.get(pij),
                                                blocks.pairsh1.get(pkl), blocks.pairsh2.get(pkl)};
    QuartetKind kind;
    for (std::size_t n = 0; n < 4; ++n) {
        kind.cls[n] = angclass(inx.get(shells[n], 12));
        kind.prims[n] = std::int64_t(inx.get(shells[n], 5)) - inx.get(shells[n], 1);
        kind.gcon[n] = inx.get(shells[n], 4);
    }
    return kind;
}

std::int32_t task_code(std::int32_t iforwhat)
{
    if (iforwhat == 5 || iforwhat == 11)
        return 1;
    if (iforwhat == 13)
        return 3;
    return iforwhat;
}

BlockCoef blkcoef1(std::int64_t bra, std::int64_t ket, std::int64_t npi, std::int64_t npj, const QuartetKind& kind,
                   std::int32_t task)
{
    const TaskWord word = task_word(task);
    // describe must run first: both kernwork and transfer_work read the lengths it derives.
    const QuartClass q = describe(kind, word);
    const KernelWork k = kernwork(q, word);
    const std::int64_t r = transfer_work(q, word);
    const std::int64_t gcij = std::int64_t(q.gcon[0] + 1) * (q.gcon[1] + 1);
    const std::int64_t gckl = std::int64_t(q.gcon[2] + 1) * (q.gcon[3] + 1);
    const std::int64_t gc = gcij * gckl;
    const auto& p = q.prims;
    const bool derivative = task == 3 || task == 4;
    const bool shif = word == TaskWord::shif;

    BlockCoef c;
    c.f0 = (p[0] + p[1] + q.lq * q.ppij) + (p[2] + p[3] + q.lq * q.ppkl) + 4 * gc + 4 +
           3 * std::max(q.ppij, q.ppkl) * nc(q.lq - 1) + (npi + 2) * q.ppij;
    // On the diagonal bra and ket are the same pair block, so its pair data are counted once.
    if (bra != ket)
        c.f0 += (npj + 2) * q.ppkl;
    if (gc > 1)
        c.f0 += gcij * q.ppij + gckl * q.ppkl;
    c.fb = 13 * q.ppij + 3 + (derivative ? p[0] + p[1] : 0) + (shif ? 3 : 0);
    c.fk = 13 * q.ppkl + 3 + (derivative ? p[2] : 0) + (shif ? 3 : 0);
    std::int64_t w = k.w + (derivative ? 3 : 0);
    if (gc > 1)
        w += gcij + gckl + q.nij * q.nkl * gc;
    const std::int64_t c0 = gc == 1 ? 20 : gc + 21;
    // Recursion scratch and transfer work share space, so only the larger counts. For four
    // uncontracted s shells in a plain task: w = 4, c0 = 20, x = 0 and r = 2, giving 4 + 20 +
    // max(0, 2 + 6) = 32 words per quartet.
    c.fq = w + c0 + std::max(k.x, r + 6 * kernel_factor(task));
    return c;
}

// Differs from blkcoef1 in where the memory is charged: F0 keeps only three words per primitive
// pair of the pair blocks, while primitive data and the recursion factors grow with the pairs of
// the small block.
BlockCoef blkcoef2(std::int64_t bra, std::int64_t ket, std::int64_t npi, std::int64_t npj, const QuartetKind& kind,
                   std::int32_t task)
{
    const TaskWord word = task_word(task);
    const QuartClass q = describe(kind, word);
    const KernelWork k = kernwork(q, word);
    const std::int64_t r = transfer_work(q, word);
    const std::int64_t gcij = std::int64_t(q.gcon[0] + 1) * (q.gcon[1] + 1);
    const std::int64_t gckl = std::int64_t(q.gcon[2] + 1) * (q.gcon[3] + 1);
    const std::int64_t gc = gcij * gckl;
    const auto& p = q.prims;
    const auto& g = q.gcon;
    const bool derivative = task == 3 || task == 4;
    const bool shif = word == TaskWord::shif;

    BlockCoef c;
    c.f0 = 3 * q.ppij * npi;
    if (bra != ket)
        c.f0 += 3 * q.ppkl * npj;
    c.fb = 2 * (p[0] + p[1]) + 3 + 14 * q.ppij + (q.lq - 1) * q.ppij + (shif ? 3 : 0);
    c.fk = 2 * (p[2] + p[3]) + 3 + 14 * q.ppkl + (q.lq - 1) * q.ppkl + (shif ? 3 : 0);
    if (gc > 1) {
        c.fb += (g[0] + 1) * p[0] + (g[1] + 1) * p[1];
        c.fk += (g[2] + 1) * p[2] + (g[3] + 1) * p[3];
    }
    // The factor table is charged to one side only, the one with the smaller length; on a tie it
    // goes to the ket. With lij = 3 and lkl = 1 the ket pays 3 * nc(2) = 12 words per primitive
    // pair.
    if (q.lij < q.lkl)
        c.fb += 3 * nc(q.lq - 1) * q.ppij;
    else
        c.fk += 3 * nc(q.lq - 1) * q.ppkl;
    const std::int64_t e2 = 24 + 2 * q.lq + 3 * nc(q.lq - 1) + (gc > 1 ? 1 + gc : 0);
    std::int64_t w = k.w + 3 + (derivative ? 3 : 0);
    if (gc > 1)
        w += gcij + gckl + q.nij * q.nkl * gc;
    c.fq = w + e2 + std::max(k.x, r + 6 * kernel_factor(task));
    return c;
}

SplitEstimate blksplit(std::int64_t ints, std::int64_t bra, std::int64_t ket, std::int64_t size, std::int64_t nq,
                       std::int64_t npi, std::int64_t npj, const BlockCoef& coef)
{
    // A size of 0 would make the chunk side 0 and lead to divisions by zero below.
    if (size < 1 || ints < 1)
        fatalerr(1, "blksplit", "block size and integers per word must be positive", size, ints);
    SplitEstimate est;
    std::int64_t shape = 0;
    // The whole super-block is one small block. Empty pair blocks also end here, since nq is 0, so
    // the divisions by npi below see at least one pair.
    if (size >= nq) {
        est.nsub = 1;
        shape = shape_memory(coef, npi, npj, nq);
        est.mq = nq;
    } else if (bra != ket) {
        // Full chunks have cb bra and ck ket pairs, nb and nk of them per side, with remainders rb
        // and rk. A size below npi cuts the bra and takes ket pairs singly; otherwise the bra
        // stays whole. For npi = 10 and npj = 7, size 4 gives 14 + 7 = 21 blocks, and size 25
        // gives 3 + 1 = 4 blocks of at most 20 quartets.
        std::int64_t cb = npi, nb = 1, rb = 0, ck = 1, nk = npj, rk = 0;
        if (size < npi) {
            cb = size;
            nb = npi / size;
            rb = npi % size;
        } else {
            ck = size / npi;
            nk = npj / ck;
            rk = npj % ck;
        }
        est.nsub = nb * nk + (rb > 0 ? nk : 0) + (rk > 0 ? nb : 0) + (rb > 0 && rk > 0 ? 1 : 0);
        // A zero remainder leaves at most the pair share of the other side, which the full chunk
        // already exceeds or equals, so empty corners need no special case.
        shape = std::max({shape_memory(coef, cb, ck, cb * ck), shape_memory(coef, rb, ck, rb * ck),
                          shape_memory(coef, cb, rk, cb * rk), shape_memory(coef, rb, rk, rb * rk)});
        est.mq = std::max({cb * ck, rb * ck, cb * rk, rb * rk});
    } else {
        // Here size is below npi * (npi + 1) / 2, so t is smaller than npi and at least one full
        // chunk exists. The chunks give kc triangles on the diagonal and kc * (kc - 1) / 2 squares
        // below it. For npi = 10 and size 9: t = 3, kc = 3, r = 1, so 3 triangles of 6 quartets
        // and 3 squares of 9.
        const std::int64_t t = triangle_chunk(size);
        const std::int64_t kc = npi / t;
        const std::int64_t r = npi % t;
        const std::int64_t fb = coef.fb;
        est.nsub = kc;
        shape = sat_add((3 * t * fb + fb) / 2, sat_mul(coef.fq, t * (t + 1) / 2));
        est.mq = t * (t + 1) / 2;
        if (kc > 1) {
            est.nsub += kc * (kc - 1) / 2;
            shape = std::max(shape, sat_add(2 * t * fb, sat_mul(coef.fq, t * t)));
            est.mq = std::max(est.mq, t * t);
        }
        if (r > 0) {
            shape = std::max(shape, sat_add((r + t) * fb, sat_mul(coef.fq, r * t)));
            est.mq = std::max(est.mq, r * t);
            // The r leftover pairs meet the full chunks in strips of r * t quartets, merged while
            // the sum stays within size. With t = 3, kc = 3 and size 9, r = 1 merges all three
            // strips into one block; r = 2 gives 6 per strip, so each next strip would reach 12
            // and starts a new block, two restarts.
            std::int64_t acc = r * t;
            std::int64_t restarts = 0;
            for (std::int64_t j = 2; j <= kc; ++j) {
                acc += r * t;
                if (acc > size) {
                    ++restarts;
                    acc = r * t;
                } else {
                    shape = std::max(shape, sat_add(sat_mul(r + j * t, fb), sat_mul(coef.fq, acc)));
                    est.mq = std::max(est.mq, acc);
                }
            }
            shape = std::max(shape, sat_add((fb + 3 * r * fb) / 2, sat_mul(coef.fq, r * (r + 1) / 2)));
            est.mq = std::max(est.mq, r * (r + 1) / 2);
            // The 2 stands for the first strip block and the triangle of the leftover pairs among
            // themselves. For npi = 11 and size 9 the total is 3 + 3 + 2 + 2 = 10 blocks.
            est.nsub += 2 + restarts;
        }
    }
    // With several integers per word the lists are packed. The 9 words make up for the truncated
    // divisions, one for each of the 7 + 2 packed shares. For nsub = 6, mq = 9 and ints = 2 this
    // is 21 + 9 + 8 + 9 = 47 words, against 69 unpacked.
    if (ints == 1)
        est.idx = 7 * est.nsub + 3 * est.mq;
    else
        est.idx = 7 * (est.nsub / ints) + est.mq + 2 * (est.mq / ints) + 9;
    est.mem = sat_add(sat_add(shape, coef.f0), est.idx);
    return est;
}

void blksizer(const PairBlocks& blocks, const InxTable& inx, const I4View& maxq, const I4View& nsub,
              std::int64_t lcore, std::int64_t nsym, std::int64_t ncs, std::int32_t iroute)
{
    // The cpu-card values travel as the named integers that the cpu card
    // publishes together with its option area.
    const std::int64_t ints = igetival("ints");
    const std::int64_t cach = igetival("cach");
    if (ints < 1)
        fatalerr(1, "blksizer", "integers per word must be at least 1", ints, 0);
    const std::int64_t npb = blocks.npb;
    const std::int64_t nqb = npb * (npb + 1) / 2;

    // Only the position is wanted from this request, so it is given back at once. The reserve then
    // adds room for the 4-byte lists, ints to a word.
    const std::int64_t top = getmem(0);
    retmem(1);
    const std::int64_t reserve = top + 1 + (nqb + nsym * (ncs * (ncs + 1) / 2)) / ints;
    // May be negative when the work array is short; it is tested only at the end, after the
    // statistics are printed.
    const std::int64_t free_words = lcore - reserve;

    IntCtl& ctl = intctl();
    // The maxima are reset because the loop only raises them; values from an earlier call would
    // otherwise survive.
    ctl.maxmem_blk = 0;
    ctl.maxint_blk = 0;
    ctl.maxlab_blk = 0;
    const IntOpt& opt = intopt();
    const std::int64_t limxmem = opt.limxmem;
    const std::int32_t task = task_code(ctl.iforwhat);

    // Route 1 needs the exponent measures of every pair block and the
    // stability switch; the other routes read neither.
    std::vector<ExponentMeasure> measure;
    // The positive default keeps the stability test off.
    std::int32_t stab = 1;
    if (iroute == 1) {
        const std::int64_t ibas = igetival("ibas");
        const std::int64_t nsh = igetival("nsh");
        const BasdatTable basdat(work_span(ibas, basdat_words * nsh));
        measure.reserve(std::size_t(npb));
        for (std::int64_t block = 1; block <= npb; ++block)
            measure.push_back(exponent_measure(blocks, inx, basdat, block));
        stab = igetival("stab");
    }
    std::int64_t total = 0;
    std::int64_t largest_mq = 0;
    std::int64_t s = 0;
    for (std::int64_t bra = 1; bra <= npb; ++bra) {
        for (std::int64_t ket = 1; ket <= bra; ++ket) {
            // With ket <= bra the counter equals bra * (bra - 1) / 2 + ket, so super-block (3, 2)
            // is number 5. Code reading maxq and nsub must use the same order.
            ++s;
            const QuartetKind kind = quartet_kind(blocks, inx, bra, ket);
            const std::int64_t npi = blocks.count(bra);
            const std::int64_t npj = blocks.count(ket);
            const BlockCoef coef = iroute == 1 ? blkcoef2(bra, ket, npi, npj, kind, task)
                                               : blkcoef1(bra, ket, npi, npj, kind, task);
            std::array<std::int64_t, 4> level{};
            std::int64_t nfunc = 1;
            for (std::size_t n = 0; n < 4; ++n) {
                level[n] = class_level(kind.cls[n]);
                nfunc *= class_components(kind.cls[n]);
            }
            // These lengths leave out the derivative order, unlike those of describe: the
            // start-size tables and the stability test go by the bare angular momenta.
            const std::int64_t lij = level[0] + level[1] - 1;
            const std::int64_t lkl = level[2] + level[3] - 1;
            const std::int64_t q = lij + lkl - 1;
            const std::int64_t amax = *std::max_element(level.begin(), level.end());

            std::int64_t size = opt.limblks >= 1 ? std::int64_t(opt.limblks) : start_size(kind, q, nfunc, task, cach);

            if (iroute == 1 && stab < 0) {
                const std::int64_t m = std::min(lij, lkl) - 1;
                const bool stable = q <= 6 || amax <= 2 || m <= 2;
                if (!stable) {
                    // Digits that the threshold leaves to lose.
                    const auto digits = std::int64_t(std::max(0.0, 15.0 + std::log10(ctl.thrint)));
                    const ExponentMeasure& mi = measure[std::size_t(bra - 1)];
                    const ExponentMeasure& mj = measure[std::size_t(ket - 1)];
                    // The side with the larger length supplies r1 and the other side r2; on a tie
                    // the bra supplies r1. With a threshold of 1.0e-10 five digits may be lost, so
                    // r1 = 100, r2 = 2 and m = 3, a loss of 7, force single quartets even against
                    // a size set by limblks.
                    const std::int64_t lost = lij < lkl ? digloss(mj.r1, mi.r2, m) : digloss(mi.r1, mj.r2, m);
                    if (digits < lost)
                        size = 1;
                }
            }

            const std::int64_t nq = bra == ket ? npi * (npi + 1) / 2 : npi * npj;
            SplitEstimate est;
            bool first_failure = true;
            // Ends in either of two ways: the estimate drops below limxmem, or size 1 fails after
            // the first correction and the run stops.
            for (;;) {
                est = blksplit(ints, bra, ket, size, nq, npi, npj, coef);
                if (est.mem < limxmem)
                    break;
                if (first_failure) {
                    first_failure = false;
                    // Solves the linear model for the size, assuming one ket pair and a bra pair
                    // per quartet. Negative room is raised to 1. It is only a guess, as the index
                    // memory belongs to the old size, so the loop checks it again.
                    const double room = double(limxmem - coef.fk - coef.f0 - est.idx) / double(coef.fb + coef.fq);
                    size = std::int64_t(std::max(1.0, room));
                } else if (size == 1) {
                    const std::array<io::FmtValue, 2> line = {" Memory problem: limxmem too small ", limxmem};
                    io::write_line(output_unit, io::list_directed(line));
                    fatalerr(970, "blksizer", " Memory problem ", est.mem, limxmem);
                } else {
                    // Shrinks by a third each time and always reaches 1: 10, 6, 4, 2, 1.
                    size = std::max<std::int64_t>(1, 2 * size / 3);
                }
            }
            // The small-block lists count in 4-byte integers.
            if (est.nsub > int_max)
                fatalerr(1, "blksizer", "too many small blocks in one super-block", s, est.nsub);
            // Stores the limit, not the largest block found: on the diagonal a limit of 10 gives
            // squares of at most 9 quartets.
            maxq.set(s, std::int32_t(size));
            nsub.set(s, std::int32_t(est.nsub));
            total += est.nsub;
            const std::int64_t gc = std::int64_t(kind.gcon[0] + 1) * (kind.gcon[1] + 1) * (kind.gcon[2] + 1) *
                                    (kind.gcon[3] + 1);
            // Each maximum is taken on its own, so the values may come from different
            // super-blocks.
            ctl.maxmem_blk = std::max(ctl.maxmem_blk, est.mem);
            largest_mq = std::max(largest_mq, est.mq);
            ctl.maxint_blk = std::max(ctl.maxint_blk, nfunc * gc * est.mq);
            ctl.maxlab_blk = std::max(ctl.maxlab_blk, est.mq + 4 * gc * est.mq + 4);
        }
    }

    const int istat = igetival("istat");
    // Quartet counts of all shells are formed in double, since the square of the pair count can
    // leave the integer range.
    const double npairs = double(ncs * (ncs + 1) / 2);
    const double nretained = double(igetival("ncspairs"));
    const double retained = 0.5 * nretained * (nretained + 1.0);
    io::writef(istat, "()");
    io::writef(istat, "(A,I20)", " Number of Super-Blocks of Contracted Quartets =", nqb);
    io::writef(istat, "(A,I20)", " number of Small-Blocks of Contracted Quartets =", total);
    // A task without pairs has no super-blocks: the averages are 0, not a
    // division by zero.
    io::writef(istat, "(A,I20)", "           small-blocks/super-block on average =", nqb > 0 ? total / nqb : 0);
    io::writef(istat, "(A,F20.0)", " Total number of Contracted Shells    Quartets =", 0.5 * npairs * (npairs + 1.0));
    io::writef(istat, "(A,F20.0)", " number of Contracted Shells Quartets retained =", retained);
    io::writef(istat, "(A,I20)", "    average small-block size (in quartets)     =",
               total > 0 ? std::int64_t(retained / double(total)) : std::int64_t{0});
    io::writef(istat, "(A,I20)", "    maximum small-block size (in quartets)     =", largest_mq);
    io::writef(istat, "(A)", std::string(49, '='));

    // Equality also fails, so one word must remain beyond the largest block. The suggested length
    // adds just the shortfall plus that word: length 1000000, largest block 5000 and 4000 free
    // words give 1001001.
    if (free_words <= ctl.maxmem_blk) {
        const std::int64_t ioffset = igetival("ioffset");
        fatalerr_remedy(925, "blksizer", " Memory problem ", ctl.maxmem_blk + reserve - ioffset, lcore - ioffset,
                        "The largest integral block needs a longer work array: " +
                            card_memory_remedy(memstat().length + ctl.maxmem_blk + 1 - free_words));
    }
}

} // namespace zam
