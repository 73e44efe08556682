// The property-derivative and axial-tensor files (see derivfile.hpp).
#include "jobfiles/derivfile.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/gradfile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace zam {

namespace {

// Every routine here opens this unit and closes it again before returning, so only one of the two
// files is open at a time. The reading helpers below expect it to be open already.
constexpr int deriv_unit = 40;
// Atomic units.
constexpr double max_derivative = 1.0e6;

// Dividing the capacity, instead of multiplying n, keeps a huge n from overflowing. For 6 columns
// and 54 elements the limit is 9, so n = 9 passes and n = 10 is fatal; a negative n is refused
// before the cast could turn it into a huge count.
void check_size(std::string_view label, std::int64_t n, std::int64_t columns, std::size_t capacity)
{
    if (n < 0 || std::size_t(n) > capacity / std::size_t(columns))
        fatalerr(1, label, "Coordinate count does not fit the array", n, std::int64_t(capacity));
}

// Reads the next line of a section; the end of the file, a line that
// begins a new section, or a field that is not a number is fatal.
std::array<double, 3> read_section_line(std::string_view label, std::string_view file, std::int64_t k)
{
    std::string line;
    // A line starting with "$" where numbers are due means that the section is shorter than n asks
    // for. The line number k, counted from 1 within the section, goes into the message.
    if (!io::read_line(deriv_unit, line) || (!line.empty() && line.front() == '$'))
        fatalerr(3, label, "Unexpected end of section on " + std::string(file) + " file, line", k, 0);
    const auto values = read_triple_line(line);
    if (!values)
        fatalerr(3, label, "Unreadable number on " + std::string(file) + " file, line", k, 0);
    // Derivatives of a dipole or a polarizability stay far below the bound;
    // a value beyond it (or none at all) is damage.
    for (const double v : *values)
        if (!(std::fabs(v) <= max_derivative))
            fatalerr(3, label, "Non-finite or absurd value on " + std::string(file) + " file, line", k, 0);
    return *values;
}

// Reads lines until one begins with `head` and gives it back; nothing at
// the end of the file.
std::optional<std::string> find_head(std::string_view head)
{
    // The search runs forward from the current position and never rewinds. The head line itself is
    // consumed, so the next read gives the first number line of the section.
    std::string line;
    while (io::read_line(deriv_unit, line)) {
        if (std::string_view(line).substr(0, head.size()) == head)
            return line;
    }
    return std::nullopt;
}

// Shared by writer and reader: the method name is whatever follows this exact text on the head
// line.
constexpr std::string_view dipole_head = "$dipole derivatives";

} // namespace

void WrDERIV(std::int64_t n, std::span<const double> d, std::span<const double> p, bool with_dipoles,
             bool with_polarizabilities, std::string_view dipole_source)
{
    constexpr std::string_view label = "File IO routine <WrDERIV>";
    // Only an array that will be written is checked, so the span of a section left out may be
    // empty.
    if (with_dipoles)
        check_size(label, n, 3, d.size());
    if (with_polarizabilities)
        check_size(label, n, 6, p.size());
    // k counts from 0 but column from 1. With n = 9, the first coordinate of column 2 is element
    // 9.
    const auto at = [n](std::span<const double> x, std::int64_t k, std::int64_t column) {
        return x[std::size_t((column - 1) * n + k)];
    };
    try {
        io::open_unit(deriv_unit, jobfile(".deriv"), io::Status::Renew);
        if (with_dipoles) {
            io::write_line(deriv_unit, dipole_source.empty() ? std::string(dipole_head)
                                                             : std::string(dipole_head) + "  " + std::string(dipole_source));
            for (std::int64_t k = 0; k < n; ++k)
                io::write_line(deriv_unit, triple_line(at(d, k, 1), at(d, k, 2), at(d, k, 3)));
        }
        if (with_polarizabilities) {
            io::write_line(deriv_unit, "$polarizability derivatives");
            for (std::int64_t k = 0; k < n; ++k) {
                // Two lines per coordinate, columns 1 to 3 and then 4 to 6, so 9 coordinates take
                // 18 lines. RdDERIV relies on this pairing.
                io::write_line(deriv_unit, triple_line(at(p, k, 1), at(p, k, 2), at(p, k, 3)));
                io::write_line(deriv_unit, triple_line(at(p, k, 4), at(p, k, 5), at(p, k, 6)));
            }
        }
        io::write_line(deriv_unit, "$end");
        // Closing stays inside the try because the renewed file takes its final name only then; a
        // failure here is as fatal as a failed write.
        io::close_unit(deriv_unit);
    } catch (const io::IoError& error) {
        fatalerr(1, label, error.what(), n, 0);
    }
}

void RdDERIV(std::int64_t n, std::span<double> d, std::span<double> p, bool& dipoles_found,
             bool& polarizabilities_found)
{
    std::string source;
    RdDERIV(n, d, p, dipoles_found, polarizabilities_found, source);
}

void RdDERIV(std::int64_t n, std::span<double> d, std::span<double> p, bool& dipoles_found,
             bool& polarizabilities_found, std::string& dipole_source)
{
    constexpr std::string_view label = "File IO routine <RdDERIV>";
    // The outputs are reset before anything can return, so a missing file leaves no result of an
    // earlier call behind. The arrays themselves are not cleared.
    dipole_source.clear();
    dipoles_found = false;
    polarizabilities_found = false;
    // Both arrays must have full size even if the file turns out to hold only one section.
    check_size(label, n, 3, d.size());
    check_size(label, n, 6, p.size());
    if (!io::try_open_unit(deriv_unit, jobfile(".deriv"), io::Status::Old))
        return;
    // first is the column, counted from 1, that takes v[0]. With n = 9, k = 0 and first = 4 the
    // three values go to elements 27, 36 and 45.
    const auto put = [n](std::span<double> x, std::int64_t k, std::int64_t first, const std::array<double, 3>& v) {
        for (std::int64_t c = 0; c < 3; ++c)
            x[std::size_t((first - 1 + c) * n + k)] = v[std::size_t(c)];
    };
    try {
        // The shorter "$dipole" is enough to find the section; the method name is taken only if
        // the full head text is there.
        if (const std::optional<std::string> head = find_head("$dipole")) {
            for (std::int64_t k = 0; k < n; ++k)
                put(d, k, 1, read_section_line(label, "<deriv>", k + 1));
            // Set only after all n lines have been read, since a bad line ends in fatalerr before
            // this point.
            dipoles_found = true;
            if (std::string_view(*head).starts_with(dipole_head)) {
                dipole_source = head->substr(dipole_head.size());
                // If nothing but blanks follows the head, the position is npos and the whole text
                // is erased. The next line then computes npos + 1 = 0, which is valid on the empty
                // text. A tail of "  abc \r" becomes "abc".
                dipole_source.erase(0, dipole_source.find_first_not_of(' '));
                dipole_source.erase(dipole_source.find_last_not_of(" \r") + 1);
                // A name that is not plain text is no name a writer gave.
                if (dipole_source.size() > 60 ||
                    std::ranges::any_of(dipole_source, [](char c) { return c < ' ' || c > '~'; }))
                    dipole_source.clear();
            }
            // The search goes on behind the last dipole line, so a polarizability section standing
            // before the dipole section is not found.
            if (find_head("$polarizability")) {
                for (std::int64_t k = 0; k < n; ++k) {
                    // The two lines of coordinate k + 1 are numbers 2k + 1 and 2k + 2 of the
                    // section, the count used in error messages.
                    put(p, k, 1, read_section_line(label, "<deriv>", 2 * k + 1));
                    put(p, k, 4, read_section_line(label, "<deriv>", 2 * k + 2));
                }
                polarizabilities_found = true;
            }
        }
        io::close_unit(deriv_unit);
    } catch (const io::IoError& error) {
        fatalerr(3, label, error.what(), n, 0);
    }
}

void WrAAT(std::int64_t natoms, std::span<const double> t)
{
    constexpr std::string_view label = "File IO routine <WrAAT>";
    check_size(label, natoms, 9, t.size());
    try {
        io::open_unit(deriv_unit, jobfile(".aat"), io::Status::Renew);
        io::write_line(deriv_unit, "$aa tensors");
        for (std::int64_t a = 0; a < natoms; ++a) {
            for (std::int64_t j = 0; j < 3; ++j) {
                // Nine values per atom, three per line, first index fastest. The third line of
                // atom 2 (a = 1, j = 2) starts at element 15 and holds elements 15 to 17.
                const std::size_t first = std::size_t(9 * a + 3 * j);
                io::write_line(deriv_unit, triple_line(t[first], t[first + 1], t[first + 2]));
            }
        }
        io::write_line(deriv_unit, "$end");
        io::close_unit(deriv_unit);
    } catch (const io::IoError& error) {
        fatalerr(1, label, error.what(), natoms, 0);
    }
}

void RdAAT(std::int64_t n, std::span<double> a, bool& found)
{
    constexpr std::string_view label = "File IO routine <RdAAT>";
    found = false;
    // n counts coordinates here, three per atom, whereas WrAAT takes the number of atoms; both
    // sizes come to nine values per atom.
    check_size(label, n, 3, a.size());
    if (!io::try_open_unit(deriv_unit, jobfile(".aat"), io::Status::Old))
        return;
    try {
        if (find_head("$aa tensors")) {
            for (std::int64_t k = 0; k < n; ++k) {
                // Each line is spread over the three columns of a, which transposes the layout
                // WrAAT wrote from. For two atoms (n = 6) the last line, k = 5, fills elements 5,
                // 11 and 17.
                const auto values = read_section_line(label, "<aat>", k + 1);
                for (std::int64_t i = 0; i < 3; ++i)
                    a[std::size_t(i * n + k)] = values[std::size_t(i)];
            }
            found = true;
        }
        io::close_unit(deriv_unit);
    } catch (const io::IoError& error) {
        fatalerr(3, label, error.what(), n, 0);
    }
}

} // namespace zam
