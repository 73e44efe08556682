// The potential scan's passes on job files made by the zam program's
// geometry card: a bond scan point by point, a torsion scan across 180
// degrees, a Z-matrix variable scan that rebuilds <job>.coord, and the
// refusals of the card and of the pass.
#include "../driver/zam_process.hpp"
#include "core/geomprim.hpp"
#include "geometry/optimizer/scan.hpp"
#include "intc_fixture.hpp"
#include "jobfiles/coord.hpp"

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test first runs geometry(), a separate run of the program that leaves the job files in
// dir_, and then calls scan_card and SCAN inside the test process on those files. geometry() must
// therefore come before any card or pass.
class Scan : public intctest::IntcTest {
protected:
    // Runs the geometry card of the deck as job "job" in the test directory.
    void geometry(const std::string& deck)
    {
        // The scratch directory is created before the launch because the run is pointed at it
        // through ZAM_SCRDIR.
        fs::create_directories(dir_ / "scr");
        zamtest::spit(dir_ / "job.inp", deck + "stop\n");
        zamtest::Launch l;
        l.args = {"job.inp"};
        l.cwd = dir_;
        l.env["ZAM_SCRDIR"] = (dir_ / "scr").string();
        const zamtest::RunResult r = zamtest::run_zam(l);
        // A fatal assertion needs a function that returns void, hence the return type of this
        // helper. On failure the job's own output is printed as the message.
        ASSERT_EQ(r.status, 0) << zamtest::slurp(dir_ / "job.out");
    }
    // Reads the atoms that the last pass left in job.coord. n must be the number of atoms in the
    // deck, since it sizes the arrays: three numbers per atom in xc, one in q and m.
    std::vector<double> coords(std::int64_t n)
    {
        // The unit is opened and closed within each call, so a loop over passes reads the newly
        // written file every time.
        zam::io::open_unit(40, "job.coord", zam::io::Status::Old);
        std::vector<std::string> names(static_cast<std::size_t>(n));
        std::vector<double> xc(static_cast<std::size_t>(3 * n)), q(static_cast<std::size_t>(n)),
            m(static_cast<std::size_t>(n));
        std::vector<std::int64_t> b(2);
        zam::RdCoordF(40, n, names, xc, 1, b, q, m);
        zam::io::close_unit(40);
        return xc;
    }
    // Atom numbers count from 0 here but from 1 on the scan card, so "stre 1 2" is checked with
    // dist(x, 0, 1). Dividing by angs turns the file's length unit into Angstrom, the unit of the
    // card's range.
    static double dist(const std::vector<double>& x, int a, int b)
    {
        double s = 0.0;
        for (int q = 0; q < 3; ++q)
            s += std::pow(x[static_cast<std::size_t>(3 * a + q)] - x[static_cast<std::size_t>(3 * b + q)], 2);
        return std::sqrt(s) / zam::unitcon().angs;
    }
};

// geometry() appends "stop" directly, so a deck has to end in a newline. The refusal table keeps a
// pointer into this string, which must therefore stay unchanged for the whole run.
const std::string water = "geom=zam symm=0\nO 0 0 0\nH 0 0.757 0.587\nH 0 -0.757 0.587\n\nbasis=sto-3g\n";

TEST_F(Scan, BondScanWritesEachPointAndEndsAfterTheLast)
{
    geometry(water);
    zam::scan_card("scan stre 1 2 range 0.9 1.1 0.1");
    const double before_hh = dist(coords(3), 1, 2);
    std::vector<double> lengths;
    int passes = 0;
    // SCAN returns false after it has set up a point and true once the range is used up, so the
    // body runs once per point.
    while (!zam::SCAN(1000000)) {
        ++passes;
        // Stops a scan that never reports its end; three passes are expected.
        ASSERT_LT(passes, 10);
        const std::vector<double> x = coords(3);
        lengths.push_back(dist(x, 0, 1));
        EXPECT_TRUE(fs::exists(dir_ / "job.scan"));
    }
    // From 0.9 to 1.1 in steps of 0.1 gives 0.9, 1.0 and 1.1. The last value belongs to the scan,
    // and rounding in the repeated step must not drop it.
    ASSERT_EQ(lengths.size(), 3u);
    EXPECT_NEAR(lengths[0], 0.9, 1e-6);
    EXPECT_NEAR(lengths[1], 1.0, 1e-6);
    EXPECT_NEAR(lengths[2], 1.1, 1e-6);
    EXPECT_NE(before_hh, 0.0);
    // The state file carries the scan from one pass to the next: it is there after every point and
    // gone after the call that ends the scan.
    EXPECT_FALSE(fs::exists(dir_ / "job.scan"));
    const std::string out = take_output();
    // The output of all passes is taken together, so a count of 1 shows that later passes do not
    // print the heading again.
    EXPECT_EQ(count(out, " STARTING POTENTIAL SCAN"), 1);
    EXPECT_NE(out.find("  Scanning Distance:        1   2\n  From   0.9000 to   1.1000  Angstrom  step length:   0.1000"),
              std::string::npos)
        << out;
    const std::string& log = last_log();
    for (const char* v : {"0.9000", "1.0000", "1.1000"})
        EXPECT_NE(log.find(std::string("  Current value:     ") + v + "  Energy is "), std::string::npos) << log;
    EXPECT_EQ(count(log, " STARTING POTENTIAL SCAN"), 0);
}

TEST_F(Scan, TorsionScanCrossesOneEightyDegrees)
{
    // H 3 lies in the xy plane and H 4 is turned by t about the O-O line (the x axis), so the
    // torsion 3-1-2-4 starts at 170 degrees in size. With cos(100) negative, both O-O-H angles
    // come out as 80 degrees.
    const double c = std::cos(100.0 * intctest::deg), s = std::sin(100.0 * intctest::deg);
    const double t = 170.0 * intctest::deg;
    char deck[400];
    std::snprintf(deck, sizeof deck,
                  "geom=zam symm=0\nO 0 0 0\nO 1.45 0 0\nH %.12f %.12f 0\nH %.12f %.12f %.12f\n\nbasis=sto-3g\n",
                  -0.97 * c, 0.97 * s, 1.45 + 0.97 * c, 0.97 * s * std::cos(t), 0.97 * s * std::sin(t));
    geometry(deck);
    zam::scan_card("scan tors 3 1 2 4 range 170 190 5");
    std::vector<double> angles;
    while (!zam::SCAN(1000000)) {
        ASSERT_LT(angles.size(), 8u);
        const std::vector<double> x = coords(4);
        std::vector<double> b(12);
        double tau = 0.0;
        // ictors takes atom numbers from 1, in the same order as on the card, and returns tau in
        // radians.
        zam::ictors(4, 3, 1, 2, 4, x, tau, false, b);
        angles.push_back(tau / intctest::deg);
        EXPECT_NEAR(dist(x, 0, 1), 1.45, 1e-4);
    }
    ASSERT_EQ(angles.size(), 5u);
    const double expect[] = {170, 175, 180, 185, 190};
    for (std::size_t k = 0; k < 5; ++k) {
        double a = angles[k];
        // A torsion beyond 180 degrees can come back negative: -175 becomes 185, the fourth
        // expected value, and -180 and 180 both end as 180.
        if (a < 0.0)
            a += 360.0;
        EXPECT_NEAR(std::fabs(a - expect[k]) < 180.0 ? a : 360.0 - a, expect[k], 1e-5) << k;
    }
}

TEST_F(Scan, ZmatrixVariableScanRebuildsTheCoordinates)
{
    geometry("geom=zmat\nO\nH 1 roh\nH 1 roh 2 ahoh\nvariables\nroh 0.96\nahoh 104.5\n\nbasis=sto-3g\n");
    zam::scan_card("scan zmat ahoh range 100 110 10");
    int passes = 0;
    std::vector<double> hh;
    while (!zam::SCAN(1000000)) {
        ASSERT_LT(++passes, 5);
        const std::vector<double> x = coords(3);
        hh.push_back(dist(x, 1, 2));
        EXPECT_NEAR(dist(x, 0, 1), 0.96, 1e-9);
    }
    ASSERT_EQ(hh.size(), 2u);
    // With both bonds at 0.96 the H-H distance is 2 * 0.96 * sin(angle / 2): about 1.4708 at 100
    // degrees and 1.5728 at 110. This shows that job.coord follows the variable while roh stays
    // put.
    EXPECT_NEAR(hh[0], 2 * 0.96 * std::sin(50.0 * intctest::deg), 1e-9);
    EXPECT_NEAR(hh[1], 2 * 0.96 * std::sin(55.0 * intctest::deg), 1e-9);
    // The Z-matrix file still holds the last scanned value after the scan has ended.
    EXPECT_NE(zamtest::slurp(dir_ / "job.zmat").find("ahoh       110.000000"), std::string::npos);
}

// One refused input. The text in what also becomes the test's name, so two cases must still differ
// after their punctuation and blanks are replaced; message is matched as a regular expression.
struct Refusal {
    const char* what;
    const char* deck;
    const char* card;
    const char* message;
};

class ScanRefusal : public Scan, public testing::WithParamInterface<Refusal> {};

TEST_P(ScanRefusal, EndsInTheFatalPath)
{
    const Refusal& c = GetParam();
    geometry(c.deck);
    // The card and the first pass stand in one statement because some inputs may be refused by
    // either. The geometry run stays outside, so its own failure cannot pass for the expected
    // exit.
    EXPECT_OPT_EXIT(
        {
            zam::scan_card(c.card);
            zam::SCAN(1000000);
        },
        zam::fatal_exit_status, c.message);
}

const char* const h2 = "geom=zam symm=0\nH 0 0 0\nH 0 0 0.74\n\nbasis=sto-3g\n";
// The variables rcch and rcch2 share their first four letters, which makes a scan of rcch2
// ambiguous, while rch fits none of the names.
const char* const tied = "geom=zmat\nC\nC 1 rcc\nH 1 rcch 2 a\nH 2 rcch2 1 a 3 d\nvariables\nrcc 1.2\nrcch 1.06\n"
                         "rcch2 1.07\na 150\nd 180\n\nbasis=sto-3g\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanRefusal,
    testing::Values(Refusal{"diatomic", h2, "scan stre 1 2 range 0.7 0.8 0.05",
                            "Sorry! Scans on Diatomic Molecules MUST Use a Z Matrix"},
                    Refusal{"atom outside", water.c_str(), "scan stre 1 5 range 0.9 1.1 0.1",
                            "Atom of Potential Scan not in the Molecule"},
                    Refusal{"step zero", water.c_str(), "scan stre 1 2 range 0.9 1.1 0",
                            "Step Length of Potential Scan must not be zero"},
                    Refusal{"too few numbers", water.c_str(), "scan stre 1 2 range 0.9 1.1",
                            // (a regular expression: the syntax's brackets and bars escaped)
                            R"(Problems Reading Data for Potential Scan - check input file \(scan stre i j \| )"
                            R"(bend i j k \| tors i j k l \| outp i j k l \| linc i j k l \| linp i j k l \| )"
                            R"(zmat name, then range first last step\))"},
                    Refusal{"bare card", water.c_str(), "scan",
                            R"(Problems Reading Data for Potential Scan - check input file \(scan stre i j)"},
                    Refusal{"no zmatrix", water.c_str(), "scan zmat roh range 0.9 1.1 0.1",
                            "Z-Matrix Scan Requested but there is NO Z Matrix!!"},
                    Refusal{"unknown variable", tied, "scan zmat rch range 1.0 1.1 0.1",
                            "Z-Matrix Scan Variable not Found: rch"},
                    Refusal{"ambiguous variable", tied, "scan zmat rcch2 range 1.0 1.1 0.1",
                            "Z-Matrix Scan Variable is Ambiguous: rcch"}),
    [](const testing::TestParamInfo<Refusal>& info) {
        std::string name = info.param.what;
        // GoogleTest accepts letters, digits and underscores in a parameter name: "too few
        // numbers" becomes too_few_numbers. The cast keeps isalnum defined for negative char
        // values.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST_F(Scan, AStaleStateFileDoesNotLeakIntoANewScan)
{
    geometry(water);
    zam::scan_card("scan stre 1 2 range 0.9 1.1 0.1");
    // Two of the three points are done, so the old scan is left unfinished with its state file in
    // place.
    ASSERT_FALSE(zam::SCAN(1000000));
    ASSERT_FALSE(zam::SCAN(1000000));
    // A new scan card: its first pass starts from point 1 again.
    zam::scan_card("scan bend 2 1 3 range 100 110 10");
    // Drops the text printed so far; a heading found below must come from the next pass.
    take_output();
    ASSERT_FALSE(zam::SCAN(1000000));
    EXPECT_NE(take_output().find(" STARTING POTENTIAL SCAN"), std::string::npos);
    // A state file whose counts do not fit is refused, not read past.
    std::ofstream("job.scan", std::ios::binary) << "garbage that is no record";
    EXPECT_OPT_EXIT(zam::SCAN(1000000), zam::fatal_exit_status, "Scan state file <scan>");
}

} // namespace
