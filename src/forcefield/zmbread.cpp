// The builder's connectivity file (see zmbread.hpp).
#include "forcefield/zmbread.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/units.hpp"
#include "forcefield/bondord.hpp"
#include "forcefield/tripos_tables.hpp"
#include "forcefield/uff_tables.hpp"

#include <algorithm>
#include <string>

namespace zam {

namespace {

// Fills the atom types and the bond matrix from the builder's file instead of perceiving them from
// the geometry. rdzmbff reads strictly forward: two skipped lines, nread atom lines, then the bond
// lines between $con and $end. addlink types the last nlink atoms as hydrogen and bonds each to
// its nearest real atom. It must come second, because rdzmbff clears the whole matrix, link rows
// included.
constexpr std::string_view zmb_label = "<zmb> file";

bool is_uff(std::string_view field) { return field.substr(0, 3) == "UFF"; }

// Takes the first exact match in table order; 0 means none, and the caller replaces it.
std::int32_t tripos_type_of_label(std::string_view label)
{
    for (std::int32_t t = 1; t <= tripos::ntypes; ++t)
        if (tripos::type_label(t) == label)
            return t;
    return 0;
}

} // namespace

void rdzmbff(int unit, std::string_view field, std::int64_t nstride, std::int64_t nread,
             std::span<std::int32_t> types, std::span<std::int32_t> bondord)
{
    const bool uff = is_uff(field);
    io::write_line(6, " Force Field data read from <zmb> file");
    std::string line;
    for (int k = 0; k < 2; ++k)
        if (!io::read_line(unit, line))
            fatalerr(1, zmb_label, "Problem reading atom connectivity data", 0, 0);
    const std::int32_t table_size = uff ? uff::ntypes : tripos::ntypes;
    for (std::int64_t k = 1; k <= nread; ++k) {
        if (!io::read_line(unit, line))
            fatalerr(1, zmb_label, "Problem reading atom connectivity data", k, 0);
        // The padding keeps substr inside the line; it would throw on one that ends before the
        // label. UFF labels sit in columns 64 to 68, Tripos labels in 57 to 61.
        line.resize(std::max<std::size_t>(line.size(), 68), ' ');
        const std::string label = uff ? line.substr(63, 5) : line.substr(56, 5);
        std::int32_t type = uff ? uff::uff_type_of_label(label) : tripos_type_of_label(label);
        // An unknown label does not stop the run: the atom gets the last type of the table, 127
        // for UFF.
        if (type == 0)
            type = table_size;
        types[static_cast<std::size_t>(k - 1)] = type;
    }
    std::fill_n(bondord.begin(), nstride * nstride, 0);
    for (;;) {
        if (!io::read_line(unit, line))
            fatalerr(1, zmb_label, "Problem reading atom connectivity data", 0, 0);
        if (line.substr(0, 4) == "$con")
            break;
    }
    for (;;) {
        if (!io::read_line(unit, line))
            fatalerr(2, zmb_label, "Reached End of File in Error", 0, 0);
        if (line.substr(0, 4) == "$end")
            return;
        // Only the first 20 columns are split, so later text is ignored. With fewer than three
        // words a value stays empty and the line counts as unreadable.
        const std::vector<std::string> words = io::split_list(line.substr(0, std::min<std::size_t>(20, line.size())));
        std::optional<long long> value[3];
        for (std::size_t w = 0; w < 3 && w < words.size(); ++w)
            value[w] = io::parse_int(words[w]);
        if (!value[0] || !value[1] || !value[2])
            fatalerr(3, zmb_label, "Unreadable bond line: " + line, 0, 0);
        const long long i = *value[0], j = *value[1];
        // Atoms outside 1..nread (link atoms, or a number below 1) have no
        // place in the matrix.
        if (i < 1 || j < 1 || i > nread || j > nread)
            continue;
        // The third number is stored as the code unchanged. A pair given twice keeps the later
        // one.
        ffelem(bondord, nstride, i, j) = static_cast<std::int32_t>(*value[2]);
        ffelem(bondord, nstride, j, i) = static_cast<std::int32_t>(*value[2]);
    }
}

void addlink(std::string_view field, std::int64_t nstride, std::int64_t nlink, std::span<const double> xyz,
             std::span<std::int32_t> types, std::span<std::int32_t> bondord)
{
    // Real atoms are 1..m: with nstride 12 and nlink 2 the link atoms are 11 and 12.
    const std::int64_t m = nstride - nlink;
    if (nlink <= 0 || m < 1)
        return;
    const std::int32_t hydrogen = is_uff(field) ? std::int32_t{uff::H_} : std::int32_t{tripos::H};
    for (std::int64_t l = m + 1; l <= nstride; ++l) {
        types[static_cast<std::size_t>(l - 1)] = hydrogen;
        // This bounds a squared distance, so the reach is just under 1000 coordinate units. The
        // strict comparison below gives a tie to the lower atom number.
        double best = 999999.0;
        std::int64_t partner = 0;
        for (std::int64_t k = 1; k <= m; ++k) {
            double d2 = 0.0;
            for (std::size_t c = 0; c < 3; ++c) {
                const double d = xyz[static_cast<std::size_t>(3 * (l - 1)) + c] - xyz[static_cast<std::size_t>(3 * (k - 1)) + c];
                d2 += d * d;
            }
            if (d2 < best) {
                best = d2;
                partner = k;
            }
        }
        // A link atom with no real atom in reach stays unbonded.
        if (partner > 0) {
            ffelem(bondord, nstride, l, partner) = 1;
            ffelem(bondord, nstride, partner, l) = 1;
        }
    }
}

} // namespace zam
