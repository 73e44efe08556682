// Geometries symmetric only to their last digits, as other programs and
// optimisations write them: the run keeps the group whose elements hold at
// the threshold and reaches the energy of the same deck without symmetry.
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

// Pyridine symmetric to about 2e-6 angstrom (a C2v geometry with random
// offsets in every coordinate): at the default threshold every element of
// C2v holds, and the run used to stop with "Problems with Rotation Matrix
// in <GetROT>".
const std::string pyridine = "N 1.5921298 0.0000018 -0.0000018\n"
                             "C 0.9112963 1.1691083 0.0000009\n"
                             "C -0.4837313 1.2008102 0.0000004\n"
                             "C -1.1870666 0.0000003 -0.0000014\n"
                             "C -0.4837323 -1.2008114 0.0000009\n"
                             "C 0.9113000 -1.1691052 0.0000002\n"
                             "H 1.5242428 2.0775261 -0.0000019\n"
                             "H -1.0134269 2.1583659 -0.0000007\n"
                             "H -2.2818285 0.0000016 0.0000001\n"
                             "H -1.0134248 -2.1583671 -0.0000019\n"
                             "H 1.5242423 -2.0775285 0.0000000\n";
// Water 4e-6 angstrom off C2v: the elements found at the default threshold
// close into no group (the run used to give up symmetry altogether); its
// plane holds.
const std::string water = "O -0.000002112 -0.000003175 -0.000000832\n"
                          "H -0.000002760 0.756996532 0.586999213\n"
                          "H 0.000003344 -0.756997596 0.587002121\n";

class NearSymmetry : public testing::Test {
protected:
    void SetUp() override { dir = test_directory(); }

    // The $energy of the run, with the report for failures.
    double energy(const std::string& deck, const std::string& job, std::string& report) const
    {
        spit(dir / (job + ".inp"), deck);
        const RunResult r = run_zam({.args = {job + ".inp"}, .cwd = dir, .stdin_from = {}, .env = {}});
        report = slurp(dir / (job + ".out"));
        EXPECT_EQ(r.status, 0) << r.err << report;
        const std::string control = slurp(dir / (job + ".control"));
        const std::size_t at = control.find("$energy");
        if (at == std::string::npos) {
            ADD_FAILURE() << "no $energy in\n" << control;
            return 0.0;
        }
        return std::stod(control.substr(at + 7, 40));
    }

    fs::path dir;
};

TEST_F(NearSymmetry, RunsInTheGroupThatHoldsWithTheEnergyOfTheRunWithoutSymmetry)
{
    struct Case {
        const char* name;
        const std::string& geometry;
        const char* method; // the cards after the geometry
        const char* group;  // as the report prints it
        bool warned;        // the report says the group found at the threshold was given up
    };
    const Case cases[] = {
        {"pyridine pm3", pyridine, "semi\n", "C2v", false},
        {"pyridine rhf", pyridine, "basi=sto-3g\nscf thre=8\n", "C2v", false},
        {"water pm3", water, "semi\n", "Cs ", true},
        {"water rhf", water, "basi=sto-3g\nscf thre=8\n", "Cs ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string report, plain;
        const double e = energy("geom=zam\n" + c.geometry + "\n" + c.method + "stop\n", "s", report);
        const double e0 = energy("geom=zam symm=0\n" + c.geometry + "\n" + c.method + "stop\n", "n", plain);
        EXPECT_NE(report.find(std::string("Point Group: ") + c.group), std::string::npos) << report;
        EXPECT_NE(plain.find("Point Group: C1 "), std::string::npos) << plain;
        EXPECT_EQ(report.find("do not all hold") != std::string::npos, c.warned) << report;
        EXPECT_NEAR(e, e0, 1.0e-8);
    }
}

// Symmetric molecules (RHF/STO-3G) with one atom moved along one axis by
// noise of the size other programs' output carries. The full grid (every
// atom, every axis) is benchmarks/near_symmetry_grid.py.
struct NoisyMolecule {
    const char* name;
    const char* geometry; // angstrom, symmetric to the digits given
    const char* group;    // the full group, as the report prints it
    int atom;             // the atom moved (1-based) ...
    int axis;             // ... along x (0), y (1) or z (2)
};

std::ostream& operator<<(std::ostream& os, const NoisyMolecule& m)
{
    return os << m.name;
}

const NoisyMolecule noisy_molecules[] = {
    // Out of the plane: the plane tilts by the move and the mirror through
    // it held only to the threshold, so that no shell found its image.
    {"h2o", "O 0 0 0.1173\nH 0 0.7572 -0.4692\nH 0 -0.7572 -0.4692\n", "C2v", 2, 0},
    {"nh3",
     "N 0 0 0.1162\nH 0 0.9377 -0.2711\nH -0.8120720211 -0.46885 -0.2711\nH 0.8120720211 -0.46885 -0.2711\n", "C3v",
     3, 0},
    {"ch4",
     "C 0 0 0\nH 0.6275797426 0.6275797426 0.6275797426\nH 0.6275797426 -0.6275797426 -0.6275797426\n"
     "H -0.6275797426 0.6275797426 -0.6275797426\nH -0.6275797426 -0.6275797426 0.6275797426\n",
     "Td ", 2, 1},
    {"c2h4",
     "C 0 0 0.6695\nC 0 0 -0.6695\nH 0 0.9289 1.2321\nH 0 -0.9289 1.2321\nH 0 0.9289 -1.2321\n"
     "H 0 -0.9289 -1.2321\n",
     "D2h", 3, 0},
    {"h2co", "O 0 0 1.205\nC 0 0 0\nH 0 0.9429 -0.5876\nH 0 -0.9429 -0.5876\n", "C2v", 3, 0},
    {"pyridine",
     "N 1.5921298 0 0\nC 0.9112981 1.1691068 0\nC 0.9112981 -1.1691068 0\nC -0.4837318 1.2008108 0\n"
     "C -0.4837318 -1.2008108 0\nC -1.1870666 0 0\nH 1.5242425 2.0775273 0\nH 1.5242425 -2.0775273 0\n"
     "H -1.0134258 2.1583665 0\nH -1.0134258 -2.1583665 0\nH -2.2818285 0 0\n",
     "C2v", 7, 2},
    {"benzene",
     "C 1.39 0 0\nC 0.695 1.2037753113 0\nC -0.695 1.2037753113 0\nC -1.39 0 0\nC -0.695 -1.2037753113 0\n"
     "C 0.695 -1.2037753113 0\nH 2.47 0 0\nH 1.235 2.1390827473 0\nH -1.235 2.1390827473 0\nH -2.47 0 0\n"
     "H -1.235 -2.1390827473 0\nH 1.235 -2.1390827473 0\n",
     "D6h", 8, 2},
};

// The geometry with `move` angstrom added to one coordinate of one atom.
std::string moved_geometry(const NoisyMolecule& m, double move)
{
    std::string out;
    int atom = 0;
    for (const std::string& line : lines_of(m.geometry)) {
        ++atom;
        std::istringstream fields(line);
        std::string symbol;
        double xyz[3] = {};
        fields >> symbol >> xyz[0] >> xyz[1] >> xyz[2];
        if (atom == m.atom)
            xyz[m.axis] += move;
        char text[160];
        std::snprintf(text, sizeof text, "%s %.10f %.10f %.10f\n", symbol.c_str(), xyz[0], xyz[1], xyz[2]);
        out += text;
    }
    return out;
}

// The largest move the report gives for placing the centres on their exact
// images, in angstrom; 0 when it gives none.
double reported_move(const std::string& report)
{
    const std::string key = "largest move";
    const std::size_t at = report.find(key);
    return at == std::string::npos ? 0.0 : std::stod(report.substr(at + key.size(), 12));
}

class NearSymmetryGrid : public NearSymmetry, public testing::WithParamInterface<NoisyMolecule> {};

// Every deck runs in the group the program chose and reaches the energy of
// the same deck without symmetry: to 1e-8 Eh, or 1e-6 Eh where a centre had
// to move by more than the threshold (1e-5 bohr) to sit on its images.
TEST_P(NearSymmetryGrid, EveryMoveRunsToTheEnergyWithoutSymmetry)
{
    const NoisyMolecule& m = GetParam();
    const double threshold_angstrom = 1.0e-5 / 1.8897261246;
    for (const double move : {1.0e-7, 1.0e-6, 1.0e-5, 5.0e-5, 1.0e-4, 1.0e-3}) {
        SCOPED_TRACE(move);
        const std::string geometry = moved_geometry(m, move);
        std::string report, plain;
        const double e = energy("geom=zam\n" + geometry + "\nbasi=sto-3g\nscf thre=8\nstop\n", "s", report);
        const double e0 = energy("geom=zam symm=0\n" + geometry + "\nbasi=sto-3g\nscf thre=8\nstop\n", "n", plain);
        EXPECT_EQ(report.find("Fatal"), std::string::npos) << report;
        const double shift = reported_move(report);
        EXPECT_LT(shift, 2.0 * move) << report;
        EXPECT_NEAR(e, e0, shift > threshold_angstrom ? 1.0e-6 : 1.0e-8) << report;
        if (move <= 1.0e-6) {
            EXPECT_NE(report.find(std::string("Point Group: ") + m.group), std::string::npos) << report;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Molecules, NearSymmetryGrid, testing::ValuesIn(noisy_molecules),
                         [](const testing::TestParamInfo<NoisyMolecule>& info) { return std::string(info.param.name); });

// A molecular plane that one atom tilts by much more than the threshold
// keeps the group: the frame follows the plane, and the centres move only by
// what breaks the symmetry, which the report gives.
TEST_F(NearSymmetry, TiltedPlaneKeepsItsGroupAndTheReportGivesTheMove)
{
    std::string report;
    (void)energy("geom=zam\nO 0 0 0.1173\nH 0.001 0.7572 -0.4692\nH 0 -0.7572 -0.4692\n\nbasi=sto-3g\nscf thre=8\nstop\n",
                 "t", report);
    EXPECT_NE(report.find("Point Group: C2v"), std::string::npos) << report;
    const double shift = reported_move(report);
    EXPECT_GT(shift, 0.0) << report;
    EXPECT_LT(shift, 1.0e-6) << report;
    // Every centre lies exactly in the plane x = 0.
    const std::vector<std::string> coord = lines_of(slurp(dir / "t.coord"));
    ASSERT_EQ(coord.size(), 5u);
    for (std::size_t k = 1; k <= 3; ++k) {
        std::istringstream fields(coord[k]);
        std::string name;
        double x = 1.0;
        fields >> name >> x;
        EXPECT_EQ(x, 0.0) << coord[k];
    }
}

} // namespace
