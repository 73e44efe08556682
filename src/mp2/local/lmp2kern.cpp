// Small kernels of the local MP2 code (see lmp2kern.hpp).
#include "mp2/local/lmp2kern.hpp"

#include "core/errors.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zam {

using i64 = std::int64_t;

void gathsub(std::span<const double> a, std::span<double> b, i64 lda, i64 m, i64 n,
             std::span<const std::int16_t> rows, std::span<const std::int16_t> cols)
{
    for (i64 i = 0; i < n; ++i) {
        const i64 column = cols[std::size_t(i)] - 1;
        for (i64 j = 0; j < m; ++j)
            b[std::size_t(i * m + j)] = a[std::size_t(column * lda + rows[std::size_t(j)] - 1)];
    }
}

void cpyvec(std::span<const double> source, std::span<double> target, i64 n)
{
    if (n >= 1)
        std::copy_n(source.begin(), n, target.begin());
}

void rdrec8(std::span<double> values, i64 n, int unit)
{
    std::vector<std::byte> bytes;
    bool got = false;
    try {
        got = io::read_record(unit, bytes);
    } catch (const io::IoError& e) {
        fatalerr(1, "rdrec8", std::string("read error on unit: ") + e.what(), unit, n);
    }
    const i64 count = std::max<i64>(n, 0);
    if (!got)
        fatalerr(1, "rdrec8", "record missing on unit", unit, n);
    if (i64(bytes.size()) != 8 * count)
        fatalerr(1, "rdrec8", "record of another length on unit", unit, i64(bytes.size()) / 8);
    if (count > 0)
        std::memcpy(values.data(), bytes.data(), bytes.size());
}

void wrrec8(std::span<const double> values, i64 n, int unit)
{
    const std::size_t count = std::size_t(std::max<i64>(n, 0));
    io::write_record(unit, std::as_bytes(values.first(count)));
}

} // namespace zam
