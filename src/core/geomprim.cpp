// Geometry primitives and internal coordinates (see geomprim.hpp). Atom
// numbers and matrix indices are 1-based in the interfaces; the loops below
// translate them once, through atom_xyz and the column-by-column index.
#include "core/geomprim.hpp"

#include "core/errors.hpp"

#include <array>
#include <cmath>
#include <string_view>
#include <vector>

namespace zam {

namespace {

using Vec3 = std::array<double, 3>;

// Thresholds of the classic routines; results near degenerate geometries
// depend on them, so they are fixed here and not derived from the precision.
constexpr double length2_threshold = 1.0e-8;
// Serves two uses: the smallest sine accepted for an angle, and the cut in ictors below which the
// triple product counts as negative.
constexpr double sine_threshold = 1.0e-6;
constexpr double arc_threshold = 1.0e-11;
// Unit vectors multiplied together can land slightly above 1 through rounding; up to this limit s2
// returns 0 without a warning.
constexpr double s2_limit = 1.00001;
// arccos keeps the ten-decimal values it has always used; arctan2 does not.
constexpr double pi_ten_decimals = 3.1415926536;
// The ten-decimal values differ from the full ones by about 1e-11, so exchanging the two sets
// would shift the results of arccos or arctan2 by that much.
constexpr double half_pi_ten_decimals = 1.5707963268;
constexpr double pi_full = 3.141592653589793;
constexpr double half_pi_full = 1.5707963267948966;

// Bounds check that the loops rely on, since they index the spans unchecked. Callers pass the
// element count, such as 3 * n, and a negative count is fatal too.
template <class T>
void need(std::span<T> view, std::int64_t n, std::string_view label)
{
    if (n < 0 || n > static_cast<std::int64_t>(view.size()))
        fatalerr(1, label, "array shorter than its element count", n, static_cast<std::int64_t>(view.size()));
}

// Must run before atom_xyz or put_atom, which turn the atom number straight into an offset. With
// natoms = 0 no atom number passes.
void need_atom(std::int64_t atom, std::int64_t natoms, std::string_view label)
{
    if (atom < 1 || atom > natoms)
        fatalerr(1, label, "atom number out of range", atom, natoms);
}

// Atom 1 starts at offset 0 and atom 3 at offset 6. The coordinates come back by value, so a later
// write to the array does not change them.
Vec3 atom_xyz(std::span<const double> xyz, std::int64_t atom)
{
    const std::size_t at = static_cast<std::size_t>(3 * (atom - 1));
    return {xyz[at], xyz[at + 1], xyz[at + 2]};
}

void put_atom(std::span<double> b, std::int64_t atom, const Vec3& value)
{
    const std::size_t at = static_cast<std::size_t>(3 * (atom - 1));
    b[at] = value[0];
    b[at + 1] = value[1];
    b[at + 2] = value[2];
}

Vec3 sub(const Vec3& a, const Vec3& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot(const Vec3& a, const Vec3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

double distance(const Vec3& a, const Vec3& b)
{
    const Vec3 d = sub(a, b);
    return std::sqrt(dot(d, d));
}

// Rounding can push a cosine to 1 plus a few units in the last place, where acos and sqrt(1 - c *
// c) would give NaN. A NaN argument fails both tests and is passed on.
double clamp_unit(double c)
{
    if (c > 1.0)
        return 1.0;
    if (c < -1.0)
        return -1.0;
    return c;
}

// Cosine of the angle at the middle point from the three distances, clamped
// against rounding; a zero bond length has no angle and is fatal.
double cosine_at(double r_left, double r_right, double r_opposite, std::string_view label, std::int64_t atom1,
                 std::int64_t atom2)
{
    const double denominator = 2.0 * r_left * r_right;
    // Written as a negated comparison so that a NaN distance also ends here. The finite test
    // catches infinite coordinates, and the product can underflow to 0 even when both lengths are
    // above zero.
    if (!(denominator > 0.0) || !std::isfinite(denominator))
        fatalerr(1, label, "coincident atoms in the internal coordinate", atom1, atom2);
    // Law of cosines: distances 3 and 4 with an opposite side of 5 give (9 + 16 - 25) / 24 = 0, a
    // right angle.
    return clamp_unit((r_left * r_left + r_right * r_right - r_opposite * r_opposite) / denominator);
}

// The zero vector is the signal for "no direction": dot products with it are 0, which is how
// icoutp ends up with a zero angle for such input.
Vec3 unit_or_zero(const Vec3& d)
{
    const double r2 = dot(d, d);
    // The threshold applies to the squared length, so vectors of length 1e-4 or shorter become
    // zero.
    if (r2 > length2_threshold) {
        const double r = std::sqrt(r2);
        return {d[0] / r, d[1] / r, d[2] / r};
    }
    return {0.0, 0.0, 0.0};
}

} // namespace

double dot3(std::span<const double, 3> a, std::span<const double, 3> b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void norm3(std::span<double, 3> v)
{
    // Without a guard a zero vector would hand NaNs to the caller.
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // The squares can underflow to 0 or overflow to infinity for extreme components, so this also
    // stops some vectors whose components are neither zero nor infinite. A NaN fails the first
    // comparison.
    if (!(length > 0.0) || !std::isfinite(length))
        fatalerr(1, "norm3", "vector of zero length cannot be normalised", 0, 0);
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
}

void cross3(std::span<const double, 3> a, std::span<const double, 3> b, std::span<double, 3> c)
{
    // The product is complete in a local before c is written; writing c[0] directly would spoil
    // the later components when c shares storage with a or b.
    const Vec3 result = cross({a[0], a[1], a[2]}, {b[0], b[1], b[2]});
    c[0] = result[0];
    c[1] = result[1];
    c[2] = result[2];
}

void normcross(std::span<const double, 3> a, std::span<const double, 3> b, std::span<double, 3> c)
{
    const Vec3 result = unit_or_zero(cross({a[0], a[1], a[2]}, {b[0], b[1], b[2]}));
    c[0] = result[0];
    c[1] = result[1];
    c[2] = result[2];
}

// The test compares the squared length with thr, not the length. For v = (3, 4) and thr = 1e-8 the
// sum is 25, flag is true and v becomes (0.6, 0.8). Elements past n are neither read nor changed.
void normvec(std::span<double> v, std::int64_t n, bool& flag, double thr)
{
    need(v, n, "normvec");
    double sum = 0.0;
    for (std::int64_t k = 0; k < n; ++k)
        sum += v[k] * v[k];
    flag = sum > thr;
    const double length = std::sqrt(sum);
    for (std::int64_t k = 0; k < n; ++k)
        v[k] = flag ? v[k] / length : 0.0;
}

// The vector points from b to a. The distance and the direction are guarded separately: points
// 5e-5 apart give r = 5e-5 but u = 0, so a nonzero r does not prove that u has unit length.
void unitdiff(std::span<double, 3> u, double& r, std::span<const double, 3> a, std::span<const double, 3> b)
{
    const Vec3 d = sub({a[0], a[1], a[2]}, {b[0], b[1], b[2]});
    r = std::sqrt(dot(d, d));
    const Vec3 unit = unit_or_zero(d);
    u[0] = unit[0];
    u[1] = unit[1];
    u[2] = unit[2];
}

void mulmv(std::int64_t n, std::span<const double> a, std::span<const double> x, std::span<double> y)
{
    if (n <= 0)
        return;
    need(a, n * n, "mulmv");
    need(x, n, "mulmv");
    need(y, n, "mulmv");
    for (std::int64_t i = 0; i < n; ++i)
        y[i] = 0.0;
    // Adds x(k) times column k for each k, which walks a with unit stride. This builds y up in
    // pieces, hence the clearing loop before it.
    for (std::int64_t k = 0; k < n; ++k) {
        const double xk = x[k];
        const std::int64_t column = k * n;
        for (std::int64_t i = 0; i < n; ++i)
            y[i] += xk * a[column + i];
    }
}

void scalmat(std::int64_t n, double s, std::span<double> a)
{
    if (n <= 0)
        return;
    need(a, n * n, "scalmat");
    for (std::int64_t k = 0; k < n * n; ++k)
        a[k] = 0.0;
    // Diagonal element i of an n x n array lies n + 1 places after the previous one, so i * n + i
    // needs no row or column order.
    for (std::int64_t i = 0; i < n; ++i)
        a[i * n + i] = s;
}

void rotxyz(std::span<double> out, std::span<const double> r, std::span<const double> xyz, std::int64_t n)
{
    if (n <= 0)
        return;
    need(r, 9, "rotxyz");
    need(xyz, 3 * n, "rotxyz");
    need(out, 3 * n, "rotxyz");
    for (std::int64_t atom = 1; atom <= n; ++atom) {
        // The point is read whole before it is written: out may be xyz.
        const Vec3 p = atom_xyz(xyz, atom);
        // r is stored by columns, so one row of it is found at offsets row, 3 + row and 6 + row.
        // With r = (0,1,0, -1,0,0, 0,0,1) the point (1,0,0) goes to (0,1,0).
        Vec3 q;
        for (std::size_t row = 0; row < 3; ++row)
            q[row] = r[row] * p[0] + r[3 + row] * p[1] + r[6 + row] * p[2];
        put_atom(out, atom, q);
    }
}

void centcoor(std::int64_t n, double& cx, double& cy, double& cz, std::span<double> xyz)
{
    if (n < 1)
        fatalerr(1, "centcoor", "no points to centre", n, 0);
    need(xyz, 3 * n, "centcoor");
    // Two passes are needed because the mean must be complete before the first point is moved.
    // Points at x = 0 and x = 2 give cx = 1 and end at -1 and 1.
    Vec3 sum{0.0, 0.0, 0.0};
    for (std::int64_t atom = 1; atom <= n; ++atom) {
        const Vec3 p = atom_xyz(xyz, atom);
        for (std::size_t c = 0; c < 3; ++c)
            sum[c] += p[c];
    }
    const double count = static_cast<double>(n);
    cx = sum[0] / count;
    cy = sum[1] / count;
    cz = sum[2] / count;
    const Vec3 centre{cx, cy, cz};
    for (std::int64_t atom = 1; atom <= n; ++atom)
        put_atom(xyz, atom, sub(atom_xyz(xyz, atom), centre));
}

// Built on atan, with the end points and the neighbourhood of zero taken out first: the quotient
// below divides by x. A NaN passes the three tests and is returned as NaN.
double arccos(double x)
{
    if (x >= 1.0)
        return 0.0;
    if (x <= -1.0)
        return pi_ten_decimals;
    if (std::fabs(x) < arc_threshold)
        return half_pi_ten_decimals;
    // The atan is negative for negative x, and adding pi moves it into the second quadrant. x =
    // -0.5 gives atan(-1.7321) = -1.0472, then 2.0944.
    double angle = std::atan(std::sqrt(1.0 - x * x) / x);
    if (x < 0.0)
        angle += pi_ten_decimals;
    return angle;
}

// The first argument is x, the reverse of std::atan2. For x = -1, y = -1 the result is 0.7854 +
// 3.1416 = 3.9270, where std::atan2 would give -2.3562.
double arctan2(double x, double y)
{
    // y is not looked at here, so the result is plus pi/2 for negative y as well.
    if (std::fabs(x) < arc_threshold)
        return half_pi_full;
    double angle = std::atan(y / x);
    if (x < 0.0)
        angle += pi_full;
    return angle;
}

// Turns a sine into the magnitude of its cosine and back, for example 0.6 into 0.8. The sign of x
// is lost, so callers that need it must keep it themselves, as icoutp does.
double s2(double x)
{
    const double magnitude = std::fabs(x);
    if (magnitude < 1.0)
        return std::sqrt(1.0 - x * x);
    // The negated comparison sends a NaN through the warning as well; the return value is then 0
    // and not NaN.
    if (!(magnitude <= s2_limit))
        warnmsg("function s2", " ARGUMENT OF FUNCTION s2 IS greater than 1.000001", 0, 0);
    return 0.0;
}

// Without lgrad the array b is not examined and may be empty, and a zero distance is simply
// returned.
void icstre(std::int64_t natoms, std::int64_t i, std::int64_t j, std::span<const double> xyz, double& value,
            bool lgrad, std::span<double> b)
{
    // natoms is not part of the contract here; the arrays bound the atoms.
    const std::int64_t in_xyz = static_cast<std::int64_t>(xyz.size()) / 3;
    need_atom(i, in_xyz, "icstre");
    need_atom(j, in_xyz, "icstre");
    const Vec3 d = sub(atom_xyz(xyz, i), atom_xyz(xyz, j));
    value = std::sqrt(dot(d, d));
    if (!lgrad)
        return;
    // b is checked against its own length, since it can be shorter than xyz when no gradient is
    // wanted.
    const std::int64_t in_b = static_cast<std::int64_t>(b.size()) / 3;
    need_atom(i, in_b, "icstre");
    need_atom(j, in_b, "icstre");
    // The classic routine divided here without a guard; a zero bond has no
    // direction, so its derivative is not defined.
    if (!(value > 0.0))
        fatalerr(1, "icstre", "coincident atoms in the internal coordinate", i, j);
    // With d = x(i) - x(j) the derivative of the distance for atom i is d / value; the stored row
    // has the opposite sign. Other atoms' columns keep their contents, so a caller that needs a
    // full row must clear b beforehand.
    put_atom(b, i, {-d[0] / value, -d[1] / value, -d[2] / value});
    put_atom(b, j, {d[0] / value, d[1] / value, d[2] / value});
}

void icbend(std::int64_t natoms, std::int64_t i, std::int64_t j, std::int64_t k, std::span<const double> xyz,
            double& value, bool lgrad, std::span<double> b)
{
    need(xyz, 3 * natoms, "icbend");
    need_atom(i, natoms, "icbend");
    need_atom(j, natoms, "icbend");
    need_atom(k, natoms, "icbend");
    const Vec3 xi = atom_xyz(xyz, i);
    const Vec3 xj = atom_xyz(xyz, j);
    const Vec3 xk = atom_xyz(xyz, k);
    const double rij = distance(xi, xj);
    const double rjk = distance(xj, xk);
    const double rik = distance(xi, xk);
    // The bonds are tested one by one ahead of cosine_at so that the message names the pair that
    // coincides; cosine_at could report just the two end atoms.
    if (!(rij > 0.0))
        fatalerr(1, "icbend", "coincident atoms in the internal coordinate", i, j);
    if (!(rjk > 0.0))
        fatalerr(1, "icbend", "coincident atoms in the internal coordinate", j, k);
    const double cos_theta = cosine_at(rij, rjk, rik, "icbend", i, k);
    value = std::acos(cos_theta);
    // Dividing by a sine near zero would blow up the row, so a near-linear angle returns with
    // value set and b untouched. A caller that reuses b must allow for the old contents.
    const double sin_theta = std::sqrt(1.0 - cos_theta * cos_theta);
    if (!lgrad || sin_theta < sine_threshold)
        return;

    need(b, 3 * natoms, "icbend");
    for (std::int64_t m = 0; m < 3 * natoms; ++m)
        b[m] = 0.0;
    // Both vectors start at the middle atom j, so cos(theta) = u.w / (rij * rjk); the components
    // below are its gradient divided by sin(theta).
    const Vec3 u = sub(xi, xj);
    const Vec3 w = sub(xk, xj);
    Vec3 bi, bk, bj;
    for (std::size_t c = 0; c < 3; ++c) {
        // For u = (1,0,0) and w = (0,1,0) the cosine is 0 and the sine 1, which gives bi =
        // (0,1,0), bk = (1,0,0) and bj = (-1,-1,0).
        bi[c] = (w[c] / (rij * rjk) - cos_theta * u[c] / (rij * rij)) / sin_theta;
        bk[c] = (u[c] / (rij * rjk) - cos_theta * w[c] / (rjk * rjk)) / sin_theta;
        // Shifting the whole molecule does not change the angle, so the three parts must add up to
        // zero.
        bj[c] = -(bi[c] + bk[c]);
    }
    // Plain assignment is enough because the atoms are distinct here: equal neighbours are fatal
    // above, and i = k gives a cosine of 1 and returns early.
    put_atom(b, i, bi);
    put_atom(b, k, bk);
    put_atom(b, j, bj);
}

void ictors(std::int64_t natoms, std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l,
            std::span<const double> xyz, double& value, bool lgrad, std::span<double> b)
{
    need(xyz, 3 * natoms, "ictors");
    need_atom(i, natoms, "ictors");
    need_atom(j, natoms, "ictors");
    need_atom(k, natoms, "ictors");
    need_atom(l, natoms, "ictors");
    const Vec3 xi = atom_xyz(xyz, i);
    const Vec3 xj = atom_xyz(xyz, j);
    const Vec3 xk = atom_xyz(xyz, k);
    const Vec3 xl = atom_xyz(xyz, l);
    const double rij = distance(xi, xj);
    const double rik = distance(xi, xk);
    const double rjk = distance(xj, xk);
    const double rjl = distance(xj, xl);
    const double rkl = distance(xk, xl);
    if (!(rij > 0.0))
        fatalerr(1, "ictors", "coincident atoms in the internal coordinate", i, j);
    if (!(rjk > 0.0))
        fatalerr(1, "ictors", "coincident atoms in the internal coordinate", j, k);
    if (!(rkl > 0.0))
        fatalerr(1, "ictors", "coincident atoms in the internal coordinate", k, l);
    // These are the angles at j and at k. Their sines show whether i-j-k and j-k-l are bent enough
    // to span the two planes that the torsion is measured between.
    const double cos1 = cosine_at(rij, rjk, rik, "ictors", i, k);
    const double cos2 = cosine_at(rjk, rkl, rjl, "ictors", j, l);
    const double sin1 = std::sqrt(1.0 - cos1 * cos1);
    const double sin2 = std::sqrt(1.0 - cos2 * cos2);

    const Vec3 a = sub(xj, xi);
    const Vec3 c = sub(xk, xj);
    const Vec3 d = sub(xl, xk);
    // p and q are normal to the planes i-j-k and j-k-l. Both have the reversed factor order, so
    // the signs cancel in p.q and in p x q.
    const Vec3 p = cross(c, a);
    const Vec3 q = cross(d, c);
    const double p_norm = std::sqrt(dot(p, p));
    const double q_norm = std::sqrt(dot(q, q));
    // The sines come from the law of cosines and the cross products from the
    // positions; both must be away from zero before either is divided by.
    if (sin1 < sine_threshold || sin2 < sine_threshold || !(p_norm > 0.0) || !(q_norm > 0.0)) {
        value = 0.0;
        return;
    }
    // Equals |p| |q|, since |p| = rij * rjk * sin1 and |q| = rjk * rkl * sin2.
    const double g = rij * rjk * rjk * rkl * sin1 * sin2;
    const double cos_tau = clamp_unit(dot(p, q) / g);
    const double tau0 = std::acos(cos_tau);
    // acos loses the sense of rotation; the side of c on which p x q lies restores it. Atoms at
    // (1,0,0), (0,0,0), (0,0,1), (0,1,1) give a triple product of 1 and a torsion of +pi/2. A
    // planar trans chain has 0 here and comes out as -pi.
    const double triple = dot(cross(p, q), c);
    const double sign = triple < sine_threshold ? -1.0 : 1.0;
    value = sign * tau0;
    if (!lgrad)
        return;

    need(b, 3 * natoms, "ictors");
    for (std::int64_t m = 0; m < 3 * natoms; ++m)
        b[m] = 0.0;
    // Chain rule for cos(tau) = p.q / (|p||q|) with p = c x a, q = d x c.
    const double pq = dot(p, q) / (p_norm * q_norm);
    Vec3 grad_p, grad_q;
    for (std::size_t m = 0; m < 3; ++m) {
        grad_p[m] = q[m] / (p_norm * q_norm) - pq * p[m] / (p_norm * p_norm);
        grad_q[m] = p[m] / (p_norm * q_norm) - pq * q[m] / (q_norm * q_norm);
    }
    // Moving a factor round the scalar triple product isolates the gradient for a, c and d. The
    // vector c enters both p and q, hence its two contributions.
    const Vec3 grad_a = cross(grad_p, c);
    const Vec3 from_p = cross(a, grad_p);
    const Vec3 from_q = cross(grad_q, d);
    const Vec3 grad_d = cross(c, grad_q);
    Vec3 bi, bj, bk, bl;
    for (std::size_t m = 0; m < 3; ++m) {
        // Atoms j and k each belong to two bond vectors, with opposite signs, so the four parts
        // cancel in the sum.
        const double grad_c = from_p[m] + from_q[m];
        bi[m] = -sign * grad_a[m];
        bj[m] = sign * (grad_a[m] - grad_c);
        bk[m] = sign * (grad_c - grad_d[m]);
        bl[m] = sign * grad_d[m];
    }
    // Accumulate: atoms of the torsion may repeat in a caller's list.
    const auto add_atom = [&](std::int64_t atom, const Vec3& part) {
        const std::size_t at = static_cast<std::size_t>(3 * (atom - 1));
        for (std::size_t m = 0; m < 3; ++m)
            b[at + m] += part[m];
    };
    add_atom(i, bi);
    add_atom(j, bj);
    add_atom(k, bk);
    add_atom(l, bl);
}

void icoutp(std::int64_t natoms, std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l,
            std::span<const double> xyz, double& value, bool lgrad, std::span<double> b)
{
    need(xyz, 3 * natoms, "icoutp");
    need_atom(i, natoms, "icoutp");
    need_atom(j, natoms, "icoutp");
    need_atom(k, natoms, "icoutp");
    need_atom(l, natoms, "icoutp");
    // Set first so that the degenerate returns below leave a defined result.
    value = 0.0;
    const Vec3 xl = atom_xyz(xyz, l);
    // An atom within 1e-4 of l gets a zero direction, which makes s zero further down and the
    // angle 0.
    const Vec3 e1 = unit_or_zero(sub(atom_xyz(xyz, i), xl));
    const Vec3 e2 = unit_or_zero(sub(atom_xyz(xyz, j), xl));
    const Vec3 e3 = unit_or_zero(sub(atom_xyz(xyz, k), xl));
    // s2 gives the sine between the bonds l-j and l-k. Collinear bonds span no plane, and a dot
    // product rounded just above 1 still yields 0 here and not NaN.
    if (s2(dot(e2, e3)) < sine_threshold)
        return;
    const Vec3 normal = unit_or_zero(cross(e2, e3));
    // The projection of the unit bond on the plane's normal is the sine of the wanted angle. s =
    // 0.5 gives a cosine of 0.8660 and an angle of 0.5236; s = -0.5 gives -0.5236.
    const double s = dot(normal, e1);
    const double cos_angle = s2(s);
    if (cos_angle < sine_threshold)
        return;
    value = std::acos(cos_angle);
    if (s < 0.0)
        value = -value;
}

void symcart(std::int64_t natoms, std::int64_t nsym, std::span<const std::int32_t> map, std::span<const double> ops,
             std::span<double> work, double thr, std::span<double> v)
{
    if (natoms < 0)
        fatalerr(1, "symcart", "negative atom count", natoms, 0);
    // nsym = 0 would divide the sum by zero.
    if (nsym < 1)
        fatalerr(1, "symcart", "operation count below 1", nsym, 0);
    const std::int64_t ncart = 3 * natoms;
    need(v, ncart, "symcart");
    // With a single operation the average is v itself, so map, ops and work are not examined and
    // may be empty.
    if (nsym != 1) {
        need(map, natoms * nsym, "symcart");
        need(ops, 9 * nsym, "symcart");
        need(work, ncart, "symcart");
        // The copy is the contribution of the identity, which is why the operation loop starts at
        // 2. work must not overlap v, because v is still read while work is summed.
        for (std::int64_t m = 0; m < ncart; ++m)
            work[m] = v[m];
        for (std::int64_t atom = 1; atom <= natoms; ++atom) {
            const Vec3 p = atom_xyz(v, atom);
            for (std::int64_t op = 2; op <= nsym; ++op) {
                // Checked before it is used as an offset. v is unchanged until the sum is
                // complete, so a bad entry stops the run before any averaged value is stored.
                const std::int64_t image = map[(op - 1) * natoms + (atom - 1)];
                if (image < 1 || image > natoms)
                    fatalerr(1, "symcart", "atom map entry out of range", image, natoms);
                const std::span<const double> r = ops.subspan(static_cast<std::size_t>(9 * (op - 1)), 9);
                const std::size_t at = static_cast<std::size_t>(3 * (image - 1));
                for (std::size_t row = 0; row < 3; ++row)
                    work[at + row] += r[row] * p[0] + r[3 + row] * p[1] + r[6 + row] * p[2];
            }
        }
        // Example with two atoms exchanged by inversion: v = (1,0,0), (0,0,0) gives work =
        // (1,0,0), (-1,0,0) and, after division by 2, (0.5,0,0), (-0.5,0,0).
        const double count = static_cast<double>(nsym);
        for (std::int64_t m = 0; m < ncart; ++m)
            v[m] = work[m] / count;
    }
    // The comparison is strict, so thr = 0 leaves the values as they are.
    for (std::int64_t m = 0; m < ncart; ++m)
        if (std::fabs(v[m]) < thr)
            v[m] = 0.0;
}

} // namespace zam
