// The relaxed MP2 dipole that the MP2 gradient prints is -dE/dF of the MP2
// energy; it tests the D1 terms, the Z-vector and the relaxed density
// together. References: psi4's finite-field MP2 energies of bent water
// (tests/gradient/data/mp2_dipole_psi4_reference.py), and central
// differences of the program's own MP2 $energy in fields of +-0.001 au
// along each axis that carries a dipole component (water, with and without
// the frozen core, spin-component scaled; HOF in the yz plane, two
// components).
#include "driver/scf_reference.hpp"
#include "driver/scf_run_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using namespace zamtest;

const std::string water = "O 0.0 0.0 0.2216667\nH 0.0 1.4309058 -0.8866667\nH 0.0 -1.4309058 -0.8866667\n\n";
const std::string hof = "H 0.0 1.6 1.35\nO 0.0 0.0 0.0\nF 0.0 -0.4 -2.60\n\n";
constexpr double field = 0.001;

std::string geometry(const std::array<double, 3>& f)
{
    std::ostringstream g;
    g.precision(6);
    g << "geom=zam bohr noor nocm symm=0";
    if (f != std::array<double, 3>{})
        g << " fiel=" << f[0] << "," << f[1] << "," << f[2];
    return g.str() + "\n";
}

// The MP2 dipole block of the report: x, y, z in atomic units.
std::optional<std::array<double, 3>> mp2_dipole(const std::string& out)
{
    const std::size_t block = out.find(" MP2 DIPOLE MOMENTS");
    if (block == std::string::npos)
        return std::nullopt;
    const std::size_t at = out.find("dipole/au", block);
    if (at == std::string::npos)
        return std::nullopt;
    std::istringstream in(out.substr(at + 9));
    std::array<double, 3> d{};
    in >> d[0] >> d[1] >> d[2];
    return d;
}

std::map<std::string, double> psi4_dipoles()
{
    // The fixture sits with the other gradient references, beside this
    // folder's own (absent) data directory.
    std::ifstream in(
        (std::filesystem::path(ZAM_TEST_DATA) / ".." / ".." / "data" / "mp2_dipole_psi4.txt").lexically_normal());
    std::map<std::string, double> m;
    std::string name;
    double v = 0.0;
    std::string line;
    while (std::getline(in, line))
        if (!line.starts_with("#") && std::istringstream(line) >> name >> v)
            m[name] = v;
    return m;
}

class Mp2Dipole : public ScfRun {
protected:
    std::array<double, 3> analytic(const std::string& molecule, const std::string& mp2)
    {
        const RunResult r = run(geometry({}) + molecule + "basi=6-31g*\nscf thre=10 loca=boys\n" + mp2 + "\nforc\nstop\n");
        EXPECT_EQ(r.status, 0) << out();
        const auto d = mp2_dipole(out());
        EXPECT_TRUE(d.has_value()) << out();
        // The printed dipole is the one the loops after the gradient take.
        std::istringstream line(control_value(control(), "$dipole").value_or(""));
        std::array<double, 3> on_file{};
        line >> on_file[0] >> on_file[1] >> on_file[2];
        for (std::size_t c = 0; c < 3 && d; ++c)
            EXPECT_NEAR(on_file[c], (*d)[c], 1e-6) << "component " << c << "\n" << control();
        EXPECT_NE(control_value(control(), "$dipmethod").value_or("").find("MP2 (relaxed)"), std::string::npos);
        return d.value_or(std::array<double, 3>{});
    }
    double energy(const std::string& molecule, const std::string& mp2, const std::array<double, 3>& f)
    {
        const RunResult r = run(geometry(f) + molecule + "basi=6-31g*\nscf thre=10 loca=boys\n" + mp2 + "\nstop\n");
        EXPECT_EQ(r.status, 0) << out();
        return control_real(control(), "$energy");
    }
};

TEST_F(Mp2Dipole, MatchesPsi4FiniteFields)
{
    const auto ref = psi4_dipoles();
    ASSERT_EQ(ref.count("mp2"), 1u);
    ASSERT_EQ(ref.count("mp2_fc"), 1u);
    for (const auto& [mp2, key] : {std::pair{"mp2 nofr", "mp2"}, std::pair{"mp2", "mp2_fc"}}) {
        SCOPED_TRACE(mp2);
        const auto d = analytic(water, mp2);
        // psi4's central difference at F = 0.001 lies 2e-6 off (its F^2
        // term); the frozen core and the sign are what this pins.
        EXPECT_NEAR(d[2], ref.at(key), 1e-5);
        EXPECT_NEAR(d[0], 0.0, 1e-8);
        EXPECT_NEAR(d[1], 0.0, 1e-8);
    }
}

TEST_F(Mp2Dipole, IsMinusTheFieldDerivativeOfTheEnergy)
{
    struct Case {
        const char* name;
        const std::string& molecule;
        const char* mp2;
        std::vector<int> axes;
        const char* line; // a line the gradient prints for the variant
    };
    for (const Case& c : {Case{"water, all electrons", water, "mp2 nofr", {2}, nullptr},
                          Case{"water, frozen core", water, "mp2", {2}, nullptr},
                          Case{"water, scs", water, "mp2 scs", {2}, "SCS gradient will be calculated"},
                          Case{"HOF", hof, "mp2", {1, 2}, nullptr}}) {
        SCOPED_TRACE(c.name);
        const auto d = analytic(c.molecule, c.mp2);
        if (c.line != nullptr) {
            EXPECT_NE(out().find(c.line), std::string::npos);
        }
        for (const int axis : c.axes) {
            std::array<double, 3> plus{}, minus{};
            plus[std::size_t(axis)] = field;
            minus[std::size_t(axis)] = -field;
            const double fd = -(energy(c.molecule, c.mp2, plus) - energy(c.molecule, c.mp2, minus)) / (2 * field);
            EXPECT_NEAR(d[std::size_t(axis)], fd, 3e-5) << "axis " << axis;
            // A dipole along the axis, not a vanishing component.
            EXPECT_GT(std::abs(fd), 0.05);
        }
    }
}

} // namespace
