// Shared helpers of the semi-empirical tests: molecules, the orbital
// numbering of semipar, the MOPAC core-Hamiltonian fixtures and a guard that
// restores the module's eV per hartree.
#pragma once

#include "core/constants.hpp"
#include "scf/semi/semi_hcore.hpp"
#include "scf/semi/semipar.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace semitest {

// The eV per hartree of the program that made the reference numbers.
inline constexpr double mopac_ev = 27.211386245988;

// MOPAC v22's bohr per angstrom (a0 = 0.529177210903 angstrom, CODATA 2018).
inline constexpr double mopac_bohr_per_angstrom = 1.0 / 0.529177210903;

// Sets the unit conversions of another program for one test and puts the
// program's own back: the module's eV per hartree and, when given, the bohr
// per angstrom of the physical-constants area.
class UnitsGuard {
public:
    explicit UnitsGuard(double ev, double bohr = 0.0)
    {
        zam::set_semi_ev(ev);
        zam::setconst();
        if (bohr > 0.0)
            zam::unitcon().angs = bohr;
    }
    ~UnitsGuard()
    {
        zam::set_semi_ev(zam::semi_ev_default);
        zam::setconst();
    }
    UnitsGuard(const UnitsGuard&) = delete;
    UnitsGuard& operator=(const UnitsGuard&) = delete;
};

// Sets the eV per hartree for one test and puts the module's value back.
class EvGuard {
public:
    explicit EvGuard(double ev) { zam::set_semi_ev(ev); }
    ~EvGuard() { zam::set_semi_ev(zam::semi_ev_default); }
    EvGuard(const EvGuard&) = delete;
    EvGuard& operator=(const EvGuard&) = delete;
};

struct Molecule {
    std::vector<int> z;
    std::vector<double> xyz; // angstrom
    std::int64_t natoms() const { return static_cast<std::int64_t>(z.size()); }
};

inline std::int64_t orbital_count(const Molecule& mol)
{
    std::int64_t n = 0;
    for (int z : mol.z)
        n += zam::semi_orbital_count(z);
    return n;
}

// A molecule after semipar, with its core Hamiltonian and W.
struct Loaded {
    std::int64_t nao = 0;
    std::vector<int> aofirst, aomid, aolast;
    std::vector<double> uao, pao0;
    double heat = 0.0;
    std::vector<double> h, w;
    double ecore = 0.0;
};

inline Loaded load(const Molecule& mol, const std::string& method, int charge = 0)
{
    if (zam::unitcon().angs == 0.0)
        zam::setconst();
    Loaded out;
    const std::int64_t n = mol.natoms();
    out.nao = orbital_count(mol);
    out.aofirst.assign(n, 0);
    out.aomid.assign(n, 0);
    out.aolast.assign(n, 0);
    out.uao.assign(out.nao, 0.0);
    out.pao0.assign(out.nao, 0.0);
    out.heat = zam::semipar(n, out.nao, mol.z, charge, method, out.aofirst, out.aomid, out.aolast, out.uao,
                            out.pao0);
    return out;
}

inline Loaded load_and_integrate(const Molecule& mol, const std::string& method, int print_level = 0)
{
    Loaded out = load(mol, method);
    out.h.assign(out.nao * (out.nao + 1) / 2, -999.0);
    out.w.assign(zam::semi_wcount(mol.natoms(), mol.z, method), -999.0);
    zam::semiint(mol.natoms(), mol.z, mol.xyz, method, print_level, out.aofirst, out.aomid, out.aolast, out.uao,
                 out.h, out.w, out.ecore);
    return out;
}

// A core Hamiltonian of MOPAC: the method, the molecule and the packed H.
struct HcoreFixture {
    std::string method;
    Molecule mol;
    std::int64_t nao = 0;
    std::vector<double> h;
};

inline HcoreFixture read_hcore_fixture(const std::string& path)
{
    std::ifstream in(path);
    HcoreFixture fx;
    std::string line;
    std::getline(in, line); // how it was made
    std::int64_t natoms = 0;
    in >> fx.method >> natoms >> fx.nao;
    for (std::int64_t a = 0; a < natoms; ++a) {
        int z = 0;
        double x = 0, y = 0, c = 0;
        in >> z >> x >> y >> c;
        fx.mol.z.push_back(z);
        fx.mol.xyz.insert(fx.mol.xyz.end(), {x, y, c});
    }
    for (double v; in >> v;)
        fx.h.push_back(v);
    return fx;
}

} // namespace semitest
