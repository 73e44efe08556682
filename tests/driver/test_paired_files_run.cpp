// Job files renamed in pairs: the QM/MM state (w.qmmm), the force-field
// set-ups (w.ffchk, w.ffchk1), the finite-field loop's checkpoint
// (w.polchk), the numerical Hessian's checkpoint (w.hesschk), the reaction
// path (w.path) and the Hessian (w.hess) each go to the disk with the
// identity that vouches for their bytes, two renames. A run killed (SIGKILL) before, between or after them
// must leave a directory whose next run ends with the answer of a fresh run
// of the deck, sets aside what the kill left unfinished (saying so) instead
// of refusing it as damaged, and leaves no new file unrenamed. An
// optimization killed after its checkpoint (a file of its own, with no
// identity beside it) leaves on its rerun the uninterrupted run's Hessian.
//
// The kill comes from a library preloaded into the run that wraps the C
// library's rename (kill_at_rename.cpp), so it falls on the chosen rename
// every time. The fresh answers themselves are checked against psi4 in the
// QM/MM and loop tests; here the reruns are held to them.
#include "zam_process.hpp"

#include "core/errors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

const std::string ethane = "geom=zam symm=0 noor nocm\nC 0 0 0\nH 1.028 0 -0.363\nH -0.514 0.8903 -0.363\n"
                           "H -0.514 -0.8903 -0.363\n$molecule\nC 0 0 1.54\nH -1.028 0 1.903\nH 0.514 0.8903 1.903\n"
                           "H 0.514 -0.8903 1.903\n\n";
// The three passes of a QM/MM cycle: they write w.qmmm three times, w.ffchk
// (the full system's force field) and w.ffchk1 (the model system's) once.
const std::string qmmm_deck = ethane + "ffld\nqmmm\nffld\nqmmm\nbasi=sto-3g\nscf thre=9\nforc\nqmmm\nstop\n";
// The same cycle under the other field leaves set-ups of other bytes for
// the deck above to replace.
const std::string qmmm_uff_deck = ethane + "ffld=uff\nqmmm\nffld=uff\nqmmm\nbasi=sto-3g\nscf thre=9\nforc\nqmmm\nstop\n";
// Without symmetry, so that a field left by a killed step cannot turn the
// tensor of the rerun into another frame.
const std::string nump_deck = "geom=zam bohr symm=0 noor\no 0.0 0.0 0.2216667\nh 0.0 1.4309058 -0.8866667\n"
                              "h 0.0 -1.4309058 -0.8866667\n\nbasi=sto-3g\nscf thre=10\nnump\nscf thre=10\njump\nstop\n";
// Symmetric water: twelve displaced geometries, a checkpoint after each.
const std::string numh_deck = "geom=zam bohr\no 0.0 0.0 0.2216667\nh 0.0 1.4309058 -0.8866667\n"
                              "h 0.0 -1.4309058 -0.8866667\n\nbasi=sto-3g\nscf thre=10\nforc\nnumh\nscf thre=10\n"
                              "forc\njump\nstop\n";
// Planar ammonia, the transition state of its inversion: its analytic
// Hessian (w.hess), then three points of the path (w.path after each pass).
const std::string path_deck = "geom=zam\nn 0 0 0\nh 1.0 0 0\nh -0.5 0.866025 0\nh -0.5 -0.866025 0\n\n"
                              "basi=sto-3g\nscf thre=8\nhess\npath iter=3\nscf thre=8\nforc\npath\njump\nstop\n";

// H2O2 with its dihedral held, in the default coordinates: seven cycles,
// the optimizer's checkpoint w.optchk written after each of the first six
// and w.hess (the updated Hessian) beside it; the last update differences
// gradients over a step of 2e-4 bohr.
const std::string held_dihedral_deck = "geom=zam\nO 0.0 0.72 0.0\nO 0.0 -0.72 0.0\nH 0.9 0.9 0.2\nH -0.5 -0.9 0.8\n\n"
                                       "basi=sto-3g\nopti\n$constraint\ntors 3 1 2 4 100.0\n$endconstraint\nscf\n"
                                       "forc\njump\nstop\n";

enum class Point { identity_not_renamed, between_the_renames, after_both };

struct PairKill {
    const char* name;
    std::string before;  // a deck run to its end first in the directory (empty: none)
    std::string deck;    // the deck killed and then run again
    const char* file;    // the data file whose pair is cut
    int count;           // which rename of it in the killed run
    Point point;
    bool set_aside;      // the rerun sets the killed pair aside
    // How every run of the deck ends: 0, or the status of a result not
    // reached (the path stops at its point limit).
    int end_status = 0;
};

void PrintTo(const PairKill& c, std::ostream* os)
{
    *os << c.name;
}

// What a run ends with: its status, the end line, $energy of job.control,
// the polarizability tensor of the report and the numbers of w.hess.
struct Answer {
    int status = -1;
    double end_energy = NAN;
    double control_energy = NAN;
    std::vector<double> tensor;
    std::vector<double> hessian;
};

double first_match(const std::string& text, const std::regex& pattern)
{
    std::smatch m;
    return std::regex_search(text, m, pattern) ? std::stod(m[1]) : NAN;
}

class PairedFiles : public testing::TestWithParam<PairKill> {
protected:
    void SetUp() override { dir = test_directory(); }

    RunResult run(const std::string& deck, const std::map<std::string, std::optional<std::string>>& env = {})
    {
        spit(dir / "w.inp", deck);
        return run_zam({.args = {"w.inp"}, .cwd = dir, .stdin_from = {}, .env = env});
    }
    std::string out() const { return slurp(dir / "w.out"); }

    static Answer answer(const RunResult& r, const fs::path& where)
    {
        Answer a;
        a.status = r.status;
        a.end_energy = first_match(r.out, std::regex(R"(energy (-?\d+\.\d+) Eh)"));
        a.control_energy = first_match(slurp(where / "w.control"), std::regex(R"(\$energy\s+(\S+))"));
        a.tensor = printed_polarizability(slurp(where / "w.out"));
        a.hessian = hessian_file_values(slurp(where / "w.hess"));
        return a;
    }

    // The deck run once in a directory of its own (beside the test's).
    Answer fresh(const std::string& deck) const
    {
        static std::map<std::string, Answer> answers;
        if (const auto found = answers.find(deck); found != answers.end())
            return found->second;
        const fs::path own = dir.parent_path() / (dir.filename().string() + ".fresh");
        fs::remove_all(own);
        fs::create_directories(own);
        spit(own / "w.inp", deck);
        const RunResult r = run_zam({.args = {"w.inp"}, .cwd = own, .stdin_from = {}, .env = {}});
        const Answer a = answer(r, own);
        fs::remove_all(own);
        return answers[deck] = a;
    }

    // Names a run leaves while it writes a job file and its identity, and
    // the checksum files an earlier version kept beside them.
    std::vector<std::string> unfinished_names() const
    {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".zamnew.") != std::string::npos || name.find(".sum") != std::string::npos ||
                name.ends_with(".new"))
                left.push_back(name);
        }
        return left;
    }

    fs::path dir;
};

TEST_P(PairedFiles, RunKilledAtTheRenamesIsFollowedByTheFreshAnswer)
{
    const PairKill& c = GetParam();
    const Answer reference = fresh(c.deck);
    ASSERT_EQ(reference.status, c.end_status);
    ASSERT_FALSE(std::isnan(reference.end_energy));

    if (!c.before.empty()) {
        ASSERT_EQ(run(c.before).status, c.end_status) << out();
    }
    const std::string id = std::string(c.file) + ".id";
    const bool on_identity = c.point != Point::after_both;
    const RunResult killed =
        run(c.deck, {{"LD_PRELOAD", std::string(ZAM_KILL_AT_RENAME)},
                     {"KILL_AT_RENAME", on_identity ? id : std::string(c.file)},
                     {"KILL_AT_RENAME_COUNT", std::to_string(c.count)},
                     {"KILL_AT_RENAME_WHEN", c.point == Point::identity_not_renamed ? "before" : "after"},
                     // The sanitizers' runtime would refuse a library loaded before it.
                     {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}});
    ASSERT_EQ(killed.status, -1) << "the run was not killed at the rename\n" << killed.out << out();
    if (c.point == Point::identity_not_renamed) {
        EXPECT_FALSE(unfinished_names().empty()) << "no new file was left unrenamed";
    }

    const RunResult again = run(c.deck);
    const Answer rerun = answer(again, dir);
    const std::string report = out();
    EXPECT_EQ(report.find("is damaged"), std::string::npos) << report;
    ASSERT_EQ(rerun.status, c.end_status) << again.out << again.err << report;
    EXPECT_NEAR(rerun.end_energy, reference.end_energy, 1e-6) << again.out;
    EXPECT_NEAR(rerun.control_energy, reference.control_energy, 1e-6);
    ASSERT_EQ(rerun.tensor.size(), reference.tensor.size()) << report;
    for (std::size_t k = 0; k < rerun.tensor.size(); ++k)
        EXPECT_NEAR(rerun.tensor[k], reference.tensor[k], 1e-5) << k;
    ASSERT_EQ(rerun.hessian.size(), reference.hessian.size()) << report;
    for (std::size_t k = 0; k < rerun.hessian.size(); ++k)
        EXPECT_NEAR(rerun.hessian[k], reference.hessian[k], 1e-6) << k;
    const std::string line = " Job file " + std::string(c.file) + " set aside as " + c.file +
                             ".old (a run was killed while it replaced it)";
    EXPECT_EQ(report.find(line) != std::string::npos, c.set_aside) << report;
    EXPECT_EQ(unfinished_names(), std::vector<std::string>{});
}

std::vector<PairKill> cases()
{
    using enum Point;
    constexpr int unconverged = zam::unconverged_exit_status;
    return {
        // The first pass turns the state of the last run's finished cycle
        // (stage 0) into stage 1; between the renames the old state stands
        // under the new identity.
        {"qmmm_identity_not_renamed", qmmm_deck, qmmm_deck, "w.qmmm", 1, identity_not_renamed, false},
        {"qmmm_between_the_renames", qmmm_deck, qmmm_deck, "w.qmmm", 1, between_the_renames, true},
        {"qmmm_after_both", qmmm_deck, qmmm_deck, "w.qmmm", 1, after_both, false},
        // Between the second and third pass: the cycle left after pass 1 is
        // set aside for that reason first.
        {"qmmm_second_pass_between", {}, qmmm_deck, "w.qmmm", 2, between_the_renames, false},
        {"qmmm_last_pass_between", {}, qmmm_deck, "w.qmmm", 3, between_the_renames, false},
        // A set-up is never continued by a later run: the rerun writes its own.
        {"ffchk_identity_not_renamed", qmmm_uff_deck, qmmm_deck, "w.ffchk", 1, identity_not_renamed, false},
        {"ffchk_between_the_renames", qmmm_uff_deck, qmmm_deck, "w.ffchk", 1, between_the_renames, false},
        {"ffchk_after_both", qmmm_uff_deck, qmmm_deck, "w.ffchk", 1, after_both, false},
        {"ffchk1_identity_not_renamed", qmmm_uff_deck, qmmm_deck, "w.ffchk1", 1, identity_not_renamed, false},
        {"ffchk1_between_the_renames", qmmm_uff_deck, qmmm_deck, "w.ffchk1", 1, between_the_renames, false},
        {"ffchk1_after_both", qmmm_uff_deck, qmmm_deck, "w.ffchk1", 1, after_both, false},
        // The loop's second field replaces the checkpoint of its first.
        {"polchk_identity_not_renamed", {}, nump_deck, "w.polchk", 2, identity_not_renamed, false},
        {"polchk_between_the_renames", {}, nump_deck, "w.polchk", 2, between_the_renames, true},
        {"polchk_after_both", {}, nump_deck, "w.polchk", 2, after_both, false},
        // The first checkpoint of the loop: its identity stands alone.
        {"polchk_first_between", {}, nump_deck, "w.polchk", 1, between_the_renames, false},
        // The numerical Hessian's third pass replaces the checkpoint of its
        // second.
        {"hesschk_identity_not_renamed", {}, numh_deck, "w.hesschk", 2, identity_not_renamed, false},
        {"hesschk_between_the_renames", {}, numh_deck, "w.hesschk", 2, between_the_renames, true},
        // The path's second pass replaces the file of its first.
        {"path_between_the_renames", {}, path_deck, "w.path", 2, between_the_renames, true, unconverged},
        // The Hessian of the deck's hess card replaces the last run's; the
        // rerun's hess card writes its own before the path reads one.
        {"hess_between_the_renames", path_deck, path_deck, "w.hess", 1, between_the_renames, false, unconverged},
        // Killed after the optimizer's last checkpoint: the rerun computes
        // the gradient of the next geometry again, and its SCF starts from
        // other orbitals. The Hessian it updates with that gradient is the
        // uninterrupted run's.
        {"optchk_last_checkpoint", {}, held_dihedral_deck, "w.optchk", 7, after_both, false},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, PairedFiles, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
