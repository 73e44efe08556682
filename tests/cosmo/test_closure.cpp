// The closed cavity: seam segments along the intersection circle of two
// spheres, crevice segments where three meet, the pair areas and their
// distance derivatives, the sude records and file, and the failures.
#include "cosmo/cavity.hpp"

#include "common/test_scratch.hpp"
#include "common/test_text.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "cosmo/sphgrid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRsolv = 1.3 * 1.8897261254578281;

struct Grids {
    std::vector<double> full = std::vector<double>(3 * 92);
    std::vector<double> hydrogen = std::vector<double>(3 * 32);
    std::vector<double> basis = std::vector<double>(3 * 1082);
    Grids()
    {
        std::int32_t flag = 0;
        std::string message;
        zam::cosmo_sphgrid(92, full, flag, message);
        zam::cosmo_sphgrid(32, hydrogen, flag, message);
        zam::cosmo_grid1082(basis);
    }
};

struct Build {
    std::int32_t flag = 0;
    std::string message;
    zam::Cavity cavity;
    std::vector<double> xyz; // as perturbed by the construction
};

zam::CavitySettings closed_settings(std::int64_t maxnps = 4000)
{
    zam::CavitySettings s;
    s.maxnps = maxnps;
    s.rsolv = kRsolv;
    s.lcavit = 1;
    s.ampran = 0.0; // the closed forms below use the given positions
    return s;
}

std::filesystem::path sude_file()
{
    const std::filesystem::path file = zamtest::test_scratch_directory() / "job.cosmo_sude";
    zam::setchval("c_sude", file.string());
    return file;
}

Build build(std::vector<double> xyz, const std::vector<double>& radii, zam::CavitySettings settings,
            std::vector<std::int32_t> charges = {})
{
    static const Grids grids;
    std::vector<double> rext;
    for (double r : radii)
        rext.push_back(r + settings.rsolv);
    charges.resize(radii.size(), 6);
    Build b;
    b.flag = zam::consts(xyz, charges, rext, grids.full, grids.hydrogen, grids.basis, settings, b.cavity, b.message);
    b.xyz = xyz;
    return b;
}

double degrees(double radians) { return radians * 180.0 / kPi; }

std::vector<double> reals_of(const std::string& line)
{
    std::vector<double> out;
    for (const std::string& item : zam::io::split_list(line))
        out.push_back(zam::io::parse_real(item).value_or(-1.0));
    return out;
}

TEST(CosmoClosure, TwoSpheresGetOneSeamOfTwentyOneArcPoints)
{
    const std::filesystem::path file = sude_file();
    const double R1 = 3.0, R2 = 2.8, d = 3.0;
    const Build b = build({0, 0, 0, 0, 0, d}, {R1, R2}, closed_settings());
    ASSERT_EQ(b.flag, 0) << b.message;
    const zam::Cavity& c = b.cavity;
    // The whole circle is one free arc of 21 points; the triangles centred
    // on the odd points 3..19 belong to atom 2, those on the even points
    // 2..20 to atom 1, and the arc ends (points 1 and 21) have no height.
    ASSERT_EQ(c.nps - c.npsphe, 19);
    std::vector<double> azimuth;
    double by_owner[3] = {0, 0, 0};
    for (std::int64_t k = c.npsphe; k < c.nps; ++k) {
        const auto i = static_cast<std::size_t>(k);
        EXPECT_EQ(c.iatsp[i], k < c.npsphe + 9 ? 2 : 1) << k;
        EXPECT_EQ(c.nar[i], 0) << k;
        const std::size_t first = static_cast<std::size_t>(k < c.npsphe + 9 ? c.npsphe : c.npsphe + 9);
        EXPECT_NEAR(c.ar[i], c.ar[first], 1e-12) << k; // the seam is round
        by_owner[c.iatsp[i]] += c.ar[i];
        azimuth.push_back(degrees(std::atan2(c.cosurf[3 * i + 1], c.cosurf[3 * i])));
    }
    std::sort(azimuth.begin(), azimuth.end());
    int wide = 0;
    for (std::size_t m = 0; m < azimuth.size(); ++m) {
        const double step = m + 1 < azimuth.size() ? azimuth[m + 1] - azimuth[m] : azimuth[0] + 360.0 - azimuth[m];
        if (std::abs(step - 36.0) < 1e-9)
            ++wide; // the arc ends: no segment at angle 0 = 2 pi
        else
            EXPECT_NEAR(step, 18.0, 1e-9) << m;
    }
    EXPECT_EQ(wide, 1);

    // The seam shares of the pair areas: atom 1 has its ten triangles, atom 2
    // nine of its ten; the whole cavity is the two spheres' areas less the
    // triangle missing at the arc ends.
    const zam::PairArea pa = zam::pairarea(R1, R2, d, kRsolv);
    RecordProperty("seam_area_1", std::to_string(by_owner[1]));
    RecordProperty("seam_area_2", std::to_string(by_owner[2]));
    EXPECT_NEAR(by_owner[1] / pa.as1, 1.0, 0.02);
    EXPECT_NEAR(by_owner[2] / (0.9 * pa.as2), 1.0, 0.02);
    EXPECT_NEAR(c.area / (pa.a1 + pa.a2 - 0.1 * pa.as2), 1.0, 0.01);

    // One sude record: the pair, its seam count, the segments before it, and
    // the whole-circle pair areas (free-arc fraction 1).
    EXPECT_EQ(c.sude_integers, (std::vector<std::int32_t>{1, 2, 19, static_cast<std::int32_t>(c.npsphe)}));
    EXPECT_EQ(c.sude_reals, (std::vector<double>{pa.as1, pa.as2, pa.da1, pa.da2}));
    EXPECT_EQ(zam::igetival("c_nip"), 1);
    const std::vector<std::string> lines = zamtest::split_lines(zamtest::slurp(file));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(zam::io::split_list(lines[0]), std::vector<std::string>{"1"});
    EXPECT_EQ(reals_of(lines[1]), c.sude_reals);
    EXPECT_EQ(zam::io::split_list(lines[2]),
              (std::vector<std::string>{"1", "2", "19", std::to_string(c.npsphe)}));

    // Outer copies follow the closure and copy the sphere segments only.
    for (std::int64_t k = 0; k < c.npsphe; ++k) {
        const auto inner = static_cast<std::size_t>(k), outer = static_cast<std::size_t>(c.nps + k);
        EXPECT_EQ(c.iatsp[outer], c.iatsp[inner]);
        EXPECT_EQ(c.nar[outer], c.nar[inner]);
        EXPECT_EQ(c.nsetf[outer], c.nsetf[inner]);
    }
    EXPECT_EQ(c.iatsp.size(), static_cast<std::size_t>(c.nps + c.npsphe));
}

TEST(CosmoClosure, ThreeSpheresMeetInCrevices)
{
    sude_file();
    // Three equal spheres on a triangle: two triple points, one above and one
    // below the plane, each with three crevice segments made with the pair
    // (1, 2); sphere 3 covers part of that pair's circle.
    const double R = 3.0, side = 5.0;
    const double h = side * std::sqrt(3.0) / 2.0;
    const std::vector<double> xyz{0, 0, 0, side, 0, 0, side / 2, h, 0};
    const Build b = build(xyz, {R, R, R}, closed_settings());
    ASSERT_EQ(b.flag, 0) << b.message;
    const zam::Cavity& c = b.cavity;
    ASSERT_GE(c.sude_integers.size(), 4u);
    EXPECT_EQ(c.sude_integers[0], 1);
    EXPECT_EQ(c.sude_integers[1], 2);
    ASSERT_EQ(c.sude_integers[3], c.npsphe + 6);

    // The triple points by trilateration, the crevice share from the solid
    // angle of the three directions (Van Oosterom and Strackee).
    const double r = R + kRsolv;
    const double cx = side / 2, cy = h / 3, ccirc = side / std::sqrt(3.0);
    const double height = std::sqrt(r * r - ccirc * ccirc);
    std::vector<std::array<double, 4>> expected; // position, owner
    double share = 0.0;
    for (double zsign : {-1.0, 1.0}) {
        const std::array<double, 3> P{cx, cy, zsign * height};
        std::array<std::array<double, 3>, 3> e{};
        std::array<double, 3> sum{};
        for (std::size_t a = 0; a < 3; ++a) {
            for (std::size_t m = 0; m < 3; ++m)
                e[a][m] = (xyz[3 * a + m] - P[m]) / r;
            for (std::size_t m = 0; m < 3; ++m)
                sum[m] += e[a][m];
        }
        auto dot = [](const std::array<double, 3>& u, const std::array<double, 3>& v) {
            return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
        };
        const std::array<double, 3> cr{e[1][1] * e[2][2] - e[1][2] * e[2][1], e[1][2] * e[2][0] - e[1][0] * e[2][2],
                                       e[1][0] * e[2][1] - e[1][1] * e[2][0]};
        const double omega =
            2.0 * std::atan2(std::abs(dot(e[0], cr)), 1.0 + dot(e[0], e[1]) + dot(e[1], e[2]) + dot(e[2], e[0]));
        share = omega * kRsolv * kRsolv / 3.0;
        const double len = std::sqrt(dot(sum, sum));
        for (std::size_t a = 0; a < 3; ++a) {
            std::array<double, 3> v{};
            for (std::size_t m = 0; m < 3; ++m)
                v[m] = e[a][m] + 1.4 * sum[m] / len;
            const double vl = std::sqrt(dot(v, v));
            expected.push_back({P[0] + kRsolv * v[0] / vl, P[1] + kRsolv * v[1] / vl, P[2] + kRsolv * v[2] / vl,
                                static_cast<double>(a + 1)});
        }
    }
    for (std::int64_t k = c.npsphe; k < c.npsphe + 6; ++k) {
        const auto i = static_cast<std::size_t>(k);
        EXPECT_NEAR(c.ar[i], share, 1e-12) << k;
        bool found = false;
        for (const auto& x : expected)
            if (std::hypot(c.cosurf[3 * i] - x[0], c.cosurf[3 * i + 1] - x[1], c.cosurf[3 * i + 2] - x[2]) < 1e-6 &&
                c.iatsp[i] == static_cast<std::int32_t>(x[3]))
                found = true;
        EXPECT_TRUE(found) << k;
    }

    // The free arc of the pair (1, 2) is the part of its circle outside
    // sphere 3: the record carries that fraction of the pair areas.
    const double rho = std::sqrt(r * r - side * side / 4);
    const double D = h; // circle centre to atom 3, in the circle's plane
    const double X = (rho * rho + D * D - r * r) / (2 * rho * D);
    const double fraction = 1.0 - std::acos(X) / kPi;
    const zam::PairArea pa = zam::pairarea(R, R, side, kRsolv);
    const double want[4] = {pa.as1, pa.as2, pa.da1, pa.da2};
    for (std::size_t m = 0; m < 4; ++m)
        EXPECT_NEAR(c.sude_reals[m], fraction * want[m], 1e-6 * std::abs(want[m])) << m;
    // Three pairs, each with its own seam; every seam segment belongs to
    // one of the record's two atoms.
    ASSERT_EQ(c.sude_integers.size(), 12u);
    for (std::size_t rec = 0; rec < 3; ++rec) {
        const std::int32_t* ints = &c.sude_integers[4 * rec];
        for (std::int32_t s = ints[3]; s < ints[3] + ints[2]; ++s)
            EXPECT_TRUE(c.iatsp[static_cast<std::size_t>(s)] == ints[0] ||
                        c.iatsp[static_cast<std::size_t>(s)] == ints[1])
                << rec;
    }
}

TEST(CosmoClosure, CoveredCircleHasNoSeam)
{
    sude_file();
    // The circle of spheres 1 and 2 lies wholly inside sphere 3, which
    // leaves both outer caps exposed.
    const Build b = build({0, 0, -2.5, 0, 0, 2.5, 0, 0, 0}, {3.0, 3.0, 3.2}, closed_settings());
    ASSERT_EQ(b.flag, 0) << b.message;
    bool owns[4] = {false, false, false, false};
    for (std::int64_t k = 0; k < b.cavity.npsphe; ++k)
        owns[b.cavity.iatsp[static_cast<std::size_t>(k)]] = true;
    ASSERT_TRUE(owns[1] && owns[2] && owns[3]);
    const std::vector<std::int32_t>& ints = b.cavity.sude_integers;
    ASSERT_FALSE(ints.empty());
    for (std::size_t rec = 0; rec < ints.size() / 4; ++rec)
        EXPECT_FALSE(ints[4 * rec] == 1 && ints[4 * rec + 1] == 2) << rec;
    EXPECT_EQ(zam::igetival("c_nip"), static_cast<std::int32_t>(ints.size() / 4));
}

TEST(CosmoClosure, PairAreaDerivativesAreCentralDifferences)
{
    struct Case {
        double R1, R2, d, rsolv;
    };
    const Case cases[] = {
        {3.0, 2.8, 3.0, kRsolv}, {3.25, 2.27, 1.8, kRsolv}, {2.0, 4.0, 5.5, 1.0}, {3.0, 3.0, 6.5, 0.5}};
    for (const Case& c : cases) {
        const double step = 1e-5;
        const zam::PairArea at = zam::pairarea(c.R1, c.R2, c.d, c.rsolv);
        const zam::PairArea up = zam::pairarea(c.R1, c.R2, c.d + step, c.rsolv);
        const zam::PairArea down = zam::pairarea(c.R1, c.R2, c.d - step, c.rsolv);
        EXPECT_NEAR(at.da1, (up.a1 - down.a1) / (2 * step), 1e-8) << c.d;
        EXPECT_NEAR(at.da2, (up.a2 - down.a2) / (2 * step), 1e-8) << c.d;
        EXPECT_GT(at.as1, 0.0);
        EXPECT_LT(at.as1, at.a1);
    }
}

TEST(CosmoClosure, ArcEndsAreOrderedIntoFreeArcs)
{
    using Ends = std::vector<zam::ArcEnd>;
    struct Case {
        Ends in;
        std::int32_t flag;
        Ends out;
    };
    const double tau = 2 * kPi;
    const Case cases[] = {
        {{}, 0, {}},
        {{{0.0, 1}, {tau, -1}}, 0, {{0.0, 1}, {tau, -1}}},
        {{{0.5, 1}, {-1.0, -1}}, 0, {{0.5, 1}, {tau - 1.0, -1}}},
        {{{2.0, -1}, {-2.0, -1}, {1.0, 1}, {-0.5, 1}}, 0, {{-0.5, 1}, {1.0, 1}, {2.0, -1}, {tau - 2.0, -1}}},
        // Only arc ends: inconsistent, refused after one turn each.
        {{{1.0, -1}, {-1.0, -1}}, -1, {}},
    };
    for (const Case& c : cases) {
        Ends ends = c.in;
        std::string message;
        ASSERT_EQ(zam::order_arc_ends(ends, 3, 7, message), c.flag) << c.in.size();
        if (c.flag != 0) {
            const std::string want = "COSMO problem: no free arc starts on the circle of atoms 3 and 7";
            EXPECT_EQ(message.substr(0, want.size()), want);
            EXPECT_EQ(message.size(), 100u);
            continue;
        }
        ASSERT_EQ(ends.size(), c.out.size());
        for (std::size_t m = 0; m < ends.size(); ++m) {
            EXPECT_NEAR(ends[m].angle, c.out[m].angle, 1e-15) << m;
            EXPECT_EQ(ends[m].sign, c.out[m].sign) << m;
        }
    }
}

TEST(CosmoClosure, SegmentBoundAndRepeatability)
{
    sude_file();
    // A hydrogen second sphere starts from the small grid, so that a bound
    // just below the closed count passes the check of the initial segments.
    const std::vector<double> xyz{0, 0, 0, 0, 0, 3.0};
    const Build full = build(xyz, {3.0, 2.8}, closed_settings(), {6, 1});
    ASSERT_EQ(full.flag, 0) << full.message;
    ASSERT_GT(full.cavity.nps - full.cavity.npsphe, 5);
    // The seam no longer fits: refused with the counts at the first segment
    // too many.
    const std::int64_t maxnps = full.cavity.nps - 3;
    const Build few = build(xyz, {3.0, 2.8}, closed_settings(maxnps), {6, 1});
    EXPECT_EQ(few.flag, -1);
    std::array<char, 120> want{};
    std::snprintf(want.data(), want.size(),
                  " nps is greater than maxnps (%5lld%5lld) --choose bigger maxnps if possible",
                  static_cast<long long>(maxnps + 1), static_cast<long long>(maxnps));
    EXPECT_EQ(few.message.substr(0, std::string(want.data()).size()), want.data());
    // Exactly enough room.
    EXPECT_EQ(build(xyz, {3.0, 2.8}, closed_settings(full.cavity.nps), {6, 1}).flag, 0);

    // Same input, same bits, with the randomised positions.
    zam::CavitySettings s = closed_settings();
    s.ampran = 1e-5;
    const std::vector<double> water{0, 0, 0, 0, 0, 2.6, 1.9, 0.4, -0.7};
    const Build a = build(water, {3.25, 2.45, 2.45}, s);
    const Build a2 = build(water, {3.25, 2.45, 2.45}, s);
    ASSERT_EQ(a.flag, 0) << a.message;
    EXPECT_GT(a.cavity.nps, a.cavity.npsphe);
    EXPECT_EQ(a.cavity.cosurf, a2.cavity.cosurf);
    EXPECT_EQ(a.cavity.ar, a2.cavity.ar);
    EXPECT_EQ(a.cavity.iatsp, a2.cavity.iatsp);
    EXPECT_EQ(a.cavity.sude_reals, a2.cavity.sude_reals);
    EXPECT_EQ(a.cavity.sude_integers, a2.cavity.sude_integers);
    EXPECT_EQ(a.cavity.volume, a2.cavity.volume);
}

TEST(CosmoClosure, RandomMoleculesCloseConsistently)
{
    sude_file();
    // Branched chains of carbon and hydrogen spheres at bond distances: every
    // closure builds, the seam ranges of the records follow one another, each
    // seam segment belongs to its pair, and the segments between the ranges
    // are crevice segments on the probe.
    std::mt19937 gen(7);
    auto uniform = [&] { return static_cast<double>(gen()) / 4294967296.0; }; // [0, 1)
    const double ang = 1.8897261254578281;
    for (int trial = 0; trial < 24; ++trial) {
        const int n = 3 + trial;
        std::vector<double> xyz{0, 0, 0};
        std::vector<double> radii{2.0 * ang};
        std::vector<std::int32_t> charges{6};
        while (static_cast<int>(radii.size()) < n) {
            const auto from = static_cast<std::size_t>(uniform() * static_cast<double>(radii.size()));
            double v[3] = {2 * uniform() - 1, 2 * uniform() - 1, 2 * uniform() - 1};
            const double len = std::hypot(v[0], v[1], v[2]);
            const double bond = (1.1 + 0.5 * uniform()) * ang;
            double c[3];
            for (std::size_t m = 0; m < 3; ++m)
                c[m] = xyz[3 * from + m] + bond * v[m] / len;
            bool clash = false;
            for (std::size_t a = 0; a < radii.size(); ++a)
                clash = clash || std::hypot(c[0] - xyz[3 * a], c[1] - xyz[3 * a + 1], c[2] - xyz[3 * a + 2]) < ang;
            if (clash || len < 0.1)
                continue;
            xyz.insert(xyz.end(), c, c + 3);
            const bool hydrogen = uniform() < 0.5;
            radii.push_back((hydrogen ? 1.3 : 2.0) * ang);
            charges.push_back(hydrogen ? 1 : 6);
        }
        zam::CavitySettings s = closed_settings(20000);
        s.ampran = 1e-5;
        const Build b = build(xyz, radii, s, charges);
        ASSERT_EQ(b.flag, 0) << trial << ": " << b.message;
        const zam::Cavity& c = b.cavity;
        EXPECT_GT(c.volume, 0.0) << trial;
        std::int64_t next = c.npsphe; // segments before the first closure segment
        const std::vector<std::int32_t>& ints = c.sude_integers;
        ASSERT_GT(ints.size(), 0u) << trial;
        for (std::size_t rec = 0; rec < ints.size() / 4; ++rec) {
            const std::int32_t j = ints[4 * rec], k = ints[4 * rec + 1];
            const std::int32_t nseam = ints[4 * rec + 2], p0 = ints[4 * rec + 3];
            EXPECT_LT(j, k) << trial;
            ASSERT_GE(p0, next) << trial << " record " << rec;
            for (std::int64_t m = next; m < p0; ++m) { // crevices
                const auto i = static_cast<std::size_t>(m);
                const double* x = &b.xyz[3 * static_cast<std::size_t>(c.iatsp[i] - 1)];
                const double reach =
                    std::hypot(c.cosurf[3 * i] - x[0], c.cosurf[3 * i + 1] - x[1], c.cosurf[3 * i + 2] - x[2]);
                EXPECT_LT(reach, radii[static_cast<std::size_t>(c.iatsp[i] - 1)] + kRsolv) << trial;
            }
            for (std::int64_t m = p0; m < p0 + nseam; ++m) {
                const std::int32_t owner = c.iatsp[static_cast<std::size_t>(m)];
                EXPECT_TRUE(owner == j || owner == k) << trial << " record " << rec;
            }
            next = p0 + nseam;
        }
        EXPECT_LE(next, c.nps) << trial;
    }
}

TEST(CosmoClosure, OpenCavityWritesNoSudeFile)
{
    const std::filesystem::path file = sude_file();
    zam::CavitySettings s = closed_settings();
    s.lcavit = 0;
    const Build b = build({0, 0, 0, 0, 0, 3.0}, {3.0, 2.8}, s);
    ASSERT_EQ(b.flag, 0) << b.message;
    EXPECT_EQ(b.cavity.nps, b.cavity.npsphe);
    EXPECT_EQ(zam::igetival("c_nip"), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace
