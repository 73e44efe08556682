// The `inte` card on a table of small decks: thresholds, print level,
// limits, route, stability and cache options with their report lines, the
// replacement of unusable values by the defaults, and the fatal paths.
#include "integrals/setup/intecard.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "integrals/oneel/boys.hpp"
#include "integrals/setup/int_options.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Decks and reports use separate units, so reopening one for the next case leaves the other alone.
constexpr int deck_unit = 21;
constexpr int report_unit = 23;

class InteCard : public testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("ZAM_TEST_TMP");
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        // The directory carries the test's name, so tests do not overwrite each other's decks and
        // reports. Leftovers of an earlier run are removed first.
        dir_ = fs::path(root != nullptr ? root : fs::temp_directory_path().string()) / "intecard" / info->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        zam::initvals();
        // Messages of the card go to the unit named by iout, which is how report() can read them
        // back.
        zam::setival("iout", report_unit);
    }

    void TearDown() override
    {
        zam::io::close_unit(deck_unit);
        zam::io::close_unit(report_unit);
    }

    // The state an earlier basis card and the start-up leave.
    void reset_state()
    {
        // Several values differ on purpose from what the cases expect. iprn starts at 5, so a card
        // without prin must set it to 0, and onethr starts at -1, so a correct value must have
        // been written by inteopt. The thresholds are the ones a card without thre keeps.
        zam::setrval("ithr", 1.0e-10);
        zam::setrval("ith1", 1.0e-7);
        zam::setival("iprn", 5);
        zam::setival("iroute", 0);
        zam::setival("stab", 1);
        zam::setival("ncache", 1);
        zam::setival("onel", 0);
        zam::intopt() = zam::IntOpt{1, 1, 0, 0, 300000, 0, 150};
        zam::boyscm().onethr = -1.0;
        // Reopening with Replace empties the report, so each case is compared with its own
        // messages alone.
        zam::io::close_unit(report_unit);
        zam::io::open_unit(report_unit, (dir_ / "one_report.out").string(), zam::io::Status::Replace);
    }

    void deck(const std::string& text)
    {
        zam::io::close_unit(deck_unit);
        {
            std::ofstream file(dir_ / "one_deck.inp", std::ios::binary | std::ios::trunc);
            file << text;
        }
        zam::io::open_unit(deck_unit, (dir_ / "one_deck.inp").string(), zam::io::Status::Old);
    }

    std::string report()
    {
        // The text is read through a second stream, so what the unit still buffers must be written
        // out first.
        zam::io::flush_unit(report_unit);
        std::ifstream in(dir_ / "one_report.out");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir_;
};

// One deck and the complete state expected after it, including values the deck does not mention.
// An empty report means that the card must print nothing.
struct Case {
    const char* deck;
    double ithr, ith1;
    int iprn;
    std::array<int, 3> limits; // limxmem, limblks, limpair
    int iroute, stab, ncache, onel;
    std::string report;
};

const std::string bad_thre = "inteopt\nthre value out of range, default threshold 1.0E-10 used\n";
const std::string bad_ith1 = "inteopt\nthre value out of range, default threshold 1.0E-07 used\n";

TEST_F(InteCard, OptionsAndTheirMessages)
{
    // A threshold is given as a negative power of ten: 9.5 means 10 to the -9.5. The value 400 is
    // refused, as that power is zero in double precision. A second value of 8 lowers ith1 to 1e-8,
    // whereas 5 leaves it at 1e-7 without a message. Limits are cut to integers, 200.7 to 200, and
    // must fit 32 bits: 2147483647 is taken, though its ten digits overflow the eight-column print
    // field into stars, and 2147483648 is replaced. Zero is valid for the blocks but not for the
    // pairs.
    const Case cases[] = {
        {"inte thre=12\n", 1e-12, 1e-7, 0, {300000, 0, 150}, 0, 1, 1, 0, ""},
        {"inte thre=12,8\n", 1e-12, 1e-8, 0, {300000, 0, 150}, 0, 1, 1, 0, ""},
        {"inte thre=12,5\n", 1e-12, 1e-7, 0, {300000, 0, 150}, 0, 1, 1, 0, ""},
        {"INTE THRE=9.5\n", std::pow(10.0, -9.5), 1e-7, 0, {300000, 0, 150}, 0, 1, 1, 0, ""},
        {"inte prin=2 onel ecp\n", 1e-10, 1e-7, 2, {300000, 0, 150}, 0, 1, 1, 1, ""},
        {"inte ecp\n", 1e-10, 1e-7, 0, {300000, 0, 150}, 0, 1, 1, 0, ""},
        {"inte limi=2.5e6,10,200.7\n", 1e-10, 1e-7, 0, {2500000, 10, 200}, 0, 1, 1, 0,
         "Integral limits redefined, mem, blks, pairs= 2500000   10  200\n"},
        {"inte rout=2 stab=0 ncac=3\n", 1e-10, 1e-7, 0, {300000, 0, 150}, 2, 0, 3, 0,
         " instability overwritten : consider as stable\n"},
        {"inte stab=-1\n", 1e-10, 1e-7, 0, {300000, 0, 150}, 0, -1, 1, 0,
         " instability overwritten : consider as unstable\n"},
        {"inte\n  prin=1 thre=11\n", 1e-11, 1e-7, 1, {300000, 0, 150}, 0, 1, 1, 0, ""},
        // Unusable values: the defaults, with a warning.
        {"inte thre=0\n", 1e-10, 1e-7, 0, {300000, 0, 150}, 0, 1, 1, 0, bad_thre},
        {"inte thre=-3,400\n", 1e-10, 1e-7, 0, {300000, 0, 150}, 0, 1, 1, 0, bad_thre + bad_ith1},
        {"inte thre=400\n", 1e-10, 1e-7, 0, {300000, 0, 150}, 0, 1, 1, 0, bad_thre},
        {"inte limi=300000,0,0\n", 1e-10, 1e-7, 0, {300000, 0, 150}, 0, 1, 1, 0,
         "inteopt\nlimi value out of range, default used 3 150\n"
         "Integral limits redefined, mem, blks, pairs=  300000    0  150\n"},
        {"inte limi=-5,-1,3e9\n", 1e-10, 1e-7, 0, {300000, 0, 150}, 0, 1, 1, 0,
         "inteopt\nlimi value out of range, default used 1 300000\n"
         "inteopt\nlimi value out of range, default used 2 0\n"
         "inteopt\nlimi value out of range, default used 3 150\n"
         "Integral limits redefined, mem, blks, pairs=  300000    0  150\n"},
        {"inte limi=2147483648,0,1\n", 1e-10, 1e-7, 0, {300000, 0, 1}, 0, 1, 1, 0,
         "inteopt\nlimi value out of range, default used 1 300000\n"
         "Integral limits redefined, mem, blks, pairs=  300000    0    1\n"},
        {"inte limi=2147483647,0,1\n", 1e-10, 1e-7, 0, {2147483647, 0, 1}, 0, 1, 1, 0,
         "Integral limits redefined, mem, blks, pairs=********    0    1\n"},
        {"inte rout=3000000000 prin=-2147483649\n", 1e-10, 1e-7, 0, {300000, 0, 150}, 0, 1, 1, 0,
         "inteopt\nprin value out of range, default used\n"
         "inteopt\nrout value out of range, default used\n"},
        {"inte stab=9999999999 ncac=-9999999999\n", 1e-10, 1e-7, 0, {300000, 0, 150}, 0, 1, 1, 0,
         "inteopt\nstab value out of range, default used 1 0\n"
         " instability overwritten : consider as stable\n"
         "inteopt\nncac value out of range, default used 1 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deck);
        reset_state();
        deck(c.deck);
        // Warnings follow a fixed order, not the order on the card: the deck with rout before prin
        // still reports prin first. An out-of-range stab falls back to 1 and yet prints the line
        // on stability.
        zam::inteopt(deck_unit);
        EXPECT_DOUBLE_EQ(zam::rgetrval("ithr"), c.ithr);
        EXPECT_DOUBLE_EQ(zam::rgetrval("ith1"), c.ith1);
        EXPECT_EQ(zam::igetival("iprn"), c.iprn);
        EXPECT_EQ(zam::intopt().limxmem, c.limits[0]);
        EXPECT_EQ(zam::intopt().limblks, c.limits[1]);
        EXPECT_EQ(zam::intopt().limpair, c.limits[2]);
        // The route is kept in two places, the option structure and the named integers, and the
        // two must agree.
        EXPECT_EQ(zam::intopt().iroute, c.iroute);
        EXPECT_EQ(zam::igetival("iroute"), c.iroute);
        EXPECT_EQ(zam::igetival("stab"), c.stab);
        EXPECT_EQ(zam::igetival("ncache"), c.ncache);
        EXPECT_EQ(zam::igetival("onel"), c.onel);
        // The one-electron threshold follows the final threshold, after any replacement: thre=12
        // gives 1e-14, and a refused value gives 1e-12 from the default.
        EXPECT_DOUBLE_EQ(zam::boyscm().onethr, 0.01 * c.ithr);
        EXPECT_EQ(report(), c.report);
    }
}

TEST_F(InteCard, ReaderLeavesTheNextCardAndKeepsRawValues)
{
    reset_state();
    deck("inte thre=0 limi=1,2,3\nscf\n");
    // readinte just parses. The zero threshold, which inteopt would replace with a warning, must
    // come back as written, so range checks belong to the later step that stores the card.
    const zam::InteCard card = zam::readinte(deck_unit);
    EXPECT_TRUE(card.thre);
    EXPECT_EQ(card.thre_values[0], 0.0);
    EXPECT_TRUE(card.limi);
    EXPECT_EQ(card.limi_values[2], 3.0);
    EXPECT_FALSE(card.prin);
    std::string next;
    // The reader must stop at the first line that is not part of its card, or the card after it
    // would be lost.
    ASSERT_TRUE(zam::io::read_line(deck_unit, next));
    EXPECT_EQ(next, "scf");
    // Nothing is stored before the card is set.
    EXPECT_DOUBLE_EQ(zam::rgetrval("ithr"), 1.0e-10);
    EXPECT_EQ(zam::intopt().limxmem, 300000);
}

TEST_F(InteCard, UnknownKeywordAndMissingThresholdAreFatal)
{
    reset_state();
    zam::set_error_unit(0); // the report on standard error, where the death test reads it
    // Keywords are compared by their first four letters, so the message names bogu, not bogus.
    deck("inte thre=10 bogus=1\n");
    EXPECT_EXIT(zam::inteopt(deck_unit), testing::ExitedWithCode(1), "wrong keyword= bogu");
    // A threshold word without its value: no zero is assumed.
    deck("inte thre\n");
    EXPECT_EXIT(zam::inteopt(deck_unit), testing::ExitedWithCode(1),
                "inte option thre has no value, in the deck line \"inte thre\"");

    // No basis card yet and no threshold on the card.
    zam::param_tables().nreal = 0;
    deck("inte prin=1\n");
    EXPECT_EXIT(zam::inteopt(deck_unit), testing::ExitedWithCode(1), "no such value exists ithr");
}

} // namespace
