// Physical constants and start-up defaults (see constants.hpp). Owns the
// unitcon and numcon data areas.
//
// Only the measured constants are literals (the 1986 CODATA set); the bohr
// radius, the hartree and every conversion factor derived from them are
// computed here, so that all of them stay consistent with one another.
#include "core/constants.hpp"

#include "core/params.hpp"

#include <cmath>

namespace zam {

UnitCon& unitcon()
{
    static UnitCon area{};
    return area;
}

NumCon& numcon()
{
    static NumCon area{};
    return area;
}

namespace {

constexpr double pi = 3.141592653589793;
constexpr double hbar = 1.05457266e-34;  // J s
constexpr double clight = 299792458.0;   // m/s
constexpr double enul = 1.60217733e-19;  // C
constexpr double emass = 9.1093897e-31;  // kg
constexpr double amu = 1.6605402e-27;    // kg
constexpr double eps0 = 8.854187816e-12; // F/m
constexpr double avog = 6.0221367e23;    // 1/mol
constexpr double bolt = 1.380658e-23;    // J/K

// a0 = 4 pi eps0 hbar^2 / (me e^2), in metres.
double bohr_radius(double pi_value, double eps0_value, double hbar_value, double me_value, double e_value)
{
    return 4.0 * pi_value * eps0_value * (hbar_value * hbar_value) / (me_value * (e_value * e_value));
}

// Eh = e^2 / (4 pi eps0 a0), in joules.
double hartree_energy(double pi_value, double eps0_value, double e_value, double a0)
{
    return (e_value * e_value) / (4.0 * pi_value * eps0_value * a0);
}

} // namespace

void defparms()
{
    const std::int32_t accu = igetival("accu");
    const double acc = std::pow(10.0, -double(accu));

    setrval("zero", 0.0);
    setrval("half", 0.5);
    setrval("one", 1.0);
    setrval("two", 2.0);
    setrval("tree", 3.0);
    setrval("four", 4.0);
    setrval("five", 5.0);
    setrval("ten", 10.0);
    setrval("10+6", 1.0e6);
    setrval("10-8", 1.0e-8);
    setrval("pi", pi);
    setrval("acc", acc);
    setrval("time", 1.0e7);

    const double a0 = bohr_radius(pi, eps0, hbar, emass, enul);
    const double eh = hartree_energy(pi, eps0, enul, a0);
    setrval("hbar", hbar);
    setrval("c   ", clight);
    setrval("enul", enul);
    setrval("me  ", emass);
    setrval("amu ", amu);
    setrval("eps0", eps0);
    setrval("avog", avog);
    setrval("bolt", bolt);
    setrval("angs", 1.0e-10 / a0);
    setrval("deby", 0.39342658);
    setrval("cbm", 1.17946332e29);
    setrval("ajou", 1.0e-18 / eh);
    setrval("evol", 0.036749309);
    setrval("kcal/mol", 4184.0 / (avog * eh));
    setrval("kJ/mol", 1000.0 / (avog * eh));
    setrval("dkel", bolt / eh);
    setrval("cmm1", 200.0 * pi * hbar * clight / eh);
    setrval("Hertz", 2.0 * pi * hbar / eh);

    // The threshold constants of the integral package (thrset with 1.0e-10)
    // are set by its intopt_defaults, which the start-up calls right after
    // this routine: the core does not depend on the integral package.

    setival("maxprice", 1);
    setival("ncache", 1);
    setival("iroute", 0);
    setival("chec", 0);
    setival("iprn", 0);
    setival("istat", 91);
    setival("gran", 20);
    setival("limxmem", 300000);
    setival("limblks", 0);
    setival("limpair", 150);
    setival("stab", 1);

    NumCon& area = numcon();
    area = NumCon{0.0, 0.5, 1.0, 2.0, 3.0, 4.0, 5.0, 10.0, 1.0e6, 1.0e-8, pi, acc, 91};
}

void setconst()
{
    UnitCon& area = unitcon();
    area.pi = pi;
    area.hbar = hbar;
    area.c_cms = clight * 100.0;
    area.enul = enul;
    area.me = emass;
    area.amu = amu;
    area.eps0 = eps0;
    area.avog = avog;
    area.bolt = bolt;
    area.kcal = 4184.0;
    area.rgas = 8.3144126;
    const double a0 = bohr_radius(area.pi, area.eps0, area.hbar, area.me, area.enul);
    area.angs = 1.0e-10 / a0;
    area.hartree = hartree_energy(area.pi, area.eps0, area.enul, a0);
}

} // namespace zam
