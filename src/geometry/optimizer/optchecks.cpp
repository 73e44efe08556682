// Constraint, dummy-atom and fixed-atom checks and printouts (see
// optchecks.hpp).
#include "geometry/optimizer/optchecks.hpp"

#include "core/constants.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "geometry/optimizer/condefs.hpp"
#include "geometry/optimizer/optdata.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace zam {

namespace {

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

constexpr double deg_to_rad = 0.017453292519943295;

// Atoms a constraint of the type uses (composites none).
int atoms_used(std::int32_t type)
{
    // Type 7 is the inverse distance and so takes two atoms like a stretch. The 0 for composites
    // and unknown types switches off the lower-bound test on atom numbers in ChkDUMCON.
    switch (type) {
    case con_stre:
    case 7:
        return 2;
    case con_bend:
        return 3;
    case con_outp:
    case con_tors:
    case con_linc:
    case con_linp:
        return 4;
    default:
        return 0;
    }
}

// k counts from 0 and icon holds four slots per constraint, so k = 2 reads entries 8 to 11. Slots
// the type does not use are copied too.
std::array<std::int32_t, 4> con_atoms(std::span<const std::int32_t> icon, std::int64_t k)
{
    std::array<std::int32_t, 4> a{};
    std::copy_n(icon.begin() + 4 * k, 4, a.begin());
    return a;
}

// The current value of a constraint term in printed units.
double printed_value(std::int32_t type, std::int64_t ntot, const std::array<std::int32_t, 4>& a,
                     std::span<const double> xyz)
{
    const double bohr_to_angstrom = 1.0 / unitcon().angs;
    if (type == con_stre)
        return ConValue(type, ntot, a, xyz) * bohr_to_angstrom;
    // The inverse distance is computed from the stretch value and stays in reciprocal bohr.
    // Coinciding atoms give 0 instead of a division by zero.
    if (type == 7) {
        const double r = ConValue(con_stre, ntot, a, xyz);
        return r > 0.0 ? 1.0 / r : 0.0;
    }
    return ConValue(type, ntot, a, xyz) / deg_to_rad;
}

// Uses the same units as printed_value for each type, so that the two printed columns can be
// compared: an angle target of 1.5707963 comes out as 90.000, and an inverse distance passes
// unchanged.
double printed_target(std::int32_t type, double target)
{
    if (type == con_stre)
        return target / unitcon().angs;
    if (type == 7)
        return target;
    return target / deg_to_rad;
}

// The blanks after the atom numbers make up for the atoms a type lacks (8 + 12, 12 + 8 and 16 + 4
// characters are all 20), which keeps the value columns aligned. The last number is the target of
// a simple constraint, but the weight when PrCONS prints a term of a composite.
void print_term(int unit, std::int32_t type, const std::array<std::int32_t, 4>& a, double value, double target)
{
    switch (type) {
    case con_stre:
        io::writef(unit, "('   Distance:     ',2I4,12X,F9.6,4X,F9.6)", a[0], a[1], value, target);
        break;
    case con_bend:
        io::writef(unit, "('   Angle:        ',3I4,8X,F9.3,4X,F9.3)", a[0], a[1], a[2], value, target);
        break;
    case con_outp:
        io::writef(unit, "('   Out-of-Plane: ',4I4,4X,F9.3,4X,F9.3)", a[0], a[1], a[2], a[3], value, target);
        break;
    case con_tors:
        io::writef(unit, "('   Dihedral:     ',4I4,4X,F9.3,4X,F9.3)", a[0], a[1], a[2], a[3], value, target);
        break;
    case con_linc:
        io::writef(unit, "('   Linear Plane: ',4I4,4X,F9.3,4X,F9.3)", a[0], a[1], a[2], a[3], value, target);
        break;
    case con_linp:
        io::writef(unit, "('   Linear Perp.: ',4I4,4X,F9.3,4X,F9.3)", a[0], a[1], a[2], a[3], value, target);
        break;
    case 7:
        io::writef(unit, "('   Inverse Dist: ',2I4,12X,F9.6,4X,F9.6)", a[0], a[1], value, target);
        break;
    default:
        break;
    }
}

} // namespace

// Whether constraint b (type, atoms) is the image `img` of a constraint of
// the same type, by the matching rules of each type.
bool same_atoms(std::int32_t type, const std::array<std::int32_t, 4>& img, const std::array<std::int32_t, 4>& b)
{
    switch (type) {
    case con_stre:
    case 7:
        return (img[0] == b[0] && img[1] == b[1]) || (img[0] == b[1] && img[1] == b[0]);
    case con_bend:
        // The middle atom is the vertex and must agree; only the ends may swap. So 1-2-3 equals
        // 3-2-1 but not 2-1-3.
        return img[1] == b[1] && ((img[0] == b[0] && img[2] == b[2]) || (img[0] == b[2] && img[2] == b[0]));
    case con_outp:
        return img[0] == b[0] && img[3] == b[3] && ((img[1] == b[1] && img[2] == b[2]) || (img[1] == b[2] && img[2] == b[1]));
    case con_tors:
        return (img == b) || (img[0] == b[3] && img[1] == b[2] && img[2] == b[1] && img[3] == b[0]);
    // Linear bends and other types match only in the identical atom order.
    default:
        return img == b;
    }
}

// Errors are collected in one flag, so that a single run reports all of them, and the exit comes
// only after the last check. gdiis is cleared along the way, and contype becomes 0 when there is
// no constraint.
void ChkDUMCON(const DumConChecks& c, std::int32_t& contype, std::int32_t& gdiis)
{
    const int iout = igetival("iout");
    bool error = false;
    if (c.ts && gdiis != 0) {
        io::writef(iout, "('**WARNING** DIIS not applicable for TS search',/,'  GDIIS Switched Off')");
        gdiis = 0;
    }
    if (c.nfix != 0 && c.coord == 0 && gdiis != 0) {
        io::writef(iout, "('**WARNING** DIIS not available with Fixed Atoms',/,'  GDIIS Switched Off')");
        gdiis = 0;
    }
    if (!c.symmetry && std::abs(c.coord) == 1) {
        io::writef(iout, "(/,2X,'***ERROR*** Cannot Switch Off Symmetry with',' Internal Coordinates')");
        error = true;
    }
    if (c.ts && std::abs(contype) == 2) {
        io::writef(iout, "(/,2X,'***ERROR*** Cannot Locate Constrained TS Using',' Penalty Functions')");
        error = true;
    }
    if (c.ndum >= 1 && c.ncon == 0) {
        io::writef(iout, "(/,2X,'***ERROR*** There are dummy atoms but no',' Constraints!',/,"
                         "'     This is Pointless.  Check your input')");
        error = true;
    }
    // Column 0 holds the kind of the dummy atom, so the defining atoms start at column 1. With
    // ndum = 2, the second dummy has column 3 at entry 1 + 3 * 2 = 7. The upper limit is natoms,
    // not ntot: a dummy atom cannot be defined through another dummy.
    for (std::int64_t k = 0; k < c.ndum; ++k)
        for (std::int64_t col = 1; col < dummy_columns; ++col) {
            const std::int32_t atom = c.idum[at(k + col * c.ndum)];
            if (atom == 0)
                break;
            if (atom < 0 || atom > c.natoms) {
                io::writef(iout, "(/,2X,'***ERROR*** Dummy atom ',I2,' is defined with',' respect to centre ',I2,/,"
                                 "'     This is not a Real Atom!')",
                           k + 1, atom);
                error = true;
            }
        }
    if (c.ncon == 0) {
        contype = 0;
    } else {
        for (std::int64_t k = 0; k < c.ncon; ++k) {
            const bool error_before = error;
            const std::int32_t type = c.ictyp[at(k)];
            const std::array<std::int32_t, 4> a = con_atoms(c.icon, k);
            if (c.coord == 0 && (type == con_outp || type == con_linc || type == con_linp)) {
                io::writef(iout, "(/,2X,'***ERROR*** Constraint ',I2,' CANNOT be handled',' in Cartesian Coordinates',/,"
                                 "'     (out-of-plane or colinear bend)')",
                           k + 1);
                error = true;
            }
            // rcon is in radians and the threshold in degrees: the default of 165 becomes about
            // 2.880.
            if (std::abs(c.coord) == 1 && type == con_bend && c.rcon[at(k)] > c.linear * deg_to_rad) {
                io::writef(iout, "(/,2X,'**WARNING** Angle Constraint ',I2,' is Greater',' than Near-Linear Threshold ',"
                                 "F5.1,/,'    Please Replace by Appropriate Colinear Bend',' Constraint')",
                           k + 1, static_cast<double>(c.linear));
                // The line above reads like a warning, but the optimisation
                // cannot start: say so, and what to give instead.
                io::writef(iout, "('    ***ERROR*** This stops the optimization: constrain the colinear bend',"
                                 "' (linc with the middle atom third and a reference atom fourth) instead')");
                error = true;
            }
            // The atoms a constraint uses must be centres of the geometry: a
            // number of 0 or below would index before the coordinates.
            bool outside = false;
            // The upper limit is tested on all four slots, the lower one only on slots the type
            // uses, because a stretch may carry zeros in the other two. With ntot = 5, a stretch 1
            // 4 0 0 passes, while 1 0 0 0 and 1 6 0 0 fail.
            for (int i = 0; i < 4; ++i)
                if (a[at(i)] > c.ntot || (i < atoms_used(type) && a[at(i)] <= 0))
                    outside = true;
            if (outside) {
                io::writef(iout, "(/,2X,'***ERROR*** Constraint ',I2,' Involves a',' Non-existent Centre!')", k + 1);
                error = true;
                // The dummy tests below turn an atom number into a row of idum, so a number
                // outside the geometry must not reach them.
                continue;
            }
            std::int64_t ndummy_atoms = 0;
            std::int32_t dummy = 0;
            for (const std::int32_t atom : a)
                if (atom > c.natoms) {
                    ++ndummy_atoms;
                    dummy = atom;
                }
            if (ndummy_atoms >= 2) {
                io::writef(iout, "(/,2X,'***ERROR*** Constraint ',I2,' Involves more than',' One Dummy Atom',/,"
                                 "'     Such Constraints are NOT Supported')",
                           k + 1);
                error = true;
            } else if (ndummy_atoms == 1) {
                // Dummy atoms are numbered directly after the real ones: with natoms = 5, atom 7
                // is row 1 of idum.
                const std::int64_t d = dummy - c.natoms - 1;
                bool shares = false;
                for (std::int64_t col = 1; col < dummy_columns; ++col) {
                    const std::int32_t def = c.idum[at(d + col * c.ndum)];
                    // Leaving at the first 0 also keeps an unused zero slot of the constraint from
                    // matching an empty definition entry.
                    if (def == 0)
                        break;
                    if (std::find(a.begin(), a.end(), def) != a.end())
                        shares = true;
                }
                if (!shares) {
                    io::writef(iout, "(/,2X,'***ERROR*** Constraint ',I2,' Which Involves a',' Dummy Atom Must also',/,"
                                     "'     Involve at Least One of the Atoms in the',' Dummy Atom Definition')",
                               k + 1);
                    // The advice concerns dummies of kind 1 and is printed only while no error has
                    // been recorded by this or an earlier check.
                    error = true;
                } else if (c.idum[at(d)] == 1 && !error_before && !error) {
                    io::writef(iout, "(/,2X,'**WARNING** Constraint ',I2,' Involves a Non-Fixed',' Dummy Atom',/,"
                                     "'  Such Constraints are NOT Guaranteed to Converge!',/,"
                                     "'  The Best Way to Define a Constraint with Respect',' to a Dummy Atom',/,"
                                     "'  is Via a Z-Matrix')",
                               k + 1);
                }
            }
        }
    }
    if (error)
        progexit(9);
}

// For a fixed coordinate, the symmetry images of the atom must have the same component fixed;
// otherwise an image could move while the atom stays. The missing flags are all listed before the
// run ends.
void SymFIX(std::int64_t natoms, std::span<const std::int32_t> ifix, std::int64_t ntrans,
            std::span<const std::int32_t> ieqat)
{
    if (ntrans <= 1)
        return;
    const int iout = igetival("iout");
    static constexpr std::array<std::string_view, 3> xyz{"X", "Y", "Z"};
    bool error = false;
    for (std::int64_t a = 0; a < natoms; ++a)
        for (std::int64_t c = 0; c < 3; ++c) {
            if (ifix[at(3 * a + c)] != 1)
                continue;
            // Operation 0 is the identity and is skipped. ieqat holds 1-based atoms, one column of
            // natoms per operation: with natoms = 3, the image of the second atom under operation
            // 1 is entry 1 + 3 = 4.
            for (std::int64_t t = 1; t < ntrans; ++t) {
                const std::int64_t b = ieqat[at(a + t * natoms)] - 1;
                // An atom mapped onto itself needs no partner, and an entry outside the atoms is
                // passed over before it can index ifix.
                if (b == a || b < 0 || b >= natoms || ifix[at(3 * b + c)] == 1)
                    continue;
                io::writef(iout, "(' To Preserve Symmetry  Atom ',I3,2X,A1,' Coordinate',' Should be Fixed')", b + 1,
                           xyz[at(c)]);
                error = true;
            }
        }
    if (error) {
        io::writef(iout, "(/,2X,'***ERROR*** Fixing Only the Requested Atomic',' Coordinates will Break Symmetry')");
        progexit(9);
    }
}

// A constraint set keeps the symmetry only if the image of a constraint is also in the set with
// the same target value. Each constraint checked is therefore carried through the operations and
// its image searched for in the whole list.
void SymCONS(std::int64_t natoms, std::int64_t ncon, std::span<const std::int32_t> ictyp,
             std::span<const double> rcon, std::span<const std::int32_t> icon, std::int64_t ntrans,
             std::span<const std::int32_t> ieqat)
{
    if (ntrans <= 1)
        return;
    const int iout = igetival("iout");
    bool error = false;
    for (std::int64_t k = 0; k < ncon; ++k) {
        const std::int32_t type = ictyp[at(k)];
        // The terms of a composite are stored apart from icon and are not passed in here, so there
        // is no image to form.
        if (type == con_composite)
            continue;
        const std::array<std::int32_t, 4> a = con_atoms(icon, k);
        const bool has_dummy = std::any_of(a.begin(), a.end(), [&](std::int32_t x) { return x > natoms; });
        // ieqat has no rows for dummy atoms. A torsion or out-of-plane bend with one gets a
        // warning instead of the search, and does not count as an error.
        if (has_dummy && (type == con_tors || type == con_outp)) {
            const std::array<std::int32_t, 4> p = a;
            if (type == con_tors)
                io::writef(iout, "('**WARNING** Dihedral Constraint ',4I4,' Involves Dummy',' Atoms',/,"
                                 "'  Check Carefully for Symmetry-Related Constraints')",
                           p[0], p[1], p[2], p[3]);
            else
                io::writef(iout, "('**WARNING** OOP bend Constraint ',4I4,' Involves Dummy',' Atoms',/,"
                                 "'  Check Carefully for Symmetry-Related Constraints')",
                           p[0], p[1], p[2], p[3]);
            continue;
        }
        for (std::int64_t t = 1; t < ntrans; ++t) {
            std::array<std::int32_t, 4> img{};
            // Real atoms are mapped, while dummy atoms and zero slots keep their number. If an
            // operation swaps atoms 2 and 3, stretch 1-2 becomes 1-3, and the list must then also
            // hold 1-3 (or 3-1) with the same target.
            for (int i = 0; i < 4; ++i)
                img[at(i)] = (a[at(i)] >= 1 && a[at(i)] <= natoms) ? ieqat[at(a[at(i)] - 1 + t * natoms)] : a[at(i)];
            if (same_atoms(type, img, a))
                continue;
            bool found = false;
            for (std::int64_t j = 0; j < ncon && !found; ++j) {
                if (ictyp[at(j)] != type || !same_atoms(type, img, con_atoms(icon, j)))
                    continue;
                // A reflection reverses the sign of a dihedral or out-of-plane angle, so 60 and
                // -60 degrees count as partners; other types must agree in sign too. The numbers
                // are compared exactly, without a tolerance.
                const bool signed_only = type == con_tors || type == con_outp;
                found = signed_only ? std::fabs(rcon[at(j)]) == std::fabs(rcon[at(k)]) : rcon[at(j)] == rcon[at(k)];
            }
            if (found)
                continue;
            error = true;
            switch (type) {
            case con_stre:
                io::writef(iout, "(' Distances ',2I4,8X,' and ',2I4,8X,' Should be Identical')", img[0], img[1], a[0],
                           a[1]);
                break;
            case con_bend:
                io::writef(iout, "(' Angles    ',3I4,4X,' and ',3I4,4X,' Should be Identical')", img[0], img[1],
                           img[2], a[0], a[1], a[2]);
                break;
            case con_outp:
                io::writef(iout, "(' OOP bends ',4I4,' and ',4I4,' Should be Identical')", img[0], img[1], img[2],
                           img[3], a[0], a[1], a[2], a[3]);
                break;
            default:
                io::writef(iout, "(' Dihedrals ',4I4,' and ',4I4,' Should be Identical')", img[0], img[1], img[2],
                           img[3], a[0], a[1], a[2], a[3]);
                break;
            }
        }
    }
    if (error) {
        io::writef(iout, "(/,2X,'***ERROR*** Imposed Constraints Insufficient to',' Preserve Symmetry')");
        progexit(9);
    }
}

// An atom has three mark positions that stay blank where the component is free, so the letters
// line up in columns. Atoms with no fixed component are left out.
void PrFIX(int unit, std::int64_t natoms, std::span<const std::int32_t> ifix)
{
    io::writef(unit, "(12X,'Atoms with \"Fixed\" Coordinates',/,12X,'    Atom    Coordinates')");
    static constexpr std::array<std::string_view, 3> xyz{"X", "Y", "Z"};
    for (std::int64_t a = 0; a < natoms; ++a) {
        std::array<std::string, 3> marks{" ", " ", " "};
        bool any = false;
        for (std::int64_t c = 0; c < 3; ++c)
            if (ifix[at(3 * a + c)] == 1) {
                marks[at(c)] = xyz[at(c)];
                any = true;
            }
        if (any)
            io::writef(unit, "(16X,I3,6X,3(2X,A1))", a + 1, marks[0], marks[1], marks[2]);
    }
}

// Simple constraints are read directly from icon and rcon, while composites run through icprim and
// wcomp with two counters: block numbers the composites, and term numbers the terms over all of
// them.
void PrCONS(int unit, std::int64_t ntot, std::int64_t ncon, std::span<const double> xyz,
            std::span<const std::int32_t> ictyp, std::span<const std::int32_t> icon, std::span<const double> rcon,
            std::span<const std::int32_t> icomp, std::span<const std::int32_t> icprim,
            std::span<const double> wcomp)
{
    io::writef(unit, "(14X,'Constraints and their Current Values',/,37X,'   Value     Constraint')");
    std::int64_t block = 0;
    std::int64_t term = 0;
    for (std::int64_t k = 0; k < ncon; ++k) {
        const std::int32_t type = ictyp[at(k)];
        if (type != con_composite) {
            const std::array<std::int32_t, 4> a = con_atoms(icon, k);
            print_term(unit, type, a, printed_value(type, ntot, a, xyz), printed_target(type, rcon[at(k)]));
            continue;
        }
        io::writef(unit, "('  Composite Constraint',31X,'weight')");
        // A composite without an entry in icomp is printed with no terms and a total of 0.
        const std::int64_t nterms = block < static_cast<std::int64_t>(icomp.size()) ? icomp[at(block)] : 0;
        double total = 0.0;
        // term is not reset, so a composite begins where the previous one stopped. With icomp = 2,
        // 3 the second composite covers terms 2 to 4, and term 2 has its type at icprim entry 10
        // and its atoms at 11 to 14.
        for (std::int64_t t = 0; t < nterms; ++t, ++term) {
            const std::int32_t ttype = icprim[at(5 * term)];
            std::array<std::int32_t, 4> a{};
            std::copy_n(icprim.begin() + 5 * term + 1, 4, a.begin());
            const double value = printed_value(ttype, ntot, a, xyz);
            print_term(unit, ttype, a, value, wcomp[at(term)]);
            // The sum is taken in printed units: distances of 1.5 and 1.2 angstrom with weights 1
            // and -1 give 0.3.
            total += wcomp[at(term)] * value;
        }
        io::writef(unit, "('   Total Constraint Value:',8X,F12.6,/,'  End of Composite Constraint')", total);
        ++block;
    }
}

} // namespace zam
