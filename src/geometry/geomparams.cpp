// Geometry parameters table (see geomparams.hpp). Centre numbers are 1-based.
#include "geometry/geomparams.hpp"

#include "core/params.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

using V3 = std::array<double, 3>;

// AngleDeg multiplies by this to get degrees and angle_line divides by it to get radians, so both
// printed columns of an angle stay consistent with each other.
constexpr double deg_per_rad = 57.29577951;

// Slot z - 1 holds the radius in angstrom, so z = 6 reads radius[5] = 0.75. A number below 1 takes
// the 0.30 of slot 1, and 19 and above share a flat 1.30, so the index never leaves the table.
double bond_radius(std::int64_t z)
{
    static constexpr std::array<double, 19> radius = {0.40, 0.30, 1.25, 0.97, 0.82, 0.75, 0.69, 0.66, 0.62, 0.40,
                                                      1.70, 1.60, 1.20, 1.05, 1.00, 1.00, 1.00, 1.00, 1.30};
    if (z < 1)
        return radius[1];
    return z >= 19 ? 1.30 : radius[static_cast<std::size_t>(z - 1)];
}

V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 cross(const V3& a, const V3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

V3 UnitCross(const V3& a, const V3& b)
{
    const V3 c = cross(a, b);
    const double len = std::sqrt(dot(c, c));
    // For nearly parallel vectors the length is too small to divide by. Multiplying by it instead
    // leaves a vector close to zero, so callers must not count on unit length here.
    const double scale = len > 0.0000001 ? 1.0 / len : len;
    return {c[0] * scale, c[1] * scale, c[2] * scale};
}

double AngleDeg(double c)
{
    // A cosine this close to zero would make the quotient below overflow or divide by zero, so the
    // right angle is returned directly.
    if (std::fabs(c) < 0.000001)
        return 90.0;
    // Rounding can push |c| just above 1 for collinear atoms; the max keeps the square root real,
    // and the angle becomes 0 or 180.
    double angle = std::atan(std::sqrt(std::max(0.0, 1.0 - c * c)) / c) * deg_per_rad;
    // atan returns a negative angle for a negative cosine, and the shift brings it into 90 to 180.
    // For c = -0.5 the quotient is -1.732, atan gives -60 degrees, and the result is 120.
    if (c < 0.0)
        angle += 180.0;
    return angle;
}

// Neither vector may have zero length, because the lengths form the divisor.
double cosine(const V3& a, const V3& b) { return dot(a, b) / std::sqrt(dot(a, a) * dot(b, b)); }

struct Bond {
    std::int64_t i, j; // i > j
    double length;     // angstrom
    // Cleared once the bond is printed under its element pair; what is still pending goes into the
    // list of remaining bonds.
    bool pending = true;
};

// Class of an element pair, 0..8 in print order, or -1.
int bond_class(std::int64_t zi, std::int64_t zj)
{
    if (zi == zj && zi >= 6 && zi <= 8)
        return static_cast<int>(zi - 6);
    const std::int64_t product = zi * zj;
    const std::int64_t difference = std::abs(zi - zj);
    struct Rule {
        std::int64_t product, difference;
    };
    // For positive numbers, product and difference together fix the unordered pair. A product of 6
    // with difference 5 is 1 and 6, while 2 and 3 give difference 1 and match nothing. The order
    // of the rules must follow the titles in GeomParams, since rule r becomes class 3 + r.
    static constexpr std::array<Rule, 6> rules = {Rule{6, 5}, {7, 6}, {8, 7}, {42, 1}, {48, 2}, {56, 1}};
    for (std::size_t r = 0; r < rules.size(); ++r)
        if (product == rules[r].product && difference == rules[r].difference)
            return static_cast<int>(3 + r);
    return -1;
}

} // namespace

void GeomParams(std::int64_t natoms, const NucTable& nuc)
{
    if (natoms < 2)
        return;
    const int iout = static_cast<int>(igetival("iout"));
    if (natoms > 500) {
        io::writef(iout, "(/,1X,'too many nuclei, geometry parameters are not calculated ',I5,/)", natoms);
        return;
    }
    io::writef(iout, "(/,20X,'** GEOMETRY PARAMETERS **',/)");
    const double angs = rgetrval("angs");
    // Slot 0 stays unused so that the 1-based centre numbers index directly.
    std::vector<V3> x(static_cast<std::size_t>(natoms + 1));
    std::vector<std::int64_t> z(static_cast<std::size_t>(natoms + 1));
    for (std::int64_t a = 1; a <= natoms; ++a) {
        const auto p = nuc.xyz(a);
        // Dividing by angs turns the stored coordinates into angstrom, the unit of the bond radii;
        // bond_line multiplies by it to recover the second column.
        x[static_cast<std::size_t>(a)] = {p[0] / angs, p[1] / angs, p[2] / angs};
        // Adding 0.5 before the cast rounds a positive charge to the nearest integer, so 5.9999
        // counts as 6 and not 5.
        z[static_cast<std::size_t>(a)] = static_cast<std::int64_t>(nuc.charge(a) + 0.5);
    }
    auto X = [&](std::int64_t a) -> const V3& { return x[static_cast<std::size_t>(a)]; };
    auto Z = [&](std::int64_t a) { return z[static_cast<std::size_t>(a)]; };

    std::vector<Bond> bonds;
    std::vector<std::vector<char>> bonded(static_cast<std::size_t>(natoms + 1),
                                          std::vector<char>(static_cast<std::size_t>(natoms + 1), 0));
    for (std::int64_t i = 2; i <= natoms; ++i)
        for (std::int64_t j = 1; j < i; ++j) {
            const V3 d = sub(X(i), X(j));
            const double r = std::sqrt(dot(d, d));
            // Two centres are bonded up to 1.25 times the sum of their radii. For two carbons that
            // is 1.25 * (0.75 + 0.75) = 1.875 angstrom.
            if (r <= 1.25 * (bond_radius(Z(i)) + bond_radius(Z(j)))) {
                bonds.push_back({i, j, r});
                bonded[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = 1;
                // The matrix is kept symmetric so that neighbours can be looked up in either
                // order. Its diagonal stays 0, so no centre is its own neighbour.
                bonded[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = 1;
            }
        }
    auto is_bonded = [&](std::int64_t a, std::int64_t b) {
        return bonded[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] != 0;
    };

    io::writef(iout, "(/,1X,'bond lengths in angstroms and bohrs',/)");
    constexpr std::size_t class_capacity = 10000;
    std::array<std::vector<std::size_t>, 9> classes;
    for (std::size_t b = 0; b < bonds.size(); ++b) {
        const int c = bond_class(Z(bonds[b].i), Z(bonds[b].j));
        if (c < 0)
            continue;
        if (classes[static_cast<std::size_t>(c)].size() >= class_capacity)
            return;
        // Indices into bonds are stored, not copies, so that the printing loop can clear pending
        // on the bond itself.
        classes[static_cast<std::size_t>(c)].push_back(b);
    }
    static constexpr std::array<const char*, 9> titles = {
        "========= Carbon-Carbon bonds =========", "======= Nitrogen-Nitrogen bonds =======",
        "========= Oxygen-Oxygen bonds =========", "======== Carbon-Hydrogen bonds ========",
        "======= Nitrogen-Hydrogen bonds =======", "======== Oxygen-Hydrogen bonds ========",
        "======== Nitrogen-Carbon bonds ========", "========= Oxygen-Carbon bonds =========",
        "======== Oxygen-Nitrogen bonds ========"};
    auto bond_line = [&](const Bond& b) { io::writef(iout, "(1X,2I5,2F14.7)", b.i, b.j, b.length, b.length * angs); };
    for (std::size_t c = 0; c < classes.size(); ++c) {
        if (classes[c].empty())
            continue;
        io::write_line(iout, std::string(" ") + titles[c]);
        // No accepted bond reaches 1000 angstrom: the largest radius, 1.70, allows at most 1.25 *
        // 3.40 = 4.25. The first bond therefore replaces both starting values.
        double shortest = 1000.0, longest = 0.0;
        for (std::size_t b : classes[c]) {
            bond_line(bonds[b]);
            bonds[b].pending = false;
            shortest = std::min(shortest, bonds[b].length);
            longest = std::max(longest, bonds[b].length);
        }
        io::writef(iout, "(' bond length (Ang): min.=',F7.4,' max.=',F7.4,/)", shortest, longest);
    }
    io::write_line(iout, " =========== Remaining bonds ===========");
    bool remaining = false;
    for (const Bond& b : bonds)
        if (b.pending) {
            bond_line(b);
            remaining = true;
        }
    if (!remaining) {
        io::write_line(iout, " ====== there are no other  bonds ======");
        io::write_line(iout, std::string(39, ' '));
    }
    if (natoms > 100)
        return;

    auto angle_line = [&](const std::string& head, double degrees) {
        io::write_line(iout, head + io::edit_f(degrees, 12, 4) + "  " + io::edit_f(degrees / deg_per_rad, 12, 6));
    };
    io::writef(iout, "(/,1X,'bond angles in degrees and radians ',/)");
    for (std::int64_t m = 1; m <= natoms; ++m)
        for (std::int64_t a = 1; a <= natoms; ++a) {
            if (a == m || !is_bonded(m, a))
                continue;
            // Starting at a + 1 lists each angle at m once. Neighbours 2, 5 and 7 give the pairs
            // 2-5, 2-7 and 5-7.
            for (std::int64_t c = a + 1; c <= natoms; ++c) {
                if (c == m || !is_bonded(m, c))
                    continue;
                angle_line(" " + io::edit_i(a, 5) + io::edit_i(m, 5) + io::edit_i(c, 5),
                           AngleDeg(cosine(sub(X(a), X(m)), sub(X(c), X(m)))));
            }
        }
    for (std::int64_t m = 1; m <= natoms; ++m)
        for (std::int64_t a = 1; a <= natoms; ++a) {
            if (a == m || !is_bonded(m, a))
                continue;
            for (std::int64_t b = 1; b <= natoms; ++b) {
                if (b == m || b == a || !is_bonded(m, b))
                    continue;
                // Each neighbour a is set against every pair b < c of the others, so three
                // neighbours give 3 lines and four give 4 * 3 = 12. The fixed order of b and c
                // also fixes the sign, because swapping them reverses the normal.
                for (std::int64_t c = b + 1; c <= natoms; ++c) {
                    if (c == m || c == a || !is_bonded(m, c))
                        continue;
                    const V3 normal = UnitCross(sub(X(b), X(m)), sub(X(c), X(m)));
                    const double between = AngleDeg(cosine(sub(X(a), X(m)), normal));
                    // The angle to the plane is the complement of the angle to its normal: a
                    // neighbour 70 degrees from the normal stands 20 degrees out of the plane, and
                    // one lying in it gives 0.
                    angle_line(" " + io::edit_i(a, 5) + " out of" + io::edit_i(b, 5) + io::edit_i(m, 5) +
                                   io::edit_i(c, 5) + " plane",
                               90.0 - between);
                }
            }
        }
    // Each bond serves once as the middle of the chain a-b-c-d, so a torsion is not repeated in
    // its reversed order.
    for (const Bond& mid : bonds) {
        const std::int64_t b = mid.i, c = mid.j;
        for (std::int64_t a = 1; a <= natoms; ++a) {
            if (a == c || !is_bonded(a, b))
                continue;
            for (std::int64_t d = 1; d <= natoms; ++d) {
                // Excluding d == a drops the chains that close on themselves in a three-membered
                // ring.
                if (d == b || d == a || !is_bonded(c, d))
                    continue;
                const V3 axis = sub(X(c), X(b));
                const V3 p = UnitCross(sub(X(a), X(b)), axis);
                const V3 q = UnitCross(sub(X(d), X(c)), axis);
                double torsion = AngleDeg(dot(p, q));
                // AngleDeg gives only 0 to 180; the sign comes from the turn from p to q about the
                // axis. With b at the origin, c at (0,0,1), a at (1,0,0) and d at (0,1,1), p is
                // (0,-1,0) and q is (1,0,0). Their cross product points along the axis, so the
                // torsion is +90; d at (0,-1,1) gives -90.
                if (dot(cross(p, q), axis) < 0.0)
                    torsion = -torsion;
                angle_line("     torsion  " + io::edit_i(a, 5) + io::edit_i(b, 5) + io::edit_i(c, 5) +
                               io::edit_i(d, 5),
                           torsion);
            }
        }
    }
}

} // namespace zam
