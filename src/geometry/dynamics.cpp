// Molecular dynamics (see dynamics.hpp).
#include "geometry/dynamics.hpp"

#include "core/clocks.hpp"
#include "core/constants.hpp"
#include "core/eigen.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/gradfile.hpp"

#include <array>
#include <limits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace zam {

namespace {

constexpr int traj_unit = 35;
constexpr int job_unit = 1;
constexpr std::string_view label = "DYNAMICS";

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// 20 au (0.48 fs) resolves the fastest vibration a molecule can have, the
// X-H stretch (period about 9 fs), with some twenty steps per period: the
// Verlet total energy of water at room temperature then holds to 1e-4 Eh.
// A step near the period (1000 au is 24 fs) throws a hydrogen out of its
// well in the first steps.
constexpr double default_step = 20.0;
// The ranges of the card's options. A step beyond 1000 au (24 fs) is longer
// than the vibrations of all but the heaviest molecules, and at 1e5 K
// (8.6 eV per mode) any molecule flies apart in its first steps; beyond
// these the run writes geometries no SCF can follow, up to coordinates that
// are not finite numbers.
constexpr double max_step = 1000.0;
constexpr double max_temperature = 1.0e5;
constexpr std::int64_t max_passes = 100000000;

// Module-wide run state, set on passes 0 and 1 and kept for the rest of the
// job.
struct DynaState {
    double dt = default_step;
    double t0 = 298.15;
    std::int64_t maxc = 100;
    std::int32_t seed = 0;
    std::vector<double> xprev; // x(t - dt)
};
DynaState& dyna_state()
{
    static DynaState state;
    return state;
}

void list_line(int unit, std::string_view text, std::int64_t value)
{
    const std::array<io::FmtValue, 2> items{io::FmtValue(text), io::FmtValue(value)};
    io::write_line(unit, io::list_directed(items));
}

void discard_card_line(int unit)
{
    std::string line;
    if (!io::read_line(unit, line))
        fatalerr(1, label, "Input deck ends at the dyna card", 0, 0);
}

// The dyna card's options, read on the first step. A value outside its
// range ends the run before the first step is written to <job>.coord.
void read_options(int unit)
{
    constexpr std::array<std::string_view, 4> words{"step", "temp", "maxc", "seed"};
    constexpr std::array<int, 4> types{11, 11, 1, 1};
    std::array<std::int64_t, 12> ival{};
    std::array<double, 12> rval{};
    std::array<std::string, 4> cval{};
    std::array<int, 4> found{};
    rval[0] = default_step;
    rval[3] = 298.15;
    ival[6] = 100;
    ival[9] = 0;
    readopt(unit, 4, words, types, ival, rval, cval, found);
    constexpr std::array<std::string_view, 4> ranges{
        "the time step must lie above 0 and at most 1000 au (24 fs)",
        "the temperature must lie in 0 to 100000 K",
        "the pass count must lie in 1 to 100000000",
        "the seed must lie in -2147483648 to 2147483647",
    };
    // A value that is not a number reads as 0, which for temp is a value of
    // its own: the shared checks refuse its text.
    DynaState& s = dyna_state();
    s.dt = checked_real_option(label, "dyna", "step", rval[0], cval[0], std::numeric_limits<double>::denorm_min(),
                               max_step, ranges[0]);
    s.t0 = checked_real_option(label, "dyna", "temp", rval[3], cval[1], 0.0, max_temperature, ranges[1]);
    s.maxc = checked_int_option(label, "dyna", "maxc", ival[6], cval[2], 1, max_passes, ranges[2]);
    s.seed = static_cast<std::int32_t>(
        checked_int_option(label, "dyna", "seed", ival[9], cval[3], INT32_MIN, INT32_MAX, ranges[3]));
}

// The options in force, so that a report shows the step it was made with.
void print_options(const DynaState& s)
{
    const int iout = igetival("iout");
    const double fs_per_au = 1.0e15 * unitcon().hbar / unitcon().hartree;
    io::writef(iout, "(/,' Molecular dynamics options')");
    io::writef(iout, "('   time step   step=',F12.4,' au =',F10.5,' fs')", s.dt, s.dt * fs_per_au);
    io::writef(iout, "('   temperature temp=',F12.4,' K')", s.t0);
    io::writef(iout, "('   passes      maxc=',I12)", s.maxc);
    if (s.seed == 0)
        io::writef(iout, "('   random seed seed=',I12,' (from the clock)',/)", s.seed);
    else
        io::writef(iout, "('   random seed seed=',I12,/)", s.seed);
}

double energy_of_control()
{
    io::open_unit(job_unit, jobfile(".control"), io::Status::Old);
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(job_unit, 7, "$energy", cntrl::real, ival, rval, cval);
    io::close_unit(job_unit);
    return rval;
}

std::array<double, 3> cross(const double* a, const double* b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// A uniform draw from (0, 1].
double uniform_open_zero()
{
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    return 1.0 - uniform(runtime_rng());
}

} // namespace

void mdverlet(std::int64_t natoms, double dt, std::span<const double> xold, std::span<const double> x,
              std::span<const double> accel, std::span<double> xnew)
{
    for (std::int64_t i = 0; i < 3 * natoms; ++i)
        xnew[at(i)] = 2.0 * x[at(i)] - xold[at(i)] + dt * dt * accel[at(i)];
}

double mdkin(std::int64_t natoms, std::span<const double> p1, std::span<const double> p2,
             std::span<const double> masses, double dt, double massfac)
{
    double sum = 0.0;
    for (std::int64_t i = 0; i < natoms; ++i)
        for (std::int64_t k = 0; k < 3; ++k) {
            const double d = p1[at(3 * i + k)] - p2[at(3 * i + k)];
            sum += masses[at(i)] * d * d;
        }
    return massfac * 0.125 * sum / (dt * dt);
}

std::int64_t mdginv(std::int64_t n, std::span<double> a, double tol, double& product)
{
    std::vector<double> values(at(n)), vectors(at(n * n));
    symdiag(n, n, a, values, vectors);
    std::int64_t count = 0;
    product = 1.0;
    for (double& l : values)
        if (std::fabs(l) > 100.0 * tol) {
            product *= l;
            l = 1.0 / l;
            ++count;
        }
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < n; ++j) {
            double s = 0.0;
            for (std::int64_t k = 0; k < n; ++k)
                s += vectors[at(i + k * n)] * values[at(k)] * vectors[at(j + k * n)];
            a[at(i + j * n)] = s;
        }
    return count;
}

void mdinit(std::int64_t natoms, double dt, std::span<const double> x, std::span<const double> masses, double t0,
            std::span<double> xnew, std::span<const double> accel, std::int32_t& seed)
{
    const int iout = igetival("iout");
    if (seed == 0) {
        seed = static_cast<std::int32_t>(100.0 * walltime());
        list_line(iout, "Random seed = ", seed);
    }
    randseed(seed);
    const double massfac = unitcon().amu / unitcon().me;
    const std::size_t n3 = at(3 * natoms);
    std::vector<double> d(n3);
    double total = 0.0;
    std::array<double, 3> com{}, mean{};
    for (std::int64_t i = 0; i < natoms; ++i) {
        const double m = masses[at(i)];
        total += m;
        for (std::int64_t k = 0; k < 3; ++k) {
            com[at(k)] += m * x[at(3 * i + k)];
            const double u1 = uniform_open_zero();
            const double u2 = uniform_open_zero();
            d[at(3 * i + k)] = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
            mean[at(k)] += m * d[at(3 * i + k)];
        }
    }
    for (std::int64_t k = 0; k < 3; ++k) {
        com[at(k)] /= total;
        mean[at(k)] /= total;
    }
    std::vector<double> r(n3);
    for (std::int64_t i = 0; i < natoms; ++i)
        for (std::int64_t k = 0; k < 3; ++k) {
            d[at(3 * i + k)] -= mean[at(k)];
            r[at(3 * i + k)] = x[at(3 * i + k)] - com[at(k)];
        }
    std::array<double, 9> inertia{};
    std::array<double, 3> angular{};
    for (std::int64_t i = 0; i < natoms; ++i) {
        const double m = masses[at(i)];
        const double* ri = &r[at(3 * i)];
        const double r2 = ri[0] * ri[0] + ri[1] * ri[1] + ri[2] * ri[2];
        for (std::int64_t p = 0; p < 3; ++p)
            for (std::int64_t q = 0; q < 3; ++q)
                inertia[at(p + 3 * q)] += m * ((p == q ? r2 : 0.0) - ri[p] * ri[q]);
        const std::array<double, 3> l = cross(ri, &d[at(3 * i)]);
        for (std::int64_t k = 0; k < 3; ++k)
            angular[at(k)] += m * l[at(k)];
    }
    // omega = I^-1 L over the rotations the molecule has (a linear molecule
    // keeps its vanishing moment un-inverted).
    double product = 0.0;
    const std::int64_t nrot = mdginv(3, inertia, 1.0e-4, product);
    std::array<double, 3> omega{};
    for (std::int64_t p = 0; p < 3; ++p)
        for (std::int64_t q = 0; q < 3; ++q)
            omega[at(p)] += inertia[at(p + 3 * q)] * angular[at(q)];
    for (std::int64_t i = 0; i < natoms; ++i) {
        const std::array<double, 3> v = cross(&r[at(3 * i)], omega.data());
        for (std::int64_t k = 0; k < 3; ++k)
            d[at(3 * i + k)] += v[at(k)];
    }
    double ek = 0.0;
    for (std::int64_t i = 0; i < natoms; ++i)
        for (std::int64_t k = 0; k < 3; ++k)
            ek += masses[at(i)] * d[at(3 * i + k)] * d[at(3 * i + k)];
    ek *= 0.5 * massfac / (dt * dt);
    const std::int64_t f = 3 * natoms - 3 - nrot;
    // Without free degrees of freedom (one atom) there is no velocity scale:
    // the run starts at rest.
    double scale = 0.0;
    if (f > 0 && ek > 0.0)
        scale = std::sqrt(unitcon().bolt * t0 / ((1.0e-18 / rgetrval("ajou")) * ek / static_cast<double>(f)));
    double ekin = 0.0;
    for (std::int64_t i = 0; i < natoms; ++i)
        for (std::int64_t k = 0; k < 3; ++k) {
            const std::size_t j = at(3 * i + k);
            xnew[j] = x[j] + scale * d[j] + 0.5 * accel[j] * dt * dt;
            ekin += masses[at(i)] * (xnew[j] - x[j]) * (xnew[j] - x[j]);
        }
    ekin *= 0.5 * massfac / (dt * dt);
    const std::array<io::FmtValue, 2> items{io::FmtValue("Initial kinetic energy="), io::FmtValue(ekin)};
    io::write_line(iout, io::list_directed(items));
}

void mdtraj(std::int64_t natoms, std::int64_t n, int unit, std::span<const std::string> names,
            std::span<const double> xyz)
{
    io::writef(unit, "('Dynamics step: ',I8)", n);
    for (std::int64_t i = 0; i < natoms; ++i)
        io::writef(unit, "(A8,2X,3F15.7)", names[at(i)], xyz[at(3 * i)], xyz[at(3 * i + 1)], xyz[at(3 * i + 2)]);
}

bool dynamain(int unit, std::int64_t npass, std::int64_t natoms)
{
    const int iout = igetival("iout");
    list_line(iout, "Dynamics program, step=", npass);
    setival("isumscf", 1);
    DynaState& s = dyna_state();
    if (npass == 0) {
        std::remove(jobfile(".trajec").c_str());
        io::open_unit(traj_unit, jobfile(".trajec"), io::Status::Replace);
        s = DynaState{};
        discard_card_line(unit);
        return false;
    }
    const std::size_t n3 = at(3 * natoms);
    std::vector<std::string> names(at(natoms), std::string(8, ' '));
    std::vector<double> x(n3), charges(at(natoms)), masses(at(natoms)), g(n3), xnew(n3);
    std::vector<std::int64_t> boundaries(2, 0);
    io::open_unit(job_unit, jobfile(".coord"), io::Status::Old);
    RdCoordF(job_unit, natoms, names, x, -1, boundaries, charges, masses);
    io::close_unit(job_unit);
    list_line(iout, "dynamain cycle=", npass);
    io::write_line(iout, " ");
    RdGRAD(natoms, g, "keep");

    for (std::int64_t i = 0; i < natoms; ++i)
        if (!(masses[at(i)] > 0.0))
            fatalerr(4, label, "Dynamics needs a positive mass for every atom", i + 1, 0);
    const double massfac = unitcon().amu / unitcon().me;
    std::vector<double> accel(n3);
    for (std::int64_t i = 0; i < natoms; ++i)
        for (std::int64_t k = 0; k < 3; ++k)
            accel[at(3 * i + k)] = g[at(3 * i + k)] / (massfac * masses[at(i)]);

    bool finished = false;
    const std::vector<std::int64_t> one_molecule{0, natoms};
    if (npass == 1) {
        read_options(unit);
        print_options(s);
        std::int32_t seed = s.seed;
        mdinit(natoms, s.dt, x, masses, s.t0, xnew, accel, seed);
        WrCoord(natoms, names, xnew, 1, one_molecule, charges, masses);
    } else {
        discard_card_line(unit);
        if (s.xprev.size() != n3)
            fatalerr(5, label, "Dynamics run state lost between passes", 0, 0);
        mdverlet(natoms, s.dt, s.xprev, x, accel, xnew);
        WrCoord(natoms, names, xnew, 1, one_molecule, charges, masses);
        const double t = mdkin(natoms, xnew, s.xprev, masses, s.dt, massfac);
        const double v = energy_of_control();
        io::writef(iout, "('T,V,Etot=',3F16.7)", t, v, t + v);
        if (npass >= s.maxc)
            finished = true;
    }
    s.xprev = x;
    mdtraj(natoms, npass, traj_unit, names, xnew);
    if (finished)
        io::close_unit(traj_unit);
    return finished;
}

} // namespace zam
