// The message buffer (see messages.hpp). Owns the buffer.
#include "core/messages.hpp"

#include "core/units.hpp"

namespace zam {

MessageBuffer& message_buffer()
{
    // Built on the first call and shared by all later ones, so the functions below work on one
    // text without passing it around.
    static MessageBuffer buffer;
    return buffer;
}

namespace {

std::string_view trim_right(std::string_view text)
{
    const std::size_t last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

} // namespace

void msgclear()
{
    message_buffer().text.clear();
}

void msgadd(std::string_view text)
{
    std::string& buffer = message_buffer().text;
    // Trimmed before the length test, so trailing blanks use up no room. With 9990 characters
    // stored, a message of 8 still fits (9998, or 9999 with its line feed), while one of 9 is
    // dropped whole, not cut.
    const std::string_view message = trim_right(text);
    // The limit leaves room for the line feed inside the 10,000 characters.
    if (buffer.size() + message.size() >= message_buffer_length - 1)
        return;
    if (!buffer.empty())
        buffer += '\n';
    buffer += message;
}

void msgprint(int unit, std::string_view title)
{
    const std::string& buffer = message_buffer().text;
    if (buffer.empty())
        return;
    io::write_line(unit, "");
    io::write_line(unit, trim_right(title));
    io::write_line(unit, "");
    // Goes out in one call: the line feeds stored by msgadd split it into lines.
    io::write_line(unit, buffer);
}

void msgprint2(int unit, std::string_view title)
{
    msgprint(unit, title);
}

} // namespace zam
