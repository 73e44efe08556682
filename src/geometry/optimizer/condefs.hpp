// Constraint records with their current values (AddCONS, ZScanCON, the
// constraint of a Z-matrix slot ZSlotCON, the linear-bend values ValLINC and
// ValLINP), the placement of dummy atoms
// (PosDUM with its side check ChkDUMTOR) and the comparison of two primitive
// lists (ChkPRIM).
//
// Coordinates are 3 x natoms in bohr, atom by atom; atom numbers 1-based;
// constraint atoms four per constraint, values in bohr or radians.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// The constraint list as the routines below extend it.
struct ConstraintList {
    std::span<std::int32_t> ictyp; // type code per constraint
    std::span<double> rcon;        // target value
    std::span<std::int32_t> icon;  // four atoms per constraint
};

// The current value of a primitive constraint (types 1-6) on atoms a (four)
// of the natoms centres in xyz; 0 for any other type.
double ConValue(std::int32_t code, std::int64_t natoms, std::span<const std::int32_t> a, std::span<const double> xyz);

// Appends a constraint of type ctype ("stre", "bend", "outp", "tors",
// "linc", "linp") on atoms i, j, k, l with its current value.
void AddCONS(std::int64_t maxallowed, std::int64_t& ncon, std::int64_t natoms, std::span<const double> xyz,
             std::string_view ctype, std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t l,
             const ConstraintList& cons);

// Appends the constraints of the Z-matrix variable vname: zvname holds the
// 3N-6 slot names (bond lengths, angles, dihedrals), ztie their ties (0
// variable, +-j tied to slot j, 1000 constant), zconn (natoms x 4, column by
// column) the Z-matrix references and the out-of-plane flag. The variable's
// slot comes first with its current value, then every slot tied to it with
// that value (negated for a negative tie).
void ZScanCON(std::int64_t maxallowed, std::int64_t& ncon, std::int64_t natoms, std::span<const double> xyz,
              std::string_view vname, std::span<const std::string> zvname, std::span<const std::int32_t> ztie,
              std::span<const std::int32_t> zconn, const ConstraintList& cons);

// The constraint (type code, four atoms) that holds value slot k (0-based:
// bond lengths, angles, dihedrals) of a Z-matrix of n centres.
struct ZSlotConstraint {
    std::int32_t code = 0;
    std::array<std::int32_t, 4> atoms{};
};
ZSlotConstraint ZSlotCON(std::int64_t n, std::span<const std::int32_t> zconn, std::int64_t k);

// Colinear bend a-b-c with reference d: pi minus the angles a-b-d, d-b-c.
double ValLINC(std::int64_t natoms, std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d,
               std::span<const double> xyz);
// Perpendicular linear bend: 0 when a plane normal vanishes.
double ValLINP(std::int64_t natoms, std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d,
               std::span<const double> xyz);

// Places the ndum dummy atoms behind the natoms real ones in xyz from idum
// (ndum x ndcol, column by column: kind, then atoms). Centroids (kind 1)
// every cycle, plane normals (2) and bisectors (3) on cycle 1 only.
void PosDUM(int icycle, std::int64_t natoms, std::int64_t ndum, std::int64_t ncon, std::span<double> xyz,
            std::int64_t ndcol, std::span<const std::int32_t> idum, std::span<const std::int32_t> ictyp,
            std::span<const double> rcon, std::span<const std::int32_t> icon);

// -1 when a torsion constraint of +-90 degrees that starts or ends at atom
// iatom is now more than 90 degrees from its target, else 0. natoms counts
// every centre of xyz.
int ChkDUMTOR(std::int64_t natoms, std::int64_t ncon, std::int64_t iatom, std::span<const double> xyz,
              std::span<const std::int32_t> ictyp, std::span<const double> rcon, std::span<const std::int32_t> icon);

// Merges the previous primitive list (klisto, 4 atoms per primitive) with the
// current one past their nfirst common entries by their first atom pairs:
// ipmap gets 0 (in both), -1 (dropped) or +1 (added) per merged position.
// Returns the change flag (-1 changed, 0 unchanged); nmap the positions.
int ChkPRIM(std::int64_t nfirst, std::int64_t npold, std::span<const std::int32_t> klisto, std::int64_t nprim,
            std::span<const std::int32_t> klist, std::int64_t& nmap, std::span<std::int32_t> ipmap);

} // namespace zam
