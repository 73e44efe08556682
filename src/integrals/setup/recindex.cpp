// Recursion index tables (see recindex.hpp). Owns the module-wide tables.
// Monomials and classes are 1-based, degrees 0-based, as in the header.
#include "integrals/setup/recindex.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <vector>

namespace zam {

namespace {

RecIndex& tables()
{
    static RecIndex area;
    return area;
}

std::int32_t level_of_class(std::int32_t c)
{
    // s, p and sp have levels 1, 2, 2; from d on the class is one above the level.
    return c <= 1 ? 1 : (c <= 3 ? 2 : c - 1);
}

std::int32_t components_of_class(std::int32_t c)
{
    if (c <= 3)
        return c == 1 ? 1 : (c == 2 ? 3 : 4);
    return c * (c - 1) / 2;
}

// In place: the tables are too large for a temporary on the stack.
void clear(RecIndex& t)
{
    t.nlevel.fill(0);
    t.ncart.fill(0);
    t.nmono.fill(0);
    t.knldim.fill(0);
    t.iexpo.fill({});
    t.hexpo.fill({});
    t.ilower.fill({});
    t.iraise.fill({});
    t.idir1.fill(0);
    t.idir2.fill(0);
    t.ilow1.fill(0);
    t.ilow2.fill(0);
}

// The monomials of degrees 0..n-1 in the fixed order; returns their count.
std::int64_t build_monomials(RecIndex& t, std::int32_t n)
{
    static constexpr std::array<MonoTriple, 20> low = {{
        {0, 0, 0},                                                                       // 1
        {1, 0, 0}, {0, 1, 0}, {0, 0, 1},                                                 // x y z
        {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1},               // xx yy zz xy xz yz
        {3, 0, 0}, {2, 1, 0}, {2, 0, 1}, {1, 2, 0}, {1, 1, 1}, {1, 0, 2}, {0, 3, 0}, {0, 2, 1}, {0, 1, 2},
        {0, 0, 3}}};
    // Degree 3 is the last one written out; the degree rule takes over from 4.
    const std::int64_t nwritten = std::min<std::int64_t>(20, t.knldim[std::size_t(n)]);
    for (std::int64_t m = 1; m <= nwritten; ++m)
        t.iexpo[std::size_t(m)] = low[std::size_t(m - 1)];
    std::int64_t m = nwritten;
    for (std::int32_t d = 4; d < n; ++d) {
        const std::int64_t first = t.knldim[std::size_t(d - 1)] + 1;
        const std::int64_t last = t.knldim[std::size_t(d)];
        for (std::int64_t j = first; j <= last; ++j) {
            MonoTriple e = t.iexpo[std::size_t(j)];
            ++e[0];
            t.iexpo[std::size_t(++m)] = e;
        }
        for (std::int32_t k = 0; k <= d; ++k)
            t.iexpo[std::size_t(++m)] = MonoTriple{0, d - k, k};
    }
    return m;
}

// ilower and iraise straight from the exponents: each monomial's number is
// looked up in a dense cube instead of comparing every pair of monomials.
void build_steps(RecIndex& t)
{
    const std::int64_t side = t.ndegree; // exponents run 0..n-1
    std::vector<std::int32_t> number(std::size_t(side * side * side), 0);
    const auto cell = [side](const MonoTriple& e) {
        return std::size_t((std::int64_t(e[0]) * side + e[1]) * side + e[2]);
    };
    for (std::int64_t m = 1; m <= t.nmonos; ++m)
        number[cell(t.iexpo[std::size_t(m)])] = std::int32_t(m);

    // Monomials of the top degree cannot be raised inside the list.
    const std::int64_t nraise = t.knldim[std::size_t(t.ndegree - 1)];
    for (std::int64_t m = 1; m <= t.nmonos; ++m) {
        const MonoTriple e = t.iexpo[std::size_t(m)];
        for (std::size_t k = 0; k < 3; ++k) {
            MonoTriple step = e;
            if (e[k] > 0) {
                --step[k];
                t.ilower[std::size_t(m)][k] = number[cell(step)];
            }
            if (m <= nraise) {
                step = e;
                ++step[k];
                t.iraise[std::size_t(m)][k] = number[cell(step)];
            }
        }
    }
}

void build_directions(RecIndex& t)
{
    t.idir1[1] = t.idir2[1] = t.ilow1[1] = t.ilow2[1] = 1;
    for (std::int64_t m = 2; m <= t.nmonos; ++m) {
        const MonoTriple& e = t.iexpo[std::size_t(m)];
        std::int32_t first = 0;
        std::int32_t last = 0;
        for (std::int32_t k = 1; k <= 3; ++k) {
            if (e[std::size_t(k - 1)] == 0)
                continue;
            if (first == 0)
                first = k;
            last = k;
        }
        t.idir1[std::size_t(m)] = first;
        t.idir2[std::size_t(m)] = last;
        t.ilow1[std::size_t(m)] = t.lower(m, first);
        t.ilow2[std::size_t(m)] = t.lower(m, last);
    }
}

} // namespace

const RecIndex& recindex()
{
    return tables();
}

std::int32_t datlog(std::int32_t lmax)
{
    if (lmax < 0)
        fatalerr(1, "datlog :", "angular class out of range", lmax, 0);
    const std::int32_t lclass = lmax + 2;
    if (lclass > lpar4) {
        warnmsg("datlog :", "logic arrays too small,lpar4=", lpar4, 0);
        warnmsg("datlog :", "take set of parameters with lpar4=", lclass, 0);
        warnmsg("datlog :", " make this change in VOZEZIZ", 0, 0);
        fatalerr(1, "datlog :", " execution stopped ", 0, 0);
    }

    RecIndex& t = tables();
    clear(t);
    t.lclass = lclass;
    for (std::int32_t c = 1; c <= lclass; ++c) {
        t.nlevel[std::size_t(c)] = level_of_class(c);
        t.ncart[std::size_t(c)] = components_of_class(c);
    }

    const std::int32_t n = 4 * t.nlevel[std::size_t(lclass)] - 3;
    t.ndegree = n;
    std::int32_t total = 0;
    t.knldim[0] = 0;
    for (std::int32_t k = 0; k < n; ++k) {
        total += (k + 1) * (k + 2) / 2;
        t.nmono[std::size_t(k)] = total;
        t.knldim[std::size_t(k + 1)] = total;
    }
    t.nmonos = t.knldim[std::size_t(n)];

    build_monomials(t, n);
    for (std::int64_t m = 1; m <= t.nmonos; ++m)
        for (std::size_t k = 0; k < 3; ++k)
            t.hexpo[std::size_t(m)][k] = 0.5 * double(t.iexpo[std::size_t(m)][k]);
    build_steps(t);
    build_directions(t);
    return lclass;
}

} // namespace zam
