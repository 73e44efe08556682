// The step driver OPTIMIZE in internal coordinates on a model water (no
// electronic structure): the set-up call builds the coordinates and announces
// them, a step moves the molecule downhill, and a back-transformation that
// fails either switches to Cartesian coordinates within the same call (type
// -1) or ends the run (type 1).
#include "geometry/optimizer/optimize.hpp"
#include "intc_fixture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

std::size_t at(std::int64_t i)
{
    return static_cast<std::size_t>(i);
}

// A water without symmetry, 3 degrees of freedom.
zam::OptState water_state(int type)
{
    const intctest::Molecule m = intctest::water();
    zam::OptState st;
    st.iopt = zam::default_optopt();
    st.iopt[zam::optw::coord] = type;
    st.natoms = 3;
    st.ndeg = 3;
    st.names = {"O       ", "H       ", "H       "};
    st.xc = m.xyz;
    st.xc[at(4)] += 0.1; // off the mirror planes
    st.xstart.assign(9, 0.0);
    st.gold.assign(9, 0.0);
    st.hcart.assign(81, 0.0);
    for (int i = 0; i < 9; ++i)
        st.hcart[at(10 * i)] = 1.0;
    st.dlast.assign(9, 0.0);
    st.ifix.assign(9, 0);
    st.imol = {0, 3};
    return st;
}

// dE/dx of a model energy: springs of 0.5 on the two O-H bonds towards 1.6
// bohr.
std::vector<double> model_gradient(const std::vector<double>& x)
{
    std::vector<double> g(9, 0.0);
    for (int h = 1; h <= 2; ++h) {
        double d[3], r2 = 0.0;
        for (int q = 0; q < 3; ++q) {
            d[q] = x[at(3 * h + q)] - x[at(q)];
            r2 += d[q] * d[q];
        }
        const double r = std::sqrt(r2);
        for (int q = 0; q < 3; ++q) {
            const double f = 0.5 * (r - 1.6) * d[q] / r;
            g[at(3 * h + q)] += f;
            g[at(q)] -= f;
        }
    }
    return g;
}

double bond(const std::vector<double>& x, int h)
{
    double r2 = 0.0;
    for (int q = 0; q < 3; ++q)
        r2 += std::pow(x[at(3 * h + q)] - x[at(q)], 2);
    return std::sqrt(r2);
}

double hoh(const std::vector<double>& x)
{
    double dot = 0.0;
    for (int q = 0; q < 3; ++q)
        dot += (x[at(3 + q)] - x[at(q)]) * (x[at(6 + q)] - x[at(q)]);
    return std::acos(dot / (bond(x, 1) * bond(x, 2)));
}

class OptDriverIntc : public intctest::IntcTest {};

TEST_F(OptDriverIntc, SetUpAnnouncesTheCoordinatesAndAStepGoesDownhill)
{
    zam::OptState st = water_state(-1);
    const zam::OptSymData sym;
    std::vector<double> g(9, 0.0);
    zam::OptimizeResult r = zam::OPTIMIZE(st, sym, 0.0, g);
    EXPECT_EQ(st.ncycle, 0);
    std::string out = take_output();
    EXPECT_NE(out.find("** GENERATION OF INTERNAL COORDINATES **"), std::string::npos);
    EXPECT_NE(out.find(" OPTIMIZATION WILL USE DELOCALIZED INTERNAL COORDINATES"), std::string::npos);
    ASSERT_GT(st.intc.prims.size(), 0);

    const double r0 = bond(st.xc, 1);
    g = model_gradient(st.xc);
    r = zam::OPTIMIZE(st, sym, -1.0, g);
    out = take_output();
    EXPECT_FALSE(r.converged);
    EXPECT_FALSE(r.switched);
    EXPECT_EQ(st.intc.nic, 3);
    EXPECT_NE(out.find("** GEOMETRY OPTIMIZATION IN DELOCALIZED INTERNAL COORDINATES **"), std::string::npos);
    EXPECT_NE(out.find(" Full backtransformation converged in"), std::string::npos) << out;
    // Both bonds start longer than the springs' 1.6 bohr and get shorter.
    EXPECT_LT(std::fabs(bond(st.xc, 1) - 1.6), std::fabs(r0 - 1.6));
    // The displacement of the step is kept for the next Hessian update.
    double moved = 0.0;
    for (int k = 0; k < 9; ++k)
        moved += std::fabs(st.dlast[at(k)]);
    EXPECT_GT(moved, 1.0e-3);
}

// Breaks the coordinates between two calls: the last coordinate gets tiny
// coefficients. The internal gradient still converges (its solver is scaled
// by the diagonal), but B^t B is too near singular for the inverse of the
// back-transformation.
void break_last_coordinate(zam::OptState& st)
{
    const std::int64_t np = st.intc.prims.size();
    for (std::int64_t i = 0; i < np; ++i)
        st.intc.ut[at((st.intc.nic - 1) * np + i)] *= 1.0e-7;
}

TEST_F(OptDriverIntc, FailedBackTransformationSwitchesToCartesianInTheSameCall)
{
    zam::OptState st = water_state(-1);
    const zam::OptSymData sym;
    std::vector<double> g(9, 0.0);
    zam::OPTIMIZE(st, sym, 0.0, g);
    g = model_gradient(st.xc);
    zam::OPTIMIZE(st, sym, -1.0, g);
    take_output();
    break_last_coordinate(st);
    st.iopt[zam::optw::hessian] = -2; // a unit Hessian: no update over the broken coordinate
    const std::vector<double> start(st.xc.begin(), st.xc.begin() + 9);
    g = model_gradient(st.xc);
    const zam::OptimizeResult r = zam::OPTIMIZE(st, sym, -1.01, g);
    const std::string out = take_output();
    EXPECT_TRUE(r.switched);
    EXPECT_EQ(st.iopt[zam::optw::coord], 0);
    EXPECT_EQ(st.hist.ndiis, 0);
    const std::size_t warning =
        out.find("**WARNING** Problems with Internal Coordinates\n  Switching to Cartesian Coordinates");
    ASSERT_NE(warning, std::string::npos) << out;
    // The back-transformation failed, not the gradient.
    const std::size_t failure = out.find("***ERROR*** Unable to Invert B-Matrix\n");
    EXPECT_LT(failure, warning) << out;
    // The report of this call was that of an internal-coordinate cycle; the
    // step that followed the warning is Cartesian, from the start of the
    // step.
    EXPECT_LT(out.find("** GEOMETRY OPTIMIZATION IN DELOCALIZED INTERNAL COORDINATES **"), warning);
    EXPECT_EQ(out.find("Full backtransformation converged", warning), std::string::npos);
    EXPECT_NE(st.xc, std::vector<double>(start.begin(), start.end()));
    EXPECT_LT(std::fabs(bond(st.xc, 1) - 1.6), std::fabs(bond(start, 1) - 1.6));
    EXPECT_EQ(st.xstart, start);
    // Later calls stay Cartesian.
    g = model_gradient(st.xc);
    zam::OPTIMIZE(st, sym, -1.02, g);
    EXPECT_NE(take_output().find("** GEOMETRY OPTIMIZATION IN CARTESIAN COORDINATES **"), std::string::npos);
}

// A step that leaves every atom where it was, short of convergence, would
// be taken again in every cycle. Here the internal Hessian is zero and kept
// as it is (status 2), so no mode is left to step along.
void keep_a_zero_hessian(zam::OptState& st)
{
    std::fill(st.intc.hint.begin(), st.intc.hint.end(), 0.0);
    st.iopt[zam::optw::hessian] = 2;
}

TEST_F(OptDriverIntc, ZeroStepSwitchesToCartesianInTheSameCall)
{
    zam::OptState st = water_state(-1);
    const zam::OptSymData sym;
    std::vector<double> g(9, 0.0);
    zam::OPTIMIZE(st, sym, 0.0, g);
    g = model_gradient(st.xc);
    zam::OPTIMIZE(st, sym, -1.0, g);
    take_output();
    keep_a_zero_hessian(st);
    const std::vector<double> start(st.xc.begin(), st.xc.begin() + 9);
    g = model_gradient(st.xc);
    const zam::OptimizeResult r = zam::OPTIMIZE(st, sym, -1.01, g);
    const std::string out = take_output();
    EXPECT_FALSE(r.converged);
    EXPECT_TRUE(r.switched);
    EXPECT_EQ(st.iopt[zam::optw::coord], 0);
    EXPECT_NE(out.find("**WARNING** Problems with Internal Coordinates\n  Switching to Cartesian Coordinates"),
              std::string::npos)
        << out;
    // The Cartesian step of the same call moves the molecule downhill.
    EXPECT_LT(std::fabs(bond(st.xc, 1) - 1.6), std::fabs(bond(start, 1) - 1.6));
}

// A transition-state search climbs the mode a Cartesian search would: the
// Cartesian Hessian read for the first cycle has its lowest mode along the
// bend (0.05) and the next along the O-H1 stretch (0.06); over the internal
// coordinates (bohr and radians) the stretch comes lowest. The first step
// must climb the bend, not the stretch.
TEST_F(OptDriverIntc, TransitionStateSearchClimbsTheCartesianHessiansLowestMode)
{
    zam::OptState st = water_state(-1);
    st.iopt[zam::optw::ts] = 1;
    st.iopt[zam::optw::hessian] = 0;
    const zam::OptSymData sym;
    std::vector<double> g(9, 0.0);
    zam::OPTIMIZE(st, sym, 0.0, g);
    take_output();

    const std::vector<double>& x = st.xc;
    auto unit = [&](int h) {
        std::array<double, 3> u{};
        const double r = bond(x, h);
        for (int q = 0; q < 3; ++q)
            u[at(q)] = (x[at(3 * h + q)] - x[at(q)]) / r;
        return u;
    };
    const std::array<double, 3> u1 = unit(1), u2 = unit(2);
    std::vector<double> stretch(9, 0.0), bend(9, 0.0);
    for (int q = 0; q < 3; ++q) {
        stretch[at(q)] = -u1[at(q)] / std::sqrt(2.0);
        stretch[at(3 + q)] = u1[at(q)] / std::sqrt(2.0);
    }
    // In the molecular (yz) plane, each H perpendicular to its bond, in
    // opposite senses; O takes up the translation.
    const std::array<double, 3> w1{0.0, -u1[2], u1[1]}, w2{0.0, u2[2], -u2[1]};
    for (int q = 0; q < 3; ++q) {
        bend[at(3 + q)] = w1[at(q)];
        bend[at(6 + q)] = w2[at(q)];
        bend[at(q)] = -(w1[at(q)] + w2[at(q)]);
    }
    double along = 0.0, norm = 0.0;
    for (int k = 0; k < 9; ++k)
        along += bend[at(k)] * stretch[at(k)];
    for (int k = 0; k < 9; ++k) {
        bend[at(k)] -= along * stretch[at(k)];
        norm += bend[at(k)] * bend[at(k)];
    }
    for (double& b : bend)
        b /= std::sqrt(norm);
    for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 9; ++i)
            st.hcart[at(9 * j + i)] = (i == j ? 0.5 : 0.0) - 0.44 * stretch[at(i)] * stretch[at(j)] -
                                      0.45 * bend[at(i)] * bend[at(j)];

    // The energy rises along the bend, which closes the angle: climbing it
    // closes the angle, going down it (as when the stretch is climbed) opens
    // it.
    const double a0 = hoh(st.xc);
    for (int k = 0; k < 9; ++k)
        g[at(k)] = 0.01 * bend[at(k)];
    const zam::OptimizeResult r = zam::OPTIMIZE(st, sym, -1.0, g);
    const std::string out = take_output();
    EXPECT_FALSE(r.switched);
    EXPECT_NE(out.find(" Searching for Lambda that Maximizes along mode   2"), std::string::npos) << out;
    EXPECT_LT(hoh(st.xc), a0 - 1.0e-3) << out;
}

using OptDriverIntcDeathTest = OptDriverIntc;

TEST_F(OptDriverIntcDeathTest, ZeroStepEndsARunThatForbidsTheSwitch)
{
    zam::OptState st = water_state(1);
    const zam::OptSymData sym;
    std::vector<double> g(9, 0.0);
    zam::OPTIMIZE(st, sym, 0.0, g);
    g = model_gradient(st.xc);
    zam::OPTIMIZE(st, sym, -1.0, g);
    keep_a_zero_hessian(st);
    g = model_gradient(st.xc);
    EXPECT_OPT_EXIT(zam::OPTIMIZE(st, sym, -1.01, g), 9,
                    "\\*\\*\\*ERROR\\*\\*\\* Problems with Internal Coordinates\n +Terminating Optimization");
}

TEST_F(OptDriverIntcDeathTest, FailedBackTransformationEndsARunThatForbidsTheSwitch)
{
    zam::OptState st = water_state(1);
    const zam::OptSymData sym;
    std::vector<double> g(9, 0.0);
    zam::OPTIMIZE(st, sym, 0.0, g);
    g = model_gradient(st.xc);
    zam::OPTIMIZE(st, sym, -1.0, g);
    break_last_coordinate(st);
    st.iopt[zam::optw::hessian] = -2; // a unit Hessian: no update over the broken coordinate
    g = model_gradient(st.xc);
    EXPECT_OPT_EXIT(zam::OPTIMIZE(st, sym, -1.01, g), 9,
                    "\\*\\*\\*ERROR\\*\\*\\* Problems with Internal Coordinates\n +Terminating Optimization");
}

} // namespace
