// The eight Cartesian-to-spherical transformations. The combinations below
// are harmonic polynomials that span the real solid harmonics of each
// degree; for f, g and h they are this program's own sets (not the standard
// real solid harmonics), chosen so that each is a short sum of Cartesian
// components. Their factors give every function of a set the norm
// K_l (pi/2a)^(3/2)/(4a)^l times the factor squared, K = 1, 40, 256, 1024;
// the primitive normalisation of spherical shells then makes each of unit
// norm. The factors are kept at the digits the basis normalisation was made
// with.
#include "integrals/oneel/spherical.hpp"

#include "core/errors.hpp"
#include "core/vectors.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace zam {

namespace {

using i64 = std::int64_t;

// Strided access: component k of the input is in[k * in_step], output m
// goes to out[m * out_step].
struct ShellD {
    static constexpr i64 ncart = 6;
    static constexpr i64 nsph = 5;
    static void apply(const double* in, i64 is, double* out, i64 os)
    {
        // Taking the norm of a mixed product such as xy as 1, 2zz - xx - yy has norm 12 and xx -
        // yy has norm 4, hence the factors 1/sqrt 12 and 1/2.
        constexpr double c1 = 0.2886751345948129; // 1/(2 sqrt 3)
        const double xx = in[0], yy = in[is], zz = in[2 * is];
        out[0] = c1 * (2.0 * zz - xx - yy);
        out[os] = 0.5 * (xx - yy);
        out[2 * os] = in[3 * is];
        out[3 * os] = in[4 * is];
        out[4 * os] = in[5 * is];
    }
};

struct ShellF {
    static constexpr i64 ncart = 10;
    static constexpr i64 nsph = 7;
    // Each sum is harmonic: the Laplacian of 4xxy - yyy - yzz is 8y - 6y - 2y = 0. The functions
    // are not all orthogonal: for a common centre and exponent, out[0] and out[5 * os] overlap by
    // -10/40 = -1/4. Code that assumes an orthonormal set within a shell would fail here.
    static void apply(const double* in, i64 is, double* out, i64 os)
    {
        // With the norm of xyz taken as 1, each of the six sums above it has norm 40, so xyz needs
        // sqrt 40 to match them.
        constexpr double c7 = 6.32455532033676; // sqrt 40
        const double xxx = in[0], xxy = in[is], xxz = in[2 * is], xyy = in[3 * is], xyz = in[4 * is];
        const double xzz = in[5 * is], yyy = in[6 * is], yyz = in[7 * is], yzz = in[8 * is], zzz = in[9 * is];
        out[0] = 4.0 * xxy - yyy - yzz;
        out[os] = 4.0 * xxz - yyz - zzz;
        out[2 * os] = 4.0 * xyy - xxx - xzz;
        out[3 * os] = 4.0 * yyz - xxz - zzz;
        out[4 * os] = 4.0 * xzz - xxx - xyy;
        out[5 * os] = 4.0 * yzz - xxy - yyy;
        out[6 * os] = c7 * xyz;
    }
};

struct ShellG {
    static constexpr i64 ncart = 15;
    static constexpr i64 nsph = 9;
    static void apply(const double* in, i64 is, double* out, i64 os)
    {
        // In units where the second moment of each coordinate is 1, xxxx + yyyy - 6xxyy has norm
        // 192, and 192 * 4/3 = 256.
        constexpr double a = 1.15470053837925; // 2/sqrt 3
        // In the same units xxxy - 3xyzz has norm 24, and 24 * 32/3 = 256, so both families end
        // with equal norms.
        constexpr double b = 3.2659863237109;  // 4 sqrt(2/3)
        const double xxxx = in[0], xxxy = in[is], xxxz = in[2 * is], xxyy = in[3 * is], xxyz = in[4 * is];
        const double xxzz = in[5 * is], xyyy = in[6 * is], xyyz = in[7 * is], xyzz = in[8 * is];
        const double xzzz = in[9 * is], yyyy = in[10 * is], yyyz = in[11 * is], yyzz = in[12 * is];
        const double yzzz = in[13 * is], zzzz = in[14 * is];
        out[0] = a * (xxxx + yyyy - 6.0 * xxyy);
        out[os] = a * (xxxx + zzzz - 6.0 * xxzz);
        out[2 * os] = a * (yyyy + zzzz - 6.0 * yyzz);
        out[3 * os] = b * (xxxy - 3.0 * xyzz);
        out[4 * os] = b * (xyyy - 3.0 * xyzz);
        out[5 * os] = b * (xxxz - 3.0 * xyyz);
        out[6 * os] = b * (xzzz - 3.0 * xyyz);
        out[7 * os] = b * (yyyz - 3.0 * xxyz);
        out[8 * os] = b * (yzzz - 3.0 * xxyz);
    }
};

struct ShellH {
    static constexpr i64 ncart = 21;
    static constexpr i64 nsph = 11;
    static void apply(const double* in, i64 is, double* out, i64 os)
    {
        // The four factors bring four kinds of sum to the common norm 1024. In units of unit
        // second moments the raw norms are 1920, 192, 12 and 36 for a, b, c and d; for example
        // 1920 * 8/15 = 1024 and 36 * 256/9 = 1024. Changing a combination therefore means
        // recomputing its factor.
        constexpr double a = 0.730296743340221;  // sqrt(8/15)
        constexpr double b = 2.3094010767585;    // 4/sqrt 3
        constexpr double c = 9.23760430703401;   // 16/sqrt 3
        constexpr double d = 5.333333333333333;  // 16/3
        const double xxxxx = in[0], xxxxy = in[is], xxxxz = in[2 * is], xxxyy = in[3 * is];
        const double xxxyz = in[4 * is], xxxzz = in[5 * is], xxyyy = in[6 * is], xxyyz = in[7 * is];
        const double xxyzz = in[8 * is], xxzzz = in[9 * is], xyyyy = in[10 * is], xyyyz = in[11 * is];
        const double xyyzz = in[12 * is], xyzzz = in[13 * is], xzzzz = in[14 * is], yyyyy = in[15 * is];
        const double yyyyz = in[16 * is], yyyzz = in[17 * is], yyzzz = in[18 * is], yzzzz = in[19 * is];
        const double zzzzz = in[20 * is];
        out[0] = a * (xxxxx - 10.0 * xxxyy + 5.0 * xyyyy);
        out[os] = a * (xxxxx - 10.0 * xxxzz + 5.0 * xzzzz);
        out[2 * os] = a * (yyyyy - 10.0 * xxyyy + 5.0 * xxxxy);
        out[3 * os] = a * (yyyyy - 10.0 * yyyzz + 5.0 * yzzzz);
        out[4 * os] = a * (zzzzz - 10.0 * xxzzz + 5.0 * xxxxz);
        out[5 * os] = a * (zzzzz - 10.0 * yyzzz + 5.0 * yyyyz);
        out[6 * os] = b * (xxxxz + yyyyz - 6.0 * xxyyz);
        out[7 * os] = b * (xxxxy + yzzzz - 6.0 * xxyzz);
        out[8 * os] = b * (xyyyy + xzzzz - 6.0 * xyyzz);
        out[9 * os] = c * (xxxyz - xyyyz);
        out[10 * os] = d * (xxxyz + xyyyz - 2.0 * xyzzz);
    }
};

// Returns false when there is nothing to transform, so callers leave both areas untouched.
// Otherwise the lengths are checked before the end pointers are formed, which keeps those pointers
// within their areas.
template <class Shell>
bool check_areas(std::span<double> work, std::span<double> array, i64 n, std::string_view label)
{
    if (n <= 0)
        return false;
    if (static_cast<i64>(array.size()) < n * Shell::ncart)
        fatalerr(1, label, "array too short, length and values needed", static_cast<i64>(array.size()),
                 n * Shell::ncart);
    if (static_cast<i64>(work.size()) < n * Shell::nsph)
        fatalerr(1, label, "work area too short, length and values needed", static_cast<i64>(work.size()),
                 n * Shell::nsph);
    // The result is built in the work area while the array is still being
    // read, so the two must not share memory.
    const std::less<const double*> before;
    const double* work_end = work.data() + n * Shell::nsph;
    const double* array_end = array.data() + n * Shell::ncart;
    // Two half-open ranges overlap when each starts before the other ends, so areas that merely
    // touch are accepted. std::less is used because the built-in comparison gives no specified
    // order for pointers into unrelated arrays.
    if (before(work.data(), array_end) && before(array.data(), work_end))
        fatalerr(1, label, "work area overlaps the array", n, 0);
    return true;
}

// Transforms the index that runs fastest: the array is n groups of ncart adjacent values and
// becomes n groups of nsph. The groups close up, so for d shells group 1 is read from element 6
// and written at element 5.
template <class Shell>
void first_index(std::span<double> work, std::span<double> array, i64 n, std::string_view label)
{
    if (!check_areas<Shell>(work, array, n, label))
        return;
    const double* in = array.data();
    double* out = work.data();
    for (i64 group = 0; group < n; ++group)
        Shell::apply(in + group * Shell::ncart, 1, out + group * Shell::nsph, 1);
    // Only the first n * nsph values are replaced. With two d groups, elements 0 to 9 hold the
    // result and 10 and 11 keep old Cartesian values that must not be read as output.
    copyvec(work, array, n * Shell::nsph);
}

// Transforms the slow index: the array is ncart rows of n values and becomes nsph rows of n. With
// n = 3, column 1 reads elements 1, 4, 7 and so on, and writes with the same stride of 3, so the
// fast index keeps its place.
template <class Shell>
void second_index(std::span<double> work, std::span<double> array, i64 n, std::string_view label)
{
    if (!check_areas<Shell>(work, array, n, label))
        return;
    const double* in = array.data();
    double* out = work.data();
    for (i64 row = 0; row < n; ++row)
        Shell::apply(in + row, n, out + row, n);
    copyvec(work, array, n * Shell::nsph);
}

} // namespace

// In these wrappers n is the length of the index that is not transformed, and work needs n * nsph
// values. The result replaces the array's contents, and the label names the routine in a fatal
// message.
void sph_d1(std::span<double> work, std::span<double> array, i64 n) { first_index<ShellD>(work, array, n, "sph_d1"); }
void sph_d2(std::span<double> work, std::span<double> array, i64 n) { second_index<ShellD>(work, array, n, "sph_d2"); }
void sph_f1(std::span<double> work, std::span<double> array, i64 n) { first_index<ShellF>(work, array, n, "sph_f1"); }
void sph_f2(std::span<double> work, std::span<double> array, i64 n) { second_index<ShellF>(work, array, n, "sph_f2"); }
void sph_g1(std::span<double> work, std::span<double> array, i64 n) { first_index<ShellG>(work, array, n, "sph_g1"); }
void sph_g2(std::span<double> work, std::span<double> array, i64 n) { second_index<ShellG>(work, array, n, "sph_g2"); }
void sph_h1(std::span<double> work, std::span<double> array, i64 n) { first_index<ShellH>(work, array, n, "sph_h1"); }
void sph_h2(std::span<double> work, std::span<double> array, i64 n) { second_index<ShellH>(work, array, n, "sph_h2"); }

// The two routines of a pair serve the two indices of a block, and n must follow the current size
// of the other index. A d-d block of 36 values goes through sph_d1 with n = 6 to 30 values, then
// through sph_d2 with n = 5 to 25.
SphPair sph_routines(std::int32_t type)
{
    switch (type) {
    case 4:
        return {sph_d1, sph_d2};
    case 6:
        return {sph_f1, sph_f2};
    case 11:
        return {sph_g1, sph_g2};
    case 12:
        return {sph_h1, sph_h2};
    default:
        // Types without a transformation get a value-initialised pair that names none of these
        // routines, so the type has to be tested before a routine is called.
        return {};
    }
}

} // namespace zam
