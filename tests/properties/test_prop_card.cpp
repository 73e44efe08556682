// The prop card end to end: its control lines, its refusals, and the
// densities and field gradients at the nuclei against NWChem 7.0.2
// (tests/properties/data/make_nwchem.py) and the hydrogen atom's 1/pi.
#include "common/test_scratch.hpp"
#include "common/test_text.hpp"
#include "driver/zam_process.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "properties/nucprop/propmain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct DeckRun {
    int status;
    std::string out;
    fs::path dir;
};

DeckRun run_deck(const std::string& deck, const std::string& subdir = "run",
                 const std::vector<std::pair<std::string, std::string>>& files = {})
{
    const fs::path dir = zamtest::test_scratch_directory() / subdir;
    fs::remove_all(dir);
    fs::create_directories(dir / "scr");
    std::ofstream(dir / "w.inp") << deck;
    for (const auto& [name, text] : files)
        std::ofstream(dir / name) << text;
    zamtest::Launch l;
    l.args = {"w.inp"};
    l.cwd = dir;
    l.env["ZAM_SCRDIR"] = (dir / "scr").string();
    const zamtest::RunResult r = zamtest::run_zam(l);
    DeckRun run{r.status, zamtest::slurp(dir / "w.out"), dir};
    run.out += r.err;
    return run;
}

const std::string water = "geom=zam noor nocm symm=0\n"
                          "o 0.0 0.0 0.117790\nh 0.0 0.755453 -0.471161\nh 0.0 -0.755453 -0.471161\n\n"
                          "basi=6-31g*\ngues=core\nscf\n";
// The spin densities are compared to the table's last printed digit, which
// an open shell converged only to the default threshold may still move.
const std::string oh = "geom=zam noor nocm symm=0 mult=2 bohr\no 0.0 0.0 0.0\nh 0.0 0.0 1.8324\n\n"
                       "basi=6-31g*\ngues=core\nscf thre=9\n";
const std::string ammonia = "geom=zam noor nocm symm=0\nn 0.0 0.0 0.116489\nh 0.0 0.939731 -0.271808\n"
                            "h 0.813831 -0.469865 -0.271808\nh -0.813831 -0.469865 -0.271808\n\n"
                            "basi=6-31g*\ngues=core\nscf\n";
const std::string hcl = "geom=zam noor nocm symm=0\ncl 0.0 0.0 0.0\nh 0.0 0.0 1.2746\n\nbasi=6-31g*\ngues=core\nscf\n";

// The lines after the first line that starts with `title`.
std::vector<std::string> block_after(const std::string& out, const std::string& title, std::size_t skip,
                                     std::size_t count)
{
    const std::vector<std::string> lines = zamtest::split_lines(out);
    for (std::size_t k = 0; k < lines.size(); ++k)
        if (lines[k].rfind(title, 0) == 0) {
            std::vector<std::string> block;
            for (std::size_t j = k + 1 + skip; j < lines.size() && block.size() < count; ++j)
                block.push_back(lines[j]);
            return block;
        }
    return {};
}

std::vector<double> numbers_of(const std::string& line, std::size_t skip_words)
{
    std::istringstream in(line);
    std::string word;
    std::vector<double> values;
    for (std::size_t k = 0; in >> word; ++k)
        if (k >= skip_words)
            values.push_back(std::stod(word));
    return values;
}

struct Reference {
    double rho, spin;
    std::vector<double> efg;
};

std::map<std::string, std::vector<Reference>> nwchem()
{
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/nwchem_props.txt");
    std::map<std::string, std::vector<Reference>> refs;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream s(line);
        std::string name;
        int atom = 0;
        Reference r{};
        r.efg.resize(3);
        s >> name >> atom >> r.rho >> r.spin >> r.efg[0] >> r.efg[1] >> r.efg[2];
        refs[name].push_back(r);
    }
    return refs;
}

// The eigenvalue lines of the field gradients, each checked against the
// reference to the tolerance.
std::vector<std::string> expect_efg_eigenvalues(const std::string& out, const std::vector<Reference>& ref,
                                                double tolerance, const std::string& label)
{
    const auto block = block_after(out, " INVARIANT EIGENVALUES OF THE EFG TENSOR", 1, ref.size());
    EXPECT_EQ(block.size(), ref.size()) << label << out;
    for (std::size_t a = 0; a < block.size(); ++a) {
        const std::vector<double> v = numbers_of(block[a], 2);
        EXPECT_EQ(v.size(), 3u) << block[a];
        for (std::size_t k = 0; k < std::min<std::size_t>(v.size(), 3); ++k)
            EXPECT_NEAR(v[k], ref[a].efg[k], tolerance) << label << " atom " << a + 1;
    }
    return block;
}

const std::string density_title = " <== CHARGE AND SPIN DENSITY AT THE NUCLEUS  (atomic units)  ==>";

TEST(PropCard, ControlLinesAndTheBareCard)
{
    DeckRun r = run_deck(water + "prop spin efg\nstop\n");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string control = zamtest::slurp(r.dir / "w.control");
    EXPECT_NE(control.find("$prop  spin   efg\n"), std::string::npos) << control;
    EXPECT_NE(control.find("$prop_grid  fac= 1.2500  r0f= 0.3500  LMax=    4      0    0\n"), std::string::npos);
    EXPECT_NE(control.find("$print      1\n"), std::string::npos) << control;

    r = run_deck(water + "prop\nstop\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" ** NUCLEAR PROPERTIES **"), std::string::npos);
    EXPECT_EQ(r.out.find(density_title), std::string::npos);
    EXPECT_EQ(r.out.find("ELECTRIC FIELD GRADIENT"), std::string::npos);
}

TEST(PropCard, RefusedOptionsAndMissingFiles)
{
    struct Case {
        std::string deck;
        std::string message;
        int status;
    };
    const std::string h2 = "geom=zam\nh 0 0 0\nh 0 0 0.74\n\nbasi=sto-3g\ngues=core\nscf\n";
    const std::vector<Case> cases{
        {h2 + "prop spin nang=8\nstop\n", "Input error - NAng must be +ve integer between 1 and 7", 1},
        {h2 + "prop spin nang=-1\nstop\n", "Input error - NAng must be +ve integer between 1 and 7", 1},
        {h2 + "prop spin fact=0\nstop\n", "Input error - FACT must be a positive radial grid factor", 1},
        {h2 + "prop spin radf=-0.3\nstop\n", "Input error - RADF must be a positive cut-off length factor", 1},
        {h2 + "prop spin lmax=-1\nstop\n", "Input error - LMAX must not be negative", 1},
        {"geom=zam\nh 0 0 0\nh 0 0 0.74\n\nbasi=sto-3g\nprop spin\nstop\n", "MOS File Does Not Exist", 1},
    };
    for (const Case& c : cases) {
        const DeckRun r = run_deck(c.deck);
        EXPECT_EQ(r.status, c.status) << c.deck << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.deck << r.out;
    }
    // Later runs on the job files: an open shell whose beta orbitals are
    // gone, and a work array too short for the card.
    DeckRun r = run_deck(oh + "stop\n", "uhf");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto again = [&](const std::string& deck) {
        std::ofstream(r.dir / "w.inp") << deck;
        zamtest::Launch l;
        l.args = {"w.inp"};
        l.cwd = r.dir;
        const int status = zamtest::run_zam(l).status;
        return std::make_pair(status, zamtest::slurp(r.dir / "w.out"));
    };
    auto [status, out] = again("mem=5000\nprop spin efg\nstop\n");
    EXPECT_EQ(status, 9);
    EXPECT_NE(out.find("***ERROR*** Unable to allocate"), std::string::npos) << out;
    EXPECT_NE(out.find("PROPERTY"), std::string::npos) << out;
    std::tie(status, out) = again("prop spin efg\nstop\n");
    EXPECT_EQ(status, 0) << out;
    fs::remove(r.dir / "w.mob");
    std::tie(status, out) = again("prop spin\nstop\n");
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("MOB File Does Not Exist"), std::string::npos) << out;
}

// The $prop key that the card writes and reads back in the same step: a
// text other than the four it writes would drop a property without a word,
// so it is refused as a damaged job file; "none" computes nothing.
TEST(PropCard, DamagedPropertyKeyIsRefused)
{
    const fs::path dir = zamtest::test_scratch_directory() / "damaged";
    fs::create_directories(dir);
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir);
    zam::setjobnam("w");
    zam::setival("iout", 6);
    zam::setival("icon", 6);
    const auto control = [](const std::string& text) {
        std::ofstream("w.control") << "$print  1\n$prop  " << text << "\n$end\n";
    };
    const struct {
        const char* text;
        const char* read; // as the reader gives it, blanks removed
    } cases[] = {{"spin   efx", "spinefx"}, {"efg   spin", "efgspin"}, {"spin   efg   spin", "spinefgspin"},
                 {"nothing", "nothing"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        control(c.text);
        EXPECT_EXIT(zam::PROPMAIN(zam::PropJob{}), testing::ExitedWithCode(1),
                    zamtest::regex_quote("Damaged job file w.control: $prop holds " + std::string(c.read) +
                                         ", not spin, efg, both or none"));
    }
    // "none": the heading and nothing else, no file made or changed (with
    // no molecule given, a table would end the run for want of job files).
    control("none");
    const std::string before = zamtest::slurp(dir / "w.control");
    zam::io::open_unit(6, (dir / "listing").string(), zam::io::Status::Replace);
    zam::PROPMAIN(zam::PropJob{});
    zam::io::close_unit(6);
    const std::string listing = zamtest::slurp(dir / "listing");
    EXPECT_NE(listing.find(" ** NUCLEAR PROPERTIES **"), std::string::npos) << listing;
    for (const char* table : {"DENSITY AT THE NUCLEUS", "ELECTRIC FIELD GRADIENT"})
        EXPECT_EQ(listing.find(table), std::string::npos) << table;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"listing", "w.control"}));
    EXPECT_EQ(zamtest::slurp(dir / "w.control"), before);
    fs::current_path(old_cwd);
}

// Densities at the nuclei (delta function, F12.5 in the table) and the
// eigenvalues of the field gradients against NWChem; the default grid
// holds the gradients to 1e-2, a finer one to 1e-3.
TEST(PropCard, DensitiesAndFieldGradientsMatchNWChem)
{
    const auto refs = nwchem();
    struct Case {
        std::string name;
        std::string deck;
        std::string card;
        double efg_tolerance;
    };
    const std::vector<Case> cases{{"water", water, "prop spin efg", 1e-2},
                                  {"water", water, "prop efg nrad=200 nang=7", 1e-3},
                                  {"oh", oh, "prop spin efg", 1e-2},
                                  {"ammonia", ammonia, "prop spin efg", 1e-2},
                                  {"hcl", hcl, "prop spin efg", 1e-2}};
    for (const Case& c : cases) {
        const DeckRun r = run_deck(c.deck + c.card + "\nstop\n");
        ASSERT_EQ(r.status, 0) << c.name << r.out;
        const std::vector<Reference>& ref = refs.at(c.name);
        const bool open = c.name == "oh";
        if (c.card.find("spin") != std::string::npos) {
            const auto block = block_after(r.out, density_title, 3, ref.size());
            ASSERT_EQ(block.size(), ref.size()) << r.out;
            for (std::size_t a = 0; a < ref.size(); ++a) {
                const std::vector<double> v = numbers_of(block[a], 2);
                ASSERT_EQ(v.size(), open ? 4u : 2u) << block[a];
                // 1e-6 relative, or the printed resolution.
                EXPECT_NEAR(v[0], ref[a].rho, std::max(1e-6 * ref[a].rho, 6e-6)) << c.name << a;
                if (open) {
                    EXPECT_NEAR(v[2], ref[a].spin, 6e-6) << c.name << a;
                }
            }
        }
        expect_efg_eigenvalues(r.out, ref, c.efg_tolerance, c.name + " " + c.card);
        EXPECT_NE(r.out.find(" ELECTRIC FIELD GRADIENT COMPONENTS in atomic units (Tensor Representation)"),
                  std::string::npos);
    }
}

// Field gradients at hydrogens next to a heavier atom, with the point group
// in use and without: every atom within 2e-5 au of NWChem (the eigenvalues do
// not depend on the orientation the symmetry run chooses), and the atoms the
// group makes equivalent print the same tensor invariants. The CH3 hydrogen
// on the x axis and the two off it were 1.2e-4 apart, all three up to 7e-5
// from the reference.
TEST(PropCard, FieldGradientsAtHydrogensMatchNWChemAndEquivalentAtomsAgree)
{
    const auto refs = nwchem();
    struct Case {
        std::string name;
        std::string geometry;
        std::vector<std::vector<int>> classes; // atoms the group makes equivalent
    };
    const std::vector<Case> cases{
        {"ch3",
         "mult=2 bohr\nc 0 0 0\nh 1.01343107629892 -1.75531411411894 0\nh 1.01343107629892 1.75531411411894 0\n"
         "h -2.02686215259784 0 0\n",
         {{2, 3, 4}}},
        {"water", "\no 0.0 0.0 0.117790\nh 0.0 0.755453 -0.471161\nh 0.0 -0.755453 -0.471161\n", {{2, 3}}},
        {"nh2", "mult=2\nn 0.0 0.0 0.141\nh 0.0 0.802 -0.564\nh 0.0 -0.802 -0.564\n", {{2, 3}}},
        {"ammonia",
         "\nn 0.0 0.0 0.116489\nh 0.0 0.939731 -0.271808\nh 0.813831 -0.469865 -0.271808\n"
         "h -0.813831 -0.469865 -0.271808\n",
         {{2, 3, 4}}}};
    for (const Case& c : cases)
        for (const char* symmetry : {"", " symm=0"}) {
            const std::string deck = "geom=zam" + std::string(symmetry) + " " + c.geometry +
                                     "\nbasi=6-31g*\nscf thre=8\nprop efg\nstop\n";
            const DeckRun r = run_deck(deck, "efg");
            const std::string label = c.name + symmetry;
            ASSERT_EQ(r.status, 0) << label << r.out;
            const std::vector<Reference>& ref = refs.at(c.name);
            const std::vector<std::string> block = expect_efg_eigenvalues(r.out, ref, 2e-5, label);
            if (*symmetry != '\0' || block.size() != ref.size())
                continue;
            for (const std::vector<int>& atoms : c.classes)
                for (const int a : atoms)
                    EXPECT_EQ(block[std::size_t(a - 1)].substr(10), block[std::size_t(atoms[0] - 1)].substr(10))
                        << label;
        }
}

// A <sym> file whose operations do not carry the atoms onto the images it
// names would hand an atom another atom's tensor: the card refuses it.
TEST(PropCard, FieldGradientsRefuseImagesTheOperationsDoNotGive)
{
    const DeckRun r = run_deck("geom=zam\no 0.0 0.0 0.117790\nh 0.0 0.755453 -0.471161\nh 0.0 -0.755453 -0.471161\n"
                               "\nbasi=6-31g*\nscf\nprop efg\nstop\n",
                               "badsym");
    ASSERT_EQ(r.status, 0) << r.out;
    std::string sym = zamtest::slurp(r.dir / "w.sym");
    const std::size_t table = sym.find("$equivalent_atoms_array:");
    ASSERT_NE(table, std::string::npos) << sym;
    // The second operation's row names the oxygen's image as a hydrogen.
    const std::size_t row = sym.find('\n', sym.find('\n', table) + 1) + 1;
    ASSERT_EQ(sym.substr(row, 4), "   1") << sym;
    sym.replace(row, 4, "   2");
    std::ofstream(r.dir / "w.sym") << sym;
    std::ofstream(r.dir / "w.inp") << "prop efg\nstop\n";
    zamtest::Launch l;
    l.args = {"w.inp"};
    l.cwd = r.dir;
    l.env["ZAM_SCRDIR"] = (r.dir / "scr").string();
    const zamtest::RunResult again = zamtest::run_zam(l);
    const std::string out = zamtest::slurp(r.dir / "w.out") + again.err;
    EXPECT_NE(again.status, 0) << out;
    EXPECT_NE(out.find("ZAM Fatal Error:"), std::string::npos) << out;
    EXPECT_NE(out.find("does not map the atom onto its image"), std::string::npos) << out;
}

// One electron in twenty even-tempered s functions: the integral value is
// the exact 1/pi, the delta-function value misses it by the cusp the
// Gaussians lack; charge and spin are the same density. LMax 0 leaves no L
// part.
TEST(PropCard, HydrogenAtomGivesOneOverPi)
{
    std::string basis = "for       h   \n";
    for (int k = 0; k < 20; ++k) {
        char field[32];
        std::snprintf(field, sizeof field, "%.9f", 0.01 * std::pow(2.5, k));
        std::string value(field);
        value = value.substr(0, 10);
        basis += "s         " + std::string(10 - value.size(), ' ') + value + "       1.0\n";
    }
    const std::string deck = "geom=zam mult=2 symm=0\nh 0.0 0.0 0.0\n\nbasi file=h20.bas\ngues=core\nscf thre=8\n";
    for (const char* lmax : {"", " lmax=0"}) {
        const DeckRun r = run_deck(deck + "prop spin prin=3" + lmax + "\nstop\n", "h", {{"h20.bas", basis}});
        ASSERT_EQ(r.status, 0) << r.out;
        const auto block = block_after(r.out, density_title, 3, 1);
        ASSERT_EQ(block.size(), 1u) << r.out;
        const std::vector<double> v = numbers_of(block[0], 2);
        ASSERT_EQ(v.size(), 4u);
        EXPECT_NEAR(v[1], 1.0 / std::numbers::pi, 1e-3);
        EXPECT_NEAR(v[0], 1.0 / std::numbers::pi, 2e-3);
        EXPECT_DOUBLE_EQ(v[0], v[2]);
        EXPECT_DOUBLE_EQ(v[1], v[3]);
        EXPECT_NE(r.out.find(" Radial Grid for atom:      1"), std::string::npos);
        EXPECT_NE(r.out.find(" RMin:     0.000000 RMax:     5.250000"), std::string::npos);
        EXPECT_NE(r.out.find(" Number of radial grid points:     37"), std::string::npos);
        if (std::string(lmax).empty())
            continue;
        for (const char* line : {" L part CHARGE integral is         0.0000000000",
                                 " L part SPIN integral is         0.0000000000"})
            EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    }
}

// The orbitals are the SCF's own (<job>.mos), not those of the file the
// guess was read from.
TEST(PropCard, ReadsTheJobOrbitalsNotTheGuessSource)
{
    const fs::path dir = zamtest::test_scratch_directory() / "guess";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto run = [&](const std::string& job, const std::string& deck) {
        std::ofstream(dir / (job + ".inp")) << deck;
        zamtest::Launch l;
        l.args = {job + ".inp"};
        l.cwd = dir;
        const zamtest::RunResult r = zamtest::run_zam(l);
        EXPECT_EQ(r.status, 0) << zamtest::slurp(dir / (job + ".out"));
        return block_after(zamtest::slurp(dir / (job + ".out")), density_title, 3, 2);
    };
    const std::string h2 = "geom=zam\nh 0 0 0\nh 0 0 0.74\n\nbasi=3-21g\n";
    run("a", "geom=zam\nh 0 0 0\nh 0 0 1.4\n\nbasi=3-21g\ngues=core\nscf\nstop\n");
    const auto from_guess_file = run("w", h2 + "gues=read file=a\nscf thre=8\nprop spin\nstop\n");
    const auto plain = run("p", h2 + "gues=core\nscf thre=8\nprop spin\nstop\n");
    ASSERT_EQ(plain.size(), 2u);
    ASSERT_EQ(from_guess_file.size(), 2u);
    EXPECT_EQ(from_guess_file[0], plain[0]);
    EXPECT_EQ(from_guess_file[1], plain[1]);
}

} // namespace
