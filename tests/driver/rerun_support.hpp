// What the reruns beside earlier job files compare: the energy a run left
// in <job>.control, the SCF cycles and normal modes its report lists, and
// psi4's frequencies of the Hessian-frame fixture (a fixture's named values
// are fixture_value's, in opt_run_support.hpp).
#pragma once

#include "opt_run_support.hpp"
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <array>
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

// The energy of $energy in the text of a <job>.control.
inline double control_energy_in(const std::string& control)
{
    const std::size_t at = control.find("$energy");
    if (at == std::string::npos)
        return std::numeric_limits<double>::quiet_NaN();
    std::istringstream words(control.substr(at + 7));
    double e = std::numeric_limits<double>::quiet_NaN();
    words >> e;
    return e;
}

// The energy of $energy in w.control of `dir`.
inline double control_energy(const fs::path& dir)
{
    return control_energy_in(slurp(dir / "w.control"));
}

// The molecules of the Hessian-frame fixture (data/hess_frames_psi4_reference.txt):
// psi4's geometry and frequencies of each; empty for a molecule it does not hold.
struct FrameAtom {
    std::string symbol;
    std::array<double, 3> r; // angstrom
};

struct FrameReference {
    std::vector<FrameAtom> atoms;
    std::vector<double> frequencies; // cm^-1, ascending, imaginary ones negative
};

inline FrameReference hess_frames_reference(const std::string& name)
{
    FrameReference ref;
    std::ifstream in(fs::path(ZAM_TEST_DATA) / "hess_frames_psi4_reference.txt");
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "molecule") {
            std::string which;
            words >> which;
            inside = which == name;
        } else if (inside && key == "atom") {
            FrameAtom a;
            words >> a.symbol >> a.r[0] >> a.r[1] >> a.r[2];
            ref.atoms.push_back(a);
        } else if (inside && key == "freq") {
            for (double f; words >> f;)
                ref.frequencies.push_back(f);
        }
    }
    return ref;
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
