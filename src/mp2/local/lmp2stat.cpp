// Small routines of the local MP2 set-up that the module does not call (see
// lmp2stat.hpp).
#include "mp2/local/lmp2stat.hpp"

#include "core/format.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "mp2/local/lmp2say.hpp"
#include "mp2/local/lmp2tabs.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zam {

using i64 = std::int64_t;

// Gathers independent helpers for examining the local MP2 set-up: a screening matrix by direct
// search, an element fetch, a histogram, two threshold searches and two table prints. Both
// searches pass their own list layout as a callable to one shared bisection, which is right only
// for lists already ordered by decreasing magnitude. Results go to the arguments or the print
// unit.
void dmaxpair(std::span<double> d, std::span<double> s, i64 n, i64 ncs, i64 m, std::span<const std::int8_t> notstrong,
              std::span<const double> coef, double& maximum, std::int32_t iprint, std::span<const std::int32_t> nfun)
{
    for (i64 mu = 0; mu < n; ++mu)
        for (i64 nu = 0; nu < n; ++nu) {
            // Every (i, j) is tried for every (mu, nu), so the work grows as N^2 M^2. Both
            // triangles are computed separately, and the result therefore does not rely on a
            // symmetric mask.
            double largest = 0.0;
            for (i64 i = 0; i < m; ++i)
                for (i64 j = 0; j < m; ++j)
                    if (notstrong[std::size_t(j * m + i)] == 0)
                        largest = std::max(largest, std::abs(coef[std::size_t(i * n + mu)] * coef[std::size_t(j * n + nu)]));
            d[std::size_t(nu * n + mu)] = largest;
        }
    if (iprint >= 2)
        dstat(n, d, 0);
    maximum = 0.0;
    i64 first_s = 0;
    for (i64 shell_s = 0; shell_s < ncs; ++shell_s) {
        const i64 count_s = nfun[std::size_t(shell_s)];
        i64 first_t = 0;
        for (i64 shell_t = 0; shell_t < ncs; ++shell_t) {
            const i64 count_t = nfun[std::size_t(shell_t)];
            double largest = 0.0;
            for (i64 mu = first_s; mu < first_s + count_s; ++mu)
                for (i64 nu = first_t; nu < first_t + count_t; ++nu)
                    largest = std::max(largest, d[std::size_t(nu * n + mu)]);
            largest = std::min(largest, 1.0);
            maximum = std::max(maximum, largest);
            s[std::size_t(shell_t * ncs + shell_s)] = largest * largest;
            first_t += count_t;
        }
        first_s += count_s;
    }
    if (iprint >= 2)
        dstat(ncs, s, 1);
}

void matelem(i64 lda, std::span<const double> a, i64 row, i64 col, double& value)
{
    value = a[std::size_t((col - 1) * lda + row - 1)];
}

void coefhist(std::span<const double> v, i64 n, double factor, double& c1, double& c2, double& c3, double& c4,
              double& c5)
{
    for (i64 k = 0; k < n; ++k) {
        const double g = std::abs(factor * v[std::size_t(k)]);
        // The tests run from the largest bound down, so each value lands in exactly one counter:
        // factor 2 and v = 0.03 give 0.06, counted in c2. A NaN fails every test and goes to c5.
        double& counter = g >= 0.1 ? c1 : g >= 0.01 ? c2 : g >= 0.001 ? c3 : g >= 0.0001 ? c4 : c5;
        counter += 1.0;
    }
}

namespace {

// Leading entries 1..len of a list ordered by decreasing magnitude that pass
// |value(p)| >= b, by bisection.
template <class Value>
i64 passing(i64 len, double b, Value value)
{
    i64 low = 0, high = len; // entries 1..low pass, entries after high fail
    while (low < high) {
        // Rounding up keeps mid above low, so low = mid always advances and value(0) is never
        // asked for. Magnitudes 0.9, 0.5, 0.2, 0.05, 0.01 with b = 0.1: mid 3 passes, mid 4 fails,
        // the result is 3. An empty list returns 0 without calling value.
        const i64 mid = (low + high + 1) / 2;
        if (std::abs(value(mid)) >= b)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

} // namespace

void cutsrch2(std::span<const double> v, double a, std::span<const std::int16_t> lists, i64 k, i64& position,
              i64 dim1, i64 dim2, double b, i64 j)
{
    const std::size_t base = std::size_t(((k - 1) * dim2 + (j - 1)) * dim1);
    const i64 len = lists[base];
    // Entry p sits at base + p without a -1 because the length word takes the first place. The
    // factor a scales all magnitudes alike, so one ordering serves any a.
    position = passing(len, b, [&](i64 p) { return a * v[std::size_t(lists[base + std::size_t(p)] - 1)]; });
}

void cutsrch4(std::span<const double> a_matrix, double a, std::span<const std::int32_t> lists, i64 k, i64& position,
              i64 lda, i64 n, double b)
{
    const std::size_t base = std::size_t((k - 1) * n);
    // These lists have no length word, hence p - 1; n is both the column length and the number of
    // entries searched. Index k selects the list column and also the row of A.
    position = passing(n, b, [&](i64 p) {
        return a * a_matrix[std::size_t((lists[base + std::size_t(p - 1)] - 1) * lda + k - 1)];
    });
}

void aopairs(std::span<const double> coef, std::span<std::int32_t> work, i64 nbf, i64 norb)
{
    const int iout = igetival("iout");
    i64 total = 0;
    for (i64 g = 1; g <= nbf; ++g) {
        i64 count = 0;
        // Pairs are packed as j(j-1)/2 + r, so (3, 2) becomes 5. work is refilled from its start
        // for each function, and only its first count entries are valid when printed.
        for (i64 j = 1; j <= norb; ++j)
            for (i64 r = 1; r <= j; ++r)
                if (std::abs(coef[std::size_t((g - 1) * norb + j - 1)] * coef[std::size_t((g - 1) * norb + r - 1)]) >
                    1e-5)
                    work[std::size_t(count++)] = std::int32_t(j * (j - 1) / 2 + r);
        total += count;
        lmp2::say(iout, "AO no: ", g, " contributes to: ", count, " pairs");
        std::vector<io::FmtValue> items;
        for (i64 k = 0; k < count; ++k)
            items.emplace_back(work[std::size_t(k)]);
        io::write_line(iout, io::list_directed(items));
    }
    lmp2::say(iout, "Each AO contributes to an average of ", double(float(total) / float(nbf)), " pairs");
    // This is the number of possible pairs with r <= j, not the sum of the counts above.
    lmp2::say(iout, "Total number of pairs = ", norb * (norb + 1) / 2);
}

void sortindices(std::span<const std::int32_t> t, i64 ncol, i64 nrow)
{
    const int iout = igetival("iout");
    lmp2::say(iout, "sortindices:");
    for (i64 c = 0; c < ncol; ++c) {
        std::vector<io::FmtValue> items;
        for (i64 r = 0; r < nrow; ++r)
            items.emplace_back(t[std::size_t(c * nrow + r)]);
        io::write_line(iout, io::list_directed(items));
    }
}

} // namespace zam
