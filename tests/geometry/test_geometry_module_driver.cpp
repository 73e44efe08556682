// The symmetry driver of the GEOMETRY module: the rotation it reports
// carries the centred input onto its output at every threshold, operation
// elements are snapped to their ideal values, coordinates come out exactly
// symmetric, orientation can be kept, and the table helpers.
#include "test_geometry_module_fixture.hpp"

#include "geometry/symdriver.hpp"
#include "geometry/symhelpers.hpp"

namespace {

using namespace geomtest;

struct DriverRun {
    zam::SymmetryResult result;
    std::vector<double> in;
    std::vector<double> out;
    bool reorient;
};

DriverRun symtry(const Molecule& m, double threshold, bool reorient, int print = 0)
{
    DriverRun run;
    std::vector<std::string> names;
    for (const Centre& c : m.centres) {
        std::string name = c.name;
        name.resize(8, ' ');
        names.push_back(name);
        run.in.insert(run.in.end(), c.r.begin(), c.r.end());
    }
    run.out.assign(run.in.size(), 0.0);
    run.reorient = reorient;
    run.result = zam::SYMTRY(m.size(), names, run.in, run.out, threshold, run.reorient, print);
    return run;
}

Vec3 at(const std::vector<double>& xyz, std::int64_t k)
{
    return {xyz[std::size_t(3 * (k - 1))], xyz[std::size_t(3 * (k - 1) + 1)], xyz[std::size_t(3 * (k - 1) + 2)]};
}

using SymmetryDriver = GeometryJob;

TEST_F(SymmetryDriver, RotationCarriesTheCentredInputAtAnyThreshold)
{
    // The frame is reported whatever the threshold; above 1e-5 it used to be
    // left at the unit matrix although the molecule was turned.
    for (const double threshold : {1.0e-6, 1.0e-5, 2.0e-5, 1.0e-3}) {
        SCOPED_TRACE(threshold);
        const Molecule m = tilted(ammonia());
        const DriverRun run = symtry(m, threshold, true);
        EXPECT_EQ(run.result.group, "c3v ");
        EXPECT_FALSE(run.reorient) << "orientation done";
        const zam::FrameChange& frame = run.result.frame;
        EXPECT_NE(frame.rotation, zam::unit_mat3);
        EXPECT_NEAR(zam::det3(frame.rotation), 1.0, 1.0e-12);
        for (std::int64_t k = 1; k <= m.size(); ++k) {
            const Vec3 predicted = frame.point(m.centres[std::size_t(k - 1)].r);
            for (std::size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(predicted[c], at(run.out, k)[c], 1.0e-9) << "atom " << k;
            // The input is centred in place.
            const Vec3 moved = at(run.in, k);
            for (std::size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(moved[c], m.centres[std::size_t(k - 1)].r[c] - frame.origin[c], 1.0e-12);
        }
    }
}

TEST_F(SymmetryDriver, OperationsAreIdealAndCoordinatesExactlySymmetric)
{
    // Ammonia with one hydrogen off by 2e-4 bohr, found at threshold 1e-3.
    Molecule m = ammonia();
    m.centres[2].r[2] += 2.0e-4;
    const DriverRun run = symtry(tilted(m), 1.0e-3, true);
    ASSERT_EQ(run.result.group, "c3v ");
    const std::vector<double> ideal{0.0, 0.5, 0.86602540378444, 1.0};
    for (const Mat3& op : run.result.ops)
        for (const double w : op)
            EXPECT_TRUE(std::find(ideal.begin(), ideal.end(), std::fabs(w)) != ideal.end()) << w;
    for (std::int64_t k = 1; k <= run.result.nops; ++k)
        for (std::int64_t i = 1; i <= m.size(); ++i) {
            const std::int32_t j = run.result.table[std::size_t((k - 1) * m.size() + i - 1)];
            const Vec3 image = zam::apply3(run.result.ops[std::size_t(k - 1)], at(run.out, i));
            for (std::size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(image[c], at(run.out, j)[c], 1.0e-12);
        }
    // Coordinates below 1e-8 are exact zeros: the nitrogen on the axis.
    EXPECT_EQ(at(run.out, 1)[0], 0.0);
    EXPECT_EQ(at(run.out, 1)[1], 0.0);
}

TEST_F(SymmetryDriver, KeptOrientationAndLinearMolecules)
{
    // Without reorientation a bent molecule is only centred; a linear one is
    // always laid on z.
    const DriverRun bent = symtry(tilted(water()), 1.0e-5, false);
    EXPECT_EQ(bent.result.group, "c2v ");
    EXPECT_EQ(bent.result.frame.rotation, zam::unit_mat3);
    for (std::size_t k = 0; k < bent.in.size(); ++k)
        EXPECT_NEAR(bent.out[k], bent.in[k], 1.0e-12);

    const DriverRun line = symtry(tilted(hcn()), 1.0e-5, false);
    EXPECT_EQ(line.result.group, "c*v ");
    for (std::int64_t k = 1; k <= 3; ++k) {
        EXPECT_EQ(at(line.out, k)[0], 0.0);
        EXPECT_EQ(at(line.out, k)[1], 0.0);
        const Vec3 predicted = line.result.frame.point(tilted(hcn()).centres[std::size_t(k - 1)].r);
        EXPECT_NEAR(predicted[2], at(line.out, k)[2], 1.0e-9);
    }
}

TEST_F(SymmetryDriver, NoSymmetryIsTheIdentityAlone)
{
    Molecule m = methane();
    m.centres[1].r = {m.centres[1].r[0] + 0.03, m.centres[1].r[1] + 0.04, m.centres[1].r[2]};
    const DriverRun run = symtry(m, 1.0e-5, true, 4);
    EXPECT_EQ(run.result.group, "c1  ");
    EXPECT_EQ(run.result.nops, 1);
    EXPECT_TRUE(run.reorient) << "no second search, flag kept";
    EXPECT_EQ(run.result.table, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
    EXPECT_NE(report().find(" Point group: C1    Number of symmetry operations:   1"), std::string::npos);
    EXPECT_NE(report().find(" Equivalent atoms array"), std::string::npos);
}

TEST_F(SymmetryDriver, AtomMapAndOrbits)
{
    const Molecule m = water();
    std::vector<double> xyz;
    for (const Centre& c : m.centres)
        xyz.insert(xyz.end(), c.r.begin(), c.r.end());
    // The two-fold axis of this water is y; the mirror x = 0 is no symmetry.
    const std::vector<Mat3> ops{zam::unit_mat3, {-1, 0, 0, 0, 1, 0, 0, 0, -1}};
    std::vector<std::int32_t> table(6, 0);
    EXPECT_EQ(zam::SymAtMap(3, xyz, 2, ops, 1.0e-6, table), 0);
    EXPECT_EQ(table, (std::vector<std::int32_t>{1, 2, 3, 1, 3, 2}));
    EXPECT_EQ(zam::SymOrbits(3, 2, table), (std::vector<std::int64_t>{1, 2, 2}));
    const std::vector<Mat3> wrong{zam::unit_mat3, {1, 0, 0, 0, -1, 0, 0, 0, 1}};
    EXPECT_EQ(zam::SymAtMap(3, xyz, 2, wrong, 1.0e-6, table), -1);
}

} // namespace

namespace {

// Centres from deck lines "symbol x y z" in angstrom.
Molecule from_angstrom(const std::vector<std::pair<std::string, Vec3>>& atoms)
{
    constexpr double bohr_per_angstrom = 1.0 / 0.52917721092;
    Molecule m;
    for (const auto& [name, r] : atoms)
        m.centres.push_back({name, name == "h" ? 1.0 : name == "c" ? 6.0 : name == "n" ? 7.0 : 8.0,
                             {r[0] * bohr_per_angstrom, r[1] * bohr_per_angstrom, r[2] * bohr_per_angstrom}});
    return m;
}

// Pyridine symmetric to about 2e-6 angstrom in every coordinate (a C2v
// geometry with random offsets): every element of C2v holds at 1e-5 bohr,
// but a frame fitted through the first atoms turned the far ones by more,
// and the run used to stop in the rotation check.
Molecule near_c2v_pyridine()
{
    return from_angstrom({{"n", {1.5921298, 0.0000018, -0.0000018}},  {"c", {0.9112963, 1.1691083, 0.0000009}},
                          {"c", {-0.4837313, 1.2008102, 0.0000004}},  {"c", {-1.1870666, 0.0000003, -0.0000014}},
                          {"c", {-0.4837323, -1.2008114, 0.0000009}}, {"c", {0.9113000, -1.1691052, 0.0000002}},
                          {"h", {1.5242428, 2.0775261, -0.0000019}},  {"h", {-1.0134269, 2.1583659, -0.0000007}},
                          {"h", {-2.2818285, 0.0000016, 0.0000001}},  {"h", {-1.0134248, -2.1583671, -0.0000019}},
                          {"h", {1.5242423, -2.0775285, 0.0000000}}});
}

// Water 4e-6 angstrom off C2v: at 1e-5 bohr the search finds elements
// that do not close into a group; its plane holds at 1e-6.
Molecule near_c2v_water()
{
    return from_angstrom({{"o", {-0.000002112, -0.000003175, -0.000000832}},
                          {"h", {-0.000002760, 0.756996532, 0.586999213}},
                          {"h", {0.000003344, -0.756997596, 0.587002121}}});
}

} // namespace

TEST_F(SymmetryDriver, NearSymmetricGeometriesKeepTheGroupWhoseElementsHold)
{
    struct Case {
        const char* name;
        Molecule molecule;
        const char* group;
        bool warned; // the report says the group found at the threshold was given up
    };
    const Case cases[] = {
        {"pyridine", near_c2v_pyridine(), "c2v ", false},
        {"pyridine tilted", tilted(near_c2v_pyridine()), "c2v ", false},
        {"water", near_c2v_water(), "cs  ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = report().size();
        const DriverRun run = symtry(c.molecule, 1.0e-5, true);
        EXPECT_EQ(run.result.group, c.group);
        // The frame carries every centred input centre onto its symmetric
        // place within the threshold's reach, and the result is symmetric.
        for (std::int64_t k = 1; k <= c.molecule.size(); ++k) {
            const Vec3 predicted = run.result.frame.point(c.molecule.centres[std::size_t(k - 1)].r);
            const Vec3 placed = at(run.out, k);
            EXPECT_LT(std::hypot(predicted[0] - placed[0], predicted[1] - placed[1], predicted[2] - placed[2]),
                      std::sqrt(3.0) * 1.0e-5)
                << "atom " << k;
        }
        for (std::int64_t op = 1; op <= run.result.nops; ++op)
            for (std::int64_t i = 1; i <= c.molecule.size(); ++i) {
                const std::int32_t j = run.result.table[std::size_t((op - 1) * c.molecule.size() + i - 1)];
                const Vec3 image = zam::apply3(run.result.ops[std::size_t(op - 1)], at(run.out, i));
                for (std::size_t x = 0; x < 3; ++x)
                    EXPECT_NEAR(image[x], at(run.out, j)[x], 1.0e-12);
            }
        const std::string said = report().substr(before);
        EXPECT_EQ(said.find("do not all hold") != std::string::npos, c.warned) << said;
        if (c.warned) {
            EXPECT_NE(said.find("the run uses point group Cs, whose elements hold to 0.1000E-05"), std::string::npos)
                << said;
        }
    }
}

namespace {

// A molecular plane that one atom tilts by about the threshold: the mirror
// through it held only to the threshold, the centres averaged over it were
// no exact images, and the images of the basis were not found later. With
// orientation the frame follows the plane and the operations are the exact
// sign matrices; without, the operations stay in the caller's frame but form
// an exact group. Either way every centre sits on its exact images, moved
// by far less than the tilt.
TEST_F(SymmetryDriver, TiltedPlaneGivesExactOperationsAndExactImages)
{
    for (const double tilt : {1.0e-5, 2.0e-5, 9.0e-5}) {
        for (const bool reorient : {true, false}) {
            SCOPED_TRACE(testing::Message() << "tilt " << tilt << (reorient ? " turned" : " kept"));
            // In its standard frame already (the plane x = 0, the axis z),
            // so that the search does not turn it.
            Molecule m{{{"o", 8.0, {0.0, 0.0, 0.2217}}, {"h", 1.0, {tilt, 1.4309, -0.8867}},
                        {"h", 1.0, {0.0, -1.4309, -0.8867}}}};
            const DriverRun run = symtry(m, 1.0e-5, reorient);
            ASSERT_EQ(run.result.group, "c2v ");
            const std::int64_t n = run.result.nops;
            for (std::int64_t j = 0; j < n; ++j) {
                const Mat3& a = run.result.ops[std::size_t(j)];
                if (reorient) {
                    for (const double w : a)
                        EXPECT_TRUE(w == 0.0 || std::fabs(w) == 1.0) << w;
                }
                // Closed: every product is one of the operations.
                for (std::int64_t k = 0; k < n; ++k) {
                    const Mat3 ab = zam::matmul3(a, run.result.ops[std::size_t(k)]);
                    double nearest = 1.0;
                    for (const Mat3& c : run.result.ops)
                        nearest = std::min(nearest, zam::matdist3(ab, c));
                    EXPECT_LT(nearest, 1.0e-12);
                }
            }
            for (std::int64_t op = 1; op <= n; ++op)
                for (std::int64_t i = 1; i <= m.size(); ++i) {
                    const std::int32_t j = run.result.table[std::size_t((op - 1) * m.size() + i - 1)];
                    const Vec3 image = zam::apply3(run.result.ops[std::size_t(op - 1)], at(run.out, i));
                    // In the caller's frame coordinates below 1e-8 are
                    // still set to 0, which the leaning operations do not
                    // quite respect.
                    for (std::size_t x = 0; x < 3; ++x)
                        EXPECT_NEAR(image[x], at(run.out, j)[x], reorient ? 1.0e-14 : 1.0e-8);
                }
            EXPECT_NEAR(zam::det3(run.result.frame.rotation), 1.0, 1.0e-12);
            for (std::int64_t k = 1; k <= m.size(); ++k) {
                const Vec3 predicted = run.result.frame.point(m.centres[std::size_t(k - 1)].r);
                const Vec3 placed = at(run.out, k);
                // The plane turns as a whole; only the rest of the tilt
                // (of second order with orientation) moves a centre.
                EXPECT_LT(std::hypot(predicted[0] - placed[0], predicted[1] - placed[1], predicted[2] - placed[2]),
                          reorient ? 1.0e-8 : tilt)
                    << "atom " << k;
            }
        }
    }
}

} // namespace
