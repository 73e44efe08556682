// The shared iteration of the three-component response solvers on a linear
// model: per component a contraction L (6 x 6) as "Fock build and update",
// so that x = D(0) + L(x) has an exact solution to compare with; the
// subspace step in one pass and restarted, the plain sum with its folds,
// the first-iteration exit with its refinement, the report lines and the
// refusals.
#include "common/test_scratch.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "cphf/cphfiter.hpp"
#include "cphf/direct.hpp"
#include "cphf/vecfiles.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using i64 = std::int64_t;
// Values per component: each matrix is m x m by rows, and each vector holds 3 m values, component
// after component.
constexpr i64 m = 6;
constexpr int log_unit = 42;

// (I - L) x = p by Gaussian elimination with partial pivoting.
std::vector<double> exact(std::vector<double> a, std::vector<double> b)
{
    // Both arguments are copies, so the elimination can work in place; a changes here from L to I
    // - L.
    for (i64 i = 0; i < m; ++i)
        for (i64 j = 0; j < m; ++j)
            a[std::size_t(i * m + j)] = (i == j ? 1.0 : 0.0) - a[std::size_t(i * m + j)];
    for (i64 k = 0; k < m; ++k) {
        // Pivoting is needed for a general L: six entries of up to 0.25 in a row can outweigh the
        // diagonal of I - L, which may be as small as 0.75.
        i64 piv = k;
        for (i64 i = k + 1; i < m; ++i)
            if (std::abs(a[std::size_t(i * m + k)]) > std::abs(a[std::size_t(piv * m + k)]))
                piv = i;
        // The right-hand side is swapped along with the row, or the equations would no longer
        // match. With piv equal to k the swaps change nothing.
        for (i64 j = 0; j < m; ++j)
            std::swap(a[std::size_t(k * m + j)], a[std::size_t(piv * m + j)]);
        std::swap(b[std::size_t(k)], b[std::size_t(piv)]);
        for (i64 i = k + 1; i < m; ++i) {
            const double f = a[std::size_t(i * m + k)] / a[std::size_t(k * m + k)];
            for (i64 j = k; j < m; ++j)
                a[std::size_t(i * m + j)] -= f * a[std::size_t(k * m + j)];
            b[std::size_t(i)] -= f * b[std::size_t(k)];
        }
    }
    std::vector<double> x(static_cast<std::size_t>(m));
    // Back substitution from the last row up, since row i needs all x[j] with j > i.
    for (i64 i = m - 1; i >= 0; --i) {
        double s = b[std::size_t(i)];
        for (i64 j = i + 1; j < m; ++j)
            s -= a[std::size_t(i * m + j)] * x[std::size_t(j)];
        x[std::size_t(i)] = s / a[std::size_t(i * m + i)];
    }
    return x;
}

class CphfIter : public ::testing::Test {
protected:
    // One test calls this a second time within its body. The fixed seed then gives the same
    // matrices and start vector again, and the log starts afresh.
    void SetUp() override
    {
        zam::initvals();
        dir = zamtest::test_scratch_directory();
        zam::setchval("scrf", (dir / "job").string());
        // Each record holds all three components, 8 * 3 * 6 = 144 bytes. solve() puts the start
        // vector in unit 65.
        for (const int unit : {63, 65})
            zam::io::open_unit(unit, (dir / (unit == 63 ? "job.dens1" : "job.dcon1")).string(),
                               zam::io::Status::Replace, zam::io::Form::Unformatted, zam::io::Access::Direct,
                               8 * 3 * m);
        zam::io::open_unit(log_unit, (dir / "log").string(), zam::io::Status::Replace);
        zam::setival("iout", log_unit);
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> u(-0.25, 0.25);
        for (auto& lc : l) {
            lc.resize(static_cast<std::size_t>(m * m));
            for (double& v : lc)
                v = u(rng);
        }
        d0.resize(static_cast<std::size_t>(3 * m));
        // The shift puts the start values between 0.25 and 0.75, so no component starts at zero.
        for (double& v : d0)
            v = u(rng) + 0.5;
    }
    void TearDown() override
    {
        for (const int unit : {63, 65, log_unit})
            if (zam::io::is_open(unit))
                zam::io::close_unit(unit);
    }

    std::string log()
    {
        // The file is read through a second stream while the unit is still open, so buffered lines
        // must be flushed first. The text holds every solve since the unit was opened.
        zam::io::flush_unit(log_unit);
        std::ifstream in(dir / "log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Solves with the model; builds counts the Fock builds.
    zam::CphfIterResult solve(const zam::CphfIterOptions& opt, std::vector<double>& x, int& builds)
    {
        // The solver gets no start vector as an argument. It has to be in record 1 of unit 65
        // before cphfiter is called.
        zam::wrdirect(65, 1, 3 * m, d0);
        std::vector<double> trial(static_cast<std::size_t>(3 * m)), fock(trial.size());
        x.assign(trial.size(), 0.0);
        builds = 0;
        // The build only copies the trial vector and counts itself; the threshold and the last
        // argument are ignored. All of L is applied in update, so a build followed by an update
        // gives L(v).
        const auto build = [&](std::span<const double> v, std::span<double> f, double, std::int32_t) {
            ++builds;
            std::copy(v.begin(), v.end(), f.begin());
        };
        // Overwrites target with L f, component by component, without adding to what was there.
        // The second argument and the flag play no part in the model.
        const auto update = [&](std::span<double> f, std::span<const double>, std::span<double> target, bool) {
            for (i64 c = 0; c < 3; ++c)
                for (i64 i = 0; i < m; ++i) {
                    double s = 0.0;
                    for (i64 j = 0; j < m; ++j)
                        s += l[std::size_t(c)][std::size_t(i * m + j)] * f[std::size_t(c * m + j)];
                    target[std::size_t(c * m + i)] = s;
                }
        };
        return zam::cphfiter(opt, m, build, update, x, trial, fock);
    }

    std::filesystem::path dir;
    std::array<std::vector<double>, 3> l;
    std::vector<double> d0;
};

// Every way through the passes ends at the exact solution, and leaves no
// vector file behind.
TEST_F(CphfIter, SolvesTheModelEveryWay)
{
    struct Case {
        const char* name;
        bool noacc;
        i64 reset, maxit;
        bool restarts;
    };
    // The model has six unknowns per component, so a reset of 20 is expected to finish in one
    // pass, while 2 and 1 force restarts. The plain sum needs more iterations and gets a higher
    // limit.
    const Case cases[] = {{"one pass", false, 20, 30, false},
                          {"restart every 2", false, 2, 60, true},
                          {"restart every 1", false, 1, 80, true},
                          {"plain", true, 30, 200, false},
                          {"plain fold every 3", true, 3, 200, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The loose threshold thr3 differs from the final thr2, so the log must contain the loose
        // line checked after the loop.
        zam::CphfIterOptions opt{.thres = 1e-10, .thr2 = 1e-10, .thr3 = 1e-8, .maxit = c.maxit, .noacc = c.noacc,
                                 .reset = c.reset};
        std::vector<double> x;
        int builds = 0;
        const zam::CphfIterResult r = solve(opt, x, builds);
        EXPECT_TRUE(r.converged);
        EXPECT_EQ(r.passes > 1, c.restarts);
        // One build per iteration, one more for the refinement of a single pass.
        EXPECT_EQ(builds, r.count + (r.passes == 1 ? 1 : 0));
        for (i64 comp = 0; comp < 3; ++comp) {
            // The braces pass an iterator range, which becomes a vector of the six values of this
            // component.
            const auto want = exact(l[std::size_t(comp)], {d0.begin() + comp * m, d0.begin() + (comp + 1) * m});
            for (i64 i = 0; i < m; ++i)
                EXPECT_NEAR(x[std::size_t(comp * m + i)], want[std::size_t(i)], 1e-8) << comp << " " << i;
        }
        // Goes up to 30, the largest reset the solver accepts, so the files of each possible
        // iteration in a pass are covered.
        for (int k = 1; k <= 30; ++k) {
            std::string rl, ro;
            zam::rlroname(k, rl, ro);
            // The names come padded with blanks, as in "ro1 ", which are removed to form the file
            // name.
            rl.erase(rl.find_last_not_of(' ') + 1);
            ro.erase(ro.find_last_not_of(' ') + 1);
            EXPECT_FALSE(std::filesystem::exists(dir / ("job." + rl)));
            EXPECT_FALSE(std::filesystem::exists(dir / ("job." + ro)));
        }
    }
    EXPECT_NE(log().find("    Loose integral threshold =  1.0000E-08\n"), std::string::npos);
}

// No response: converged in the first iteration, and the solution is the
// start refined by one update (here nothing); equal thresholds start at
// the final one; an iteration limit too small prints the box.
TEST_F(CphfIter, FirstIterationExitAndReport)
{
    for (auto& lc : l)
        std::fill(lc.begin(), lc.end(), 0.0);
    // With thr2 equal to thr3 the header must be followed at once by the final threshold line. The
    // residuals are expected to print as 0.1000E-05, the value of thres, although the update is
    // zero.
    zam::CphfIterOptions opt{.thres = 1e-6, .thr2 = 1e-10, .thr3 = 1e-10, .maxit = 30, .noacc = false, .reset = 20};
    std::vector<double> x;
    int builds = 0;
    const zam::CphfIterResult r = solve(opt, x, builds);
    EXPECT_TRUE(r.converged);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(x, d0);
    const std::string text = log();
    EXPECT_NE(text.find("CPHF iter  res-x       res-y       res-z       cpu   elapsed  oscillating\n"
                        "    Final integral threshold =  1.0000E-10\n"
                        "  1     0.1000E-05  0.1000E-05  0.1000E-05"),
              std::string::npos)
        << text;

    // Brings back the nonzero matrices cleared above and replaces the log, so that the text read
    // below belongs to the second run alone.
    SetUp();
    // Two iterations cannot bring a model of six unknowns per component down to 1e-12, so the run
    // stops at maxit.
    opt = {.thres = 1e-12, .thr2 = 1e-10, .thr3 = 1e-8, .maxit = 2, .noacc = false, .reset = 20};
    const zam::CphfIterResult short_run = solve(opt, x, builds);
    EXPECT_FALSE(short_run.converged);
    EXPECT_EQ(short_run.count, 2);
    const std::string box = log();
    EXPECT_NE(box.find("**   YOU DID NOT GET THE CONVERGENCE FOR CHF SOLUTION   **\n"
                       "**       mxiter =   2  threshold = 0.100000E-11       **\n"
                       "**                        S O R R Y                     **\n"),
              std::string::npos)
        << box;
}

using CphfIterDeathTest = CphfIter;

TEST_F(CphfIterDeathTest, LimitsBelowOneOrResetAboveThirty)
{
    // EXPECT_EXIT compares the message with the standard error of the child process, so the errors
    // are sent to unit 0.
    zam::set_error_unit(0);
    std::vector<double> x;
    int builds = 0;
    zam::CphfIterOptions opt;
    opt.maxit = 0;
    EXPECT_EXIT(solve(opt, x, builds), testing::ExitedWithCode(zam::fatal_exit_status), "iteration limit below 1");
    // Set back to a valid value, so that the next two calls can fail only on reset. The values 0
    // and 31 lie just outside the accepted range of 1 to 30.
    opt.maxit = 30;
    opt.reset = 0;
    EXPECT_EXIT(solve(opt, x, builds), testing::ExitedWithCode(zam::fatal_exit_status), "reset");
    opt.reset = 31;
    EXPECT_EXIT(solve(opt, x, builds), testing::ExitedWithCode(zam::fatal_exit_status), "reset");
}

} // namespace
