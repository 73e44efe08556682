// The psi4 density cubes of the grid-program suites (made once by
// data/psi4/zamgrid_psi4_density.py from zam's own jobs) and the zam runs
// of their decks.
#pragma once

#include "zam_runs.hpp"
#include "zamgrid/grid.hpp"
#include "zamgrid/molecule.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace gridtest {

inline const fs::path psi4_data = fs::path(ZAM_TEST_DATA) / "psi4";

struct Cube {
    std::array<double, 3> origin{}; // recomputed to full precision, see read_cube
    std::array<int, 3> n{};
    double step = 0.0;
    std::vector<double> values; // x slowest, z fastest
};

// The cube's origin is printed with six decimals; psi4 centres the box on
// the atoms, so the exact origin is the centre of the atoms' extent less
// half the box.
inline Cube read_cube(const std::string& name, const std::vector<std::array<double, 3>>& atoms)
{
    std::ifstream in(psi4_data / name);
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    Cube cube;
    int natoms = 0;
    double printed[3];
    in >> natoms >> printed[0] >> printed[1] >> printed[2];
    for (int axis = 0; axis < 3; ++axis) {
        double d[3];
        in >> cube.n[axis] >> d[0] >> d[1] >> d[2];
        cube.step = d[axis];
    }
    for (int a = 0; a < natoms; ++a) {
        double skip[5];
        in >> skip[0] >> skip[1] >> skip[2] >> skip[3] >> skip[4];
    }
    for (double v; in >> v;)
        cube.values.push_back(v);
    for (int axis = 0; axis < 3; ++axis) {
        double lo = 1e10, hi = -1e10;
        for (const auto& xyz : atoms) {
            lo = std::min(lo, xyz[axis]);
            hi = std::max(hi, xyz[axis]);
        }
        cube.origin[axis] = 0.5 * (lo + hi) - 0.5 * (cube.n[axis] - 1) * cube.step;
        EXPECT_NEAR(cube.origin[axis], printed[axis], 6e-7) << name;
    }
    EXPECT_EQ(cube.values.size(), static_cast<std::size_t>(cube.n[0]) * cube.n[1] * cube.n[2]) << name;
    return cube;
}

// Atom positions (bohr) of a job's .coord file.
inline std::vector<std::array<double, 3>> coord_atoms(const fs::path& path)
{
    std::istringstream text(zamtest::slurp(path));
    std::vector<std::array<double, 3>> atoms;
    bool inside = false;
    for (std::string line; std::getline(text, line);) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first))
            continue;
        if (first == "$coordinates")
            inside = true;
        else if (first[0] == '$')
            inside = false;
        else if (inside) {
            std::array<double, 3> xyz{};
            words >> xyz[0] >> xyz[1] >> xyz[2];
            atoms.push_back(xyz);
        }
    }
    return atoms;
}

// Runs the deck of a psi4 job and checks that zam wrote the coordinates
// that psi4 was given; returns the job stem.
inline std::string run_psi4_job(const std::string& job)
{
    const fs::path basdir = job == "waterdz" ? fs::path(ZAM_TEST_DATA) / ".." / ".." / "scf" / "data" : fs::path();
    const std::string stem = run_deck(job, zamtest::slurp(psi4_data / (job + ".inp")), basdir);
    EXPECT_EQ(zamtest::slurp(stem + ".coord"), zamtest::slurp(psi4_data / (job + ".coord")));
    EXPECT_EQ(zamtest::slurp(stem + ".basis"), zamtest::slurp(psi4_data / (job + ".basis")));
    return stem;
}

// |value - reference| within 2e-5 relative + 1e-8, widened by `rounding`:
// half a unit of the last decimal of a text that printed the values.
inline void expect_density(const std::vector<double>& value, const std::vector<double>& reference,
                           double rounding, const std::string& what)
{
    ASSERT_EQ(value.size(), reference.size()) << what;
    int bad = 0;
    for (std::size_t i = 0; i < value.size() && bad < 5; ++i) {
        const double tol = 2e-5 * std::abs(reference[i]) + 1e-8 + rounding;
        if (!(std::abs(value[i] - reference[i]) <= tol)) {
            ++bad;
            ADD_FAILURE() << what << " point " << i << ": " << value[i] << " vs psi4 " << reference[i];
        }
    }
}

// The box of the orbital, density and potential checks: 12 x 13 x 14
// points over the molecule and 2.0, 2.1, 2.2 bohr around it (the psi4
// potentials of data/psi4/zamgrid_psi4_esp.py use the same).
inline std::unique_ptr<zamgrid::Grid> test_box(const zamgrid::Molecule& m)
{
    double lo[3] = {1e10, 1e10, 1e10}, hi[3] = {-1e10, -1e10, -1e10};
    for (const zamgrid::Atom& a : m.atoms) {
        const double xyz[3] = {a.x, a.y, a.z};
        for (int c = 0; c < 3; ++c)
            lo[c] = std::min(lo[c], xyz[c]), hi[c] = std::max(hi[c], xyz[c]);
    }
    const std::array<double, 3> centre{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
    const double half[3] = {(hi[0] - lo[0]) / 2 + 2.0, (hi[1] - lo[1]) / 2 + 2.1, (hi[2] - lo[2]) / 2 + 2.2};
    const double step[3] = {0.5, 0.5, 0.5};
    const int points[3] = {12, 13, 14};
    return zamgrid::new_grid(3, centre, half, step, points);
}

// A psi4 GRID_ESP file of zamgrid_psi4_esp.py: the integer labels of each
// point (indices or a point number) and its potential.
struct EspPoint {
    std::vector<int> label;
    double value = 0.0;
};

inline std::vector<EspPoint> read_esp(const std::string& name)
{
    std::vector<EspPoint> points;
    std::ifstream in(psi4_data / name);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::vector<double> v;
        for (double x; words >> x;)
            v.push_back(x);
        EspPoint p;
        for (std::size_t k = 0; k + 1 < v.size(); ++k)
            p.label.push_back(static_cast<int>(v[k]));
        p.value = v.back();
        points.push_back(p);
    }
    return points;
}

} // namespace gridtest
