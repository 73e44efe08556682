// Reader of data/boys_reference.txt: unscaled Boys values F_0..F_24 at a set
// of arguments that spans every table edge and switch point (made once with
// mpmath; see the file's header).
#pragma once

#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zam::testing {

struct BoysReferenceRow {
    double t = 0.0;
    std::array<double, 25> f{}; // unscaled F_m(t), m = 0..24
};

inline std::vector<BoysReferenceRow> load_boys_reference()
{
    const std::string path = std::string(ZAM_TEST_DATA) + "/boys_reference.txt";
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    std::vector<BoysReferenceRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        BoysReferenceRow row;
        fields >> row.t;
        for (double& value : row.f)
            fields >> value;
        if (!fields)
            throw std::runtime_error("bad line in " + path + ": " + line);
        rows.push_back(row);
    }
    return rows;
}

} // namespace zam::testing
