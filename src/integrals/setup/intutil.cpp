// Integral-package utilities (see intutil.hpp). Holds no state of its own;
// inttime and dmxone write the integral control data.
#include "integrals/setup/intutil.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace zam {

namespace {

// Atomic number that closes the period of Z.
std::int64_t period_end(std::int64_t z)
{
    static constexpr std::array<std::int64_t, 6> ends = {2, 10, 18, 36, 54, 86};
    for (const std::int64_t end : ends)
        if (z <= end)
            return end;
    return 118;
}

// The rounded charges that the route choice counts: 1..117.
inline constexpr std::int64_t route_max_charge = 117;

} // namespace

void inttime(double t)
{
    inttask().timers.fill(t);
}

std::array<std::int64_t, 4> canquart(std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l)
{
    const std::int64_t a = std::max(i, j);
    const std::int64_t b = std::min(i, j);
    const std::int64_t c = std::max(k, l);
    const std::int64_t d = std::min(k, l);
    if (a > c || (a == c && b >= d))
        return {a, b, c, d};
    return {c, d, a, b};
}

void dmxone(std::int64_t n, std::span<double> table)
{
    if (n < 0 || std::int64_t(table.size()) < n * n)
        fatalerr(1, "dmxone", "density table too short", n, std::int64_t(table.size()));
    std::fill_n(table.begin(), n * n, 1.0);
    intctl().dens_max2 = 1.0;
}

void trirow(const I4View& iof, std::int64_t n)
{
    // Beyond this row the offset i(i-1)/2 no longer fits the 4-byte table.
    static constexpr std::int64_t last_row = 65536;
    if (n > iof.size())
        fatalerr(1, "trirow", "row-offset table too short", n, iof.size());
    if (n > last_row)
        fatalerr(1, "trirow", "too many rows for 4-byte offsets", n, last_row);
    for (std::int64_t i = 1; i <= n; ++i)
        iof.set(i, std::int32_t(i * (i - 1) / 2));
}

std::array<std::int64_t, 3> offs3a(std::int64_t a, std::int64_t b)
{
    return {a, a + b, a + 2 * b};
}

std::array<BasisDescriptor, 4> rdbas4()
{
    std::array<BasisDescriptor, 4> positions;
    for (std::size_t n = 0; n < 4; ++n) {
        const std::string suffix = "_" + std::to_string(n + 1);
        BasisDescriptor& p = positions[n];
        p.inx = igetival("inx" + suffix);
        p.ibas = igetival("ibas" + suffix);
        p.ncs = igetival("ncs" + suffix);
        p.ncf = igetival("ncf" + suffix);
        p.nsh = igetival("nsh" + suffix);
        p.nbf = igetival("nbf" + suffix);
    }
    return positions;
}

std::int32_t routesel(std::int64_t na, const NucTable& nuc)
{
    if (na < 1)
        fatalerr(1, "blklimit", "no atoms for the route choice", na, 0);
    if (na == 1)
        return 1;
    if (na >= 15)
        return 2;

    std::array<std::int64_t, route_max_charge + 1> count{};
    for (std::int64_t atom = 1; atom <= na; ++atom) {
        const double charge = nuc.charge(atom);
        // Halves round away from zero, so exactly the charges from 0.5 on
        // count; NaN fails the test as well.
        if (!(charge >= 0.5))
            continue;
        const std::int64_t z = charge >= double(route_max_charge) ? route_max_charge : std::llround(charge);
        ++count[std::size_t(z)];
    }

    std::int64_t zmax = 0;
    std::int64_t d = 0;
    std::int64_t cmax = 0;
    std::int64_t zc = 0;
    std::int64_t s = 0;
    std::int64_t pmax = 0;
    std::int64_t zp = 0;
    for (std::int64_t z = 1; z <= route_max_charge; ++z) {
        const std::int64_t n = count[std::size_t(z)];
        if (n == 0)
            continue;
        zmax = z;
        ++d;
        // Ties go to the larger charge: z runs upwards.
        if (n >= cmax) {
            cmax = n;
            zc = z;
        }
        const std::int64_t w = n * period_end(z);
        s += w;
        if (w >= pmax) {
            pmax = w;
            zp = z;
        }
    }
    // No atom counted: treated as atoms all of one kind, like one element.
    if (d <= 1)
        return 2;

    const std::int64_t pc = cmax * period_end(zc);
    const std::int64_t cp = count[std::size_t(zp)];
    const std::int64_t avg = s / d;
    const std::int64_t q = na / d;
    if (period_end(zmax) > avg)
        return 1;
    if (cmax >= q && pc > avg)
        return 2;
    if (cp >= q && pmax > avg)
        return 2;
    if (cmax <= 3 || cp <= 3)
        return 1;
    if (cmax + cp < (2 * na) / d)
        return 1;
    return pc + pmax <= (2 * s) / d ? 1 : 2;
}

} // namespace zam
