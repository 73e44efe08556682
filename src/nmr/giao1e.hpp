// The first-order one-electron matrices of the closed-shell wavefunction in
// a uniform magnetic field with gauge-including atomic orbitals: S1 (x, y,
// z) and H1 (x, y, z), each the antisymmetric matrix held as packed lower
// triangles (element (a, b), a >= b, at a(a-1)/2 + b, the bra function a
// in the shell of the larger position), three of them one after another.
#pragma once

#include "core/nuctable.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zam {

// A point charge as the attraction loop reads it (nuclear-table layout).
struct GiaoCharge {
    double charge = 0.0;
    std::array<double, 3> position{};
};

// Record 1 of ".fock1" (unit 61) := H1 and of ".over1" (unit 62) := S1
// (3 t doubles each) of the basis in the shell table; sets the gauge origin
// of nmrpar(). Reads the basis sizes of getbasic, the options in nmrpar(),
// the external field and the named integers cosmo and npsp.
void giao1e(const InxTable& inx);

// With the named integer cosmo set, the screening charges of the last COSMO
// SCF (times f(eps), at the segment centres) that join the na nuclei of nuc
// as point charges; none without COSMO (cosmo absent is made 0). Surface
// data of another geometry, or of parameters set after that SCF, end the
// run.
std::vector<GiaoCharge> giao1cosmo(std::int64_t na, const NucTable& nuc);

// H1 += the attraction part of the point charges (nothing without GIAOs).
void giao1nuc(std::span<const GiaoCharge> charges, const InxTable& inx, const BasdatTable& bas,
              std::span<double> pairs, std::span<double> H1);

// S1 and H1 += the overlap, kinetic, angular-momentum and field parts;
// prints them at print level 3 and above.
void giao1ovl(const InxTable& inx, const BasdatTable& bas, std::span<double> pairs, std::span<double> S1,
              std::span<double> H1);

// Words of pair scratch giao1nuc and giao1ovl need for the shells of the
// table.
std::int64_t giao1e_pair_words(const InxTable& inx);

} // namespace zam
