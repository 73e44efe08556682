// Option values a card cannot mean are refused where the card is read: a
// threshold the MP2 files cannot hold, a word outside an option's words,
// an option with "=" and nothing after it, a value outside its range, a
// list where one number goes, and memory sizes outside the work array's
// word count. The message names the card, the option and the value with the
// range or the words; the line under it names the deck line. The job files
// of an earlier run of the same deck, without the refused card, are left
// as they were.
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

const std::string water = "geom=zam\n"
                          " o 0 0 0\n"
                          " h 0 0.757 0.587\n"
                          " h 0 -0.757 0.587\n"
                          "\n";

RunResult run_in(const fs::path& dir, const std::string& deck)
{
    spit(dir / "w.inp", deck);
    Launch launch;
    launch.args = {"w.inp"};
    launch.cwd = dir;
    return run_zam(launch);
}

// Every job file of the directory by name, with its bytes; the report, the
// log and the deck are left out (each run writes its own).
std::map<std::string, std::string> job_files(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name == "w.out" || name == "w.log" || name == "w.inp" ||
            name.starts_with("."))
            continue;
        files[name] = slurp(entry.path());
    }
    return files;
}

struct BadValue {
    const char* name;
    std::string before;  // the deck of the earlier run
    std::string card;    // the refused card, after it
    std::string message; // the message line
    std::string remedy;  // the line under it
    bool card_first = false; // the card stands before the earlier deck
};

void PrintTo(const BadValue& c, std::ostream* os)
{
    *os << c.name;
}

class BadValues : public testing::TestWithParam<BadValue> {};

TEST_P(BadValues, AreRefusedNamingTheLineAndLeaveTheJobFiles)
{
    const BadValue& c = GetParam();
    const fs::path dir = test_directory();
    ASSERT_EQ(run_in(dir, c.before).status, 0);
    const std::map<std::string, std::string> earlier = job_files(dir);
    const RunResult r = run_in(dir, c.card_first ? c.card + c.before : c.before + c.card);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> err = lines_of(r.err);
    const long message = find_line(err, " " + c.message);
    ASSERT_GE(message, 0) << c.message << "\nnot in\n" << r.err;
    ASSERT_LT(std::size_t(message + 1), err.size());
    EXPECT_EQ(err[std::size_t(message + 1)], c.remedy) << r.err;
    // No zero was assumed without a word.
    EXPECT_EQ(r.err.find("zero assumed"), std::string::npos) << r.err;
    // The cards before the refused one run again (their SCF starts from the
    // earlier orbitals, so its files differ in the last bits): no file is
    // lost, emptied or added. A card refused before any other ran leaves
    // every byte.
    const std::map<std::string, std::string> after = job_files(dir);
    for (const auto& [name, bytes] : earlier) {
        ASSERT_TRUE(after.count(name)) << name << " lost";
        EXPECT_FALSE(after.at(name).empty()) << name << " emptied";
        if (c.card_first)
            EXPECT_EQ(after.at(name), bytes) << name << " changed";
    }
    for (const auto& [name, bytes] : after)
        EXPECT_TRUE(earlier.count(name)) << name << " written by the refused card";
}

const std::string sto = water + "basi=sto-3g\n";
const std::string scf = sto + "scf\n";
const std::string local = sto + "scf loca=pipe\n";
const std::string mp2_range = "the integral threshold 10^-t must lie in t = 6 to 132 (the MP2 files keep every value "
                              "in whole units of it: a looser one loses more than a microhartree, a tighter one "
                              "overflows them)";
const std::string coor_words = "coor takes cart, int (or deloc: delocalised internals), surface, cluster or zmat";
const std::string lrad_range = "the radial shell count must lie in 0 (by the grid factor) to 400";
const std::string lang_range =
    "the angular grid must lie in 0 (by the grid factor) to 7 (14, 26, 50, 110, 194, 302 or 434 points)";
const std::string request_sizes = "give 1 to 2000 (millions of words) or 2001 to 2147483647 words";

BadValue threshold(const char* name, const std::string& value)
{
    return {name, local, "mp2 thre=" + value + "\n", "mp2 thre=" + value + " is out of range: " + mp2_range,
            "Change thre=" + value + " in the deck line \"mp2 thre=" + value + "\" to a value in that range"};
}

BadValue coordinates(const char* name, const std::string& value)
{
    const std::string line = "opti coor=" + value;
    return {name, scf, line + "\nscf\nforc\njump\n", "opti coor=" + value + " is not one of its words: " + coor_words,
            "Change coor=" + value + " in the deck line \"" + line + "\" to one of them"};
}

BadValue empty(const char* name, const std::string& before, const std::string& line, const std::string& card,
               const std::string& option)
{
    return {name, before, line + "\n", card + " option " + option + "= has no value, in the deck line \"" + line + "\"",
            "Write " + option + "= and its value, or leave the option out for its default"};
}

BadValue grid(const char* name, const std::string& option, const std::string& value, const std::string& range)
{
    const std::string line = "scf dft=b3lyp " + option + "=" + value;
    return {name, scf, line + "\n", "scf " + option + "=" + value + " is out of range: " + range,
            "Change " + option + "=" + value + " in the deck line \"" + line + "\" to a value in that range"};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadValues,
    testing::Values(
        // thre=1 gave -83 hartree for water, thre=2 0.16 hartree too low.
        threshold("mp2_thre_1", "1"), threshold("mp2_thre_1_5", "1.5"), threshold("mp2_thre_2", "2"),
        threshold("mp2_thre_below_the_edge", "5.99"), threshold("mp2_thre_above_the_edge", "132.5"),
        BadValue{"lmp2_thre_loose", local, "lmp2 thre=3\n",
                 "lmp2 option thre: thresholds looser than 1e-6 (thre=6) lose the integrals in the packed units",
                 "Change thre=3 in the deck line \"lmp2 thre=3\" to an integral threshold in 3e-10 to 1e-6 "
                 "(thre=9.5 to thre=6, or the threshold itself)"},
        BadValue{"forc_thr1_after_mp2", local + "mp2\n", "forc thr1=1\n",
                 "forc thr1=1 is out of range: the integral threshold exponent must lie in 6 to 300 (threshold 10^-x)",
                 "Change thr1=1 in the deck line \"forc thr1=1\" to a value in that range"},
        coordinates("opti_coor_word", "xyz"), coordinates("opti_coor_number", "1"),
        coordinates("opti_coor_nan", "nan"), coordinates("opti_coor_minus_inf", "-inf"),
        BadValue{"opti_type_word", scf, "opti type=xyz\nscf\nforc\njump\n",
                 "opti type=xyz is not one of its words: type takes ts (a transition state) or min (a minimum, the "
                 "default)",
                 "Change type=xyz in the deck line \"opti type=xyz\" to one of them"},
        BadValue{"opti_coor_empty", scf, "opti coor=\nscf\nforc\njump\n",
                 "opti option coor= has no value, in the deck line \"opti coor=\"",
                 "Write coor= and its value (" + coor_words + "), or leave the option out for its default"},
        empty("scf_iter_empty", scf, "scf iter=", "scf", "iter"),
        empty("scf_diis_empty", scf, "scf diis=", "scf", "diis"),
        BadValue{"geom_char_empty", scf, "geom=zam char=\n o 0 0 0\n h 0 0.757 0.587\n h 0 -0.757 0.587\n\n",
                 "geom option char= has no value, in the deck line \"geom=zam char=\"",
                 "Write char= and its value, or leave the option out for its default"},
        grid("scf_lrad_401", "lrad", "401", lrad_range), grid("scf_lrad_million", "lrad", "1000000", lrad_range),
        grid("scf_lrad_negative", "lrad", "-5", lrad_range), grid("scf_lang_8", "lang", "8", lang_range),
        grid("scf_lang_negative", "lang", "-1", lang_range),
        BadValue{"scf_thre_list", scf, "scf thre=5,6\n", "scf thre=5,6 gives 2 numbers where thre takes one number",
                 "Change thre=5,6 in the deck line \"scf thre=5,6\" to one number"},
        BadValue{"mp2_thre_list", local, "mp2 thre=8,9\n", "mp2 thre=8,9 gives 2 numbers where thre takes one number",
                 "Change thre=8,9 in the deck line \"mp2 thre=8,9\" to one number (" + mp2_range + ")"},
        BadValue{"path_coor_word", scf, "path coor=xyz\nscf\nforc\npath\njump\n",
                 "path coor=xyz is not one of its words: coor takes mwgt (mass-weighted, the default), cart or zmat",
                 "Change coor=xyz in the deck line \"path coor=xyz\" to one of them"},
        // pop=xyz ran no analysis at all.
        BadValue{"pop_word", scf, "pop=xyz\n",
                 "pop pop=xyz is not one of its words: pop takes standard (the default), mulliken, lowdin, full, "
                 "chelp or none",
                 "Change pop=xyz in the deck line \"pop=xyz\" to one of them"},
        BadValue{"mem_negative", scf, "mem=-5\n", "negative memory size -5 for option mem: " + request_sizes,
                 "Change mem=-5 in the deck line \"mem=-5\" to a size in that range", true},
        BadValue{"mem_beyond_a_word_count", scf, "mem=999999999999\n",
                 "memory size 999999999999 for option mem beyond a 4-byte word count: " + request_sizes,
                 "Change mem=999999999999 in the deck line \"mem=999999999999\" to a size in that range", true},
        BadValue{"mem_not_a_whole_number", scf, "mem=2GB\n",
                 "memory size 2GB for option mem is not a whole number: " + request_sizes,
                 "Change mem=2GB in the deck line \"mem=2GB\" to a size in that range", true}),
    [](const testing::TestParamInfo<BadValue>& info) { return std::string(info.param.name); });

// A memory size counts in millions of words up to 2000 and in words above:
// the report's memory line says which the card's number was taken as.
TEST(MemoryCard, TheMemoryLineSaysHowTheSizeWasRead)
{
    struct Case {
        std::string card;
        std::string line;
    };
    for (const Case& c : {Case{"mem=4", "total available memory=  4000000 (mem=4 read as 4 million words)"},
                          Case{"mem=4000000", "total available memory=  4000000 (mem=4000000 read as 4000000 words)"},
                          Case{"%mem=3 core=1", "total available memory=  4000000 (%mem=3 read as 3 million words, "
                                                "core=1 read as 1 million words)"}}) {
        SCOPED_TRACE(c.card);
        const fs::path dir = test_directory();
        ASSERT_EQ(run_in(dir, c.card + "\n" + scf).status, 0);
        const std::string report = slurp(dir / "w.out");
        EXPECT_NE(report.find(c.line + "\n"), std::string::npos) << report.substr(report.rfind("Memory status"));
    }
}

// pop reads the basis of the orbitals it analyses; the semi-empirical SCF
// has none, and an ab initio run of the job before it left one of another
// basis: pop stops, saying what to give, before it writes anything.
TEST(PopAfterSemi, IsRefusedNamingWhatToGive)
{
    const fs::path dir = test_directory();
    const std::string semi = water + "semi=am1\n";
    for (const std::string& earlier : {semi, scf + semi}) {
        SCOPED_TRACE(earlier);
        const fs::path run = dir / std::to_string(earlier.size());
        fs::create_directories(run);
        ASSERT_EQ(run_in(run, earlier).status, 0);
        const std::map<std::string, std::string> files = job_files(run);
        const RunResult r = run_in(run, earlier + "pop\n");
        EXPECT_EQ(r.status, 1) << r.err;
        const std::vector<std::string> err = lines_of(r.err);
        const long message = find_line(
            err, " pop after a semi-empirical SCF (Semiemp-am1): its orbitals are over the method's minimal valence "
                 "set, which has no basis file and no overlap for a Mulliken or Lowdin analysis");
        ASSERT_GE(message, 0) << r.err;
        EXPECT_EQ(err[std::size_t(message + 1)],
                  "For a population analysis give basi and scf cards before pop (basi=6-31g* then scf); the "
                  "semi-empirical dipole of the semi card's report comes from its own net atomic charges");
        // pop is refused before it writes: the cards before it ran again,
        // and no file is added or lost, no $pop written.
        const std::map<std::string, std::string> after = job_files(run);
        EXPECT_EQ(after.size(), files.size());
        for (const auto& [name, bytes] : files)
            EXPECT_TRUE(after.count(name)) << name;
        EXPECT_EQ(slurp(run / "w.control").find("$pop"), std::string::npos);
    }
}

} // namespace
