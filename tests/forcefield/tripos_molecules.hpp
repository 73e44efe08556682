// Small molecules in angstrom and a holder of every Tripos array, shared by
// the force-field tests: typing, term lists and energy run on one set-up.
#pragma once

#include "core/params.hpp"
#include "forcefield/tripos_energy.hpp"
#include "forcefield/tripos_params.hpp"
#include "forcefield/tripos_typing.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace fftest {

// Builds small molecules with fixed coordinates and carries them through the Tripos typing,
// parameter and energy routines. The builder functions append atoms through add(), which keeps
// three coordinates per atomic number, and the append order fixes the atom numbers, counted from 1
// by the matrix accessors. TriposSetup copies a molecule into its own arrays and hands these to
// the routines. type() has to run before parm(), and both before energy(), since the later steps
// work on the types, bond orders and terms held from the earlier ones.
struct Molecule {
    std::string name;
    std::vector<std::int32_t> z;
    std::vector<double> xyz;
    std::int64_t n() const { return static_cast<std::int64_t>(z.size()); }
    void add(std::int32_t atomic_number, double x, double y, double zc)
    {
        z.push_back(atomic_number);
        xyz.insert(xyz.end(), {x, y, zc});
    }
};

// Three hydrogens on a tetrahedral carbon at (0,0,zc), pointing along dir
// (+1 or -1), rotated by phase degrees.
inline void add_methyl_h(Molecule& m, double zc, double dir, double phase)
{
    const double pi = std::acos(-1.0);
    for (int k = 0; k < 3; ++k) {
        // Radius 1.028 and height 0.363 give a C-H length of sqrt(1.028^2 + 0.363^2) = 1.09 and
        // about 109.5 degrees to a bond that leaves the carbon against dir.
        const double a = (phase + 120.0 * k) * pi / 180.0;
        m.add(1, 1.028 * std::cos(a), 1.028 * std::sin(a), zc + dir * 0.363);
    }
}

inline Molecule ethane()
{
    Molecule m{"ethane", {}, {}};
    m.add(6, 0, 0, 0.765);
    m.add(6, 0, 0, -0.765);
    // Phases 0 and 60 stagger the two methyl groups; equal phases would eclipse them. Hydrogens 3
    // to 5 sit on carbon 1, 6 to 8 on carbon 2.
    add_methyl_h(m, 0.765, 1.0, 0.0);
    add_methyl_h(m, -0.765, -1.0, 60.0);
    return m;
}

inline Molecule ethylene()
{
    Molecule m{"ethylene", {}, {}};
    m.add(6, 0.67, 0, 0);
    m.add(6, -0.67, 0, 0);
    m.add(1, 1.24, 0.93, 0);
    m.add(1, 1.24, -0.93, 0);
    m.add(1, -1.24, 0.93, 0);
    m.add(1, -1.24, -0.93, 0);
    return m;
}

inline Molecule acetonitrile()
{
    Molecule m{"acetonitrile", {}, {}};
    // The nitrile carbon is atom 1, between nitrogen 2 and methyl carbon 3, so the numbering does
    // not follow the chain.
    m.add(6, 0, 0, 0);
    m.add(7, 0, 0, 1.16);
    m.add(6, 0, 0, -1.46);
    add_methyl_h(m, -1.46, -1.0, 0.0);
    return m;
}

// Planar ring of `ring` carbons (radius r) with hydrogens outside, rotated.
inline Molecule benzene(double cc = 1.39)
{
    Molecule m{"benzene", {}, {}};
    const double pi = std::acos(-1.0);
    for (int k = 0; k < 6; ++k)
        m.add(6, cc * std::cos(k * pi / 3), cc * std::sin(k * pi / 3), 0);
    // In a regular hexagon the radius equals the side, so cc is also the C-C bond length. The
    // hydrogens reuse the carbon angles, which pairs carbon 1 with hydrogen 7, 2 with 8 and so on.
    for (int k = 0; k < 6; ++k)
        m.add(1, (cc + 1.08) * std::cos(k * pi / 3), (cc + 1.08) * std::sin(k * pi / 3), 0);
    return m;
}

// Furan with the oxygen first or after the four carbons.
inline Molecule furan(bool oxygen_first)
{
    // Besides the name, the flag changes only the numbering: oxygen 1 with carbons 2 to 5, or
    // carbons 1 to 4 with oxygen 5. The hydrogens are 6 to 9 either way.
    Molecule m{oxygen_first ? "furan, O first" : "furan, O last", {}, {}};
    if (oxygen_first)
        m.add(8, 0.0, 1.161, 0);
    m.add(6, 1.095, 0.360, 0);
    m.add(6, 0.714, -0.951, 0);
    m.add(6, -0.714, -0.951, 0);
    m.add(6, -1.095, 0.360, 0);
    if (!oxygen_first)
        m.add(8, 0.0, 1.161, 0);
    m.add(1, 2.07, 0.81, 0);
    m.add(1, 1.36, -1.82, 0);
    m.add(1, -1.36, -1.82, 0);
    m.add(1, -2.07, 0.81, 0);
    return m;
}

// Two waters, the second one tilted so that nothing is symmetric.
inline Molecule water_dimer()
{
    Molecule m{"water dimer", {}, {}};
    m.add(8, 0, 0, 0);
    m.add(1, 0.757, 0.586, 0);
    m.add(1, -0.757, 0.586, 0.05);
    m.add(8, 0.1, 3.5, 0.2);
    m.add(1, 0.757, 4.086, 0.3);
    m.add(1, -0.757, 4.0, -0.3);
    return m;
}

// Every array of a Tripos calculation, sized as the executor sizes them.
struct TriposSetup {
    std::int64_t n = 0;
    std::vector<std::int32_t> iatno, trityp, bondord, nbopen, valfree;
    // RIJ and KIJ take their length from distmat, and members are initialised in declaration
    // order, so distmat has to stay declared before them.
    std::vector<double> xyz, distmat, RIJ, KIJ;
    std::vector<std::int32_t> IBend, JBend, KBend, ITor, JTor, KTor, LTor, NTor;
    std::vector<double> ThEq, KTh, VTor, grad;
    std::int32_t fferr = 0;

    explicit TriposSetup(const Molecule& m)
        : n(m.n()), iatno(m.z), trityp(m.z.size(), 0), bondord(m.z.size() * m.z.size(), 0),
          nbopen(m.z.size(), 0), valfree(m.z.size(), 0), xyz(m.xyz), distmat(m.z.size() * m.z.size(), 0.0),
          RIJ(distmat.size(), 0.0), KIJ(distmat.size(), 0.0), IBend(6 * m.z.size()), JBend(6 * m.z.size()),
          KBend(6 * m.z.size()), ITor(18 * m.z.size()), JTor(18 * m.z.size()), KTor(18 * m.z.size()),
          LTor(18 * m.z.size()), NTor(18 * m.z.size()), ThEq(6 * m.z.size()), KTh(6 * m.z.size()),
          VTor(18 * m.z.size()), grad(3 * m.z.size(), 0.0)
    {
        zam::initvals();
        zam::setival("iout", 6);
    }

    zam::TriposTerms terms()
    {
        // Matched by position: ThEq and KTh stand between the bend and torsion indices, and
        // swapping two arrays of one type could go unnoticed.
        return {IBend, JBend, KBend, ThEq, KTh, ITor, JTor, KTor, LTor, NTor, VTor};
    }
    std::int32_t& bond(std::int64_t i, std::int64_t j)
    {
        // The first index runs fastest: with n = 8, bond(2, 3) is element 2 * 8 + 1 = 17. Its
        // mirror bond(3, 2) is a separate element and has to be set as well.
        return bondord[static_cast<std::size_t>((j - 1) * n + i - 1)];
    }
    double& k(std::int64_t i, std::int64_t j) { return KIJ[static_cast<std::size_t>((j - 1) * n + i - 1)]; }
    double& r(std::int64_t i, std::int64_t j) { return RIJ[static_cast<std::size_t>((j - 1) * n + i - 1)]; }

    void type(std::int32_t iprint = 0)
    {
        zam::tritype(n, iprint, iatno, xyz, distmat, nbopen, valfree, trityp, bondord, fferr);
    }
    // The limits 6n and 18n repeat the array lengths of the constructor and must change with them.
    // Four neighbours on every atom would give 6 angles per atom, and 2n bonds with 3 * 3 torsions
    // each, hence 18n.
    void parm(std::int32_t iprint = 0) { zam::triparm(n, 6 * n, 18 * n, iprint, xyz, trityp, bondord, distmat, RIJ, KIJ, terms()); }
    void setup()
    {
        type();
        parm();
    }
    // Takes its own coordinates, so atoms can be displaced without typing the molecule again.
    double energy(const std::vector<double>& at, double cutoff = 10.0, std::int32_t iprint = 0)
    {
        double e = 0.0;
        zam::egtripos(n, cutoff, iprint, at, trityp, bondord, distmat, RIJ, KIJ, terms(), e, grad);
        return e;
    }
};

} // namespace fftest

namespace fftest {

// Two planar rings joined by a 1.48 angstrom bond along x.
inline Molecule biphenyl()
{
    Molecule m{"biphenyl", {}, {}};
    const double pi = std::acos(-1.0);
    // With shift = 2 * 1.39 + 1.48 = 4.26 and the second ring turned by pi, carbon 7 lies at 4.26
    // - 1.39 = 2.87, which is 1.48 from carbon 1 at 1.39.
    const double cc = 1.39, shift = 2 * cc + 1.48;
    for (int ring = 0; ring < 2; ++ring)
        for (int k = 0; k < 6; ++k) {
            const double a = k * pi / 3 + ring * pi;
            m.add(6, ring * shift + cc * std::cos(a), cc * std::sin(a), 0);
        }
    // Starts at k = 1 because the k = 0 carbons carry the link between the rings instead of a
    // hydrogen.
    for (int ring = 0; ring < 2; ++ring)
        for (int k = 1; k < 6; ++k) {
            const double a = k * pi / 3 + ring * pi;
            m.add(1, ring * shift + (cc + 1.08) * std::cos(a), (cc + 1.08) * std::sin(a), 0);
        }
    return m;
}

inline Molecule butadiene()
{
    Molecule m{"butadiene", {}, {}};
    m.add(6, 0, 0, 0);
    m.add(6, 1.34, 0, 0);
    m.add(6, 2.07, 1.26, 0);
    m.add(6, 3.41, 1.26, 0);
    m.add(1, -0.55, 0.93, 0);
    m.add(1, -0.55, -0.93, 0);
    m.add(1, 1.89, -0.93, 0);
    m.add(1, 1.52, 2.19, 0);
    m.add(1, 3.96, 2.19, 0);
    m.add(1, 3.96, 0.33, 0);
    return m;
}

inline Molecule bromomethane()
{
    Molecule m{"bromomethane", {}, {}};
    m.add(6, 0, 0, 0);
    m.add(35, 0, 0, 1.94);
    add_methyl_h(m, 0.0, -1.0, 0.0);
    return m;
}

inline Molecule silane()
{
    Molecule m{"silane", {}, {}};
    // The corner (d, d, d) is d * sqrt(3) = 1.48 from the silicon. Sign patterns with an even
    // number of minus signs pick alternate cube corners, which form a tetrahedron.
    const double d = 1.48 / std::sqrt(3.0);
    m.add(14, 0, 0, 0);
    m.add(1, d, d, d);
    m.add(1, -d, -d, d);
    m.add(1, -d, d, -d);
    m.add(1, d, -d, -d);
    return m;
}

} // namespace fftest
