// Constraints in the coordinate space (see primcons.hpp).
#include "geometry/optimizer/primcons.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zam {

namespace {

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

int out_unit() { return static_cast<int>(igetival("iout")); }

using Four = std::array<std::int32_t, 4>;

// 0 no match, 1 match, -1 match of an out-of-plane bend with its second and
// third atoms exchanged.
int matches(std::int32_t code, const Four& p, const Four& c, bool swapped_outp)
{
    // Constraints keep their atoms in chain order with the apex in the middle, while the primitive
    // list puts the apex of a bend third. The comparisons below therefore differ by type and
    // cannot be one plain equality.
    const auto [i, j, k, l] = c;
    switch (code) {
    case 1:
    case 7:
        // A distance has no direction, so 3-7 also matches 7-3. Slots three and four are ignored.
        return (p[0] == i && p[1] == j) || (p[0] == j && p[1] == i);
    case 2:
        // A constraint on angle 1-2-3 matches the primitive {1,3,2,0} or {3,1,2,0}: the apex must
        // sit in slot three, and the two ends may come in either order.
        return p[2] == j && ((p[0] == i && p[1] == k) || (p[0] == k && p[1] == i));
    case 3:
        if (p == c)
            return 1;
        // With c = {1,2,3,4} a stored {1,3,2,4} gives -1, because exchanging those two atoms
        // reverses the sign of the coordinate. A caller that cannot change the sign passes false
        // and gets no match.
        return swapped_outp && p == Four{i, k, j, l} ? -1 : 0;
    case 4:
        // A torsion read backwards is the same torsion, so 4-3-2-1 satisfies a constraint on
        // 1-2-3-4.
        return p == c || p == Four{l, k, j, i};
    case 5:
    case 6:
        // Only one direction is accepted here, since the two ends of a colinear bend play
        // different parts: the fourth atom is tied to the end in the second slot of the primitive.
        return p == Four{i, k, j, l};
    default:
        return 0;
    }
}

// The primitive's atoms in list order for a constraint on atoms c.
Four list_order(std::int32_t code, const Four& c)
{
    // This must agree with matches: the order produced here is one that matches accepts with
    // result 1. Unused slots are set to zero whatever the constraint record holds there, because
    // other code reads a zero atom as an absent one.
    switch (code) {
    case 1:
    case 7:
        return {c[0], c[1], 0, 0};
    case 2:
        return {c[0], c[2], c[1], 0};
    case 5:
    case 6:
        return {c[0], c[2], c[1], c[3]};
    default:
        return c;
    }
}

void report_added(std::int32_t code, const Four& c)
{
    const int iout = out_unit();
    // The fragment opens with a quote because it continues a Fortran-style format. The atom fields
    // and the blanks before it add up to 17 columns in each case (2I4,9X or 3I4,5X or 4I4,1X), so
    // the messages line up.
    const char* tail = "' to Primitive Set',' in order to Constrain it')";
    switch (code) {
    case 1:
        io::writef(iout, std::string("(' Adding Distance ',2I4,9X,") + tail, c[0], c[1]);
        break;
    case 2:
        io::writef(iout, std::string("(' Adding Bend     ',3I4,5X,") + tail, c[0], c[1], c[2]);
        break;
    case 3:
        io::writef(iout, std::string("(' Adding OOP Bend ',4I4,1X,") + tail, c[0], c[1], c[2], c[3]);
        break;
    case 4:
        io::writef(iout, std::string("(' Adding Torsion  ',4I4,1X,") + tail, c[0], c[1], c[2], c[3]);
        break;
    case 5:
        io::writef(iout, std::string("(' Adding LINC Bend',4I4,1X,") + tail, c[0], c[1], c[2], c[3]);
        break;
    case 6:
        io::writef(iout, std::string("(' Adding LINP Bend',4I4,1X,") + tail, c[0], c[1], c[2], c[3]);
        break;
    default:
        io::writef(iout, std::string("(' Adding Inv.Dist. ',2I4,9X,") + tail, c[0], c[1]);
        break;
    }
}

double dot(std::span<const double> a, std::span<const double> b)
{
    // The length is taken from a, so b must have at least as many elements.
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += a[i] * b[i];
    return s;
}

} // namespace

void PrimCONS(std::int64_t ncon, const ConstraintList& cons, std::int64_t ncprim, std::span<const std::int32_t> icprim,
              int iprnt, PrimList& prims, std::span<std::int32_t> ipcon, std::span<std::int32_t> ipcomp)
{
    // The search range is fixed before anything is appended. New primitives go to the end of the
    // list, so numbers already written to ipcon stay valid.
    const std::int64_t n0 = prims.size();
    // Composite terms are not tied here to one particular constraint. The first record of type 9
    // resolves the whole term table, and later ones only receive their zero in ipcon.
    bool composites_done = false;
    for (std::int64_t k = 0; k < ncon; ++k) {
        const std::int32_t code = cons.ictyp[at(k)];
        // A code other than 1 to 7 or 9 leaves its ipcon entry as the caller set it.
        if (code >= 1 && code <= 7) {
            const Four c{cons.icon[at(4 * k)], cons.icon[at(4 * k + 1)], cons.icon[at(4 * k + 2)],
                         cons.icon[at(4 * k + 3)]};
            std::int64_t found = 0;
            for (std::int64_t p = 1; p <= n0 && found == 0; ++p) {
                if (prims.type(p) != code)
                    continue;
                const int m = matches(code, prims.atoms(p), c, true);
                if (m == 0)
                    continue;
                found = p;
                // The target is changed in the caller's storage even though cons is a const
                // reference. Another call with the same records and list would negate it again.
                if (m < 0)
                    cons.rcon[at(k)] = -cons.rcon[at(k)];
            }
            if (found == 0) {
                if (iprnt >= 3)
                    report_added(code, c);
                const Four a = list_order(code, c);
                prims.append(code, a[0], a[1], a[2], a[3]);
                // Primitive numbers are 1-based, so the size after appending is the number of the
                // new primitive.
                found = prims.size();
            }
            ipcon[at(k)] = static_cast<std::int32_t>(found);
        } else if (code == 9) {
            ipcon[at(k)] = 0;
            if (composites_done)
                continue;
            composites_done = true;
            for (std::int64_t t = 0; t < ncprim; ++t) {
                const std::int32_t tcode = icprim[at(5 * t)];
                // Terms of other types are passed over and their ipcomp entries keep their old
                // contents.
                if (tcode < 1 || tcode > 4)
                    continue;
                const Four c{icprim[at(5 * t + 1)], icprim[at(5 * t + 2)], icprim[at(5 * t + 3)],
                             icprim[at(5 * t + 4)]};
                std::int64_t found = 0;
                // The out-of-plane exchange is switched off because a term has no target of its
                // own whose sign could be turned. An exchanged term therefore counts as not found
                // and takes the error path below.
                for (std::int64_t p = 1; p <= n0 && found == 0; ++p)
                    if (prims.type(p) == tcode && matches(tcode, prims.atoms(p), c, false) == 1)
                        found = p;
                if (found == 0) {
                    const int iout = out_unit();
                    switch (tcode) {
                    case 1:
                        io::writef(iout, "(' Composite Constraint - Stretch: ',2I4)", c[0], c[1]);
                        break;
                    case 2:
                        io::writef(iout, "(' Composite Constraint - Bend: ',3I4)", c[0], c[1], c[2]);
                        break;
                    case 3:
                        io::writef(iout, "(' Composite Constraint - Out-of-Plane Bend: ',4I4)", c[0], c[1], c[2],
                                   c[3]);
                        break;
                    default:
                        io::writef(iout, "(' Composite Constraint - Torsion: ',4I4)", c[0], c[1], c[2], c[3]);
                        break;
                    }
                    fatalerr(51, "OPTIMIZE module", "Could not find coordinate in primitive list", 0, 0);
                }
                ipcomp[at(t)] = static_cast<std::int32_t>(found);
            }
        }
    }
    if (iprnt >= 3 && prims.size() > n0)
        io::writef(out_unit(), "(' There are now ',I6,' Primitive Internals')", prims.size());
}

int SCHMIDT(std::int64_t nic, std::int64_t nprim, std::int64_t& kstb, std::span<double> cvec, double thr, int iprnt,
            std::span<double> pvec, std::int64_t& nactive, std::span<std::int32_t> icflag, std::span<double> ut)
{
    const int iout = out_unit();
    // Matrices are stored column by column, nprim values each, with columns counted from 0. With
    // nprim = 5, column 2 covers elements 10 to 14.
    auto col = [nprim](std::span<double> m, std::int64_t j) { return m.subspan(at(j * nprim), at(nprim)); };
    // Columns are moved only towards the front, so a column still to be read is not overwritten.
    // The test skips copying a column onto itself.
    auto move = [&](std::span<double> m, std::int64_t from, std::int64_t to) {
        if (from != to)
            std::copy_n(m.begin() + from * nprim, nprim, m.begin() + to * nprim);
    };
    std::fill_n(icflag.begin(), kstb, 0);
    if (iprnt >= 3) {
        io::write_line(iout, "");
        io::write_line(iout, " Imposing Constraints by Schmidt Orthogonalization");
    }
    // Zero vectors; survivors move to the front with their constraint index.
    std::vector<std::int64_t> owner;
    for (std::int64_t j = 0; j < kstb; ++j) {
        const double q = dot(col(pvec, j), col(pvec, j));
        // The threshold applies to the squared norm here and in reduce, whereas the clean-up at
        // the end applies the same number to single elements.
        if (q < thr) {
            if (iprnt >= 3)
                io::writef(iout, "(' Eliminating Constraint ',I5,'  This has a Zero',' Constraint Vector')", j + 1);
            icflag[at(j)] = 1;
            continue;
        }
        for (double& x : col(pvec, j))
            x /= std::sqrt(q);
        // The number of survivors so far is the next free column. If the second of three
        // constraints is zero, column 2 moves to column 1 and owner becomes {0, 2}. cvec moves in
        // step but is not normalised.
        const auto i = static_cast<std::int64_t>(owner.size());
        move(pvec, j, i);
        move(cvec, j, i);
        owner.push_back(j);
    }
    const auto k1 = static_cast<std::int64_t>(owner.size());
    if (iprnt >= 6) {
        io::write_line(iout, " Normalized Projected Constraint Vectors");
        printmat(k1, nprim, k1, pvec);
    }
    // Reduces column f against columns f-1 down to 0; false once its
    // squared norm drops below thr.
    auto reduce = [&](std::int64_t f) {
        // Each projection is computed from the already reduced column, which is the modified
        // Gram-Schmidt scheme. Columns 0 to f-1 must be orthonormal on entry. After a false return
        // the column is left partly reduced, and the callers let the next candidate overwrite it.
        const std::span<double> v = col(pvec, f);
        for (std::int64_t a = f - 1; a >= 0; --a) {
            const std::span<double> u = col(pvec, a);
            const double c = dot(u, v);
            for (std::int64_t r = 0; r < nprim; ++r)
                v[at(r)] -= c * u[at(r)];
            // The test stands inside the loop over earlier columns, so with f = 0 it never runs.
            // Callers must make sure that a first column is not zero before it is normalised.
            if (dot(v, v) < thr)
                return false;
        }
        const double len = std::sqrt(dot(v, v));
        for (double& x : v)
            x /= len;
        return true;
    };
    // k2 is both the number of accepted vectors and the column of the next candidate. The first
    // one needs no reduction, as it already has unit length.
    std::int64_t k2 = 0;
    for (std::int64_t s = 0; s < k1; ++s) {
        move(pvec, s, k2);
        move(cvec, s, k2);
        if (k2 > 0 && !reduce(k2)) {
            // Positions have shifted by now, so owner leads back to the caller's constraint
            // number, which is the index icflag uses.
            icflag[at(owner[at(s)])] = 1;
            continue;
        }
        ++k2;
    }
    if (k2 != k1 && iprnt >= 3)
        io::writef(iout, "(' Imposed Constraints are not Independent.  Eliminating ',I5,' Constraints')", k1 - k2);
    kstb = k2;
    if (iprnt >= 6) {
        io::write_line(iout, " Final Set of Constraint Vectors");
        printmat(kstb, nprim, kstb, pvec);
    }
    nactive = 0;
    // At most nic - kstb active vectors are taken, in the order of the ut columns. With nic = 10
    // and two constraints the loop stops at eight, and later columns are not examined.
    for (std::int64_t k = 0; k < nic && nactive < nic - kstb; ++k) {
        const std::int64_t f = kstb + nactive;
        std::copy_n(ut.begin() + k * nprim, nprim, pvec.begin() + f * nprim);
        if (f > 0 && !reduce(f)) {
            io::writef(iout, "('**WARNING** Internal Coordinate ',I5,' has Norm Below',' Threshold - Eliminating')",
                       k + 1);
            continue;
        }
        // Reached only without constraints and before any active vector is accepted. There is
        // nothing to project out, so the norm test and the scaling are done here instead of in
        // reduce.
        if (f == 0) {
            const std::span<double> v = col(pvec, 0);
            const double q = dot(v, v);
            if (q < thr) {
                io::writef(iout,
                           "('**WARNING** Internal Coordinate ',I5,' has Norm Below',' Threshold - Eliminating')",
                           k + 1);
                continue;
            }
            for (double& x : v)
                x /= std::sqrt(q);
        }
        ++nactive;
    }
    if (iprnt >= 3) {
        io::writef(iout, "(' Eliminated ',I5,' Coordinates')", kstb);
        io::writef(iout, "(' Number of Internal',' Coordinates Left in Active Space is ',I5)", nactive);
    }
    // ut was the source of the candidates, so it may be overwritten only after the loop above. The
    // constraint columns come from cvec, not from the orthonormalised pvec.
    std::copy_n(pvec.begin() + kstb * nprim, nactive * nprim, ut.begin());
    std::copy_n(cvec.begin(), kstb * nprim, ut.begin() + nactive * nprim);
    if (iprnt >= 5) {
        io::write_line(iout, "");
        io::writef(iout, "('   Schmidt-Orthogonalized Set of ',I5,' Active and ',I5,' Constraint Vectors')", nactive,
                   kstb);
        printmat(nactive + kstb, nprim, nactive + kstb, ut);
    }
    for (std::int64_t e = 0; e < nic * nprim; ++e)
        if (std::fabs(ut[at(e)]) < thr)
            ut[at(e)] = 0.0;
    // The active and constraint vectors together must span as many dimensions as before. For nic =
    // 10 and two kept constraints, seven active vectors would give -1.
    if (nactive + kstb == nic)
        return 0;
    io::write_line(iout, "");
    io::write_line(iout, "  ***ERROR*** Optimization Space has Incorrect Dimension");
    io::write_line(iout, "   after Schmidt-Orthogonalization of Constraints");
    return -1;
}

} // namespace zam
