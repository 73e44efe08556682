// How a constrained Cartesian optimisation leaves the Lagrange-multiplier
// method: a step that cannot be formed switches to penalty functions (and
// the penalty solution is tidied up by multipliers), or ends the run where
// switching is not allowed; a run whose multiplier step keeps oscillating
// stops unconverged like one at its cycle limit; and a search whose energy
// and gradient no longer change ends within three cycles, converged only
// when the gradient left meets its tolerance within its precision.
//
// The switch runs the real program (water STO-3G with both bonds held at
// 2.5 angstrom: from 0.96 angstrom no multiplier step can be formed with
// the unit start Hessian). The oscillation and stagnation ends run the
// optimisation cycle in this process, pass by pass, on the job files of a
// model potential.
#include "../driver/zam_process.hpp"
#include "test_opt_fixture.hpp"

#include "core/constants.hpp"
#include "core/units.hpp"
#include "geometry/optimizer/optfile.hpp"
#include "geometry/optimizer/optgeom.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/gradfile.hpp"
#include "jobfiles/symfile.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace opttest;

constexpr double bohr_per_angstrom = 1.0 / 0.52917721092;

// The atoms of <job>.coord in bohr.
std::vector<std::array<double, 3>> coord_atoms(const fs::path& path)
{
    std::vector<std::array<double, 3>> atoms;
    bool inside = false;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("$coordinates")) {
            inside = true;
            continue;
        }
        if (!inside || line.starts_with("$"))
            continue;
        std::istringstream words(line);
        std::string name;
        std::array<double, 3> r{};
        if (words >> name >> r[0] >> r[1] >> r[2])
            atoms.push_back(r);
    }
    return atoms;
}

double distance(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

class OptEndings : public OptTest {
protected:
    zamtest::RunResult run(const std::string& deck, const std::string& job = "w")
    {
        zamtest::spit(dir_ / (job + ".inp"), deck);
        zamtest::Launch l;
        l.args = {job + ".inp"};
        l.cwd = dir_;
        return zamtest::run_zam(l);
    }
    std::string file(const std::string& name) const { return zamtest::slurp(dir_ / name); }
};

// ---- Lagrange multipliers that fail: the real program -------------------------

const std::string water = "geom=zam\nO 0.0 0.0 0.0\nH 0.0 0.757 0.587\nH 0.0 -0.757 0.587\n\nbasi=sto-3g\n";
const std::string far_bonds = "$constraint\nstre 1 2 2.5\nstre 1 3 2.5\n$endconstraint\n";
const std::string loop_tail = "scf\nforc\njump\nstop\n";

TEST_F(OptEndings, FailedMultiplierStepSwitchesToPenaltyFunctionsForTheRestOfTheRun)
{
    const zamtest::RunResult r = run(water + "opti coor=cart optc=40\n" + far_bonds + loop_tail);
    ASSERT_EQ(r.status, 0) << r.err << file("w.out");
    const std::string report = file("w.out");
    const std::string switched = "**WARNING** Problems with Lagrangian - Switching to Penalty functions";
    const std::string tidy = "** Tidying up geometry using Lagrange multiplier algorithm **";
    const std::string lagrange = "   Using Lagrange Multiplier Algorithm";
    const std::string penalty = "   Using Penalty Function Algorithm";
    EXPECT_EQ(count(report, switched), 1);
    EXPECT_EQ(count(report, tidy), 1);
    const std::size_t first_cycle = report.find("   Optimization Cycle:   1");
    const std::size_t second_cycle = report.find("   Optimization Cycle:   2");
    const std::size_t at_switch = report.find(switched);
    const std::size_t at_tidy = report.find(tidy);
    ASSERT_NE(second_cycle, std::string::npos);
    // The switch happens in the first cycle, after the multiplier attempt,
    // and that cycle's step is already a penalty step.
    EXPECT_LT(first_cycle, report.find(lagrange));
    EXPECT_LT(report.find(lagrange), at_switch);
    EXPECT_LT(at_switch, report.find(penalty));
    EXPECT_LT(report.find(penalty), second_cycle);
    // The checkpoint carries the switch: every later cycle takes penalty
    // steps, and multipliers come back only to tidy up.
    const int cycles = count(report, "   Optimization Cycle: ");
    EXPECT_GT(cycles, 2);
    EXPECT_EQ(count(report, penalty), cycles);
    EXPECT_EQ(report.find(lagrange, at_switch), report.find(lagrange, at_tidy));
    EXPECT_LT(at_tidy, report.find(lagrange, at_switch));

    // Converged with the bonds held and the optimisation files gone; the
    // log shows the constraints with their final values.
    const auto atoms = coord_atoms(dir_ / "w.coord");
    ASSERT_EQ(atoms.size(), 3u);
    EXPECT_NEAR(distance(atoms[0], atoms[1]), 2.5 * bohr_per_angstrom, 1e-4);
    EXPECT_NEAR(distance(atoms[0], atoms[2]), 2.5 * bohr_per_angstrom, 1e-4);
    EXPECT_FALSE(fs::exists(dir_ / "w.optchk"));
    EXPECT_FALSE(fs::exists(dir_ / "w.opt"));
    EXPECT_NE(file("w.log").find("   Distance:        1   2             2.50000"), std::string::npos) << file("w.log");
}

// Both bonds held at 4.0 angstrom: far from the constraints the penalised
// Hessian has a mode so negative that no shift of the minimum-search step
// can be found. The zero step would change nothing, so the run ends in the
// first cycle, naming the constraint that dominates the penalty, instead of
// repeating the same cycle up to its limit.
TEST_F(OptEndings, PenaltyStepOutOfReachEndsTheRunNamingTheConstraint)
{
    const std::string very_far = "$constraint\nstre 1 2 4.0\nstre 1 3 4.0\n$endconstraint\n";
    const zamtest::RunResult r = run(water + "opti coor=cart optc=40\n" + very_far + loop_tail);
    EXPECT_EQ(r.status, zam::fatal_exit_status);
    const std::string report = file("w.out");
    const std::string message = " No penalty-function step can be formed far from constraint 1: distance 1 2 is "
                                "0.957924, held at 4.000000";
    EXPECT_NE(report.find("** Error no. 1 in OPTPEN **\n" + message), std::string::npos) << report;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_EQ(count(report, "   Optimization Cycle: "), 1);
    EXPECT_EQ(count(report, "MAXIMUM OPTIMIZATION CYCLES REACHED"), 0);
    EXPECT_TRUE(fs::exists(dir_ / "w.optchk"));
}

struct NoSwitchCase {
    const char* name;
    const char* card;
    const char* options; // the file named on the card
};

void PrintTo(const NoSwitchCase& c, std::ostream* os)
{
    *os << c.name;
}

class OptNoSwitch : public OptEndings, public testing::WithParamInterface<NoSwitchCase> {};

// Multipliers asked for explicitly, and a transition-state search, may not
// fall back to penalty functions: the run ends with status 9, keeping the
// checkpoint and the geometry of the set-up pass.
TEST_P(OptNoSwitch, FailedMultiplierStepEndsTheRun)
{
    const NoSwitchCase& c = GetParam();
    ASSERT_EQ(run(water + "stop\n").status, 0);
    const std::string start = file("w.coord");
    zamtest::spit(dir_ / "c.opts", c.options);
    const zamtest::RunResult r = run(water + c.card + "\n" + far_bonds + loop_tail);
    EXPECT_EQ(r.status, 9);
    const std::string report = file("w.out");
    EXPECT_EQ(count(report, "  ***ERROR*** Problems with Lagrangian - Terminating Optimization"), 1) << report;
    EXPECT_EQ(count(report, "Switching to Penalty functions"), 0);
    EXPECT_EQ(count(report, "   Optimization Cycle:   2"), 0);
    EXPECT_TRUE(fs::exists(dir_ / "w.optchk"));
    EXPECT_TRUE(fs::exists(dir_ / "w.opt"));
    EXPECT_EQ(file("w.coord"), start);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptNoSwitch,
    testing::Values(NoSwitchCase{"contype_1", "opti coor=cart file=c.opts", "$contype   1\n"},
                    NoSwitchCase{"transition_state", "opti coor=cart type=ts hess=unit", ""}),
    [](const testing::TestParamInfo<NoSwitchCase>& info) { return std::string(info.param.name); });

// ---- Persistent oscillation: the cycle in this process -----------------------

// Harmonic springs between the three atoms of a bent triatomic (bohr,
// hartree); the optimisation holds bond 1-2 at 1.0 angstrom.
struct Model {
    static constexpr std::array<std::array<int, 2>, 3> pairs{{{0, 1}, {0, 2}, {1, 2}}};
    static constexpr std::array<double, 3> length{1.8, 1.8, 2.9};
    static constexpr double k = 0.5;

    double energy(const std::vector<double>& x, std::vector<double>& gradient) const
    {
        gradient.assign(9, 0.0);
        double e = 0.0;
        for (std::size_t p = 0; p < pairs.size(); ++p) {
            const auto [i, j] = pairs[p];
            std::array<double, 3> d{};
            for (std::size_t c = 0; c < 3; ++c)
                d[c] = x[3 * std::size_t(i) + c] - x[3 * std::size_t(j) + c];
            const double r = std::hypot(d[0], d[1], d[2]);
            e += 0.5 * k * (r - length[p]) * (r - length[p]);
            for (std::size_t c = 0; c < 3; ++c) {
                gradient[3 * std::size_t(i) + c] += k * (r - length[p]) * d[c] / r;
                gradient[3 * std::size_t(j) + c] -= k * (r - length[p]) * d[c] / r;
            }
        }
        return e;
    }
};

class OptOscillation : public OptEndings {
protected:
    void SetUp() override
    {
        OptEndings::SetUp();
        zam::setconst();
    }

    const std::vector<std::string> names{"o       ", "h       ", "h       "};

    // <job>.control, .sym, .coord and .opt of the model molecule (C1).
    static constexpr const char* held_bond = "$optimize\n$optcoord   0\n$coordtype   0\n$optcycle   20\n"
                                             "$constraint\nstre 1 2 1.0\n$endconstraint\n$end\n";

    void write_job(const std::vector<double>& xyz, const std::string& options = held_bond)
    {
        control(std::nullopt);
        const std::vector<double> unit{1, 0, 0, 0, 1, 0, 0, 0, 1};
        const std::vector<std::int64_t> atoms{1, 2, 3};
        zam::WrSYM(3, unit, "c1  ", 1, 3, 3, atoms, unit, atoms);
        const std::vector<std::int64_t> boundaries{0, 3};
        zam::WrCoord(3, names, xyz, 1, boundaries, std::vector<double>{8, 1, 1}, std::vector<double>{16, 1, 1});
        zamtest::spit(dir_ / "job.opt", options);
    }

    void control(std::optional<double> energy)
    {
        std::string text = "$natoms     3\n$nmol    1\n";
        if (energy) {
            char line[64];
            std::snprintf(line, sizeof line, "$energy  %20.12f\n", *energy);
            text += line;
        }
        zamtest::spit(dir_ / "job.control", text + "$end\n");
    }

    std::vector<double> geometry() const
    {
        std::vector<double> x;
        for (const auto& a : coord_atoms(dir_ / "job.coord"))
            x.insert(x.end(), a.begin(), a.end());
        return x;
    }

    // One pass of the cycle; from the second on with the model's energy and
    // forces of the current geometry in the job files, or of the geometry
    // `at` when given.
    bool pass(bool with_gradient, const std::vector<double>* at = nullptr)
    {
        if (with_gradient) {
            std::vector<double> g;
            const double e = Model{}.energy(at != nullptr ? *at : geometry(), g);
            for (double& v : g)
                v = -v;
            control(e);
            zam::WrGRAD(3, g);
        }
        return zam::OPTGEOM(1 << 20, {}, {}, false).finished;
    }

    // The records of the optimizer's checkpoint, in order.
    std::vector<std::vector<std::byte>> checkpoint_records() const
    {
        constexpr int unit = 57;
        std::vector<std::vector<std::byte>> records;
        zam::io::open_unit(unit, (dir_ / "job.optchk").string(), zam::io::Status::Old, zam::io::Form::Unformatted);
        for (std::vector<std::byte> r; zam::io::read_record(unit, r);)
            records.push_back(r);
        zam::io::close_unit(unit);
        return records;
    }

    // Sets the interpolation count of the checkpoint's state record (the
    // cycle number, the options, then natoms, ndum, nfix, ncon, ncomp,
    // ncprim, ndeg, the GDIIS and mode counters, the oscillation calls and
    // the interpolations, ...), as six oscillating cycles would have left it.
    void set_interpolations(std::int64_t n)
    {
        constexpr int unit = 57;
        const std::vector<std::vector<std::byte>> records = checkpoint_records();
        ASSERT_GE(records.size(), 2u);
        zam::io::RecordReader in(records[1]);
        zam::io::RecordWriter out;
        out.i4(in.i4()).i4s(in.i4s(std::int64_t(zam::OptOptions{}.size())));
        for (int k = 0; k < 12; ++k) {
            const std::int64_t v = in.i8();
            out.i8(k == 10 ? n : v);
        }
        const std::int64_t rest = in.remaining();
        const std::span<const std::byte> tail(records[1].data() + (records[1].size() - std::size_t(rest)),
                                              std::size_t(rest));
        out.bytes(tail);
        zam::io::open_unit(unit, (dir_ / "job.optchk").string(), zam::io::Status::Replace, zam::io::Form::Unformatted);
        zam::io::write_record(unit, records[0]);
        out.write(unit);
        for (std::size_t k = 2; k < records.size(); ++k)
            zam::io::write_record(unit, records[k]);
        zam::io::close_unit(unit);
    }
};

// After six interpolations an unconverged multiplier step is not taken: the
// run stops as at the cycle limit, its geometry, options file and
// checkpoint kept for a restart. Without them the same pass takes its step
// and the loop goes on.
TEST_F(OptOscillation, PersistentOscillationStopsTheLoopUnconverged)
{
    const std::vector<double> start{0.0, 0.0, 0.0, 0.0, 1.5, 1.2, 0.0, -1.5, 1.2};
    for (const bool oscillating : {false, true}) {
        SCOPED_TRACE(oscillating ? "oscillating" : "plain");
        write_job(start);
        fs::remove(dir_ / "job.optchk");
        ASSERT_FALSE(pass(false));
        take_output();
        if (oscillating)
            set_interpolations(6);
        const bool finished = pass(true);
        const std::string report = take_output();
        const std::string& log = last_log();
        EXPECT_NE(report.find("   Using Lagrange Multiplier Algorithm"), std::string::npos) << report;
        // The cycle line goes to the log in both.
        EXPECT_EQ(count(log, " ** Cycle    1  Energy "), 1) << log;
        EXPECT_EQ(count(report + log, "MAXIMUM OPTIMIZATION CYCLES REACHED"), 0);
        EXPECT_FALSE(fs::exists(dir_ / "job.grad"));
        EXPECT_TRUE(fs::exists(dir_ / "job.optchk"));
        EXPECT_TRUE(fs::exists(dir_ / "job.opt"));
        EXPECT_NE(file("job.control").find("$hessqual"), std::string::npos);
        const std::vector<double> now = geometry();
        double moved = 0.0;
        for (std::size_t i = 0; i < now.size(); ++i)
            moved = std::max(moved, std::abs(now[i] - start[i]));
        const int message = count(report, "\n ** PERSISTENT OSCILLATORY BEHAVIOUR **\n"
                                          "    This is the best structure you are likely to get.\n"
                                          "    If unsatisfactory, try using the Penalty function\n"
                                          "    algorithm and then tidy up using Lagrange multipliers\n");
        if (oscillating) {
            EXPECT_TRUE(finished);
            EXPECT_EQ(message, 1) << report;
            EXPECT_LT(moved, 1e-12);
        } else {
            EXPECT_FALSE(finished);
            EXPECT_EQ(message, 0);
            EXPECT_GT(moved, 1e-3);
        }
    }
}

// A restart from the checkpoint of a stopped run starts the oscillation
// count afresh: it takes its cycles and converges with the bond held,
// instead of stopping again after one cycle. The stop is announced on
// standard error as well as in the report.
TEST_F(OptOscillation, RestartAfterAStopConverges)
{
    const std::vector<double> start{0.0, 0.0, 0.0, 0.0, 1.5, 1.2, 0.0, -1.5, 1.2};
    write_job(start);
    fs::remove(dir_ / "job.optchk");
    ASSERT_FALSE(pass(false));
    take_output();
    set_interpolations(6);
    testing::internal::CaptureStderr();
    const bool stopped = pass(true);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped);
    EXPECT_NE(err.find(" ** PERSISTENT OSCILLATORY BEHAVIOUR **"), std::string::npos) << err;
    EXPECT_NE(take_output().find(" ** PERSISTENT OSCILLATORY BEHAVIOUR **"), std::string::npos);
    ASSERT_TRUE(fs::exists(dir_ / "job.optchk"));

    // The restart: its first pass finds no gradient and takes the
    // checkpoint's geometry; every later pass has the model's forces.
    ASSERT_FALSE(pass(false));
    int cycles = 0;
    bool finished = false;
    while (!finished && cycles < 30) {
        finished = pass(true);
        ++cycles;
    }
    const std::string report = take_output();
    EXPECT_TRUE(finished);
    EXPECT_GT(cycles, 1);
    EXPECT_EQ(count(report, "PERSISTENT OSCILLATORY BEHAVIOUR"), 0) << report;
    EXPECT_EQ(count(report, "MAXIMUM OPTIMIZATION CYCLES REACHED"), 0) << report;
    // Converged: the optimisation files are gone and the bond is held.
    EXPECT_FALSE(fs::exists(dir_ / "job.optchk"));
    const std::vector<double> x = geometry();
    EXPECT_NEAR(std::hypot(x[3] - x[0], x[4] - x[1], x[5] - x[2]), bohr_per_angstrom, 1e-4);
}

// ---- a search whose numbers stop changing ----------------------------------------

// The model as a program sees it that resolves the geometry only to
// `resolution` bohr: it gives the numbers of the last geometry it computed
// until the molecule has moved further than that from it. Near the
// minimum the optimizer's steps fall below the resolution: its energy and
// gradient no longer change, the gradient left far above a tolerance of
// 1e-6, and no number of further cycles can change that.
class OptStall : public OptOscillation {
protected:
    static constexpr const char* free_search = "$optimize\n$optcoord   0\n$coordtype   0\n$optcycle   100\n"
                                               "$gtol      0.000001\n$end\n";
    static constexpr double resolution = 2.0e-3;
    std::vector<double> seen;

    bool coarse_pass()
    {
        const std::vector<double> x = geometry();
        double moved = seen.empty() ? 1.0 : 0.0;
        for (std::size_t i = 0; i < seen.size(); ++i)
            moved = std::max(moved, std::abs(x[i] - seen[i]));
        if (moved > resolution)
            seen = x;
        return pass(true, &seen);
    }

    // Passes with the coarse model until the loop ends; the cycles taken.
    int run_coarse(int limit)
    {
        int cycles = 0;
        bool finished = false;
        while (!finished && cycles < limit) {
            finished = coarse_pass();
            ++cycles;
        }
        return finished ? cycles : -1;
    }

    // The checkpoint with its records after the identity cut off, as an
    // earlier version of the program wrote it.
    void drop_last_record()
    {
        constexpr int unit = 57;
        std::vector<std::vector<std::byte>> records = checkpoint_records();
        ASSERT_GE(records.size(), 2u);
        records.pop_back();
        zam::io::open_unit(unit, (dir_ / "job.optchk").string(), zam::io::Status::Replace, zam::io::Form::Unformatted);
        for (const std::vector<std::byte>& r : records)
            zam::io::write_record(unit, r);
        zam::io::close_unit(unit);
    }

    // A pass with numbers that do not depend on the geometry: energy e and
    // the gradient g (9 values).
    bool frozen_pass(double e, std::vector<double> g)
    {
        for (double& v : g)
            v = -v;
        control(e);
        zam::WrGRAD(3, g);
        return zam::OPTGEOM(1 << 20, {}, {}, false).finished;
    }

    // The first pass of a rerun: the loop's entry in a new run, which finds
    // the checkpoint and no gradient of its own.
    bool rerun_pass() { return zam::OPTGEOM(1 << 20, {}, {}, true).finished; }

    const std::string stop_line = " ** The energy and the gradient have not changed beyond their precision for 3 "
                                  "cycles, short of the criteria: the search cannot go on **";
};

// The search stops three cycles after its numbers stopped changing, with its
// own line and a result not reached; its checkpoint stays. The same model
// computed at every geometry converges without that stop.
TEST_F(OptStall, NumbersThatNoLongerChangeStopTheSearchUnconverged)
{
    const std::vector<double> start{0.0, 0.0, 0.0, 0.0, 1.5, 1.2, 0.0, -1.5, 1.2};
    write_job(start, free_search);
    ASSERT_FALSE(pass(false));
    zam::reset_unconverged();
    const int cycles = run_coarse(100);
    std::string report = take_output();
    ASSERT_GT(cycles, 0) << "the search ran to its cycle limit";
    EXPECT_LT(cycles, 40) << report;
    EXPECT_EQ(count(report, stop_line), 1) << report;
    EXPECT_EQ(count(last_log(), stop_line), 1);
    EXPECT_EQ(count(report, "Converged:"), 0) << report;
    EXPECT_TRUE(fs::exists(dir_ / "job.optchk"));
    ASSERT_EQ(zam::unconverged_results().size(), 1u);
    EXPECT_NE(zam::unconverged_results()[0].find("geometry optimisation stopped after "), std::string::npos)
        << zam::unconverged_results()[0];
    EXPECT_NE(zam::unconverged_results()[0].find(": its energy and gradient no longer change"), std::string::npos);
    // The numbers of the last cycles were the same: the energy to 1e-9,
    // the gradient to 1e-7.
    const std::vector<std::string> cycle_lines = [&] {
        std::vector<std::string> lines;
        std::istringstream in(last_log());
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(" ** Cycle"))
                lines.push_back(line);
        return lines;
    }();
    ASSERT_GE(cycle_lines.size(), 4u);
    EXPECT_EQ(cycle_lines[cycle_lines.size() - 1].substr(20, 16), cycle_lines[cycle_lines.size() - 4].substr(20, 16));
    zam::reset_unconverged();

    fs::remove(dir_ / "job.optchk");
    write_job(start, free_search);
    ASSERT_FALSE(pass(false));
    bool finished = false;
    int plain = 0;
    while (!finished && plain < 100) {
        finished = pass(true);
        ++plain;
    }
    report = take_output();
    EXPECT_TRUE(finished);
    EXPECT_EQ(count(report, "have not changed beyond their precision"), 0) << report;
    EXPECT_TRUE(zam::unconverged_results().empty());
    EXPECT_FALSE(fs::exists(dir_ / "job.optchk"));
}

// The count of unchanged cycles is kept in the checkpoint: a run that ends
// after two of them and is continued stops after the third, and a run
// stopped by the count stops again in the first cycle of its restart,
// whose numbers are those of the stop. A checkpoint written before the
// count was kept is read, as one of a search that has not stalled.
TEST_F(OptStall, CountOfUnchangedCyclesSurvivesARestart)
{
    const std::vector<double> start{0.0, 0.0, 0.0, 0.0, 1.5, 1.2, 0.0, -1.5, 1.2};
    write_job(start, free_search);
    ASSERT_FALSE(pass(false));
    const int whole = run_coarse(100);
    ASSERT_GT(whole, 3);
    take_output();

    for (const bool old_layout : {false, true}) {
        SCOPED_TRACE(old_layout ? "checkpoint without the count" : "checkpoint with the count");
        // A new start: the approximate Hessian the stop left would start it.
        for (const char* name : {"job.optchk", "job.hess", "job.hess.id", "job.grad"})
            fs::remove(dir_ / name);
        seen.clear();
        write_job(start, free_search);
        ASSERT_FALSE(pass(false));
        // Up to two cycles short of the stop: two unchanged cycles counted.
        ASSERT_EQ(run_coarse(whole - 1), -1);
        take_output();
        if (old_layout)
            drop_last_record();
        // The rerun: its first pass takes the checkpoint's geometry.
        ASSERT_FALSE(rerun_pass());
        const int more = run_coarse(10);
        const std::string report = take_output();
        // Without the count three unchanged cycles at least (more when the
        // steps carry the molecule past the model's resolution meanwhile).
        if (old_layout)
            EXPECT_GE(more, 3) << report;
        else
            EXPECT_EQ(more, 1) << report;
        EXPECT_EQ(count(report, stop_line), 1) << report;
    }

    // A stopped search run again stops at once.
    ASSERT_FALSE(rerun_pass());
    EXPECT_EQ(run_coarse(10), 1);
    EXPECT_EQ(count(take_output(), stop_line), 1);
}

// Numbers that never change from the first cycle on: the third cycle that
// repeats the one before decides. A gradient left within the gradient's
// precision (1e-7) of the tolerance (1e-6) has met the criteria as far as
// the numbers can tell: the search ends converged; one further from it
// stops unconverged.
TEST_F(OptStall, FrozenNumbersEndTheSearchByTheGradientLeft)
{
    const std::vector<double> start{0.0, 0.0, 0.0, 0.0, 1.5, 1.2, 0.0, -1.5, 1.2};
    struct Case {
        double largest;
        bool converged;
    };
    for (const Case c : {Case{1.05e-6, true}, Case{1.2e-6, false}, Case{3.0e-5, false}}) {
        SCOPED_TRACE(c.largest);
        for (const char* name : {"job.optchk", "job.hess", "job.hess.id", "job.grad"})
            fs::remove(dir_ / name);
        write_job(start, free_search);
        ASSERT_FALSE(pass(false));
        zam::reset_unconverged();
        const std::vector<double> g{0.0, 0.5 * c.largest, -c.largest, 0.0, -0.5 * c.largest, 0.6 * c.largest,
                                    0.0, 0.0, 0.4 * c.largest};
        int cycles = 0;
        bool finished = false;
        while (!finished && cycles < 10) {
            finished = frozen_pass(-1.25, g);
            ++cycles;
        }
        const std::string report = take_output();
        EXPECT_EQ(cycles, 4) << report;
        EXPECT_EQ(count(report, " Converged: the energy and the gradient no longer change beyond their precision,"
                                " and the gradient left is as small as that precision allows"),
                  c.converged ? 1 : 0)
            << report;
        EXPECT_EQ(count(report, stop_line), c.converged ? 0 : 1) << report;
        EXPECT_EQ(zam::unconverged_results().empty(), c.converged);
        EXPECT_EQ(fs::exists(dir_ / "job.optchk"), !c.converged);
    }
    zam::reset_unconverged();
}

} // namespace
