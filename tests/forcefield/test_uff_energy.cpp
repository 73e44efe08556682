// UFF energy and gradient, and the energy-only twins of both force fields:
// every term against an independent evaluation with RDKit's parameters
// (data/uff_reference.txt), the gradient against central differences, the
// printout, the guards and the mended in-plane inversion and cutoff.
#include "uff_molecules.hpp"

#include "common/test_scratch.hpp"
#include "common/test_text.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace {

using fftest::Molecule;
using fftest::UffSetup;
using namespace zam::uff;

constexpr double pi = 3.14159265358979323846;

class UffEnergy : public testing::Test {
protected:
    void SetUp() override { zam::setjobnam((zamtest::test_scratch_directory() / "job").string()); }
    void TearDown() override { zam::io::close_unit(6); }
    template <class F>
    std::string listing(F&& call)
    {
        const std::string path = (zamtest::test_scratch_directory() / "listing").string();
        zam::io::open_unit(6, path, zam::io::Status::Replace);
        call();
        zam::io::close_unit(6);
        return zamtest::slurp(path);
    }
};

std::vector<double> distorted(const std::vector<double>& xyz, double amount)
{
    std::vector<double> at = xyz;
    for (std::size_t q = 0; q < at.size(); ++q)
        at[q] += amount * std::sin(1.7 * static_cast<double>(q) + 0.3);
    return at;
}

// The five sums of one geometry, each with the other terms switched off.
std::array<double, 5> term_energies(UffSetup& s, const std::vector<double>& at)
{
    const zam::FFCount full = zam::ffcount();
    const std::vector<double> kij = s.KIJ;
    std::array<double, 5> e{};
    auto only = [&](bool bonded, bool other, std::int64_t nbend, std::int64_t ntors, std::int64_t ninv) {
        for (std::int64_t i = 1; i <= s.n; ++i)
            for (std::int64_t j = 1; j <= s.n; ++j) {
                const std::size_t q = static_cast<std::size_t>((j - 1) * s.n + i - 1);
                const bool b = s.bondord[q] != 0;
                s.KIJ[q] = (b ? bonded : other) ? kij[q] : 0.0;
            }
        zam::ffcount() = {nbend, ntors, ninv};
        return s.energy(at);
    };
    e[0] = only(true, false, 0, 0, 0);
    e[1] = only(false, true, 0, 0, 0);
    e[2] = only(false, false, full.nbend, 0, 0);
    e[3] = only(false, false, 0, full.ntors, 0);
    e[4] = only(false, false, 0, 0, full.ninv);
    s.KIJ = kij;
    zam::ffcount() = full;
    return e;
}

TEST_F(UffEnergy, TermsAgreeWithTheIndependentEvaluation)
{
    int molecules = 0;
    for (const auto& ref : fftest::read_uff_reference()) {
        if (ref.kind != "energy")
            continue;
        ++molecules;
        SCOPED_TRACE(ref.name);
        UffSetup s(ref.molecule);
        s.setup();
        ASSERT_EQ(s.fferr, 0);
        const std::array<double, 5> e = term_energies(s, ref.distorted);
        EXPECT_NEAR(e[0], ref.energy[0], 1e-10) << "stretch";
        EXPECT_NEAR(e[1], ref.energy[1], 1e-10) << "van der Waals";
        EXPECT_NEAR(e[2], ref.energy[2], 1e-8 * std::abs(ref.energy[2]) + 1e-10) << "bend";
        EXPECT_NEAR(e[3], ref.energy[3], 1e-10) << "torsion";
        EXPECT_NEAR(e[4], ref.energy[4], 1e-10) << "inversion";
        const double total = s.energy(ref.distorted);
        EXPECT_NEAR(total, e[0] + e[1] + e[2] + e[3] + e[4], 1e-10);
        EXPECT_NEAR(s.energy_only(ref.distorted), total, 1e-12);
    }
    EXPECT_EQ(molecules, 10);
}

// Ideal acetone (angstrom): a planar sp2 carbon at the origin with O on +z
// and both methyl carbons in the xz plane at 120 degrees, every methyl
// tetrahedral about its C-C bond, its hydrogens at azimuths a, a + 120,
// a + 240 degrees from the oxygen's side of that bond.
Molecule ideal_acetone(double a1, double a2)
{
    Molecule m{"ideal acetone", {}, {}};
    m.add(6, 0, 0, 0);
    m.add(8, 0, 0, 1.21);
    const double c120 = std::cos(2 * pi / 3), s120 = std::sin(2 * pi / 3);
    const double tet = std::acos(-1.0 / 3.0);
    for (const auto& [side, a] : {std::pair{1.0, a1}, std::pair{-1.0, a2}}) {
        const double u[3] = {side * s120, 0, c120}; // from the sp2 carbon out
        m.add(6, 1.51 * u[0], 0, 1.51 * u[2]);
        // e1: the oxygen's direction without its part along u; e2 = u x e1
        const double e1[3] = {-c120 * u[0], 0, 1 - c120 * u[2]};
        const double l = std::sqrt(e1[0] * e1[0] + e1[2] * e1[2]);
        const double e1n[3] = {e1[0] / l, 0, e1[2] / l};
        const double e2[3] = {u[1] * e1n[2] - u[2] * e1n[1], u[2] * e1n[0] - u[0] * e1n[2],
                              u[0] * e1n[1] - u[1] * e1n[0]};
        for (int h = 0; h < 3; ++h) {
            const double az = a + h * 2 * pi / 3;
            double d[3];
            for (int c = 0; c < 3; ++c)
                d[c] = -std::cos(tet) * u[c] + std::sin(tet) * (std::cos(az) * e1n[c] + std::sin(az) * e2[c]);
            m.add(1, 1.51 * u[0] + 1.09 * d[0], 1.09 * d[1], 1.51 * u[2] + 1.09 * d[2]);
        }
    }
    return m;
}

// Ideal methylamine: N at the origin with C and two H along three of the
// four tetrahedral directions (1,1,1), (1,-1,-1), (-1,1,-1); the methyl
// hydrogens along the other three directions of C's own tetrahedron.
Molecule ideal_methylamine()
{
    Molecule m{"ideal methylamine", {}, {}};
    const double k = 1 / std::sqrt(3.0);
    const double d[4][3] = {{k, k, k}, {k, -k, -k}, {-k, k, -k}, {-k, -k, k}};
    m.add(7, 0, 0, 0);
    m.add(6, 1.47 * d[0][0], 1.47 * d[0][1], 1.47 * d[0][2]);
    m.add(1, 1.01 * d[1][0], 1.01 * d[1][1], 1.01 * d[1][2]);
    m.add(1, 1.01 * d[2][0], 1.01 * d[2][1], 1.01 * d[2][2]);
    for (int h = 1; h < 4; ++h)
        m.add(1, 1.47 * d[0][0] - 1.09 * d[h][0], 1.47 * d[0][1] - 1.09 * d[h][1],
              1.47 * d[0][2] - 1.09 * d[h][2]);
    return m;
}

// The two terms in which the rules the README states part from RDKit's
// field: every sp3-sp2 torsion is V = 1, n = 6, phi0 = 0, and an N_3
// centre with three neighbours carries three inversion terms
// B5 (1 - cos omega), B5 = 2 kcal/mol. Derived by hand at ideal geometries:
//  - acetone: about each C-C bond six torsions share V, each
//    V/12 (1 - cos 6 phi); the dihedrals to O are a, a + 120, a + 240 and
//    those to the other carbon a + 180, a + 300, a + 60, so all six have
//    cos 6 phi = cos 6a and the bond gives (1 - cos 6a)/2;
//  - methylamine: at a tetrahedral N, sin omega = |n.v|/(|n||v|) = 2/sqrt 6
//    for every choice of the plane, so cos omega = 1/sqrt 3 and the three
//    terms give 6 (1 - 1/sqrt 3).
// RDKit's own numbers at its geometries (data/uff_differences.txt, made by
// uff_differences.py with RDKit 2022.09) hold the program where the two
// fields agree (acetone's inversion, methylamine's torsion) and show it
// apart where they do not (the README quotes both).
TEST_F(UffEnergy, TermsWhereTheRulesPartFromRDKit)
{
    {
        const double a1 = 10 * pi / 180, a2 = 25 * pi / 180;
        const Molecule m = ideal_acetone(a1, a2);
        UffSetup s(m);
        s.setup();
        ASSERT_EQ(s.fferr, 0);
        const std::array<double, 5> terms = term_energies(s, m.xyz);
        EXPECT_NEAR(terms[3], 0.5 * (1 - std::cos(6 * a1)) + 0.5 * (1 - std::cos(6 * a2)), 1e-9) << "torsion";
        EXPECT_NEAR(terms[4], 0.0, 1e-9) << "inversion of a planar centre";
    }
    {
        const Molecule m = ideal_methylamine();
        UffSetup s(m);
        s.setup();
        ASSERT_EQ(s.fferr, 0);
        const std::array<double, 5> terms = term_energies(s, m.xyz);
        EXPECT_NEAR(terms[4], 6 * (1 - 1 / std::sqrt(3.0)), 1e-9) << "inversion";
    }

    struct Entry {
        Molecule molecule;
        double torsion_rdkit = 0, torsion = 0, inversion_rdkit = 0, inversion = 0;
    };
    std::map<std::string, Entry> entries;
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/uff_differences.txt");
    ASSERT_TRUE(in) << "uff_differences.txt missing";
    Entry* current = nullptr;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "molecule") {
            std::string name;
            words >> name;
            current = &entries[name];
            current->molecule.name = name;
        } else if (key == "atom" && current != nullptr) {
            int z = 0;
            double x = 0, y = 0, zc = 0;
            words >> z >> x >> y >> zc;
            current->molecule.add(z, x, y, zc);
        } else if (key == "terms" && current != nullptr) {
            words >> current->torsion_rdkit >> current->torsion >> current->inversion_rdkit >> current->inversion;
        }
    }
    ASSERT_EQ(entries.size(), 2u);
    std::map<std::string, std::array<double, 5>> program;
    for (auto& [name, e] : entries) {
        SCOPED_TRACE(name);
        UffSetup s(e.molecule);
        s.setup();
        ASSERT_EQ(s.fferr, 0);
        program[name] = term_energies(s, e.molecule.xyz);
        // the figures the README quotes for this program
        EXPECT_NEAR(program[name][3], e.torsion, 1e-10) << "torsion";
        EXPECT_NEAR(program[name][4], e.inversion, 1e-10) << "inversion";
    }
    const Entry& acetone = entries.at("acetone");
    EXPECT_GT(std::abs(acetone.torsion_rdkit - program["acetone"][3]), 1.0);
    EXPECT_NEAR(program["acetone"][4], acetone.inversion_rdkit, 1e-10);
    const Entry& methylamine = entries.at("methylamine");
    EXPECT_EQ(methylamine.inversion_rdkit, 0.0);
    EXPECT_GT(program["methylamine"][4], 1.0);
    EXPECT_NEAR(program["methylamine"][3], methylamine.torsion_rdkit, 1e-10);
}

std::vector<double> numerical_gradient(UffSetup& s, std::vector<double> at, double h = 1e-5)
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

struct GradientCase {
    std::string what;
    std::function<UffSetup()> make;
    std::vector<double> at;
};

Molecule propene()
{
    Molecule m{"propene", {}, {}};
    m.add(6, -1.0215, -0.4077, -0.2837);
    m.add(6, 0.3239, -0.2753, 0.3509);
    m.add(6, 1.1583, 0.7492, 0.1367);
    m.add(1, -1.7952, -0.4527, 0.4888);
    m.add(1, -1.2497, 0.4321, -0.9475);
    m.add(1, -1.0674, -1.3297, -0.8712);
    m.add(1, 0.6260, -1.0724, 1.0267);
    m.add(1, 2.1255, 0.7897, 0.6283);
    m.add(1, 0.8999, 1.5669, -0.5289);
    return m;
}

// Square-planar Pt with four Cl and a fifth ligand-free site: bends of form 4.
Molecule ptcl4()
{
    Molecule m{"PtCl4", {}, {}};
    m.add(78, 0, 0, 0);
    m.add(17, 2.3, 0, 0);
    m.add(17, 0, 2.3, 0);
    m.add(17, -2.3, 0, 0);
    m.add(17, 0, -2.3, 0);
    return m;
}

TEST_F(UffEnergy, GradientMatchesCentralDifferences)
{
    std::vector<GradientCase> cases;
    for (const auto& ref : fftest::read_uff_reference()) {
        const std::string& n = ref.name;
        if (n == "ethane" || n == "benzene" || n == "acetonitrile" || n == "trimethylphosphine" ||
            n == "methylamine" || n == "pyridine" || n == "formaldehyde") {
            const Molecule m = ref.molecule;
            const std::vector<double> at = ref.distorted.empty() ? distorted(m.xyz, 0.07) : ref.distorted;
            cases.push_back({ref.kind + " " + n, [m] {
                                 UffSetup s(m);
                                 s.setup();
                                 return s;
                             },
                             at});
        }
    }
    {
        const Molecule m = propene(); // NT 6 about C_3-C_2
        cases.push_back({"propene", [m] {
                             UffSetup s(m);
                             s.setup();
                             return s;
                         },
                         distorted(m.xyz, 0.08)});
    }
    {
        const Molecule m = ptcl4(); // NB 4
        cases.push_back({"PtCl4", [m] {
                             UffSetup s(m);
                             s.ufftyp = {102, 35, 35, 35, 35};
                             s.set_bonds({{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}});
                             s.parm();
                             return s;
                         },
                         distorted(m.xyz, 0.15)});
    }
    std::set<std::int32_t> forms, periods, centres;
    for (GradientCase& c : cases) {
        UffSetup s = c.make();
        const zam::FFCount count = zam::ffcount();
        for (std::int64_t m = 0; m < count.nbend; ++m)
            forms.insert(s.NB[m]);
        for (std::int64_t m = 0; m < count.ntors; ++m)
            periods.insert(s.NT[m]);
        for (std::int64_t m = 0; m < count.ninv; ++m)
            centres.insert(s.iatno[s.IInv[m] - 1]);
        s.energy(c.at);
        const std::vector<double> analytic = s.grad;
        const std::vector<double> numeric = numerical_gradient(s, c.at);
        double scale = 1.0, sum[3] = {0, 0, 0};
        for (std::size_t q = 0; q < analytic.size(); ++q) {
            scale = std::max(scale, std::abs(analytic[q]));
            sum[q % 3] += analytic[q];
        }
        for (std::size_t q = 0; q < analytic.size(); ++q)
            EXPECT_NEAR(analytic[q], numeric[q], 1e-6 * scale) << c.what << " coordinate " << q;
        for (double v : sum)
            EXPECT_NEAR(v, 0.0, 1e-10 * scale) << c.what;
        EXPECT_NEAR(s.energy_only(c.at), s.energy(c.at), 1e-12) << c.what;
    }
    EXPECT_EQ(forms, (std::set<std::int32_t>{0, 1, 3, 4}));
    EXPECT_EQ(periods, (std::set<std::int32_t>{2, 3, 6}));
    EXPECT_EQ(centres, (std::set<std::int32_t>{6, 7, 15}));
}

// A P centre in the plane of its neighbours: the inversion energy is
// counted (22/3 per term) in both routines and only its gradient, zero
// there, is skipped; the energy is continuous across the plane.
TEST_F(UffEnergy, InPlaneInversionKeepsItsEnergy)
{
    Molecule m{"planar PH3", {}, {}};
    m.add(15, 0, 0, 0);
    for (int k = 0; k < 3; ++k)
        m.add(1, 1.42 * std::cos(2 * pi * k / 3), 1.42 * std::sin(2 * pi * k / 3), 0);
    UffSetup s(m);
    s.setup();
    ASSERT_EQ(zam::ffcount().ninv, 3);
    const std::array<double, 5> e = term_energies(s, m.xyz);
    EXPECT_NEAR(e[4], 22.0, 1e-9);
    const double planar = s.energy(m.xyz);
    EXPECT_EQ(s.energy_only(m.xyz), planar);
    for (double v : s.grad)
        EXPECT_TRUE(std::isfinite(v));
    std::vector<double> lifted = m.xyz;
    lifted[2] = 1e-6;
    EXPECT_NEAR(s.energy(lifted), planar, 1e-6);
}

TEST_F(UffEnergy, CutoffAppliesToVanDerWaalsPairsOnly)
{
    // Ethane: C-C bond 1.53 beyond a 1.0 cutoff still stretches.
    UffSetup s(fftest::ethane());
    s.setup();
    const std::vector<double> at = distorted(s.xyz, 0.05);
    const std::array<double, 5> all = term_energies(s, at);
    zam::ffcount() = {0, 0, 0};
    EXPECT_NEAR(s.energy(at, 1.0), all[0], 1e-12);
    EXPECT_NEAR(s.energy_only(at, 1.0), all[0], 1e-12);

    // Two unbonded H atoms 3 angstrom apart: in at the cutoff, out beyond it.
    Molecule m{"H...H", {}, {}};
    m.add(1, 0, 0, 0);
    m.add(1, 0, 0, 3.0);
    UffSetup h(m);
    h.ufftyp = {H_, H_};
    h.set_bonds({});
    h.parm();
    const double u = 2.886 / 3.0;
    EXPECT_NEAR(h.energy(m.xyz, 3.0), 0.044 * (std::pow(u, 12) - 2 * std::pow(u, 6)), 1e-15);
    EXPECT_EQ(h.energy(m.xyz, 2.999), 0.0);
    EXPECT_EQ(h.energy_only(m.xyz, 2.999), 0.0);
}

TEST_F(UffEnergy, SmallMoleculesIgnoreLongerTerms)
{
    Molecule one{"one", {}, {}};
    one.add(6, 0.1, 0.2, 0.3);
    UffSetup a(one);
    a.ufftyp = {C_3};
    a.parm();
    EXPECT_EQ(a.energy(one.xyz), 0.0);
    EXPECT_EQ(a.grad, std::vector<double>(3, 0.0));

    // Three atoms: torsion and inversion counts are not looked at.
    Molecule water{"water", {}, {}};
    water.add(8, 0, 0, 0);
    water.add(1, 0.97, 0.1, 0);
    water.add(1, -0.3, 0.9, 0.1);
    UffSetup w(water);
    w.setup();
    const double plain = w.energy(water.xyz);
    w.ITor.assign(w.ITor.size(), 1);
    w.IInv.assign(w.IInv.size(), 1);
    w.JInv.assign(w.JInv.size(), 2);
    w.KInv.assign(w.KInv.size(), 3);
    w.LInv.assign(w.LInv.size(), 2);
    w.B4.assign(w.B4.size(), 1.0);
    w.B5.assign(w.B5.size(), 1.0);
    w.S0.assign(w.S0.size(), 1.0);
    zam::ffcount().ntors = 2;
    zam::ffcount().ninv = 2;
    EXPECT_EQ(w.energy(water.xyz), plain);
    EXPECT_EQ(w.energy_only(water.xyz), plain);
}

TEST_F(UffEnergy, BreakdownAtPrintLevelThree)
{
    UffSetup s(fftest::benzene());
    s.setup();
    const std::vector<double> at = distorted(s.xyz, 0.05);
    double e = 0.0;
    const std::string out = listing([&] { e = s.energy(at, 10.0, 3); });
    const std::vector<std::string> lines = zamtest::split_lines(out);
    ASSERT_EQ(lines.size(), 7u) << out;
    EXPECT_EQ(lines[0], "");
    const char* labels[] = {" TOTAL ENERGY       ", " Stretching         ", " Bending            ",
                            " Out-of-Plane Bend  ", " Torsion            ", " VdW energy         "};
    double parts = 0.0;
    for (std::size_t k = 0; k < 6; ++k) {
        ASSERT_EQ(lines[k + 1].size(), 35u) << lines[k + 1];
        EXPECT_EQ(lines[k + 1].substr(0, 20), labels[k]);
        const double v = std::stod(lines[k + 1].substr(20));
        if (k == 0)
            EXPECT_NEAR(v, e, 5e-9);
        else
            parts += v;
    }
    EXPECT_NEAR(parts, e, 5e-8);
    EXPECT_EQ(listing([&] { s.energy_only(at, 10.0, 3); }), out);
    EXPECT_EQ(listing([&] { s.energy(at, 10.0, 2); }), "");
}

TEST_F(UffEnergy, TriposEnergyOnlyTwin)
{
    for (const Molecule& m : {fftest::ethane(), fftest::benzene(), fftest::water_dimer(), fftest::furan(false),
                              fftest::acetonitrile()}) {
        fftest::TriposSetup s(m);
        s.setup();
        const std::vector<double> at = distorted(m.xyz, 0.06);
        std::string printed_grad, printed_only;
        double with_gradient = 0.0, only = 0.0;
        printed_grad = listing([&] { with_gradient = s.energy(at, 10.0, 3); });
        printed_only = listing([&] {
            zam::etripos(s.n, 10.0, 3, at, s.trityp, s.bondord, s.distmat, s.RIJ, s.KIJ, s.terms(), only);
        });
        EXPECT_NEAR(only, with_gradient, 1e-12) << m.name;
        EXPECT_EQ(printed_only, printed_grad) << m.name;
        const std::vector<std::string> lines = zamtest::split_lines(printed_only);
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(lines[1].size(), 32u) << lines[1]; // 12 columns for the value
    }
}

using UffEnergyDeathTest = UffEnergy;

TEST_F(UffEnergyDeathTest, UnsupportedPeriodicityStopsTheGradientOnly)
{
    UffSetup s(fftest::ethane());
    s.setup();
    const std::vector<double> at = distorted(s.xyz, 0.05);
    s.NT[0] = 4;
    EXPECT_GT(s.energy_only(at), 0.0);
    EXPECT_EXIT(s.energy(at), testing::ExitedWithCode(zam::fatal_exit_status), "eguff.*execution error");
    s.NT[0] = 3;
    s.NB[0] = 2;
    EXPECT_GT(s.energy_only(at), 0.0);
    EXPECT_EXIT(s.energy(at), testing::ExitedWithCode(zam::fatal_exit_status), "eguff.*execution error");
}

} // namespace
