// A text job file read word by word, the way the molecule readers scan
// their keys: the whole file in memory, a position that can be rewound.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zamgrid {

inline constexpr int key_absent = -666;
inline constexpr std::size_t max_word = 99;

class WordFile {
public:
    // False when the file cannot be opened.
    bool open(const std::string& path);
    void rewind() { pos_ = 0; }
    bool at_end() const { return pos_ >= text_.size(); }

    // The next white-space-delimited word, at most 99 characters (the rest
    // of a longer word is passed over); none at the end of the file.
    std::optional<std::string> next_word();
    // Moves past the next word equal to the given one; false (at the end)
    // when there is none.
    bool skip_past(std::string_view wanted);
    // A decimal integer after white space; none (position after the white
    // space) when none stands there or it does not fit an int.
    std::optional<int> next_int();

    // From the current position: the integer after the first word equal to
    // the key, or key_absent at the end of the file.
    int read_key_int(std::string_view key);
    // Rewinds; both 0, then the two integers after the key, going on to a
    // later occurrence while both are 0.
    void read_key_int2(std::string_view key, int& first, int& second);

    // One word of a line-structured file: -1 for a line end met before any
    // word (consumed), else the index of the word's last character; a line
    // end after a word is left for the next call. The end of the file is
    // fatal ("1 End of file reached in Basis file").
    int read_word(std::string& word);

    // Lines, for the single-file form: false at the end of the file.
    bool next_line(std::string& line);

private:
    std::string text_;
    std::size_t pos_ = 0;
};

// The whole word as a real number; none for anything else.
std::optional<double> parse_real(std::string_view word);
std::optional<int> parse_int(std::string_view word);

} // namespace zamgrid
