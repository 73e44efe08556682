// Cavity construction: exposure of the basis points of every atomic sphere,
// clustering of the exposed points into segments, the segments that close
// the seams and crevices between spheres, areas, volume and the outer
// surface. The comparison margin is single-precision 1.0e-15 carried
// as a double, the value the segment layout has always been built with.
#include "cosmo/cavity.hpp"

#include "cosmo/sude.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace zam {

namespace {

const double kMargin = static_cast<double>(1.0e-15f);
constexpr double kFourPi = 12.566370614359172;
// A clustering that neither converges nor cycles would otherwise never end.
constexpr int kMaxPasses = 100000;

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;
// Triple points one intersection circle may carry.
constexpr std::size_t kMaxTriplePoints = 10000;

using Vec3 = std::array<double, 3>;

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Index i is 0-based and counts triples, so callers that hold 1-based atom numbers must subtract
// one first.
Vec3 at(std::span<const double> v, std::size_t i) { return {v[3 * i], v[3 * i + 1], v[3 * i + 2]}; }
Vec3 operator+(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 operator-(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 operator*(double f, const Vec3& a) { return {f * a[0], f * a[1], f * a[2]}; }
Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }
// The argument must have nonzero length, since the division is not guarded.
Vec3 unit(const Vec3& a) { return (1.0 / norm(a)) * a; }

std::string padded(std::string text)
{
    // Resizing also cuts, so a message leaves here with exactly 100 characters whether the text
    // was shorter or longer.
    text.resize(100, ' ');
    return text;
}

std::string too_many_initial()
{
    return padded("COSMO: consts: nps is greater than maxnps - use bigger maxnps if possible");
}

std::string too_many_final(std::int64_t nps, std::int64_t maxnps)
{
    std::array<char, 120> buffer{};
    // The width 5 is only a minimum. Two numbers of 20 characters give 105 characters in all,
    // which still fits the buffer, and padded then cuts the text to 100.
    std::snprintf(buffer.data(), buffer.size(), " nps is greater than maxnps (%5lld%5lld) --choose bigger maxnps if possible",
                  static_cast<long long>(nps), static_cast<long long>(maxnps));
    return padded(buffer.data());
}

// Segments under construction: sphere segments first, then the closure.
struct Segments {
    // The four vectors run in parallel, one entry per segment, and must grow together. Owners are
    // 1-based atom numbers, and points stays empty for closure segments. As those are appended
    // behind the sphere segments, the count taken before the closure separates the two kinds.
    std::vector<Vec3> positions;
    std::vector<std::int32_t> owners;
    std::vector<double> areas;
    std::vector<std::vector<std::int32_t>> points;
};

// Holds views and references only, so the coordinates, radii, neighbour lists and settings must
// outlive it. The coordinates are the already perturbed ones, and the neighbour lists hold 0-based
// atoms whose extended spheres overlap.
struct Closure {
    std::span<const double> xyz;
    std::span<const double> rext;
    const std::vector<std::vector<std::int64_t>>& neighbours;
    const CavitySettings& s;
    Vec3 t;     // first rotated basis direction of the last atom
    Vec3 t_alt; // the second one, for an axis along t
};

// Sorts by angle with adjacent swaps until a pass swaps nothing, so that
// equal angles keep their order.
void sort_arc_ends(std::vector<ArcEnd>& list)
{
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (std::size_t i = 0; i + 1 < list.size(); ++i)
            if (list[i].angle > list[i + 1].angle) {
                std::swap(list[i], list[i + 1]);
                swapped = true;
            }
    }
}

std::string with_count(const char* text, std::int64_t count)
{
    return padded(std::string(text) + std::to_string(count));
}

// Closes the gaps the sphere segments leave between intersecting extended
// spheres: crevice segments on the probe where three spheres meet, seam
// segments along the free arcs of every intersection circle, and one sude
// record per pair with a free arc. Segments are checked against maxnps as
// they are appended.
std::int32_t close_cavity(const Closure& in, Segments& seg, double& area_sum, double& volume_sum,
                          std::vector<double>& sude_reals, std::vector<std::int32_t>& sude_integers,
                          std::string& message)
{
    const CavitySettings& s = in.s;
    const auto natoms = static_cast<std::int64_t>(in.rext.size());
    const double rsolv = s.rsolv;
    // Smaller closure segments are skipped and add nothing to area or volume. With nspa = 92 the
    // limit is 0.5 / 92 = 0.0054.
    const double min_area = 0.5 / static_cast<double>(s.nspa);
    auto x = [&](std::int64_t a) { return at(in.xyz, static_cast<std::size_t>(a)); };
    auto r = [&](std::int64_t a) { return in.rext[static_cast<std::size_t>(a)]; };

    // An atom stays bare when it owns no sphere segment, that is, when its whole surface is
    // buried. Such atoms form no pair below, but they still take part as a third sphere that can
    // cover a circle.
    std::vector<char> bare(static_cast<std::size_t>(natoms), 1);
    for (std::int32_t owner : seg.owners)
        bare[static_cast<std::size_t>(owner - 1)] = 0;

    // The limit is tested before anything is stored, so a refused segment leaves the lists and
    // both sums unchanged. The normal must have unit length and point out of the cavity, because
    // area times normal times position is summed here as three times the volume (divergence
    // theorem).
    auto append = [&](std::int64_t owner, double area, const Vec3& position, const Vec3& normal) {
        const auto nps = static_cast<std::int64_t>(seg.positions.size()) + 1;
        if (nps > s.maxnps) {
            message = too_many_final(nps, s.maxnps);
            return false;
        }
        seg.positions.push_back(position);
        seg.owners.push_back(static_cast<std::int32_t>(owner + 1));
        seg.areas.push_back(area);
        seg.points.emplace_back();
        area_sum += area;
        volume_sum += area * dot(normal, position);
        return true;
    };

    std::vector<ArcEnd> ends;
    for (std::int64_t j = 0; j + 1 < natoms; ++j) {
        if (bare[static_cast<std::size_t>(j)])
            continue;
        const Vec3 xj = x(j);
        const double rj = r(j);
        const std::vector<std::int64_t>& around = in.neighbours[static_cast<std::size_t>(j)];
        for (std::int64_t k : around) {
            // Taking only k above j handles each pair once.
            if (k <= j || bare[static_cast<std::size_t>(k)])
                continue;
            const Vec3 xk = x(k);
            const double rk = r(k);
            const Vec3 axis = xk - xj;
            const double d = norm(axis);
            // Law of cosines: cj and ck are the cosines of the angles at the two centres between
            // the axis and a point of the intersection circle. With rj = rk = 3 and d = 4, cj = 16
            // / 24 = 0.667, the circle radius rho is 2.236 and its centre lies 2 along the axis
            // from xj.
            const double cj = (d * d + rj * rj - rk * rk) / (2.0 * d * rj);
            const double ck = (d * d + rk * rk - rj * rj) / (2.0 * d * rk);
            // Spheres that both own segments cut each other; a circle of no
            // radius (touching spheres) has no seam.
            if (!(1.0 - cj * cj > 0.0))
                continue;
            const double rho = rj * std::sqrt(1.0 - cj * cj);
            const Vec3 centre = xj + (rj * cj / d) * axis;
            // The factors rise smoothly from 0 for a vanishing circle to 1 where rho equals the
            // sphere radius. For rho / rj = 0.745 the factor is 0.848. They scale the radius of
            // each rim, and pairarea uses the same expression for m1 and m2.
            double fj = (1.0 - std::cos(kPi * rho / rj)) / 2.0;
            double fk = (1.0 - std::cos(kPi * rho / rk)) / 2.0;
            // Opposite signs mean that one sphere centre lies beyond the plane of the circle. Both
            // rims then keep their full radius.
            if (cj * ck < 0.0)
                fj = fk = 1.0;
            // Since rj * cj + rk * ck = d, the contact circles on the two atomic spheres are rsolv
            // * (cj + ck) apart along the axis. Divided by d, this becomes a multiple of the axis
            // vector.
            const double kappa = rsolv * (cj + ck) / d;
            const double qj = rsolv / rj, qk = rsolv / rk;
            // The circle's angle origin is any direction across the axis.
            Vec3 across = cross(axis, in.t);
            // The product is nearly zero when the axis runs along t, and scaling it to length rho
            // would then blow up rounding errors.
            if (norm(across) < 1.0e-8 * d)
                across = cross(axis, in.t_alt);
            // Both u and w have length rho and are perpendicular to the axis, so centre + cos(phi)
            // * u + sin(phi) * w runs round the circle.
            const Vec3 u = (rho / norm(across)) * across;
            const Vec3 w = (1.0 / d) * cross(axis, u);

            ends.clear();
            std::int64_t covering = 0;
            // The list of atom j is enough: a sphere that contains a point of this circle contains
            // a point of sphere j and therefore overlaps it.
            for (std::int64_t l : around) {
                if (l == k)
                    continue;
                const Vec3 xl = x(l);
                const double rl = r(l);
                const Vec3 a = xl - centre;
                const double A = norm(a);
                const double cosb = dot(a, axis) / (d * A);
                // A circle point at angle theta from the direction towards xl lies inside sphere l
                // when cos(theta) > X. So X >= 1 covers nothing, X < -1 covers the whole circle,
                // and values between cut it twice. With rho = rl = 2, A = 3 and xl in the circle's
                // plane, X = 9 / 12 = 0.75, which puts the cuts at about 41 degrees to either
                // side.
                const double X = (rho * rho - rl * rl + A * A) / (2.0 * A * rho * std::sqrt(1.0 - cosb * cosb));
                if (X < 1.0)
                    covering += 2;
                // Written as a negation so that an X that is not a number is skipped as well.
                if (!(X >= -1.0 && X <= 1.0))
                    continue;
                const Vec3 bdir = a - (A * cosb / d) * axis;
                const Vec3 b = (rho / norm(bdir)) * bdir;
                const Vec3 bp = (1.0 / d) * cross(axis, b);
                for (double sigma : {-1.0, 1.0}) {
                    // P has the extended radius as its distance from each of the three atoms, so
                    // it is the centre of a probe that touches all three.
                    const Vec3 P = centre + X * b + (sigma * std::sqrt(1.0 - X * X)) * bp;
                    bool buried = false;
                    for (std::int64_t n : around) {
                        // P lies on the surfaces of spheres k and l by construction, and rounding
                        // alone could make it look buried in them. Atom j is not in its own list.
                        if (n == k || n == l)
                            continue;
                        if (norm(P - x(n)) < r(n)) {
                            buried = true;
                            break;
                        }
                    }
                    if (buried)
                        continue;
                    if (ends.size() == kMaxTriplePoints) {
                        message = with_count("COSMO problem: ntrp  too big in consts.f: ",
                                             static_cast<std::int64_t>(ends.size()) + 1);
                        return -1;
                    }
                    const Vec3 pc = P - centre;
                    const double pu = dot(pc, u), pw = dot(pc, w);
                    // The clamp keeps rounding from pushing the cosine outside the domain of acos.
                    // The sign of pw then extends the result to the range from -pi to pi.
                    double angle = std::acos(std::clamp(pu / (rho * rho), -1.0, 1.0));
                    if (pw < 0.0)
                        angle = -angle;
                    // The tangent points towards growing angle. If it leads towards xl, the circle
                    // enters sphere l here and the free arc ends; otherwise it leaves the sphere
                    // and an arc starts.
                    const Vec3 tangent = pu * w - pw * u;
                    ends.push_back({angle, dot(tangent, P - xl) < 0.0 ? -1 : 1});

                    // The arc end is already stored, so this test affects crevice segments only.
                    // Requiring l > k builds each crevice from one pair, although the triple point
                    // turns up on three circles. The distance tests require that no two of the
                    // atomic spheres are further apart than rsolv: with atomic radii 3 and rsolv =
                    // 2, the extended radii are 5 and the limit is 5 + 5 - 2 = 8.
                    if (!(d <= rj + rk - rsolv && norm(xl - xk) <= rk - rsolv + rl &&
                          norm(xl - xj) <= rj - rsolv + rl && l > k))
                        continue;
                    const std::array<std::int64_t, 3> trio{j, k, l};
                    std::array<Vec3, 3> e{};
                    for (int m = 0; m < 3; ++m)
                        e[static_cast<std::size_t>(m)] = unit(x(trio[static_cast<std::size_t>(m)]) - P);
                    // Spherical triangle of the three directions: the excess
                    // is its solid angle, a third of it for each atom.
                    double excess = -kPi;
                    // Each turn adds the angle at corner e0, and -pi was put in beforehand. For
                    // three mutually perpendicular directions the angles are pi / 2 each and the
                    // excess is pi / 2; with rsolv = 2 each atom then gets 1.571 * 4 / 3 = 2.09.
                    for (std::size_t m = 0; m < 3; ++m) {
                        const Vec3& e0 = e[m];
                        const Vec3& e1 = e[(m + 1) % 3];
                        const Vec3& e2 = e[(m + 2) % 3];
                        const double c01 = dot(e0, e1), c02 = dot(e0, e2), c12 = dot(e1, e2);
                        const double s01 = std::sqrt(std::max(0.0, 1.0 - c01 * c01));
                        const double s02 = std::sqrt(std::max(0.0, 1.0 - c02 * c02));
                        excess += std::acos(std::clamp((c12 - c01 * c02) / (s01 * s02), -1.0, 1.0));
                    }
                    const double crevice_area = excess * rsolv * rsolv / 3.0;
                    if (!(crevice_area >= min_area))
                        continue;
                    const Vec3 mean = unit(e[0] + e[1] + e[2]);
                    const Vec3 plane = cross(xk - xj, xl - xj);
                    // Dividing by reach removes both the length and the sign of the plane normal.
                    // A ratio above 1 means that the segment would lie beyond the plane through
                    // the three atoms as seen from P, and that segment alone is dropped.
                    const double reach = dot(plane, xj - P);
                    for (std::size_t m = 0; m < 3; ++m) {
                        // Adding 1.4 times the mean direction pulls the segment from the contact
                        // with its atom towards the middle of the triangle, and unit puts it back
                        // on the probe sphere.
                        const Vec3 v = unit(e[m] + 1.4 * mean);
                        if (dot(plane, rsolv * v) / reach > 1.0)
                            continue;
                        // The segment sits on the probe's surface, so the direction out of the
                        // cavity leads back to the probe centre, hence -v.
                        if (!append(trio[m], crevice_area, P + rsolv * v, -1.0 * v))
                            return -1;
                    }
                }
            }
            // Free arcs are read as pairs of start and end, so an odd number of triple points
            // cannot be paired.
            if (ends.size() % 2 != 0) {
                message = with_count("COSMO problem: odd ntrp in consts.f: ", static_cast<std::int64_t>(ends.size()));
                return -1;
            }
            // With no triple point and no covering sphere the whole circle is one free arc. If
            // some sphere covers it, the list stays empty, and the circle yields neither segments
            // nor a record.
            if (ends.empty() && covering == 0)
                ends = {{0.0, 1}, {kTwoPi, -1}};
            if (order_arc_ends(ends, j + 1, k + 1, message) != 0)
                return -1;

            double total = 0.0;
            std::int64_t nseam = 0;
            // Taken after the triple-point loop, so crevice segments of this pair count as lying
            // before its seam. Moving it up would shift the index written to the record.
            const auto before = static_cast<std::int32_t>(seg.positions.size());
            for (std::size_t m = 0; m + 1 < ends.size(); m += 2) {
                const double start = ends[m].angle;
                const double span = ends[m + 1].angle - start;
                total += span;
                // About one point per pi / 10 of arc, and at least the two ends. A span of pi / 4
                // gives 2.5, cut to 2, plus 1 = 3 points with a step of pi / 8.
                const std::int64_t n = std::max<std::int64_t>(2, static_cast<std::int64_t>(10.0 * span / kPi) + 1);
                const double step = span / static_cast<double>(n - 1);
                // The arc points alternate between the two rims: odd points
                // on sphere j's side, even points on sphere k's side, so that
                // each segment is a triangle with its centre on one rim and
                // its base on the other.
                auto rim_point = [&](std::int64_t p) {
                    const bool odd = p % 2 == 1;
                    const Vec3& xb = odd ? xj : xk;
                    const Vec3& xo = odd ? xk : xj;
                    const double fb = odd ? fj : fk, qb = odd ? qj : qk;
                    const double phi = start + static_cast<double>(p - 1) * step;
                    const Vec3 p1 = centre + fb * (std::cos(phi) * u + std::sin(phi) * w);
                    // The second term pulls the point towards its own atom by the share rsolv / r.
                    // With fb = 1 it therefore lands on the atomic sphere and the last term
                    // vanishes. As fb falls, the rim shrinks and moves along the axis towards the
                    // contact circle of the other atom, which it would reach at fb = 0 with radius
                    // zero.
                    return p1 + qb * (xb - p1) + ((1.0 - fb) * kappa) * (xo - xb);
                };
                // Slot 0 stays unused so that p can run from 1, which the odd and even choice of
                // the rim relies on.
                std::vector<Vec3> rim(static_cast<std::size_t>(n + 1));
                for (std::int64_t p = 1; p <= n; ++p)
                    rim[static_cast<std::size_t>(p)] = rim_point(p);
                for (std::int64_t first : {1, 2}) {
                    // The segment belongs to the atom whose rim carries the base, not the one
                    // whose rim carries the centre point. Odd centres lie on the side of j and so
                    // give segments to k.
                    const std::int64_t owner = first == 1 ? k : j;
                    const double qo = rsolv / r(owner);
                    for (std::int64_t p = first; p <= n; p += 2) {
                        // At the ends of an arc a neighbour index falls back on p itself. The
                        // triangle then has no height and fails the area test below, so only inner
                        // points yield segments. With n = 3 that leaves p = 2, with base points 1
                        // and 3.
                        const std::int64_t prev = std::max<std::int64_t>(p - 1, 1);
                        const std::int64_t next = std::min(p + 1, n);
                        const Vec3& qc = rim[static_cast<std::size_t>(p)];
                        const Vec3& qp = rim[static_cast<std::size_t>(prev)];
                        const Vec3& qn = rim[static_cast<std::size_t>(next)];
                        const Vec3 chord = qn - qp, rise = qc - qp;
                        const double along = dot(chord, rise);
                        // The squared height of the centre point above the base line. Rounding can
                        // make it slightly negative for flat triangles, which the next line turns
                        // into a height of 0.
                        const double h2 = dot(rise, rise) - along * along / dot(chord, chord);
                        const double h = h2 > 0.0 ? std::sqrt(h2) : 0.0;
                        // Half of base times height, where the base is the arc length on the
                        // owner's contact circle, whose radius is rho * (1 - qo), and not the
                        // straight chord.
                        const double area = 0.5 * static_cast<double>(next - prev) * step * rho * (1.0 - qo) * h;
                        if (!(area >= min_area))
                            continue;
                        // The weights are 0.2 for the centre point and 0.4 for each base point, so
                        // the position leans towards the owner's rim.
                        const Vec3 position = (1.0 / 2.5) * (0.5 * qc + qp + qn);
                        Vec3 normal = unit(cross(chord, rise));
                        // The cross product changes sign with the order of the points. Turning the
                        // normal away from the owner gives append the outward direction it needs.
                        if (dot(normal, position - x(owner)) < 0.0)
                            normal = -1.0 * normal;
                        if (!append(owner, area, position, normal))
                            return -1;
                        ++nseam;
                    }
                }
            }
            // The record depends on the free arc length and not on nseam, so a pair whose seam
            // segments were all too small still gets one with count 0.
            if (total > 1.0e-10) {
                // pairarea adds the probe radius itself and must be given atomic radii, so rsolv
                // is taken off here.
                const PairArea pa = pairarea(rj - rsolv, rk - rsolv, d, rsolv);
                const double share = total / kTwoPi;
                // pairarea describes a full circle, so its values are scaled by the free fraction:
                // free arcs totalling pi store half. The order as1, as2, da1, da2 belongs to the
                // record, and the last two are derivatives of the whole areas a1 and a2, not of
                // the seam shares.
                for (double v : {pa.as1, pa.as2, pa.da1, pa.da2})
                    sude_reals.push_back(share * v);
                for (std::int64_t v : {j + 1, k + 1, nseam, static_cast<std::int64_t>(before)})
                    sude_integers.push_back(static_cast<std::int32_t>(v));
            }
        }
    }
    return 0;
}

} // namespace

std::int32_t order_arc_ends(std::vector<ArcEnd>& ends, std::int64_t j, std::int64_t k, std::string& message)
{
    sort_arc_ends(ends);
    // Each shift moves one arc end past all unshifted entries; a list that
    // still starts with an end after one shift per entry has no arc start
    // and would otherwise be shifted for ever.
    std::size_t shifts = 0;
    while (!ends.empty() && ends.front().sign < 0) {
        if (shifts++ == ends.size()) {
            message = padded("COSMO problem: no free arc starts on the circle of atoms " + std::to_string(j) + " and " +
                             std::to_string(k));
            return -1;
        }
        // For ends at -2 (sign -1) and 1 (sign +1), the first moves to 4.283. After sorting, the
        // list starts at 1 and the free arc spans 3.283.
        ends.front().angle += kTwoPi;
        sort_arc_ends(ends);
    }
    return 0;
}

PairArea pairarea(double R1, double R2, double d, double rsolv)
{
    // From here on r1 and r2 are extended radii while R1 and R2 remain atomic ones. The spheres
    // must really intersect: the sines s1 and s2 are divisors below, and close_cavity skips
    // circles without radius before it calls.
    const double r1 = R1 + rsolv, r2 = R2 + rsolv;
    const double c1 = (r1 * r1 + d * d - r2 * r2) / (2.0 * r1 * d);
    const double c2 = (d * d + r2 * r2 - r1 * r1) / (2.0 * d * r2);
    const double s1 = std::sqrt(1.0 - c1 * c1), s2 = std::sqrt(1.0 - c2 * c2);
    const double m1 = (1.0 - std::cos(kPi * s1)) / 2.0, m2 = (1.0 - std::cos(kPi * s2)) / 2.0;
    // J is the difference in radius between a sphere's own contact circle and the partner's
    // reduced rim, N their distance along the axis. O is thus the slant height of the seam cone,
    // the same geometry that close_cavity builds from its rim points.
    const double J1 = R1 * s1 - R2 * s2 * m2, N1 = rsolv * (c1 + c2) * m2;
    const double J2 = R2 * s2 - R1 * s1 * m1, N2 = rsolv * (c1 + c2) * m1;
    const double O1 = std::sqrt(J1 * J1 + N1 * N1), O2 = std::sqrt(J2 * J2 + N2 * N2);
    PairArea out;
    out.as1 = kPi * R1 * s1 * O1;
    // The seam share plus the part of the sphere left after its cap towards the partner is cut
    // off, 2 * pi * R1 * R1 * (1 + c1). At c1 = 0 this is half the sphere, at c1 = 1 the whole of
    // it.
    out.a1 = kPi * R1 * (s1 * O1 + 2.0 * R1 * (1.0 + c1));
    out.as2 = kPi * R2 * s2 * O2;
    out.a2 = kPi * R2 * (s2 * O2 + 2.0 * R2 * (1.0 + c2));

    // From here each d-prefixed name is the derivative with respect to d of the quantity above, by
    // the chain rule. A change to a formula above needs the matching change here.
    const double dc1 = (d * d + r2 * r2 - r1 * r1) / (2.0 * r1 * d * d);
    const double dc2 = (r1 * r1 + d * d - r2 * r2) / (2.0 * r2 * d * d);
    const double ds1 = -(c1 / s1) * dc1, ds2 = -(c2 / s2) * dc2;
    const double dm1 = (kPi / 2.0) * std::sin(kPi * s1) * ds1, dm2 = (kPi / 2.0) * std::sin(kPi * s2) * ds2;
    const double dJ1 = R1 * ds1 - R2 * (ds2 * m2 + s2 * dm2);
    const double dN1 = rsolv * ((dc1 + dc2) * m2 + (c1 + c2) * dm2);
    const double dJ2 = R2 * ds2 - R1 * (ds1 * m1 + s1 * dm1);
    const double dN2 = rsolv * ((dc1 + dc2) * m1 + (c1 + c2) * dm1);
    // A zero slant height would make the quotient undefined, so its derivative is set to 0.
    const double dO1 = O1 > 0.0 ? (J1 * dJ1 + N1 * dN1) / O1 : 0.0;
    const double dO2 = O2 > 0.0 ? (J2 * dJ2 + N2 * dN2) / O2 : 0.0;
    out.da1 = kPi * R1 * (ds1 * O1 + s1 * dO1 + 2.0 * R1 * dc1);
    out.da2 = kPi * R2 * (ds2 * O2 + s2 * dO2 + 2.0 * R2 * dc2);
    return out;
}

std::int32_t consts(std::span<double> xyz, std::span<const std::int32_t> iatom, std::span<const double> rext,
                    std::span<const double> dirsm, std::span<const double> dirsmh, std::span<const double> dirvec,
                    const CavitySettings& s, Cavity& cavity, std::string& message)
{
    const auto natoms = static_cast<std::int64_t>(rext.size());
    const auto nppa = static_cast<std::size_t>(s.nppa);
    const double point_area = kFourPi / static_cast<double>(s.nppa);
    // Earlier results in cavity are discarded at once, even if the call fails later.
    cavity = Cavity{};
    cavity.tm.assign(static_cast<std::size_t>(9 * natoms), 0.0);

    for (std::int64_t i = 1; i <= natoms; ++i) {
        const double base = 5.0 * static_cast<double>(i) + s.phsran;
        // The shift is a fixed function of atom number and phsran, so equal input gives equal
        // output. For atom 1 with phsran = 0 the bases of the power are 6, 7 and 8. As xyz is
        // changed in place, a second call on the same array shifts the atoms again.
        for (int c = 0; c < 3; ++c)
            xyz[static_cast<std::size_t>(3 * (i - 1) + c)] += s.ampran * std::cos(std::pow(base + c + 1, 1.1));
    }

    Segments seg;
    std::vector<std::vector<std::int64_t>> neighbour_lists(static_cast<std::size_t>(natoms));
    double volume_sum = 0.0;
    double area_sum = 0.0;
    double radius_sum = 0.0;
    double cref = 0.0;
    // Both buffers are refilled for each atom, including buried ones, so after the loop rotated
    // holds the directions of the last atom. The closure takes its circle origins from them.
    std::vector<Vec3> rotated(nppa);
    std::vector<char> exposed(nppa);

    for (std::int64_t i = 0; i < natoms; ++i) {
        const Vec3 xi = at(xyz, static_cast<std::size_t>(i));
        const double ri = rext[static_cast<std::size_t>(i)];
        const double Ri = ri - s.rsolv;

        std::vector<std::int64_t>& neighbours = neighbour_lists[static_cast<std::size_t>(i)];
        std::array<std::int64_t, 3> nearest{-1, -1, -1};
        std::array<double, 3> nearest_d2{1.0e20, 1.0e20, 1.0e20};
        for (std::int64_t j = 0; j < natoms; ++j) {
            if (j == i)
                continue;
            const Vec3 xj = at(xyz, static_cast<std::size_t>(j));
            const Vec3 d{xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
            const double d2 = dot(d, d);
            const double rr = ri + rext[static_cast<std::size_t>(j)];
            if (d2 < rr * rr)
                neighbours.push_back(j);
            // A later atom must be closer by 0.05 in squared distance to move ahead, so near ties
            // keep the order of the input and tiny shifts do not flip the frame. After 4.00, a
            // distance of 3.97 gives 4.02 and stays in second place.
            if (d2 + 0.05 - nearest_d2[2] < kMargin) {
                nearest[2] = j;
                nearest_d2[2] = d2;
                for (int slot = 2; slot > 0; --slot)
                    if (nearest_d2[slot] + 0.05 - nearest_d2[slot - 1] < kMargin) {
                        std::swap(nearest[slot], nearest[slot - 1]);
                        std::swap(nearest_d2[slot], nearest_d2[slot - 1]);
                    }
            }
        }

        auto unit_to = [&](std::int64_t j) {
            const Vec3 xj = at(xyz, static_cast<std::size_t>(j));
            Vec3 d{xj[0] - xi[0], xj[1] - xi[1], xj[2] - xi[2]};
            const double len = std::sqrt(dot(d, d));
            return Vec3{d[0] / len, d[1] / len, d[2] / len};
        };
        // A lone atom has no neighbour to point at and takes the x axis.
        Vec3 e1{1.0, 0.0, 0.0};
        if (nearest[0] >= 0)
            e1 = unit_to(nearest[0]);
        Vec3 v{};
        bool chosen = false;
        for (int slot : {1, 2}) {
            if (nearest[slot] < 0)
                break;
            v = unit_to(nearest[slot]);
            const double c = dot(v, e1);
            // The second direction must differ enough from e1, by about 5.7 degrees or more, or
            // the division by the remaining length below would magnify errors. Opposite directions
            // are rejected too, because the cosine is squared.
            if (!(c * c - 0.99 > kMargin)) {
                chosen = true;
                break;
            }
        }
        if (!chosen) {
            const double len = std::sqrt(9 * e1[1] * e1[1] + e1[2] * e1[2] + 4 * e1[0] * e1[0]);
            // Permutes and scales the components of e1 to get a direction that differs from it.
            // For e1 = (1, 0, 0) the length is 2 and v = (0, 0, 1).
            v = {3 * e1[1] / len, e1[2] / len, 2 * e1[0] / len};
        }
        const double ve = dot(v, e1);
        const double norm = std::sqrt(1.0 - ve * ve);
        // Removes the part of v along e1 and rescales, so e2 is perpendicular to e1. The cross
        // product e3 then completes a right-handed frame.
        const Vec3 e2{(v[0] - ve * e1[0]) / norm, (v[1] - ve * e1[1]) / norm, (v[2] - ve * e1[2]) / norm};
        const Vec3 e3{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const std::array<Vec3, 3> frame{e1, e2, e3};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                cavity.tm[static_cast<std::size_t>(9 * i + 3 * col + row)] = frame[row][col];
        // Treats the components of h as coordinates along e1, e2 and e3, so the grids turn with
        // the atom's surroundings and not with the axes of the input.
        auto turn = [&](const Vec3& h) {
            return Vec3{h[0] * e1[0] + h[1] * e2[0] + h[2] * e3[0], h[0] * e1[1] + h[1] * e2[1] + h[2] * e3[1],
                        h[0] * e1[2] + h[1] * e2[2] + h[2] * e3[2]};
        };

        std::int64_t nexposed = 0;
        for (std::size_t p = 0; p < nppa; ++p) {
            const Vec3 n = turn(at(dirvec, p));
            rotated[p] = n;
            // Exposure is tested on the extended sphere, where the centre of a touching probe
            // would be, while areas and volume use the atomic radius Ri.
            const Vec3 pos{xi[0] + ri * n[0], xi[1] + ri * n[1], xi[2] + ri * n[2]};
            bool buried = false;
            for (std::int64_t j : neighbours) {
                const Vec3 xj = at(xyz, static_cast<std::size_t>(j));
                const Vec3 d{pos[0] - xj[0], pos[1] - xj[1], pos[2] - xj[2]};
                if (std::sqrt(dot(d, d)) < rext[static_cast<std::size_t>(j)]) {
                    buried = true;
                    break;
                }
            }
            exposed[p] = buried ? 0 : 1;
            if (!buried) {
                ++nexposed;
                // For a unit normal n, the surface point xi + Ri * n has the product dot(xi, n) +
                // Ri with it. The sum is three times the volume and is divided at the end.
                volume_sum += (dot(xi, n) + Ri) * point_area * Ri * Ri;
            }
        }
        if (nexposed == 0)
            continue;
        area_sum += static_cast<double>(nexposed) * Ri * Ri;

        const bool hydrogen = iatom[static_cast<std::size_t>(i)] == 1;
        const std::span<const double> start = hydrogen ? dirsmh : dirsm;
        const std::size_t nstart = static_cast<std::size_t>(hydrogen ? s.nsph : s.nspa);
        // A cap of this angular radius has about the area 4 * pi / nspa of one segment. For nspa =
        // 92, ds is 0.209 and cos2ds 0.914; for hydrogen the doubled radius gives 0.672.
        const double ds = std::sqrt(4.0 / static_cast<double>(s.nspa)) * (hydrogen ? 2.0 : 1.0);
        const double cos2ds = std::cos(2.0 * ds);

        std::vector<Vec3> dir;
        for (std::size_t g = 0; g < nstart; ++g) {
            // The full starting grid is counted against maxnps, although directions without
            // exposed points are dropped later. The limit must therefore leave room for the whole
            // grid.
            if (static_cast<std::int64_t>(seg.positions.size() + dir.size()) + 1 > s.maxnps) {
                message = too_many_initial();
                return -1;
            }
            dir.push_back(turn(at(start, g)));
        }

        auto best_segment = [&](const Vec3& n, double& best) {
            best = -1.0001;
            std::size_t kbest = 0;
            for (std::size_t k = 0; k < dir.size(); ++k) {
                const double sp = dot(dir[k], n);
                // A later segment must be better by at least the margin, so on a tie the lower
                // index wins. If dir is empty, best stays at -1.0001, and the callers' cos2ds test
                // keeps index 0 from being used.
                if (sp - best >= kMargin) {
                    best = sp;
                    kbest = k;
                }
            }
            return kbest;
        };

        std::vector<std::int64_t> count;
        std::vector<Vec3> sum;
        int passes = 0;
        for (;;) {
            if (++passes > kMaxPasses) {
                message = padded("COSMO: consts: segment clustering does not converge");
                return -1;
            }
            count.assign(dir.size(), 0);
            sum.assign(dir.size(), Vec3{});
            bool appended = false;
            for (std::size_t p = 0; p < nppa; ++p) {
                if (!exposed[p])
                    continue;
                double best = 0.0;
                const std::size_t k = best_segment(rotated[p], best);
                // An exposed point further than 2 * ds from each segment becomes a segment itself.
                // The pass then starts again, because the counts and sums no longer match the
                // grown list.
                if (best - cos2ds < kMargin) {
                    dir.push_back(rotated[p]);
                    appended = true;
                    break;
                }
                ++count[k];
                for (int c = 0; c < 3; ++c)
                    sum[k][c] += rotated[p][c];
            }
            if (appended)
                continue;
            double pass_sum = 0.0;
            bool restarted = false;
            std::size_t k = 0;
            while (k < dir.size()) {
                // The three vectors are erased in step, and k is not advanced since the next entry
                // has moved into its place. Erasing the last entry ends the walk and starts a new
                // pass.
                if (count[k] == 0) {
                    dir.erase(dir.begin() + static_cast<std::ptrdiff_t>(k));
                    count.erase(count.begin() + static_cast<std::ptrdiff_t>(k));
                    sum.erase(sum.begin() + static_cast<std::ptrdiff_t>(k));
                    if (k == dir.size()) {
                        cref = pass_sum;
                        restarted = true;
                        break;
                    }
                    continue;
                }
                const double len2 = dot(sum[k], sum[k]);
                const double len = std::sqrt(len2);
                // The segment moves to the normalised sum of its points. Longer sums mean tighter
                // clusters, and the passes stop once the total of squared lengths changes by no
                // more than 1.0e-5.
                dir[k] = {sum[k][0] / len, sum[k][1] / len, sum[k][2] / len};
                pass_sum += len2;
                ++k;
            }
            if (restarted)
                continue;
            if (std::abs(pass_sum - cref) > 1.0e-5) {
                cref = pass_sum;
                continue;
            }
            cref = pass_sum;
            break;
        }

        // The final assignment fixes the basis-point ranges; a segment that
        // it leaves without points is dropped, as it would carry no charge
        // density and a zero area.
        std::vector<std::vector<std::int32_t>> assigned(dir.size());
        for (std::size_t p = 0; p < nppa; ++p) {
            if (!exposed[p])
                continue;
            double best = 0.0;
            const std::size_t k = best_segment(rotated[p], best);
            // The segments moved after the last assignment, so a point may now be too far from all
            // of them. It joins none, although area_sum has counted it.
            if (best - cos2ds >= kMargin)
                assigned[k].push_back(static_cast<std::int32_t>(p + 1));
        }
        std::int64_t kept = 0;
        for (std::size_t k = 0; k < dir.size(); ++k) {
            if (assigned[k].empty())
                continue;
            ++kept;
            seg.positions.push_back({xi[0] + Ri * dir[k][0], xi[1] + Ri * dir[k][1], xi[2] + Ri * dir[k][2]});
            seg.owners.push_back(static_cast<std::int32_t>(i + 1));
            seg.areas.push_back(static_cast<double>(assigned[k].size()) * point_area * Ri * Ri);
            // The list is moved away here, so the area above, which reads its size, must be
            // computed first.
            seg.points.push_back(std::move(assigned[k]));
        }
        radius_sum += static_cast<double>(kept) * Ri;
    }

    const auto npsphe = static_cast<std::int64_t>(seg.positions.size());
    const double mean_radius = npsphe > 0 ? radius_sum / static_cast<double>(npsphe) : 0.0;
    cavity.disex2 = 4.0 * s.disex * s.disex * mean_radius * mean_radius;
    // Up to here area_sum holds points times squared radius. It must be scaled before the closure,
    // which adds finished areas to it.
    area_sum *= point_area;
    if (s.lcavit != 0) {
        const Closure closure{xyz, rext, neighbour_lists, s, nppa > 0 ? rotated[0] : Vec3{1.0, 0.0, 0.0},
                              nppa > 1 ? rotated[1] : Vec3{0.0, 0.0, 1.0}};
        if (close_cavity(closure, seg, area_sum, volume_sum, cavity.sude_reals, cavity.sude_integers, message) != 0)
            return -1;
    }
    const auto nps = static_cast<std::int64_t>(seg.positions.size());
    cavity.area = area_sum;
    cavity.nps = nps;
    cavity.npsphe = npsphe;
    cavity.volume = volume_sum / 3.0;
    // An open cavity has no seam records; the count is still published.
    if (writsude(static_cast<std::int64_t>(cavity.sude_integers.size() / 4), cavity.sude_reals, cavity.sude_integers,
                 message) != 0)
        return -1;
    // The closure checks the limit as it appends, but clustering can add segments beyond the
    // starting grid, so the total is tested here before the arrays are sized.
    if (nps > s.maxnps) {
        message = too_many_final(nps, s.maxnps);
        return -1;
    }

    const auto npsd = static_cast<std::size_t>(nps + npsphe);
    cavity.cosurf.resize(3 * npsd);
    cavity.iatsp.resize(npsd);
    cavity.ar.resize(npsd);
    cavity.nar.resize(npsd);
    cavity.nsetf.resize(npsd);
    // Runs as a 1-based index into the joined basis-point list: counts 4 and 3 give first indices
    // 1 and 5, and a closure segment after them gets 8 with count 0.
    std::int32_t next = 1;
    for (std::size_t k = 0; k < static_cast<std::size_t>(nps); ++k) {
        for (std::size_t c = 0; c < 3; ++c)
            cavity.cosurf[3 * k + c] = seg.positions[k][c];
        cavity.iatsp[k] = seg.owners[k];
        cavity.ar[k] = seg.areas[k];
        cavity.nar[k] = static_cast<std::int32_t>(seg.points[k].size());
        cavity.nsetf[k] = next; // closure segments: count 0 at the running index
        next += cavity.nar[k];
        cavity.nset.insert(cavity.nset.end(), seg.points[k].begin(), seg.points[k].end());
    }
    for (std::size_t k = 0; k < static_cast<std::size_t>(npsphe); ++k) {
        const std::size_t outer = k + static_cast<std::size_t>(nps);
        const std::int32_t a = seg.owners[k];
        const Vec3 xa = at(xyz, static_cast<std::size_t>(a - 1));
        const double ra = rext[static_cast<std::size_t>(a - 1)];
        // With Ra = ra - rsolv the factor equals (Ra + routf * rsolv) / Ra, so the copy lies on a
        // sphere of radius Ra + routf * rsolv. For Ra = 3, rsolv = 2.5 and routf = 0.85 it is
        // 5.125 / 3 = 1.708, and areas grow by its square, 2.918.
        const double f = (ra + s.rsolv * (s.routf - 1.0)) / (ra - s.rsolv);
        for (std::size_t c = 0; c < 3; ++c)
            cavity.cosurf[3 * outer + c] = xa[c] + f * (seg.positions[k][c] - xa[c]);
        cavity.iatsp[outer] = a;
        cavity.ar[outer] = f * f * seg.areas[k];
        // The copy refers to the same basis-point range as its inner segment, so nset is not
        // extended.
        cavity.nar[outer] = cavity.nar[k];
        cavity.nsetf[outer] = cavity.nsetf[k];
    }
    return 0;
}

} // namespace zam
