// Jobs of two molecules: a water dimer given as two molecules (a "$molecule"
// line of the own style, two end blocks of a car archive) against the same
// atoms as one molecule and against psi4 (data/dimer_ketene_psi4_reference.txt),
// its optimisation in the default delocalised internals, and a QM/MM
// optimisation of it (the first water HF/6-31G*, the second in UFF) in the
// default coordinates.
#include "opt_run_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>

namespace {

using namespace zamtest;

const char* const first_water = "O  -1.551007  -0.114520   0.000000\n"
                                "H  -1.934259   0.762503   0.000000\n"
                                "H  -0.599677   0.040712   0.000000\n";
const char* const second_water = "O   1.350625   0.111469   0.000000\n"
                                 "H   1.680398  -0.373741  -0.758561\n"
                                 "H   1.680398  -0.373741   0.758561\n";

std::string one_molecule() { return std::string("geom=zam\n") + first_water + second_water + "\n"; }
std::string two_molecules() { return std::string("geom=zam\n") + first_water + "$molecule\n" + second_water + "\n"; }

// The dimer as a car archive of two molecules, each closed by its end line.
std::string car_archive()
{
    std::ostringstream car;
    car << "!BIOSYM archive 3\nPBC=OFF\nwater dimer\n!DATE Thu Jan 01 00:00:00 2004\n";
    int atom = 0;
    for (const char* molecule : {first_water, second_water}) {
        std::istringstream in(molecule);
        std::string symbol;
        double x = 0, y = 0, z = 0;
        while (in >> symbol >> x >> y >> z) {
            char line[96];
            ++atom;
            std::snprintf(line, sizeof line, "%-5s%15.9f%15.9f%15.9f XXXX %-6d xx      %-2s  0.000\n",
                          (symbol + std::to_string(atom)).c_str(), x, y, z, atom > 3 ? 2 : 1, symbol.c_str());
            car << line;
        }
        car << "end\n";
    }
    car << "end\n";
    return car.str();
}

double psi4_energy(const std::string& key)
{
    return fixture_value("dimer_ketene_psi4_reference.txt", key);
}

class TwoMoleculeRun : public OptiRun {
protected:
    double energy() const
    {
        std::istringstream in(slurp(dir / "w.control"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("$energy ", 0) == 0)
                return std::stod(line.substr(8));
        return NAN;
    }
    long separators() const { return count_of(slurp(dir / "w.coord"), "$molecule"); }
    void clear()
    {
        for (const auto& entry : fs::directory_iterator(dir))
            fs::remove_all(entry.path());
    }
};

TEST_F(TwoMoleculeRun, DimerHasTheEnergyOfTheSameAtomsAsOneMolecule)
{
    ASSERT_EQ(run(one_molecule() + "basi=6-31g*\nscf\n").status, 0) << out();
    const double one = energy();
    EXPECT_NEAR(one, psi4_energy("dimer_scf"), 1e-7);

    struct Case {
        const char* name;
        std::string deck;
        std::string car; // a geometry file of its own, when not empty
    };
    const Case cases[] = {
        {"own style with a $molecule line", two_molecules(), ""},
        {"car archive with two end blocks", "geom=car file=dimer.car\n", car_archive()},
    };
    for (const Case& c : cases) {
        clear();
        if (!c.car.empty())
            spit(dir / "dimer.car", c.car);
        const RunResult r = run(c.deck + "basi=6-31g*\nscf\n");
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_NEAR(energy(), one, 1e-9) << c.name;
        // The job still holds two molecules.
        EXPECT_EQ(separators(), 1) << c.name;
    }
}

TEST_F(TwoMoleculeRun, DelocalisedInternalsOptimiseTheDimer)
{
    const std::string loop = "basi=6-31g*\nopti\nscf\nforc\njump\n";
    ASSERT_EQ(run(one_molecule() + loop).status, 0) << out();
    const double one = energy();
    clear();
    const RunResult r = run(two_molecules() + loop);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string report = out();
    EXPECT_NE(report.find("** GEOMETRY OPTIMIZATION IN DELOCALIZED INTERNAL COORDINATES **"), std::string::npos);
    EXPECT_EQ(report.find("Switching to Cartesian Coordinates"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "w.opt"));
    EXPECT_FALSE(fs::exists(dir / "w.optchk"));
    EXPECT_EQ(separators(), 1);
    EXPECT_NEAR(energy(), one, 1e-9);
    // The default tolerances leave the flat hydrogen bond a few microhartree
    // above the tight minimum.
    EXPECT_NEAR(energy(), psi4_energy("dimer_opt"), 1e-5);
}

TEST_F(TwoMoleculeRun, QmmmOptimisationConvergesInTheDefaultCoordinates)
{
    const RunResult r = run(two_molecules() +
                            "opti\nffld=uff\nqmmm prin=4\nffld=uff\nqmmm prin=4\nbasi=6-31g*\nscf\nforc\nqmmm prin=4\njump\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string report = out();
    EXPECT_NE(report.find("** GEOMETRY OPTIMIZATION IN DELOCALIZED INTERNAL COORDINATES **"), std::string::npos);
    EXPECT_EQ(report.find("Switching to Cartesian Coordinates"), std::string::npos);
    EXPECT_EQ(report.find("MAXIMUM OPTIMIZATION CYCLES REACHED"), std::string::npos);
    for (const char* file : {"w.opt", "w.optchk", "w.ffchk", "w.ffchk1"})
        EXPECT_FALSE(fs::exists(dir / file)) << file;
    // The last cycle's total is its three passes.
    static const std::regex line(R"( (MM|QM) energy:\s+(\S+)\s+Total energy:\s+(\S+))");
    std::vector<double> parts;
    for (std::sregex_iterator it(report.begin(), report.end(), line), end; it != end; ++it)
        parts.push_back(std::stod((*it)[2]));
    ASSERT_GE(parts.size(), 6u);
    const std::size_t n = parts.size();
    EXPECT_NEAR(energy(), parts[n - 3] - parts[n - 2] + parts[n - 1], 1e-10);
    EXPECT_EQ(separators(), 1);
}

} // namespace
