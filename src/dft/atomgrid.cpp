// Radial shells, pruning and the assembly of one atom's grid.
#include "dft/atomgrid.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "dft/lebedev.hpp"
#include "dft/partition.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace zam {

namespace {

// Bragg radii in Angstrom, Z = 1..96.
constexpr std::array<double, 96> bragg_angstrom{
    0.25, 0.2,  1.45, 1.05, 0.85, 0.7,  0.65, 0.6,  0.5,  0.45, 1.8,  1.5,  1.25, 1.1,  1.0,  1.0,
    1.0,  0.95, 2.2,  1.8,  1.6,  1.4,  1.35, 1.4,  1.4,  1.4,  1.35, 1.35, 1.35, 1.35, 1.3,  1.25,
    1.15, 1.15, 1.15, 1.1,  2.35, 2.0,  1.8,  1.55, 1.45, 1.45, 1.35, 1.3,  1.35, 1.4,  1.6,  1.55,
    1.55, 1.45, 1.45, 1.4,  1.4,  1.35, 2.6,  2.15, 1.95, 1.85, 1.85, 1.85, 1.85, 1.85, 1.85, 1.8,
    1.75, 1.75, 1.75, 1.75, 1.75, 1.75, 1.75, 1.55, 1.45, 1.35, 1.35, 1.3,  1.35, 1.35, 1.35, 1.5,
    1.9,  1.6,  1.6,  1.9,  1.9,  1.9,  2.5,  2.15, 1.95, 1.8,  1.8,  1.75, 1.75, 1.75, 1.75, 1.75};

constexpr double bohr_per_angstrom = 1.88972599;

// Default radial count at quality factor q, before the cap of 400.
std::int32_t default_radial_count(std::int32_t z, double q)
{
    const double f = z <= 2 ? 0.6 : z <= 10 ? 1.0 : z <= 18 ? 1.4 : z <= 36 ? 1.8 : 2.4;
    return std::int32_t(50.0 * q * f);
}

// The shells of one atom's grid: their count and the radius beyond which
// they are dropped.
struct RadialExtent {
    std::int32_t count = 0;
    double limit = 0.0;
};

// A basis whose smallest exponent a_min (over all atoms) makes a_min R^2
// smaller than this, R the atom's Bragg radius, is diffuse for that atom:
// aug-cc-pVDZ's 0.0297 on hydrogen (R = 0.47 bohr) gives 0.0066. The plain
// sets stay above it on every atom, down to cc-pVQZ's 0.0899 on hydrogen
// (0.0201) and 6-31G*'s 0.161 (0.036).
constexpr double diffuse_spread = 0.02;
// A diffuse set's count holds the shells as close, against the width of its
// most diffuse function, as the factor's count holds them against a
// function of a R^2 = 0.05.
constexpr double compact_spread = 0.05;
// The shells go on to where that function's density has fallen to e^-30,
// but never beyond half the distance at which atoms leave the centre's
// partition, so that an atom left out lies farther from every point of the
// grid than the centre does (there the density has fallen to e^-21 for
// aug-cc-pVDZ's hydrogen, e^-18 for aug-cc-pVTZ's).
constexpr double density_decay = 30.0;

// The 20-radius limit and the count from the factor hold for a density
// that dies out within a few Bragg radii. A diffuse function puts its
// density where the shells lie far apart and beyond that limit, in the far
// cone of a hydrogen's Becke cell above all, which is integrated on the
// hydrogen's grid alone: the density there was dropped, and more of it the
// finer the grid. Far beyond R the shells of the Euler-Maclaurin mapping lie
// about 2 r^(3/2) / (R^(1/2) N) apart, so holding the spacing against the
// function's width 1/sqrt(2 a_min) takes N in proportion to
// (a_min R^2)^(-1/4). A given count stays as given.
RadialExtent radial_extent(std::int32_t given, std::int32_t from_factor, double bragg, double smallest_exponent)
{
    RadialExtent e{given > 0 ? given : from_factor, 20.0 * bragg};
    const double spread = smallest_exponent * bragg * bragg;
    if (!(smallest_exponent > 0.0) || spread >= diffuse_spread)
        return e;
    if (given <= 0 && from_factor > 0)
        e.count = std::int32_t(std::ceil(double(from_factor) * std::pow(compact_spread / spread, 0.25)));
    const double reach = std::min(std::sqrt(density_decay / (2.0 * smallest_exponent)),
                                  0.5 / partition::cutoff_inverse(bragg));
    e.limit = std::max(e.limit, reach);
    return e;
}

} // namespace

double braggr(std::int32_t z)
{
    if (z < 1)
        fatalerr(1, "braggr", "atomic number below 1 has no Bragg radius", z, 0);
    if (z > 96)
        return 3.3070204825;
    return bragg_angstrom[std::size_t(z - 1)] * bohr_per_angstrom;
}

double smallest_exponent(std::span<const double> amin)
{
    return amin.empty() ? 0.0 : *std::ranges::min_element(amin);
}

void radgridp(std::int32_t count, std::int32_t scheme, std::int32_t z, double& radius, std::span<double> r,
              std::span<double> w)
{
    constexpr double pi = std::numbers::pi;
    constexpr double four_pi = 4.0 * pi;
    if (scheme < 0 || scheme > 2)
        fatalerr(1, "radgridp", "radial grid scheme must be 0, 1 or 2", scheme, 0);
    const double n1 = double(count) + 1.0;
    switch (scheme) {
    case 0:
        for (std::int32_t i = 1; i <= count; ++i) {
            const double di = double(i), rest = n1 - di;
            const double ri = radius * di * di / (rest * rest);
            r[std::size_t(i - 1)] = ri;
            w[std::size_t(i - 1)] = four_pi * ri * ri * 2.0 * radius * di * n1 / (rest * rest * rest);
        }
        break;
    case 1: {
        if (z > 2)
            radius *= 0.5;
        for (std::int32_t i = 1; i <= count; ++i) {
            const double theta = pi * (n1 - double(i)) / n1;
            const double x = std::cos(theta);
            const double ri = radius * (1.0 + x) / (1.0 - x);
            r[std::size_t(i - 1)] = ri;
            w[std::size_t(i - 1)] = four_pi * ri * ri * (pi / n1) * std::sin(theta) * 2.0 * radius / ((1.0 - x) * (1.0 - x));
        }
        break;
    }
    default:
        for (std::int32_t i = 1; i <= count; ++i) {
            const double t = double(i) / n1, t3 = t * t * t;
            const double ri = -5.0 * std::log(1.0 - t3);
            r[std::size_t(i - 1)] = ri;
            w[std::size_t(i - 1)] = four_pi * ri * ri * 15.0 * t * t / ((1.0 - t3) * n1);
        }
        break;
    }
}

void radparp(std::int32_t z, double radius, double q, double& r_in, double& r_mid, double& r_out,
             std::int32_t& offset)
{
    if (q > 1.0) {
        if (z <= 2) {
            r_in = 0.25 * radius, r_mid = 0.75 * radius, r_out = 100.0 * radius, offset = 0;
        } else {
            r_in = 0.175 * radius, r_mid = 0.625 * radius, r_out = 100.0 * radius, offset = 1;
        }
    } else if (q == 1.0) {
        if (z <= 2) {
            r_in = 0.5 * radius, r_mid = radius, r_out = 7.5 * radius, offset = -1;
        } else {
            r_in = 0.25 * radius, r_mid = radius, r_out = 7.5 * radius, offset = 0;
        }
    } else if (z <= 2) {
        r_in = 0.7 * radius, r_mid = 100.0 * radius, r_out = 0.7 * radius, offset = -1;
    } else if (z <= 18) {
        r_in = 0.35 * radius, r_mid = 100.0 * radius, r_out = 0.35 * radius, offset = 0;
    } else {
        r_in = 0.25 * radius, r_mid = 0.75 * radius, r_out = 5.0 * radius, offset = -1;
    }
}

void atomgrid(std::int32_t natoms, std::span<const double> xyz, std::span<const std::int32_t> iatno,
              std::int32_t nrad, std::int32_t& nang, double factor, std::int32_t irad, std::span<double> dist,
              std::span<double> cellp, std::span<std::int32_t> atlist, std::span<const double> rdist,
              std::span<const double> aij, std::int32_t centre, std::span<const double> xang,
              std::span<const double> wang, std::int32_t& npts, std::span<double> points, std::span<double> weights,
              double smallest_exponent)
{
    npts = 0;
    if (nang < 0)
        fatalerr(1, "atomgrid", "negative angular grid level", nang, centre);
    if (nang > lebedev_levels)
        nang = lebedev_levels;
    if (centre < 1 || centre > natoms)
        fatalerr(1, "atomgrid", "centre atom outside the molecule", centre, natoms);
    const std::int32_t z = iatno[std::size_t(centre - 1)];
    if (z < 1)
        fatalerr(1, "atomgrid", "atomic number below 1 has no atomic grid", centre, z);
    if (irad < 0 || irad > 2)
        fatalerr(1, "atomgrid", "radial grid scheme must be 0, 1 or 2", irad, centre);

    const double bragg = braggr(z);
    const RadialExtent extent = radial_extent(nrad, default_radial_count(z, factor), bragg, smallest_exponent);
    std::int32_t nshell = extent.count;
    if (nshell > max_radial_shells)
        nshell = max_radial_shells;
    if (nshell < 0) {
        io::writef(igetival("iout"),
                   "('**WARNING** Atom ',I4,' has a Zero or Negative',' Nuclear Charge'/"
                   "' Taking 100 radial points for DFT Numerical Grid')",
                   centre);
        nshell = 100;
    }

    std::array<double, max_radial_shells> r{};
    std::array<double, max_radial_shells> w{};
    double mapping_radius = bragg;
    radgridp(nshell, irad, z, mapping_radius, r, w);

    double r_in = 0.0, r_mid = 0.0, r_out = 0.0;
    std::int32_t offset = 0;
    radparp(z, bragg, factor, r_in, r_mid, r_out, offset);

    std::int64_t centre_position = 0;
    const std::int64_t count =
        natoms == 1 ? 1
                    : partition::make_list(natoms, centre, partition::cutoff_inverse(bragg), rdist, atlist,
                                           centre_position);
    const double* c = xyz.data() + 3 * std::size_t(centre - 1);
    const double cx = c[0], cy = c[1], cz = c[2];
    const double r_limit = extent.limit;
    double* pts = points.data();
    double* wts = weights.data();
    std::int64_t n = 0;
    for (std::int32_t i = 0; i < nshell; ++i) {
        const double ri = r[std::size_t(i)];
        if (ri > r_limit)
            break;
        std::int32_t level = nang;
        if (level == 0) {
            level = ri < r_in ? offset + 2 : ri < r_mid ? offset + 4 : ri <= r_out ? offset + 6 : offset + 4;
        }
        const std::int32_t first = lebedev_first[std::size_t(level - 1)] - 1;
        const std::int32_t last = lebedev_first[std::size_t(level)] - 1;
        if (std::int64_t(weights.size()) < n + last - first || std::int64_t(points.size()) < 3 * (n + last - first))
            fatalerr(1, "atomgrid", "grid buffer too small for the atom's grid", centre, n + last - first);
        for (std::int32_t j = first; j < last; ++j) {
            const double* u = xang.data() + 3 * std::size_t(j);
            const double x = cx + ri * u[0], y = cy + ri * u[1], zz = cz + ri * u[2];
            const double s = count <= 1 ? 1.0
                                        : partition::factor(x, y, zz, natoms, xyz, rdist, aij, atlist, count,
                                                            centre_position, dist, cellp);
            pts[3 * n] = x;
            pts[3 * n + 1] = y;
            pts[3 * n + 2] = zz;
            wts[n] = w[std::size_t(i)] * wang[std::size_t(j)] * s;
            ++n;
        }
    }
    npts = std::int32_t(n);
}

} // namespace zam
