// Fock finishing and integral-task services (see fockfin.hpp). densmax
// writes the density maximum of intctl; intprep writes the integral options,
// intctl and the task set-up data; everything else only touches its
// arguments.
#include "scf/fockfin.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zam {

namespace {

// The 1-based position of (i, j) in a lower triangle stored row by row, valid for i >= j only:
// packed(3, 2) is 3 + 2 = 5. The last position, packed(n, n) = n(n + 1)/2, doubles as the
// triangle's length in the size checks below.
std::int64_t packed(std::int64_t i, std::int64_t j)
{
    return i * (i - 1) / 2 + j;
}

// The matrices are written in place; a span too short for its claimed
// shape would be overrun.
void need(std::string_view label, std::size_t have, std::int64_t want)
{
    if (std::int64_t(have) < want)
        fatalerr(1, label, "matrix shorter than its dimension", want, std::int64_t(have));
}

// Fills map, function to shell, both 1-based. Column 11 of inx holds the last function before the
// shell and column 10 the shell's last one, so equal values give an empty shell. The shells must
// together cover 1 to ncf, because the callers then read map for every function.
void shell_map(const InxTable& inx, std::int64_t ncf, std::int64_t ncs, const I4View& map)
{
    for (std::int64_t s = 1; s <= ncs; ++s) {
        const std::int64_t last = inx.get(s, 10);
        for (std::int64_t f = inx.get(s, 11) + 1; f <= last; ++f) {
            if (f < 1 || f > ncf)
                fatalerr(1, "densmax", "shell function beyond the basis", f, ncf);
            map.set(f, std::int32_t(s));
        }
    }
}

} // namespace

void fockscal(std::int64_t ncf, std::int64_t nfock, std::span<double> f, double thr)
{
    if (ncf <= 0 || nfock <= 0)
        return;
    need("fockscal", f.size(), nfock * packed(ncf, ncf));
    // With thr = 1e-10 an off-diagonal element is scaled by 0.5e-10 and a diagonal one by 1e-10.
    const double off = 0.5 * thr;
    const double diag = 2.0 * off;
    std::int64_t k = 0;
    for (std::int64_t i = 1; i <= ncf; ++i)
        for (std::int64_t j = 1; j <= i; ++j) {
            const double factor = j < i ? off : diag;
            // k runs on across the sets: the nfock values of one element lie side by side. With
            // two sets, element (2, 1) sits at f[2] and f[3].
            for (std::int64_t s = 0; s < nfock; ++s, ++k)
                f[std::size_t(k)] *= factor;
        }
}

// Same diagonal to off-diagonal ratio of 2 as fockscal, but each factor is twice as large: thr off
// the diagonal, 2 thr on it.
void fockscalu(std::int64_t ncf, std::span<double> fa, std::span<double> fb, double thr)
{
    if (ncf <= 0)
        return;
    need("fockscalu", fa.size(), packed(ncf, ncf));
    need("fockscalu", fb.size(), packed(ncf, ncf));
    const double diag = 2.0 * thr;
    std::int64_t k = 0;
    for (std::int64_t i = 1; i <= ncf; ++i)
        for (std::int64_t j = 1; j <= i; ++j, ++k) {
            const double factor = j < i ? thr : diag;
            fa[std::size_t(k)] *= factor;
            fb[std::size_t(k)] *= factor;
        }
}

// Adds to each element its signed image under one generator after another, in place; each pass
// works on the result of the one before.
void focksymm_scf(std::int64_t ngener, std::int64_t ncf, std::int64_t nfock, std::span<double> f,
                  const I4View& images)
{
    if (nfock != 1)
        fatalerr(1, "focksymm_scf", "illegal use of multifock", 0, 0);
    if (ncf <= 0 || ngener <= 0)
        return;
    need("focksymm_scf", f.size(), packed(ncf, ncf));
    for (std::int64_t g = 1; g <= ngener; ++g) {
        std::int64_t k = 0;
        for (std::int64_t i = 1; i <= ncf; ++i) {
            // Each function owns seven consecutive slots, one per generator, so ngener must not
            // exceed 7: slot 8 would already belong to the next function.
            const std::int64_t ai = images.get(7 * (i - 1) + g);
            for (std::int64_t j = 1; j <= i; ++j) {
                ++k;
                std::int64_t a = ai;
                std::int64_t b = images.get(7 * (j - 1) + g);
                double sigma = 1.0;
                // A negative image means the function maps onto another with its sign reversed;
                // two reversals in a pair cancel.
                if (a <= 0)
                    sigma = -sigma;
                if (b <= 0)
                    sigma = -sigma;
                a = std::abs(a);
                b = std::abs(b);
                // A function without an image would address element 0.
                if (a < 1 || a > ncf || b < 1 || b > ncf)
                    fatalerr(1, "focksymm_scf", "function image out of range", a < 1 || a > ncf ? a : b, g);
                const std::int64_t m = packed(std::max(a, b), std::min(a, b));
                double h = sigma * f[std::size_t(m - 1)] + f[std::size_t(k - 1)];
                // An image before k was already combined when k stood there, so both elements now
                // hold the sum and adding them counts it twice. If generator 1 swaps functions 1
                // and 2 with F(1,1) = 3 and F(2,2) = 5, k = 1 stores 8 in both, and k = 3 forms 16
                // and halves it to 8. An element that is its own image (m == k) is not halved: it
                // doubles, or vanishes when sigma is -1.
                if (m < k)
                    h *= 0.5;
                f[std::size_t(k - 1)] = h;
                f[std::size_t(m - 1)] = sigma * h;
            }
        }
    }
}

// Builds the symmetric shell-pair table of the largest |d| from one packed triangle, and leaves
// the function-to-shell map in map as a second result.
void densmax(const InxTable& inx, std::int64_t ncf, std::int64_t ncs, std::span<const double> d,
             std::span<double> table, const I4View& map)
{
    need("densmax", d.size(), packed(ncf, ncf));
    need("densmax", table.size(), ncs * ncs);
    shell_map(inx, ncf, ncs, map);
    std::fill_n(table.begin(), ncs * ncs, 0.0);
    double largest = 0.0;
    std::int64_t k = 0;
    for (std::int64_t i = 1; i <= ncf; ++i) {
        const std::int64_t p = map.get(i);
        for (std::int64_t j = 1; j <= i; ++j, ++k) {
            const double x = std::abs(d[std::size_t(k)]);
            const std::int64_t q = map.get(j);
            double& pq = table[std::size_t((q - 1) * ncs + p - 1)];
            // Testing one of the two mirrored entries is enough, since they are written together.
            // The overall maximum can be updated in here too: a value that does not exceed its own
            // entry cannot exceed the largest.
            if (x > pq) {
                pq = x;
                table[std::size_t((p - 1) * ncs + q - 1)] = x;
                largest = std::max(largest, x);
            }
        }
    }
    intctl().dens_max2 = largest * largest;
}

void densabs(std::int64_t n, std::span<const double> a, std::span<const double> b, std::span<double> s)
{
    for (std::int64_t i = 0; i < n; ++i)
        s[std::size_t(i)] = std::abs(a[std::size_t(i)]) + std::abs(b[std::size_t(i)]);
}

// Unlike densmax this reads a full ncf by ncf square, takes no absolute value and does not mirror
// the table. Entries start at zero, so negative elements leave no trace.
void shmaxsq(const InxTable& inx, std::int64_t ncf, std::int64_t ncs, std::span<const double> m,
             std::span<double> table, const I4View& map)
{
    need("shmaxsq", m.size(), ncf * ncf);
    need("shmaxsq", table.size(), ncs * ncs);
    shell_map(inx, ncf, ncs, map);
    std::fill_n(table.begin(), ncs * ncs, 0.0);
    for (std::int64_t i = 1; i <= ncf; ++i) {
        const std::int64_t q = map.get(i);
        for (std::int64_t j = 1; j <= ncf; ++j) {
            const double x = m[std::size_t((i - 1) * ncf + j - 1)];
            double& entry = table[std::size_t((q - 1) * ncs + map.get(j) - 1)];
            if (x > entry)
                entry = x;
        }
    }
}

void trindx(std::int64_t n, const I4View& table)
{
    // Both (p, q) and (q, p) get the same 1-based position, so lookups need not order their
    // indices: for n = 3, entries (2, 3) and (3, 2) both hold 5. Positions fit 32 bits up to n =
    // 65535.
    for (std::int64_t q = 1; q <= n; ++q)
        for (std::int64_t p = 1; p <= n; ++p)
            table.set((q - 1) * n + p, std::int32_t(packed(std::max(p, q), std::min(p, q))));
}

void ielem(std::int64_t i, const I4View& array, std::int32_t& v)
{
    v = array.get(i);
}

void ielemx(const I4View& array, std::int64_t i, std::int32_t& v)
{
    v = array.get(i);
}

IntPrep intprep(std::int64_t ictr, std::int32_t ncache, std::int32_t iprn, double thr, std::int32_t iforwhat,
                std::int32_t strategy)
{
    IntOpt& opt = intopt();
    opt.ncache = ncache;
    opt.iprn = iprn;
    IntCtl& ctl = intctl();
    ctl.iprn = iprn;
    ctl.iforwhat = iforwhat;
    IntTask& task = inttask();
    task.scftype = std::string(11, ' ');

    // The blocking sizes its blocks against the scaled cache of this task
    // only; the cpu card's value comes back afterwards.
    const std::int32_t cach = igetival("cach");
    // Multiplied in 64 bits so the range test sees the true product: 1000000 times 3000 is
    // 3000000000, above the 32-bit limit, and stops the run.
    const std::int64_t scaled = std::int64_t(cach) * ncache;
    if (scaled > std::numeric_limits<std::int32_t>::max() || scaled < std::numeric_limits<std::int32_t>::min())
        fatalerr(1, "intprep", "cache size times ncache too large", cach, ncache);
    setival("cach", std::int32_t(scaled));
    const double threshold = thr;
    twoint_task(threshold, basdim(), ictr, strategy, task.scftype);
    setival("cach", cach);

    IntPrep result;
    // Read only after twoint_task has run. The count is that of the unordered pairs of nbl2 pair
    // blocks, each with itself included: nbl2 = 4 gives 10.
    result.nblocks = ctl.nbl2 * (ctl.nbl2 + 1) / 2;
    result.maxint_blk = ctl.maxint_blk;
    result.maxlab_blk = ctl.maxlab_blk;
    result.scftype = task.scftype;
    // Makes sure ftc0 exists, with 0 as its default, before it is read below. A nonzero ftc0
    // replaces the block count by nbl4ftc.
    int present = 0;
    tstival("ftc0", present);
    if (present == 0)
        setival("ftc0", 0);
    if (igetival("ftc0") != 0)
        result.nblocks = igetival("nbl4ftc");
    return result;
}

} // namespace zam
