// Tripos connectivity perception and atom typing (see tripos_typing.hpp).
// Atom numbers count from 1; matrices are column-major natoms x natoms.
#include "forcefield/tripos_typing.hpp"

#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "forcefield/bond_list.hpp"
#include "forcefield/bondord.hpp"
#include "forcefield/tripos_tables.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace zam {

namespace {

// Turns a geometry into a matrix of bond orders and then into one type number per atom. Pairs
// close enough to bond are first marked -1, and perceive replaces that mark by an order, using two
// per-atom counters (bonds still open, valence still free) and, where these do not decide, the
// bond length. In tritype the bond list is read after perception and before typing, because the
// type follows from the highest bond code at each atom. Failures are reported through fferr, while
// an element beyond the tables ends the run at once.
constexpr std::string_view ff_label = "Force Field module";
constexpr int listing_unit = 6;

void connectivity_error()
{
    io::write_line(listing_unit, "");
    io::write_line(listing_unit, "  ***ERROR*** Unable to determine connectivities. Data must be read in");
}

// Atom numbers are 1-based and the coordinates are packed x, y, z, so atom 2 occupies elements 3
// to 5 of xyz.
double distance(std::span<const double> xyz, std::int64_t i, std::int64_t j)
{
    const std::size_t a = static_cast<std::size_t>(3 * (i - 1));
    const std::size_t b = static_cast<std::size_t>(3 * (j - 1));
    const double dx = xyz[a] - xyz[b];
    const double dy = xyz[a + 1] - xyz[b + 1];
    const double dz = xyz[a + 2] - xyz[b + 2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Perception proper; `dropped` collects the perceived pairs (i > j) whose
// order the terminal rule set to 0, which would silently lose a bond.
void perceive(std::int64_t n, std::span<const std::int32_t> iatno, std::span<const double> xyz,
              std::span<double> distmat, std::span<std::int32_t> nbopen, std::span<std::int32_t> valfree,
              std::span<std::int32_t> bondord, std::int32_t& fferr, std::vector<std::pair<std::int64_t, std::int64_t>>& dropped)
{
    auto z = [&](std::int64_t i) { return iatno[static_cast<std::size_t>(i - 1)]; };
    auto open = [&](std::int64_t i) -> std::int32_t& { return nbopen[static_cast<std::size_t>(i - 1)]; };
    auto vfree = [&](std::int64_t i) -> std::int32_t& { return valfree[static_cast<std::size_t>(i - 1)]; };
    auto bond = [&](std::int64_t i, std::int64_t j) -> std::int32_t& { return ffelem(bondord, n, i, j); };

    for (std::int64_t i = 1; i <= n; ++i) {
        // The counters must be set for every atom before the pair loop, which raises the open
        // count of both partners.
        open(i) = 0;
        vfree(i) = tripos::trimaxval(z(i));
    }
    for (std::int64_t i = 2; i <= n; ++i)
        for (std::int64_t j = 1; j < i; ++j) {
            const double d = distance(xyz, i, j);
            ffelem(distmat, n, i, j) = d;
            ffelem(distmat, n, j, i) = d;
            // A distance equal to the sum of the radii still counts as a bond. Only pairs that
            // pass the test are written to bondord, so the matrix has to arrive cleared.
            if (d <= tripos::tricovrad(z(i)) + tripos::tricovrad(z(j))) {
                bond(i, j) = -1;
                bond(j, i) = -1;
                ++open(i);
                ++open(j);
            }
        }

    bool reported = false;
    for (std::int64_t i = 1; i <= n; ++i) {
        // All atoms are checked before giving up, so one run lists every offender. A single atom
        // on its own also fails here, since it has no neighbour. The matrix keeps its -1 marks
        // after this return.
        if (open(i) == 0) {
            io::writef(listing_unit, "(' Atom ',I2,' does not appear to be bonded to anything ')", i);
            reported = true;
        } else if (open(i) > vfree(i)) {
            io::writef(listing_unit, "(' Valency of atom ',I2,' exceeds standard valency')", i);
            reported = true;
        }
    }
    if (reported) {
        connectivity_error();
        fferr = -1;
        return;
    }

    // Terminal rule: an atom with one open bond gives it all its free valence.
    for (bool changed = true; changed;) {
        // Sweeps repeat because settling one bond can turn its other atom into a terminal one. In
        // ethylene, with valences 4 and 1, the hydrogens leave each carbon with one open bond and
        // free valence 2; the next sweep then makes C-C a double bond. Each assignment lowers the
        // open counts, so the loop ends.
        changed = false;
        for (std::int64_t i = 2; i <= n; ++i)
            for (std::int64_t j = 1; j < i; ++j) {
                if (bond(i, j) != -1)
                    continue;
                std::int64_t terminal = 0, other = 0;
                // When both atoms have one open bond, as in a diatomic molecule, the
                // higher-numbered atom i is taken as terminal and its free valence alone sets the
                // order.
                if (open(i) == 1) {
                    terminal = i;
                    other = j;
                } else if (open(j) == 1) {
                    terminal = j;
                    other = i;
                } else {
                    continue;
                }
                const std::int32_t order = vfree(terminal);
                bond(i, j) = order;
                bond(j, i) = order;
                // Order 0 looks the same as "not bonded" in the matrix, so the pair has to be
                // remembered here. It arises when earlier bonds used up the valence: an atom of
                // valence 2 that gave 2 to one neighbour has nothing left for its last bond.
                if (order == 0)
                    dropped.emplace_back(i, j);
                vfree(other) -= order;
                vfree(terminal) = 0;
                open(terminal) = 0;
                --open(other);
                changed = true;
            }
    }

    // Saturation rule: as many open bonds as free valence makes them single.
    for (std::int64_t i = 2; i <= n; ++i) {
        // The equality is tested once per atom. Both counters then fall together for each bond
        // made single, so it still holds for atom i when the inner loop ends.
        if (open(i) == 0 || open(i) != vfree(i))
            continue;
        for (std::int64_t j = 1; j < i; ++j)
            if (bond(i, j) == -1) {
                bond(i, j) = 1;
                bond(j, i) = 1;
                --vfree(i);
                --open(i);
                --vfree(j);
                --open(j);
            }
    }

    bool any_open = false;
    for (std::int64_t i = 1; i <= n; ++i)
        any_open = any_open || open(i) != 0;
    // When the counters have settled every bond, neither the length rule nor the aromatic step
    // runs.
    if (!any_open)
        return;

    for (std::int64_t i = 2; i <= n; ++i)
        for (std::int64_t j = 1; j < i; ++j) {
            // Orders already assigned are kept; the length decides only for pairs still marked -1,
            // such as ring bonds where each atom has two open bonds but free valence 3.
            if (bond(i, j) != -1)
                continue;
            const double d = ffelem(distmat, n, i, j);
            const std::int32_t zi = z(i), zj = z(j);
            const std::int32_t order = bond_order_from_length(zi, zj, d);
            bond(i, j) = order;
            bond(j, i) = order;
        }
    // Needs the orders from the length rule in place, so it comes last.
    arombond(n, iatno, bondord);
}

// Runs before any lookup in the element tables, which end at atomic number 54.
void check_elements(std::int64_t n, std::span<const std::int32_t> iatno)
{
    for (std::int64_t i = 1; i <= n; ++i) {
        const std::int32_t z = iatno[static_cast<std::size_t>(i - 1)];
        if (z > tripos::max_tripos_element)
            fatalerr(1, ff_label, "element " + element_symbol(z) + " not supported by the Tripos force field", i, 0);
    }
}

} // namespace

// bondord is not cleared here, unlike in tritype: pairs beyond bonding distance keep whatever
// value the caller passed in. The list of order-0 pairs is not evaluated either.
void triconn(std::int64_t natoms, std::int32_t /*iprint*/, std::span<const std::int32_t> iatno,
             std::span<const double> xyz, std::span<double> distmat, std::span<std::int32_t> nbopen,
             std::span<std::int32_t> valfree, std::span<std::int32_t> /*trityp*/, std::span<std::int32_t> bondord,
             std::int32_t& fferr)
{
    check_elements(natoms, iatno);
    std::vector<std::pair<std::int64_t, std::int64_t>> dropped;
    perceive(natoms, iatno, xyz, distmat, nbopen, valfree, bondord, fferr, dropped);
}

void tritype(std::int64_t natoms, std::int32_t iprint, std::span<const std::int32_t> iatno,
             std::span<const double> xyz, std::span<double> distmat, std::span<std::int32_t> nbopen,
             std::span<std::int32_t> valfree, std::span<std::int32_t> trityp, std::span<std::int32_t> bondord,
             std::int32_t& fferr)
{
    const std::int64_t n = natoms;
    check_elements(n, iatno);
    for (std::int64_t k = 0; k < n * n; ++k)
        bondord[static_cast<std::size_t>(k)] = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> dropped;
    // Control continues after a failed perception, so the bond list and the typing still run. The
    // status -1 remains even if the list then settles every bond.
    perceive(n, iatno, xyz, distmat, nbopen, valfree, bondord, fferr, dropped);

    std::vector<char> listed(static_cast<std::size_t>(n * n), 0);
    read_bond_list(n, iprint, " Sybyl Bonding Data Read In", bondord, listed);

    bool untyped = false;
    for (std::int64_t i = 1; i <= n; ++i) {
        const std::int32_t z = iatno[static_cast<std::size_t>(i - 1)];
        std::int32_t& type = trityp[static_cast<std::size_t>(i - 1)];
        // Only these four elements are typed from their bonds. Codes 1, 2 and 3 select the single,
        // double and triple bond types and 5 the aromatic one: a carbon whose highest code is 5
        // becomes Car. Oxygen and sulfur accept only 1 and 2.
        if (z == 6 || z == 7 || z == 8 || z == 16) {
            std::int32_t highest = 0, neighbours = 0, valence = 0;
            bondsum(n, bondord, i, highest, neighbours, valence);
            using namespace tripos;
            std::int32_t found = T0;
            switch (z) {
            case 6: found = highest == 1 ? C3 : highest == 2 ? C2 : highest == 3 ? C1 : highest == 5 ? Car : T0; break;
            case 7: found = highest == 1 ? N3 : highest == 2 ? N2 : highest == 3 ? N1 : highest == 5 ? Nar : T0; break;
            case 8: found = highest == 1 ? O3 : highest == 2 ? O2 : T0; break;
            default: found = highest == 1 ? S3 : highest == 2 ? S2 : T0; break;
            }
            // With no matching code, trityp keeps its value from entry, and the atom counts as
            // untyped only if that value is 0.
            if (found != T0)
                type = found;
            // A C, N, O or S atom the rules cannot type (a terminal order of
            // 4, no bond at all) would run on as an atom without parameters.
            untyped = untyped || type == T0;
        } else {
            type = (z >= 1) ? tripos::trideftyp(z) : tripos::T0;
        }
    }

    if (iprint >= 3) {
        io::write_line(listing_unit, "");
        io::write_line(listing_unit, "   Sybyl Atom types");
        io::write_line(listing_unit, "");
        io::write_line(listing_unit, "    ATOM  TYPE");
        io::write_line(listing_unit, "    ----  ----");
        for (std::int64_t i = 1; i <= n; ++i)
            io::writef(listing_unit, "(4X,I3,2X,I4)", i, trityp[static_cast<std::size_t>(i - 1)]);
        io::write_line(listing_unit, "");
        io::write_line(listing_unit, "  BONDS info");
        io::write_line(listing_unit, "");
        io::write_line(listing_unit, "    Atom1  Atom2  Bond Type");
        io::write_line(listing_unit, "    -----  -----  ---------");
        for (std::int64_t i = 2; i <= n; ++i)
            for (std::int64_t j = 1; j < i; ++j)
                if (ffelem(bondord, n, i, j) != 0)
                    io::writef(listing_unit, "(4X,I4,4X,I4,4X,I4)", i, j, ffelem(bondord, n, i, j));
    }

    bool open_left = false;
    for (std::int64_t i = 1; i <= n; ++i) {
        // A negative order is a -1 mark that neither the rules nor the bond list replaced.
        open_left = open_left || trityp[static_cast<std::size_t>(i - 1)] < 0;
        for (std::int64_t j = 1; j < i; ++j)
            open_left = open_left || ffelem(bondord, n, i, j) < 0;
    }
    // A perceived bond that the terminal rule reduced to order 0 is lost
    // unless the bond list says what it is.
    bool lost_bond = false;
    // The pairs were stored with i > j, so the index into listed is row i, column j of a
    // column-major matrix. A 0 that came from the bond list is accepted as deliberate.
    for (const auto& [i, j] : dropped)
        lost_bond = lost_bond || (ffelem(bondord, n, i, j) == 0 && !listed[static_cast<std::size_t>((j - 1) * n + (i - 1))]);
    if (open_left || untyped || lost_bond) {
        connectivity_error();
        // A failed perception keeps its own status.
        if (fferr == 0)
            fferr = -2;
    }
}

} // namespace zam
