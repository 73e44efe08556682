// Shared helpers of the MP2 passes (see mp2pass.hpp).
#include "mp2/mp2pass.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/lanes.hpp"
#include "core/lapack.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/printing.hpp"
#include "core/units.hpp"
#include "integrals/pairlist/mp2ints.hpp"
#include "mp2/packed.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace zam {

// Plans how the integrals of a shell pair are split into passes that fit the work array, and turns
// each block of integrals into half-transformed records. On the planning side pairskip leaves one
// shell pair of each symmetry orbit, walk_needs measures the memory of those pairs, npassmem turns
// a need into a number of passes and set_passes cuts the function ranges accordingly. On the
// writing side htrpair trims the block of each function pair, and htrwrite transforms what is left
// and hands it to htrput for packing. Trimming compacts the block in place, so the kept row and
// column lists must travel with it. The free memory is read from the pool at the time of the call,
// so the estimates hold only for what is reserved then.
std::string mp2_wavefunction_remedy(std::string_view wavefunc)
{
    // The name may be padded with blanks; one that is empty or all blanks ends up as an empty
    // kind.
    const std::size_t end = wavefunc.find_last_not_of(' ');
    const std::string_view kind = end == std::string_view::npos ? std::string_view{} : wavefunc.substr(0, end + 1);
    // Open-shell kinds are sorted out first, so that they get their own message and not the
    // general one at the end.
    if (kind.starts_with('U') || kind.starts_with("ROHF"))
        return "MP2 here is closed-shell only: open-shell MP2 is not in the program (the last SCF was " +
               std::string(kind) + ")";
    if (kind.empty())
        return "MP2 needs a closed-shell Hartree-Fock scf card before it";
    return "MP2 needs the orbitals of a closed-shell Hartree-Fock scf card before it (the last SCF was " +
           std::string(kind) + ")";
}

// Counts the leading orbitals at or below the cut, so it expects energies in ascending order. With
// -20.0, -1.3 and -0.5 and a cut of -3.0 the answer is 1.
int ncoreorb(int n, std::span<const double> epsi, double cut)
{
    if (n <= 0)
        return 0;
    for (int i = 0; i < n && static_cast<std::size_t>(i) < epsi.size(); ++i) {
        // An energy equal to the cut counts as core.
        if (epsi[static_cast<std::size_t>(i)] > cut)
            return i;
    }
    // No energy above the cut was found, so all n orbitals count as core.
    return n;
}

// Keeps a shell pair only if none of its images ranks higher, so that one pair of each orbit is
// computed. Expects ics >= kcs, and adds to exactly one of the two counters on each call.
bool pairskip(std::int64_t ics, std::int64_t kcs, std::int64_t nsym, std::span<const std::int32_t> sym_shells,
              std::int64_t& omitted, std::int64_t& retained)
{
    for (std::int64_t l = 1; l <= nsym; ++l) {
        const std::int64_t c = sym_shells[std::size_t(7 * (ics - 1) + l - 1)];
        const std::int64_t d = sym_shells[std::size_t(7 * (kcs - 1) + l - 1)];
        const std::int64_t hi = std::max(c, d), lo = std::min(c, d);
        // The image is put in descending order before the comparison. For the pair (3, 1) an image
        // (2, 4) becomes (4, 2) and outranks it, so the pair is omitted; an image equal to the
        // pair itself does not omit it.
        if (hi > ics || (hi == ics && lo > kcs)) {
            ++omitted;
            return true;
        }
    }
    ++retained;
    return false;
}

// Gives all pairs of an orbit the same screening value, the largest among them, so that a pair and
// its images are screened alike.
void symmetrize_screening(std::span<double> dsmx, std::int64_t ncs, std::int64_t nsym,
                          std::span<const std::int32_t> sym_shells)
{
    if (nsym <= 0)
        return;
    // Takes and returns shell numbers from 0, while the table holds them from 1, with 7 places to
    // a shell.
    const auto image = [&](std::int64_t s, std::int64_t l) { return std::int64_t(sym_shells[std::size_t(7 * s + l - 1)]) - 1; };
    // The images of a pair under the group are its orbit; with the largest
    // over the orbit written to every member, one sweep settles it.
    std::vector<char> done(static_cast<std::size_t>(ncs * ncs), 0);
    std::vector<std::size_t> orbit;
    for (std::int64_t a = 0; a < ncs; ++a)
        for (std::int64_t b = 0; b < ncs; ++b) {
            if (done[std::size_t(a + ncs * b)] != 0)
                continue;
            // The pair itself comes first, because the nsym operations do not have to include the
            // identity. An image that turns up twice does no harm to a maximum.
            orbit.assign(1, std::size_t(a + ncs * b));
            for (std::int64_t l = 1; l <= nsym; ++l)
                orbit.push_back(std::size_t(image(a, l) + ncs * image(b, l)));
            double largest = 0.0;
            for (const std::size_t k : orbit)
                largest = std::max(largest, dsmx[k]);
            for (const std::size_t k : orbit) {
                dsmx[k] = largest;
                // Marks the whole orbit, so its other members are passed over when the sweep
                // reaches them.
                done[k] = 1;
            }
        }
}

std::int64_t npassmem(std::int64_t need, std::int64_t n, std::int64_t m, std::int64_t walk)
{
    // Reserving nothing tells the first free word.
    const std::int64_t first_free = getmem(0);
    // Gives back the empty reservation, so the probe leaves the pool as it was.
    retmem(1);
    // What is left after the tables of a pass and the integral walk, the walk counted with at
    // least walk_reserve_floor words.
    const std::int64_t free = std::int64_t(igetival("lcore")) - first_free - pass_tables(n, m) -
                             std::max(walk, walk_reserve_floor);
    if (free <= 0)
        fatalerr_remedy(1, "npassmem", "no memory left for the integrals of a shell pair: raise mem=", need, free,
                        "For one pass over each shell pair, " + memory_remedy(igetival("lcore") + need - free));
    // Rounds up: a need of 2500 words with 1000 free makes (2500 + 999) / 1000 = 3 passes.
    return need <= free ? 1 : (need + free - 1) / free;
}

// The room npassmem starts from, but before the walk is taken off. It is returned as it comes and
// can be negative.
std::int64_t pass_room(std::int64_t n, std::int64_t m)
{
    const std::int64_t first_free = getmem(0);
    retmem(1);
    return std::int64_t(igetival("lcore")) - first_free - pass_tables(n, m);
}

// Takes the largest part over the shell pairs that pairskip retains, and never less than 1. The
// two counters are only there for the call.
std::int64_t big_plan_part(const InxTable& inx, std::int64_t ncs, std::int64_t nsym,
                           std::span<const std::int32_t> sym_shells, double thresh, std::span<const std::int32_t> fmap,
                           std::span<const double> dsmx)
{
    std::int64_t part = 1, omitted = 0, retained = 0;
    for (std::int64_t ics = ncs; ics >= 1; --ics)
        for (std::int64_t kcs = ics; kcs >= 1; --kcs)
            if (!pairskip(ics, kcs, nsym, sym_shells, omitted, retained))
                part = std::max(part, lmp2b_part(int_lmp2b_count(inx, thresh, ics, kcs, fmap, dsmx)));
    return part;
}

std::vector<std::int64_t> walk_needs(const InxTable& inx, std::int64_t ncs, std::int64_t ncf, std::int64_t ncorr,
                                     std::int64_t nsym, std::span<const std::int32_t> shell_images, double thresh,
                                     std::span<const double> dsmx, std::int64_t least_array)
{
    const std::int64_t room = pass_room(ncf, ncorr);
    // Both sweeps below go through this one loop, so they see the same pairs in the same order.
    // The counters are local and do not reach the caller's tallies.
    const auto each_pair = [&](auto&& visit) {
        std::int64_t omitted = 0, retained = 0;
        for (std::int64_t ics = ncs; ics >= 1; --ics)
            for (std::int64_t kcs = ics; kcs >= 1; --kcs)
                if (!pairskip(ics, kcs, nsym, shell_images, omitted, retained))
                    visit(ics, kcs, nfshell(inx, ics), nfshell(inx, kcs));
    };
    std::int64_t largest = 0;
    each_pair([&](std::int64_t, std::int64_t, std::int64_t ni, std::int64_t nk) {
        // The whole block of a shell pair in one pass: every function of both shells times ncf *
        // ncf values.
        largest = std::max(largest, ni * nk * ncf * ncf);
    });
    // If the largest block still leaves the spare amount, no walk has to be measured, and an empty
    // table tells the caller so.
    if (room - largest >= unmeasured_walk_spare)
        return {};
    // Goes by packed shell pair number. Pairs that symmetry omits keep a 0.
    std::vector<std::int64_t> need(std::size_t(ncs * (ncs + 1) / 2), 0);
    std::int64_t short_by = 0;
    each_pair([&](std::int64_t ics, std::int64_t kcs, std::int64_t ni, std::int64_t nk) {
        // The smallest batch the passes cut, one function of the smaller
        // shell, stands below the walk as it will: a work array too short
        // for the walk itself then names at least that batch and the walk.
        const std::int64_t batch = std::min(ni, nk) * ncf * ncf;
        // The reservation is made only to move the free space to where the walk will find it;
        // nothing is written there. It is released right after the measurement, under the same
        // condition, to keep the pool balanced.
        if (batch <= room)
            getmem(batch);
        const std::int64_t w = mp2walk_need(inx, thresh, ics, kcs, dsmx);
        if (batch <= room)
            retmem(1);
        need[std::size_t(ics * (ics - 1) / 2 + kcs - 1)] = w;
        // The worst shortfall is gathered over all pairs before stopping, so the message names an
        // amount that is enough for every one of them.
        short_by = std::max(short_by, pass_shortfall(batch, w, room));
    });
    if (short_by > 0)
        fatalerr_remedy(1, "npassmem", "no memory left for the integrals of a shell pair: raise mem=", short_by, room,
                        "For one pass over each shell pair, " +
                            memory_remedy(std::max(memstat().length + short_by, least_array)));
    return need;
}

// passes is both request and result: the caller must go on with the value set here, which can be
// larger than the one asked for. Only one of the two shells is split, the other keeps its full
// range.
PassRanges set_passes(const InxTable& inx, std::int64_t ics, std::int64_t kcs, std::int64_t& passes,
                      std::int64_t capacity)
{
    FunRange fi, fk;
    shfunrng(inx, ics, kcs, fi, fk);
    const std::int64_t ni = fi.last - fi.first + 1, nk = fk.last - fk.first + 1;
    PassRanges r;
    if (passes <= 1) {
        passes = 1;
        r.ics.push_back(fi);
        r.kcs.push_back(fk);
        return r;
    }
    // Split one shell into runs of `per` functions, the last taking the rest.
    const auto split = [&](const FunRange& f, std::int64_t nf, std::int64_t per, std::vector<FunRange>& out) {
        // Rounding per down can leave a rest and so add a run. Seven functions from 11 on and 3
        // passes give per = 2 and count = 4: 11..12, 13..14, 15..16 and 17..17.
        const std::int64_t count = (nf + per - 1) / per;
        if (count > capacity)
            fatalerr(1, "set_passes", " more function ranges than the pass tables hold", count, capacity);
        for (std::int64_t k = 1; k < count; ++k)
            out.push_back({f.first + (k - 1) * per, f.first - 1 + k * per});
        out.push_back({f.first + (count - 1) * per, f.last});
        passes = count;
    };
    // The kcs shell is tried first. With nk = 1 and 3 passes per is 0, and the split falls to ics,
    // where 6 functions give 3 runs of 2.
    if (const std::int64_t per = nk / passes; per >= 1) {
        r.ics.push_back(fi);
        split(fk, nk, per, r.kcs);
        return r;
    }
    const std::int64_t per = ni / passes;
    // More passes were asked for than either shell has functions.
    if (per < 1)
        fatalerr(1, "set_passes", " spliting over kcs & ics failed", ics, kcs);
    r.kcs.push_back(fk);
    split(fi, ni, per, r.ics);
    return r;
}

// Column 11 holds the number of the last function before the shell, column 10 its own last one: 4
// and 7 mean functions 5..7.
void shfunrng(const InxTable& inx, std::int64_t ics, std::int64_t kcs, FunRange& ifun, FunRange& kfun)
{
    ifun = {std::int64_t(inx.get(ics, 11)) + 1, inx.get(ics, 10)};
    kfun = {std::int64_t(inx.get(kcs, 11)) + 1, inx.get(kcs, 10)};
}

namespace {

// A NaN or an infinity among the integrals is no number to truncate: it
// would be dropped with its row and column, and the energy come out wrong
// without a word.
[[noreturn]] void damaged_integral(std::string_view routine)
{
    fatalerr(1, std::string(routine), "an integral of the pair block is not a finite number (NaN or infinity)", 0, 0);
}

// The column and row screening of a gathered block W (leading dimension n,
// nr x nc): columns first, then rows over the kept columns.
Trimmed screen_block(std::int64_t n, std::span<double> w, std::int64_t nr, std::int64_t nc, double keep,
                     std::span<const std::int32_t> rowlist, std::span<const std::int32_t> collist,
                     std::span<std::int32_t> rowkept, std::span<std::int32_t> colkept)
{
    Trimmed t;
    if (nc <= 0 || nr <= 0)
        return t;
    // A comparison with NaN is false, so a column of NaN would just look negligible. The sum
    // catches it, as it runs over every element, dropped columns included.
    double sum = 0.0; // poisoned by any NaN or infinity
    for (std::int64_t s = 0; s < nc; ++s) {
        const double* col = w.data() + s * n;
        bool stays = false;
        for (std::int64_t r = 0; r < nr; ++r) {
            // No early exit here: the rest of the column must still enter the sum.
            stays = stays || std::abs(col[r]) > keep;
            sum += col[r];
        }
        if (!stays)
            continue;
        colkept[std::size_t(t.ncol)] = collist[std::size_t(s)];
        // Moves the column down over dropped ones. The target is an earlier column that has been
        // tested already, so nothing unread is lost.
        if (s > t.ncol)
            std::memcpy(w.data() + t.ncol * n, col, static_cast<std::size_t>(nr) * sizeof(double));
        ++t.ncol;
    }
    if (!std::isfinite(sum))
        damaged_integral("trimblk");
    if (t.ncol == 0)
        return t;
    for (std::int64_t r = 0; r < nr; ++r) {
        bool stays = false;
        for (std::int64_t s = 0; s < t.ncol && !stays; ++s)
            stays = std::abs(w[std::size_t(r + s * n)]) > keep;
        if (!stays)
            continue;
        rowkept[std::size_t(t.nrow)] = rowlist[std::size_t(r)];
        // Closes the gaps row by row inside the kept columns; row t.nrow lies above r and has been
        // dealt with.
        if (r > t.nrow)
            for (std::int64_t s = 0; s < t.ncol; ++s)
                w[std::size_t(t.nrow + s * n)] = w[std::size_t(r + s * n)];
        ++t.nrow;
    }
    if (t.nrow == 0)
        t.ncol = 0;
    return t;
}

// Function pairs are stored with lam running fastest. For mu 5..6 and lam 1..3 the pair (6, 2) is
// at 1 + 1 * 3 = 4, counted from 0.
std::int64_t pair_position(const PassBlock& block, std::int64_t mu, std::int64_t lam)
{
    return (lam - block.lam.first) + (mu - block.mu.first) * (block.lam.last - block.lam.first + 1);
}

} // namespace

// Gathers the listed rows and columns from a full n x n plane before screening. The plane has the
// column function as its fast index, so the block is transposed on the way.
Trimmed trimblk2(std::int64_t n, std::int64_t mu, std::int64_t lam, const PassBlock& block, std::span<double> work,
                 std::span<const std::int32_t> rowlist, std::span<const std::int32_t> collist,
                 std::span<std::int32_t> rowkept, std::span<std::int32_t> colkept)
{
    const std::int64_t nr = std::int64_t(rowlist.size()), nc = std::int64_t(collist.size());
    const double* pair = block.values.data() + pair_position(block, mu, lam) * n * n;
    for (std::int64_t s = 0; s < nc; ++s) {
        const std::int64_t p = collist[std::size_t(s)] - 1;
        for (std::int64_t r = 0; r < nr; ++r)
            work[std::size_t(r + s * n)] = pair[p + n * (rowlist[std::size_t(r)] - 1)];
    }
    // The cut is a magnitude of 2 here, against 1 in trimblk1 and trimplane.
    return screen_block(n, work, nr, nc, 2.0, rowlist, collist, rowkept, colkept);
}

// The compact counterpart of trimblk2: the planes hold just the nc x nr listed values, so the
// lists are not needed to find an element, only to name the rows and columns that stay.
Trimmed trimblk1(std::int64_t n, std::int64_t mu, std::int64_t lam, const PassBlock& block, std::span<double> work,
                 std::span<const std::int32_t> rowlist, std::span<const std::int32_t> collist,
                 std::span<std::int32_t> rowkept, std::span<std::int32_t> colkept)
{
    const std::int64_t nr = std::int64_t(rowlist.size()), nc = std::int64_t(collist.size());
    const double* pair = block.values.data() + pair_position(block, mu, lam) * nr * nc;
    for (std::int64_t q = 0; q < nc; ++q)
        for (std::int64_t r = 0; r < nr; ++r)
            work[std::size_t(r + q * n)] = pair[q + nc * r];
    return screen_block(n, work, nr, nc, 1.0, rowlist, collist, rowkept, colkept);
}

namespace {

using I2 = long long __attribute__((vector_size(16)));
using I4 = long long __attribute__((vector_size(32)));

// The column pass of trimplane: each column is copied to the next free
// column of W while its test runs, so the plane is read once; a kept
// column then raises the row maxima (big, nr words) from its copy, which
// the first-level cache still holds. Returns the kept column count; `sum`
// gets the sum of the plane, which no finite integral in threshold units
// can overflow and any NaN or infinity poisons.
template <class V, class I>
[[gnu::always_inline]] inline std::int64_t trim_columns(std::int64_t n, const double* plane, std::int64_t ld,
                                                        double* work, std::int64_t nr, std::int64_t nc,
                                                        const std::int32_t* collist, std::int32_t* colkept,
                                                        double* big, double& sum)
{
    constexpr std::int64_t w = std::int64_t(sizeof(V) / sizeof(double));
    I sign;
    V one;
    for (std::int64_t l = 0; l < w; ++l) {
        // Clearing the top bit of a double gives its magnitude, so this mask takes absolute values
        // lane by lane.
        sign[l] = 0x7fffffffffffffff;
        one[l] = 1.0;
    }
    V total = one - one;
    double tail = 0.0;
    std::int64_t ncol = 0;
    for (std::int64_t q = 0; q < nc; ++q) {
        const double* const col = plane + q * ld;
        double* const to = work + ncol * n;
        // The plane comes from memory: the column after the next is asked
        // for while this one streams.
        const double* const ahead = plane + std::min(q + 2, nc - 1) * ld;
        // Steps of 8 doubles, 64 bytes, ask for each cache line once. Near the end the index is
        // held at the last column.
        for (std::int64_t l = 0; l < nr; l += 8)
            __builtin_prefetch(ahead + l);
        I above = I{} & 0;
        std::int64_t r = 0;
        for (; r + w <= nr; r += w) {
            const V v = lanes::load<V>(col + r);
            lanes::store(to + r, v);
            // A lane where the magnitude exceeds 1 becomes all ones and stays so through the OR,
            // so one test after the loop answers for all full vectors.
            above |= V(I(v) & sign) > one;
            total += v;
        }
        bool keep = false;
        for (std::int64_t l = 0; l < w; ++l)
            keep = keep || above[l] != 0;
        // The rows that do not fill a vector, with the same copy, test and sum. For nr = 10 and 4
        // lanes these are rows 8 and 9.
        for (; r < nr; ++r) {
            to[r] = col[r];
            keep = keep || std::abs(col[r]) > 1.0;
            tail += col[r];
        }
        // ncol stays put, so the next column is copied over this one.
        if (!keep)
            continue;
        colkept[ncol] = collist[q];
        r = 0;
        for (; r + w <= nr; r += w) {
            // Only kept columns reach this point: a row must not be held by a value in a column
            // that was dropped.
            const V a = V(I(lanes::load<V>(to + r)) & sign);
            const V b = lanes::load<V>(big + r);
            lanes::store(big + r, b < a ? a : b);
        }
        for (; r < nr; ++r)
            big[r] = std::max(big[r], std::abs(to[r]));
        ++ncol;
    }
    for (std::int64_t l = 0; l < w; ++l)
        tail += total[l];
    sum = tail;
    return ncol;
}

// Same template with two lanes to a vector; the wide form below has four. The order of addition
// differs, but the sum serves only for the test on finite values.
std::int64_t trim_columns_narrow(std::int64_t n, const double* plane, std::int64_t ld, double* work,
                                 std::int64_t nr, std::int64_t nc, const std::int32_t* collist,
                                 std::int32_t* colkept, double* big, double& sum)
{
    return trim_columns<lanes::D2, I2>(n, plane, ld, work, nr, nc, collist, colkept, big, sum);
}

ZAM_WIDE_KERNEL std::int64_t trim_columns_wide(std::int64_t n, const double* plane, std::int64_t ld, double* work,
                                               std::int64_t nr, std::int64_t nc, const std::int32_t* collist,
                                               std::int32_t* colkept, double* big, double& sum)
{
    return trim_columns<lanes::D4, I4>(n, plane, ld, work, nr, nc, collist, colkept, big, sum);
}


} // namespace

// Does the work of the other trims on a plane that already has its rows in the wanted order, with
// stride ld. The plane is left alone, and the trimmed block ends up in work with leading dimension
// n.
Trimmed trimplane(std::int64_t n, std::span<const double> plane, std::int64_t ld, std::span<double> work,
                  std::span<const std::int32_t> rowlist, std::span<const std::int32_t> collist,
                  std::span<std::int32_t> rowkept, std::span<std::int32_t> colkept)
{
    constexpr double keep = 1.0;
    const std::int64_t nr = std::int64_t(rowlist.size()), nc = std::int64_t(collist.size());
    Trimmed t;
    if (nc <= 0 || nr <= 0)
        return t;
    // A row stays when its largest magnitude over the kept columns is
    // above the threshold.
    std::vector<double> big(static_cast<std::size_t>(nr), 0.0);
    double sum = 0.0;
    // The wide kernel needs both a build that contains it and a processor check at run time;
    // otherwise the narrow one runs.
    t.ncol = lanes::wide_build && lanes::wide()
                 ? trim_columns_wide(n, plane.data(), ld, work.data(), nr, nc, collist.data(), colkept.data(),
                                     big.data(), sum)
                 : trim_columns_narrow(n, plane.data(), ld, work.data(), nr, nc, collist.data(), colkept.data(),
                                       big.data(), sum);
    // Tested before the counts are used, since NaN values would already have affected which
    // columns stayed.
    if (!std::isfinite(sum))
        damaged_integral("trimplane");
    if (t.ncol == 0)
        return t;
    // The kept rows come in runs: each kept column moves run by run (to
    // rows below where it comes from, so in order).
    struct Run {
        std::int64_t from, to, length;
    };
    std::vector<Run> runs;
    // Each kept column has an element above the threshold, so at least one row is found here.
    for (std::int64_t r = 0; r < nr; ++r) {
        if (!(big[std::size_t(r)] > keep))
            continue;
        // A row that follows directly on the last run extends it. Kept rows 0, 1, 4 and 5 give two
        // runs: 0 to 0 and 4 to 2, each of length 2.
        if (!runs.empty() && runs.back().from + runs.back().length == r)
            ++runs.back().length;
        else
            runs.push_back({r, t.nrow, 1});
        ++t.nrow;
    }
    if (t.nrow < nr)
        for (std::int64_t s = 0; s < t.ncol; ++s) {
            double* const col = work.data() + s * n;
            // Source and target of a run can overlap, as when rows 1..3 move to 0..2, so memmove
            // is used. Runs that stay where they are cost nothing.
            for (const Run& run : runs)
                if (run.from != run.to)
                    std::memmove(col + run.to, col + run.from, std::size_t(run.length) * sizeof(double));
        }
    for (const Run& run : runs)
        for (std::int64_t p = 0; p < run.length; ++p)
            rowkept[std::size_t(run.to + p)] = rowlist[std::size_t(run.from + p)];
    return t;
}

// gathered serves in turn for the row and the column coefficients, and n * m is enough for both
// because no more than n rows or columns can be kept.
HtrScratch::HtrScratch(std::int64_t n, std::int64_t m)
    : g(static_cast<std::size_t>(m * m)), gathered(static_cast<std::size_t>(n * m)), temp(static_cast<std::size_t>(m * n)),
      mantissas(static_cast<std::size_t>(m * m)), exponents(static_cast<std::size_t>(m * m))
{
}

// Forms G = C^T W C over the kept rows and columns only. The coefficients are first gathered by
// the kept lists, so that they line up with the compacted block.
void htrwrite(std::int64_t n, std::int64_t m, std::int64_t mu, std::int64_t lam, int iprint, int unit,
              const Trimmed& kept, std::span<const std::int32_t> rowkept, std::span<const std::int32_t> colkept,
              double thresh, std::span<const double> work, std::span<const double> cmo, HtrScratch& scratch,
              std::int64_t& nrec)
{
    const std::int64_t nr = kept.nrow, nc = kept.ncol;
    // T1(r, a) = C(rowkept(r), a); temp(a, s) = sum_r T1(r, a) W(r, s).
    for (std::int64_t a = 0; a < m; ++a)
        for (std::int64_t r = 0; r < nr; ++r)
            scratch.gathered[std::size_t(r + nr * a)] = cmo[std::size_t(rowkept[std::size_t(r)] - 1 + n * a)];
    // work keeps its stride n although only nr rows are in use. The product goes to temp, which
    // frees gathered for the column coefficients.
    la::dgemm('T', 'N', la::Int(m), la::Int(nc), la::Int(nr), 1.0, scratch.gathered.data(), la::Int(nr), work.data(),
              la::Int(n), 0.0, scratch.temp.data(), la::Int(m));
    // T2(s, b) = C(colkept(s), b); G = temp T2.
    for (std::int64_t b = 0; b < m; ++b)
        for (std::int64_t s = 0; s < nc; ++s)
            scratch.gathered[std::size_t(s + nc * b)] = cmo[std::size_t(colkept[std::size_t(s)] - 1 + n * b)];
    la::dgemm('N', 'N', la::Int(m), la::Int(m), la::Int(nc), 1.0, scratch.temp.data(), la::Int(m),
              scratch.gathered.data(), la::Int(nc), 0.0, scratch.g.data(), la::Int(m));
    if (iprint >= 4) {
        io::writef(6, "(' mu: ',I6,' lam: ',I6,' nrow: ',I6,' ncol: ',I6)", mu, lam, nr, nc);
        // Scaled in a copy, because htrput expects G to stay in units of the threshold.
        std::vector<double> shown(scratch.g);
        for (double& v : shown)
            v *= thresh;
        printmat(m, m, m, shown);
    }
    htrput(m, mu, lam, unit, scratch, nrec);
}

void htrput(std::int64_t m, std::int64_t mu, std::int64_t lam, int unit, HtrScratch& scratch, std::int64_t& nrec)
{
    // G is in units of the threshold already: pack with a unit of 1.
    for (std::int64_t k = 0; k < m * m; ++k) {
        const Packed v = pack(scratch.g[std::size_t(k)], 1.0);
        scratch.mantissas[std::size_t(k)] = v.p;
        scratch.exponents[std::size_t(k)] = v.n;
    }
    // Labels, exponents, then mantissas: the layout binsort reads back, so a change here has to be
    // made there too.
    std::vector<std::byte> record(static_cast<std::size_t>(8 + 5 * m * m));
    const std::int32_t labels[2] = {std::int32_t(mu), std::int32_t(lam)};
    std::memcpy(record.data(), labels, 8);
    std::memcpy(record.data() + 8, scratch.exponents.data(), static_cast<std::size_t>(m * m));
    std::memcpy(record.data() + 8 + m * m, scratch.mantissas.data(), std::size_t(4 * m * m));
    // Counted up before the write, so records are numbered from 1 and nrec ends as the number of
    // the last one.
    ++nrec;
    io::write_direct(unit, nrec, record);
}

// Writes one record for each function pair of the block that survives trimming. compact must agree
// with how the block was filled, as it decides both the plane size and the way elements are found.
void htrpair(std::int64_t n, std::int64_t m, const PassBlock& block, bool compact,
             std::span<const std::int32_t> jlist, std::span<const std::int32_t> llist, std::span<double> work,
             std::span<std::int32_t> rowkept, std::span<std::int32_t> colkept, std::span<const double> cmo,
             int iprint, int unit, double thresh, HtrScratch& scratch, HtrCounts& counts)
{
    if (jlist.empty() || llist.empty())
        return;
    // Stops lam at mu, so a block on the diagonal is not done twice: mu and lam both 5..7 give 6
    // pairs, not 9.
    for (std::int64_t p = block.mu.first; p <= block.mu.last; ++p)
        for (std::int64_t q = block.lam.first; q <= std::min(block.lam.last, p); ++q) {
            const Trimmed kept = compact ? trimblk1(n, p, q, block, work, jlist, llist, rowkept, colkept)
                                         : trimblk2(n, p, q, block, work, jlist, llist, rowkept, colkept);
            // Counts the elements before screening, so pairs that leave no record are included.
            counts.elements += double(jlist.size()) * double(llist.size());
            // A pair screened away completely gets no record, and the counters of written pairs
            // stay as they are.
            if (kept.nrow == 0 || kept.ncol == 0)
                continue;
            htrwrite(n, m, p, q, iprint, unit, kept, rowkept, colkept, thresh, work, cmo, scratch, counts.records);
            if (p == q)
                ++counts.diag;
            else
                ++counts.offdiag;
        }
}

} // namespace zam
