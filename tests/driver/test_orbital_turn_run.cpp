// Orbitals a run left beside the molecule turned or mirrored as a whole
// start the next SCF turned into the new frame: in every kind of shell the
// bases have (s, sp, Cartesian and spherical d, spherical f), for alpha and
// beta orbitals, the first cycle of the rerun is already the converged
// energy, which is the first run's. The molecule is kept where the deck
// puts it (no reorientation, no shift to the centre of mass), so each
// rerun lies in exactly the frame its transform gives: a cyclic exchange
// of the axes, a mirror image composed with one, and a turn by 37 degrees
// about an oblique axis with a shift. Orbitals that cannot be turned (g
// functions) or whose centres the fit leaves apart (another geometry) are
// set aside with their line, and the SCF starts afresh.
//
// References: data/hcn_bent_turn_psi4.txt (psi4 1.3.2 energies of bent HCN
// and its cation, made by data/hcn_bent_turn_psi4.py) and
// data/hcn_bent_sto3g_psi4.txt (made by data/hcn_bent_sto3g_psi4.py).
#include "rerun_support.hpp"
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <iomanip>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>

namespace {

using namespace zamtest;

using Vec3 = std::array<double, 3>;

double psi4_energy(const std::string& fixture, const std::string& name)
{
    return fixture_value(fixture, name);
}


using Transform = std::function<Vec3(const Vec3&)>;

Vec3 as_written(const Vec3& r)
{
    return r;
}

// (x, y, z) -> (z, x, y): a proper turn of the axes.
Vec3 cyclic(const Vec3& r)
{
    return {r[2], r[0], r[1]};
}

// (x, y, z) -> (-y, z, x): a mirror image composed with a cyclic exchange.
Vec3 mirrored(const Vec3& r)
{
    return {-r[1], r[2], r[0]};
}

// A turn by 37 degrees about (1, 2, 3)/sqrt(14), then a shift (angstrom).
Vec3 oblique(const Vec3& r)
{
    const double t = 37.0 * std::numbers::pi / 180.0;
    const double c = std::cos(t), s = std::sin(t), n = std::sqrt(14.0);
    const Vec3 u{1.0 / n, 2.0 / n, 3.0 / n};
    const double dot = u[0] * r[0] + u[1] * r[1] + u[2] * r[2];
    const Vec3 cross{u[1] * r[2] - u[2] * r[1], u[2] * r[0] - u[0] * r[2], u[0] * r[1] - u[1] * r[0]};
    const Vec3 shift{0.3, -0.2, 0.5};
    Vec3 out{};
    for (std::size_t k = 0; k < 3; ++k)
        out[k] = r[k] * c + cross[k] * s + u[k] * dot * (1.0 - c) + shift[k];
    return out;
}

// Bent HCN (angstrom), H moved by `h_shift` along x before the transform.
std::string hcn_deck(const Transform& move, const std::string& geometry_options, const std::string& basis,
                     double h_shift = 0.0)
{
    const std::array<Vec3, 3> atoms{{{0.0, 0.0, 0.0}, {0.0, 0.0, 1.19}, {1.15 + h_shift, 0.0, 0.60}}};
    constexpr std::array<const char*, 3> symbols{"C", "N", "H"};
    std::ostringstream text;
    text << "geom=zam symm=0 noor nocm" << geometry_options << "\n" << std::fixed << std::setprecision(12);
    for (std::size_t k = 0; k < atoms.size(); ++k) {
        const Vec3 r = move(atoms[k]);
        text << symbols[k] << " " << r[0] << " " << r[1] << " " << r[2] << "\n";
    }
    text << "\nbasi=" << basis << "\nscf\nstop\n";
    return text.str();
}

std::string turned_line(const char* file, const char* consequence)
{
    return std::string(" Job file ") + file +
           " turned into this orientation (it was made in another orientation of the molecule): " + consequence;
}

struct Case {
    const char* name;
    const char* basis;
    const char* geometry_options;
    const char* fixture;
    const char* reference;
    bool open_shell;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class OrbitalTurn : public testing::TestWithParam<Case> {};

// The first run as written; then, each in a copy of its directory, the
// molecule in the three other frames: turned orbitals, converged from the
// first cycle, at the first run's energy.
TEST_P(OrbitalTurn, TurnedOrbitalsAreTheConvergedOnesInTheNewFrame)
{
    const Case& c = GetParam();
    const fs::path base = test_directory();
    const fs::path first = base / "first";
    fs::create_directories(first);
    const RunResult made = run_deck_in(first, hcn_deck(as_written, c.geometry_options, c.basis));
    ASSERT_EQ(made.status, 0) << made.out << slurp(first / "w.out");
    const double fresh = control_energy(first);
    EXPECT_NEAR(fresh, psi4_energy(c.fixture, c.reference), 1.0e-6);
    const Cycles fresh_cycles = scf_cycles(slurp(first / "w.out"));
    ASSERT_GE(fresh_cycles.count, 6);
    ASSERT_TRUE(fs::exists(first / "w.mob") == c.open_shell);

    const std::array<std::pair<const char*, Transform>, 3> frames{
        {{"cyclic", cyclic}, {"mirrored", mirrored}, {"oblique", oblique}}};
    for (const auto& [name, move] : frames) {
        const fs::path again = base / name;
        fs::create_directories(again);
        for (const auto& entry : fs::directory_iterator(first))
            fs::copy(entry.path(), again / entry.path().filename());
        const RunResult r = run_deck_in(again, hcn_deck(move, c.geometry_options, c.basis));
        const std::string report = slurp(again / "w.out");
        ASSERT_EQ(r.status, 0) << name << r.out << report;
        EXPECT_NE(report.find(turned_line("w.mos", "the SCF starts from it")), std::string::npos) << name << report;
        EXPECT_EQ(report.find(turned_line("w.mob", "the beta orbitals start from it")) != std::string::npos,
                  c.open_shell)
            << name << report;
        EXPECT_EQ(report.find("set aside"), std::string::npos) << name << report;
        EXPECT_NEAR(control_energy(again), fresh, 1.0e-8) << name << report;
        const Cycles cycles = scf_cycles(report);
        EXPECT_NEAR(cycles.first, control_energy(again), 1.0e-6) << name << report;
        EXPECT_LE(cycles.count, 3) << name << report;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bases, OrbitalTurn,
    testing::Values(Case{"rhf_sto3g", "sto-3g", "", "hcn_bent_sto3g_psi4.txt", "scf", false},
                    Case{"rhf_631gs_cartesian_d", "6-31g*", "", "hcn_bent_turn_psi4.txt", "rhf_631gs", false},
                    Case{"rhf_ccpvdz_spherical_d", "cc-pvdz", "", "hcn_bent_turn_psi4.txt", "rhf_ccpvdz", false},
                    Case{"rhf_ccpvtz_spherical_f", "cc-pvtz", "", "hcn_bent_turn_psi4.txt", "rhf_ccpvtz", false},
                    Case{"uhf_cation_631gs", "6-31g*", " char=1 mult=2", "hcn_bent_turn_psi4.txt", "uhf_cation_631gs",
                         true}),
    [](const auto& info) { return std::string(info.param.name); });

// What no turn can carry is set aside as before: orbitals with g functions
// (the evaluator has none), and orbitals of the molecule in another frame
// at another geometry (the fit leaves a centre 0.019 bohr off its
// partner). The SCF starts from its default guess and reaches the fresh
// run's energy.
TEST(OrbitalTurn, OrbitalsNoTurnCarriesAreSetAside)
{
    struct Setting {
        const char* name;
        const char* basis;
        double h_shift; // angstrom
    };
    for (const Setting& s : {Setting{"g functions", "cc-pvqz", 0.0}, Setting{"another geometry", "6-31g*", 0.01}}) {
        const fs::path base = test_directory() / (s.h_shift == 0.0 ? "g" : "geometry");
        const fs::path first = base / "first", again = base / "again", fresh = base / "fresh";
        for (const fs::path& dir : {first, again, fresh})
            fs::create_directories(dir);
        const RunResult made = run_deck_in(first, hcn_deck(as_written, "", s.basis));
        ASSERT_EQ(made.status, 0) << s.name << made.out << slurp(first / "w.out");
        const std::string deck = hcn_deck(oblique, "", s.basis, s.h_shift);
        const RunResult alone = run_deck_in(fresh, deck);
        ASSERT_EQ(alone.status, 0) << s.name << alone.out << slurp(fresh / "w.out");
        for (const auto& entry : fs::directory_iterator(first))
            fs::copy(entry.path(), again / entry.path().filename());
        const RunResult r = run_deck_in(again, deck);
        const std::string report = slurp(again / "w.out");
        ASSERT_EQ(r.status, 0) << s.name << r.out << report;
        EXPECT_NE(report.find(" Job file w.mos set aside as w.mos.old (it was made in another orientation of the "
                              "molecule): the SCF starts from its default guess"),
                  std::string::npos)
            << s.name << report;
        EXPECT_EQ(report.find("turned into"), std::string::npos) << s.name << report;
        EXPECT_TRUE(fs::exists(again / "w.mos.old")) << s.name;
        EXPECT_NEAR(control_energy(again), control_energy(fresh), 1.0e-8) << s.name << report;
    }
}

} // namespace
