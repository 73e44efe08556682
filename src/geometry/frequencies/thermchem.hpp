// Thermochemistry of the ideal gas of rigid rotors and harmonic oscillators:
// zero-point energy, translational, rotational and vibrational enthalpies
// and entropies over a grid of temperatures and pressures, with the masses,
// moments and axes of inertia, the rotational symmetry number and the kind
// of rotor. Every block goes to the output and then to the log.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

struct ThermoInput {
    std::int64_t natoms = 0;
    std::string_view group;                   // 4 characters
    std::span<const double> xyz;              // bohr
    std::span<const std::string> names;
    std::span<const double> masses;           // amu
    double temp = 298.18, tend = 0.0, tstep = 0.0;
    double pres = 1.0, pend = 0.0, pstep = 0.0;
    std::int64_t nneg = 0, nmodes = 0;
    std::span<const double> frequencies;      // nmodes, cm-1, the first nneg negative
};

// The rotational symmetry number of a point group (proper rotations only).
int rotational_symmetry_number(std::string_view group);

struct ThermoValues {
    double zpe = 0.0;                                 // kcal/mol
    double h_trans = 0.0, h_rot = 0.0, h_vib = 0.0, rt = 0.0;
    double s_trans = 0.0, s_rot = 0.0, s_vib = 0.0;   // cal/(mol K)
    double h_total = 0.0, s_total = 0.0;
    std::array<double, 3> moments{};                  // amu bohr^2, ascending
    std::array<double, 9> axes{};
    int sigma = 1;
    int rotor = 3;                                    // 1 spherical, 2 symmetric, 3 asymmetric top
};

// The quantities at one temperature (K) and pressure (atm).
ThermoValues thermo_values(const ThermoInput& in, double temp, double pres);

void thermchem(const ThermoInput& in);

} // namespace zam
