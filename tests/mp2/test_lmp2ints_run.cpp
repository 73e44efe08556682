// The integral phase of the lmp2 card in whole runs: the half-transformed
// integral records against the dense sums over every integral of the SCF
// integral path (formed by the stand-in program, lmp2_standin_main.cpp), the
// two memory plans against each other, and the runs that must end in the
// fatal-error path without leaving a `.htr` file behind.
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <iostream>
#include <map>
#include <set>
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
const std::string water_nosym = "geom=zam symm=0\n"
                                "O 0.0 0.0 0.1173\n"
                                "H 0.0 0.7572 -0.4692\n"
                                "H 0.0 -0.7572 -0.4692\n\n"
                                "basi=6-31g*\n";
const std::string scf = "scf thre=9 loca=boys\n";

struct Job {
    fs::path dir;
    RunResult result;
    std::string report() const { return slurp(dir / "w.out"); }
    bool says(const std::string& text) const { return report().find(text) != std::string::npos; }
};

// The test's directory, emptied by its first call only.
const fs::path& base_directory()
{
    static std::map<std::string, fs::path> made;
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    if (!made.contains(test))
        made[test] = test_directory();
    return made[test];
}

Job run(const std::string& name, const std::string& deck, bool standin, bool dense = false)
{
    const fs::path dir = base_directory() / name;
    fs::create_directories(dir);
    spit(dir / "w.inp", deck);
    Launch launch;
    if (standin)
        launch.program = fs::path(ZAM_BIN_DIR) / "zam_lmp2_standin";
    launch.args = {"w.inp"};
    launch.cwd = dir;
    if (dense)
        launch.env["ZAM_LMP2_DENSE_REFERENCE"] = "1";
    return {dir, run_zam(launch)};
}

using Key = std::array<long, 4>; // mu, lambda, j, i

// The entries of <job>.htrdump (value in threshold units) or <job>.htrdense
// (value in hartree).
std::map<Key, double> entries(const fs::path& path, long* duplicates = nullptr)
{
    std::map<Key, double> found;
    std::istringstream in(slurp(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Key k{};
        double v = 0.0;
        words >> k[0] >> k[1] >> k[2] >> k[3] >> v;
        if (!found.emplace(k, v).second && duplicates != nullptr)
            ++*duplicates;
    }
    return found;
}

// One value of the dump of the stand-in's tables.
std::vector<double> table(const fs::path& path, const std::string& name)
{
    std::istringstream in(slurp(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key != name)
            continue;
        std::vector<double> values;
        for (double v = 0.0; words >> v;)
            values.push_back(v);
        return values;
    }
    return {};
}

// No file of the half-transformed or the bin family anywhere under the
// directory.
bool htr_left(const fs::path& dir)
{
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if ((entry.path().filename().string().find(".htr") != std::string::npos ||
             entry.path().filename().string().find(".bins") != std::string::npos) &&
            entry.path().extension() != ".htrdump" && entry.path().extension() != ".htrdense" &&
            entry.path().extension() != ".binsdump") {
            std::cerr << "left: " << entry.path() << '\n';
            return true;
        }
    return false;
}

// Every record entry is the dense (mu i|lam j) of the SCF-path integrals to
// 1e-7 hartree, for a strong pair, lam <= mu and j >= i when mu = lam; no
// entry is written twice; and every dense value above 1e-6 hartree of a
// shell pair the phase computed is there (all shell pairs without symmetry).
// With the core correlated, the core integrals pass 2^31 units of 1e-9
// (about 4.8 hartree) and are stored whole all the same.
TEST(Lmp2Integrals, RecordsEqualTheDenseHalfTransformation)
{
    struct Case {
        std::string name;
        std::string geometry;
        bool symmetric;
        std::string options;
    };
    for (const Case& c : {Case{"sym", water, true, ""}, Case{"nosym", water_nosym, false, ""},
                          Case{"nofr", water_nosym, false, " nofr"}}) {
        SCOPED_TRACE(c.name);
        const Job job =
            run(c.name, "mem=5\n" + c.geometry + scf + "lmp2 prin=2 thre=(9,9,9)" + c.options + "\nstop\n", true, true);
        ASSERT_EQ(job.result.status, 0) << job.result.err << job.report();
        const fs::path tables = job.dir / "w.lmp2";
        const double thresh = table(tables, "thresh").at(0);
        ASSERT_EQ(thresh, 1e-9);
        long duplicates = 0;
        const std::map<Key, double> htr = entries(job.dir / "w.htrdump", &duplicates);
        const std::map<Key, double> dense = entries(job.dir / "w.htrdense");
        EXPECT_EQ(duplicates, 0);
        ASSERT_FALSE(htr.empty());
        // Shell of every function, from the function counts of the shells.
        std::vector<long> shell_of{0};
        const std::vector<double> nfun = table(tables, "nfun");
        for (std::size_t s = 0; s < nfun.size(); ++s)
            for (long f = 0; f < std::lround(nfun[s]); ++f)
                shell_of.push_back(long(s + 1));
        std::map<std::pair<long, long>, bool> computed;
        for (const auto& [k, units] : htr) {
            const auto [mu, lam, j, i] = k;
            EXPECT_GE(mu, lam);
            if (mu == lam) {
                EXPECT_GE(j, i) << mu;
            }
            const auto d = dense.find(k);
            ASSERT_NE(d, dense.end()) << "not a strong pair: " << mu << ' ' << lam << ' ' << j << ' ' << i;
            EXPECT_NEAR(units * thresh, d->second, 1e-7) << mu << ' ' << lam << ' ' << j << ' ' << i;
            // Truncation toward zero: never above the value in magnitude.
            EXPECT_LE(std::abs(units) * thresh, std::abs(d->second) + 1e-7);
            computed[{shell_of[std::size_t(mu)], shell_of[std::size_t(lam)]}] = true;
        }
        long missing = 0, checked = 0;
        for (const auto& [k, v] : dense) {
            const auto [mu, lam, j, i] = k;
            if (mu == lam && j < i)
                continue;
            if (std::abs(v) <= 1e-6)
                continue;
            if (c.symmetric && !computed.contains({shell_of[std::size_t(mu)], shell_of[std::size_t(lam)]}))
                continue;
            ++checked;
            if (!htr.contains(k)) {
                ++missing;
                ADD_FAILURE() << "missing " << mu << ' ' << lam << ' ' << j << ' ' << i << " = " << v;
            }
        }
        EXPECT_EQ(missing, 0);
        EXPECT_GT(checked, 100);
        // The records hold 1365 entries each; the last one the rest. A value
        // of 2^31 units or more takes two.
        long wide = 0;
        for (const auto& [k, units] : htr)
            wide += std::abs(units) >= 2147483648.0 ? 1 : 0;
        EXPECT_EQ(wide > 0, !c.options.empty()) << wide;
        const long records = std::lround(table(tables, "htrrecords").at(0));
        if (wide == 0) {
            EXPECT_EQ(records, (long(htr.size()) + 1364) / 1365);
        } else {
            EXPECT_GE(records, (long(htr.size()) + wide + 1364) / 1365);
            EXPECT_LE(records, (long(htr.size()) + 2 * wide + 1364) / 1365);
        }
        // The report of the phase.
        const long s = long(nfun.size());
        for (const std::string& text : std::vector<std::string>{"record length:  16384 number of records per file:  131042", " BIG option used for integrals",
              " records written on  1  files", " shell pairs retained: ",
              "out of " + std::to_string(s * (s + 1) / 2), "Statistics from integral transformation",
              " Actual number of integrals:", " Number of transformed integrals:", " Startuptime:",
              " Total CPU and elaped time through halftransformation", "CPU times     Integrals:",
              "Elapsed times Integrals:", " Time Remzero: ", "stand-in phase2"})
            EXPECT_TRUE(job.says(text)) << text;
        // Symmetry leaves out shell pairs that are images of computed ones.
        const std::string out = job.report();
        const std::size_t at = out.find(" shell pairs retained: ");
        ASSERT_NE(at, std::string::npos);
        const long retained = std::stol(out.substr(at + 23));
        if (c.symmetric) {
            EXPECT_LT(retained, s * (s + 1) / 2);
        }
        EXPECT_EQ(long(computed.size()), retained);
    }
}

// The SMAL plan computes the shell pairs in full blocks with the other
// integral routine: the same entries within one unit, the report says so and
// its largest index and in-store counts stay 0.
TEST(Lmp2Integrals, SmallMemoryPlanAgreesWithTheDefault)
{
    const std::string deck = "mem=5\n" + water_nosym + scf + "lmp2 prin=2 thre=(9,9,9)";
    const Job big = run("big", deck + "\nstop\n", true);
    const Job small = run("small", deck + " smal\nstop\n", true);
    ASSERT_EQ(big.result.status, 0) << big.result.err << big.report();
    ASSERT_EQ(small.result.status, 0) << small.result.err << small.report();
    EXPECT_TRUE(small.says(" SMAL option for integral storage forced"));
    EXPECT_FALSE(small.says(" BIG option used for integrals"));
    EXPECT_TRUE(small.says(" max ind and instore values:  0 0 361"));
    const std::map<Key, double> a = entries(big.dir / "w.htrdump");
    const std::map<Key, double> b = entries(small.dir / "w.htrdump");
    ASSERT_FALSE(a.empty());
    long common = 0;
    for (const auto& [k, v] : a) {
        const auto other = b.find(k);
        if (other == b.end()) {
            // Only a value at the storage threshold may fall out on one side.
            EXPECT_LE(std::abs(v), 2.0) << k[0] << ' ' << k[1] << ' ' << k[2] << ' ' << k[3];
            continue;
        }
        ++common;
        EXPECT_LE(std::abs(v - other->second), 1.0) << k[0] << ' ' << k[1] << ' ' << k[2] << ' ' << k[3];
    }
    for (const auto& [k, v] : b)
        if (!a.contains(k)) {
            EXPECT_LE(std::abs(v), 2.0) << k[0] << ' ' << k[1] << ' ' << k[2] << ' ' << k[3];
        }
    EXPECT_GT(common, long(a.size()) - 10);
}

// The BIG plan places a shell pair's values straight into matrices over
// every function when its value stream holds them, and item by item when it
// does not. Two waters 6 bohr apart at a work array whose stream holds the
// largest pair's values but not the 36 matrices over every function of the
// oxygen d shells with themselves: those pairs go item by item, the others
// straight, and the records are those of the run where every pair goes
// straight, to the last bit.
TEST(Lmp2Integrals, BothPlacementsOfTheBigPlanWriteTheSameRecords)
{
    const std::string dimer = "geom=zam symm=0\n"
                              "O 0.0 0.0 0.1173\n"
                              "H 0.0 0.7572 -0.4692\n"
                              "H 0.0 -0.7572 -0.4692\n"
                              "O 0.0 0.0 6.1173\n"
                              "H 0.0 0.7572 5.5308\n"
                              "H 0.0 -0.7572 5.5308\n\n"
                              "basi=6-31g*\n";
    const std::string deck = dimer + scf + "lmp2 prin=2 thre=(9,9,9)\nstop\n";
    const Job roomy = run("roomy", "mem=5\n" + deck, true);
    const Job tight = run("tight", "mem=2110000\n" + deck, true);
    ASSERT_EQ(roomy.result.status, 0) << roomy.result.err << roomy.report();
    ASSERT_EQ(tight.result.status, 0) << tight.result.err << tight.report();
    const auto number_after = [](const Job& job, const std::string& text) {
        const std::string report = job.report();
        const std::size_t at = report.find(text);
        return at == std::string::npos ? -1L : std::stol(report.substr(at + text.size()));
    };
    // The premise: the stream holds every pair's values (second count) but
    // not 36 matrices of ncf x ncf (third count) words.
    std::istringstream counts(tight.report().substr(tight.report().find(" max ind and instore values: ") + 29));
    long largest_index = 0, largest_values = 0, square = 0;
    counts >> largest_index >> largest_values >> square;
    const long stream = number_after(tight, " memory available for integrals: ");
    EXPECT_EQ(square, 38L * 38L);
    EXPECT_GE(stream, largest_values);
    EXPECT_LT(stream, 36 * square);
    EXPECT_GT(number_after(roomy, " memory available for integrals: "), 36 * square);

    const std::string a = slurp(roomy.dir / "w.htrdump"), b = slurp(tight.dir / "w.htrdump");
    EXPECT_GT(entries(roomy.dir / "w.htrdump").size(), 1000u);
    EXPECT_TRUE(a == b) << "the records differ";
}

// The real program with the core correlated at 1e-9, whose core integrals
// of about 4.8 hartree pass 2^31 units (it stopped "integral too large"
// before they took two entries): it runs to its energy and leaves no
// half-transformed or bin file.
TEST(Lmp2Integrals, CoreIntegralsPast2To31UnitsRunAndLeaveNoFiles)
{
    const Job job = run("core", "mem=5\n" + water + scf + "lmp2 nofr thre=(9,9,9)\nstop\n", false);
    EXPECT_EQ(job.result.status, 0) << job.result.err << job.report();
    EXPECT_TRUE(job.says("        Total MP2 Energy         =")) << job.report();
    EXPECT_FALSE(job.says("integral too large"));
    // Print level 1: no statistics block.
    EXPECT_FALSE(job.says("Statistics from integral transformation"));
    EXPECT_FALSE(htr_left(job.dir));
    EXPECT_FALSE(htr_left(test_scratch_directory()));
}

// A work array of 2M words leaves the BIG plan no room for its buffer: the run
// takes the SMAL plan, says so on the terminal with the mem= value that lets
// BIG run, and that value does. The two plans form the integrals by
// different routes and truncate them to whole units of the threshold
// (5e-9), so their energies agree to a few of those units, not bit for bit.
TEST(Lmp2Integrals, ShortWorkArrayFallsBackToTheSmallPlan)
{
    const std::string butane_deck = slurp(fs::path(ZAM_TEST_DATA) / "pairs_butane.inp");
    const std::string butane = butane_deck.substr(0, butane_deck.find("scf"));
    const std::string label = "        MP2 correlation Energy   =";
    const auto correlation = [&](const Job& job) {
        const std::string report = job.report();
        const std::size_t at = report.rfind(label);
        return at == std::string::npos ? 0.0 : std::stod(report.substr(at + label.size()));
    };
    for (const auto& [name, molecule] : {std::pair{"water", water}, std::pair{"butane", butane}}) {
        SCOPED_TRACE(name);
        const std::string deck = molecule + scf + "lmp2\nstop\n";
        const Job fallback = run(std::string(name) + "_short", "mem=2\n" + deck, false);
        ASSERT_EQ(fallback.result.status, 0) << fallback.result.err << fallback.report();
        EXPECT_TRUE(fallback.says(" SMAL option for integral storage forced"));
        const std::size_t give = fallback.result.err.find("give mem=");
        ASSERT_NE(give, std::string::npos) << fallback.result.err;
        EXPECT_NE(fallback.result.err.find("the SMAL plan is used"), std::string::npos);
        const int megawords = std::stoi(fallback.result.err.substr(give + 9));

        const Job big = run(std::string(name) + "_big", "mem=" + std::to_string(megawords) + "\n" + deck, false);
        ASSERT_EQ(big.result.status, 0) << big.result.err;
        EXPECT_TRUE(big.says(" BIG option used for integrals")) << "mem=" << megawords;
        EXPECT_EQ(big.result.err.find("SMAL plan"), std::string::npos);
        EXPECT_LT(correlation(fallback), -0.1);
        EXPECT_NEAR(correlation(fallback), correlation(big), 3e-8);
        EXPECT_FALSE(htr_left(fallback.dir));
    }
}

// A work array that leaves the BIG plan a buffer too small for the largest
// shell pair (water cc-pVTZ at 2100000 words: the oxygen f shells) used to
// stop with "overflow" and no mem= to give. The stop now names one whose
// buffers hold every pair, counted before it stops, and that one runs the
// BIG plan to the energy of the SMAL plan at the short array.
TEST(Lmp2Integrals, BigPlanOverflowNamesAWorkArrayThatHoldsIt)
{
    const std::string label = "        MP2 correlation Energy   =";
    const auto correlation = [&](const Job& job) {
        const std::string report = job.report();
        const std::size_t at = report.rfind(label);
        return at == std::string::npos ? 0.0 : std::stod(report.substr(at + label.size()));
    };
    std::string molecule = water;
    molecule.replace(molecule.find("6-31g*"), 6, "cc-pvtz");
    const std::string deck = molecule + scf + "lmp2";
    const Job stopped = run("short", "mem=2100000\n" + deck + "\nstop\n", false);
    ASSERT_NE(stopped.result.status, 0);
    EXPECT_NE(stopped.result.err.find("overflow"), std::string::npos) << stopped.result.err;
    const std::size_t give = stopped.result.err.find("give mem=");
    ASSERT_NE(give, std::string::npos) << stopped.result.err;
    EXPECT_FALSE(htr_left(stopped.dir));
    const int megawords = std::stoi(stopped.result.err.substr(give + 9));
    const Job big = run("advised", "mem=" + std::to_string(megawords) + "\n" + deck + "\nstop\n", false);
    ASSERT_EQ(big.result.status, 0) << "mem=" << megawords << "\n" << big.result.err;
    EXPECT_TRUE(big.says(" BIG option used for integrals"));
    const Job small = run("small", "mem=2100000\n" + deck + " smal\nstop\n", false);
    ASSERT_EQ(small.result.status, 0) << small.result.err;
    EXPECT_LT(correlation(big), -0.1);
    EXPECT_NEAR(correlation(big), correlation(small), 3e-8);
}

// The bin sort: every bin holds exactly the `.htr` entries of its pair and
// the symmetry images of the entries of the pairs it stands for (the value
// with the image's sign; index word low half the function of the larger
// orbital, both orders for a diagonal pair with mu != lam); the orbital
// domains of the representatives are ascending and whole shells and hold
// the functions of the diagonal pairs' entries; every pair domain is exactly
// the functions of its pair's entries and images.
TEST(Lmp2BinSort, BinsHoldTheRecordsAndTheirImages)
{
    for (const auto& [name, geometry] : {std::pair{std::string("sym"), water}, std::pair{std::string("nosym"), water_nosym}}) {
        SCOPED_TRACE(name);
        const Job job = run(name, "mem=5\n" + geometry + scf + "lmp2 prin=3 thre=(9,9,9)\nstop\n", true);
        ASSERT_EQ(job.result.status, 0) << job.result.err << job.report();
        const fs::path t = job.dir / "w.lmp2";
        const auto ints = [&](const std::string& key) {
            std::vector<long> v;
            for (double x : table(t, key))
                v.push_back(std::lround(x));
            return v;
        };
        const long n = ints("ncf").at(0), m = ints("nval").at(0), nsym = ints("nsym").at(0);
        const std::vector<long> ro = ints("RO"), sfp = ints("SymFunPr"), sn = ints("SN"), pi = ints("PI"),
                                uq = ints("UQ"), odcol = ints("odcol"), ldom = ints("ldom"), nldom = ints("nldom"),
                                pdom = ints("pdom"), npdom = ints("npdom"), mol = ints("MOL"), nfun = ints("nfun");
        const auto strong = [&](long i, long j) { return sn.at(std::size_t(pi.at(std::size_t((j - 1) * m + i - 1)) - 1)); };
        // Expected bin entries from the records: (bin, value, low, high).
        std::multiset<std::array<long, 4>> expected;
        std::map<long, std::set<long>> pair_functions, orbital_functions;
        const auto add = [&](long mu, long lam, long i, long j, long v) {
            const long k = strong(i, j);
            ASSERT_GE(k, 1);
            if (i == j) {
                orbital_functions[i].insert(mu);
                orbital_functions[i].insert(lam);
            } else {
                pair_functions[odcol.at(std::size_t(k - 1))].insert({mu, lam});
            }
            const long b = uq.at(std::size_t(k - 1));
            if (b < 1)
                return;
            if (mu == lam || i > j)
                expected.insert({b, v, mu, lam});
            else if (i < j)
                expected.insert({b, v, lam, mu});
            else {
                expected.insert({b, v, mu, lam});
                expected.insert({b, v, lam, mu});
            }
        };
        for (const auto& [k, v] : entries(job.dir / "w.htrdump")) {
            const auto [mu, lam, j, i] = k;
            add(mu, lam, i, j, long(v));
            for (long s = 1; s <= nsym; ++s) {
                const long is = ro.at(std::size_t((s - 1) * m + i - 1)), js = ro.at(std::size_t((s - 1) * m + j - 1));
                const long mus = sfp.at(std::size_t((mu - 1) * 7 + s - 1)), lams = sfp.at(std::size_t((lam - 1) * 7 + s - 1));
                const long sign = ((is * mus >= 0) ? 1 : -1) * ((js * lams >= 0) ? 1 : -1);
                add(std::abs(mus), std::abs(lams), std::abs(is), std::abs(js), sign * long(v));
            }
        }
        std::multiset<std::array<long, 4>> found;
        std::istringstream in(slurp(job.dir / "w.binsdump"));
        for (std::array<long, 5> e{}; in >> e[0] >> e[1] >> e[2] >> e[3] >> e[4];)
            found.insert({e[0], e[1], e[2], e[3]});
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(found == expected) << found.size() << " entries in the bins, " << expected.size() << " expected";
        // Orbital domains of the representatives.
        std::vector<long> shell_of{0};
        for (std::size_t s = 0; s < nfun.size(); ++s)
            for (long f = 0; f < nfun[s]; ++f)
                shell_of.push_back(long(s + 1));
        for (long i = 1; i <= m; ++i) {
            if (mol.at(std::size_t(2 * (i - 1))) < 1)
                continue;
            const long size = nldom.at(std::size_t(i - 1));
            std::set<long> domain;
            for (long a = 0; a < size; ++a) {
                const long f = ldom.at(std::size_t((i - 1) * n + a));
                if (a > 0) {
                    EXPECT_GT(f, ldom.at(std::size_t((i - 1) * n + a - 1)));
                }
                domain.insert(f);
            }
            for (long f : orbital_functions[i])
                EXPECT_TRUE(domain.contains(f)) << i << ' ' << f;
            for (long f = 1; f <= n; ++f)
                if (domain.contains(f)) {
                    for (long g = 1; g <= n; ++g)
                        if (shell_of[std::size_t(g)] == shell_of[std::size_t(f)]) {
                            EXPECT_TRUE(domain.contains(g)) << i << ' ' << g;
                        }
                }
        }
        for (const auto& [c, functions] : pair_functions) {
            const long size = npdom.at(std::size_t(c - 1));
            std::vector<long> domain;
            for (long a = 0; a < size; ++a)
                domain.push_back(pdom.at(std::size_t((c - 1) * n + a)));
            EXPECT_EQ(domain, std::vector<long>(functions.begin(), functions.end())) << c;
        }
        for (const std::string text : {" Phase1 ", "A total of  1  files  opened for bins unit= 22",
                                       " Initial Total local dimension: ", " number of files needed for kij:  1 ",
                                       "Local domain for Valence Orbital no.: ", " Yoshimine BinSort="})
            EXPECT_TRUE(job.says(text)) << text;
    }
}

} // namespace
