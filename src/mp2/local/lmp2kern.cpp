// Small kernels of the local MP2 code (see lmp2kern.hpp).
#include "mp2/local/lmp2kern.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "mp2/local/lmp2say.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace zam {

using i64 = std::int64_t;

// Rows and columns come from separate lists, so the block may be rectangular; b is filled without
// gaps. The lists count from 1, hence the two subtractions: with lda 10, cols {2} and rows {3},
// b[0] takes a[1 * 10 + 2] = a[12].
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
    // A zero or negative n leaves the target as it was.
    if (n >= 1)
        std::copy_n(source.begin(), n, target.begin());
}

void rdrec8(std::span<double> values, i64 n, int unit)
{
    std::vector<std::byte> bytes;
    bool got = false;
    try {
        // Two failures are kept apart: an exception is a read error and carries its own text,
        // while a false result means that no record was there. Both end the run with the unit
        // number.
        got = io::read_record(unit, bytes);
    } catch (const io::IoError& e) {
        fatalerr(1, "rdrec8", std::string("read error on unit: ") + e.what(), unit, n);
    }
    // A negative n counts as 0, so it accepts just an empty record, which is what wrrec8 writes
    // for the same n.
    const i64 count = std::max<i64>(n, 0);
    if (!got)
        fatalerr(1, "rdrec8", "record missing on unit", unit, n);
    // The length is compared before the copy because memcpy takes its size from the record; a
    // longer one would run past the caller's n values.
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

void orthprod(std::span<double> x, std::span<double> y, i64 n)
{
    double norm = 0.0;
    for (i64 k = 0; k < n; ++k)
        norm += x[std::size_t(k)] * x[std::size_t(k)];
    norm = std::sqrt(norm);
    double dot = 0.0;
    for (i64 k = 0; k < n; ++k) {
        // The norm is final by now, so normalising x and summing x.y can share one loop: the dot
        // product uses the already scaled element.
        x[std::size_t(k)] /= norm;
        dot += x[std::size_t(k)] * y[std::size_t(k)];
    }
    double after = 0.0;
    for (i64 k = 0; k < n; ++k) {
        // With x of unit length the new x.y is dot - dot, zero but for rounding, which is what the
        // printed value shows. For x = (3, 4), y = (1, 2): x becomes (0.6, 0.8), dot is 2.2 and y
        // becomes (0.32, -0.24).
        y[std::size_t(k)] = dot * x[std::size_t(k)] - y[std::size_t(k)];
        after += x[std::size_t(k)] * y[std::size_t(k)];
    }
    lmp2::say(igetival("iout"), "prod", after);
}

void bigrows(std::span<const double> mat, std::span<std::int16_t> list, std::span<double> v, i64 n, i64 m)
{
    const int iout = igetival("iout");
    std::vector<io::FmtValue> items{io::FmtValue("vec")};
    for (i64 i = 0; i < n; ++i) {
        double sum = 0.0;
        for (i64 k = 0; k < m; ++k)
            sum += mat[std::size_t(k * n + i)] * mat[std::size_t(k * n + i)];
        v[std::size_t(i)] = sum;
        items.emplace_back(sum);
    }
    io::write_line(iout, io::list_directed(items));
    std::vector<io::FmtValue> picks{io::FmtValue("jrem")};
    for (i64 k = 0; k < m; ++k) {
        // max_element returns the first of equal values, and zeroing the winner lets the next pass
        // find another row. Sums (1, 4, 4) with m = 2 give 2, then 3; v therefore comes back with
        // the picked rows cleared.
        const auto largest = std::max_element(v.begin(), v.begin() + n) - v.begin();
        list[std::size_t(k)] = std::int16_t(largest + 1);
        v[std::size_t(largest)] = 0.0;
        picks.emplace_back(int(largest + 1));
    }
    io::write_line(iout, io::list_directed(picks));
}

void lowlist(std::span<std::int16_t> list, i64& count, std::span<const std::int32_t> values, i64 n)
{
    const int iout = igetival("iout");
    for (i64 i = 1; i <= n; ++i)
        if (values[std::size_t(i - 1)] < 1) {
            // The count is raised while storing, so the line printed below shows the length
            // including this entry.
            list[std::size_t(count++)] = std::int16_t(i);
            lmp2::say(iout, count, i);
        }
}

void domcopy(std::span<const std::int16_t> from, std::span<const std::int16_t> from_sizes, std::span<std::int16_t> to,
             std::span<std::int16_t> to_sizes, i64 ld, i64 ncol)
{
    for (i64 c = 0; c < ncol; ++c) {
        // Just the entries in use are copied; the rest of the target column keeps its old
        // contents, so readers must go by the size.
        to_sizes[std::size_t(c)] = from_sizes[std::size_t(c)];
        std::copy_n(from.begin() + c * ld, from_sizes[std::size_t(c)], to.begin() + c * ld);
    }
}

void pairunion(std::span<const std::int16_t> ldom, std::span<const std::int16_t> nldom,
               std::span<const std::int8_t> notstrong, std::span<std::int16_t> pdom, std::span<std::int16_t> npdom,
               std::span<std::int16_t> work, i64 n, i64 m, i64 ld)
{
    // The flags are cleared first because the union test below takes a nonzero entry left from
    // earlier use as membership. Column i of work then marks the functions of orbital i.
    std::fill_n(work.begin(), n * m, std::int16_t(0));
    for (i64 i = 0; i < m; ++i)
        for (i64 a = 0; a < nldom[std::size_t(i)]; ++a)
            work[std::size_t(i * n + ldom[std::size_t(i * ld + a)] - 1)] = 1;
    i64 column = 0;
    for (i64 i = 2; i <= m; ++i)
        for (i64 j = 1; j < i; ++j) {
            // The mask is read at row i, column j with i > j, so its other triangle has no effect.
            // A skipped pair uses no column: the result columns are numbered over the kept pairs
            // alone.
            if (notstrong[std::size_t((j - 1) * m + i - 1)] != 0)
                continue;
            std::int16_t size = 0;
            // Scanning function numbers upwards gives an ascending list without duplicates:
            // domains {3, 1} and {2, 3} give {1, 2, 3}. The column needs ld rows for the largest
            // union.
            for (i64 f = 1; f <= n; ++f)
                if (work[std::size_t((i - 1) * n + f - 1)] != 0 || work[std::size_t((j - 1) * n + f - 1)] != 0)
                    pdom[std::size_t(column * ld + size++)] = std::int16_t(f);
            npdom[std::size_t(column++)] = size;
        }
}

} // namespace zam
