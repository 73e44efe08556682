// The text check of the deck (see decktext.hpp). Holds no state.
#include "driver/decktext.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace zam {

namespace {

constexpr std::string_view label = "setupjob";

bool starts_with_bytes(std::string_view text, std::string_view bytes)
{
    return text.substr(0, bytes.size()) == bytes;
}

// The characters that show as nothing, or as a blank that is no blank to
// the card readers. Named where an editor is known to put them in.
struct Invisible {
    char32_t first;
    char32_t last;
    std::string_view name;
};
constexpr std::array<Invisible, 27> invisible_characters{{
    {0x00A0, 0x00A0, "a no-break space"},
    {0x00AD, 0x00AD, "a soft hyphen"},
    {0x034F, 0x034F, "a combining grapheme joiner"},
    {0x061C, 0x061C, "an Arabic letter mark"},
    {0x115F, 0x1160, "a Hangul filler"},
    {0x17B4, 0x17B5, "an invisible Khmer vowel"},
    {0x180E, 0x180E, "a Mongolian vowel separator"},
    {0x2000, 0x200A, "a typographic space"},
    {0x200B, 0x200B, "a zero-width space"},
    {0x200C, 0x200C, "a zero-width non-joiner"},
    {0x200D, 0x200D, "a zero-width joiner"},
    {0x200E, 0x200F, "a writing-direction mark"},
    {0x2028, 0x2029, "a line or paragraph separator"},
    {0x202A, 0x202E, "a writing-direction control"},
    {0x202F, 0x202F, "a narrow no-break space"},
    {0x205F, 0x205F, "a medium mathematical space"},
    {0x2060, 0x2060, "a word joiner"},
    {0x2061, 0x2064, "an invisible mathematical operator"},
    {0x2066, 0x206F, "a writing-direction or shaping control"},
    {0x3000, 0x3000, "an ideographic space"},
    {0x3164, 0x3164, "a Hangul filler"},
    {0xFE00, 0xFE0F, "a variation selector"},
    {0xFEFF, 0xFEFF, "a byte-order mark"},
    {0xFFA0, 0xFFA0, "a Hangul filler"},
    {0xFFF9, 0xFFFB, "an interlinear annotation control"},
    {0xE0000, 0xE007F, "a tag character"},
    {0xE0100, 0xE01EF, "a variation selector"},
}};

std::optional<std::string_view> invisible_name(char32_t code)
{
    for (const Invisible& range : invisible_characters)
        if (code >= range.first && code <= range.last)
            return range.name;
    return std::nullopt;
}

std::string code_point(char32_t code)
{
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
    return text;
}

std::string byte_code(unsigned char byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
    return text;
}

std::string control_name(unsigned char byte)
{
    switch (byte) {
    case 0x00:
        return "a NUL byte";
    case 0x0C:
        return "a form feed";
    case 0x0D:
        return "a carriage return inside the line";
    case 0x1B:
        return "an escape character";
    default:
        return "a control character";
    }
}

// The well-formed UTF-8 sequence at `at`: its code point and length;
// nothing for a byte of another 8-bit encoding.
std::optional<std::pair<char32_t, std::size_t>> utf8_at(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size())
        return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0u) != 0x80u)
            return std::nullopt;
        code = (code << 6) | (byte(at + k) & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    return std::pair{code, length};
}

// The byte count of the text the cards read: up to a comment, and for the
// titl and text cards, whose text is only printed, up to the end of the
// card word.
std::size_t read_text_length(std::string_view line)
{
    std::string live;
    if (!strip_comment(line, live))
        return 0;
    const std::size_t first = live.find_first_not_of(" \t");
    if (first == std::string::npos)
        return 0;
    std::string word = live.substr(first, 4);
    lowcase(word, static_cast<std::int64_t>(word.size()));
    if (word == "titl" || word == "text")
        return first + word.size();
    return live.size();
}

// How cat -A shows the bytes, which is how a chemist can see them.
std::string shown_by_cat(std::string_view bytes)
{
    std::string shown;
    for (const char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            shown += "M-";
            byte = static_cast<unsigned char>(byte - 0x80);
        }
        if (byte < 0x20) {
            shown += '^';
            shown += static_cast<char>(byte + 0x40);
        } else if (byte == 0x7F) {
            shown += "^?";
        } else {
            shown += static_cast<char>(byte);
        }
    }
    return shown;
}

std::string deck_name(std::string_view deck)
{
    return deck.empty() ? std::string("on standard input") : std::string(deck);
}

// The line as a chemist sees it, the hidden character marked where it
// stands and any other control byte shown by its code.
std::string quoted_line(std::string_view line, const HiddenCharacter& hidden)
{
    constexpr std::size_t quoted = 120;
    std::string text;
    for (std::size_t k = 0; k < line.size() && text.size() < quoted; ++k) {
        const auto byte = static_cast<unsigned char>(line[k]);
        if (k == hidden.offset) {
            text += "<" + hidden.code + ">";
            k += hidden.bytes.size() - 1;
        } else if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            text += "<" + byte_code(byte) + ">";
        } else {
            text += line[k];
        }
    }
    if (text.size() >= quoted)
        text += "...";
    return text;
}

} // namespace

std::optional<WideText> wide_text(std::string_view head)
{
    // UTF-32LE first: its mark begins like the UTF-16LE one.
    if (starts_with_bytes(head, std::string_view("\xFF\xFE\0\0", 4)))
        return WideText{"UTF-32LE", true};
    if (starts_with_bytes(head, std::string_view("\0\0\xFE\xFF", 4)))
        return WideText{"UTF-32BE", true};
    if (starts_with_bytes(head, "\xFF\xFE"))
        return WideText{"UTF-16LE", true};
    if (starts_with_bytes(head, "\xFE\xFF"))
        return WideText{"UTF-16BE", true};
    // Without a mark: a deck is mostly ASCII, and an ASCII character in a
    // wide encoding has its NUL bytes at the same places of its code unit.
    const std::size_t units = std::min<std::size_t>(head.size(), 4096) / 4;
    if (units == 0 || head.find('\0') == std::string_view::npos)
        return std::nullopt;
    std::array<std::size_t, 4> nul{};
    for (std::size_t k = 0; k < units * 4; ++k)
        if (head[k] == '\0')
            ++nul[k % 4];
    const auto mostly_nul = [&](std::size_t r) { return nul[r] * 4 >= units * 3; };
    const auto mostly_not = [&](std::size_t r) { return nul[r] * 4 <= units; };
    if (mostly_not(0) && mostly_nul(1) && mostly_nul(2) && mostly_nul(3))
        return WideText{"UTF-32LE", false};
    if (mostly_nul(0) && mostly_nul(1) && mostly_nul(2) && mostly_not(3))
        return WideText{"UTF-32BE", false};
    if (mostly_not(0) && mostly_nul(1) && mostly_not(2) && mostly_nul(3))
        return WideText{"UTF-16LE", false};
    if (mostly_nul(0) && mostly_not(1) && mostly_nul(2) && mostly_not(3))
        return WideText{"UTF-16BE", false};
    return std::nullopt;
}

std::optional<HiddenCharacter> hidden_character(std::string_view line)
{
    // Carriage returns and blanks at the end are the line end of another
    // system.
    const std::size_t last = line.find_last_not_of(" \t\r");
    const std::size_t end = last == std::string_view::npos ? 0 : last + 1;
    const std::size_t read_text = read_text_length(line);
    std::size_t column = 0;
    for (std::size_t at = 0; at < line.size(); ++at) {
        ++column;
        const auto byte = static_cast<unsigned char>(line[at]);
        if (byte < 0x80) {
            if ((byte < 0x20 && byte != '\t' && !(byte == '\r' && at >= end)) || byte == 0x7F)
                return HiddenCharacter{column, at, control_name(byte), byte_code(byte), std::string(1, line[at])};
            continue;
        }
        const auto utf8 = utf8_at(line, at);
        if (!utf8) {
            // A byte of an 8-bit encoding (an accented letter in Latin-1):
            // text, but for its no-break space and soft hyphen.
            if (at < read_text && (byte == 0xA0 || byte == 0xAD))
                return HiddenCharacter{column, at,
                                       std::string(byte == 0xA0 ? "a no-break space" : "a soft hyphen") +
                                           " of Latin-1",
                                       byte_code(byte), std::string(1, line[at])};
            continue;
        }
        const auto [code, length] = *utf8;
        const std::string bytes(line.substr(at, length));
        if (code <= 0x9F)
            return HiddenCharacter{column, at, "a control character", code_point(code), bytes};
        if (at < read_text)
            if (const auto name = invisible_name(code))
                return HiddenCharacter{column, at, std::string(*name), code_point(code), bytes};
        at += length - 1;
    }
    return std::nullopt;
}

void check_deck_encoding(std::string_view head, std::string_view deck)
{
    const std::optional<WideText> wide = wide_text(head);
    if (!wide)
        return;
    const bool utf16 = wide->name.starts_with("UTF-16");
    const std::string endian = wide->name.ends_with("LE") ? "little-endian" : "big-endian";
    // With its mark the converter finds the byte order itself and drops
    // the mark; without one it must be told.
    const std::string from = wide->byte_order_mark ? std::string(utf16 ? "UTF-16" : "UTF-32") : std::string(wide->name);
    const std::string file(deck);
    const std::string converted = file + ".utf8";
    const std::string command =
        deck.empty() ? "iconv -f " + from + " -t UTF-8 your-deck | zam"
                     : "iconv -f " + from + " -t UTF-8 " + file + " > " + converted + " && mv " + converted + " " + file;
    fatalerr_remedy(
        1, label,
        "The input deck " + deck_name(deck) + " is written in " + std::string(wide->name) + " (" + endian + ", " +
            (utf16 ? "2" : "4") + " bytes a character, " +
            (wide->byte_order_mark ? "with a byte-order mark" : "without a byte-order mark") +
            "): line 1 reads as NUL bytes between its letters, and a deck is text of one byte a character "
            "(ASCII or UTF-8)",
        0, 0,
        (deck.empty() ? "convert it to UTF-8 on its way in: " : "convert it to UTF-8: ") + command +
            " (or save it from the editor as UTF-8 or plain text)");
}

void check_deck_line(std::string_view line, std::int64_t number, std::string_view deck)
{
    const std::optional<HiddenCharacter> hidden = hidden_character(line);
    if (!hidden)
        return;
    const std::string where = "line " + std::to_string(number);
    const std::string file = deck.empty() ? std::string("the deck") : std::string(deck);
    std::string remedy = "delete the character from " + where + " and keep the deck as plain text (an editor may "
                         "not show it; cat -A " + file + " shows it as " + shown_by_cat(hidden->bytes) + ")";
    if (hidden->bytes == "\r")
        remedy += "; a deck whose lines end in carriage returns alone converts with tr '\\r' '\\n' < " + file +
                  " > " + file + ".lf";
    fatalerr_remedy(1, label,
                    "Line " + std::to_string(number) + " of the input deck " + deck_name(deck) + " holds " +
                        hidden->name + " (" + hidden->code + ") at column " + std::to_string(hidden->column) +
                        ", \"" + quoted_line(line, *hidden) +
                        "\": the cards would be read otherwise than an editor shows them",
                    0, 0, remedy);
}

} // namespace zam
