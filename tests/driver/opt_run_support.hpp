// Shared by the end-to-end tests of the opti and scan loop cards: psi4
// reference geometries read from the fixtures in data/, the geometry card of
// a start geometry, the shape comparison of two geometries, and the fixture
// that runs a deck in a scratch directory.
#pragma once

#include "forc_run_support.hpp"
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zamtest {

// Carries a reference case from fixture to comparison: psi4_case() reads it, geometry_card() turns
// its start geometry into deck text, and OptiRun writes and runs the deck in its directory. The
// resulting coordinates, read by positions(), can then go to same_shape() with the reference's
// final geometry. That comparison uses only distances, angles and a dihedral, so the two
// geometries may differ in position and orientation. Atom order must agree throughout, because
// atoms are matched by index.
inline const fs::path data = fs::path(ZAM_TEST_DATA);

using Vec3 = std::array<double, 3>;

// symbols is filled from the start lines alone, so final_ relies on the fixture listing its atoms
// in the same order.
struct Reference {
    int steps = 0;
    double energy = 0.0;
    std::vector<std::string> symbols;
    std::vector<Vec3> start;  // angstrom
    std::vector<Vec3> final_; // bohr
};

inline Reference psi4_case(const std::string& name, const std::string& file = "opt_psi4_geometries.txt")
{
    Reference r;
    std::ifstream in(data / file);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "case") {
            std::string which, steps_word, energy_word;
            int steps = 0;
            double energy = 0.0;
            // The label words are read and ignored; only their places count. "case h2o steps 7
            // energy -76.02" gives which = h2o, 7 steps and that energy.
            words >> which >> steps_word >> steps >> energy_word >> energy;
            // Reassigned at every case line, so the next case ends the wanted one.
            inside = which == name;
            if (inside) {
                r.steps = steps;
                r.energy = energy;
            }
            continue;
        }
        if (!inside || (key != "start" && key != "final"))
            continue;
        std::string symbol;
        Vec3 v{};
        words >> symbol >> v[0] >> v[1] >> v[2];
        if (key == "start") {
            r.symbols.push_back(symbol);
            r.start.push_back(v);
        } else {
            r.final_.push_back(v);
        }
    }
    // A non-fatal check, since a function returning a value cannot use ASSERT. After a failure the
    // caller still receives an empty Reference.
    EXPECT_FALSE(r.start.empty()) << "no psi4 case " << name;
    return r;
}

// The value of key in a fixture of "key value" lines ('#' starts a comment
// line).
inline double fixture_value(const std::string& file, const std::string& key)
{
    std::ifstream in(data / file);
    for (std::string word; in >> word;) {
        // A comment is recognised wherever a word begins with '#', so it may also follow a value;
        // word then merely serves as a buffer for the rest of the line.
        if (word[0] == '#') {
            std::getline(in, word);
            continue;
        }
        double value = NAN;
        in >> value;
        if (word == key)
            return value;
    }
    ADD_FAILURE() << "no value " << key << " in " << file;
    // NaN makes any later EXPECT_NEAR on the value fail too.
    return NAN;
}

inline std::string geometry_card(const Reference& r, const std::string& options = "")
{
    std::ostringstream deck;
    // options is appended without a separator, so it must bring its own leading space: " symm=0"
    // gives "geom=zam symm=0".
    deck << "geom=zam" << options << "\n";
    deck.precision(10);
    for (std::size_t i = 0; i < r.start.size(); ++i)
        deck << r.symbols[i] << " " << std::fixed << r.start[i][0] << " " << r.start[i][1] << " " << r.start[i][2]
             << "\n";
    // The empty line closes the atom list, so further cards can be appended to the string.
    deck << "\n";
    return deck.str();
}

// The atoms of <job>.coord in bohr.
inline std::vector<Vec3> positions(const fs::path& path)
{
    std::vector<Vec3> atoms;
    for (const Atom& a : zamtest::coordinates(path))
        atoms.push_back(a.r);
    return atoms;
}

inline double distance(const Vec3& a, const Vec3& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

inline Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The angle at b in radians, from 0 to pi. b must not coincide with a or c, or the quotient
// becomes 0/0.
inline double angle(const Vec3& a, const Vec3& b, const Vec3& c)
{
    const Vec3 u = minus(a, b), v = minus(c, b);
    return std::acos(dot(u, v) / std::sqrt(dot(u, u) * dot(v, v)));
}

inline double dihedral(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d)
{
    const Vec3 b1 = minus(b, a), b2 = minus(c, b), b3 = minus(d, c);
    const Vec3 n1 = cross(b1, b2), n2 = cross(b2, b3);
    const double x = dot(n1, n2);
    // Dividing by the length of b2 gives y the same factor |n1||n2| as x, so atan2 needs no
    // normalised vectors. For a = (1,0,0), b = (0,0,0), c = (0,0,1), d = (0,1,1): x = 0, y = 1,
    // angle pi/2.
    const double y = dot(cross(n1, n2), b2) / std::sqrt(dot(b2, b2));
    return std::atan2(y, x);
}

// All distances, angles (and dihedrals of four atoms in a row) of two
// geometries compared: bonds within 1e-4 bohr, angles within 1e-3 rad.
inline void same_shape(const std::vector<Vec3>& got, const std::vector<Vec3>& want)
{
    // Leaves this function on a mismatch, before the loops could index past the shorter list.
    ASSERT_EQ(got.size(), want.size());
    const std::size_t n = got.size();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            EXPECT_NEAR(distance(got[i], got[j]), distance(want[i], want[j]), 1.0e-4) << "r " << i << "-" << j;
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t k = i + 1; k < n; ++k) {
                // j is the vertex and i < k, so each angle is checked once: three for three atoms,
                // twelve for four.
                if (i == j || k == j)
                    continue;
                EXPECT_NEAR(angle(got[i], got[j], got[k]), angle(want[i], want[j], want[k]), 1.0e-3)
                        << "angle " << i << "-" << j << "-" << k;
            }
    // The geometry card may turn the molecule into its mirror image.
    if (n == 4) {
        // Distances and angles cannot tell mirror images apart, only the dihedral's sign does. The
        // absolute value also lets 3.1410 and -3.1410, both nearly flat, agree.
        EXPECT_NEAR(std::fabs(dihedral(got[0], got[1], got[2], got[3])),
                    std::fabs(dihedral(want[0], want[1], want[2], want[3])), 1.0e-3);
    }
}

inline long count_of(const std::string& text, const std::string& what)
{
    long n = 0;
    // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Call run() before out() or log() of the same job. Jobs of one test share dir, so a later run
// starts beside the files of earlier ones.
class OptiRun : public testing::Test {
protected:
    fs::path dir = test_directory();

    RunResult run(const std::string& deck, const std::string& job = "w")
    {
        spit(dir / (job + ".inp"), deck);
        Launch l;
        l.args = {job + ".inp"};
        l.cwd = dir;
        return run_zam(l);
    }
    std::string out(const std::string& job = "w") const { return slurp(dir / (job + ".out")); }
    std::string log(const std::string& job = "w") const { return slurp(dir / (job + ".log")); }
};

} // namespace zamtest
