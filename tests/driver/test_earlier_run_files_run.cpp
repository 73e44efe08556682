// What a run takes from the job files an earlier run left in its directory.
//
// A gradient never: every card that reads <job>.grad reads one this run
// computed, so a deck that computes none ends as it ends in an empty
// directory, whatever gradient another basis, method or molecule left.
// Orbitals the deck asks for (gues=read) are a start: those of the same
// atoms in the same basis start the SCF of another charge or multiplicity,
// and the SCF converges the state the deck asks for; orbitals the run only
// finds keep to their own charge and multiplicity.
//
// References: data/loop_rerun_psi4_energies.txt (psi4 SCF energies of this
// water and its cation, made by loop_rerun_psi4_reference.py).
#include "opt_run_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <regex>
#include <string>

namespace {

using namespace zamtest;

std::string water(const std::string& options = "")
{
    return "geom=zam bohr" + options + "\no 0.0 0.0 0.2216667\nh 0.0 1.4309058 -0.8866667\n"
           "h 0.0 -1.4309058 -0.8866667\n\n";
}
const std::string cation = " char=1 mult=2";

// The first line of the report that names a fatal error, or empty.
std::string fatal_line(const std::string& report)
{
    std::smatch m;
    return std::regex_search(report, m, std::regex("ZAM Fatal Error:[^\n]*")) ? m.str() : std::string();
}

struct StaleGradient {
    const char* name;
    std::string earlier; // run first in the directory
    std::string deck;    // computes no gradient of its own before a card reads one
};

void PrintTo(const StaleGradient& c, std::ostream* os)
{
    *os << c.name;
}

class EarlierGradient : public OptiRun, public testing::WithParamInterface<StaleGradient> {};

TEST_P(EarlierGradient, IsNeverTakenForOneOfThisRun)
{
    const StaleGradient& c = GetParam();
    ASSERT_EQ(run(c.earlier).status, 0) << out();
    ASSERT_TRUE(fs::exists(dir / "w.grad"));
    const RunResult got = run(c.deck);
    const std::string report = out();

    const fs::path own = dir / "fresh";
    fs::create_directories(own);
    spit(own / "w.inp", c.deck);
    Launch l;
    l.args = {"w.inp"};
    l.cwd = own;
    const RunResult fresh = run_zam(l);
    const std::string fresh_report = slurp(own / "w.out");

    EXPECT_EQ(got.status, fresh.status) << report << fresh_report;
    EXPECT_EQ(fatal_line(report), fatal_line(fresh_report)) << report;
    // What the run leaves is its own: no gradient, no derivatives of one.
    for (const char* file : {"w.grad", "w.deriv"})
        EXPECT_EQ(fs::exists(dir / file), fs::exists(own / file)) << file;
    EXPECT_FALSE(fs::exists(dir / "w.grad"));
}

const std::string sto3g_forces = water() + "basi=sto-3g\nscf\nforc\nstop\n";

INSTANTIATE_TEST_SUITE_P(
    Decks, EarlierGradient,
    testing::Values(
        // Dipole derivatives differenced from a gradient no pass computed.
        StaleGradient{"nump_dipd_without_forc", sto3g_forces,
                      water() + "basi=3-21g\nscf\nnump dipd\nscf\njump\nstop\n"},
        StaleGradient{"nump_dipd_after_semi", water() + "semi=am1\nstop\n",
                      water() + "basi=sto-3g\nscf\nnump dipd\nscf\njump\nstop\n"},
        // An optimisation's first step from another basis's forces.
        StaleGradient{"opti_without_forc", sto3g_forces, water() + "basi=3-21g\nscf\nopti\nscf\njump\nstop\n"},
        // A run that computes no forces at all leaves no gradient beside
        // its results.
        StaleGradient{"scf_only", sto3g_forces, water() + "basi=3-21g\nscf\nstop\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The end line's energy ("... UHF energy -74.655900452 Eh").
double end_energy(const std::string& terminal)
{
    std::smatch m;
    return std::regex_search(terminal, m, std::regex(R"((-?\d+\.\d+) Eh)")) ? std::stod(m[1]) : NAN;
}

TEST_F(OptiRun, ReadGuessStartsTheIonFromTheNeutralMoleculesOrbitals)
{
    const double want = fixture_value("loop_rerun_psi4_energies.txt", "water_cation_sto3g");
    // One deck: the neutral molecule, then its cation from its orbitals.
    const RunResult r = run(water() + "basi=sto-3g\nscf\n" + water(cation) + "gues=read\nscf\nstop\n");
    ASSERT_EQ(r.status, 0) << r.out << out();
    EXPECT_NE(out().find(" Orbitals of w.mos made for charge 0 and multiplicity 1 start the SCF of charge 1 and "
                         "multiplicity 2"),
              std::string::npos)
        << out();
    EXPECT_NE(r.out.find("UHF energy"), std::string::npos) << r.out;
    EXPECT_NEAR(end_energy(r.out), want, 1.0e-6) << r.out;

    // Orbitals found without a gues card keep to their own state: set
    // aside, and the cation starts from its default guess, to the same state.
    ASSERT_EQ(run(water() + "basi=sto-3g\nscf\nstop\n").status, 0) << out();
    const RunResult found = run(water(cation) + "basi=sto-3g\nscf\nstop\n");
    ASSERT_EQ(found.status, 0) << found.out << out();
    EXPECT_NE(out().find(" Job file w.mos set aside as w.mos.old (it belongs to another charge or multiplicity)"),
              std::string::npos)
        << out();
    EXPECT_NEAR(end_energy(found.out), want, 1.0e-6) << found.out;
}

} // namespace
