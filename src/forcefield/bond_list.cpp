// The user's bond list <job>.fld (see bond_list.hpp).
#include "forcefield/bond_list.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "forcefield/bondord.hpp"

#include <optional>
#include <string>

namespace zam {

namespace {

constexpr std::string_view ff_label = "Force Field module";
constexpr int listing_unit = 6;

} // namespace

// Every accepted line sets both (i,j) and (j,i) in bondord and in listed, so the two matrices stay
// symmetric; if a pair is named twice, the last code stands. Pairs the file does not name keep the
// caller's values. listed must already hold n*n elements, because it is indexed here and never
// resized.
void read_bond_list(std::int64_t n, std::int32_t iprint, std::string_view heading, std::span<std::int32_t> bondord,
                    std::vector<char>& listed)
{
    const int unit = io::free_unit(1);
    const std::string path = jobfile(".fld");
    // No list is the normal case: bondord and listed stay untouched and the heading is not
    // written.
    if (!io::try_open_unit(unit, path, io::Status::Old))
        return;
    if (iprint >= 2)
        io::write_line(listing_unit, heading);
    std::string line;
    if (!io::read_line(unit, line)) {
        io::close_unit(unit, true);
        fatalerr(1, ff_label, "Bond list file " + path + " has no title line", 0, 0);
    }
    std::int64_t line_number = 1;
    while (io::read_line(unit, line)) {
        ++line_number;
        const std::vector<std::string> tokens = io::split_list(line);
        // A free-format read passes over empty lines (a blank last line is common).
        if (tokens.empty())
            continue;
        std::optional<long long> value[3];
        bool readable = tokens.size() >= 3;
        // Stops at the first token that is not an integer. Tokens after the third are ignored, and
        // valid tests readable first, so an empty optional is never dereferenced.
        for (std::size_t k = 0; readable && k < 3; ++k) {
            value[k] = io::parse_int(tokens[k]);
            readable = value[k].has_value();
        }
        // An atom number outside the molecule or an unknown code would be
        // written outside the bond-order matrix or mistyped.
        const bool valid = readable && *value[0] >= 1 && *value[0] <= n && *value[1] >= 1 && *value[1] <= n &&
                           *value[2] >= -1 && *value[2] <= 5;
        if (!valid) {
            io::close_unit(unit, true);
            fatalerr(1, ff_label, "Invalid bond line in " + path + ": " + line, line_number, 0);
        }
        const std::int64_t i = *value[0], j = *value[1];
        ffelem(bondord, n, i, j) = static_cast<std::int32_t>(*value[2]);
        ffelem(bondord, n, j, i) = static_cast<std::int32_t>(*value[2]);
        listed[static_cast<std::size_t>((j - 1) * n + (i - 1))] = 1;
        listed[static_cast<std::size_t>((i - 1) * n + (j - 1))] = 1;
    }
    io::close_unit(unit, true);
}

std::int32_t bond_order_from_length(std::int32_t zi, std::int32_t zj, double d)
{
    // Half-open windows give a shared bound to the upper window: C-C at 1.38 is aromatic (5), not
    // double, and C-N at 1.33 likewise.
    auto in = [d](double lo, double hi) { return d >= lo && d < hi; };
    if (zi == 6 && zj == 6) {
        if (in(1.30, 1.38))
            return 2;
        if (in(1.17, 1.22))
            return 3;
        if (in(1.38, 1.42))
            return 5;
        return 1;
    }
    if ((zi == 6 && zj == 7) || (zi == 7 && zj == 6)) {
        if (in(1.19, 1.33))
            return 2;
        if (in(1.33, 1.38))
            return 5;
        return 1;
    }
    if (zi == 7 && zj == 7)
        return in(1.22, 1.28) ? 2 : 1;
    return -1;
}

} // namespace zam
