// Constraints in the delocalised coordinates: the primitive that carries
// each constraint, and the Schmidt orthogonalisation of the constraint
// vectors and the active coordinates.
#include "geometry/optimizer/primcons.hpp"
#include "intc_fixture.hpp"

#include <cmath>
#include <vector>

namespace {

using zam::PrimList;

// The list built here has nine primitives in a fixed order, and the tests below refer to them by
// position, so an entry inserted or moved here changes the expected numbers throughout.
class IntcConstraints : public intctest::IntcTest {
protected:
    // A formaldehyde-like list with a torsion and linear bends appended.
    static PrimList fixture_list()
    {
        // The capacity of 30 leaves room behind the nine entries for the primitives that PrimCONS
        // appends.
        PrimList prims(30);
        prims.append(zam::prim_stre, 2, 1);
        prims.append(zam::prim_stre, 3, 1);
        prims.append(zam::prim_stre, 4, 1);
        prims.append(zam::prim_bend, 3, 2, 1);
        prims.append(zam::prim_outp, 4, 3, 2, 1);
        prims.append(zam::prim_tors, 1, 2, 3, 4);
        // The cosine-like and sine-like pair share their four atoms, so a search has to compare
        // the type as well: type 5 must find entry 7 and type 6 entry 8.
        prims.append(zam::prim_linc, 5, 6, 7, 8);
        prims.append(zam::prim_linp, 5, 6, 7, 8);
        prims.append(zam::prim_invr, 8, 5);
        return prims;
    }
};

TEST_F(IntcConstraints, EachConstraintFindsOrAppendsItsPrimitive)
{
    struct Case {
        std::int32_t type;
        std::array<std::int32_t, 4> atoms;
        std::int32_t expected_prim; // 0: appended as the next primitive
        // A target changes sign when the constraint names its atoms in an order that reverses the
        // coordinate. Exchanging the middle two atoms of the out-of-plane bend 4 3 2 1 does so,
        // and 0.7 becomes -0.7.
        double sign;                // of the target afterwards
    };
    // Constraints and primitives order their atoms differently. A bend constraint has its apex in
    // the middle, so 3 1 2 matches the stored 3 2 1, while 1 2 3 has apex 2 and matches nothing. A
    // linear bend constraint has its middle two atoms exchanged, so 5 7 6 8 matches the stored 5 6
    // 7 8. Stretches and torsions also match when read backwards.
    const Case cases[] = {
        {1, {1, 2, 0, 0}, 1, 1},  {1, {3, 1, 0, 0}, 2, 1},  {2, {3, 1, 2, 0}, 4, 1},  {2, {2, 1, 3, 0}, 4, 1},
        {3, {4, 3, 2, 1}, 5, 1},  {3, {4, 2, 3, 1}, 5, -1}, {4, {1, 2, 3, 4}, 6, 1},  {4, {4, 3, 2, 1}, 6, 1},
        {5, {5, 7, 6, 8}, 7, 1},  {6, {5, 7, 6, 8}, 8, 1},  {7, {5, 8, 0, 0}, 9, 1},  {1, {2, 3, 0, 0}, 0, 1},
        {2, {1, 2, 3, 0}, 0, 1},  {5, {5, 6, 7, 8}, 0, 1},  {4, {2, 3, 4, 1}, 0, 1},  {3, {1, 2, 3, 4}, 0, 1},
    };
    for (const Case& c : cases) {
        // A fresh list for each case, since a primitive appended by one case would shift the next
        // expected number from 10 to 11.
        PrimList prims = fixture_list();
        std::vector<std::int32_t> ictyp = {c.type}, icon(c.atoms.begin(), c.atoms.end()), ipcon(1);
        std::vector<double> rcon = {0.7};
        zam::PrimCONS(1, {ictyp, rcon, icon}, 0, {}, 3, prims, ipcon, {});
        const std::string out = take_output();
        if (c.expected_prim != 0) {
            EXPECT_EQ(ipcon[0], c.expected_prim) << c.type;
            EXPECT_EQ(prims.size(), 9);
            EXPECT_TRUE(out.empty()) << out;
        } else {
            // The appended primitive takes the number after the nine of the fixture.
            EXPECT_EQ(ipcon[0], 10);
            ASSERT_EQ(prims.size(), 10);
            EXPECT_EQ(prims.type(10), c.type);
            EXPECT_NE(out.find(" There are now     10 Primitive Internals"), std::string::npos) << out;
        }
        // Exact comparison holds because the target is either left alone or negated, and neither
        // operation rounds.
        EXPECT_EQ(rcon[0], 0.7 * c.sign);
    }
    // The appended primitives in list order, and their report lines.
    PrimList prims = fixture_list();
    // Each constraint takes four entries of icon, padded with zeros. The last one, 3 2, is the
    // same distance as the first, 2 3.
    std::vector<std::int32_t> ictyp = {1, 2, 5, 1}, icon = {2, 3, 0, 0, 1, 2, 3, 0, 5, 6, 7, 8, 3, 2, 0, 0}, ipcon(4);
    std::vector<double> rcon(4);
    zam::PrimCONS(4, {ictyp, rcon, icon}, 0, {}, 3, prims, ipcon, {});
    EXPECT_EQ(prims.atoms(10), (std::array<std::int32_t, 4>{2, 3, 0, 0}));
    // The constraint 1 2 3 is stored with its apex moved to the end, as 1 3 2.
    EXPECT_EQ(prims.atoms(11), (std::array<std::int32_t, 4>{1, 3, 2, 0}));
    EXPECT_EQ(prims.atoms(12), (std::array<std::int32_t, 4>{5, 7, 6, 8}));
    // The same missing distance twice is appended twice.
    EXPECT_EQ(ipcon, (std::vector<std::int32_t>{10, 11, 12, 13}));
    const std::string out = take_output();
    // The report shows the atoms in the order of the constraint, not in the stored order: the bend
    // prints as 1 2 3 and the linear bend as 5 6 7 8.
    EXPECT_NE(out.find(" Adding Distance    2   3          to Primitive Set in order to Constrain it"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" Adding Bend        1   2   3      to Primitive Set in order to Constrain it"),
              std::string::npos);
    EXPECT_NE(out.find(" Adding LINC Bend   5   6   7   8  to Primitive Set in order to Constrain it"),
              std::string::npos);
}

TEST_F(IntcConstraints, CompositeTermsMatchExistingPrimitivesOnly)
{
    PrimList prims = fixture_list();
    // Type 9 marks the composite constraint. Its ipcon entry starts at -1 so that the expected 0
    // can come only from the call.
    std::vector<std::int32_t> ictyp = {9}, icon(4), ipcon = {-1}, ipcomp(3);
    std::vector<double> rcon(1);
    // Five entries for each term, the type followed by four atoms. The torsion 4 3 2 1 is the
    // stored 1 2 3 4 read backwards and is found as primitive 6.
    std::vector<std::int32_t> icprim = {1, 1, 2, 0, 0, 4, 4, 3, 2, 1, 3, 4, 3, 2, 1};
    zam::PrimCONS(1, {ictyp, rcon, icon}, 3, icprim, 0, prims, ipcon, ipcomp);
    EXPECT_EQ(ipcon[0], 0);
    EXPECT_EQ(ipcomp, (std::vector<std::int32_t>{1, 6, 5}));
    EXPECT_EQ(prims.size(), 9);
    // An out-of-plane term with its plane atoms exchanged has no match.
    icprim = {3, 4, 2, 3, 1};
    // A plain constraint with these atoms is accepted and its target negated; as a composite term
    // the same order ends the run with status 1. The pattern has to step over line breaks between
    // the two messages.
    EXPECT_OPT_EXIT(zam::PrimCONS(1, {ictyp, rcon, icon}, 1, icprim, 0, prims, ipcon, ipcomp), 1,
                    "Composite Constraint - Out-of-Plane Bend:    4   2   3   1(.|\n)*Could not find coordinate in "
                    "primitive list");
    // Neither 1 2 3 4 nor its reverse, so the torsion has no match and is not appended either.
    icprim = {4, 1, 2, 4, 3};
    EXPECT_OPT_EXIT(zam::PrimCONS(1, {ictyp, rcon, icon}, 1, icprim, 0, prims, ipcon, ipcomp), 1,
                    "Composite Constraint - Torsion:    1   2   4   3");
}

// Unit vector e_k (1-based) of length n appended to m.
void unit(std::vector<double>& m, std::int64_t n, std::int64_t k)
{
    // Matrices are stored column after column, so repeated calls add whole columns at the end.
    for (std::int64_t i = 1; i <= n; ++i)
        m.push_back(i == k ? 1.0 : 0.0);
}

TEST_F(IntcConstraints, SchmidtBuildsActiveCoordinatesOrthogonalToTheConstraint)
{
    // Six coordinates over six primitives, a constraint on a mixture of
    // primitives 2 and 6.
    std::vector<double> ut;
    for (int k = 1; k <= 6; ++k)
        unit(ut, 6, k);
    const double r = std::sqrt(0.5);
    // pvec holds seven columns of length six, one for the constraint and six for the coordinates.
    // The constraint comes first; it lies wholly inside the space, so its projection is the vector
    // itself.
    std::vector<double> cvec = {0, r, 0, 0, 0, r}, pvec(6 * 7, 0.0);
    std::copy(cvec.begin(), cvec.end(), pvec.begin());
    std::int64_t kstb = 1, nactive = 0;
    // Starts at 9 so that the 0 checked below must have been written by SCHMIDT.
    std::vector<std::int32_t> icflag(1, 9);
    // With c the constraint, e1 is already orthogonal and stays. e2 loses its part along c,
    // leaving (0, 0.5, 0, 0, 0, -0.5), which is then normalised. e3, e4 and e5 stay as they are,
    // and with c that makes six vectors.
    ASSERT_EQ(zam::SCHMIDT(6, 6, kstb, cvec, 1e-7, 3, pvec, nactive, icflag, ut), 0);
    EXPECT_EQ(kstb, 1);
    EXPECT_EQ(nactive, 5);
    EXPECT_EQ(icflag[0], 0);
    for (int k = 0; k < 6; ++k)
        for (int l = 0; l < 6; ++l) {
            double s = 0.0;
            for (int i = 0; i < 6; ++i)
                s += ut[static_cast<std::size_t>(6 * k + i)] * ut[static_cast<std::size_t>(6 * l + i)];
            EXPECT_NEAR(s, k == l ? 1.0 : 0.0, 1e-14) << k << " " << l;
        }
    // The active vectors come first in ut and the constraint last, so it starts at offset 5 * 6 =
    // 30, unchanged.
    EXPECT_EQ((std::vector<double>(ut.begin() + 30, ut.end())), cvec);
    const std::string out = take_output();
    EXPECT_NE(out.find(" Eliminated     1 Coordinates\n Number of Internal Coordinates Left in Active Space is     5"),
              std::string::npos)
        << out;
    // The space was full after coordinate 5: coordinate 6 was never looked at.
    EXPECT_EQ(out.find("**WARNING**"), std::string::npos);
}

TEST_F(IntcConstraints, SchmidtDropsDependentAndZeroConstraints)
{
    std::vector<double> ut;
    for (int k = 1; k <= 4; ++k)
        unit(ut, 4, k);
    // Two identical constraints on primitive 3.
    std::vector<double> cvec, pvec;
    unit(cvec, 4, 3);
    unit(cvec, 4, 3);
    pvec = cvec;
    pvec.resize(4 * 6, 0.0);
    std::int64_t kstb = 2, nactive = 0;
    std::vector<std::int32_t> icflag(2);
    ASSERT_EQ(zam::SCHMIDT(4, 4, kstb, cvec, 1e-7, 3, pvec, nactive, icflag, ut), 0);
    // kstb is both input and result: two constraints go in, one independent one is left, and the
    // active space has 4 - 1 = 3 coordinates. In icflag 0 marks a kept constraint and 1 a dropped
    // one.
    EXPECT_EQ(kstb, 1);
    EXPECT_EQ(nactive, 3);
    EXPECT_EQ(icflag, (std::vector<std::int32_t>{0, 1}));
    EXPECT_NE(take_output().find(" Imposed Constraints are not Independent.  Eliminating     1 Constraints"),
              std::string::npos);
    // A constraint outside the coordinate space: zero projected vector.
    ut.clear();
    for (int k = 1; k <= 3; ++k)
        unit(ut, 4, k);
    cvec.clear();
    unit(cvec, 4, 4);
    // The coordinates span primitives 1 to 3 while the constraint acts on primitive 4, so its
    // projection onto them is zero.
    pvec.assign(4 * 4, 0.0);
    kstb = 1;
    ASSERT_EQ(zam::SCHMIDT(3, 4, kstb, cvec, 1e-7, 3, pvec, nactive, icflag, ut), 0);
    EXPECT_EQ(kstb, 0);
    // The dropped constraint costs no degree of freedom, so the three coordinates remain active.
    EXPECT_EQ(nactive, 3);
    EXPECT_EQ(icflag[0], 1);
    EXPECT_NE(take_output().find(" Eliminating Constraint     1  This has a Zero Constraint Vector"),
              std::string::npos);
    // Too many active vectors lost: the space has the wrong dimension.
    ut.clear();
    // One constraint among three vectors should leave two active. Here the second e1 vanishes
    // against the first and e2 vanishes against the constraint, so one is left and the call
    // returns -1.
    unit(ut, 3, 1);
    unit(ut, 3, 1);
    unit(ut, 3, 2);
    cvec.clear();
    unit(cvec, 3, 2);
    pvec = cvec;
    pvec.resize(3 * 4, 0.0);
    kstb = 1;
    // The print level is 0, yet the error message is still expected.
    EXPECT_EQ(zam::SCHMIDT(3, 3, kstb, cvec, 1e-7, 0, pvec, nactive, icflag, ut), -1);
    EXPECT_EQ(nactive, 1);
    const std::string out = take_output();
    EXPECT_NE(out.find("  ***ERROR*** Optimization Space has Incorrect Dimension\n   after "
                       "Schmidt-Orthogonalization of Constraints"),
              std::string::npos)
        << out;
}

} // namespace
