// UFF term lists and parameters (see uff_params.hpp). The lists are found
// by walking neighbour lists in the order of the plain index loops, so the
// set-up stays linear in the atom count.
#include "forcefield/uff_params.hpp"

#include "core/errors.hpp"
#include "core/units.hpp"
#include "forcefield/bondord.hpp"
#include "forcefield/term_walk.hpp"
#include "forcefield/uff_tables.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace zam {

namespace {

// Builds what the energy evaluation reads: a distance and a strength for each pair of atoms in RIJ
// and KIJ, and lists of bends, torsions and inversions with their constants. uffparm runs the
// steps in order; uffpair must come before uffbend, because the bend constants are computed from
// RIJ. Each list builder resets its own count in the shared ffcount() and then appends, with the
// count serving as the next free index. Term arrays belong to the caller, and ffnterms supplies
// numbers for sizing them.
constexpr std::string_view ff_label = "Force Field module";
constexpr int listing_unit = 6;
// Degrees to radians with the truncated pi of the original code.
constexpr double radians_per_degree = 0.017453292519887722;
// 22/3: the planar barrier of one inversion term at P, As, Sb and Bi.
constexpr double group15_barrier = 7.333333333333333;

// Type numbers start at 1 and the parameter arrays at 0. Type 0 would wrap around to a huge index,
// so every atom needs a type before these routines run.
std::size_t at(std::int32_t type) { return static_cast<std::size_t>(type - 1); }

std::int32_t type_of(std::span<const std::int32_t> ufftyp, std::int64_t i)
{
    return ufftyp[static_cast<std::size_t>(i - 1)];
}

// Pairs with KIJ 0, the ones sharing a bonded neighbour, are left out of the distance listing
// although their RIJ is set.
void print_arrays(std::int64_t n, std::span<const double> RIJ, std::span<const double> KIJ, const UffTerms& t)
{
    const FFCount& count = ffcount();
    io::write_line(listing_unit, " UFF Parameter Arrays are:");
    io::write_line(listing_unit, " Distance Parameters");
    for (std::int64_t i = 2; i <= n; ++i)
        for (std::int64_t j = 1; j < i; ++j)
            if (ffelem(KIJ, n, i, j) != 0.0)
                io::writef(listing_unit, "(2I4,2F12.6)", i, j, ffelem(RIJ, n, i, j), ffelem(KIJ, n, i, j));
    if (count.nbend >= 1) {
        io::write_line(listing_unit, " Angle Parameters");
        io::write_line(listing_unit, "   I   J   K       C0          C1          C2          B3     NB");
        for (std::size_t m = 0; m < static_cast<std::size_t>(count.nbend); ++m)
            io::writef(listing_unit, "(3I4,4F12.6,I4)", t.IBend[m], t.JBend[m], t.KBend[m], t.C0[m], t.C1[m],
                       t.C2[m], t.B3[m], t.NB[m]);
    }
    if (count.ntors >= 1) {
        io::write_line(listing_unit, " Torsion Parameters");
        io::write_line(listing_unit, "   I   J   K   L     CosD        B4       NT");
        for (std::size_t m = 0; m < static_cast<std::size_t>(count.ntors); ++m)
            io::writef(listing_unit, "(4I4,2F12.6,I4)", t.ITor[m], t.JTor[m], t.KTor[m], t.LTor[m], t.CosD[m],
                       t.B4[m], t.NT[m]);
    }
    if (count.ninv >= 1) {
        io::write_line(listing_unit, " Inversion/Out-of-Plane Bend Parameters");
        io::write_line(listing_unit, "   I   J   K   L      S0          S1          S2          B5");
        for (std::size_t m = 0; m < static_cast<std::size_t>(count.ninv); ++m)
            io::writef(listing_unit, "(4I4,4F12.6)", t.IInv[m], t.JInv[m], t.KInv[m], t.LInv[m], t.S0[m], t.S1[m],
                       t.S2[m], t.B5[m]);
    }
}

} // namespace

double uff_bond_order(std::int32_t ti, std::int32_t tj, std::int32_t code)
{
    const uff::UffPar& p = uff::uffpar();
    if (p.bord[at(ti)] != p.bord[at(tj)])
        return 1.0;
    return code == 4 ? 1.41 : p.bord[at(ti)];
}

// A bonded pair receives its natural length and force constant, any other pair its van der Waals
// distance and well depth. The evaluator tells the two apart by bondord alone.
void uffpair(std::int64_t natoms, std::span<const std::int32_t> ufftyp, std::span<const std::int32_t> bondord,
             std::span<double> RIJ, std::span<double> KIJ)
{
    const std::int64_t n = natoms;
    const uff::UffPar& p = uff::uffpar();
    // Pairs with a common bonded neighbour (1-3), marked once from the
    // neighbour lists instead of a scan over every third atom.
    const Neighbours nb = neighbour_lists(n, bondord);
    std::vector<char> one_three(static_cast<std::size_t>(n * n), 0);
    for (std::int64_t m = 1; m <= n; ++m) {
        const auto& list = nb[static_cast<std::size_t>(m)];
        // Every two neighbours of atom m are marked in both directions. In a water molecule the
        // oxygen marks its two hydrogens.
        for (std::size_t a = 0; a < list.size(); ++a)
            for (std::size_t b = a + 1; b < list.size(); ++b) {
                one_three[static_cast<std::size_t>((list[a] - 1) * n + list[b] - 1)] = 1;
                one_three[static_cast<std::size_t>((list[b] - 1) * n + list[a] - 1)] = 1;
            }
    }
    // The van der Waals distance and depth of a pair depend on its two types
    // alone: each is taken once per pair of the types present.
    std::vector<std::size_t> slot(p.xvdw.size(), 0);
    std::vector<std::size_t> present;
    for (std::int64_t i = 1; i <= n; ++i) {
        const std::size_t t = at(type_of(ufftyp, i));
        if (slot[t] == 0) {
            present.push_back(t);
            slot[t] = present.size();
        }
    }
    const std::size_t kinds = present.size();
    std::vector<double> xvdw_pair(kinds * kinds), dvdw_pair(kinds * kinds);
    for (std::size_t a = 0; a < kinds; ++a)
        for (std::size_t b = 0; b < kinds; ++b) {
            // Geometric means of the two atomic values: 4 and 9 combine to 6.
            xvdw_pair[a * kinds + b] = std::sqrt(p.xvdw[present[a]] * p.xvdw[present[b]]);
            dvdw_pair[a * kinds + b] = std::sqrt(p.dvdw[present[a]] * p.dvdw[present[b]]);
        }
    // Every element is written, column by column down the rows: large
    // matrices are then filled in the order they lie in memory instead of
    // half of them across. A bonded pair is worked out with its higher atom
    // first, as its matrix elements have always been, for either element.
    for (std::int64_t c = 1; c <= n; ++c) {
        const std::size_t column = static_cast<std::size_t>((c - 1) * n);
        const std::size_t tc = at(type_of(ufftyp, c));
        // Start of the row for atom c's type in the pair tables; the -1 undoes the 1-based slot.
        const std::size_t row_of_c = (slot[tc] - 1) * kinds;
        for (std::int64_t r = 1; r <= n; ++r) {
            double& rij = RIJ[column + static_cast<std::size_t>(r - 1)];
            double& kij = KIJ[column + static_cast<std::size_t>(r - 1)];
            if (r == c) {
                rij = kij = 0.0;
                continue;
            }
            const std::int64_t i = std::max(r, c), j = std::min(r, c);
            const std::int32_t code = ffelem(bondord, n, i, j);
            // Tested before the shared-neighbour mark, so atoms of a three-membered ring, which
            // are both bonded and marked, are treated as bonded.
            if (code != 0) {
                const std::size_t ti = at(type_of(ufftyp, i)), tj = at(type_of(ufftyp, j));
                const double order = uff_bond_order(type_of(ufftyp, i), type_of(ufftyp, j), code);
                const double ri = p.rbond[ti], rj = p.rbond[tj];
                const double ci = p.chi[ti], cj = p.chi[tj];
                const double diff = std::sqrt(ci) - std::sqrt(cj);
                // Shortening due to unequal electronegativity; it vanishes when both chi values
                // are equal.
                const double r_en = ri * rj * diff * diff / (ci * ri + cj * rj);
                // The logarithm leaves an order of 1 unchanged and shortens higher ones. With
                // radii adding to 1.5 and equal chi, order 2 takes off 0.1332 * 1.5 * 0.693 =
                // 0.138 and gives about 1.362. The order must be positive.
                const double r0 = (ri + rj) - r_en - 0.1332 * (ri + rj) * std::log(order);
                rij = r0;
                // Falls with the cube of the natural length, so r0 has to be complete first.
                kij = 664.12 * p.zeff[ti] * p.zeff[tj] / (r0 * r0 * r0);
                continue;
            }
            const std::size_t pair = row_of_c + slot[at(type_of(ufftyp, r))] - 1;
            rij = xvdw_pair[pair];
            // Only the depth is cleared for atoms sharing a neighbour. Their distance stays in
            // RIJ, because uffbend1 reads that element for the two end atoms.
            kij = one_three[column + static_cast<std::size_t>(r - 1)] ? 0.0 : dvdw_pair[pair];
        }
    }
}

// Appends one bend with apex j. There is no capacity check here, so the caller must make sure a
// slot is free, and RIJ must already hold the values of uffpair.
void uffbend1(std::int64_t natoms, std::int64_t i, std::int64_t j, std::int64_t k, std::int32_t ti, std::int32_t tj,
              std::int32_t tk, std::span<const double> RIJ, const UffTerms& terms)
{
    const uff::UffPar& p = uff::uffpar();
    FFCount& count = ffcount();
    const std::size_t m = static_cast<std::size_t>(count.nbend);
    terms.IBend[m] = static_cast<std::int32_t>(i);
    terms.JBend[m] = static_cast<std::int32_t>(j);
    terms.KBend[m] = static_cast<std::int32_t>(k);
    ++count.nbend;

    // Natural angle and form both come from the apex type; the end atoms enter only through zeff
    // and the distances.
    const double theta0 = p.theta0[at(tj)];
    std::int32_t form = p.ncoord[at(tj)];
    // A linear apex without a linear form code (H_, halogens, alkali metals)
    // would get C2 = 1/(4 sin^2 180) ~ 2.5e21; the linear form is the one
    // meant for an atom whose natural angle is straight.
    if (form == 0 && theta0 == 180.0)
        form = 1;
    terms.NB[m] = form;
    const double cos0 = std::cos(theta0 * radians_per_degree);
    const double r_ab = ffelem(RIJ, natoms, i, j), r_bc = ffelem(RIJ, natoms, j, k);
    const double r_ac = ffelem(RIJ, natoms, i, k);
    const double r_ac2 = r_ac * r_ac;
    // The bracket depends on the natural angle: at 90 degrees cos0 is 0 and only 3 r_ab r_bc
    // remains, while at 180 degrees it reduces to r_ac2.
    terms.B3[m] = 664.12 * p.zeff[at(ti)] * p.zeff[at(tk)] / (r_ac2 * r_ac2 * r_ac) *
                  (3.0 * r_ab * r_bc * (1.0 - cos0 * cos0) - r_ac2 * cos0);
    if (form == 0) {
        const double sin0 = std::sin(theta0 * radians_per_degree);
        // The three coefficients make both the energy and its slope zero at theta0. For 120
        // degrees, sin0^2 = 0.75 gives C2 = 1/3, C1 = 2/3 and C0 = 1/2, and the sum there is 1/2 -
        // 1/3 - 1/6 = 0.
        const double c2 = 1.0 / (4.0 * sin0 * sin0);
        terms.C2[m] = c2;
        terms.C1[m] = -4.0 * c2 * cos0;
        terms.C0[m] = c2 * (2.0 * cos0 * cos0 + 1.0);
    } else {
        // The evaluator does not read these for other forms, but print_arrays does, so they get a
        // defined value.
        terms.C0[m] = terms.C1[m] = terms.C2[m] = 0.0;
    }
}

void uffbend(std::int64_t natoms, std::int64_t maxbend, std::span<const std::int32_t> ufftyp,
             std::span<const std::int32_t> bondord, std::span<const double> RIJ, const UffTerms& terms)
{
    // Reset before the early return, so that a molecule of fewer than three atoms does not keep
    // the count of an earlier one.
    ffcount().nbend = 0;
    const std::int64_t n = natoms;
    if (n < 3)
        return;
    const Neighbours nb = neighbour_lists(n, bondord);
    for (const auto& [i, j, k] : bend_walk(n, nb)) {
        // Checked before the append, so exactly maxbend bends still fit and nothing is written
        // past the arrays.
        if (ffcount().nbend >= maxbend)
            fatalerr(2, ff_label, "More Bends in System than Dimensioned for", 0, 0);
        uffbend1(n, i, j, k, type_of(ufftyp, i), type_of(ufftyp, j), type_of(ufftyp, k), RIJ, terms);
    }
}

// The signs of the two central vtors values choose the kind of term, and a zero on either side
// means no torsion. The end atoms' types have no influence.
void ufftor1(std::int64_t natoms, std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l,
             std::int32_t /*ti*/, std::int32_t tj, std::int32_t tk, std::int32_t /*tl*/,
             std::span<const std::int32_t> bondord, const UffTerms& terms)
{
    const uff::UffPar& p = uff::uffpar();
    const double vj = p.vtors[at(tj)], vk = p.vtors[at(tk)];
    if (vj == 0.0 || vk == 0.0)
        return;
    FFCount& count = ffcount();
    const std::size_t m = static_cast<std::size_t>(count.ntors);
    terms.ITor[m] = static_cast<std::int32_t>(i);
    terms.JTor[m] = static_cast<std::int32_t>(j);
    terms.KTor[m] = static_cast<std::int32_t>(k);
    terms.LTor[m] = static_cast<std::int32_t>(l);
    ++count.ntors;
    // Two positive values give a threefold term. With CosD = -1 the energy B4 (1 + cos(3 phi)) is
    // zero at 60 and 180 degrees, the staggered positions. Values of 2 and 2 give B4 = 1, hence a
    // barrier of 2 before sharing.
    if (vj > 0.0 && vk > 0.0) {
        terms.B4[m] = 0.5 * std::sqrt(vj * vk);
        terms.CosD[m] = -1.0;
        terms.NT[m] = 3;
    } else if (vj * vk < 0.0) {
        terms.B4[m] = 0.5;
        terms.CosD[m] = 1.0;
        terms.NT[m] = 6;
    } else {
        // Both values are negative here, so their product is positive under the root. The twofold
        // term keeps the bond planar and stiffens with its order: for -2 and -2, B4 is 5 at order
        // 1 and about 19.5 at order 2.
        const double order = uff_bond_order(tj, tk, ffelem(bondord, natoms, j, k));
        terms.B4[m] = 2.5 * std::sqrt(vj * vk) * (1.0 + 4.18 * std::log(order));
        terms.CosD[m] = 1.0;
        terms.NT[m] = 2;
    }
}

void ufftors(std::int64_t natoms, std::int64_t maxtors, std::span<const std::int32_t> ufftyp,
             std::span<const std::int32_t> bondord, const UffTerms& terms)
{
    FFCount& count = ffcount();
    count.ntors = 0;
    const std::int64_t n = natoms;
    if (n < 4)
        return;
    const uff::UffPar& p = uff::uffpar();
    const Neighbours nb = neighbour_lists(n, bondord);
    for (const auto& [i, j, k, l] : torsion_walk(n, nb)) {
        const std::int32_t tj = type_of(ufftyp, j), tk = type_of(ufftyp, k);
        // Torsions without a barrier are skipped before the capacity test, so they neither use up
        // room nor end the run. They are also absent from the sharing below.
        if (p.vtors[at(tj)] == 0.0 || p.vtors[at(tk)] == 0.0)
            continue;
        if (count.ntors >= maxtors)
            fatalerr(3, ff_label, "More Torsions in System than Dimensioned for", 0, 0);
        ufftor1(n, i, j, k, l, type_of(ufftyp, i), tj, tk, type_of(ufftyp, l), bondord, terms);
    }
    // Each barrier is shared among the torsions about its central bond.
    std::unordered_map<std::int64_t, std::int32_t> per_bond;
    // The key is the same for both directions of a bond and unique per bond, because the larger
    // number is at most n. For n = 10, bond 3-7 gives 3 * 11 + 7 = 40.
    auto bond_key = [n](std::int64_t a, std::int64_t b) { return std::min(a, b) * (n + 1) + std::max(a, b); };
    for (std::size_t m = 0; m < static_cast<std::size_t>(count.ntors); ++m)
        ++per_bond[bond_key(terms.JTor[m], terms.KTor[m])];
    // Needs a second pass, as the counts are final only after the whole list has been read. Nine
    // torsions about one bond each keep a ninth of B4, so the total does not grow with the number
    // of substituents.
    for (std::size_t m = 0; m < static_cast<std::size_t>(count.ntors); ++m)
        terms.B4[m] /= per_bond[bond_key(terms.JTor[m], terms.KTor[m])];
}

void uffinv(std::int64_t natoms, std::int64_t maxinv, std::span<const std::int32_t> ufftyp,
            std::span<const std::int32_t> bondord, const UffTerms& terms)
{
    using namespace uff;
    FFCount& count = ffcount();
    count.ninv = 0;
    const std::int64_t n = natoms;
    if (n < 4)
        return;
    const Neighbours nb = neighbour_lists(n, bondord);
    for (std::int64_t i = 1; i <= n; ++i) {
        const std::int32_t t = type_of(ufftyp, i);
        const auto& list = nb[static_cast<std::size_t>(i)];
        // The defaults give b5 (1 - cos(omega)), which is zero when the centre is planar. Every
        // centre gets three terms, so b5 = 2 adds up to 6, and the 50/3 of a carbon next to an O_2
        // atom adds up to 50.
        double s0 = 1.0, s1 = -1.0, s2 = 0.0, b5 = 2.0;
        double omega0 = 0.0;
        switch (t) {
        case C_R:
        case C_2:
            for (std::int64_t a : list)
                if (type_of(ufftyp, a) == O_2)
                    b5 = 50.0 / 3.0;
            break;
        case N_3:
        case N_R:
        case N_2: break;
        case P_3_3:
        case P_3_5:
        case P_3_q: omega0 = 84.4339; break;
        case As3_3: omega0 = 86.9735; break;
        case Sb3_3: omega0 = 87.7047; break;
        case Bi3_3: omega0 = 90.0; break;
        // Continues with the next atom: centres of any other type get no inversion terms.
        default: continue;
        }
        // A centre needs exactly three neighbours; one with two or four is passed over even if its
        // type is listed.
        if (list.size() != 3)
            continue;
        // A nonzero omega0 marks a pyramidal centre. S0 is chosen so that the energy is zero at
        // omega0, and b5 so that each term equals 22/3 in the plane. For 90 degrees S1 is
        // practically 0 and S0 is 1, so the sum is 2 and b5 about 3.667.
        if (omega0 != 0.0) {
            const double w = omega0 * radians_per_degree;
            s2 = 1.0;
            s1 = -4.0 * std::cos(w);
            s0 = -(s1 * std::cos(w) + s2 * std::cos(2.0 * w));
            b5 = group15_barrier / (s0 + s1 + s2);
        }
        // Room for all three terms is required before the first is written, so a centre is never
        // entered in part.
        if (count.ninv + 3 > maxinv)
            fatalerr(4, ff_label, "More Out-of-Plane Bends in System than Dimensioned for", 0, 0);
        const std::array<std::int64_t, 3> a{list[0], list[1], list[2]};
        // Rotates the neighbours so that each is the out-of-plane atom L once: (a0, a1, a2), (a1,
        // a2, a0), (a2, a0, a1).
        for (int r = 0; r < 3; ++r) {
            const std::size_t m = static_cast<std::size_t>(count.ninv);
            terms.IInv[m] = static_cast<std::int32_t>(i);
            terms.JInv[m] = static_cast<std::int32_t>(a[static_cast<std::size_t>(r)]);
            terms.KInv[m] = static_cast<std::int32_t>(a[static_cast<std::size_t>((r + 1) % 3)]);
            terms.LInv[m] = static_cast<std::int32_t>(a[static_cast<std::size_t>((r + 2) % 3)]);
            terms.S0[m] = s0;
            terms.S1[m] = s1;
            terms.S2[m] = s2;
            terms.B5[m] = b5;
            ++count.ninv;
        }
    }
}

void uffparm(std::int64_t natoms, std::int64_t maxbend, std::int64_t maxtors, std::int64_t maxinv,
             std::int32_t iprint, std::span<const std::int32_t> ufftyp, std::span<const std::int32_t> bondord,
             std::span<double> RIJ, std::span<double> KIJ, const UffTerms& terms)
{
    uffpair(natoms, ufftyp, bondord, RIJ, KIJ);
    uffbend(natoms, maxbend, ufftyp, bondord, RIJ, terms);
    ufftors(natoms, maxtors, ufftyp, bondord, terms);
    uffinv(natoms, maxinv, ufftyp, bondord, terms);
    if (iprint >= 4)
        print_arrays(natoms, RIJ, KIJ, terms);
}

// Counts from the bonds alone, without types, and leaves the shared counts of ffcount() untouched.
// Torsions and inversions are upper limits, since ufftors and uffinv later skip some by type or
// neighbour count.
void ffnterms(std::int64_t natoms, std::span<const std::int32_t> bondord, std::int64_t& nbends,
              std::int64_t& ntorsions, std::int64_t& ninversions)
{
    const std::int64_t n = natoms;
    const Neighbours nb = neighbour_lists(n, bondord);
    nbends = ntorsions = ninversions = 0;
    for (std::int64_t a = 1; a <= n; ++a) {
        const auto d = static_cast<std::int64_t>(nb[static_cast<std::size_t>(a)].size());
        nbends += d * (d - 1) / 2;
        // Three terms for every choice of three neighbours: 3 for three neighbours and 12 for
        // four, although uffinv uses only centres with exactly three. Fewer than three give 0.
        ninversions += 3 * (d * (d - 1) * (d - 2) / 6);
    }
    ntorsions = static_cast<std::int64_t>(torsion_walk(n, nb).size());
}

} // namespace zam
