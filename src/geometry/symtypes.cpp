// 3 x 3 algebra and frame changes of the symmetry code.
#include "geometry/symtypes.hpp"

#include "core/errors.hpp"

#include <cmath>

namespace zam {

// With column storage, a[l * 3 + i] is element (i, l) of a and b[j * 3 + l] is element (l, j) of
// b. The result is built in its own array, so a caller may assign it to one of the operands.
Mat3 matmul3(const Mat3& a, const Mat3& b)
{
    Mat3 c{};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            double sum = 0.0;
            for (int l = 0; l < 3; ++l)
                sum += a[l * 3 + i] * b[j * 3 + l];
            c[j * 3 + i] = sum;
        }
    return c;
}

Mat3 transpose3(const Mat3& a)
{
    Mat3 t{};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            t[j * 3 + i] = a[i * 3 + j];
    return t;
}

Vec3 apply3(const Mat3& m, const Vec3& v)
{
    Vec3 w{};
    for (int i = 0; i < 3; ++i)
        w[i] = m[i] * v[0] + m[3 + i] * v[1] + m[6 + i] * v[2];
    return w;
}

// The list runs column by column, so the first components of x, y and z come first. Applied to a
// vector, the matrix gives its components along x, y and z.
Mat3 rows3(const Vec3& x, const Vec3& y, const Vec3& z)
{
    return {x[0], y[0], z[0], x[1], y[1], z[1], x[2], y[2], z[2]};
}

double matdist3(const Mat3& a, const Mat3& b)
{
    double sum = 0.0;
    for (int k = 0; k < 9; ++k)
        sum += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(sum);
}

Vec3 atom3(std::span<const double> xyz, std::int64_t k)
{
    // The bound is on the last coordinate, 3 * k: a list of 6 numbers accepts k = 1 and 2 and
    // stops the run at 3.
    if (k < 1 || 3 * k > static_cast<std::int64_t>(xyz.size()))
        fatalerr(1, "atom3", "atom number outside the coordinate list", k, static_cast<std::int64_t>(xyz.size()) / 3);
    const std::size_t at = static_cast<std::size_t>(3 * (k - 1));
    return {xyz[at], xyz[at + 1], xyz[at + 2]};
}

void setatom3(std::span<double> xyz, std::int64_t k, const Vec3& r)
{
    if (k < 1 || 3 * k > static_cast<std::int64_t>(xyz.size()))
        fatalerr(1, "setatom3", "atom number outside the coordinate list", k, static_cast<std::int64_t>(xyz.size()) / 3);
    const std::size_t at = static_cast<std::size_t>(3 * (k - 1));
    xyz[at] = r[0];
    xyz[at + 1] = r[1];
    xyz[at + 2] = r[2];
}

Vec3 FrameChange::point(const Vec3& old) const
{
    return apply3(rotation, {old[0] - origin[0], old[1] - origin[1], old[2] - origin[2]});
}

Vec3 FrameChange::vector(const Vec3& old) const
{
    return apply3(rotation, old);
}

// Uses the transpose as the inverse, which holds only while rotation is orthogonal. With two unit
// rotations and origins (1, 0, 0) and (2, 0, 0), the combined origin is (3, 0, 0). The rotations
// multiply with the later one on the left.
FrameChange FrameChange::then(const FrameChange& next) const
{
    // R2 (R1 (x - o1) - o2) = R2 R1 (x - (o1 + R1^T o2))
    const Vec3 back = apply3(transpose3(rotation), next.origin);
    FrameChange both;
    both.origin = {origin[0] + back[0], origin[1] + back[1], origin[2] + back[2]};
    both.rotation = matmul3(next.rotation, rotation);
    return both;
}

} // namespace zam
