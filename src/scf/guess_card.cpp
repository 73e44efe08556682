// The guess card reader rdguescard (see guess_card.hpp). Owns the option
// area of the last card.
#include "scf/guess_card.hpp"

#include "core/errors.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/copyfile.hpp"
#include "jobfiles/guesskeys.hpp"

#include <algorithm>
#include <cctype>

namespace zam {

namespace {

constexpr std::string_view label = "GUESS module";
constexpr int control_unit = 1;

constexpr std::array<std::string_view, guess_noptions> option_words{
    "gues", "swap", "swab", "mix ", "angl", "uhfs", "file", "prin", "swa1", "swa2", "swa3", "swb1", "swb2", "swb3"};
constexpr std::array<int, guess_noptions> option_types{21, 2, 2, 2, 11, 0, 21, 1, 2, 2, 2, 2, 2, 2};

// Options by their place in the word list (0-based).
enum Option : std::size_t { gues, swap, swab, mix, angl, uhfs, file, prin, swa1, swa2, swa3, swb1, swb2, swb3 };

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

} // namespace

GuessCard& guess_card()
{
    static GuessCard area;
    return area;
}

std::string compact_kind(std::string_view text)
{
    std::string kind;
    for (char c : text)
        if (c != ' ')
            kind += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return kind;
}

bool known_guess_kind(std::string_view kind)
{
    // "defa..." that is not "default" still names the Hueckel guess.
    static constexpr std::array<std::string_view, 10> words{"read", "atom", "core", "use", "defa",
                                                            "pm3",  "am1",  "mndo", "mindo", "huck"};
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return kind.starts_with(w); });
}

void rdguescard(int input_unit, bool card_present)
{
    int has_basis = 0;
    tstival("ncf", has_basis);
    if (has_basis == 0 || igetival("ncf") < 1)
        fatalerr(1, label, "No Basis Set has been Defined - Check your Input", 0, 0);

    GuessCard& card = guess_card();
    card.ival.fill(0);
    card.rval.fill(0.0);
    for (std::string& text : card.cval)
        text.assign(char_param_length, ' ');
    card.found.fill(0);

    if (card_present) {
        readop1(input_unit, guess_noptions, option_words, option_types, card.ival, card.rval, card.cval, card.found);
    } else {
        card.found[gues] = 1;
        if (io::file_exists(jobfile(".mos")))
            card.cval[gues].replace(0, 4, "read");
    }

    const std::string& typed = card.cval[gues];
    card.kind = card.found[gues] == 1 && !typed.empty() && typed[0] != ' ' ? trimmed(typed) : "default";
    // A kind that names no guess would leave the SCF without the start it
    // was asked for; refuse it before anything is written.
    if (!known_guess_kind(compact_kind(card.kind)))
        fatalerr(1, label, "Unknown Guess Option - Check your Input", 0, 0);
    setchval("guess", card.kind);

    const double angle = card.found[angl] == 1 ? card.rval[3 * angl] : 30.0;
    const std::int64_t print_level = card.found[prin] == 1 ? card.ival[3 * prin] : 1;

    // A pair given without its first orbital stands for the default pair.
    for (Option option : {swap, swab, mix})
        if (card.found[option] == 1 && card.ival[3 * option] == 0)
            card.ival[3 * option] = -1;

    for (Option option : {swa1, swa2, swa3, swb1, swb2, swb3}) {
        const std::int64_t i = card.ival[3 * option];
        const std::int64_t j = card.ival[3 * option + 1];
        if (card.found[option] == 1 && !(i < j && j > 0))
            fatalerr(1, label, "Orbitals Wrong for Swap - Check your Input", i, j);
    }

    if (card.found[file] == 1) {
        const std::string stem = trimmed(card.cval[file]);
        setchval("mosfname", stem);
        copyfile(stem + ".basis", jobfile(".basis2"));
    } else {
        setchval("mosfname", trimmed(jobnam().name));
    }

    if (!io::try_open_unit(control_unit, jobfile(".control"), io::Status::Old))
        fatalerr(1, label, "Unable to open <control> file " + jobfile(".control"), 0, 0);
    wrcntrl(control_unit, 6, "$print", cntrl::integer, print_level, 0.0, {});
    std::string kind = card.kind;
    WrGUESS(control_unit, kind, card.found[uhfs] == 1 ? 1 : 0, card.ival, angle);
    io::close_unit(control_unit);

    if (compact_kind(card.kind).starts_with("read") && !io::file_exists(jobfile(".basis2")))
        copyfile(jobfile(".basis"), jobfile(".basis2"));
}

} // namespace zam
