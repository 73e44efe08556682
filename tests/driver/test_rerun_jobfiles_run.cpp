// A deck run again in its directory ends with the answer of a fresh run:
// the orbitals (job.mos) a rerun starts from, and the basis they are paired
// with (job.basis2), are those of this job, whatever the last run left
// behind: a finished run, a run stopped by a failing card, one killed by
// SIGKILL or SIGTERM between its basis card and its first orbitals, an
// atomic-density start killed before the SCF wrote orbitals, another job's
// orbitals copied in, a basis file cut short.
//
// References: data/rerun_jobfiles_psi4_energies.txt (RHF of water and neon
// with psi4 1.3.2 and the dual-basis MP2 of water; the script beside it,
// rerun_jobfiles_psi4_reference.py, says how they were made).
#include "opt_run_support.hpp"

#include "jobfiles/jobident.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

const std::string water = "geom=zam bohr\nO 0.0 0.0 0.2216667\nH 0.0 1.4309058 -0.8866667\n"
                          "H 0.0 -1.4309058 -0.8866667\n\n";
const std::string neon = "geom=zam\nne 0.0 0.0 0.0\n\n";
const std::string ammonia = "geom=zam\nn 0.0 0.0 0.0\nh 0.0 0.94 0.38\nh 0.81 -0.47 0.38\nh -0.81 -0.47 0.38\n\n";

const std::string continued = " SCF Guess from Previous Calculation";
const std::string set_aside = " set aside as ";

// The end line of a run's terminal output, and its energy.
std::string end_line(const std::string& terminal)
{
    const std::vector<std::string> lines = lines_of(terminal);
    return lines.empty() ? std::string() : lines.back();
}

double end_energy(const std::string& terminal)
{
    std::smatch m;
    const std::string line = end_line(terminal);
    const std::regex energy(R"(energy\s+(-?\d+\.\d+) Eh)");
    return std::regex_search(line, m, energy) ? std::stod(m[1]) : NAN;
}

// The end line with its energy blanked: what two runs of one deck share.
std::string end_shape(const std::string& terminal)
{
    return std::regex_replace(end_line(terminal), std::regex(R"(-?\d+\.\d+ Eh)"), "E Eh");
}

// The kind word of an orbital file's header (1 orbitals, 3 a density);
// 0 when the file is missing or too short.
std::int32_t mos_kind(const fs::path& path)
{
    const std::string bytes = slurp(path);
    std::int32_t kind = 0;
    if (bytes.size() >= 12)
        std::memcpy(&kind, bytes.data() + 8, 4);
    return kind;
}

class RerunJobFiles : public OptiRun {
protected:
    int run_until(const std::string& deck, int sig, const std::function<bool()>& ready, bool& hit)
    {
        spit(dir / "w.inp", deck);
        return run_zam_until(dir, "w.inp", sig, ready, &hit);
    }

    // A run of the deck that must end as the fresh one did: same status and
    // end line, energy within tol; `mark` must be in its report.
    void expect_fresh_answer(const std::string& deck, const RunResult& fresh, double tol, const std::string& mark,
                             const std::string& when)
    {
        const RunResult r = run(deck);
        EXPECT_EQ(r.status, fresh.status) << when << "\n" << r.out << out();
        EXPECT_EQ(end_shape(r.out), end_shape(fresh.out)) << when;
        EXPECT_NEAR(end_energy(r.out), end_energy(fresh.out), tol) << when << "\n" << out();
        EXPECT_NE(out().find(mark), std::string::npos) << when << ": no \"" << mark << "\" in\n" << out();
        EXPECT_EQ(out().find("does not fit"), std::string::npos) << when;
    }
};

// ---- a deck run three times, and again after each way of stopping it ---------

struct Stop {
    const char* name;
    std::string before;         // a deck run first (empty: none)
    bool drop_orbitals = false; // w.mos removed first: the run starts without orbitals
    std::string deck;           // the stopped run's deck (empty: the case's deck)
    int signal = 0;             // 0: the deck ends by itself, with a failure when it has a failing card
    // The state at which the signal is sent, a predicate on the job directory.
    std::function<bool(const fs::path&)> ready;
    std::string mark; // what the next run's report says (empty: by what w.mos holds)
};

struct RerunCase {
    const char* name;
    std::string deck;
    const char* reference; // key of the psi4 fixture; nullptr: the fresh run is the reference
    std::vector<Stop> stops;
};

void PrintTo(const RerunCase& c, std::ostream* os)
{
    *os << c.name;
}

// Stopped once the n-th basis card of the run has reported its basis: in
// the basis card's writes, the guess, the integrals or the SCF.
auto after_basis_card(long n)
{
    return [n](const fs::path& dir) { return count_of(slurp(dir / "w.out"), " Internally stored basis ") >= n; };
}
// Stopped once the atomic-density guess has left its density in w.mos.
auto density_on_file()
{
    return [](const fs::path& dir) { return mos_kind(dir / "w.mos") == 3; };
}

const std::string dual = "basi=6-31g\nscf thre=9 loca=pipe\nbasi=6-31g*\nmp2 dual\nstop\n";
const std::string dual_cosmo = "basi=6-31g\ncosm\nscf thre=9 loca=pipe\nbasi=6-31g*\nmp2 dual\nstop\n";
const std::string density = "holds density, not orbitals";

std::vector<RerunCase> rerun_cases()
{
    // A deck whose basis card is followed by a card that cannot run before
    // an SCF: the basis changed, the orbitals did not.
    const auto failing = [](const char* name, const std::string& basis, const std::string& card) {
        return Stop{name, {}, false, water + "basi=" + basis + "\n" + card + "\nscf thre=9\nstop\n", 0, {}, continued};
    };
    const auto killed = [](const char* name, int sig, long card, const std::string& before = {}) {
        return Stop{name, before, false, {}, sig, after_basis_card(card), continued};
    };
    const std::string sto3g = water + "basi=sto-3g\nscf thre=9\nstop\n";
    return {
        {"dual_basis_mp2",
         water + dual,
         "water_dual_mp2",
         {killed("killed_in_small_basis_scf", SIGKILL, 1), killed("terminated_in_small_basis_scf", SIGTERM, 1),
          failing("forc_after_new_basis", "6-31g*", "forc"), failing("mp2_after_new_basis", "6-31g*", "mp2"),
          failing("stray_jump_after_new_basis", "sto-3g", "jump")}},
        {"dual_basis_mp2_cosmo",
         water + dual_cosmo,
         nullptr,
         {killed("killed_in_small_basis_scf", SIGKILL, 1), failing("forc_after_new_basis", "sto-3g", "forc")}},
        {"two_basis_cards_title_between",
         water + "basi=sto-3g\ntitl between the basis cards\nbasi=6-31g\nscf thre=9\nstop\n",
         "water_631g",
         {killed("killed_after_second_basis", SIGKILL, 2), failing("mp2_after_new_basis", "sto-3g", "mp2")}},
        {"two_basis_cards_cosmo_between",
         water + "basi=sto-3g\ncosm\nbasi=6-31g\nscf thre=9\nstop\n",
         nullptr,
         {failing("forc_after_new_basis", "6-31g*", "forc")}},
        {"new_basis_after_a_smaller_one",
         water + "basi=6-31g*\nscf thre=9\nstop\n",
         nullptr,
         {{"start_in_sto3g", {}, false, sto3g, 0, {}, continued},
          // Orbitals in STO-3G, job.basis 6-31G: the basis card of the
          // rerun keeps job.basis2, the orbitals' basis.
          {"left_after_a_second_basis_card", {}, false, water + "basi=sto-3g\nscf thre=9\nbasi=6-31g\nstop\n", 0, {},
           continued},
          killed("killed_in_new_basis", SIGKILL, 1, sto3g), killed("terminated_in_new_basis", SIGTERM, 1, sto3g)}},
        {"atomic_density_start",
         neon + "basi=6-31g\nscf thre=9\nstop\n",
         "neon_631g",
         {{"killed_after_the_density", {}, true, {}, SIGKILL, density_on_file(), {}},
          {"terminated_after_the_density", {}, true, {}, SIGTERM, density_on_file(), {}},
          {"density_then_failing_card", {}, false, neon + "basi=6-31g\ngues=atom\nforc\nstop\n", 0, {}, density}}},
    };
}

class DeckRunAgain : public RerunJobFiles, public testing::WithParamInterface<RerunCase> {};

TEST_P(DeckRunAgain, EndsWithTheAnswerOfAFreshRun)
{
    const RerunCase& c = GetParam();
    constexpr double tol = 1.0e-7;
    const RunResult fresh = run(c.deck);
    ASSERT_EQ(fresh.status, 0) << fresh.out << out();
    if (c.reference) {
        EXPECT_NEAR(end_energy(fresh.out), fixture_value("rerun_jobfiles_psi4_energies.txt", c.reference), 2.0e-7)
            << fresh.out;
    }

    for (int again = 2; again <= 3; ++again) {
        expect_fresh_answer(c.deck, fresh, tol, continued, "run " + std::to_string(again));
        EXPECT_EQ(out().find(set_aside), std::string::npos) << "run " << again << "\n" << out();
    }

    for (const Stop& stop : c.stops) {
        if (!stop.before.empty()) {
            ASSERT_EQ(run(stop.before).status, 0) << stop.name << "\n" << out();
        }
        if (stop.drop_orbitals)
            for (const char* name : {"w.mos", "w.mos.id"})
                fs::remove(dir / name);
        const std::string deck = stop.deck.empty() ? c.deck : stop.deck;
        if (stop.signal == 0) {
            const RunResult r = run(deck);
            const bool fails = deck.find("forc") != std::string::npos || deck.find("mp2\n") != std::string::npos ||
                               deck.find("jump") != std::string::npos;
            EXPECT_EQ(r.status != 0, fails) << stop.name << "\n" << r.out;
        } else {
            fs::remove(dir / "w.out");
            bool hit = false;
            const int status = run_until(deck, stop.signal, [&] { return stop.ready(dir); }, hit);
            // Not a check of the program: whether the signal came before the end.
            RecordProperty(std::string(stop.name) + "_signalled",
                           hit && !(WIFEXITED(status) && WEXITSTATUS(status) == 0) ? 1 : 0);
        }
        // A signal may come before or after the SCF's first orbitals: a
        // density on file is set aside (with or without its identity, which
        // is written after it), orbitals are continued.
        std::string mark = stop.mark;
        if (mark.empty())
            mark = mos_kind(dir / "w.mos") == 3 ? " Job file w.mos set aside as w.mos.old (" : continued;
        // A signal between the orbitals and their identity (each written
        // whole, one after the other) leaves orbitals the identity does not
        // vouch for: they are set aside, never believed.
        if (stop.signal != 0 && fs::exists(dir / "w.mos") && fs::exists(dir / "w.mos.id") &&
            !zam::read_identity((dir / "w.mos").string()))
            mark = " Job file w.mos set aside as w.mos.old (it was changed after it was written)";
        expect_fresh_answer(c.deck, fresh, tol, mark, std::string("after ") + stop.name);
        expect_fresh_answer(c.deck, fresh, tol, continued, std::string("second run after ") + stop.name);
    }
}

INSTANTIATE_TEST_SUITE_P(Decks, DeckRunAgain, testing::ValuesIn(rerun_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- orbital and basis files that are not this job's ---------------------------

struct Damage {
    const char* name;
    std::function<void(const fs::path&)> apply;
    const char* file;   // the file set aside
    const char* reason; // why
};

void PrintTo(const Damage& d, std::ostream* os)
{
    *os << d.name;
}

void cut(const fs::path& path, std::size_t keep)
{
    std::string text = slurp(path);
    text.resize(std::min(keep, text.size()));
    spit(path, text);
}

std::vector<Damage> damages()
{
    return {
        {"another_jobs_orbitals", [](const fs::path& d) { fs::copy_file(d / "x.mos", d / "w.mos", fs::copy_options::overwrite_existing); },
         "w.mos", "it was changed after it was written"},
        {"another_jobs_orbitals_with_their_identity",
         [](const fs::path& d) {
             fs::copy_file(d / "x.mos", d / "w.mos", fs::copy_options::overwrite_existing);
             fs::copy_file(d / "x.mos.id", d / "w.mos.id", fs::copy_options::overwrite_existing);
         },
         "w.mos", "it belongs to another molecule"},
        {"orbitals_without_identity", [](const fs::path& d) { fs::remove(d / "w.mos.id"); }, "w.mos",
         "it has no record of the job that made it"},
        {"orbitals_cut_short", [](const fs::path& d) { cut(d / "w.mos", 100); }, "w.mos",
         "it was changed after it was written"},
        {"orbital_basis_cut_short", [](const fs::path& d) { cut(d / "w.basis2", 60); }, "w.basis2",
         "it ends before its $end line"},
        {"basis_cut_short", [](const fs::path& d) { cut(d / "w.basis", 60); }, "w.basis",
         "it ends before its $end line"},
    };
}

class ForeignJobFile : public RerunJobFiles, public testing::WithParamInterface<Damage> {};

TEST_P(ForeignJobFile, IsSetAsideWithOneLineAndTheRunGivesTheFreshAnswer)
{
    const Damage& d = GetParam();
    const std::string deck = water + "basi=6-31g\nscf thre=9\nstop\n";
    // Another job in the same directory: ammonia.
    ASSERT_EQ(run(ammonia + "basi=6-31g\nscf\nstop\n", "x").status, 0) << out("x");
    const RunResult fresh = run(deck);
    ASSERT_EQ(fresh.status, 0) << out();
    EXPECT_NEAR(end_energy(fresh.out), fixture_value("rerun_jobfiles_psi4_energies.txt", "water_631g"), 2.0e-7);
    d.apply(dir);

    const RunResult r = run(deck);
    ASSERT_EQ(r.status, 0) << r.out << out();
    EXPECT_NEAR(end_energy(r.out), end_energy(fresh.out), 1.0e-7);
    const std::string line =
        std::string(" Job file ") + d.file + " set aside as " + d.file + ".old (" + d.reason + "): ";
    EXPECT_EQ(count_of(out(), line), 1) << line << "\n" << out();
    EXPECT_EQ(count_of(out(), set_aside), 1) << out();
    EXPECT_TRUE(fs::exists(dir / (std::string(d.file) + ".old")));
    // The run after it continues its own orbitals.
    expect_fresh_answer(deck, fresh, 1.0e-7, continued, "the run after");
    EXPECT_EQ(out().find(set_aside), std::string::npos) << out();
}

INSTANTIATE_TEST_SUITE_P(Damages, ForeignJobFile, testing::ValuesIn(damages()),
                         [](const auto& info) { return std::string(info.param.name); });

// gues=read takes the orbitals it is told to or none: another job's are
// refused, naming the file, before anything is written.
TEST_F(RerunJobFiles, ReadGuessRefusesOrbitalsOfAnotherJob)
{
    ASSERT_EQ(run(ammonia + "basi=6-31g\nscf\nstop\n", "x").status, 0) << out("x");
    ASSERT_EQ(run(water + "basi=6-31g\nscf\nstop\n").status, 0) << out();
    const std::string control = slurp(dir / "w.control");

    const RunResult named = run(water + "basi=6-31g\ngues=read file=x\nscf\nstop\n");
    EXPECT_EQ(named.status, 1);
    EXPECT_NE(out().find("x.mos does not belong to this job: it belongs to another molecule"), std::string::npos)
        << out();

    fs::copy_file(dir / "x.mos", dir / "w.mos", fs::copy_options::overwrite_existing);
    fs::copy_file(dir / "x.mos.id", dir / "w.mos.id", fs::copy_options::overwrite_existing);
    const RunResult own = run(water + "basi=6-31g\ngues=read\nscf\nstop\n");
    EXPECT_EQ(own.status, 1);
    EXPECT_NE(out().find("w.mos does not belong to this job: it belongs to another molecule"), std::string::npos)
        << out();
    EXPECT_NE(own.out.find("delete w.mos"), std::string::npos) << own.out;
    // Refused, not set aside: the file the deck named stays for the user.
    EXPECT_TRUE(fs::exists(dir / "w.mos"));
    EXPECT_FALSE(fs::exists(dir / "w.mos.old"));
}

// The coordinate file keeps the charge a core potential lowered (iodine 25),
// the deck gives the element's: the same molecule, whose orbitals a rerun
// starts from, not another one whose job files go.
TEST_F(RerunJobFiles, MoleculeWithACorePotentialRunAgainKeepsItsJobFiles)
{
    const std::string deck = "geom=zam bohr\nh 0.0 0.0 0.0\ni 0.0 0.0 3.05\n\nbasi=def2-svp\nscf thre=9\nstop\n";
    const RunResult fresh = run(deck);
    ASSERT_EQ(fresh.status, 0) << out();
    const RunResult again = run(deck);
    ASSERT_EQ(again.status, 0) << out();
    EXPECT_EQ(out().find("Job files of the previous molecule removed"), std::string::npos) << out();
    EXPECT_EQ(out().find("set aside"), std::string::npos) << out();
    EXPECT_FALSE(fs::exists(dir / "w.mos.old"));
    EXPECT_NEAR(end_energy(again.out), end_energy(fresh.out), 1e-8);

    // Another element in the same place is still another molecule.
    ASSERT_EQ(run("geom=zam bohr\nh 0.0 0.0 0.0\nbr 0.0 0.0 2.67\n\nbasi=def2-svp\nscf thre=9\nstop\n").status, 0)
        << out();
    EXPECT_NE(out().find("Job files of the previous molecule removed"), std::string::npos) << out();
}

} // namespace
