// UFF connectivity perception and atom typing (see uff_typing.hpp). Atom
// numbers count from 1; matrices are column-major natoms x natoms.
#include "forcefield/uff_typing.hpp"

#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/units.hpp"
#include "forcefield/bond_list.hpp"
#include "forcefield/bondord.hpp"
#include "forcefield/uff_tables.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

// Turns element numbers and coordinates into a symmetric matrix of bond codes and one UFF type per
// atom. ufftype drives it: uffconn perceives the bonds, the user's bond list is laid over them,
// and the types are drawn from the resulting codes. uffconn works by elimination, from terminal
// atoms through saturated ones to bond lengths, with nbopen and valfree holding the undecided
// bonds and unspent valence of each atom. Code -1 marks a bond of undecided order; the last loop
// of ufftype turns those still left into single bonds.
constexpr std::string_view ff_label = "Force Field module";
constexpr int listing_unit = 6;

double distance(std::span<const double> xyz, std::int64_t i, std::int64_t j)
{
    const std::size_t a = static_cast<std::size_t>(3 * (i - 1));
    const std::size_t b = static_cast<std::size_t>(3 * (j - 1));
    const double dx = xyz[a] - xyz[b];
    const double dy = xyz[a + 1] - xyz[b + 1];
    const double dz = xyz[a + 2] - xyz[b + 2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Has to run before the element tables are read, since uffdeftyp, uffcovrad and uffmaxval leave
// the range check to their caller.
void check_elements(std::int64_t n, std::span<const std::int32_t> iatno)
{
    for (std::int64_t i = 1; i <= n; ++i) {
        const std::int32_t z = iatno[static_cast<std::size_t>(i - 1)];
        if (z < 1 || z > uff::max_uff_element) {
            std::string symbol = element_symbol(z);
            if (symbol.empty())
                symbol = z == 0 ? "Du" : "Z=" + std::to_string(z);
            fatalerr(1, ff_label, "element " + symbol + " not supported by UFF", i, 0);
        }
    }
}

// Works on the bondsum results of one atom. For carbon, nitrogen and oxygen a highest code above 3
// gives the _R type: a carbon with a double-bonded oxygen and a nitrogen at code 4 becomes C_R,
// not C_2. Elements without a case of their own take the table default whatever their bonds.
std::int32_t type_of_atom(std::int32_t z, std::int32_t highest, std::int32_t count, std::int32_t valence)
{
    using namespace uff;
    switch (z) {
    case 1: return count == 1 ? H_ : H_b;
    case 5: return count == 3 ? B_2 : B_3;
    case 6: return highest == 1 ? C_3 : highest == 2 ? C_2 : highest == 3 ? C_1 : C_R;
    case 7: return highest <= 1 ? N_3 : highest == 2 ? N_2 : highest == 3 ? N_1 : N_R;
    case 8: return highest <= 1 ? O_3 : highest == 2 ? O_2 : highest == 3 ? O_1 : O_R;
    case 15: return count == 4 ? P_3_q : valence <= 3 ? P_3_3 : P_3_5;
    case 16:
        // S_R needs code 5 exactly. The remaining sulfurs are split by bond-order sum, where
        // anything but 4 or 6 ends as S_3_2.
        if (highest == 2 && count == 1)
            return S_2;
        if (highest == 5)
            return S_R;
        return valence == 6 ? S_3_6 : valence == 4 ? S_3_4 : S_3_2;
    case 22: return valence <= 4 ? Ti3_4 : Ti6_4;
    case 26: return valence <= 4 ? Fe3_2 : Fe6_2;
    case 42: return valence <= 4 ? Mo6_6 : Mo3_6;
    case 74: return count > 4 ? W_6_6 : valence == 4 ? W_3_4 : W_3_6;
    case 75: return valence <= 4 ? Re3_7 : Re6_5;
    default: return uffdeftyp(z);
    }
}

} // namespace

void uffconn(std::int64_t natoms, std::span<const std::int32_t> iatno, std::span<const double> xyz,
             std::span<double> distmat, std::span<std::int32_t> nbopen, std::span<std::int32_t> valfree,
             std::span<std::int32_t> bondord, std::int32_t& fferr)
{
    const std::int64_t n = natoms;
    auto z = [&](std::int64_t i) { return iatno[static_cast<std::size_t>(i - 1)]; };
    auto open = [&](std::int64_t i) -> std::int32_t& { return nbopen[static_cast<std::size_t>(i - 1)]; };
    auto vfree = [&](std::int64_t i) -> std::int32_t& { return valfree[static_cast<std::size_t>(i - 1)]; };
    auto bond = [&](std::int64_t i, std::int64_t j) -> std::int32_t& { return ffelem(bondord, n, i, j); };
    // Every change below sets (i,j) and (j,i) alike: the scans over j < i
    // read (j,i), which lies along a column.
    auto code_of = [&](std::int64_t i, std::int64_t j) { return ffelem(bondord, n, j, i); };

    for (std::int64_t i = 1; i <= n; ++i) {
        open(i) = 0;
        vfree(i) = uff::uffmaxval(z(i));
        ffelem(distmat, n, i, i) = 0.0;
    }
    for (std::int64_t i = 2; i <= n; ++i)
        for (std::int64_t j = 1; j < i; ++j) {
            const double d = distance(xyz, i, j);
            ffelem(distmat, n, i, j) = d;
            ffelem(distmat, n, j, i) = d;
            // The pair is bonded but its order is still unknown. Each pair is visited once, so
            // both atoms count the bond here; the later steps rely on open(i) being the number of
            // undecided bonds of atom i.
            if (d <= uff::uffcovrad(z(i)) + uff::uffcovrad(z(j))) {
                bond(i, j) = -1;
                bond(j, i) = -1;
                ++open(i);
                ++open(j);
            }
        }

    // The flag delays the exit until every atom without a neighbour has been listed. Bonds already
    // found then keep code -1.
    bool isolated = false;
    for (std::int64_t i = 1; i <= n; ++i) {
        if (open(i) == 0) {
            io::writef(listing_unit, "(' Atom ',I2,' does not appear to be bonded to anything ')", i);
            isolated = true;
        } else if (vfree(i) < open(i)) {
            // More neighbours than the normal valence raise it: nitrogen and phosphorus go to 5,
            // sulfur to 4 with up to four neighbours and to 6 from five on. Other elements keep
            // their value, so their valence can run out before their bonds do.
            if (z(i) == 7 || z(i) == 15)
                vfree(i) = 5;
            else if (z(i) == 16)
                vfree(i) = open(i) < 5 ? 4 : 6;
        }
    }
    if (isolated) {
        io::write_line(listing_unit, "");
        io::write_line(listing_unit, "  ***ERROR*** Unable to determine connectivities. Data must be read in");
        fferr = -1;
        return;
    }

    // Terminal atoms give their one open bond all their free valence. A
    // terminal atom with no valence left would give the bond order 0 and
    // lose a bond that the geometry shows; such a bond stays open (-1), is
    // kept out of the length windows and ends as a single bond with the
    // typing's warning.
    std::vector<std::pair<std::int64_t, std::int64_t>> held_open;
    // Pairs are stored with the larger atom number first, so callers must ask in that order.
    auto held = [&](std::int64_t i, std::int64_t j) {
        for (const auto& [a, b] : held_open)
            if (a == i && b == j)
                return true;
        return false;
    };
    // Repeats because settling one bond can leave the partner with a single open one. A carbon
    // with free valence 4 and three neighbours, two of them hydrogens of valence 1, drops to one
    // open bond and valence 2, so its last bond becomes double. Each change uses up one undecided
    // bond, which ends the loop.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::int64_t i = 2; i <= n; ++i)
            for (std::int64_t j = 1; j < i; ++j) {
                if (code_of(i, j) != -1 || held(i, j))
                    continue;
                std::int64_t terminal = 0, other = 0;
                // When both ends are terminal, atom i decides and its free valence becomes the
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
                if (order == 0) {
                    held_open.emplace_back(i, j);
                } else {
                    bond(i, j) = order;
                    bond(j, i) = order;
                }
                // The terminal atom may ask for more than the partner has left, hence the floor at
                // 0. For a held bond the order is 0: the partner keeps its valence but still loses
                // an open bond.
                vfree(other) = std::max(0, vfree(other) - order);
                vfree(terminal) = 0;
                open(terminal) = 0;
                --open(other);
                changed = true;
            }
    }

    // Saturated atoms: as many open bonds as free valence makes them single.
    for (std::int64_t i = 2; i <= n; ++i) {
        // Both counts of atom i fall together in the loop below, so the equality holds until its
        // last single bond there is set.
        if (open(i) == 0 || open(i) != vfree(i))
            continue;
        for (std::int64_t j = 1; j < i; ++j)
            if (code_of(i, j) == -1 && !held(i, j)) {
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
    // The only -1 codes left at this exit are held bonds. arombond and the amide step below run
    // only when some order had to come from a length.
    if (!any_open)
        return;

    for (std::int64_t i = 2; i <= n; ++i)
        for (std::int64_t j = 1; j < i; ++j) {
            if (code_of(i, j) != -1 || held(i, j))
                continue;
            const double d = ffelem(distmat, n, i, j);
            const std::int32_t zi = z(i), zj = z(j);
            const std::int32_t order = bond_order_from_length(zi, zj, d);
            bond(i, j) = order;
            bond(j, i) = order;
        }
    arombond(n, iatno, bondord);

    // Gives code 4 to the bond between a nitrogen with three neighbours and a carbon double-bonded
    // to oxygen, whatever order it had. A nitrogen between two such carbons gets code 4 on both
    // sides.
    for (std::int64_t nitrogen = 1; nitrogen <= n; ++nitrogen) {
        if (z(nitrogen) != 7)
            continue;
        std::int32_t highest = 0, count = 0, valence = 0;
        bondsum(n, bondord, nitrogen, highest, count, valence);
        if (count != 3)
            continue;
        for (std::int64_t carbon = 1; carbon <= n; ++carbon) {
            if (z(carbon) != 6 || bond(carbon, nitrogen) == 0)
                continue;
            bool carbonyl = false;
            for (std::int64_t o = 1; o <= n && !carbonyl; ++o)
                carbonyl = z(o) == 8 && bond(carbon, o) == 2;
            if (carbonyl) {
                bond(carbon, nitrogen) = 4;
                bond(nitrogen, carbon) = 4;
            }
        }
    }
}

void ufftype(std::int64_t natoms, std::int32_t iprint, std::span<const std::int32_t> iatno,
             std::span<const double> xyz, std::span<double> distmat, std::span<std::int32_t> nbopen,
             std::span<std::int32_t> valfree, std::span<std::int32_t> ufftyp, std::span<std::int32_t> bondord,
             std::int32_t& fferr)
{
    const std::int64_t n = natoms;
    check_elements(n, iatno);
    std::fill_n(bondord.begin(), n * n, 0);
    // Relies on the matrix cleared just above, because uffconn writes only pairs it finds bonded.
    // After a failed perception the bond list is still read and the atoms are still typed.
    uffconn(n, iatno, xyz, distmat, nbopen, valfree, bondord, fferr);

    std::vector<char> listed(static_cast<std::size_t>(n * n), 0);
    read_bond_list(n, iprint, " UFF Bonding Data Read In", bondord, listed);

    // Comes after the bond list so that the user's codes take part in the typing. Undecided bonds
    // still carry -1 here.
    for (std::int64_t i = 1; i <= n; ++i) {
        std::int32_t highest = 0, count = 0, valence = 0;
        bondsum(n, bondord, i, highest, count, valence);
        ufftyp[static_cast<std::size_t>(i - 1)] =
            type_of_atom(iatno[static_cast<std::size_t>(i - 1)], highest, count, valence);
    }

    if (iprint >= 3) {
        io::write_line(listing_unit, "");
        io::write_line(listing_unit, "   UFF Atom types");
        io::write_line(listing_unit, "");
        io::write_line(listing_unit, "    ATOM  TYPE");
        io::write_line(listing_unit, "    ----  ----");
        for (std::int64_t i = 1; i <= n; ++i)
            io::writef(listing_unit, "(4X,I3,2X,I4)", i, ufftyp[static_cast<std::size_t>(i - 1)]);
        io::write_line(listing_unit, "");
        io::write_line(listing_unit, "  BONDS info");
        io::write_line(listing_unit, "");
        io::write_line(listing_unit, "    Atom1  Atom2  Bond Type");
        io::write_line(listing_unit, "    -----  -----  ---------");
    }
    // Negative codes are replaced at any print level; iprint governs only the messages. Both
    // halves are set, so the matrix stays symmetric.
    for (std::int64_t i = 2; i <= n; ++i)
        for (std::int64_t j = 1; j < i; ++j) {
            // (j,i) along its column; the matrix is symmetric here.
            std::int32_t& code = ffelem(bondord, n, j, i);
            if (code == 0)
                continue;
            if (code < 0) {
                if (iprint >= 1)
                    io::writef(listing_unit, "('**WARNING** single bond assumed between atoms: ',2I4)", i, j);
                code = 1;
                ffelem(bondord, n, i, j) = 1;
            }
            if (iprint >= 3)
                io::writef(listing_unit, "(4X,I4,4X,I4,4X,I4)", i, j, code);
        }
}

} // namespace zam
