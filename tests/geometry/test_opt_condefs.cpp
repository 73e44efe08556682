// Constraint records with their current values, linear-bend values, dummy
// atom placement with its side check, and the primitive-space comparison.
#include "core/fatal_matcher.hpp"
#include "core/geomprim.hpp"
#include "geometry/optimizer/condefs.hpp"
#include "geometry/optimizer/optintc.hpp"
#include "test_opt_fixture.hpp"

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using opttest::OptTest;

constexpr const char* label = "OPTIMIZE module";
constexpr double deg = std::numbers::pi / 180.0;

struct Records {
    explicit Records(std::size_t capacity) : ictyp(capacity, -1), rcon(capacity, -1.0), icon(4 * capacity, -1) {}
    zam::ConstraintList list() { return {ictyp, rcon, icon}; }
    std::vector<std::int32_t> ictyp;
    std::vector<double> rcon;
    std::vector<std::int32_t> icon;
};

class OptConDefs : public OptTest {};

TEST_F(OptConDefs, AddedConstraintsCarryTheirCurrentValue)
{
    // Atoms 1-4 form a right-angled torsion about z (+90 degrees); atom 5
    // lies 30 degrees out of the plane of atoms 2, 1, 6 seen from atom 1.
    const std::vector<double> x{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, std::cos(30 * deg), 0, std::sin(30 * deg),
                                0, 1, 0};
    struct Case {
        const char* type;
        std::int32_t i, j, k, l;
        std::int32_t code;
        double value;
    };
    const Case cases[] = {
        {"stre", 1, 4, 0, 0, 1, std::sqrt(3.0)},
        {"bend", 1, 2, 4, 0, 2, 90.0 * deg},
        {"tors", 1, 2, 3, 4, 4, 90.0 * deg},
        {"outp", 5, 1, 6, 2, 3, 30.0 * deg},
        {"linc", 1, 2, 3, 6, 5, 0.0},
        {"linp", 1, 2, 3, 6, 6, -90.0 * deg},
    };
    Records r(8);
    std::int64_t ncon = 1;
    for (const Case& c : cases) {
        zam::AddCONS(9999999, ncon, 6, x, c.type, c.i, c.j, c.k, c.l, r.list());
        EXPECT_EQ(r.ictyp[ncon - 1], c.code) << c.type;
        EXPECT_EQ(std::vector<std::int32_t>(r.icon.begin() + 4 * (ncon - 1), r.icon.begin() + 4 * ncon),
                  (std::vector<std::int32_t>{c.i, c.j, c.k, c.l}))
            << c.type;
        EXPECT_NEAR(r.rcon[ncon - 1], c.value, 1.0e-12) << c.type;
    }
    EXPECT_EQ(ncon, 7);
    EXPECT_EQ(r.rcon[0], -1.0) << "the record before the added ones is untouched";
}

TEST_F(OptConDefs, AddedConstraintOnWaterIsTheBondLength)
{
    const std::vector<double> water{0.0, 0.0, 0.0, 0.0, 1.43, 1.11, 0.0, -1.43, 1.11};
    Records r(1);
    std::int64_t ncon = 0;
    zam::AddCONS(9999999, ncon, 3, water, "stre", 1, 2, 0, 0, r.list());
    EXPECT_EQ(ncon, 1);
    EXPECT_EQ(r.ictyp[0], 1);
    EXPECT_NEAR(r.rcon[0], std::hypot(1.43, 1.11), 1.0e-14);
    // The list is full; a keyword outside the six leaves no record.
    EXPECT_FATAL(zam::AddCONS(9999999, ncon, 3, water, "stre", 1, 3, 0, 0, r.list()), 28, label,
                 "Trying to Impose Too Many Constraints.  Maximum Allowed is", 1, 0);
    ncon = 0;
    EXPECT_FATAL(zam::AddCONS(0, ncon, 3, water, "stre", 1, 3, 0, 0, r.list()), 28, label,
                 "Trying to Impose Too Many Constraints.  Maximum Allowed is", 0, 0);
    EXPECT_FATAL(zam::AddCONS(9999999, ncon, 3, water, "dist", 1, 3, 0, 0, r.list()), 36, label,
                 "Unknown Constraint Type: dist", 0, 0);
}

TEST_F(OptConDefs, ZMatrixScanConstrainsTheVariablesCoordinate)
{
    // Z-matrix of four centres: 2 on 1; 3 on 2, 1; 4 on 3, 2, 1 (dihedral,
    // or out-of-plane with the flag of column 4).
    const std::vector<double> x{0, 0, 0, 0, 0, 2, 1.5, 0, 2.5, 1.5, 1.2, 3.5};
    const std::vector<std::string> names{"r2", "r3", "r4", "a3", "a4", "d4"};
    const std::vector<std::int32_t> free(6, 0);
    std::vector<std::int32_t> zconn{0, 1, 2, 3, 0, 0, 1, 2, 0, 0, 0, 1, 0, 0, 0, 0};
    struct Case {
        const char* name;
        bool oop;
        std::int32_t code;
        std::vector<std::int32_t> atoms;
    };
    const Case cases[] = {
        {"r2", false, 1, {2, 1, 0, 0}},
        {"a3", false, 2, {3, 2, 1, 0}},
        {"d4", false, 4, {4, 3, 2, 1}},
        {"d4", true, 3, {4, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        zconn[15] = c.oop ? 1 : 0;
        Records r(2);
        std::int64_t ncon = 0;
        zam::ZScanCON(9999999, ncon, 4, x, c.name, names, free, zconn, r.list());
        EXPECT_EQ(ncon, 1);
        EXPECT_EQ(r.ictyp[0], c.code) << c.name;
        EXPECT_EQ(std::vector<std::int32_t>(r.icon.begin(), r.icon.begin() + 4), c.atoms) << c.name;
        double value = 0.0;
        const auto& a = c.atoms;
        switch (c.code) {
        case 1:
            zam::icstre(4, a[0], a[1], x, value, false, {});
            break;
        case 2:
            zam::icbend(4, a[0], a[1], a[2], x, value, false, {});
            break;
        case 3:
            zam::icoutp(4, a[0], a[1], a[2], a[3], x, value, false, {});
            break;
        default:
            zam::ictors(4, a[0], a[1], a[2], a[3], x, value, false, {});
        }
        EXPECT_DOUBLE_EQ(r.rcon[0], value) << c.name;
        EXPECT_NE(value, 0.0) << c.name;
        const std::string out = take_output();
        EXPECT_NE(out.find(" scanned z-matrix variable is: "), std::string::npos) << out;
        EXPECT_NE(out.find(" value: "), std::string::npos) << out;
    }
    Records r(1);
    std::int64_t ncon = 0;
    EXPECT_FATAL(zam::ZScanCON(9999999, ncon, 4, x, "r5", names, free, zconn, r.list()), 47, label,
                 "Scanned Z-Matrix Variable not Found: r5", 0, 0);
}

// A variable that feeds several slots holds all of them at its value: one
// bond tied to another, a dihedral tied with a minus sign. A symmetric
// molecule keeps its symmetry only so.
TEST_F(OptConDefs, ZMatrixScanOfATiedVariableHoldsEverySlotItFeeds)
{
    // 1 and 2 on the z axis, 3 on 2, 4 on 1 (bonds 3-2 and 4-1 both "r",
    // the torsions of 4 and 5 "d" and "-d").
    const std::vector<double> x{0, 0, 0, 0, 0, 2, 1.4, 0, 2.5, 1.3, 0.3, -0.4, 1.1, -0.5, 2.6};
    // Slots: r2 r3 r4 r5 | a3 a4 a5 | d4 d5.
    const std::vector<std::string> names{"q", "r", "r", "s", "a", "b", "c", "d", "d"};
    const std::vector<std::int32_t> ztie{0, 0, 2, 0, 0, 0, 0, 0, -8};
    // Columns: first reference, second, third, out-of-plane flag.
    const std::vector<std::int32_t> zconn{0, 1, 2, 1, 2, 0, 0, 1, 2, 1, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::vector<std::int32_t> codes;
        std::vector<std::int32_t> atoms;
        double sign; // of the second record's target
    };
    const Case cases[] = {
        {"r", {1, 1}, {3, 2, 0, 0, 4, 1, 0, 0}, 1.0},
        {"d", {4, 4}, {4, 1, 2, 3, 5, 2, 1, 3}, -1.0},
        {"s", {1}, {5, 2, 0, 0}, 0.0},
    };
    for (const Case& c : cases) {
        Records r(4);
        std::int64_t ncon = 1;
        zam::ZScanCON(9999999, ncon, 5, x, c.name, names, ztie, zconn, r.list());
        const auto nrec = static_cast<std::int64_t>(c.codes.size());
        ASSERT_EQ(ncon, 1 + nrec) << c.name;
        EXPECT_EQ(std::vector<std::int32_t>(r.ictyp.begin() + 1, r.ictyp.begin() + 1 + nrec), c.codes) << c.name;
        EXPECT_EQ(std::vector<std::int32_t>(r.icon.begin() + 4, r.icon.begin() + 4 * (1 + nrec)), c.atoms) << c.name;
        const std::span<const std::int32_t> a(r.icon.data() + 4, 4);
        EXPECT_DOUBLE_EQ(r.rcon[1], zam::ConValue(c.codes[0], 5, a, x)) << c.name;
        if (nrec == 2) {
            EXPECT_EQ(r.rcon[2], c.sign * r.rcon[1]) << c.name;
        }
        EXPECT_EQ(r.rcon[0], -1.0);
        take_output();
    }
    // The list is one record short for the tied slot.
    Records r(1);
    std::int64_t ncon = 0;
    EXPECT_FATAL(zam::ZScanCON(9999999, ncon, 5, x, "r", names, ztie, zconn, r.list()), 28, label,
                 "Trying to Impose Too Many Constraints.  Maximum Allowed is", 1, 0);
}

// The Z-matrix variable a constraint holds in a Z-matrix optimization:
// found through any slot the variable feeds, with the atoms in either
// order, numbered over the real atoms when the Z-matrix has a dummy centre.
TEST_F(OptConDefs, ZMatrixConstraintsFindTheVariableTheyHold)
{
    // O; H on O (r); x on O (1.0, angle 90 to H); H on O (r), angle a to
    // x, dihedral 180 to the first H. Real atoms: O 1, H 2, H 3.
    zam::OptState st;
    zam::ZMatrix& z = st.zmat;
    z.resize(4);
    z.zsymb = {"o       ", "h       ", "x       ", "h       "};
    // Columns: first, second, third reference, out-of-plane flag.
    z.zconn = {0, 1, 1, 1, 0, 0, 2, 3, 0, 0, 0, 2, 0, 0, 0, 0};
    // Slots: bonds of 2, 3, 4 | angles of 3, 4 | dihedral of 4.
    z.ztie = {0, 1000, 1, 1000, 0, 1000};
    z.zvname = {"r", " ", "r", " ", "a", " "};
    z.nzvar = 2;
    st.natoms = 3;
    struct Case {
        std::int32_t type;
        std::array<std::int32_t, 4> atoms;
        std::int64_t var;
    };
    const Case cases[] = {
        {1, {2, 1, 0, 0}, 0},
        {1, {1, 3, 0, 0}, 0}, // the tied slot, atoms reversed
    };
    for (const Case& c : cases) {
        st.ncon = 1;
        st.ictyp = {c.type};
        st.icon.assign(c.atoms.begin(), c.atoms.end());
        const std::vector<zam::ZmatHold> holds = zam::ZmatCONS(st);
        ASSERT_EQ(holds.size(), 1u);
        EXPECT_EQ(holds[0].var, c.var) << c.atoms[0] << "-" << c.atoms[1];
        EXPECT_EQ(holds[0].sign, 1.0);
        EXPECT_EQ(holds[0].code, c.type);
    }
    // A constraint on one use of r implies the other, at its target; a
    // constraint on each use implies nothing more.
    st.ncon = 1;
    st.ictyp = {1};
    st.icon = {2, 1, 0, 0};
    st.rcon = {1.9};
    const std::vector<zam::ZTiedConstraint> tied = zam::ZTieCONS(st);
    ASSERT_EQ(tied.size(), 1u);
    EXPECT_EQ(tied[0].code, 1);
    EXPECT_EQ(tied[0].atoms, (std::array<std::int32_t, 4>{3, 1, 0, 0}));
    EXPECT_EQ(tied[0].value, 1.9);
    st.ncon = 2;
    st.ictyp = {1, 1};
    st.icon = {2, 1, 0, 0, 1, 3, 0, 0};
    st.rcon = {1.9, 1.9};
    EXPECT_TRUE(zam::ZTieCONS(st).empty());

    // The H-H distance is no slot; the angle a is measured to the dummy
    // centre, which no constraint over the real atoms names; the first
    // constraint is good. Every bad one is named before the run ends.
    st.ncon = 3;
    st.ictyp = {1, 1, 2};
    st.icon = {1, 2, 0, 0, 2, 3, 0, 0, 3, 1, 2, 0};
    EXPECT_OPT_EXIT(zam::ZmatCONS(st), 9,
                    "Constraint  2 is not a Variable of the Z-Matrix(.|\n)*Constraint  3 is not a Variable");

    // Hydrogen peroxide: the dihedral read backwards is the same variable.
    zam::OptState p;
    p.zmat.resize(4);
    p.zmat.zsymb = {"o       ", "o       ", "h       ", "h       "};
    p.zmat.zconn = {0, 1, 1, 2, 0, 0, 2, 1, 0, 0, 0, 3, 0, 0, 0, 0};
    p.zmat.ztie = {0, 0, 2, 0, 4, 0};
    p.zmat.zvname = {"roo", "roh", "roh", "a", "a", "d"};
    p.zmat.nzvar = 4;
    p.natoms = 4;
    p.ncon = 2;
    p.ictyp = {4, 2};
    p.icon = {3, 1, 2, 4, 2, 1, 3, 0};
    const std::vector<zam::ZmatHold> holds = zam::ZmatCONS(p);
    ASSERT_EQ(holds.size(), 2u);
    EXPECT_EQ(holds[0].var, 3);
    EXPECT_EQ(holds[0].code, 4);
    EXPECT_EQ(holds[1].var, 2); // the angle of atom 3, 3-1-2 read as 2-1-3
}

TEST_F(OptConDefs, LinearBendValues)
{
    const double c10 = std::cos(10 * deg), s10 = std::sin(10 * deg);
    struct Case {
        const char* what;
        std::vector<double> x; // A, B, C, D
        double linc, linp;
    };
    const Case cases[] = {
        {"straight, D perpendicular", {-1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0}, 0.0, 0.0},
        // D on the line B-A: the first normal vanishes.
        {"D on the line", {-1, 0, 0, 0, 0, 0, 2, 0, 0, -3, 0, 0}, 0.0, 0.0},
        {"bent towards D", {-1, 0, 0, 0, 0, 0, c10, s10, 0, 0, 1, 0}, 10 * deg, 0.0},
        {"bent out of the plane", {-1, 0, 0, 0, 0, 0, c10, 0, s10, 0, 1, 0}, 0.0, 10 * deg},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(zam::ValLINC(4, 1, 2, 3, 4, c.x), c.linc, 1.0e-12) << c.what;
        EXPECT_NEAR(zam::ValLINP(4, 1, 2, 3, 4, c.x), c.linp, 1.0e-12) << c.what;
    }
}

// ---- dummy atoms ------------------------------------------------------------

// idum of one row per dummy (8 columns, column by column).
std::vector<std::int32_t> dummy_table(const std::vector<std::vector<std::int32_t>>& rows)
{
    const std::size_t nd = rows.size();
    std::vector<std::int32_t> idum(nd * 8, 0);
    for (std::size_t k = 0; k < nd; ++k)
        for (std::size_t c = 0; c < rows[k].size(); ++c)
            idum[c * nd + k] = rows[k][c];
    return idum;
}

TEST_F(OptConDefs, DummyAtomsArePlacedByKind)
{
    const std::vector<double> atoms{1, 0, 0, 0, 0, 0, 0, 2, 0, 5, 5, 5};
    // Centroid of 1-3 with a 0 in column 5 and a stray 4 behind it; normal
    // of 1, 2, 3 at atom 2; bisector of 1-2-3.
    const auto idum = dummy_table({{1, 1, 2, 3, 0, 4, 4, 4}, {2, 1, 2, 3}, {3, 1, 2, 3}});
    std::vector<double> x = atoms;
    x.resize(21, 0.0);
    zam::PosDUM(1, 4, 3, 0, x, 8, idum, {}, {}, {});
    const double r2 = std::sqrt(0.5);
    const std::vector<double> placed{1.0 / 3.0, 2.0 / 3.0, 0.0, 0.0, 0.0, -1.0, r2, r2, 0.0};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(x[12 + i], placed[i], 1.0e-14) << i;

    // Later cycles move the centroid only.
    for (int i = 0; i < 12; ++i)
        x[i] += 1.0;
    zam::PosDUM(2, 4, 3, 0, x, 8, idum, {}, {}, {});
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(x[12 + i], placed[i] + (i < 3 ? 1.0 : 0.0), 1.0e-14) << i;
}

TEST_F(OptConDefs, NormalDummyTakesTheSideOfItsRightAngleTorsion)
{
    // Dummy 5 on the normal of atoms 1, 2, 3 at atom 2 is the first atom of
    // the torsion 5-2-3-4. Whatever side the normal points to, a target of
    // +-90 degrees is met; 89.9 degrees leaves the normal's side.
    const std::vector<double> atoms{1, 0, 0, 0, 0, 0, 0, 2, 0, 1, 2.5, 0};
    const auto idum = dummy_table({{2, 1, 2, 3}});
    const std::vector<std::int32_t> ictyp{1, 4};
    const std::vector<std::int32_t> icon{1, 2, 0, 0, 5, 2, 3, 4};
    for (const double target : {90.0, -90.0, 89.9, -89.9}) {
        std::vector<double> x = atoms;
        x.resize(15, 0.0);
        const std::vector<double> rcon{1.0, target * deg};
        zam::PosDUM(1, 4, 1, 2, x, 8, idum, ictyp, rcon, icon);
        double tors = 0.0;
        zam::ictors(5, 5, 2, 3, 4, x, tors, false, {});
        EXPECT_NEAR(std::fabs(tors), 90 * deg, 1.0e-12);
        if (std::fabs(target) == 90.0) {
            EXPECT_NEAR(tors, target * deg, 1.0e-12) << target;
        } else {
            // The plain normal (1,0,0) x ... points to -z here.
            EXPECT_NEAR(x[14], -1.0, 1.0e-14) << target;
        }
        EXPECT_EQ(zam::ChkDUMTOR(5, 2, 5, x, ictyp, rcon, icon), 0) << target;
    }
    // The side check itself: +90 wanted, -90 present.
    std::vector<double> x = atoms;
    x.insert(x.end(), {0.0, 0.0, -1.0});
    double present = 0.0;
    zam::ictors(5, 5, 2, 3, 4, x, present, false, {});
    const double wanted = -present;
    EXPECT_EQ(zam::ChkDUMTOR(5, 2, 5, x, ictyp, std::vector<double>{1.0, wanted}, icon), -1);
    EXPECT_EQ(zam::ChkDUMTOR(5, 2, 4, x, ictyp, std::vector<double>{1.0, wanted}, icon), -1);
    EXPECT_EQ(zam::ChkDUMTOR(5, 2, 3, x, ictyp, std::vector<double>{1.0, wanted}, icon), 0);
    EXPECT_EQ(zam::ChkDUMTOR(5, 2, 5, x, ictyp, std::vector<double>{1.0, -89.9 * deg * (wanted > 0 ? -1 : 1)}, icon), 0);
}

TEST_F(OptConDefs, UndefinedDummyPositionsAreRefused)
{
    struct Case {
        const char* what;
        std::vector<std::int32_t> row;
        std::vector<double> atoms;
    };
    const std::vector<double> triangle{1, 0, 0, 0, 0, 0, 0, 2, 0};
    const Case cases[] = {
        {"centroid of nothing", {1}, triangle},
        {"normal of a line", {2, 1, 2, 3}, {1, 0, 0, 0, 0, 0, -2, 0, 0}},
        {"bisector of opposite bonds", {3, 1, 2, 3}, {1, 0, 0, 0, 0, 0, -2, 0, 0}},
        {"bisector with coincident atoms", {3, 1, 1, 3}, triangle},
    };
    for (const Case& c : cases) {
        std::vector<double> x = c.atoms;
        x.resize(12, 0.0);
        EXPECT_FATAL(zam::PosDUM(1, 3, 1, 0, x, 8, dummy_table({c.row}), {}, {}, {}), 46, label,
                     "Position of Dummy Atom (# given) is not Defined by its Atoms", 4, c.row[0])
            << c.what;
    }
}

// ---- primitive space --------------------------------------------------------

std::vector<std::int32_t> pairs(const std::vector<std::pair<int, int>>& list)
{
    std::vector<std::int32_t> klist;
    for (const auto& [a, b] : list)
        klist.insert(klist.end(), {a, b, 0, 0});
    return klist;
}

TEST_F(OptConDefs, PrimitiveSpacesAreMergedByAtomPairs)
{
    // Two leading primitives count as equal whatever they hold.
    struct Case {
        const char* what;
        std::int64_t nfirst;
        std::vector<std::pair<int, int>> previous, current;
        std::vector<std::int32_t> map;
        int changed;
    };
    const Case cases[] = {
        {"identical", 2, {{9, 9}, {9, 9}, {1, 2}, {1, 3}, {2, 3}}, {{7, 7}, {7, 7}, {1, 2}, {1, 3}, {2, 3}},
         {0, 0, 0, 0, 0}, 0},
        {"one pair added", 2, {{9, 9}, {9, 9}, {1, 2}, {1, 3}, {2, 3}},
         {{9, 9}, {9, 9}, {1, 2}, {1, 3}, {1, 4}, {2, 3}}, {0, 0, 0, 0, 1, 0}, -1},
        {"one replaced", 0, {{1, 2}, {1, 4}}, {{1, 2}, {1, 3}}, {0, 1, -1}, -1},
        {"no previous pairs", 1, {{3, 3}}, {{3, 3}, {1, 2}, {2, 5}}, {0, 1, 1}, -1},
    };
    for (const Case& c : cases) {
        std::vector<std::int32_t> map(c.previous.size() + c.current.size(), 99);
        std::int64_t nmap = 0;
        const int changed = zam::ChkPRIM(c.nfirst, std::ssize(c.previous), pairs(c.previous),
                                         std::ssize(c.current), pairs(c.current), nmap, map);
        EXPECT_EQ(changed, c.changed) << c.what;
        ASSERT_EQ(nmap, std::ssize(c.map)) << c.what;
        EXPECT_EQ(std::vector<std::int32_t>(map.begin(), map.begin() + nmap), c.map) << c.what;
        const std::string out = take_output();
        EXPECT_EQ(out, c.changed == 0 ? " Underlying Primitive Space Unchanged\n"
                                      : " Change in Underlying Primitive Space\n")
            << c.what;
    }
    // More common entries than the current list holds.
    std::vector<std::int32_t> map(8);
    std::int64_t nmap = 0;
    EXPECT_OPT_EXIT(zam::ChkPRIM(3, 4, pairs({{1, 2}, {1, 3}, {1, 4}, {2, 3}}), 2, pairs({{1, 2}, {1, 3}}), nmap, map),
                    9, "\\*\\*\\*ERROR\\*\\*\\* Problem with Dimension of Primitive Space");
}

} // namespace
