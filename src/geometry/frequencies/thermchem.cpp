// Thermochemistry (see thermchem.hpp).
#include "geometry/frequencies/thermchem.hpp"

#include "core/constants.hpp"
#include "core/errors.hpp"
#include "core/lapack.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "geometry/frequencies/vibfreq.hpp"

#include <cctype>
#include <cmath>

namespace zam {

namespace {

// Computes enthalpy and entropy of an ideal gas of rigid, harmonic molecules from masses,
// geometry, point group and vibrational frequencies. thermchem walks a grid of temperatures and
// pressures, calls thermo_values for each point and prints the result to two output units.
// thermo_values adds up vibrational, translational and rotational parts; the rotational one
// depends on the principal moments and on the symmetry number read from the group name. No state
// is kept between points.
std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

constexpr double kcal = 4184.0;
constexpr double gas_constant = 8.3144126; // J/(mol K), as the tables were made with
constexpr double pascal_per_atm = 101317.0;
// Moments (amu bohr^2) below this count as zero: the axis of a linear
// molecule, all three for an atom.
constexpr double moment_zero = 1.0e-5;

// The blank in fourth place is part of the comparison, so an unpadded three-letter name gives
// false; thermo_values then relies on the smallest moment.
bool linear_name(std::string_view group)
{
    return group.substr(0, 4) == "c*v " || group.substr(0, 4) == "d*h ";
}

void write_block(int unit, const ThermoInput& in, const ThermoValues& v)
{
    for (std::int64_t a = 0; a < in.natoms; ++a)
        io::writef(unit, "(2X,' Atom ',I4,' Element ',A2,' Has Mass ',F10.5)", a + 1, in.names[at(a)].substr(0, 2),
                   in.masses[at(a)]);
    double mass = 0.0;
    for (std::int64_t a = 0; a < in.natoms; ++a)
        mass += in.masses[at(a)];
    io::writef(unit, "(2X,' Molecular Mass: ',F12.6,' amu')", mass);
    io::writef(unit, "(2X,' Principal axes and moments of inertia in',' atomic units:',/,2X,"
                     "'                          1           2           3')");
    io::writef(unit, "(2X,'  Eigenvalues --   ',3F12.5)", v.moments[0], v.moments[1], v.moments[2]);
    // Each printed line is one Cartesian component across the three axes, as the eigenvectors are
    // stored by columns.
    for (int q = 0; q < 3; ++q)
        io::writef(unit, "(10X,A1,10X,3F12.5)", std::string(1, "XYZ"[q]), v.axes[at(q)], v.axes[at(3 + q)],
                   v.axes[at(6 + q)]);
    io::writef(unit, "(2X,' Rotational Symmetry Number is ',I3)", v.sigma);
    if (v.rotor == 1)
        io::writef(unit, "(2X,' The Molecule is a Spherical Top')");
    else if (v.rotor == 2)
        io::writef(unit, "(2X,' The Molecule is a Symmetric Top')");
    else
        io::writef(unit, "(2X,' The Molecule is an Asymmetric Top')");
    io::writef(unit, "(2X,' Translational Enthalpy: ',F12.3,' kcal/mol')", v.h_trans);
    io::writef(unit, "(2X,' Rotational Enthalpy:    ',F12.3,' kcal/mol')", v.h_rot);
    io::writef(unit, "(2X,' Vibrational Enthalpy:   ',F12.3,' kcal/mol')", v.h_vib);
    io::writef(unit, "(2X,' gas constant (RT):      ',F12.3,' kcal/mol')", v.rt);
    io::writef(unit, "(2X,' Translational Entropy:  ',F12.3,'  cal/mol.K')", v.s_trans);
    io::writef(unit, "(2X,' Rotational Entropy:     ',F12.3,'  cal/mol.K')", v.s_rot);
    io::writef(unit, "(2X,' Vibrational Entropy:    ',F12.3,'  cal/mol.K',/)", v.s_vib);
    io::writef(unit, "(2X,' Total Enthalpy:         ',F12.3,' kcal/mol')", v.h_total);
    io::writef(unit, "(2X,' Total Entropy:          ',F12.3,'  cal/mol.K')", v.s_total);
}

void write_head(int unit, const ThermoInput& in, double zpe)
{
    io::writef(unit, "(2X,' This Molecule has ',I2,' Imaginary Frequencies')", in.nneg);
    io::writef(unit, "(2X,' Zero point vibrational energy: ',F12.3,' kcal/mol',/)", zpe);
}

} // namespace

// Number of proper rotations of the group, read from its lower-case name; a name with an unknown
// first letter gives 1.
int rotational_symmetry_number(std::string_view group)
{
    // Padding to four characters lets short names be indexed up to g[2] and compared with the
    // blank-padded linear groups.
    const std::string g = std::string(group.substr(0, 4)) + std::string(4 - std::min<std::size_t>(4, group.size()), ' ');
    if (g == "c*v ")
        return 1;
    if (g == "d*h ")
        return 2;
    int n = 0;
    // Reads an axis order of one or two digits: c2v gives 2, and c10v gives 10 * 1 + 0 = 10.
    if (g[1] >= '1' && g[1] <= '9') {
        n = g[1] - '0';
        if (std::isdigit(static_cast<unsigned char>(g[2])) != 0)
            n = 10 * n + (g[2] - '0');
    }
    if (n == 0 && g[0] == 'c' && (g[1] == 's' || g[1] == 'h' || g[1] == 'i'))
        n = 1; // cs and ci hold the identity as their only proper rotation
    switch (g[0]) {
    case 'c':
        return n;
    case 'd':
        // The n twofold axes across the main one double the count: d3h gives 6.
        return 2 * n;
    case 's':
        // The proper rotations of S_n (n even) form C_(n/2).
        return std::max(n / 2, 1);
    case 't':
        return 12;
    case 'o':
        return 24;
    case 'i':
        return 60;
    default:
        return 1;
    }
}

// All quantities for one temperature and pressure, both of which must be positive. Energies come
// out in kcal/mol, entropies in cal/(mol K).
ThermoValues thermo_values(const ThermoInput& in, double temp, double pres)
{
    const UnitCon& u = unitcon();
    const double h = 2.0 * u.pi * u.hbar;
    const double kt = u.bolt * temp;
    const double r = gas_constant;
    ThermoValues v;
    double sum = 0.0;
    // The first nneg entries are skipped as imaginary modes, so the list must have them in front.
    for (std::int64_t j = in.nneg; j < in.nmodes; ++j)
        sum += in.frequencies[at(j)];
    // Half a quantum per mode; c_cms turns the wavenumbers into frequencies and avog makes it a
    // molar value.
    v.zpe = 0.5 * h * u.c_cms * u.avog * sum / kcal;
    v.rt = r * temp / kcal;

    double ev = 0.0, sv = 0.0;
    for (std::int64_t j = in.nneg; j < in.nmodes; ++j) {
        const double nu = in.frequencies[at(j)];
        // The quantum of the mode in units of kT. It must not be zero, since the sums below divide
        // by exp(x) - 1.
        const double x = h / kt * nu * u.c_cms;
        ev += nu * u.c_cms / (std::exp(x) - 1.0);
        // For x = 1 the terms are 0.582 and 0.459, together 1.041, or about 2.07 cal/(mol K).
        sv += x / (std::exp(x) - 1.0) - std::log(1.0 - 1.0 / std::exp(x));
    }
    v.s_vib = sv * 1000.0 * r / kcal;
    // The zero point energy is included here, so the total enthalpy below must not add it again.
    v.h_vib = ev * h * u.avog / kcal + v.zpe;

    double mass = 0.0;
    for (std::int64_t k = 0; k < in.natoms; ++k)
        mass += in.masses[at(k)];
    // The inverse square of the thermal wavelength; its power 1.5 times kT over the pressure is
    // the translational partition function per molecule.
    const double q = 2.0 * u.pi * mass * u.amu * kt / (h * h);
    v.s_trans = (std::log(std::pow(q, 1.5) * kt / (pres * pascal_per_atm)) + 2.5) * r * 1000.0 / kcal;
    v.h_trans = 1.5 * r * temp / kcal;

    std::array<double, 9> t =
        inertia_tensor(in.natoms, in.masses, in.xyz, centre_of_mass(in.natoms, in.masses, in.xyz));
    std::array<double, 9> work{};
    // dsyev overwrites t with the eigenvectors and returns the moments in ascending order, which
    // the rotor and linearity tests rely on. A nonzero result means it failed.
    if (la::dsyev('V', 'U', 3, t.data(), 3, v.moments.data(), work.data(), 9) != 0) {
        io::writef(igetival("iout"), "(/,2X,'***ERROR*** Unable to Diagonalize inertia tensor')");
        fatalerr(1, "thermchem", "Unable to Diagonalize inertia tensor", 0, 0);
    }
    v.axes = t;
    // Codes the top by which neighbouring moments agree: both pairs give 2 - 1 = 1 (spherical),
    // one pair 2 + 0 or 3 - 1 = 2 (symmetric), none 3 (asymmetric).
    const int a = std::fabs(v.moments[0] - v.moments[1]) < 1.0e-5 ? 2 : 3;
    const int b = std::fabs(v.moments[1] - v.moments[2]) < 1.0e-5 ? -1 : 0;
    v.rotor = a + b;
    v.sigma = rotational_symmetry_number(in.group);

    // The moments decide: a point group of lower symmetry (symmetry off)
    // must not make a linear molecule or an atom take ln 0.
    const bool atom = v.moments[2] < moment_zero;
    const bool linear = !atom && (linear_name(in.group) || v.moments[0] < moment_zero);
    const double beta = 1.0 / u.angs;
    // Turns a moment in amu bohr^2 into the dimensionless ratio of the temperature to its
    // rotational temperature; the factor 1.0e-20 takes square angstroms to square metres.
    const double f = 8.0 * u.pi * u.pi * kt * u.amu * beta * beta * 1.0e-20 / (h * h);
    if (atom) {
        v.h_rot = 0.0;
        v.s_rot = 0.0;
    } else if (linear) {
        // Two rotational degrees of freedom give RT, about 0.592 kcal/mol at 298.15 K; the
        // nonlinear case has three and gives 1.5 RT.
        v.h_rot = v.rt;
        // Uses the largest moment, as the smallest is near zero for a linear molecule and would
        // spoil the logarithm.
        v.s_rot = (std::log(v.moments[2] * f / v.sigma) + 1.0) * r * 1000.0 / kcal;
    } else {
        v.h_rot = 1.5 * r * temp / kcal;
        const double theta = v.moments[0] * f * v.moments[1] * f * v.moments[2] * f;
        v.s_rot = (std::log(std::sqrt(u.pi * theta) / v.sigma) + 1.5) * r * 1000.0 / kcal;
    }
    // The separate RT is the pV term that turns energy into enthalpy; with 1.5 RT of translation
    // an atom gets 2.5 RT.
    v.h_total = v.rt + v.h_vib + v.h_trans + v.h_rot;
    v.s_total = v.s_trans + v.s_rot + v.s_vib;
    return v;
}

void thermchem(const ThermoInput& in)
{
    const int iout = igetival("iout");
    const int icon = igetival("icon");
    // A range needs a positive step (the card refuses anything else); a
    // range that arrives without one runs its start value only.
    const bool t_range = in.tstep > 0.0;
    const bool p_range = in.pstep > 0.0;
    // The end is tested after the run, so the start value is computed in any case and the last one
    // may lie beyond the end: 300 to 420 in steps of 50 runs 300, 350, 400 and 450. Pressure
    // behaves alike and starts anew for each temperature.
    for (double temp = in.temp;; temp += in.tstep) {
        for (double pres = in.pres;; pres += in.pstep) {
            const ThermoValues v = thermo_values(in, temp, pres);
            for (const int unit : {iout, icon})
                io::writef(unit, "(/,' STANDARD THERMODYNAMIC QUANTITIES AT ',F8.2,' K ',' AND ',F8.2,' ATM',/)",
                           temp, pres);
            write_head(iout, in, v.zpe);
            write_block(iout, in, v);
            write_head(icon, in, v.zpe);
            write_block(icon, in, v);
            if (!p_range || in.pend <= pres)
                break;
        }
        if (!t_range || in.tend <= temp)
            break;
    }
}

} // namespace zam
