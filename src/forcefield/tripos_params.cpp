// Tripos term lists and parameters (see tripos_params.hpp). Bends, torsions
// and pair exclusions are found by walking neighbour lists; the lists come
// out in the order of the plain loops over atom triples and quadruples
// (highest atom number outermost), which the checkpoint and printouts rely
// on, so each term carries that loop position as its sort key.
#include "forcefield/tripos_params.hpp"

#include "core/errors.hpp"
#include "core/units.hpp"
#include "forcefield/bondord.hpp"
#include "forcefield/term_walk.hpp"
#include "forcefield/tripos_tables.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zam {

namespace {

constexpr std::string_view ff_label = "Force Field module";
constexpr int listing_unit = 6;
// Has to equal the constant in tripos_energy.cpp: a reference angle measured during set-up gives
// zero strain at that geometry only if both places convert alike.
constexpr double degrees_per_radian = 57.295779513264755;

bool bonded(std::int64_t n, std::span<const std::int32_t> bondord, std::int64_t i, std::int64_t j)
{
    return ffelem(bondord, n, i, j) != 0;
}

// Tells whether a hydrogen bonded to this type falls under the hydrogen-bond exclusion in tripair.
// N3, N2, O3 and F are in both this list and the acceptor list; Npl3, Nam and N4 are donors alone.
bool is_donor(std::int32_t t)
{
    using namespace tripos;
    return t == N3 || t == N2 || t == O3 || t == F || t == Npl3 || t == Nam || t == N4;
}

bool is_acceptor(std::int32_t t)
{
    using namespace tripos;
    return t == N3 || t == N2 || t == N1 || t == O3 || t == O2 || t == Nar || t == F;
}

// Atom numbers count from 1, while the type array is indexed from 0.
std::int32_t type_of(std::span<const std::int32_t> trityp, std::int64_t i)
{
    return trityp[static_cast<std::size_t>(i - 1)];
}

// Lists what the term builders stored, so it has to run after them. Pairs with KIJ = 0 are
// omitted, and a non-bonded pair shows distance 0 because its radius is not kept in RIJ.
void print_arrays(std::int64_t n, std::span<const double> RIJ, std::span<const double> KIJ, const TriposTerms& t)
{
    const FFCount& count = ffcount();
    io::write_line(listing_unit, " TRIPOS Parameter Arrays are:");
    io::write_line(listing_unit, " Distance Parameters");
    for (std::int64_t i = 2; i <= n; ++i)
        for (std::int64_t j = 1; j < i; ++j)
            if (ffelem(KIJ, n, i, j) != 0.0)
                io::writef(listing_unit, "(1X,2I4,2F12.6)", i, j, ffelem(RIJ, n, i, j), ffelem(KIJ, n, i, j));
    if (count.nbend >= 1) {
        io::write_line(listing_unit, " Angle Parameters");
        for (std::size_t m = 0; m < static_cast<std::size_t>(count.nbend); ++m)
            io::writef(listing_unit, "(1X,3I4,2F12.6)", t.IBend[m], t.JBend[m], t.KBend[m], t.ThEq[m], t.KTh[m]);
    }
    if (count.ntors >= 1) {
        io::write_line(listing_unit, " Torsion Parameters");
        for (std::size_t m = 0; m < static_cast<std::size_t>(count.ntors); ++m)
            io::writef(listing_unit, "(1X,4I4,F12.6,I6)", t.ITor[m], t.JTor[m], t.KTor[m], t.LTor[m], t.VTor[m],
                       t.NTor[m]);
    }
    if (count.ninv >= 1) {
        io::write_line(listing_unit, " Out-of-Plane Bend Parameters");
        // Starts behind the torsions. NTor is not printed, as tritors does not set it for these
        // entries.
        for (std::size_t m = static_cast<std::size_t>(count.ntors);
             m < static_cast<std::size_t>(count.ntors + count.ninv); ++m)
            io::writef(listing_unit, "(1X,I4,2X,3I4,F12.6)", t.ITor[m], t.JTor[m], t.KTor[m], t.LTor[m], t.VTor[m]);
    }
}

} // namespace

// One instance serves the whole program. The builders write it and the energy evaluator takes its
// loop bounds from it, so setting up another system replaces the counts that belong to the earlier
// term lists.
FFCount& ffcount()
{
    static FFCount count;
    return count;
}

void triparm(std::int64_t natoms, std::int64_t maxbend, std::int64_t maxtors, std::int32_t iprint,
             std::span<const double> xyz, std::span<std::int32_t> trityp, std::span<const std::int32_t> bondord,
             std::span<double> distmat, std::span<double> RIJ, std::span<double> KIJ, const TriposTerms& terms)
{
    const std::int64_t n = natoms;
    // Changes the caller's array, and must come before the builders below, which look parameters
    // up by type. Type 0 is left as it is.
    for (std::int64_t i = 0; i < n; ++i)
        if (trityp[static_cast<std::size_t>(i)] < 0)
            trityp[static_cast<std::size_t>(i)] = tripos::Blank32;
    // Fills both triangles. tripair and tribend1 take reference values from these distances when
    // no table row fits, and tribend1 asks for pairs in either order.
    for (std::int64_t j = 1; j <= n; ++j)
        for (std::int64_t i = 1; i <= n; ++i) {
            const std::size_t a = static_cast<std::size_t>(3 * (i - 1)), b = static_cast<std::size_t>(3 * (j - 1));
            const double dx = xyz[a] - xyz[b], dy = xyz[a + 1] - xyz[b + 1], dz = xyz[a + 2] - xyz[b + 2];
            ffelem(distmat, n, i, j) = std::sqrt(dx * dx + dy * dy + dz * dz);
        }
    tripair(n, trityp, bondord, distmat, RIJ, KIJ);
    tribend(n, maxbend, trityp, bondord, distmat, terms);
    tritors(n, maxtors, trityp, bondord, terms);
    if (iprint >= 4)
        print_arrays(n, RIJ, KIJ, terms);
}

// Gives a bonded pair its reference length and force constant, and a non-bonded pair its well
// depth in KIJ with RIJ left at 0. The evaluator tells the two meanings apart by the bond matrix.
void tripair(std::int64_t natoms, std::span<const std::int32_t> trityp, std::span<const std::int32_t> bondord,
             std::span<const double> distmat, std::span<double> RIJ, std::span<double> KIJ)
{
    const std::int64_t n = natoms;
    // The zeros carry meaning: a pair skipped below keeps KIJ = 0, which the evaluator reads as no
    // van der Waals term.
    std::fill_n(RIJ.begin(), n * n, 0.0);
    std::fill_n(KIJ.begin(), n * n, 0.0);
    const Neighbours nb = neighbour_lists(n, bondord);
    const auto bond_rows = tripos::tribondpar();
    bool untyped = false;
    // Collects a single flag, so one warning covers however many untyped atoms there are.
    for (std::int64_t i = 1; i <= n; ++i)
        untyped = untyped || type_of(trityp, i) == tripos::T0;
    if (untyped)
        warnmsg(" Force Field module",
                " An atom without a Tripos type has no van der Waals term (well depth 0, radius 0)", 0, 0);

    // Is the non-bonded pair (i, j) excluded through a common neighbour k
    // (1-3) or by the hydrogen-bond rule (i an H on a donor k, j an acceptor)?
    auto excluded_from = [&](std::int64_t i, std::int64_t j) {
        const std::int32_t ti = type_of(trityp, i), tj = type_of(trityp, j);
        for (std::int64_t k : nb[static_cast<std::size_t>(i)]) {
            // i and j share the neighbour k, as the two hydrogens of a water molecule share the
            // oxygen.
            if (bonded(n, bondord, k, j))
                return true;
            // A hydrogen on a donor has no van der Waals term with an acceptor, at whatever
            // distance the two lie.
            if (ti == tripos::H && is_donor(type_of(trityp, k)) && is_acceptor(tj))
                return true;
        }
        return false;
    };

    // Each element (i, j), i > j, stands alone: they are filled down each
    // column, in the order they lie in memory.
    for (std::int64_t j = 1; j < n; ++j)
        for (std::int64_t i = j + 1; i <= n; ++i) {
            const std::int32_t ti = type_of(trityp, i), tj = type_of(trityp, j);
            const std::int32_t order = ffelem(bondord, n, i, j);
            if (order != 0) {
                const tripos::BondRow* row = nullptr;
                // The first row with this bond order and these two types, in either order, wins,
                // so the row sequence in the table matters.
                for (const tripos::BondRow& r : bond_rows)
                    if (r.order == order &&
                        ((r.type_a == ti && r.type_b == tj) || (r.type_a == tj && r.type_b == ti))) {
                        row = &r;
                        break;
                    }
                // General row for a bond to hydrogen that has no row of its own, used whatever the
                // bond order. It is addressed by position, so inserting a row ahead of index 22
                // would silently select another one.
                if (row == nullptr && (ti == tripos::H || tj == tripos::H))
                    row = &bond_rows[22];
                if (row != nullptr) {
                    ffelem(RIJ, n, i, j) = row->length;
                    ffelem(KIJ, n, i, j) = row->constant;
                } else {
                    // With no row at all, the present distance becomes the reference length, so
                    // this bond starts unstrained and resists change with a constant of 600.
                    ffelem(RIJ, n, i, j) = ffelem(distmat, n, i, j);
                    ffelem(KIJ, n, i, j) = 600.0;
                }
                continue;
            }
            // Asked both ways round because the test walks the neighbours of its first atom and
            // expects the hydrogen there, while either atom may be the hydrogen.
            if (excluded_from(i, j) || excluded_from(j, i))
                continue;
            // Geometric mean of the two depths: 0.04 and 0.16 give 0.08. One type with zero depth
            // switches the pair off.
            ffelem(KIJ, n, i, j) = std::sqrt(tripos::trivdweps(ti) * tripos::trivdweps(tj));
        }
}

// Searches from specific to general: an exact row for the three types, then set rows for hydrogen
// or O2 ends, then the first row of the apex type's block, and finally the measured angle. An apex
// type without a block goes straight to the measured angle.
void tribend1(std::int64_t natoms, std::int64_t i, std::int64_t j, std::int64_t k, std::int32_t ti, std::int32_t tj,
              std::int32_t tk, std::span<const double> distmat, const TriposTerms& terms)
{
    using namespace tripos;
    FFCount& count = ffcount();
    // The count before the increment is the zero-based slot of the new entry, so the first bend
    // goes to index 0.
    const std::size_t m = static_cast<std::size_t>(count.nbend);
    terms.IBend[m] = static_cast<std::int32_t>(i);
    terms.JBend[m] = static_cast<std::int32_t>(j);
    terms.KBend[m] = static_cast<std::int32_t>(k);
    ++count.nbend;

    const auto rows = tribendpar();
    const BendBlock block = tribendidx(tj);
    const BendRow* found = nullptr;
    if (block.rows > 0) {
        // first_row counts from 1, hence the r - 1: a block with first_row 5 and 3 rows covers
        // indices 4 to 6.
        for (std::int32_t r = block.first_row; r < block.first_row + block.rows && !found; ++r) {
            const BendRow& row = rows[static_cast<std::size_t>(r - 1)];
            if ((row.end1 == ti && row.end2 == tk) || (row.end1 == tk && row.end2 == ti))
                found = &row;
        }
        // A hydrogen end takes precedence over an O2 end. With an apex other than C2 or C3 this
        // branch finds nothing, and the O2 rule is not tried.
        if (!found && (ti == H || tk == H)) {
            if (tj == C2)
                found = &rows[20];
            else if (tj == C3)
                found = &rows[64];
        } else if (!found && (ti == O2 || tk == O2)) {
            if (tj == SO)
                found = &rows[198];
            else if (tj == SO2)
                found = &rows[199];
        }
        // The block's first row acts as the default for its apex type, so its place in the table
        // matters. SO and SO2 apexes are kept out and fall through to the measured angle.
        if (!found && tj != SO && tj != SO2)
            found = &rows[static_cast<std::size_t>(block.first_row - 1)];
    }
    if (found) {
        terms.ThEq[m] = found->angle;
        terms.KTh[m] = found->constant;
        return;
    }
    // The apex j may have a higher or lower number than either end, so distmat must be filled in
    // both triangles.
    const double r1 = ffelem(distmat, natoms, i, j), r2 = ffelem(distmat, natoms, j, k),
                 r3 = ffelem(distmat, natoms, i, k);
    const double cosine = std::clamp((r1 * r1 + r2 * r2 - r3 * r3) / (2.0 * r1 * r2), -1.0, 1.0);
    // The current angle becomes the reference, so the bend starts without strain; the weak
    // constant of 0.02 per square degree then holds it there.
    terms.ThEq[m] = std::acos(cosine) * degrees_per_radian;
    terms.KTh[m] = 0.02;
}

void tribend(std::int64_t natoms, std::int64_t maxbend, std::span<const std::int32_t> trityp,
             std::span<const std::int32_t> bondord, std::span<const double> distmat, const TriposTerms& terms)
{
    // Reset before the early return, so that a system of one or two atoms does not keep the count
    // of an earlier one.
    ffcount().nbend = 0;
    const std::int64_t n = natoms;
    if (n < 3)
        return;
    const Neighbours nb = neighbour_lists(n, bondord);
    for (const auto& atoms : bend_walk(n, nb)) {
        // Checked before the append, so nothing is written past the arrays.
        if (ffcount().nbend >= maxbend)
            fatalerr(2, ff_label, "More Bends in System than Dimensioned for", 0, 0);
        const auto [i, j, k] = atoms;
        tribend1(n, i, j, k, type_of(trityp, i), type_of(trityp, j), type_of(trityp, k), distmat, terms);
    }
}

// Tries the table in three passes of falling precision: rows 0 to 12 name all four types, rows 13
// to 19 leave one end open, and the remaining rows look at the central pair alone. A later pass
// runs only if the earlier ones found nothing, so rows must stay in their group.
void tritor1(std::int64_t natoms, std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l, std::int32_t t1,
             std::int32_t t2, std::int32_t t3, std::int32_t t4, std::span<const std::int32_t> bondord,
             const TriposTerms& terms)
{
    FFCount& count = ffcount();
    // New torsions go to index ntors, which is also where out-of-plane entries begin. Appending a
    // torsion after those exist would overwrite the first of them.
    const std::size_t m = static_cast<std::size_t>(count.ntors);
    terms.ITor[m] = static_cast<std::int32_t>(i);
    terms.JTor[m] = static_cast<std::int32_t>(j);
    terms.KTor[m] = static_cast<std::int32_t>(k);
    terms.LTor[m] = static_cast<std::int32_t>(l);
    ++count.ntors;

    // Only the order of the central bond j-k is compared with the rows; the orders of the outer
    // bonds play no part.
    const std::int32_t b = ffelem(bondord, natoms, j, k);
    const auto rows = tripos::tritorpar();
    const tripos::TorsionRow* found = nullptr;
    for (std::size_t r = 0; r < 13 && !found; ++r) {
        const auto& row = rows[r];
        if (row.order != b)
            continue;
        // A chain read backwards is the same torsion, so the second line compares the row with the
        // types in reverse.
        if ((row.type2 == t2 && row.type3 == t3 && row.type1 == t1 && row.type4 == t4) ||
            (row.type2 == t3 && row.type3 == t2 && row.type1 == t4 && row.type4 == t1))
            found = &row;
    }
    for (std::size_t r = 13; r < 20 && !found; ++r) {
        const auto& row = rows[r];
        if (row.order != b)
            continue;
        // Type 0 in a row marks the open end, and the other end must still match. A chain of types
        // A-B-C-D fits the row 0-B-C-D forwards and the row 0-C-B-A in reverse.
        const bool forward = row.type2 == t2 && row.type3 == t3 &&
                             ((row.type1 == 0 && row.type4 == t4) || (row.type1 == t1 && row.type4 == 0));
        const bool reverse = row.type2 == t3 && row.type3 == t2 &&
                             ((row.type1 == 0 && row.type4 == t1) || (row.type1 == t4 && row.type4 == 0));
        if (forward || reverse)
            found = &row;
    }
    for (std::size_t r = 20; r < rows.size() && !found; ++r) {
        const auto& row = rows[r];
        if (row.order == b && ((row.type2 == t2 && row.type3 == t3) || (row.type2 == t3 && row.type3 == t2)))
            found = &row;
    }
    if (found) {
        terms.VTor[m] = found->barrier;
        terms.NTor[m] = found->periodicity;
    } else {
        // The single-precision 0.2f widens to about 0.200000003, so writing 0.2 instead would
        // shift energies in the late digits. With periodicity 3 this default costs 0.2 kcal/mol at
        // cis and nothing at 60 or 180 degrees.
        terms.VTor[m] = static_cast<double>(0.2f);
        terms.NTor[m] = 3;
    }
}

// Torsions are completed first and out-of-plane entries are then appended behind them in the same
// arrays; the evaluator finds the second group by starting at ntors.
void tritors(std::int64_t natoms, std::int64_t maxtors, std::span<const std::int32_t> trityp,
             std::span<const std::int32_t> bondord, const TriposTerms& terms)
{
    FFCount& count = ffcount();
    // Both counts are cleared before the early return, so fewer than four atoms leave empty lists
    // instead of old ones.
    count.ntors = 0;
    count.ninv = 0;
    const std::int64_t n = natoms;
    if (n < 4)
        return;
    const Neighbours nb = neighbour_lists(n, bondord);
    for (const auto& atoms : torsion_walk(n, nb)) {
        if (count.ntors >= maxtors)
            fatalerr(3, ff_label, "More Torsions in System than Dimensioned for", 0, 0);
        const auto [i, j, k, l] = atoms;
        tritor1(n, i, j, k, l, type_of(trityp, i), type_of(trityp, j), type_of(trityp, k), type_of(trityp, l),
                bondord, terms);
    }

    for (std::int64_t j = 1; j <= n; ++j) {
        const std::int32_t t = type_of(trityp, j);
        double constant = 0.0;
        // Carbon centres get 480 and nitrogen centres 120, per square angstrom of height above the
        // neighbours' plane. Other types get no out-of-plane term.
        if (t == tripos::C2 || t == tripos::Car)
            constant = 480.0;
        else if (t == tripos::N2 || t == tripos::Nar || t == tripos::Npl3 || t == tripos::Nam)
            constant = 120.0;
        else
            continue;
        const auto& list = nb[static_cast<std::size_t>(j)];
        // Three neighbours are needed to define the plane, so a centre with fewer or more is
        // passed over.
        if (list.size() != 3)
            continue;
        // Both groups share one capacity: with maxtors = 10 and 8 torsions, two out-of-plane
        // entries still fit and a third is fatal.
        if (count.ntors + count.ninv >= maxtors)
            fatalerr(4, ff_label, "More Out-of-Plane Bends in System than Dimensioned for", 0, 0);
        ++count.ninv;
        // With 8 torsions, the first out-of-plane entry raises ninv to 1 and lands at index 8,
        // directly behind the last torsion.
        const std::size_t m = static_cast<std::size_t>(count.ntors + count.ninv - 1);
        // The centre goes first and its neighbours follow in ascending order. Their order affects
        // the sign of the height but not the energy, which uses its square. NTor is left unset, as
        // the evaluator does not read it for these entries.
        terms.ITor[m] = static_cast<std::int32_t>(j);
        terms.JTor[m] = static_cast<std::int32_t>(list[0]);
        terms.KTor[m] = static_cast<std::int32_t>(list[1]);
        terms.LTor[m] = static_cast<std::int32_t>(list[2]);
        terms.VTor[m] = constant;
    }
}

} // namespace zam
