// Every deck of the README's "Cards by example" runs as the README shows it:
// each fenced block of that section is a whole deck (the word `water` on a
// line of its own stands for the water geometry of the first block) and
// ends " JOB FINISHED", or, when the deck carries a comment line
// "! refused: <text>", ends in the fatal-error path with that text.
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

const fs::path readme = fs::path(ZAM_TEST_DATA) / ".." / ".." / ".." / "README.md";

struct Deck {
    std::string text;
    std::string refusal; // empty: the deck must finish
    std::string lead;    // the README's paragraph before the block
};

std::vector<Deck> readme_decks()
{
    const std::string text = slurp(readme);
    const std::size_t start = text.find("### Cards by example");
    const std::size_t end = text.find("\n### ", start + 1);
    const std::string section = text.substr(start, end - start);
    std::vector<std::string> blocks, leads;
    std::size_t after = 0; // the end of the last block
    for (std::size_t at = section.find("```\n"); at != std::string::npos;) {
        const std::size_t close = section.find("```", at + 4);
        blocks.push_back(section.substr(at + 4, close - at - 4));
        // The paragraph that introduces the block: from the blank line
        // before it (or the last block) to the block.
        std::string before = section.substr(after, at - after);
        before.erase(before.find_last_not_of('\n') + 1);
        const std::size_t blank = before.rfind("\n\n");
        leads.push_back(blank == std::string::npos ? before : before.substr(blank + 2));
        after = close + 3;
        at = section.find("```\n", close + 3);
    }
    std::vector<Deck> decks;
    if (blocks.empty())
        return decks;
    const std::string water = blocks.front();
    for (std::size_t b = 1; b < blocks.size(); ++b) {
        Deck deck;
        deck.lead = leads[b];
        for (const std::string& line : lines_of(blocks[b])) {
            if (line == "water")
                deck.text += water;
            else
                deck.text += line + "\n";
            if (line.starts_with("! refused: "))
                deck.refusal = line.substr(11);
        }
        decks.push_back(deck);
    }
    return decks;
}

TEST(ReadmeDecks, EveryExampleRunsAsTheReadmeSays)
{
    const std::vector<Deck> decks = readme_decks();
    ASSERT_FALSE(decks.empty()) << "no decks found in " << readme;
    for (std::size_t k = 0; k < decks.size(); ++k) {
        const Deck& deck = decks[k];
        SCOPED_TRACE("deck " + std::to_string(k + 1) + ":\n" + deck.text);
        const fs::path dir = test_directory() / ("deck" + std::to_string(k + 1));
        fs::create_directories(dir);
        spit(dir / "w.inp", deck.text);
        Launch launch;
        launch.args = {"w.inp"};
        launch.cwd = dir;
        const RunResult r = run_zam(launch);
        if (deck.refusal.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.out.ends_with(" JOB FINISHED\n")) << r.out;
        } else {
            EXPECT_NE(r.status, 0);
            EXPECT_NE(r.err.find("ZAM Fatal Error:"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(deck.refusal), std::string::npos) << r.err;
        }
    }
}

// The README's counterpoise deck (the block after "Counterpoise-corrected
// interaction energy") gives the interaction energies of psi4 1.3.2 on the
// same geometry and basis (data/counterpoise_psi4_reference.py made
// data/counterpoise_psi4_reference.txt; how is written in the script).
TEST(ReadmeDecks, TheCounterpoiseDeckGivesThePeersInteractionEnergies)
{
    std::map<std::string, double> ref;
    for (const std::string& line : lines_of(slurp(fs::path(ZAM_TEST_DATA) / "counterpoise_psi4_reference.txt"))) {
        std::istringstream words(line);
        std::string key;
        double value = 0.0;
        if (!line.starts_with("#") && words >> key >> value)
            ref[key] = value;
    }
    ASSERT_EQ(ref.size(), 2u) << "counterpoise_psi4_reference.txt";
    const std::vector<Deck> decks = readme_decks();
    const auto deck = std::find_if(decks.begin(), decks.end(), [](const Deck& d) {
        return d.lead.starts_with("Counterpoise-corrected interaction energy:");
    });
    ASSERT_NE(deck, decks.end()) << "no counterpoise deck in " << readme;
    const fs::path dir = test_directory();
    spit(dir / "w.inp", deck->text);
    Launch launch;
    launch.args = {"w.inp"};
    launch.cwd = dir;
    const RunResult r = run_zam(launch);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<double> hf, mp2;
    for (const std::string& line : lines_of(slurp(dir / "w.out"))) {
        if (line.starts_with(" Total Energy ="))
            hf.push_back(std::stod(line.substr(line.find('=') + 1)));
        if (line.starts_with("        Total MP2 energy         ="))
            mp2.push_back(std::stod(line.substr(line.find('=') + 1)));
    }
    ASSERT_EQ(hf.size(), 3u);
    ASSERT_EQ(mp2.size(), 3u);
    // 3e-8 hartree: 2e-5 kcal/mol
    EXPECT_NEAR(hf[0] - hf[1] - hf[2], ref.at("hf_interaction"), 3e-8);
    EXPECT_NEAR(mp2[0] - mp2[1] - mp2[2], ref.at("mp2_interaction"), 3e-8);
}

} // namespace
