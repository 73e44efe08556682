// What the quadrature reads of a molecule that the geometry and basis cards
// have set up (named parameters, nuclear, basis and symmetry tables), and
// the geometry part of a deck file; shared by the tests and the benchmark.
#pragma once

#include "basis/shells.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dfttest {

namespace fs = std::filesystem;

// What the quadrature reads of a set-up molecule.
struct Molecule {
    std::int32_t natoms = 0;
    std::vector<double> xyz;         // bohr, 3 per atom
    std::vector<std::int32_t> z;     // atomic numbers
    std::int32_t ncs = 0, ncf = 0, nsh = 0;
    zam::InxTable inx;
    zam::BasdatTable basdat;
    std::int32_t nsym = 0, ngener = 0;
    std::vector<std::int32_t> codes;    // nsym operation codes
    std::vector<std::int32_t> atom_map; // natoms x nsym, column after column
};

inline Molecule published_molecule()
{
    Molecule m;
    m.natoms = zam::igetival("na") - zam::igetival("ndum");
    const zam::NucTable nuc = zam::nuctable(m.natoms);
    for (std::int32_t a = 1; a <= m.natoms; ++a) {
        const auto p = nuc.xyz(a);
        m.xyz.insert(m.xyz.end(), p.begin(), p.end());
        m.z.push_back(std::int32_t(std::lround(nuc.charge(a))));
    }
    m.ncs = zam::igetival("ncs");
    m.ncf = zam::igetival("ncf");
    m.nsh = zam::igetival("nsh");
    m.inx = zam::published_inx();
    m.basdat = zam::published_basdat();
    m.nsym = zam::igetival("nsym");
    m.ngener = zam::igetival("ngener");
    if (m.nsym > 0) {
        const zam::I4View codes = zam::i4view(zam::igetival("nsyo"), 7);
        const zam::I4View map = zam::i4view(zam::igetival("SymNuPr1"), 7 * std::int64_t(m.natoms));
        for (std::int32_t j = 1; j <= m.nsym; ++j)
            m.codes.push_back(codes.get(j));
        for (std::int64_t k = 1; k <= std::int64_t(m.nsym) * m.natoms; ++k)
            m.atom_map.push_back(map.get(k));
    }
    return m;
}

// The lines of a deck before its basis card: the geometry card and its
// coordinates.
inline std::string deck_geometry(const fs::path& deck)
{
    std::ifstream in(deck);
    std::string text;
    for (std::string line; std::getline(in, line) && line.rfind("basis", 0) != 0;)
        text += line + "\n";
    return text;
}

} // namespace dfttest
