// UFF parameter arrays and term lists: RDKit's parameters of common
// molecules (data/uff_reference.txt), the Part's unit cases, the lists
// against the plain index loops, the mended linear apex, the capacities.
#include "uff_molecules.hpp"

#include "common/test_scratch.hpp"
#include "common/test_text.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace {

using fftest::Molecule;
using fftest::UffSetup;
using namespace zam::uff;

constexpr double pi = 3.14159265358979323846;

// The suite puts its scratch files under the test directory through the job name. TearDown also
// runs after a failed ASSERT, so unit 6 does not stay open into the next test. Tests that close
// the unit themselves reach this second close as well.
class UffParams : public testing::Test {
protected:
    void SetUp() override { zam::setjobnam((zamtest::test_scratch_directory() / "job").string()); }
    void TearDown() override { zam::io::close_unit(6); }
};

void expect_relative(double actual, double expected, double tolerance, const std::string& what)
{
    // The window scales with the expected value: 700 at 1e-10 allows 7e-8. The 1e-300 floor keeps
    // it from being zero, yet an expected 0 still demands a match to within about 1e-310, in
    // effect exactly zero.
    EXPECT_NEAR(actual, expected, tolerance * std::max(1e-300, std::abs(expected))) << what;
}

// A set-up from hand-given types and bonds; coordinates unused.
UffSetup by_hand(const std::vector<std::int32_t>& types, const std::vector<std::array<int, 3>>& bonds)
{
    Molecule m{"by hand", {}, {}};
    // Every atom is entered as carbon because type() is not run here; the parameters follow from
    // the types assigned below, not from the elements.
    for (std::size_t a = 0; a < types.size(); ++a)
        m.add(6, static_cast<double>(a), 0, 0);
    UffSetup s(m);
    s.ufftyp = types;
    s.set_bonds(bonds);
    // Types and bonds must be in place before parm() reads them. The call also refreshes the
    // counts behind zam::ffcount(), which are global, so a test has to read them before it builds
    // another set-up.
    s.parm();
    return s;
}

TEST_F(UffParams, RDKitParametersOfCommonMolecules)
{
    for (const auto& ref : fftest::read_uff_reference()) {
        SCOPED_TRACE(ref.name);
        UffSetup s(ref.molecule);
        s.setup();
        ASSERT_EQ(s.fferr, 0);
        const zam::FFCount count = zam::ffcount();
        // Pairs are stored lower atom first, which is the order in which the i < j loop below
        // looks them up.
        std::set<std::pair<int, int>> listed;
        for (const auto& b : ref.bonds) {
            // Both arrays change meaning with the pair: for a bond they hold rest length and force
            // constant, for a van der Waals pair distance and well depth. The pair check further
            // down reads kij with its atoms swapped, so it covers symmetry too.
            expect_relative(s.rij(b.i, b.j), b.r0, 1e-10, "r0");
            expect_relative(s.kij(b.i, b.j), b.k, 1e-10, "k");
            listed.insert({std::min(b.i, b.j), std::max(b.i, b.j)});
        }
        for (const auto& p : ref.pairs) {
            expect_relative(s.rij(p.i, p.j), p.x, 1e-10, "x");
            expect_relative(s.kij(p.j, p.i), p.d, 1e-10, "D");
            listed.insert({std::min(p.i, p.j), std::max(p.i, p.j)});
        }
        // The remaining pairs are the 1-3 pairs: van der Waals distance, no depth.
        for (int i = 1; i <= s.n; ++i)
            for (int j = i + 1; j <= s.n; ++j)
                if (!listed.count({i, j})) {
                    EXPECT_EQ(s.kij(i, j), 0.0) << i << "-" << j;
                    // The distance is the geometric mean of the two atoms' values. Atoms and types
                    // both count from 1, hence the two subtractions. The comparison is exact, so
                    // uffparm has to round just as this expression does.
                    const double x = std::sqrt(uffpar().xvdw[static_cast<std::size_t>(s.ufftyp[i - 1] - 1)] *
                                               uffpar().xvdw[static_cast<std::size_t>(s.ufftyp[j - 1] - 1)]);
                    EXPECT_EQ(s.rij(i, j), x);
                }

        ASSERT_EQ(count.nbend, static_cast<std::int64_t>(ref.bends.size()));
        for (const auto& b : ref.bends) {
            std::int64_t m = 0;
            // A bend i-j-k is the same as k-j-i, so the apex must match directly and the ends as
            // an unordered pair. The search stops at nbend when nothing fits, and the ASSERT after
            // it keeps that index from being used on B3.
            while (m < count.nbend && !(s.JBend[m] == b.j && std::min(s.IBend[m], s.KBend[m]) == std::min(b.i, b.k) &&
                                        std::max(s.IBend[m], s.KBend[m]) == std::max(b.i, b.k)))
                ++m;
            ASSERT_LT(m, count.nbend) << b.i << "-" << b.j << "-" << b.k;
            expect_relative(s.B3[m], b.b3, 1e-10, "B3");
            if (s.NB[m] == 0) {
                // In the general form C1 = -4 C2 cos(theta0), which is solved here for the angle.
                // With C1 = 2 C2 the argument is -0.5 and theta0 is 120 degrees. The other forms
                // do not carry the angle this way, so only NB 0 is checked.
                const double theta0 = std::acos(-s.C1[m] / (4.0 * s.C2[m]));
                expect_relative(theta0, b.theta0 * pi / 180.0, 1e-10, "theta0");
            }
        }

        // Torsions are counted per central bond, whichever way round the bond is listed, because
        // the barrier of a bond is shared among all torsions about it.
        std::map<std::pair<int, int>, int> per_bond;
        for (std::int64_t m = 0; m < count.ntors; ++m)
            ++per_bond[{std::min(s.JTor[m], s.KTor[m]), std::max(s.JTor[m], s.KTor[m])}];
        EXPECT_EQ(per_bond.size(), ref.torsion_bonds.size());
        for (const auto& t : ref.torsion_bonds) {
            const std::pair<int, int> key{std::min(t.j, t.k), std::max(t.j, t.k)};
            ASSERT_TRUE(per_bond.count(key)) << t.j << "-" << t.k;
            // Each term holds half the barrier divided by the number of torsions about its bond,
            // so doubling and multiplying by that number restores V. For ethane 2 x 0.117722 x 9
            // gives 2.119.
            for (std::int64_t m = 0; m < count.ntors; ++m)
                if (std::pair<int, int>{std::min(s.JTor[m], s.KTor[m]), std::max(s.JTor[m], s.KTor[m])} == key)
                    expect_relative(2.0 * s.B4[m] * per_bond[key], t.v, 1e-10, "V");
        }

        // RDKit has no inversion at an N_3 centre; the program keeps them.
        std::map<int, double> centres;
        for (const auto& v : ref.inversions)
            centres[v.centre] = v.k;
        for (std::int64_t m = 0; m < count.ninv; ++m) {
            const int c = s.IInv[m];
            if (s.ufftyp[c - 1] == N_3) {
                EXPECT_EQ(s.B5[m], 2.0);
                continue;
            }
            // This must come before centres[c], since operator[] on a map would insert a zero for
            // an unknown centre, and the loop below would then treat it as a reference centre.
            ASSERT_TRUE(centres.count(c)) << "centre " << c;
            expect_relative(s.B5[m], centres[c], 1e-10, "B5");
        }
        // A centre with three neighbours yields three terms, one for each neighbour out of the
        // plane. The count stops at ninv because only that many entries belong to the list.
        for (const auto& [c, k] : centres)
            EXPECT_EQ(std::count(s.IInv.begin(), s.IInv.begin() + count.ninv, c), 3) << "centre " << c;
    }
}

TEST_F(UffParams, UnitCases)
{
    struct BondCase {
        const char* what;
        std::int32_t ti, tj, code;
        double r0, k;
    };
    // A k of 0 means that only the distance is checked. The expected numbers are rounded to six
    // decimals, hence the tolerance of 5e-7.
    const BondCase bonds[] = {
        {"C_3-C_3", C_3, C_3, 1, 1.514, 699.591799},
        {"C_R-C_R aromatic", C_R, C_R, 5, 1.379256, 0},
        {"C_R-N_R amide", C_R, N_R, 4, 1.356842, 0},
        {"C_2-O_2 double", C_2, O_2, 2, 1.219455, 0},
        {"C_2-O_2 coded single", C_2, O_2, 1, 1.219455, 0},
        // Natural orders, not the code: butadiene's central bond counts as double.
        {"C_2-C_2 as in butadiene's single bond", C_2, C_2, 1, 1.328833, 0},
        {"O_3-H_ (water)", O_3, H_, 1, 0.990254, 0},
    };
    for (const BondCase& c : bonds) {
        UffSetup s = by_hand({c.ti, c.tj}, {{1, 2, c.code}});
        EXPECT_NEAR(s.rij(1, 2), c.r0, 5e-7) << c.what;
        EXPECT_EQ(s.rij(2, 1), s.rij(1, 2)) << c.what;
        if (c.k != 0) {
            EXPECT_NEAR(s.kij(1, 2), c.k, 5e-7) << c.what;
        }
    }
    // C_2-N_R: different natural orders, n = 1 whatever the code.
    for (std::int32_t code : {1, 2, 4, 5}) {
        UffSetup s = by_hand({C_2, N_R}, {{1, 2, code}});
        UffSetup single = by_hand({C_2, N_R}, {{1, 2, 1}});
        EXPECT_EQ(s.rij(1, 2), single.rij(1, 2)) << code;
    }

    // Water: H-H is 1-3, van der Waals distance 2.886, no depth, not printed.
    Molecule water{"water", {}, {}};
    water.add(8, 0, 0, 0);
    water.add(1, 0.99, 0, 0);
    water.add(1, -0.25, 0.96, 0);
    UffSetup w(water);
    w.type();
    const std::string path = (zamtest::test_scratch_directory() / "listing").string();
    zam::io::open_unit(6, path, zam::io::Status::Replace);
    // Unit 6 has to be open before parm(4) prints and closed before the listing is read back.
    w.parm(4);
    zam::io::close_unit(6);
    EXPECT_EQ(w.rij(2, 3), 2.886);
    EXPECT_EQ(w.kij(2, 3), 0.0);
    const std::string listing = zamtest::slurp(path);
    // The absent text is the distance row of the H-H pair. The molecule's only bend runs 3-1-2, so
    // its row cannot supply the same text by accident.
    EXPECT_EQ(listing.find("   3   2"), std::string::npos) << listing;
    EXPECT_NE(listing.find("   2   1    0.990254"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" Angle Parameters\n   I   J   K       C0          C1          C2          B3     NB\n"),
              std::string::npos);

    // Ethane: nine torsions about C-C, B4 = 0.5 x 2.119 / 9.
    UffSetup e(fftest::ethane());
    e.setup();
    ASSERT_EQ(zam::ffcount().ntors, 9);
    for (std::size_t m = 0; m < 9; ++m) {
        EXPECT_NEAR(e.B4[m], 0.117722, 5e-7);
        // Exact equality holds only if the program works in the same order: geometric mean of the
        // two C_3 barriers, then half, then division by the count. The 9 is three hydrogens on one
        // carbon times three on the other.
        EXPECT_EQ(e.B4[m], 0.5 * std::sqrt(2.119 * 2.119) / 9);
        EXPECT_EQ(e.NT[m], 3);
        EXPECT_EQ(e.CosD[m], -1.0);
    }

    // C_3-C_R central bond (toluene's): 0.5 / count, NT 6, CosD +1; two
    // torsions here (H-C_3-C_R-C_R twice), so B4 0.25 each.
    UffSetup t = by_hand({H_, C_3, C_R, C_R, C_R}, {{1, 2, 1}, {2, 3, 1}, {3, 4, 5}, {3, 5, 5}});
    // Only bond 2-3 carries torsions, 1-2-3-4 and 1-2-3-5. The two ring bonds lead to atoms 4 and
    // 5, which have no further neighbour to complete a chain.
    ASSERT_EQ(zam::ffcount().ntors, 2);
    for (std::size_t m = 0; m < 2; ++m) {
        EXPECT_EQ(t.B4[m], 0.25);
        EXPECT_EQ(t.NT[m], 6);
        EXPECT_EQ(t.CosD[m], 1.0);
    }
    // No torsion about a C_1 or H_ centre.
    by_hand({C_3, C_1, C_1, C_3}, {{1, 2, 1}, {2, 3, 3}, {3, 4, 1}});
    // The chain 1-2-3-4 does exist here; it is dropped because the barrier of C_1 is zero.
    EXPECT_EQ(zam::ffcount().ntors, 0);
}

TEST_F(UffParams, InversionCentres)
{
    struct Case {
        const char* what;
        std::int32_t centre;
        std::vector<std::int32_t> neighbours;
        // An s0 of -1 marks a row whose S coefficients are not compared. It cannot clash with a
        // real value, as the pyramidal S0 is 2 cos^2 + 1 and so at least 1.
        double s0, s1, s2, b5;
    };
    // The degree factor is deliberately not pi / 180. The two differ by about 5.6e-14, which over
    // 84.4339 degrees moves S0 by some 1.8e-12, more than the 1e-12 allowed below.
    const double cos_p = std::cos(84.4339 * 0.017453292519887722);
    // B5 is the force constant split over three terms: 50/3 for carbon bonded to O_2, 6/3 for the
    // other planar centres. For P the coefficients add up to 1.630839 in the plane, and 22/3
    // divided by that is 4.496662. For Bi the cosine is 0, the sum 2 and B5 3.666667.
    const Case cases[] = {
        {"carbonyl C", C_2, {O_2, H_, H_}, 1, -1, 0, 16.666666666666668},
        {"aromatic C", C_R, {C_R, C_R, H_}, 1, -1, 0, 2.0},
        {"N_3", N_3, {H_, H_, C_3}, 1, -1, 0, 2.0},
        {"P", P_3_3, {H_, H_, H_}, 2 * cos_p * cos_p + 1, -4 * cos_p, 1, 4.496662},
        {"As", As3_3, {H_, H_, H_}, -1, -1, 1, 4.086825},
        {"Sb", Sb3_3, {H_, H_, H_}, -1, -1, 1, 3.979001},
        {"Bi", Bi3_3, {H_, H_, H_}, 1, 0, 1, 3.666667},
    };
    for (const Case& c : cases) {
        std::vector<std::int32_t> types{c.centre};
        types.insert(types.end(), c.neighbours.begin(), c.neighbours.end());
        // The centre is atom 1 and its neighbours are 2 to 4. All bonds are coded single, even
        // C_2-O_2, so the carbonyl constant has to come from the types.
        UffSetup s = by_hand(types, {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}});
        ASSERT_EQ(zam::ffcount().ninv, 3) << c.what;
        // The neighbours rotate, so each one stands once in every position, and once as the last
        // atom.
        const std::int32_t expected[3][4] = {{1, 2, 3, 4}, {1, 3, 4, 2}, {1, 4, 2, 3}};
        for (std::size_t m = 0; m < 3; ++m) {
            EXPECT_EQ((std::array<std::int32_t, 4>{s.IInv[m], s.JInv[m], s.KInv[m], s.LInv[m]}),
                      (std::array<std::int32_t, 4>{expected[m][0], expected[m][1], expected[m][2], expected[m][3]}))
                << c.what;
            if (c.s0 >= 0) {
                EXPECT_NEAR(s.S0[m], c.s0, 1e-12) << c.what;
                EXPECT_NEAR(s.S1[m], c.s1, 1e-10) << c.what; // Bi: 0 to rounding
                EXPECT_EQ(s.S2[m], c.s2) << c.what;
            }
            EXPECT_NEAR(s.B5[m], c.b5, 5e-7) << c.what;
            // 22/3 per term at the planar geometry.
            EXPECT_NEAR(s.B5[m] * (s.S0[m] + s.S1[m] + s.S2[m]),
                        c.centre == C_2 || c.centre == C_R || c.centre == N_3 ? 0.0 : 22.0 / 3.0, 1e-12);
        }
    }
    // Four neighbours: no terms.
    by_hand({C_2, O_2, H_, H_, H_}, {{1, 2, 2}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}});
    EXPECT_EQ(zam::ffcount().ninv, 0);
    // Other types: none, whatever the neighbours.
    by_hand({C_3, H_, H_, H_}, {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}});
    EXPECT_EQ(zam::ffcount().ninv, 0);
}

// H_ (or a halogen) bonded twice: theta0 180 with form code 0 would give
// C2 = 1/(4 sin^2 180) ~ 2.5e21; the linear form is used instead.
TEST_F(UffParams, LinearApexWithoutFormCodeUsesTheLinearForm)
{
    for (std::int32_t apex : {1 /* H_ */, 21 /* F_ */, 35 /* Cl */, 23 /* Na */}) {
        UffSetup s = by_hand({O_3, apex, O_3}, {{1, 2, 1}, {2, 3, 1}});
        ASSERT_EQ(zam::ffcount().nbend, 1);
        EXPECT_EQ(s.NB[0], 1) << apex;
        EXPECT_TRUE(std::isfinite(s.B3[0]));
        EXPECT_LT(std::abs(s.C2[0]), 1.0);
        // The energy stays finite and vanishes at 180 degrees.
        std::vector<double> line{-1.2, 0, 0, 0, 0, 0, 1.2, 0, 0};
        // Both bonds are equally stretched, hence 0.5 x 2. The 1-3 pair is 2.4 apart but has no
        // depth, so its term adds nothing. Three atoms have no torsion or inversion, which leaves
        // any excess over 1e-9 to the bend.
        EXPECT_NEAR(s.energy(line), 0.5 * 2 * s.kij(1, 2) * std::pow(1.2 - s.rij(1, 2), 2) +
                                        s.kij(1, 3) * (std::pow(s.rij(1, 3) / 2.4, 12) - 2 * std::pow(s.rij(1, 3) / 2.4, 6)),
                    1e-9);
    }
}

// The Part's index loops, written out, for the order of the lists.
struct LoopLists {
    std::vector<std::array<std::int32_t, 3>> bends;
    std::vector<std::array<std::int32_t, 4>> torsions;
};

LoopLists plain_loops(UffSetup& s)
{
    LoopLists out;
    const std::int64_t n = s.n;
    auto b = [&](std::int64_t i, std::int64_t j) { return s.bond(i, j) != 0; };
    // Each set of three atoms is visited once, with i > j > k, and tried with j, then k, then i as
    // apex. A ring of three gives all three bends. This order is part of the expectation, since
    // the lists are compared entry by entry.
    for (std::int32_t i = 3; i <= n; ++i)
        for (std::int32_t j = 2; j < i; ++j)
            for (std::int32_t k = 1; k < j; ++k) {
                if (b(i, j) && b(j, k))
                    out.bends.push_back({i, j, k});
                if (b(i, k) && b(k, j))
                    out.bends.push_back({i, k, j});
                if (b(j, i) && b(i, k))
                    out.bends.push_back({j, i, k});
            }
    // Four atoms can be joined into a chain in 4!/2 = 12 ways when direction is ignored, and each
    // row is one of them as positions in q. For atoms 8, 3, 2, 1 the first row reads 2-8-3-1.
    // Reordering the rows would change the expected list.
    const int chains[12][4] = {{2, 0, 1, 3}, {2, 1, 0, 3}, {1, 0, 2, 3}, {1, 0, 3, 2}, {0, 1, 2, 3}, {0, 1, 3, 2},
                               {1, 2, 0, 3}, {0, 2, 1, 3}, {0, 3, 1, 2}, {0, 3, 2, 1}, {1, 3, 0, 2}, {0, 2, 3, 1}};
    for (std::int32_t a = 4; a <= n; ++a)
        for (std::int32_t bb = 3; bb < a; ++bb)
            for (std::int32_t c = 2; c < bb; ++c)
                for (std::int32_t d = 1; d < c; ++d) {
                    const std::int32_t q[4] = {a, bb, c, d};
                    for (const auto& ch : chains) {
                        const std::int32_t I = q[ch[0]], J = q[ch[1]], K = q[ch[2]], L = q[ch[3]];
                        if (!(b(I, J) && b(J, K) && b(K, L)))
                            continue;
                        const auto& p = uffpar();
                        // Only a barrier of exactly zero on a central atom drops the chain. The
                        // negative entries of the sp2 types pass, so this must not become a test
                        // for positive values.
                        if (p.vtors[static_cast<std::size_t>(s.ufftyp[J - 1] - 1)] == 0.0 ||
                            p.vtors[static_cast<std::size_t>(s.ufftyp[K - 1] - 1)] == 0.0)
                            continue;
                        out.torsions.push_back({I, J, K, L});
                    }
                }
    return out;
}

TEST_F(UffParams, ListsFollowThePlainLoops)
{
    std::vector<Molecule> molecules;
    for (const auto& ref : fftest::read_uff_reference())
        molecules.push_back(ref.molecule);
    {
        Molecule m{"cyclopropane", {}, {}};
        for (int k = 0; k < 3; ++k)
            m.add(6, 0.87 * std::cos(2 * pi * k / 3), 0.87 * std::sin(2 * pi * k / 3), 0);
        for (int k = 0; k < 3; ++k)
            for (double z : {0.9, -0.9})
                m.add(1, 1.4 * std::cos(2 * pi * k / 3), 1.4 * std::sin(2 * pi * k / 3), z);
        molecules.push_back(m);
    }
    molecules.push_back(fftest::butadiene());
    // This guards against a reference file that is missing molecules, which would let the loop
    // pass with little checked.
    ASSERT_GE(molecules.size(), 20u);
    for (const Molecule& m : molecules) {
        UffSetup s(m);
        s.setup();
        const LoopLists loops = plain_loops(s);
        const zam::FFCount count = zam::ffcount();
        // The sizes must agree before the entries are compared, because the loop indexes the
        // program's list by the length of the plain one.
        ASSERT_EQ(count.nbend, static_cast<std::int64_t>(loops.bends.size())) << m.name;
        for (std::size_t q = 0; q < loops.bends.size(); ++q)
            EXPECT_EQ((std::array<std::int32_t, 3>{s.IBend[q], s.JBend[q], s.KBend[q]}), loops.bends[q]) << m.name;
        ASSERT_EQ(count.ntors, static_cast<std::int64_t>(loops.torsions.size())) << m.name;
        for (std::size_t q = 0; q < loops.torsions.size(); ++q)
            EXPECT_EQ((std::array<std::int32_t, 4>{s.ITor[q], s.JTor[q], s.KTor[q], s.LTor[q]}), loops.torsions[q])
                << m.name;
        if (m.name == "cyclopropane") {
            // Each ring triple gives all three bends, R_AC a bond length.
            EXPECT_EQ(s.IBend[0], 3);
            EXPECT_EQ(s.JBend[0], 2);
            EXPECT_EQ(s.IBend[1], 3);
            EXPECT_EQ(s.JBend[1], 1);
            EXPECT_EQ(s.IBend[2], 2);
            EXPECT_EQ(s.JBend[2], 3);
        }
        std::int64_t nb = 0, nt = 0, ni = 0;
        zam::ffnterms(s.n, s.bondord, nb, nt, ni);
        EXPECT_EQ(nb, count.nbend) << m.name;
        // ffnterms gets the bonds but no atom types, so it cannot leave out chains with a zero
        // barrier. Its torsion count is therefore an upper bound, while the bend count is exact.
        EXPECT_GE(nt, count.ntors) << m.name;
    }
}

TEST_F(UffParams, OneAtomAndThePrintout)
{
    Molecule m{"one", {}, {}};
    m.add(6, 0, 0, 0);
    UffSetup s(m);
    // The type is set by hand because type() reports an error for an atom without neighbours. With
    // no pair and no bend, only the two headings are printed and the angle table is left out.
    s.ufftyp = {C_3};
    const std::string path = (zamtest::test_scratch_directory() / "listing").string();
    zam::io::open_unit(6, path, zam::io::Status::Replace);
    s.parm(4);
    zam::io::close_unit(6);
    EXPECT_EQ(zamtest::slurp(path), " UFF Parameter Arrays are:\n Distance Parameters\n");
    const zam::FFCount count = zam::ffcount();
    EXPECT_EQ(count.nbend + count.ntors + count.ninv, 0);
    EXPECT_EQ(s.RIJ[0], 0.0);
    EXPECT_EQ(s.KIJ[0], 0.0);
}

using UffParamsDeathTest = UffParams;

TEST_F(UffParamsDeathTest, CapacitiesAreCheckedBeforeEveryAppend)
{
    UffSetup s(fftest::benzene());
    s.type();
    // Benzene needs 18 bends (three at each carbon), 24 torsions (four about each of six ring
    // bonds) and 18 inversions (three per carbon). Each call makes one capacity a single entry too
    // small and leaves the others roomy. EXPECT_EXIT runs the call in a child process, so s can be
    // used again afterwards.
    EXPECT_EXIT(zam::uffparm(s.n, 17, 18 * s.n, 12 * s.n, 0, s.ufftyp, s.bondord, s.RIJ, s.KIJ, s.terms()),
                testing::ExitedWithCode(zam::fatal_exit_status), "More Bends in System than Dimensioned for");
    EXPECT_EXIT(zam::uffparm(s.n, 6 * s.n, 23, 12 * s.n, 0, s.ufftyp, s.bondord, s.RIJ, s.KIJ, s.terms()),
                testing::ExitedWithCode(zam::fatal_exit_status), "More Torsions in System than Dimensioned for");
    EXPECT_EXIT(zam::uffparm(s.n, 6 * s.n, 18 * s.n, 17, 0, s.ufftyp, s.bondord, s.RIJ, s.KIJ, s.terms()),
                testing::ExitedWithCode(zam::fatal_exit_status),
                "More Out-of-Plane Bends in System than Dimensioned for");
    // Exactly full is fine.
    zam::uffparm(s.n, 18, 24, 18, 0, s.ufftyp, s.bondord, s.RIJ, s.KIJ, s.terms());
    EXPECT_EQ(zam::ffcount().nbend, 18);
    EXPECT_EQ(zam::ffcount().ntors, 24);
    EXPECT_EQ(zam::ffcount().ninv, 18);
}

} // namespace
