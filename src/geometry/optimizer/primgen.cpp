// Generation of the primitive internal coordinates (see primgen.hpp).
// Atom and primitive numbers are 1-based throughout this file.
#include "geometry/optimizer/primgen.hpp"

#include "core/errors.hpp"
#include "core/geomprim.hpp"
#include "core/params.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zam {

namespace {

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

int out_unit() { return static_cast<int>(igetival("iout")); }

// A view of the caller's connectivity matrix with 1-based atoms, which owns nothing and therefore
// sees later changes to the matrix. Only element (i,j) is read, so whoever fills the matrix must
// set both halves.
struct Conn {
    std::int64_t n;
    std::span<const std::int32_t> ic;
    bool operator()(std::int64_t i, std::int64_t j) const { return ic[at((j - 1) * n + i - 1)] != 0; }
};

// The apex is the middle argument here, whereas a bend in the primitive list has it in slot three.
// Calls that start from a stored bend must reorder the atoms.
double angle(std::int64_t natoms, std::span<const double> xc, std::int64_t i, std::int64_t apex, std::int64_t k)
{
    double value = 0.0;
    icbend(natoms, i, apex, k, xc, value, false, {});
    return value;
}

// The squared distance is returned so that cutoff tests can compare it with a squared cutoff and
// save the root.
double dist2(std::span<const double> xc, std::int64_t i, std::int64_t j)
{
    double s = 0.0;
    for (int c = 0; c < 3; ++c) {
        const double d = xc[at(3 * i - 3 + c)] - xc[at(3 * j - 3 + c)];
        s += d * d;
    }
    return s;
}

// Lists the primitives first..last of one generation step at print level 5
// and counts them at print level 4.
void report_step(const PrimList& prims, std::int64_t first, int iprnt, const char* heading, const char* noun,
                 bool bend_order)
{
    // first is the list size before the step, so the new primitives are first + 1 up to the
    // present size.
    const int iout = out_unit();
    const std::int64_t added = prims.size() - first;
    if (iprnt >= 5 && added > 0) {
        io::write_line(iout, heading);
        for (std::int64_t i = first + 1; i <= prims.size(); ++i) {
            const auto a = prims.atoms(i);
            if (prims.type(i) == prim_stre)
                io::writef(iout, "(5X,I4,2X,4I5)", i, a[0], a[1]);
            else if (bend_order)
                io::writef(iout, "(5X,I4,2X,4I5)", i, a[0], a[2], a[1]);
            else
                io::writef(iout, "(5X,I4,2X,4I5)", i, a[0], a[1], a[2], a[3]);
        }
    }
    if (iprnt >= 4)
        io::writef(iout, "(' There are ',I6,A)", added, noun);
}

} // namespace

void PrimGEN(std::int64_t natoms, std::int64_t nmol, std::span<const std::int32_t> imol, int notors,
             std::string_view group, std::int64_t nuniq, std::span<const std::int32_t> ic, int iprnt,
             PrimList& prims)
{
    const Conn bonded{natoms, ic};
    const int iout = out_unit();
    // Whatever the list held before is discarded. Generation starts from the connectivity alone.
    prims.truncate(0);
    if (iprnt >= 4)
        io::write_line(iout, " Generating Primitive Internal Coordinates");
    // Out-of-plane bends only for a planar molecule of four atoms with one
    // centre bonded to the three others.
    bool planar_centre = false;
    // Group names are compared with their padding to four characters. In Cs, four unique atoms out
    // of four mean that no atom has a mirror image, so each one lies in the plane.
    if (natoms == 4 && ((group == "cs  " && nuniq == 4) || group == "c2v " || group == "d3h ")) {
        std::array<int, 4> degree{};
        // The rows are summed, so this relies on entries of 0 and 1. Formaldehyde gives 3 for
        // carbon and 1 for the others, which sorts to {1,1,1,3}.
        for (std::int64_t i = 1; i <= 4; ++i)
            for (std::int64_t j = 1; j <= 4; ++j)
                degree[at(i - 1)] += ic[at((j - 1) * natoms + i - 1)];
        std::sort(degree.begin(), degree.end());
        planar_centre = degree == std::array<int, 4>{1, 1, 1, 3};
    }
    for (std::int64_t m = 1; m <= nmol; ++m) {
        // imol holds nmol + 1 running atom counts. With {0,3,7} the second molecule has atoms 4 to
        // 7.
        const std::int64_t first = imol[at(m - 1)] + 1;
        const std::int64_t last = imol[at(m)];
        // notors equal to 1 leaves out the torsions of the first molecule only. Further molecules
        // still get theirs.
        const bool torsions = !(notors == 1 && m == 1);

        std::int64_t start = prims.size();
        // The larger atom number comes first, and each bond is visited once because j stays below
        // i.
        for (std::int64_t i = first + 1; i <= last; ++i)
            for (std::int64_t j = first; j < i; ++j)
                if (bonded(i, j))
                    prims.append(prim_stre, static_cast<std::int32_t>(i), static_cast<std::int32_t>(j));
        report_step(prims, start, iprnt, " Primitive Stretches:", " Stretches", false);

        start = prims.size();
        // Each set of three atoms is visited once with i < j < k, and each of the three is tried
        // as the apex. Water with oxygen as atom 1 yields the single bend {2,3,1}, while a
        // three-membered ring yields three bends.
        for (std::int64_t k = first + 2; k <= last; ++k)
            for (std::int64_t j = first + 1; j < k; ++j)
                for (std::int64_t i = first; i < j; ++i) {
                    const auto I = static_cast<std::int32_t>(i), J = static_cast<std::int32_t>(j),
                               K = static_cast<std::int32_t>(k);
                    if (bonded(k, j) && bonded(j, i))
                        prims.append(prim_bend, K, I, J);
                    if (bonded(j, i) && bonded(i, k))
                        prims.append(prim_bend, J, K, I);
                    if (bonded(k, j) && bonded(i, k))
                        prims.append(prim_bend, I, J, K);
                }
        report_step(prims, start, iprnt, " Primitive Bends:", " Bends", true);

        if (planar_centre) {
            start = prims.size();
            for (std::int64_t l = first + 3; l <= last; ++l)
                for (std::int64_t k = first + 2; k < l; ++k)
                    for (std::int64_t j = first + 1; j < k; ++j)
                        for (std::int64_t i = first; i < j; ++i) {
                            const std::array<std::int64_t, 4> four{l, k, j, i};
                            // Each of the four atoms is tried as the centre, and it qualifies only
                            // when bonded to the three others.
                            for (std::int64_t centre : four) {
                                std::array<std::int32_t, 3> other{};
                                int n = 0;
                                bool all = true;
                                for (std::int64_t a : four)
                                    if (a != centre) {
                                        all = all && bonded(centre, a);
                                        other[at(n++)] = static_cast<std::int32_t>(a);
                                    }
                                if (!all)
                                    continue;
                                // other is in descending order already.
                                const auto c = static_cast<std::int32_t>(centre);
                                // The three cyclic orders put each outer atom in the first slot
                                // once, with the centre always in slot four.
                                prims.append(prim_outp, other[0], other[1], other[2], c);
                                prims.append(prim_outp, other[1], other[2], other[0], c);
                                prims.append(prim_outp, other[2], other[0], other[1], c);
                            }
                        }
            report_step(prims, start, iprnt, " Primitive Out-of-Plane Bends", " Out-of-Plane Bends", false);
        }

        if (torsions) {
            start = prims.size();
            // The central bond is taken once with j > i. k runs over the neighbours of j and l
            // over those of i, which gives the chain k-j-i-l.
            for (std::int64_t j = first + 1; j <= last; ++j)
                for (std::int64_t i = first; i < j; ++i) {
                    if (!bonded(j, i))
                        continue;
                    for (std::int64_t k = first; k <= last; ++k) {
                        if (k == i || !bonded(j, k))
                            continue;
                        for (std::int64_t l = first; l <= last; ++l)
                            if (l != j && l != k && bonded(i, l))
                                prims.append(prim_tors, static_cast<std::int32_t>(k), static_cast<std::int32_t>(j),
                                             static_cast<std::int32_t>(i), static_cast<std::int32_t>(l));
                    }
                }
            report_step(prims, start, iprnt, " Primitive Torsions:", " Torsions", false);
        }
    }
    if (iprnt >= 3)
        io::writef(iout, "(' There are ',I6,' Primitive Internals')", prims.size());
}

int LinBEND(std::int64_t natoms, std::int64_t nmol, std::span<const std::int32_t> imol, std::span<const double> xc,
            double linthr, int itop, std::span<const std::int32_t> ic, int iprnt, PrimList& prims)
{
    const Conn bonded{natoms, ic};
    const int iout = out_unit();
    using Entry = std::array<std::int32_t, 4>;
    for (std::int64_t m = 1; m <= nmol; ++m) {
        const std::int64_t first = imol[at(m - 1)] + 1;
        const std::int64_t last = imol[at(m)];
        auto inside = [&](std::int64_t a) { return a >= first && a <= last; };
        std::vector<Entry> collist; // far end, near end, middle, reference
        std::vector<Entry> torlist;
        std::int64_t nlinear = 0;
        // The list keeps its length during the scan. Eliminated primitives are only marked with
        // type 0, so their numbers remain usable until the list is rebuilt below.
        const std::int64_t nprim = prims.size();
        for (std::int64_t b = 1; b <= nprim; ++b) {
            // The first atom decides which molecule a bend belongs to, so each molecule handles
            // its own bends.
            if (prims.type(b) != prim_bend || !inside(prims.atom(b, 1)))
                continue;
            const std::int32_t a1 = prims.atom(b, 1), a2 = prims.atom(b, 2), apex = prims.atom(b, 3);
            if (!(angle(natoms, xc, a1, apex, a2) > linthr))
                continue;
            ++nlinear;
            prims.type(b) = 0;
            if (iprnt >= 3)
                io::writef(iout, "(' Eliminating near-linear Angle ',3I5)", a1, apex, a2);
            for (std::int64_t t = 1; t <= nprim; ++t) {
                if (prims.type(t) != prim_tors)
                    continue;
                const auto ta = prims.atoms(t);
                auto ends = [&](std::int32_t x, std::int32_t y) {
                    return (x == a1 && y == a2) || (x == a2 && y == a1);
                };
                // A torsion w-x-y-z is undefined when angle w-x-y or x-y-z is straight. If 1-2-3
                // is linear, both 1-2-3-4 and 5-1-2-3 are marked. Each angle has to be tested with
                // its own apex, in either direction.
                if ((ta[1] == apex && ends(ta[0], ta[2])) || (ta[2] == apex && ends(ta[1], ta[3])))
                    prims.type(t) = 0;
            }
            // For the first molecule with itop equal to 1 the angle and its torsions are removed
            // without replacement.
            if (itop == 1 && m == 1)
                continue;
            const std::size_t first_entry = collist.size();
            // A reference atom must be bonded to one end and must not lie on the line itself,
            // otherwise it could not fix a direction for the bend. An atom bonded to both ends is
            // entered once, through a1 if that angle qualifies.
            for (std::int64_t q = first; q <= last; ++q) {
                if (q == apex)
                    continue;
                if (bonded(q, a1) && !(angle(natoms, xc, q, a1, apex) > linthr))
                    collist.push_back({a2, a1, apex, static_cast<std::int32_t>(q)});
                else if (bonded(q, a2) && !(angle(natoms, xc, apex, a2, q) > linthr))
                    collist.push_back({a1, a2, apex, static_cast<std::int32_t>(q)});
                else
                    continue;
                if (iprnt >= 3) {
                    const Entry& e = collist.back();
                    io::writef(iout, "(' Adding colinear bends ',4I5)", e[0], e[1], e[2], e[3]);
                }
            }
            // Entries up to this mark have their reference atom directly on an end. Only these
            // lead to torsions later, as the ones found further along the chain do not fit that
            // pattern.
            const std::size_t direct_end = collist.size();
            if (direct_end == first_entry) {
                // No reference atom next to the ends: look one atom further
                // along the chain, from the end that continues it.
                auto degree = [&](std::int64_t a) {
                    int n = 0;
                    for (std::int64_t q = first; q <= last; ++q)
                        n += bonded(a, q) ? 1 : 0;
                    return n;
                };
                std::int32_t e1 = a1, e2 = a2;
                // If neither end has another neighbour, as in CO2, there is no chain to follow and
                // the search is skipped.
                if (!(degree(a1) == 1 && degree(a2) == 1)) {
                    // After the exchange e2 is the end from which the chain goes on. When both
                    // ends continue, the side of a1 is followed.
                    if (degree(a1) >= 2)
                        std::swap(e1, e2);
                    for (std::int64_t p = first; p <= last; ++p) {
                        if (p == apex || !bonded(p, e2))
                            continue;
                        for (std::int64_t r = first; r <= last; ++r)
                            if (r != e2 && bonded(r, p) && !(angle(natoms, xc, r, p, e2) > linthr))
                                collist.push_back(
                                    {e1, static_cast<std::int32_t>(p), e2, static_cast<std::int32_t>(r)});
                    }
                }
            }
            // The warning is printed at every print level. The angle stays eliminated although
            // nothing replaces it.
            if (collist.size() == first_entry)
                io::writef(iout,
                           "('**WARNING** Angle ',3I5,'   is near-linear',/,"
                           "'  No atom available to define colinear bend - Eliminated')",
                           a1, apex, a2);
            // The torsions lost with the angle are replaced by ones that reach across the straight
            // part and leave the apex out. u1 is the far end and u2 the end that carries the
            // reference atom q.
            for (std::size_t e = first_entry; e < direct_end; ++e) {
                const std::int32_t u1 = collist[e][0], u2 = collist[e][1], q = collist[e][3];
                // A torsion and its reverse describe the same coordinate, and a search that starts
                // from the other end can produce the reverse. Both orders are looked up before
                // adding.
                auto want = [&](const Entry& tor) {
                    const Entry rev{tor[3], tor[2], tor[1], tor[0]};
                    if (std::find(torlist.begin(), torlist.end(), rev) != torlist.end() ||
                        std::find(torlist.begin(), torlist.end(), tor) != torlist.end())
                        return;
                    torlist.push_back(tor);
                    if (iprnt >= 5)
                        io::writef(iout, "(' Adding torsion ',4I5)", tor[0], tor[1], tor[2], tor[3]);
                };
                for (std::int64_t w = first; w <= last; ++w) {
                    if (w == apex || !bonded(w, u1))
                        continue;
                    const auto W = static_cast<std::int32_t>(w);
                    if (!(angle(natoms, xc, apex, u1, w) > linthr)) {
                        // A neighbour of the far end that is off the line completes the torsion
                        // directly.
                        want({q, u2, u1, W});
                        continue;
                    }
                    // If w lies on the line as well, the search goes one atom further. In
                    // 2-butyne, with angle C1-C2-C3 and a hydrogen on C1 as q, w is C4 and the
                    // result is H-C1-C4-H.
                    for (std::int64_t z = first; z <= last; ++z)
                        if (z != u1 && bonded(z, w) && !(angle(natoms, xc, u1, w, z) > linthr))
                            want({q, u2, W, static_cast<std::int32_t>(z)});
                }
            }
        }
        // Without a near-linear angle nothing was marked or collected, so the list stays as it is.
        if (nlinear == 0)
            continue;
        // The new list has the same capacity and takes over the survivors in their old order,
        // those of other molecules included. Primitive numbers change here, so numbers saved
        // before the call no longer apply.
        PrimList kept(prims.npmax);
        for (std::int64_t i = 1; i <= nprim; ++i) {
            const auto a = prims.atoms(i);
            if (prims.type(i) != 0)
                kept.append(prims.type(i), a[0], a[1], a[2], a[3]);
            else if (iprnt >= 3 && a[3] != 0)
                io::writef(iout, "(' Eliminating torsion ',4I5)", a[0], a[1], a[2], a[3]);
        }
        for (const Entry& t : torlist)
            kept.append(prim_tors, t[0], t[1], t[2], t[3]);
        // Each entry gives two primitives on the same four atoms that differ only in type.
        for (const Entry& e : collist) {
            kept.append(prim_linc, e[0], e[1], e[2], e[3]);
            kept.append(prim_linp, e[0], e[1], e[2], e[3]);
        }
        prims = std::move(kept);
        if (iprnt >= 3)
            io::writef(iout, "(' There are now ',I6,' Primitive Internals')", prims.size());
    }
    return 0;
}

void FixPRIM(std::int64_t natoms, std::span<const double> xc, std::int64_t& nfix, std::span<const std::int32_t> ifix,
             const PrimList& prims, double bskal, int iprnt, std::int64_t& ncon, const ConstraintList& cons)
{
    const int iout = out_unit();
    nfix = 0;
    // An atom is counted through the first of its three ifix entries, which is also the one the
    // test below reads. The sum is a count because the flags are 0 or 1.
    for (std::int64_t a = 1; a <= natoms; ++a)
        nfix += ifix[at(3 * a - 3)];
    if (nfix == 0)
        return;
    if (iprnt >= 3)
        io::writef(iout, "(' There are ',I4,' Fixed Atoms')", nfix);
    // An empty slot counts as fixed, so one test on four slots serves every type. The stretch
    // {5,2,0,0} is taken when atoms 5 and 2 are fixed.
    auto fixed = [&](std::int32_t a) { return a == 0 || ifix[at(3 * a - 3)] == 1; };
    const auto capacity = static_cast<std::int64_t>(cons.ictyp.size());
    std::int64_t added = 0;
    for (std::int64_t i = 1; i <= prims.size(); ++i) {
        const auto a = prims.atoms(i);
        if (!(fixed(a[0]) && fixed(a[1]) && fixed(a[2]) && fixed(a[3])))
            continue;
        // Constraint records have the apex in the middle, so slots two and three change places for
        // bends and colinear bends. PrimCONS makes the same exchange in the other direction, and
        // the two must stay consistent.
        std::array<std::int32_t, 4> c = a;
        const std::int32_t code = prims.type(i);
        if (code == prim_bend)
            c = {a[0], a[2], a[1], 0};
        else if (code == prim_linc || code == prim_linp)
            c = {a[0], a[2], a[1], a[3]};
        double value = 0.0;
        // An inverse distance is scaled by bskal and computed here. The other types get their
        // present value from ConValue, which receives the atoms in constraint order.
        if (code == prim_invr)
            value = bskal / std::sqrt(dist2(xc, a[0], a[1]));
        else
            value = ConValue(code, natoms, c, xc);
        // The check comes before the writes. Constraints already present are kept, since ncon is
        // the next free position on entry and counts on from there.
        if (ncon >= capacity)
            fatalerr(1, "OPTIMIZE module", "Trying to Impose Too Many Constraints.  Maximum Allowed is", capacity, 0);
        cons.ictyp[at(ncon)] = code;
        cons.rcon[at(ncon)] = value;
        std::copy(c.begin(), c.end(), cons.icon.begin() + 4 * ncon);
        ++ncon;
        ++added;
    }
    if (iprnt >= 3)
        io::writef(iout, "(' Added ',I4,' Fixed Atom Constraints')", added);
}

void SurfLINK(std::int64_t natoms, std::span<const std::int32_t> imol, std::span<const double> xc, double linthr,
              double bcut, int iprnt, std::span<std::int32_t> ic, PrimList& prims)
{
    const int iout = out_unit();
    // The first molecule is the surface and the second the adsorbate, so imol needs at least three
    // entries.
    const std::int64_t s1 = imol[0] + 1, s2 = imol[1], d1 = imol[1] + 1, d2 = imol[2];
    const std::int64_t n0 = prims.size();
    // Both halves are set because the bond test reads only one of them.
    auto set = [&](std::int64_t i, std::int64_t j) {
        ic[at((j - 1) * natoms + i - 1)] = 1;
        ic[at((i - 1) * natoms + j - 1)] = 1;
    };
    for (;;) {
        if (iprnt >= 2) {
            io::write_line(iout, " Generating Primitives Connecting Adsorbate and Surface");
            io::writef(iout, "(' Cutoff for bonding is ',F10.6,' Angstroms')", bcut);
        }
        // The cutoff is in Angstroms and the coordinates are in bohr, hence the factor, and the
        // result is squared to suit dist2. bcut is a local copy, so the caller does not see how
        // far it grew.
        const double r2 = std::pow(bcut * 1.8897268777743552, 2);
        std::int64_t found = 0;
        for (std::int64_t i = s1; i <= s2; ++i)
            for (std::int64_t j = d1; j <= d2; ++j)
                if (dist2(xc, i, j) < r2) {
                    set(i, j);
                    ++found;
                }
        // One contact is enough to leave the loop. Otherwise the cutoff grows by one and all pairs
        // are tested again.
        if (found > 0)
            break;
        bcut += 1.0;
        if (iprnt >= 2)
            io::write_line(iout, "**WARNING**  No Connectivity - Increasing Cutoff");
        // The test follows the increase, so a start at 3.0 tries 3, 4 and so on up to 10, and the
        // run ends when 11 is reached.
        if (bcut > 10.0) {
            io::writef(6, "(/,2X,'***ERROR*** Adsorbate More Than ',F8.4,' Angstroms ',' From Surface - NO BONDING!')",
                       10.0);
            progexit(memory_exit_status);
        }
    }
    const Conn bonded{natoms, ic};
    auto i32 = [](std::int64_t v) { return static_cast<std::int32_t>(v); };
    // The first pass covers each new bond i-j, the bends with their apex on the adsorbate atom j,
    // and the torsions around the bond. The bonds within each part must already be in ic.
    for (std::int64_t i = s1; i <= s2; ++i)
        for (std::int64_t j = d1; j <= d2; ++j) {
            if (!bonded(i, j))
                continue;
            prims.append(prim_stre, i32(i), i32(j));
            for (std::int64_t k = d1; k <= d2; ++k) {
                // Near-linear bends are left out, and their torsions with them, because the
                // torsion loop lies inside this one.
                if (k == j || !bonded(j, k) || angle(natoms, xc, i, j, k) > linthr)
                    continue;
                prims.append(prim_bend, i32(i), i32(k), i32(j));
                // The torsion l-i-j-k also needs a usable angle at the surface atom. The one at j
                // was checked before this loop.
                for (std::int64_t l = s1; l <= s2; ++l)
                    if (l != i && bonded(l, i) && !(angle(natoms, xc, l, i, j) > linthr))
                        prims.append(prim_tors, i32(l), i32(i), i32(j), i32(k));
            }
        }
    // The second pass adds the bends with their apex on the surface atom. Bends of the first pass
    // have an adsorbate atom as apex and cannot coincide with these, so the search for repeats
    // starts at this mark.
    const std::int64_t surface_side = prims.size();
    for (std::int64_t j = d1; j <= d2; ++j)
        for (std::int64_t i = s1; i <= s2; ++i) {
            if (!bonded(j, i))
                continue;
            for (std::int64_t k = s1; k <= s2; ++k) {
                if (k == i || !bonded(i, k) || angle(natoms, xc, j, i, k) > linthr)
                    continue;
                bool seen = false;
                for (std::int64_t p = surface_side + 1; p <= prims.size() && !seen; ++p)
                    seen = prims.atom(p, 1) == j && prims.atom(p, 2) == k && prims.atom(p, 3) == i;
                if (!seen)
                    prims.append(prim_bend, i32(j), i32(k), i32(i));
            }
        }
    if (iprnt >= 5) {
        io::write_line(iout, " Additional Linking Primitives are:");
        for (std::int64_t p = n0 + 1; p <= prims.size(); ++p) {
            const auto a = prims.atoms(p);
            // The kind is read from the empty slots: a zero third atom means a stretch, a non-zero
            // fourth one a torsion, and what remains is a bend.
            if (a[2] == 0)
                io::writef(iout, "(1X,' Stretch:',5X,2I5)", a[0], a[1]);
            else if (a[3] != 0)
                io::writef(iout, "(1X,' Torsion:',5X,4I5)", a[0], a[1], a[2], a[3]);
            else
                io::writef(iout, "(1X,' Bend:   ',5X,3I5)", a[0], a[2], a[1]);
        }
    }
    if (iprnt >= 3) {
        io::writef(iout, "(' Added ',I4,' Linking Primitives')", prims.size() - n0);
        io::writef(iout, "(' There are now ',I5,' Primitives')", prims.size());
    }
}

void dtopology(std::int64_t natoms, std::int64_t nmol, std::span<const std::int32_t> imol, std::span<const double> xc,
               std::int64_t ndeg, double bcut, int iprnt, std::span<std::int32_t> ic, PrimList& prims)
{
    const int iout = out_unit();
    const std::int64_t n0 = prims.size();
    const double angs = rgetrval("angs");
    for (;;) {
        // The matrix is cleared on each pass, so bonds the caller had stored in it are lost. On
        // return it holds only contacts between different molecules.
        std::fill_n(ic.begin(), natoms * natoms, 0);
        if (iprnt >= 2) {
            io::write_line(iout, " Generating Primitive Inverse-Stretch Coordinates");
            io::writef(iout, "(' Cutoff for bonding is ',F10.6,' Angstroms')", bcut);
        }
        const double r2 = std::pow(bcut * angs, 2);
        // Each pair of different molecules is visited once because n stays below m. Atoms of one
        // molecule are not connected with each other here.
        for (std::int64_t m = 2; m <= nmol; ++m)
            for (std::int64_t n = 1; n < m; ++n)
                for (std::int64_t i = imol[at(m - 1)] + 1; i <= imol[at(m)]; ++i)
                    for (std::int64_t j = imol[at(n - 1)] + 1; j <= imol[at(n)]; ++j)
                        if (dist2(xc, i, j) < r2) {
                            ic[at((j - 1) * natoms + i - 1)] = 1;
                            ic[at((i - 1) * natoms + j - 1)] = 1;
                        }
        // This runs after the matrix is complete, so the primitives come out ordered by atom
        // number and not by molecule pair.
        for (std::int64_t i = 2; i <= natoms; ++i)
            for (std::int64_t j = 1; j < i; ++j)
                if (ic[at((j - 1) * natoms + i - 1)] == 1)
                    prims.append(prim_invr, static_cast<std::int32_t>(i), static_cast<std::int32_t>(j));
        // At least ndeg primitives are needed to describe the motion. The number compared includes
        // those that were on the list at entry.
        if (prims.size() >= ndeg)
            break;
        bcut += 1.0;
        // The primitives of the failed pass are removed before the next one. The wider cutoff
        // finds the same pairs again and would list them twice.
        prims.truncate(n0);
        if (iprnt >= 2)
            io::write_line(iout, "**WARNING**  Insufficient Primitives - Increasing Cutoff");
        if (bcut > 40.0)
            fatalerr(1, "dtopology", "cutoff is too large", 0, 0);
    }
    if (iprnt >= 5) {
        io::write_line(iout, " Primitive Inverse Stretches:");
        for (std::int64_t p = n0 + 1; p <= prims.size(); ++p)
            io::writef(iout, "(5X,4I5)", prims.atom(p, 1), prims.atom(p, 2));
    }
    if (iprnt >= 3)
        io::writef(iout, "(' There are ',I6,' Inverse Stretches')", prims.size() - n0);
}

int LinTOPO(std::int64_t natoms, std::span<const std::int32_t> ic, int itop, PrimList& prims)
{
    prims.truncate(0);
    // Only the lower triangle is read, so each bond gives one primitive: an inverse distance when
    // itop is 2, a plain stretch otherwise.
    for (std::int64_t i = 2; i <= natoms; ++i)
        for (std::int64_t j = 1; j < i; ++j)
            if (ic[at((j - 1) * natoms + i - 1)] >= 1)
                prims.append(itop == 2 ? prim_invr : prim_stre, static_cast<std::int32_t>(i),
                             static_cast<std::int32_t>(j));
    // A chain or tree that joins natoms atoms has natoms - 1 bonds, for example four bonds for
    // five atoms. The number of bonds is the only thing tested, and the list stays filled when -1
    // is returned.
    if (prims.size() == natoms - 1)
        return 0;
    io::writef(out_unit(), "(/,2X,'***ERROR*** Something Wrong with Atom Connectivity',' in <LinTOPO>')");
    return -1;
}

std::int64_t NumPRIM(std::int64_t natoms, int torsflag, std::span<const std::int32_t> ic)
{
    const Conn bonded{natoms, ic};
    // One element more than there are atoms, so that 1-based atom numbers can be used as they are.
    // Element 0 stays unused.
    std::vector<std::int64_t> degree(at(natoms + 1), 0);
    std::int64_t count = 0;
    for (std::int64_t i = 1; i <= natoms; ++i)
        for (std::int64_t j = 1; j <= natoms; ++j)
            if (bonded(i, j)) {
                ++degree[at(i)];
                // Both directions of a bond add to the degrees, but the stretch is counted once,
                // for j < i.
                count += j < i ? 1 : 0;
            }
    // Bends: a pair of bonds at each apex.
    for (std::int64_t a = 1; a <= natoms; ++a)
        count += degree[at(a)] * (degree[at(a)] - 1) / 2;
    // Only the lowest bit of torsflag is tested here.
    if (torsflag & 1)
        for (std::int64_t j = 2; j <= natoms; ++j)
            for (std::int64_t i = 1; i < j; ++i) {
                if (!bonded(i, j))
                    continue;
                std::int64_t common = 0;
                for (std::int64_t k = 1; k <= natoms; ++k)
                    common += (bonded(i, k) && bonded(j, k)) ? 1 : 0;
                // Each end of the bond offers its other neighbours, so the C-C bond of ethane
                // gives 3 * 3 = 9 torsions. A neighbour shared by both ends would be paired with
                // itself, and PrimGEN leaves that case out, so it is subtracted.
                count += (degree[at(j)] - 1) * (degree[at(i)] - 1) - common;
            }
    // The three out-of-plane bends are counted from the connectivity alone. PrimGEN also looks at
    // the symmetry group, so it may generate fewer than counted here.
    if (natoms == 4) {
        std::vector<std::int64_t> d(degree.begin() + 1, degree.end());
        std::sort(d.begin(), d.end());
        if (d == std::vector<std::int64_t>{1, 1, 1, 3})
            count += 3;
    }
    // The result is larger than the number counted by two per atom, so it is suitable as a size
    // but not as an exact count.
    return count + 2 * natoms;
}

} // namespace zam
