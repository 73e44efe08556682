// What the README tells a chemist about the built-in 6-31G silicon and
// beryllium, the masses of the frequencies, geometries typed in the wrong
// unit and a deck named without its .inp holds for the program as it runs.
//
// Reference energies: data/silicon_631g_psi4_energies.txt, made once by
// data/silicon_631g_psi4_reference.py (psi4 1.3.2, RHF, e_convergence and
// d_convergence 1e-10, Cartesian d): "builtin" on the program's own records,
// "common" on psi4-data's 6-31g.gbs / 6-31gs.gbs.
#include "scf_reference.hpp"
#include "scf_run_support.hpp"
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

RunResult run_deck(const fs::path& dir, const std::string& deck, std::vector<std::string> args = {"w.inp"})
{
    spit(dir / "w.inp", deck);
    Launch launch;
    launch.args = std::move(args);
    launch.cwd = dir;
    return run_zam(launch);
}

double psi4_energy(const std::string& molecule, const std::string& set, const std::string& numbers)
{
    std::ifstream in(fs::path(ZAM_TEST_DATA) / "silicon_631g_psi4_energies.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string m, s, n;
        double e = 0.0;
        if (words >> m >> s >> n >> e && m == molecule && s == set && n == numbers)
            return e;
    }
    ADD_FAILURE() << "no reference for " << molecule << " " << set << " " << numbers;
    return 0.0;
}

// The molecules of the psi4 runs, atoms in bohr.
const std::string sih4 = "geom=zam bohr\nsi 0.0 0.0 0.0\nh 1.6147 1.6147 1.6147\nh -1.6147 -1.6147 1.6147\n"
                         "h -1.6147 1.6147 -1.6147\nh 1.6147 -1.6147 -1.6147\n\n";
const std::string beh2 = "geom=zam bohr\nbe 0.0 0.0 0.0\nh 0.0 0.0 2.52\nh 0.0 0.0 -2.52\n\n";

// The README's deck for the common silicon (SiH4 6-31G*, silicon labelled
// Sia with psi4-data's numbers), the fenced block after the paragraph that
// introduces it, without the list's indentation.
std::string readme_common_silicon_deck()
{
    const std::string text = slurp(fs::path(ZAM_TEST_DATA) / ".." / ".." / ".." / "README.md");
    const std::size_t lead = text.find("For the common silicon");
    const std::size_t open = text.find("```\n", lead);
    const std::size_t close = text.find("```", open + 4);
    if (lead == std::string::npos || open == std::string::npos || close == std::string::npos)
        return {};
    std::string deck;
    for (const std::string& line : lines_of(text.substr(open + 4, close - open - 4))) {
        deck += (line.starts_with("  ") ? line.substr(2) : line) + "\n";
    }
    // (the indented closing fence leaves a blank line)
    while (deck.ends_with("\n\n"))
        deck.pop_back();
    return deck;
}

// The built-in 6-31G and 6-31G* keep the program's own silicon and
// beryllium records: each reaches psi4's energy on those records, and the
// README's deck (label Sia with psi4-data's silicon after basi=... next)
// reaches psi4's energy on psi4-data's set, 1.88 mEh (6-31G) and 1.37 mEh
// (6-31G*) lower, as the README says.
TEST(ReadmeChemist, BuiltInSiliconAndBerylliumAndTheCommonSilicon)
{
    struct Case {
        const char* name;
        std::string deck;
        const char* molecule;
        const char* set;
        const char* numbers;
    };
    // The README's deck, and its 6-31G form as the README says (no d6 line).
    std::string common_631gs = readme_common_silicon_deck();
    ASSERT_NE(common_631gs.find("\nbasi=6-31g* next\nfor       sia\n"), std::string::npos) << common_631gs;
    ASSERT_TRUE(common_631gs.ends_with("\nd6               .45\nscf\n")) << common_631gs;
    common_631gs.replace(common_631gs.size() - 4, 4, "scf thre=8 iter=60\n");
    std::string common_631g = common_631gs;
    common_631g.replace(common_631g.find("basi=6-31g*"), 11, "basi=6-31g");
    common_631g.erase(common_631g.find("d6               .45\n"), 21);
    const Case cases[] = {
        {"sih4_631g", sih4 + "basi=6-31g\n", "SiH4", "6-31g", "builtin"},
        {"sih4_631gs", sih4 + "basi=6-31g*\n", "SiH4", "6-31g*", "builtin"},
        {"beh2_631g", beh2 + "basi=6-31g\n", "BeH2", "6-31g", "builtin"},
        {"beh2_631gs", beh2 + "basi=6-31g*\n", "BeH2", "6-31g*", "builtin"},
        {"sih4_631g_common", common_631g, "SiH4", "6-31g", "common"},
        {"sih4_631gs_common", common_631gs, "SiH4", "6-31g*", "common"},
    };
    std::map<std::string, double> energy;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = test_directory() / c.name;
        fs::create_directories(dir);
        const std::string scf = c.deck.ends_with("iter=60\n") ? "" : "scf thre=8 iter=60\n";
        const RunResult r = run_deck(dir, c.deck + scf + "stop\n");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string control = slurp(dir / "w.control");
        EXPECT_EQ(control_value(control, "$scfconv"), "1");
        energy[c.name] = control_real(control, "$energy");
        EXPECT_NEAR(energy[c.name], psi4_energy(c.molecule, c.set, c.numbers), 1e-8);
    }
    // The gaps the README states, in mEh, against those of this program's
    // own runs on the two silicon records.
    const std::string readme = slurp(fs::path(ZAM_TEST_DATA) / ".." / ".." / ".." / "README.md");
    const std::size_t at = readme.find("RHF SiH4");
    ASSERT_NE(at, std::string::npos);
    // The paragraph is wrapped and indented: one space between words.
    std::string flat;
    for (const char ch : readme.substr(at, 200)) {
        const bool blank = ch == ' ' || ch == '\n' || ch == '\r';
        if (!blank || (!flat.empty() && flat.back() != ' '))
            flat += blank ? ' ' : ch;
    }
    const auto readme_gap = [&](const std::string& label) {
        const std::size_t end = flat.find(" mEh (" + label + ")");
        EXPECT_NE(end, std::string::npos) << label << " in: " << flat;
        if (end == std::string::npos)
            return 0.0;
        const std::size_t start = flat.rfind(' ', end - 1) + 1;
        return std::stod(flat.substr(start, end - start)) * 1e-3;
    };
    EXPECT_NEAR(energy["sih4_631g"] - energy["sih4_631g_common"], readme_gap("6-31G"), 5e-6);
    EXPECT_NEAR(energy["sih4_631gs"] - energy["sih4_631gs_common"], readme_gap("6-31G*"), 5e-6);
}

double frequency(const std::string& out)
{
    const std::size_t at = out.rfind(" Frequency:");
    if (at == std::string::npos)
        return 0.0;
    return std::stod(out.substr(at + 11, 20));
}

// Frequencies take the standard atomic weights unless the own-style line
// gives a mass: on the same force constant a diatomic's wavenumber goes
// with 1/sqrt(reduced mass), so HCl with the isotopic masses lies higher
// by exactly sqrt(mu_average / mu_isotopic) (0.025 %, 0.74 cm-1).
TEST(ReadmeChemist, FrequenciesUseTheGivenMasses)
{
    struct Case {
        const char* name;
        const char* atoms;
        double mh, mcl; // the masses the report must list
    };
    const Case cases[] = {
        {"average", "H 0 0 0\nCl 0 0 1.28\n", 1.00794, 35.4527},
        {"isotopic", "H 0 0 0 1 1.00782503\nCl 0 0 1.28 17 34.96885268\n", 1.00782503, 34.96885268},
    };
    std::map<std::string, double> nu;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = test_directory() / c.name;
        fs::create_directories(dir);
        const RunResult r = run_deck(dir, std::string("geom=zam\n") + c.atoms + "\nbasi=3-21g\nscf thre=9\nhess\nfreq\nstop\n");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = slurp(dir / "w.out");
        for (const auto& [atom, mass] : {std::pair{"   Atom    1 Element h  Has Mass ", c.mh},
                                         std::pair{"   Atom    2 Element cl Has Mass ", c.mcl}}) {
            const std::size_t at = out.find(atom);
            ASSERT_NE(at, std::string::npos) << atom;
            EXPECT_NEAR(std::stod(out.substr(at + std::string(atom).size(), 12)), mass, 6e-6) << atom;
        }
        nu[c.name] = frequency(out);
        ASSERT_GT(nu[c.name], 2000.0);
    }
    const auto mu = [](double a, double b) { return a * b / (a + b); };
    const double ratio = std::sqrt(mu(1.00794, 35.4527) / mu(1.00782503, 34.96885268));
    // Two frequencies printed to 0.01 cm-1.
    EXPECT_NEAR(nu["isotopic"], nu["average"] * ratio, 0.011);
    EXPECT_GT(nu["isotopic"] - nu["average"], 0.7);
}

// A distance far below any bond between the two elements gets a warning
// that names the atoms and the unit in force; the run goes on. Water typed
// in Angstrom under bohr (O-H 0.50 Angstrom) is the common case; the same
// water in Angstrom, or in bohr as bohr, and N2 and Cr2 at their bonds
// (the shortest bonds against their elements' lengths) say nothing.
TEST(ReadmeChemist, ShortBondsAreNamedWithTheUnit)
{
    struct Case {
        const char* name;
        const char* geometry;
        const char* warning; // nullptr: none
    };
    const Case cases[] = {
        {"angstrom_under_bohr", "geom=zam bohr\nO 0 0 0.117\nH 0 0.757 -0.467\nH 0 -0.757 -0.467\n",
         "WARNING: atoms 1 (o) and 2 (h) are  0.5059 Angstrom apart, far below a bond between them (about  1.04 "
         "Angstrom); 2 pairs of atoms are that close; the coordinates were read in bohr (the bohr option): were "
         "they typed in Angstrom?"},
        {"slip_in_angstrom", "geom=zam\nO 0 0 0.117\nH 0 0.757 -0.467\nH 0 -0.3 0.0\n",
         "WARNING: atoms 1 (o) and 3 (h) are  0.3220 Angstrom apart, far below a bond between them (about  1.04 "
         "Angstrom); the coordinates were read in Angstrom"},
        {"angstrom", "geom=zam\nO 0 0 0.117\nH 0 0.757 -0.467\nH 0 -0.757 -0.467\n", nullptr},
        {"bohr", "geom=zam bohr\nO 0 0 0.2211\nH 0 1.4305 -0.8825\nH 0 -1.4305 -0.8825\n", nullptr},
        {"n2", "geom=zam\nN 0 0 0\nN 0 0 1.098\n", nullptr},
        {"cr2", "geom=zam\nCr 0 0 0\nCr 0 0 1.68\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = test_directory() / c.name;
        fs::create_directories(dir);
        // (the basis card after stop only ends the geometry's line count)
        const RunResult r = run_deck(dir, std::string(c.geometry) + "\nstop\nbasi=sto-3g\n");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = slurp(dir / "w.out");
        if (c.warning == nullptr) {
            EXPECT_EQ(out.find("far below a bond"), std::string::npos) << out;
            EXPECT_EQ(r.err.find("far below a bond"), std::string::npos) << r.err;
            continue;
        }
        EXPECT_NE(out.find(c.warning), std::string::npos) << out;
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
}

// zam water.b3lyp looks for the file water.b3lyp: the stop says what a deck
// is called and how it is run, and, when water.b3lyp.inp is there, to run
// that.
TEST(ReadmeChemist, MissingDeckSaysHowDecksAreNamed)
{
    const fs::path dir = test_directory();
    const RunResult plain = run_deck(dir, "stop\n", {"water.b3lyp"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.err.find("The input file does not exist: water.b3lyp"), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find("A deck is the file <job>.inp, run as zam <job>"), std::string::npos) << plain.err;

    spit(dir / "water.b3lyp.inp", "stop\n");
    const RunResult named = run_deck(dir, "stop\n", {"water.b3lyp"});
    EXPECT_EQ(named.status, 1);
    EXPECT_NE(named.err.find("The deck water.b3lyp.inp exists"), std::string::npos) << named.err;
    EXPECT_NE(named.err.find("run zam water.b3lyp.inp"), std::string::npos) << named.err;
    EXPECT_EQ(run_deck(dir, "stop\n", {"water.b3lyp.inp"}).status, 0);
}

} // namespace
