// The lmp2 card run to its end by the real program: the report of the
// iterations and results, the files it leaves (none of its scratch files),
// and the canonical limit: with full domains, every pair strong and a tight
// criterion the local MP2 correlation energy is the canonical MP2 energy of
// the mp2 card on the same SCF, with symmetry and without, amplitudes in
// core or on disk, either form of the coupling, square or reduced pair bases,
// projected or unprojected formalism. With the standard domains the local
// energy recovers the canonical one of psi4 (all electrons) to within the
// domain error.
#include "driver/zam_process.hpp"
#include "driver/scf_reference.hpp"
#include "mp2/mp2_psi4_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

const std::string water_w = "geom=zam\n"
                            "O 0.0 0.0 0.1173\n"
                            "H 0.0 0.7572 -0.4692\n"
                            "H 0.0 -0.7572 -0.4692\n\n";
const std::string hooh = "geom=zam\n"
                         "o    0.000000    0.734000   -0.053000\n"
                         "o    0.000000   -0.734000   -0.053000\n"
                         "h    0.839000    0.880000    0.422000\n"
                         "h   -0.839000   -0.880000    0.422000\n\n";
const std::string scf = "basi=6-31g*\nscf thre=9 loca=boys\n";

// The geometry block of a deck in the data folder (everything before its
// basis card).
std::string data_geometry(const char* deck)
{
    const std::string text = slurp(fs::path(ZAM_TEST_DATA) / deck);
    return text.substr(0, text.find("basi="));
}

struct Job {
    fs::path dir;
    RunResult result;
    std::string report() const { return slurp(dir / "w.out"); }
};

Job run(const std::string& name, const std::string& deck)
{
    const fs::path dir = test_directory() / name;
    fs::create_directories(dir);
    // The integral phase's default memory plan needs more than the default
    // work array.
    spit(dir / "w.inp", "mem=5\n" + deck);
    Launch launch;
    launch.args = {"w.inp"};
    launch.cwd = dir;
    return {dir, run_zam(launch)};
}

std::vector<double> values_after(const std::string& text, const std::string& label)
{
    std::vector<double> found;
    for (const std::string& line : lines_of(text)) {
        const std::size_t at = line.find(label);
        if (at != std::string::npos)
            found.push_back(std::stod(line.substr(at + label.size())));
    }
    return found;
}

// Scratch files of the module left anywhere below the directory.
std::vector<std::string> scratch_left(const fs::path& dir)
{
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        for (const char* family : {".htr", ".bins", ".kij", ".orb", ".Tlm"})
            if (name.find(family) != std::string::npos)
                left.push_back(name);
    }
    return left;
}

const std::string lmp2_corr = "        MP2 correlation Energy   =";

// Deck W with the default options, twice in one deck: the report of the
// iterations and the results (the energy lines also on the log), the same
// numbers from both cards, the iterations' data held in memory (a water
// molecule fits any machine's share), no scratch file left.
TEST(Lmp2IterationsRun, DefaultRunReportsAndCleansUp)
{
    const Job job = run("default", water_w + scf + "lmp2\nlmp2\nstop\n");
    ASSERT_EQ(job.result.status, 0) << job.result.err << job.report();
    const std::string out = job.report();
    for (const char* line :
         {"max local domain: ", "Average dimension of local domains: ", " % of full", "Start MP2 - iterations ",
          " ITER          EMP2         DELTAT ", "           SCF/MP2 results for strong pairs",
          "        Total SCF Energy         =", "        Total MP2 Energy         =", "Convergence after ",
          " amplitudes and pair operators kept in core: "})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    const std::vector<double> corr = values_after(out, lmp2_corr);
    ASSERT_EQ(corr.size(), 4u);
    EXPECT_EQ(corr[0], corr[2]);
    EXPECT_EQ(corr[1], corr[3]);
    EXPECT_LT(corr[1], -0.15);
    const std::vector<double> total = values_after(out, "        Total MP2 Energy         =");
    const std::vector<double> escf = values_after(out, "        Total SCF Energy         =");
    ASSERT_EQ(total.size(), 2u);
    ASSERT_EQ(escf.size(), 2u);
    EXPECT_NEAR(total[0], escf[0] + corr[1], 1.5e-8);
    // The end line names the local MP2 energy the run ended with, though
    // job.control keeps the SCF's.
    const std::size_t at = job.result.out.find("local MP2 energy ");
    ASSERT_NE(at, std::string::npos) << job.result.out;
    EXPECT_NEAR(total[1], std::stod(job.result.out.substr(at + 17)), 1e-8);
    EXPECT_EQ(job.result.out.find("RHF energy "), std::string::npos) << job.result.out;
    const std::string log = slurp(job.dir / "w.log");
    EXPECT_EQ(values_after(log, "        Total MP2 Energy         =").size(), 2u);
    EXPECT_EQ(scratch_left(job.dir), std::vector<std::string>{});
    EXPECT_EQ(scratch_left(test_scratch_directory()), std::vector<std::string>{});
}

// The canonical limit: lmp2 full, every pair strong, clim=1e-8, against the
// mp2 card of the same deck (frozen core, and all electrons with nofr).
TEST(Lmp2IterationsRun, FullDomainsGiveTheCanonicalEnergy)
{
    struct Case {
        const char* name;
        const std::string* geometry;
        const char* lmp2;
        const char* mp2;
    };
    const std::string methanol = data_geometry("lmp2_methanol.inp");
    const Case cases[] = {
        {"water", &water_w, "lmp2 full thre=(9,9,9) clim=1e-8", "mp2"},
        {"water_eqor0", &water_w, "lmp2 full thre=(9,9,9) clim=1e-8 eqor=0", "mp2"},
        {"water_coro", &water_w, "lmp2 full thre=(9,9,9) clim=1e-8 coro", "mp2"},
        {"water_tcou", &water_w, "lmp2 full thre=(9,9,9) clim=1e-8 tcou", "mp2"},
        {"water_nrem", &water_w, "lmp2 full thre=(9,9,9) clim=1e-8 nrem", "mp2"},
        {"water_nofr", &water_w, "lmp2 full nofr epsi=(20,20) thre=(5e-9,9,9) clim=1e-8", "mp2 nofr"},
        // degenerate localised orbitals without an image: no symmetry
        {"ammonia", &zamtest::ammonia, "lmp2 full thre=(9,9,9) clim=1e-8", "mp2"},
        {"hooh", &hooh, "lmp2 full thre=(9,9,9) clim=1e-8", "mp2"},
        {"methanol", &methanol, "lmp2 full thre=(9,9,9) clim=1e-8", "mp2"},
        // the unprojected formalism: plain operators, amplitudes kept virtual
        {"water_redu", &water_w, "lmp2 full thre=(9,9,9) clim=1e-8 redu", "mp2"},
        {"water_redu_nrem_coro", &water_w, "lmp2 full thre=(9,9,9) clim=1e-8 redu nrem coro", "mp2"},
        {"ammonia_redu", &zamtest::ammonia, "lmp2 full thre=(9,9,9) clim=1e-8 redu", "mp2"},
        {"hooh_redu_tcou", &hooh, "lmp2 full thre=(9,9,9) clim=1e-8 redu tcou", "mp2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Job job = run(c.name, *c.geometry + scf + c.lmp2 + "\n" + c.mp2 + "\nstop\n");
        ASSERT_EQ(job.result.status, 0) << job.result.err << job.report();
        const std::string out = job.report();
        const std::vector<double> local = values_after(out, lmp2_corr);
        const std::vector<double> canonical = values_after(out, "        MP2 correlation energy   =");
        ASSERT_EQ(local.size(), 2u);
        ASSERT_EQ(canonical.size(), 1u);
        // Both printed to 1e-8.
        EXPECT_NEAR(local[1], canonical[0], 1e-7);
        EXPECT_EQ(scratch_left(job.dir), std::vector<std::string>{});
    }
}

// The report of each lmp2 card of a run, in card order.
std::vector<std::string> lmp2_blocks(const std::string& out)
{
    const std::string banner = "            The Local MP2 Module  ";
    std::vector<std::string> blocks;
    for (std::size_t at = out.find(banner); at != std::string::npos;) {
        const std::size_t next = out.find(banner, at + banner.size());
        blocks.push_back(out.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return blocks;
}

struct StandardDomains {
    const char* name;
    std::string (*geometry)();
    const char* psi4_case;
    // the options that must not change the energy, run on the same SCF
    bool variants;
};

void PrintTo(const StandardDomains& c, std::ostream* os) { *os << c.name; }

class Lmp2StandardDomains : public testing::TestWithParam<StandardDomains> {};

// All electrons, default domains and pair classes: the strong, weak and
// neglected (estimated) energies add up to the printed correlation energy,
// which lies within the domain error of psi4's canonical one (-0.5 % to
// +3 % of it, a recovered fraction of 97 to 100.5 %); the SCF is psi4's, so
// geometry and basis are the fixture's. On the small molecules the module
// without symmetry agrees to 1e-6 Eh and the amplitudes on disk or the
// coupling with S inside the loop to the printed digits.
TEST_P(Lmp2StandardDomains, RecoverTheCanonicalEnergy)
{
    const StandardDomains& c = GetParam();
    const Psi4Entry ref = psi4_energies().at(c.psi4_case);
    std::string cards = "lmp2 nofr\n";
    if (c.variants)
        cards += "lmp2 nofr eqor=0\nlmp2 nofr coro\nlmp2 nofr tcou\n";
    const Job job = run(c.name, c.geometry() + scf + cards + "stop\n");
    ASSERT_EQ(job.result.status, 0) << job.result.err << job.report();
    const std::vector<std::string> blocks = lmp2_blocks(job.report());
    ASSERT_EQ(blocks.size(), c.variants ? 4u : 1u);
    std::vector<double> ecorr;
    for (const std::string& block : blocks) {
        const std::vector<double> corr = values_after(block, lmp2_corr);
        const std::vector<double> weak = values_after(block, "        Weak pairs:              =");
        const std::vector<double> neglected = values_after(block, "        Neglected Pairs (est.):  =");
        const std::vector<double> nweak = values_after(block, "Number of weak pairs     : ");
        ASSERT_EQ(corr.size(), 2u);
        ASSERT_EQ(neglected.size(), 1u);
        ASSERT_EQ(nweak.size(), 1u);
        // the weak-pair line only while the run has weak pairs
        ASSERT_EQ(weak.size(), nweak[0] > 0 ? 1u : 0u);
        const double eweak = weak.empty() ? 0.0 : weak[0];
        EXPECT_LE(neglected[0], 0.0);
        EXPECT_NEAR(corr[1], corr[0] + eweak + neglected[0], 2e-8);
        ecorr.push_back(corr[1]);
    }
    EXPECT_NEAR(values_after(blocks[0], "        Total SCF Energy         =").at(0), ref.escf, 1e-6);
    const double fraction = ecorr[0] / ref.e2;
    EXPECT_GE(fraction, 0.97) << ecorr[0] << " against " << ref.e2;
    EXPECT_LE(fraction, 1.005) << ecorr[0] << " against " << ref.e2;
    if (c.variants) {
        EXPECT_NEAR(ecorr[1], ecorr[0], 1e-6) << "eqor=0";
        EXPECT_NEAR(ecorr[2], ecorr[0], 1e-9) << "coro";
        EXPECT_NEAR(ecorr[3], ecorr[0], 1e-9) << "tcou";
    }
    EXPECT_EQ(scratch_left(job.dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Psi4, Lmp2StandardDomains,
    testing::Values(StandardDomains{"water", [] { return water_w; }, "water_bent", true},
                    StandardDomains{"ammonia", [] { return zamtest::ammonia; }, "ammonia_631gs", true},
                    StandardDomains{"methanol", [] { return data_geometry("lmp2_methanol.inp"); }, "methanol_631gs", true},
                    StandardDomains{"formamide", [] { return data_geometry("lmp2_formamide.inp"); }, "formamide_631gs", true},
                    StandardDomains{"glycine", [] { return data_geometry("lmp2_glycine.inp"); }, "glycine_631gs", false},
                    StandardDomains{"benzene", [] { return zamtest::benzene; }, "benzene_631gs", false},
                    StandardDomains{"butane", [] { return data_geometry("pairs_butane.inp"); }, "butane_631gs", false}),
    [](const testing::TestParamInfo<StandardDomains>& info) { return std::string(info.param.name); });

// The pair lines of the last pair table, by section (0 diagonal, 1
// off-diagonal strong, 2 weak): (i, j) -> multiplicity x energy.
std::map<std::pair<int, int>, std::pair<int, double>> last_table(const std::string& text)
{
    std::map<std::pair<int, int>, std::pair<int, double>> pairs;
    int section = 0;
    for (const std::string& line : lines_of(text)) {
        if (line.find("      I    J    PAIR-ENERGY      MULTIPLICITY") != std::string::npos) {
            pairs.clear();
            section = 0;
            continue;
        }
        if (line.find(" diagonal pairs") != std::string::npos || line.find(" nondiagonal strong pairs") != std::string::npos) {
            ++section;
            continue;
        }
        std::istringstream words(line);
        int i = 0, j = 0, m = 0;
        double e = 0.0, d = 0.0;
        std::string extra;
        if ((words >> i >> j >> e >> m >> d) && !(words >> extra))
            pairs[{i, j}] = {section, double(m) * e};
    }
    return pairs;
}

// The unprojected formalism with the default local domains, strong pairs
// only and with weak pairs (those over projected functions): the runs
// finish and converge, every pair energy is negative (the occupied space,
// which plain domains also span, once gave positive pair energies and
// stopped the run), and the correlation energy lies within 0.5 % of the
// canonical one (0.1 % without weak pairs).
TEST(Lmp2IterationsRun, UnprojectedLocalDomainsGiveASaneEnergy)
{
    const std::string geometry = data_geometry("pairs_butane.inp");
    struct Case {
        const char* name;
        const char* lmp2;
        double tolerance;
    };
    const Case cases[] = {
        {"strong", "lmp2 epsi=(8,8) redu", 1e-3},
        {"weak", "lmp2 epsi=(8,4) redu", 5e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Job job = run(c.name, geometry + scf + c.lmp2 + "\nmp2\nstop\n");
        ASSERT_EQ(job.result.status, 0) << job.result.err << job.report();
        EXPECT_NE(job.report().find("Convergence after "), std::string::npos);
        const std::string out = job.report();
        EXPECT_NE(out.find("unprojected formalism will be used"), std::string::npos);
        const std::vector<double> local = values_after(out, lmp2_corr);
        const std::vector<double> canonical = values_after(out, "        MP2 correlation energy   =");
        ASSERT_EQ(local.size(), 2u);
        ASSERT_EQ(canonical.size(), 1u);
        EXPECT_LT(std::abs(local[1] / canonical[0] - 1.0), c.tolerance) << local[1] << " " << canonical[0];
        // (the canonical card's report follows)
        const auto pairs = last_table(out.substr(0, out.find(lmp2_corr)));
        ASSERT_FALSE(pairs.empty());
        for (const auto& [ij, entry] : pairs) {
            if (ij.second < 1) // an iteration line "n -0.x ..." also reads as five numbers
                continue;
            EXPECT_LT(entry.second, 0.0) << ij.first << "," << ij.second;
        }
        EXPECT_EQ(scratch_left(job.dir), std::vector<std::string>{});
    }
}

// Full domains with weak pairs (the 11 pairs of anti n-butane below 1e-4,
// multipole operators in weak domains), against psi4's canonical energy
// (frozen core, mp2_psi4_energies.txt). Both formalisms take the weak pairs
// over projected functions, so the unprojected run, amplitudes in core or
// on disk, S inside the loop or not, gives the projected run's energies and
// converges as it does (over plain functions its weak pairs once crept to
// the pass limit); every pair energy is negative. The weak pairs solve the
// MP2 equations for their operators, so with every other pair strong over
// full domains the run never recovers more than the canonical energy (by
// over 1e-6 Eh), and the weak pairs add to the strong pairs' energy. (An
// update whose residual left out the pair's own occupied Fock terms once
// gave 4.5e-5 Eh more than the canonical energy.) The way to the canonical
// number the README gives, every pair strong (epsi=(20,20)), reaches it at
// the default thresholds.
TEST(Lmp2IterationsRun, FullDomainsWithWeakPairsAgainstTheCanonicalEnergy)
{
    const Psi4Entry ref = psi4_energies().at("butane_631gs");
    const Job job = run("full_weak", data_geometry("pairs_butane.inp") + scf +
                                         "lmp2 full epsi=(8,4)\nlmp2 redu full epsi=(8,4)\n"
                                         "lmp2 redu full epsi=(8,4) coro\nlmp2 redu full epsi=(8,4) tcou\n"
                                         "lmp2 full epsi=(20,20)\nstop\n");
    ASSERT_EQ(job.result.status, 0) << job.result.err << job.report();
    std::vector<std::string> blocks = lmp2_blocks(job.report());
    ASSERT_EQ(blocks.size(), 5u);
    const std::string every_pair_strong = blocks.back();
    blocks.pop_back();
    EXPECT_EQ(values_after(every_pair_strong, "Number of weak pairs     : ").at(0), 0.0);
    EXPECT_EQ(values_after(every_pair_strong, "Number of neglected pairs: ").at(0), 0.0);
    const std::vector<double> canonical = values_after(every_pair_strong, lmp2_corr);
    ASSERT_EQ(canonical.size(), 2u);
    EXPECT_NEAR(canonical[1], ref.e2fc, 1e-6);
    std::vector<double> ecorr, eweak;
    for (const std::string& block : blocks) {
        EXPECT_EQ(values_after(block, "Number of weak pairs     : ").at(0), 11.0);
        EXPECT_NE(block.find("Convergence after "), std::string::npos);
        const std::vector<double> corr = values_after(block, lmp2_corr);
        const std::vector<double> weak = values_after(block, "        Weak pairs:              =");
        ASSERT_EQ(corr.size(), 2u);
        ASSERT_EQ(weak.size(), 1u);
        ecorr.push_back(corr[1]);
        eweak.push_back(weak[0]);
        const auto pairs = last_table(block);
        ASSERT_FALSE(pairs.empty());
        for (const auto& [ij, entry] : pairs) {
            if (ij.second >= 1) { // (an iteration line also reads as five numbers)
                EXPECT_LT(entry.second, 0.0) << ij.first << "," << ij.second;
            }
        }
    }
    for (std::size_t b = 1; b < blocks.size(); ++b) {
        EXPECT_NEAR(ecorr[b], ecorr[0], 2e-8) << "card " << b + 1;
        EXPECT_NEAR(eweak[b], eweak[0], 2e-8) << "card " << b + 1;
    }
    EXPECT_GE(ecorr[0], ref.e2fc - 1e-6) << ecorr[0] << " against " << ref.e2fc;
    EXPECT_LT(ecorr[0], 0.998 * ref.e2fc) << ecorr[0] << " against " << ref.e2fc;
    EXPECT_LT(eweak[0], 0.0);
}

// The same butane without symmetry: every strong domain spans the whole
// virtual space, so the projected run keeps all strong pairs in one
// pseudo-canonical basis (the report says so at prin=2), reaching the weak
// pairs through their overlaps with it, while the unprojected run works
// over each pair's own functions; the two formalisms give the same energies
// here (above), so every pair energy, the weak pairs' sum and the total of
// the shared basis must be those of the pair bases. With nrem the domains
// keep their redundant functions and the shared basis drops the overlap's
// null space.
TEST(Lmp2IterationsRun, OneSharedBasisGivesThePairBasesEnergies)
{
    std::string geometry = data_geometry("pairs_butane.inp");
    geometry.replace(geometry.find("geom=zam"), 8, "geom=zam symm=0");
    const Job job = run("shared_basis", geometry + scf +
                                            "lmp2 full epsi=(8,4) prin=2\nlmp2 redu full epsi=(8,4) prin=2\n"
                                            "lmp2 full epsi=(8,4) nrem prin=2\nstop\n");
    ASSERT_EQ(job.result.status, 0) << job.result.err << job.report();
    const std::vector<std::string> blocks = lmp2_blocks(job.report());
    ASSERT_EQ(blocks.size(), 3u);
    const char* shared = "one domain for all strong pairs:";
    EXPECT_NE(blocks[0].find(shared), std::string::npos);
    EXPECT_EQ(blocks[1].find(shared), std::string::npos);
    EXPECT_NE(blocks[2].find(shared), std::string::npos);
    const auto reference = last_table(blocks[1]);
    ASSERT_GT(reference.size(), 20u);
    const double ecorr = values_after(blocks[1], lmp2_corr).at(1);
    const double eweak = values_after(blocks[1], "        Weak pairs:              =").at(0);
    for (const std::size_t b : {std::size_t(0), std::size_t(2)}) {
        SCOPED_TRACE(b == 0 ? "square" : "nrem");
        EXPECT_EQ(values_after(blocks[b], "Number of weak pairs     : ").at(0), 11.0);
        EXPECT_NEAR(values_after(blocks[b], lmp2_corr).at(1), ecorr, 2e-8);
        EXPECT_NEAR(values_after(blocks[b], "        Weak pairs:              =").at(0), eweak, 2e-8);
        const auto pairs = last_table(blocks[b]);
        ASSERT_EQ(pairs.size(), reference.size());
        for (const auto& [ij, entry] : pairs) {
            if (ij.second < 1) // an iteration line also reads as five numbers
                continue;
            const auto other = reference.find(ij);
            ASSERT_NE(other, reference.end()) << ij.first << "," << ij.second;
            EXPECT_NEAR(entry.second, other->second.second, 2e-8) << ij.first << "," << ij.second;
        }
    }
    EXPECT_EQ(scratch_left(job.dir), std::vector<std::string>{});
}

// Weak pairs of anti n-butane (3.8 to 5 angstrom apart): the multipole
// operators keep only the dipole-dipole and dipole-quadrupole parts of the
// exchange operator, over the functions of a few atoms each, so each weak
// pair recovers part of what the same pair gives as a strong pair, with
// the integrals themselves over its pair domain (which the canonical limit
// of the strong runs holds): a negative energy of smaller size. The pair
// estimates of butane are all above 1.3e-5, so only a weak-pair threshold
// above that makes weak pairs: epsi=(8,4) makes the 11 pairs below 1e-4
// weak. (Where the expansion holds, two atoms far apart below, the weak
// pairs come near the canonical pairs.)
TEST(Lmp2IterationsRun, WeakPairsRecoverPartOfTheirStrongEnergies)
{
    const std::string geometry = data_geometry("pairs_butane.inp");
    // (each run empties the test's directory: the reports are read at once)
    const Job strong = run("strong", geometry + scf + "lmp2 epsi=(8,8)\nstop\n");
    ASSERT_EQ(strong.result.status, 0) << strong.result.err << strong.report();
    const std::string strong_out = strong.report();
    const Job weak = run("weak", geometry + scf + "lmp2 epsi=(8,4)\nstop\n");
    ASSERT_EQ(weak.result.status, 0) << weak.result.err << weak.report();
    const std::string out = weak.report();
    for (const char* line : {"                Final SCF/MP2 results ", "        Weak pairs:              =",
                             "        Neglected Pairs (est.):  ="})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    const std::vector<double> eweak = values_after(out, "        Weak pairs:              =");
    ASSERT_EQ(eweak.size(), 1u);
    EXPECT_EQ(values_after(out, "Number of weak pairs     : ").at(0), 11.0);
    const auto weak_pairs = last_table(out);
    const auto strong_pairs = last_table(strong_out);
    double as_weak = 0.0;
    int count = 0;
    for (const auto& [ij, entry] : weak_pairs) {
        if (entry.first != 2)
            continue;
        SCOPED_TRACE(std::to_string(ij.first) + "," + std::to_string(ij.second));
        ++count;
        as_weak += entry.second;
        const auto found = strong_pairs.find(ij);
        ASSERT_NE(found, strong_pairs.end());
        EXPECT_EQ(found->second.first, 1);
        EXPECT_LT(entry.second, 0.0);
        EXPECT_GT(entry.second, found->second.second);
    }
    ASSERT_GT(count, 0);
    EXPECT_NEAR(as_weak, eweak[0], 1e-7);
}

// Two closed-shell atoms far apart, full domains: the pairs of orbitals on
// different atoms are weak, the others strong. psi4's canonical numbers
// (data/lmp2_fragments_psi4.py made data/lmp2_fragments_psi4.txt): the
// strong pairs give the correlation energy of both atoms in the dimer's
// basis, and the weak pairs, which solve the MP2 equations of their
// multipole operators, recover the counterpoise-corrected correlation
// interaction energy. He...He, one orbital per atom, to the printed digits
// (an update that solved another equation gave twice psi4's). Ar...Ar, four
// orbitals per atom, to 9 %: the same part at 6, 7 and 8 angstrom (0.913,
// 0.909, 0.912 of psi4's), so neither the multipole expansion (its error
// falls off as R^-2) nor the weak domains (those of helium lose nothing):
// it is the occupied Fock coupling between the orbitals of one atom, which
// weak pairs do not take from each other (the other equation gave 1.55
// times psi4's).
TEST(Lmp2IterationsRun, TwoAtomsFarApart)
{
    std::map<std::string, double> ref;
    for (const std::string& line : lines_of(slurp(fs::path(ZAM_TEST_DATA) / "lmp2_fragments_psi4.txt"))) {
        std::istringstream words(line);
        std::string name, key;
        double value = 0.0;
        if (!line.starts_with("#") && words >> name >> key >> value)
            ref[name + " " + key] = value;
    }
    ASSERT_EQ(ref.size(), 4u);
    struct Case {
        const char* name;
        const char* deck;
        double nweak;
        double low, high; // the weak energy's bounds as fractions of psi4's
        double tolerance; // and its distance from them
    };
    const Case cases[] = {
        {"he2",
         "geom=zam\nHe 0.0 0.0 0.0\nHe 0.0 0.0 4.0\n\n"
         "basi=cc-pvdz\nscf thre=9 loca=boys\nlmp2 full epsi=(10,1)\n",
         1.0, 1.0, 1.0, 2e-8},
        {"ar2",
         "geom=zam\nAr 0.0 0.0 0.0\nAr 0.0 0.0 7.0\n\n"
         "basi=6-31g*\nscf thre=9 loca=boys\nlmp2 full epsi=(10,4)\n",
         16.0, 0.85, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Job job = run(c.name, std::string(c.deck) + "stop\n");
        ASSERT_EQ(job.result.status, 0) << job.result.err << job.report();
        const std::string out = job.report();
        EXPECT_EQ(values_after(out, "Number of weak pairs     : ").at(0), c.nweak);
        EXPECT_NE(out.find("Convergence after "), std::string::npos);
        const std::vector<double> corr = values_after(out, lmp2_corr);
        const std::vector<double> weak = values_after(out, "        Weak pairs:              =");
        ASSERT_EQ(corr.size(), 2u);
        ASSERT_EQ(weak.size(), 1u);
        EXPECT_NEAR(corr[0], 2.0 * ref.at(std::string(c.name) + " atom_in_dimer_basis"), 1e-6);
        const double canonical = ref.at(std::string(c.name) + " correlation_interaction");
        EXPECT_LE(weak[0], c.low * canonical + c.tolerance) << weak[0] << " against " << canonical;
        EXPECT_GE(weak[0], c.high * canonical - c.tolerance) << weak[0] << " against " << canonical;
    }
}

// The unprojected formalism on the water dimer (local domains of plain
// functions) converges slowly: its largest amplitude increment is still
// about 3e-6 at pass 19, so a criterion of 1e-12 stops it at the pass
// limit; the projected run converges. A loop that stopped at its limit
// goes on as before ("No Convergence EMP2=", a later card runs), but
// neither the job file, the terminal's end line nor the exit status shows
// it as a plain success, even after a later card that converged; a
// converged loop leaves no such mark.
// The domains are the functions that occur with an orbital in a stored
// half-transformed integral: in an n-alkane chain they cover the whole
// virtual space up to octane and shrink only in longer chains (the
// README's figures beside the local MP2).
TEST(Lmp2IterationsRun, DomainsShrinkOnlyInLongChains)
{
    const auto percent_of_full = [](const Job& job) {
        const std::string report = job.report();
        const std::size_t at = report.find(" % of full", report.find("Average dimension of local domains:"));
        if (at == std::string::npos)
            return -1.0;
        const std::size_t start = report.rfind('\n', at) + 1;
        return std::stod(report.substr(start, at - start));
    };
    const Job octane = run("octane", slurp(fs::path(ZAM_TEST_DATA) / "lmp2_alkane_c8.inp"));
    ASSERT_EQ(octane.result.status, 0) << octane.report();
    EXPECT_NEAR(percent_of_full(octane), 100.0, 1e-9);
    const Job hexadecane = run("hexadecane", slurp(fs::path(ZAM_TEST_DATA) / "lmp2_alkane_c16.inp"));
    ASSERT_EQ(hexadecane.result.status, 0) << hexadecane.report();
    const double shrunk = percent_of_full(hexadecane);
    EXPECT_GT(shrunk, 80.0);
    EXPECT_LT(shrunk, 90.0);
}

TEST(Lmp2IterationsRun, ALoopStoppedAtItsPassLimitIsNotReportedAsASuccess)
{
    const std::string geometry = data_geometry("pairs_water_dimer.inp");
    struct Case {
        const char* name;
        const char* lmp2;
        bool converged;
    };
    const Case cases[] = {
        {"unprojected", "lmp2 redu clim=1e-12", false},
        {"projected", "lmp2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Job job = run(c.name, geometry + scf + c.lmp2 + "\nmp2\nstop\n");
        ASSERT_EQ(job.result.status, c.converged ? 0 : 2) << job.result.err << job.report();
        const std::string out = job.report();
        EXPECT_EQ(out.find("No Convergence EMP2=") != std::string::npos, !c.converged);
        EXPECT_EQ(out.find(" Result not reached: local MP2 energy not converged") != std::string::npos, !c.converged);
        EXPECT_EQ(out.find("Convergence after ") != std::string::npos, c.converged);
        EXPECT_EQ(job.result.err.find("local MP2 not converged after 20 passes") != std::string::npos, !c.converged)
            << job.result.err;
        const std::string control = slurp(job.dir / "w.control");
        EXPECT_NE(control.find(std::string("$lmp2conv      ") + (c.converged ? "1" : "0")), std::string::npos)
            << control;
        // The end line: the canonical card's energy, then the verdict.
        const std::vector<std::string> stdout_lines = lines_of(job.result.out);
        ASSERT_FALSE(stdout_lines.empty());
        const std::string& end = stdout_lines.back();
        EXPECT_NE(end.find("RMP2 energy "), std::string::npos) << end;
        EXPECT_NE(end.find(" JOB FINISHED"), std::string::npos) << end;
        EXPECT_EQ(end.find("local MP2 energy not converged") != std::string::npos, !c.converged) << end;
        EXPECT_EQ(scratch_left(job.dir), std::vector<std::string>{});
    }
}

// A deck run five times in one directory: every rerun's SCF starts from the
// orbitals of the run before, yet each ends as the fresh run does. The
// water dimer's unprojected loop stops at its pass limit and says so on
// every run; butane's converges, after the same number of passes each time
// (its mutual images numbered by the molecule, not by the SCF's rounding:
// before, the fourth run took 10 passes where the first three took 9), to
// the fresh run's energy, also with the scf card's default threshold (the
// SCF before a correlated card converges further: at its own 10^-5 the
// reruns moved by 1.3e-6 Eh).
TEST(Lmp2IterationsRun, RerunsInOneDirectoryEndAsTheFreshRun)
{
    struct Case {
        const char* name;
        const char* deck;
        const char* lmp2;
        bool converged;
        std::string scf_cards;
    };
    const Case cases[] = {
        {"limit_reruns", "pairs_water_dimer.inp", "lmp2 redu clim=1e-12", false, scf},
        {"converged_reruns", "pairs_butane.inp", "lmp2 thre=1e-6 redu clim=1e-10", true, scf},
        {"default_scf_reruns", "pairs_butane.inp", "lmp2 thre=1e-6", true, "basi=6-31g*\nscf loca=boys\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One directory for the runs (run() would start each afresh).
        const fs::path dir = test_directory() / c.name;
        fs::create_directories(dir);
        spit(dir / "w.inp", "mem=5\n" + data_geometry(c.deck) + c.scf_cards + c.lmp2 + "\nstop\n");
        std::string fresh_passes;
        double fresh_energy = 0.0;
        for (int attempt = 1; attempt <= 5; ++attempt) {
            SCOPED_TRACE("run " + std::to_string(attempt));
            Launch launch;
            launch.args = {"w.inp"};
            launch.cwd = dir;
            const Job job{dir, run_zam(launch)};
            ASSERT_EQ(job.result.status, c.converged ? 0 : 2) << job.result.err << job.report();
            const std::string out = job.report();
            if (attempt > 1) {
                EXPECT_NE(out.find(" SCF Guess from Previous Calculation"), std::string::npos);
            }
            EXPECT_EQ(out.find("No Convergence EMP2=") != std::string::npos, !c.converged);
            EXPECT_EQ(job.result.err.find("local MP2 not converged after 20 passes") != std::string::npos,
                      !c.converged)
                << job.result.err;
            const std::string control = slurp(job.dir / "w.control");
            EXPECT_NE(control.find(std::string("$lmp2conv      ") + (c.converged ? "1" : "0")), std::string::npos)
                << control;
            const std::vector<std::string> stdout_lines = lines_of(job.result.out);
            ASSERT_FALSE(stdout_lines.empty());
            const std::string& end = stdout_lines.back();
            EXPECT_NE(end.find(" JOB FINISHED"), std::string::npos) << end;
            EXPECT_EQ(end.find("local MP2 energy not converged") != std::string::npos, !c.converged) << end;
            // The pass the loop ended at, as the report says it.
            const std::size_t at = out.find(c.converged ? "Convergence after " : "No Convergence EMP2=");
            ASSERT_NE(at, std::string::npos);
            const std::string passes = out.substr(at, out.find('\n', at) - at);
            static const std::regex energy_line(R"(local MP2 energy (-?[0-9]+\.[0-9]+) Eh)");
            std::smatch m;
            const bool has_energy = std::regex_search(end, m, energy_line);
            if (c.converged)
                EXPECT_TRUE(has_energy) << end;
            const double energy = has_energy ? std::stod(m[1].str()) : 0.0;
            if (attempt == 1) {
                fresh_passes = passes;
                fresh_energy = energy;
            } else if (c.converged) {
                EXPECT_EQ(passes, fresh_passes);
                EXPECT_NEAR(energy, fresh_energy, 1e-8) << end;
            }
            EXPECT_EQ(scratch_left(job.dir), std::vector<std::string>{});
        }
    }
}

} // namespace
