// A numh or nump loop ends with its own results, however the directory's
// last run ended.
//
// Each deck is run in a directory of its own (the fresh answer), and again
// in a directory where something ran before it: another deck (the SCF of
// another basis or method, a semi-empirical run), the deck itself to its end,
// stopped by a stop card in its loop, or killed (SIGKILL, SIGTERM) while its
// loop runs; also with the molecule's charge and multiplicity edited between
// the two runs. Every run ends with status 0, an end line naming the energy
// of its own reference point with its method, that energy as $energy in
// <job>.control, the reference point's $escf and $dipole there, and the
// Hessian or polarizability tensor of the fresh run; the fresh run's
// numbers are held to independent ones.
//
// References: data/loop_rerun_psi4_energies.txt (psi4 SCF energies of this
// water and its cation, made by loop_rerun_psi4_reference.py);
// data/loop_rerun_references.txt (psi4's RHF/STO-3G Hessian and
// finite-field polarizability and B3LYP/STO-3G energy of this water in the
// program's frame, MOPAC's AM1 heat of formation; made by
// loop_rerun_references.py).
#include "opt_run_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

const std::string fixture = "loop_rerun_psi4_energies.txt";
const std::string results_fixture = "loop_rerun_references.txt";

// The geometry of the psi4 references (bohr); the geometry card finds C2v.
std::string water(const std::string& options = "")
{
    return "geom=zam bohr" + options + "\no 0.0 0.0 0.2216667\nh 0.0 1.4309058 -0.8866667\n"
           "h 0.0 -1.4309058 -0.8866667\n\n";
}
const std::string cation = " char=1 mult=2";

// Loops whose every energy comes from the loop body: no SCF runs before the
// loop card.
std::string numh_deck(const std::string& basis, const std::string& scf = "scf", const std::string& options = "",
                      bool stopped = false)
{
    return water(options) + "basi=" + basis + "\nnumh\n" + scf + "\nforc\n" + (stopped ? "stop\n" : "") +
           "jump\nstop\n";
}
std::string nump_deck(const std::string& basis, const std::string& options = "", bool stopped = false)
{
    return water(options) + "basi=" + basis + "\nnump\nscf\n" + (stopped ? "stop\n" : "") + "jump\nstop\n";
}
// The same loops after an SCF of their own.
std::string numh_after_scf(const std::string& basis)
{
    return water() + "basi=" + basis + "\nscf\nforc\nnumh\nscf\nforc\njump\nstop\n";
}
std::string nump_after_scf(const std::string& basis)
{
    return water() + "basi=" + basis + "\nscf\nnump\nscf\njump\nstop\n";
}
const std::string semi_numh = water() + "semi=am1\nnumh\nsemi=am1\nforc\njump\nstop\n";

// The energy of the end line, and the method words before it ("RHF energy",
// "UHF energy", "RDFT b3lyp energy", "... heat of formation").
struct EndLine {
    std::string what;
    double energy = NAN;
};

EndLine end_line(const std::string& terminal)
{
    std::smatch m;
    if (!std::regex_search(terminal, m, std::regex(R"(  (\S.*) (-?\d+\.\d+) Eh)")))
        return {};
    return {m[1], std::stod(m[2])};
}

// The numbers of the control file's line of key (the dipole's three), empty
// without one.
std::vector<double> control_numbers(const fs::path& dir, const std::string& key, std::size_t count = 1)
{
    std::istringstream lines(slurp(dir / "w.control"));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(key + " ")) {
            std::istringstream words(line.substr(key.size()));
            std::vector<double> v;
            for (double x = 0.0; v.size() < count && words >> x;)
                v.push_back(x);
            return v;
        }
    return {};
}

double control_energy(const fs::path& dir)
{
    const std::vector<double> v = control_numbers(dir, "$energy");
    return v.empty() ? NAN : v[0];
}

// What ran in the directory before the deck.
enum class Before { nothing, other_deck, finished, stop_card, sigkill, sigterm };

struct LoopCase {
    const char* name;
    bool numh;           // else nump
    std::string deck;    // the deck whose answer is checked
    Before before;
    std::string earlier; // the deck run (or stopped, or killed) before it; empty: the deck itself
    const char* method;  // words the end line names before the energy
    const char* psi4;    // the fixture key of the reference SCF energy, or empty
    // The key of the fresh run's independent numbers in results_fixture
    // (<key>_energy, and <key>_<k> for the Hessian's or tensor's numbers), or
    // empty.
    const char* reference = "";
};

void PrintTo(const LoopCase& c, std::ostream* os)
{
    *os << c.name;
}

struct Answer {
    int status = -1;
    EndLine end;
    double control = NAN;
    std::vector<double> escf, dipole; // $escf, $dipole of <job>.control
    std::vector<double> numbers;      // the Hessian or the tensor
    std::string report;
    std::string terminal;
};

Answer answer_in(const fs::path& dir, const RunResult& r, bool numh)
{
    Answer a;
    a.status = r.status;
    a.terminal = r.out;
    a.report = slurp(dir / "w.out");
    a.end = end_line(r.out);
    a.control = control_energy(dir);
    a.escf = control_numbers(dir, "$escf");
    a.dipole = control_numbers(dir, "$dipole", 3);
    a.numbers = numh ? hessian_file_values(fs::exists(dir / "w.hess") ? slurp(dir / "w.hess") : std::string())
                     : printed_polarizability(a.report, true);
    return a;
}

class LoopResults : public OptiRun, public testing::WithParamInterface<LoopCase> {
protected:
    RunResult run_in(const fs::path& where, const std::string& deck)
    {
        fs::create_directories(where);
        spit(where / "w.inp", deck);
        Launch l;
        l.args = {"w.inp"};
        l.cwd = where;
        return run_zam(l);
    }

    // Killed while the loop's body runs, after some of its steps are on the
    // checkpoint: for nump while a field step's SCF runs (its field is on
    // the job files).
    void kill_in_loop(const std::string& deck, bool numh, int sig)
    {
        spit(dir / "w.inp", deck);
        const std::string chk = numh ? "w.hesschk.id" : "w.polchk.id";
        const std::string step = numh ? "SCF threshold" : " Setting External Field";
        const int steps = numh ? 4 : 3;
        bool signalled = false;
        const int status = run_zam_until(
            dir, "w.inp", sig,
            [&] { return fs::exists(dir / chk) && count_of(slurp(dir / "w.out"), step) >= steps; }, &signalled);
        ASSERT_TRUE(signalled) << "the run ended before the signal";
        ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_TRUE(fs::exists(dir / chk.substr(0, chk.size() - 3)));
    }
};

TEST_P(LoopResults, EndWithTheFreshRunsEnergyAndNumbers)
{
    const LoopCase& c = GetParam();
    const std::string earlier = c.earlier.empty() ? c.deck : c.earlier;
    switch (c.before) {
    case Before::nothing:
        break;
    case Before::other_deck:
    case Before::finished:
    case Before::stop_card:
        ASSERT_EQ(run(earlier).status, 0) << out();
        break;
    case Before::sigkill:
        kill_in_loop(earlier, c.numh, SIGKILL);
        break;
    case Before::sigterm:
        kill_in_loop(earlier, c.numh, SIGTERM);
        break;
    }
    if (testing::Test::HasFatalFailure())
        return;
    const Answer got = answer_in(dir, run(c.deck), c.numh);
    ASSERT_EQ(got.status, 0) << got.terminal << got.report;

    // The end line names this run's reference energy, by its method, and
    // the job file holds it.
    EXPECT_NE(got.end.what.find(c.method), std::string::npos) << got.terminal;
    EXPECT_NEAR(got.control, got.end.energy, 1.0e-9) << got.terminal;
    if (*c.psi4 != '\0') {
        EXPECT_NEAR(got.end.energy, fixture_value(fixture, c.psi4), 1.0e-6) << got.terminal;
    }
    // The SCF energy beside it is the reference point's too (these loops
    // have no correlation: the two are one), not the last displaced
    // geometry's or field step's; a semi-empirical run leaves none.
    const bool semi = c.deck.find("semi=") != std::string::npos;
    ASSERT_EQ(got.escf.size(), semi ? 0u : 1u) << slurp(dir / "w.control");
    if (!semi) {
        EXPECT_NEAR(got.escf[0], got.control, 1.0e-9) << slurp(dir / "w.control");
    }
    ASSERT_EQ(got.numbers.size(), c.numh ? 45u : 6u) << got.report;

    if (c.before == Before::nothing) {
        // The fresh run itself: its numbers against independent ones.
        const std::string key = c.reference;
        ASSERT_FALSE(key.empty()) << "a fresh case needs its reference";
        // MOPAC's heat of formation is given to 0.01 kcal/mol, and its
        // constants are others by as much.
        if (*c.psi4 == '\0') {
            EXPECT_NEAR(got.end.energy, fixture_value(results_fixture, key + "_energy"), semi ? 2.0e-5 : 1.0e-6)
                << got.terminal;
        }
        if (!semi && key.find("b3lyp") == std::string::npos) {
            // psi4's central differences of its gradients (numh) or dipoles
            // (nump) with the program's steps, in the program's frame.
            for (std::size_t k = 0; k < got.numbers.size(); ++k)
                EXPECT_NEAR(got.numbers[k], fixture_value(results_fixture, key + "_" + std::to_string(k)),
                            c.numh ? 1.0e-6 : 1.0e-5)
                    << k;
        }
        return;
    }

    const Answer fresh = answer_in(dir / "fresh", run_in(dir / "fresh", c.deck), c.numh);
    ASSERT_EQ(fresh.status, 0) << fresh.report;
    EXPECT_EQ(fresh.end.what, got.end.what) << fresh.terminal;
    EXPECT_NEAR(got.end.energy, fresh.end.energy, 1.0e-6) << got.terminal << fresh.terminal;
    ASSERT_EQ(fresh.escf.size(), got.escf.size());
    for (std::size_t k = 0; k < got.escf.size(); ++k)
        EXPECT_NEAR(got.escf[k], fresh.escf[k], 1.0e-6);
    ASSERT_EQ(got.dipole.size(), fresh.dipole.size()) << slurp(dir / "w.control");
    for (std::size_t q = 0; q < got.dipole.size(); ++q)
        EXPECT_NEAR(got.dipole[q], fresh.dipole[q], 1.0e-5) << q;
    ASSERT_EQ(fresh.numbers.size(), got.numbers.size()) << fresh.report;
    for (std::size_t k = 0; k < got.numbers.size(); ++k)
        EXPECT_NEAR(got.numbers[k], fresh.numbers[k], c.numh ? 1.0e-6 : 1.0e-5) << k;

    // A checkpoint of the neutral molecule is no checkpoint of its ion.
    const std::string chk = c.numh ? "w.hesschk" : "w.polchk";
    if (c.deck.find(cation) != std::string::npos && earlier.find(cation) == std::string::npos &&
        (c.before == Before::stop_card || c.before == Before::sigkill || c.before == Before::sigterm)) {
        EXPECT_NE(got.report.find(" Job file " + chk + " set aside as " + chk +
                                  ".old (it belongs to another charge or multiplicity)"),
                  std::string::npos)
            << got.report;
        EXPECT_EQ(got.report.find(chk + " continued"), std::string::npos) << got.report;
    }
    EXPECT_FALSE(fs::exists(dir / chk));
}

INSTANTIATE_TEST_SUITE_P(
    Decks, LoopResults,
    testing::Values(
        // Fresh: the end line names the energy the loop computed.
        LoopCase{"numh_fresh", true, numh_deck("sto-3g"), Before::nothing, "", "RHF energy", "water_sto3g",
                 "numh_sto3g"},
        LoopCase{"nump_fresh", false, nump_deck("sto-3g"), Before::nothing, "", "RHF energy", "water_sto3g",
                 "nump_sto3g"},
        LoopCase{"numh_scf_before_fresh", true, numh_after_scf("sto-3g"), Before::nothing, "", "RHF energy",
                 "water_sto3g", "numh_sto3g"},
        LoopCase{"numh_cation_fresh", true, numh_deck("sto-3g", "scf", cation), Before::nothing, "", "UHF energy",
                 "water_cation_sto3g", "numh_cation_sto3g"},
        LoopCase{"numh_b3lyp_fresh", true, numh_deck("sto-3g", "scf dft=b3lyp"), Before::nothing, "", "b3lyp energy",
                 "", "b3lyp_sto3g"},
        LoopCase{"numh_semi_fresh", true, semi_numh, Before::nothing, "", "heat of formation", "", "am1"},
        // After another deck in the same directory.
        LoopCase{"numh_after_another_basis", true, numh_deck("3-21g"), Before::other_deck,
                 water() + "basi=sto-3g\nscf\nstop\n", "RHF energy", "water_321g"},
        LoopCase{"nump_after_another_basis", false, nump_deck("3-21g"), Before::other_deck,
                 water() + "basi=sto-3g\nscf\nstop\n", "RHF energy", "water_321g"},
        LoopCase{"numh_after_b3lyp", true, numh_deck("3-21g"), Before::other_deck,
                 water() + "basi=3-21g\nscf dft=b3lyp\nstop\n", "RHF energy", "water_321g"},
        LoopCase{"numh_after_semi", true, numh_deck("3-21g"), Before::other_deck, water() + "semi=am1\nstop\n",
                 "RHF energy", "water_321g"},
        LoopCase{"nump_scf_before_after_another_basis", false, nump_after_scf("3-21g"), Before::other_deck,
                 water() + "basi=sto-3g\nscf\nstop\n", "RHF energy", "water_321g"},
        // The deck itself, finished, stopped or killed in its loop.
        LoopCase{"numh_finished", true, numh_deck("sto-3g"), Before::finished, "", "RHF energy", "water_sto3g"},
        LoopCase{"nump_finished", false, nump_deck("sto-3g"), Before::finished, "", "RHF energy", "water_sto3g"},
        LoopCase{"numh_stop_card", true, numh_deck("sto-3g"), Before::stop_card,
                 numh_deck("sto-3g", "scf", "", true), "RHF energy", "water_sto3g"},
        LoopCase{"nump_stop_card", false, nump_deck("sto-3g"), Before::stop_card, nump_deck("sto-3g", "", true),
                 "RHF energy", "water_sto3g"},
        LoopCase{"numh_sigkill", true, numh_deck("sto-3g"), Before::sigkill, "", "RHF energy", "water_sto3g"},
        LoopCase{"numh_scf_before_sigterm", true, numh_after_scf("sto-3g"), Before::sigterm, "", "RHF energy",
                 "water_sto3g"},
        LoopCase{"nump_sigkill", false, nump_deck("3-21g"), Before::sigkill, "", "RHF energy", "water_321g"},
        LoopCase{"nump_scf_before_sigterm", false, nump_after_scf("3-21g"), Before::sigterm, "", "RHF energy",
                 "water_321g"},
        // The charge and multiplicity edited after the loop stopped.
        LoopCase{"numh_stop_card_then_cation", true, numh_deck("sto-3g", "scf", cation), Before::stop_card,
                 numh_deck("sto-3g", "scf", "", true), "UHF energy", "water_cation_sto3g"},
        LoopCase{"numh_sigkill_then_cation", true, numh_deck("sto-3g", "scf", cation), Before::sigkill,
                 numh_deck("sto-3g"), "UHF energy", "water_cation_sto3g"},
        LoopCase{"nump_stop_card_then_cation", false, nump_deck("sto-3g", cation), Before::stop_card,
                 nump_deck("sto-3g", "", true), "UHF energy", "water_cation_sto3g"},
        LoopCase{"nump_sigterm_then_cation", false, nump_deck("sto-3g", cation), Before::sigterm, nump_deck("sto-3g"),
                 "UHF energy", "water_cation_sto3g"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
