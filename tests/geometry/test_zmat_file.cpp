// The Z-matrix file: reading (values, ties, constants, references by label,
// the tetrahedral snap), the reader's refusals, the parameter list written
// back, the full file from Cartesians, the Cartesian placement and its
// printout, dummy removal and the coordinate file rebuilt from a Z-matrix.
#include "core/geomprim.hpp"
#include "geometry/optimizer/zmatfile.hpp"
#include "intc_fixture.hpp"
#include "jobfiles/coord.hpp"

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

using zam::ZMatrix;

// Both bonds use roh, so the three slots hold only two variables.
const char* const h2o_zmat = "$zmatrix\no\nh 1 roh\nh 1 roh 2 ahoh\n\nroh 0.96\nahoh 104.5\n$end\n";

class ZMatFile : public intctest::IntcTest {
protected:
    void put(const std::string& text) { std::ofstream("job.zmat") << text; }
    // ChkZMAT has to come first, since its count of centres is an input of RdZMAT. Only files that
    // are meant to be accepted go through here; the refusal tests make the two calls themselves.
    ZMatrix read()
    {
        std::int64_t nz = 0;
        int istat = 0;
        zam::ChkZMAT(nz, istat);
        EXPECT_EQ(istat, 0);
        ZMatrix z;
        zam::RdZMAT(nz, z);
        return z;
    }
    // Cartesians (Angstrom) of z.
    std::vector<double> cartesians(const ZMatrix& z)
    {
        // Only the angles and torsions are converted, because ZtoCART wants radians but passes the
        // unit of the lengths through. A copy is used so that z keeps its degrees.
        std::vector<double> geo(z.zgeo);
        for (std::int64_t i = 0; i < z.nz; ++i) {
            geo[static_cast<std::size_t>(z.nz + i)] *= intctest::deg;
            geo[static_cast<std::size_t>(2 * z.nz + i)] *= intctest::deg;
        }
        std::vector<double> xc(static_cast<std::size_t>(3 * z.nz));
        EXPECT_EQ(zam::ZtoCART(z.nz, geo, z.zconn, xc), 0);
        return xc;
    }
};

// Atoms count from 0 here, while the centres in the Z-matrix count from 1.
double dist(const std::vector<double>& x, int a, int b)
{
    double s = 0.0;
    for (int q = 0; q < 3; ++q)
        s += std::pow(x[static_cast<std::size_t>(3 * a + q)] - x[static_cast<std::size_t>(3 * b + q)], 2);
    return std::sqrt(s);
}

TEST_F(ZMatFile, WaterReadsPlacesPrintsAndWritesBack)
{
    put(h2o_zmat);
    ZMatrix z = read();
    ASSERT_EQ(z.nz, 3);
    EXPECT_EQ(z.nzvar, 2);
    // Slots 1 and 2 are the bonds and slot 3 is the angle. The 1 in the second place ties the
    // second bond to slot 1; a 0 marks a first use, and also fills the places past the last slot.
    EXPECT_EQ(z.ztie, (std::vector<std::int32_t>{0, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(z.conn(3, 2), 2);
    const std::vector<double> xc = cartesians(z);
    // 0.96 (sin 104.5, 0, cos 104.5)
    EXPECT_NEAR(xc[6], 0.929422, 5e-7);
    EXPECT_NEAR(xc[7], 0.0, 1e-15);
    EXPECT_NEAR(xc[8], -0.240365, 5e-7);
    // Centre 2 lies on the z axis at its bond length, and centre 3 is placed in the xz-plane.
    EXPECT_NEAR(xc[5], 0.96, 1e-15);

    zam::PrZMAT(opttest::out_unit, z);
    const std::string out = take_output();
    EXPECT_NE(out.find("           Z-Matrix  (Angstroms and Degrees)\n\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n    1  o       \n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n    3  h           1   0.960000    2   104.5000\n"), std::string::npos) << out;

    // The two bonds share roh and have to be changed together, or the table would contradict its
    // own ties.
    z.geo(2, 1) = 0.97;
    z.geo(3, 1) = 0.97;
    zam::WrZMAT(z, false);
    // The centre lines come back word for word; only the parameter values are written anew, with
    // six decimals.
    EXPECT_EQ(zamtest::slurp(dir_ / "job.zmat"),
              "$zmatrix\no\nh 1 roh\nh 1 roh 2 ahoh\n\nroh          0.970000\nahoh       104.500000\n$end\n");
}

TEST_F(ZMatFile, TiesConstantsLabelsAndSeparators)
{
    // Header lines before $zmatrix, references by label, a negated use, a
    // numeric constant, "=" separators, an unused parameter, the
    // tetrahedral angle typed to four decimals.
    put("comment line\n$zmatrix\nc1\nc2 c1 rcc\nh3 c1 rch c2 109.47\nh4 c2 rch c1 a h3 d1\nh5 c2 1.09 c1 a h3 "
        "-d1\n\nrcc=1.54\nrch = 1.09\na 109.4712\nd1 60.0\nunused 3.0\n$end\n");
    ZMatrix z = read();
    ASSERT_EQ(z.nz, 5);
    // slots: bonds 1-4, angles 5-7, torsions 8-9
    EXPECT_EQ(z.ztie, (std::vector<std::int32_t>{0, 0, 2, 1000, 1000, 0, 6, 0, -8, 0, 0, 0, 0, 0, 0}));
    // The variables are rcc, rch, a and d1. The parameter named unused fills no slot and is not
    // counted.
    EXPECT_EQ(z.nzvar, 4);
    EXPECT_EQ(z.conn(4, 1), 2);
    EXPECT_EQ(z.conn(4, 3), 3);
    EXPECT_DOUBLE_EQ(z.geo(5, 3), -60.0);
    // The typed 109.4712 is 2e-5 away from the tetrahedral angle and is replaced by its full
    // value. The constant 109.47 is off by 1.2e-3 and stays as typed.
    EXPECT_DOUBLE_EQ(z.geo(5, 2), 109.4712206344907);
    EXPECT_DOUBLE_EQ(z.geo(3, 2), 109.47);
    EXPECT_DOUBLE_EQ(z.geo(3, 1), 1.09);
    const std::vector<double> xc = cartesians(z);
    EXPECT_NEAR(dist(xc, 3, 1), 1.09, 1e-12);
    EXPECT_NEAR(dist(xc, 4, 1), 1.09, 1e-12);
    // The two torsions of opposite sign put h4 and h5 mirror-symmetric
    // through the plane c1-c2-h3: equal distances to h3.
    EXPECT_NEAR(dist(xc, 3, 2), dist(xc, 4, 2), 1e-12);

    // h5 uses -d1, so its torsion must stay the negative of that of h4.
    z.geo(4, 3) = 65.0;
    z.geo(5, 3) = -65.0;
    zam::WrZMAT(z, false);
    const std::string text = zamtest::slurp(dir_ / "job.zmat");
    EXPECT_EQ(text.substr(0, text.find("\n\n") + 2),
              "comment line\n$zmatrix\nc1\nc2 c1 rcc\nh3 c1 rch c2 109.47\nh4 c2 rch c1 a h3 d1\nh5 c2 1.09 c1 a h3 "
              "-d1\n\n");
    // The list is rebuilt from the parameters in use: the unused one and the equals signs
    // disappear. The angle is written as 109.471221; its first eight characters, 109.4712, snap to
    // the tetrahedral value again when read.
    EXPECT_EQ(text.substr(text.find("\n\n") + 2),
              "rcc          1.540000\nrch          1.090000\na          109.471221\nd1          65.000000\n$end\n");
}

TEST_F(ZMatFile, NumbersReadAsTheFileDefinesThem)
{
    const struct {
        const char* word;
        double value;
    } cases[] = {{"-.5", -0.5}, {"+3", 3.0}, {"0.96", 0.96}, {"104.5", 104.5}, {"1.234567891", 1.234567}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(zam::ZReal(c.word), c.value) << c.word;
}

struct Refusal {
    const char* what;
    const char* file;
    // A regular expression, so dollar signs, asterisks and points in the messages need escaping.
    const char* message;
    int code = 9; // word and line errors; fatalerr's for the file errors
};

class ZMatRefusal : public ZMatFile, public testing::WithParamInterface<Refusal> {};

TEST_P(ZMatRefusal, EndsTheRunWithItsMessage)
{
    const Refusal& c = GetParam();
    put(c.file);
    // Either call may be the one that refuses the file, so both run inside the child process.
    EXPECT_OPT_EXIT(
        {
            std::int64_t nz = 0;
            int istat = 0;
            zam::ChkZMAT(nz, istat);
            ZMatrix z;
            zam::RdZMAT(nz, z);
        },
        c.code, c.message);
}

// Keywords are case-sensitive: $ZMATRIX is no header, and $END is taken for a parameter without a
// value. The case with a negative length and a negative angle expects both messages, so the reader
// goes on to later lines before it ends the run. A misspelt parameter is reported as a bad number,
// because a word that is not in the list can only be a value.
INSTANTIATE_TEST_SUITE_P(
    Files, ZMatRefusal,
    testing::Values(
        Refusal{"exponent", "$zmatrix\no\nh 1 r\n\nr 1.5e2\n$end\n",
                "  \\*\\*\\*ERROR\\*\\*\\* Real Number Expected for Z-Matrix Variable: 1\\.5e2"},
        Refusal{"capital header", "$ZMATRIX\no\n$end\n", "No \\$zmatrix section found on <zmat> file!", 1},
        Refusal{"no end", "$zmatrix\no\nh 1 1.0\n", "No End-of-File marker \\(\\$end\\) found on <zmat> file!", 1},
        Refusal{"second decimal point", "$zmatrix\no\nh 1 1.2.3\n$end\n",
                "Integer Expected on Z-Matrix Line: +2\\.3"},
        Refusal{"misspelt parameter", "$zmatrix\no\nh 1 rho\n\nroh 1.0\n$end\n",
                "Real Number Expected for Z-Matrix Variable: rho"},
        Refusal{"bad reference", "$zmatrix\no\nh o+ 1.0\n$end\n", "Integer Expected on Z-Matrix Line"},
        Refusal{"missing angle", "$zmatrix\no\nh 1 1.0\nh 1 1.0\n$end\n",
                "Z-Matrix Line   3 does not give exactly the references and values its centre needs"},
        Refusal{"reference zero", "$zmatrix\no\nh 1 1.0\nh 1 1.0 0 104.5\n$end\n",
                "Z-Matrix Line   3 does not give exactly the references and values its centre needs"},
        Refusal{"extra torsion", "$zmatrix\no\nh 1 1.0\nh 1 1.0 2 104.5 1 10.0\n$end\n",
                "Z-Matrix Line   3 does not give exactly the references and values its centre needs"},
        Refusal{"parameter without value", "$zmatrix\no\nh 1 r\n\nr\n$end\n",
                "Z-Matrix Parameter Line   1 gives no value for r"},
        Refusal{"end in capitals", "$zmatrix\no\nh 1 r\n\nr 1.0\n$END\n",
                "Z-Matrix Parameter Line   2 gives no value for \\$END"},
        Refusal{"minus on first use", "$zmatrix\nc\nc 1 r\nh 1 1.0 2 a\nh 2 1.0 1 a 3 -d\n\nr 1.5\na 110\nd 60\n$end\n",
                "Z-Matrix Line   4 uses a parameter first with a minus sign"},
        Refusal{"forward reference", "$zmatrix\no\nh 3 1.0\nh 1 1.0 2 104.5\n$end\n",
                "Z-Matrix Line   2 refers to a not yet defined centre"},
        Refusal{"negative length and angle", "$zmatrix\no\nh 1 -1.0\nh 1 1.0 2 -104.5\n$end\n",
                "Line   2 has a negative bond length(.|\n)*Line   3 has a negative bond angle"},
        Refusal{"same centre twice", "$zmatrix\no\nh 1 1.0\nh 1 1.0 1 104.5\n$end\n",
                "Line   3 has multiple references to the same centre"},
        Refusal{"too many parameters", "$zmatrix\no\n\na 1\nb 2\nc 3\nd 4\n$end\n",
                "Too Many Parameters in Z-Matrix Parameter List", 1}),
    [](const testing::TestParamInfo<Refusal>& info) {
        // Test names may hold only letters, digits and underscores, so "no end" becomes "no_end".
        // The cast is needed because isalnum is undefined for negative characters.
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST_F(ZMatFile, MissingFileIsAStatusForChkAndFatalForRead)
{
    // Starts from 7 so that the reset to 0 can be seen.
    std::int64_t nz = 7;
    int istat = 0;
    zam::ChkZMAT(nz, istat);
    EXPECT_EQ(istat, -1);
    EXPECT_EQ(nz, 0);
    EXPECT_OPT_EXIT(
        {
            ZMatrix z;
            zam::RdZMAT(2, z);
        },
        zam::fatal_exit_status, "Z-Matrix Read Requested but no <zmat> file found!");
}

TEST_F(ZMatFile, PlacementCasesOfTheThirdValue)
{
    // centre 3 bonded to centre 2, a torsion reference on the bond axis,
    // two bond angles and an impossible pair of them.
    const double r = 1.0, t = 100.0 * intctest::deg;
    // nz = 4, zgeo nz x 3, zconn nz x 4
    std::vector<double> geo{0, 1.5, r, r, 0, 0, t, t, 0, 0, 0, 50.0 * intctest::deg};
    // Read by columns, centre 3 is bonded to 2 with its angle towards 1, and centre 4 has the
    // references 1, 2 and 3. The last column, zero so far, tells whether the third value is a
    // torsion or a second bond angle.
    std::vector<std::int32_t> conn{0, 1, 2, 1, 0, 0, 1, 2, 0, 0, 0, 3, 0, 0, 0, 0};
    std::vector<double> xc(12);
    ASSERT_EQ(zam::ZtoCART(4, geo, conn, xc), 0);
    EXPECT_NEAR(xc[6], r * std::sin(t), 1e-14);
    // The angle is measured at centre 2 back towards centre 1 at the origin, so the cosine is
    // subtracted: 1.5 - cos 100 = 1.6736.
    EXPECT_NEAR(xc[8], 1.5 - r * std::cos(t), 1e-14);
    // centre 4: bonded to 1, angle 4-1-2 = t, torsion 4-1-2-3 = 50 degrees.
    std::vector<double> b(12);
    double value = 0.0;
    zam::icbend(4, 4, 1, 2, xc, value, false, b);
    EXPECT_NEAR(value, t, 1e-12);
    zam::ictors(4, 4, 1, 2, 3, xc, value, false, b);
    // The absolute value is compared, so the test does not depend on the sign convention of
    // ictors.
    EXPECT_NEAR(std::fabs(value), 50.0 * intctest::deg, 1e-12);

    // Two bond angles at centre 1: 4-1-2 = t and 4-1-3 = 90 degrees.
    conn[15] = 1;
    // The third value is now the angle 4-1-3. Seen from centre 1, centres 2 and 3 are about 30.5
    // degrees apart, so two angles can be met together only if they differ by no more than that;
    // 100 and 90 do.
    geo[11] = 90.0 * intctest::deg;
    ASSERT_EQ(zam::ZtoCART(4, geo, conn, xc), 0);
    zam::icbend(4, 4, 1, 3, xc, value, false, b);
    EXPECT_NEAR(value, 90.0 * intctest::deg, 1e-12);
    // An impossible pair: 4-1-2 = 10 and 4-1-3 = 170 degrees.
    geo[7] = 10.0 * intctest::deg;
    // These two differ by 160 degrees, far more than the 30.5 between the directions, so no
    // position of centre 4 satisfies both.
    geo[11] = 170.0 * intctest::deg;
    EXPECT_EQ(zam::ZtoCART(4, geo, conn, xc), -1);
    EXPECT_NE(take_output().find("***ERROR*** Bad Bend Pair at atom      1"), std::string::npos);
}

TEST_F(ZMatFile, DummyLabels)
{
    const std::vector<std::string> names{"Xe", "xe", "X", "x", "xx", "Du", "du", "q", "DU", "o"};
    // Case matters: x is a dummy but X is not, and Du and du are but DU is not. The label xe is an
    // element although it starts with x.
    const std::vector<bool> dummy{false, false, false, true, true, true, true, true, false, false};
    for (std::size_t k = 0; k < names.size(); ++k)
        EXPECT_EQ(zam::zdummy(names[k]), dummy[k]) << names[k];
    std::vector<double> xc(30);
    // Each coordinate holds its own index, so a moved value shows where it came from.
    for (std::size_t k = 0; k < 30; ++k)
        xc[k] = static_cast<double>(k);
    std::vector<std::string> out(names);
    // Output overwrites input, which works because the kept centres only move forward. DU goes
    // from ninth to fourth place, so its x value 24 ends up at index 9.
    EXPECT_EQ(zam::RmDUMMY(10, names, xc, out, xc), 5);
    EXPECT_EQ(out[3], "DU");
    EXPECT_EQ(out[4], "o");
    EXPECT_EQ(xc[9], 24.0); // DU, centre 9
}

TEST_F(ZMatFile, NewZmatrixRebuildsTheCoordinateFile)
{
    put(h2o_zmat);
    ZMatrix z = read();
    // A <job>.coord of the old geometry with its own masses (deuterium): a
    // water in the yz-plane, its two-fold axis along z.
    const std::vector<std::string> names{"o", "h", "h"};
    const std::vector<double> old_xc{0.0, 0.0, -0.12, 0.0, 1.43, 0.98, 0.0, -1.43, 0.98};
    const std::vector<double> charges{8, 1, 1}, masses{15.9994, 2.014, 1.00794};
    const std::vector<std::int64_t> bounds{0, 3};
    zam::WrCoord(3, names, old_xc, 1, bounds, charges, masses);
    z.geo(2, 1) = 1.01;
    z.geo(3, 1) = 1.01;
    z.geo(3, 2) = 100.0;
    // With true the coordinate file is rebuilt as well; the other tests pass false and get the
    // Z-matrix alone.
    zam::WrZMAT(z, true);
    EXPECT_NE(zamtest::slurp(dir_ / "job.zmat").find("roh          1.010000"), std::string::npos);
    ASSERT_TRUE(std::filesystem::exists(dir_ / "job.coord"));
    zam::io::open_unit(40, "job.coord", zam::io::Status::Old);
    std::vector<std::string> rn(3);
    std::vector<double> xc(9), q(3), m(3);
    std::vector<std::int64_t> b(2);
    zam::RdCoordF(40, 3, rn, xc, 1, b, q, m);
    zam::io::close_unit(40);
    const double angs = zam::unitcon().angs;
    // The Z-matrix is in Angstrom and the coordinate file in bohr, hence the factor.
    EXPECT_NEAR(dist(xc, 0, 1), 1.01 * angs, 1e-10);
    // The hydrogens are the base of an isosceles triangle: 2 * 1.01 * sin 50 = 1.547 Angstrom.
    EXPECT_NEAR(dist(xc, 1, 2), 2.0 * 1.01 * std::sin(50.0 * intctest::deg) * angs, 1e-10);
    // A Z-matrix holds no masses, so the deuterium mass can only come from the old coordinate
    // file.
    EXPECT_DOUBLE_EQ(m[1], 2.014);
    // Fitted onto the old geometry: the same centroid, and the orientation
    // its symmetry was found in (plane yz, axis z).
    for (int q = 0; q < 3; ++q)
        EXPECT_NEAR(xc[q] + xc[3 + q] + xc[6 + q], old_xc[q] + old_xc[3 + q] + old_xc[6 + q], 1e-10) << q;
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(xc[3 * a], 0.0, 1e-10) << a;
    EXPECT_NEAR(xc[1], 0.0, 1e-10);
    EXPECT_NEAR(xc[4], -xc[7], 1e-10);
    EXPECT_NEAR(xc[5], xc[8], 1e-10);
    // Turning the molecule over would pass the checks above, as it also lies in the plane and is
    // symmetric about the axis; in the old geometry the hydrogens have the larger z, 0.98 against
    // -0.12.
    EXPECT_GT(xc[5], xc[2]); // not turned over
}

TEST_F(ZMatFile, FullFileFromCartesians)
{
    put(h2o_zmat);
    ZMatrix z = read();
    const double angs = zam::unitcon().angs;
    // The two bonds differ on purpose: the first is 1.0 Angstrom and the second is the root of
    // 0.81 + 0.09, about 0.949.
    const std::vector<double> xc{0, 0, 0, 0, 0, 1.0 * angs, 0.9 * angs, 0, -0.3 * angs};
    zam::WrZFULL(xc, z);
    const std::string text = zamtest::slurp(dir_ / "job.zmat");
    EXPECT_EQ(text.substr(0, text.find("\n\n") + 2),
              "$zmatrix\no       \nh           1 roh           \nh           1 roh               2 ahoh          \n\n");
    ZMatrix back = read();
    EXPECT_NEAR(back.geo(2, 1), 1.0, 1e-12);
    EXPECT_NEAR(back.geo(3, 1), 1.0, 1e-12); // the tie keeps the first use
    // The angle is 108.4349 degrees. Eight characters leave it four decimals, hence the wide
    // tolerance.
    EXPECT_NEAR(back.geo(3, 2), std::acos(-0.3 / std::hypot(0.9, 0.3)) / intctest::deg, 1e-4);
}

} // namespace
