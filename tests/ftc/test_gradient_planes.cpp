// The three plane drivers of the FTC gradient (smooth stage, sharp-function
// derivatives, partner derivatives) on a toy grid against brute-force sums
// over its points: every function evaluated in closed form at each point,
// the boxes, disc clips, pair rectangles and edge windows applied point by
// point. Six shells on three atoms: a contracted s, a contracted sp of
// class 2, a spherical d, a sharp p, a p, and an s on the sharp shell's
// atom whose z range meets the d's in one column (that pair adds nothing)
// and reaches past the sharp shell's outer box. The density is not
// symmetric, so that a transposed read shows.
#include "ftc/gradient.hpp"

#include "core/pool.hpp"
#include "ftc/factor_tables.hpp"
#include "ftc/sharp_setup.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using Vec3 = std::array<double, 3>;

struct ToyShell {
    std::int32_t type;
    std::int32_t atom;
    std::int32_t cls;
    std::vector<std::array<double, 3>> prims; // exponent, coefficient, p coefficient (sp)
    std::array<std::int32_t, 6> box;
};

constexpr std::array<Vec3, 3> atoms{{{0.23, -0.41, 0.37}, {-0.52, 0.61, -0.18}, {0.1, 0.05, -0.2}}};
constexpr std::array<std::int32_t, 5> ncomp{0, 1, 3, 4, 5};

const std::vector<ToyShell> shells{
    {1, 1, 1, {{1.3, 0.6, 0.0}, {0.4, 0.5, 0.0}}, {3, 13, 2, 12, 2, 11}},
    {3, 1, 2, {{0.9, 0.3, 0.7}, {0.35, 0.5, 0.4}}, {4, 12, 3, 11, 3, 10}},
    {4, 2, 1, {{0.8, 0.9, 0.0}}, {5, 11, 4, 12, 2, 9}},
    {2, 3, 3, {{6.0, 1.1, 0.0}}, {7, 9, 6, 8, 5, 7}},
    {2, 2, 1, {{0.6, 0.8, 0.0}}, {2, 14, 3, 13, 4, 12}},
    {1, 3, 1, {{0.5, 0.7, 0.0}}, {2, 14, 1, 4, 9, 13}},
};

// Component m (from 1) of a shell type at offset d from the centre: the
// polynomial and its gradient with respect to the point.
std::array<double, 4> polynomial(std::int32_t type, std::int32_t m, const Vec3& d)
{
    const auto [x, y, z] = d;
    if (type == 1 || (type == 3 && m == 1))
        return {1.0, 0.0, 0.0, 0.0};
    if (type == 2 || type == 3) {
        const std::size_t c = std::size_t(type == 2 ? m - 1 : m - 2);
        std::array<double, 4> r{d[c], 0.0, 0.0, 0.0};
        r[c + 1] = 1.0;
        return r;
    }
    const double s12 = std::sqrt(12.0);
    switch (m) {
    case 1: return {(2 * z * z - x * x - y * y) / s12, -2 * x / s12, -2 * y / s12, 4 * z / s12};
    case 2: return {0.5 * (x * x - y * y), x, -y, 0.0};
    case 3: return {x * y, y, x, 0.0};
    case 4: return {x * z, z, 0.0, x};
    default: return {y * z, 0.0, z, y};
    }
}

// Function m of shell s at r: its value and the three derivatives with
// respect to its centre.
std::array<double, 4> function_at(std::size_t s, std::int32_t m, const Vec3& r)
{
    const ToyShell& sh = shells[s];
    const Vec3& a = atoms[std::size_t(sh.atom - 1)];
    const Vec3 d{r[0] - a[0], r[1] - a[1], r[2] - a[2]};
    const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const std::array<double, 4> p = polynomial(sh.type, m, d);
    std::array<double, 4> out{};
    for (const auto& [alpha, cs, cp] : sh.prims) {
        const double c = sh.type == 3 && m > 1 ? cp : cs;
        const double g = std::pow(2.0 * alpha / std::numbers::pi, 0.75) * c * std::exp(-alpha * d2);
        out[0] += g * p[0];
        for (std::size_t k = 0; k < 3; ++k)
            out[k + 1] += g * (2.0 * alpha * d[k] * p[0] - p[k + 1]);
    }
    return out;
}

// The edge window of width w at index i against [lo, hi].
double window(double w, std::int32_t lo, std::int32_t hi, std::int32_t i)
{
    const double t = double(i < lo ? lo - i : (i > hi ? i - hi : 0)) / w;
    return t >= 1.0 ? 0.0 : 1.0 - 15.0 * std::pow(t, 4) + 24.0 * std::pow(t, 5) - 10.0 * std::pow(t, 6);
}

struct Range {
    std::int32_t lo = 0, hi = -1;
    bool has(std::int32_t i) const { return i >= lo && i <= hi; }
    Range cut(Range o) const { return {std::max(lo, o.lo), std::min(hi, o.hi)}; }
};

class ToyGrid : public testing::Test {
protected:
    static constexpr std::int32_t nx = 15, ny = 14, nz = 13, ncf = 17;
    static constexpr double rho = 2.0, xmin = -3.4, ymin = -3.2, zmin = -2.9, w = 3.0;
    static constexpr std::int32_t sharp = 4; // the sharp shell, sharp shell 1 of the list

    void SetUp() override
    {
        zam::allocmem(200000);
        zam::sharp_window().words = {w, -10.0 / std::pow(w, 6), 24.0 / std::pow(w, 5), -15.0 / std::pow(w, 4),
                                     -10.0 / std::pow(w, 6), 36.0 / std::pow(w, 5), -45.0 / std::pow(w, 4),
                                     20.0 / std::pow(w, 3)};
        std::int32_t prim = 0, fn = 0;
        for (std::size_t s = 0; s < shells.size(); ++s) {
            const ToyShell& sh = shells[s];
            const std::size_t at = 12 * s;
            inx[at] = prim;
            inx[at + 1] = sh.atom;
            inx[at + 10] = fn;
            fn += ncomp[std::size_t(sh.type)];
            first.push_back(inx[at + 10] + 1);
            for (const auto& [alpha, cs, cp] : sh.prims) {
                const std::size_t q = 13 * std::size_t(prim++);
                basdat[q] = alpha;
                basdat[q + 1] = cs;
                basdat[q + 2] = cp;
                for (std::size_t k = 0; k < 3; ++k)
                    basdat[q + 10 + k] = atoms[std::size_t(sh.atom - 1)][k];
            }
            inx[at + 4] = prim;
            inx[at + 9] = fn;
            inx[at + 11] = sh.type;
            cls.push_back(sh.cls);
            for (const std::int32_t b : sh.box)
                boxes.push_back(b);
            if (sh.cls != 3)
                smooth.push_back(std::int32_t(s + 1));
        }
        EXPECT_EQ(fn, ncf);
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> u(-0.5, 0.5);
        for (double& d : dens)
            d = u(rng);
        for (double& v : pot)
            v = u(rng);

        st.boxes = view(boxes);
        st.ftcclass = view(cls);
        st.inx = zam::InxTable(view(inx));
        st.basdat = zam::BasdatTable(basdat);
        st.dens = dens;
        st.ncf = ncf;
        zam::make_factor_tables(tables, std::int32_t(smooth.size()), view(smooth), st.inx, st.basdat, st.boxes, ymin,
                                zmin, rho);
        st.tables = tables.view;
        st.rho = rho;
        st.ymin = ymin;
        st.zmin = zmin;
        st.ny = ny;
        st.nz = nz;
        st.partner = view(partners);
        st.ldp = std::int32_t(partners.size());
        st.npart = view(count);
        st.inbox = view(inner);
        st.outbox = view(outer);
    }

    static zam::I4View view(std::vector<std::int32_t>& v)
    {
        return zam::I4View(reinterpret_cast<std::byte*>(v.data()), std::int64_t(v.size()));
    }

    Vec3 point(std::int32_t ix, std::int32_t j, std::int32_t k) const
    {
        return {xmin + (ix - 1) / rho, ymin + (j - 1) / rho, zmin + (k - 1) / rho};
    }
    double density(std::int32_t nu, std::int32_t mu) const { return dens[std::size_t((mu - 1) * ncf + nu - 1)]; }
    double potential(std::int32_t ix, std::int32_t j, std::int32_t k) const
    {
        return pot[std::size_t((ix - 1) * ny * nz + (j - 1) * nz + k - 1)];
    }
    std::span<const double> plane(std::int32_t ix) const
    {
        return std::span<const double>(pot).subspan(std::size_t((ix - 1) * ny * nz), std::size_t(ny * nz));
    }
    // The rows of shell s (from 1) on plane ix after the disc clip.
    Range rows(std::int32_t s, std::int32_t ix) const
    {
        const auto& b = shells[std::size_t(s - 1)].box;
        Range r{b[2], b[3]};
        zam::sphere_row_clip(r.lo, r.hi, b[0], ix);
        return r;
    }
    // sum_nu D(nu, mu) phi_nu (value and centre derivatives) of shell s at r.
    std::array<double, 4> weighted(std::int32_t s, std::int32_t mu, const Vec3& r) const
    {
        std::array<double, 4> sum{};
        for (std::int32_t m = 1; m <= ncomp[std::size_t(shells[std::size_t(s - 1)].type)]; ++m) {
            const std::array<double, 4> f = function_at(std::size_t(s - 1), m, r);
            for (std::size_t c = 0; c < 4; ++c)
                sum[c] += density(first[std::size_t(s - 1)] + m - 1, mu) * f[c];
        }
        return sum;
    }
    // The rectangle where partner u meets the sharp shell's outer box on
    // plane ix: empty unless it holds two rows and two columns.
    std::pair<Range, Range> partner_rect(std::int32_t u, std::int32_t ix) const
    {
        const auto& b = shells[std::size_t(u - 1)].box;
        if (cls[std::size_t(u - 1)] == 3 || ix < b[0] || ix > b[1])
            return {};
        const Range y = rows(u, ix).cut({outer[2], outer[3]});
        const Range z = Range{b[4], b[5]}.cut({outer[4], outer[5]});
        if (!(y.lo < y.hi && z.lo < z.hi))
            return {};
        return {y, z};
    }
    double edge(std::int32_t ix, std::int32_t j, std::int32_t k) const
    {
        return window(w, inner[0], inner[1], ix) * window(w, inner[2], inner[3], j) * window(w, inner[4], inner[5], k);
    }

    std::vector<std::int32_t> inx = std::vector<std::int32_t>(12 * shells.size(), 0);
    std::vector<double> basdat = std::vector<double>(13 * 8, 0.0);
    std::vector<std::int32_t> first, cls, boxes, smooth;
    std::vector<double> dens = std::vector<double>(ncf * ncf);
    std::vector<double> pot = std::vector<double>(nx * ny * nz);
    // The sharp shell's partners (itself among them), inner and outer box.
    std::vector<std::int32_t> partners{1, 2, 3, 4, 5, 6};
    std::vector<std::int32_t> count{6};
    std::vector<std::int32_t> inner{6, 9, 5, 9, 5, 8};
    std::vector<std::int32_t> outer{3, 12, 2, 12, 2, 11};
    zam::OwnedTables tables;
    zam::GradStage st;
};

void expect_forces(const std::array<std::vector<double>, 3>& got, const std::array<std::vector<double>, 3>& want)
{
    double largest = 0.0;
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t a = 0; a < got[c].size(); ++a) {
            EXPECT_NEAR(got[c][a], want[c][a], 1e-12 * std::max(1.0, std::abs(want[c][a]))) << "atom " << a + 1 << " axis " << c;
            largest = std::max(largest, std::abs(want[c][a]));
        }
    EXPECT_GT(largest, 1e-3);
}

// Smooth stage over every plane: sum over smooth shells P, their functions
// mu and the points of P's clipped box of dphi_mu/dA times V times the
// density-weighted smooth partners that share at least two rows and two
// columns with P on the plane; the sharp shell takes no part.
TEST_F(ToyGrid, SmoothStageIsTheBruteForceSum)
{
    std::array<std::vector<double>, 3> got{std::vector<double>(3, 0.0), std::vector<double>(3, 0.0),
                                           std::vector<double>(3, 0.0)};
    std::array<std::vector<double>, 3> want = got;
    std::vector<double> b1(3 * ny * nz, 7.0), btmp(3 * ny * nz, 7.0), b3(ny * nz, 7.0);
    for (std::int32_t ix = 1; ix <= nx; ++ix)
        zam::smooth_gradient_plane(st, ix, point(ix, 1, 1)[0], plane(ix), b1, btmp, b3, got[0], got[1], got[2]);

    for (std::int32_t ix = 1; ix <= nx; ++ix)
        for (std::int32_t p = 1; p <= std::int32_t(shells.size()); ++p) {
            const ToyShell& sp = shells[std::size_t(p - 1)];
            if (sp.cls == 3 || ix < sp.box[0] || ix > sp.box[1])
                continue;
            const Range yp = rows(p, ix).cut({1, ny});
            const Range zp{sp.box[4], sp.box[5]};
            for (std::int32_t m = 1; m <= ncomp[std::size_t(sp.type)]; ++m) {
                const std::int32_t mu = first[std::size_t(p - 1)] + m - 1;
                for (std::int32_t j = yp.lo; j <= yp.hi; ++j)
                    for (std::int32_t k = zp.lo; k <= zp.hi; ++k) {
                        const Vec3 r = point(ix, j, k);
                        double partners_sum = 0.0;
                        for (std::int32_t q = 1; q <= std::int32_t(shells.size()); ++q) {
                            const ToyShell& sq = shells[std::size_t(q - 1)];
                            if (sq.cls == 3 || ix < sq.box[0] || ix > sq.box[1])
                                continue;
                            const Range y = rows(q, ix).cut(yp);
                            const Range z = zp.cut({sq.box[4], sq.box[5]});
                            if (y.lo < y.hi && z.lo < z.hi && y.has(j) && z.has(k))
                                partners_sum += weighted(q, mu, r)[0];
                        }
                        const std::array<double, 4> f = function_at(std::size_t(p - 1), m, r);
                        for (std::size_t c = 0; c < 3; ++c)
                            want[c][std::size_t(sp.atom - 1)] += f[c + 1] * partners_sum * potential(ix, j, k);
                    }
            }
        }
    expect_forces(got, want);
}

// First mixed stage over every plane and sharp function: the partners'
// density-weighted values times k's edge window, on their rectangles with
// k's outer box, times V and the given derivative field over k's box.
TEST_F(ToyGrid, SharpDerivativeStageIsTheBruteForceSum)
{
    const std::array<std::int32_t, 6> kbox{outer[0], outer[1], outer[2], outer[3], outer[4], outer[5]};
    const std::int32_t nyb = kbox[3] - kbox[2] + 1;
    const std::int32_t nzb = kbox[5] - kbox[4] + 1;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> field(std::size_t(3 * nyb * nzb));
    std::vector<double> b(ny * nz, 7.0);
    const std::int32_t s1 = first[sharp - 1];
    for (std::int32_t mu = s1; mu < s1 + 3; ++mu) {
        Vec3 got{};
        Vec3 want{};
        for (std::int32_t ix = 1; ix <= nx; ++ix) {
            for (double& f : field)
                f = u(rng);
            zam::sharp_derivative_plane(st, 1, mu, ix, point(ix, 1, 1)[0], kbox, field, plane(ix), b, got);
            for (std::int32_t j = kbox[2]; j <= kbox[3]; ++j)
                for (std::int32_t k = kbox[4]; k <= kbox[5]; ++k) {
                    double values = 0.0;
                    for (const std::int32_t l : partners) {
                        const auto [y, z] = partner_rect(l, ix);
                        if (y.has(j) && z.has(k))
                            values += weighted(l, mu, point(ix, j, k))[0];
                    }
                    const double t = values * edge(ix, j, k) * potential(ix, j, k);
                    for (std::size_t c = 0; c < 3; ++c)
                        want[c] += t * field[std::size_t(3 * ((j - kbox[2]) * nzb + k - kbox[4])) + c];
                }
        }
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(got[c], want[c], 1e-12 * std::max(1.0, std::abs(want[c]))) << mu << " " << c;
        EXPECT_GT(std::abs(want[0]), 1e-3);
    }
    // A plane outside the outer box adds nothing.
    Vec3 none{};
    zam::sharp_derivative_plane(st, 1, s1, outer[1] + 1, point(outer[1] + 1, 1, 1)[0], kbox, field,
                                plane(outer[1] + 1), b, none);
    EXPECT_EQ(none, (Vec3{}));
}

// Second mixed stage over every plane and sharp function: the stored
// values of the sharp function (record over its scale) times V times the
// windowed partners' centre derivatives, added at each partner's atom; a
// record scale of zero adds nothing.
TEST_F(ToyGrid, PartnerDerivativeStageIsTheBruteForceSum)
{
    const std::array<std::int32_t, 6> kbox{outer[0], outer[1], outer[2], outer[3], outer[4], outer[5]};
    const std::int32_t nyb = kbox[3] - kbox[2] + 1;
    const std::int32_t nzb = kbox[5] - kbox[4] + 1;
    std::mt19937_64 rng(9);
    std::uniform_int_distribution<std::int32_t> u(-2000000, 2000000);
    std::vector<std::int32_t> record(std::size_t(nyb * nzb));
    std::vector<double> g3(3 * ny * nz, 7.0);
    const double scale = 1.7e6;
    std::array<std::vector<double>, 3> got{std::vector<double>(3, 0.0), std::vector<double>(3, 0.0),
                                           std::vector<double>(3, 0.0)};
    std::array<std::vector<double>, 3> want = got;
    const std::int32_t s1 = first[sharp - 1];
    for (std::int32_t mu = s1; mu < s1 + 3; ++mu)
        for (std::int32_t ix = 1; ix <= nx; ++ix) {
            for (std::int32_t& r : record)
                r = u(rng);
            zam::partner_derivative_plane(st, 1, mu, ix, point(ix, 1, 1)[0], kbox, record, scale, plane(ix), g3,
                                          got[0], got[1], got[2]);
            for (const std::int32_t l : partners) {
                const auto [y, z] = partner_rect(l, ix);
                for (std::int32_t j = y.lo; j <= y.hi; ++j)
                    for (std::int32_t k = z.lo; k <= z.hi; ++k) {
                        const double phi = record[std::size_t((j - kbox[2]) * nzb + k - kbox[4])] / scale;
                        const std::array<double, 4> d = weighted(l, mu, point(ix, j, k));
                        for (std::size_t c = 0; c < 3; ++c)
                            want[c][std::size_t(shells[std::size_t(l - 1)].atom - 1)] +=
                                phi * potential(ix, j, k) * edge(ix, j, k) * d[c + 1];
                    }
            }
        }
    expect_forces(got, want);

    const std::array<std::vector<double>, 3> before = got;
    for (const double bad : {0.0, -1.0})
        zam::partner_derivative_plane(st, 1, s1, 8, point(8, 1, 1)[0], kbox, record, bad, plane(8), g3, got[0],
                                      got[1], got[2]);
    EXPECT_EQ(got, before);
}

} // namespace
