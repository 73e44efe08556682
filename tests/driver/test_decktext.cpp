// The text check of a deck on the cases the whole-program tests do not
// reach: wide text that is not all ASCII, 8-bit text, bytes that are no
// well-formed UTF-8, characters of four bytes, and the column of a
// character after multi-byte ones.
#include "driver/decktext.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// UTF-16LE of a text of code points below 0x10000, without a mark.
std::string utf16le(const std::u16string& text)
{
    std::string bytes;
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

TEST(DeckText, WideEncodingsAreToldFromTheirNulBytes)
{
    // A Cyrillic title leaves no NUL in its code units: the deck is wide all
    // the same.
    const auto cyrillic = zam::wide_text(utf16le(u"titl \u0412\u043e\u0434\u0430\ngeom=zam\n o 0 0 0\n"));
    ASSERT_TRUE(cyrillic);
    EXPECT_EQ(cyrillic->name, "UTF-16LE");
    EXPECT_FALSE(cyrillic->byte_order_mark);
    // Text of one byte a character, and such text with a NUL in it, which
    // the line check names.
    EXPECT_FALSE(zam::wide_text("titl \xC5ngstr\xF6m in Latin-1\ngeom=zam\n"));
    EXPECT_FALSE(zam::wide_text(std::string("geom=zam\n o 0 0 0\0\n h 0 0 1\n", 25)));
    EXPECT_FALSE(zam::wide_text(""));
    // A NUL character at the start of UTF-16LE text still reads as UTF-32LE
    // only with its mark's two NULs.
    const auto mark32 = zam::wide_text(std::string("\xFF\xFE\0\0g\0\0\0", 8));
    ASSERT_TRUE(mark32);
    EXPECT_EQ(mark32->name, "UTF-32LE");
    EXPECT_TRUE(mark32->byte_order_mark);
}

struct LineCase {
    const char* what;
    std::string line;
    std::size_t column; // 0: the line is text
    std::string code;
};

TEST(DeckText, HiddenCharactersAndTheirColumns)
{
    const LineCase cases[] = {
        {"no-break space in a title", "titl O-H 0.96\u00A0\u00C5", 0, ""},
        {"zero-width space in a comment", "scf thre=8 ! \u200B", 0, ""},
        {"Latin-1 letters", "titl \xC5ngstr\xF6m", 0, ""},
        {"Latin-1 letter in a card line", "basi=sto-3g \xE9", 0, ""},
        {"a letter of four bytes in a title", "titl \xF0\x9F\x98\x80", 0, ""},
        {"carriage returns and blanks at the end", "scf\r \r", 0, ""},
        {"quoted comment mark keeps the text read", "basi file='a!b' \u200B", 17, "U+200B"},
        {"column after multi-byte letters", " o \u00C5\u00C5\u200B 0 0", 6, "U+200B"},
        {"tag character of four bytes", "scf\xF3\xA0\x81\x81", 4, "U+E0041"},
        {"no-break space of Latin-1 after a bad lead byte", "scf\xC0\xA0", 5, "0xA0"},
        {"C1 control in a comment", "scf ! \u0085", 7, "U+0085"},
        {"byte-order mark before a title card", "\uFEFFtitl x", 1, "U+FEFF"},
        {"carriage return before text", "scf\r thre=8", 4, "0x0D"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<zam::HiddenCharacter> hidden = zam::hidden_character(c.line);
        if (c.column == 0) {
            EXPECT_FALSE(hidden) << hidden->name;
            continue;
        }
        ASSERT_TRUE(hidden);
        EXPECT_EQ(hidden->column, c.column);
        EXPECT_EQ(hidden->code, c.code);
    }
}

} // namespace
