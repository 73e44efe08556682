// The reaction path: the parabola fits and the bracket of its line search,
// and where a gradient below dtol ends the path, against closed forms; the
// state machine's refusals (a line search that
// finds no minimum, a start that is no transition state, a path file of
// another molecule, a sign other than +-1, an atom without a mass), and, end
// to end, the transition state of HCN <-> HNC found from a bridged guess in
// Cartesian, internal and Z-matrix coordinates, and the paths from psi4's
// transition state and Hessian down to both minima, mass-weighted and in
// Z-matrix variables, against psi4; paths from the transition states of
// H2O2 and NH3 that end at their minimum, against psi4's.
#include "job_run.hpp"
#include "core/constants.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "geometry/path/rpath.hpp"
#include "jobfiles/hessfile.hpp"
#include "test_opt_fixture.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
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

// Where a gradient below dtol leaves the path, on model surfaces in one
// coordinate: fell below the transition state, the last step's fall, and
// what the gradient predicts from the transition state and from the point
// before (-g.dx).
TEST(PathEnd, SmallGradientEndsThePathOnlyWhereTheEnergyLevelsOff)
{
    using zam::PathEnd;
    // Beside a harmonic saddle, E = -lambda d^2 / 2 and g = -lambda d.
    const auto saddle = [](double lambda, double d, double step) {
        const double fell = 0.5 * lambda * d * d;
        const double before = d - step;
        return std::array<double, 4>{fell, fell - 0.5 * lambda * before * before, lambda * d * d,
                                     lambda * d * step};
    };
    // Coming down a harmonic valley of curvature k to its minimum, from
    // far above it: a step of length L that ends r before the minimum.
    const auto valley = [](double k, double r, double step) {
        const double fell = 0.05, last = 0.5 * k * ((r + step) * (r + step) - r * r);
        return std::array<double, 4>{fell, last, k * r * 2.0, k * r * step};
    };
    struct Case {
        const char* name;
        std::array<double, 4> at; // fell, last, toward_start, toward_last
        PathEnd expect;
    };
    const Case cases[] = {
        // The first step's point, and the one after, beside the saddle.
        {"first point beside the saddle", saddle(0.01, 0.15, 0.15), PathEnd::saddle},
        {"second point beside the saddle", saddle(0.01, 0.3, 0.15), PathEnd::saddle},
        // A one-step path whose first step lands at its minimum: its whole
        // fall was its last step, the gradient zero.
        {"first step lands at the minimum", {0.002, 0.002, 0.0, 0.0}, PathEnd::bottom},
        {"half a step before the minimum", valley(0.05, 0.075, 0.15), PathEnd::bottom},
        {"two steps before the minimum", valley(0.05, 0.3, 0.15), PathEnd::bottom},
        {"past the minimum, the step rose", valley(0.05, -0.2, 0.15), PathEnd::bottom},
        // A constant slope of 0.004 after a fall: each step falls what the
        // gradient predicts, and more where the slope steepens.
        {"shoulder", {0.03, 0.004 * 0.15, 0.004 * 2.0, 0.004 * 0.15}, PathEnd::falling},
        {"steepening", {0.03, 0.0005, 0.008, 0.0006}, PathEnd::falling},
        // Not below the transition state at all: the path goes on (and
        // stops if its energy keeps rising).
        {"above the start", {-1e-5, -2e-5, -1e-6, -1e-6}, PathEnd::saddle},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zam::path_end(c.at[0], c.at[1], c.at[2], c.at[3]), c.expect) << c.name;
}

// The side of the path follows the sign of the transition vector, which
// the eigensolver gives either way: the vector is signed by its largest
// component, the first of those within a thousandth of it deciding, so that
// a vector and its negative come out alike.
TEST(PathTransitionVector, SignIsFixedByTheVectorItself)
{
    struct Case {
        const char* what;
        std::vector<double> v, expect;
    };
    const Case cases[] = {
        {"largest negative", {0.1, -0.8, 0.3}, {-0.1, 0.8, -0.3}},
        {"largest positive", {0.1, 0.8, 0.3}, {0.1, 0.8, 0.3}},
        {"exact tie: the first decides", {0.5, -0.5, 0.1}, {0.5, -0.5, 0.1}},
        {"tie within a thousandth", {-0.4999, 0.5, 0.0}, {0.4999, -0.5, 0.0}},
        {"no tie beyond it", {-0.498, 0.5, 0.0}, {-0.498, 0.5, 0.0}},
        {"no vector", {0.0, 0.0}, {0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const double sign : {1.0, -1.0}) {
            std::vector<double> v = c.v;
            for (double& x : v)
                x *= sign;
            zam::orient_transition_vector(v);
            for (std::size_t k = 0; k < v.size(); ++k)
                EXPECT_EQ(v[k], c.expect[k]) << k;
        }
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

// In the valley of the minimum (gradient below dtol, the energy levelling
// off) quasi-Newton steps finish the descent: on the harmonic bond of H2,
// E = k (r - r0)^2 / 2, the path ends (status 0) at r0, each point lower
// than the one before. A gradient that does not belong to the energies
// (here of the wrong sign) finds no lower point: the path goes back to its
// last point and stops, saying how far above the minimum its model puts it.
TEST_F(PathMachine, QuasiNewtonStepsFinishTheDescentAtTheMinimum)
{
    constexpr double k = 0.4, r0 = 1.4, start = 1.405;
    for (const double gradient_sign : {1.0, -1.0}) {
        SCOPED_TRACE(gradient_sign);
        xyz = {0, 0, 0, 0, 0, start};
        zam::PathState s = state();
        zam::PathGeometry g = geometry();
        const auto surface = [&] {
            const double r = xyz[5] - xyz[2];
            g.energy = 0.5 * k * (r - r0) * (r - r0);
            gradient = {0, 0, -gradient_sign * k * (r - r0), 0, 0, gradient_sign * k * (r - r0)};
        };
        surface();
        // Point 5 of a path from far above, its last step fallen by more
        // than its gradient says: the floor of the valley.
        s.npoint = 5;
        s.istate = 2;
        s.ets = 1.0;
        s.elast = s.elow = g.energy;
        s.eprev = g.energy + 1e-3;
        s.nlow = 5;
        s.origin = s.previous = xyz;
        bool finished = false;
        std::vector<double> points{g.energy};
        for (int pass = 0; pass < 200 && !finished; ++pass) {
            const std::int32_t before = s.npoint;
            zam::rpath(s, g, finished);
            surface();
            if (s.npoint > before)
                points.push_back(s.elast);
        }
        ASSERT_TRUE(finished);
        for (std::size_t p = 1; p < points.size(); ++p)
            EXPECT_LT(points[p], points[p - 1]) << p;
        if (gradient_sign > 0) {
            EXPECT_TRUE(s.unreached.empty()) << s.unreached;
            EXPECT_GT(points.size(), 1u);
            EXPECT_NEAR(xyz[5] - xyz[2], r0, 1e-4);
            EXPECT_LT(s.elast, 1e-8);
        } else {
            EXPECT_EQ(points.size(), 1u);
            EXPECT_NEAR(xyz[5] - xyz[2], start, 1e-12);
            EXPECT_NE(s.unreached.find("reaction path stopped at point 5: no lower energy along its quasi-Newton "
                                       "step"),
                      std::string::npos)
                << s.unreached;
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

// The psi4 transition state (Angstrom, psi4's frame) and its Hessian.
struct Psi4Start {
    std::vector<double> xyz;     // C, N, H
    std::vector<double> hessian; // 9 x 9
};

Psi4Start psi4_start()
{
    zam::setconst(); // the unit conversions of the helpers below
    Psi4Start p;
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/freq/hcn_ts_hessian.psi4");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream s(line);
        if (std::isalpha(static_cast<unsigned char>(line[0]))) {
            std::string symbol;
            double x, y, z;
            s >> symbol >> x >> y >> z;
            p.xyz.insert(p.xyz.end(), {x, y, z});
        } else {
            for (double v; s >> v;)
                p.hessian.push_back(v);
        }
    }
    return p;
}

double angle_at(const std::vector<double>& x, int a, int apex, int b)
{
    double c = 0.0;
    for (int q = 0; q < 3; ++q)
        c += (x[3 * a + q] - x[3 * apex + q]) * (x[3 * b + q] - x[3 * apex + q]);
    return std::acos(c / (distance(x, a, apex) * distance(x, b, apex)));
}

// The job files of the psi4 transition state in psi4's frame: <job>.coord
// and <job>.hess, which the geometry card turns with the molecule.
void seed_psi4_start(const Job& job)
{
    const Psi4Start p = psi4_start();
    const double angs = zam::unitcon().angs;
    std::ostringstream coord;
    coord << "$coordinates\n";
    const char* names[] = {"c", "n", "h"};
    const double charges[] = {6, 7, 1}, masses[] = {12.01115, 14.00674, 1.00794};
    char row[160];
    for (int a = 0; a < 3; ++a) {
        std::snprintf(row, sizeof row, "%-8s  %20.14f%20.14f%20.14f%20.14f%20.14f\n", names[a], p.xyz[3 * a] * angs,
                      p.xyz[3 * a + 1] * angs, p.xyz[3 * a + 2] * angs, charges[a], masses[a]);
        coord << row;
    }
    coord << "$end\n";
    zamtest::spit(job.dir / "job.coord", coord.str());
    zam::WrHESS((job.dir / "job.hess").string(), 0, 9, p.hessian);
}

std::string psi4_cartesian_deck()
{
    const Psi4Start p = psi4_start();
    std::ostringstream deck;
    deck.precision(10);
    deck << "geom=zam\n";
    for (int a = 0; a < 3; ++a)
        deck << "CNH"[a] << " " << p.xyz[3 * a] << " " << p.xyz[3 * a + 1] << " " << p.xyz[3 * a + 2] << "\n";
    return deck.str() + "\n";
}

std::string psi4_zmatrix_deck()
{
    const Psi4Start p = psi4_start();
    std::ostringstream deck;
    deck << std::fixed;
    deck.precision(8);
    deck << "geom=zmat\nC\nN 1 rcn\nH 1 rch 2 ahcn\nvariables\nrcn " << distance(p.xyz, 0, 1) << "\nrch "
         << distance(p.xyz, 0, 2) << "\nahcn " << angle_at(p.xyz, 2, 0, 1) * 180.0 / zam::unitcon().pi << "\n\n";
    return deck.str();
}

const std::string hcn_scf = "scf thre=9\nforc\n";
const std::string bridged_guess = "C 0.0 0.0 0.0\nN 0.0 0.0 1.19\nH 1.15 0.0 0.60\n\nbasi=6-31g*\n";

void expect_psi4_transition_state(const std::vector<double>& x)
{
    const std::map<std::string, double> ref = psi4_ts();
    EXPECT_NEAR(distance(x, 0, 1), ref.at("r_cn"), 1e-4);
    EXPECT_NEAR(distance(x, 0, 2), ref.at("r_ch"), 1e-4);
    EXPECT_NEAR(distance(x, 1, 2), ref.at("r_nh"), 1e-4);
    EXPECT_NEAR(angle_at(x, 0, 2, 1), ref.at("angle_chn"), 1e-3);
}

TEST(ReactionPath, CartesianTransitionStateFromABridgedGuessHasOneImaginaryMode)
{
    const std::map<std::string, double> ref = psi4_ts();
    const Job ts{zamtest::test_directory()};
    ASSERT_EQ(ts.run("geom=zam\n" + bridged_guess + "numh fdst=0.005\n" + hcn_scf + "jump\n"
                     "opti coor=cart type=ts gtol=0.00001 dtol=0.00001\n" + hcn_scf + "jump\n"
                     "numh fdst=0.005\n" + hcn_scf + "jump\nfreq\n"),
              0)
        << ts.file(".out");
    expect_psi4_transition_state(coordinates(ts.file(".coord")));
    const std::string log = ts.file(".log");
    const std::size_t table = log.find(" No. Symm. Freq.");
    ASSERT_NE(table, std::string::npos);
    const std::vector<std::string> rows = zamtest::lines_of(log.substr(table));
    ASSERT_GE(rows.size(), 4u);
    EXPECT_NEAR(std::stod(rows[3].substr(10, 9)), ref.at("imaginary"), 1.0) << rows[3];
    EXPECT_GT(std::stod(rows[2].substr(10, 9)), 0.0);
}

// The same search in delocalised internal and in Z-matrix coordinates, from
// one Hessian at the guess: the Z-matrix brings its own frame, into which
// the Hessian turns.
TEST(ReactionPath, InternalAndZMatrixTransitionStatesFromABridgedGuess)
{
    const fs::path base = zamtest::test_directory();
    const Job guess{base / "guess"};
    fs::create_directories(guess.dir);
    // The guess turned about the (1,1,1) axis, away from the Z-matrix's frame.
    ASSERT_EQ(guess.run("geom=zam\nC 0.0 0.0 0.0\nN 1.19 0.0 0.0\nH 0.60 1.15 0.0\n\nbasi=6-31g*\n"
                        "numh fdst=0.005\n" + hcn_scf + "jump\n"),
              0)
        << guess.file(".out");
    // The guess again, in the orientation its Hessian was computed in.
    const std::vector<double> x = coordinates(guess.file(".coord"));
    std::ostringstream geometry;
    geometry.precision(15);
    geometry << "geom=zam bohr\n";
    for (int a = 0; a < 3; ++a)
        geometry << "CNH"[a] << " " << x[3 * a] << " " << x[3 * a + 1] << " " << x[3 * a + 2] << "\n";
    const std::string standard = geometry.str() + "\n";
    const struct {
        const char* name;
        std::string deck;
        const char* banner;
    } cases[] = {
        {"intc", standard + "basi=6-31g*\nopti type=ts gtol=0.00001 dtol=0.00001\n",
         "** GEOMETRY OPTIMIZATION IN DELOCALIZED INTERNAL COORDINATES **"},
        {"zmat",
         "geom=zmat\nC\nN 1 rcn\nH 1 rch 2 ahcn\nvariables\nrcn 1.19\nrch 1.2971121771\nahcn 62.4471884233\n\n"
         "basi=6-31g*\nopti coor=zmat type=ts gtol=0.00001 dtol=0.00001\n",
         "** GEOMETRY OPTIMIZATION IN Z-MATRIX COORDINATES **"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Job job{base / c.name};
        fs::create_directories(job.dir);
        for (const char* ext : {".coord", ".control", ".sym", ".basis", ".hess", ".mos"})
            fs::copy_file(guess.dir / (std::string("job") + ext), job.dir / (std::string("job") + ext));
        ASSERT_EQ(job.run(c.deck + hcn_scf + "jump\n"), 0) << job.file(".out");
        EXPECT_NE(job.file(".out").find(c.banner), std::string::npos);
        EXPECT_EQ(job.file(".out").find(" WARNING - Existing Hessian rotated to new orientation") != std::string::npos,
                  std::string(c.name) == "zmat");
        expect_psi4_transition_state(coordinates(job.file(".coord")));
    }
}

// A Hessian in the frame of the old <job>.coord follows the molecule into
// the frame a Z-matrix brings: psi4's wavenumbers at its transition state.
TEST(ReactionPath, HessianFollowsAZMatrixIntoItsFrame)
{
    const std::map<std::string, double> ref = psi4_ts();
    const Job job{zamtest::test_directory()};
    seed_psi4_start(job);
    ASSERT_EQ(job.run(psi4_zmatrix_deck() + "basi=6-31g*\nfreq\n"), 0) << job.file(".out");
    EXPECT_NE(job.file(".out").find(" WARNING - Existing Hessian rotated to new orientation"), std::string::npos);
    const std::string log = job.file(".log");
    const std::size_t table = log.find(" No. Symm. Freq.");
    ASSERT_NE(table, std::string::npos);
    const std::vector<std::string> rows = zamtest::lines_of(log.substr(table));
    ASSERT_GE(rows.size(), 4u);
    const std::string psi4 = zamtest::slurp(std::string(ZAM_TEST_DATA) + "/freq/hcn_ts.psi4");
    std::istringstream want(psi4.substr(psi4.find("\nfrequencies ") + 13));
    double imaginary = 0.0, low = 0.0, high = 0.0;
    want >> imaginary >> low >> high;
    EXPECT_NEAR(std::stod(rows[3].substr(10, 9)), imaginary, 0.05) << rows[3];
    EXPECT_NEAR(std::stod(rows[2].substr(10, 9)), low, 0.05) << rows[2];
    EXPECT_NEAR(std::stod(rows[1].substr(10, 9)), high, 0.05) << rows[1];
}

// One side of the path from psi4's transition state and Hessian: which
// minimum it ends at, its last point's energy within 1e-6 Eh of psi4's.
std::string path_down(const std::string& deck, const std::string& options, const char* units)
{
    const std::map<std::string, double> ref = psi4_ts();
    const Job side{zamtest::test_directory()};
    seed_psi4_start(side);
    EXPECT_EQ(side.run(deck + "basi=6-31g*\npath " + options + " iter=60\n" + hcn_scf + "path\njump\n"), 0)
        << side.file(".out");
    const std::string out = side.file(".out");
    EXPECT_NE(out.find("  Step:    1"), std::string::npos);
    EXPECT_NE(out.find(std::string("  Distance from Origin of Search:  0.000000  ") + units), std::string::npos);
    EXPECT_NE(out.find(" Steepest Descent step below threshold - SEARCH HALTED"), std::string::npos);
    EXPECT_NE(out.find("\n Reaction Path memory status:\n memory needed="), std::string::npos);
    EXPECT_FALSE(fs::exists(side.dir / "job.path"));
    const std::vector<double> e = point_energies(out);
    EXPECT_GE(e.size(), 3u);
    if (e.empty())
        return "";
    EXPECT_NEAR(e.front(), ref.at("energy_ts"), 1e-7);
    for (std::size_t k = 1; k < e.size(); ++k)
        EXPECT_LT(e[k], e[k - 1]) << k;
    const double hcn = ref.at("energy_hcn"), hnc = ref.at("energy_hnc");
    const double end = e.back();
    EXPECT_LT(std::min(std::fabs(end - hcn), std::fabs(end - hnc)), 1e-6) << std::setprecision(10) << end;
    if (std::string(units) == "Z-matrix units") {
        // <job>.coord carries the last Z-matrix: its distances and angle.
        const std::vector<double> x = coordinates(side.file(".coord"));
        std::map<std::string, double> z;
        const std::string zmat = side.file(".zmat");
        for (const std::string& l : zamtest::lines_of(zmat.substr(zmat.find("\n\n") + 1))) {
            std::istringstream s(l);
            std::string name;
            double v;
            if (s >> name >> v)
                z[name] = v;
        }
        const double angs = zam::unitcon().angs;
        EXPECT_NEAR(distance(x, 0, 1) / angs, z.at("rcn"), 2e-6);
        EXPECT_NEAR(distance(x, 0, 2) / angs, z.at("rch"), 2e-6);
        EXPECT_NEAR(angle_at(x, 2, 0, 1) * 180.0 / zam::unitcon().pi, z.at("ahcn"), 2e-5);
    }
    return std::fabs(end - hcn) < std::fabs(end - hnc) ? "hcn" : "hnc";
}

// The transition vector of psi4's Hessian, signed by its largest component
// (the hydrogen's, made positive), points towards HCN: sign=1 goes there,
// sign=-1 to HNC.
TEST(ReactionPath, MassWeightedPathWithSignPlusOne)
{
    EXPECT_EQ(path_down(psi4_cartesian_deck(), "sign=1", "atomic units"), "hcn");
}

TEST(ReactionPath, MassWeightedPathWithSignMinusOne)
{
    EXPECT_EQ(path_down(psi4_cartesian_deck(), "sign=-1", "atomic units"), "hnc");
}

TEST(ReactionPath, ZMatrixPathWritesTheCoordinatesOfItsZMatrix)
{
    EXPECT_EQ(path_down(psi4_zmatrix_deck(), "coor=zmat sign=1", "Z-matrix units"), "hcn");
}

// A path stopped at its point limit keeps its file, and a later path card
// of the same point limit takes it up and ends there, where a fresh run
// ends. The path did not get down to the minimum: the run says so and ends
// with status 2.
TEST(ReactionPath, PointLimitKeepsThePathForALaterRun)
{
    const Job job{zamtest::test_directory()};
    seed_psi4_start(job);
    const std::string deck = psi4_cartesian_deck() + "basi=6-31g*\npath iter=";
    const std::string loop = "\n" + hcn_scf + "path\njump\n";
    ASSERT_EQ(job.run(deck + "1" + loop), zam::unconverged_exit_status) << job.file(".out");
    const std::string box = " *******************************************\n"
                            " **  MAXIMUM REACTION PATH STEPS REACHED  **\n"
                            " *******************************************";
    for (const char* ext : {".out", ".log"})
        EXPECT_NE(job.file(ext).find(box), std::string::npos) << ext;
    EXPECT_NE(job.file(".out").find(" Result not reached: reaction path not converged in 1 step\n"),
              std::string::npos)
        << job.file(".out");
    EXPECT_EQ(point_energies(job.file(".out")).size(), 2u);
    ASSERT_TRUE(fs::exists(job.dir / "job.path"));

    const std::string coord = job.file(".coord");
    ASSERT_EQ(job.run("path iter=1" + loop), zam::unconverged_exit_status) << job.file(".out");
    const std::string again = job.file(".out");
    EXPECT_NE(again.find(" Reaction path file job.path of an earlier run continued at point 2"), std::string::npos)
        << again;
    EXPECT_NE(again.find(box), std::string::npos);
    EXPECT_NE(again.find(" Result not reached: reaction path not converged in 1 step\n"), std::string::npos)
        << again;
    EXPECT_EQ(again.find(" Start of New Reaction Path Search"), std::string::npos);
    EXPECT_TRUE(point_energies(again).empty()) << again;
    // The geometry stays at the last point of the path.
    EXPECT_EQ(job.file(".coord"), coord);
    EXPECT_TRUE(fs::exists(job.dir / "job.path"));
}

// The path file is renewed under a name of its own: a link planted under
// the name of a fixed temporary is not followed.
TEST(ReactionPath, PathFileIsNotWrittenThroughAPlantedLink)
{
    const Job job{zamtest::test_directory()};
    seed_psi4_start(job);
    const std::string victim_text = "a file the run must not touch\n";
    zamtest::spit(job.dir / "victim", victim_text);
    fs::create_symlink(job.dir / "victim", job.dir / "job.path.new");
    ASSERT_EQ(job.run(psi4_cartesian_deck() + "basi=6-31g*\npath iter=1\n" + hcn_scf + "path\njump\n"),
              zam::unconverged_exit_status)
        << job.file(".out");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(job.dir / "job.path")));
    EXPECT_EQ(zamtest::slurp(job.dir / "victim"), victim_text);
}

// A Z-matrix path keeps its Z-matrix in the path file: a Z-matrix with other
// variables does not continue it; the path starts afresh.
TEST(ReactionPath, ZMatrixPathFileOfAnotherZMatrixIsSetAside)
{
    const Job job{zamtest::test_directory()};
    seed_psi4_start(job);
    const std::string loop = "basi=6-31g*\npath coor=zmat iter=1\n" + hcn_scf + "path\njump\n";
    ASSERT_EQ(job.run(psi4_zmatrix_deck() + loop), zam::unconverged_exit_status) << job.file(".out");
    ASSERT_TRUE(fs::exists(job.dir / "job.path"));
    std::string renamed = psi4_zmatrix_deck();
    for (std::size_t at = renamed.find("rch"); at != std::string::npos; at = renamed.find("rch", at))
        renamed.replace(at, 3, "rhc");
    const std::vector<double> first = point_energies(job.file(".out"));
    EXPECT_EQ(job.run(renamed + loop), zam::unconverged_exit_status) << job.file(".out");
    EXPECT_NE(job.file(".out").find(" Job file job.path set aside as job.path.old ("), std::string::npos)
        << job.file(".out");
    EXPECT_NE(job.file(".out").find(" Start of New Reaction Path Search"), std::string::npos) << job.file(".out");
    const std::vector<double> again = point_energies(job.file(".out"));
    ASSERT_EQ(again.size(), first.size()) << job.file(".out");
    for (std::size_t k = 0; k < again.size(); ++k)
        EXPECT_NEAR(again[k], first[k], 1.0e-6);
}

// Planar ammonia is the transition state of the umbrella inversion, whose
// transition vector (A2'') breaks the mirror plane of the molecule: the
// path must leave the plane and keep only the C3v operations, and end where
// the same path without any symmetry ends (the pyramid on either side).
TEST(ReactionPath, TransitionVectorThatBreaksTheSymmetryLeadsIntoItsSubgroup)
{
    const fs::path base = zamtest::test_directory();
    const std::string atoms = "N 0.0 0.0 0.0\nH 1.0 0.0 0.0\nH -0.5 0.8660254037844386 0.0\n"
                              "H -0.5 -0.8660254037844386 0.0\n\nbasi=sto-3g\n";
    const std::string loops = "numh\nscf\nforc\njump\npath\nscf\nforc\npath\njump\nstop\n";
    std::map<std::string, std::vector<double>> energies;
    for (const char* geom : {"geom=zam", "geom=zam symm=0"}) {
        SCOPED_TRACE(geom);
        const Job job{base / (std::string(geom).size() > 8 ? "nosymm" : "symm")};
        fs::create_directories(job.dir);
        ASSERT_EQ(job.run(std::string(geom) + "\n" + atoms + loops), 0) << job.file(".out");
        const std::string out = job.file(".out");
        EXPECT_NE(out.find(" Steepest Descent step below threshold - SEARCH HALTED"), std::string::npos) << out;
        EXPECT_EQ(out.find("Density matrix breaks symmetry"), std::string::npos);
        energies[geom] = point_energies(out);
        // The end point is a pyramid: nitrogen well out of the hydrogens'
        // plane, the three N-H bonds alike.
        const std::vector<double> x = coordinates(job.file(".coord"));
        ASSERT_EQ(x.size(), 12u);
        const auto from_h1 = [&](int atom, int k) { return x[std::size_t(3 * atom + k)] - x[std::size_t(3 + k)]; };
        double normal[3], height = 0.0, size = 0.0;
        for (int k = 0; k < 3; ++k)
            normal[k] = from_h1(2, (k + 1) % 3) * from_h1(3, (k + 2) % 3) - from_h1(2, (k + 2) % 3) * from_h1(3, (k + 1) % 3);
        for (int k = 0; k < 3; ++k) {
            height += from_h1(0, k) * normal[k];
            size += normal[k] * normal[k];
        }
        EXPECT_GT(std::fabs(height) / std::sqrt(size) / zam::unitcon().angs, 0.3);
        EXPECT_NEAR(distance(x, 0, 1), distance(x, 0, 2), 1e-6);
        EXPECT_NEAR(distance(x, 0, 1), distance(x, 0, 3), 1e-6);
        if (std::string(geom) == "geom=zam") {
            EXPECT_NE(out.find(" Reaction path step keeps 6 of 12 symmetry operations (C3v): the path runs in that"
                               " subgroup, its SCF without symmetry"),
                      std::string::npos)
                << out;
        }
    }
    const std::vector<double>& symm = energies["geom=zam"];
    const std::vector<double>& plain = energies["geom=zam symm=0"];
    ASSERT_GE(symm.size(), 3u);
    ASSERT_FALSE(plain.empty());
    EXPECT_NEAR(symm.front(), plain.front(), 1e-8);
    EXPECT_NEAR(symm.back(), plain.back(), 1e-6);
    EXPECT_LT(symm.back(), symm.front() - 0.01);
}

// The same umbrella path in the Z-matrix's variables: the bond and the angle
// of the hydrogens to the threefold axis (a dummy atom on it), planar at 90
// degrees. The path leaves the plane at once; the SCF after the loop runs in
// the subgroup the pyramid keeps.
TEST(ReactionPath, ZMatrixTransitionVectorThatBreaksTheSymmetryLeadsIntoItsSubgroup)
{
    const fs::path base = zamtest::test_directory();
    const std::string atoms = "x\nn 1 1.0\nh 2 rnh 1 ang\nh 2 rnh 1 ang 3 120.0\nh 2 rnh 1 ang 3 -120.0\n"
                              "variables\nrnh 1.0\nang 90.0\n\nbasi=sto-3g\n";
    const std::string loops =
        "numh\nscf\nforc\njump\npath coor=zmat iter=6\nscf\nforc\npath\njump\nscf\nstop\n";
    std::map<std::string, std::string> reports;
    for (const char* geom : {"geom=zmat", "geom=zmat symm=0"}) {
        SCOPED_TRACE(geom);
        const Job job{base / (std::string(geom).size() > 9 ? "nosymm" : "symm")};
        fs::create_directories(job.dir);
        // Six steps do not reach the pyramid: the path ends at its limit.
        ASSERT_EQ(job.run(std::string(geom) + "\n" + atoms + loops), zam::unconverged_exit_status)
            << job.file(".out");
        reports[geom] = job.file(".out");
        EXPECT_EQ(reports[geom].find("Density matrix breaks symmetry"), std::string::npos);
        EXPECT_NE(reports[geom].find("REACTION PATH IN Z-MATRIX COORDINATES"), std::string::npos);
    }
    const std::string& out = reports["geom=zmat"];
    EXPECT_NE(out.find(" Reaction path step keeps 6 of 12 symmetry operations (C3v): the path runs in that"
                       " subgroup, its SCF without symmetry"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" Moved geometry keeps 6 of 12 symmetry operations (C3v): the cards that follow run in"
                       " that subgroup"),
              std::string::npos)
        << out;
    const std::vector<double> symm = point_energies(out);
    const std::vector<double> plain = point_energies(reports["geom=zmat symm=0"]);
    ASSERT_GE(symm.size(), 3u);
    ASSERT_EQ(symm.size(), plain.size());
    // The Hessians of the two runs differ within the accuracy of their
    // finite differences, and so do the steps.
    EXPECT_NEAR(symm.front(), plain.front(), 1e-8);
    for (std::size_t k = 1; k < symm.size(); ++k)
        EXPECT_NEAR(symm[k], plain[k], 1e-6) << "point " << k;
    EXPECT_LT(symm.back(), symm.front() - 1e-4);
    // The SCF after the loop is that of the path's last point.
    for (const auto& [geom, report] : reports) {
        const std::size_t at = report.rfind(" Total Energy =");
        ASSERT_NE(at, std::string::npos);
        EXPECT_NEAR(std::stod(report.substr(at + 15, 24)), point_energies(report).back(), 1e-8) << geom;
    }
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
        {"sign", "path sign=2\n", "path sign=2 is out of range: the sign of the path must be 1 or -1"},
        {"zmat", "path coor=zmat\n", "Z-Matrix Path Requested but there is NO Z Matrix!!"},
        {"nohess", "path\n", "No Hessian Matrix Available at Start of Path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Job job{base / c.name};
        fs::create_directories(job.dir);
        EXPECT_NE(job.run(water + c.card + "scf\nforc\npath\njump\n"), 0);
        EXPECT_NE(job.file(".out").find(c.message), std::string::npos) << job.file(".out");
    }
    // A path file of water is not continued for ammonia. (Water's minimum
    // is refused as a start, after its first pass has written the file.)
    const Job job{base / "other"};
    fs::create_directories(job.dir);
    ASSERT_NE(job.run(water + "numh\nscf\nforc\njump\npath\nscf\nforc\npath\njump\n"), 0) << job.file(".out");
    ASSERT_TRUE(fs::exists(job.dir / "job.path"));
    EXPECT_NE(job.run("geom=zam\nN 0 0 0.1\nH 0 0.94 -0.27\nH 0.8141 -0.47 -0.27\nH -0.8141 -0.47 -0.27\n\n"
                      "basi=sto-3g\npath\nscf\nforc\npath\njump\n"),
              0);
    EXPECT_NE(job.file(".out").find("belongs to another molecule"), std::string::npos) << job.file(".out");

    // Water's equilibrium geometry is no transition state.
    const Job minimum{base / "minimum"};
    fs::create_directories(minimum.dir);
    EXPECT_NE(minimum.run(water + "numh\nscf\nforc\njump\npath\nscf\nforc\npath\njump\n"), 0);
    EXPECT_NE(minimum.file(".out").find("Starting Geometry Does NOT Correspond to TS"), std::string::npos)
        << minimum.file(".out");

    // A mass-weighted path needs the mass of every atom: job files whose
    // coordinates carry none are refused before a step is taken.
    const Job massless{base / "massless"};
    fs::create_directories(massless.dir);
    ASSERT_EQ(massless.run(water + "stop\n"), 0) << massless.file(".out");
    std::string coord = massless.file(".coord");
    const std::size_t hydrogen = coord.rfind("1.00794000000000");
    ASSERT_NE(hydrogen, std::string::npos) << coord;
    coord.replace(hydrogen, 16, "0.00000000000000");
    zamtest::spit(massless.dir / "job.coord", coord);
    EXPECT_NE(massless.run("path\nscf\nforc\npath\njump\n"), 0);
    EXPECT_NE(massless.file(".out").find("Atom without a mass in a mass-weighted reaction path"), std::string::npos)
        << massless.file(".out");
}

// ---- where a path ends ------------------------------------------------------

// Trans-planar H2O2 (STO-3G, kept planar by its C2h symmetry) is a very flat
// transition state of the torsion (about 37i cm-1): its job files, made
// once, start the paths below through file chk=, as a chemist starts a
// path from a transition-state job.
fs::path flat_transition_state(const fs::path& base)
{
    const Job ts{base / "ts"};
    fs::create_directories(ts.dir);
    EXPECT_EQ(ts.run("geom=zam\nO 0.0 0.7 0.0\nO 0.0 -0.7 0.0\nH 0.97 0.87 0.0\nH -0.97 -0.87 0.0\n\n"
                     "basi=sto-3g\nopti\nscf\nforc\njump\nnumh\nscf\nforc\njump\n"),
              0)
        << ts.file(".out");
    return ts.dir / "job";
}

// Beside a transition state the gradient is small by nature: the path does
// not halt there, whatever dtol. From one as flat as this the fixed
// steepest-descent steps overshoot, and the energy rises: the path stops
// within a few points, names its lowest point, and ends with status 2,
// with the default dtol as with a smaller one. The Hessian of the
// transition-state job comes with its identity: it is not taken "as given".
TEST(ReactionPathEnd, FlatTransitionStateRisesWithStatusTwo)
{
    const fs::path base = zamtest::test_directory();
    const fs::path stem = flat_transition_state(base);
    if (testing::Test::HasFailure())
        return;
    struct Case {
        const char* name;
        const char* path_card;
    };
    const Case cases[] = {{"defaults", "path"}, {"small_dtol", "path dtol=0.00005 iter=80"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Job job{base / c.name};
        fs::create_directories(job.dir);
        EXPECT_EQ(job.run("file chk=" + stem.string() + "\ngeom\nbasi=sto-3g\n" + c.path_card +
                          "\nscf\nforc\npath\njump\n"),
                  zam::unconverged_exit_status)
            << job.file(".out");
        const std::string out = job.file(".out");
        EXPECT_NE(out.find(" Result not reached: reaction path stopped at point "), std::string::npos) << out;
        EXPECT_EQ(out.find("SEARCH HALTED"), std::string::npos) << out;
        EXPECT_EQ(out.find("taken as given"), std::string::npos) << out;
        EXPECT_EQ(out.find("MAXIMUM REACTION PATH STEPS REACHED"), std::string::npos);
        EXPECT_TRUE(fs::exists(job.dir / "job.hess.id"));
        EXPECT_FALSE(fs::exists(job.dir / "job.path"));
        const std::vector<double> e = point_energies(out);
        ASSERT_GE(e.size(), 2u);
        const std::size_t lowest = std::min_element(e.begin(), e.end()) - e.begin();
        EXPECT_GT(lowest, 0u);
        EXPECT_EQ(e.size() - 1 - lowest, 3u);
        char named[160];
        std::snprintf(named, sizeof named,
                      "stopped at point %zu: its energy stayed above that of point %zu (%.9f Eh) for 3 points",
                      e.size(), lowest + 1, e[lowest]);
        EXPECT_NE(out.find(named), std::string::npos) << named << "\n" << out;
        // The log has the same warning as the report.
        EXPECT_NE(job.file(".log").find(" **WARNING** The reaction path "), std::string::npos);
    }

    // A restored Hessian without an identity is taken as given, with the
    // warning, also where the job had an identity of its own: the restore
    // does not leave that one beside the new file.
    const fs::path bare = base / "bare";
    fs::create_directories(bare);
    for (const char* ext : {".coord", ".control", ".basis", ".hess", ".sym", ".mos", ".mos.id"})
        fs::copy_file(stem.string() + ext, bare / (std::string("job") + ext));
    const Job again{base / "defaults"};
    ASSERT_TRUE(fs::exists(again.dir / "job.hess.id"));
    EXPECT_EQ(again.run("file chk=" + (bare / "job").string() + "\ngeom\nbasi=sto-3g\npath\nscf\nforc\npath\njump\n"),
              zam::unconverged_exit_status)
        << again.file(".out");
    EXPECT_NE(again.file(".out").find(" **WARNING** Job file job.hess taken as given (it has no record of the job "
                                      "that made it)"),
              std::string::npos)
        << again.file(".out");
    EXPECT_EQ(again.file(".out").find("set aside"), std::string::npos) << again.file(".out");
}

// Paths from a transition state with the default dtol: cis-planar H2O2
// (STO-3G) down its torsion, planar NH3 (6-31G*) down its inversion. Beside
// the saddle point the gradient is below dtol, and the path goes on; in the
// valley of the minimum, where steepest descent would cross and recross the
// floor, quasi-Newton steps take it down to the minimum. It ends (status 0)
// there, its energies falling all the way: an optimisation from its last
// point finds nothing lower, and psi4's minimum is the same.
struct PathDeck {
    const char* name;
    const char* deck;
};

// psi4's minima (data/path_minima_psi4.py).
std::map<std::string, double> psi4_minima()
{
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/path_minima.psi4");
    std::map<std::string, double> minima;
    std::string name;
    double energy = 0.0;
    in.ignore(1000, '\n');
    while (in >> name >> energy)
        minima[name] = energy;
    return minima;
}

class PathFromTransitionState : public testing::TestWithParam<PathDeck> {};

TEST_P(PathFromTransitionState, EndsAtTheMinimum)
{
    const std::string name = GetParam().name;
    const Job job{zamtest::test_directory()};
    // The transition state optimised in its symmetry, its Hessian, the
    // path, and an optimisation from the path's last point.
    ASSERT_EQ(job.run(std::string(GetParam().deck) + "opti\nscf\nforc\njump\nscf\nhess\n"
                      "path iter=60" + (name == "nh3" ? " dmax=0.05" : "") +
                      "\nscf\nforc\npath\njump\nopti\nscf\nforc\njump\n"),
              0)
        << job.file(".out");
    const std::string out = job.file(".out");
    EXPECT_NE(out.find(" Steepest Descent step below threshold - SEARCH HALTED"), std::string::npos);
    EXPECT_EQ(out.find("Result not reached"), std::string::npos) << out;
    const std::vector<double> e = point_energies(out);
    ASSERT_GE(e.size(), 3u);
    for (std::size_t k = 1; k < e.size(); ++k)
        EXPECT_LT(e[k], e[k - 1]) << "point " << k + 1;
    const std::size_t at = out.rfind(" Total Energy =");
    ASSERT_NE(at, std::string::npos);
    const double minimum = std::stod(out.substr(at + 15, 24));
    EXPECT_GT(e.front() - minimum, 0.005);
    EXPECT_NEAR(e.back(), minimum, 1e-6);
    const std::map<std::string, double> psi4 = psi4_minima();
    ASSERT_EQ(psi4.count(name + (name == "nh3" ? "_631gs" : "_sto3g")), 1u);
    EXPECT_NEAR(e.back(), psi4.at(name + (name == "nh3" ? "_631gs" : "_sto3g")), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Decks, PathFromTransitionState,
    testing::Values(PathDeck{"hooh", "geom=zam\nO 0.0 0.7 0.0\nO 0.0 -0.7 0.0\nH 0.9 0.9 0.0\nH 0.9 -0.9 0.0\n\n"
                                     "basi=sto-3g\n"},
                    PathDeck{"nh3", "geom=zam\nN 0.0 0.0 0.0\nH 1.0 0.0 0.0\nH -0.5 0.8660254037844386 0.0\n"
                                    "H -0.5 -0.8660254037844386 0.0\n\nbasi=6-31g*\n"}),
    [](const testing::TestParamInfo<PathDeck>& info) { return std::string(info.param.name); });

// A long path, beside the table for its cost (about 100 s on one core): the
// product side of the Diels-Alder reaction of butadiene and ethylene
// (RHF/3-21G), with the path card's defaults. Its transition state is found
// as a chemist finds it, from a Cs guess with the two forming bonds near 2.2
// angstrom: optimised with both held at 2.2, a Hessian, opti type=ts, a
// Hessian there. The path falls all the way to cyclohexene in 60 points and
// ends (status 0) where an optimisation from its last point ends (from a
// unit Hessian: the transition state's, left in job.hess, has its negative
// mode).
TEST(ReactionPathLong, DielsAlderProductSideEndsAtTheMinimum)
{
    const Job job{zamtest::test_directory()};
    ASSERT_EQ(job.run("geom=zam\n"
                      "C 1.4200 0.3000 0.0000\nC 0.7000 1.4700 0.0000\nC -0.7000 1.4700 0.0000\n"
                      "C -1.4200 0.3000 0.0000\nC -0.6900 -0.2000 -2.0000\nC 0.6900 -0.2000 -2.0000\n"
                      "H 2.4200 0.5500 0.3500\nH 1.5700 -0.6500 0.4500\nH -2.4200 0.5500 0.3500\n"
                      "H -1.5700 -0.6500 0.4500\nH 1.2500 2.4000 0.1000\nH -1.2500 2.4000 0.1000\n"
                      "H 1.2400 0.6500 -2.4500\nH 1.2400 -1.0500 -2.4500\nH -1.2400 0.6500 -2.4500\n"
                      "H -1.2400 -1.0500 -2.4500\n\n"
                      "basi=3-21g\nopti\n$constraint\nstre 1 6 2.2\nstre 4 5 2.2\n$endconstraint\nscf\nforc\njump\n"
                      "scf\nhess\nopti type=ts\nscf\nforc\njump\nscf\nhess\n"
                      "path sign=1 iter=300\nscf\nforc\npath\njump\nopti hess=unit\nscf\nforc\njump\n"),
              0)
        << job.file(".out");
    const std::string out = job.file(".out");
    EXPECT_EQ(out.find("Result not reached"), std::string::npos) << out;
    const std::vector<double> e = point_energies(out);
    ASSERT_GE(e.size(), 3u);
    for (std::size_t k = 1; k < e.size(); ++k)
        EXPECT_LT(e[k], e[k - 1]) << "point " << k + 1;
    const std::size_t at = out.rfind("   Energy is ");
    ASSERT_NE(at, std::string::npos);
    const double minimum = std::stod(out.substr(at + 13, 24));
    // Cyclohexene lies about 0.117 Eh below the transition state.
    EXPECT_GT(e.front() - minimum, 0.1);
    EXPECT_NEAR(e.back(), minimum, 1e-6);
}

// A finished path run again in its directory takes the side of its first
// run: the planar ammonia transition state, whose Hessian the rerun
// computes again.
TEST(ReactionPathEnd, RerunOfAFinishedPathTakesTheSameSide)
{
    const Job job{zamtest::test_directory()};
    const std::string deck = "geom=zam\nN 0.0 0.0 0.0\nH 1.0 0.0 0.0\nH -0.5 0.8660254037844386 0.0\n"
                             "H -0.5 -0.8660254037844386 0.0\n\nbasi=sto-3g\nnumh\nscf\nforc\njump\npath\nscf\nforc\n"
                             "path\njump\n";
    std::vector<std::vector<double>> ends;
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(job.run(deck), 0) << job.file(".out");
        ends.push_back(coordinates(job.file(".coord")));
    }
    ASSERT_EQ(ends[0].size(), ends[1].size());
    for (std::size_t k = 0; k < ends[0].size(); ++k)
        EXPECT_NEAR(ends[1][k], ends[0][k], 1e-5) << k;
    // The pyramid, not the plane: nitrogen away from the hydrogens' centre.
    double off = 0.0;
    for (int q = 0; q < 3; ++q)
        off += std::pow(ends[0][q] - (ends[0][3 + q] + ends[0][6 + q] + ends[0][9 + q]) / 3.0, 2);
    EXPECT_GT(std::sqrt(off), 0.3);
}

// job.log gets its lines per path step as the step is taken: a run killed
// while the report shows its fifth point leaves the fourth in the log.
TEST(ReactionPathEnd, LogFollowsThePathStepByStep)
{
    const Job job{zamtest::test_directory()};
    seed_psi4_start(job);
    zamtest::spit(job.dir / "job.inp",
                  psi4_cartesian_deck() + "basi=6-31g*\npath iter=60\n" + hcn_scf + "path\njump\n");
    bool signalled = false;
    zamtest::run_zam_until(
        job.dir, "job.inp", SIGKILL,
        [&] { return zamtest::slurp(job.dir / "job.out").find("  Step:    5") != std::string::npos; }, &signalled);
    ASSERT_TRUE(signalled) << job.file(".out");
    EXPECT_NE(job.file(".log").find("  Step:    4"), std::string::npos) << job.file(".log");
}

} // namespace
