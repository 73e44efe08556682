// Primitive pair data of a super-block (see primpairs.hpp). Writes the
// primitive-pair fields of intblk(); reads the nuclear table and the basis
// data of the task (inttask()) and the route (intopt()).
#include "integrals/blocks/primpairs.hpp"

#include "core/errors.hpp"
#include "core/nuctable.hpp"
#include "core/pool.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/pairdata.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <string_view>
#include <vector>

namespace zam {

namespace {

// Beyond this exponent argument the prefactor (below about 1.3e-14) is
// taken as zero without evaluating the exponential.
constexpr double prefactor_cut = 32.0;

// Views of the two tables that both routes need, so one call to task_tables() supplies the centres
// for the distances and the exponents for the primitive loops.
struct Tables {
    NucTable nuc;
    BasdatTable basdat;
};

// Builds both views from the work-array indices of the current task, 5 words for each of the na
// rows of the nuclear table and 13 for each of the nsh rows of the basis table. Nothing is cached
// here, so a call reflects the task as it stands at that moment.
Tables task_tables()
{
    const IntTask& task = inttask();
    return {NucTable(work_span(task.inuc, 5 * task.na)), BasdatTable(work_span(task.ibas, 13 * task.nsh))};
}

// Squared distance of the centres of two shells, with the rule for shells
// without a centre.
double distance2(const InxTable& inx, const NucTable& nuc, std::int64_t s1, std::int64_t s2)
{
    std::int64_t a1 = inx.get(s1, 2);
    std::int64_t a2 = inx.get(s2, 2);
    // The two substitutions run in sequence. If one shell has no centre it takes its partner's,
    // and the distance below comes out as 0. After both, a1 is 0 just when neither shell has a
    // centre, and that case must return before nuc.xyz() is asked for centre 0.
    if (a1 == 0)
        a1 = a2;
    if (a2 == 0)
        a2 = a1;
    if (a1 == 0)
        return 0.0;
    const std::array<double, 3> p = nuc.xyz(a1);
    const std::array<double, 3> q = nuc.xyz(a2);
    const double dx = p[0] - q[0];
    const double dy = p[1] - q[1];
    const double dz = p[2] - q[2];
    return dx * dx + dy * dy + dz * dz;
}

// The two shells of one pair with their primitive ranges, laid out for loops that count from 1.
struct PairShells {
    std::int64_t s1 = 0, s2 = 0;
    // Storing one less than the first row lets first1 + i with i = 1..n1 address the basis table
    // directly. With word 1 equal to 10 and word 5 equal to 13, n1 is 3 and the rows are 11, 12
    // and 13.
    std::int64_t first1 = 0, n1 = 0; // first primitive minus one, count
    std::int64_t first2 = 0, n2 = 0;
};

// Position p counts from 1 within pair block b. It is first turned into a pair number, which then
// selects the two shells and, through their per-shell words 1 and 5, the primitive ranges.
PairShells pair_shells(const PairBlocks& blocks, const InxTable& inx, std::int64_t b, std::int64_t p)
{
    const std::int32_t ij = blocks.pair(b, p);
    PairShells ps;
    ps.s1 = blocks.pairsh1.get(ij);
    ps.s2 = blocks.pairsh2.get(ij);
    ps.first1 = inx.get(ps.s1, 1);
    ps.n1 = std::int64_t(inx.get(ps.s1, 5)) - ps.first1;
    ps.first2 = inx.get(ps.s2, 1);
    ps.n2 = std::int64_t(inx.get(ps.s2, 5)) - ps.first2;
    return ps;
}

// The cut looks at the exponent argument alone, not at the size of the factor. With rho = 1, a
// squared distance of 32 is still evaluated and one of 33 gives exactly 0.
double prefactor(double factor, double rho, double r2)
{
    const double arg = rho * r2;
    return arg > prefactor_cut ? 0.0 : factor * std::exp(-arg);
}

// Common body of prepbra and prepket; the label serves the error message alone. The sizes in `out`
// are set before the routes part, so the early returns below leave a complete description.
void prepare(std::string_view label, std::int64_t b, const InxTable& inx, const PairBlocks& blocks, PrimPairData& out)
{
    if (inttask().chec >= 1) {
        // A check run still calls getmem once, so the number of reservations matches that of a
        // real run, while the zero counts describe a block without data.
        out = PrimPairData{getmem(0), 0, 0, 0};
        return;
    }
    const std::int64_t npairs = blocks.count(b);
    // The first pair sets h for the whole block and is read without a test, so the pair block must
    // hold at least one pair.
    const PairShells first = pair_shells(blocks, inx, b, 1);
    const std::int64_t h = first.n1 * first.n2;
    out.npairs = npairs;
    out.h = h;
    out.size = npairs * h;

    if (intopt().iroute != 1) {
        // The exponent data take 2 h words whatever the number of pairs. For 10 pairs with h = 6
        // this is 72 words, against 180 in route 1.
        out.index = getmem(npairs * h + 2 * h);
        const std::span<double> block = work_span(out.index, npairs * h + 2 * h);
        PairListMemo& memo = pairdata().listmemo;
        // A remembered block fits only when the pair numbers agree in the same order, because the
        // prefactors are stored by pair position. The cheap length test comes first, which also
        // keeps the indexing below within the list.
        const auto same_pairs = [&](const std::vector<std::int32_t>& pairs) {
            if (std::int64_t(pairs.size()) != npairs)
                return false;
            for (std::int64_t p = 1; p <= npairs; ++p)
                if (pairs[std::size_t(p - 1)] != blocks.pair(b, p))
                    return false;
            return true;
        };
        if (memo.active)
            for (const PairListMemo::Prim& r : memo.prims)
                if (same_pairs(r.pairs)) {
                    // The saved words cover sums, reciprocals and prefactors together, so a hit
                    // replaces the whole computation.
                    std::copy(r.words.begin(), r.words.end(), block.begin());
                    return;
                }
        const auto hs = std::size_t(h);
        // The block is cut into h sums, h reciprocals and the remaining npairs h prefactors. This
        // order is the route-2 layout that readers of the block rely on.
        primpair2(b, npairs, blocks, inx, block.subspan(0, hs), block.subspan(hs, hs), block.subspan(2 * hs), h);
        if (memo.active && memo.room(npairs * h + 2 * h)) {
            // The memo just saves work: when memory for the copy runs out, memoising is given up
            // and the block already computed in the work array stays valid.
            try {
                PairListMemo::Prim r;
                for (std::int64_t p = 1; p <= npairs; ++p)
                    r.pairs.push_back(blocks.pair(b, p));
                r.words.assign(block.begin(), block.end());
                memo.words += npairs * h + 2 * h;
                memo.prims.push_back(std::move(r));
            } catch (const std::bad_alloc&) {
                memo.give_up();
            }
        }
        return;
    }

    out.index = getmem(3 * npairs * h);
    const std::span<double> block = work_span(out.index, 3 * npairs * h);
    const Tables t = task_tables();
    for (std::int64_t p = 1; p <= npairs; ++p) {
        const PairShells ps = pair_shells(blocks, inx, b, p);
        // Every pair of a pair block has the first pair's contraction
        // lengths; one that had not would run past its rows.
        if (ps.n1 * ps.n2 != h)
            fatalerr(1, label, "primitive pairs differ within a pair block", b, p);
        // The distance depends on the shell pair alone, so it is formed once, outside the
        // primitive loops.
        const double r2 = distance2(inx, t.nuc, ps.s1, ps.s2);
        for (std::int64_t i = 1; i <= ps.n1; ++i) {
            const double alpha = t.basdat.get(ps.first1 + i, 1);
            for (std::int64_t j = 1; j <= ps.n2; ++j) {
                const double beta = t.basdat.get(ps.first2 + j, 1);
                // With n2 = 3, i = 2 and j = 1 give k = 4. For 10 pairs and p = 2 the zero-based
                // place is then 3 * 10 + 1 = 31, and with h = 6 the reciprocal goes to 91 and the
                // prefactor to 151.
                const std::int64_t k = (i - 1) * ps.n2 + j;
                const std::size_t at = std::size_t((k - 1) * npairs + p - 1);
                const double sum = alpha + beta;
                const double recip = 1.0 / sum;
                const double rho = alpha * beta * recip;
                block[at] = sum;
                block[std::size_t(npairs * h) + at] = recip;
                block[std::size_t(2 * npairs * h) + at] = prefactor(std::pow(alpha * beta, 0.75) * recip, rho, r2);
            }
        }
    }
}

} // namespace

// Splits the prefactor into a part that depends on the exponents, taken from the first pair, and
// the distance, which is formed for each pair. This holds only if the pairs of the block share the
// same exponents.
void primpair2(std::int64_t b, std::int64_t npairs, const PairBlocks& blocks, const InxTable& inx,
               std::span<double> sums, std::span<double> recips, std::span<double> prefactors, std::int64_t h)
{
    const Tables t = task_tables();
    const PairShells first = pair_shells(blocks, inx, b, 1);
    // The exponent-only factors of the first pair, shared by every pair of
    // the pair block; computed once per super-block, not per pair.
    std::vector<double> rho(static_cast<std::size_t>(h));
    std::vector<double> factor(static_cast<std::size_t>(h));
    for (std::int64_t i = 1; i <= first.n1; ++i) {
        const double alpha = t.basdat.get(first.first1 + i, 1);
        for (std::int64_t j = 1; j <= first.n2; ++j) {
            const double beta = t.basdat.get(first.first2 + j, 1);
            const std::size_t k = std::size_t((i - 1) * first.n2 + j - 1);
            // The sum must be stored first, since the reciprocal reads it back and the two factors
            // below read the reciprocal.
            sums[k] = alpha + beta;
            recips[k] = 1.0 / sums[k];
            rho[k] = alpha * beta * recips[k];
            factor[k] = std::pow(alpha * beta, 0.75) * recips[k];
        }
    }
    for (std::int64_t p = 1; p <= npairs; ++p) {
        const PairShells ps = pair_shells(blocks, inx, b, p);
        if (ps.n1 * ps.n2 != h)
            fatalerr(1, "primpair2", "primitive pairs differ within a pair block", b, p);
        const double r2 = distance2(inx, t.nuc, ps.s1, ps.s2);
        // Here k counts from 0, so for 10 pairs the value of k = 3 and p = 2 lands at 31, the same
        // place within the prefactor part as in route 1.
        for (std::int64_t k = 0; k < h; ++k)
            prefactors[std::size_t(k * npairs + p - 1)] = prefactor(factor[std::size_t(k)], rho[std::size_t(k)], r2);
    }
}

void prepbra(std::int64_t b, const InxTable& inx, const PairBlocks& blocks)
{
    prepare("prepbra", b, inx, blocks, intblk().brapp);
}

void prepket(std::int64_t b, const InxTable& inx, const PairBlocks& blocks)
{
    prepare("prepket", b, inx, blocks, intblk().ketpp);
}

// Shell 0 stands for no shell and is answered before the table is read, since it has no row there.
std::int32_t shclass(const InxTable& inx, std::int64_t shell)
{
    return shell == 0 ? 0 : angclass(inx.get(shell, 12));
}

} // namespace zam
