// The sharp set-ups of the closed-shell SCF's FTC road, run in this process
// on water 6-31G* (blyp): the first Fock build sets up the grid at the
// initial density and range with the narrow smoothing window, the switch of
// the integral threshold sets it up again at the final ones with the wide
// window, and when the two thresholds are equal from the start there is one
// set-up only, at the final settings.
#include "ftc_deck.hpp"

#include "common/test_scratch.hpp"
#include "common/test_text.hpp"
#include "driver/driver.hpp"
#include "jobfiles/control.hpp"
#include "scf/guess.hpp"
#include "scf/guess_card.hpp"
#include "scf/scfrhf.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

namespace fs = std::filesystem;

// The FTC state of one SCF: after its set-up stage and after its loop.
struct Seen {
    zam::FtcState set_up;
    zam::FtcState iterated;
    std::string report;
    std::vector<std::size_t> pots; // record lengths of <job>.potS
    std::vector<std::size_t> potm; // and of <job>.potM
};

// The record lengths (bytes) of an unformatted job file; none when missing.
std::vector<std::size_t> record_lengths(const fs::path& path)
{
    std::vector<std::size_t> lengths;
    constexpr int unit = 1;
    if (!zam::io::try_open_unit(unit, path.string(), zam::io::Status::Old, zam::io::Form::Unformatted))
        return lengths;
    for (std::vector<std::byte> bytes; zam::io::read_record(unit, bytes);)
        lengths.push_back(bytes.size());
    zam::io::close_unit(unit);
    return lengths;
}

// The scf card of the deck run through the closed-shell driver's three
// stages as the card does, with the guess before it.
Seen run_scf(const std::string& cards)
{
    const fs::path dir = zamtest::test_scratch_directory();
    const fs::path deck = dir / "w.inp";
    std::ofstream(deck) << "geom=zam bohr symm=0 noor nocm\nO 0.0 0.0 0.0\nH 0.0 1.43 1.11\nH 0.0 -1.43 1.11\n\n"
                        << "basi=6-31g*\n"
                        << cards << "\nstop\n";
    Seen seen;
    ftcdeck::begin(deck, dir, [&](const std::string& word) {
        if (word != "scf ") {
            ADD_FAILURE() << "card " << word;
            return false;
        }
        const int inp = zam::job_units().inp;
        zam::rdguescard(inp, false);
        zam::GUESS(zam::module_area().length);
        zam::io::open_unit(1, zam::jobfile(".control"), zam::io::Status::Old);
        double real = 0.0;
        std::int64_t count = 0;
        std::string guess;
        zam::rdcntrl(1, 6, "$guess", zam::cntrl::text, count, real, guess);
        zam::io::close_unit(1);
        guess.resize(20, ' ');
        zam::setrval("<s2>", 0.0);
        zam::setival("nnmr", 0);

        zam::RhfRun run;
        run.wall_start = zam::walltime();
        run.input_unit = inp;
        run.guess_text = guess;
        zam::mmark();
        zam::rhf_setup(run);
        seen.set_up = run.ftc;
        zam::rhf_iterate(run);
        seen.iterated = run.ftc;
        zam::rhf_results(run);
        return true;
    });
    seen.pots = record_lengths(dir / "w.potS");
    seen.potm = record_lengths(dir / "w.potM");
    zam::io::flush_unit(6);
    seen.report = zamtest::slurp(dir / "w.out");
    ftcdeck::finish();
    fs::remove_all(dir);
    return seen;
}

// The integral thresholds the report gives, final and initial.
std::pair<std::string, std::string> thresholds(const std::string& report)
{
    std::smatch m;
    if (!std::regex_search(report, m, std::regex(R"(Integral thresholds are: Final= *(\S+) Initial= *(\S+))")))
        return {};
    return {m[1].str(), m[2].str()};
}

TEST(FtcScfSetUps, InitialSettingsThenFinalAfterTheThresholdSwitch)
{
    const Seen s = run_scf("scf dft=blyp thre=8 pwav");
    const auto [final_threshold, initial] = thresholds(s.report);
    EXPECT_NE(final_threshold, initial) << s.report;
    // The partition is made, the set-up waits for the first build at the
    // initial grid density and range row.
    EXPECT_TRUE(s.set_up.on);
    EXPECT_TRUE(s.set_up.setup_due);
    EXPECT_EQ(s.set_up.setups, 0);
    EXPECT_EQ(s.set_up.grid, 2.75);
    EXPECT_EQ(s.set_up.range, 6);
    // Two set-ups, the latest at the final settings with the wide window.
    EXPECT_EQ(s.iterated.setups, 2) << s.report;
    EXPECT_EQ(s.iterated.grid, 3.75);
    EXPECT_EQ(s.iterated.range, 7);
    EXPECT_EQ(s.iterated.last_window, 10.0);
    // Every build on one set-up's grid reads one Poisson kernel.
    EXPECT_EQ(s.iterated.kernel.made(), 2) << s.report;
    EXPECT_NE(s.report.find("Switching to Full Fock Evaluation"), std::string::npos);
    // The potentials of the converged density on the final grid.
    const std::size_t bytes = 8 * std::size_t(s.iterated.npwx) * std::size_t(s.iterated.npwy) * std::size_t(s.iterated.npwz);
    EXPECT_EQ(s.pots, std::vector<std::size_t>{bytes});
    EXPECT_EQ(s.potm, std::vector<std::size_t>{bytes});
}

TEST(FtcScfSetUps, LoopThatEndsBeforeTheSwitchSetsUpOnceWithTheNarrowWindow)
{
    // Two cycles, far from the threshold switch.
    const Seen s = run_scf("scf dft=blyp thre=8 pwav iter=1");
    EXPECT_EQ(s.report.find("Switching to Full Fock Evaluation"), std::string::npos) << s.report;
    EXPECT_EQ(s.iterated.setups, 1);
    EXPECT_EQ(s.iterated.grid, 2.75);
    EXPECT_EQ(s.iterated.range, 6);
    EXPECT_EQ(s.iterated.last_window, 4.0);
}

TEST(FtcScfSetUps, EqualThresholdsSetUpOnceAtTheFinalSettings)
{
    const Seen s = run_scf("inte thre=11,11\nscf dft=blyp thre=8 pwav");
    const auto [final_threshold, initial] = thresholds(s.report);
    ASSERT_FALSE(final_threshold.empty()) << s.report;
    EXPECT_EQ(final_threshold, initial) << s.report;
    EXPECT_EQ(s.set_up.grid, 3.75);
    EXPECT_EQ(s.set_up.range, 7);
    EXPECT_EQ(s.iterated.setups, 1) << s.report;
    EXPECT_EQ(s.iterated.last_window, 10.0);
    EXPECT_EQ(s.iterated.kernel.made(), 1) << s.report;
    EXPECT_NE(s.report.find("Total Energy"), std::string::npos) << s.report;
}

} // namespace
