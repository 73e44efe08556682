// Word, key and line scanning over a text job file held in memory.
#include "zamgrid/wordfile.hpp"

#include "zamgrid/messages.hpp"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zamgrid {

namespace {

// Loads a whole file into memory and scans it with one cursor, pos_, shared by the scanning
// methods. next_word and next_int treat line ends as blanks, while read_word and next_line take
// notice of them. Key searches go forward from the cursor, except read_key_int2, which starts at
// the top. At the end of the text most methods return an empty result, false or key_absent, but
// read_word calls grid_fatal.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

bool WordFile::open(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A failed open leaves the earlier text and cursor as they were.
    if (!in)
        return false;
    text_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    pos_ = 0;
    return true;
}

std::optional<std::string> WordFile::next_word()
{
    while (pos_ < text_.size() && is_space(text_[pos_]))
        ++pos_;
    if (pos_ >= text_.size())
        return std::nullopt;
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !is_space(text_[pos_]))
        ++pos_;
    // Only the returned copy is cut to max_word; the cursor is already past the whole word, so its
    // tail does not appear as a next word.
    return text_.substr(start, std::min(pos_ - start, max_word));
}

bool WordFile::skip_past(std::string_view wanted)
{
    while (const std::optional<std::string> word = next_word())
        if (*word == wanted)
            return true;
    return false;
}

// Takes the leading integer and stops there: 12abc gives 12 with the cursor on abc. Without digits
// or out of int range, the cursor stays at the start of the text it tried.
std::optional<int> WordFile::next_int()
{
    while (pos_ < text_.size() && is_space(text_[pos_]))
        ++pos_;
    std::size_t end = pos_;
    if (end < text_.size() && (text_[end] == '-' || text_[end] == '+'))
        ++end;
    const std::size_t digits = end;
    while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9')
        ++end;
    if (end == digits)
        return std::nullopt;
    const std::optional<int> value = parse_int(std::string_view(text_).substr(pos_, end - pos_));
    if (value)
        pos_ = end;
    return value;
}

// A key not followed by an integer is passed over and the search goes on. There is no rewind, so
// repeated calls find successive entries.
int WordFile::read_key_int(std::string_view key)
{
    while (const std::optional<std::string> word = next_word())
        if (*word == key)
            if (const std::optional<int> value = next_int())
                return *value;
    return key_absent;
}

void WordFile::read_key_int2(std::string_view key, int& first, int& second)
{
    rewind();
    first = 0;
    second = 0;
    // A pair of zeros counts as not found and the search continues; 0 and 5 end it.
    while (first == 0 && second == 0) {
        const std::optional<std::string> word = next_word();
        if (!word)
            return;
        if (*word != key)
            continue;
        if (const std::optional<int> a = next_int()) {
            first = *a;
            if (const std::optional<int> b = next_int())
                second = *b;
        }
    }
}

// Returns the index of the word's last character, 2 for abc, or -1 with an empty word when a line
// end was consumed.
int WordFile::read_word(std::string& word)
{
    word.clear();
    while (pos_ < text_.size() && text_[pos_] != '\n' && is_space(text_[pos_]))
        ++pos_;
    if (pos_ >= text_.size())
        grid_fatal("1 End of file reached in Basis file");
    if (text_[pos_] == '\n') {
        ++pos_;
        return -1;
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !is_space(text_[pos_]))
        ++pos_;
    // A word that runs into the end of the file has no line end after it:
    // the file is cut.
    if (pos_ >= text_.size())
        grid_fatal("1 End of file reached in Basis file");
    word = text_.substr(start, std::min(pos_ - start, max_word));
    return static_cast<int>(word.size()) - 1;
}

bool WordFile::next_line(std::string& line)
{
    if (pos_ >= text_.size())
        return false;
    const std::size_t end = text_.find('\n', pos_);
    const std::size_t stop = end == std::string::npos ? text_.size() : end;
    line = text_.substr(pos_, stop - pos_);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // A last line without a line end is still delivered, and a final line end yields no extra
    // empty line.
    pos_ = end == std::string::npos ? text_.size() : end + 1;
    return true;
}

std::optional<double> parse_real(std::string_view word)
{
    if (word.empty() || word.size() > 64)
        return std::nullopt;
    // strtod needs a terminating zero, which a string_view does not promise.
    const std::string text(word);
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // ERANGE is also set on underflow; the size test lets tiny values pass and rejects only
    // overflow.
    if (end != text.c_str() + text.size() || !std::isfinite(value) || (errno == ERANGE && std::fabs(value) > 1.0))
        return std::nullopt;
    return value;
}

std::optional<int> parse_int(std::string_view word)
{
    // from_chars accepts a minus sign but no plus.
    if (!word.empty() && word.front() == '+')
        word.remove_prefix(1);
    long long value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace zamgrid
