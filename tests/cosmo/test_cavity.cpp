// Cavity construction against closed forms: the sphere of one atom, the
// exposed caps of two overlapping spheres, a buried atom, the segment
// bound, and reproducibility.
#include "cosmo/cavity.hpp"

#include "cosmo/sphgrid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;

// Directions as x, y, z triples: 92 and 32 points to start the segments from, and the 1082 basis
// points that each sphere's surface is divided into.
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
};

// xyz is taken by value because consts perturbs the positions in place; the caller's coordinates
// stay as given, so a second build starts from the same input. consts wants the extended radii, so
// rsolv is added to each atomic radius here.
Build build(std::vector<double> xyz, const std::vector<std::int32_t>& charges, const std::vector<double>& radii,
            zam::CavitySettings settings)
{
    // Built on the first call and then shared read-only by all tests.
    static const Grids grids;
    std::vector<double> rext;
    for (double r : radii)
        rext.push_back(r + settings.rsolv);
    Build b;
    b.flag = zam::consts(xyz, charges, rext, grids.full, grids.hydrogen, grids.basis, settings, b.cavity, b.message);
    return b;
}

// lcavit keeps its default. rsolv is 1.3 angstrom in bohr, about 2.4566.
zam::CavitySettings open_settings(std::int64_t maxnps = 2000)
{
    zam::CavitySettings s;
    s.maxnps = maxnps;
    s.rsolv = 1.3 * 1.8897261254578281;
    return s;
}

TEST(CosmoCavity, SingleAtomIsTheWholeSphere)
{
    for (double R : {2.0, 4.0}) {
        // At the origin: the volume sum carries position . normal, and the
        // fixed basis grid's directions do not sum to exactly zero.
        const Build b = build({0.0, 0.0, 0.0}, {8}, {R}, open_settings());
        ASSERT_EQ(b.flag, 0) << b.message;
        const std::vector<double> frame{1, 0, 0, 0, 0, -1, 0, 1, 0}; // rows (1,0,0), (0,0,1), (0,-1,0)
        for (std::size_t i = 0; i < 9; ++i)
            EXPECT_NEAR(b.cavity.tm[i], frame[i], 1e-15) << i;
        EXPECT_NEAR(b.cavity.area, 4 * kPi * R * R, 1e-12 * R * R);
        EXPECT_NEAR(b.cavity.volume, 4 * kPi * R * R * R / 3, 1e-6 * R * R * R);
        EXPECT_EQ(b.cavity.npsphe, b.cavity.nps);
        double segment_area = 0.0;
        std::int64_t npoints = 0;
        // The segments must share out the sphere completely: their areas add up to 4 pi R^2 and
        // their point counts to 1082, with no segment left empty.
        for (std::int64_t k = 0; k < b.cavity.nps; ++k) {
            segment_area += b.cavity.ar[static_cast<std::size_t>(k)];
            npoints += b.cavity.nar[static_cast<std::size_t>(k)];
            EXPECT_GT(b.cavity.nar[static_cast<std::size_t>(k)], 0);
            const double* p = &b.cavity.cosurf[static_cast<std::size_t>(3 * k)];
            const double r = std::hypot(p[0], p[1], p[2]);
            EXPECT_NEAR(r, R, 1e-4) << k; // the position was perturbed by ampran
        }
        EXPECT_NEAR(segment_area, 4 * kPi * R * R, 1e-10);
        EXPECT_EQ(npoints, 1082);
        // The basis-point ranges tile the list without overlap.
        std::vector<int> seen(1083, 0);
        // nset holds 1-based point numbers, hence 1083 counters with slot 0 unused.
        for (std::int32_t p : b.cavity.nset)
            ++seen[static_cast<std::size_t>(p)];
        for (std::size_t p = 1; p <= 1082; ++p)
            EXPECT_EQ(seen[p], 1) << p;
        // nsetf is the 1-based start of a segment's range in nset, so the last range must end at
        // 1082: with 12 points it would start at 1071, and 1071 + 12 - 1 = 1082.
        EXPECT_EQ(b.cavity.nsetf[static_cast<std::size_t>(b.cavity.nps - 1)] +
                      b.cavity.nar[static_cast<std::size_t>(b.cavity.nps - 1)] - 1,
                  1082);
    }
}

TEST(CosmoCavity, TwoOpenSpheresExposeTheirOuterCaps)
{
    struct Case {
        double d, R1, R2;
    };
    for (const Case& c : {Case{3.0, 3.0, 2.5}, Case{4.5, 3.2, 3.2}, Case{2.0, 3.5, 2.4}}) {
        zam::CavitySettings s = open_settings();
        const Build b = build({0, 0, 0, 0, 0, c.d}, {6, 8}, {c.R1, c.R2}, s);
        ASSERT_EQ(b.flag, 0) << b.message;
        // Exposure is decided on the extended spheres: the cap of sphere 1
        // outside sphere 2 has cos(theta) = (d^2 + r1^2 - r2^2) / (2 d r1).
        const double r1 = c.R1 + s.rsolv, r2 = c.R2 + s.rsolv;
        const double cos1 = (c.d * c.d + r1 * r1 - r2 * r2) / (2 * c.d * r1);
        // Negative in the third case: (4 - 11.895) / (4 * 4.857) = -0.41, so less than half of
        // sphere 2 stays exposed.
        const double cos2 = (c.d * c.d + r2 * r2 - r1 * r1) / (2 * c.d * r2);
        // The angles come from the extended radii but the areas from the atomic ones. First case:
        // cos1 = 0.434 and cos2 = 0.128 give 81.1 + 44.3 = 125.4.
        const double exposed = 2 * kPi * c.R1 * c.R1 * (1 + cos1) + 2 * kPi * c.R2 * c.R2 * (1 + cos2);
        // Only close to the cap formula, because a finite set of basis points has to resolve the
        // cap's edge.
        EXPECT_NEAR(b.cavity.area / exposed, 1.0, 0.02) << c.d;
        double by_atom[2] = {0, 0};
        // iatsp counts atoms from 1.
        for (std::int64_t k = 0; k < b.cavity.nps; ++k)
            by_atom[b.cavity.iatsp[static_cast<std::size_t>(k)] - 1] += b.cavity.ar[static_cast<std::size_t>(k)];
        EXPECT_NEAR(by_atom[0] / (2 * kPi * c.R1 * c.R1 * (1 + cos1)), 1.0, 0.03) << c.d;
        EXPECT_NEAR(by_atom[1] / (2 * kPi * c.R2 * c.R2 * (1 + cos2)), 1.0, 0.03) << c.d;
        // Outer copies: same atoms, scaled areas.
        for (std::int64_t k = 0; k < b.cavity.npsphe; ++k) {
            // The outer copies follow all nps cavity segments, in the same order as the sphere
            // segments.
            const auto inner = static_cast<std::size_t>(k), outer = static_cast<std::size_t>(k + b.cavity.nps);
            EXPECT_EQ(b.cavity.iatsp[outer], b.cavity.iatsp[inner]);
            const double Ra = b.cavity.iatsp[inner] == 1 ? c.R1 : c.R2;
            const double ra = Ra + s.rsolv;
            // The outer radius is Ra + rsolv * routf. With Ra = 3 and a routf of 0.85 it would be
            // 5.088, so f = 1.696 and the area grows by 2.88.
            const double f = (ra + s.rsolv * (s.routf - 1)) / Ra;
            EXPECT_NEAR(b.cavity.ar[outer], f * f * b.cavity.ar[inner], 1e-12 * b.cavity.ar[outer]);
        }
    }
}

TEST(CosmoCavity, BuriedAtomOwnsNoSegment)
{
    // The small extended sphere reaches 0.5 + 3.457 = 3.957 from the first centre, well inside
    // that atom's 5.457.
    const Build b = build({0, 0, 0, 0.5, 0, 0}, {6, 1}, {3.0, 1.0}, open_settings());
    ASSERT_EQ(b.flag, 0) << b.message;
    for (std::int64_t k = 0; k < b.cavity.nps; ++k)
        EXPECT_EQ(b.cavity.iatsp[static_cast<std::size_t>(k)], 1);
    // Without this an empty cavity would pass the loop above.
    EXPECT_GT(b.cavity.nps, 0);
}

// Compared bit for bit, so the perturbation of the positions has to repeat exactly from one call
// to the next.
TEST(CosmoCavity, SameInputSameBits)
{
    const std::vector<double> xyz{0, 0, 0, 0, 0, 2.6, 1.9, 0.4, -0.7};
    const Build a = build(xyz, {8, 1, 1}, {3.25, 2.45, 2.45}, open_settings());
    const Build b = build(xyz, {8, 1, 1}, {3.25, 2.45, 2.45}, open_settings());
    ASSERT_EQ(a.flag, 0);
    EXPECT_EQ(a.cavity.cosurf, b.cavity.cosurf);
    EXPECT_EQ(a.cavity.ar, b.cavity.ar);
    EXPECT_EQ(a.cavity.nset, b.cavity.nset);
    EXPECT_EQ(a.cavity.volume, b.cavity.volume);
}

TEST(CosmoCavity, SegmentBound)
{
    // 50 is below the 92 initial segments, so the build is refused before any cavity is formed.
    const Build few = build({0, 0, 0}, {8}, {3.0}, open_settings(50));
    EXPECT_EQ(few.flag, -1);
    EXPECT_EQ(few.message.substr(0, 73),
              "COSMO: consts: nps is greater than maxnps - use bigger maxnps if possible");
    // The text has a fixed length of 100, longer than the part compared above.
    EXPECT_EQ(few.message.size(), 100u);

    // Exactly the initial grid fits; the final count is checked separately.
    const Build exact = build({0, 0, 0}, {8}, {3.0}, open_settings(92));
    // Either outcome is accepted, but a refusal must carry the final count's message, which starts
    // differently from the one for the initial grid.
    if (exact.flag != 0)
        EXPECT_EQ(exact.message.substr(0, 29), " nps is greater than maxnps (");
    else
        EXPECT_LE(exact.cavity.nps, 92);
}

} // namespace
