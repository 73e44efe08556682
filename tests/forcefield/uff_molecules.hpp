// Every array of a UFF calculation, sized as the executor sizes them, and
// the reference file made by data/uff_reference.py (RDKit and Open Babel).
#pragma once

#include "tripos_molecules.hpp"

#include "forcefield/uff_energy.hpp"
#include "forcefield/uff_params.hpp"
#include "forcefield/uff_tables.hpp"
#include "forcefield/uff_typing.hpp"

#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fftest {

// Runs the UFF typing, parameter and energy routines on a Molecule and reads reference values for
// such molecules. UffSetup owns the arrays that the steps share: type() comes first, then parm(),
// then energy() or energy_only(), and set_bonds() can replace the bond matrix before parm().
// read_uff_reference() turns the text file into one UffReference per molecule line; its molecule
// member can be given straight to UffSetup, and its distorted coordinates have the flat layout
// that the energy methods take.
struct UffSetup {
    std::int64_t n = 0;
    std::vector<std::int32_t> iatno, ufftyp, bondord, nbopen, valfree;
    std::vector<double> xyz, distmat, RIJ, KIJ;
    std::vector<std::int32_t> IBend, JBend, KBend, NB, ITor, JTor, KTor, LTor, NT, IInv, JInv, KInv, LInv;
    std::vector<double> C0, C1, C2, B3, CosD, B4, S0, S1, S2, B5, grad;
    std::int32_t fferr = 0;

    explicit UffSetup(const Molecule& m)
        : n(m.n()), iatno(m.z), ufftyp(m.z.size(), 0), bondord(m.z.size() * m.z.size(), 0),
          nbopen(m.z.size(), 0), valfree(m.z.size(), 0), xyz(m.xyz), distmat(m.z.size() * m.z.size(), 0.0),
          RIJ(distmat.size(), 0.0), KIJ(distmat.size(), 0.0), grad(3 * m.z.size(), 0.0)
    {
        // Room for bends, torsions and inversions. parm() passes the same 6n, 18n and 12n as
        // limits, so both places must change together; for n = 5 they are 30, 90 and 60.
        const std::size_t nb = 6 * m.z.size(), nt = 18 * m.z.size(), ni = 12 * m.z.size();
        for (auto* v : {&IBend, &JBend, &KBend, &NB})
            v->assign(nb, 0);
        for (auto* v : {&C0, &C1, &C2, &B3})
            v->assign(nb, 0.0);
        for (auto* v : {&ITor, &JTor, &KTor, &LTor, &NT})
            v->assign(nt, 0);
        for (auto* v : {&CosD, &B4})
            v->assign(nt, 0.0);
        for (auto* v : {&IInv, &JInv, &KInv, &LInv})
            v->assign(ni, 0);
        for (auto* v : {&S0, &S1, &S2, &B5})
            v->assign(ni, 0.0);
        zam::initvals();
        zam::setival("iout", 6);
    }

    zam::UffTerms terms()
    {
        // Matched by position, and not in the order of the declarations: B3 comes before NB, and
        // CosD and B4 before NT.
        return {IBend, JBend, KBend, C0, C1, C2, B3, NB, ITor, JTor, KTor, LTor, CosD, B4, NT,
                IInv, JInv, KInv, LInv, S0, S1, S2, B5};
    }
    std::int32_t& bond(std::int64_t i, std::int64_t j)
    {
        // Atoms count from 1 and the first index runs fastest: with n = 4, bond(1, 2) is element 4
        // and bond(2, 1) is element 1.
        return bondord[static_cast<std::size_t>((j - 1) * n + (i - 1))];
    }
    double& rij(std::int64_t i, std::int64_t j) { return RIJ[static_cast<std::size_t>((j - 1) * n + (i - 1))]; }
    double& kij(std::int64_t i, std::int64_t j) { return KIJ[static_cast<std::size_t>((j - 1) * n + (i - 1))]; }
    void type(std::int32_t iprint = 0)
    {
        // Cleared so that a repeated call does not start from the value an earlier typing left.
        fferr = 0;
        zam::ufftype(n, iprint, iatno, xyz, distmat, nbopen, valfree, ufftyp, bondord, fferr);
    }
    void parm(std::int32_t iprint = 0)
    {
        zam::uffparm(n, 6 * n, 18 * n, 12 * n, iprint, ufftyp, bondord, RIJ, KIJ, terms());
    }
    void setup()
    {
        type();
        parm();
    }
    // Bonds given by hand: code for every listed pair, both halves.
    void set_bonds(const std::vector<std::array<int, 3>>& bonds)
    {
        // Pairs that are not listed end with code 0. Use this after type() and follow it with
        // parm() alone, because setup() would hand the matrix to the typing again.
        std::fill(bondord.begin(), bondord.end(), 0);
        for (const auto& [i, j, code] : bonds)
            bond(i, j) = bond(j, i) = code;
    }
    double energy(const std::vector<double>& at, double cutoff = 10.0, std::int32_t iprint = 0)
    {
        double e = 0.0;
        zam::eguff(n, cutoff, iprint, at, ufftyp, bondord, distmat, RIJ, KIJ, terms(), e, grad);
        return e;
    }
    // Goes through euff, which gets no gradient array, so grad keeps what the last energy() call
    // left in it.
    double energy_only(const std::vector<double>& at, double cutoff = 10.0, std::int32_t iprint = 0)
    {
        double e = 0.0;
        zam::euff(n, cutoff, iprint, at, ufftyp, bondord, distmat, RIJ, KIJ, terms(), e);
        return e;
    }
};

// One molecule of data/uff_reference.txt.
struct UffReference {
    std::string kind, name;
    Molecule molecule;
    // Runs parallel to molecule.z, since an atom line adds one entry to each.
    std::vector<std::string> labels;
    // Atom numbers in the records below are stored as the file writes them; the reader applies no
    // offset.
    struct Bond { int i, j; double r0, k; };
    struct Pair { int i, j; double x, d; };
    struct Bend { int i, j, k; double theta0, b3; };
    struct TorsionBond { int j, k; double v; };
    struct Inversion { int centre; double k; };
    std::vector<Bond> bonds;
    std::vector<Pair> pairs;
    std::vector<Bend> bends;
    std::vector<TorsionBond> torsion_bonds;
    std::vector<Inversion> inversions;
    // Flat x, y, z triples in file order, so the distorted lines have to follow the order of the
    // atom lines.
    std::vector<double> distorted;
    std::array<double, 5> energy{}; // stretch, vdw, bend, torsion, inversion
};

inline std::vector<UffReference> read_uff_reference()
{
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/uff_reference.txt");
    // Without this check the loop would read nothing and return an empty list, and a test that
    // loops over the molecules would pass without comparing a value.
    if (!in)
        throw std::runtime_error("uff_reference.txt missing");
    std::vector<UffReference> all;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string key;
        s >> key;
        // A blank line leaves key empty. A keyword that matches no branch further down is passed
        // over silently.
        if (key.empty() || key[0] == '#')
            continue;
        if (key == "molecule") {
            // Opens the entry that collects all lines up to the next molecule line. Kind and name
            // are read with >>, so neither can contain a space.
            all.emplace_back();
            s >> all.back().kind >> all.back().name;
            all.back().molecule.name = all.back().name;
            continue;
        }
        // A molecule line must have come before, as back() needs a non-empty vector. The reference
        // is taken afresh for each line because emplace_back() may move the entries.
        UffReference& r = all.back();
        if (key == "atom") {
            int z = 0;
            double x = 0, y = 0, zc = 0;
            std::string label;
            s >> z >> x >> y >> zc >> label;
            r.molecule.add(z, x, y, zc);
            r.labels.push_back(label);
        } else if (key == "bond") {
            UffReference::Bond b{};
            s >> b.i >> b.j >> b.r0 >> b.k;
            r.bonds.push_back(b);
        } else if (key == "pair") {
            UffReference::Pair p{};
            s >> p.i >> p.j >> p.x >> p.d;
            r.pairs.push_back(p);
        } else if (key == "bend") {
            UffReference::Bend b{};
            s >> b.i >> b.j >> b.k >> b.theta0 >> b.b3;
            r.bends.push_back(b);
        } else if (key == "torsionbond") {
            UffReference::TorsionBond t{};
            s >> t.j >> t.k >> t.v;
            r.torsion_bonds.push_back(t);
        } else if (key == "inversion") {
            UffReference::Inversion v{};
            s >> v.centre >> v.k;
            r.inversions.push_back(v);
        } else if (key == "distorted") {
            double x = 0, y = 0, zc = 0;
            s >> x >> y >> zc;
            r.distorted.insert(r.distorted.end(), {x, y, zc});
        } else if (key == "energy") {
            // The array starts at zero, so numbers missing at the end of the line stay 0.
            for (double& e : r.energy)
                s >> e;
        }
    }
    return all;
}

} // namespace fftest
