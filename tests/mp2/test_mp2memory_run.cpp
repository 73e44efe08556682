// The canonical MP2 passes against a work array near the edge. The integral
// walk over the pair lists of a shell pair with f functions takes more than a
// million words, whatever function batch it fills; planned on a fixed
// reserve, the batch took the rest and the walk overflowed by an amount that
// grew with the array given, so each advised mem= value asked for the next.
// Here a stop names a value that runs the same deck to its end on the first
// retry, and an array the old plan overflowed runs in more passes.
#include "driver/memory_run_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <vector>
#include <string>

namespace {

using namespace zamtest;

double mp2_energy(const std::string& report)
{
    static const std::regex line(R"(Total MP2 energy\s+=\s+(-?[0-9]+\.[0-9]+))");
    std::smatch m;
    return std::regex_search(report, m, line) ? std::stod(m[1].str()) : 0.0;
}

TEST(Mp2Memory, AdvisedWorkArrayRunsOnTheFirstRetry)
{
    const fs::path base = test_directory();
    // 1000000 words cannot hold the walk of the largest shell pair above the
    // smallest batch (from 1100000 on the walk's blocks go in pieces that
    // fit); 1180000 hold one pass of every pair, which the fixed reserve
    // overflowed (it wanted 1193941).
    struct Case {
        const char* mem;
        bool runs;
    };
    const std::string cards = "basi=cc-pvtz\nscf loca=pipe\nmp2\n";
    // Every run that ends gives the same MP2 energy.
    double energy = 0.0;
    const auto same_energy = [&](const MemoryRun& run) {
        const double e = mp2_energy(run.report);
        ASSERT_NE(e, 0.0);
        if (energy != 0.0) {
            EXPECT_NEAR(e, energy, 1e-8);
        }
        energy = e;
    };
    for (const Case& c : {Case{"1000000", false}, Case{"1180000", true}}) {
        SCOPED_TRACE(c.mem);
        const MemoryRun first = run_formaldehyde(base, std::string("at") + c.mem, c.mem, cards);
        if (c.runs) {
            ASSERT_EQ(first.result.status, 0) << first.result.err;
            same_energy(first);
            continue;
        }
        ASSERT_NE(first.result.status, 0);
        const std::optional<std::string> advised = advised_mem(first.result.err);
        ASSERT_TRUE(advised) << first.result.err;
        const MemoryRun retry = run_formaldehyde(base, std::string("retry") + c.mem, *advised, cards);
        ASSERT_EQ(retry.result.status, 0) << "mem=" << *advised << "\n" << retry.result.err;
        same_energy(retry);
    }
}

// The job's $energy (ten decimals), 0 when there is none.
double control_energy(const fs::path& dir)
{
    static const std::regex line(R"(\$energy\s+(-?[0-9]+\.[0-9]+))");
    const std::string text = fs::exists(dir / "h.control") ? slurp(dir / "h.control") : std::string{};
    std::smatch m;
    return std::regex_search(text, m, line) ? std::stod(m[1].str()) : 0.0;
}

// Where the work array is tight each shell pair is measured by the one walk
// that computes it: the pair's whole batch lies at the far end of the room
// and is taken when the walk kept below it. At 2,000,000 words every pair
// of formaldehyde cc-pVTZ goes so; at 1500000 words the walk of one pair
// with f functions reaches into its batch, which is then redone in the
// passes the measured walk plans. psi4's energy either way
// (data/mp2_formaldehyde_psi4.py: -114.3071575840, frozen core).
TEST(Mp2Memory, PairsMeasuredByTheWalkThatComputesThem)
{
    const fs::path base = test_directory();
    for (const char* mem : {"2", "1500000"}) {
        SCOPED_TRACE(mem);
        const MemoryRun run = run_formaldehyde(base, std::string("tight") + mem, mem,
                                               "basi=cc-pvtz\nscf thre=9 loca=pipe\nmp2\n");
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_NEAR(control_energy(run.dir), -114.3071575840, 1e-8);
    }
}

// The deck after a mem= card (none for an empty mem), as job h in dir.
MemoryRun run_deck(const fs::path& dir, const std::string& mem, const std::string& deck)
{
    MemoryRun r;
    r.dir = dir;
    fs::create_directories(r.dir);
    spit(r.dir / "h.inp", (mem.empty() ? std::string{} : "mem=" + mem + "\n") + deck);
    Launch launch;
    launch.args = {"h.inp"};
    launch.cwd = r.dir;
    r.result = run_zam(launch);
    r.report = fs::exists(r.dir / "h.out") ? slurp(r.dir / "h.out") : std::string{};
    return r;
}

// Staggered ethane in cc-pVTZ with Pipek-Mezey orbitals: the deck of the
// ethane rows, up to its mp2 card.
constexpr const char* ethane_cc_pvtz = "geom=zam bohr\n"
                                       "C 0 0 1.45\n"
                                       "C 0 0 -1.45\n"
                                       "H 1.93 0 2.18\n"
                                       "H -0.965 1.671 2.18\n"
                                       "H -0.965 -1.671 2.18\n"
                                       "H -1.93 0 -2.18\n"
                                       "H 0.965 1.671 -2.18\n"
                                       "H 0.965 -1.671 -2.18\n\n"
                                       "basi=cc-pvtz\nscf loca=pipe\n";

// The pair-by-pair pass on a basis of 144 functions with f shells. Its
// integral walk once sized its blocks on whatever the work array left, so
// the room it asked for grew with the array it was given: 1100000 words
// advised mem=2, whose run advised mem=3, whose run advised mem=5. Each row
// is run as a chemist would: where the run stops for memory, the advised
// mem= must run the same deck to psi4's energy
// (data/mp2_ethane_psi4.py: frozen core; at the default SCF threshold the
// orbitals leave 1.6e-6 of it, `scf thre=9` 1e-8 at twice the time), and
// both rows give the same energy. 1200000 words are just enough for
// the pair-by-pair pass (its plan names its passes); from about 1300000 on
// the half-transformed pairs fit and each quartet is computed once.
TEST(Mp2Memory, EthaneAdviceRunsThePairPass)
{
    const fs::path base = test_directory();
    const std::string deck = std::string(ethane_cc_pvtz) + "mp2\n";
    constexpr double psi4_mp2 = -79.6297560941;
    const auto run = [&](const std::string& name, const std::string& mem) { return run_deck(base / name, mem, deck); };
    struct Case {
        const char* mem;
        bool runs;
    };
    double energy = 0.0;
    for (const Case& c : {Case{"1100000", false}, Case{"1200000", true}}) {
        SCOPED_TRACE(c.mem);
        MemoryRun done = run(std::string("ethane") + c.mem, c.mem);
        if (c.runs) {
            EXPECT_NE(done.report.find("will be done in"), std::string::npos) << done.report;
        } else {
            ASSERT_NE(done.result.status, 0);
            const std::optional<std::string> advised = advised_mem(done.result.err);
            ASSERT_TRUE(advised) << done.result.err;
            done = run(std::string("ethane_retry") + c.mem, *advised);
            SCOPED_TRACE("mem=" + *advised);
        }
        ASSERT_EQ(done.result.status, 0) << done.result.err;
        const double e = control_energy(done.dir);
        EXPECT_NEAR(e, psi4_mp2, 3e-6);
        if (energy != 0.0) {
            EXPECT_NEAR(e, energy, 1e-9);
        }
        energy = e;
    }
}

// The BIG plan (`mp2 big`) takes nine parts of the free work array beside
// 6 ncf^2 and two million words for the item records, values and exchange
// matrices of a whole shell pair. Ethane cc-pVTZ at 2000000 words leaves
// nothing for them, at 2600000 the carbon f shells overflow them: both used
// to stop naming no mem=. Each now names a work array that holds the
// largest pair, and that array runs to psi4's energy (as in
// EthaneAdviceRunsThePairPass).
TEST(Mp2Memory, BigPlanStopNamesAWorkArrayThatHoldsIt)
{
    const fs::path base = test_directory();
    const std::string deck = std::string(ethane_cc_pvtz) + "mp2 big\n";
    constexpr double psi4_mp2 = -79.6297560941;
    struct Case {
        const char* mem;
        const char* stop;
    };
    std::optional<std::string> retried;
    for (const Case& c : {Case{"2000000", "too little memory for the big option"}, Case{"2600000", "overflow"}}) {
        SCOPED_TRACE(c.mem);
        const MemoryRun first = run_deck(base / (std::string("big") + c.mem), c.mem, deck);
        ASSERT_NE(first.result.status, 0);
        EXPECT_NE(first.result.err.find(c.stop), std::string::npos) << first.result.err;
        const std::optional<std::string> advised = advised_mem(first.result.err);
        ASSERT_TRUE(advised) << first.result.err;
        if (advised == retried)
            continue;
        const MemoryRun retry = run_deck(base / (std::string("big_retry") + c.mem), *advised, deck);
        ASSERT_EQ(retry.result.status, 0) << "mem=" << *advised << "\n" << retry.result.err;
        EXPECT_NE(retry.report.find("BIG option used for integrals"), std::string::npos);
        EXPECT_NEAR(control_energy(retry.dir), psi4_mp2, 3e-6);
        retried = advised;
    }
}

// The bin sort after the integral pass plans on the words the pass leaves
// as it found them. Benzene 6-31G has only s and p shells, so at 1028000
// words one pass over every shell pair fits and the sort does not: the run
// used to do the whole pass and then stop with no mem= to give. Now it stops
// before the pass, and the mem= it names runs to psi4's energy
// (data/mp2_benzene_631g_psi4.py: frozen core; the default thresholds of
// the SCF and of the MP2 integrals leave some 5e-7 of it).
// Benzene (bohr) in 6-31G, after the given scf card.
std::string benzene_deck(const std::string& scf)
{
    return "geom=zam bohr\n"
           "C 0 2.6365 0\nC 2.2833 1.31825 0\nC 2.2833 -1.31825 0\n"
           "C 0 -2.6365 0\nC -2.2833 -1.31825 0\nC -2.2833 1.31825 0\n"
           "H 0 4.6900 0\nH 4.0617 2.3450 0\nH 4.0617 -2.3450 0\n"
           "H 0 -4.6900 0\nH -4.0617 -2.3450 0\nH -4.0617 2.3450 0\n\n"
           "basi=6-31g\n" +
           scf + "\nmp2\n";
}

// psi4's MP2 energy of benzene 6-31G, frozen core (data/mp2_benzene_631g_psi4.py).
constexpr double benzene_psi4_mp2 = -231.1389771452;

TEST(Mp2Memory, BinSortStopsBeforeThePass)
{
    const fs::path base = test_directory();
    const std::string deck = benzene_deck("scf loca=pipe");
    const auto run = [&](const std::string& name, const std::string& mem) { return run_deck(base / name, mem, deck); };
    const MemoryRun first = run("benzene_short", "1028000");
    ASSERT_NE(first.result.status, 0);
    EXPECT_NE(first.result.err.find("memory available for bins"), std::string::npos) << first.result.err;
    EXPECT_EQ(first.report.find("Total number of records written"), std::string::npos);
    const std::optional<std::string> advised = advised_mem(first.result.err);
    ASSERT_TRUE(advised) << first.result.err;
    const MemoryRun retry = run("benzene_retry", *advised);
    ASSERT_EQ(retry.result.status, 0) << "mem=" << *advised << "\n" << retry.result.err;
    EXPECT_NEAR(control_energy(retry.dir), benzene_psi4_mp2, 1e-6);
}

// The energy does not hang on the work array. The SCF leaves the orbitals
// of benzene off its symmetry by about its threshold, so that the image of
// a computed element differs a little from the element it lands on, and
// the pass-by-pass plan orders the records of a shell pair by its passes:
// where images overwrote computed elements and the last image of several
// stood, 1036000, 1050000 and 1100000 words (four passes, two and one over
// each of the 12 largest shell pairs) gave energies 1.5e-7 apart at the
// default SCF threshold and 7e-9 apart at `scf thre=9`. At the default
// threshold the SCF leaves some 5e-7 of psi4's energy, at `thre=9` some
// 4e-9.
TEST(Mp2Memory, BenzeneEnergyDoesNotDependOnTheWorkArray)
{
    const fs::path base = test_directory();
    struct Case {
        const char* scf;
        std::vector<const char*> mems;
        double psi4_within;
    };
    const std::vector<Case> cases = {{"scf loca=pipe", {"1036000", "1050000", "1100000"}, 1e-6},
                                     {"scf thre=9 loca=pipe", {"1036000", "1100000", ""}, 1e-8}};
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(cases[c].scf);
        double energy = 0.0;
        for (const char* mem : cases[c].mems) {
            SCOPED_TRACE(mem);
            const std::string name = "benzene" + std::to_string(c) + "_" + (mem[0] != 0 ? mem : "default");
            const std::string deck = benzene_deck(cases[c].scf);
            const MemoryRun run = run_deck(base / name, mem, deck);
            ASSERT_EQ(run.result.status, 0) << run.result.err;
            const double e = control_energy(run.dir);
            EXPECT_NEAR(e, benzene_psi4_mp2, cases[c].psi4_within);
            if (energy != 0.0) {
                EXPECT_NEAR(e, energy, 1e-9);
            }
            energy = e;
        }
    }
}

} // namespace
