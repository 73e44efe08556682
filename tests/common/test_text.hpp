// Text helpers every test folder reads job files and reports with: one copy,
// so that a change in how files are read reaches every suite at once.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace zamtest {

// The whole file, bytes as they are; empty when it cannot be opened.
inline std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The text as a regular expression that matches exactly it.
inline std::string regex_quote(const std::string& text)
{
    static const std::string special = "\\^$.|?*+()[]{}";
    std::string quoted;
    for (char c : text) {
        if (special.find(c) != std::string::npos)
            quoted += '\\';
        quoted += c;
    }
    return quoted;
}

} // namespace zamtest
