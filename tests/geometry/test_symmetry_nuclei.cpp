// Symmetry of the nuclei within D2h: the operations found for molecules in
// and out of the coordinate frame, the turn onto mirror planes and the frame
// change reported for it, the tables published for the symmetry set-up
// (sized for the seven columns that set-up writes), charges that break a
// geometric symmetry, and the report lines.
#include "geometry/symnuclei.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "geometry/symhelpers.hpp"
#include "common/test_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

using zam::Vec3;

constexpr double pi = std::numbers::pi;
constexpr int report_unit = 42;

std::string scratch_path(const std::string& name)
{
    return zamtest::scratch_path("geometry_symnuclei", name, false);
}

using zamtest::read_lines;

struct Table {
    std::vector<double> words;
    zam::NucTable view() { return zam::NucTable(words); }
    void add(double charge, const Vec3& r)
    {
        words.insert(words.end(), {charge, r[0], r[1], r[2], 0.0});
        view().set_name(natoms(), "atom");
    }
    std::int64_t natoms() const { return static_cast<std::int64_t>(words.size() / 5); }
    Vec3 xyz(std::int64_t k) { return view().xyz(k); }
};

Vec3 tilt(const Vec3& r)
{
    const double a = 0.6;
    const double b = 0.9;
    const Vec3 s{r[0] * std::cos(a) - r[1] * std::sin(a), r[0] * std::sin(a) + r[1] * std::cos(a), r[2]};
    return {s[0] + 0.3, s[1] * std::cos(b) - s[2] * std::sin(b) - 0.2, s[1] * std::sin(b) + s[2] * std::cos(b) + 0.5};
}

// Water in the yz plane with its two-fold axis along z.
Table water(bool tilted)
{
    Table m;
    const double y = 1.43;
    const double z = 1.11;
    auto place = [&](const Vec3& r) { return tilted ? tilt(r) : r; };
    m.add(8.0, place({0.0, 0.0, 0.0}));
    m.add(1.0, place({0.0, y, z}));
    m.add(1.0, place({0.0, -y, z}));
    return m;
}

Table benzene()
{
    Table m;
    for (int k = 0; k < 6; ++k) {
        const double phi = pi * k / 3.0;
        m.add(6.0, {2.64 * std::cos(phi), 2.64 * std::sin(phi), 0.0});
        m.add(1.0, {4.69 * std::cos(phi), 4.69 * std::sin(phi), 0.0});
    }
    return m;
}

// Only a two-fold axis, along z.
Table peroxide()
{
    Table m;
    m.add(8.0, {1.39, 0.0, 0.0});
    m.add(8.0, {-1.39, 0.0, 0.0});
    m.add(1.0, {1.9, 1.2, 1.1});
    m.add(1.0, {-1.9, -1.2, 1.1});
    return m;
}

class SymNucleiTest : public testing::Test {
protected:
    void SetUp() override
    {
        zam::param_tables() = zam::ParamTables{};
        zam::allocmem(10000);
        path_ = scratch_path(std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".out");
        zam::io::open_unit(report_unit, path_, zam::io::Status::Replace);
        zam::setival("iout", report_unit);
    }
    void TearDown() override { zam::io::close_unit(report_unit); }

    std::vector<std::string> report()
    {
        zam::io::flush_unit(report_unit);
        return read_lines(path_);
    }

    static std::int32_t table_entry(const char* name, std::int64_t rows, std::int64_t atom, std::int64_t column)
    {
        return zam::i4view(zam::igetival(name), 7 * rows).get((column - 1) * rows + atom);
    }

    static std::vector<std::int32_t> codes()
    {
        const zam::I4View view = zam::i4view(zam::igetival("nsyo"), 7);
        std::vector<std::int32_t> list;
        for (std::int64_t k = 1; k <= 7; ++k)
            list.push_back(view.get(k));
        return list;
    }

    std::string path_;
};

TEST_F(SymNucleiTest, OperationsAndSubgroupOfMoleculesInAndOutOfTheFrame)
{
    struct Case {
        const char* what;
        Table table;
        std::vector<std::int32_t> codes;
        std::int32_t ngener;
        const char* name;
    };
    const Case cases[] = {
        {"water in the yz plane", water(false), {1, 2, 4, 0, 0, 0, 0}, 2, "c2v"},
        // Only planes that exchange centres steer the frame: the molecular
        // plane is not found, so only the plane between the hydrogens is.
        {"water in a general frame", water(true), {3, 0, 0, 0, 0, 0, 0}, 1, "cs "},
        {"benzene in the xy plane", benzene(), {1, 2, 3, 4, 5, 6, 7}, 3, "d2h"},
        {"two-fold axis along z", peroxide(), {4, 0, 0, 0, 0, 0, 0}, 1, "c2 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Table m = c.table;
        const zam::NucSymmetry found = zam::SymNuclei(m.natoms(), m.natoms(), m.view(), 2, 1.0e-5);
        EXPECT_EQ(codes(), c.codes);
        EXPECT_EQ(zam::igetival("ngener"), c.ngener);
        EXPECT_EQ(zam::igetival("nsym"), found.nsym);
        std::string ptgroup;
        zam::getchval("Ptgroup", ptgroup, 3);
        EXPECT_EQ(ptgroup, c.name);
        EXPECT_EQ(found.subgroup, c.name);
        // Equivalent centres are exact images afterwards.
        for (std::int64_t j = 1; j <= found.nsym; ++j) {
            const Vec3 s = zam::d2hsigns(found.codes[static_cast<std::size_t>(j - 1)]);
            for (std::int64_t a = 1; a <= m.natoms(); ++a) {
                const std::int32_t image = table_entry("SymNuPr", m.natoms(), a, j);
                ASSERT_GE(image, 1);
                const Vec3 r = m.xyz(a);
                const Vec3 q = m.xyz(image);
                for (std::size_t k = 0; k < 3; ++k)
                    EXPECT_NEAR(s[k] * r[k], q[k], 1.0e-14);
            }
        }
    }
}

TEST_F(SymNucleiTest, AxisOffTheFrameAloneIsNotFound)
{
    Table m;
    for (std::int64_t k = 1; k <= 4; ++k)
        m.add(peroxide().view().charge(k), tilt(peroxide().xyz(k)));
    const zam::NucSymmetry found = zam::SymNuclei(4, 4, m.view(), 2, 1.0e-5);
    EXPECT_EQ(found.nsym, 0);
    EXPECT_EQ(found.subgroup, "c1 ");
    EXPECT_EQ(zam::igetival("ngener"), 0);
}

TEST_F(SymNucleiTest, FrameChangeCarriesEveryCentreAndTheField)
{
    Table m = water(true);
    // An uncharged dummy off the molecular plane (on the mirror plane
    // between the hydrogens) goes along with the atoms.
    m.add(0.0, tilt({2.0, 0.0, 0.7}));
    Table before = m;
    const zam::NucSymmetry found = zam::SymNuclei(4, 3, m.view(), 0, 1.0e-5);
    for (std::int64_t k = 1; k <= 4; ++k) {
        const Vec3 predicted = found.frame.point(before.xyz(k));
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(predicted[c], m.xyz(k)[c], 1.0e-9) << "centre " << k;
    }
    // The plane between the hydrogens became z = 0: its normal, taken as a
    // field, turns onto the z axis.
    const Vec3 from = tilt({0.0, 0.0, 0.0});
    const Vec3 to = tilt({0.0, 1.0, 0.0});
    const Vec3 normal_out = found.frame.vector({to[0] - from[0], to[1] - from[1], to[2] - from[2]});
    EXPECT_NEAR(std::fabs(normal_out[2]), 1.0, 1.0e-12);
    EXPECT_NEAR(zam::det3(found.frame.rotation), 1.0, 1.0e-12);
}

TEST_F(SymNucleiTest, CentresOfDifferentChargeAreNeverImages)
{
    // A proton and a point charge of -1 mirror each other in z = 0, but
    // their charges differ: z = 0 is no symmetry of the nuclei.
    Table m;
    m.add(1.0, {0.0, 0.0, 1.0});
    m.add(-1.0, {0.0, 0.0, -1.0});
    const zam::NucSymmetry found = zam::SymNuclei(2, 1, m.view(), 0, 1.0e-5);
    EXPECT_EQ(found.subgroup, "c2v");
    EXPECT_EQ(codes(), (std::vector<std::int32_t>{1, 2, 4, 0, 0, 0, 0}));
    for (std::int64_t j = 1; j <= 3; ++j)
        EXPECT_EQ(table_entry("SymNuPr", 2, 2, j), 2);
}

TEST_F(SymNucleiTest, TablesHoldSevenColumnsAndDummiesGetTheirOwnRealAtomTable)
{
    Table m = water(false);
    m.add(-0.5, {2.0, 0.0, 3.0});
    m.add(-0.5, {-2.0, 0.0, 3.0});
    const zam::NucSymmetry found = zam::SymNuclei(5, 3, m.view(), 0, 1.0e-5);
    ASSERT_EQ(found.nsym, 3);
    const std::int64_t full = zam::igetival("SymNuPr");
    const std::int64_t real = zam::igetival("SymNuPr1");
    ASSERT_NE(full, real);
    for (std::int64_t j = 1; j <= 3; ++j)
        for (std::int64_t a = 1; a <= 3; ++a)
            EXPECT_EQ(table_entry("SymNuPr1", 3, a, j), table_entry("SymNuPr", 5, a, j));
    // The symmetry set-up later writes all seven columns of both tables;
    // that must leave the code table alone.
    const std::vector<std::int32_t> before = codes();
    const zam::I4View full_view = zam::i4view(full, 7 * 5);
    const zam::I4View real_view = zam::i4view(real, 7 * 3);
    for (std::int64_t k = 1; k <= 35; ++k)
        full_view.set(k, 99);
    for (std::int64_t k = 1; k <= 21; ++k)
        real_view.set(k, 98);
    EXPECT_EQ(codes(), before);
    EXPECT_EQ(table_entry("SymNuPr", 5, 5, 7), 99);
}

TEST_F(SymNucleiTest, ZeroThresholdLeavesEverythingAsItIs)
{
    Table m = water(true);
    Table before = m;
    const zam::NucSymmetry found = zam::SymNuclei(3, 3, m.view(), 1, 0.0);
    EXPECT_EQ(found.nsym, 0);
    EXPECT_EQ(m.words, before.words);
    EXPECT_EQ(codes(), (std::vector<std::int32_t>(7, 0)));
    EXPECT_EQ(zam::igetival("SymNuPr"), zam::igetival("SymNuPr1"));
    EXPECT_EQ(table_entry("SymNuPr", 3, 1, 1), 0);
    const std::vector<std::string> lines = report();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Largest Abelian subgroup of the mol. point group is C1 ");
}

TEST_F(SymNucleiTest, ReportLinesAndNearMisses)
{
    // One hydrogen 0.05 bohr off its mirror position in y: `y` and `xy`
    // fail by less than 0.2 bohr and are reported as near misses.
    Table m = water(false);
    m.words[5 * 2 + 1 + 1] += 0.05;
    zam::SymNuclei(3, 3, m.view(), 3, 1.0e-5);
    const std::vector<std::string> lines = report();
    std::vector<std::string> near;
    for (const std::string& line : lines)
        if (line.rfind(" approximate symmetry ", 0) == 0)
            near.push_back(line.substr(0, 24));
    EXPECT_EQ(near, (std::vector<std::string>{" approximate symmetry y ", " approximate symmetry xy"}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Symmetry found at threshold  0.10000E-04 :  x "), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), " atomic symmetry pairs"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "             x "), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "   2          2"), lines.end());
    EXPECT_EQ(lines.back(), "Largest Abelian subgroup of the mol. point group is CS ");
}

} // namespace
