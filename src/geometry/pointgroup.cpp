// Point-group identification, standard frame and the Jacobi diagonaliser of
// the symmetry code. Operation numbers are 1-based throughout this file.
#include "geometry/pointgroup.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zam {

namespace {

// Names the point group of a list of symmetry operations and turns the molecule into that group's
// standard frame. groupid runs first: it compares the highest proper and improper orders and the
// secondary elements found by auxelems, and leaves the numbers of the operations that fix the
// frame in FrameElements. stdframe then builds the axes from those numbers, lets conventional_axes
// exchange them where they are not equivalent, and turns the coordinates if needed. jacdiag is a
// general Jacobi diagonaliser, used here for the icosahedral angle.
double length(const Vec3& a)
{
    return std::sqrt(dot(a, a));
}

// Part of v perpendicular to the unit vector z, normalised; a zero vector
// when nothing is left.
Vec3 perpendicular_unit(const Vec3& v, const Vec3& z)
{
    const double along = dot(v, z);
    Vec3 w{v[0] - along * z[0], v[1] - along * z[1], v[2] - along * z[2]};
    const double len = length(w);
    if (len == 0.0)
        return {0.0, 0.0, 0.0};
    return {w[0] / len, w[1] / len, w[2] / len};
}

// Expects unit vectors. A zero vector passes this test against anything, which is why auxelems
// also checks that the reference axis exists.
bool perp(const Vec3& a, const Vec3& b, double tol)
{
    return std::fabs(dot(a, b)) < tol;
}

// The sign is ignored because an axis has no direction. The test is looser in angle than perp: the
// cosine falls off with the square of the angle, so tol 0.001 admits about 0.045 radian here
// against 0.001 there.
bool par(const Vec3& a, const Vec3& b, double tol)
{
    return std::fabs(std::fabs(dot(a, b)) - 1.0) < tol;
}

// Family letter, order (one or two digits) and suffix, blank-filled to 4.
std::string group_name(char family, int order, char suffix)
{
    std::string name(1, family);
    if (order > 0)
        name += std::to_string(order);
    if (suffix != ' ')
        name += suffix;
    name.resize(4, ' ');
    return name;
}

// Packed element (i, j), 1-based, either order.
double& packed_at(std::span<double> a, std::int64_t i, std::int64_t j)
{
    if (i < j)
        std::swap(i, j);
    // The lower triangle is stored row by row: element (3, 2) is at 3 * 2 / 2 + 2 - 1 = 4, and the
    // diagonal of a 3 x 3 matrix at 0, 2 and 5.
    return a[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)];
}

// Atoms within this distance (bohr) of a mirror plane or an axis lie on it:
// an atom off a mirror has its image twice as far away, and no two atoms
// stand that close.
constexpr double on_element_tol = 1.0e-3;

// The plane passes through the origin of coords and normal has unit length, so the dot product is
// the atom's distance from it.
std::int64_t atoms_in_plane(std::span<const double> coords, std::int64_t natoms, const Vec3& normal)
{
    std::int64_t count = 0;
    for (std::int64_t atom = 1; atom <= natoms; ++atom)
        if (std::fabs(dot(atom3(coords, atom), normal)) < on_element_tol)
            ++count;
    return count;
}

std::int64_t atoms_on_axis(std::span<const double> coords, std::int64_t natoms, const Vec3& axis)
{
    std::int64_t count = 0;
    for (std::int64_t atom = 1; atom <= natoms; ++atom) {
        const Vec3 r = atom3(coords, atom);
        const double along = dot(r, axis);
        const Vec3 off{r[0] - along * axis[0], r[1] - along * axis[1], r[2] - along * axis[2]};
        if (length(off) < on_element_tol)
            ++count;
    }
    return count;
}

bool proper_twofold(const Mat3& op)
{
    const double det = op[0] * (op[4] * op[8] - op[5] * op[7]) - op[3] * (op[1] * op[8] - op[2] * op[7]) +
                       op[6] * (op[1] * op[5] - op[2] * op[4]);
    // A rotation has trace 1 + 2 cos(angle), which is -1 for a half turn. A four-fold improper
    // rotation has trace -1 too, and the sign of the determinant tells them apart.
    return std::fabs(op[0] + op[4] + op[8] + 1.0) < 1.0e-6 && det > 0.0;
}

// In C2v, D2 and D2h the three axes are not equivalent, and which of them
// becomes x, y or z decides the b labels of orbitals and modes; the search
// order would leave that to the input orientation. The axes follow the
// usual convention instead: a planar molecule lies in the yz plane (the
// plane with more atoms becomes yz); in D2 and D2h z is the axis with the
// most atoms on it (then the one with fewer atoms in its perpendicular
// plane), x the remaining axis whose perpendicular plane holds more atoms.
// Ties keep the search's choice. Returns whether the rule applied.
bool conventional_axes(std::span<const Mat3> ops, std::span<const double> coords, std::int64_t nops,
                       std::int64_t natoms, const FrameElements& elements, Vec3& x, Vec3& y, Vec3& z)
{
    // The two-fold test keeps out groups such as C4v, D4 or D2d, which share the counts 4 or 8
    // used below but whose main axis must stay z.
    if (elements.principal == 0 || !proper_twofold(ops[static_cast<std::size_t>(elements.principal - 1)]))
        return false;
    if (elements.vertical_mirror > 0 && nops == 4) {
        // atoms_in_plane takes the normal, so y stands for the xz plane. If that holds more atoms,
        // a quarter turn about z makes it yz; the minus sign keeps the frame right-handed.
        if (atoms_in_plane(coords, natoms, y) > atoms_in_plane(coords, natoms, x)) {
            const Vec3 old_x = x;
            x = y;
            y = {-old_x[0], -old_x[1], -old_x[2]};
        }
        return true;
    }
    if (elements.perp_twofold == 0 || (nops != 4 && nops != 8))
        return false;
    // The present z comes first and the comparisons are strict, so ties leave z, then x, where
    // they were. In planar ethylene the C=C axis carries two atoms and becomes z; the plane
    // perpendicular to the molecule's normal holds six atoms, so that normal becomes x.
    std::array<Vec3, 3> axes3{z, x, y};
    std::array<std::int64_t, 3> on{};
    std::array<std::int64_t, 3> in{};
    for (std::size_t k = 0; k < 3; ++k) {
        on[k] = atoms_on_axis(coords, natoms, axes3[k]);
        in[k] = atoms_in_plane(coords, natoms, axes3[k]);
    }
    std::size_t iz = 0;
    for (std::size_t k = 1; k < 3; ++k)
        if (on[k] > on[iz] || (on[k] == on[iz] && in[k] < in[iz]))
            iz = k;
    std::size_t ix = iz == 1 ? 0 : 1;
    for (std::size_t k = 0; k < 3; ++k)
        if (k != iz && k != ix && in[k] > in[ix])
            ix = k;
    z = axes3[iz];
    x = axes3[ix];
    y = cross(z, x);
    return true;
}

} // namespace

// Diagonalises a symmetric matrix in place by sweeps of plane rotations. The eigenvalues end on
// the diagonal of packed, unsorted, and column k of vectors belongs to the k-th. vectors is
// multiplied by the rotations, so it must come in as the unit matrix to give the eigenvectors.
// Returns 0, or 1 when the sweeps run out; a zero matrix gives a warning and 0.
int jacdiag(std::span<double> packed, std::span<double> vectors, std::int64_t n, double eps)
{
    if (n > 0 && (static_cast<std::int64_t>(packed.size()) < n * (n + 1) / 2 ||
                  static_cast<std::int64_t>(vectors.size()) < n * n))
        fatalerr(1, "jacdiag", "matrix shorter than its order", n, static_cast<std::int64_t>(packed.size()));
    double all = 0.0;
    double off = 0.0;
    for (std::int64_t i = 1; i <= n; ++i)
        for (std::int64_t j = 1; j <= i; ++j) {
            const double value = packed_at(packed, i, j);
            all += value * value;
            if (j < i)
                off += value * value;
        }
    if (n <= 0 || all <= 0.0) {
        warnmsg(symmetry_warning, "  Attempting to Diagonalize Zero Matrix", 0, 0);
        return 0;
    }
    if (n == 1)
        return 0;

    const double dn = static_cast<double>(n);
    // all holds each off-diagonal element once, so all + off is the square sum of the full matrix,
    // which rotations leave unchanged. The final threshold is thus relative to the size of the
    // matrix.
    const double final_threshold = eps * std::sqrt((all + off) / dn);
    const double switch_level = eps * off * dn * dn;
    double remaining = off;
    double threshold = 0.0;
    int budget = 64;
    auto vec = [&](std::int64_t row, std::int64_t col) -> double& {
        return vectors[static_cast<std::size_t>((col - 1) * n + row - 1)];
    };
    for (;;) {
        // The root of twice the remaining sum, divided by n, lies below the largest off-diagonal
        // element, so a sweep finds something to rotate. Once the sum, kept by subtraction, is
        // small against its start, its digits are lost and the threshold shrinks a thousandfold
        // per sweep instead.
        if (remaining >= switch_level)
            threshold = std::sqrt(2.0 * std::max(remaining, 0.0)) / dn;
        else
            threshold = 0.001 * threshold;
        threshold = std::max(threshold, final_threshold);
        bool rotated = false;
        for (std::int64_t q = 2; q <= n; ++q)
            for (std::int64_t p = 1; p < q; ++p) {
                const double a = packed_at(packed, q, p);
                if (std::fabs(a) < threshold)
                    continue;
                const double app = packed_at(packed, p, p);
                const double aqq = packed_at(packed, q, q);
                const double w = (aqq - app) / 2.0;
                // d takes the sign of w so that w + d does not cancel and c stays at least
                // 1/sqrt(2), the smaller of the two possible turns. With app = 1, aqq = 3, a = 1:
                // w = 1, d = 1.414, the diagonal becomes 0.586 and 3.414, c = 0.924 and s = 0.383.
                const double d = std::copysign(std::sqrt(a * a + w * w), w >= 0.0 ? 1.0 : -1.0);
                const double mean = (app + aqq) / 2.0;
                packed_at(packed, p, p) = mean - d;
                packed_at(packed, q, q) = mean + d;
                packed_at(packed, q, p) = 0.0;
                remaining -= a * a;
                const double c = std::sqrt((w + d) / (2.0 * d));
                const double s = a / (2.0 * d * c);
                for (std::int64_t k = 1; k <= n; ++k) {
                    if (k == p || k == q)
                        continue;
                    const double apk = packed_at(packed, p, k);
                    const double aqk = packed_at(packed, q, k);
                    packed_at(packed, p, k) = c * apk - s * aqk;
                    packed_at(packed, q, k) = s * apk + c * aqk;
                }
                for (std::int64_t k = 1; k <= n; ++k) {
                    const double vkp = vec(k, p);
                    const double vkq = vec(k, q);
                    vec(k, p) = c * vkp - s * vkq;
                    vec(k, q) = s * vkp + c * vkq;
                }
                rotated = true;
            }
        --budget;
        // The 64th sweep ends with status 1 whatever it reached.
        if (budget == 0) {
            warnmsg(symmetry_warning, "  Problems attaining Diagonalization threshold", 0, 0);
            return 1;
        }
        // Done only after a sweep at the final threshold that rotated nothing, since a rotation
        // can enlarge elements already passed.
        if (!(threshold > final_threshold || rotated))
            return 0;
    }
}

// Finds the first operation of each secondary sort relative to the main proper axis iC and the
// main improper axis iS; 0 means none. The axis of a mirror is its normal, so a normal parallel to
// the main axis is a horizontal mirror and a perpendicular one a vertical mirror.
AuxElements auxelems(std::span<const Vec3> axes, std::span<const int> kinds, std::int64_t nops, std::int64_t iC,
                     std::int64_t iS, double tol)
{
    AuxElements aux;
    const Vec3 zero{0.0, 0.0, 0.0};
    const Vec3& ac = iC > 0 ? axes[static_cast<std::size_t>(iC - 1)] : zero;
    const Vec3& as = iS > 0 ? axes[static_cast<std::size_t>(iS - 1)] : zero;
    for (std::int64_t i = 1; i <= nops; ++i) {
        const int kind = kinds[static_cast<std::size_t>(i - 1)];
        const Vec3& a = axes[static_cast<std::size_t>(i - 1)];
        if (kind == 2) {
            if (aux.p2C == 0 && iC > 0 && perp(a, ac, tol))
                aux.p2C = i;
            if (aux.p2S == 0 && iS > 0 && perp(a, as, tol))
                aux.p2S = i;
        }
        if (kind == -1) {
            if (aux.sigma_h == 0 && ((iC > 0 && par(a, ac, tol)) || (iS > 0 && par(a, as, tol))))
                aux.sigma_h = i;
            if (aux.sigma_v == 0 && ((iC > 0 && perp(a, ac, tol)) || (iS > 0 && perp(a, as, tol))))
                aux.sigma_v = i;
        }
        // An axis neither along nor across the main axis marks the cubic and icosahedral groups;
        // in a cube the three-fold and four-fold axes enclose a cosine of 0.577.
        if (aux.obl == 0) {
            const bool oblique_c = iC > 0 && !perp(a, ac, tol) && !par(a, ac, tol);
            const bool oblique_s = iS > 0 && !perp(a, as, tol) && !par(a, as, tol);
            // The two-fold test applies only while iC is operation 3, a
            // position in the list, not an order.
            if ((kind == 3 && (oblique_c || oblique_s)) || (kind == 2 && iC == 3 && oblique_c))
                aux.obl = i;
        }
    }
    return aux;
}

namespace {

// The cosine of the angle between a five-fold axis of an icosahedron and a
// nearest three-fold axis, as the eigenvector of the symmetric part of that
// three-fold rotation yields it.
int icosahedral_cosine(double& t)
{
    const double c5 = std::cos(2.0 * std::numbers::pi / 5.0);
    const double s5 = std::sin(2.0 * std::numbers::pi / 5.0);
    const double t0 = s5 / (std::sqrt(3.0) * (1.0 - c5));
    const double u0 = std::sqrt(1.0 - t0 * t0);
    // Averaging the rotation with its transpose cancels the h terms and leaves eigenvalue 1 along
    // the three-fold axis and -0.5 twice across it. Here jacdiag turns 1 and 3 with d = 0.75 about
    // the mean 0.25, giving -0.5 and 1, and the third component of the latter's vector is t =
    // 0.7947.
    std::array<double, 6> packed = {1.0 - 1.5 * t0 * t0, 0.0, -0.5, 1.5 * u0 * t0, 0.0, 1.0 - 1.5 * u0 * u0};
    Mat3 v = unit_mat3;
    const int status = jacdiag(packed, v, 3, 1.0e-14);
    if (status != 0)
        return status;
    const std::array<double, 3> diag = {packed[0], packed[2], packed[5]};
    int column = 0;
    for (int k = 0; k < 3; ++k)
        if (std::fabs(diag[static_cast<std::size_t>(k)] - 1.0) < 1.0e-9) {
            column = k;
            break;
        }
    t = v[static_cast<std::size_t>(column * 3 + 2)];
    return 0;
}

} // namespace

// Operation 1 must be the identity. Fields of elements are set only where a group needs them and
// not cleared, so they must come in as zero. The order of the tests matters, as later ones rely on
// groups already excluded. Returns 0, -1 when nothing fits or an axis is missing, or the status of
// jacdiag.
int groupid(std::span<const Vec3> axes, std::span<const int> kinds, std::int64_t nops, int nC, std::int64_t iC, int nS,
            std::int64_t iS, FrameElements& elements, double tol, std::string& name)
{
    auto kind = [&](std::int64_t i) { return kinds[static_cast<std::size_t>(i - 1)]; };
    if (nops == 1) {
        name = "c1  ";
        return 0;
    }
    if (nops == 2) {
        if (kind(2) == -1) {
            name = "cs  ";
            elements.principal = 2;
            return 0;
        }
        if (kind(2) == 2) {
            name = "c2  ";
            elements.principal = 2;
            return 0;
        }
        if (kind(2) == -2) {
            name = "ci  ";
            return 0;
        }
    }
    if (nC > 0 && nops == nC) {
        name = group_name('c', nC, ' ');
        elements.principal = iC;
        return 0;
    }
    if (nS > 0 && nops == nS) {
        name = group_name('s', nS, ' ');
        elements.principal = iS;
        return 0;
    }

    const AuxElements aux = auxelems(axes, kinds, nops, iC, iS, tol);
    // The improper axis gives z: D2d has three two-fold axes, and iC could be one lying across it.
    if (nS > nC && aux.p2S > 0 && aux.obl == 0 && aux.sigma_h == 0 && aux.sigma_v > 0) {
        name = group_name('d', nC, 'd');
        elements.principal = iS;
        elements.perp_twofold = aux.p2S;
        return 0;
    }
    if (nC > nS && aux.p2C > 0 && aux.obl == 0 && aux.sigma_h == 0 && aux.sigma_v == 0) {
        name = group_name('d', nC, ' ');
        elements.principal = iC;
        elements.perp_twofold = aux.p2C;
        return 0;
    }
    if (nC >= nS && aux.p2C == 0 && aux.obl == 0 && aux.sigma_h > 0 && aux.sigma_v == 0) {
        name = group_name('c', nC, 'h');
        elements.principal = iC;
        return 0;
    }
    if (nC > nS && aux.p2C == 0 && aux.obl == 0 && aux.sigma_h == 0 && aux.sigma_v > 0) {
        name = group_name('c', nC, 'v');
        elements.principal = iC;
        elements.vertical_mirror = aux.sigma_v;
        return 0;
    }
    if (nC == 5 && aux.obl > 0 && (nops == 120 || nops == 60)) {
        const bool full = nops == 120;
        name = full ? "ih  " : "i   ";
        double t = 0.0;
        const int status = icosahedral_cosine(t);
        if (status != 0)
            return status;
        const Vec3& ac = axes[static_cast<std::size_t>(iC - 1)];
        // Five of the ten three-fold axes lie at t from the five-fold axis, the others near cosine
        // 0.188. The sign counts, so an axis pointing away from ac is passed over.
        for (std::int64_t i = 1; i <= nops; ++i)
            if (kind(i) == 3 && std::fabs(dot(ac, axes[static_cast<std::size_t>(i - 1)]) - t) < tol) {
                elements.principal = iC;
                elements.ico_threefold = i;
                return 0;
            }
        warnmsg(symmetry_warning, full ? "  C3-axis for group Ih is missing" : "  C3-axis for group I is missing", 0, 0);
        return -1;
    }
    // Must precede the test for Th: Td also has 24 operations, nC = 3 and an oblique axis, and
    // differs by nS = 4.
    if (nS == 4 && aux.obl > 0 && aux.p2S > 0) {
        name = "td  ";
        elements.principal = iS;
        elements.perp_twofold = aux.p2S;
        elements.cubic_ref = aux.obl;
        return 0;
    }
    // The three-fold axis has the highest order, but z has to be a two-fold axis, so the
    // three-fold one serves as reference for the diagonal.
    if (nC == 3 && aux.obl > 0 && (nops == 24 || nops == 12)) {
        const bool full = nops == 24;
        name = full ? "th  " : "t   ";
        for (std::int64_t i = 1; i <= nops; ++i)
            if (kind(i) == 2) {
                elements.principal = i;
                elements.cubic_ref = iC;
                return 0;
            }
        warnmsg(symmetry_warning, full ? "  Cannot find C2-axis for group Th" : "  Cannot find C2-axis for group T", 0,
                0);
        return -1;
    }
    if (nS == 6 && nC == 4 && aux.sigma_h > 0) {
        name = "oh  ";
        elements.principal = iC;
        elements.cubic_ref = iS;
        return 0;
    }
    if (nC == 4 && aux.obl > 0 && nops == 24) {
        name = "o   ";
        elements.principal = iC;
        elements.cubic_ref = aux.obl;
        return 0;
    }
    if ((nS == nC || nS == 2 * nC) && aux.obl == 0 && aux.p2S > 0 && aux.sigma_h > 0 && aux.sigma_v > 0) {
        name = group_name('d', nC, 'h');
        elements.principal = iS;
        elements.perp_twofold = aux.p2S;
        return 0;
    }
    warnmsg(symmetry_warning, "  Symmetry Operations found correspond to no known group", 0, 0);
    return -1;
}

// Changes coords and rotation only; ops and axes stay in the old frame, so after a turn they no
// longer describe coords. Without a principal element, as for c1 and ci, nothing moves. Returns -1
// when the elements contradict each other or give no x direction.
int stdframe(std::span<const Mat3> ops, std::span<const Vec3> axes, std::span<double> coords, std::int64_t nops,
             std::int64_t natoms, const FrameElements& elements, Mat3& rotation)
{
    rotation = unit_mat3;
    if (elements.cubic_ref > 0 && elements.ico_threefold > 0)
        return -1;
    if (elements.principal == 0)
        return 0;
    auto axis = [&](std::int64_t i) { return axes[static_cast<std::size_t>(i - 1)]; };
    Vec3 z = axis(elements.principal);
    Vec3 x{};
    Vec3 y{};
    // The secondary element is perpendicular to z only within the search
    // tolerance; taking its part perpendicular to z keeps the frame exactly
    // orthonormal, so the turn cannot stretch the molecule.
    if (elements.perp_twofold > 0) {
        x = perpendicular_unit(axis(elements.perp_twofold), z);
        y = cross(z, x);
    } else if (elements.cubic_ref > 0 || elements.ico_threefold > 0) {
        const Vec3 a = axis(elements.cubic_ref > 0 ? elements.cubic_ref : elements.ico_threefold);
        const double along = dot(a, z);
        const Vec3 w{a[0] - along * z[0], a[1] - along * z[1], a[2] - along * z[2]};
        const double len = length(w);
        if (len < 0.001)
            return -1;
        x = {w[0] / len, w[1] / len, w[2] / len};
        y = cross(z, x);
        // x now points along the three-fold axis projected on the xy plane. The turn by 45 degrees
        // gives that projection equal x and y components, which puts the axis on a body diagonal.
        if (elements.cubic_ref > 0) {
            const double r = 1.0 / std::sqrt(2.0);
            const Vec3 x0 = x;
            const Vec3 y0 = y;
            for (int k = 0; k < 3; ++k) {
                x[static_cast<std::size_t>(k)] = (x0[static_cast<std::size_t>(k)] - y0[static_cast<std::size_t>(k)]) * r;
                y[static_cast<std::size_t>(k)] = (x0[static_cast<std::size_t>(k)] + y0[static_cast<std::size_t>(k)]) * r;
            }
        }
    } else if (elements.vertical_mirror > 0) {
        // The mirror's normal becomes y, so the mirror is the xz plane.
        y = perpendicular_unit(axis(elements.vertical_mirror), z);
        x = cross(y, z);
    } else {
        // Nothing fixes x, so the first Cartesian direction not along z serves: for z = (1, 0, 0)
        // the first has no perpendicular part and x becomes (0, 1, 0).
        const std::array<Vec3, 3> units = {Vec3{1.0, 0.0, 0.0}, Vec3{0.0, 1.0, 0.0}, Vec3{0.0, 0.0, 1.0}};
        for (const Vec3& e : units) {
            const double along = dot(e, z);
            const Vec3 w{e[0] - along * z[0], e[1] - along * z[1], e[2] - along * z[2]};
            const double len = length(w);
            if (len >= 1.0e-6) {
                x = {w[0] / len, w[1] / len, w[2] / len};
                break;
            }
        }
        y = cross(z, x);
    }

    // In these groups every operation is a class of its own: a frame that
    // carries one operation onto another (water's two mirrors) is another
    // frame, so each must be carried onto itself.
    const bool own_image = conventional_axes(ops, coords, nops, natoms, elements, x, y, z);
    // The rows are the new axes, so frame times a vector gives its new components, and frame * op
    // * frame_t is the operation seen from the new frame. If these all occur in ops within 1e-4,
    // the molecule already fits and stays put; the first that does not turns all atoms.
    const Mat3 frame = rows3(x, y, z);
    const Mat3 frame_t = transpose3(frame);
    for (std::int64_t i = 1; i <= nops; ++i) {
        const Mat3 turned = matmul3(matmul3(frame, ops[static_cast<std::size_t>(i - 1)]), frame_t);
        bool matched = false;
        for (std::int64_t j = own_image ? i : 1; j <= (own_image ? i : nops) && !matched; ++j) {
            const Mat3& other = ops[static_cast<std::size_t>(j - 1)];
            matched = true;
            for (int k = 0; k < 9; ++k)
                if (std::fabs(turned[static_cast<std::size_t>(k)] - other[static_cast<std::size_t>(k)]) > 1.0e-4) {
                    matched = false;
                    break;
                }
        }
        if (!matched) {
            for (std::int64_t atom = 1; atom <= natoms; ++atom)
                setatom3(coords, atom, apply3(frame, atom3(coords, atom)));
            rotation = frame;
            break;
        }
    }
    return 0;
}

} // namespace zam
