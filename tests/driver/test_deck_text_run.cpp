// Decks that are no text as the card loop reads it: saved in a wide
// encoding, or with a byte or character an editor does not show. Each once
// ended 0 with its cards skipped under "unidentified input card"; each is
// now refused when the deck is read, naming the line and what to do, and
// the files of an earlier run of the job stay as they were. Text a
// chemist writes (accented letters in titles and comments, the UTF-8 mark)
// still runs.
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace zamtest;

const std::string water = "geom=zam\n"
                          " o 0 0 0\n"
                          " h 0 0.757 0.587\n"
                          " h 0 -0.757 0.587\n\n";
const std::string good_deck = water + "basi=sto-3g\nscf\n";

// Every file of the directory but the deck, by name.
std::map<std::string, std::string> job_directory(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename() != "w.inp")
            files[entry.path().filename().string()] = slurp(entry.path());
    return files;
}

// The deck in a wide encoding, code unit by code unit (the decks here are
// ASCII).
std::string encoded(const std::string& text, int width, bool little_endian, bool mark)
{
    std::string bytes;
    const auto unit = [&](std::uint32_t code) {
        for (int k = 0; k < width; ++k) {
            const int shift = 8 * (little_endian ? k : width - 1 - k);
            bytes += static_cast<char>((code >> shift) & 0xFFu);
        }
    };
    if (mark)
        unit(0xFEFF);
    for (const char c : text)
        unit(static_cast<unsigned char>(c));
    return bytes;
}

struct WideDeck {
    const char* name;
    int width;
    bool little_endian;
    bool mark;
    std::string encoding; // as the message names it
    std::string from;     // what iconv is told
};

void PrintTo(const WideDeck& c, std::ostream* os)
{
    *os << c.name;
}

class WideDecks : public testing::TestWithParam<WideDeck> {};

// Runs the remedy's command line as a shell would; false when it failed.
bool run_command(const fs::path& dir, const std::string& command)
{
    const std::string line = "cd '" + dir.string() + "' && " + command;
    std::vector<char*> argv{const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(line.c_str()),
                            nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_P(WideDecks, AreRefusedNamingTheEncodingAndTheConversion)
{
    const WideDeck& c = GetParam();
    const fs::path dir = test_directory();
    Launch launch;
    launch.args = {"w"};
    launch.cwd = dir;
    spit(dir / "w.inp", good_deck);
    ASSERT_EQ(run_zam(launch).status, 0);
    const std::map<std::string, std::string> earlier = job_directory(dir);

    spit(dir / "w.inp", encoded(good_deck, c.width, c.little_endian, c.mark));
    const RunResult r = run_zam(launch);
    EXPECT_EQ(r.status, 1) << r.err << r.out;
    const std::string message = "The input deck w.inp is written in " + c.encoding;
    EXPECT_NE(r.err.find(message), std::string::npos) << message << "\nnot in\n" << r.err;
    EXPECT_NE(r.err.find("line 1 reads as NUL bytes"), std::string::npos) << r.err;
    const std::string command = "iconv -f " + c.from + " -t UTF-8 w.inp > w.inp.utf8 && mv w.inp.utf8 w.inp";
    EXPECT_NE(r.err.find(command), std::string::npos) << command << "\nnot in\n" << r.err;
    // Stopped before the report opened: the terminal has the reason alone.
    EXPECT_NE(r.err.find("ZAM Fatal Error:\n** Error no. 1 in setupjob **"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("JOB FINISHED"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("unidentified input card"), std::string::npos) << r.err;
    EXPECT_EQ(job_directory(dir), earlier);

    // The conversion the message gives makes the deck run.
    if (access("/usr/bin/iconv", X_OK) == 0 || access("/bin/iconv", X_OK) == 0) {
        ASSERT_TRUE(run_command(dir, command));
        const RunResult converted = run_zam(launch);
        EXPECT_EQ(converted.status, 0) << converted.err << converted.out;
        EXPECT_EQ(converted.err.find("unidentified input card"), std::string::npos) << converted.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, WideDecks,
    testing::Values(WideDeck{"utf16le_mark", 2, true, true, "UTF-16LE (little-endian, 2 bytes a character, with a "
                                                             "byte-order mark)",
                             "UTF-16"},
                    WideDeck{"utf16le", 2, true, false, "UTF-16LE (little-endian, 2 bytes a character, without",
                             "UTF-16LE"},
                    WideDeck{"utf16be_mark", 2, false, true, "UTF-16BE (big-endian, 2 bytes a character, with",
                             "UTF-16"},
                    WideDeck{"utf16be", 2, false, false, "UTF-16BE (big-endian, 2 bytes a character, without",
                             "UTF-16BE"},
                    WideDeck{"utf32le_mark", 4, true, true, "UTF-32LE (little-endian, 4 bytes a character, with",
                             "UTF-32"},
                    WideDeck{"utf32le", 4, true, false, "UTF-32LE (little-endian, 4 bytes a character, without",
                             "UTF-32LE"},
                    WideDeck{"utf32be_mark", 4, false, true, "UTF-32BE (big-endian, 4 bytes a character, with",
                             "UTF-32"},
                    WideDeck{"utf32be", 4, false, false, "UTF-32BE (big-endian, 4 bytes a character, without",
                             "UTF-32BE"}));

struct HiddenDeck {
    const char* name;
    std::string deck;
    std::string message; // of the standard error
    std::string shown;   // how the remedy says cat -A shows it
};

void PrintTo(const HiddenDeck& c, std::ostream* os)
{
    *os << c.name;
}

class HiddenCharacters : public testing::TestWithParam<HiddenDeck> {};

TEST_P(HiddenCharacters, AreRefusedNamingTheLine)
{
    const HiddenDeck& c = GetParam();
    const fs::path dir = test_directory();
    Launch launch;
    launch.args = {"w"};
    launch.cwd = dir;
    spit(dir / "w.inp", good_deck);
    ASSERT_EQ(run_zam(launch).status, 0);
    const std::map<std::string, std::string> earlier = job_directory(dir);

    spit(dir / "w.inp", c.deck);
    const RunResult r = run_zam(launch);
    EXPECT_EQ(r.status, 1) << r.err << r.out;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\nnot in\n" << r.err;
    const std::string remedy = "cat -A w.inp shows it as " + c.shown;
    EXPECT_NE(r.err.find(remedy), std::string::npos) << remedy << "\nnot in\n" << r.err;
    EXPECT_NE(r.err.find("ZAM Fatal Error:\n** Error no. 1 in setupjob **"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\ndelete the character from line "), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("JOB FINISHED"), std::string::npos) << r.out;
    EXPECT_EQ(job_directory(dir), earlier);
}

const std::string basis = water + "basi=sto-3g\n";

INSTANTIATE_TEST_SUITE_P(
    Characters, HiddenCharacters,
    testing::Values(
        HiddenDeck{"nul_before_scf", basis + std::string("\0scf\n", 5),
                   "Line 7 of the input deck w.inp holds a NUL byte (0x00) at column 1, \"<0x00>scf\"", "^@"},
        HiddenDeck{"nul_in_a_comment", basis + std::string("scf ! \0\n", 8),
                   "Line 7 of the input deck w.inp holds a NUL byte (0x00) at column 7", "^@"},
        HiddenDeck{"zero_width_space", basis + "\u200Bscf\n",
                   "Line 7 of the input deck w.inp holds a zero-width space (U+200B) at column 1, \"<U+200B>scf\"",
                   "M-bM-^@M-^K"},
        HiddenDeck{"zero_width_non_joiner", basis + "s\u200Ccf\n",
                   "holds a zero-width non-joiner (U+200C) at column 2, \"s<U+200C>cf\"", "M-bM-^@M-^L"},
        HiddenDeck{"zero_width_joiner", basis + " \u200Dscf\n", "holds a zero-width joiner (U+200D) at column 2",
                   "M-bM-^@M-^M"},
        HiddenDeck{"word_joiner", basis + "\u2060scf\n", "holds a word joiner (U+2060) at column 1", "M-bM-^AM- "},
        HiddenDeck{"mark_inside_the_deck", water + "\uFEFFbasi=sto-3g\nscf\n",
                   "Line 6 of the input deck w.inp holds a byte-order mark (U+FEFF) at column 1", "M-oM-;M-?"},
        HiddenDeck{"no_break_space_in_a_card_word", basis + "sc\u00A0f\n",
                   "holds a no-break space (U+00A0) at column 3, \"sc<U+00A0>f\"", "M-BM- "},
        HiddenDeck{"no_break_space_after_the_word", basis + "scf\u00A0thre=8\n",
                   "holds a no-break space (U+00A0) at column 4", "M-BM- "},
        HiddenDeck{"no_break_space_of_latin1", basis + "scf\xA0thre=8\n",
                   "holds a no-break space of Latin-1 (0xA0) at column 4", "M- "},
        HiddenDeck{"no_break_space_in_coordinates", "geom=zam\n o 0 0 0\n h 0\u00A00.757 0.587\n h 0 -0.757 0.587\n\n"
                                                    "basi=sto-3g\nscf\n",
                   "Line 3 of the input deck w.inp holds a no-break space (U+00A0) at column 5", "M-BM- "},
        HiddenDeck{"control_character", basis + "\x01scf\n", "holds a control character (0x01) at column 1", "^A"},
        HiddenDeck{"form_feed", basis + "\fscf\n", "holds a form feed (0x0C) at column 1", "^L"},
        HiddenDeck{"escape", basis + "scf \x1b[0m\n", "holds an escape character (0x1B) at column 5", "^["},
        HiddenDeck{"delete", basis + "scf\x7f\n", "holds a control character (0x7F) at column 4", "^?"},
        HiddenDeck{"c1_control", basis + "\u0085scf\n", "holds a control character (U+0085) at column 1", "M-BM-^E"},
        HiddenDeck{"carriage_return_inside", basis + "scf\rthre=8\n",
                   "holds a carriage return inside the line (0x0D) at column 4", "^M"},
        HiddenDeck{"nul_in_a_title", std::string("titl water\0\n", 12) + good_deck, "Line 1 of the input deck w.inp holds a NUL byte",
                   "^@"}));

// What a chemist's deck may hold runs as before: the UTF-8 mark, accented
// letters (UTF-8 and Latin-1) and invisible characters in titles, text
// cards and comments, and carriage returns at the line ends.
TEST(DeckText, WrittenTextRuns)
{
    const fs::path dir = test_directory();
    const std::string deck = "\xEF\xBB\xBF"
                             "titl water, O-H 0.96 \u00C5\u00A0apart\r\n"
                             "! r(OH) in \u00C5ngstr\u00F6m, a zero-width\u200Bspace in a comment\n"
                             "text \u00C5 in a text card\u200B\r\n"
                             "text latin-1 \xC5 in a text card\n" +
                             water + "basi=sto-3g ! \u00C5 \u00A0\n" + "scf\r\n";
    spit(dir / "w.inp", deck);
    Launch launch;
    launch.args = {"w"};
    launch.cwd = dir;
    const RunResult r = run_zam(launch);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.err.find("unidentified input card"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(" JOB FINISHED"), std::string::npos) << r.out;
    EXPECT_NE(slurp(dir / "w.out").find("\u00C5 in a text card"), std::string::npos);
}

// A deck on standard input has no file to name: it is converted on its way
// in.
TEST(DeckText, WideDeckOnStandardInput)
{
    const fs::path dir = test_directory();
    spit(dir / "deck.utf16", encoded(good_deck, 2, true, true));
    Launch launch;
    launch.cwd = dir;
    launch.stdin_from = dir / "deck.utf16";
    const RunResult r = run_zam(launch);
    EXPECT_EQ(r.status, 1) << r.err << r.out;
    EXPECT_NE(r.err.find("The input deck on standard input is written in UTF-16LE"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("iconv -f UTF-16 -t UTF-8 your-deck | zam"), std::string::npos) << r.err;
}

} // namespace
