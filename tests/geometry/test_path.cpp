// The reaction path: the parabola fits and the bracket of its line search
// against closed forms, the state machine's refusals (a line search that
// finds no minimum, a start that is no transition state, a path file of
// another molecule, a sign other than +-1), and, end to end, the transition
// state of HCN <-> HNC found from a bridged guess and the path from it down
// to both minima, against psi4.
#include "job_run.hpp"
#include "core/constants.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "geometry/path/rpath.hpp"
#include "test_opt_fixture.hpp"

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(PathLineSearch, ParabolaFitsFindTheVertex)
{
    // (0, ea) with slope -sb and (sb, eb) on 1 + 0.5 (s - 0.3)^2: sb = 0.3.
    EXPECT_NEAR(zam::parabmin(1.045, 0.0, 1.0, 0.3, 0.0, 0.0, true), 0.3, 1e-14);
    const auto e = [](double s) { return 2.0 * (s - 0.7) * (s - 0.7) - 1.0; };
    EXPECT_NEAR(zam::parabmin(e(0.0), 0.0, e(0.5), 0.5, e(1.2), 1.2, false), 0.7, 1e-13);
}

TEST(PathLineSearch, BracketKeepsTheLowestPointInTheMiddle)
{
    struct Case {
        double e, s;
        std::array<double, 6> expect; // ea sa eb sb ec sc
    };
    // Start: (0, 3), (1, 1), (2, 2).
    const Case cases[] = {
        {0.5, 0.5, {3, 0, 0.5, 0.5, 1, 1}},  // left of b, lower: (a, new, b)
        {2.5, 0.5, {2.5, 0.5, 1, 1, 2, 2}},  // left of b, higher: (new, b, c)
        {0.5, 1.5, {1, 1, 0.5, 1.5, 2, 2}},  // between b and c, lower: (b, new, c)
        {1.5, 1.5, {3, 0, 1, 1, 1.5, 1.5}},  // between b and c, higher: (a, b, new)
        {0.1, 2.5, {1, 1, 2, 2, 0.1, 2.5}},  // beyond c: the bracket moves along
        {0.1, 1.0, {3, 0, 1, 1, 2, 2}},      // at b: no change
    };
    for (const Case& c : cases) {
        double ea = 3, sa = 0, eb = 1, sb = 1, ec = 2, sc = 2;
        zam::linbrack(c.e, c.s, ea, sa, eb, sb, ec, sc);
        const std::array<double, 6> got{ea, sa, eb, sb, ec, sc};
        EXPECT_EQ(got, c.expect) << c.e << " " << c.s;
    }
}

class PathMachine : public opttest::OptTest {
protected:
    void SetUp() override
    {
        OptTest::SetUp();
        zam::setconst();
        zam::setrval("angs", zam::unitcon().angs);
    }

protected:
    zam::PathState state()
    {
        zam::PathState s;
        s.nvar = 6;
        s.origin.assign(6, 0.0);
        s.reference.assign(6, 0.0);
        s.previous.assign(6, 0.0);
        s.direction = {0, 0, 1, 0, 0, 0};
        s.hessian.assign(36, 0.0);
        return s;
    }
    std::vector<std::string> names{"H", "H"};
    std::vector<double> masses{1.00794, 1.00794}, xyz{0, 0, 0, 0, 0, 1.4}, gradient{0, 0, 0, 0, 0, 0};
    zam::PathGeometry geometry()
    {
        return zam::PathGeometry{2, names, masses, true, 1, {}, {}, xyz, -1.0, gradient};
    }
};

using PathMachineDeathTest = PathMachine;

// The twentieth energy of one line search without a minimum ends the run.
TEST_F(PathMachineDeathTest, LineSearchGivesUpAfterTwentyEnergies)
{
    zam::PathState s = state();
    s.istate = 5;
    s.nsub = 36;
    s.ea = 0.0, s.sa = 0.0, s.eb = -1.0, s.sb = 0.1, s.ec = -2.0, s.sc = 0.2, s.sm = 0.4;
    zam::PathGeometry g = geometry();
    bool finished = false;
    zam::rpath(s, g, finished); // the 19th energy: a new trial
    EXPECT_EQ(s.nsub, 37);
    s.nsub = 38;
    EXPECT_OPT_EXIT(zam::rpath(s, g, finished), zam::fatal_exit_status, "Line search finds no minimum in 20 energies");
}

// A Hessian with two negative modes, or none, is no transition state; the
// six zero modes of the projection do not count, whatever their sign.
TEST_F(PathMachineDeathTest, StartThatIsNoTransitionStateIsRefused)
{
    for (const double k : {0.5, -0.5}) {
        zam::PathState s = state();
        s.npoint = 1;
        s.istate = 1;
        // H2 stretch force constant k along z.
        s.hessian[2 * 6 + 2] = s.hessian[5 * 6 + 5] = k;
        s.hessian[2 * 6 + 5] = s.hessian[5 * 6 + 2] = -k;
        zam::PathGeometry g = geometry();
        bool finished = false;
        if (k > 0) {
            EXPECT_OPT_EXIT(zam::rpath(s, g, finished), zam::fatal_exit_status,
                            "Starting Geometry Does NOT Correspond to TS");
        } else {
            zam::rpath(s, g, finished);
            EXPECT_EQ(s.istate, 2);
            // The first step goes sign * dmax along the transition vector.
            EXPECT_NEAR(std::fabs(xyz[5] - xyz[2] - 1.4), 2.0 * 0.15 / std::sqrt(2.0 * 1.00794), 1e-12);
        }
    }
}

// ---- end to end ---------------------------------------------------------------

using zamtest::Job;

std::map<std::string, double> psi4_ts()
{
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/freq/hcn_ts.psi4");
    std::map<std::string, double> v;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string key;
        s >> key;
        if (key == "r_cn") {
            std::string k2, k3;
            s >> v["r_cn"] >> k2 >> v["r_ch"] >> k3 >> v["r_nh"];
        } else if (key == "frequencies") {
            s >> v["imaginary"];
        } else if (key.rfind("energy", 0) == 0 || key == "angle_chn") {
            s >> v[key];
        }
    }
    return v;
}

std::vector<double> coordinates(const std::string& coord)
{
    std::vector<double> x;
    for (const std::string& l : zamtest::lines_of(coord))
        if (!l.empty() && l[0] != '$') {
            std::istringstream s(l.substr(10));
            double a, b, c;
            s >> a >> b >> c;
            x.insert(x.end(), {a, b, c});
        }
    return x;
}

double distance(const std::vector<double>& x, int a, int b)
{
    return std::hypot(x[3 * a] - x[3 * b], x[3 * a + 1] - x[3 * b + 1], x[3 * a + 2] - x[3 * b + 2]);
}

// Path-point energies of the report, in order.
std::vector<double> point_energies(const std::string& out)
{
    std::vector<double> e;
    // "\n  Step: ": not the " Line Search  Step:" lines.
    for (std::size_t at = out.find("\n  Step: "); at != std::string::npos; at = out.find("\n  Step: ", at + 1)) {
        const std::size_t k = out.find("Energy is", at);
        e.push_back(std::stod(out.substr(k + 9, 20)));
    }
    return e;
}

TEST(ReactionPath, HydrogenCyanideTransitionStateAndPathToBothMinima)
{
    const std::map<std::string, double> ref = psi4_ts();
    const fs::path base = zamtest::test_directory();
    const Job ts{base};
    const std::string scf = "scf thre=9\nforc\n";
    ASSERT_EQ(ts.run("geom=zam\nC 0.0 0.0 0.0\nN 0.0 0.0 1.19\nH 1.15 0.0 0.60\n\nbasi=6-31g*\n"
                     "numh fdst=0.005\n" + scf + "jump\n"
                     "opti coor=cart type=ts gtol=0.00001 dtol=0.00001\n" + scf + "jump\n"
                     "numh fdst=0.005\n" + scf + "jump\nfreq\n"),
              0)
        << ts.file(".out");
    const std::vector<double> x = coordinates(ts.file(".coord"));
    EXPECT_NEAR(distance(x, 0, 1), ref.at("r_cn"), 1e-4);
    EXPECT_NEAR(distance(x, 0, 2), ref.at("r_ch"), 1e-4);
    EXPECT_NEAR(distance(x, 1, 2), ref.at("r_nh"), 1e-4);
    const double c = ((x[0] - x[6]) * (x[3] - x[6]) + (x[1] - x[7]) * (x[4] - x[7]) + (x[2] - x[8]) * (x[5] - x[8])) /
                     (distance(x, 0, 2) * distance(x, 1, 2));
    EXPECT_NEAR(std::acos(c), ref.at("angle_chn"), 1e-3);
    const std::string log = ts.file(".log");
    const std::size_t table = log.find(" No. Symm. Freq.");
    ASSERT_NE(table, std::string::npos);
    const std::vector<std::string> rows = zamtest::lines_of(log.substr(table));
    ASSERT_GE(rows.size(), 4u);
    EXPECT_NEAR(std::stod(rows[3].substr(10, 9)), ref.at("imaginary"), 1.0) << rows[3];
    EXPECT_GT(std::stod(rows[2].substr(10, 9)), 0.0);

    // Both sides of the path from the transition state and its Hessian.
    std::map<int, std::string> side_minimum;
    for (const int sign : {1, -1}) {
        SCOPED_TRACE(sign);
        const Job side{base / ("side" + std::to_string(sign + 1))};
        fs::create_directories(side.dir);
        for (const char* ext : {".coord", ".control", ".sym", ".basis", ".hess", ".mos"})
            fs::copy_file(ts.dir / (std::string("job") + ext), side.dir / (std::string("job") + ext));
        std::ostringstream geometry;
        geometry << "geom=zam bohr\n";
        for (int a = 0; a < 3; ++a)
            geometry << "CNH"[a] << " " << x[3 * a] << " " << x[3 * a + 1] << " " << x[3 * a + 2] << "\n";
        ASSERT_EQ(side.run(geometry.str() + "\nbasi=6-31g*\npath sign=" + std::to_string(sign) +
                           " iter=60\n" + scf + "path\njump\n"),
                  0)
            << side.file(".out");
        const std::string out = side.file(".out");
        EXPECT_NE(out.find("  Step:    1"), std::string::npos);
        EXPECT_NE(out.find("  Distance from Origin of Search:  0.000000  atomic units"), std::string::npos);
        EXPECT_NE(out.find(" Steepest Descent step below threshold - SEARCH HALTED"), std::string::npos);
        EXPECT_FALSE(fs::exists(side.dir / "job.path"));
        const std::vector<double> e = point_energies(out);
        ASSERT_GE(e.size(), 3u);
        for (std::size_t k = 1; k < e.size(); ++k)
            EXPECT_LT(e[k], e[k - 1]) << k;
        const double hcn = ref.at("energy_hcn"), hnc = ref.at("energy_hnc");
        const double end = e.back();
        EXPECT_LT(std::min(std::fabs(end - hcn), std::fabs(end - hnc)), 1e-3) << end;
        side_minimum[sign] = std::fabs(end - hcn) < std::fabs(end - hnc) ? "hcn" : "hnc";
    }
    EXPECT_NE(side_minimum[1], side_minimum[-1]);
}

TEST(ReactionPath, Refusals)
{
    const fs::path base = zamtest::test_directory();
    const std::string water = "geom=zam\nO 0.0 0.0 0.1173\nH 0.0 0.7572 -0.4692\nH 0.0 -0.7572 -0.4692\n\nbasi=sto-3g\n";
    const struct {
        const char* name;
        const char* card;
        const char* message;
    } cases[] = {
        {"sign", "path sign=2\n", "The sign of the path must be 1 or -1"},
        {"zmat", "path coor=zmat\n", "Z-matrix reaction path not available in this build"},
        {"nohess", "path\n", "No <hess> file found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Job job{base / c.name};
        fs::create_directories(job.dir);
        EXPECT_NE(job.run(water + c.card + "scf\nforc\npath\njump\n"), 0);
        EXPECT_NE(job.file(".out").find(c.message), std::string::npos) << job.file(".out");
    }
    // A path file of water is not continued for ammonia.
    const Job job{base / "other"};
    fs::create_directories(job.dir);
    ASSERT_EQ(job.run(water + "numh\nscf\nforc\njump\npath\nstop\n"), 0) << job.file(".out");
    ASSERT_TRUE(fs::exists(job.dir / "job.path"));
    EXPECT_NE(job.run("geom=zam\nN 0 0 0.1\nH 0 0.94 -0.27\nH 0.8141 -0.47 -0.27\nH -0.8141 -0.47 -0.27\n\n"
                      "basi=sto-3g\npath\nscf\nforc\npath\njump\n"),
              0);
    EXPECT_NE(job.file(".out").find("belongs to another molecule"), std::string::npos) << job.file(".out");
}

} // namespace
