// Distance and angle printout (see distprint.hpp). Atom numbers are 1-based
// throughout this file.
#include "geometry/distprint.hpp"

#include "core/constants.hpp"
#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/geomprim.hpp"
#include "core/units.hpp"
#include "geometry/makeconn.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <vector>

namespace zam {

namespace {

// The fixed length lets callers index characters 0 to 7 without a length check, however short the
// name is.
std::string name8(const std::string& name)
{
    std::string field = name.substr(0, std::min<std::size_t>(8, name.size()));
    field.resize(8, ' ');
    return field;
}

// A name carries a number when one of its characters 2 to 8 before its
// first blank is a digit.
bool names_carry_numbers(std::int64_t nat, std::span<const std::string> names)
{
    // One numbered name settles it for the whole molecule. "c12" counts as numbered; "h  1" does
    // not, as the scan stops at the first blank, and neither does "1h", whose first character is
    // not looked at.
    for (std::int64_t k = 0; k < nat; ++k) {
        const std::string field = name8(names[static_cast<std::size_t>(k)]);
        for (std::size_t c = 1; c < 8 && field[c] != ' '; ++c)
            if (std::isdigit(static_cast<unsigned char>(field[c])))
                return true;
    }
    return false;
}

// Builds the atom labels of all three tables. Whether numbers are appended is decided once at
// construction, so labels look alike throughout a printout. It keeps a view of the names, which
// must outlive it.
class Labels {
public:
    Labels(std::int64_t nat, std::span<const std::string> names)
        : names_(names), numbered_(!names_carry_numbers(nat, names))
    {
    }

    // The atoms joined by "-", all blanks removed, cut or blank-padded to
    // `width` characters.
    std::string operator()(std::initializer_list<std::int64_t> atoms, std::size_t width) const
    {
        std::string label;
        for (const std::int64_t atom : atoms) {
            // The name just added has 8 characters, even if all are blank, so the label is empty
            // only before the first atom.
            if (!label.empty())
                label += '-';
            label += name8(names_[static_cast<std::size_t>(atom - 1)]);
            if (numbered_)
                label += io::edit_i(atom, 4);
        }
        // Removing the blanks last closes the gaps from the padded names and numbers together:
        // atoms 2 and 1 named "h" and "c" give "h2-c1", then padded to the width.
        std::erase(label, ' ');
        label.resize(width, ' ');
        return label;
    }

private:
    std::span<const std::string> names_;
    bool numbered_;
};

// Compares exactly, without a tolerance: centres that are merely very close still count as apart.
bool coincide(std::span<const double> xyz, std::int64_t a, std::int64_t b)
{
    for (std::int64_t c = 0; c < 3; ++c)
        if (xyz[static_cast<std::size_t>(3 * (a - 1) + c)] != xyz[static_cast<std::size_t>(3 * (b - 1) + c)])
            return false;
    return true;
}

} // namespace

void GeomPrint(int unit, std::int64_t nat, std::span<const std::string> names, std::span<const double> xyz,
               std::span<const std::int32_t> ic)
{
    // Checked first because the loops below index the spans without bounds checks; ic needs nat *
    // nat entries, not just a triangle.
    if (nat > 0 && (static_cast<std::int64_t>(names.size()) < nat || static_cast<std::int64_t>(xyz.size()) < 3 * nat ||
                    static_cast<std::int64_t>(ic.size()) < nat * nat))
        fatalerr(1, "GeomPrint", "arrays shorter than the atom count", nat, 0);
    const double angs = unitcon().angs;
    const double degrees = 180.0 / unitcon().pi;
    // Column j, row i: with nat = 3, i = 2 and j = 3 this is element 7. The loops below ask for
    // pairs in either order, so a matrix filled on one side only would lose angles and dihedrals.
    auto bonded = [&](std::int64_t i, std::int64_t j) {
        return ic[static_cast<std::size_t>((j - 1) * nat + i - 1)] != 0;
    };
    const Labels label(nat, names);

    // Written before the atom count is tested, so a single atom still gets this heading and
    // nothing below it.
    io::writef(unit, "(/,' ---- MOLECULAR GEOMETRY (Angstroms/Degrees) ----',//,' ** Bond Lengths **')");
    if (nat < 2)
        return;
    for (std::int64_t i = 2; i <= nat; ++i)
        for (std::int64_t j = 1; j < i; ++j) {
            if (!bonded(i, j))
                continue;
            double d = 0.0;
            for (std::int64_t c = 0; c < 3; ++c) {
                const double x = xyz[static_cast<std::size_t>(3 * (i - 1) + c)] -
                                 xyz[static_cast<std::size_t>(3 * (j - 1) + c)];
                d += x * x;
            }
            // d holds the squared distance in bohr; dividing its root by angs gives angstroms.
            io::writef(unit, "(2X,A10,F10.6)", label({i, j}, 10), std::sqrt(d) / angs);
        }

    // Angles and dihedrals through a bond of no length (a point charge on an
    // atom) have no value; they are left out.
    auto angle = [&](std::int64_t a, std::int64_t b, std::int64_t c) {
        if (coincide(xyz, a, b) || coincide(xyz, b, c))
            return;
        double value = 0.0;
        icbend(nat, a, b, c, xyz, value, false, {});
        io::writef(unit, "(2X,A15,F10.4)", label({a, b, c}, 15), value * degrees);
    };
    if (nat >= 3) {
        io::writef(unit, "(/,' ** Bond Angles **')");
        // With i > j > k each set of three atoms comes up once, and each of the three tests takes
        // another atom as the vertex. For water with oxygen as atom 1, only k is bonded to both
        // others, which prints 2-1-3; a three-membered ring prints all three angles.
        for (std::int64_t i = 3; i <= nat; ++i)
            for (std::int64_t j = 2; j < i; ++j)
                for (std::int64_t k = 1; k < j; ++k) {
                    if (bonded(i, j) && bonded(j, k))
                        angle(i, j, k);
                    if (bonded(j, k) && bonded(k, i))
                        angle(j, k, i);
                    if (bonded(k, i) && bonded(i, j))
                        angle(k, i, j);
                }
    }
    if (nat >= 4) {
        io::writef(unit, "(/,' ** Dihedral Angles **')");
        // The central bond j-k is taken with j > k only, so a dihedral is not printed a second
        // time in reverse order.
        for (std::int64_t j = 2; j <= nat; ++j)
            for (std::int64_t k = 1; k < j; ++k) {
                if (!bonded(j, k))
                    continue;
                for (std::int64_t l = 1; l <= nat; ++l) {
                    if (l == k || !bonded(l, j))
                        continue;
                    for (std::int64_t m = 1; m <= nat; ++m) {
                        // In a three-membered ring the same atom is bonded to both j and k;
                        // leaving out m == l keeps it from being both ends of one dihedral.
                        if (m == j || m == l || !bonded(m, k))
                            continue;
                        // This also stops l == j and m == k, which the tests above let through if
                        // the matrix has nonzero diagonal entries.
                        if (coincide(xyz, l, j) || coincide(xyz, j, k) || coincide(xyz, k, m))
                            continue;
                        double value = 0.0;
                        ictors(nat, l, j, k, m, xyz, value, false, {});
                        io::writef(unit, "(2X,A20,F10.4)", label({l, j, k, m}, 20), value * degrees);
                    }
                }
            }
    }
}

void GeomPrintConn(int unit, std::int64_t nat, std::span<const std::string> names, std::span<const double> xyz)
{
    // Must come before the copy below, which steps nat names forward from the beginning.
    if (nat < 0 || static_cast<std::int64_t>(names.size()) < nat)
        fatalerr(1, "GeomPrintConn", "fewer names than atoms", nat, static_cast<std::int64_t>(names.size()));
    // GetAtNo gets a copy of the first nat names, so the labels are printed from the caller's own
    // names.
    std::vector<std::string> symbols(names.begin(), names.begin() + nat);
    std::vector<std::int32_t> z(static_cast<std::size_t>(nat), 0);
    GetAtNo(nat, symbols, z);
    // Zero means no bond, so a pair that MakeCONN leaves alone is printed as not bonded.
    std::vector<std::int32_t> ic(static_cast<std::size_t>(nat * nat), 0);
    // A network that cannot be completed is printed as far as it goes.
    (void)MakeCONN(nat, z, xyz, 0.85, ic);
    GeomPrint(unit, nat, names, xyz, ic);
}

} // namespace zam
