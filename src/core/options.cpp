// Card option readers (readopt, readop1) and the word readers under them.
// Line positions are 1-based throughout this file, as in the card layouts.
#include "core/options.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

namespace zam {

namespace {

constexpr std::int64_t line_length = 300;
constexpr std::int64_t keyword_length = 4;
constexpr std::int64_t value_length = 256;

enum class EndSet { Rdword, Rdword1 };

bool is_quote(char c)
{
    return c == '"' || c == '\'' || c == '`';
}

bool skipped_before_word(char c)
{
    return c == ' ' || c == '=' || c == '(' || c == ')' || c == ',';
}

bool ends_word(char c, EndSet ends)
{
    if (c == ' ' || c == '=')
        return true;
    return ends == EndSet::Rdword && (c == '(' || c == ')');
}

void read_word(std::string_view label, EndSet ends, std::string_view line, std::int64_t& pos, std::int64_t linelen,
               std::string& word, std::int64_t wordlen, std::int64_t& count, int& equals)
{
    wordlen = std::max<std::int64_t>(wordlen, 0);
    equals = 0;
    word.assign(static_cast<std::size_t>(wordlen), ' ');
    count = 0;
    if (pos < 1)
        fatalerr(1, label, "word position below 1", pos, 0);
    // The line is a fixed-length text: behind its stored characters it is blank.
    const auto at = [&](std::int64_t p) { return p <= static_cast<std::int64_t>(line.size()) ? line[p - 1] : ' '; };
    const std::int64_t start = pos;
    const auto unmatched = [&] {
        std::string message = "Unmatched quote in";
        for (std::int64_t p = start; p <= std::min(pos, linelen); ++p)
            message += at(p);
        fatalerr(1, label, message, 0, 0);
    };

    if (pos > linelen)
        return;
    while (pos <= linelen && skipped_before_word(at(pos)))
        ++pos;
    if (pos > linelen)
        return;

    char open_quote = 0;
    std::int64_t stored = 0;
    while (true) {
        if (pos > linelen) {
            if (open_quote != 0)
                unmatched();
            break;
        }
        const char c = at(pos);
        if ((open_quote == 0 && is_quote(c)) || (open_quote != 0 && c == open_quote)) {
            open_quote = open_quote == 0 ? c : 0;
            ++pos;
            continue;
        }
        if (stored == wordlen) {
            if (open_quote != 0)
                unmatched();
            if (ends_word(c, ends))
                break;
            ++pos;
            continue;
        }
        if (open_quote == 0 && ends_word(c, ends))
            break;
        word[static_cast<std::size_t>(stored++)] = c;
        ++pos;
    }
    count = stored;
    if (pos <= linelen && at(pos) == '=')
        equals = 1;
}

struct Reader {
    std::string_view label;
    EndSet value_ends;
    bool skip_card_word;
    bool warn_missing;
    int keyword_error;
    // readop2: an unknown word is passed over with its value after a
    // warning, a value that is not a number stops the run, and a comma
    // between words separates them as a blank does.
    bool lenient_words = false;
    // Options whose bare form (no value) the card gives a meaning of its
    // own: no warning that a zero was assumed.
    std::span<const std::string_view> bare_forms = {};
    // Option words that are card words as well: first on a continuation
    // line, such a word begins the next card.
    std::span<const std::string_view> next_cards = {};
    // The card refuses a value that is not a number itself.
    bool card_refuses_words = false;
    // An option that needs a value and stands without one is refused
    // (readopt; readop1 gives the bare form to the card).
    bool refuse_bare = false;
    std::span<const OptionRule> rules = {};
};

// The card line the readers read last and its card word, lower case: a
// card's own later check of a value names the line the value stood on.
struct LastCard {
    std::string word;
    std::string line;
};
LastCard& last_card()
{
    static LastCard card;
    return card;
}

// The basis card reads a basis line right under it as the basis that
// replaces its own, and says in the report that the first is ignored (it
// counts those lines itself before it reads them).
constexpr std::array<std::string_view, 1> continued_by_own_word{"basi"};

// Words a chemist gives on one card that belong to another: the refusal
// says where the word goes.
struct ElsewhereOption {
    std::string_view card;
    std::string_view keyword;
    std::string_view where;
};
constexpr std::array<ElsewhereOption, 1> elsewhere_options{{
    {"hess", "vcd", "the atomic axial tensors need the magnetic response of the nmr card: give nmr vcd after the "
                    "scf card and before hess"},
}};

std::string elsewhere_hint(std::string_view card, std::string_view keyword)
{
    for (const ElsewhereOption& entry : elsewhere_options)
        if (entry.card == card && entry.keyword == keyword)
            return std::string("; ") + std::string(entry.where);
    return {};
}

// The option words of a card as a list for a message: "prin, thre, ...".
std::string option_list(const std::vector<std::string>& keys)
{
    std::string list;
    for (const std::string& key : keys) {
        const std::size_t end = key.find_last_not_of(' ');
        if (end == std::string::npos)
            continue;
        if (!list.empty())
            list += ", ";
        list += key.substr(0, end + 1);
    }
    return list;
}

bool listed(std::span<const std::string_view> list, const std::string& key)
{
    const std::string_view word = std::string_view(key).substr(0, key.find_last_not_of(' ') + 1);
    return std::any_of(list.begin(), list.end(), [&](std::string_view listed_word) {
        return listed_word.substr(0, listed_word.find_last_not_of(' ') + 1) == word;
    });
}

bool bare_form_defined(const Reader& reader, const std::string& key)
{
    return listed(reader.bare_forms, key);
}

// Commas outside quotes become blanks.
void commas_to_blanks(std::string& line)
{
    char open_quote = 0;
    for (char& c : line) {
        if (open_quote == 0 && is_quote(c))
            open_quote = c;
        else if (open_quote != 0 && c == open_quote)
            open_quote = 0;
        else if (open_quote == 0 && c == ',')
            c = ' ';
    }
}

void need(std::string_view label, std::int64_t have, std::int64_t want, std::int64_t n)
{
    if (have < want)
        fatalerr(1, label, "option arrays shorter than the option count", n, have);
}

// An integer option takes a number written as a real when it is integral
// ("1e1" is 10); anything else is not an integer.
std::optional<long long> parse_integral(std::string_view token)
{
    if (const auto whole = io::parse_int(token))
        return whole;
    const auto real = io::parse_real(token);
    constexpr double limit = 9.0e18;
    if (!real || !std::isfinite(*real) || std::fabs(*real) > limit || std::trunc(*real) != *real)
        return std::nullopt;
    return static_cast<long long>(*real);
}

// Where a value was written, for the refusal: the card and its line.
struct ValueSite {
    std::string_view card;
    std::string_view keyword;
    std::string_view line;
};

// Numeric options a chemist is apt to give a word: what the value means.
struct ValueMeaning {
    std::string_view card;
    std::string_view keyword;
    std::string_view meaning;
};
constexpr std::array<ValueMeaning, 1> value_meanings{{
    {"scf", "grid", "grid takes the quality factor of the DFT quadrature, a number: 1.25 by default, grid=2.0 for a "
                    "finer grid, grid=0.75 for a coarser one"},
}};

const OptionRule* rule_for(const Reader& reader, const std::string& key)
{
    const std::string word = stripped(key);
    for (const OptionRule& rule : reader.rules)
        if (stripped(rule.word) == word)
            return &rule;
    return nullptr;
}

std::string choice_list(std::span<const std::string_view> choices)
{
    std::string list;
    for (std::size_t k = 0; k < choices.size(); ++k)
        list += (k == 0 ? "" : k + 1 == choices.size() ? " or " : ", ") + stripped(choices[k]);
    return list;
}

std::string change_remedy(std::string_view keyword, std::string_view value, std::string_view line,
                          std::string_view to)
{
    return fmt::format("Change {}={} in the deck line \"{}\" to {}", stripped(keyword), stripped(value),
                       stripped(line), to);
}

// An option that takes a value and has none (iter= , or a bare iter where
// the card gives the bare word no meaning) would run on a zero nobody wrote.
[[noreturn]] void refuse_missing(const Reader& reader, const ValueSite& site, bool equals)
{
    const std::string keyword = stripped(site.keyword);
    const std::string where = site.card.empty() ? std::string() : std::string(site.card) + " ";
    const OptionRule* rule = rule_for(reader, std::string(site.keyword));
    std::string remedy = fmt::format("Write {}= and its value", keyword);
    if (rule != nullptr && !rule->range.empty())
        remedy += fmt::format(" ({})", rule->range);
    remedy += ", or leave the option out for its default";
    fatalerr_remedy(reader.keyword_error, reader.label,
                    fmt::format("{}option {}{} has no value, in the deck line \"{}\"", where, keyword,
                                equals ? "=" : "", stripped(site.line)),
                    0, 0, remedy);
}

// More numbers than the option takes: the rest would be dropped unseen.
[[noreturn]] void refuse_list(const Reader& reader, const ValueSite& site, std::string_view value,
                              std::size_t given, std::size_t takes)
{
    static constexpr std::array<std::string_view, 4> counts{"no", "one number", "two numbers", "three numbers"};
    const std::string keyword = stripped(site.keyword);
    const OptionRule* rule = rule_for(reader, std::string(site.keyword));
    std::string to(counts[std::min<std::size_t>(takes, 3)]);
    if (rule != nullptr && !rule->range.empty())
        to += fmt::format(" ({})", rule->range);
    fatalerr_remedy(reader.keyword_error, reader.label,
                    fmt::format("{} {}={} gives {} numbers where {} takes {}", site.card, keyword, stripped(value),
                                given, keyword, counts[std::min<std::size_t>(takes, 3)]),
                    0, 0, change_remedy(keyword, value, site.line, to));
}

[[noreturn]] void refuse_range(const Reader& reader, const ValueSite& site, std::string_view value,
                               const OptionRule& rule)
{
    const std::string keyword = stripped(site.keyword);
    fatalerr_remedy(reader.keyword_error, reader.label,
                    fmt::format("{} {}={} is out of range: {}", site.card, keyword, stripped(value), rule.range), 0,
                    0, change_remedy(keyword, value, site.line, "a value in that range"));
}

[[noreturn]] void refuse_word(const Reader& reader, const ValueSite& site, std::string_view value,
                              const OptionRule& rule)
{
    const std::string keyword = stripped(site.keyword);
    const std::string words = rule.range.empty() ? choice_list(rule.choices) : std::string(rule.range);
    fatalerr_remedy(reader.keyword_error, reader.label,
                    fmt::format("{} {}={} is not one of its words: {}", site.card, keyword, stripped(value), words),
                    0, 0, change_remedy(keyword, value, site.line, "one of them"));
}

[[noreturn]] void refuse_word_list(const Reader& reader, const ValueSite& site, std::string_view value,
                                   const OptionRule& rule)
{
    const std::string keyword = stripped(site.keyword);
    const std::string words = rule.range.empty() ? choice_list(rule.choices) : std::string(rule.range);
    fatalerr_remedy(reader.keyword_error, reader.label,
                    fmt::format("{} {}={} is a list where {} takes one word: {}", site.card, keyword, stripped(value),
                                keyword, words),
                    0, 0, change_remedy(keyword, value, site.line, "one of them"));
}

bool within(const OptionRule& rule, double x)
{
    return std::isfinite(x) && (rule.above_low ? x > rule.low : x >= rule.low) && x <= rule.high;
}

// Every integer a card keeps is a 4-byte named value: one beyond that
// range would be cut to another number unseen. The options listed refuse such a value themselves,
// with a message of their own that names what the value was for.
struct WideInteger {
    std::string_view card;
    std::string_view keyword;
};
constexpr std::array<WideInteger, 9> card_checks_wide{{
    {"dyna", ""},
    {"cpu", "cach"},
    {"cpu", "memr"},
    {"cpu", "doub"},
    {"hess", "limi"},
    {"nmr", "limi"},
    {"pola", "limi"},
    {"forc", "limi"},
    {"inte", ""}, // replaces what it cannot use by its default, with a warning
}};

bool card_checks_wide_value(std::string_view card, std::string_view keyword)
{
    return std::any_of(card_checks_wide.begin(), card_checks_wide.end(), [&](const WideInteger& entry) {
        return entry.card == card && (entry.keyword.empty() || entry.keyword == keyword);
    });
}

constexpr double int4_low = double(std::numeric_limits<std::int32_t>::min());
constexpr double int4_high = double(std::numeric_limits<std::int32_t>::max());

[[noreturn]] void refuse_wide_integer(const Reader& reader, const ValueSite& site, std::string_view value,
                                      const OptionRule* rule)
{
    const std::string keyword = stripped(site.keyword);
    const double low = rule != nullptr ? std::max(rule->low + (rule->above_low ? 1.0 : 0.0), int4_low) : int4_low;
    const double high = rule != nullptr ? std::min(rule->high, int4_high) : int4_high;
    fatalerr_remedy(reader.keyword_error, reader.label,
                    fmt::format("{} {}={} is out of range: {} takes a 4-byte integer, {} to {}", site.card, keyword,
                                stripped(value), keyword, low, high),
                    0, 0, change_remedy(keyword, value, site.line, "a value in that range"));
}

// A value that does not read as its option's type would pass as 0: the card
// stops, naming the option, the value and the line it stands on.
[[noreturn]] void refuse_value(const Reader& reader, const ValueSite& site, std::string_view value, bool integer)
{
    const std::string keyword = stripped(site.keyword);
    const std::string where = site.card.empty() ? std::string() : std::string(site.card) + " ";
    std::string meaning = integer ? fmt::format("{} takes an integer, such as {}=10", keyword, keyword)
                                  : fmt::format("{} takes a number, such as {}=0.5 or {}=1.0e-6", keyword, keyword,
                                                keyword);
    for (const ValueMeaning& entry : value_meanings)
        if (entry.card == site.card && entry.keyword == keyword)
            meaning = entry.meaning;
    fatalerr_remedy(reader.keyword_error, reader.label,
                    fmt::format("{}option {}={} is not {}, in the deck line \"{}\"", where, keyword,
                                stripped(value), integer ? "an integer" : "a finite number", stripped(site.line)),
                    0, 0, meaning);
}

// A switch given a value: the card stops, naming the switch, the value and
// the line, since no value can turn it off.
[[noreturn]] void refuse_switch_value(const Reader& reader, const ValueSite& site, std::string_view value)
{
    const std::string keyword = stripped(site.keyword);
    const std::string where = site.card.empty() ? std::string() : std::string(site.card) + " ";
    fatalerr_remedy(reader.keyword_error, reader.label,
                    fmt::format("{}option {} is a switch and takes no value ({}={}), in the deck line \"{}\"",
                                where, keyword, keyword, stripped(value), stripped(site.line)),
                    0, 0, fmt::format("write {} alone to switch it on, and leave it out to keep it off", keyword));
}

// Reads `slots` numbers of the free-format list in `value`; a list that runs
// out leaves the remaining slots as they are. A token that is not a number of
// the kind stops the card (or, for a card that refuses such values by name
// itself, stops the reading with the text kept): it would otherwise pass as 0.
template <class T, class Parse>
bool read_numbers(const Reader& reader, std::int64_t option, const ValueSite& site, std::string_view value,
                  std::span<T> slots, Parse parse)
{
    const std::vector<std::string> tokens = io::split_list(value);
    // Values beyond the slots are not stored, but one that is no number is
    // refused all the same (symm=1,x is no threshold).
    for (std::size_t s = slots.size(); s < tokens.size(); ++s)
        if (!tokens[s].empty() && !parse(tokens[s]) && !reader.lenient_words && !reader.card_refuses_words)
            refuse_value(reader, site, value, std::is_integral_v<T>);
    if (tokens.size() > slots.size() && !reader.lenient_words)
        refuse_list(reader, site, value, tokens.size(), slots.size());
    const OptionRule* rule = rule_for(reader, std::string(site.keyword));
    const std::size_t count = std::min(tokens.size(), slots.size());
    for (std::size_t s = 0; s < count; ++s) {
        if (tokens[s].empty())
            continue; // a null value leaves the slot as it is
        const auto number = parse(tokens[s]);
        if (!number && reader.lenient_words)
            fatalerr(1, reader.label, "option value is not a number: " + std::string(value), option, 0);
        if (!number) {
            if (!reader.card_refuses_words)
                refuse_value(reader, site, value, std::is_integral_v<T>);
            return false;
        }
        if (!reader.lenient_words && !std::isfinite(double(*number)))
            refuse_value(reader, site, value, std::is_integral_v<T>);
        if (rule != nullptr && !within(*rule, double(*number)))
            refuse_range(reader, site, value, *rule);
        if constexpr (std::is_integral_v<T>)
            if (!reader.lenient_words && !reader.card_refuses_words &&
                (double(*number) < int4_low || double(*number) > int4_high) &&
                !card_checks_wide_value(site.card, stripped(site.keyword)))
                refuse_wide_integer(reader, site, value, rule);
        slots[s] = static_cast<T>(*number);
    }
    return true;
}

void read_options(const Reader& reader, int unit, std::int64_t n, std::span<const std::string_view> words,
                  std::span<const int> ioptyp, std::span<std::int64_t> ival, std::span<double> rval,
                  std::span<std::string> cval, std::span<int> found)
{
    n = std::max<std::int64_t>(n, 0);
    need(reader.label, static_cast<std::int64_t>(words.size()), n, n);
    need(reader.label, static_cast<std::int64_t>(ioptyp.size()), n, n);
    need(reader.label, static_cast<std::int64_t>(ival.size()), 3 * n, n);
    need(reader.label, static_cast<std::int64_t>(rval.size()), 3 * n, n);
    need(reader.label, static_cast<std::int64_t>(cval.size()), n, n);
    need(reader.label, static_cast<std::int64_t>(found.size()), n, n);

    std::vector<std::string> keys(static_cast<std::size_t>(n));
    for (std::int64_t m = 0; m < n; ++m) {
        keys[m].assign(words[m].substr(0, keyword_length));
        keys[m].resize(keyword_length, ' ');
        found[m] = 0;
    }

    std::string line;
    std::string keyword;
    std::string value;
    std::int64_t count = 0;
    int equals = 0;
    const auto read_deck_line = [&] {
        if (!io::read_line(unit, line))
            return false;
        line.resize(line_length, ' ');
        if (reader.lenient_words)
            commas_to_blanks(line);
        return true;
    };

    if (!read_deck_line()) {
        // No card line: reported as a keyword that is not among the options.
        fatalerr(reader.keyword_error, reader.label, "wrong keyword= " + std::string(keyword_length, ' '), 0, 0);
    }
    std::int64_t pos = 1;
    std::string card;
    if (reader.skip_card_word) {
        Rdword(line, pos, line_length, value, value_length, count, equals);
        card = value.substr(0, static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
        lowcase(card, static_cast<std::int64_t>(card.size()));
    }

    bool fresh_continuation = false;
    // The option before, when it takes a value and stood bare on this line.
    std::string bare_value_option;
    while (true) {
        std::int64_t word_start = pos;
        while (word_start <= line_length && skipped_before_word(line[std::size_t(word_start - 1)]))
            ++word_start;
        Rdword(line, pos, line_length, keyword, keyword_length, count, equals);
        lowcase(keyword, keyword_length);
        if (count == 0) {
            bare_value_option.clear();
            if (!read_deck_line()) {
                io::backspace_unit(unit);
                return;
            }
            pos = 1;
            fresh_continuation = true;
            continue;
        }

        const auto match = std::find(keys.begin(), keys.end(), keyword);
        // readop1 takes the card word as its first option: it names the card.
        if (card.empty() && !reader.lenient_words && match != keys.end())
            card = stripped(keyword);
        if (!reader.lenient_words && !fresh_continuation) {
            last_card().word = card;
            last_card().line = stripped(line);
        }
        // A line that begins with the card's own word is the next card of
        // that kind (pop then pop=chelp runs two analyses), whatever the
        // other option words of a continuation line.
        const bool own_word = !card.empty() && stripped(keyword) == card.substr(0, keyword_length) &&
                              !listed(continued_by_own_word, card);
        if (fresh_continuation && match != keys.end() && (own_word || listed(reader.next_cards, keyword))) {
            io::backspace_unit(unit);
            return;
        }
        if (match == keys.end()) {
            if (fresh_continuation) {
                // The line belongs to the next card.
                io::backspace_unit(unit);
                return;
            }
            if (!reader.lenient_words) {
                const std::string where = card.empty() ? std::string("this card") : "the " + card + " card";
                const std::string_view bare(keyword.data(), static_cast<std::size_t>(nblen(keyword, keyword_length)));
                // "basis 6-31g*": the word after an option that takes a
                // value and stood without one is that value, written
                // after a blank instead of "=".
                std::string remedy;
                if (!bare_value_option.empty()) {
                    const std::size_t from = static_cast<std::size_t>(word_start - 1);
                    const std::string typed = stripped(line.substr(from, line.find(' ', from) - from));
                    remedy = "Write the value after the option with = and no blank: " + bare_value_option + "=" +
                             typed + "; the options of " + where + " are: " + option_list(keys);
                } else {
                    remedy = "The options of " + where + " are: " + option_list(keys) + elsewhere_hint(card, bare);
                }
                fatalerr_remedy(reader.keyword_error, reader.label, "wrong keyword= " + keyword, 0, 0, remedy);
            }
            warnterm(reader.label, "wrong keyword= " + keyword, 0, 0);
            if (equals == 1)
                Rdword1(line, pos, line_length, value, value_length, count, equals);
            continue;
        }
        fresh_continuation = false;
        const auto m = static_cast<std::int64_t>(match - keys.begin());
        const std::int64_t option = m + 1;
        const int type = ioptyp[m];
        const std::span<std::int64_t> ints = ival.subspan(static_cast<std::size_t>(3 * m), 3);
        const std::span<double> reals = rval.subspan(static_cast<std::size_t>(3 * m), 3);
        found[m] = 1;
        if (type < 10)
            std::fill(ints.begin(), ints.end(), 0);
        else if (type < 20)
            std::fill(reals.begin(), reals.end(), 0.0);
        else if (type == 21)
            cval[m].assign(value_length, ' ');
        if (type == 0)
            ints[0] = 1;

        count = 0;
        const bool had_equals = equals == 1;
        // "back= optc=3": the word after the blanks is the next option, not
        // this one's value (it would be taken as back's, and =3 as a word).
        bool next_option_as_value = false;
        if (had_equals) {
            const std::int64_t after_equals = pos + 1;
            if (reader.value_ends == EndSet::Rdword)
                Rdword(line, pos, line_length, value, value_length, count, equals);
            else
                Rdword1(line, pos, line_length, value, value_length, count, equals);
            next_option_as_value = count > 0 && equals == 1 && after_equals <= line_length &&
                                   line[std::size_t(after_equals - 1)] == ' ';
        }
        const ValueSite site{card, keys[m], line};
        if (next_option_as_value && !reader.lenient_words)
            refuse_missing(reader, site, true);
        if (count == 0) {
            const bool number = (type >= 1 && type <= 3) || (type >= 11 && type <= 13);
            if ((number || type == 21) && had_equals && !reader.lenient_words)
                refuse_missing(reader, site, true);
            // readop1 leaves a bare word to its card: its cards give bare
            // words meanings of their own (gues=core mix, a bare geom card).
            if ((number || type == 21) && reader.refuse_bare && !bare_form_defined(reader, keys[m]))
                refuse_missing(reader, site, false);
            if (type > 1 && reader.warn_missing && !bare_form_defined(reader, keys[m]))
                warnterm(reader.label, "option value is missing,zero assumed", option, 0);
            bare_value_option = number || type == 21 ? stripped(keys[m]) : std::string();
            continue;
        }
        bare_value_option.clear();

        const std::string_view text(value.data(), static_cast<std::size_t>(nblen(value, value_length)));
        // The text of a value that is not a number is kept, so that a card
        // that refuses such values itself can name it.
        if (type >= 1 && type <= 3) {
            if (!read_numbers(reader, option, site, text, ints.first(static_cast<std::size_t>(type)), parse_integral))
                cval[m] = std::string(text);
        } else if (type >= 11 && type <= 13) {
            if (!read_numbers(reader, option, site, text, reals.first(static_cast<std::size_t>(type - 10)),
                              io::parse_real))
                cval[m] = std::string(text);
        } else if (type == 21) {
            cval[m] = value;
            const OptionRule* rule = rule_for(reader, keys[m]);
            if (rule != nullptr && !rule->choices.empty()) {
                std::string given = stripped(text);
                lowcase(given, static_cast<std::int64_t>(given.size()));
                // One word goes there: of pop=chelp,xyz only the first
                // would be taken.
                if (given.find(',') != std::string::npos)
                    refuse_word_list(reader, site, text, *rule);
                const bool known = std::any_of(rule->choices.begin(), rule->choices.end(), [&](std::string_view c) {
                    return given.starts_with(stripped(c));
                });
                if (!known)
                    refuse_word(reader, site, text, *rule);
            }
        } else if (type == 0) {
            // A switch is on by its word alone: a value would read as if it
            // said something (hess=no still switched the Hessian on).
            if (!reader.lenient_words)
                refuse_switch_value(reader, site, text);
        } else {
            fatalerr(2, reader.label, "Wrong ioptyp", type, 0);
        }
    }
}

} // namespace

void Rdword(std::string_view line, std::int64_t& pos, std::int64_t linelen, std::string& word, std::int64_t wordlen,
            std::int64_t& count, int& equals)
{
    read_word("Rdword", EndSet::Rdword, line, pos, linelen, word, wordlen, count, equals);
}

void Rdword1(std::string_view line, std::int64_t& pos, std::int64_t linelen, std::string& word, std::int64_t wordlen,
             std::int64_t& count, int& equals)
{
    read_word("Rdword1", EndSet::Rdword1, line, pos, linelen, word, wordlen, count, equals);
}

void readopt(int unit, std::int64_t n, std::span<const std::string_view> words, std::span<const int> ioptyp,
             std::span<std::int64_t> ival, std::span<double> rval, std::span<std::string> cval, std::span<int> found,
             std::span<const std::string_view> bare_forms, std::span<const std::string_view> next_cards,
             std::span<const OptionRule> rules)
{
    Reader reader{"readopt", EndSet::Rdword, true, true, 2, false, bare_forms, next_cards};
    reader.refuse_bare = true;
    reader.rules = rules;
    read_options(reader, unit, n, words, ioptyp, ival, rval, cval, found);
}

void readop2(int unit, std::int64_t n, std::span<const std::string_view> words, std::span<const int> ioptyp,
             std::span<std::int64_t> ival, std::span<double> rval, std::span<std::string> cval, std::span<int> found)
{
    const Reader reader{"readop2", EndSet::Rdword1, false, false, 1, true};
    read_options(reader, unit, n, words, ioptyp, ival, rval, cval, found);
}

void readop1(int unit, std::int64_t n, std::span<const std::string_view> words, std::span<const int> ioptyp,
             std::span<std::int64_t> ival, std::span<double> rval, std::span<std::string> cval, std::span<int> found,
             std::span<const std::string_view> next_cards, std::span<const OptionRule> rules)
{
    Reader reader{"readop1", EndSet::Rdword1, false, false, 3, false, {}, next_cards};
    reader.rules = rules;
    read_options(reader, unit, n, words, ioptyp, ival, rval, cval, found);
}

void readop1_refusing(int unit, std::int64_t n, std::span<const std::string_view> words,
                      std::span<const int> ioptyp, std::span<std::int64_t> ival, std::span<double> rval,
                      std::span<std::string> cval, std::span<int> found, std::span<const OptionRule> rules)
{
    Reader reader{"readop1", EndSet::Rdword1, false, false, 3};
    reader.card_refuses_words = true;
    reader.rules = rules;
    read_options(reader, unit, n, words, ioptyp, ival, rval, cval, found);
}

void option_out_of_range(std::string_view label, std::string_view card, std::string_view option,
                         std::string_view value, std::string_view range)
{
    const auto word = [](std::string_view w) { return w.substr(0, w.find_last_not_of(' ') + 1); };
    const std::string message = fmt::format("{} {}={} is out of range: {}", word(card), word(option), word(value), range);
    fatalerr_remedy(1, label, message, 0, 0, option_remedy(card, option, value, "a value in that range"));
}

void option_word_refused(std::string_view label, std::string_view card, std::string_view option,
                         std::string_view value, std::string_view words)
{
    const std::string message = fmt::format("{} {}={} is not one of its words: {}", stripped(card), stripped(option),
                                            stripped(value), words);
    fatalerr_remedy(1, label, message, 0, 0, option_remedy(card, option, value, "one of them"));
}

std::string option_remedy(std::string_view card, std::string_view option, std::string_view value,
                          std::string_view to)
{
    // The line is named only when it is this card's: a check made after
    // another card was read must not point at that card's line.
    if (!last_card().line.empty() && last_card().word == stripped(card))
        return change_remedy(option, value, last_card().line, to);
    return fmt::format("Change {}={} on the {} card to {}", stripped(option), stripped(value), stripped(card), to);
}

std::string card_line_read(std::string_view card)
{
    if (!last_card().line.empty() && last_card().word == stripped(card))
        return last_card().line;
    return {};
}

void option_out_of_range(std::string_view label, std::string_view card, std::string_view option, double value,
                         std::string_view range)
{
    option_out_of_range(label, card, option, fmt::format("{}", value), range);
}

namespace {

bool has_text(std::string_view text)
{
    return text.find_first_not_of(' ') != std::string_view::npos;
}

} // namespace

double checked_real_option(std::string_view label, std::string_view card, std::string_view option, double value,
                           std::string_view text, double low, double high, std::string_view range)
{
    if (has_text(text))
        option_out_of_range(label, card, option, text, range);
    if (!(std::isfinite(value) && value >= low && value <= high))
        option_out_of_range(label, card, option, value, range);
    return value;
}

std::int64_t checked_int_option(std::string_view label, std::string_view card, std::string_view option,
                                std::int64_t value, std::string_view text, std::int64_t low, std::int64_t high,
                                std::string_view range)
{
    if (has_text(text))
        option_out_of_range(label, card, option, text, range);
    if (value < low || value > high)
        option_out_of_range(label, card, option, std::to_string(value), range);
    return value;
}

} // namespace zam
