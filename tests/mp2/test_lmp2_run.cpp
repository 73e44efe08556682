// The lmp2 card in whole runs. The real program reads the card, checks the
// SCF it follows, sets up the correlated orbitals, their symmetry and the
// pair tables, computes and half-transforms the integrals, and stops at the
// first phase it does not have; the program with a stand-in for the later
// phases (lmp2_standin_main.cpp) runs the card to its end and writes the
// set-up's tables to <job>.lmp2.
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

const std::string water = "geom=zam\n"
                          "O 0.0 0.0 0.1173\n"
                          "H 0.0 0.7572 -0.4692\n"
                          "H 0.0 -0.7572 -0.4692\n\n"
                          "basi=6-31g*\n";
const std::string water_scf = water + "scf thre=9 loca=boys\n";

struct Job {
    fs::path dir;
    RunResult result;
    std::string report() const { return slurp(dir / "w.out"); }
    bool says(const std::string& text) const { return report().find(text) != std::string::npos; }
};

Job run(const std::string& deck, bool standin = true, const std::string& subdir = "")
{
    fs::path dir = test_directory();
    if (!subdir.empty()) {
        dir /= subdir;
        fs::create_directories(dir);
    }
    // The integral phase's default memory plan needs more than the default
    // work array.
    spit(dir / "w.inp", "mem=5\n" + deck);
    Launch launch;
    if (standin)
        launch.program = fs::path(ZAM_BIN_DIR) / "zam_lmp2_standin";
    launch.args = {"w.inp"};
    launch.cwd = dir;
    return {dir, run_zam(launch)};
}

// The tables of <job>.lmp2: one a line, its name then its values.
struct Dump {
    std::map<std::string, std::vector<double>> tables;
    explicit Dump(const fs::path& path)
    {
        std::istringstream in(slurp(path));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string name;
            words >> name;
            std::vector<double> values;
            for (double v = 0.0; words >> v;)
                values.push_back(v);
            tables[name] = values;
        }
    }
    const std::vector<double>& operator[](const std::string& name) const { return tables.at(name); }
    long n(const std::string& name) const { return std::lround(tables.at(name).at(0)); }
};

// The reference of lmp2_pairs_reference.py: one list of numbers per key.
std::map<std::string, std::vector<double>> reference(const std::string& deck)
{
    std::map<std::string, std::vector<double>> ref;
    std::istringstream in(slurp(fs::path(ZAM_TEST_DATA) / (deck + ".ref")));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string name;
        words >> name;
        for (double v = 0.0; words >> v;)
            ref[name].push_back(v);
    }
    return ref;
}

// The card's set-up on water: the report lines with the counts of the
// correlated range each option gives.
TEST(Lmp2Run, WaterSetUpReportsItsCounts)
{
    struct Case {
        std::string options;
        std::string correlated;
    };
    for (const Case& c : {Case{"prin=2", "4"}, Case{"prin=2 nofr", "5"}, Case{"prin=2 orbs=(3,4)", "2"}}) {
        SCOPED_TRACE(c.options);
        const Job job = run(water_scf + "lmp2 " + c.options + "\nstop\n", true, "x" + std::to_string(c.options.size()));
        ASSERT_EQ(job.result.status, 0) << job.result.err << job.report();
        const std::string out = job.report();
        EXPECT_NE(out.find("Number of contracted basis functions:  19"), std::string::npos);
        EXPECT_NE(out.find("Number of correlated orbitals:         " + c.correlated + "\n"), std::string::npos);
        for (const char* text : {"            The Local MP2 Module  ", "+++++++++++++ JOB PARAMETERS ++++++++++++++++++++",
                                 " symmetry setup ", " sorting ", " Plist: ", " frac= ", " There are no weak pairs in this system",
                                 " weak-option turnd off", "max MO coefficient: ", "stand-in phase2"})
            EXPECT_NE(out.find(text), std::string::npos) << text;
        const long m = std::stol(c.correlated);
        EXPECT_NE(out.find("Total number of pairs    :  " + std::to_string(m * (m + 1) / 2) + "\n"), std::string::npos);
        const Dump dump(job.dir / "w.lmp2");
        EXPECT_EQ(dump.n("nstrong") + dump.n("nweak") + dump.n("nneglected"), m * (m + 1) / 2);
        EXPECT_EQ(dump.n("nweak"), 0);
        EXPECT_EQ(dump.n("weak"), 0);
    }
}

// The symmetry tables of water (C2v), the water dimer (C2v, with weak pairs)
// and anti n-butane (C2h): every class has its largest member as the
// representative, the multiplicities add up to the listed pairs, the images
// are what the orbital images make of the representative, and the orbital
// list covers every orbital once.
TEST(Lmp2Run, SymmetryTablesOfSymmetricMolecules)
{
    const std::string dimer = slurp(fs::path(ZAM_TEST_DATA) / "pairs_water_dimer.inp");
    const std::string butane = slurp(fs::path(ZAM_TEST_DATA) / "pairs_butane.inp");
    struct Case {
        std::string name;
        std::string deck;
        long nsym;
    };
    for (const Case& c : {Case{"water", water_scf + "lmp2\nstop\n", 3}, Case{"dimer", dimer, 3},
                          Case{"butane", butane, 3}}) {
        SCOPED_TRACE(c.name);
        const Job job = run(c.deck, true, c.name);
        ASSERT_EQ(job.result.status, 0) << job.result.err << job.report();
        EXPECT_FALSE(job.says("SYMMETRY TURNED OFF"));
        const Dump d(job.dir / "w.lmp2");
        const long m = d.n("nval"), nsym = d.n("nsym"), nlisted = d.n("nlisted"), nstrong = d.n("nstrong");
        ASSERT_EQ(nsym, c.nsym);
        const auto ro = [&](long i, long op) { return std::lround(d["RO"].at(std::size_t((op - 1) * m + i - 1))); };
        const auto pi = [&](long i, long j) { return std::lround(d["PI"].at(std::size_t((j - 1) * m + i - 1))); };
        const auto sn = [&](long i, long j) { return std::lround(d["SN"].at(std::size_t(pi(i, j) - 1))); };
        const auto w = [&](long i, long j) { return std::lround(d["W"].at(std::size_t((j - 1) * m + i - 1))); };
        // Pair number of (i, j) among the listed pairs.
        const auto number = [&](long i, long j) { return sn(i, j) > 0 ? sn(i, j) : nstrong + w(i, j); };
        long multiplicities = 0;
        // Slots of the representatives by sweep order: diagonal, then
        // off-diagonal strong, then weak pairs.
        std::map<std::pair<int, long>, long> slot_of;
        for (long k = 1; k <= nlisted; ++k) {
            const long i = std::lround(d["ILIST"].at(std::size_t(k - 1)));
            const long j = std::lround(d["JLIST"].at(std::size_t(k - 1)));
            ASSERT_EQ(number(i, j), k);
            const long first = std::lround(d["PS"].at(std::size_t(2 * k - 2)));
            const long second = std::lround(d["PS"].at(std::size_t(2 * k - 1)));
            const long slot = std::lround(d["UQ"].at(std::size_t(k - 1)));
            if (first > 0) {
                multiplicities += first;
                slot_of[{i == j ? 0 : k <= nstrong ? 1 : 2, k}] = slot;
                // No image of a representative has a larger number.
                for (long op = 1; op <= nsym; ++op)
                    EXPECT_LE(number(std::abs(ro(i, op)), std::abs(ro(j, op))), k);
            } else {
                EXPECT_EQ(slot, 0);
                const long rep = -first;
                EXPECT_GT(rep, k);
                const long ri = std::lround(d["ILIST"].at(std::size_t(rep - 1)));
                const long rj = std::lround(d["JLIST"].at(std::size_t(rep - 1)));
                EXPECT_EQ(number(std::abs(ro(ri, second)), std::abs(ro(rj, second))), k);
            }
        }
        EXPECT_EQ(multiplicities, nlisted);
        long expected_slot = 0;
        for (const auto& [order, slot] : slot_of)
            EXPECT_EQ(slot, ++expected_slot);
        EXPECT_EQ(expected_slot, d.n("nuniq"));
        long unique_orbitals = 0;
        for (long f = 1; f <= m; ++f) {
            const long first = std::lround(d["MOL"].at(std::size_t(2 * f - 2)));
            if (first > 0) {
                EXPECT_EQ(first, ++unique_orbitals);
                continue;
            }
            EXPECT_GT(-first, f);
            const long op = std::lround(d["MOL"].at(std::size_t(2 * f - 1)));
            EXPECT_EQ(std::abs(ro(-first, op)), f);
        }
        EXPECT_GE(unique_orbitals, 1);
        EXPECT_LT(unique_orbitals, m);
        if (c.name == "dimer") {
            EXPECT_GT(d.n("nweak"), 0);
            EXPECT_EQ(d.n("weak"), 1);
            EXPECT_EQ(nlisted, nstrong + d.n("nweak"));
        }
    }
}

// Pair classes and the pair records against the Python evaluation of the
// estimate from the same SCF's centroid records (lmp2_pairs_reference.py).
TEST(Lmp2Run, PairClassesMatchTheReference)
{
    for (const std::string deck : {"pairs_water_dimer", "pairs_butane"}) {
        SCOPED_TRACE(deck);
        const Job job = run(slurp(fs::path(ZAM_TEST_DATA) / (deck + ".inp")), true, deck);
        ASSERT_EQ(job.result.status, 0) << job.result.err << job.report();
        const Dump d(job.dir / "w.lmp2");
        const auto ref = reference(deck);
        const long nbefore = d.n("nbefore"), m = d.n("nval");
        ASSERT_EQ(std::size_t(m), ref.at("x").size());
        // Orbitals of equal energy may come out of the localisation in
        // either order: each orbital of the run (the module's orbital i is
        // the SCF's nbefore + order(i)) is matched to the reference orbital
        // of its centroid and spread.
        std::vector<long> to_ref(std::size_t(m), 0);
        const std::array<std::pair<const char*, const char*>, 4> records{
            {{"x", "rec_xcor_loc"}, {"y", "rec_ycor_loc"}, {"z", "rec_zcor_loc"}, {"rr", "rec_rr_loc"}}};
        for (long i = 0; i < m; ++i) {
            long matches = 0;
            const std::size_t scf = std::size_t(nbefore + long(d["order"].at(std::size_t(i))));
            for (long a = 0; a < m; ++a) {
                bool same = true;
                for (const auto& [key, record] : records)
                    same = same && std::abs(d[record].at(scf) - ref.at(key)[std::size_t(a)]) < 1e-6;
                if (same) {
                    to_ref[std::size_t(i)] = a + 1;
                    ++matches;
                }
            }
            ASSERT_EQ(matches, 1) << "orbital " << i + 1;
        }
        const auto packed = [](long i, long j) { return std::size_t(std::max(i, j) * (std::max(i, j) - 1) / 2 + std::min(i, j) - 1); };
        const auto kind = [](double type) { return type < 0 ? -1 : type == 0 ? 0 : 1; };
        for (long i = 1; i <= m; ++i)
            for (long j = 1; j < i; ++j) {
                const long a = to_ref[std::size_t(i - 1)], b = to_ref[std::size_t(j - 1)];
                const std::size_t p = packed(i, j), q = packed(a, b);
                EXPECT_EQ(kind(d["SN"].at(p)), kind(ref.at("class").at(q))) << i << " " << j;
                EXPECT_NEAR(d["rec_Rijinv"].at(p), ref.at("Rijinv").at(q), 1e-6);
                const double direction = a > b ? 1.0 : -1.0;
                for (const char* name : {"Rijx", "Rijy", "Rijz"})
                    EXPECT_NEAR(d[std::string("rec_") + name].at(p), direction * ref.at(name).at(q), 1e-6) << name;
            }
        EXPECT_NEAR(d["eleft"].at(0), ref.at("eleft").at(0), 1e-9);
    }
}

// Without an image for an orbital the module turns its symmetry off and
// runs on; the symmetry of the job is untouched: the next SCF has the same
// point group (orbital symmetry labels) and energy, and finds the named
// matrices of the module gone with its storage.
TEST(Lmp2Run, OrbitalsWithoutImageTurnSymmetryOffForTheModuleOnly)
{
    const Job job = run(water_scf + "lmp2 eqor=0\nscf thre=9\nstop\n");
    ASSERT_EQ(job.result.status, 0) << job.result.err << job.report();
    const std::string out = job.report();
    for (const char* text : {" orbital no  1  operation  1  has no relative", "There are orbitals without symmetry equivalent ",
                             "Try rerunning with EQOR=N where N <8 eg 6 or 5", "Rather than stopping we will turn symmetry off",
                             "********WARNING   SYMMETRY TURNED OFF***********", "stand-in phase2"})
        EXPECT_NE(out.find(text), std::string::npos) << text;
    const Dump d(job.dir / "w.lmp2");
    EXPECT_EQ(d.n("nsym"), 0);
    EXPECT_EQ(d.n("nuniq"), d.n("nlisted"));
    EXPECT_EQ(d["frac"].at(0), 1.0);
    const std::vector<std::string> lines = lines_of(out);
    std::vector<double> energies;
    std::vector<std::string> labels;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (lines[k].starts_with(" Total Energy ="))
            energies.push_back(std::stod(lines[k].substr(lines[k].find('=') + 1)));
        if (lines[k] == "  Alpha spin")
            labels.push_back(lines.at(k + 3));
    }
    ASSERT_EQ(energies.size(), 2u);
    EXPECT_NEAR(energies[0], energies[1], 1e-9);
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_NE(labels[0].find("A1           A1           B2"), std::string::npos) << labels[0];
    EXPECT_EQ(labels[0], labels[1]);
}

// With symmetry and no strong pair besides the diagonal ones (two helium
// atoms 6 A apart, images of each other), the share of symmetry-unique
// non-diagonal pairs is 1, not 0/0.
TEST(Lmp2Run, OnlyDiagonalStrongPairsWithSymmetry)
{
    const Job job = run("geom=zam\nHe 0.0 0.0 0.0\nHe 0.0 0.0 6.0\n\nbasi=6-31g*\nscf thre=9 loca=boys\nlmp2\nstop\n");
    ASSERT_EQ(job.result.status, 0) << job.result.err << job.report();
    const Dump d(job.dir / "w.lmp2");
    EXPECT_GE(d.n("nsym"), 1);
    EXPECT_EQ(d.n("nnd"), 0);
    EXPECT_EQ(d.n("nstrong"), 2);
    EXPECT_EQ(d.n("nuniq"), 1);
    EXPECT_EQ(d["frac"].at(0), 1.0);
    EXPECT_TRUE(job.says(" frac=  1.0000000000000000E+000\n"));
}

// The screening matrix against a dense evaluation of its formula from the
// correlated orbitals and the strong pairs, and the index tables against
// brute-force loops over the not-strong mask, for water and the dimer.
TEST(Lmp2Run, ScreeningMatrixAndIndexTables)
{
    const std::string dimer = slurp(fs::path(ZAM_TEST_DATA) / "pairs_water_dimer.inp");
    for (const auto& [name, deck] : {std::pair{std::string("water"), water_scf + "lmp2 prin=2\nstop\n"},
                                     std::pair{std::string("dimer"), dimer}}) {
        SCOPED_TRACE(name);
        const Job job = run(deck, true, name);
        ASSERT_EQ(job.result.status, 0) << job.result.err << job.report();
        const Dump d(job.dir / "w.lmp2");
        const long n = d.n("ncf"), m = d.n("nval"), ntab = d.n("ntab");
        const auto& c = d["occu"];
        const auto strong = [&](long i, long j) { return d["NS"].at(std::size_t((j - 1) * m + i - 1)) == 0; };
        // Function numbers of every shell.
        std::vector<long> shell_of;
        for (std::size_t shell = 0; shell < d["nfun"].size(); ++shell)
            for (long f = 0; f < std::lround(d["nfun"][shell]); ++f)
                shell_of.push_back(long(shell));
        ASSERT_EQ(long(shell_of.size()), n);
        const long ns = long(d["nfun"].size());
        std::vector<double> dense(std::size_t(ns * ns), 0.0);
        for (long mu = 0; mu < n; ++mu)
            for (long nu = 0; nu < n; ++nu)
                for (long i = 1; i <= m; ++i)
                    for (long j = 1; j <= m; ++j)
                        if (strong(i, j)) {
                            double& v = dense[std::size_t(shell_of[std::size_t(nu)] * ns + shell_of[std::size_t(mu)])];
                            v = std::max(v, std::abs(c[std::size_t((i - 1) * n + mu)] * c[std::size_t((j - 1) * n + nu)]));
                        }
        double dmax = 0.0;
        for (std::size_t k = 0; k < dense.size(); ++k) {
            const double capped = std::min(dense[k], 1.0);
            dmax = std::max(dmax, capped);
            EXPECT_NEAR(d["dsmx"].at(k), capped * capped, 1e-12) << k;
        }
        EXPECT_NEAR(d["dmax"].at(0), dmax, 1e-12);
        EXPECT_LE(d["dmax"].at(0), 1.0);
        // istab1: for orbital i and function nu, the strong partners of i in
        // the order of column nu of istab.
        ASSERT_EQ(long(d["istab1"].size()), ntab * m * n);
        for (long nu = 1; nu <= n; ++nu)
            for (long i = 1; i <= m; ++i) {
                std::vector<long> partners;
                for (long r = 1; r <= m; ++r) {
                    const long j = std::lround(d["istab"].at(std::size_t((nu - 1) * m + r - 1)));
                    if (strong(j, i))
                        partners.push_back(j);
                }
                const std::size_t base = std::size_t(((nu - 1) * m + i - 1) * ntab);
                ASSERT_EQ(std::lround(d["istab1"].at(base)), long(partners.size()));
                for (std::size_t k = 0; k < partners.size(); ++k)
                    EXPECT_EQ(std::lround(d["istab1"].at(base + 1 + k)), partners[k]);
            }
        // Partner lists: the strong partners in increasing order.
        for (long i = 1; i <= m; ++i) {
            std::vector<long> partners;
            for (long j = 1; j <= m; ++j)
                if (strong(i, j))
                    partners.push_back(j);
            const std::size_t base = std::size_t((i - 1) * ntab);
            ASSERT_EQ(std::lround(d["partners"].at(base)), long(partners.size()) + 1);
            for (std::size_t k = 0; k < partners.size(); ++k)
                EXPECT_EQ(std::lround(d["partners"].at(base + 1 + k)), partners[k]);
        }
        if (name == "water") {
            const std::string out = job.report();
            for (const char* text : {" max screening dens: ", " SYM2 ", " mktab ", " time for generating tables: ",
                                     " Average jmax-value in inner loop: "})
                EXPECT_NE(out.find(text), std::string::npos) << text;
            const auto value_after = [&](const std::string& label) {
                const std::size_t at = out.find(label);
                return at == std::string::npos ? -1.0 : std::stod(out.substr(at + label.size()));
            };
            EXPECT_EQ(value_after(" thresh=thres1= "), value_after("    original integ.thres.="));
            EXPECT_EQ(value_after(" thresh=thres1= "), 5e-9);
        }
    }
}

// Refusals of the real program: the run ends with the fatal report and a
// non-zero status, and the job files of the SCF stay as they were.
TEST(Lmp2Run, RefusalsLeaveTheJobFilesIntact)
{
    struct Case {
        std::string name;
        std::string deck;
        std::string message;
    };
    const std::vector<Case> cases{
        {"dual", water_scf + "lmp2 dual\nstop\n", "The Local MP2 module is NOT ready for dual basis set yet"},
        {"keyword", water_scf + "lmp2 foo\nstop\n", "wrong keyword= foo"},
        {"dft", water + "scf dft=b3lyp loca=boys\nlmp2\nstop\n", "MP2 Requested But Current Wavefun. is NOT RHF or MP2 !"},
        {"stale", water_scf + "scf thre=9\nlmp2\nstop\n", "Please use localized orbitals in SCF for screening"},
        {"unlocalised", water + "scf\nlmp2\nstop\n", "Please use localized orbitals in SCF for screening"},
        {"orbs_low", water_scf + "lmp2 orbs=(0,2)\nstop\n", "lmp2 option orbs"},
        {"orbs_high", water_scf + "lmp2 orbs=(3,6)\nstop\n", "lmp2 option orbs"},
        {"orbs_reversed", water_scf + "lmp2 orbs=(4,3)\nstop\n", "lmp2 option orbs"},
        {"thre_zero", water_scf + "lmp2 thre=0\nstop\n", "lmp2 option thre"},
        {"thre_negative", water_scf + "lmp2 thre=-3\nstop\n", "lmp2 option thre"},
        {"relb_negative", water_scf + "lmp2 relb=(1,-1)\n\nstop\n", "lmp2 option relb"},
        {"relb_large", water_scf + "lmp2 relb=(1,20)\n1 2\nstop\n", "lmp2 option relb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Job job = run(c.deck, false, c.name);
        EXPECT_NE(job.result.status, 0);
        const std::string out = job.report();
        EXPECT_NE(out.find("ZAM Fatal Error:"), std::string::npos) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.message << "\n" << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
        const std::string control = slurp(job.dir / "w.control");
        EXPECT_NE(control.find("$energy"), std::string::npos);
        EXPECT_NE(control.find("$end"), std::string::npos);
        EXPECT_FALSE(slurp(job.dir / "w.mos").empty());
    }
}

} // namespace
