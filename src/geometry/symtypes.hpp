// Small fixed-size algebra shared by the symmetry code: 3-vectors, 3 x 3
// matrices stored column by column (the layout of the symmetry operations in
// <job>.sym), and the frame change that every orientation routine reports so
// that its caller can carry dummy centres and the external field along.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// Title of every warning of the symmetry code.
inline constexpr std::string_view symmetry_warning = "**WARNING** in SYMMETRY module";

using Vec3 = std::array<double, 3>;
// Element (i, j), 1-based, at (j - 1) * 3 + i - 1.
using Mat3 = std::array<double, 9>;

inline constexpr Mat3 unit_mat3 = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};

inline double dot(const Vec3& a, const Vec3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Mat3 matmul3(const Mat3& a, const Mat3& b);
Mat3 transpose3(const Mat3& a);
Vec3 apply3(const Mat3& m, const Vec3& v);
// The matrix whose rows are x, y and z.
Mat3 rows3(const Vec3& x, const Vec3& y, const Vec3& z);
// Frobenius norm of a - b.
double matdist3(const Mat3& a, const Mat3& b);

// Position k (1-based) of a 3 x natoms coordinate list, and its update.
Vec3 atom3(std::span<const double> xyz, std::int64_t k);
void setatom3(std::span<double> xyz, std::int64_t k, const Vec3& r);

// A rigid change of frame: new = rotation * (old - origin). Every routine
// that moves a molecule into a new frame returns one, because centres it
// does not see (uncharged dummies) and vectors that live in the molecule's
// frame (the external field) must follow the atoms exactly.
struct FrameChange {
    Vec3 origin{0.0, 0.0, 0.0};
    Mat3 rotation = unit_mat3;

    Vec3 point(const Vec3& old) const;  // a centre
    Vec3 vector(const Vec3& old) const; // a free vector: rotated only
    // This change followed by `next`.
    FrameChange then(const FrameChange& next) const;
};

} // namespace zam
