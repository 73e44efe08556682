// Geometries symmetric only to their last digits, as other programs and
// optimisations write them: the run keeps the group whose elements hold at
// the threshold and reaches the energy of the same deck without symmetry.
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <string>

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

} // namespace
