// Nuclear-table utilities (see nuctools.hpp).
#include "geometry/nuctools.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "geometry/elementdata.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <utility>

namespace zam {

namespace {

// Fills, checks and evaluates a 1-based nuclear table, with a few plain 3-vector helpers beside
// it. mknuctab writes the records from parallel arrays; nucrep, chk_charge_mult, chgmass and
// prnucang then read the first n of them, so the table has to be filled before they run. rdfixcol
// works earlier in the chain and appends deck lines to a CentreList instead. The vector helpers
// keep no state and take what they need as arguments. Bad input goes to fatalerr or
// fatalerr_remedy rather than coming back as a status.
constexpr std::string_view geometry_label = "GEOMETRY module";

double distance(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    const double dx = a[0] - b[0];
    const double dy = a[1] - b[1];
    const double dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool counts_electrons(const std::string& name)
{
    // The test is on lower-case letters. A bare "x" is a dummy too: index 1 of a one-letter
    // std::string is the terminator, which is not 'e'.
    return !(name[0] == 'x' && name[1] != 'e');
}

// The geometry card the values of the molecule stood on, and its line;
// an empty line when the last card read was another (a molecule from the
// job files).
std::pair<std::string_view, std::string> geometry_card_line()
{
    // The first card with a remembered line wins, geom before nucl. The fallback still names geom,
    // so that the remedy text has a card to point at when the line is empty.
    for (const std::string_view card : {"geom", "nucl"})
        if (std::string line = card_line_read(card); !line.empty())
            return {card, line};
    return {"geom", std::string()};
}

} // namespace

double nucrep(std::int64_t n, const NucTable& nuc)
{
    constexpr double tiny = 1.0e-10;
    double energy = 0.0;
    // Starting at 2 with j below i takes a pair once and leaves 0 for n of 0 or 1. Two unit
    // charges 2 bohr apart give 1 * 1 / 2 = 0.5 hartree.
    for (std::int64_t i = 2; i <= n; ++i) {
        const double zi = nuc.charge(i);
        if (std::abs(zi) < tiny)
            continue;
        const std::array<double, 3> ri = nuc.xyz(i);
        for (std::int64_t j = 1; j < i; ++j) {
            const double zj = nuc.charge(j);
            const double r = distance(ri, nuc.xyz(j));
            // Must come before the division: coinciding centres, such as a point charge placed on
            // an atom, would otherwise make the energy infinite.
            if (std::abs(zj) < tiny || r < tiny)
                continue;
            energy += zi * zj / r;
        }
    }
    return energy;
}

ElectronCounts chk_charge_mult(std::int64_t n, const NucTable& nuc, double charge, std::int64_t multiplicity)
{
    // A positive charge removes electrons: nuclear charges 8, 1 and 1 with charge 1 leave 9.
    double electrons = -charge;
    for (std::int64_t atom = 1; atom <= n; ++atom)
        if (counts_electrons(nuc.name(atom)))
            electrons += nuc.charge(atom);
    const double rounded = std::round(electrons);
    // Written as a negated comparison so that a NaN count is refused as well.
    if (!(std::abs(rounded - electrons) <= 1.0e-6))
        fatalerr_remedy(1, geometry_label,
                        fmt::format("Requested Charge Results in non-integer number of electrons: char={} leaves {} "
                                    "electrons",
                                    charge, electrons),
                        0, 0,
                        option_remedy("geom", "char", fmt::format("{}", charge),
                                      "a charge that leaves a whole number of electrons (a whole number for atoms "
                                      "of whole nuclear charges)"));
    // The message stays as scripts know it; the line under it names the
    // values and the deck line they stood on.
    const auto [card, line] = geometry_card_line();
    // Beyond the range of a named integer no molecule can be meant.
    if (std::abs(rounded) > 1.0e9)
        fatalerr_remedy(1, geometry_label, "Requested Charge/Multiplicity Impossible in this Molecule", 0, 0,
                        option_remedy(card, "char", fmt::format("{}", charge),
                                      fmt::format("the charge of the molecule (char={} leaves {} electrons)", charge,
                                                  electrons)));
    // The bound just above keeps this conversion defined and lets the counts below fit their
    // 32-bit fields.
    const auto count = static_cast<std::int64_t>(rounded);
    // The second test also catches a negative count, since multiplicity - 1 is at least 0 by then.
    // The third asks that the electrons left after the unpaired ones form pairs: 10 electrons with
    // multiplicity 2 leave 9 and are refused, with multiplicity 3 they leave 8.
    if (multiplicity < 1 || multiplicity - 1 > count || (count - (multiplicity - 1)) % 2 != 0) {
        // Every run reads the electron count, force-field runs too, so the
        // user needs the values that would be allowed.
        const std::string parity = count % 2 == 0 ? "odd (1, 3, ...)" : "even (2, 4, ...)";
        const std::string asked =
            line.empty() ? fmt::format("char={} mult={} now", charge, multiplicity)
                         : fmt::format("char={} mult={} now, from the deck line \"{}\"", charge, multiplicity, line);
        fatalerr_remedy(1, geometry_label, "Requested Charge/Multiplicity Impossible in this Molecule", 0, 0,
                        "The molecule has " + std::to_string(count) + " electrons: give the geometry card an " +
                            parity + " mult= (and char= if it is an ion); force-field runs need one too (" + asked +
                            ")");
    }
    // Nine electrons with multiplicity 2 give nalpha 5 and nbeta 4; ten with multiplicity 1 give 5
    // and 0. One electron with multiplicity 2 gives 1 and 0, so nbeta of 0 alone does not identify
    // a singlet.
    const std::int64_t unpaired = multiplicity - 1;
    const std::int64_t paired = (count - unpaired) / 2;
    ElectronCounts result;
    result.nalpha = static_cast<std::int32_t>(paired + unpaired);
    result.nbeta = multiplicity >= 2 ? static_cast<std::int32_t>(paired) : 0;
    return result;
}

void bondvec(Vec3d a, Vec3d b, OutVec3d result)
{
    // The difference is complete before result is written, so result may share storage with a or
    // b.
    const std::array<double, 3> d{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(r > 1.0e-6))
        fatalerr(1, "bondvec", "bondvec called with coinciding atoms", 0, 0);
    for (std::size_t k = 0; k < 3; ++k)
        result[k] = d[k] / r;
}

void crossv(Vec3d a, Vec3d b, OutVec3d c)
{
    const double x = a[1] * b[2] - a[2] * b[1];
    const double y = a[2] * b[0] - a[0] * b[2];
    const double z = a[0] * b[1] - a[1] * b[0];
    c[0] = x;
    c[1] = y;
    c[2] = z;
}

void rotaxis(OutVec3d point, Vec3d axis, double cosine, double sine)
{
    // Splits the point into its part along the axis, which stays, and the rest, which turns. The
    // axis must have unit length, or the projection is scaled wrongly. Turning (1,0,0) about z
    // with cosine 0 and sine 1 gives (0,1,0).
    const double along = axis[0] * point[0] + axis[1] * point[1] + axis[2] * point[2];
    std::array<double, 3> turn{};
    // Has to be taken before the loop, which overwrites point.
    crossv(axis, point, turn);
    for (std::size_t k = 0; k < 3; ++k) {
        const double p = along * axis[k];
        point[k] = p + (point[k] - p) * cosine + turn[k] * sine;
    }
}

void azimuth(Vec3d reference, double distance, double polar, double offset, OutVec3d result)
{
    const double x = reference[0];
    const double y = reference[1];
    if (!(std::sqrt(x * x + y * y) >= 1.0e-4))
        fatalerr(1, "azimuth", "vectors in azimuth are almost collinear", 0, 0);
    double phi = 0.0;
    // atan covers the right half plane only, hence pi is added for negative x: (-1,1) gives -pi/4
    // + pi = 3pi/4. With x near 0 the quotient is avoided and the sign of y decides; the check
    // above ensures that y is not also near 0.
    if (std::abs(x) > 1.0e-6) {
        phi = std::atan(y / x);
        if (x < 0.0)
            phi += std::numbers::pi;
    } else {
        phi = y > 0.0 ? std::numbers::pi / 2.0 : -std::numbers::pi / 2.0;
    }
    // The polar angle counts from the negative z axis: polar 0 puts the point at (0, 0,
    // -distance).
    const double radial = distance * std::sin(polar);
    result[0] = radial * std::cos(phi + offset);
    result[1] = radial * std::sin(phi + offset);
    result[2] = -distance * std::cos(polar);
}

void mknuctab(std::int64_t n, std::span<const std::string> names, std::span<const std::int32_t> atomic,
              std::span<const double> xyz, const NucTable& nuc)
{
    // The sign of n is tested first because a negative value would turn into a huge one in the
    // casts. Nothing is written until the sizes are known to fit.
    if (n < 0 || static_cast<std::size_t>(n) > names.size() || static_cast<std::size_t>(n) > atomic.size() ||
        static_cast<std::size_t>(3 * n) > xyz.size() || n > nuc.natoms())
        fatalerr(1, "mknuctab", "arrays shorter than the number of centres", n, nuc.natoms());
    for (std::int64_t k = 1; k <= n; ++k) {
        const auto i = static_cast<std::size_t>(k - 1);
        nuc.set_charge(k, static_cast<double>(atomic[i]));
        nuc.set_xyz(k, std::span<const double, 3>(xyz.subspan(3 * i, 3)));
        nuc.set_name(k, names[i]);
    }
}

std::int64_t rdfixcol(int unit, CentreList& centres)
{
    constexpr std::string_view label = "rdfixcol";
    // Centres already in the list are kept, and the return value leaves them out.
    const std::int64_t first = centres.count();
    std::string line;
    while (read_geom_line(unit, line, label)) {
        std::string head = line.substr(0, 2);
        // Lowered in a copy, so "N=" is accepted and the line itself keeps its case.
        lowcase(head, 2);
        if (head != "n=") {
            step_back(unit);
            break;
        }
        const std::int64_t centre = centres.count() + 1;
        std::array<double, 4> values{};
        for (std::size_t k = 0; k < values.size(); ++k) {
            // k = 0 is the charge at columns 11-20, and k = 1 to 3 are x, y and z up to column 50.
            const std::optional<double> value = io::read_real_field(std::string_view(line).substr(10 + 10 * k, 10), 6);
            if (!value)
                fatalerr(1, label, "Problems reading geometry - check your input", centre, 0);
            values[k] = *value;
        }
        centres.add(values[0], values[1], values[2], values[3], std::string_view(line).substr(2, 8));
    }
    return centres.count() - first;
}

void chgmass(std::int64_t n, const NucTable& nuc, std::span<double> masses)
{
    if (n < 0 || static_cast<std::size_t>(n) > masses.size())
        fatalerr(1, "chgmass", "mass array shorter than the number of centres", n, 0);
    for (std::int64_t k = 1; k <= n; ++k) {
        // Point charges may carry any value; those outside the table weigh nothing.
        const double charge = nuc.charge(k);
        const double whole = std::trunc(charge);
        // The range is tested on the truncated double before the cast, so huge or NaN charges get
        // 0 without an undefined conversion. A charge of 8.7 gets the weight of 8, and 103.9 still
        // counts as 103.
        masses[static_cast<std::size_t>(k - 1)] =
            (whole >= 0.0 && whole <= 103.0) ? atwtA(static_cast<std::int64_t>(whole)) : 0.0;
    }
}

double atwmass(std::int64_t z)
{
    // chgmass reads table A, so the two functions are not interchangeable.
    return atwtB(z);
}

void prnucang(std::int64_t n, const NucTable& nuc)
{
    const int iout = igetival("iout");
    // Coordinates are stored in bohr; `angs` is the bohr per angstrom and must be set before this
    // call.
    const double angs = rgetrval("angs");
    try {
        io::write_line(iout, " nuclear coordinates in Angstrom");
        for (std::int64_t k = 1; k <= n; ++k) {
            const std::array<double, 3> r = nuc.xyz(k);
            io::writef(iout, "(1X,I3,6X,A8,2X,3F10.6)", k, nuc.name(k), r[0] / angs, r[1] / angs, r[2] / angs);
        }
    } catch (const io::IoError& error) {
        fatalerr(1, "prnucang", error.what(), iout, 0);
    }
}

} // namespace zam
