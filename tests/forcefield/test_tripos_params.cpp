// Tripos term lists and parameters: which rows the look-ups reach, the pair
// exclusions, the list order against the plain atom loops, and the capacity
// limits.
#include "tripos_molecules.hpp"

#include "common/test_scratch.hpp"
#include "common/test_text.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "forcefield/tripos_tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <tuple>

namespace {

using fftest::Molecule;
using fftest::TriposSetup;
using namespace zam::tripos;

class TriposParams : public testing::Test {
protected:
    void SetUp() override { zam::setjobnam((zamtest::test_scratch_directory() / "job").string()); }
};

struct Bend {
    int i, j, k;
    double angle, constant;
    bool operator<(const Bend& o) const { return std::tie(i, j, k) < std::tie(o.i, o.j, o.k); }
};

std::vector<Bend> bends_of(const TriposSetup& s)
{
    std::vector<Bend> out;
    for (std::int64_t m = 0; m < zam::ffcount().nbend; ++m)
        out.push_back({s.IBend[m], s.JBend[m], s.KBend[m], s.ThEq[m], s.KTh[m]});
    return out;
}

TEST_F(TriposParams, EthaneBendsAndTorsions)
{
    TriposSetup s(fftest::ethane());
    s.setup();
    ASSERT_EQ(zam::ffcount().nbend, 12);
    ASSERT_EQ(zam::ffcount().ntors, 9);
    EXPECT_EQ(zam::ffcount().ninv, 0);
    for (const Bend& b : bends_of(s)) {
        const bool hch = s.iatno[b.i - 1] == 1 && s.iatno[b.k - 1] == 1;
        EXPECT_EQ(b.angle, 109.5);
        EXPECT_EQ(b.constant, hch ? 0.024 : 0.016) << b.i << "-" << b.j << "-" << b.k; // rows 67 and 65
    }
    for (std::int64_t m = 0; m < 9; ++m) {
        EXPECT_EQ(s.VTor[m], 0.32); // row 20
        EXPECT_EQ(s.NTor[m], 3);
        EXPECT_EQ(s.iatno[s.ITor[m] - 1] + s.iatno[s.LTor[m] - 1], 2); // H-C-C-H
    }
    EXPECT_EQ(s.k(2, 1), 633.6); // row 10
    EXPECT_EQ(s.r(2, 1), 1.54);
}

// The central-bond parameters of every torsion whose central atoms are a, b.
std::set<std::pair<double, int>> central_parameters(const TriposSetup& s, int a, int b)
{
    std::set<std::pair<double, int>> found;
    for (std::int64_t m = 0; m < zam::ffcount().ntors; ++m)
        if ((s.JTor[m] == a && s.KTor[m] == b) || (s.JTor[m] == b && s.KTor[m] == a))
            found.insert({s.VTor[m], s.NTor[m]});
    return found;
}

TEST_F(TriposParams, TorsionAndOutOfPlaneRows)
{
    struct Case {
        Molecule molecule;
        int a, b;                        // central bond
        std::pair<double, int> expected; // barrier, periodicity
        std::int64_t ninv;
    };
    const std::vector<Case> cases{
        {fftest::benzene(), 1, 2, {2.0, -2}, 6},     // row 33
        {fftest::biphenyl(), 1, 7, {0.6, -2}, 12},   // row 34: the bond between the rings
        {fftest::biphenyl(), 1, 2, {2.0, -2}, 12},
        {fftest::ethylene(), 1, 2, {12.5, -2}, 2},   // row 25
        {fftest::butadiene(), 2, 3, {1.424, -2}, 4}, // row 26
        {fftest::butadiene(), 1, 2, {12.5, -2}, 4},
    };
    for (const Case& c : cases) {
        TriposSetup s(c.molecule);
        s.setup();
        ASSERT_EQ(s.fferr, 0) << c.molecule.name;
        EXPECT_EQ(central_parameters(s, c.a, c.b), (std::set<std::pair<double, int>>{c.expected})) << c.molecule.name;
        EXPECT_EQ(zam::ffcount().ninv, c.ninv) << c.molecule.name;
        for (std::int64_t m = zam::ffcount().ntors; m < zam::ffcount().ntors + zam::ffcount().ninv; ++m)
            EXPECT_EQ(s.VTor[m], 480.0) << c.molecule.name;
    }
    // Out-of-plane entries list the centre and its neighbours in ascending order.
    TriposSetup s(fftest::benzene());
    s.setup();
    const std::int64_t first = zam::ffcount().ntors;
    EXPECT_EQ((std::array<int, 4>{s.ITor[first], s.JTor[first], s.KTor[first], s.LTor[first]}),
              (std::array<int, 4>{1, 2, 6, 7}));
}

TEST_F(TriposParams, MissingParametersKeepTheStartingGeometry)
{
    TriposSetup br(fftest::bromomethane());
    br.setup();
    EXPECT_EQ(br.trityp[1], Br);
    EXPECT_DOUBLE_EQ(br.r(2, 1), 1.94);
    EXPECT_EQ(br.k(2, 1), 600.0);

    TriposSetup si(fftest::silane());
    si.setup();
    EXPECT_EQ(si.trityp[0], Si);
    EXPECT_EQ(si.r(2, 1), 1.008); // row 23 through the hydrogen rule
    EXPECT_EQ(si.k(2, 1), 700.0);

    // An H end at an S.O apex: the hydrogen rule wins over the O.2 rule, and
    // S.O has no generic row, so the bend keeps its starting angle.
    Molecule sulfoxide{"S.O with H and O.2", {}, {}};
    const double pi = std::acos(-1.0), angle = 101.25;
    sulfoxide.add(16, 0, 0, 0);
    sulfoxide.add(1, 1.34, 0, 0);
    sulfoxide.add(8, 1.5 * std::cos(angle * pi / 180), 1.5 * std::sin(angle * pi / 180), 0);
    TriposSetup so(sulfoxide);
    so.trityp = {SO, H, O2};
    so.bond(1, 2) = so.bond(2, 1) = 1;
    so.bond(1, 3) = so.bond(3, 1) = 2;
    so.parm();
    ASSERT_EQ(zam::ffcount().nbend, 1);
    EXPECT_EQ(so.JBend[0], 1);
    EXPECT_NEAR(so.ThEq[0], angle, 1e-9);
    EXPECT_EQ(so.KTh[0], 0.02);

    // Hydrogen peroxide: no torsion row has an O.3-O.3 central bond.
    Molecule peroxide{"HOOH", {}, {}};
    peroxide.add(8, 0, 0, 0);
    peroxide.add(8, 1.47, 0, 0);
    peroxide.add(1, -0.3, 0.92, 0);
    peroxide.add(1, 1.77, 0, 0.92);
    TriposSetup hooh(peroxide);
    hooh.setup();
    ASSERT_EQ(zam::ffcount().ntors, 1);
    EXPECT_EQ(hooh.VTor[0], 0.20000000298023224);
    EXPECT_EQ(hooh.NTor[0], 3);
}

TEST_F(TriposParams, WaterDimerPairExclusions)
{
    TriposSetup s(fftest::water_dimer());
    s.setup();
    const double hh = 0.042, oo = 0.116;
    struct Pair {
        int i, j;
        double eps;
    };
    // Every H sits on an O.3 donor and O.3 is an acceptor: no H-O term
    // between the molecules. 1-3 pairs inside a molecule have none either.
    const std::vector<Pair> pairs{{4, 2, 0.0}, {4, 3, 0.0}, {5, 1, 0.0}, {6, 1, 0.0}, {3, 2, 0.0},
                                  {6, 5, 0.0}, {5, 2, hh},  {6, 3, hh},  {4, 1, oo}};
    for (const Pair& p : pairs)
        EXPECT_DOUBLE_EQ(s.k(p.i, p.j), p.eps) << p.i << "-" << p.j;
}

TEST_F(TriposParams, ArraysPrintedAtLevelFour)
{
    const std::filesystem::path path = zamtest::test_scratch_directory() / "listing";
    TriposSetup s(fftest::ethylene());
    s.type();
    zam::io::open_unit(6, path.string(), zam::io::Status::Replace);
    s.parm(4);
    zam::io::close_unit(6);
    const std::string text = zamtest::slurp(path);
    EXPECT_EQ(text.rfind(" TRIPOS Parameter Arrays are:\n Distance Parameters\n    2   1    1.335000 1340.000000\n", 0),
              0u)
        << text;
    EXPECT_NE(text.find(" Angle Parameters\n    3   1   2  120.000000    0.012000\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" Torsion Parameters\n    5   2   1   3   12.500000    -2\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" Out-of-Plane Bend Parameters\n    1     2   3   4  480.000000\n    2     1   5   6  480.000000\n"), std::string::npos) << text;
    zam::io::open_unit(6, path.string(), zam::io::Status::Replace);
    s.parm(3);
    zam::io::close_unit(6);
    EXPECT_EQ(zamtest::slurp(path), "");
}

TEST_F(TriposParams, UntypedAtomsGetNoVanDerWaalsTermAndOneWarning)
{
    // Borane beside a hydrogen molecule: boron has no Tripos type.
    Molecule m{"BH3 and H2", {}, {}};
    m.add(5, 0, 0, 0);
    m.add(1, 1.19, 0, 0);
    m.add(1, -0.595, 1.0306, 0);
    m.add(1, -0.595, -1.0306, 0);
    m.add(1, 0, 0, 3.0);
    m.add(1, 0, 0, 3.74);
    const std::filesystem::path path = zamtest::test_scratch_directory() / "listing";
    TriposSetup s(m);
    zam::io::open_unit(6, path.string(), zam::io::Status::Replace);
    s.setup();
    zam::io::close_unit(6);
    EXPECT_EQ(s.fferr, 0);
    EXPECT_EQ(s.trityp[0], T0);
    EXPECT_EQ(s.r(2, 1), 1.008); // row 23 names type 0 itself
    EXPECT_EQ(s.k(5, 1), 0.0);
    EXPECT_DOUBLE_EQ(s.k(5, 2), 0.042);
    const std::string text = zamtest::slurp(path);
    const std::string warning = "An atom without a Tripos type has no van der Waals term";
    ASSERT_NE(text.find(warning), std::string::npos) << text;
    EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos) << text;
    // With a well depth forced in, only the hydrogen's radius counts: R = 1.5.
    zam::ffcount() = {0, 0, 0};
    std::fill(s.bondord.begin(), s.bondord.end(), 0);
    std::fill(s.KIJ.begin(), s.KIJ.end(), 0.0);
    s.k(5, 1) = 1.0;
    EXPECT_NEAR(s.energy(s.xyz), std::pow(0.5, 12) - 2 * std::pow(0.5, 6), 1e-15);
}

// The plain loops over atom triples and quadruples the lists must follow.
std::vector<std::array<int, 3>> loop_bends(const TriposSetup& s)
{
    const std::int64_t n = s.n;
    auto b = [&](std::int64_t i, std::int64_t j) { return s.bondord[static_cast<std::size_t>((j - 1) * n + i - 1)] != 0; };
    std::vector<std::array<int, 3>> out;
    for (int a = 3; a <= n; ++a)
        for (int bb = 2; bb < a; ++bb)
            for (int c = 1; c < bb; ++c) {
                if (b(a, bb) && b(bb, c))
                    out.push_back({a, bb, c});
                if (b(a, c) && b(c, bb))
                    out.push_back({a, c, bb});
                if (b(bb, a) && b(a, c))
                    out.push_back({bb, a, c});
            }
    return out;
}

std::vector<std::array<int, 4>> loop_torsions(const TriposSetup& s)
{
    const std::int64_t n = s.n;
    auto b = [&](std::int64_t i, std::int64_t j) { return s.bondord[static_cast<std::size_t>((j - 1) * n + i - 1)] != 0; };
    std::vector<std::array<int, 4>> out;
    for (int A = 4; A <= n; ++A)
        for (int B = 3; B < A; ++B)
            for (int C = 2; C < B; ++C)
                for (int D = 1; D < C; ++D) {
                    const std::array<std::array<int, 4>, 12> chains{{{C, A, B, D}, {C, B, A, D}, {B, A, C, D},
                                                                    {B, A, D, C}, {A, B, C, D}, {A, B, D, C},
                                                                    {B, C, A, D}, {A, C, B, D}, {A, D, B, C},
                                                                    {A, D, C, B}, {B, D, A, C}, {A, C, D, B}}};
                    for (const auto& ch : chains)
                        if (b(ch[0], ch[1]) && b(ch[1], ch[2]) && b(ch[2], ch[3]))
                            out.push_back(ch);
                }
    return out;
}

// Random connected graphs (a random tree plus extra ring bonds), typed as
// carbons: the list order depends on the bonds only.
Molecule random_graph(unsigned seed, int n, int extra, TriposSetup*& setup_out, std::vector<std::pair<int, int>>& bonds)
{
    std::mt19937 rng(seed);
    Molecule m{"random graph " + std::to_string(seed), {}, {}};
    std::uniform_real_distribution<double> coord(-3.0, 3.0);
    for (int i = 0; i < n; ++i)
        m.add(6, coord(rng), coord(rng), coord(rng));
    for (int i = 2; i <= n; ++i)
        bonds.push_back({i, std::uniform_int_distribution<int>(1, i - 1)(rng)});
    for (int e = 0; e < extra; ++e) {
        const int i = std::uniform_int_distribution<int>(1, n)(rng), j = std::uniform_int_distribution<int>(1, n)(rng);
        if (i != j)
            bonds.push_back({i, j});
    }
    setup_out = nullptr;
    return m;
}

TEST_F(TriposParams, NeighbourWalkGivesTheOrderOfThePlainLoops)
{
    std::vector<std::pair<Molecule, std::vector<std::pair<int, int>>>> graphs;
    for (const Molecule& m : {fftest::ethane(), fftest::ethylene(), fftest::acetonitrile(), fftest::benzene(),
                              fftest::furan(false), fftest::water_dimer(), fftest::biphenyl(), fftest::butadiene(),
                              fftest::bromomethane(), fftest::silane()})
        graphs.push_back({m, {}});
    // Complete graphs (every chain present, rings of three and four) and
    // random graphs with rings.
    for (int n : {4, 5, 6}) {
        Molecule m{"complete graph " + std::to_string(n), {}, {}};
        std::vector<std::pair<int, int>> bonds;
        for (int i = 1; i <= n; ++i) {
            m.add(6, std::cos(i), std::sin(i), 0.3 * i);
            for (int j = 1; j < i; ++j)
                bonds.push_back({i, j});
        }
        graphs.push_back({m, bonds});
    }
    for (unsigned seed = 1; seed <= 7; ++seed) {
        TriposSetup* unused = nullptr;
        std::vector<std::pair<int, int>> bonds;
        Molecule m = random_graph(seed, 8 + static_cast<int>(seed) * 3, static_cast<int>(seed) * 2, unused, bonds);
        graphs.push_back({m, bonds});
    }
    for (const auto& [molecule, bonds] : graphs) {
        TriposSetup s(molecule);
        if (bonds.empty()) {
            s.type();
        } else {
            std::fill(s.trityp.begin(), s.trityp.end(), C3);
            for (const auto& [i, j] : bonds)
                s.bond(i, j) = s.bond(j, i) = 1;
        }
        // Capacities of the plain-loop lists, so that dense graphs fit.
        const auto bends = loop_bends(s);
        const auto torsions = loop_torsions(s);
        s.IBend.resize(bends.size() + 1);
        s.JBend.resize(bends.size() + 1);
        s.KBend.resize(bends.size() + 1);
        s.ThEq.resize(bends.size() + 1);
        s.KTh.resize(bends.size() + 1);
        const std::size_t nt = torsions.size() + static_cast<std::size_t>(s.n) + 1;
        for (auto* v : {&s.ITor, &s.JTor, &s.KTor, &s.LTor, &s.NTor})
            v->resize(nt);
        s.VTor.resize(nt);
        zam::triparm(s.n, static_cast<std::int64_t>(bends.size()), static_cast<std::int64_t>(nt), 0, s.xyz, s.trityp,
                     s.bondord, s.distmat, s.RIJ, s.KIJ, s.terms());
        std::vector<std::array<int, 3>> got_bends;
        for (std::int64_t m = 0; m < zam::ffcount().nbend; ++m)
            got_bends.push_back({s.IBend[m], s.JBend[m], s.KBend[m]});
        std::vector<std::array<int, 4>> got_torsions;
        for (std::int64_t m = 0; m < zam::ffcount().ntors; ++m)
            got_torsions.push_back({s.ITor[m], s.JTor[m], s.KTor[m], s.LTor[m]});
        EXPECT_EQ(got_bends, bends) << molecule.name;
        EXPECT_EQ(got_torsions, torsions) << molecule.name;

        // The exclusions of the plain scan over every third atom.
        const std::int64_t n = s.n;
        auto bonded = [&](std::int64_t i, std::int64_t j) { return s.bond(i, j) != 0; };
        for (std::int64_t i = 2; i <= n; ++i)
            for (std::int64_t j = 1; j < i; ++j) {
                if (bonded(i, j))
                    continue;
                bool excluded = false;
                for (std::int64_t k = 1; k <= n && !excluded; ++k) {
                    auto donor = [](int t) { return t == N3 || t == N2 || t == O3 || t == F || t == Npl3 || t == Nam || t == N4; };
                    auto acceptor = [](int t) { return t == N3 || t == N2 || t == N1 || t == O3 || t == O2 || t == Nar || t == F; };
                    const int ti = s.trityp[i - 1], tj = s.trityp[j - 1], tk = s.trityp[k - 1];
                    excluded = (bonded(k, i) && bonded(k, j)) ||
                               (bonded(k, i) && !bonded(k, j) && ti == H && donor(tk) && acceptor(tj)) ||
                               (bonded(k, j) && !bonded(k, i) && tj == H && donor(tk) && acceptor(ti));
                }
                EXPECT_EQ(s.k(i, j) == 0.0, excluded) << molecule.name << " " << i << "-" << j;
            }
    }
}

using TriposParamsDeathTest = TriposParams;

TEST_F(TriposParamsDeathTest, CapacitiesAreCheckedBeforeEveryAppend)
{
    // The arrays are exactly as long as the capacity: an append past it
    // would write outside them.
    TriposSetup s(fftest::benzene());
    s.type();
    const std::int64_t bends = 18, torsions = 24; // benzene: 3 per carbon; 6 C-C-C-C, 12 H-C-C-C, 6 H-C-C-H
    auto run = [&](std::int64_t maxbend, std::int64_t maxtors) {
        s.IBend.resize(maxbend);
        s.JBend.resize(maxbend);
        s.KBend.resize(maxbend);
        s.ThEq.resize(maxbend);
        s.KTh.resize(maxbend);
        for (auto* v : {&s.ITor, &s.JTor, &s.KTor, &s.LTor, &s.NTor})
            v->resize(maxtors);
        s.VTor.resize(maxtors);
        zam::triparm(s.n, maxbend, maxtors, 0, s.xyz, s.trityp, s.bondord, s.distmat, s.RIJ, s.KIJ, s.terms());
    };
    EXPECT_EXIT(run(bends - 1, 100), testing::ExitedWithCode(zam::fatal_exit_status),
                "More Bends in System than Dimensioned for");
    EXPECT_EXIT(run(bends, torsions - 1), testing::ExitedWithCode(zam::fatal_exit_status),
                "More Torsions in System than Dimensioned for");
    EXPECT_EXIT(run(bends, torsions + 5), testing::ExitedWithCode(zam::fatal_exit_status),
                "More Out-of-Plane Bends in System than Dimensioned for");
    run(bends, torsions + 6);
    EXPECT_EQ(zam::ffcount().nbend, bends);
    EXPECT_EQ(zam::ffcount().ntors, torsions);
    EXPECT_EQ(zam::ffcount().ninv, 6);
}

} // namespace
