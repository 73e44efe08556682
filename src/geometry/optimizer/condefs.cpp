// Constraint records, dummy-atom placement and the primitive-space check
// (see condefs.hpp).
#include "geometry/optimizer/condefs.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/geomprim.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "geometry/optimizer/optdata.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zam {

namespace {

// Builds constraint records from keywords or Z-matrix slots, places dummy atoms and compares two
// primitive lists. Both record builders reserve an index, store code and atoms together with the
// value measured at the given geometry, and only then raise the caller's count. Dummy placement
// reads the finished constraint list to choose the side of a plane normal, so constraints that
// should steer it must be recorded beforehand. All state lives in the caller's spans; atom and
// constraint numbers are 1-based there and shifted at each access. Bad input ends the run instead
// of returning an error code.
constexpr std::string_view opt_label = "OPTIMIZE module";
constexpr double rad_to_deg = 57.29577951308232;
constexpr double pi = 3.141592653589793;

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

using Point = std::array<double, 3>;

// The lower bound is tested first, so the offset below is never negative; atom 3 reads elements 6
// to 8. The size test also covers a coordinate span shorter than natoms promises.
Point atom_point(std::span<const double> xyz, std::int64_t natoms, std::int64_t atom, std::string_view label)
{
    if (atom < 1 || atom > natoms || static_cast<std::int64_t>(xyz.size()) < 3 * atom)
        fatalerr(1, label, "atom number out of range", atom, natoms);
    const std::size_t i = at(3 * (atom - 1));
    return {xyz[i], xyz[i + 1], xyz[i + 2]};
}

// Unit vector from b to a (zero when they coincide).
Point unit_from(const Point& b, const Point& a)
{
    Point u{};
    double r = 0.0;
    unitdiff(u, r, a, b);
    return u;
}

// Rounding can push the dot product of two unit vectors slightly past 1, where acos would return
// NaN; clamping yields 0 or pi instead.
double clamped_acos(double x) { return std::acos(std::clamp(x, -1.0, 1.0)); }

// The three unit vectors of a linear bend a-b-c with reference d.
struct LinearBend {
    // All three start at the centre atom b: e1 points to a, e2 to the reference d and e3 to c.
    // Both linear-bend values depend on this order, which puts d in the middle.
    Point e1, e2, e3;
};

LinearBend linear_bend(std::int64_t natoms, std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d,
                       std::span<const double> xyz, std::string_view label)
{
    const Point pb = atom_point(xyz, natoms, b, label);
    return {unit_from(pb, atom_point(xyz, natoms, a, label)), unit_from(pb, atom_point(xyz, natoms, d, label)),
            unit_from(pb, atom_point(xyz, natoms, c, label))};
}

struct ConKeyword {
    std::string_view key;
    std::int32_t code;
};
constexpr std::array<ConKeyword, 6> keywords{{{"stre", con_stre},
                                              {"bend", con_bend},
                                              {"outp", con_outp},
                                              {"tors", con_tors},
                                              {"linc", con_linc},
                                              {"linp", con_linp}}};

// Raises ncon by one, or ends the run when the list is full.
std::int64_t next_constraint(std::int64_t maxallowed, std::int64_t ncon, const ConstraintList& cons)
{
    const std::int64_t next = ncon + 1;
    const auto capacity = static_cast<std::int64_t>(std::min({cons.ictyp.size(), cons.rcon.size(), cons.icon.size() / 4}));
    if (next > maxallowed || next > capacity)
        fatalerr(28, opt_label, "Trying to Impose Too Many Constraints.  Maximum Allowed is",
                 std::min(maxallowed, capacity), 0);
    return next;
}

// Here k is 1-based, so record 3 fills icon elements 8 to 11. The target is measured from xyz,
// which means a new constraint is already met by the geometry it was created from.
void store(const ConstraintList& cons, std::int64_t k, std::int32_t code, const std::array<std::int32_t, 4>& atoms,
           std::int64_t natoms, std::span<const double> xyz)
{
    std::copy(atoms.begin(), atoms.end(), cons.icon.begin() + 4 * (k - 1));
    cons.ictyp[at(k - 1)] = code;
    cons.rcon[at(k - 1)] = ConValue(code, natoms, atoms, xyz);
}

[[noreturn]] void undefined_dummy(std::int64_t dummy, std::int64_t kind)
{
    fatalerr(46, opt_label, "Position of Dummy Atom (# given) is not Defined by its Atoms", dummy, kind);
}

} // namespace

// Unneeded trailing atoms are never read for stretches and bends, so these records may carry 0
// there. The linear types look up all four atoms and end the run when one is out of range.
double ConValue(std::int32_t code, std::int64_t natoms, std::span<const std::int32_t> a, std::span<const double> xyz)
{
    double value = 0.0;
    std::span<double> none;
    switch (code) {
    case con_stre:
        icstre(natoms, a[0], a[1], xyz, value, false, none);
        break;
    case con_bend:
        icbend(natoms, a[0], a[1], a[2], xyz, value, false, none);
        break;
    case con_outp:
        icoutp(natoms, a[0], a[1], a[2], a[3], xyz, value, false, none);
        break;
    case con_tors:
        ictors(natoms, a[0], a[1], a[2], a[3], xyz, value, false, none);
        break;
    case con_linc:
        value = ValLINC(natoms, a[0], a[1], a[2], a[3], xyz);
        break;
    case con_linp:
        value = ValLINP(natoms, a[0], a[1], a[2], a[3], xyz);
        break;
    default:
        break;
    }
    return value;
}

void AddCONS(std::int64_t maxallowed, std::int64_t& ncon, std::int64_t natoms, std::span<const double> xyz,
             std::string_view ctype, std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t l,
             const ConstraintList& cons)
{
    // The match is exact, including case and length: "stre" is found, while "STRE" or "stretch"
    // ends the run.
    const auto kw = std::find_if(keywords.begin(), keywords.end(), [&](const ConKeyword& w) { return w.key == ctype; });
    // An unknown keyword would leave a record without type or value.
    if (kw == keywords.end())
        fatalerr(36, opt_label, "Unknown Constraint Type: " + std::string(ctype), 0, 0);
    const std::int64_t next = next_constraint(maxallowed, ncon, cons);
    store(cons, next, kw->code, {i, j, k, l}, natoms, xyz);
    ncon = next;
}

void ZScanCON(std::int64_t maxallowed, std::int64_t& ncon, std::int64_t natoms, std::span<const double> xyz,
              std::string_view vname, std::span<const std::string> zvname, std::span<const std::int32_t> ztie,
              std::span<const std::int32_t> zconn, const ConstraintList& cons)
{
    const std::int64_t n = natoms;
    // The separate clamps matter for small molecules: n = 5 gives 4 + 3 + 2 = 9 slots, but n = 2
    // gives 1, where 3n - 6 would give 0. The shorter of the two name and tie lists caps the
    // search so neither is read past its end.
    const std::int64_t nvar =
        std::min<std::int64_t>(std::max<std::int64_t>(n - 1, 0) + std::max<std::int64_t>(n - 2, 0) +
                                   std::max<std::int64_t>(n - 3, 0),
                               std::min(std::ssize(zvname), std::ssize(ztie)));
    // Names are cut or blank-padded to four characters, so "r1" equals "r1  ". Only these four
    // characters distinguish variables, and the first matching slot wins.
    auto head4 = [](std::string_view s) {
        std::string h(s.substr(0, std::min<std::size_t>(4, s.size())));
        h.resize(4, ' ');
        return h;
    };
    const std::string wanted = head4(vname);
    std::int64_t pos = 0;
    for (std::int64_t v = 0; v < nvar && pos == 0; ++v)
        if (head4(zvname[at(v)]) == wanted)
            pos = v + 1;
    // A name outside the Z-matrix would point past the last atom.
    if (pos == 0)
        fatalerr(47, opt_label, "Scanned Z-Matrix Variable not Found: " + std::string(vname), 0, 0);
    const std::int64_t first = next_constraint(maxallowed, ncon, cons);
    const auto [code, atoms] = ZSlotCON(n, zconn, pos - 1);
    store(cons, first, code, atoms, natoms, xyz);
    ncon = first;
    // This measured value is reused for all tied slots below, so it must be read after the record
    // has been stored.
    const double value = cons.rcon[at(first - 1)];
    const std::array<io::FmtValue, 7> line{" scanned z-matrix variable is: ", atoms[0], atoms[1], atoms[2], atoms[3],
                                           " value: ", value};
    io::write_line(igetival("iout"), io::list_directed(line));
    // Every other slot the variable feeds is held with it: a symmetric
    // molecule keeps its symmetry only when all of them are held, and they
    // hold the variable's value (negated where the Z-matrix says so).
    for (std::int64_t k = pos; k < nvar; ++k) {
        const std::int32_t tie = ztie[at(k)];
        if (tie != pos && tie != -pos)
            continue;
        const std::int64_t next = next_constraint(maxallowed, ncon, cons);
        const auto [tcode, tatoms] = ZSlotCON(n, zconn, k);
        store(cons, next, tcode, tatoms, natoms, xyz);
        // Replaces the value store has just measured for this slot, so tied slots share one
        // magnitude exactly even if the geometry differs slightly between them.
        cons.rcon[at(next - 1)] = tie < 0 ? -value : value;
        ncon = next;
    }
}

// Slots run through bonds of atoms 2..n, then angles of atoms 3..n, then third values of atoms
// 4..n. For n = 5, k = 0..3 are bonds, 4..6 angles and 7..8 third values; k = 7 gives pos = 8 and
// atom 8 - 10 + 6 = 4.
ZSlotConstraint ZSlotCON(std::int64_t n, std::span<const std::int32_t> zconn, std::int64_t k)
{
    auto ref = [&](std::int64_t atom, int column) { return zconn[at((column - 1) * n + atom - 1)]; };
    const std::int64_t pos = k + 1;
    if (pos <= n - 1) {
        const auto a = static_cast<std::int32_t>(pos + 1);
        return {con_stre, {a, ref(a, 1), 0, 0}};
    }
    if (pos <= 2 * n - 3) {
        const auto a = static_cast<std::int32_t>(pos - n + 3);
        return {con_bend, {a, ref(a, 1), ref(a, 2), 0}};
    }
    const auto a = static_cast<std::int32_t>(pos - 2 * n + 6);
    // A non-zero fourth reference column turns the slot's third value from a torsion into an
    // out-of-plane angle; the four atoms are the same in both cases.
    return {ref(a, 4) != 0 ? con_outp : con_tors, {a, ref(a, 1), ref(a, 2), ref(a, 3)}};
}

double ValLINC(std::int64_t natoms, std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d,
               std::span<const double> xyz)
{
    const LinearBend e = linear_bend(natoms, a, b, c, d, xyz, "ValLINC");
    // The result is signed. With d at right angles to a straight a-b-c it is 180 - 90 - 90 = 0
    // degrees; bending a and c by 5 degrees each towards d gives 180 - 85 - 85 = 10, and away from
    // d -10.
    return pi - clamped_acos(dot3(e.e1, e.e2)) - clamped_acos(dot3(e.e2, e.e3));
}

double ValLINP(std::int64_t natoms, std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d,
               std::span<const double> xyz)
{
    const LinearBend e = linear_bend(natoms, a, b, c, d, xyz, "ValLINP");
    Point m1{}, m2{};
    cross3(e.e2, e.e1, m1);
    const double n1 = std::sqrt(dot3(m1, m1));
    // For unit vectors this length is the sine of the angle a-b-d, so the test catches d lying on
    // the line a-b, as well as coinciding atoms. It must precede the division by n1.
    if (n1 < 1.0e-6)
        return 0.0;
    cross3(e.e3, e.e2, m2);
    const double n2 = std::sqrt(dot3(m2, m2));
    if (n2 < 1.0e-6)
        return 0.0;
    for (int x = 0; x < 3; ++x) {
        m1[at(x)] /= n1;
        m2[at(x)] /= n2;
    }
    // Each arm is measured against the normal of the plane holding the other arm and d. With d
    // perpendicular to the line, tilting c out of the plane by 10 degrees shifts both angles by
    // 10, so halving the sum returns 10 rather than 20.
    return (pi - clamped_acos(dot3(e.e1, m2)) - clamped_acos(dot3(e.e3, m1))) / 2.0;
}

// Defining atoms are looked up against natoms, so a dummy can rest on real atoms only, never on
// another dummy. xyz must have room for natoms + ndum centres. A dummy of kind 2 or 3 keeps its
// coordinates untouched after cycle 1.
void PosDUM(int icycle, std::int64_t natoms, std::int64_t ndum, std::int64_t ncon, std::span<double> xyz,
            std::int64_t ndcol, std::span<const std::int32_t> idum, std::span<const std::int32_t> ictyp,
            std::span<const double> rcon, std::span<const std::int32_t> icon)
{
    const std::int64_t ntotal = natoms + ndum;
    auto entry = [&](std::int64_t k, std::int64_t column) { return idum[at((column - 1) * ndum + k)]; };
    auto put = [&](std::int64_t atom, const Point& p) {
        std::copy(p.begin(), p.end(), xyz.begin() + 3 * (atom - 1));
    };
    for (std::int64_t k = 0; k < ndum; ++k) {
        const std::int64_t dummy = natoms + k + 1;
        const std::int32_t kind = entry(k, 1);
        if (kind == 1) {
            Point sum{0.0, 0.0, 0.0};
            std::int64_t count = 0;
            // The atom list ends at the first zero or at the last column, so atoms listed after a
            // zero are ignored.
            for (std::int64_t column = 2; column <= ndcol && entry(k, column) != 0; ++column, ++count) {
                const Point p = atom_point(xyz, natoms, entry(k, column), "PosDUM");
                for (int x = 0; x < 3; ++x)
                    sum[at(x)] += p[at(x)];
            }
            // A centroid of nothing has no position.
            if (count == 0)
                undefined_dummy(dummy, kind);
            for (double& s : sum)
                s /= static_cast<double>(count);
            put(dummy, sum);
        } else if ((kind == 2 || kind == 3) && icycle == 1) {
            const Point xi = atom_point(xyz, natoms, entry(k, 2), "PosDUM");
            const Point xj = atom_point(xyz, natoms, entry(k, 3), "PosDUM");
            const Point xk = atom_point(xyz, natoms, entry(k, 4), "PosDUM");
            Point w{};
            if (kind == 2) {
                Point u{}, v{};
                for (int x = 0; x < 3; ++x) {
                    u[at(x)] = xj[at(x)] - xi[at(x)];
                    v[at(x)] = xk[at(x)] - xj[at(x)];
                }
                // Three atoms on a line span no plane.
                normcross(u, v, w);
                if (dot3(w, w) == 0.0)
                    undefined_dummy(dummy, kind);
            } else {
                // Unit vectors make the sum point along the true bisector even when the two bonds
                // differ in length. A zero vector means an outer atom coincides with the centre
                // atom, which leaves no angle to bisect.
                const Point u = unit_from(xj, xi);
                const Point v = unit_from(xj, xk);
                if (dot3(u, u) == 0.0 || dot3(v, v) == 0.0)
                    undefined_dummy(dummy, kind);
                for (int x = 0; x < 3; ++x)
                    w[at(x)] = u[at(x)] + v[at(x)];
                // Opposite bonds have no bisector.
                bool nonzero = false;
                normvec(w, 3, nonzero, 1.0e-8);
                if (!nonzero)
                    undefined_dummy(dummy, kind);
            }
            Point p{};
            for (int x = 0; x < 3; ++x)
                p[at(x)] = xj[at(x)] + w[at(x)];
            put(dummy, p);
            // Either side of the plane suits a normal, so a torsion constraint on the dummy
            // decides. The trial position must already be in xyz, since the check measures the
            // torsion from there, and ntotal is passed because the dummy's number exceeds natoms.
            if (kind == 2 && ChkDUMTOR(ntotal, ncon, dummy, xyz, ictyp, rcon, icon) == -1) {
                for (int x = 0; x < 3; ++x)
                    p[at(x)] = xj[at(x)] - w[at(x)];
                put(dummy, p);
            }
        }
    }
}

int ChkDUMTOR(std::int64_t natoms, std::int64_t ncon, std::int64_t iatom, std::span<const double> xyz,
              std::span<const std::int32_t> ictyp, std::span<const double> rcon, std::span<const std::int32_t> icon)
{
    int flip = 0;
    for (std::int64_t c = 0; c < ncon; ++c) {
        if (ictyp[at(c)] != con_tors)
            continue;
        const std::span<const std::int32_t> a = icon.subspan(at(4 * c), 4);
        if (a[0] != iatom && a[3] != iatom)
            continue;
        const double target = rcon[at(c)] * rad_to_deg;
        // Only targets of +90 or -90 degrees can settle the side, since mirroring an end atom
        // through the plane of the other three reverses the torsion's sign.
        if (std::fabs(std::fabs(target) - 90.0) >= 0.00001)
            continue;
        double present = 0.0;
        std::span<double> none;
        ictors(natoms, a[0], a[1], a[2], a[3], xyz, present, false, none);
        // For a present value within +-180 no wrapping is needed: the gap to a +-90 target exceeds
        // 90 exactly when the signs differ. Target 90 and present -90 give 180, hence a flip. One
        // such constraint suffices, and later ones never reset it.
        if (std::fabs(target - present * rad_to_deg) > 90.0)
            flip = -1;
    }
    return flip;
}

// Both lists must ascend by first atom pair past nfirst; otherwise a shared pair could be recorded
// as both dropped and added. Old (1,2),(1,4) against new (1,2),(1,3),(1,4) with nfirst = 0 gives
// 0, 1, 0.
int ChkPRIM(std::int64_t nfirst, std::int64_t npold, std::span<const std::int32_t> klisto, std::int64_t nprim,
            std::span<const std::int32_t> klist, std::int64_t& nmap, std::span<std::int32_t> ipmap)
{
    std::vector<std::int32_t> map(at(nfirst), 0);
    auto pair = [](std::span<const std::int32_t> list, std::int64_t p) {
        return std::pair{list[at(4 * p)], list[at(4 * p + 1)]};
    };
    std::int64_t i = nfirst, j = nfirst;
    while (i < npold && j < nprim) {
        const auto old_pair = pair(klisto, i);
        const auto new_pair = pair(klist, j);
        if (old_pair == new_pair) {
            map.push_back(0);
            ++i;
            ++j;
        } else if (old_pair < new_pair) {
            map.push_back(-1);
            ++i;
        } else {
            map.push_back(1);
            ++j;
        }
    }
    for (; i < npold; ++i)
        map.push_back(-1);
    for (; j < nprim; ++j)
        map.push_back(1);
    const int iout = igetival("iout");
    std::int64_t sum = 0;
    for (const std::int32_t m : map)
        sum += m;
    // The sum is additions minus drops, so the old length plus it must equal the new length; in
    // the example above, 2 + 1 = 3. The capacity test has to come before the copy into ipmap,
    // which can need more entries than either list has.
    if (npold + sum != nprim || map.size() > ipmap.size()) {
        io::writef(iout, "(/,2X,'***ERROR*** Problem with Dimension of Primitive',' Space')");
        progexit(9);
    }
    nmap = std::ssize(map);
    std::copy(map.begin(), map.end(), ipmap.begin());
    const bool changed = std::any_of(map.begin(), map.end(), [](std::int32_t m) { return m != 0; });
    io::writef(iout, changed ? "(' Change in Underlying Primitive Space')" : "(' Underlying Primitive Space Unchanged')");
    return changed ? -1 : 0;
}

} // namespace zam
