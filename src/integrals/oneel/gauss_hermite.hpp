// One-dimensional Gauss-Hermite integrals: the building blocks of every
// one-electron integral over Cartesian Gaussian primitives.
//
// For two primitives of exponents a and b at A and B (one direction), the
// product exp(-a(x-A)^2) exp(-b(x-B)^2) is a Gaussian of exponent a + b at
// P = (aA + bB)/(a + b) times exp(-ab(A-B)^2/(a+b)). The routines here never
// include that exponential, nor the factor 1/sqrt(a+b) of the change of
// variable: the caller folds both, for all three directions, into the scalar
// factor it passes.
//
// Shells are described by their angular class: 1 s, 2 p, 3 sp, 4 d, 5 f,
// 6 g, 7 h, 8 i. Blocks of a shell pair are flat arrays with the second
// shell's component fastest: component c1 of the first and c2 of the second
// (from 0) at c1 * N2 + c2. One-dimensional tables for highest powers i and
// j hold the value for powers i', j' at i' * (j + 1) + j'.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zam {

using Vec3 = std::array<double, 3>;
using Powers3 = std::array<std::int32_t, 3>;

// ---- Angular classes ----

inline constexpr std::int32_t max_class = 8;
inline constexpr std::int32_t max_class_power = 6;   // i shells
inline constexpr std::int32_t max_cart = 28;         // Cartesian components of an i shell

// Highest power l and number of Cartesian components of a class (1..8);
// a class outside 1..8 is fatal.
std::int32_t class_power(std::int32_t cls);
std::int32_t class_ncart(std::int32_t cls);

// The powers (lx, ly, lz) of the Cartesian components of a class, in the
// program's component order (d: xx yy zz xy xz yz; f and higher: descending
// power of x, then of y; sp: s, x, y, z).
std::span<const std::array<std::int8_t, 3>> cart_powers(std::int32_t cls);

// ---- Gauss-Hermite rules ----

// `hermqd`: abscissas and weights of the n-point rules (n = 1..10) for the
// weight exp(-t^2). Position 0 is unused; the n-point rule occupies
// positions hermqd_start[n-1] + 1 .. hermqd_start[n], abscissas ascending.
inline constexpr std::int32_t hermqd_max_points = 10;
inline constexpr std::array<std::int32_t, 11> hermqd_start{0, 1, 3, 6, 10, 15, 21, 28, 36, 45, 55};

struct HermQd {
    std::array<double, 56> abscissa{};
    std::array<double, 56> weight{};
};

const HermQd& hermqd();

// ---- One-dimensional tables ----

// Highest power on one centre that the fixed tables of this file hold: i
// shells with a second derivative (6 + 2).
inline constexpr std::int32_t max_table_power = 8;
// Highest i + j + k that a rule integrates exactly (the 10-point rule).
inline constexpr std::int32_t max_rule_degree = 2 * hermqd_max_points - 1;

// R(i', j') = sum_m w_m (x_m - A)^i' (x_m - B)^j' x_m^k over the rule with
// (i + j + k)/2 + 1 points, x_m = P + t_m / sqrt(a + b), for i' = 0..i and
// j' = 0..j (a negative i or j still gives the row or column of power 0).
// The operator power x^k is taken about the origin. A degree beyond the
// largest rule, or R shorter than the table, is fatal.
void gherm1d(std::int32_t i, std::int32_t j, std::int32_t k, double a, double b, double A, double B,
             std::span<double> R);

// Block of one primitive pair over classes c1 and c2:
//   out(c1, c2) = f Tx(lx1 + o1x, lx2 + o2x) Ty(...) Tz(...)
// with the gherm1d tables of each direction for highest powers l(c) + o and
// operator power k of that direction. A component whose shifted power is
// negative in some direction gives zeros. Shifted highest powers above
// max_table_power, or a degree beyond the largest rule, are fatal.
void xyzfac(std::int32_t c1, std::int32_t c2, double a, double b, double f, const Vec3& A, const Vec3& B,
            const Powers3& o1, const Powers3& o2, const Powers3& k, std::span<double> out);

// The same block for explicit component lists: p1 (n1 components) and p2
// (n2 components) hold the powers, i1 and i2 the highest shifted power of
// each direction on each centre (they size the tables), tx, ty, tz are the
// caller's table arrays. Too short arrays or out-of-range powers are fatal.
void gherm3d(std::span<const Powers3> p1, std::span<const Powers3> p2, const Powers3& o1, const Powers3& o2,
             const Powers3& k, double a, double b, const Vec3& A, const Vec3& B, const Powers3& i1,
             const Powers3& i2, double f, std::span<double> tx, std::span<double> ty, std::span<double> tz,
             std::span<double> out);

// ---- Factors per Rys root ----

// Highest number of Rys roots the shared factors hold: the largest rule of
// the root routines; the second derivatives of i-shell potentials need 8.
inline constexpr std::int32_t xyz_max_roots = 9;
inline constexpr std::int32_t xyz_dim = max_table_power + 1;

// `xyzint`: x, y and z factors per root. Element (b, a, r) holds the factor
// for power a on the first centre and power b on the second centre at root
// r (all from 0), power b fastest. The potential integrals, the gradient and
// the NMR code fill it; xyzsum reads it.
struct XyzInt {
    static constexpr std::int64_t size = std::int64_t(xyz_dim) * xyz_dim * xyz_max_roots;
    std::array<double, size> x{};
    std::array<double, size> y{};
    std::array<double, size> z{};

    static constexpr std::int64_t at(std::int32_t b, std::int32_t a, std::int32_t r)
    {
        return b + std::int64_t(xyz_dim) * (a + std::int64_t(xyz_dim) * r);
    }
};

XyzInt& xyzint();

// out(c1, c2) = sum over the roots r of X(lx2, lx1, r) Y(ly2, ly1, r)
// Z(lz2, lz1, r), the root count taken from oneqp(). A count outside
// 1..xyz_max_roots is fatal.
void xyzsum(std::int32_t c1, std::int32_t c2, std::span<double> out);

} // namespace zam
