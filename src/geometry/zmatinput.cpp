// MOPAC-style Z-matrix input and the placement of a centre from its
// internal coordinates (see zmatinput.hpp).
#include "geometry/zmatinput.hpp"

#include "core/constants.hpp"
#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "geometry/elementdata.hpp"
#include "geometry/optimizer/zmatfile.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace zam {

namespace {

constexpr std::string_view label = "readmopac";

// The centre lies at distance r from na, theta is the angle at na towards nb, and phi is the
// dihedral with nc. References are 1-based, and 0 means not given.
struct Placement {
    double r = 0.0;
    double theta = 0.0; // degrees
    double phi = 0.0; // degrees
    std::int64_t na = 0;
    std::int64_t nb = 0;
    std::int64_t nc = 0;
};

// The numbers after the symbol. Centre 2 needs r; centre 3 r, flag, theta,
// flag and either phi, flag, na, nb, nc or only na, nb, nc; later centres
// all nine. Anything that does not read as that stops the run, where a
// free-format read would take a flag or an angle for a reference.
Placement read_placement(std::string_view rest, std::int64_t centre)
{
    const std::vector<std::string> tokens = io::split_list(rest);
    const auto fail = [&] { fatalerr(1, label, "Problems reading geometry - check your input", centre, 0); };
    const auto real = [&](std::size_t k) {
        const std::optional<double> value = io::parse_real(tokens[k]);
        if (!value)
            fail();
        return *value;
    };
    const auto integer = [&](std::size_t k) {
        const std::optional<long long> value = io::parse_int(tokens[k]);
        if (!value)
            fail();
        return static_cast<std::int64_t>(*value);
    };
    Placement p;
    if (centre == 2) {
        if (tokens.empty())
            fail();
        p.r = real(0);
        return p;
    }
    // Exactly seven fields on the line of centre 3 mean that phi and its flag were left out. Any
    // other count there needs at least nine, as for later centres; fields after the ninth are not
    // looked at.
    const bool short_form = centre == 3 && tokens.size() == 7;
    if (!short_form && tokens.size() < 9)
        fail();
    p.r = real(0);
    // The flags are parsed only to prove that a number stands in their place; their values are
    // dropped.
    real(1);
    p.theta = real(2);
    real(3);
    std::size_t next = 4;
    if (!short_form) {
        p.phi = real(4);
        real(5);
        next = 6;
    }
    p.na = integer(next);
    p.nb = integer(next + 1);
    p.nc = integer(next + 2);
    return p;
}

} // namespace

// Works in a frame with C at the origin and the B->C direction along +z, where the new centre
// follows directly from r, theta and phi. The offset found there is then turned back and added to
// C.
std::array<double, 3> zmatcart(Vec3d a, Vec3d b, Vec3d c, double r, double theta, double phi)
{
    std::array<double, 3> u{};
    std::array<double, 3> v{};
    bondvec(b, a, u);
    bondvec(b, c, v);

    // The turn that takes the B->C direction onto +z.
    const double rho = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    std::array<double, 3> axis{1.0, 0.0, 0.0};
    double cosine = 1.0;
    double sine = 0.0;
    bool turned = true;
    if (rho >= 1.0e-8) {
        // The axis is v x z scaled to length 1, perpendicular to both directions. The cosine of
        // the turn is therefore v[2], and the maximum below keeps rounding from putting a tiny
        // negative number under the root.
        axis = {v[1] / rho, -v[0] / rho, 0.0};
        cosine = v[2];
        sine = std::sqrt(std::max(0.0, 1.0 - v[2] * v[2]));
    } else if (v[2] > 0.0) {
        // B->C already points along +z, so no turn is needed, and the axis could not be formed
        // with rho near 0.
        turned = false;
    } else {
        // B->C points along -z: a half turn about x, with cosine -1 and sine 0, brings it onto +z.
        cosine = -1.0;
    }
    if (turned)
        rotaxis(u, axis, cosine, sine);

    std::array<double, 3> p{};
    azimuth(u, r, theta, phi, p);
    // The same axis with the opposite sine undoes the first turn.
    if (turned)
        rotaxis(p, axis, cosine, -sine);
    return {c[0] + p[0], c[1] + p[1], c[2] + p[2]};
}

// Centres are numbered by their position in the local list xyz, so references count from the start
// of this Z-matrix even if the centre list already holds others. Only the centres added here are
// counted in the result.
std::int64_t readmopac(int unit, CentreList& centres)
{
    const double to_radians = std::atan(1.0) / 45.0;
    const std::int64_t first = centres.count();
    std::string line;
    // Input that ends within the three header lines gives 0 centres and no error.
    for (int k = 0; k < 3; ++k)
        if (!read_geom_line(unit, line, label))
            return 0;

    std::vector<std::array<double, 3>> xyz;
    while (read_geom_line(unit, line, label)) {
        const auto length = static_cast<std::size_t>(leftjust(line, static_cast<std::int64_t>(line.size())));
        line.replace(length, line.size() - length, line.size() - length, ' ');
        std::string symbol = line.substr(0, 2);
        const std::int32_t z = elemtable(symbol);
        if (z < 0) {
            // The line that ended the Z-matrix (often the next card)
            // belongs to whoever reads on.
            step_back(unit);
            break;
        }
        lowcase(symbol, 2);
        const auto k = static_cast<std::int64_t>(xyz.size()) + 1;
        // The first centre sits at the origin, and anything after its symbol is ignored. The
        // second goes on the z axis at distance r.
        const Placement p = k == 1 ? Placement{} : read_placement(std::string_view(line).substr(2), k);
        std::array<double, 3> position{};
        if (k == 2) {
            position = {0.0, 0.0, p.r};
        } else if (k == 3) {
            const double theta = p.theta * to_radians;
            position[0] = p.r * std::sin(theta);
            // Theta is measured at na, so the sign depends on which end that is. With centre 2 at
            // z = 1, r = 1 and theta = 120, na = 2 gives z = 1 + 0.5 = 1.5 and na = 1 gives z =
            // -0.5; x is 0.866 in both cases.
            if (p.na == 2 && p.nb == 1)
                position[2] = xyz[1][2] - p.r * std::cos(theta);
            else if (p.na == 1 && p.nb == 2)
                position[2] = p.r * std::cos(theta);
            else
                fatalerr(1, label, "incorrect connecting atoms for atom #3", p.na, p.nb);
        } else if (k >= 4) {
            // A reference must name a centre already placed, since its coordinates are read from
            // xyz at once. The three must also differ, because a repeated one leaves the angle or
            // the dihedral undefined.
            const auto valid = [&](std::int64_t ref) { return ref >= 1 && ref <= k - 1; };
            if (!valid(p.na) || !valid(p.nb) || !valid(p.nc) || p.na == p.nb || p.na == p.nc || p.nb == p.nc)
                fatalerr(1, label, "error in connectng atom definition at ", k, p.nc);
            const auto at = [&](std::int64_t ref) { return Vec3d(xyz[static_cast<std::size_t>(ref - 1)]); };
            // The order is reversed on purpose: na is the centre bonded to the new one and goes in
            // as C, nb as B and nc as A.
            position = zmatcart(at(p.nc), at(p.nb), at(p.na), p.r, p.theta * to_radians, p.phi * to_radians);
        }
        xyz.push_back(position);
        centres.add(static_cast<double>(z), position[0], position[1], position[2], symbol);
    }
    return centres.count() - first;
}

} // namespace zam

namespace zam {

// Passes the input through the job's Z-matrix file, so that ChkZMAT and RdZMAT do the parsing. The
// file must be written and closed before ChkZMAT looks for the matrix and supplies nz, which sizes
// everything after it.
std::int64_t readzmat(int unit, std::int64_t print_level, CentreList& centres, std::int64_t limit)
{
    constexpr std::string_view geometry_label = "GEOMETRY module";
    std::vector<std::string> lines;
    std::string line;
    std::string uncut;
    while (read_geom_line(unit, line, geometry_label, &uncut)) {
        if (line.find_first_not_of(" \t") == std::string::npos || ends_geometry(line))
            break;
        std::string copy = uncut;
        // Separators become blanks, so "R1=1.09" and "r1 1.09" both end up as "r1" and a value
        // after the change to lower case.
        for (char& c : copy)
            if (c == ',' || c == '=' || c == ':' || c == '\r')
                c = ' ';
        lowcase(copy, static_cast<std::int64_t>(copy.size()));
        copy.erase(0, copy.find_first_not_of(" \t"));
        copy.erase(copy.find_last_not_of(" \t") + 1);
        // The heading of the variables is replaced by a blank line, which marks the border between
        // centres and variables in the file.
        if (copy.starts_with("var"))
            copy = "  ";
        lines.push_back(copy);
        // Allows one line per centre, three variables for each and one dividing line: a limit of
        // 100 accepts 401 lines.
        if (static_cast<std::int64_t>(lines.size()) > limit + 3 * limit + 1)
            fatalerr(1, geometry_label, "Too many lines in Z-Matrix input; at most centres:", limit, 0);
    }
    step_back(unit);

    const int zunit = io::free_unit(40);
    try {
        io::open_unit(zunit, jobfile(".zmat"), io::Status::Renew);
        if (!lines.empty()) {
            io::write_line(zunit, "$zmatrix");
            for (const std::string& l : lines)
                io::write_line(zunit, l);
            io::write_line(zunit, "$end");
        }
        io::close_unit(zunit);
    } catch (const io::IoError& error) {
        fatalerr(1, geometry_label, error.what(), 0, 0);
    }

    std::int64_t nz = 0;
    int istat = 0;
    ChkZMAT(nz, istat);
    if (istat != 0)
        fatalerr(1, geometry_label, "Z-Matrix input style but no Z-Matrix found!", 0, 0);
    // The earlier test counts variable lines too and lets through far more than limit lines, so
    // the number of centres needs its own check.
    if (nz > limit)
        fatalerr(1, geometry_label, "Too many lines in Z-Matrix input; at most centres:", limit, 0);
    ZMatrix z;
    RdZMAT(nz, z);
    const int iout = igetival("iout");
    if (print_level > 2)
        PrZMAT(iout, z);
    const double angs = rgetrval("angs");
    const double torad = unitcon().pi / 180.0;
    // A copy is converted, so z keeps the values as read. The array holds nz lengths, then nz
    // angles, then nz dihedrals: with nz = 3 these are entries 0 to 2, 3 to 5 and 6 to 8.
    std::vector<double> geo(z.zgeo);
    for (std::int64_t i = 0; i < nz; ++i) {
        geo[static_cast<std::size_t>(i)] *= angs;
        geo[static_cast<std::size_t>(nz + i)] *= torad;
        geo[static_cast<std::size_t>(2 * nz + i)] *= torad;
    }
    std::vector<double> xc(static_cast<std::size_t>(3 * nz));
    if (ZtoCART(nz, geo, z.zconn, xc) != 0)
        fatalerr(1, geometry_label, "Z-Matrix gives no Cartesian geometry", 0, 0);
    std::vector<std::string> syms(static_cast<std::size_t>(nz));
    atomsyms(nz, z.zsymb, syms);
    if (print_level > 2) {
        io::writef(iout, "(/,4X,' Cartesian Coordinates in Z-Matrix Orientation')");
        printxyz(iout, 0, nz, syms, xc);
    }
    const std::int64_t first = centres.count();
    for (std::int64_t i = 0; i < nz; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // Dummies are dropped only now, because ZtoCART needs them as reference points for other
        // centres.
        if (zdummy(syms[k]))
            continue;
        std::string symbol = syms[k];
        std::int32_t charge = 0;
        GetAtNo(1, std::span<std::string>(&symbol, 1), std::span<std::int32_t>(&charge, 1));
        // The charge comes from the symbol worked out by atomsyms, while the name stored is the
        // label as given in the Z-matrix.
        centres.add(static_cast<double>(charge), xc[3 * k], xc[3 * k + 1], xc[3 * k + 2], z.zsymb[k]);
    }
    return centres.count() - first;
}

} // namespace zam
