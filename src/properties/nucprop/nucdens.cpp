// Densities and field gradients at a nucleus by quadrature on its grid.
#include "properties/nucprop/nucprop.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "dft/aovalues.hpp"
#include "dft/atomgrid.hpp"
#include "dft/becke.hpp"
#include "dft/lebedev.hpp"
#include "properties/nucprop/nucgrid.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;
constexpr double pi = std::numbers::pi;

// Scales the default number of radial points with the row of the periodic table; the limits 2, 10,
// 18 and 36 are the closed-shell atoms, so neon still gets 1.0 and sodium 1.4.
double row_factor(std::int32_t z)
{
    if (z <= 2)
        return 0.6;
    if (z <= 10)
        return 1.0;
    if (z <= 18)
        return 1.4;
    if (z <= 36)
        return 1.8;
    return 2.4;
}

std::int32_t radial_count(std::int32_t requested, double fac, std::int32_t z)
{
    // A request of 1 or more is taken as it is, anything lower means the default, cut to an
    // integer: fac = 1 gives 50 points for carbon. The cap applies to both, since nucefgc sizes
    // its arrays by max_radial_shells.
    const std::int32_t n = requested >= 1 ? requested : std::int32_t(50.0 * fac * row_factor(z));
    return std::min(n, max_radial_shells);
}

// Work arrays of one point's basis values and orbital values.
class PointEval {
public:
    // Keeps a reference to the grid data, which must outlive the object. The buffers are reused
    // from point to point, so one object serves one point at a time: call values() or gradients()
    // first, then the orbital methods, which read what that call left behind.
    explicit PointEval(const NucGrid& g)
        : g_(g), v_(static_cast<std::size_t>(g.ncf)), grad_(static_cast<std::size_t>(3 * g.ncf)), dist_(static_cast<std::size_t>(g.natoms)),
          cellp_(static_cast<std::size_t>(g.natoms)), atlist_(static_cast<std::size_t>(g.natoms))
    {
    }

    void values(const double* p)
    {
        std::fill(v_.begin(), v_.end(), 0.0);
        AOVal(1, g_.ncs, g_.ncf, std::span<const double>(p, 3), g_.xyz, g_.factors, g_.basdat, g_.inx, cutoff(),
              g_.amin, v_);
    }
    void gradients(const double* p)
    {
        // Fills the function values as well as their gradients, so orbitals() may follow without a
        // call of values(). Both buffers are cleared so that nothing from the previous point
        // survives.
        std::fill(v_.begin(), v_.end(), 0.0);
        std::fill(grad_.begin(), grad_.end(), 0.0);
        AOGrad(1, g_.ncs, g_.ncf, std::span<const double>(p, 3), g_.xyz, g_.factors, g_.basdat, g_.inx, cutoff(),
               g_.amin, v_, grad_);
    }
    // psi_k for the set; returns sum psi_k^2.
    double orbitals(const OccupiedSet& s, std::vector<double>& psi) const
    {
        // The coefficients of one basis function for all orbitals lie side by side, hence the
        // outer loop over functions; a function that vanishes at the point skips its whole column.
        // The occupation is not applied here, callers multiply the returned sum by it.
        psi.assign(static_cast<std::size_t>(s.nocc), 0.0);
        for (i64 i = 0; i < g_.ncf; ++i) {
            const double phi = v_[std::size_t(i)];
            if (phi == 0.0)
                continue;
            const double* col = s.c.data() + i * s.nocc;
            for (i64 k = 0; k < s.nocc; ++k)
                psi[std::size_t(k)] += phi * col[k];
        }
        double sum = 0.0;
        for (const double x : psi)
            sum += x * x;
        return sum;
    }
    // grad psi_k, 3 per orbital.
    void orbital_gradients(const OccupiedSet& s, std::vector<double>& dpsi) const
    {
        // Valid only after gradients() for the same point, as values() leaves grad_ unchanged.
        // Both layouts keep x, y, z together: 3 i + d for functions, 3 k + d for orbitals.
        dpsi.assign(static_cast<std::size_t>(3 * s.nocc), 0.0);
        for (i64 i = 0; i < g_.ncf; ++i) {
            const double* col = s.c.data() + i * s.nocc;
            for (int d = 0; d < 3; ++d) {
                const double gd = grad_[std::size_t(3 * i + d)];
                if (gd == 0.0)
                    continue;
                for (i64 k = 0; k < s.nocc; ++k)
                    dpsi[std::size_t(3 * k + d)] += gd * col[k];
            }
        }
    }
    // Weight of the given centre (1-based, like iatom) in the partition of space at p. It touches
    // only its own scratch arrays, so it may stand before or after the basis evaluation.
    double becke(std::int32_t centre, const double* p)
    {
        double factor = 0.0;
        beckewtp(centre, p[0], p[1], p[2], g_.natoms, g_.xyz, g_.iatno, g_.rdist, g_.aij, dist_, cellp_, atlist_,
                 factor);
        return factor;
    }

private:
    // The density threshold as a positive exponent: a threshold of 1e-10 would give about 23.03.
    static double cutoff() { return -std::log(prop_density_threshold); }

    const NucGrid& g_;
    std::vector<double> v_, grad_, dist_, cellp_;
    std::vector<std::int32_t> atlist_;
};

// The field-gradient kernel at a nucleus B grows as d^-3. Next to a heavier
// neighbour a hydrogen's Becke cell is small, and the neighbour's cell keeps
// weight a few tenths of a bohr from the proton, where the neighbour's grid
// (a few hundred directions two bohr out) is far too coarse for the kernel:
// the hydrogen's tensor was off by 1e-4 au, by an amount that depended on how
// the bond lay against the angular grid and did not fall as the grids were
// refined. So for the tensor of a hydrogen or helium every other centre's
// weight is scaled by a switch that rises smoothly from 0 at B to 1 at half
// the distance to B's nearest neighbour, and B's own grid takes the rest: the
// weights still sum to one everywhere, and near B only B's grid, on which
// r^2 dr tames the kernel, sees it. A heavier atom's cell already reaches
// over that sphere, and its own tensor is dominated by its core.
double switch_radius(const NucGrid& g, std::size_t b)
{
    // A radius of zero switches the scheme off: switch_value then returns 1 at every distance and
    // the plain Becke weights remain.
    if (g.iatno[b] > 2)
        return 0.0;
    // rdist is used as a table of reciprocal distances, so the largest entry belongs to the
    // nearest atom and 0.5 / nearest is half its distance: 1.8 bohr is stored as 0.556 and gives
    // 0.9. The loop includes b itself, whose diagonal entry must therefore not exceed the others.
    double nearest = 0.0;
    for (std::int32_t k = 0; k < g.natoms; ++k)
        nearest = std::max(nearest, g.rdist[b * std::size_t(g.natoms) + std::size_t(k)]);
    // No neighbour at all, as for a single atom, and nothing to divide by.
    if (nearest <= 0.0)
        return 0.0;
    // Inside B's own radial grid, which stops at 20 Bragg radii.
    return std::min(0.5 / nearest, 10.0 * braggr(g.iatno[b]));
}

double switch_value(double radius, double d)
{
    // Also covers radius 0, which must not reach the division below.
    if (d >= radius)
        return 1.0;
    // Maps 0..radius onto -1..1 and applies the smoothing polynomial of the Becke scheme three
    // times. The result is 0 at the nucleus, about 0.012 at a quarter of the radius and 0.5 at
    // half of it. Near the nucleus it grows as d^8, which outweighs the d^-3 kernel, so the other
    // centres' contributions fade out there.
    const double x = 2.0 * d / radius - 1.0;
    const double g1 = 0.5 * x * (3.0 - x * x);
    const double g2 = 0.5 * g1 * (3.0 - g1 * g1);
    const double g3 = 0.5 * g2 * (3.0 - g2 * g2);
    return 0.5 * (1.0 + g3);
}

void print_value(std::int32_t level, std::string_view label, double value)
{
    if (level >= 3)
        io::writef(igetival("iout"), "(A,1X,F20.10)", std::string(label), value);
}

} // namespace

// Finds the density at the nucleus twice: directly from the orbitals at that point, and from
// integrals around it in which a Gaussian weight and its derivatives replace the delta function.
// Slot a of charge and spin takes the direct value, slot natoms + a the integrated one. One set
// means closed shell, and spin is then left untouched; with two sets the first is alpha.
void nucspin(std::int32_t iatom, const NucGrid& g, std::span<const OccupiedSet> sets, const PropGrid& grid,
             std::span<double> charge, std::span<double> spin)
{
    const bool open = sets.size() == 2;
    const int iout = igetival("iout");
    const std::size_t a = std::size_t(iatom - 1);
    const double ax = g.xyz[3 * a], ay = g.xyz[3 * a + 1], az = g.xyz[3 * a + 2];
    const std::int32_t z = g.iatno[a];
    const double thre = prop_density_threshold;
    PointEval eval(g);
    std::vector<double> psi, dpsi;

    // The density at the nucleus itself.
    const double centre[3] = {ax, ay, az};
    eval.values(centre);
    std::vector<double> delta(sets.size());
    for (std::size_t s = 0; s < sets.size(); ++s)
        delta[s] = sets[s].occupation * eval.orbitals(sets[s], psi);
    if (open && g.print_level >= 3) {
        print_value(g.print_level, " Charge density from Delta Function method:", delta[0] + delta[1]);
        print_value(g.print_level, "   Spin density from Delta Function method:", delta[0] - delta[1]);
    }

    const double scale = z <= 10 ? 1.0 : (z <= 18 ? 1.5 : 4.5);
    // Width of the Gaussian, shrinking with the nuclear charge; max() keeps a centre of number 0
    // from dividing by zero. With r0f = 1 carbon gets 1/6 and an outer radius of 2.5 bohr.
    const double cut = grid.r0f * scale / double(std::max(z, 1));
    const std::int32_t n = radial_count(grid.nrad, grid.fac, z);
    if (!open)
        io::flush_unit(iout);
    const double rmax = (z <= 10 ? 15.0 : 45.0) * cut;
    std::vector<double> r(static_cast<std::size_t>(n)), w(static_cast<std::size_t>(n));
    // The points lie strictly between 0 and rmax, so the divisions by ri below are defined. The
    // weights already contain 4 pi r^2.
    radgausl(n, 0.0, rmax, r, w);
    if (g.print_level >= 3) {
        io::writef(iout, "(A,I6)", std::string(" Radial Grid for atom: "), iatom);
        io::writef(iout, "(A,F12.6,A,F12.6)", std::string(" RMin: "), 0.0, std::string(" RMax: "), rmax);
        io::writef(iout, "(A,I6)", std::string(" Number of radial grid points: "), n);
        if (g.print_level >= 4)
            for (std::int32_t i = 0; i < n; ++i)
                io::writef(iout, "(I6,2F20.10)", i + 1, r[std::size_t(i)], w[std::size_t(i)]);
    }
    // An angular choice of 0 means set 4. lebedev_first holds 1-based starts and the entry after a
    // set ends it, so the range becomes first <= j < last.
    const std::int32_t set = grid.nang == 0 ? 4 : grid.nang;
    const std::int32_t first = lebedev_first[std::size_t(set - 1)] - 1, last = lebedev_first[std::size_t(set)] - 1;

    const std::int32_t lmax = grid.lmax;
    const i64 nylm = i64(lmax + 1) * (2 * lmax + 1);
    std::vector<double> ylm(static_cast<std::size_t>(nylm));
    std::vector<std::vector<double>> proj(sets.size());
    // ylmproj is called with a count of 0, so its symmetry test does not run and these characters
    // are not read.
    const std::vector<std::int32_t> no_characters(static_cast<std::size_t>(7 * 400), 1);
    // Radial sums per spin: U, D1, D2, D3, D4, L.
    std::vector<std::array<double, 6>> sums(sets.size(), std::array<double, 6>{});
    std::vector<double> s0(sets.size()), s1(sets.size()), rho(sets.size());
    std::vector<std::vector<double>> psis(sets.size());

    for (std::int32_t i = 0; i < n; ++i) {
        const double ri = r[std::size_t(i)];
        for (std::size_t s = 0; s < sets.size(); ++s) {
            // ylmproj adds to the projections, so they must start from zero on each shell.
            proj[s].assign(static_cast<std::size_t>(nylm * sets[s].nocc), 0.0);
            s0[s] = s1[s] = 0.0;
        }
        for (std::int32_t j = first; j < last; ++j) {
            const double ux = g.xang[std::size_t(3 * j)], uy = g.xang[std::size_t(3 * j + 1)],
                         uz = g.xang[std::size_t(3 * j + 2)];
            const double p[3] = {ax + ri * ux, ay + ri * uy, az + ri * uz};
            const double t = g.wang[std::size_t(j)] * eval.becke(iatom, p);
            eval.gradients(p);
            double total = 0.0;
            for (std::size_t s = 0; s < sets.size(); ++s) {
                rho[s] = sets[s].occupation * eval.orbitals(sets[s], psis[s]);
                total += rho[s];
            }
            // The test uses the sum over both spins, so alpha and beta are integrated over the
            // same points and their difference stays consistent.
            if (total < thre)
                continue;
            realylm(ux, uy, uz, lmax, ylm);
            double ct = 0.0, phi = 0.0;
            dirangles(ux, uy, uz, ct, phi);
            const double st = std::sqrt(std::max(0.0, 1.0 - ct * ct));
            // Unit vector from the nucleus to the point; its product with an orbital gradient is
            // the radial derivative.
            const double er[3] = {st * std::cos(phi), st * std::sin(phi), ct};
            for (std::size_t s = 0; s < sets.size(); ++s) {
                eval.orbital_gradients(sets[s], dpsi);
                s0[s] += rho[s] * t;
                ylmproj(sets[s].nocc, lmax, t, 0, {}, no_characters, ylm, psis[s], proj[s]);
                double radial = 0.0;
                for (std::int32_t k = 0; k < sets[s].nocc; ++k) {
                    const double d = er[0] * dpsi[std::size_t(3 * k)] + er[1] * dpsi[std::size_t(3 * k + 1)] +
                                     er[2] * dpsi[std::size_t(3 * k + 2)];
                    radial += d * d;
                }
                s1[s] += sets[s].occupation * radial * t;
            }
        }
        // With g = exp(-r^2 / cut^2), D1 + D2 + D3 is (g'''/4 + g''/r) times the density sum s0,
        // and D4 is -g' times the sum of squared radial derivatives s1; U uses g/r^2 and L uses
        // g/r^3. Another weight function would change all of these factors together.
        const double gw = std::exp(-ri * ri / (cut * cut)) * w[std::size_t(i)];
        const double a2 = cut * cut, a4 = a2 * a2, a6 = a4 * a2;
        for (std::size_t s = 0; s < sets.size(); ++s) {
            sums[s][0] += gw * s0[s] / (ri * ri);
            sums[s][1] += -(2.0 * ri * ri * ri / a6) * gw * s0[s];
            sums[s][2] += (7.0 * ri / a4) * gw * s0[s];
            sums[s][3] += (-2.0 / (a2 * ri)) * gw * s0[s];
            sums[s][4] += (2.0 * ri / a2) * gw * s1[s];
            double lsum = 0.0;
            // l = 0 is omitted because l(l + 1) makes it zero. The index must match the layout in
            // which ylmproj stores: harmonic times nocc, plus orbital.
            for (std::int32_t l = 1; l <= lmax; ++l)
                for (std::int32_t m = -l; m <= l; ++m) {
                    const i64 base = ylm_index(l, m, lmax) * sets[s].nocc;
                    for (std::int32_t k = 0; k < sets[s].nocc; ++k) {
                        const double o = proj[s][std::size_t(base + k)];
                        lsum += -double(l * (l + 1)) * o * o;
                    }
                }
            sums[s][5] += sets[s].occupation * lsum * gw / (ri * ri * ri);
        }
    }

    const double q = g.charges[a];
    // Parts of one combination of the spin sums (sign -1: alpha minus beta).
    const auto parts = [&](double sign) {
        std::array<double, 6> p{};
        for (std::size_t s = 0; s < sets.size(); ++s)
            for (int k = 0; k < 6; ++k)
                p[std::size_t(k)] += (s == 0 ? 1.0 : sign) * sums[s][std::size_t(k)];
        p[0] *= q;
        // The squared projection is a product of two angular averages and needs 4 pi for each; the
        // radial weight supplies only one of them.
        p[5] *= 4.0 * pi;
        return p;
    };
    // Returns the integrated density at every print level; only the listing of its parts depends
    // on the level.
    const auto report = [&](const std::array<double, 6>& p, std::string_view kind) -> double {
        const double d = p[1] + p[2] + p[3] + p[4];
        const double total = (p[0] + d + p[5]) / (2.0 * pi);
        const std::string k(kind);
        print_value(g.print_level, " U part " + k + " integral is", p[0]);
        print_value(g.print_level, " D1 part " + k + " integral is", p[1]);
        print_value(g.print_level, " D2 part " + k + " integral is", p[2]);
        print_value(g.print_level, " D3 part " + k + " integral is", p[3]);
        print_value(g.print_level, " D4 part " + k + " integral is", p[4]);
        print_value(g.print_level, " D part " + k + " integral is", d);
        print_value(g.print_level, " L part " + k + " integral is", p[5]);
        print_value(g.print_level, kind == "CHARGE" ? " Total charge density is" : " Total spin density is", total);
        return total;
    };
    const std::size_t na = std::size_t(g.natoms);
    charge[a] = open ? delta[0] + delta[1] : delta[0];
    charge[na + a] = report(parts(1.0), "CHARGE");
    if (open) {
        spin[a] = delta[0] - delta[1];
        spin[na + a] = report(parts(-1.0), "SPIN");
    }
}

// Integrates over the grid of one atom and adds the share of that grid to the tensor of each
// listed nucleus. A tensor is complete only after the call has been made once for every atom, and
// the array must be zero before the first. The nuclear term of iatom itself is subtracted in its
// own call, whether or not it is in the list.
void nucefgc(std::int32_t iatom, const NucGrid& g, std::span<const std::int32_t> list,
             std::span<const OccupiedSet> sets, const PropGrid& grid, std::span<double> tensors)
{
    const int iout = igetival("iout");
    const std::size_t a = std::size_t(iatom - 1);
    const double ax = g.xyz[3 * a], ay = g.xyz[3 * a + 1], az = g.xyz[3 * a + 2];
    const std::int32_t z = g.iatno[a];
    const std::int32_t n = radial_count(grid.nrad, grid.fac, z);
    double radius = braggr(z);
    const double limit = 20.0 * radius;
    std::vector<double> r(static_cast<std::size_t>(max_radial_shells)), w(static_cast<std::size_t>(max_radial_shells));
    radgridp(n, 0, z, radius, r, w);
    if (g.print_level >= 3) {
        io::writef(iout, "(A,I6)", std::string(" Radial Grid for atom: "), iatom);
        io::writef(iout, "(A,I6)", std::string(" Number of radial grid points: "), n);
        if (g.print_level >= 4)
            for (std::int32_t i = 0; i < n; ++i)
                io::writef(iout, "(I6,2F20.10)", i + 1, r[std::size_t(i)], w[std::size_t(i)]);
    }
    double r1 = 0.0, r2 = 0.0, r3 = 0.0;
    std::int32_t base = 0;
    radparp(z, braggr(z), grid.fac, r1, r2, r3, base);
    PointEval eval(g);
    std::vector<double> psi;
    std::vector<double> switches(list.size());
    for (std::size_t l = 0; l < list.size(); ++l)
        switches[l] = switch_radius(g, std::size_t(list[l] - 1));
    for (std::int32_t i = 0; i < n; ++i) {
        const double ri = r[std::size_t(i)];
        // Stopping at the first radius past the limit relies on the radii being in increasing
        // order.
        if (ri > limit)
            break;
        std::int32_t set = grid.nang;
        // The default angular set depends on the zone: base + 2 inside r1, base + 6 from r2 to r3,
        // base + 4 between r1 and r2 and again beyond r3. The clamp keeps the result within the
        // Lebedev table.
        if (set == 0)
            set = ri < r1 ? base + 2 : ((ri < r2 || ri > r3) ? base + 4 : base + 6);
        set = std::clamp(set, 1, lebedev_levels);
        const std::int32_t first = lebedev_first[std::size_t(set - 1)] - 1;
        const std::int32_t last = lebedev_first[std::size_t(set)] - 1;
        for (std::int32_t j = first; j < last; ++j) {
            const double p[3] = {ax + ri * g.xang[std::size_t(3 * j)], ay + ri * g.xang[std::size_t(3 * j + 1)],
                                 az + ri * g.xang[std::size_t(3 * j + 2)]};
            const double becke = eval.becke(iatom, p);
            eval.values(p);
            double rho = 0.0;
            for (const OccupiedSet& s : sets)
                rho += s.occupation * eval.orbitals(s, psi);
            // Skips the loop over nuclei where there is practically no density.
            if (rho < prop_density_threshold)
                continue;
            const double f = g.wang[std::size_t(j)] * w[std::size_t(i)] * rho;
            for (std::size_t l = 0; l < list.size(); ++l) {
                const std::size_t bb = std::size_t(list[l] - 1);
                const double dx = p[0] - g.xyz[3 * bb], dy = p[1] - g.xyz[3 * bb + 1], dz = p[2] - g.xyz[3 * bb + 2];
                const double d2 = dx * dx + dy * dy + dz * dz;
                const double d = std::sqrt(d2);
                const double s = switch_value(switches[l], d);
                // The grid's own nucleus takes what the switch removes from all centres, so the
                // weights still add up to one. With s = 0.25 and a Becke weight of 0.6 it gets
                // 0.15 + 0.75 = 0.9, and the others share 0.4 * 0.25 = 0.1.
                const double weight = bb == a ? becke * s + (1.0 - s) : becke * s;
                // Besides saving work, this keeps a point of another grid that falls exactly on a
                // switched nucleus, where s = 0 and d = 0, from a division by zero.
                if (weight == 0.0)
                    continue;
                const double f5 = weight * f / (d2 * d2 * d);
                // Nine doubles are reserved per atom; the first six take xx, xy, yy, xz, yz, zz,
                // and the other three are not touched here.
                double* tb = tensors.data() + 9 * bb;
                tb[0] += f5 * (3.0 * dx * dx - d2);
                tb[1] += f5 * dx * dy;
                tb[2] += f5 * (3.0 * dy * dy - d2);
                tb[3] += f5 * dx * dz;
                tb[4] += f5 * dy * dz;
                tb[5] += f5 * (3.0 * dz * dz - d2);
            }
        }
    }
    std::array<double, 6> nuclear{};
    for (std::int32_t k = 0; k < g.natoms; ++k) {
        // An atom exerts no field gradient on itself, and its distance of zero could not be
        // divided by.
        if (static_cast<std::size_t>(k) == a)
            continue;
        const std::size_t kk = std::size_t(k);
        const double dx = ax - g.xyz[3 * kk], dy = ay - g.xyz[3 * kk + 1], dz = az - g.xyz[3 * kk + 2];
        const double d2 = dx * dx + dy * dy + dz * dz;
        const double q5 = g.charges[kk] / (d2 * d2 * std::sqrt(d2));
        nuclear[0] += q5 * (3.0 * dx * dx - d2);
        nuclear[1] += q5 * dx * dy;
        nuclear[2] += q5 * (3.0 * dy * dy - d2);
        nuclear[3] += q5 * dx * dz;
        nuclear[4] += q5 * dy * dz;
        nuclear[5] += q5 * (3.0 * dz * dz - d2);
    }
    // Electrons and nuclei have opposite charge, so the nuclear sum enters with the opposite sign
    // to the density part.
    for (int k = 0; k < 6; ++k)
        tensors[9 * a + std::size_t(k)] -= nuclear[std::size_t(k)];
}

} // namespace zam
