// Physical constants and start-up defaults: the small numbers, physical
// constants and conversion factors as named reals, the integer defaults of
// the integral package as named integers, and the two constant data areas
// that numerical code reads directly.
//
// Start-up order: initvals, matreset, the cpu-card defaults (which store
// `accu`), defparms, then intopt_defaults of the integral package (which
// copies the integer defaults into its option data and sets the threshold
// constants), then setconst.
#pragma once

#include <cstdint>

namespace zam {

// Unit-conversion data area `unitcon` (module-wide), filled by setconst.
struct UnitCon {
    double pi;      // the double nearest pi
    double angs;    // bohr per angstrom, 1e-10 m / a0
    double hbar;    // J s
    double c_cms;   // speed of light, cm/s
    double enul;    // elementary charge, C
    double me;      // electron mass, kg
    double amu;     // atomic mass unit, kg
    double eps0;    // F/m
    double avog;    // 1/mol
    double bolt;    // J/K
    double hartree; // J, e^2 / (4 pi eps0 a0)
    double kcal;    // J per kcal
    double rgas;    // J/(mol K)
};

UnitCon& unitcon();

// Numeric-constant data area `numcon` (module-wide), filled by defparms with
// the values of the named reals of the same meaning.
struct NumCon {
    double zero;
    double half;
    double one;
    double two;
    double tree;
    double four;
    double five;
    double ten;
    double ten_p6; // "10+6"
    double ten_m8; // "10-8"
    double pi;
    double acc; // 10^-accu
    std::int32_t istat;
};

NumCon& numcon();

// Stores the named reals and integers of the start-up and fills numcon; needs
// the named integer `accu`.
void defparms();
// Fills unitcon.
void setconst();

} // namespace zam
