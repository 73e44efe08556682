// Packed integers of the MP2 files (see packed.hpp).
#include "mp2/packed.hpp"

#include "core/errors.hpp"

#include <cmath>

namespace zam {

namespace {

// Values are counted in units of t, and the size of that count picks one of three encodings. The
// sign of the exponent byte alone tells unpack which one was used, so both calls need the same t.
constexpr double two31 = 2147483648.0;

void check_unit(double t)
{
    // The negated comparison also refuses a NaN unit.
    if (!(t > 0.0) || !std::isfinite(t))
        fatalerr(1, "pack", " the unit of packed integers must be a positive number", 0, 0);
}

} // namespace

Packed pack(double x, double t)
{
    check_unit(t);
    if (!std::isfinite(x))
        fatalerr(1, "pack", " a value that is not a number cannot be packed", 0, 0);
    const double w = x / t;
    const double a = std::abs(w);
    Packed v;
    if (a < two31) {
        v.p = std::int32_t(std::trunc(w));
        return v;
    }
    const double high = a / two31;
    if (high < 128.0) {
        v.n = std::int8_t(std::trunc(high));
        const double rest = std::trunc(w - std::copysign(double(v.n) * two31, w));
        // unpack takes the sign from p, so p must not be 0 here: w = -2^32 gives n = 2, p = -1,
        // and comes back one unit larger in magnitude.
        v.p = rest != 0.0 ? std::int32_t(rest) : (w >= 0.0 ? 1 : -1);
        return v;
    }
    const double k = std::floor(std::log10(high)) + 1.0;
    // The exponent byte holds -127 at most.
    if (k > 127.0)
        fatalerr(1, "pack", " value too large for packed integers", std::int64_t(k), 127);
    v.n = std::int8_t(-k);
    // 10^k exceeds high, which keeps p within 32 bits: w = 3e12 gives k = 4, p = 3e8.
    v.p = std::int32_t(std::trunc(w * std::pow(10.0, -k)));
    return v;
}

double unpack(Packed v, double t)
{
    const double base = double(v.p) * t;
    if (v.n == 0)
        return base;
    if (v.n < 0)
        return base * std::pow(10.0, -double(v.n));
    const double s = base < 0.0 ? -1.0 : 1.0;
    return base + s * std::abs(double(v.n) * two31 * t);
}

} // namespace zam
