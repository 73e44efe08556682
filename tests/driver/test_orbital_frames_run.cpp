// Orbitals an earlier run left start the SCF only in the frame they were
// made in. The guess lays them on the new centres coefficient by
// coefficient: the same molecule written with its axes exchanged has
// another standard orientation, and orbitals of the old one laid on it
// unturned led the SCF of bent HCN to an excited state 0.6 Eh above the
// ground state, reported as a normal end. Orbitals of another orientation
// of the same centres are turned into the new one (test_orbital_turn_run
// holds the turn itself to the fresh run in several bases); those of the
// frame at hand start the SCF as they are. The same holds for the job's
// own orbitals a gues=read or gues=use card names; another job's
// (file=stem) are left where they are, unturned and unread, and those of
// another geometry are still projected onto the centres. A semi-empirical
// SCF sets its orbitals of another frame aside.
//
// References: data/hcn_bent_sto3g_psi4.txt (psi4 1.3.2 ground-state energies,
// made by data/hcn_bent_sto3g_psi4.py).
#include "rerun_support.hpp"
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

namespace {

using namespace zamtest;

double psi4_energy(const std::string& name)
{
    return fixture_value("hcn_bent_sto3g_psi4.txt", name);
}

// A signed permutation of the axes: the new coordinate k is sign[k] times
// the old coordinate axis[k].
struct Axes {
    const char* name;
    std::array<int, 3> axis;
    std::array<int, 3> sign;
};

// The geometry card of bent HCN (angstrom) with its axes relabelled.
std::string hcn_geometry(const Axes& a)
{
    constexpr std::array<std::array<double, 3>, 3> atoms{{{0.0, 0.0, 0.0}, {0.0, 0.0, 1.19}, {1.15, 0.0, 0.60}}};
    constexpr std::array<const char*, 3> symbols{"C", "N", "H"};
    std::ostringstream text;
    text << "geom=zam\n" << std::fixed << std::setprecision(6);
    for (std::size_t k = 0; k < atoms.size(); ++k) {
        text << symbols[k];
        for (std::size_t c = 0; c < 3; ++c)
            text << " " << a.sign[c] * atoms[k][static_cast<std::size_t>(a.axis[c])];
        text << "\n";
    }
    return text.str() + "\n";
}

std::string hcn_deck(const Axes& a, const std::string& cards)
{
    return hcn_geometry(a) + "basi=sto-3g\n" + cards + "stop\n";
}

constexpr Axes as_written{"as written", {0, 1, 2}, {1, 1, 1}};

const std::string turned_line = " Job file w.mos turned into this orientation (it was made in another orientation of "
                                "the molecule): the SCF starts from it";


struct Case {
    Axes axes;
    const char* method; // the reference's name
    const char* cards;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.axes.name << " " << c.method;
}

class OrbitalFrames : public testing::TestWithParam<Case> {};

// The deck run again beside the orbitals of its first orientation, with
// its axes relabelled (turns and mirror images): the ground state of the
// fresh run, whichever frame the new standard orientation is, from its
// first cycle on.
TEST_P(OrbitalFrames, OrbitalsOfAnotherFrameStartTheScfTurned)
{
    const Case& c = GetParam();
    const double reference = psi4_energy(c.method);
    const fs::path base = test_directory();
    const fs::path first = base / "first", again = base / "again";
    fs::create_directories(first);
    fs::create_directories(again);
    const RunResult made = run_deck_in(first, hcn_deck(as_written, c.cards));
    ASSERT_EQ(made.status, 0) << made.out << slurp(first / "w.out");
    const double fresh = control_energy(first);
    EXPECT_NEAR(fresh, reference, 1.0e-6);

    for (const auto& entry : fs::directory_iterator(first))
        fs::copy(entry.path(), again / entry.path().filename());
    const RunResult r = run_deck_in(again, hcn_deck(c.axes, c.cards));
    const std::string report = slurp(again / "w.out");
    ASSERT_EQ(r.status, 0) << r.out << report;
    EXPECT_NEAR(control_energy(again), fresh, 1.0e-8) << report;
    EXPECT_NEAR(control_energy(again), reference, 1.0e-6);
    // Turned or in their own frame, the orbitals are the converged ones.
    EXPECT_NE(report.find(" SCF Guess from Previous Calculation"), std::string::npos) << report;
    EXPECT_EQ(report.find("set aside"), std::string::npos) << report;
    // The first cycles of a DFT SCF are evaluated more loosely, even from
    // the converged orbitals in their own frame: only the count tells.
    const Cycles cycles = scf_cycles(report);
    EXPECT_LT(cycles.count, scf_cycles(slurp(first / "w.out")).count) << report;
    if (std::string(c.method) == "scf") {
        EXPECT_NEAR(cycles.first, control_energy(again), 1.0e-6) << report;
    }
    const bool turned = report.find(turned_line) != std::string::npos;
    if (std::string(c.axes.name) == "as written") {
        EXPECT_FALSE(turned) << report;
    }
    if (std::string(c.axes.name) == "z x y") {
        // Its standard orientation is another frame than the first run's.
        EXPECT_TRUE(turned) << report;
    }
    EXPECT_FALSE(fs::exists(again / "w.mos.old"));
}

constexpr const char* rhf = "scf\n";
constexpr const char* b3lyp = "scf dft=b3lyp\n";

INSTANTIATE_TEST_SUITE_P(
    SignedAxisPermutations, OrbitalFrames,
    testing::Values(Case{as_written, "scf", rhf}, Case{{"z x y", {2, 0, 1}, {1, 1, 1}}, "scf", rhf},
                    Case{{"y z x", {1, 2, 0}, {1, 1, 1}}, "scf", rhf},
                    Case{{"x and z exchanged", {2, 1, 0}, {1, 1, 1}}, "scf", rhf},
                    Case{{"-x y z", {0, 1, 2}, {-1, 1, 1}}, "scf", rhf},
                    Case{{"z -x y", {2, 0, 1}, {1, -1, 1}}, "scf", rhf},
                    Case{{"-y -z -x", {1, 2, 0}, {-1, -1, -1}}, "scf", rhf},
                    Case{{"x -z y", {0, 2, 1}, {1, -1, 1}}, "scf", rhf},
                    Case{{"z x y", {2, 0, 1}, {1, 1, 1}}, "b3lyp", b3lyp}),
    [](const auto& info) {
        std::string name = std::string(info.param.axes.name) + "_" + info.param.method;
        for (char& ch : name)
            if (ch == ' ' || ch == '-')
                ch = ch == ' ' ? '_' : 'm';
        return name;
    });

// A guess card that reads kept orbitals: the job's own (gues=read,
// gues=use) or another job's (file=).
struct CardCase {
    const char* name;
    const char* guess;     // the card before scf
    bool own;              // the run beside the first run's files
    bool says_read;        // the guess reports the orbitals it reads (gues=use leaves them to the SCF)
};

void PrintTo(const CardCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::array<Axes, 4> card_orientations{{as_written,
                                             {"z x y", {2, 0, 1}, {1, 1, 1}},
                                             {"-x y z", {0, 1, 2}, {-1, 1, 1}},
                                             {"x -z y", {0, 2, 1}, {1, -1, 1}}}};

class OrbitalFramesOfACard : public testing::TestWithParam<CardCase> {};

// Each orientation of the deck, run with the card after the first run: the
// job's own orbitals start the SCF in their own frame and turned into
// another one; another job's of another frame are left out, and the SCF
// starts from its default guess. The energy is the fresh run's.
TEST_P(OrbitalFramesOfACard, OrbitalsOfAnotherFrameAreNotLaidOnTheCentresUnturned)
{
    const CardCase& c = GetParam();
    const fs::path base = test_directory();
    const fs::path first = base / "first";
    fs::create_directories(first);
    const RunResult made = run_deck_in(first, hcn_deck(as_written, rhf));
    ASSERT_EQ(made.status, 0) << made.out << slurp(first / "w.out");
    const double fresh = control_energy(first);
    EXPECT_NEAR(fresh, psi4_energy("scf"), 1.0e-6);

    const std::string kept_orbitals = slurp(first / "w.mos");
    const std::string left_out_line = " Orbitals of ../first/w.mos not read (it was made in another orientation of the "
                                      "molecule): the SCF starts from its default guess";
    for (std::size_t k = 0; k < card_orientations.size(); ++k) {
        const Axes& axes = card_orientations[k];
        const fs::path again = base / ("again" + std::to_string(k));
        fs::create_directories(again);
        if (c.own)
            for (const auto& entry : fs::directory_iterator(first))
                fs::copy(entry.path(), again / entry.path().filename());
        const RunResult r = run_deck_in(again, hcn_deck(axes, std::string(c.guess) + rhf));
        const std::string report = slurp(again / "w.out");
        ASSERT_EQ(r.status, 0) << axes.name << r.out << report;
        EXPECT_NEAR(control_energy(again), fresh, 1.0e-8) << axes.name << report;
        const bool left_out = report.find(left_out_line) != std::string::npos;
        const bool turned = report.find(turned_line) != std::string::npos;
        const bool continued = c.says_read ? report.find(" SCF Guess from Previous Calculation") != std::string::npos
                                           : !left_out;
        EXPECT_NE(continued, left_out) << axes.name << report;
        EXPECT_EQ(report.find("set aside"), std::string::npos) << axes.name << report;
        if (std::string(axes.name) == "as written") {
            EXPECT_TRUE(continued) << report;
            EXPECT_FALSE(turned) << report;
        }
        if (std::string(axes.name) == "z x y") {
            // Its standard orientation is another frame than the first run's.
            EXPECT_EQ(turned, c.own) << report;
            EXPECT_EQ(left_out, !c.own) << report;
        }
        if (continued) {
            EXPECT_NEAR(scf_cycles(report).first, control_energy(again), 1.0e-6) << axes.name << report;
        }
        // Another job's orbitals stay where they are, as they are.
        EXPECT_FALSE(fs::exists(again / "w.mos.old")) << axes.name;
        EXPECT_TRUE(fs::exists(first / "w.mos")) << axes.name;
    }
    EXPECT_EQ(slurp(first / "w.mos"), kept_orbitals);
}

INSTANTIATE_TEST_SUITE_P(GuessCards, OrbitalFramesOfACard,
                         testing::Values(CardCase{"read", "gues=read\n", true, true},
                                         CardCase{"use", "gues=use\n", true, false},
                                         CardCase{"read_file_of_another_job", "gues=read file=../first/w\n",
                                                  false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Orbitals of another geometry of these atoms, which no turn brings onto
// the centres, are no frame's: gues=read projects them onto the new
// centres and the SCF reaches the ground state from them.
TEST(OrbitalFramesOfACard, OrbitalsOfAnotherGeometryAreStillRead)
{
    const fs::path base = test_directory();
    const fs::path first = base / "first", again = base / "again";
    fs::create_directories(first);
    fs::create_directories(again);
    const std::string other = "geom=zam\nC 0 0 0\nN 0 0 1.19\nH -0.4 0.9 2.1\n\nbasi=sto-3g\nscf\nstop\n";
    const RunResult made = run_deck_in(first, other);
    ASSERT_EQ(made.status, 0) << made.out << slurp(first / "w.out");
    const RunResult r = run_deck_in(again, hcn_deck({"-x y z", {0, 1, 2}, {-1, 1, 1}},
                                                    std::string("gues=read file=../first/w\n") + rhf));
    const std::string report = slurp(again / "w.out");
    ASSERT_EQ(r.status, 0) << r.out << report;
    EXPECT_NE(report.find(" SCF Guess from Previous Calculation"), std::string::npos) << report;
    EXPECT_EQ(report.find("another orientation"), std::string::npos) << report;
    EXPECT_NEAR(control_energy(again), psi4_energy("scf"), 1.0e-6) << report;
}

// Semi-empirical orbitals are laid on the centres unturned as well: a
// semi-empirical SCF run again beside the orbitals of the molecule in
// another frame sets them aside and starts from atomic populations. Laid
// on the turned centres, those of bent HCN led the MINDO/3 SCF to a state
// 148 kcal/mol above the ground state, reported as a normal end. The rerun
// in one directory gives the heat of the fresh run of its own deck.
struct SemiCase {
    Axes axes;
    const char* card;
    bool set_aside; // the frame the geometry card gives is another one
};

void PrintTo(const SemiCase& c, std::ostream* os)
{
    *os << c.axes.name << " " << c.card;
}

// The last heat of formation of a report (kcal/mol, as printed).
double heat_of_formation(const std::string& report)
{
    const std::string key = "Heat of Formation:";
    const std::size_t at = report.rfind(key);
    if (at == std::string::npos)
        return std::numeric_limits<double>::quiet_NaN();
    return std::stod(report.substr(at + key.size()));
}

class SemiOrbitalFrames : public testing::TestWithParam<SemiCase> {};

TEST_P(SemiOrbitalFrames, OrbitalsOfAnotherFrameDoNotStartTheScf)
{
    const SemiCase& c = GetParam();
    const std::string card = std::string(c.card) + "\nstop\n";
    const fs::path base = test_directory();
    const fs::path rerun = base / "rerun", fresh = base / "fresh";
    fs::create_directories(rerun);
    fs::create_directories(fresh);
    const RunResult made = run_deck_in(rerun, hcn_geometry(as_written) + card);
    ASSERT_EQ(made.status, 0) << made.out << slurp(rerun / "w.out");
    const RunResult alone = run_deck_in(fresh, hcn_geometry(c.axes) + card);
    ASSERT_EQ(alone.status, 0) << alone.out << slurp(fresh / "w.out");
    const double heat = heat_of_formation(slurp(fresh / "w.out"));

    const RunResult r = run_deck_in(rerun, hcn_geometry(c.axes) + card);
    const std::string report = slurp(rerun / "w.out");
    ASSERT_EQ(r.status, 0) << r.out << report;
    EXPECT_NEAR(heat_of_formation(report), heat, 1.0e-8) << report;
    const bool set_aside =
        report.find(" Job file w.mos set aside as w.mos.old (it was made in another orientation of the molecule): "
                    "the semi-empirical SCF starts from atomic populations") != std::string::npos;
    EXPECT_EQ(set_aside, c.set_aside) << report;
    EXPECT_EQ(fs::exists(rerun / "w.mos.old"), c.set_aside);
}

INSTANTIATE_TEST_SUITE_P(
    SignedAxisPermutations, SemiOrbitalFrames,
    testing::Values(SemiCase{as_written, "semi=mindo", false},
                    SemiCase{{"z x y", {2, 0, 1}, {1, 1, 1}}, "semi=mindo", true},
                    SemiCase{{"y z x", {1, 2, 0}, {1, 1, 1}}, "semi=mindo", true},
                    SemiCase{{"x and z exchanged", {2, 1, 0}, {1, 1, 1}}, "semi=mindo", true},
                    SemiCase{{"z -x y", {2, 0, 1}, {1, -1, 1}}, "semi=mindo", true},
                    SemiCase{{"-y -z -x", {1, 2, 0}, {-1, -1, -1}}, "semi=mindo", true},
                    SemiCase{{"-x y z", {0, 1, 2}, {-1, 1, 1}}, "semi=mindo", true},
                    SemiCase{{"z x y", {2, 0, 1}, {1, 1, 1}}, "semi", true},
                    SemiCase{{"z x y", {2, 0, 1}, {1, 1, 1}}, "semi=am1", true}),
    [](const auto& info) {
        std::string name = std::string(info.param.axes.name) + "_" + info.param.card;
        for (char& ch : name)
            if (ch == ' ' || ch == '-' || ch == '=')
                ch = ch == ' ' || ch == '=' ? '_' : 'm';
        return name;
    });

} // namespace
