// Point-group tables from the Schoenflies name (see pgtables.hpp). Element
// and generator numbers are 1-based in the generation record.
#include "geometry/pgtables.hpp"

#include "core/format.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "geometry/symhelpers.hpp"

#include <cctype>
#include <cmath>
#include <numbers>
#include <string>

namespace zam {

namespace {

// Builds a point group from its symbol in three steps, each feeding the next: parsegrp splits the
// name and rewrites aliases, pggener chooses generators in a frame with the main axis on z, and
// grpclose multiplies them out into the element list with products and inverses. Matrices are
// stored column by column, and two of them count as one element when they differ by less than a
// tolerance, because products carry rounding errors.
constexpr double pi = std::numbers::pi;

bool is_digit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The columns are the images of x, y and z, so a positive angle turns x towards y. With z_sign -1
// the turn is followed by the reflection in the xy plane, an improper rotation.
Mat3 about_z(double angle, double z_sign)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return {c, s, 0.0, -s, c, 0.0, 0.0, 0.0, z_sign};
}

double element_distance(const Mat3& a, const Mat3& b)
{
    return vecdist(a, b, 9);
}

} // namespace

ParsedGroup parsegrp(std::string_view name, int print)
{
    std::string field(name.substr(0, std::min<std::size_t>(4, name.size())));
    field.resize(4, ' ');
    ParsedGroup group;
    group.family = field[0];
    group.order = 0;
    char printed_suffix = ' ';
    // In "d10h" the order is first 1, then 10 * 1 + 0 = 10, and the suffix is the fourth
    // character; in "c2v" it is the third.
    if (field[1] >= '1' && field[1] <= '9') {
        group.order = field[1] - '0';
        if (is_digit(field[2])) {
            group.order = 10 * group.order + (field[2] - '0');
            group.suffix = field[3];
        } else {
            group.suffix = field[2];
        }
        // For odd n, n improper turns add up to a full rotation and one reflection, so the
        // horizontal mirror belongs to the group: "s3" becomes c3h. For even n the reflections
        // cancel and s stays.
        if (group.family == 's' && group.order % 2 == 1) {
            group.family = 'c';
            group.suffix = 'h';
        }
    } else {
        group.suffix = field[1];
        printed_suffix = group.suffix;
        // printed_suffix is saved before these rewrites, so the printout shows "cs" or "ci" as
        // given while the caller gets c1h or s2.
        if (group.family == 'c' && (group.suffix == 's' || group.suffix == 'h')) {
            group.order = 1;
            group.suffix = 'h';
        } else if (group.family == 'c' && group.suffix == 'i') {
            group.family = 's';
            group.order = 2;
            group.suffix = ' ';
        }
    }
    if (print >= 1) {
        const int iout = igetival("iout");
        if (is_digit(field[1]))
            io::writef(iout, "(' symmetry group of the molecule :   ',A1,I0,A1)", std::string(1, group.family),
                       group.order, std::string(1, group.suffix));
        else
            io::writef(iout, "(' symmetry group of the molecule :   ',A1,A1)", std::string(1, field[0]),
                       std::string(1, printed_suffix));
    }
    return group;
}

// A symbol gives at most one rotation about z, one about another axis and one mirror: d6h gives
// c6(z), c2(x) and sigma(xy). Earlier contents of generators are dropped.
int pggener(char family, int order, char& suffix, std::vector<Mat3>& generators, int print)
{
    generators.clear();
    std::vector<std::string> names;
    int flag = 0;
    auto add = [&](const Mat3& m, const std::string& name) {
        if (generators.size() == 3) {
            const std::array<io::FmtValue, 3> values{io::FmtValue(" more than "), io::FmtValue(3),
                                                     io::FmtValue(" generators")};
            io::write_line(igetival("iout"), io::list_directed(values));
            flag = 1;
            return;
        }
        generators.push_back(m);
        names.push_back(name);
    };
    if (family == 'i' && suffix == 'h')
        suffix = 'v';

    // Suffix d is left out because the improper axis set further down already contains the
    // rotation: the square of s4 is c2. For c1 this is a full turn, which grpclose recognises as
    // the unit matrix and skips.
    int m = 0;
    if ((family == 'c' || family == 'd') && order >= 1 && suffix != 'd')
        m = order;
    else if (family == 't' && suffix != 'd')
        m = 2;
    else if (family == 'o')
        m = 4;
    else if (family == 'i')
        m = 5;
    if (m > 0)
        add(about_z(2.0 * pi / m, 1.0), "c" + std::to_string(m) + "(z)");

    int mr = 0;
    if (family == 's')
        mr = order;
    else if (family == 'd' && suffix == 'd')
        mr = 2 * order;
    else if (family == 't' && suffix == 'd')
        mr = 4;
    if (mr > 0)
        add(about_z(2.0 * pi / mr, -1.0), "s" + std::to_string(mr) + "(z)");

    // Cyclic exchange x to y, y to z, z to x: a third of a turn about the body diagonal.
    if (family == 't' || family == 'o')
        add({0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0}, "c3(1,1,1)");
    if (family == 'i') {
        // t = 0.7947 and u = 0.6071 are cosine and sine of the angle, about 37.4 degrees, between
        // the five-fold axis on z and a nearest three-fold axis. That axis, (u, 0, t), lies in the
        // xz plane, so the mirror added for I_h keeps it. The matrix is listed down its columns:
        // the second entry, h * t, is row 2, column 1.
        const double t = std::sin(2.0 * pi / 5.0) / (std::sqrt(3.0) * (1.0 - std::cos(2.0 * pi / 5.0)));
        const double u = std::sqrt(1.0 - t * t);
        const double h = std::sqrt(3.0) / 2.0;
        // rows (1 - 1.5t^2, -h t, 1.5ut), (h t, -0.5, -h u), (1.5ut, h u, 1 - 1.5u^2)
        add({1.0 - 1.5 * t * t, h * t, 1.5 * u * t, -h * t, -0.5, h * u, 1.5 * u * t, -h * u, 1.0 - 1.5 * u * u},
            "c3 for i or ih");
    }
    if (family == 'd')
        add({1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, -1.0}, "c2(x)");
    if (suffix == 'v')
        add({1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 1.0}, "mirror plane sigma(xz)");
    else if (suffix == 'h')
        add({1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, -1.0}, "mirror plane sigma(xy)");

    if (print >= 1) {
        const int iout = igetival("iout");
        io::writef(iout, "(' the group has the following generators :')");
        for (const std::string& name : names)
            io::writef(iout, "(3X,A)", name);
    }
    return flag;
}

// tol must exceed the rounding error of repeated products and stay below the distance between
// distinct elements, else copies are added or elements lost. When the capacity is hit the partial
// list is returned with inverse still empty.
GroupElements grpclose(std::span<const Mat3> generators, std::int64_t capacity, double tol, int print)
{
    GroupElements group;
    group.elements.push_back(unit_mat3);
    group.left.push_back(0);
    group.right.push_back(0);
    const int iout = igetival("iout");
    auto full = [&]() {
        if (static_cast<std::int64_t>(group.elements.size()) < capacity)
            return false;
        io::writef(iout, "(' size of group larger than parameter ndi14 =',I4)", capacity);
        group.flag = 1;
        return true;
    };
    auto known = [&](const Mat3& m) {
        for (const Mat3& e : group.elements)
            if (element_distance(m, e) < tol)
                return true;
        return false;
    };
    for (std::size_t g = 0; g < generators.size(); ++g) {
        if (known(generators[g]))
            continue;
        // The h elements present form a closed group H, and a new generator adds whole cosets of H
        // as blocks of h, so coset r starts at element r * h + 1. For c2(z), then sigma(xz): h =
        // 2, element 3 is the mirror (left -2, right 0) and element 4 is 3 * 2.
        const std::int64_t h = static_cast<std::int64_t>(group.elements.size());
        // Appends the coset first * H; the first element's record is given.
        auto append_coset = [&](const Mat3& first, std::int64_t first_left, std::int64_t first_right) {
            const std::int64_t first_index = static_cast<std::int64_t>(group.elements.size()) + 1;
            for (std::int64_t j = 1; j <= h; ++j) {
                if (full())
                    return false;
                group.elements.push_back(matmul3(first, group.elements[static_cast<std::size_t>(j - 1)]));
                group.left.push_back(j == 1 ? first_left : first_index);
                group.right.push_back(j == 1 ? first_right : j);
            }
            return true;
        };
        if (!append_coset(generators[g], -static_cast<std::int64_t>(g + 1), 0))
            return group;
        std::int64_t cosets = 1;
        for (bool grown = true; grown;) {
            grown = false;
            const std::int64_t n = static_cast<std::int64_t>(group.elements.size());
            // As a * (rep * k) = (a * rep) * k for k in H, products with the coset representatives
            // are enough to test closure. A new product opens another coset and restarts the scan,
            // since n and cosets have grown; a scan without one ends the loop.
            for (std::int64_t a = 1; a <= n && !grown; ++a)
                for (std::int64_t r = 1; r <= cosets && !grown; ++r) {
                    const std::int64_t rep = r * h + 1;
                    const Mat3 y = matmul3(group.elements[static_cast<std::size_t>(a - 1)],
                                           group.elements[static_cast<std::size_t>(rep - 1)]);
                    if (known(y))
                        continue;
                    ++cosets;
                    if (!append_coset(y, a, rep))
                        return group;
                    grown = true;
                }
        }
    }

    const std::int64_t nelem = static_cast<std::int64_t>(group.elements.size());
    group.inverse.assign(static_cast<std::size_t>(nelem), 0);
    group.inverse[0] = 1;
    // The unit matrix is its own inverse, so both loops start at 2. An entry still 0 afterwards
    // means that no partner came within tol.
    for (std::int64_t e = 2; e <= nelem; ++e) {
        for (std::int64_t j = 2; j <= nelem; ++j)
            if (element_distance(matmul3(group.elements[static_cast<std::size_t>(e - 1)],
                                         group.elements[static_cast<std::size_t>(j - 1)]),
                                 unit_mat3) <= tol) {
                group.inverse[static_cast<std::size_t>(e - 1)] = j;
                break;
            }
        if (group.inverse[static_cast<std::size_t>(e - 1)] == 0) {
            const std::array<io::FmtValue, 1> values{io::FmtValue(" inversion problem ")};
            io::write_line(iout, io::list_directed(values));
            group.flag = 1;
            return group;
        }
    }

    if (print >= 2) {
        io::writef(iout, "(5X,9A8)", "      xx", "      yx", "      zx", "      xy", "      yy", "      zy", "      xz",
                   "      yz", "      zz");
        for (std::int64_t e = 1; e <= nelem; ++e) {
            const Mat3& m = group.elements[static_cast<std::size_t>(e - 1)];
            io::writef(iout, "(I4,1X,9F8.4)", e, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
        }
        io::writef(iout, "(/,' group element generation record',' (negative numbers correspond to generators) :')");
        std::vector<io::FmtValue> values;
        for (std::int64_t e = 1; e <= nelem; ++e) {
            values.emplace_back(static_cast<long long>(e));
            values.emplace_back(static_cast<long long>(group.left[static_cast<std::size_t>(e - 1)]));
            values.emplace_back(static_cast<long long>(group.right[static_cast<std::size_t>(e - 1)]));
        }
        for (const std::string& record : io::format_records("(6(2X,I3,'=',I3,'*',I3))", values))
            io::write_line(iout, record);
    }
    return group;
}

} // namespace zam
