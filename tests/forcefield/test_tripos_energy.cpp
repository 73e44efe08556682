// Tripos energy and gradient: single terms against their closed forms, the
// gradient against central differences, whole molecules against an
// independent evaluation written from the energy expression.
#include "tripos_molecules.hpp"

#include "common/test_scratch.hpp"
#include "common/test_text.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "forcefield/tripos_tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace {

using fftest::Molecule;
using fftest::TriposSetup;
using namespace zam::tripos;

constexpr double pi = 3.14159265358979323846;

class TriposEnergy : public testing::Test {
protected:
    void SetUp() override { zam::setjobnam((zamtest::test_scratch_directory() / "job").string()); }
};

// Central differences of the energy, step h angstrom.
std::vector<double> numerical_gradient(TriposSetup& s, std::vector<double> at, double h = 1e-5)
{
    std::vector<double> g(at.size());
    for (std::size_t q = 0; q < at.size(); ++q) {
        const double x = at[q];
        at[q] = x + h;
        const double plus = s.energy(at);
        at[q] = x - h;
        const double minus = s.energy(at);
        at[q] = x;
        g[q] = (plus - minus) / (2 * h);
    }
    return g;
}

void expect_gradient_matches(TriposSetup& s, const std::vector<double>& at, const std::string& name)
{
    s.energy(at);
    const std::vector<double> analytic = s.grad;
    const std::vector<double> numeric = numerical_gradient(s, at);
    double scale = 1.0;
    for (double v : analytic)
        scale = std::max(scale, std::abs(v));
    for (std::size_t q = 0; q < at.size(); ++q)
        EXPECT_NEAR(analytic[q], numeric[q], 1e-6 * scale) << name << " coordinate " << q;
}

// A fixed, irregular displacement that takes a molecule off every
// symmetric point.
std::vector<double> distorted(const Molecule& m, double amount)
{
    std::vector<double> at = m.xyz;
    for (std::size_t q = 0; q < at.size(); ++q)
        at[q] += amount * std::sin(1.7 * static_cast<double>(q) + 0.3);
    return at;
}

// Four atoms with the dihedral phi (degrees) about the 2-3 bond, bond
// angles 100 and 110 degrees.
Molecule dihedral_chain(double phi)
{
    Molecule m{"chain", {}, {}};
    const double t1 = 100 * pi / 180, t2 = 110 * pi / 180, p = phi * pi / 180;
    m.add(6, 1.2 * std::cos(t1), 1.2 * std::sin(t1), 0);
    m.add(6, 0, 0, 0);
    m.add(6, 1.5, 0, 0);
    m.add(6, 1.5 - 1.3 * std::cos(t2), 1.3 * std::sin(t2) * std::cos(p), 1.3 * std::sin(t2) * std::sin(p));
    return m;
}

TEST_F(TriposEnergy, HydrogenMoleculeStretch)
{
    Molecule h2{"H2", {}, {}};
    h2.add(1, 0, 0, 0);
    h2.add(1, 0, 0, 0.74);
    TriposSetup s(h2);
    s.setup();
    const std::filesystem::path path = zamtest::test_scratch_directory() / "listing";
    zam::io::open_unit(6, path.string(), zam::io::Status::Replace);
    const double e = s.energy(s.xyz, 10.0, 3);
    zam::io::close_unit(6);
    // Row 23 through the hydrogen rule: 1/2 * 700 * (0.74 - 1.008)^2.
    EXPECT_NEAR(e, 25.1384, 1e-12);
    EXPECT_NEAR(s.grad[5], -187.6, 1e-10);
    EXPECT_NEAR(s.grad[2], 187.6, 1e-10);
    EXPECT_EQ(zamtest::slurp(path), "\n TOTAL ENERGY        25.13840000\n Stretching          25.13840000\n"
                                    " Bending              0.00000000\n Out-of-Plane Bend    0.00000000\n"
                                    " Torsion              0.00000000\n VdW energy           0.00000000\n");
    zam::io::open_unit(6, path.string(), zam::io::Status::Replace);
    s.energy(s.xyz, 10.0, 2);
    zam::io::close_unit(6);
    EXPECT_EQ(zamtest::slurp(path), "");
    // The cutoff limits van der Waals pairs only: a stretch survives any cutoff.
    EXPECT_NEAR(s.energy(s.xyz, 0.5), 25.1384, 1e-12);
}

TEST_F(TriposEnergy, SingleTermsAgainstClosedForms)
{
    // Bend: a linear bend counts with the straight angle of the truncated pi
    // and adds no gradient.
    Molecule line{"linear", {}, {}};
    line.add(6, 0, 0, 0);
    line.add(6, 1.2, 0, 0);
    line.add(6, 2.5, 0, 0);
    TriposSetup bend(line);
    bend.trityp = {C1, C1, C1};
    zam::ffcount() = {1, 0, 0};
    bend.IBend[0] = 1;
    bend.JBend[0] = 2;
    bend.KBend[0] = 3;
    bend.ThEq[0] = 170.0;
    bend.KTh[0] = 0.04;
    EXPECT_NEAR(bend.energy(bend.xyz), 0.5 * 0.04 * std::pow(180.00000000057312 - 170.0, 2), 1e-12);
    for (double g : bend.grad)
        EXPECT_EQ(g, 0.0);
    // A bent one: 1/2 K (theta - theta0)^2 with theta from the geometry.
    std::vector<double> bent = bend.xyz;
    bent[6] = 1.2 + 1.3 * std::cos(pi / 3);
    bent[7] = 1.3 * std::sin(pi / 3);
    EXPECT_NEAR(bend.energy(bent), 0.5 * 0.04 * std::pow(120.0 - 170.0, 2), 1e-9);

    struct TorsionCase {
        double phi;
        int periodicity;
        double expected_share; // of V
    };
    const std::vector<TorsionCase> torsions{
        {180, 3, 0.0}, {180, -3, 1.0}, {0, -2, 0.0}, {60, 1, 0.75}, {60, -1, 0.25}, {45, 2, 0.5}, {40, 3, 0.25},
        {100, -2, 0.5 * (1 - std::cos(200 * pi / 180))}};
    for (const TorsionCase& c : torsions) {
        TriposSetup s(dihedral_chain(c.phi));
        zam::ffcount() = {0, 1, 0};
        s.ITor[0] = 1;
        s.JTor[0] = 2;
        s.KTor[0] = 3;
        s.LTor[0] = 4;
        s.NTor[0] = c.periodicity;
        s.VTor[0] = 2.5;
        EXPECT_NEAR(s.energy(s.xyz), 2.5 * c.expected_share, 1e-9) << c.phi << " " << c.periodicity;
    }

    // Out-of-plane: a centre displaced by d from the plane of its neighbours.
    for (double d : {0.0, 0.1, -0.25}) {
        Molecule m{"pyramid", {}, {}};
        m.add(6, 0, 0, d);
        m.add(6, 1.4, 0, 0);
        m.add(6, -0.7, 1.2, 0);
        m.add(6, -0.7, -1.2, 0);
        TriposSetup s(m);
        zam::ffcount() = {0, 0, 1};
        s.ITor[0] = 1;
        s.JTor[0] = 2;
        s.KTor[0] = 3;
        s.LTor[0] = 4;
        s.VTor[0] = 480.0;
        EXPECT_NEAR(s.energy(s.xyz), 0.5 * 480.0 * d * d, 1e-10) << d;
        if (d != 0.0)
            expect_gradient_matches(s, s.xyz, "out-of-plane");
    }

    // Van der Waals: at r = R the pair gives -eps; radius-0 types give 0.
    Molecule pair{"pair", {}, {}};
    pair.add(6, 0, 0, 0);
    pair.add(8, 0, 0, 3.22);
    TriposSetup vdw(pair);
    vdw.trityp = {C3, O3};
    zam::ffcount() = {0, 0, 0};
    vdw.k(2, 1) = 0.25;
    EXPECT_NEAR(vdw.energy(vdw.xyz), -0.25, 1e-12);
    EXPECT_NEAR(vdw.energy(vdw.xyz, 3.22), -0.25, 1e-12); // exactly at the cutoff: still counted
    EXPECT_EQ(vdw.energy(vdw.xyz, 3.21), 0.0);
    for (std::pair<int, int> types : {std::pair{LP, LP}, std::pair{Du, Du}, std::pair{LP, Du}}) {
        vdw.trityp = {types.first, types.second};
        EXPECT_EQ(vdw.energy(vdw.xyz), 0.0);
    }

    // One atom: nothing at all, even with counts left over.
    Molecule one{"atom", {}, {}};
    one.add(6, 0.3, 0.2, 0.1);
    TriposSetup single(one);
    zam::ffcount() = {0, 0, 0};
    EXPECT_EQ(single.energy(single.xyz), 0.0);
    EXPECT_EQ(single.distmat, std::vector<double>{0.0});
    EXPECT_EQ(single.grad, (std::vector<double>{0, 0, 0}));

    // Three atoms: no torsion or out-of-plane entry is read, whatever the
    // counts say (the entries here name an atom that does not exist).
    TriposSetup three(line);
    zam::ffcount() = {0, 1, 1};
    for (std::size_t m = 0; m < 2; ++m) {
        three.ITor[m] = 1;
        three.JTor[m] = 2;
        three.KTor[m] = 3;
        three.LTor[m] = 4;
        three.NTor[m] = 1;
        three.VTor[m] = 5.0;
    }
    EXPECT_EQ(three.energy(bent), 0.0);
    zam::ffcount() = {0, 0, 0};
}

// Butadiene with its torsions given every periodicity in turn.
TriposSetup every_periodicity()
{
    TriposSetup s(fftest::butadiene());
    s.setup();
    const int periodicities[] = {1, 2, 3, -1, -2, -3};
    for (std::int64_t m = 0; m < zam::ffcount().ntors; ++m) {
        s.NTor[m] = periodicities[m % 6];
        s.VTor[m] = 0.5 + 0.3 * static_cast<double>(m);
    }
    return s;
}

struct EnergyCase {
    std::string name;
    std::function<TriposSetup()> make;
    Molecule molecule;
    double amount; // of the distortion
};

std::vector<EnergyCase> energy_cases()
{
    auto plain = [](Molecule m) {
        return [m] {
            TriposSetup s(m);
            s.setup();
            return s;
        };
    };
    return {{"ethane", plain(fftest::ethane()), fftest::ethane(), 0.05},
            {"benzene", plain(fftest::benzene()), fftest::benzene(), 0.04},
            {"water dimer", plain(fftest::water_dimer()), fftest::water_dimer(), 0.08},
            {"every periodicity", every_periodicity, fftest::butadiene(), 0.06}};
}

TEST_F(TriposEnergy, GradientEqualsCentralDifferences)
{
    for (const EnergyCase& c : energy_cases()) {
        TriposSetup s = c.make();
        expect_gradient_matches(s, distorted(c.molecule, c.amount), c.name);
    }
    const TriposSetup s = every_periodicity();
    EXPECT_GT(zam::ffcount().ninv, 0);
}

// The reference file: per case a line "case <name> <energy>", made by
// data/tripos_energy_reference.py from the term lists the dump below writes.
std::map<std::string, double> reference_energies()
{
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/tripos_energy_reference.txt");
    std::map<std::string, double> out;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("case ", 0) != 0)
            continue;
        const std::size_t last = line.rfind(' ');
        out[line.substr(5, last - 5)] = std::stod(line.substr(last + 1));
    }
    return out;
}

void dump_case(std::ostream& out, const std::string& name, const TriposSetup& s, const std::vector<double>& at)
{
    char buf[200];
    out << "case " << name << "\n" << "natoms " << s.n << "\n";
    for (std::int64_t i = 0; i < s.n; ++i) {
        std::snprintf(buf, sizeof buf, "atom %d %.17g %.17g %.17g\n", s.trityp[i], at[3 * i], at[3 * i + 1], at[3 * i + 2]);
        out << buf;
    }
    for (std::int64_t i = 2; i <= s.n; ++i)
        for (std::int64_t j = 1; j < i; ++j) {
            const std::size_t e = static_cast<std::size_t>((j - 1) * s.n + i - 1);
            if (s.bondord[e] != 0 || s.KIJ[e] != 0.0) {
                std::snprintf(buf, sizeof buf, "pair %ld %ld %d %.17g %.17g\n", static_cast<long>(i), static_cast<long>(j),
                              s.bondord[e] != 0 ? 1 : 0, s.RIJ[e], s.KIJ[e]);
                out << buf;
            }
        }
    const zam::FFCount c = zam::ffcount();
    for (std::int64_t m = 0; m < c.nbend; ++m) {
        std::snprintf(buf, sizeof buf, "bend %d %d %d %.17g %.17g\n", s.IBend[m], s.JBend[m], s.KBend[m], s.ThEq[m], s.KTh[m]);
        out << buf;
    }
    for (std::int64_t m = 0; m < c.ntors; ++m) {
        std::snprintf(buf, sizeof buf, "torsion %d %d %d %d %d %.17g\n", s.ITor[m], s.JTor[m], s.KTor[m], s.LTor[m], s.NTor[m], s.VTor[m]);
        out << buf;
    }
    for (std::int64_t m = c.ntors; m < c.ntors + c.ninv; ++m) {
        std::snprintf(buf, sizeof buf, "oop %d %d %d %d %.17g\n", s.ITor[m], s.JTor[m], s.KTor[m], s.LTor[m], s.VTor[m]);
        out << buf;
    }
    out << "end\n";
}

TEST_F(TriposEnergy, MoleculesAgainstTheIndependentEvaluation)
{
    // ZAM_TRIPOS_DUMP=<file> writes the term lists for the reference script.
    const char* dump_path = std::getenv("ZAM_TRIPOS_DUMP");
    std::ofstream dump;
    if (dump_path)
        dump.open(dump_path);
    const std::map<std::string, double> reference = reference_energies();
    if (dump_path)
        for (const EnergyCase& c : energy_cases()) {
            const TriposSetup s = c.make();
            dump_case(dump, c.name, s, distorted(c.molecule, c.amount));
        }
    for (const EnergyCase& c : energy_cases()) {
        TriposSetup s = c.make();
        const double e = s.energy(distorted(c.molecule, c.amount));
        const auto found = reference.find(c.name);
        ASSERT_NE(found, reference.end()) << c.name;
        EXPECT_NEAR(e, found->second, 1e-10) << c.name;
    }
}

} // namespace
