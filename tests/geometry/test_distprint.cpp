// The bond, angle and dihedral printout: headers by atom count, labels with
// and without numbered names and their cuts, the three angle cases, one
// dihedral per chain, and the printout with its own connectivity.
#include "geometry/distprint.hpp"

#include "core/constants.hpp"
#include "core/params.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test opens a file of its own on this unit, lets GeomPrint or GeomPrintConn write to it, and
// reads it back as lines. GeomPrint is given the bonds as a matrix, GeomPrintConn finds them from
// names and coordinates. Coordinates go in as one flat list, x, y, z per centre, in bohr, and
// expected lengths are converted with unitcon().angs. Where whole lines are compared, they are
// built here from the geometry and a printf format.
constexpr int unit = 43;

class DistPrint : public testing::Test {
protected:
    void SetUp() override
    {
        // The expected lengths divide by unitcon().angs, so the constants have to be set before a
        // test body runs.
        zam::setconst();
        const char* tmp = std::getenv("ZAM_TEST_TMP");
        const fs::path dir = fs::path(tmp ? tmp : testing::TempDir()) / "geometry_distprint";
        fs::create_directories(dir);
        path_ = (dir / testing::UnitTest::GetInstance()->current_test_info()->name()).string();
        zam::io::open_unit(unit, path_, zam::io::Status::Replace);
    }
    void TearDown() override { zam::io::close_unit(unit); }

    std::vector<std::string> lines()
    {
        // The unit is still open, so lines may wait in its buffer; without the flush the second
        // stream could miss the end of the printout.
        zam::io::flush_unit(unit);
        std::ifstream in(path_);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

    std::string path_;
};

// Builds the n x n bond matrix from pairs counted from 1. Both halves are set, so the order within
// a pair does not matter: for n = 3 the pair (1, 2) sets elements 3 and 1.
std::vector<std::int32_t> bonds(std::int64_t n, const std::vector<std::pair<int, int>>& pairs)
{
    std::vector<std::int32_t> ic(std::size_t(n * n), 0);
    for (const auto& [i, j] : pairs) {
        ic[std::size_t((j - 1) * n + i - 1)] = 1;
        ic[std::size_t((i - 1) * n + j - 1)] = 1;
    }
    return ic;
}

std::string fixed(const char* fmt, const std::string& label, double value)
{
    char text[128];
    std::snprintf(text, sizeof text, fmt, label.c_str(), value);
    return text;
}

double degrees(double radians)
{
    return radians * 180.0 / std::numbers::pi;
}

// These four lines are printed even when there is no bond at all. The headings for angles and
// dihedrals are not among them, as they depend on the number of centres.
const std::vector<std::string> header{"", " ---- MOLECULAR GEOMETRY (Angstroms/Degrees) ----", "", " ** Bond Lengths **"};

TEST_F(DistPrint, OneCentreHasTheHeadersOnly)
{
    zam::GeomPrint(unit, 1, std::vector<std::string>{"o"}, std::vector<double>{0, 0, 0}, std::vector<std::int32_t>{0});
    EXPECT_EQ(lines(), header);
}

TEST_F(DistPrint, TwoBondedCentresHaveOneBondLine)
{
    const double d = 2.1;
    zam::GeomPrint(unit, 2, std::vector<std::string>{"c", "o"}, std::vector<double>{0, 0, 0, 0, 0, d},
                   bonds(2, {{1, 2}}));
    std::vector<std::string> expected = header;
    // Without digits in the names each label gets the centre's number, and the higher-numbered
    // centre stands first.
    expected.push_back(fixed("  %-10s%10.6f", "o2-c1", d / zam::unitcon().angs));
    EXPECT_EQ(lines(), expected);
}

TEST_F(DistPrint, WaterBondsAndTheAngleAtOxygen)
{
    const double y = 1.43, z = 1.11;
    const std::vector<double> xyz{0, 0, 0, 0, y, z, 0, -y, z};
    zam::GeomPrint(unit, 3, std::vector<std::string>{"O", "H", "H"}, xyz, bonds(3, {{1, 2}, {1, 3}}));
    const double r = std::sqrt(y * y + z * z) / zam::unitcon().angs;
    std::vector<std::string> expected = header;
    expected.push_back(fixed("  %-10s%10.6f", "H2-O1", r));
    expected.push_back(fixed("  %-10s%10.6f", "H3-O1", r));
    expected.push_back("");
    expected.push_back(" ** Bond Angles **");
    // Each O-H bond makes the angle atan2(y, z) with the z axis, so the full angle is twice that,
    // about 104.4 degrees. The centre at the apex stands in the middle of the label.
    expected.push_back(fixed("  %-15s%10.4f", "H2-O1-H3", degrees(2 * std::atan2(y, z))));
    EXPECT_EQ(lines(), expected);
}

TEST_F(DistPrint, NumberedNamesAreTheLabelsAndLongLabelsAreCut)
{
    // A digit in any name: the names alone, cut at 10, 15 and 20 characters.
    const std::vector<std::string> names{"C11", "Cl2222", "Br333", "I4444"};
    const std::vector<double> xyz{0, 0, 0, 3.3, 0, 0, -1.2, 3.4, 0, -1.9, 3.9, 4.0};
    zam::GeomPrint(unit, 4, names, xyz, bonds(4, {{1, 2}, {1, 3}, {3, 4}}));
    const std::vector<std::string> out = lines();
    // The blanks at the end of each searched text fix where the label stops: an uncut label would
    // have a character there. "I4444-Br333" has 11 characters and loses its last 3, while
    // "I4444-Br333-C11" has exactly 15 and stays whole.
    auto starts = [&](const std::string& text) {
        int count = 0;
        for (const std::string& line : out)
            count += line.starts_with(text) ? 1 : 0;
        return count;
    };
    EXPECT_EQ(starts("  Cl2222-C11  "), 1) << "10 characters exactly";
    EXPECT_EQ(starts("  Br333-C11   "), 1);
    EXPECT_EQ(starts("  I4444-Br33  "), 1) << "cut at 10";
    EXPECT_EQ(starts("  Cl2222-C11-Br33  "), 1) << "cut at 15";
    EXPECT_EQ(starts("  I4444-Br333-C11   "), 1) << "angle at atom 3";
    EXPECT_EQ(starts("  I4444-Br333-C11-Cl22  "), 1) << "cut at 20";
    EXPECT_EQ(starts(" ** Dihedral Angles **"), 1);
}

TEST_F(DistPrint, EachChainGivesOneDihedral)
{
    // H-O-O-H with a dihedral near 95 degrees; every central bond is
    // visited once, with its higher-numbered atom as j.
    const std::vector<double> xyz{1.39, 0, 0, -1.39, 0, 0, 1.9, 1.2, 1.1, -1.9, -1.2, 1.1};
    zam::GeomPrint(unit, 4, std::vector<std::string>{"o", "o", "h", "h"}, xyz, bonds(4, {{1, 2}, {1, 3}, {2, 4}}));
    const std::vector<std::string> out = lines();
    std::vector<std::string> dihedrals;
    bool in_section = false;
    for (const std::string& line : out) {
        // Tested before the heading is looked for, so that the heading line itself is not
        // collected.
        if (in_section)
            dihedrals.push_back(line);
        if (line == " ** Dihedral Angles **")
            in_section = true;
    }
    ASSERT_EQ(dihedrals.size(), 1u);
    EXPECT_TRUE(dihedrals[0].starts_with("  h4-o2-o1-h3")) << dihedrals[0];
    // The projections of the O-H bonds on the plane perpendicular to O-O are
    // (-1.2, 1.1) and (1.2, 1.1): an angle of 2 atan(1.2 / 1.1).
    const double angle = std::stod(dihedrals[0].substr(22));
    // The number begins behind two blanks and the label's 20 columns. The absolute value is taken
    // because the test does not settle the sign; the size is about 94.97 degrees.
    EXPECT_NEAR(std::fabs(angle), degrees(2 * std::atan2(1.2, 1.1)), 1.0e-4);
}

TEST_F(DistPrint, OwnConnectivityFindsTheBonds)
{
    // Ethylene-like C2H4: five bonds, no H-H or long C-H bonds.
    const std::vector<double> xyz{1.26, 0, 0, -1.26, 0, 0, 2.33, 1.75, 0, 2.33, -1.75, 0, -2.33, 1.75, 0, -2.33, -1.75, 0};
    zam::GeomPrintConn(unit, 6, std::vector<std::string>{"c", "c", "h", "h", "h", "h"}, xyz);
    const std::vector<std::string> out = lines();
    // Four header lines come first, so the five bonds are elements 4 to 8, and the blank line
    // before the angles is element 9.
    std::vector<std::string> bond_lines(out.begin() + 4, out.begin() + 9);
    EXPECT_EQ(bond_lines[0].substr(0, 12), "  c2-c1     ");
    EXPECT_EQ(bond_lines[1].substr(0, 12), "  h3-c1     ");
    EXPECT_EQ(bond_lines[2].substr(0, 12), "  h4-c1     ");
    EXPECT_EQ(bond_lines[3].substr(0, 12), "  h5-c2     ");
    EXPECT_EQ(bond_lines[4].substr(0, 12), "  h6-c2     ");
    EXPECT_EQ(out[9], "");
    EXPECT_EQ(out[10], " ** Bond Angles **");
}

TEST_F(DistPrint, PointChargeOnAnAtomIsLeftOutOfAngles)
{
    // A point charge exactly on a hydrogen is joined to it by a bond of no
    // length; no angle through that bond is printed, and nothing fails.
    const double y = 1.43, z = 1.11;
    const std::vector<double> xyz{0, 0, 0, 0, y, z, 0, -y, z, 0, y, z};
    zam::GeomPrintConn(unit, 4, std::vector<std::string>{"o", "h", "h", "q"}, xyz);
    const std::vector<std::string> out = lines();
    int angles = 0;
    // Counts each line that names q4 and holds a hyphen, whichever section it is in. The bond line
    // gives 1; an angle through q4 would raise the count.
    for (const std::string& line : out)
        angles += line.find("-") != std::string::npos && line.find("q4") != std::string::npos ? 1 : 0;
    EXPECT_EQ(angles, 1) << "the zero-length bond line only";
}

} // namespace
