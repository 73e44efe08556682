// The ffld card in real runs: what it leaves in the job files for both
// force fields (energy, forces, Hessian, checkpoint), its options and
// errors, the steepest-descent pre-optimisation, optimisations to the
// force fields' own minima, and the mended series and checkpoint rules.
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

using namespace zamtest;

const std::string h2 = "geom=zam symm=0 noor nocm\nH 0 0 0\nH 0 0 0.74\n\n";

class FfldRun : public testing::Test {
protected:
    void SetUp() override { dir = test_directory(); }

    RunResult run(const std::string& deck) const
    {
        spit(dir / "w.inp", deck);
        return run_zam({.args = {"w.inp"}, .cwd = dir, .stdin_from = {}, .env = {}});
    }
    std::string out() const { return slurp(dir / "w.out"); }
    std::string control() const { return slurp(dir / "w.control"); }
    std::string key_line(const std::string& key) const
    {
        std::istringstream in(control());
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key + " ", 0) == 0 || line == key)
                return line;
        return {};
    }
    double control_real(const std::string& key) const { return std::stod(key_line(key).substr(key.size())); }
    // The $gradient lines of <job>.grad, three numbers each.
    std::vector<std::array<double, 3>> grad() const
    {
        std::vector<std::array<double, 3>> g;
        std::istringstream in(slurp(dir / "w.grad"));
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line) && line.rfind("$end", 0) != 0) {
            std::array<double, 3> v{};
            std::istringstream(line.substr(10)) >> v[0] >> v[1] >> v[2];
            g.push_back(v);
        }
        return g;
    }
    // Lower triangle of <job>.hess as a full matrix.
    std::vector<std::vector<double>> hess(std::string& header, int& dimension) const
    {
        std::istringstream in(slurp(dir / "w.hess"));
        std::getline(in, header);
        std::string word;
        in >> word >> dimension;
        std::vector<std::vector<double>> h(dimension, std::vector<double>(dimension));
        for (int i = 0; i < dimension; ++i)
            for (int j = 0; j <= i; ++j) {
                in >> h[i][j];
                h[j][i] = h[i][j];
            }
        return h;
    }
    fs::path dir;
};

TEST_F(FfldRun, TriposHydrogenWithHessian)
{
    const RunResult r = run(h2 + "ffld hess\n");
    ASSERT_EQ(r.status, 0) << out();
    EXPECT_EQ(key_line("$print"), "$print      1");
    EXPECT_EQ(key_line("$basis"), "$basis  sybyl_5.2");
    EXPECT_EQ(key_line("$fftype"), "$fftype      1");
    EXPECT_EQ(key_line("$vdw_cutoff"), "$vdw_cutoff        10.0000000000");
    EXPECT_EQ(key_line("$wavefunc"), "$wavefunc  Force Field");
    EXPECT_NEAR(control_real("$energy"), 0.0400605854, 1e-10);
    EXPECT_EQ(key_line("$hessqual"), "$hessqual      1");
    const auto g = grad();
    ASSERT_EQ(g.size(), 2u);
    EXPECT_NEAR(g[0][2], -0.15820261461495, 1e-13);
    EXPECT_NEAR(g[1][2], 0.15820261461495, 1e-13);
    std::string header;
    int dimension = 0;
    const auto h = hess(header, dimension);
    EXPECT_EQ(header, "$hessian forcefield");
    EXPECT_EQ(dimension, 6);
    EXPECT_NEAR(h[5][5], 0.3123777025, 1e-9);
    // Perpendicular: central differences with h = 0.001 angstrom of the
    // harmonic bond, k (1 - r0 / r_h) with r_h = sqrt(r^2 + h^2), k and r0
    // from the z block and the force; within 4e-6 of the limit k (1 - r0/r).
    const double angs = 1.8897261254578281;
    const double bond = 0.74 * angs, step = 0.001 * angs;
    const double r0 = bond - g[0][2] / h[5][5];
    EXPECT_NEAR(h[0][0], h[5][5] * (1 - r0 / std::sqrt(bond * bond + step * step)), 5e-8);
    EXPECT_NEAR(h[0][0], -0.1131313841, 5e-7);
    EXPECT_EQ(h[0][0], h[3][3]);
    EXPECT_EQ(h[0][3], -h[0][0]);
    EXPECT_EQ(fs::file_size(dir / "w.ffchk"), 1496u);
}

TEST_F(FfldRun, UffHydrogen)
{
    const RunResult r = run(h2 + "ffld=UFF\n");
    ASSERT_EQ(r.status, 0) << out();
    EXPECT_EQ(key_line("$basis"), "$basis  uff");
    EXPECT_NEAR(control_real("$energy"), 7.740275e-4, 5e-10);
    EXPECT_EQ(fs::file_size(dir / "w.ffchk"), 3176u);
    EXPECT_EQ(key_line("$hessqual"), "");
    EXPECT_FALSE(fs::exists(dir / "w.hess"));
}

// The forces written are the negated derivatives of the $energy written:
// central differences of $energy over runs at displaced geometries.
TEST_F(FfldRun, ForcesAreDerivativesOfTheEnergy)
{
    for (const std::string field : {"ffld", "ffld=uff"}) {
        const auto energy_at = [&](double z) {
            std::ostringstream deck;
            deck.precision(17);
            deck << "geom=zam symm=0 noor nocm\nO 0 0 0\nH 0 0.76 " << z << "\nH 0 -0.8 0.5\n\n" << field << "\n";
            EXPECT_EQ(run(deck.str()).status, 0) << out();
            return control_real("$energy");
        };
        // $energy has ten decimals: with a step of 5e-4 angstrom the quotient
        // resolves about 5e-8 hartree/bohr.
        const double h = 5e-4; // angstrom
        const double plus = energy_at(0.6 + h), minus = energy_at(0.6 - h);
        energy_at(0.6);
        const double bohr_per_angstrom = 1.8897261254578281;
        EXPECT_NEAR(grad()[1][2], -(plus - minus) / (2 * h * bohr_per_angstrom), 2e-7) << field;
    }
}

TEST_F(FfldRun, OptionsAndErrors)
{
    run(h2 + "ffld=mmff\n");
    EXPECT_NE(out().find("Unrecognizable Force Field - Check Input File"), std::string::npos);
    EXPECT_NE(run(h2 + "ffld zzzz\n").status, 0);
    EXPECT_NE(out().find("wrong keyword="), std::string::npos);
    // Sixty atoms: the geometry fits in the work array, the force field's
    // 13 n^2 + 149 n words with the Hessian do not.
    std::string chain = "mem=52000\ngeom=zam symm=0 noor nocm\n";
    for (int k = 0; k < 60; ++k)
        chain += "H 0 0 " + std::to_string(2 * k) + ".0\n";
    const RunResult small = run(chain + "\nffld hess\n");
    EXPECT_EQ(small.status, 9);
    EXPECT_NE(out().find("Unable to allocate       445920 bytes  in Subroutine       FFIELD"), std::string::npos);
    EXPECT_NE(run(h2 + "ffld\ncorr\n").status, 0);
    EXPECT_NE(out().find("wrong keyword="), std::string::npos);

    ASSERT_EQ(run(h2 + "ffld=uff hess preo cuto=8.0 prin=2\n").status, 0) << out();
    EXPECT_EQ(key_line("$fftype"), "$fftype     11");
    EXPECT_EQ(key_line("$vdw_cutoff"), "$vdw_cutoff         8.0000000000");
    EXPECT_NE(out().find("  Hessian Calculation Complete"), std::string::npos);
}

TEST_F(FfldRun, SteepestDescentLowersTheEnergy)
{
    const std::string stretched = "geom=zam symm=0 noor nocm\nO 0 0 0\nH 0 0 1.3\nH 0 1.25 -0.3\n\n";
    ASSERT_EQ(run(stretched + "ffld\n").status, 0) << out();
    const double plain = control_real("$energy");
    const std::string coord = slurp(dir / "w.coord");
    ASSERT_EQ(run(stretched + "ffld preo\n").status, 0) << out();
    EXPECT_LT(control_real("$energy"), plain);
    EXPECT_NE(out().find(" Starting with Steepest Descent"), std::string::npos);
    EXPECT_NE(out().find(" End of Steepest Descent"), std::string::npos);
    EXPECT_EQ(slurp(dir / "w.coord"), coord);
}

// A second ffld card outside a loop starts a new series: its options hold
// and the checkpoint of the first series is not read.
TEST_F(FfldRun, EveryCardOutsideALoopStartsANewSeries)
{
    ASSERT_EQ(run(h2 + "ffld\nffld=uff hess\n").status, 0) << out();
    EXPECT_EQ(key_line("$basis"), "$basis  uff");
    EXPECT_NEAR(control_real("$energy"), 7.740275e-4, 5e-10);
    EXPECT_TRUE(fs::exists(dir / "w.hess"));
    EXPECT_EQ(fs::file_size(dir / "w.ffchk"), 3176u);
}

// Types and bonds from the builder's file instead of perception.
TEST_F(FfldRun, BuilderFileSuppliesTypesAndBonds)
{
    ASSERT_EQ(run(h2 + "ffld=uff\n").status, 0) << out();
    const double perceived = control_real("$energy");
    auto atom = [](const std::string& uff) {
        std::string line(70, ' ');
        line.replace(53, 1, "H");
        line.replace(56, 1, "H");
        line.replace(63, uff.size(), uff);
        return line + "\n";
    };
    // The same types: the same energy; H_b for both: another one.
    spit(dir / "w.zmb", "t\nc\n" + atom("H_") + atom("H_") + "$connectivity\n1 2 1\n$end\n");
    ASSERT_EQ(run(h2 + "ffld=uff prin=3\n").status, 0) << out();
    EXPECT_NE(out().find(" Force Field data read from <zmb> file"), std::string::npos);
    EXPECT_NE(out().find("   UFF Atom types"), std::string::npos);
    EXPECT_NEAR(control_real("$energy"), perceived, 1e-10);
    spit(dir / "w.zmb", "t\nc\n" + atom("H_b") + atom("H_b") + "$connectivity\n1 2 1\n$end\n");
    ASSERT_EQ(run(h2 + "ffld=uff\n").status, 0) << out();
    EXPECT_GT(std::abs(control_real("$energy") - perceived), 1e-4);
}

// A checkpoint of another molecule or field is never taken at set-up.
TEST_F(FfldRun, StaleCheckpointIsIgnoredAtSetUp)
{
    std::ofstream(dir / "w.ffchk") << "not a checkpoint of this job";
    ASSERT_EQ(run(h2 + "ffld hess\n").status, 0) << out();
    EXPECT_NEAR(control_real("$energy"), 0.0400605854, 1e-10);
    EXPECT_EQ(fs::file_size(dir / "w.ffchk"), 1496u);
}

struct OptCase {
    std::string field;
    double bond, angle;
};

TEST_F(FfldRun, WaterOptimisesToTheFieldsMinimum)
{
    const double pi = std::acos(-1.0);
    const double half = 104.5 / 2 * pi / 180;
    std::ostringstream geometry;
    geometry.precision(15);
    geometry << "geom=zam symm=0 noor nocm\nO 0 0 0\nH 0 " << std::sin(half) << " " << std::cos(half) << "\nH 0 "
             << -std::sin(half) << " " << std::cos(half) << "\n\n";
    for (const OptCase& c : {OptCase{"ffld", 0.950, 109.5}, OptCase{"ffld=uff", 0.990254, 104.51}}) {
        // Each optimisation from scratch: no optimizer files of the one before.
        for (const auto& entry : fs::directory_iterator(dir))
            fs::remove_all(entry.path());
        ASSERT_EQ(run(geometry.str() + "opti\n" + c.field + "\njump\n").status, 0) << out();
        std::istringstream in(slurp(dir / "w.coord"));
        std::string line;
        std::getline(in, line);
        std::array<std::array<double, 3>, 3> x{};
        for (auto& atom : x) {
            std::getline(in, line);
            std::istringstream(line.substr(10)) >> atom[0] >> atom[1] >> atom[2];
        }
        const double b = 0.529177210903;
        auto dist = [&](int i, int j) {
            return b * std::sqrt(std::pow(x[i][0] - x[j][0], 2) + std::pow(x[i][1] - x[j][1], 2) +
                                 std::pow(x[i][2] - x[j][2], 2));
        };
        const double r1 = dist(0, 1), r2 = dist(0, 2), r3 = dist(1, 2);
        const double angle = std::acos((r1 * r1 + r2 * r2 - r3 * r3) / (2 * r1 * r2)) * 180 / pi;
        EXPECT_NEAR(r1, c.bond, 1e-4) << c.field;
        EXPECT_NEAR(r2, c.bond, 1e-4) << c.field;
        EXPECT_NEAR(angle, c.angle, 0.01) << c.field;
        EXPECT_FALSE(fs::exists(dir / "w.ffchk")) << c.field;
    }
}

// Both fields optimise common molecules (RDKit geometries,
// data/ffld_molecules.txt) in the default cycles; the force-field Hessian
// at the minimum has no imaginary frequency.
TEST_F(FfldRun, MoleculesConvergeToRealMinima)
{
    std::ifstream in(fs::path(ZAM_TEST_DATA) / "ffld_molecules.txt");
    std::vector<std::pair<std::string, std::string>> molecules;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("molecule ", 0) == 0) {
            molecules.push_back({line.substr(9, line.find(' ', 9) - 9), "geom=zam symm=0 noor nocm\n"});
            continue;
        }
        molecules.back().second += line + "\n";
    }
    ASSERT_EQ(molecules.size(), 4u);
    for (const auto& [name, geometry] : molecules)
        for (const std::string field : {"ffld", "ffld=uff"}) {
            for (const auto& entry : fs::directory_iterator(dir))
                fs::remove_all(entry.path());
            const RunResult r = run(geometry + "\nopti\n" + field + "\njump\n" + field + " hess\nfreq\n");
            ASSERT_EQ(r.status, 0) << name << " " << field << out();
            EXPECT_FALSE(fs::exists(dir / "w.opt")) << name << " " << field;
            EXPECT_FALSE(fs::exists(dir / "w.optchk")) << name << " " << field;
            EXPECT_NE(out().find("This Molecule has  0 Imaginary Frequencies"), std::string::npos)
                << name << " " << field;
        }
}

} // namespace
