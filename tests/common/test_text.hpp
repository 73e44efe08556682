// Text helpers every test folder reads job files and reports with: one copy,
// so that a change in how files are read reaches every suite at once.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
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

// The lines of a file, without their line ends.
inline std::vector<std::string> read_lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A file in the suite's own directory below the test scratch area (made if
// missing); with `fresh`, an old file of that name is removed first.
inline std::string scratch_path(const std::string& subdir, const std::string& name, bool fresh)
{
    const char* tmp = std::getenv("ZAM_TEST_TMP");
    const std::filesystem::path dir = std::filesystem::path(tmp ? tmp : testing::TempDir()) / subdir;
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / name;
    if (fresh)
        std::filesystem::remove(path);
    return path.string();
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

// The numbers of a Hessian file, its header and dimension lines left out.
inline std::vector<double> hessian_file_values(const std::string& text)
{
    std::vector<double> values;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    while (std::getline(lines, line) && line.rfind("$end", 0) != 0) {
        std::istringstream words(line);
        for (double v = 0.0; words >> v;)
            values.push_back(v);
    }
    return values;
}

// A polarizability tensor a report prints (the first, or the last of
// several): XX, XY, YY, XZ, YZ, ZZ; empty when there is none.
inline std::vector<double> printed_polarizability(const std::string& report, bool last = false)
{
    const std::string head = " <== POLARIZABILITY TENSOR  (atomic units) ==>\n";
    const std::size_t at = last ? report.rfind(head) : report.find(head);
    std::vector<double> v;
    if (at == std::string::npos)
        return v;
    std::istringstream lines(report.substr(at + head.size()));
    std::string line;
    for (int k = 0; k < 3 && std::getline(lines, line); ++k) {
    }
    std::istringstream words(line);
    for (double x = 0.0; words >> x;)
        v.push_back(x);
    return v;
}

} // namespace zamtest
