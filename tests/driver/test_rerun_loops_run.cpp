// The loop checkpoints and the files the analysis cards read, against what
// an earlier run left in the job directory.
//
// A numh or nump loop stopped (a stop card in its body, or killed) and run
// again goes on from its checkpoint only when the cards that make its
// numbers are those of the deck now (the loop's cards, the basis, the cards
// before the loop that set up the surface), and says so; after an edit
// (another method, basis or SCF option) the checkpoint is set aside with one
// line and the loop starts afresh. Either way the run ends with the answer
// of a fresh run of the deck it runs. freq refuses a Hessian of another
// molecule or geometry, and says so of an approximate one or one put there
// by hand; pop and prop refuse orbitals of another molecule or basis.
//
// References: data/rerun_jobfiles_psi4_energies.txt (psi4 RHF energies of
// this water, made by rerun_jobfiles_psi4_reference.py).
#include "opt_run_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

// The geometry of the psi4 references (bohr).
const std::string water = "geom=zam bohr\no 0.0 0.0 0.2216667\nh 0.0 1.4309058 -0.8866667\n"
                          "h 0.0 -1.4309058 -0.8866667\n\n";

// The energy of the end line ("... energy -74.963023938 Eh ...", "... heat
// of formation -0.004610522 Eh ...").
double end_energy(const std::string& terminal)
{
    std::smatch m;
    return std::regex_search(terminal, m, std::regex(R"((-?\d+\.\d+) Eh)")) ? std::stod(m[1]) : NAN;
}

struct LoopEdit {
    const char* name;
    const char* checkpoint; // the loop's checkpoint file
    std::string stopped;    // the deck whose run leaves the checkpoint (a stop card in the loop)
    std::string again;      // the deck run next in the same directory
    const char* reason;     // the set-aside line's reason; empty: the checkpoint is continued
    const char* psi4;       // the fixture key of the SCF energy the run ends with, or empty
};

void PrintTo(const LoopEdit& e, std::ostream* os)
{
    *os << e.name;
}

// numh over an SCF and its forces; nump over an SCF. The SCFs converge
// tightly, since a loop started afresh or continued may start its SCFs from
// other orbitals than a fresh run's.
std::string numh_deck(const std::string& basis, const std::string& scf, bool stopped)
{
    return water + "basi=" + basis + "\n" + scf + "\nforc\nnumh\n" + scf + "\nforc\n" + (stopped ? "stop\n" : "") +
           "jump\nstop\n";
}
// Without symmetry and reorientation (test_loop_results_run.cpp runs the
// loops with both).
const std::string water_c1 = std::regex_replace(water, std::regex("geom=zam bohr"), "geom=zam bohr symm=0 noor");

std::string nump_deck(const std::string& basis, const std::string& scf, bool stopped)
{
    return water_c1 + "basi=" + basis + "\n" + scf + "\nnump\n" + scf + "\n" + (stopped ? "stop\n" : "") +
           "jump\nstop\n";
}

const std::string hf = "scf thre=9";
const std::string svwn = "scf dft=svwn thre=9";

// The deck with its first `from` replaced by `to`; a deck without `from`
// would test nothing.
std::string edited(const std::string& deck, const std::string& from, const std::string& to)
{
    const std::size_t at = deck.find(from);
    if (at == std::string::npos)
        throw std::invalid_argument("no " + from + " in the deck");
    return deck.substr(0, at) + to + deck.substr(at + from.size());
}

// A continuum before the loop, its radii on $radi data lines.
const std::string user_radii = "cosm radi=user\n$radi o=1.72 h=1.3\n";
std::string numh_in_solvent(bool stopped)
{
    return edited(numh_deck("sto-3g", hf, stopped), "basi=sto-3g\n", "basi=sto-3g\n" + user_radii);
}
std::string nump_in_solvent(const std::string& cosm, bool stopped)
{
    return edited(nump_deck("sto-3g", hf, stopped), "basi=sto-3g\n", "basi=sto-3g\n" + cosm + "\n");
}
// A base field on the geometry card.
std::string numh_in_field(const std::string& field, bool stopped)
{
    return edited(numh_deck("sto-3g", hf, stopped), "geom=zam bohr", "geom=zam bohr fiel=" + field);
}
std::string nump_in_field(const std::string& field, bool stopped)
{
    return edited(nump_deck("sto-3g", hf, stopped), "symm=0 noor", "symm=0 noor fiel=" + field);
}
// One primitive of basis text: shell type (or blank), exponent and
// coefficients in the columns of a basis file.
std::string primitive(const char* type, double exponent, double c1, double c2 = NAN)
{
    char line[64];
    if (std::isnan(c2))
        std::snprintf(line, sizeof line, "%-10s%10.6f%10.7f\n", type, exponent, c1);
    else
        std::snprintf(line, sizeof line, "%-10s%10.6f%10.7f%10.7f\n", type, exponent, c1, c2);
    return line;
}
// STO-3G of water as basis text after the card (basi next), the last
// exponent of hydrogen given.
std::string inline_sto3g(double last_h_exponent)
{
    return "basi next\nfor       o\n" + primitive("s", 130.70932, 0.15432897) + primitive("", 23.808861, 0.53532814) +
           primitive("", 6.4436083, 0.44463454) + primitive("l", 5.0331513, -0.09996723, 0.15591627) +
           primitive("", 1.1695961, 0.39951283, 0.60768372) + primitive("", 0.3803890, 0.70011547, 0.39195739) +
           "for       h\n" + primitive("s", 3.42525091, 0.15432897) + primitive("", 0.62391373, 0.53532814) +
           primitive("", last_h_exponent, 0.44463454);
}
std::string nump_inline_basis(double last_h_exponent, bool stopped)
{
    return edited(nump_deck("sto-3g", hf, stopped), "basi=sto-3g\n", inline_sto3g(last_h_exponent));
}
// One atom moved by 1e-6 Angstrom (1.9e-6 bohr): far below any step of a
// loop, far above what the job files change.
const std::string oxygen = "o 0.0 0.0 0.2216667";
const std::string oxygen_moved = "o 0.0 0.0 0.2216686";
const std::string other_cards = "other cards or options made it";

class LoopCheckpoint : public OptiRun, public testing::WithParamInterface<LoopEdit> {
protected:
    // The run of the deck in a directory of its own.
    RunResult fresh(const std::string& deck, std::string& report, std::string& hess)
    {
        const fs::path own = dir / "fresh";
        fs::create_directories(own);
        spit(own / "w.inp", deck);
        Launch l;
        l.args = {"w.inp"};
        l.cwd = own;
        const RunResult r = run_zam(l);
        report = slurp(own / "w.out");
        hess = fs::exists(own / "w.hess") ? slurp(own / "w.hess") : std::string();
        return r;
    }
};

TEST_P(LoopCheckpoint, ContinuesOnlyTheSameCardsAndEndsWithTheFreshAnswer)
{
    const LoopEdit& e = GetParam();
    const std::string chk = e.checkpoint;
    ASSERT_EQ(run(e.stopped).status, 0) << out();
    ASSERT_TRUE(fs::exists(dir / chk)) << out();
    ASSERT_TRUE(fs::exists(dir / (chk + ".id")));

    const RunResult r = run(e.again);
    const std::string report = out();
    ASSERT_EQ(r.status, 0) << r.out << report;
    const std::string kind = chk == "w.hesschk" ? "numerical Hessian" : "finite-field loop";
    const std::string what = chk == "w.hesschk" ? " Numerical Hessian checkpoint " : " Polarizability checkpoint ";
    const std::string continued = what + chk + " continued: it belongs to this loop (molecule, basis, cards)";
    const std::string reason = e.reason;
    if (reason.empty()) {
        EXPECT_NE(report.find(continued), std::string::npos) << report;
        EXPECT_EQ(report.find("set aside"), std::string::npos) << report;
    } else {
        EXPECT_NE(report.find(" Job file " + chk + " set aside as " + chk + ".old (" + reason + "): the " + kind +
                              " starts afresh"),
                  std::string::npos)
            << report;
        EXPECT_EQ(count_of(report, " set aside as " + chk + ".old"), 1) << report;
        EXPECT_EQ(report.find(continued), std::string::npos) << report;
    }
    // One verdict: the checkpoint continued or set aside, never refused
    // after either.
    EXPECT_EQ(report.find("Checkpoint file"), std::string::npos) << report;
    EXPECT_FALSE(fs::exists(dir / chk));
    EXPECT_FALSE(fs::exists(dir / (chk + ".id")));

    std::string fresh_report, fresh_hess;
    const RunResult f = fresh(e.again, fresh_report, fresh_hess);
    ASSERT_EQ(f.status, 0) << fresh_report;
    EXPECT_NEAR(end_energy(r.out), end_energy(f.out), 1.0e-8) << r.out << f.out;
    if (*e.psi4 != '\0') {
        EXPECT_NEAR(end_energy(r.out), fixture_value("rerun_jobfiles_psi4_energies.txt", e.psi4), 1.0e-7) << r.out;
    }
    if (chk == "w.hesschk") {
        const std::vector<double> got = hessian_file_values(slurp(dir / "w.hess")), want = hessian_file_values(fresh_hess);
        ASSERT_EQ(got.size(), 45u);
        ASSERT_EQ(want.size(), got.size());
        for (std::size_t k = 0; k < got.size(); ++k)
            EXPECT_NEAR(got[k], want[k], 1.0e-6) << k;
    } else {
        const std::vector<double> got = printed_polarizability(report), want = printed_polarizability(fresh_report);
        ASSERT_EQ(got.size(), 6u) << report;
        ASSERT_EQ(want.size(), 6u) << fresh_report;
        for (std::size_t k = 0; k < got.size(); ++k)
            EXPECT_NEAR(got[k], want[k], 1.0e-5) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Decks, LoopCheckpoint,
    testing::Values(
        LoopEdit{"numh_unchanged", "w.hesschk", numh_deck("sto-3g", hf, true), numh_deck("sto-3g", hf, false), "",
                 "water_sto3g"},
        LoopEdit{"numh_method", "w.hesschk", numh_deck("sto-3g", hf, true), numh_deck("sto-3g", svwn, false),
                 "other cards or options made it", ""},
        LoopEdit{"numh_basis", "w.hesschk", numh_deck("sto-3g", hf, true), numh_deck("6-31g", hf, false),
                 "it belongs to another basis", "water_631g"},
        LoopEdit{"numh_scf_option", "w.hesschk", numh_deck("sto-3g", hf, true),
                 numh_deck("sto-3g", "scf thre=9 lvsh=0.5", false), "other cards or options made it", "water_sto3g"},
        LoopEdit{"numh_step", "w.hesschk", numh_deck("sto-3g", hf, true),
                 std::regex_replace(numh_deck("sto-3g", hf, false), std::regex("numh\n"), "numh fdst=0.01\n"),
                 "other cards or options made it", "water_sto3g"},
        LoopEdit{"numh_reference_scf_before_the_loop", "w.hesschk", numh_deck("sto-3g", hf, true),
                 std::regex_replace(numh_deck("sto-3g", hf, false), std::regex("scf thre=9\nforc\nnumh\n"),
                                    "scf dft=svwn thre=9\nforc\nnumh\n"),
                 "other cards or options made it", ""},
        LoopEdit{"nump_unchanged", "w.polchk", nump_deck("sto-3g", hf, true), nump_deck("sto-3g", hf, false), "",
                 "water_sto3g"},
        LoopEdit{"nump_method", "w.polchk", nump_deck("sto-3g", hf, true), nump_deck("sto-3g", svwn, false),
                 "other cards or options made it", ""},
        LoopEdit{"nump_basis", "w.polchk", nump_deck("sto-3g", hf, true), nump_deck("6-31g", hf, false),
                 "it belongs to another basis", "water_631g"},
        LoopEdit{"nump_scf_option", "w.polchk", nump_deck("sto-3g", hf, true),
                 nump_deck("sto-3g", "scf thre=9 lvsh=0.5", false), "other cards or options made it", "water_sto3g"},
        LoopEdit{"nump_continuum_before_the_loop", "w.polchk", nump_deck("sto-3g", hf, true),
                 std::regex_replace(nump_deck("sto-3g", hf, false), std::regex("nump\n"), "cosm\nnump\n"),
                 "other cards or options made it", ""},
        LoopEdit{"nump_reference_scf_before_the_loop", "w.polchk", nump_deck("sto-3g", hf, true),
                 std::regex_replace(nump_deck("sto-3g", hf, false), std::regex("scf thre=9\nnump\n"),
                                    "scf thre=9 lvsh=0.3\nnump\n"),
                 "other cards or options made it", "water_sto3g"},
        // Edits before the loop: the geometry card's options and atoms, the
        // data lines of a card (radii, basis text), a card's options.
        LoopEdit{"numh_field_sign", "w.hesschk", numh_in_field("0,0,0.05", true), numh_in_field("0,0,-0.05", false),
                 other_cards.c_str(), ""},
        LoopEdit{"nump_field_size", "w.polchk", nump_in_field("0,0,0.01", true), nump_in_field("0,0,0.02", false),
                 other_cards.c_str(), ""},
        LoopEdit{"numh_radii_line", "w.hesschk", numh_in_solvent(true),
                 edited(numh_in_solvent(false), "o=1.72", "o=2.20"), other_cards.c_str(), ""},
        LoopEdit{"nump_continuum_option", "w.polchk", nump_in_solvent("cosm", true),
                 nump_in_solvent("cosm epsi=4.0", false), other_cards.c_str(), ""},
        LoopEdit{"numh_charge", "w.hesschk", numh_deck("sto-3g", hf, true),
                 edited(numh_deck("sto-3g", hf, false), "geom=zam bohr", "geom=zam bohr char=1 mult=2"),
                 "it belongs to another charge or multiplicity", ""},
        LoopEdit{"numh_atom_moved_a_millionth_angstrom", "w.hesschk", numh_deck("sto-3g", hf, true),
                 edited(numh_deck("sto-3g", hf, false), oxygen, oxygen_moved), other_cards.c_str(), ""},
        LoopEdit{"nump_atom_moved_a_millionth_angstrom", "w.polchk", nump_deck("sto-3g", hf, true),
                 edited(nump_deck("sto-3g", hf, false), oxygen, oxygen_moved), other_cards.c_str(), ""},
        LoopEdit{"nump_basis_line", "w.polchk", nump_inline_basis(0.1688554, true),
                 nump_inline_basis(0.1689, false), "it belongs to another basis", ""},
        // The same cards with their data lines, unedited, continue.
        LoopEdit{"numh_field_unchanged", "w.hesschk", numh_in_field("0,0,0.05", true),
                 numh_in_field("0,0,0.05", false), "", ""},
        LoopEdit{"numh_radii_unchanged", "w.hesschk", numh_in_solvent(true), numh_in_solvent(false), "", ""},
        // A population analysis and blank lines between cards change no pass.
        LoopEdit{"numh_pop_card_before_the_loop", "w.hesschk", numh_deck("sto-3g", hf, true),
                 edited(numh_deck("sto-3g", hf, false), "forc\nnumh\n", "forc\npop\nnumh\n"), "", "water_sto3g"},
        LoopEdit{"numh_text_and_title_cards_before_the_loop", "w.hesschk", numh_deck("sto-3g", hf, true),
                 edited(numh_deck("sto-3g", hf, false), "basi=sto-3g\n",
                        "text water at its minimum\ntitl the Hessian by differences\nbasi=sto-3g\n"),
                 "", "water_sto3g"},
        LoopEdit{"numh_comment_and_print_level_before_the_loop", "w.hesschk", numh_deck("sto-3g", hf, true),
                 edited(numh_deck("sto-3g", hf, false), "scf thre=9\nforc\nnumh\n",
                        "! the reference point\nscf thre=9 prin=2\nforc\nnumh\n"),
                 "", "water_sto3g"},
        LoopEdit{"nump_blank_lines_between_cards", "w.polchk", nump_deck("sto-3g", hf, true),
                 edited(nump_deck("sto-3g", hf, false), "\nnump\n", "\n\n\nnump\n"), "", "water_sto3g"},
        LoopEdit{"nump_basis_text_unchanged", "w.polchk", nump_inline_basis(0.1688554, true),
                 nump_inline_basis(0.1688554, false), "", "water_sto3g"}),
    [](const auto& info) { return std::string(info.param.name); });

// Killed while the loop's SCF runs: the unchanged deck goes on from the
// checkpoint, an edited one starts afresh; both end with the fresh answer.
struct Killed {
    const char* name;
    const char* checkpoint;
    std::string deck;
    std::string again;
    bool continued;
};

void PrintTo(const Killed& k, std::ostream* os)
{
    *os << k.name;
}

const std::string mp2_nump = water_c1 + "basi=sto-3g\nscf thre=9 loca=boys\nmp2\nnump\nscf thre=9 loca=boys\nmp2\n"
                                          "forc\njump\nstop\n";

class KilledLoopRun : public OptiRun, public testing::WithParamInterface<Killed> {};

TEST_P(KilledLoopRun, RerunContinuesOrStartsAfreshAndEndsWithTheFreshAnswer)
{
    const Killed& k = GetParam();
    const std::string chk = k.checkpoint;
    spit(dir / "w.inp", k.deck);
    // Killed in a pass after the first: the checkpoint of the pass before
    // is on disk, and the run has started the next SCF.
    const int status = run_zam_until(dir, "w.inp", SIGKILL, [&] {
        return fs::exists(dir / (chk + ".id")) && count_of(slurp(dir / "w.out"), "SCF threshold") >= 3;
    });
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run ended before the signal";
    ASSERT_TRUE(fs::exists(dir / chk));
    const RunResult r = run(k.again);
    ASSERT_EQ(r.status, 0) << r.out << out();
    const bool continued = out().find(" checkpoint " + chk + " continued") != std::string::npos;
    EXPECT_EQ(continued, k.continued) << out();
    EXPECT_EQ(out().find(" set aside as " + chk + ".old") != std::string::npos, !k.continued) << out();
    const fs::path own = dir / "fresh";
    fs::create_directories(own);
    spit(own / "w.inp", k.again);
    Launch l;
    l.args = {"w.inp"};
    l.cwd = own;
    const RunResult f = run_zam(l);
    ASSERT_EQ(f.status, 0) << slurp(own / "w.out");
    EXPECT_NEAR(end_energy(r.out), end_energy(f.out), 1.0e-8);
    if (chk == "w.hesschk") {
        const std::vector<double> got = hessian_file_values(slurp(dir / "w.hess")),
                                  want = hessian_file_values(slurp(own / "w.hess"));
        ASSERT_EQ(got.size(), 45u);
        ASSERT_EQ(want.size(), got.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], want[i], 1.0e-6) << i;
    } else {
        const std::vector<double> got = printed_polarizability(out()), want = printed_polarizability(slurp(own / "w.out"));
        ASSERT_EQ(got.size(), 6u);
        ASSERT_EQ(want.size(), 6u);
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], want[i], 1.0e-5) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, KilledLoopRun,
    testing::Values(Killed{"numh_unchanged", "w.hesschk", numh_deck("sto-3g", hf, false),
                           numh_deck("sto-3g", hf, false), true},
                    Killed{"numh_basis", "w.hesschk", numh_deck("sto-3g", hf, false), numh_deck("6-31g", hf, false),
                           false},
                    Killed{"nump_unchanged", "w.polchk", nump_deck("sto-3g", hf, false),
                           nump_deck("sto-3g", hf, false), true},
                    Killed{"nump_method", "w.polchk", nump_deck("sto-3g", hf, false),
                           nump_deck("sto-3g", svwn, false), false},
                    Killed{"numh_field_sign", "w.hesschk", numh_in_field("0,0,0.05", false),
                           numh_in_field("0,0,-0.05", false), false},
                    // The first pass of the continuing run finds the dipole
                    // of the MP2 energy before the loop, which has no forc:
                    // it takes no dipole, so it has none to refuse.
                    Killed{"nump_mp2_forces_in_the_loop", "w.polchk", mp2_nump, mp2_nump, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- what freq, pop and prop read -------------------------------------------

const std::string moved_water = "geom=zam bohr\no 0.0 0.0 0.25\nh 0.0 1.45 -0.9\nh 0.0 -1.45 -0.9\n\n";
const std::string ammonia = "geom=zam\nn 0.0 0.0 0.1\nh 0.94 0.0 -0.27\nh -0.47 0.814 -0.27\nh -0.47 -0.814 -0.27\n\n";

// Copies the job file and its identity from one job directory to another.
void copy_job_file(const fs::path& from, const fs::path& to, const std::string& name)
{
    for (const std::string& file : {name, name + ".id"})
        if (fs::exists(from / file))
            fs::copy_file(from / file, to / file, fs::copy_options::overwrite_existing);
}

TEST_F(OptiRun, FreqRefusesAHessianOfAnotherMoleculeOrGeometry)
{
    ASSERT_EQ(run(water + "basi=sto-3g\nscf\nhess\nfreq\nstop\n").status, 0) << out();
    ASSERT_TRUE(fs::exists(dir / "w.hess.id"));
    // The same geometry run again takes the last run's Hessian.
    EXPECT_EQ(run(water + "basi=sto-3g\nfreq\nstop\n").status, 0) << out();
    EXPECT_EQ(out().find("does not belong"), std::string::npos) << out();

    // Another geometry of the same molecule.
    RunResult r = run(moved_water + "basi=sto-3g\nfreq\nstop\n");
    EXPECT_EQ(r.status, zam::fatal_exit_status) << out();
    EXPECT_NE(out().find("w.hess does not belong to this job: it belongs to another geometry"), std::string::npos)
        << out();
    EXPECT_NE(out().find("compute the Hessian of this molecule at this geometry before the freq card"),
              std::string::npos)
        << out();
    EXPECT_TRUE(fs::exists(dir / "w.hess"));

    // Another molecule's Hessian copied in beside this molecule's job files.
    const fs::path other = dir / "other";
    fs::create_directories(other);
    spit(other / "w.inp", ammonia + "basi=sto-3g\nscf\nhess\nstop\n");
    Launch l;
    l.args = {"w.inp"};
    l.cwd = other;
    ASSERT_EQ(run_zam(l).status, 0) << slurp(other / "w.out");
    ASSERT_EQ(run(water + "basi=sto-3g\nstop\n").status, 0) << out();
    copy_job_file(other, dir, "w.hess");
    r = run(water + "basi=sto-3g\nfreq\nstop\n");
    EXPECT_EQ(r.status, zam::fatal_exit_status) << out();
    EXPECT_NE(out().find("w.hess does not belong to this job: it belongs to another molecule"), std::string::npos)
        << out();
}

TEST_F(OptiRun, FreqNamesAnApproximateHessianAndOnePutThereByHand)
{
    // The optimizer leaves its updated Hessian at the minimum it reached.
    ASSERT_EQ(run(water + "basi=sto-3g\nopti\nscf\nforc\njump\nstop\n").status, 0) << out();
    ASSERT_TRUE(fs::exists(dir / "w.hess.id"));
    ASSERT_NE(slurp(dir / "w.hess.id").find("holds approximate Hessian"), std::string::npos);
    // The deck without a geometry card goes on at the geometry the last run left.
    ASSERT_EQ(run("geom=read\nfreq\nstop\n").status, 0) << out();
    EXPECT_NE(out().find(" Hessian file w.hess holds an approximate Hessian (updated by the optimizer): the "
                         "frequencies are estimates"),
              std::string::npos)
        << out();

    // Changed by hand, its identity no longer names it: as given.
    spit(dir / "w.hess", slurp(dir / "w.hess") + "\n");
    ASSERT_EQ(run(moved_water + "basi=sto-3g\nfreq\nstop\n").status, 0) << out();
    EXPECT_NE(out().find(" **WARNING** Job file w.hess taken as given (it was changed after it was written): the freq card "
                         "reads it as it is"),
              std::string::npos)
        << out();
    fs::remove(dir / "w.hess.id");
    ASSERT_EQ(run(moved_water + "basi=sto-3g\nfreq\nstop\n").status, 0) << out();
    EXPECT_NE(out().find(" **WARNING** Job file w.hess taken as given (it has no record of the job that made it): the freq "
                         "card reads it as it is"),
              std::string::npos)
        << out();
}

struct Analysis {
    const char* card;
    std::string deck; // the analysis card and what follows it
};

void PrintTo(const Analysis& a, std::ostream* os)
{
    *os << a.card;
}

class ForeignOrbitals : public OptiRun, public testing::WithParamInterface<Analysis> {};

TEST_P(ForeignOrbitals, AreRefusedNamingTheFile)
{
    const Analysis& a = GetParam();
    ASSERT_EQ(run(water + "basi=sto-3g\nscf\n" + a.deck).status, 0) << out();
    ASSERT_TRUE(fs::exists(dir / "w.mos.id"));

    // The orbitals of the last run, in another basis than the deck's now.
    RunResult r = run(water + "basi=6-31g\n" + a.deck);
    EXPECT_EQ(r.status, zam::fatal_exit_status) << out();
    EXPECT_NE(out().find("w.mos does not belong to this job: it belongs to another basis"), std::string::npos)
        << out();
    EXPECT_NE(out().find(std::string("run the scf of this molecule at this geometry in this basis before the ") +
                         a.card + " card"),
              std::string::npos)
        << out();
    EXPECT_TRUE(fs::exists(dir / "w.mos"));

    // At another geometry.
    ASSERT_EQ(run(water + "basi=sto-3g\nscf\nstop\n").status, 0) << out();
    r = run(moved_water + "basi=sto-3g\n" + a.deck);
    EXPECT_EQ(r.status, zam::fatal_exit_status) << out();
    EXPECT_NE(out().find("w.mos does not belong to this job: it belongs to another geometry"), std::string::npos)
        << out();

    // Another molecule's orbitals copied in.
    const fs::path other = dir / "other";
    fs::create_directories(other);
    spit(other / "w.inp", ammonia + "basi=sto-3g\nscf\nstop\n");
    Launch l;
    l.args = {"w.inp"};
    l.cwd = other;
    ASSERT_EQ(run_zam(l).status, 0) << slurp(other / "w.out");
    ASSERT_EQ(run(water + "basi=sto-3g\nscf\nstop\n").status, 0) << out();
    copy_job_file(other, dir, "w.mos");
    r = run(water + "basi=sto-3g\n" + a.deck);
    EXPECT_EQ(r.status, zam::fatal_exit_status) << out();
    EXPECT_NE(out().find("w.mos does not belong to this job: it belongs to another molecule"), std::string::npos)
        << out();

    // This run's own orbitals are taken, and a file without its identity is
    // taken as given.
    ASSERT_EQ(run(water + "basi=sto-3g\nscf\n" + a.deck).status, 0) << out();
    EXPECT_EQ(out().find("does not belong"), std::string::npos) << out();
    fs::remove(dir / "w.mos.id");
    ASSERT_EQ(run(water + "basi=sto-3g\n" + a.deck).status, 0) << out();
    EXPECT_NE(out().find(" **WARNING** Job file w.mos taken as given (it has no record of the job that made it): the " +
                         std::string(a.card) + " card analyses it as it is"),
              std::string::npos)
        << out();
}

// The semi-empirical SCF starts from its own orbitals of this molecule, and
// sets another molecule's aside.
TEST_F(OptiRun, SemiEmpiricalStartSetsAsideAnotherMoleculesOrbitals)
{
    const fs::path other = dir / "other";
    fs::create_directories(other);
    spit(other / "w.inp", water + "semi\nstop\n");
    Launch l;
    l.args = {"w.inp"};
    l.cwd = other;
    ASSERT_EQ(run_zam(l).status, 0) << slurp(other / "w.out");
    ASSERT_NE(slurp(other / "w.mos.id").find("holds semi-empirical orbitals"), std::string::npos);

    const std::string deck = ammonia + "semi\nstop\n";
    const RunResult fresh = run(deck);
    ASSERT_EQ(fresh.status, 0) << out();
    copy_job_file(other, dir, "w.mos");
    const RunResult r = run(deck);
    ASSERT_EQ(r.status, 0) << out();
    EXPECT_NE(out().find(" Job file w.mos set aside as w.mos.old (it belongs to another molecule): the "
                         "semi-empirical SCF starts from atomic populations"),
              std::string::npos)
        << out();
    EXPECT_NEAR(end_energy(r.out), end_energy(fresh.out), 1.0e-8) << r.out << fresh.out;
    // Its own orbitals of the last run are its start.
    EXPECT_EQ(run(deck).status, 0) << out();
    EXPECT_EQ(out().find("set aside"), std::string::npos) << out();
}

INSTANTIATE_TEST_SUITE_P(Cards, ForeignOrbitals,
                         testing::Values(Analysis{"pop", "pop\nstop\n"}, Analysis{"prop", "prop spin\nstop\n"}),
                         [](const auto& info) { return std::string(info.param.card); });

} // namespace
