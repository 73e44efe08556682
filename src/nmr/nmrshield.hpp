// The shielding tensors of the NMR run: per symmetry-unique nucleus the
// diamagnetic tensor (the SCF density with the field-moment integrals) and
// the paramagnetic tensor (the first-order densities "den1_rhf" with the
// nucleus-moment matrices h01), in ppm; their printout (principal values
// and axes in the report, isotropic shielding and anisotropy in the log)
// and, at print level 2, the orbital-pair shares of the paramagnetic part.
//
// A tensor is nine doubles, element k = 3(f - 1) + m for the field
// direction f and the moment direction m (a column-major 3 x 3 matrix with
// row m and column f). The shielding array holds 2 na tensors: slot u the
// diamagnetic, slot na + u the paramagnetic tensor of unique ordinal u.
#pragma once

#include "core/nuctable.hpp"
#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zam {

inline constexpr double ppm_factor = 26.6256691;

// The shielding step: every unique atom with a selected member of its
// class is computed, then printed.
void nmrshield(const InxTable& inx);

// The equivalence table (natoms rows of 3: representative, operation that
// carries it onto the atom (0 for itself), unique ordinal; column after
// column) from the unique atoms and the atom images (image of real atom j
// under operation t at (t - 1) nreal + j - 1); the c2 trailing dummies are
// appended to the unique list. Fatal when the images leave an atom without
// a representative.
void nmrequiv(std::int64_t natoms, std::int64_t c2, std::int64_t nreal, std::int64_t& nunique,
              std::vector<std::int64_t>& unique, std::int64_t ntrans, std::span<const std::int64_t> images,
              std::span<std::int64_t> equiv);

// The two tensors of unique ordinal u for atom a (0-based u here is
// ordinal - 1 nowhere: u is 1-based): the shielding array's slots u and
// natoms + u, in ppm. d0: the SCF density; d1: the three first-order
// densities; h01: scratch of three triangles that ends holding the
// nucleus-moment matrices of the atom.
void shieldh01(std::int64_t natoms, const InxTable& inx, std::int32_t iprint, std::span<const double> d0,
               std::span<const double> d1, std::span<double> shield, std::span<double> h01, std::int64_t u,
               std::int64_t a);

// Task-layer step of the shielding loop: shieldh01 with the same arguments.
void para_h01(std::int64_t natoms, const InxTable& inx, std::int32_t iprint, std::span<const double> d0,
              std::span<const double> d1, std::span<double> shield, std::span<double> h01, std::int64_t u,
              std::int64_t a);

// The printout of the selected atoms (atom order); ops: ntrans 3 x 3
// matrices; equiv: the table of nmrequiv. Changes the shielding array (the
// total goes into the diamagnetic slot of each representative).
void nmrprint(std::int64_t natoms, std::span<double> shield, std::span<const double> ops,
              std::span<const std::int64_t> equiv, std::span<const std::int32_t> selected, int iout, int icond,
              std::int32_t iprint);

// One Cartesian table of atom i: "total", "short", or any other word (the
// diamagnetic and paramagnetic tensors side by side).
void shldtab(std::int64_t atom, std::span<const double> p, std::span<const double> d, int unit, std::string_view word);

// The orbital-pair shares of the paramagnetic tensor of unique ordinal u
// (atomic units at this point) for atom a.
void nmrcontrib(std::span<const double> shield, std::int64_t u, std::int64_t a, std::int64_t natoms, std::int64_t ncf,
                std::span<const double> d1, std::span<const double> h01);

// Keeps up to nine (value, l, k) entries in decreasing |value|; a later
// candidate goes before entries of equal magnitude.
struct NmrTopList {
    struct Entry {
        double value = 0.0;
        std::int64_t l = 0, k = 0;
    };
    std::vector<Entry> entries;
    void insert(double value, std::int64_t l, std::int64_t k);
};

} // namespace zam
