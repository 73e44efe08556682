// What a deck may hold as text. A deck saved in a wide encoding, or with a
// byte or character that no editor shows, is read by the card loop as other
// card words than the ones on the screen: the card is skipped with a
// warning and the run ends as if it had done its work. The job set-up
// refuses such a deck while it reads it, before any job file is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zam {

// A deck of more than one byte a character.
struct WideText {
    std::string_view name;        // UTF-16LE, UTF-16BE, UTF-32LE, UTF-32BE
    bool byte_order_mark = false; // the deck begins with one
};

// The wide encoding the first bytes of a deck are in, from its byte-order
// mark or, without one, from where its NUL bytes stand; nothing for a deck
// of one byte a character.
std::optional<WideText> wide_text(std::string_view head);

// A character a deck line cannot hold where it stands.
struct HiddenCharacter {
    std::size_t column = 0; // of the line, from 1, a character counting once however many bytes it takes
    std::size_t offset = 0; // its first byte in the line, from 0
    std::string name;       // "a zero-width space"
    std::string code;       // "U+200B", or "0x00" for a byte
    std::string bytes;      // the bytes of the character
};

// The first such character of a deck line: a control character (tab and a
// carriage return at the line's end aside) anywhere, an invisible character
// or a space other than the blank in the text the cards read. Comments and
// the text of titl and text cards, which are only printed, may hold the
// invisible ones; any other character (accented letters in UTF-8 or in an
// 8-bit encoding) is text.
std::optional<HiddenCharacter> hidden_character(std::string_view line);

// Ends the run in the fatal-error path when the deck is in a wide encoding;
// `deck` is the name of the deck file (empty: standard input).
void check_deck_encoding(std::string_view head, std::string_view deck);

// Ends the run in the fatal-error path when line `number` (from 1) of the
// deck holds a hidden character, naming it, where it stands and how to
// remove it.
void check_deck_line(std::string_view line, std::int64_t number, std::string_view deck);

} // namespace zam
