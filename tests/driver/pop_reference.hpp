// Populations and localised orbitals of the independent program for the
// end-to-end tests of the pop card and of localisation:
// tests/scf/data/pop_psi4_reference.txt, made once by
// tests/scf/data/pop_psi4_reference.py (psi4 1.3.2, scf_type pk, the
// program's own geometry and basis numbers, Cartesian d).
#pragma once

#include "scf_reference.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zamtest {

// The numbers of every line "<case> <what> ..." after those words (what may
// be several words), in file order; a missing entry fails the test.
inline std::vector<std::vector<double>> pop_reference(const std::string& name, const std::string& what)
{
    std::ifstream in(scf_data / "pop_psi4_reference.txt");
    std::vector<std::vector<double>> rows;
    const std::string head = name + " " + what + " ";
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(head))
            continue;
        std::istringstream words(line.substr(head.size()));
        std::vector<double> row;
        for (double v; words >> v;)
            row.push_back(v);
        rows.push_back(row);
    }
    if (rows.empty())
        ADD_FAILURE() << "no reference " << name << " " << what;
    return rows;
}

} // namespace zamtest
