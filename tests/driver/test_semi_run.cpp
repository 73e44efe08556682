// The semi card in real runs: what it reports and leaves in the job files,
// its options, open shells, ghost centres, the cards that follow it, and the
// runs it must refuse.
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace {

using namespace zamtest;

// The empty line at the end closes the atom list, so a test can append its cards directly. Two
// refusal cases keep this text from its first line break onwards, to put options on the geom line,
// so "geom=zam" must stay alone on the first line.
const std::string water = "geom=zam\nO 0 0 0\nH 0 0.757 0.587\nH 0 -0.757 0.587\n\n";
// A regular tetrahedron: each hydrogen lies at 0.6293117934 times the square root of 3, which is
// 1.09, from the carbon.
const std::string methane = "geom=zam\nC 0 0 0\nH 0.6293117934 0.6293117934 0.6293117934\n"
                            "H -0.6293117934 -0.6293117934 0.6293117934\nH -0.6293117934 0.6293117934 -0.6293117934\n"
                            "H 0.6293117934 -0.6293117934 -0.6293117934\n\n";

// A test passes a whole deck to run() and then reads the job files through the helpers, which open
// the files anew at every call and so show the latest run. Nothing clears the directory between
// two runs of one test, so a value needed for comparison has to be copied before the next run.
class SemiRun : public testing::Test {
protected:
    void SetUp() override { dir = test_directory(); }

    RunResult run(const std::string& deck) const
    {
        spit(dir / "w.inp", deck);
        return run_zam({.args = {"w.inp"}, .cwd = dir, .stdin_from = {}, .env = {}});
    }
    std::string out() const { return slurp(dir / "w.out"); }
    std::string control() const { return slurp(dir / "w.control"); }

    // The value of a real key line of <job>.control.
    double control_real(const std::string& key) const
    {
        // The blank added to the key keeps a longer key with the same beginning from matching, and
        // the first matching line wins. A missing key marks the test as failed but still returns
        // 0.0, so the caller goes on to its own checks.
        std::istringstream in(control());
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key + " ", 0) == 0)
                return std::stod(line.substr(key.size()));
        ADD_FAILURE() << key << " missing in\n" << control();
        return 0.0;
    }

    // Every heat of formation the report holds.
    std::vector<double> heats() const
    {
        std::vector<double> values;
        const std::regex pattern("  Heat of Formation: +(-?[0-9.]+) Kcal/mol");
        // The match iterators point into this string, so the report needs a named copy that
        // outlives the loop; iterating over the result of out() directly would leave them
        // dangling.
        const std::string text = out();
        for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
            values.push_back(std::stod((*it)[1]));
        return values;
    }

    // The lines of the $gradient section.
    std::vector<std::array<double, 3>> gradient() const
    {
        // Rows come in file order, up to $end or the end of the file. A number that cannot be read
        // leaves a zero in its row, so callers compare the row count with the number of centres
        // first.
        std::vector<std::array<double, 3>> rows;
        std::istringstream in(slurp(dir / "w.grad"));
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "$gradient");
        while (std::getline(in, line) && line != "$end") {
            std::istringstream values(line);
            std::array<double, 3> g{};
            values >> g[0] >> g[1] >> g[2];
            rows.push_back(g);
        }
        return rows;
    }

    // nmo and kind from the header record of an orbital file.
    std::pair<int, int> orbital_header(const std::string& name) const
    {
        std::ifstream in(dir / name, std::ios::binary);
        // The first word is the record's length in bytes, 8 for two 32-bit integers, and the two
        // values follow it. Starting from zeros makes a missing file fail the length check instead
        // of returning leftover memory.
        std::int32_t words[4] = {};
        in.read(reinterpret_cast<char*>(words), sizeof words);
        EXPECT_EQ(words[0], 8);
        return {words[1], words[2]};
    }

    // Files of the DIIS history anywhere in the test's scratch directory.
    static int diis_files()
    {
        // The tests expect zero after normal and fatal ends alike, so this has to be called once
        // the run is over. The search covers the whole scratch tree, not just dir.
        int count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(test_scratch_directory())) {
            const std::string ext = entry.path().extension().string();
            count += ext == ".da" || ext == ".db";
        }
        return count;
    }

    fs::path dir;
};

TEST_F(SemiRun, WaterReportsAndWritesItsResults)
{
    const RunResult r = run(water + "semi\nstop\n");
    ASSERT_EQ(r.status, 0) << out();
    const std::string text = out();
    EXPECT_NE(text.find("\n ** SEMIEMPIRICAL MODULE **\n"), std::string::npos) << text;
    // The pattern fixes the nine printed decimals but just the first digit after the point; the
    // comparisons with MOPAC below test the value more closely.
    EXPECT_TRUE(std::regex_search(text, std::regex("\n pm3     Heat of Formation: +-53\\.2[0-9]{8} Kcal/mol\n")))
        << text;
    // The molecule lies in the yz plane and is symmetric about z, so x and y vanish and the total
    // equals the z component. The optional minus sign admits a rounded negative zero.
    EXPECT_TRUE(std::regex_search(
        text, std::regex("\n Dipole/au = +-?0\\.000000 +-?0\\.000000 +0\\.69[0-9]{4} Total: +0\\.69[0-9]{4}\n")))
        << text;
    EXPECT_EQ(text.find("System is an unrestricted"), std::string::npos);

    const std::string keys = control();
    for (const char* line : {"$print      2\n", "$basis  pm3\n", "$wavefunc  Semiemp-pm3\n", "$dipole "})
        EXPECT_NE(keys.find(line), std::string::npos) << line << keys;
    ASSERT_EQ(heats().size(), 1u);
    // The file holds the heat in hartree while the report prints kcal/mol: about -53.2 times
    // 0.0015936 gives -0.0848.
    EXPECT_NEAR(control_real("$energy"), heats()[0] * 0.0015936, 1e-10);

    const auto g = gradient();
    ASSERT_EQ(g.size(), 3u);
    // Moving the whole molecule does not change its energy, so the atomic gradients cancel along
    // each axis. A gradient of zeros would pass this as well, which is why oxygen's z component
    // must also be clearly nonzero.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(g[0][k] + g[1][k] + g[2][k], 0.0, 1e-9);
    EXPECT_GT(std::abs(g[0][2]), 1e-3);

    // Six orbitals are the valence set: four on oxygen and one on each hydrogen. A restricted run
    // leaves no file of beta orbitals.
    EXPECT_EQ(orbital_header("w.mos"), std::make_pair(6, 2));
    EXPECT_FALSE(fs::exists(dir / "w.mob"));
    EXPECT_EQ(diis_files(), 0);
}

TEST_F(SemiRun, HeatsThroughTheProgramAgainstMopacWithItsOlderConstants)
{
    // The module converts with 27.21 eV per hartree, as MOPAC's OLDFPC does;
    // its bohr and kcal/mol per eV are the newer ones, hence the margin.
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/../../scf/data/semi/mopac_oldfpc.txt");
    std::string line;
    // The first line is dropped; the records after it hold a method, a molecule and a heat. The
    // map is keyed by molecule alone, so two entries mean that both were read. Without that check
    // a missing file would make reference[name] supply 0.
    std::getline(in, line);
    std::map<std::string, double> reference;
    for (std::string method, name; in >> method >> name;)
        in >> reference[name];
    ASSERT_EQ(reference.size(), 2u);
    for (const auto& [name, deck] : {std::pair{"water", water}, std::pair{"methane", methane}}) {
        ASSERT_EQ(run(deck + "semi\nstop\n").status, 0) << out();
        ASSERT_EQ(heats().size(), 1u);
        EXPECT_NEAR(heats()[0], reference[name], 0.02) << name;
    }
}

// The dipole's hybrid term is 5.0832 D1 of each element's exponents under
// MNDO as under PM3 (MNDO's fixed factors put thiophene at 1.327 D for
// MOPAC's 0.689 D, ammonia 0.12 D low): every dipole agrees to its last
// digit but PM3 lithium's, whose constant is the method's own (the README
// says so beside the semi-empirical dipole), and the heats agree throughout.
TEST_F(SemiRun, DipolesAndHeatsAgainstMopac)
{
    // The geometry holds bare atom lines; the loop adds the geom line, the closing empty line and
    // the cards.
    struct Case {
        const char* molecule;
        const char* method;
        std::string geometry;
        double dipole_margin; // debye
    };
    const std::string nh3 = "N 0 0 0.1173\nH 0 0.9377 -0.2737\nH 0.8121 -0.4689 -0.2737\nH -0.8121 -0.4689 -0.2737\n";
    const std::string hcn = "H 0 0 -1.066\nC 0 0 0\nN 0 0 1.156\n";
    const std::string sih3f = "Si 0 0 0\nF 0 0 1.60\nH 1.39 0 -0.49\nH -0.695 1.2038 -0.49\nH -0.695 -1.2038 -0.49\n";
    const std::string lih = "Li 0 0 0\nH 0 0 1.60\n";
    const std::string thiophene = "S -0.000000 1.468967 0.000000\nC -1.234400 0.264213 0.000000\n"
                                  "C -0.718143 -1.000239 -0.000000\nC 0.718143 -1.000239 -0.000000\n"
                                  "C 1.234401 0.264213 -0.000000\nH -2.292987 0.517648 0.000000\n"
                                  "H -1.308031 -1.916859 -0.000000\nH 1.308031 -1.916858 0.000000\n"
                                  "H 2.292986 0.517648 0.000000\n";
    const Case cases[] = {
        {"nh3", "mndo", nh3, 0.002},   {"hcn", "mndo", hcn, 0.002},       {"sih3f", "mndo", sih3f, 0.002},
        {"lih", "pm3", lih, 0.135},    {"nh3", "pm3", nh3, 0.002},        {"hcn", "pm3", hcn, 0.002},
        {"sih3f", "pm3", sih3f, 0.002}, {"thiophene", "mndo", thiophene, 0.002}, {"thiophene", "pm3", thiophene, 0.002},
    };
    std::map<std::string, std::pair<double, double>> mopac;
    std::ifstream in(fs::path(ZAM_TEST_DATA) / "semi_mopac_reference.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string molecule, method;
        double heat = 0.0, dipole = 0.0;
        // Comment lines and lines without all four fields are skipped, so a reference that was not
        // read shows up as a missing key in the count check of the loop below, before operator[]
        // could insert zeros for it.
        if (line.starts_with('#') || !(words >> molecule >> method >> heat >> dipole))
            continue;
        mopac[molecule + " " + method] = {heat, dipole};
    }
    // The report gives atomic units and the reference debye, so a dipole of 0.69 becomes about
    // 1.754, and a margin of 0.002 debye is about 0.0008 in the report's units.
    constexpr double debye_per_au = 2.541746;
    const std::regex dipole_line("\n Dipole/au = .* Total: +([0-9.]+)\n");
    for (const Case& c : cases) {
        const std::string key = std::string(c.molecule) + " " + c.method;
        SCOPED_TRACE(key);
        ASSERT_EQ(mopac.count(key), 1u);
        // PM3 runs through the bare card, so these cases also test that it is the default method.
        const std::string card = std::string(c.method) == "pm3" ? "semi" : "semi=" + std::string(c.method);
        ASSERT_EQ(run("geom=zam\n" + c.geometry + "\n" + card + "\nstop\n").status, 0) << out();
        ASSERT_EQ(heats().size(), 1u);
        EXPECT_NEAR(heats()[0], mopac[key].first, 0.01);
        std::smatch m;
        // The match results refer to this string, so it must stay alive until m[1] has been read.
        const std::string text = out();
        ASSERT_TRUE(std::regex_search(text, m, dipole_line)) << text;
        EXPECT_NEAR(std::stod(m[1]) * debye_per_au, mopac[key].second, c.dipole_margin);
    }
}

TEST_F(SemiRun, MethodPrintLevelAndIterationsFromTheCard)
{
    ASSERT_EQ(run(water + "SEMI=AM1 prin=1\nstop\n").status, 0) << out();
    EXPECT_NE(control().find("$basis  am1\n"), std::string::npos) << control();
    EXPECT_NE(control().find("$wavefunc  Semiemp-am1\n"), std::string::npos) << control();
    EXPECT_EQ(out().find("SEMIEMPIRICAL MODULE"), std::string::npos);
    EXPECT_EQ(out().find("Heat of Formation"), std::string::npos);
    // Print level 1 silences the report but not the job files, so the energy comes from the
    // control file. It is copied here because the MNDO run below replaces it.
    const double am1 = control_real("$energy");

    // A name that is none of the methods would run AM1's parameters under
    // its own name: it is refused. The print level still shows the cycles.
    EXPECT_EQ(run(water + "semi=xyz prin=3\nstop\n").status, 1) << out();
    EXPECT_NE(out().find("semi=xyz: no semi-empirical method of that name"), std::string::npos) << out();
    ASSERT_EQ(run(water + "semi=mndo prin=3\nstop\n").status, 0) << out();
    // A difference of 0.001 hartree is about 0.63 kcal/mol, enough to show that the card's name
    // selects other parameters and not just another label.
    EXPECT_GT(std::abs(control_real("$energy") - am1), 1e-3);
    EXPECT_NE(out().find(" Iteration:   1 E: "), std::string::npos) << out();
    EXPECT_NE(out().find("            Cartesian Gradient (Kcal/mol/A)"), std::string::npos) << out();

    // Options of the first line of a continued card hold: two cycles only.
    const RunResult r = run(water + "semi iter=2\n prin=2\nstop\n");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(out().find("SCF Failed to Converge"), std::string::npos) << out();
}

TEST_F(SemiRun, UnrestrictedSingletKeepsTheClosedShellHeat)
{
    ASSERT_EQ(run(water + "semi\nstop\n").status, 0) << out();
    // Using at() turns a report without a heat into a test failure by exception, where plain
    // indexing would read past the end of the vector.
    const double closed = heats().at(0);
    ASSERT_EQ(run(water + "semi uhfs\nstop\n").status, 0) << out();
    EXPECT_NE(out().find("\n System is an unrestricted open-shell singlet\n"), std::string::npos) << out();
    EXPECT_NEAR(heats().at(0), closed, 1e-6);
    // The count covers all ten electrons of water, hence 5 beta, although the orbital files hold
    // the six valence orbitals. The unrestricted run writes both spin files, even for a singlet.
    EXPECT_TRUE(std::regex_search(control(), std::regex("\n\\$nbeta +5\n"))) << control();
    EXPECT_NE(control().find("$uhf_singlet\n"), std::string::npos) << control();
    EXPECT_EQ(orbital_header("w.mos"), std::make_pair(6, 2));
    EXPECT_EQ(orbital_header("w.mob"), std::make_pair(6, 2));
    EXPECT_EQ(diis_files(), 0);
}

TEST_F(SemiRun, EachCardDecidesTheSingletTreatmentItself)
{
    // The key of the first card does not follow the deck to a triplet.
    const RunResult r = run(water + "semi uhfs\ngeom=zam mult=3\nO 0 0 0\nO 0 0 1.21\n\nsemi\nstop\n");
    ASSERT_EQ(r.status, 0) << out();
    // Two heats show that both molecules were computed. The uhfs option on a triplet is refused in
    // SingletOfATriplet below, so the key must be gone once the second card has run.
    EXPECT_EQ(heats().size(), 2u);
    EXPECT_EQ(control().find("$uhf_singlet"), std::string::npos) << control();
}

TEST_F(SemiRun, OpenShellsWithoutBetaElectrons)
{
    ASSERT_EQ(run("geom=zam mult=2\nH 0 0 0\n\nsemi\nstop\n").status, 0) << out();
    // A lone atom has no bonding energy, so its heat of formation is the method's tabulated atomic
    // value, and the tolerance can be as tight as the printed digits. The beta orbital file is
    // written even though there is no beta electron.
    EXPECT_NEAR(heats().at(0), 52.102, 1e-9);
    EXPECT_TRUE(fs::exists(dir / "w.mob"));
    ASSERT_EQ(run("geom=zam mult=2\nLi 0 0 0\n\nsemi\nstop\n").status, 0) << out();
    EXPECT_NEAR(heats().at(0), 38.41, 1e-9);
}

TEST_F(SemiRun, GhostCentresKeepTheirGradientLines)
{
    ASSERT_EQ(run(water + "semi\nstop\n").status, 0) << out();
    const double plain = heats().at(0);
    const auto g0 = gradient();
    // A ghost hydrogen (charge 0) between the atoms and a dummy centre.
    ASSERT_EQ(run("geom=zam\nO 0 0 0\nH 0 0 -1.5 0.0\nH 0 0.757 0.587\nH 0 -0.757 0.587\nx 1 1 1\n\nsemi\nstop\n")
                  .status,
              0)
        << out();
    EXPECT_NEAR(heats().at(0), plain, 1e-7);
    const auto g = gradient();
    // Three atoms and the ghost have a line each, the dummy centre has none. The ghost comes
    // second in the deck, so rows 1 and 2 of the plain run are rows 2 and 3 here. Its own row is
    // compared exactly, without a tolerance.
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[1], (std::array<double, 3>{0.0, 0.0, 0.0}));
    // The real atoms keep the gradient of the plain run (the frame may be turned).
    const auto norm = [](const std::array<double, 3>& v) { return std::hypot(v[0], v[1], v[2]); };
    EXPECT_NEAR(norm(g[0]), norm(g0[0]), 1e-8);
    EXPECT_NEAR(norm(g[2]), norm(g0[1]), 1e-8);
    EXPECT_NEAR(norm(g[3]), norm(g0[2]), 1e-8);
}

TEST_F(SemiRun, AnfcCardWarnsAndTheDeckGoesOn)
{
    // With print level 1 the semi card reports nothing, so the $wavefunc key is the evidence that
    // the card after anfc was carried out.
    const RunResult r = run(water + "anfc\nsemi prin=1\nstop\n");
    ASSERT_EQ(r.status, 0) << out();
    EXPECT_NE(out().find("WARNING: the anfc card has no effect in this build"), std::string::npos) << out();
    EXPECT_NE(control().find("$wavefunc  Semiemp-pm3"), std::string::npos);
}

struct Refusal {
    // This becomes part of the test's name, so it must be unique among the cases and hold just
    // letters, digits and underscores.
    const char* name;
    std::string deck;
    std::vector<std::string> lines; // in the report, in this order
    int status;
};

// GoogleTest finds this through the argument's namespace and uses it to show a parameter, which
// keeps whole decks out of the test listings and failure messages.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class SemiRefusal : public SemiRun, public testing::WithParamInterface<Refusal> {};

TEST_P(SemiRefusal, EndsWithTheFatalReport)
{
    const Refusal& c = GetParam();
    const RunResult r = run(c.deck);
    EXPECT_EQ(r.status, c.status);
    const std::string text = out();
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
        // Each search starts where the previous text was found, so the texts must appear in the
        // listed order, with other lines allowed between them.
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << text;
    }
    EXPECT_NE(text.find("ZAM Fatal Error:"), std::string::npos);
    EXPECT_EQ(text.find(" JOB FINISHED"), std::string::npos);
    EXPECT_EQ(diis_files(), 0);
}

// The electron counts leave out oxygen's two core electrons. With char=-20 water has 30 electrons,
// 28 of them valence, which makes 14 filled orbitals where 6 exist. With char=-6 and mult=3 there
// are 14 valence electrons, 8 alpha and 6 beta: beta just fits and alpha alone is too many.
INSTANTIATE_TEST_SUITE_P(
    Cases, SemiRefusal,
    testing::Values(
        Refusal{"Helium", "geom=zam\nH 0 0 -1\nHe 0 0 0\nH 0 0 1\n\nsemi\nstop\n",
                {"** Error no. 1 in SEMIEMPIRICAL module **", "pm3   Not Possible for this System"}, 1},
        Refusal{"MindoPairWithoutParameters", "geom=zam mult=2\nB 0 0 0\nSi 0 0 2.0\n\nsemi=mindo\nstop\n",
                {"mindo Not Possible for this System"}, 1},
        Refusal{"LithiumUnderAnotherName", "geom=zam\nLi 0 0 0\nH 0 0 1.6\n\nsemi=xyz\nstop\n",
                {"semi=xyz: no semi-empirical method of that name",
                 "The methods of the semi card are: pm3 (the default), am1, mndo, mindo (MINDO/3)"},
                1},
        Refusal{"SingletOfATriplet", "geom=zam mult=3\nO 0 0 0\nO 0 0 1.21\n\nsemi uhfs\nstop\n",
                {"UHF Singlet requested and System is Not a Singlet!"}, 1},
        Refusal{"NotConverged", water + "semi iter=2\nstop\n",
                {"***ERROR*** SCF Did Not Converge", " DeltaE = ", "SCF Failed to Converge"}, 1},
        Refusal{"UnknownOption", water + "semi bogu\nstop\n", {"wrong keyword= bogu"}, 1},
        // Charges beyond what the valence orbitals hold: the densities would
        // fill more orbitals than the method has.
        Refusal{"MoreElectronsThanValenceOrbitals",
                "geom=zam char=-20" + water.substr(water.find('\n')) + "semi\nstop\n",
                {"More electrons than the 6 valence orbitals of the method hold (14 alpha, 0 beta)"}, 1},
        Refusal{"OpenShellBeyondValenceOrbitals",
                "geom=zam mult=3 char=-6" + water.substr(water.find('\n')) + "semi\nstop\n",
                {"More electrons than the 6 valence orbitals of the method hold (8 alpha, 6 beta)"}, 1},
        Refusal{"TooLittleMemory",
                "mem=2500\n" + water + "semi\ngeom=zam\nC 0 0 0\nC 0 0 1.54\nC 0 1.4 2.1\nC 0 -1.4 2.1\n"
                                       "C 1.4 0 2.1\nC -1.4 0 2.1\nC 0 0 3.6\nC 0 2.8 0.6\n\nsemi\nstop\n",
                {"SEMI"}, 9}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

} // namespace
