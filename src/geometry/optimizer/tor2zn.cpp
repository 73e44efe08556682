// Z-matrix-like selection of primitives (see tor2zn.hpp). Atom, row and
// primitive numbers are 1-based throughout this file.
#include "geometry/optimizer/tor2zn.hpp"

#include "core/params.hpp"
#include "core/units.hpp"

#include <array>
#include <cmath>

namespace zam {

namespace {

// Turns a list of internal coordinates into a Z-matrix by choosing, atom by atom, coordinates that
// tie a new atom to atoms already placed. Tor2ZN first builds the rows in terms of atom numbers,
// then looks up the primitive and value behind each entry, and finally renumbers the references
// from atoms to rows. planarity_ratio serves the first stage, where it decides whether two bends
// at one apex can place an atom and in which order they are stored. The primitives must be grouped
// by type, since each search covers one contiguous run.
std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// One Z-matrix line in atom numbers, with 0 for a reference the first three rows lack. kind tells
// how third is used: 0 for a torsion, 1 for a second bend at bond, 2 for an out-of-plane bend.
struct Row {
    std::int32_t atom = 0, bond = 0, angle = 0, third = 0, kind = 0;
};

} // namespace

// Triple product of the vectors from a to n, o and s, divided by the squared length of the normal
// o x s. With a at the origin, o = (1,0,0), s = (0,1,0) and n = (0,0,1) it gives 1; swapping o and
// s gives -1. It is not dimensionless: doubling all coordinates halves it.
double planarity_ratio(std::int64_t n, std::int64_t a, std::int64_t o, std::int64_t s, std::span<const double> xc)
{
    std::array<double, 3> dn{}, dov{}, dsv{};
    for (int c = 0; c < 3; ++c) {
        const double xa = xc[at(3 * a - 3 + c)];
        dn[at(c)] = xc[at(3 * n - 3 + c)] - xa;
        dov[at(c)] = xc[at(3 * o - 3 + c)] - xa;
        dsv[at(c)] = xc[at(3 * s - 3 + c)] - xa;
    }
    const std::array<double, 3> m{dov[1] * dsv[2] - dov[2] * dsv[1], dov[2] * dsv[0] - dov[0] * dsv[2],
                                  dov[0] * dsv[1] - dov[1] * dsv[0]};
    const double m2 = m[0] * m[0] + m[1] * m[1] + m[2] * m[2];
    return (dn[0] * m[0] + dn[1] * m[1] + dn[2] * m[2]) / m2;
}

void Tor2ZN(std::int64_t natoms, int igen, const PrimList& prims, std::span<const double> primval,
            std::span<const double> xc, int iprnt, ZMatSelection& sel, int& izstat)
{
    const int iout = static_cast<int>(igetival("iout"));
    // Every early return leaves this -1 standing, and sel may then be partly filled, so izstat has
    // to be checked before sel is used.
    izstat = -1;
    const std::int64_t nprim = prims.size();
    // The runs of stretches, bends, out-of-plane bends and torsions.
    std::array<std::int64_t, 5> run_start{};
    std::int64_t p = 1;
    // Three stretches, two bends, no out-of-plane bend and one torsion give the starts 1, 4, 6, 6
    // and end 7. An empty run has equal start and end, and a primitive out of type order ends the
    // scan.
    for (std::int32_t code = 1; code <= 4; ++code) {
        run_start[at(code - 1)] = p;
        while (p <= nprim && prims.type(p) == code)
            ++p;
    }
    run_start[4] = p;
    auto run = [&](std::int32_t code) { return std::array<std::int64_t, 2>{run_start[at(code - 1)], run_start[at(code)]}; };
    const auto [s0, s1] = run(1);
    const auto [b0, b1] = run(2);
    const auto [o0, o1] = run(3);
    const auto [t0, t1] = run(4);

    std::vector<char> done(at(natoms + 1), 0);
    std::vector<Row> rows;
    auto place = [&](Row r) {
        rows.push_back(r);
        done[at(r.atom)] = 1;
    };
    // With fewer than four atoms there can be no torsion to start from, so a bend is used whatever
    // igen says.
    const bool bend_start = igen == -1 || natoms < 4;
    if (!bend_start) {
        if (t0 == t1)
            return; // no torsion to start from
        const auto a = prims.atoms(t0);
        place({a[3]});
        place({a[2], a[3]});
        place({a[1], a[2], a[3]});
        place({a[0], a[1], a[2], a[3], 0});
    } else {
        if (b0 == b1)
            return; // no bend to start from
        const auto a = prims.atoms(b0);
        place({a[1]});
        place({a[2], a[1]});
        place({a[0], a[2], a[1]});
    }
    auto placed = [&](std::int32_t a) { return a >= 1 && a <= natoms && done[at(a)] != 0; };
    // Each pass places exactly one atom or gives up, so the loop ends. The searches restart from
    // the top after each success, so with igen -1 out-of-plane bends come before bend pairs, and
    // torsions are the last resort.
    while (static_cast<std::int64_t>(rows.size()) < natoms) {
        bool grew = false;
        if (igen == -1) {
            for (std::int64_t q = o0; q < o1 && !grew; ++q) {
                const auto a = prims.atoms(q);
                if (!placed(a[0]) && placed(a[1]) && placed(a[2]) && placed(a[3])) {
                    place({a[0], a[3], a[1], a[2], 2});
                    grew = true;
                }
            }
            // The first bend can be skipped here and in the partner search: its three atoms are
            // already placed, so it cannot contain a new one.
            for (std::int64_t q = b0 + 1; q < b1 && !grew; ++q) {
                const auto a = prims.atoms(q);
                const std::int32_t apex = a[2];
                for (int e = 0; e < 2 && !grew; ++e) {
                    const std::int32_t n = a[at(e)], o = a[at(1 - e)];
                    if (placed(n) || !placed(o) || !placed(apex))
                        continue;
                    for (std::int64_t r = b0 + 1; r < b1 && !grew; ++r) {
                        if (r == q)
                            continue;
                        const auto c = prims.atoms(r);
                        if (c[2] != apex)
                            continue;
                        std::int32_t s = 0;
                        if (c[0] == n)
                            s = c[1];
                        else if (c[1] == n)
                            s = c[0];
                        if (s == 0 || !placed(s))
                            continue;
                        const double ratio = planarity_ratio(n, apex, o, s, xc);
                        // With the new atom close to the plane of the apex, o and s, two angles
                        // fix its position poorly, so another pair is tried.
                        if (std::fabs(ratio) < 0.1)
                            continue;
                        // Two angles alone do not tell on which side of the plane the atom lies.
                        // The order of the references records it: a ratio of -0.5 for (o, s)
                        // becomes 0.5 for (s, o).
                        if (ratio < 0.0)
                            place({n, apex, s, o, 1});
                        else
                            place({n, apex, o, s, 1});
                        grew = true;
                    }
                }
            }
        }
        for (std::int64_t q = t0; q < t1 && !grew; ++q) {
            const auto a = prims.atoms(q);
            if (placed(a[0]) && placed(a[1]) && placed(a[2]) && !placed(a[3])) {
                place({a[3], a[2], a[1], a[0], 0});
                grew = true;
            } else if (!placed(a[0]) && placed(a[1]) && placed(a[2]) && placed(a[3])) {
                place({a[0], a[1], a[2], a[3], 0});
                grew = true;
            }
        }
        if (!grew) {
            io::write_line(iout, " Unable to find suitable torsion in <Tor2ZN>");
            return;
        }
    }

    const std::int64_t nrow = natoms;
    // Three columns of nrow values: distances, angles, then third coordinates. Entries the first
    // rows do not have stay 0, while izprim gets no entry for them, so four atoms give 3 + 2 + 1
    // primitives.
    sel.zrowval.assign(at(3 * nrow), 0.0);
    sel.izprim.clear();
    auto value_of = [&](std::int64_t q) { return primval[at(q - 1)]; };
    for (std::int64_t r = 2; r <= nrow; ++r) {
        const Row& row = rows[at(r - 1)];
        std::int64_t found = 0;
        for (std::int64_t q = s0; q < s1 && found == 0; ++q) {
            const auto a = prims.atoms(q);
            if ((a[0] == row.atom && a[1] == row.bond) || (a[0] == row.bond && a[1] == row.atom))
                found = q;
        }
        if (found == 0) {
            if (iprnt >= 2)
                io::writef(iout, "(' Stretch ',2I4,' not found in primitive list')", row.atom, row.bond);
            return;
        }
        sel.zrowval[at(r - 1)] = value_of(found);
        sel.izprim.push_back(static_cast<std::int32_t>(found));
    }
    auto find_bend = [&](std::int32_t apex, std::int32_t e1, std::int32_t e2) {
        for (std::int64_t q = b0; q < b1; ++q) {
            const auto a = prims.atoms(q);
            if (a[2] == apex && ((a[0] == e1 && a[1] == e2) || (a[0] == e2 && a[1] == e1)))
                return q;
        }
        return std::int64_t{0};
    };
    // Placing an atom by a torsion or out-of-plane bend does not check that the bend it implies is
    // listed, so the lookup can fail here and ends the selection.
    for (std::int64_t r = 3; r <= nrow; ++r) {
        const Row& row = rows[at(r - 1)];
        const std::int64_t found = find_bend(row.bond, row.atom, row.angle);
        if (found == 0) {
            if (iprnt >= 2)
                io::writef(iout, "(' Bend ',3I4,' not found in primitive list')", row.atom, row.bond, row.angle);
            return;
        }
        sel.zrowval[at(nrow + r - 1)] = value_of(found);
        sel.izprim.push_back(static_cast<std::int32_t>(found));
    }
    // Third coordinates were copied from listed primitives when their rows were placed, so this
    // step recovers the primitive's number.
    for (std::int64_t r = 4; r <= nrow; ++r) {
        const Row& row = rows[at(r - 1)];
        std::int64_t found = 0;
        if (row.kind == 0) {
            const std::array<std::int32_t, 4> want{row.atom, row.bond, row.angle, row.third};
            const std::array<std::int32_t, 4> rev{row.third, row.angle, row.bond, row.atom};
            for (std::int64_t q = t0; q < t1 && found == 0; ++q)
                if (prims.atoms(q) == want || prims.atoms(q) == rev)
                    found = q;
        } else if (row.kind == 1) {
            found = find_bend(row.bond, row.atom, row.third);
        } else {
            for (std::int64_t q = o0; q < o1 && found == 0; ++q) {
                const auto a = prims.atoms(q);
                if (a[0] == row.atom && a[3] == row.bond &&
                    ((a[1] == row.angle && a[2] == row.third) || (a[1] == row.third && a[2] == row.angle)))
                    found = q;
            }
        }
        if (found == 0)
            continue;
        sel.zrowval[at(2 * nrow + r - 1)] = value_of(found);
        sel.izprim.push_back(static_cast<std::int32_t>(found));
    }

    sel.izord.assign(at(2 * nrow), 0);
    std::vector<std::int32_t> row_of(at(natoms + 1), 0);
    bool identity = true;
    for (std::int64_t r = 1; r <= nrow; ++r) {
        const std::int32_t a = rows[at(r - 1)].atom;
        sel.izord[at(r - 1)] = a;
        sel.izord[at(nrow + r - 1)] = static_cast<std::int32_t>(r);
        row_of[at(a)] = static_cast<std::int32_t>(r);
        identity = identity && a == r;
    }
    // Starting from the bend (1, 2, 3) with apex 3, the rows hold atoms 2, 3, 1. Row 3 refers to
    // atoms 3 and 2, which become rows 2 and 1. row_of[0] is 0, so absent references stay 0.
    sel.iz.assign(at(4 * nrow), 0);
    for (std::int64_t r = 1; r <= nrow; ++r) {
        const Row& row = rows[at(r - 1)];
        sel.iz[at(r - 1)] = row_of[at(row.bond)];
        sel.iz[at(nrow + r - 1)] = row_of[at(row.angle)];
        sel.iz[at(2 * nrow + r - 1)] = row_of[at(row.third)];
        sel.iz[at(3 * nrow + r - 1)] = row.kind;
    }
    // 1 tells the caller that rows and atoms are numbered differently and izord is needed to map
    // between them.
    izstat = identity ? 0 : 1;
}

} // namespace zam
