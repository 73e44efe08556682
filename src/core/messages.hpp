// The message buffer: a 10,000-character field that collects messages, one
// per line, to be printed together under a title.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zam {

inline constexpr std::size_t message_buffer_length = 10000;

// The buffer (module-wide), held without its trailing blanks: an empty text
// is a blank buffer. Messages are separated by a line feed.
struct MessageBuffer {
    std::string text;
};

MessageBuffer& message_buffer();

// Blanks the buffer.
void msgclear();
// Appends the text without trailing blanks, after a line feed when the
// buffer is not blank; a text that would bring the buffer to 9999 characters
// or more is dropped.
void msgadd(std::string_view text);
// When the buffer is not blank, writes on the unit an empty line, the title,
// an empty line and the buffer, one message per line. The buffer stays.
void msgprint(int unit, std::string_view title);
void msgprint2(int unit, std::string_view title);

} // namespace zam
