// What the reruns beside earlier job files compare: the energy a run left
// in <job>.control, the SCF cycles its report lists, and the reference
// numbers of a fixture of name-value lines.
#pragma once

#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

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

} // namespace zamtest
