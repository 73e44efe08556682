// The closed-shell SCF with the FTC Coulomb method (`scf ... pwav`) in real
// runs of the program: energies against the program's own full-direct run
// of the same deck (the grid Coulomb part is an approximation of the
// exact one), the closed cases where it is exact (every shell sharp, or no
// shell sharp on a fine grid), symmetry, the job files it leaves, two FTC
// SCFs in one job, and the decks it refuses.
#include "scf_reference.hpp"
#include "scf_run_support.hpp"
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace zamtest;

class FtcRun : public ScfRun {
protected:
    // The total energy of the deck's last SCF ($energy of <job>.control).
    double energy(const std::string& deck)
    {
        const RunResult r = run(deck);
        EXPECT_EQ(r.status, 0) << out();
        return control_real(control(), "$energy");
    }

    // A deck with its own basis file "soft" (every exponent below 0.6).
    double soft_energy(const std::string& deck)
    {
        spit(dir / "soft.bas", "for       h\ns               .5         1.\ns               .15        1.\n"
                               "p               .4         1.\n");
        spit(dir / "w.inp", deck);
        Launch l = launch();
        l.env["ZAM_BASDIR"] = dir.string() + "/";
        const RunResult r = run_zam(l);
        EXPECT_EQ(r.status, 0) << out();
        return control_real(control(), "$energy");
    }
};

const std::string h2 = "geom=zam\nh 0 0 0\nh 0 0 0.74\n\n";

TEST_F(FtcRun, WaterAgainstFullDirectWithItsReportAndPotentials)
{
    const std::string deck = "mem=20\n" + water + "basi=6-31g*\nscf dft=blyp thre=8 ";
    const double direct = energy(deck + "\nstop\n");
    // Two FTC SCFs: the second must find the work array as the first did.
    // `file keep` keeps the potentials, which no `forc` takes here.
    const RunResult r = run("file keep\n" + deck + "pwav\nscf dft=blyp thre=8 pwav\nstop\n");
    ASSERT_EQ(r.status, 0) << out();
    const std::string report = out();
    const double ftc = control_real(control(), "$energy");
    // Measured 3e-9; the grid part is not exact.
    EXPECT_NEAR(ftc, direct, 1e-6);
    EXPECT_NE(report.find(" Using FTC plane wave algorithm"), std::string::npos);
    EXPECT_EQ(report.find("Using traditional integral algorithm"), std::string::npos);
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(\n ftc=  +[0-9]+\.[0-9]{2}  cosmo=)")));
    // No symmetry-breaking reports: the grid matrix is kept in the group.
    EXPECT_EQ(report.find("breaks symmetry"), std::string::npos);

    const std::regex status(R"(request number= *([0-9]+) memory marks= *([0-9]+) last used address= *([0-9]+))");
    std::vector<std::string> pools;
    for (std::sregex_iterator m(report.begin(), report.end(), status), end; m != end; ++m)
        pools.push_back(m->str());
    ASSERT_GE(pools.size(), 2u) << report;
    EXPECT_EQ(pools[0], pools[1]);
    std::vector<double> totals;
    const std::regex total(R"(Total Energy = +(-?[0-9]+\.[0-9]+) Eh)");
    for (std::sregex_iterator m(report.begin(), report.end(), total), end; m != end; ++m)
        totals.push_back(std::stod((*m)[1].str()));
    ASSERT_EQ(totals.size(), 2u);
    EXPECT_EQ(totals[0], totals[1]);

    // The potentials of the converged density: one grid record each.
    const auto pots = records_of(dir / "w.potS");
    const auto potm = records_of(dir / "w.potM");
    ASSERT_EQ(pots.size(), 1u);
    ASSERT_EQ(potm.size(), 1u);
    EXPECT_EQ(pots[0].size(), potm[0].size());
    EXPECT_GT(pots[0].size(), 0u);
    EXPECT_EQ(pots[0].size() % 8, 0u);
}

TEST_F(FtcRun, ClosedCasesAreExact)
{
    // Hydrogen STO-3G: every shell sharp, nothing on the grid.
    const std::string h2_deck = "mem=20\n" + h2 + "basi=sto-3g\nscf dft=blyp thre=8 ";
    EXPECT_NEAR(energy(h2_deck + "pwav\nstop\n"), energy(h2_deck + "\nstop\n"), 1e-10);
    // No sharp shell: all of the Coulomb matrix from the grid.
    const std::string soft = "mem=20\n" + h2 + "basi=soft\nscf dft=svwn thre=8 ";
    EXPECT_NEAR(soft_energy(soft + "pwav pwgd=5.0,5.0 rang=8,8\nstop\n"), soft_energy(soft + "\nstop\n"), 1e-7);
}

TEST_F(FtcRun, SymmetryChangesNothing)
{
    const std::string deck = "basi=6-31g*\nscf dft=pbe thre=8 pwav\nstop\n";
    const std::string plain = "geom=zam bohr symm=0\n" + water.substr(water.find('\n') + 1);
    EXPECT_NEAR(energy("mem=20\n" + water + deck), energy("mem=20\n" + plain + deck), 1e-7);
}

// A work array of 2M words cannot hold the grids of water: the first set-up
// finds it for the final grid too and stops before the first cycle, naming
// the memory card to give; with that card the run goes through, and its
// estimate covers the run's peak without much waste.
TEST_F(FtcRun, TooSmallWorkArrayIsFatalNamingTheMemoryToGive)
{
    const std::string deck = water + "basi=6-31g*\nscf dft=blyp thre=8 pwav\nstop\n";
    RunResult r = run("mem=2\n" + deck);
    EXPECT_NE(r.status, 0);
    std::string report = out();
    EXPECT_NE(report.find("ZAM Fatal Error:"), std::string::npos) << report;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        report, m, std::regex(R"(work array too small for the FTC grids: ([0-9]+) words needed, give mem=([0-9]+) or more)")))
        << report;
    const double need = std::stod(m[1].str());
    const std::string mem = m[2].str();
    EXPECT_GT(need, 2000000.0);
    EXPECT_EQ(report.find("\n  1 "), std::string::npos) << "no cycle before the refusal";
    EXPECT_NE(control().find("$natoms"), std::string::npos);

    r = run("mem=" + mem + "\n" + deck);
    ASSERT_EQ(r.status, 0) << out();
    report = out();
    ASSERT_TRUE(std::regex_search(report, m, std::regex(R"(high water= *([0-9]+))")));
    const double peak = std::stod(m[1].str());
    EXPECT_LE(peak, need);
    EXPECT_GT(peak, 0.9 * need);
}

struct FtcFatalCase {
    const char* name;
    std::string deck;
    const char* message;
    const char* remedy = nullptr; // the line that tells the chemist what to give
};

class FtcFatal : public FtcRun, public testing::WithParamInterface<FtcFatalCase> {};

TEST_P(FtcFatal, EndsTheRunKeepingEarlierFiles)
{
    const FtcFatalCase& c = GetParam();
    spit(dir / "w.inp", "mem=20\n" + c.deck);
    Launch l = launch();
    // Library files in general-contraction form.
    l.env["ZAM_BASDIR"] = (fs::path(ZAM_TEST_DATA) / "gc_basis").string() + "/";
    const RunResult r = run_zam(l);
    EXPECT_NE(r.status, 0);
    const std::string report = out();
    EXPECT_NE(report.find("ZAM Fatal Error:"), std::string::npos) << report;
    EXPECT_NE(report.find(c.message), std::string::npos) << report;
    if (c.remedy) {
        EXPECT_NE(report.find(c.remedy), std::string::npos) << report;
    }
    EXPECT_EQ(report.find("SCFiter"), std::string::npos) << report;
    // The files the job wrote before the card stay whole.
    EXPECT_NE(control().find("$natoms"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtcFatal,
    testing::Values(
        FtcFatalCase{"NoFunctional", water + "basi=sto-3g\nscf pwav\nstop\n",
                     " Cannot use FTC algorithm with this functional"},
        FtcFatalCase{"GeneralContractions", water + "basi=cc-pvdz\nscf dft=blyp pwav\nstop\n",
                     " This Basis MUST be segmented for FTC energy", "give segm on the basi card"},
        FtcFatalCase{"LevelOutOfRange", water + "basi=sto-3g\nscf dft=blyp pwav expc=11\nstop\n",
                     " scf option expc out of range"},
        FtcFatalCase{"RangeRowOutOfRange", water + "basi=sto-3g\nscf dft=blyp pwav rang=9,6\nstop\n",
                     " scf option rang out of range"},
        FtcFatalCase{"FinalDensityTooLow", water + "basi=sto-3g\nscf dft=blyp pwav pwgd=0.05\nstop\n",
                     " scf option pwgd out of range"}),
    [](const testing::TestParamInfo<FtcFatalCase>& info) { return std::string(info.param.name); });

TEST_F(FtcRun, GShellIsRefused)
{
    spit(dir / "gsh.bas", "for       h\ns               .5         1.\ng               1.1        1.\n");
    spit(dir / "w.inp", "mem=20\n" + h2 + "basi=gsh\nscf dft=blyp pwav\nstop\n");
    Launch l = launch();
    l.env["ZAM_BASDIR"] = dir.string() + "/";
    const RunResult r = run_zam(l);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(out().find("unknown basis function"), std::string::npos) << out();
}

} // namespace
