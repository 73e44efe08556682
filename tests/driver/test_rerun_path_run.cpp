// A reaction path run again in its directory after the last run stopped
// early, was killed, left a damaged path file, or the deck was edited: the
// rerun ends with the answer of a fresh run of the deck as it now reads
// (status, end line, the energies of the path's points), going on from the
// path file where it still belongs or setting it aside with one line and
// starting afresh; never does it stop over a file it should have set aside.
//
// The numbers are compared with a fresh run of the same deck in an empty
// directory of its own.
#include "opt_run_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

// Planar ammonia, the transition state of its inversion, with its analytic
// Hessian. The SCF of the loop converges far below the tolerance of the
// comparison: a rerun's SCF starts from the orbitals the last run left.
const std::string geometry = "geom=zam\nn 0 0 0\nh 1.0 0 0\nh -0.5 0.866025 0\nh -0.5 -0.866025 0\n\n";
const std::string setup = "basi=sto-3g\nscf thre=8\nhess\n";
const std::string hf_loop = "scf thre=8\nforc\npath\njump\nstop\n";
const std::string svwn_loop = "scf dft=svwn thre=8\nforc\npath\njump\nstop\n";

std::string path_deck(int iter, const std::string& loop = hf_loop)
{
    return geometry + setup + "path iter=" + std::to_string(iter) + "\n" + loop;
}

// The deck stopped by a stop card right after the first pass of the path,
// which has written the path file and its identity at the transition state.
std::string stopped_after_first_pass(int iter)
{
    return geometry + setup + "path iter=" + std::to_string(iter) + "\nstop\n" + hf_loop;
}

std::vector<double> path_points(const std::string& report)
{
    std::vector<double> points;
    const std::regex point(R"(  Step:\s+\d+  Energy is\s+(\S+))");
    for (auto it = std::sregex_iterator(report.begin(), report.end(), point); it != std::sregex_iterator(); ++it)
        points.push_back(std::stod((*it)[1]));
    return points;
}

std::string end_line(const std::string& terminal)
{
    std::string text = terminal;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

double end_energy(const std::string& terminal)
{
    std::smatch m;
    const std::string line = end_line(terminal);
    return std::regex_search(line, m, std::regex(R"((-?\d+\.\d+) Eh)")) ? std::stod(m[1]) : NAN;
}

std::string end_words(const std::string& terminal)
{
    return std::regex_replace(end_line(terminal), std::regex(R"(-?\d+\.\d+ Eh)"), "E Eh");
}

struct Fresh {
    int status = -1;
    std::string terminal;
    std::vector<double> points;
};

class PathRunAgain;

struct PathCase {
    const char* name;
    // Brings the job directory to the state the rerun meets.
    std::function<void(PathRunAgain&)> prepare;
    std::string rerun;      // the deck run again
    std::string fresh_deck; // the deck whose fresh run it must equal
    const char* line;       // a line the rerun's report holds (empty: none asked)
};

void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

void cut(const fs::path& path, std::size_t keep)
{
    std::string bytes = slurp(path);
    bytes.resize(std::min(keep, bytes.size()));
    spit(path, bytes);
}

class PathRunAgain : public OptiRun, public testing::WithParamInterface<PathCase> {
public:
    RunResult go(const std::string& deck) { return run(deck); }
    std::string report() const { return out(); }
    const fs::path& where() const { return dir; }

protected:
    Fresh fresh_run(const std::string& deck)
    {
        const fs::path own = dir / "fresh";
        fs::create_directories(own);
        spit(own / "w.inp", deck);
        Launch l;
        l.args = {"w.inp"};
        l.cwd = own;
        const RunResult r = run_zam(l);
        Fresh f{r.status, r.out, path_points(slurp(own / "w.out"))};
        fs::remove_all(own);
        return f;
    }
};

const std::string set_aside_line = " Job file w.path set aside as w.path.old (";

std::vector<PathCase> path_cases()
{
    const auto stop_first = [](PathRunAgain& t) {
        ASSERT_EQ(t.go(stopped_after_first_pass(3)).status, 0) << t.report();
    };
    const auto kill_first = [](int sig) {
        return [sig](PathRunAgain& t) {
            const fs::path& dir = t.where();
            spit(dir / "w.inp", path_deck(3));
            // The identity goes down before the file it vouches for: only
            // both together say the first point is written.
            const int status = run_zam_until(dir, "w.inp", sig, [&] {
                return fs::exists(dir / "w.path.id") && fs::exists(dir / "w.path");
            });
            ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run ended before the signal";
        };
    };
    return {
        {"stopped_after_first_pass", stop_first, path_deck(3), path_deck(3),
         " Reaction path file w.path of an earlier run continued at point 1"},
        {"killed_after_first_write", kill_first(SIGKILL), path_deck(3), path_deck(3), ""},
        {"terminated_after_first_write", kill_first(SIGTERM), path_deck(3), path_deck(3), ""},
        {"cut_short",
         [stop_first](PathRunAgain& t) {
             const fs::path& dir = t.where();
             stop_first(t);
             cut(dir / "w.path", fs::file_size(dir / "w.path") / 2);
         },
         path_deck(3), path_deck(3),
         " Job file w.path set aside as w.path.old (it was changed after it was written): the path starts afresh"},
        {"empty",
         [stop_first](PathRunAgain& t) {
             const fs::path& dir = t.where();
             stop_first(t);
             cut(dir / "w.path", 0);
         },
         path_deck(3), path_deck(3),
         " Job file w.path set aside as w.path.old (it was changed after it was written): the path starts afresh"},
        {"without_identity",
         [stop_first](PathRunAgain& t) {
             const fs::path& dir = t.where();
             stop_first(t);
             fs::remove(dir / "w.path.id");
         },
         path_deck(3), path_deck(3),
         " Job file w.path set aside as w.path.old (it has no record of the job that made it): the path starts "
         "afresh"},
        // The method of the loop is another one now.
        {"method_edited", stop_first, path_deck(3, svwn_loop), path_deck(3, svwn_loop),
         " Job file w.path set aside as w.path.old (other cards or options made it): the path starts afresh"},
        {"step_edited", stop_first, std::regex_replace(path_deck(3), std::regex("iter=3"), "iter=3 dmax=0.1"),
         std::regex_replace(path_deck(3), std::regex("iter=3"), "iter=3 dmax=0.1"),
         " Job file w.path set aside as w.path.old (other cards or options made it): the path starts afresh"},
        // The point limit is the card's, not the file's.
        {"iter_raised", stop_first, path_deck(4), path_deck(4),
         " Reaction path file w.path of an earlier run continued at point 1"},
        {"iter_lowered", stop_first, path_deck(2), path_deck(2),
         " Reaction path file w.path of an earlier run continued at point 1"},
        // Stopped at its point limit, the deck's geometry card puts the
        // transition state back.
        {"iter_raised_at_the_limit",
         [](PathRunAgain& t) {
             ASSERT_EQ(t.go(path_deck(2)).status, zam::unconverged_exit_status) << t.report();
         },
         path_deck(3), path_deck(3),
         " Job file w.path set aside as w.path.old (it belongs to another geometry): the path starts afresh"},
    };
}

TEST_P(PathRunAgain, EndsWithTheAnswerOfAFreshRun)
{
    const PathCase& c = GetParam();
    const Fresh fresh = fresh_run(c.fresh_deck);
    // Down to the gradient threshold, or stopped at the point limit.
    ASSERT_TRUE(fresh.status == 0 || fresh.status == zam::unconverged_exit_status) << fresh.terminal;
    ASSERT_FALSE(fresh.points.empty());
    c.prepare(*this);
    if (HasFailure())
        return;
    ASSERT_TRUE(fs::exists(dir / "w.path"));
    const std::string damaged = slurp(dir / "w.path");

    const RunResult r = run(c.rerun);
    const std::string report = out();
    ASSERT_EQ(r.status, fresh.status) << r.out << report;
    EXPECT_EQ(end_words(r.out), end_words(fresh.terminal)) << r.out;
    EXPECT_NEAR(end_energy(r.out), end_energy(fresh.terminal), 1.0e-6) << r.out;
    if (*c.line != '\0') {
        EXPECT_NE(report.find(c.line), std::string::npos) << report;
    }
    // One line at most sets the file aside; it is kept as it was.
    EXPECT_LE(count_of(report, set_aside_line), 1) << report;
    if (report.find(set_aside_line) != std::string::npos) {
        EXPECT_EQ(slurp(dir / "w.path.old"), damaged);
    }
    // The points this run computed are the fresh run's last ones.
    const std::vector<double> points = path_points(report);
    ASSERT_FALSE(points.empty()) << report;
    ASSERT_LE(points.size(), fresh.points.size()) << report;
    const std::size_t skip = fresh.points.size() - points.size();
    for (std::size_t k = 0; k < points.size(); ++k)
        EXPECT_NEAR(points[k], fresh.points[skip + k], 1.0e-6) << "point " << skip + k + 1;
}

INSTANTIATE_TEST_SUITE_P(Cases, PathRunAgain, testing::ValuesIn(path_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
