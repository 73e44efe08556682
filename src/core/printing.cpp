// Report printers (see printing.hpp).
#include "core/printing.hpp"

#include "core/constants.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

// Above this order a packed matrix is not worth printing in full.
constexpr std::int64_t max_printed_order = 200;
// The record format (1X,6F12.6) and the first-column formula in printmat, 6 * block - 5, both
// assume this value, so all three change together.
constexpr std::int64_t block_columns = 6;

// Stops the run before a printer reads past the end of its array. Sizes count elements, not bytes,
// and label names the calling printer in the fatal report.
template <class T>
void need(std::span<T> view, std::int64_t n, std::string_view label)
{
    if (n > static_cast<std::int64_t>(view.size()))
        fatalerr(1, label, "array shorter than its dimensions", n, static_cast<std::int64_t>(view.size()));
}

// Names and titles are fixed 8-character texts, so a short one is padded on
// the right before it meets an A8 field (which would right-align it).
std::string field8(std::string_view text)
{
    // At most 8 characters are copied over the blanks: "H" becomes H and seven blanks, while a
    // ten-character name loses its last two.
    std::string field(8, ' ');
    text.copy(field.data(), 8);
    return field;
}

// Turns a write failure into a fatal stop that carries the unit number. Records written before the
// failing one stay written.
void put_records(int unit, std::string_view label, const std::vector<std::string>& records)
{
    try {
        for (const std::string& record : records)
            io::write_line(unit, record);
    } catch (const io::IoError& error) {
        fatalerr(1, label, error.what(), unit, 0);
    }
}

template <class... A>
void put(int unit, std::string_view label, std::string_view fmt, const A&... values)
{
    const std::array<io::FmtValue, sizeof...(A)> list{io::FmtValue(values)...};
    put_records(unit, label, io::format_records(fmt, list));
}

// i(i+1)/2 without overflowing the product for large orders.
std::int64_t triangle(std::int64_t i)
{
    // Halving whichever factor is even keeps the division exact: i = 4 gives 2 * 5 = 10, i = 5
    // gives 5 * 3 = 15.
    return (i % 2 == 0) ? (i / 2) * (i + 1) : i * ((i + 1) / 2);
}

} // namespace

void printtri(std::span<const double> a, std::int64_t n, int unit, std::string_view title)
{
    // An order above the limit skips the length check because none of its elements are read.
    if (n > 0 && n <= max_printed_order)
        need(a, triangle(n), "printtri");
    put(unit, "printtri", "(30X,'***',A8,'***')", field8(title));
    if (n > max_printed_order) {
        const std::array<io::FmtValue, 3> refusal{" it is not printed out for NCF=", static_cast<long long>(n),
                                                  " > 200 "};
        put_records(unit, "printtri", {io::list_directed(refusal)});
        return;
    }
    std::vector<io::FmtValue> row;
    for (std::int64_t i = 1; i <= n; ++i) {
        row.clear();
        row.emplace_back(static_cast<long long>(i));
        // Zero-based offset of row i, the count of elements in the rows above it: row 3 starts at
        // 3 and takes elements 3 to 5.
        const std::int64_t start = triangle(i - 1);
        for (std::int64_t j = 0; j < i; ++j)
            row.emplace_back(a[static_cast<std::size_t>(start + j)]);
        // The row number appears on the first line only. Further values reuse the last
        // parenthesised group, so row 25 takes lines of 10, 10 and 5 numbers.
        put_records(unit, "printtri", io::format_records("(1X,I4,2X,10F12.7,/,(7X,10F12.7))", row));
    }
}

void printmat(std::int64_t nc, std::int64_t m, std::int64_t nc2, std::span<const double> a)
{
    constexpr int unit = 6;
    const std::int64_t ncol = std::min(nc, nc2);
    if (ncol <= 0)
        return;
    // Only the printed columns must be present, so a may hold fewer than nc when nc2 is smaller.
    if (m > 0)
        need(a, m * ncol, "printmat");
    std::vector<io::FmtValue> line;
    // Prints columns first to last, both 1-based and inclusive. Storage runs down the columns with
    // stride m: for m = 3, row 2 of column 4 is element 10, counted from zero.
    const auto print_block = [&](std::int64_t first, std::int64_t last) {
        put(unit, "printmat", "(/)");
        for (std::int64_t i = 1; i <= m; ++i) {
            line.clear();
            for (std::int64_t j = first; j <= last; ++j)
                line.emplace_back(a[static_cast<std::size_t>((j - 1) * m + (i - 1))]);
            put_records(unit, "printmat", io::format_records("(1X,6F12.6)", line));
        }
    };
    // Full blocks come first, then the remainder: 14 columns print as 1-6, 7-12 and 13-14.
    const std::int64_t nfull = ncol / block_columns;
    for (std::int64_t block = 1; block <= nfull; ++block)
        print_block(block_columns * block - 5, block_columns * block);
    if (ncol % block_columns != 0)
        print_block(block_columns * nfull + 1, ncol);
}

void printxyz(int unit, std::int32_t flag, std::int64_t n, std::span<const std::string> names,
              std::span<const double> xyz)
{
    double factor = 1.0;
    if (flag != 1) {
        // Read only when converting, so flag 1 works before the unit constants are set. The
        // negated comparison below also rejects a NaN.
        const double angs = unitcon().angs;
        // Before setconst the area is empty: dividing by it would print
        // infinities instead of coordinates.
        if (!(angs > 0.0) || !std::isfinite(angs))
            fatalerr(1, "printxyz", "unit conversion constants are not set", 0, 0);
        factor = 1.0 / angs;
    }
    // With no atoms the arrays are not examined and only the header is printed.
    if (n > 0) {
        need(names, n, "printxyz");
        need(xyz, 3 * n, "printxyz");
    }
    put(unit, "printxyz", "(/,22X,' Coordinates (Angstroms)',/,5X,'ATOM',14X,'X',11X,'Y',11X,'Z')");
    for (std::int64_t atom = 1; atom <= n; ++atom) {
        const std::size_t at = static_cast<std::size_t>(3 * (atom - 1));
        put(unit, "printxyz", "(2X,I3,2X,A8,3(2X,F10.6))", static_cast<long long>(atom),
            field8(names[static_cast<std::size_t>(atom - 1)]), factor * xyz[at], factor * xyz[at + 1],
            factor * xyz[at + 2]);
    }
}

void printfrc(int unit, std::int64_t n, std::span<const std::string> names, std::span<const double> g)
{
    if (n > 0) {
        need(names, n, "printfrc");
        need(g, 3 * n, "printfrc");
    }
    put(unit, "printfrc", "(/,25X,' Cartesian Forces (au)',/,5X,'ATOM',15X,'X',12X,'Y',12X,'Z')");
    for (std::int64_t atom = 1; atom <= n; ++atom) {
        const std::size_t at = static_cast<std::size_t>(3 * (atom - 1));
        // The sign changes here, on output, so callers pass the gradient itself; g is left as it
        // was.
        put(unit, "printfrc", "(2X,I3,2X,A8,3(2X,F11.7))", static_cast<long long>(atom),
            field8(names[static_cast<std::size_t>(atom - 1)]), -g[at], -g[at + 1], -g[at + 2]);
    }
}

} // namespace zam
