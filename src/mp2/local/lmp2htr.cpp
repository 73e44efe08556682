// Records of the half-transformed integral file (see lmp2htr.hpp).
#include "mp2/local/lmp2htr.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "mp2/local/lmp2say.hpp"

#include <cmath>
#include <cstring>

namespace zam {

using i64 = std::int64_t;

namespace {

std::int32_t halves(i64 low, i64 high)
{
    const auto word = (std::uint32_t(std::uint16_t(high)) << 16) | std::uint32_t(std::uint16_t(low));
    std::int32_t value = 0;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

void write_record(int unit, std::span<const std::int32_t> buffer, i64 length, i64 recno)
{
    io::write_direct(unit, recno, std::as_bytes(buffer.first(std::size_t(length))));
}

} // namespace

void remzero(std::span<const double> acc, HtrRecords& records, double tst, i64 mu, i64 lam, i64 ldacc,
             std::span<const std::int32_t> touched, std::span<const std::int32_t> partners, i64 k, double& nformed)
{
    const i64 length = records.length();
    const i64 ntab = ldacc + 1;
    i64 count = 0;
    for (i64 s = 1; s <= k; ++s) {
        const i64 i = touched[std::size_t(s - 1)];
        const i64 mi = partners[std::size_t((i - 1) * ntab)] - 1;
        count += mi;
        for (i64 t = 1; t <= mi; ++t) {
            const i64 j = partners[std::size_t((i - 1) * ntab + t)];
            const double v = acc[std::size_t((s - 1) * ldacc + t - 1)];
            if (j < i && mu == lam)
                continue;
            if (!(std::abs(v) > tst))
                continue;
            if (std::abs(v) >= 2147483648.0) {
                lmp2::say(igetival("iout"), "elem=", v);
                fatalerr(1, "remzero", "integral too large", j, i);
            }
            if (records.fill + 3 >= length) {
                records.buffer[std::size_t(records.fill)] = -1;
                write_record(records.unit0 + int(records.written / records.per_unit), records.buffer, length,
                             records.written % records.per_unit + 1);
                ++records.written;
                records.fill = 0;
            }
            const auto f = std::size_t(records.fill);
            records.buffer[f] = halves(mu, lam);
            records.buffer[f + 1] = halves(j, i);
            records.buffer[f + 2] = std::int32_t(std::trunc(v));
            records.fill += 3;
        }
    }
    nformed += double(count);
}

void skriv(int unit, std::span<std::int32_t> buffer, i64 length, i64 recno, i64& fill)
{
    if (length - fill < 1)
        fatalerr(1, "skriv", "wrong wordcount", length, fill);
    buffer[std::size_t(fill)] = -1;
    fill = 0;
    write_record(unit, buffer, length, recno);
}

} // namespace zam
