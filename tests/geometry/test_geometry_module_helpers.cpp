// Helpers of the GEOMETRY module that other modules share: the mass table,
// the atomic connectivity with its fragment joining, and the Hessian tools
// (unit-matrix test, file reader, rotation of atom blocks).
#include "geometry/getmass.hpp"
#include "geometry/hessrot.hpp"
#include "geometry/makeconn.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "jobfiles/hessfile.hpp"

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

fs::path scratch_dir()
{
    const char* tmp = std::getenv("ZAM_TEST_TMP");
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = fs::path(tmp ? tmp : testing::TempDir()) / "geometry_helpers" / info->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void write_text(const fs::path& path, const std::string& text)
{
    std::ofstream(path) << text;
}

std::string read_text(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- masses ----------------------------------------------------------------

TEST(GetMass, TableValuesAcrossTheRange)
{
    // Standard atomic weights as tabulated for the frequency analysis.
    const std::vector<std::int32_t> z{1, 6, 8, 17, 26, 53, 54, 79, 91, 92};
    const std::vector<double> expected{1.00794, 12.01115, 15.9994, 35.4527, 55.847, 126.904473, 131.29, 196.967,
                                       231.04,  238.03};
    std::vector<double> masses(z.size(), -1.0);
    zam::getmass(static_cast<std::int64_t>(z.size()), z, masses);
    for (std::size_t k = 0; k < z.size(); ++k)
        EXPECT_DOUBLE_EQ(masses[k], expected[k]) << "Z = " << z[k];
    // Every element of the table has a mass: none was left out.
    for (std::int32_t number = 1; number <= zam::max_mass_element; ++number) {
        double mass = 0.0;
        zam::getmass(1, std::span<const std::int32_t>(&number, 1), std::span<double>(&mass, 1));
        EXPECT_GT(mass, 0.9 * number) << "Z = " << number;
    }
}

TEST(GetMass, NumbersOutsideTheTableAreFatalWithTheirPosition)
{
    for (const std::int32_t bad : {0, -1, 93}) {
        const std::vector<std::int32_t> z{1, bad};
        std::vector<double> masses(2, 0.0);
        EXPECT_EXIT(zam::getmass(2, z, masses), testing::ExitedWithCode(zam::fatal_exit_status),
                    "GEOMETRY/FREQUENCY module(.|\n)*Unknown Atom  Cannot assign atomic mass(.|\n)*2")
            << bad;
    }
}

// ---- connectivity ----------------------------------------------------------

struct Conn {
    std::int64_t n;
    std::vector<std::int32_t> ic;
    bool operator()(std::int64_t i, std::int64_t j) const { return ic[std::size_t((j - 1) * n + i - 1)] != 0; }
    std::int64_t bonds() const
    {
        std::int64_t count = 0;
        for (std::int64_t i = 2; i <= n; ++i)
            for (std::int64_t j = 1; j < i; ++j)
                count += (*this)(i, j) ? 1 : 0;
        return count;
    }
};

Conn connect(const std::vector<std::int32_t>& z, const std::vector<double>& xyz, int& status)
{
    Conn c{static_cast<std::int64_t>(z.size()), std::vector<std::int32_t>(z.size() * z.size(), 0)};
    status = zam::MakeCONN(c.n, z, xyz, 0.85, c.ic);
    for (std::int64_t i = 1; i <= c.n; ++i)
        for (std::int64_t j = 1; j <= c.n; ++j)
            EXPECT_EQ(c(i, j), c(j, i)) << "symmetric matrix";
    return c;
}

TEST(MakeConn, DistanceRuleAtItsLimits)
{
    // rho = sqrt(R_i R_j) / d against 0.85: H2 at 1.40 bohr, C2 at 3.40 and
    // 3.50 bohr; the limit for C-C is 2.93 / 0.85 = 3.447 bohr.
    struct Case {
        std::int32_t z;
        double d;
        bool bonded;
    };
    for (const Case c : {Case{1, 1.40, true}, Case{6, 3.40, true}, Case{6, 3.50, false}}) {
        int status = 0;
        // A third atom far away keeps the pair from being joined by force.
        const Conn conn = connect({c.z, c.z, 1}, {0, 0, 0, 0, 0, c.d, 0, 0, 1.4}, status);
        EXPECT_EQ(conn(1, 2), c.bonded) << c.z << " at " << c.d;
    }
}

TEST(MakeConn, NearZeroAngleKeepsTheShorterBonds)
{
    int status = 0;
    // Middle atom numbered 2: the long bond 1-3 goes.
    Conn a = connect({6, 6, 6}, {0, 0, 0, 0, 0, 1.5, 0, 0, 3.0}, status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(a(1, 2));
    EXPECT_TRUE(a(2, 3));
    EXPECT_FALSE(a(1, 3));
    // Middle atom numbered 3: d(3,1) = d(3,2), so bond 2-3 goes.
    Conn b = connect({6, 6, 6}, {0, 0, 0, 0, 0, 3.0, 0, 0, 1.5}, status);
    EXPECT_TRUE(b(1, 2));
    EXPECT_TRUE(b(1, 3));
    EXPECT_FALSE(b(2, 3));
}

TEST(MakeConn, FragmentsAreJoinedByTheirClosestContact)
{
    int status = 0;
    // Two H2 molecules 6 bohr apart (atoms 2 and 3 closest), and two far
    // apart beyond any former search limit.
    for (const double gap : {6.0, 2500.0}) {
        Conn c = connect({1, 1, 1, 1}, {0, 0, 0, 0, 0, 1.4, 0, 0, 1.4 + gap, 0, 0, 2.8 + gap}, status);
        EXPECT_EQ(status, 0) << gap;
        EXPECT_TRUE(c(1, 2));
        EXPECT_TRUE(c(3, 4));
        EXPECT_TRUE(c(2, 3)) << gap;
        EXPECT_EQ(c.bonds(), 3) << gap;
    }
    // Two atoms far apart are bonded to each other.
    Conn two = connect({18, 18}, {0, 0, 0, 0, 0, 30.0}, status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(two(1, 2));
    // Three rare-gas atoms 10 angstrom apart have no bond at all.
    Conn three = connect({18, 18, 18}, {0, 0, 0, 0, 0, 19, 0, 0, 38}, status);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(three.bonds(), 0);
    // One atom is no network.
    std::vector<std::int32_t> one(1, 0);
    EXPECT_EQ(zam::MakeCONN(1, std::vector<std::int32_t>{1}, std::vector<double>{0, 0, 0}, 0.85, one), -1);
}

TEST(MakeConn, CentresWithoutElementGetNoDistanceBond)
{
    // A point charge (atomic number 0) 0.5 bohr from a proton of a water
    // molecule: it is joined as a fragment to its closest atom only.
    int status = 0;
    const double h = 1.43;
    Conn c = connect({8, 1, 1, 0}, {0, 0, 0, h, 1.11, 0, -h, 1.11, 0, h, 1.61, 0}, status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(c(1, 2));
    EXPECT_TRUE(c(1, 3));
    EXPECT_TRUE(c(4, 2));
    EXPECT_FALSE(c(4, 1));
    EXPECT_FALSE(c(4, 3));
}

// ---- Hessian tools ---------------------------------------------------------

zam::Mat3 rotation_about(const zam::Vec3& axis, double angle)
{
    const double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double x = axis[0] / len, y = axis[1] / len, z = axis[2] / len;
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    // Column by column.
    return {t * x * x + c,     t * x * y + s * z, t * x * z - s * y, t * x * y - s * z, t * y * y + c,
            t * y * z + s * x, t * x * z + s * y, t * y * z - s * x, t * z * z + c};
}

TEST(HessRot, ChkRotComparesWithTheUnitMatrixWithinTheTolerance)
{
    zam::setival("iout", 6);
    EXPECT_EQ(zam::ChkROT(zam::unit_mat3, 0, 1.0e-5), 0);
    zam::Mat3 near = zam::unit_mat3;
    near[3] = 0.9e-5;
    EXPECT_EQ(zam::ChkROT(near, 0, 1.0e-5), 0);
    near[3] = 1.1e-5;
    EXPECT_EQ(zam::ChkROT(near, 0, 1.0e-5), -1);
    EXPECT_EQ(zam::ChkROT(rotation_about({0, 0, 1}, 0.5 * std::numbers::pi), 0, 1.0e-5), -1);
}

TEST(HessRot, RotHessTurnsEveryAtomBlock)
{
    // H = u u^T turns into (R u)(R u)^T atom by atom: an independent form of
    // R B R^T for every block.
    const std::int64_t natoms = 2;
    const std::vector<double> u{0.3, -1.2, 0.7, 2.0, 0.4, -0.5};
    const zam::Mat3 r = rotation_about({0.3, 1.0, -0.4}, 0.83);
    std::vector<double> h(36);
    for (std::size_t i = 0; i < 6; ++i)
        for (std::size_t j = 0; j < 6; ++j)
            h[j * 6 + i] = u[i] * u[j];
    zam::RotHESS(natoms, r, h);
    std::vector<double> ru(6);
    for (std::size_t a = 0; a < 2; ++a) {
        const zam::Vec3 turned = zam::apply3(r, {u[3 * a], u[3 * a + 1], u[3 * a + 2]});
        for (std::size_t c = 0; c < 3; ++c)
            ru[3 * a + c] = turned[c];
    }
    for (std::size_t i = 0; i < 6; ++i)
        for (std::size_t j = 0; j < 6; ++j)
            EXPECT_NEAR(h[j * 6 + i], ru[i] * ru[j], 1.0e-13);
}

// The frame fit: positions carried by a known orthogonal matrix and moved
// come back as that matrix, a rotation where one fits and a reflection only
// for a mirror image.
struct FitCase {
    const char* name;
    std::vector<double> from; // bohr, atom by atom
    zam::Mat3 turn;           // to = turn * from + shift
    double det;               // of the matrix the fit must give
};

double det3(const zam::Mat3& m)
{
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[3] * (m[1] * m[8] - m[2] * m[7]) +
           m[6] * (m[1] * m[5] - m[2] * m[4]);
}

TEST(HessRot, FitRotGivesTheTurnBetweenTwoFramesOfOneShape)
{
    const zam::Mat3 general = rotation_about({1.0, 2.0, 3.0}, 0.87);
    zam::Mat3 mirror_x = zam::unit_mat3;
    mirror_x[0] = -1.0;
    // A reflection of a chiral shape: exchange x and z, then turn.
    const zam::Mat3 swap_xz{0, 0, 1, 0, 1, 0, 1, 0, 0};
    const zam::Mat3 swapped_and_turned = zam::matmul3(general, swap_xz);
    const std::vector<double> peroxide{0.0, 1.32, -0.09, 0.0, -1.32, -0.09, 1.51, 1.70, 1.13, -1.51, -1.70, 1.13};
    const std::vector<double> water{0.0, 0.0, 0.22, 0.0, 1.43, -0.89, 0.0, -1.43, -0.89};
    const std::vector<double> line{0.0, 0.0, -1.1, 0.0, 0.0, 1.1};
    const std::vector<FitCase> cases{
        {"chiral turned", peroxide, general, 1.0},
        {"chiral mirrored", peroxide, swapped_and_turned, -1.0},
        // Planar: the mirror in its own plane is a symmetry, so a rotation
        // carries it as well and is the one taken.
        {"planar mirrored", water, zam::matmul3(general, mirror_x), 1.0},
        {"planar unturned", water, zam::unit_mat3, 1.0},
        {"linear turned", line, general, 1.0},
    };
    const zam::Vec3 shift{0.4, -2.5, 1.25};
    for (const FitCase& c : cases) {
        const std::int64_t n = std::int64_t(c.from.size() / 3);
        std::vector<double> to(c.from.size());
        for (std::int64_t k = 0; k < n; ++k) {
            const zam::Vec3 p = zam::apply3(c.turn, {c.from[3 * k], c.from[3 * k + 1], c.from[3 * k + 2]});
            for (std::size_t x = 0; x < 3; ++x)
                to[std::size_t(3 * k) + x] = p[x] + shift[x];
        }
        const std::vector<double> weights(std::size_t(n), 1.0);
        const zam::FrameFit fit = zam::FitROT(n, c.from, to, weights);
        EXPECT_LT(fit.misfit, 1.0e-12) << c.name;
        EXPECT_NEAR(det3(fit.rotation), c.det, 1.0e-12) << c.name;
        const zam::Mat3 product = zam::matmul3(zam::transpose3(fit.rotation), fit.rotation);
        EXPECT_LT(zam::matdist3(product, zam::unit_mat3), 1.0e-12) << c.name << ": orthogonal";
        // Where the shape fixes the matrix (not the linear one), it is the turn.
        if (std::string(c.name).starts_with("chiral")) {
            EXPECT_LT(zam::matdist3(fit.rotation, c.turn), 1.0e-12) << c.name;
        }
    }

    // Two shapes: the best rotation leaves the misfit it cannot remove; the
    // frame of the atoms that kept their place is found despite it.
    std::vector<double> bent = water, to(water.size());
    bent[7] += 0.05;
    for (std::size_t k = 0; k < 3; ++k) {
        const zam::Vec3 p = zam::apply3(general, {bent[3 * k], bent[3 * k + 1], bent[3 * k + 2]});
        for (std::size_t x = 0; x < 3; ++x)
            to[3 * k + x] = p[x];
    }
    const zam::FrameFit rough = zam::FitROT(3, water, to, std::vector<double>{16.0, 1.0, 1.0});
    EXPECT_GT(rough.misfit, 0.01);
    EXPECT_LT(rough.misfit, 0.05);
    EXPECT_NEAR(det3(rough.rotation), 1.0, 1.0e-12);

    // Nothing to fit: the unit matrix.
    const zam::FrameFit none = zam::FitROT(0, {}, {}, {});
    EXPECT_EQ(none.rotation, zam::unit_mat3);
    EXPECT_EQ(none.misfit, 0.0);
}

TEST(HessRot, FitRotRefusesPositionsOrWeightsItCannotUse)
{
    const std::vector<double> from{0.0, 0.0, 0.0, 0.0, 0.0, 1.0}, nan_to{0.0, 0.0, 0.0, 0.0, NAN, 1.0};
    EXPECT_EXIT(zam::FitROT(2, from, nan_to, std::vector<double>{1.0, 1.0}), testing::ExitedWithCode(1),
                "Position of the frame fit not a finite number");
    EXPECT_EXIT(zam::FitROT(2, from, from, std::vector<double>{0.0, 0.0}), testing::ExitedWithCode(1),
                "Weights of the frame fit add up to no positive total");
    EXPECT_EXIT(zam::FitROT(3, from, from, std::vector<double>{1.0, 1.0, 1.0}), testing::ExitedWithCode(1),
                "shorter than the atom count");
}

class RdHessTest : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = scratch_dir();
        zam::initvals();
        zam::io::open_unit(report_unit, (dir_ / "report").string(), zam::io::Status::Replace);
        zam::setival("iout", report_unit);
    }
    void TearDown() override { zam::io::close_unit(report_unit); }
    std::string report() const
    {
        zam::io::flush_unit(report_unit);
        return read_text(dir_ / "report");
    }

    static constexpr int report_unit = 42;
    fs::path dir_;
};

TEST_F(RdHessTest, ReadsWhatWrHessWritesUnderEveryHeader)
{
    const std::int64_t n = 4;
    std::vector<double> h(16);
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < n; ++j)
            h[std::size_t(j * n + i)] = 1.0 / (1.0 + double(i + j)) + (i == j ? 3.0 : 0.0);
    const std::string path = (dir_ / "job.hess").string();
    for (int type = 0; type <= 4; ++type) {
        zam::WrHESS(path, type, n, h);
        std::vector<double> back(16, -7.0);
        EXPECT_EQ(zam::RdHESS(path, n, 1, back), 0) << type;
        for (std::size_t k = 0; k < 16; ++k)
            EXPECT_DOUBLE_EQ(back[k], h[k]) << type;
    }
    EXPECT_EQ(report().find("Hessian read from file"), std::string::npos) << "print level 1 is silent";
    std::vector<double> back(16);
    EXPECT_EQ(zam::RdHESS(path, n, 2, back), 0);
    EXPECT_NE(report().find(" Hessian read from file " + path), std::string::npos);
}

TEST_F(RdHessTest, MissingFileLeavesTheMatrixAlone)
{
    std::vector<double> h(9, 5.0);
    EXPECT_EQ(zam::RdHESS((dir_ / "none.hess").string(), 3, 2, h), -1);
    EXPECT_EQ(h, std::vector<double>(9, 5.0));
    EXPECT_EQ(report(), "");
}

TEST_F(RdHessTest, RowsOverSeveralLinesAndLeadingLines)
{
    const std::string path = (dir_ / "rows.hess").string();
    write_text(path, "title line\n$hessian\nDimension      3\n1.0\n2.0\n3.0\n4.0 5.0\n6.0\n$end\n");
    std::vector<double> h(9);
    ASSERT_EQ(zam::RdHESS(path, 3, 0, h), 0);
    EXPECT_EQ(h, (std::vector<double>{1, 2, 4, 2, 3, 5, 4, 5, 6}));
    write_text(path, "$hessian\nDimension      0\n$end\n");
    EXPECT_EQ(zam::RdHESS(path, 0, 0, h), 0);
}

TEST_F(RdHessTest, DamagedFilesAreFatal)
{
    struct Case {
        const char* what;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"no header", "hessian\nDimension      1\n1.0\n$end\n", "No \\$hess marker found on Hessian file"},
        {"header off column 1", " $hessian\nDimension      1\n1.0\n$end\n", "No \\$hess marker found"},
        {"other dimension", "$hessian\nDimension      2\n1.0\n2.0 3.0\n$end\n", "incompatible with current system"},
        {"no end line", "$hessian\nDimension      1\n1.0\n2.0\n", "No End-of-File \\$end found on Hessian file"},
        {"not a number", "$hessian\nDimension      1\nabc\n$end\n", "Unreadable data on Hessian file"},
        {"short file", "$hessian\nDimension      1\n", "Unreadable data on Hessian file"},
    };
    // The report keeps 80 characters of a message: a short name shows it whole.
    const fs::path old = fs::current_path();
    fs::current_path(dir_);
    for (const Case& c : cases) {
        const std::string path = "bad.hess";
        write_text(path, c.text);
        std::vector<double> h(1);
        EXPECT_EXIT(zam::RdHESS(path, 1, 0, h), testing::ExitedWithCode(zam::fatal_exit_status),
                    std::string("OPTIMIZE module(.|\n)*") + c.message)
            << c.what;
    }
    fs::current_path(old);
}

TEST_F(RdHessTest, LongFileNamesAreCutInTheMessage)
{
    const std::string path = (dir_ / std::string(120, 'h')).string();
    write_text(path, "$hessian\nDimension      2\n1.0\n2.0 3.0\n$end\n");
    std::vector<double> h(1);
    EXPECT_EXIT(zam::RdHESS(path, 1, 0, h), testing::ExitedWithCode(zam::fatal_exit_status),
                " Hessian dimension on file <" + path.substr(0, 80 - 27) + " *\n");
}

} // namespace
