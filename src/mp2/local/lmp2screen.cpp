// Screening data and index tables of the local MP2 set-up (see
// lmp2screen.hpp).
#include "mp2/local/lmp2screen.hpp"

#include "core/errors.hpp"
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

namespace {

// Condenses the orbital coefficients and the byte mask of strong pairs into screening data and
// partner tables. The screening path runs from the coefficients through per-orbital maxima and a
// function-by-function matrix to squared shell-block maxima. The two table builders take no
// coefficients: both filter orbitals through the mask, and one also follows a given orbital order
// for each function. Results go into the caller's arrays, addressed 1-based and column-major
// through one index helper.
std::size_t at(i64 row, i64 col, i64 ld)
{
    return std::size_t((col - 1) * ld + row - 1);
}

} // namespace

void dsmxloc(std::span<double> b, std::span<double> dsmx, i64 n, i64 s, i64 m, std::span<const std::int8_t> notstrong,
             std::span<const double> c, double& dmax, std::int32_t iprint, std::span<double> w,
             std::span<const std::int32_t> nfun)
{
    for (i64 i = 1; i <= m; ++i)
        for (i64 mu = 1; mu <= n; ++mu) {
            // w(mu, i) becomes the largest |C(mu, j)| over the strong partners j of i. Taking this
            // maximum first removes the loop over j from the next step, whose work then grows as
            // N^2 M and not as N^2 M^2. An orbital without partners gets 0 and adds nothing to b.
            double largest = 0.0;
            for (i64 j = 1; j <= m; ++j)
                if (notstrong[at(i, j, m)] == 0)
                    largest = std::max(largest, std::abs(c[at(mu, j, n)]));
            w[at(mu, i, n)] = largest;
        }
    for (i64 mu = 1; mu <= n; ++mu)
        for (i64 nu = 1; nu <= mu; ++nu) {
            // One triangle is computed and mirrored, which gives the right maximum for both index
            // orders only while the mask is symmetric in i and j.
            double largest = 0.0;
            for (i64 i = 1; i <= m; ++i)
                largest = std::max(largest, std::abs(c[at(mu, i, n)] * w[at(nu, i, n)]));
            b[at(mu, nu, n)] = largest;
            b[at(nu, mu, n)] = largest;
        }
    if (iprint >= 2)
        dstat(n, b, 0);
    dmax = 0.0;
    i64 first_i = 1;
    for (i64 shell_i = 1; shell_i <= s; ++shell_i) {
        // Shell ranges are running sums of nfun, so the counts must add up to N. A shell without
        // functions gives an empty range and a screening value of 0.
        const i64 last_i = first_i + nfun[std::size_t(shell_i - 1)] - 1;
        i64 first_j = 1;
        for (i64 shell_j = 1; shell_j <= s; ++shell_j) {
            const i64 last_j = first_j + nfun[std::size_t(shell_j - 1)] - 1;
            double largest = 0.0;
            for (i64 mu = first_i; mu <= last_i; ++mu)
                for (i64 nu = first_j; nu <= last_j; ++nu)
                    largest = std::max(largest, b[at(mu, nu, n)]);
            // The cap precedes both uses: a block maximum of 0.1 offers 0.1 to dmax and stores
            // 0.01, one of 1.7 gives 1 for both.
            largest = std::min(largest, 1.0);
            dmax = std::max(dmax, largest);
            dsmx[at(shell_i, shell_j, s)] = largest * largest;
            first_j = last_j + 1;
        }
        first_i = last_i + 1;
    }
    if (iprint >= 2)
        dstat(s, dsmx, 1);
}

void mktab(std::span<const std::int32_t> istab, std::span<std::int16_t> istab1, i64 n, i64 m, i64 ntab,
           std::span<const std::int8_t> notstrong, std::int32_t iprint)
{
    const int iout = igetival("iout");
    if (iprint >= 4) {
        lmp2::say(iout, "istab");
        for (i64 nu = 1; nu <= n; ++nu) {
            std::vector<io::FmtValue> row;
            for (i64 r = 1; r <= m; ++r)
                row.emplace_back(istab[at(r, nu, m)]);
            io::write_line(iout, io::list_directed(row));
        }
    }
    double total = 0.0;
    const auto entry = [&](i64 k, i64 i, i64 nu) { return std::size_t(((nu - 1) * m + (i - 1)) * ntab + k - 1); };
    for (i64 i = 1; i <= m; ++i)
        for (i64 nu = 1; nu <= n; ++nu) {
            i64 count = 0;
            for (i64 r = 1; r <= m; ++r) {
                const i64 j = istab[at(r, nu, m)];
                if (notstrong[at(j, i, m)] != 0)
                    continue;
                ++count;
                // Row 1 is kept for the count, hence the extra one: with ntab = 5 four partners
                // fit, and a fifth (6 > 5) stops the run before it is stored.
                if (count + 1 > ntab)
                    fatalerr(1, "mktab", "toobig", count + 1, ntab);
                istab1[entry(count + 1, i, nu)] = std::int16_t(j);
            }
            istab1[entry(1, i, nu)] = std::int16_t(count);
            total += double(count);
        }
    const float average = float(total) / float(m * n);
    if (iprint >= 2)
        lmp2::say(iout, "Average jmax-value in inner loop: ", double(average));
    if (iprint >= 6)
        for (i64 i = 1; i <= m; ++i)
            for (i64 nu = 1; nu <= n; ++nu) {
                std::vector<io::FmtValue> row{io::FmtValue("istab1("), io::FmtValue(i), io::FmtValue(","),
                                              io::FmtValue(nu), io::FmtValue(")"), io::FmtValue("=")};
                for (i64 k = 1; k <= ntab; ++k)
                    row.emplace_back(int(istab1[entry(k, i, nu)]));
                io::write_line(iout, io::list_directed(row));
            }
}

void mkpartn(i64 m, i64 ntab, std::span<const std::int8_t> notstrong, std::span<std::int32_t> partners)
{
    for (i64 i = 1; i <= m; ++i) {
        i64 k = 1;
        for (i64 j = 1; j <= m; ++j)
            if (notstrong[at(i, j, m)] == 0)
                partners[at(++k, i, ntab)] = std::int32_t(j);
        // k ends as the last row filled, unlike the plain count that heads an istab1 column:
        // partners 1 and 3 give 3, 1, 3. Later rows keep their old contents, so a reader must stop
        // at row k.
        partners[at(1, i, ntab)] = std::int32_t(k);
    }
}

} // namespace zam
