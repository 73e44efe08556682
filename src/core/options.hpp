// Card option readers and word readers.
//
// A card handler describes its options with parallel arrays, one element per
// option (n options):
//   words   n option words of 4 characters, lower case ("mp2 " or "mp2")
//   ioptyp  type codes: 0 switch, 1-3 that many integers, 11-13 that many
//           reals, 21 the value word as text
//   ival    3 integers per option (option m uses ival[3m .. 3m+2])
//   rval    3 reals per option
//   cval    one text per option, 256 characters when set; for a numeric
//           option whose value is not a number (read as zero after a
//           warning), the value's text
//   found   set to 1 for every option on the card, 0 for the others
// Values of options that do not occur keep what the caller put there.
//
// readopt skips the card word and reads keywords after it; readop1 takes the
// card word itself as the first keyword and keeps "(", ")" and "," inside
// values ("basi=6-31G(d,p)"). readop2 reads the route lines of a foreign
// deck like readop1, except that a comma separates words as a blank does
// ("opt,freq"), a word not among the options is passed over with its value
// after the warning "wrong keyword= " (title readop2), and a numeric value
// that is not a number stops the run. Both go on over following deck lines while
// each begins with a known keyword other than the card's own word (a line
// that begins with it is the next card of its kind; the basis card alone
// takes such a line as the basis that replaces its own), and leave the deck
// behind the last line they used. Deck lines are read as 300 characters.
//
// Positions in the word readers are 1-based, as in the card layouts.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// What a card takes for one of its options, checked where the value is
// read, so that a refusal names the card, the option, the value as written,
// its deck line and `range`. Numbers: every number of the value lies in
// [low, high] (above low, low excluded, when `above_low`). A text option
// with `choices`: its value, lower-cased, begins with one of them (the
// cards tell their words apart by these beginnings).
struct OptionRule {
    std::string_view word;
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
    bool above_low = false;
    std::span<const std::string_view> choices = {};
    std::string_view range = {}; // "the point count must lie in 1 to 9999", "coor takes cart, ..."
};

// Besides what a rule says, every reader but readop2 refuses naming the
// card, the option, the value and its deck line: an option followed by "="
// and no value, a value that is not a number of the option's kind (or not
// finite), and more numbers than the option takes (x,y where one real
// goes). readopt refuses as well an option that needs a value and stands
// without one, unless the card gives its bare form a meaning (bare_forms);
// readop1 leaves bare words to its cards.
//
// bare_forms: options whose bare form (the word without a value) the card
// defines; they take no "value is missing" warning.
// next_cards: option words that are also card words; first on a
// continuation line (with or without a value), such a word begins the next
// card (the line is left for the card loop) instead of continuing this one.
void readopt(int unit, std::int64_t n, std::span<const std::string_view> words, std::span<const int> ioptyp,
             std::span<std::int64_t> ival, std::span<double> rval, std::span<std::string> cval, std::span<int> found,
             std::span<const std::string_view> bare_forms = {}, std::span<const std::string_view> next_cards = {},
             std::span<const OptionRule> rules = {});
void readop2(int unit, std::int64_t n, std::span<const std::string_view> words, std::span<const int> ioptyp,
             std::span<std::int64_t> ival, std::span<double> rval, std::span<std::string> cval, std::span<int> found);
// next_cards: as for readopt.
void readop1(int unit, std::int64_t n, std::span<const std::string_view> words, std::span<const int> ioptyp,
             std::span<std::int64_t> ival, std::span<double> rval, std::span<std::string> cval, std::span<int> found,
             std::span<const std::string_view> next_cards = {}, std::span<const OptionRule> rules = {});
// readop1 for a card that refuses by name every value that is not a number
// (its text is in cval): no "zero assumed" warning comes before the refusal.
void readop1_refusing(int unit, std::int64_t n, std::span<const std::string_view> words,
                      std::span<const int> ioptyp, std::span<std::int64_t> ival, std::span<double> rval,
                      std::span<std::string> cval, std::span<int> found, std::span<const OptionRule> rules = {});

// Ends the run (label `label`) for a card option whose value lies outside
// what the option can mean: "<card> <option>=<value> is out of range:
// <range>", the value in its shortest exact form; when the card line the
// readers read last is that card's, the line after it names the deck line.
[[noreturn]] void option_out_of_range(std::string_view label, std::string_view card, std::string_view option,
                                      double value, std::string_view range);
// The same for a value as written on the card (one that is not a number).
[[noreturn]] void option_out_of_range(std::string_view label, std::string_view card, std::string_view option,
                                      std::string_view value, std::string_view range);

// The same for a word outside the option's words, found after the card was
// read (a functional, a solvent, a method): "<card> <option>=<value> is
// not one of its words: <words>", and the deck line under it.
[[noreturn]] void option_word_refused(std::string_view label, std::string_view card, std::string_view option,
                                      std::string_view value, std::string_view words);

// The line under a card's own refusal of an option value: the deck line the
// value stood on, when the card line the readers read last is that card's,
// and what to give instead ("a value in 1 to 400").
std::string option_remedy(std::string_view card, std::string_view option, std::string_view value,
                          std::string_view to);

// The card line the readers read last, when it is the line of `card`
// ("geom"); empty otherwise. A check made after the card was read names the
// line its values stood on.
std::string card_line_read(std::string_view card);

// A numeric option that must lie in [low, high]. `text` is the option's
// cval: the value's text when it was not a number (the reader then left
// 0 in the slot), else empty. Returns the value, or ends the run through
// option_out_of_range with `range`; a real must be finite as well.
double checked_real_option(std::string_view label, std::string_view card, std::string_view option, double value,
                           std::string_view text, double low, double high, std::string_view range);
std::int64_t checked_int_option(std::string_view label, std::string_view card, std::string_view option,
                                std::int64_t value, std::string_view text, std::int64_t low, std::int64_t high,
                                std::string_view range);

// Takes the next word of line(1..linelen) from position pos on. Blanks, "=",
// "(", ")" and "," are skipped before the word; Rdword ends it at a blank,
// "=", "(" or ")", Rdword1 only at a blank or "=". A part in quotes (" ' `)
// is taken whole, without its quotes. word becomes `wordlen` characters,
// blank-padded; characters of a longer word are dropped. On return pos stands
// on the character that ended the word (or behind the line), count is the
// number of characters stored (0: no more words) and equals is 1 when that
// character is "=". A quote left open is fatal: "Unmatched quote in".
void Rdword(std::string_view line, std::int64_t& pos, std::int64_t linelen, std::string& word, std::int64_t wordlen,
            std::int64_t& count, int& equals);
void Rdword1(std::string_view line, std::int64_t& pos, std::int64_t linelen, std::string& word, std::int64_t wordlen,
             std::int64_t& count, int& equals);

} // namespace zam
