// Primitive values, derivatives and B-matrices (see primbmat.hpp).
// Atom and primitive numbers are 1-based throughout this file.
#include "geometry/optimizer/primbmat.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/geomprim.hpp"
#include "core/lanes.hpp"
#include "core/lusolve.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/units.hpp"
#include "geometry/makeconn.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

namespace zam {

// The size test comes before either insertion, so ktyp and klist stay in step: one code and
// exactly four atom numbers per primitive. For types with fewer atoms the spare numbers are stored
// as passed, since PrimBROW reads only the first prim_natoms entries.
void PrimList::append(std::int32_t code, std::int32_t a1, std::int32_t a2, std::int32_t a3, std::int32_t a4)
{
    if (size() >= npmax)
        fatalerr(1, "OPTIMIZE module", "Primitive list is full - capacity", npmax, 0);
    ktyp.push_back(code);
    klist.insert(klist.end(), {a1, a2, a3, a4});
}

void PrimList::truncate(std::int64_t n)
{
    // Both arrays must shrink together. Keeping 5 primitives leaves 5 codes and 20 atom numbers.
    ktyp.resize(static_cast<std::size_t>(n));
    klist.resize(static_cast<std::size_t>(4 * n));
}

namespace {

using V3 = std::array<double, 3>;
constexpr double pi = 3.141592653589793;

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// Atom numbers start at 1, so atom 2 reads xc[3], xc[4] and xc[5].
V3 pos(std::span<const double> xc, std::int64_t a)
{
    return {xc[at(3 * a - 3)], xc[at(3 * a - 2)], xc[at(3 * a - 1)]};
}
V3 operator+(const V3& a, const V3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 operator-(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 operator*(double s, const V3& a) { return {s * a[0], s * a[1], s * a[2]}; }
double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 cross(const V3& a, const V3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
V3 ncross(const V3& a, const V3& b)
{
    V3 c{};
    normcross(a, b, c);
    return c;
}
// Unit vector from b to a and the distance.
V3 udiff(const V3& a, const V3& b, double& r)
{
    V3 u{};
    unitdiff(u, r, a, b);
    return u;
}
// Rounding can push the dot product of two unit vectors slightly past 1 in magnitude, where
// std::acos returns NaN. The clamp turns such a value into an angle of exactly 0 or pi.
double acos_clamped(double x) { return std::acos(std::clamp(x, -1.0, 1.0)); }

// Why a primitive is ill-defined; empty when it is fine.
struct Outcome {
    std::string_view failure;
};

// Computes the value and d[p], the derivative with respect to the p-th atom of the primitive.
// Moving all atoms together changes no coordinate here, so the derivatives sum to zero, and the
// angle cases get one atom's vector as minus the sum of the others. Each failure exit comes before
// value or d is assigned.
Outcome evaluate(std::int32_t code, const std::array<V3, 4>& x, double bskal, double& value, std::array<V3, 4>& d)
{
    switch (code) {
    case prim_stre: {
        double r = 0.0;
        const V3 e = udiff(x[0], x[1], r);
        value = r;
        d[0] = e;
        d[1] = -1.0 * e;
        return {};
    }
    case prim_invr: {
        const V3 dv = x[0] - x[1];
        const double r2 = dot(dv, dv);
        // Coincident atoms have no inverse distance; fail like a linear bend.
        if (!(r2 > 1.0e-16))
            return {"Inverse distance of coincident atoms"};
        const double q = 1.0 / r2;
        value = std::sqrt(q) * bskal;
        // The derivative of bskal / r is -bskal / r^3 times the difference vector. With atoms 2
        // apart and bskal 1, q is 0.25 and value 0.5, and the factor -0.125 on a vector of length
        // 2 gives a slope of -0.25, which is -1 / r^2.
        d[0] = (-value * q) * dv;
        d[1] = -1.0 * d[0];
        return {};
    }
    // The apex is the third atom, x[2], not the middle entry of the list. The first two atoms are
    // the ends.
    case prim_bend: {
        double r1 = 0.0, r2 = 0.0;
        const V3 e1 = udiff(x[0], x[2], r1);
        const V3 e2 = udiff(x[1], x[2], r2);
        const double k = dot(e1, e2);
        const double s = s2(k);
        // r1 * s and r2 * s are divisors below, so a bend close to 0 or pi has to leave here
        // before the derivatives blow up.
        if (std::fabs(r1 * s) < 1.0e-6 || std::fabs(r2 * s) < 1.0e-6)
            return {"Bending coordinate is virtually Linear"};
        value = std::acos(k);
        d[0] = (1.0 / (r1 * s)) * (k * e1 - e2);
        d[1] = (1.0 / (r2 * s)) * (k * e2 - e1);
        d[2] = -1.0 * (d[0] + d[1]);
        return {};
    }
    // The centre is the fourth atom. The angle measured is that of the bond to the first atom
    // against the plane spanned by the bonds to the second and third.
    case prim_outp: {
        double r1 = 0.0, r2 = 0.0, r3 = 0.0;
        const V3 e1 = udiff(x[0], x[3], r1);
        const V3 e2 = udiff(x[1], x[3], r2);
        const V3 e3 = udiff(x[2], x[3], r3);
        const double c23 = dot(e2, e3);
        const double s23 = s2(c23);
        // With e2 and e3 nearly parallel the base plane has no usable normal, so this test has to
        // precede ncross.
        if (s23 < 1.0e-6)
            return {"Atoms in base plane for out-of-plane bend are virtually Linear"};
        const V3 n = ncross(e2, e3);
        const double stheta = dot(n, e1);
        const double ctheta = s2(stheta);
        if (ctheta < 1.0e-6)
            return {"Out-of-plane bend ill-defined"};
        // The arc cosine alone loses the side of the plane. The sign comes from stheta, positive
        // when the first atom lies on the side n points to, so the value is continuous through
        // planarity.
        value = stheta >= 0.0 ? std::acos(ctheta) : -std::acos(ctheta);
        const double c31 = dot(e3, e1);
        const double c21 = dot(e2, e1);
        const double q = ctheta * s23 * s23;
        d[1] = ((c31 * c23 - c21) / (r2 * q)) * n;
        d[2] = ((c21 * c23 - c31) / (r3 * q)) * n;
        d[0] = (1.0 / r1) * ncross(e1, ncross(n, e1));
        d[3] = -1.0 * (d[0] + d[1] + d[2]);
        return {};
    }
    case prim_tors: {
        double ru = 0.0, rv = 0.0, rw = 0.0;
        // The chain runs x[0], x[1], x[2], x[3] with x[1]-x[2] as the axis. u points from the
        // second atom to the first, v from the second to the third, and w from the fourth back to
        // the third.
        const V3 u = udiff(x[0], x[1], ru);
        const V3 v = udiff(x[2], x[1], rv);
        const V3 w = udiff(x[2], x[3], rw);
        const double cu = dot(u, v);
        const double su = s2(cu);
        const double cw = dot(v, w);
        const double sw = s2(cw);
        if (std::fabs(su * ru) < 1.0e-6 || std::fabs(rw * sw) < 1.0e-6)
            return {"Three or more atoms for torsion are virtually Linear"};
        const V3 na = ncross(u, v);
        const V3 nb = ncross(w, v);
        d[0] = (1.0 / (ru * su)) * na;
        d[3] = (1.0 / (rw * sw)) * nb;
        // The inner atoms need no cross products of their own: the second atom's vector combines
        // the two end vectors, weighted by the bond projections on the axis, and the third closes
        // the sum to zero.
        d[1] = (ru * cu / rv - 1.0) * d[0] - (rw * cw / rv) * d[3];
        d[2] = -1.0 * (d[0] + d[1] + d[3]);
        const V3 m = cross(na, nb);
        // u points away from the axis while w points towards it, which is why the dot product is
        // negated: in a cis arrangement na and nb are opposite and -dot(na, nb) is +1, in a trans
        // one it is -1.
        const double a = arctan2(-dot(na, nb), std::sqrt(dot(m, m)));
        // The square root above cannot be negative, so it carries no direction of rotation. The
        // direction comes from whether m runs along or against the axis v.
        value = dot(m, v) < 0.0 ? a : -a;
        return {};
    }
    case prim_linc: {
        double r1 = 0.0, r2 = 0.0, r3 = 0.0;
        const V3 e1 = udiff(x[0], x[2], r1);
        const V3 e2 = udiff(x[3], x[2], r2);
        const V3 e3 = udiff(x[1], x[2], r3);
        // x[2] is the centre, x[0] and x[1] the ends, and x[3] a reference atom that divides the
        // near-linear angle into two ordinary ones. With the ends opposite each other and the
        // reference at right angles, the value is pi - pi/2 - pi/2 = 0, so the coordinate passes
        // smoothly through linearity.
        value = pi - acos_clamped(dot(e2, e1)) - acos_clamped(dot(e3, e2));
        const V3 p = ncross(e2, e1);
        const V3 q1 = ncross(e1, p);
        const V3 q2 = ncross(p, e2);
        const V3 pp = ncross(e3, e2);
        const V3 q3 = ncross(pp, e3);
        const V3 q4 = ncross(e2, pp);
        d[0] = (1.0 / r1) * q1;
        d[1] = (1.0 / r3) * q3;
        // The reference atom takes part in both angles and therefore collects two terms, while
        // each end atom has one.
        d[3] = (1.0 / r2) * (q2 + q4);
        d[2] = -1.0 * (d[0] + d[1] + d[3]);
        return {};
    }
    case prim_linp: {
        double r1 = 0.0, r2 = 0.0, r3 = 0.0;
        const V3 e1 = udiff(x[0], x[2], r1);
        const V3 e2 = udiff(x[3], x[2], r2);
        const V3 e3 = udiff(x[1], x[2], r3);
        const V3 c1 = cross(e2, e1);
        const double l1 = std::sqrt(dot(c1, c1));
        // l1 divides c1 below. It vanishes when the reference atom lies on the line of the first
        // bond, and then no plane is defined; l2 covers the same case for the second bond.
        if (l1 < 1.0e-6)
            return {"Linear perpendicular bend is degenerate"};
        const V3 na = (1.0 / l1) * c1;
        const V3 c2 = cross(e3, e2);
        const double l2 = std::sqrt(dot(c2, c2));
        if (l2 < 1.0e-6)
            return {"Linear perpendicular bend is degenerate"};
        const V3 nb = (1.0 / l2) * c2;
        const double ca = dot(e1, nb);
        const double cb = dot(e3, na);
        // The factor 2 is the 0.5 of the averaged value, carried into the denominators of the
        // derivatives.
        const double sa = 2.0 * s2(ca);
        const double sb = 2.0 * s2(cb);
        if (sa < 1.0e-6 || sb < 1.0e-6)
            return {"Linear perpendicular bend ill-defined"};
        // This is the mean of two out-of-plane angles, pi/2 - acos(ca) and pi/2 - acos(cb), each
        // end being measured against the plane of the other end and the reference atom. For an
        // exactly linear arrangement ca and cb are 0, and so is the value.
        value = 0.5 * (pi - std::acos(ca) - std::acos(cb));
        const V3 t2 = cross(na, cross(e3, na));
        const V3 t4 = cross(e2, t2);
        const V3 t3 = cross(e1, t2);
        const V3 t6 = cross(nb, cross(e1, nb));
        const V3 t7 = cross(e3, t6);
        const V3 t8 = cross(e2, t6);
        const V3 p1 = (1.0 / (r1 * sa)) * nb - (1.0 / (l1 * r1 * sb)) * t4;
        const V3 p2 = (1.0 / (l2 * r3 * sa)) * t8 + (1.0 / (r3 * sb)) * na;
        const V3 p4 = (1.0 / (l1 * r2 * sb)) * t3 - (1.0 / (l2 * r2 * sa)) * t7;
        // cross(e, cross(p, e)) with a unit vector e removes the part of p along e. Stretching a
        // bond does not change the angle, so that part must not enter the derivative.
        d[0] = cross(e1, cross(p1, e1));
        d[1] = cross(e3, cross(p2, e3));
        d[3] = cross(e2, cross(p4, e2));
        d[2] = -1.0 * (d[0] + d[1] + d[3]);
        return {};
    }
    default:
        // report_failure compares against this exact text, so both strings must change together;
        // otherwise an unknown code would also be reported as ill-conditioned.
        return {"Unknown internal coordinate type"};
    }
}

void report_failure(std::int64_t i, std::string_view line)
{
    const int iout = static_cast<int>(igetival("iout"));
    io::writef(iout, "(/,2X,'***ERROR*** B-Matrix Construction  Internal ','Coordinate ',I3)", i);
    io::write_line(iout, "     " + std::string(line));
    if (line != "Unknown internal coordinate type")
        io::writef(iout, "(5X,'Internal Coordinate ',I3,' became Ill-Conditioned')", i);
}

template <class... A>
void list_line(int unit, const A&... a)
{
    const std::array<io::FmtValue, sizeof...(A)> values{io::FmtValue(a)...};
    io::write_line(unit, io::list_directed(values));
}

void track_torsion(std::int64_t i, std::span<double> torref, int tormode, int iprnt, double& value)
{
    // The reference is bound before tormode is looked at, so torref must reach index i - 1 for
    // every torsion, even in the mode that computes it plainly.
    double& ref = torref[at(i - 1)];
    if (tormode == 1) {
        ref = value;
        return;
    }
    // A torsion within 1 radian of zero is far from the +-pi seam and is left alone. Beyond that
    // the seam matters: a reference of 3.10 and a computed -3.12 differ by 6.22 as numbers but are
    // only about 0.06 apart as angles.
    if (tormode != 2 || std::fabs(value) <= 1.0)
        return;
    const double computed = value;
    // Only a crossing of +-pi is continued: a sign change through zero
    // would otherwise jump by 2 pi away from the reference.
    TorWRAP(ref, value);
    if (value != computed && iprnt >= 4) {
        const int iout = static_cast<int>(igetival("iout"));
        list_line(iout, " Torsional sign change  primitive torsion", i);
        list_line(iout, "   previous value: ", ref);
        list_line(iout, " calculated value: ", computed);
        list_line(iout, " reassigned value: ", value);
    }
}

} // namespace

int prim_natoms(std::int32_t code)
{
    switch (code) {
    case prim_stre:
    case prim_invr:
        return 2;
    case prim_bend:
        return 3;
    case prim_outp:
    case prim_tors:
    case prim_linc:
    case prim_linp:
        return 4;
    default:
        // Zero doubles as the marker for an unknown code. PrimBROW then reads no atoms, evaluate
        // fails in its default branch, and the failure is reported whatever the print level.
        return 0;
    }
}

int PrimBROW(std::int64_t i, std::int64_t natoms, std::span<const double> xc, const PrimList& prims,
             std::span<double> torref, bool bflag, int tormode, double bskal, int iprnt, PrimSlots& slots,
             double& value)
{
    if (iprnt > 6)
        list_line(static_cast<int>(igetival("iout")), " Calculating B-Matrix Column:", i);
    const std::int32_t code = prims.type(i);
    const int nat = prim_natoms(code);
    std::array<V3, 4> x{};
    for (int p = 0; p < nat; ++p) {
        const std::int32_t a = prims.atom(i, p + 1);
        // The check has to come before pos, which indexes xc directly from the atom number.
        if (a < 1 || a > natoms)
            fatalerr(1, "PrimBROW", "Atom of primitive outside the molecule", i, a);
        x[at(p)] = pos(xc, a);
    }
    std::array<V3, 4> d{};
    // Work goes into the locals v and d, so the caller's value and slots keep their old contents
    // when evaluate fails.
    double v = 0.0;
    const Outcome outcome = evaluate(code, x, bskal, v, d);
    if (!outcome.failure.empty()) {
        if (iprnt >= 4 || nat == 0)
            report_failure(i, outcome.failure);
        return -1;
    }
    // This runs only after the failure test, so an ill-defined torsion cannot overwrite its stored
    // reference.
    if (code == prim_tors)
        track_torsion(i, torref, tormode, iprnt, v);
    value = v;
    if (bflag)
        for (int p = 0; p < nat; ++p)
            for (int c = 0; c < 3; ++c) {
                // Atom 5 gives 3 * 5 - 2 = 13, hence rows 13, 14 and 15. Only the first 3 * nat
                // slots are written; later ones keep whatever an earlier primitive left there.
                slots.idx[at(3 * p + c)] = 3 * prims.atom(i, p + 1) - 2 + c;
                slots.der[at(3 * p + c)] = d[at(p)][at(c)];
            }
    return 0;
}

namespace {

// The loop the builders share: PrimBROW over the primitives not masked out,
// values into primval (valflag), each primitive's written slots handed to
// `use`. False at the first primitive that fails (ierr -1 then); ierr is
// untouched when no primitive is computed.
template <class Use>
bool each_primitive(std::int64_t natoms, std::span<const double> xc, const PrimList& prims,
                    std::span<const double> primmask, std::span<double> torref, bool valflag, bool bflag, int tormode,
                    double bskal, int iprnt, std::span<double> primval, int& ierr, Use use)
{
    const std::int64_t nprim = prims.size();
    // The whole list is zeroed first, so masked primitives read as 0.0 instead of keeping values
    // from a previous geometry. After a failure, the values computed before it remain.
    if (valflag)
        std::fill_n(primval.begin(), nprim, 0.0);
    PrimSlots slots;
    for (std::int64_t i = 1; i <= nprim; ++i) {
        // Only a mask of exactly 0.0 skips a primitive. Any other number means compute it, and it
        // is not used as a weight.
        if (primmask[at(i - 1)] == 0.0)
            continue;
        double value = 0.0;
        ierr = PrimBROW(i, natoms, xc, prims, torref, bflag, tormode, bskal, iprnt, slots, value);
        if (ierr != 0)
            return false;
        if (valflag)
            primval[at(i - 1)] = value;
        // The slot count goes along because the shared slots object may still hold entries of a
        // larger primitive: a stretch after a torsion owns 6 slots, and the other 6 are stale.
        if (bflag)
            use(i, slots, 3 * prim_natoms(prims.type(i)));
    }
    return true;
}

// The run cannot go on without the B-matrix; the report says why it ends
// (the primitive itself is named only at higher print levels).
[[noreturn]] void bmatrix_failed(std::string_view routine)
{
    io::writef(static_cast<int>(igetival("iout")),
               "(/,2X,'***ERROR*** B-Matrix Construction Failed in <',A,'>',"
               "' - a Primitive Internal Coordinate is Ill-Conditioned at this Geometry')",
               std::string(routine));
    // The function is declared [[noreturn]], so control must not come back from this call;
    // returning would be undefined behaviour.
    progexit(memory_exit_status);
}

void print_bmatrix(std::int64_t ncol, std::int64_t n3, std::span<const double> b)
{
    io::writef(static_cast<int>(igetival("iout")), "(/,6X,'B-Matrix',/)");
    printmat(ncol, n3, ncol, b);
}

} // namespace

// Does its work through TryMakeBMAT and differs only on failure, where the run ends. Callers
// therefore need no test of ierr after it.
void MakeBMAT(std::int64_t natoms, std::span<const double> xc, const PrimList& prims, std::span<const double> primmask,
              std::span<double> torref, bool valflag, bool bflag, int tormode, double bskal, int iprnt,
              std::int64_t ncol, std::span<const double> ut, std::span<double> b, std::span<double> primval,
              int& ierr)
{
    if (TryMakeBMAT(natoms, xc, prims, primmask, torref, valflag, bflag, tormode, bskal, iprnt, ncol, ut, b, primval,
                    ierr) != 0)
        bmatrix_failed("MakeBMAT");
}

int TryMakeBMAT(std::int64_t natoms, std::span<const double> xc, const PrimList& prims,
                std::span<const double> primmask, std::span<double> torref, bool valflag, bool bflag, int tormode,
                double bskal, int iprnt, std::int64_t ncol, std::span<const double> ut, std::span<double> b,
                std::span<double> primval, int& ierr)
{
    const std::int64_t n3 = 3 * natoms;
    const std::int64_t nprim = prims.size();
    // Contributions are added below, so B must start at zero. After a failure it holds the partial
    // sums of the primitives already processed.
    if (bflag)
        std::fill_n(b.begin(), n3 * ncol, 0.0);
    // Spreads one primitive over all coordinates: coordinate k receives the derivative times the
    // weight ut(i, k), where ut has nprim entries per column, masked ones included.
    auto add = [&](std::int64_t i, const PrimSlots& slots, int nslot) {
        for (int s = 0; s < nslot; ++s) {
            const std::int64_t row = slots.idx[at(s)] - 1;
            // With three atoms n3 is 9, so x of atom 2 (row 3 from zero) in the second column (k =
            // 1) lands at b[12].
            for (std::int64_t k = 0; k < ncol; ++k)
                b[at(k * n3 + row)] += slots.der[at(s)] * ut[at(k * nprim + i - 1)];
        }
    };
    if (!each_primitive(natoms, xc, prims, primmask, torref, valflag, bflag, tormode, bskal, iprnt, primval, ierr, add))
        return -1;
    if (bflag && iprnt > 6)
        print_bmatrix(ncol, n3, b);
    return 0;
}

int MakeBPRIM(std::int64_t natoms, std::span<const double> xc, const PrimList& prims,
              std::span<const double> primmask, std::span<double> torref, bool valflag, bool bflag, int tormode,
              double bskal, int iprnt, std::span<double> bprim, std::span<double> primval)
{
    const std::int64_t n3 = 3 * natoms;
    const std::int64_t nprim = prims.size();
    if (bflag)
        std::fill_n(bprim.begin(), n3 * nprim, 0.0);
    // Here the column is the primitive itself, with no weights. A masked primitive keeps its place
    // as a zero column, so column numbers still match the primitive list.
    auto add = [&](std::int64_t i, const PrimSlots& slots, int nslot) {
        for (int s = 0; s < nslot; ++s)
            bprim[at((i - 1) * n3 + slots.idx[at(s)] - 1)] += slots.der[at(s)];
    };
    int ierr = 0;
    if (!each_primitive(natoms, xc, prims, primmask, torref, valflag, bflag, tormode, bskal, iprnt, primval, ierr, add))
        return -1;
    if (bflag && iprnt > 6)
        print_bmatrix(nprim, n3, bprim);
    return 0;
}

void MakeBSPAR(std::int64_t natoms, std::span<const double> xc, const PrimList& prims,
               std::span<const double> primmask, std::span<double> torref, bool valflag, bool bflag, int tormode,
               double bskal, int iprnt, std::span<double> bval, std::span<std::int32_t> ibcol,
               std::span<double> primval, int& ierr)
{
    const std::int64_t nprim = prims.size();
    // Zeroing clears the slots a small primitive does not use. A stretch between atoms 1 and 3
    // gives ibcol 1, 2, 3, 7, 8, 9 followed by six zeros, and 0 cannot be mistaken for a row
    // because rows start at 1.
    if (bflag) {
        std::fill_n(bval.begin(), 12 * nprim, 0.0);
        std::fill_n(ibcol.begin(), 12 * nprim, 0);
    }
    // Primitive i owns the 12 entries from 12 * (i - 1), whatever its type, so a reader can find
    // it without an offset table.
    auto store = [&](std::int64_t i, const PrimSlots& slots, int nslot) {
        for (int s = 0; s < nslot; ++s) {
            ibcol[at(12 * (i - 1) + s)] = slots.idx[at(s)];
            bval[at(12 * (i - 1) + s)] = slots.der[at(s)];
        }
    };
    if (!each_primitive(natoms, xc, prims, primmask, torref, valflag, bflag, tormode, bskal, iprnt, primval, ierr,
                        store))
        bmatrix_failed("MakeBSPAR");
}

namespace {

using lanes::D2;

// g(i, j) = sum over a, in ascending order, of b(a, i) b(a, j) (b: n3 x
// ncol by columns), as a plain dot product forms it. Blocks of 4 by 4
// elements keep their sums in registers over the whole a loop, reading a
// row-major copy of b so that neighbouring columns sit side by side.
void gram_of_columns(std::span<const double> b, std::int64_t n3, std::int64_t ncol, std::vector<double>& g)
{
    std::vector<double> rows(at(n3 * ncol));
    for (std::int64_t j = 0; j < ncol; ++j)
        for (std::int64_t a = 0; a < n3; ++a)
            rows[at(a * ncol + j)] = b[at(j * n3 + a)];
    // Writes both mirrored elements, so the loops need only cover the lower triangle. Diagonal
    // blocks store some elements twice, with equal sums.
    const auto put = [&](std::int64_t i, std::int64_t j, double v) {
        g[at(i * ncol + j)] = v;
        g[at(j * ncol + i)] = v;
    };
    std::int64_t i = 0;
    for (; i + 3 < ncol; i += 4) {
        // Columns j < i + 4 in blocks of four (the last block may pass the
        // diagonal: its extra sums are the mirrored elements, formed alike).
        std::int64_t j = 0;
        // i is a multiple of 4 here, so the last block has j equal to i and covers the diagonal.
        // With ncol 6 only the block of columns 0 to 3 runs here; rows 4 and 5 go to the scalar
        // loop below.
        for (; j + 3 < i + 4; j += 4) {
            D2 s0a{}, s0b{}, s1a{}, s1b{}, s2a{}, s2b{}, s3a{}, s3b{};
            for (std::int64_t a = 0; a < n3; ++a) {
                const double* r = rows.data() + a * ncol;
                const D2 ja = lanes::load<D2>(r + j), jb = lanes::load<D2>(r + j + 2);
                // Each x repeats one element in both lanes, so a single multiplication advances
                // the sums for two neighbouring columns j.
                const D2 x0 = {r[i], r[i]}, x1 = {r[i + 1], r[i + 1]}, x2 = {r[i + 2], r[i + 2]},
                         x3 = {r[i + 3], r[i + 3]};
                s0a += x0 * ja;
                s0b += x0 * jb;
                s1a += x1 * ja;
                s1b += x1 * jb;
                s2a += x2 * ja;
                s2b += x2 * jb;
                s3a += x3 * ja;
                s3b += x3 * jb;
            }
            // Indexed by c, these give the sums of row i + c: sa holds columns j and j + 1, sb
            // holds j + 2 and j + 3.
            const D2 sa[4] = {s0a, s1a, s2a, s3a}, sb[4] = {s0b, s1b, s2b, s3b};
            for (int c = 0; c < 4; ++c) {
                put(i + c, j, sa[c][0]);
                put(i + c, j + 1, sa[c][1]);
                put(i + c, j + 2, sb[c][0]);
                put(i + c, j + 3, sb[c][1]);
            }
        }
    }
    // Takes the up to three columns left over from the blocks, against all columns up to the
    // diagonal. It reads b directly, where each column is contiguous.
    for (; i < ncol; ++i)
        for (std::int64_t j = 0; j <= i; ++j) {
            double sum = 0.0;
            for (std::int64_t a = 0; a < n3; ++a)
                sum += b[at(i * n3 + a)] * b[at(j * n3 + a)];
            put(i, j, sum);
        }
}

// out(a, k) = sum over j, in ascending order, of b(a, j) m(j, k) (m: ncol x
// ncol by columns), as the plain loop forms it; blocks of 4 rows by 4
// columns keep their 16 sums in registers over the whole j loop.
void times_square(std::span<const double> b, std::int64_t n3, std::int64_t ncol, std::span<const double> m,
                  std::span<double> out)
{
    // Start of column j of b. Results are stored while b and m are still being read, so out must
    // not overlap either of them.
    const auto bcol = [&](std::int64_t j) { return b.data() + j * n3; };
    std::int64_t a = 0;
    for (; a + 3 < n3; a += 4) {
        std::int64_t k = 0;
        for (; k + 3 < ncol; k += 4) {
            D2 s0a{}, s0b{}, s1a{}, s1b{}, s2a{}, s2b{}, s3a{}, s3b{};
            const double* m0 = m.data() + k * ncol;
            const double* m1 = m0 + ncol;
            const double* m2 = m1 + ncol;
            const double* m3 = m2 + ncol;
            for (std::int64_t j = 0; j < ncol; ++j) {
                // lo covers rows a and a + 1, hi rows a + 2 and a + 3. Columns of b are
                // contiguous, so no row-major copy is needed here.
                const D2 lo = lanes::load<D2>(bcol(j) + a), hi = lanes::load<D2>(bcol(j) + a + 2);
                const D2 f0 = {m0[j], m0[j]}, f1 = {m1[j], m1[j]}, f2 = {m2[j], m2[j]}, f3 = {m3[j], m3[j]};
                s0a += lo * f0;
                s0b += hi * f0;
                s1a += lo * f1;
                s1b += hi * f1;
                s2a += lo * f2;
                s2b += hi * f2;
                s3a += lo * f3;
                s3b += hi * f3;
            }
            const D2 sa[4] = {s0a, s1a, s2a, s3a}, sb[4] = {s0b, s1b, s2b, s3b};
            for (int c = 0; c < 4; ++c) {
                lanes::store(out.data() + (k + c) * n3 + a, sa[c]);
                lanes::store(out.data() + (k + c) * n3 + a + 2, sb[c]);
            }
        }
        // Columns left over for the current four rows. With n3 = 9 and ncol = 6, rows 0 to 7 take
        // columns 0 to 3 in blocks and columns 4 and 5 here, while row 8 falls to the scalar loop.
        for (; k < ncol; ++k) {
            D2 s0{}, s1{};
            for (std::int64_t j = 0; j < ncol; ++j) {
                const double f = m[at(k * ncol + j)];
                const D2 fv = {f, f};
                s0 += lanes::load<D2>(bcol(j) + a) * fv;
                s1 += lanes::load<D2>(bcol(j) + a + 2) * fv;
            }
            lanes::store(out.data() + k * n3 + a, s0);
            lanes::store(out.data() + k * n3 + a + 2, s1);
        }
    }
    for (; a < n3; ++a)
        for (std::int64_t k = 0; k < ncol; ++k) {
            double sum = 0.0;
            for (std::int64_t j = 0; j < ncol; ++j)
                sum += b[at(j * n3 + a)] * m[at(k * ncol + j)];
            out[at(k * n3 + a)] = sum;
        }
}

} // namespace

// Forms G = B^t B, inverts it into ginv and multiplies back, which makes B^t binv the unit matrix.
// On failure it returns before the multiplication, so binv keeps its old contents.
int InvBMAT(std::int64_t natoms, std::int64_t ncol, int iprnt, std::span<const double> b, std::span<double> ginv,
            std::span<double> binv)
{
    const std::int64_t n3 = 3 * natoms;
    std::vector<double> g(at(ncol * ncol));
    gram_of_columns(b, n3, ncol, g);
    // A single coordinate needs no LU step: G is the squared length of the one column. For a
    // squared length of 4, ginv is 0.25 and binv is the column divided by 4. The limit 1e-5
    // applies to the squared length, not the length.
    if (ncol == 1) {
        if (std::fabs(g[0]) < 1.0e-5)
            return -1;
        ginv[0] = 1.0 / g[0];
    } else {
        std::vector<double> vv(at(ncol));
        std::vector<std::int64_t> indx(at(ncol));
        if (luinvert(g, ncol, vv, indx, ginv))
            return -1;
    }
    times_square(b, n3, ncol, ginv, binv);
    if (iprnt > 6) {
        io::writef(static_cast<int>(igetival("iout")), "(/,'  Inverse B-Matrix',/)");
        printmat(ncol, n3, ncol, binv);
    }
    return 0;
}

// Each operation rotates an atom's three components and adds them to the atom it maps to. Example:
// two atoms swapped by a mirror that reverses x, and a column with 1 at x1 only. The mirror adds
// -1 at x2, and dividing by 2 leaves 0.5 and -0.5.
void SymBMAT(std::int64_t natoms, std::int64_t ncol, std::int64_t ntrans, std::span<const double> trans,
             std::span<const std::int32_t> neqatm, std::span<double> b)
{
    const std::int64_t n3 = 3 * natoms;
    std::vector<double> work(at(n3));
    for (std::int64_t k = 0; k < ncol; ++k) {
        std::span<double> col = b.subspan(at(k * n3), at(n3));
        // The sums go into the column itself, so the rotations must read an untouched copy;
        // otherwise later operations would act on partly averaged data.
        std::copy(col.begin(), col.end(), work.begin());
        // Starts at the second operation because the column already holds the identity's
        // contribution.
        for (std::int64_t g = 2; g <= ntrans; ++g) {
            const std::span<const double> t = trans.subspan(at(9 * (g - 1)), 9);
            for (std::int64_t a = 1; a <= natoms; ++a) {
                const std::int64_t image = neqatm[at((g - 1) * natoms + a - 1)];
                for (int r = 0; r < 3; ++r) {
                    double sum = 0.0;
                    // t is stored by columns, so row r, column c of the matrix is t[3 * c + r].
                    // Swapping the indices would apply the inverse rotation.
                    for (int c = 0; c < 3; ++c)
                        sum += t[at(3 * c + r)] * work[at(3 * (a - 1) + c)];
                    col[at(3 * (image - 1) + r)] += sum;
                }
            }
        }
    }
    const double scale = 1.0 / static_cast<double>(ntrans);
    for (std::int64_t e = 0; e < n3 * ncol; ++e)
        b[at(e)] *= scale;
}

// g runs over the input columns and n counts those kept. The columns of bout are made orthogonal
// but not normalised, while ut keeps the original combinations of the surviving columns, so ut
// does not reproduce bout.
int BCHECK(std::int64_t n3, std::int64_t nprim, int iprnt, std::int64_t& ncol, double thresh, std::span<double> ut,
           std::span<const double> bin, std::span<double> bout)
{
    const int iout = static_cast<int>(igetival("iout"));
    auto col = [n3](std::span<double> m, std::int64_t j) { return m.subspan(at((j - 1) * n3), at(n3)); };
    auto norm2 = [](std::span<const double> v) {
        double s = 0.0;
        for (double x : v)
            s += x * x;
        return s;
    };
    const char* overlap = "(' B-Matrix Column ',I4,' (',I3,') has overlap with',' Column (',I3,') of ',G15.8)";
    std::int64_t n = 0;
    for (std::int64_t g = 1; g <= ncol; ++g) {
        const std::span<const double> in = bin.subspan(at((g - 1) * n3), at(n3));
        double s = norm2(in);
        if (iprnt >= 6)
            io::writef(iout, overlap, g, n + 1, n + 1, s);
        if (s < thresh) {
            if (iprnt >= 6)
                io::writef(iout,
                           "(' Internal Coordinate ',I4,' was found to have a Zero',' B-Matrix Column',/,"
                           "' probably due to Symmetry - Coordinate Rejected')",
                           g);
            continue;
        }
        // The column takes the next output place provisionally. If it proves dependent, n is
        // stepped back and the next candidate overwrites it.
        ++n;
        std::span<double> out = col(bout, n);
        std::copy(in.begin(), in.end(), out.begin());
        bool dependent = false;
        // Projects against the kept columns from newest to oldest, each time using the already
        // reduced vector, which limits the build-up of rounding errors.
        for (std::int64_t j = n - 1; j >= 1; --j) {
            const std::span<double> prev = col(bout, j);
            const double e = norm2(prev);
            if (e < thresh) {
                if (iprnt >= 6)
                    io::writef(iout, "(/,2X,'***ERROR*** Zero Norm encountered in <BCHECK>')");
                // Leaves before ncol is updated, but ut may already have had columns moved.
                return -1;
            }
            double proj = 0.0;
            for (std::int64_t a = 0; a < n3; ++a)
                proj += prev[at(a)] * out[at(a)];
            for (std::int64_t a = 0; a < n3; ++a)
                out[at(a)] -= proj / e * prev[at(a)];
            s = norm2(out);
            if (iprnt >= 6)
                io::writef(iout, overlap, g, n, j, s);
            if (s < thresh) {
                if (iprnt >= 6)
                    io::writef(iout,
                               "(' Internal Coordinate ',I4,' was found to be Linearly',' Dependent',/,"
                               "' on previous coordinates - Coordinate Rejected')",
                               g);
                --n;
                dependent = true;
                break;
            }
        }
        // Closes the gap left by rejected columns: if column 2 of 3 was dropped, column 3 of ut
        // moves to place 2. Since n never exceeds g, the source has not yet been overwritten, and
        // with n equal to g there is nothing to move.
        if (!dependent && n < g)
            std::copy_n(ut.begin() + (g - 1) * nprim, nprim, ut.begin() + (n - 1) * nprim);
    }
    if (n < ncol && iprnt >= 2)
        io::writef(iout, "(' Eliminated ',I4,' Coordinates due to Linear Dependency')", ncol - n);
    // Only the first n columns of bout and ut are meaningful from here on; anything behind them is
    // left over.
    ncol = n;
    return 0;
}

int BSCHMIDT(std::int64_t natoms, std::span<const double> xc, const PrimList& prims, std::span<double> primmask,
             std::span<double> torref, int iprnt, std::int64_t& ncol, std::span<double> ut, std::int64_t ntrans,
             std::span<const double> trans, std::span<const std::int32_t> neqatm, double thresh,
             std::span<double> primval, std::int64_t nmem, std::span<double> b)
{
    const std::int64_t n3 = 3 * natoms;
    // b holds two matrices of n3 * ncol reals, the raw B in front and the checked columns behind
    // it.
    memcheck(nmem, 2 * n3 * ncol, 8, "BSCHMIDT");
    // This overwrites the caller's mask, so primitives masked out earlier are computed again and
    // stay enabled afterwards.
    std::fill_n(primmask.begin(), prims.size(), 1.0);
    int ierr = 0;
    // Torsion mode 1 replaces every stored reference with the torsion at this geometry. An
    // ill-defined primitive ends the run inside this call, which is why ierr is not examined.
    MakeBMAT(natoms, xc, prims, primmask, torref, true, true, 1, 1.0, iprnt, ncol, ut, b, primval, ierr);
    if (ntrans > 1)
        SymBMAT(natoms, ncol, ntrans, trans, neqatm, b);
    const std::span<const double> bin = b.first(at(n3 * ncol));
    // BCHECK lowers ncol through its reference, but the split of b is fixed by the value on entry.
    // With 3 atoms and ncol going from 4 to 3, the checked columns start at b[36], not b[27], so a
    // caller must remember the old count to find them.
    return BCHECK(n3, prims.size(), iprnt, ncol, thresh, ut, bin, b.subspan(at(n3 * ncol), at(n3 * ncol)));
}

} // namespace zam
