// A basis library text with its spherical shells made Cartesian (type words
// d, f, g, h become d6, f10, g15, h21), for comparisons with programs that
// work in Cartesian functions.
#pragma once

#include <map>
#include <sstream>
#include <string>

namespace zam::testing {

inline std::string cartesian_library_text(const std::string& text)
{
    static const std::map<std::string, std::string> words{
        {"d   ", "d6  "}, {"f   ", "f10 "}, {"g   ", "g15 "}, {"h   ", "h21 "}};
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.size() > 10 && words.count(line.substr(0, 4)) && line[4] == ' ')
            line = words.at(line.substr(0, 4)) + line.substr(4);
        out += line + "\n";
    }
    return out;
}

} // namespace zam::testing
