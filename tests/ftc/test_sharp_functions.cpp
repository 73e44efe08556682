// Sharp shells on their boxes: every component of every supported type at a
// band-limited exponent against the real-space function itself; a steep
// exponent on a coarse box against the Fourier series of the box summed
// term by term in long double (even and odd nz, nz = 1 and 2); the
// compressed records, the axis factors, and the inputs that are refused.
#include "ftc/sharp_functions.hpp"

#include "common/test_scratch.hpp"
#include "core/fatal_matcher.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

constexpr int unit = 51;
constexpr double pi = std::numbers::pi;

struct Primitive {
    double alpha;
    double c;
    double c2 = 0.0; // second coefficient (sp)
};

struct Box {
    std::int32_t nx, ny, nz;
    double h;
    std::array<double, 3> centre;
    double lx() const { return nx * h; }
    double ly() const { return ny * h; }
    double lz() const { return nz * h; }
};

struct Written {
    std::vector<double> scales;
    std::vector<std::vector<std::int32_t>> records; // one per x-plane
    std::int32_t offset = 0;
    // Decompressed value at box point (jx, jy, jz), from 0.
    double value(const Box& b, std::size_t jx, std::size_t jy, std::size_t jz, std::size_t first = 0) const
    {
        const double s = scales[first + jx];
        const std::int32_t q = records[first + jx][jz + std::size_t(b.nz) * jy];
        return s == 0.0 ? 0.0 : q / s;
    }
};

// Writes the given components of one shell (centre R) on the box and reads
// the records back.
Written write_shell(std::int32_t type, const std::vector<std::int32_t>& components,
                    const std::vector<Primitive>& prims, const std::array<double, 3>& r, const Box& b,
                    std::int64_t capacity = -1, std::filesystem::path dir = {})
{
    if (dir.empty())
        dir = zamtest::test_scratch_directory();
    // The transforms take their scratch from the work array.
    zam::allocmem(std::max<std::int64_t>(100000, 2 * std::int64_t(b.nx) * b.ny * b.nz + 1000));
    const std::string path = (dir / "shell.sharpgrd").string();
    zam::io::open_unit(unit, path, zam::io::Status::Replace, zam::io::Form::Unformatted);
    std::vector<double> table;
    for (const Primitive& p : prims)
        table.insert(table.end(), {p.alpha, p.c, r[0], r[1], r[2], p.c2});
    const std::int32_t nzh = b.nz / 2 + 1;
    std::vector<double> fx(std::size_t(b.nx)), fy(std::size_t(b.ny)), fz(std::size_t(b.nz));
    zam::gauss_kfactors(fx, fy, fz, b.nx, b.ny, b.nz, b.lx(), b.ly(), b.lz());
    const std::size_t n = std::size_t(b.nx) * std::size_t(b.ny);
    std::vector<double> recip(2 * std::size_t(nzh) * n), plane(2 * n), grid(n * std::size_t(b.nz));
    std::vector<std::int32_t> buffer(std::size_t(b.ny) * std::size_t(b.nz));
    std::vector<double> pz(std::size_t(b.nz) + 15), py(2 * std::size_t(b.ny) + 15), px(2 * std::size_t(b.nx) + 15);
    Written w;
    w.scales.resize(std::size_t(capacity >= 0 ? capacity : std::int64_t(components.size()) * b.nx));
    std::int64_t nscale = 0;
    const std::int32_t nprim = std::int32_t(prims.size());
    for (const std::int32_t comp : components) {
        w.offset = 0;
        zam::make_sharp_gridfunction(type, comp, b.nx, b.ny, b.nz, b.lx(), b.ly(), b.lz(), recip, unit, nprim,
                                     w.offset, table, b.centre[0], b.centre[1], b.centre[2], buffer, fx, fy, fz,
                                     plane, w.scales, nscale, nzh, grid, pz, py, px);
        EXPECT_EQ(w.offset, nprim);
    }
    EXPECT_EQ(nscale, std::int64_t(components.size()) * b.nx);
    zam::io::rewind_unit(unit);
    std::vector<std::byte> bytes;
    while (zam::io::read_record(unit, bytes)) {
        zam::io::RecordReader reader(bytes);
        w.records.push_back(reader.i4s(std::int64_t(buffer.size())));
        EXPECT_EQ(reader.remaining(), 0);
    }
    zam::io::close_unit(unit, true);
    return w;
}

// The angular factor of the real-space function, by type and component.
double angular(std::int32_t type, std::int32_t k, double x, double y, double z)
{
    const double r3 = std::sqrt(3.0);
    switch (type) {
    case 1:
        return 1.0;
    case 2:
        return std::array<double, 3>{x, y, z}[std::size_t(k - 1)];
    case 3:
        return std::array<double, 4>{1.0, x, y, z}[std::size_t(k - 1)];
    case 4:
        return std::array<double, 5>{(2 * z * z - x * x - y * y) / (2 * r3), (x * x - y * y) / 2, x * y, x * z,
                                     y * z}[std::size_t(k - 1)];
    case 5:
        return std::array<double, 6>{x * x, y * y, z * z, x * y, x * z, y * z}[std::size_t(k - 1)];
    default:
        return std::array<double, 7>{y * (4 * x * x - y * y - z * z), z * (4 * x * x - y * y - z * z),
                                     x * (4 * y * y - x * x - z * z), z * (4 * y * y - x * x - z * z),
                                     x * (4 * z * z - x * x - y * y), y * (4 * z * z - x * x - y * y),
                                     2 * std::sqrt(10.0) * x * y * z}[std::size_t(k - 1)];
    }
}

TEST(SharpFunctions, EveryComponentMatchesItsFunction)
{
    // Exponent 4 on an 8-bohr box at 10 points per bohr: the Gaussian is
    // band-limited on the box and its images are negligible, so the grid
    // holds the function itself. A two-primitive contraction, the centre off
    // the grid and off the box centre.
    const Box b{80, 80, 80, 0.1, {0.02, -0.03, 0.05}};
    const std::array<double, 3> r{0.137, -0.261, 0.312};
    const std::vector<Primitive> prims{{4.0, 0.7, -0.4}, {6.5, 0.35, 0.9}};
    const std::array<std::int32_t, 6> types{1, 2, 3, 4, 5, 6};
    const std::array<std::int32_t, 6> counts{1, 3, 4, 5, 6, 7};
    for (std::size_t t = 0; t < types.size(); ++t) {
        std::vector<std::int32_t> comps;
        for (std::int32_t k = 1; k <= counts[t]; ++k)
            comps.push_back(k);
        const Written w = write_shell(types[t], comps, prims, r, b);
        ASSERT_EQ(w.records.size(), comps.size() * std::size_t(b.nx));
        for (const std::int32_t k : comps) {
            SCOPED_TRACE(testing::Message() << "type " << types[t] << " component " << k);
            const std::size_t first = std::size_t(k - 1) * std::size_t(b.nx);
            double largest = 0.0;
            double worst = 0.0;
            for (std::size_t jx = 0; jx < std::size_t(b.nx); jx += 3)
                for (std::size_t jy = 0; jy < std::size_t(b.ny); jy += 2)
                    for (std::size_t jz = 0; jz < std::size_t(b.nz); ++jz) {
                        const double x = b.centre[0] - b.lx() / 2 + double(jx) * b.h - r[0];
                        const double y = b.centre[1] - b.ly() / 2 + double(jy) * b.h - r[1];
                        const double z = b.centre[2] - b.lz() / 2 + double(jz) * b.h - r[2];
                        double f = 0.0;
                        for (const Primitive& p : prims) {
                            const double c = types[t] == 3 && k > 1 ? p.c2 : p.c;
                            f += c * std::pow(2 * p.alpha / pi, 0.75) * std::exp(-p.alpha * (x * x + y * y + z * z));
                        }
                        f *= angular(types[t], k, x, y, z);
                        largest = std::max(largest, std::abs(f));
                        worst = std::max(worst, std::abs(w.value(b, jx, jy, jz, first) - f));
                    }
            EXPECT_GT(largest, 0.01);
            EXPECT_LT(worst, 1e-7 * largest);
        }
    }
}

// The centre derivatives of every component on a box where the grid holds
// the function itself (80 points over 8 bohr, exponents 4 and 6.5): minus
// the gradient of the real-space function, here as four-point differences
// of the function under a moved centre; s also against its closed form.
TEST(SharpFunctions, CentreDerivativesOfEveryComponent)
{
    const Box b{80, 80, 80, 0.1, {0.02, -0.03, 0.05}};
    const std::array<double, 3> r{0.137, -0.261, 0.312};
    const std::vector<Primitive> prims{{4.0, 0.7, -0.4}, {6.5, 0.35, 0.9}};
    std::vector<double> table;
    for (const Primitive& p : prims)
        table.insert(table.end(), {p.alpha, p.c, r[0], r[1], r[2], p.c2});
    zam::allocmem(4000000);
    std::vector<double> fx(80), fy(80), fz(80);
    zam::gauss_kfactors(fx, fy, fz, 80, 80, 80, b.lx(), b.ly(), b.lz());
    std::vector<double> field(3 * 80 * 80 * 80);
    const auto function = [&](std::int32_t type, std::int32_t k, const std::array<double, 3>& c, double x,
                              double y, double z) {
        x -= c[0];
        y -= c[1];
        z -= c[2];
        double f = 0.0;
        for (const Primitive& p : prims)
            f += (type == 3 && k > 1 ? p.c2 : p.c) * std::pow(2 * p.alpha / pi, 0.75) *
                 std::exp(-p.alpha * (x * x + y * y + z * z));
        return f * angular(type, k, x, y, z);
    };
    const std::array<std::int32_t, 6> counts{1, 3, 4, 5, 6, 7};
    for (std::int32_t type = 1; type <= 6; ++type)
        for (std::int32_t k = 1; k <= counts[std::size_t(type - 1)]; ++k) {
            SCOPED_TRACE(testing::Message() << "type " << type << " component " << k);
            zam::sharp_component_derivatives(type, k, 80, 80, 80, b.lx(), b.ly(), b.lz(), 2, 0, table, b.centre[0],
                                             b.centre[1], b.centre[2], fx, fy, fz, field);
            double largest = 0.0;
            double worst = 0.0;
            double closed = 0.0;
            const double d = 1e-3;
            for (std::size_t jx = 0; jx < 80; jx += 3)
                for (std::size_t jy = 0; jy < 80; jy += 2)
                    for (std::size_t jz = 0; jz < 80; ++jz) {
                        const double x = b.centre[0] - b.lx() / 2 + double(jx) * b.h;
                        const double y = b.centre[1] - b.ly() / 2 + double(jy) * b.h;
                        const double z = b.centre[2] - b.lz() / 2 + double(jz) * b.h;
                        for (std::size_t c = 0; c < 3; ++c) {
                            std::array<std::array<double, 3>, 4> moved{r, r, r, r};
                            moved[0][c] -= 2 * d;
                            moved[1][c] -= d;
                            moved[2][c] += d;
                            moved[3][c] += 2 * d;
                            const double want = (function(type, k, moved[0], x, y, z) -
                                                 8 * function(type, k, moved[1], x, y, z) +
                                                 8 * function(type, k, moved[2], x, y, z) -
                                                 function(type, k, moved[3], x, y, z)) /
                                                (12 * d);
                            const double got = field[c + 3 * (jz + 80 * (jy + 80 * jx))];
                            largest = std::max(largest, std::abs(want));
                            worst = std::max(worst, std::abs(got - want));
                            if (type == 1) {
                                // s in closed form: sum of 2 a (x_c - R_c) N c exp(-a |x - R|^2).
                                const std::array<double, 3> p{x - r[0], y - r[1], z - r[2]};
                                double exact = 0.0;
                                for (const Primitive& q : prims)
                                    exact += 2 * q.alpha * p[c] * q.c * std::pow(2 * q.alpha / pi, 0.75) *
                                             std::exp(-q.alpha * (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]));
                                closed = std::max(closed, std::abs(got - exact));
                            }
                        }
                    }
            EXPECT_GT(largest, 0.01);
            EXPECT_LT(worst, 1e-7 * largest);
            EXPECT_LT(closed, 1e-8 * largest);
        }
}

TEST(SharpFunctions, NormalisedSIntegratesToOne)
{
    const Box b{80, 80, 80, 0.1, {0.0, 0.0, 0.0}};
    const Written w = write_shell(1, {1}, {{4.0, 1.0}}, {0.031, -0.047, 0.013}, b);
    long double sum = 0.0L;
    for (std::size_t jx = 0; jx < 80; ++jx)
        for (std::size_t jy = 0; jy < 80; ++jy)
            for (std::size_t jz = 0; jz < 80; ++jz) {
                const double v = w.value(b, jx, jy, jz);
                sum += (long double)v * v;
            }
    EXPECT_NEAR(double(sum) * b.h * b.h * b.h, 1.0, 1e-8);
}

// Fourier transform (kernel exp(-iG.r)) of one primitive component centred
// at the origin, from the derivative rules of the Gaussian transform.
std::complex<long double> transform(std::int32_t type, std::int32_t k, long double a, long double c,
                                    long double gx, long double gy, long double gz)
{
    const long double pil = std::numbers::pi_v<long double>;
    const long double g2 = gx * gx + gy * gy + gz * gz;
    const long double base = c * std::pow(2 * a / pil, 0.75L) * std::pow(pil / a, 1.5L) * std::exp(-g2 / (4 * a));
    const std::complex<long double> i(0, 1);
    const std::array<long double, 3> g{gx, gy, gz};
    if (type == 1)
        return base;
    if (type == 2) // x e^{-ar^2} -> -i gx/(2a)
        return -i * g[std::size_t(k - 1)] / (2 * a) * base;
    if (type == 5 && k == 1) // x^2 e^{-ar^2} -> (2a - gx^2)/(4a^2)
        return (2 * a - gx * gx) / (4 * a * a) * base;
    if (type == 4 && k == 3) // xy -> -gx gy/(4a^2)
        return -gx * gy / (4 * a * a) * base;
    // f component 7: 2 sqrt(10) xyz -> 2 sqrt(10) i gx gy gz/(8a^3)
    return 2 * std::sqrt(10.0L) * i * gx * gy * gz / (8 * a * a * a) * base;
}

long double frequency(std::int32_t i, std::int32_t n)
{
    return i <= n / 2 ? i : i - n;
}

TEST(SharpFunctions, SteepExponentFollowsTheBoxFourierSeries)
{
    // Exponent 200 at 3.75 points per bohr is far from band-limited: the
    // grid must hold the truncated Fourier series of the box, with the z
    // frequencies 0..nz/2 taken as the real transform takes them.
    struct Comp {
        std::int32_t type, k;
    };
    const std::array<Comp, 5> comps{{{1, 1}, {2, 2}, {5, 1}, {4, 3}, {6, 7}}};
    const double h = 1.0 / 3.75;
    const std::array<double, 3> r{0.05, -0.11, 0.07};
    for (const std::int32_t nz : {4, 5, 1, 2})
        for (const Comp& cp : comps) {
            SCOPED_TRACE(testing::Message() << "nz " << nz << " type " << cp.type << " component " << cp.k);
            const Box b{6, 5, nz, h, {0.01, 0.02, -0.03}};
            const long double a = 200.0L;
            const long double c = 0.8L;
            const Written w = write_shell(cp.type, {cp.k}, {{200.0, 0.8}}, r, b);
            const long double lx = b.lx(), ly = b.ly(), lz = b.lz();
            const long double twopi = 2 * std::numbers::pi_v<long double>;
            // Centre relative to the box corner.
            const long double dx = r[0] - (b.centre[0] - b.lx() / 2);
            const long double dy = r[1] - (b.centre[1] - b.ly() / 2);
            const long double dz = r[2] - (b.centre[2] - b.lz() / 2);
            std::vector<long double> expected;
            long double largest = 0;
            for (std::int32_t jx = 0; jx < b.nx; ++jx)
                for (std::int32_t jy = 0; jy < b.ny; ++jy)
                    for (std::int32_t jz = 0; jz < nz; ++jz) {
                        long double v = 0;
                        for (std::int32_t mx = 0; mx < b.nx; ++mx)
                            for (std::int32_t my = 0; my < b.ny; ++my)
                                for (std::int32_t mz = 0; mz <= nz / 2; ++mz) {
                                    const long double gx = twopi * frequency(mx, b.nx) / lx;
                                    const long double gy = twopi * frequency(my, b.ny) / ly;
                                    const long double gz = twopi * mz / lz;
                                    const long double phase =
                                        gx * (jx * h - dx) + gy * (jy * h - dy) + gz * (jz * h - dz);
                                    const std::complex<long double> term =
                                        transform(cp.type, cp.k, a, c, gx, gy, gz) *
                                        std::complex<long double>(std::cos(phase), std::sin(phase));
                                    // Positive z frequencies stand for their negatives too,
                                    // except zero and the Nyquist term of even nz.
                                    const bool single = mz == 0 || (nz % 2 == 0 && mz == nz / 2);
                                    v += (single ? 1 : 2) * term.real();
                                }
                        v /= lx * ly * lz;
                        expected.push_back(v);
                        largest = std::max(largest, std::abs(v));
                    }
            std::size_t n = 0;
            for (std::size_t jx = 0; jx < std::size_t(b.nx); ++jx)
                for (std::size_t jy = 0; jy < std::size_t(b.ny); ++jy)
                    for (std::size_t jz = 0; jz < std::size_t(nz); ++jz, ++n)
                        EXPECT_NEAR(w.value(b, jx, jy, jz), double(expected[n]), 1e-9 * double(largest))
                            << jx << " " << jy << " " << jz;
        }
}

TEST(SharpFunctions, CompressedPlanes)
{
    // Every plane's largest magnitude maps to the largest 4-byte integer; a
    // zero shell gives zero planes with scale 0; the s component index is
    // not looked at.
    const Box b{12, 10, 9, 0.25, {0.0, 0.0, 0.0}};
    const Written w = write_shell(1, {1, 4}, {{3.0, -0.6}}, {0.1, 0.2, 0.3}, b);
    ASSERT_EQ(w.records.size(), 24u);
    for (std::size_t jx = 0; jx < 12; ++jx) {
        std::int32_t big = 0;
        for (const std::int32_t q : w.records[jx])
            big = std::max(big, q == INT32_MIN ? INT32_MAX : std::abs(q));
        EXPECT_GE(big, 2147483646);
        EXPECT_EQ(w.records[jx], w.records[jx + 12]);
        EXPECT_EQ(w.scales[jx], w.scales[jx + 12]);
    }
    const Written zero = write_shell(2, {1}, {{3.0, 0.0}}, {0.1, 0.2, 0.3}, b);
    for (std::size_t jx = 0; jx < 12; ++jx) {
        EXPECT_EQ(zero.scales[jx], 0.0);
        EXPECT_TRUE(std::ranges::all_of(zero.records[jx], [](std::int32_t q) { return q == 0; }));
    }
}

TEST(SharpFunctions, AxisFactorFrequencies)
{
    // exp(-g^2/4) with g = 2 pi m / L: L = 2 pi makes g = m.
    const double len = 2 * pi;
    std::vector<double> ex(1), ey(4), ez(5);
    zam::gauss_kfactors(ex, ey, ez, 1, 4, 5, len, len, len);
    const auto expect = [](const std::vector<double>& f, const std::vector<int>& m) {
        ASSERT_EQ(f.size(), m.size());
        for (std::size_t i = 0; i < f.size(); ++i)
            EXPECT_NEAR(f[i], std::exp(-0.25 * m[i] * m[i]), 1e-15) << i;
    };
    expect(ex, {0});
    expect(ey, {0, 1, 2, -1});
    expect(ez, {0, 1, 2, -2, -1});
}

using SharpFunctionsDeath = testing::Test;

TEST(SharpFunctionsDeath, RefusedShellsAndShortScaleBlock)
{
    // The directory is made here: a death-test child would make one of its
    // own that nobody removes.
    const std::filesystem::path dir = zamtest::test_scratch_directory();
    const Box b{4, 4, 4, 0.5, {0.0, 0.0, 0.0}};
    const std::string message = "only s,p,l,d,d6,f sharps right now !!!";
    struct Case {
        std::int32_t type, k;
    };
    for (const Case c : {Case{7, 1}, Case{8, 1}, Case{2, 4}, Case{3, 5}, Case{4, 6}, Case{5, 7}, Case{6, 8},
                         Case{2, 0}})
        EXPECT_FATAL(write_shell(c.type, {c.k}, {{3.0, 1.0}}, {0, 0, 0}, b, -1, dir), 1, "anal_sharp_ongrid_new3", message,
                     0, 0);
    // Two components need 8 scale factors; a block of 7 is refused before
    // the second one writes.
    EXPECT_FATAL(write_shell(2, {1, 2}, {{3.0, 1.0}}, {0, 0, 0}, b, 7, dir), 1, "make_sharp_gridfunction",
                 "plane scale factors exceed their block", 8, 7);
}

} // namespace
