// The Hessian file writer (see hessfile.hpp).
#include "jobfiles/hessfile.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace zam {

namespace {

constexpr int hess_unit = 40;
constexpr std::string_view label = "File IO routine <WrHESS>";

constexpr std::array<std::string_view, 5> headers{"$hessian", "$hessian approximate", "$hessint", "$hessprim",
                                                   "$hessian forcefield"};

// Three list-directed values make a line of 75 characters: readers that take
// lines of 80 characters see every value whole.
constexpr std::int64_t values_per_line = 3;

// The I5 field of the dimension line.
constexpr std::int64_t max_dimension = 99999;

} // namespace

void WrHESS(std::string_view path, int type, std::int64_t n, std::span<const double> h)
{
    // Checked before the file is opened, so that a refused call does not
    // leave an emptied Hessian file behind.
    if (type < 0 || type >= std::int64_t(headers.size()))
        fatalerr(42, "OPTIMIZE module", "Unknown Hessian Type in routine <WrHESS>", 0, 0);
    if (n < 0 || n > max_dimension)
        fatalerr(1, label, "Hessian dimension out of range", n, 0);
    if (std::size_t(n) * std::size_t(n) > h.size())
        fatalerr(1, label, "Hessian dimension does not fit the matrix", n, std::int64_t(h.size()));

    try {
        io::open_unit(hess_unit, std::string(path), io::Status::Renew);
        io::write_line(hess_unit, headers[std::size_t(type)]);
        io::writef(hess_unit, "('Dimension  ',I5)", n);
        std::vector<io::FmtValue> values;
        for (std::int64_t i = 0; i < n; ++i) {
            for (std::int64_t first = 0; first <= i; first += values_per_line) {
                values.clear();
                for (std::int64_t j = first; j <= std::min(i, first + values_per_line - 1); ++j)
                    values.emplace_back(h[std::size_t(j * n + i)]);
                io::write_line(hess_unit, io::list_directed(values));
            }
        }
        io::write_line(hess_unit, "$end");
        io::close_unit(hess_unit);
    } catch (const io::IoError& error) {
        fatalerr(1, label, error.what(), n, 0);
    }
}

} // namespace zam
