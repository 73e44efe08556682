// Helpers of the end-to-end force tests: the atoms of <job>.coord, the rows
// of <job>.grad, net force and torque, the largest difference of two force
// sets, the symmetry images of forces, and a fixture that runs a deck with
// an optional basis library.
#pragma once

#include "scf_reference.hpp"
#include "scf_run_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zamtest {

using Vec3 = std::array<double, 3>;

struct Atom {
    std::string name;
    Vec3 r{};
};

// The atoms of <job>.coord: name, then x, y, z in bohr in 20 columns each.
inline std::vector<Atom> coordinates(const fs::path& path)
{
    std::vector<Atom> atoms;
    bool inside = false;
    for (const std::string& line : lines_of(slurp(path))) {
        if (line.starts_with("$coordinates")) {
            inside = true;
            continue;
        }
        if (!inside)
            continue;
        if (line.starts_with("$"))
            break;
        Atom a;
        a.name = line.substr(0, 8);
        for (std::size_t k = 0; k < 3; ++k)
            a.r[k] = std::stod(line.substr(10 + 20 * k, 20));
        atoms.push_back(a);
    }
    return atoms;
}

// The rows of <job>.grad.
inline std::vector<Vec3> grad_rows(const fs::path& path)
{
    std::vector<Vec3> rows;
    for (const std::string& line : lines_of(slurp(path))) {
        if (line.starts_with("$"))
            continue;
        std::istringstream in(line);
        Vec3 v{};
        in >> v[0] >> v[1] >> v[2];
        rows.push_back(v);
    }
    return rows;
}

// Net force and torque about the origin.
inline std::pair<Vec3, Vec3> net(const std::vector<Atom>& atoms, const std::vector<Vec3>& f)
{
    Vec3 sum{}, torque{};
    for (std::size_t i = 0; i < f.size(); ++i) {
        const Vec3& r = atoms.at(i).r;
        for (std::size_t k = 0; k < 3; ++k)
            sum[k] += f[i][k];
        torque[0] += r[1] * f[i][2] - r[2] * f[i][1];
        torque[1] += r[2] * f[i][0] - r[0] * f[i][2];
        torque[2] += r[0] * f[i][1] - r[1] * f[i][0];
    }
    return {sum, torque};
}

inline double largest_difference(const std::vector<Vec3>& a, const std::vector<Vec3>& b)
{
    EXPECT_EQ(a.size(), b.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        for (std::size_t k = 0; k < 3; ++k)
            worst = std::max(worst, std::abs(a[i][k] - b[i][k]));
    return worst;
}

// Where an axis-aligned operation (the signs of x, y, z) carries the whole
// molecule into itself, the force on the image of an atom is the image of
// its force. Returns the number of atom pairs checked.
inline int expect_images(const std::vector<Atom>& atoms, const std::vector<Vec3>& f, double tolerance)
{
    const auto image_of = [&](const Vec3& r, const Vec3& sign) -> std::optional<std::size_t> {
        for (std::size_t j = 0; j < atoms.size(); ++j) {
            bool same = atoms[j].name == atoms[j].name;
            for (std::size_t k = 0; k < 3; ++k)
                same = same && std::abs(atoms[j].r[k] - sign[k] * r[k]) < 1.0e-8;
            if (same)
                return j;
        }
        return std::nullopt;
    };
    int checked = 0;
    for (int code = 1; code < 8; ++code) {
        const Vec3 sign{(code & 1) ? -1.0 : 1.0, (code & 2) ? -1.0 : 1.0, (code & 4) ? -1.0 : 1.0};
        std::vector<std::size_t> images;
        for (const Atom& a : atoms)
            if (const auto j = image_of(a.r, sign); j && atoms[*j].name == a.name)
                images.push_back(*j);
        if (images.size() != atoms.size())
            continue;
        for (std::size_t i = 0; i < atoms.size(); ++i) {
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_NEAR(f[images[i]][k], sign[k] * f[i][k], tolerance)
                    << "atom " << i + 1 << " image " << images[i] + 1 << " component " << k + 1;
            ++checked;
        }
    }
    return checked;
}

// The rows "<case> <functional> <atom> <gx> <gy> <gz>" of a psi4 gradient
// fixture for one case and functional, atom by atom.
inline std::vector<Vec3> psi4_case_gradient(const fs::path& file, const std::string& name,
                                            const std::string& functional)
{
    std::vector<Vec3> rows;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, f;
        int atom = 0;
        Vec3 g{};
        if (words >> key >> f >> atom >> g[0] >> g[1] >> g[2] && key == name && f == functional)
            rows.push_back(g);
    }
    EXPECT_FALSE(rows.empty()) << "no reference " << name << " " << functional;
    return rows;
}

// The last electron count over the grid of a DFT force report (0 if none).
inline double electrons_over_grid(const std::string& report)
{
    const std::string key = "Number of electrons over grid:   ";
    const std::size_t at = report.rfind(key);
    return at == std::string::npos ? 0.0 : std::stod(report.substr(at + key.size(), 40));
}

class ForcRun : public ScfRun {
protected:
    RunResult run_in(const std::string& deck, const std::optional<fs::path>& library = std::nullopt) const
    {
        spit(dir / "w.inp", deck);
        Launch l = launch();
        if (library)
            l.env["ZAM_BASDIR"] = library->lexically_normal().string() + "/";
        return run_zam(l);
    }
    std::vector<Vec3> forces() const { return grad_rows(dir / "w.grad"); }
    std::vector<Atom> atoms() const { return coordinates(dir / "w.coord"); }
};

// The multiplicity word of a geometry card ("mult=1" when it has none).
inline std::string mult_word(const std::string& geometry)
{
    const std::string first_line = geometry.substr(0, geometry.find('\n'));
    const std::size_t at = first_line.find("mult=");
    return at != std::string::npos ? first_line.substr(at, 6) : std::string("mult=1");
}

// A geometry card in bohr, without symmetry, reorientation or centring,
// of the atoms with atom i moved by d along component k.
inline std::string displaced_geometry(const std::vector<Atom>& atoms, const std::string& mult, std::size_t i,
                                      std::size_t k, double d)
{
    std::string deck = "geom=zam bohr symm=0 noor nocm " + mult + "\n";
    for (std::size_t j = 0; j < atoms.size(); ++j) {
        Vec3 r = atoms[j].r;
        if (j == i)
            r[k] += d;
        char line[160];
        std::snprintf(line, sizeof line, "%s %.12f %.12f %.12f\n", atoms[j].name.c_str(), r[0], r[1], r[2]);
        deck += line;
    }
    return deck;
}

} // namespace zamtest
