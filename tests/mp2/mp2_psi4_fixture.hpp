// psi4's canonical MP2 energies of tests/mp2/data/mp2_psi4_energies.txt
// (made by mp2_psi4_reference.py beside it), by case name; one reader for
// the canonical and the local MP2 suites.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace zamtest {

struct Psi4Entry {
    double escf = 0.0, e2 = 0.0, ss = 0.0, e2fc = 0.0, ssfc = 0.0;
};

inline std::map<std::string, Psi4Entry> psi4_energies()
{
    std::map<std::string, Psi4Entry> table;
    std::ifstream in(std::filesystem::path(ZAM_TEST_DATA) / "mp2_psi4_energies.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string name;
        Psi4Entry e;
        words >> name >> e.escf >> e.e2 >> e.ss >> e.e2fc >> e.ssfc;
        table[name] = e;
    }
    return table;
}

} // namespace zamtest
