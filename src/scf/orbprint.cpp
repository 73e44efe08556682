// Orbital printout: printorb and its table of function labels.
#include "scf/orbprint.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// Prints orbitals as a table of coefficients, four to a block, with one labelled row per basis
// function. The shell table is walked once to build the row texts; shell_labels supplies the names
// and, by the length of its list, the number of rows a contraction set takes up. The same texts
// serve every block, so the shells must stand in the order of the coefficient rows. Array sizes
// are checked before the first line is written.
constexpr i64 block_width = 4;

// Labels of the functions of each shell-type code 1..13, in function order.
// Types without individual names repeat one label on every function.
std::vector<std::string> shell_labels(std::int32_t type)
{
    // The length of each list counts as well as its text: printorb advances by it, so a list one
    // entry short would shift the labels of all later shells. The longest label has 15 characters
    // and so fits the 16 of the text column.
    switch (type) {
    case 1: return {"s"};
    case 2: return {"x", "y", "z"};
    case 3: return {"s", "x", "y", "z"};
    case 4: return {"3zz-rr", "xx-yy", "xy", "xz", "yz"};
    case 5: return {"xx", "yy", "zz", "xy", "xz", "yz"};
    case 6: return {"5xxy-rry", "5xxz-rrz", "5yyx-rrx", "5yyz-rrz", "5zzx-rrx", "5zzy-rry", "xyz"};
    case 7: return {"xxx", "xxy", "xxz", "xyy", "xyz", "xzz", "yyy", "yyz", "yzz", "zzz"};
    case 8:
        return {"xxxx", "xxxy", "xxxz", "xxyy", "xxyz", "xxzz", "xyyy", "xyyz",
                "xyzz", "xzzz", "yyyy", "yyyz", "yyzz", "yzzz", "zzzz"};
    case 9: return std::vector<std::string>(21, "h21");
    case 10: return std::vector<std::string>(28, "i28");
    case 11:
        return {"x4+y4-6x2y2", "x4+z4-6x2z2", "y4+z4-6y2z2", "x3y-3xyz2", "xy3-3xyz2",
                "x3z-3xy2z",   "xz3-3xy2z",   "y3z-3x2yz",   "yz3-3x2yz"};
    case 12:
        return {"x5-10x3y2+5xy4", "x5-10x3z2+5xz4", "y5-10x2y3+5x4y", "y5-10y3z2+5yz4",
                "z5-10x2z3+5x4z", "z5-10y2z3+5y4z", "x4z+y4z-6z2y2z", "x4y+yz4-6x2yz2",
                "xy4+yz4-6xy2z2", "x3yz-xy3z",      "x3yz-2xyz3+xy3z"};
    case 13: return std::vector<std::string>(13, "i");
    default: break;
    }
    fatalerr(1, "printorb", "Unknown basis function type code", type, 0);
}

} // namespace

void printorb(i64 ncf, std::span<const double> values, std::span<const double> coef, i64 extra, i64 nocc, int unit,
              i64 ncs, const NucTable& atoms, const InxTable& inx)
{
    // A sum beyond the basis is cut at ncf and a negative one becomes 0, which prints nothing: ncf
    // = 10, nocc = 3, extra = 20 gives 10.
    const i64 m = std::max<i64>(0, std::min(nocc + extra, ncf));
    if (i64(values.size()) < m || i64(coef.size()) < m * ncf)
        fatalerr(2, "printorb", "orbital arrays shorter than the orbitals to print", m, ncf);

    // Row texts of every function: atom number, atom name, label.
    std::vector<std::string> number(std::size_t(std::max<i64>(ncf, 0)), std::string(3, ' '));
    std::vector<std::string> name(number.size(), std::string(4, ' '));
    std::vector<std::string> label(number.size(), std::string(16, ' '));
    i64 next = 0;
    for (i64 shell = 1; shell <= ncs; ++shell) {
        const std::int32_t atom = inx.get(shell, 2);
        const std::int32_t contractions = 1 + inx.get(shell, 4);
        const std::vector<std::string> labels = shell_labels(inx.get(shell, 12));
        const i64 nf = i64(labels.size());
        for (std::int32_t g = 0; g < contractions; ++g) {
            // next + nf is one past the last row this set would fill, so equality with ncf still
            // fits. A table with fewer functions passes, and the rows left over keep their blank
            // texts.
            if (next + nf > ncf)
                fatalerr(3, "printorb", "shell table holds more functions than the orbitals", next + nf, ncf);
            // Only the first function of a contraction set carries the atom number and name. A set
            // of type 4 names its first row and leaves the four below blank.
            number[std::size_t(next)] = io::edit_i(atom, 3);
            name[std::size_t(next)] = io::edit_a(atoms.name(atom), 4);
            // Left-aligned and blank-filled, as the text column holds them.
            for (i64 k = 0; k < nf; ++k) {
                std::string text = labels[std::size_t(k)];
                text.resize(16, ' ');
                label[std::size_t(next + k)] = text;
            }
            next += nf;
        }
    }

    for (i64 first = 1; first <= m; first += block_width) {
        // The last block may be narrower: m = 10 gives blocks starting at 1, 5 and 9 with 4, 4 and
        // 2 orbitals. The count enters each format as its repeat factor.
        const i64 count = std::min(block_width, m - first + 1);
        const std::string n = std::to_string(count);
        std::vector<io::FmtValue> numbers;
        std::vector<io::FmtValue> energies;
        std::vector<io::FmtValue> marks;
        for (i64 j = first; j < first + count; ++j) {
            numbers.emplace_back(j);
            energies.emplace_back(values[std::size_t(j - 1)]);
            marks.emplace_back(j <= nocc ? " occ" : "virt");
        }
        io::write_line(unit, " ");
        for (const std::string& line : io::format_records("(1X,25X," + n + "(7X,I4))", numbers))
            io::write_line(unit, line);
        for (const std::string& line : io::format_records("(' atom   type             no.'," + n + "F11.6)", energies))
            io::write_line(unit, line);
        for (const std::string& line : io::format_records("(1X,28X," + n + "(4X,A4,3X))", marks))
            io::write_line(unit, line);
        for (i64 i = 1; i <= ncf; ++i) {
            std::vector<io::FmtValue> row{number[std::size_t(i - 1)], name[std::size_t(i - 1)],
                                          label[std::size_t(i - 1)], i};
            for (i64 j = first; j < first + count; ++j)
                row.emplace_back(coef[std::size_t((j - 1) * ncf + i - 1)]);
            // The fields before the coefficients take 3 + 1 + 4 + 16 + 4 = 28 characters, the
            // width of the heading text on the value line, and each orbital takes 11 on every
            // line. Changing one width means changing all four formats.
            for (const std::string& line : io::format_records("(A3,1X,A4,A16,I4," + n + "(F11.6))", row))
                io::write_line(unit, line);
        }
        io::write_line(unit, " ");
    }
}

} // namespace zam
