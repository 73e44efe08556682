// What the reruns beside earlier job files compare: the energy a run left
// in <job>.control, the SCF cycles and normal modes its report lists, and
// the reference numbers of a fixture of name-value lines.
#pragma once

#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zamtest {

// The energy of $energy in <job>.control (w.control of `dir`).
inline double control_energy(const fs::path& dir)
{
    const std::string control = slurp(dir / "w.control");
    const std::size_t at = control.find("$energy");
    if (at == std::string::npos)
        return std::numeric_limits<double>::quiet_NaN();
    std::istringstream words(control.substr(at + 7));
    double e = std::numeric_limits<double>::quiet_NaN();
    words >> e;
    return e;
}

// The value named `name` in the fixture `fixture` of the test data (lines
// "name value"; a line that begins with # is a comment).
inline double fixture_value(const std::string& fixture, const std::string& name)
{
    std::ifstream in(fs::path(ZAM_TEST_DATA) / fixture);
    for (std::string key, value; in >> key;) {
        if (key.starts_with('#')) {
            std::getline(in, value);
            continue;
        }
        in >> value;
        if (key == name)
            return std::stod(value);
    }
    ADD_FAILURE() << "no reference for " << name << " in " << fixture;
    return std::numeric_limits<double>::quiet_NaN();
}

// The energy of the first SCF cycle and the number of cycles the report
// lists.
struct Cycles {
    double first = std::numeric_limits<double>::quiet_NaN();
    int count = 0;
};

inline Cycles scf_cycles(const std::string& report)
{
    Cycles cycles;
    const std::size_t head = report.find("SCFiter");
    const std::size_t end = report.find("SCF RESULTS", head);
    if (head == std::string::npos || end == std::string::npos)
        return cycles;
    std::istringstream lines(report.substr(head, end - head));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        int number = 0;
        double energy = 0.0;
        if (words >> number >> energy && number == cycles.count + 1) {
            if (cycles.count == 0)
                cycles.first = energy;
            cycles.count = number;
        }
    }
    return cycles;
}

// The numbers on every report line that begins " <label>".
inline std::vector<double> numbers_after(const std::string& report, const std::string& label)
{
    std::vector<double> values;
    const std::regex line("\n " + label + R"(([ \t0-9.eE+-]*))");
    for (auto it = std::sregex_iterator(report.begin(), report.end(), line); it != std::sregex_iterator(); ++it) {
        std::istringstream words((*it)[1].str());
        for (double x; words >> x;)
            values.push_back(x);
    }
    return values;
}

// The normal modes a freq card prints.
struct Modes {
    std::vector<double> frequencies; // as printed (two decimals)
    std::vector<double> intensities; // km/mol, as printed (three decimals)
};

inline Modes modes_of(const std::string& report)
{
    return {numbers_after(report, "Frequency:"), numbers_after(report, "IR Intens:")};
}

// Within a set of modes of one frequency the vectors, and so the share of
// each in the intensity, are any basis of the set: the set's sum is what a
// frame leaves alone.
inline std::vector<std::pair<double, double>> intensity_by_frequency(const Modes& m)
{
    std::vector<std::pair<double, double>> sets;
    for (std::size_t k = 0; k < m.frequencies.size() && k < m.intensities.size(); ++k) {
        if (!sets.empty() && std::fabs(m.frequencies[k] - sets.back().first) <= 0.015)
            sets.back().second += m.intensities[k];
        else
            sets.emplace_back(m.frequencies[k], m.intensities[k]);
    }
    return sets;
}

// One unit of the printed last digit: two runs whose values agree to it may
// round to neighbours.
constexpr double frequency_step = 0.0101;
constexpr double intensity_step = 0.0011;

} // namespace zamtest
