// Checks of the constraints, dummy atoms and fixed coordinates before the
// first step of an optimization (ChkDUMCON, SymFIX, SymCONS), and the
// printouts of the fixed atoms and of the constraints with their current
// values (PrFIX, PrCONS). A check prints every problem it finds and then ends
// the run with exit status 9 when any was an error.
//
// Atoms are 1-based; atom numbers above natoms are dummy atoms; ifix holds
// three flags per atom (1 fixed); idum is ndum x 8 column by column (kind,
// then the defining atoms up to the first 0); ieqat natoms x ntrans column by
// column (operation 1 the identity).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zam {

struct DumConChecks {
    std::int64_t ntot = 0;
    std::int64_t natoms = 0;
    std::int64_t ndum = 0;
    int coord = 0;     // word 1 of the options
    int coordtype = 0; // word 28
    std::int64_t ncon = 0;
    std::span<const std::int32_t> ictyp;
    std::span<const std::int32_t> icon;
    std::span<const double> rcon;
    int linear = 165; // degrees
    std::int64_t nfix = 0;
    std::span<const std::int32_t> idum;
    bool ts = false;
    bool symmetry = true;
};

// contype and gdiis are changed by the warnings (to 0).
void ChkDUMCON(const DumConChecks& c, std::int32_t& contype, std::int32_t& gdiis);

void SymFIX(std::int64_t natoms, std::span<const std::int32_t> ifix, std::int64_t ntrans,
            std::span<const std::int32_t> ieqat);

void SymCONS(std::int64_t natoms, std::int64_t ncon, std::span<const std::int32_t> ictyp,
             std::span<const double> rcon, std::span<const std::int32_t> icon, std::int64_t ntrans,
             std::span<const std::int32_t> ieqat);

// Whether constraint b (type, atoms) is on the same coordinate as img: a
// distance in either atom order, an angle with its ends swapped, an
// out-of-plane bend with its middle atoms swapped, a dihedral reversed.
bool same_atoms(std::int32_t type, const std::array<std::int32_t, 4>& img, const std::array<std::int32_t, 4>& b);

void PrFIX(int unit, std::int64_t natoms, std::span<const std::int32_t> ifix);

// icomp: terms per composite constraint; icprim: 5 per term (type, four
// atoms); wcomp: weight per term.
void PrCONS(int unit, std::int64_t ntot, std::int64_t ncon, std::span<const double> xyz,
            std::span<const std::int32_t> ictyp, std::span<const std::int32_t> icon, std::span<const double> rcon,
            std::span<const std::int32_t> icomp, std::span<const std::int32_t> icprim,
            std::span<const double> wcomp);

} // namespace zam
