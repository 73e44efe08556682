// Primitive internal coordinates: values and derivatives against central
// differences, the B-matrix builders, the inverse B-matrix, torsion tracking
// and the column check.
#include "core/geomprim.hpp"
#include "core/lusolve.hpp"
#include "geometry/makeconn.hpp"
#include "geometry/optimizer/condefs.hpp"
#include "geometry/optimizer/primbmat.hpp"
#include "intc_fixture.hpp"

#include <cmath>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace {

using opttest::OptTest;
using zam::PrimList;

constexpr double pi = std::numbers::pi;

// Five atoms in general position plus a near-linear chain 6-7-8 with
// reference atom 9, and a far atom 10.
std::vector<double> general_geometry()
{
    // Atom n starts at element 3(n - 1), while the atom numbers in the primitives count from 1.
    return {0.1,  0.2,  0.3,   // 1
            2.0,  0.1,  -0.2,  // 2
            2.6,  1.9,  0.4,   // 3
            4.3,  2.2,  1.7,   // 4
            1.2,  -1.5, 0.9,   // 5
            -2.0, 0.1,  0.05,  // 6
            2.1,  0.15, -0.12, // 7
            0.0,  0.0,  0.0,   // 8 (middle)
            0.3,  2.0,  0.2,   // 9 (reference)
            5.0,  -3.0, 2.0};  // 10
}

struct PrimCase {
    // The code selects the kind of primitive, and the atoms follow in the order in which PrimList
    // stores them. Unused places hold 0.
    std::int32_t code;
    std::array<std::int32_t, 4> atoms;
};

// The order matters twice. Within an entry, the middle atom of a bend comes after its two ends, so
// {1, 3, 2} is the angle 1-2-3. Within the table, the builder test below masks entries by
// position: 2 is the out-of-plane bend and 4 the first linear bend.
const PrimCase all_types[] = {
    {zam::prim_stre, {1, 2, 0, 0}}, {zam::prim_bend, {1, 3, 2, 0}}, {zam::prim_outp, {5, 1, 3, 2}},
    {zam::prim_tors, {1, 2, 3, 4}}, {zam::prim_linc, {6, 7, 8, 9}}, {zam::prim_linp, {6, 7, 8, 9}},
    {zam::prim_invr, {4, 10, 0, 0}},
};

PrimList one_prim(const PrimCase& c)
{
    PrimList prims(4);
    // Being alone in its list, the primitive has number 1, which is the number the tests pass to
    // PrimBROW and expect in its messages.
    prims.append(c.code, c.atoms[0], c.atoms[1], c.atoms[2], c.atoms[3]);
    return prims;
}

double value_at(const PrimList& prims, const std::vector<double>& xc, double bskal = 1.3)
{
    // Fresh zero references with mode 0 give the plain value with no torsion tracking. The default
    // scale of 1.3 has to match the one in the derivative test, or the inverse distance would
    // differ from its derivatives by a factor.
    std::vector<double> torref(static_cast<std::size_t>(prims.size()));
    zam::PrimSlots slots;
    double value = 0.0;
    EXPECT_EQ(zam::PrimBROW(1, 10, xc, prims, torref, false, 0, bskal, 0, slots, value), 0);
    return value;
}

class IntcBmatrix : public OptTest {};

TEST_F(IntcBmatrix, DerivativesOfEveryTypeEqualCentralDifferencesAndSumToZero)
{
    const std::vector<double> xc = general_geometry();
    for (const PrimCase& c : all_types) {
        SCOPED_TRACE(c.code);
        const PrimList prims = one_prim(c);
        std::vector<double> torref(1);
        zam::PrimSlots slots;
        double value = 0.0;
        ASSERT_EQ(zam::PrimBROW(1, 10, xc, prims, torref, true, 0, 1.3, 0, slots, value), 0);
        const int nat = zam::prim_natoms(c.code);
        std::array<double, 3> sum{};
        for (int s = 0; s < 3 * nat; ++s) {
            // The stored rows count from 1. For the bend {1, 3, 2}, slot 4 is the y component of
            // its second atom, number 3, so the row is 3 * 2 + 1 = 7 counted from 0.
            const std::size_t row = static_cast<std::size_t>(slots.idx[static_cast<std::size_t>(s)] - 1);
            EXPECT_EQ(row, static_cast<std::size_t>(3 * (c.atoms[static_cast<std::size_t>(s / 3)] - 1) + s % 3));
            // The error of a central difference goes as h squared, about 1e-10 here, and rounding
            // adds about 1e-11. Both stay well below the limit of 1e-7.
            const double h = 1.0e-5;
            std::vector<double> plus = xc, minus = xc;
            plus[row] += h;
            minus[row] -= h;
            // The torsion of this geometry is about 128 degrees in size, so a step of 1e-5 cannot
            // cross the jump at pi and spoil the difference.
            const double numeric = (value_at(prims, plus) - value_at(prims, minus)) / (2.0 * h);
            EXPECT_NEAR(slots.der[static_cast<std::size_t>(s)], numeric, 1.0e-7) << "slot " << s;
            sum[static_cast<std::size_t>(s % 3)] += slots.der[static_cast<std::size_t>(s)];
        }
        // Moving the whole molecule changes none of these coordinates, so for x, y and z
        // separately the derivatives over the atoms must cancel.
        for (double component : sum)
            EXPECT_NEAR(component, 0.0, 1.0e-12);
    }
}

TEST_F(IntcBmatrix, ValuesAgreeWithTheIndependentValueRoutines)
{
    const std::vector<double> xc = general_geometry();
    const std::vector<double> ref = {0.0};
    double stre = 0.0, bend = 0.0, tors = 0.0;
    // The flag and the empty last argument ask these routines for the value alone.
    zam::icstre(10, 1, 2, xc, stre, false, {});
    zam::icbend(10, 1, 2, 3, xc, bend, false, {});
    zam::ictors(10, 1, 2, 3, 4, xc, tors, false, {});
    EXPECT_NEAR(value_at(one_prim({zam::prim_stre, {1, 2, 0, 0}}), xc), stre, 1e-12);
    // The same angle in two atom orders: the primitive names the middle atom last, the routine
    // names it between the ends.
    EXPECT_NEAR(value_at(one_prim({zam::prim_bend, {1, 3, 2, 0}}), xc), bend, 1e-12);
    EXPECT_NEAR(value_at(one_prim({zam::prim_tors, {1, 2, 3, 4}}), xc), tors, 1e-9);
    // The inverse distance is the scale over the length, so the expected value uses the 1.3 that
    // value_at passes by default.
    EXPECT_NEAR(value_at(one_prim({zam::prim_invr, {1, 2, 0, 0}}), xc), 1.3 / stre, 1e-12);
    // Ends 6 and 7, middle 8 and reference 9: the primitive stores the middle atom third, while
    // the value routine takes it second.
    EXPECT_NEAR(value_at(one_prim({zam::prim_linc, {6, 7, 8, 9}}), xc), zam::ValLINC(10, 6, 8, 7, 9, xc), 1e-12);
    EXPECT_NEAR(value_at(one_prim({zam::prim_linp, {6, 7, 8, 9}}), xc), zam::ValLINP(10, 6, 8, 7, 9, xc), 1e-12);
}

TEST_F(IntcBmatrix, PlanarTorsionsAndStraightLinearBends)
{
    // Atoms in the xy plane: trans 1-2-3-4 and cis 1-2-3-5.
    const std::vector<double> xc = {-1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 2.0, 0.0, 0.0, 3.0, -1.0, 0.0, 3.0, 1.0, 0.0,
                                    -2.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    // An exactly planar trans torsion comes out as -pi rather than +pi. The two are the same
    // angle, so the test fixes which end of the range is used.
    EXPECT_DOUBLE_EQ(value_at(one_prim({zam::prim_tors, {1, 2, 3, 4}}), xc), -pi);
    EXPECT_NEAR(value_at(one_prim({zam::prim_tors, {1, 2, 3, 5}}), xc), 0.0, 1e-15);
    // A straight chain 6-2-3 with reference 1: linc 0 with finite derivatives.
    PrimList prims = one_prim({zam::prim_linc, {6, 3, 2, 1}});
    std::vector<double> torref(1);
    zam::PrimSlots slots;
    // Starting from 1 shows that the expected 0 was really written by the call.
    double value = 1.0;
    ASSERT_EQ(zam::PrimBROW(1, 10, xc, prims, torref, true, 0, 1.0, 0, slots, value), 0);
    EXPECT_NEAR(value, 0.0, 1e-15);
    // The derivative of an ordinary bend angle grows without limit as the atoms become straight.
    // The linear bend exists for this geometry, so its derivatives must stay finite here.
    for (double d : slots.der)
        EXPECT_TRUE(std::isfinite(d));
    // The perpendicular bend with its reference on the line is degenerate.
    PrimList linp = one_prim({zam::prim_linp, {6, 3, 2, 3}});
    EXPECT_EQ(zam::PrimBROW(1, 10, xc, linp, torref, true, 0, 1.0, 0, slots, value), -1);
}

TEST_F(IntcBmatrix, TorsionTrackingContinuesOnlyAcrossPi)
{
    struct Case {
        double ref, computed, expected;
    };
    // The first two pairs cross pi: from 3.0 to -3.0 is 6.0 directly, but 0.283 to the image 2 pi
    // - 3.0. The others must keep the computed value, even where the sign changes, as from 0.5 to
    // -1.1.
    const Case cases[] = {
        {3.0, -3.0, 2 * pi - 3.0},   {-3.1, 3.1, -(2 * pi - 3.1)}, {-2.0, 0.9, 0.9}, {2.5, 0.9, 0.9},
        {0.5, -1.1, -1.1},           {-0.5, 1.1, 1.1},             {0.0, -3.0, -3.0}, {2.0, 2.5, 2.5},
    };
    for (const Case& c : cases) {
        // A torsion whose computed value is c.computed: atoms 1-2-3-4 with
        // the fourth turned about the x axis (the turn's sense is fixed on
        // the first try).
        PrimList prims = one_prim({zam::prim_tors, {1, 2, 3, 4}});
        std::vector<double> torref = {c.ref};
        zam::PrimSlots slots;
        double plain = 0.0, value = 0.0;
        std::vector<double> xc;
        for (double turn : {c.computed, -c.computed}) {
            // Looking along the bond 2-3 on the x axis, atom 1 points along y and atom 4 is turned
            // from it by the chosen angle. The torsion thus has the size of turn, and trying both
            // signs finds the one wanted.
            xc = {0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.5, 0.0, 0.0, 1.5, std::cos(turn), std::sin(turn)};
            // Mode 0 ignores the reference, so this is the value before any tracking. The geometry
            // left by the loop serves the calls that follow.
            ASSERT_EQ(zam::PrimBROW(1, 4, xc, prims, torref, false, 0, 1.0, 0, slots, plain), 0);
            if (std::fabs(plain - c.computed) < 1e-12)
                break;
        }
        ASSERT_NEAR(plain, c.computed, 1e-12) << "fixture";
        // Mode 2 compares with the reference and continues the torsion across pi, but leaves the
        // reference as it was. The last print argument is raised to 4 so that the change of sign
        // is reported.
        ASSERT_EQ(zam::PrimBROW(1, 4, xc, prims, torref, false, 2, 1.0, 4, slots, value), 0);
        EXPECT_NEAR(value, c.expected, 1e-12) << c.ref << " " << c.computed;
        EXPECT_EQ(torref[0], c.ref);
        // Mode 1 stores the value as the reference.
        ASSERT_EQ(zam::PrimBROW(1, 4, xc, prims, torref, false, 1, 1.0, 0, slots, value), 0);
        // What is stored is the plain value, not the continued one, so a stored reference stays
        // within the range from -pi to pi.
        EXPECT_EQ(torref[0], plain);
    }
    // The output has been collecting over the whole loop, so it is enough that one of the cases
    // printed the message.
    EXPECT_NE(take_output().find(" Torsional sign change  primitive torsion 1"), std::string::npos);
}

TEST_F(IntcBmatrix, TorWrapReplacesOnlyByANearerImage)
{
    struct Case {
        double ref, angle, expected;
    };
    // An image 2 pi away replaces the angle when it is nearer to the reference. From 3.1, the
    // angle -3.1 lies 6.2 away and its image 0.083. From 0.0, the angle -3.0 lies 3.0 away and its
    // image 3.283, so it stays.
    const Case cases[] = {{3.1, -3.1, 2 * pi - 3.1}, {1.0, -1.0, -1.0}, {0.0, -3.0, -3.0},
                          {-3.0, 0.0, 0.0},           {-3.0, 3.0, -(2 * pi - 3.0)}, {0.5, -1.1, -1.1}};
    for (const Case& c : cases) {
        double angle = c.angle;
        // The angle is changed in place, hence the copy taken from the constant table.
        zam::TorWRAP(c.ref, angle);
        EXPECT_NEAR(angle, c.expected, 1e-15) << c.ref << " " << c.angle;
    }
}

TEST_F(IntcBmatrix, IllDefinedPrimitivesFailWithTheirMessage)
{
    struct Case {
        PrimCase prim;
        std::vector<double> xc;
        const char* message;
    };
    // Four atoms on the x axis, one unit apart. The same line breaks a bend, a torsion, an
    // out-of-plane base and a linear bend whose reference lies on it.
    const std::vector<double> line = {0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 2.0, 0.0, 0.0, 3.0, 0.0, 0.0};
    const Case cases[] = {
        {{zam::prim_bend, {1, 3, 2, 0}}, line, "Bending coordinate is virtually Linear"},
        {{zam::prim_tors, {1, 2, 3, 4}}, line, "Three or more atoms for torsion are virtually Linear"},
        {{zam::prim_outp, {4, 1, 3, 2}}, line, "Atoms in base plane for out-of-plane bend are virtually Linear"},
        {{zam::prim_invr, {1, 2, 0, 0}}, {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0, 0, 0, 0, 0, 0},
         "Inverse distance of coincident atoms"},
        {{zam::prim_linp, {1, 3, 2, 4}}, line, "Linear perpendicular bend is degenerate"},
    };
    for (const Case& c : cases) {
        PrimList prims = one_prim(c.prim);
        std::vector<double> torref(1), bprim(12, 7.0), val(1, 7.0);
        const std::vector<double> mask = {1.0};
        EXPECT_EQ(zam::MakeBPRIM(4, c.xc, prims, mask, torref, true, true, 0, 1.0, 4, bprim, val), -1);
        // Taking the output also empties it. The check for silence below depends on this, since it
        // must see the second call alone.
        const std::string out = take_output();
        EXPECT_NE(out.find("***ERROR*** B-Matrix Construction  Internal Coordinate   1"), std::string::npos) << out;
        EXPECT_NE(out.find("     " + std::string(c.message)), std::string::npos) << out;
        EXPECT_NE(out.find("Internal Coordinate   1 became Ill-Conditioned"), std::string::npos);
        // Below print level 4 nothing is said.
        EXPECT_EQ(zam::MakeBPRIM(4, c.xc, prims, mask, torref, true, true, 0, 1.0, 3, bprim, val), -1);
        EXPECT_TRUE(take_output().empty());
    }
    // An exactly straight bend stops MakeBMAT; 179.9999 degrees with 1 bohr
    // bonds still passes.
    PrimList bend = one_prim({zam::prim_bend, {1, 3, 2, 0}});
    std::vector<double> torref(1), b(9), val(1), ut = {1.0};
    const std::vector<double> mask = {1.0};
    int ierr = 0;
    // MakeBPRIM reports a bad primitive through its result, but MakeBMAT ends the program with
    // code 9, so the call has to run inside the exit check.
    EXPECT_OPT_EXIT(zam::MakeBMAT(3, std::vector<double>{0, 0, 0, 1, 0, 0, 2, 0, 0}, bend, mask, torref, true, true, 1,
                                  1.0, 4, 1, ut, b, val, ierr),
                    9, "");
    const double t = (180.0 - 0.0001) * intctest::deg;
    // With atom 2 at the origin and atom 1 at -x, placing atom 3 at (-cos t, sin t) makes the
    // angle at atom 2 exactly t. Atom 3 is then only about 1.7e-6 off the line.
    const std::vector<double> almost = {-1.0, 0.0, 0.0, 0.0, 0.0, 0.0, -std::cos(t), std::sin(t), 0.0};
    zam::MakeBMAT(3, almost, bend, mask, torref, true, true, 1, 1.0, 0, 1, ut, b, val, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_NEAR(val[0], t, 1e-9);
    // An unknown type is reported at every print level.
    PrimList odd = one_prim({8, {1, 2, 0, 0}});
    std::vector<double> bp(12);
    // Print level 0 is used on purpose: the messages for bad geometry are silent below 4, but this
    // one must still appear.
    EXPECT_EQ(zam::MakeBPRIM(4, line, odd, mask, torref, true, true, 0, 1.0, 0, bp, val), -1);
    EXPECT_NE(take_output().find("     Unknown internal coordinate type"), std::string::npos);
}

// Water-like molecule with all its primitives and an arbitrary combination.
struct Built {
    // Eight places are enough for the seven types in the table; a list that is too short would end
    // the program on append.
    PrimList prims{8};
    std::vector<double> xc = general_geometry();
};

TEST_F(IntcBmatrix, BuildersAgreeAndMaskSkipsPrimitives)
{
    Built m;
    for (const PrimCase& c : all_types)
        m.prims.append(c.code, c.atoms[0], c.atoms[1], c.atoms[2], c.atoms[3]);
    const std::int64_t np = m.prims.size(), n3 = 30, ncol = 3;
    std::vector<double> ut(static_cast<std::size_t>(np * ncol));
    // The squared index keeps the three columns from being simple multiples of each other. They
    // are neither normalised nor orthogonal, so a builder that assumed either would show it.
    for (std::size_t e = 0; e < ut.size(); ++e)
        ut[e] = std::sin(1.0 + 0.37 * static_cast<double>(e * e));
    std::vector<double> mask(static_cast<std::size_t>(np), 1.0);
    mask[2] = 0.0; // out-of-plane bend skipped
    mask[4] = 0.5; // treated as 1
    // The first value array starts at 9, so the 0 expected for the skipped primitive must have
    // been written by the builder.
    std::vector<double> torref(static_cast<std::size_t>(np)), bprim(static_cast<std::size_t>(n3 * np)),
        val(static_cast<std::size_t>(np), 9.0), val2(static_cast<std::size_t>(np)),
        b(static_cast<std::size_t>(n3 * ncol));
    ASSERT_EQ(zam::MakeBPRIM(10, m.xc, m.prims, mask, torref, true, true, 0, 1.3, 0, bprim, val), 0);
    EXPECT_EQ(val[2], 0.0);
    for (std::int64_t a = 0; a < n3; ++a)
        EXPECT_EQ(bprim[static_cast<std::size_t>(2 * n3 + a)], 0.0);
    // A value other than 0 beforehand shows that a successful build sets ierr to 0.
    int ierr = 5;
    zam::MakeBMAT(10, m.xc, m.prims, mask, torref, true, true, 0, 1.3, 0, ncol, ut, b, val2, ierr);
    EXPECT_EQ(ierr, 0);
    // Exact equality is asked for: both builders must compute the primitive values in the same way
    // and treat skipped ones alike.
    EXPECT_EQ(val, val2);
    for (std::int64_t k = 0; k < ncol; ++k)
        for (std::int64_t a = 0; a < n3; ++a) {
            double expected = 0.0;
            // Each column of B is the primitive matrix times one column of ut, which ties the
            // direct builder to the primitive one.
            for (std::int64_t i = 0; i < np; ++i)
                expected += bprim[static_cast<std::size_t>(i * n3 + a)] * ut[static_cast<std::size_t>(k * np + i)];
            EXPECT_NEAR(b[static_cast<std::size_t>(k * n3 + a)], expected, 1e-13);
        }
    // The sparse form keeps twelve places per primitive, enough for four atoms with three
    // components each. A row number of 0 marks an unused place.
    std::vector<double> bval(static_cast<std::size_t>(12 * np));
    std::vector<std::int32_t> ibcol(static_cast<std::size_t>(12 * np));
    zam::MakeBSPAR(10, m.xc, m.prims, mask, torref, true, true, 0, 1.3, 0, bval, ibcol, val2, ierr);
    for (std::int64_t i = 0; i < np; ++i)
        for (int s = 0; s < 12; ++s) {
            const std::int32_t row = ibcol[static_cast<std::size_t>(12 * i + s)];
            if (row == 0) {
                EXPECT_EQ(bval[static_cast<std::size_t>(12 * i + s)], 0.0);
                continue;
            }
            // Row numbers count from 1, so 1 is taken off to find the same element in the dense
            // column of primitive i.
            EXPECT_EQ(bval[static_cast<std::size_t>(12 * i + s)], bprim[static_cast<std::size_t>(i * n3 + row - 1)]);
        }
    // A mask of 0 everywhere computes nothing and leaves ierr as it was.
    std::fill(mask.begin(), mask.end(), 0.0);
    // Callers must set ierr themselves before the call if the mask may be empty, because no value
    // is written to it then.
    ierr = 7;
    zam::MakeBMAT(10, m.xc, m.prims, mask, torref, true, true, 0, 1.3, 0, ncol, ut, b, val2, ierr);
    EXPECT_EQ(ierr, 7);

    // Inverse: B^t BInv = I.
    std::vector<double> ginv(static_cast<std::size_t>(ncol * ncol)), binv(b.size());
    // The mask is still all zeros from the check above, so it is restored and B rebuilt with the
    // full set, which brings the out-of-plane bend back in.
    std::fill(mask.begin(), mask.end(), 1.0);
    zam::MakeBMAT(10, m.xc, m.prims, mask, torref, true, true, 0, 1.3, 0, ncol, ut, b, val2, ierr);
    ASSERT_EQ(zam::InvBMAT(10, ncol, 0, b, ginv, binv), 0);
    // The product is taken in this order because B has 30 rows and 3 columns: it gives a 3 by 3
    // identity, while the reverse product would be only a projection.
    for (std::int64_t i = 0; i < ncol; ++i)
        for (std::int64_t j = 0; j < ncol; ++j) {
            double s = 0.0;
            for (std::int64_t a = 0; a < n3; ++a)
                s += b[static_cast<std::size_t>(i * n3 + a)] * binv[static_cast<std::size_t>(j * n3 + a)];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
        }
}

// The blocked products of InvBMAT sum every element in the order of the
// plain loops, so the optimizer's steps keep their bits: B^t B and
// B (B^t B)^-1 against those loops, for shapes whose sizes leave every kind
// of remainder block.
TEST(InvBmatBlocks, GiveTheBitsOfThePlainLoops)
{
    // The matrices run from 6 by 1 to 33 by 27. No shape has more columns than rows, since B^t B
    // would then be singular and could not be inverted.
    for (const auto& [natoms, ncol] : {std::pair<std::int64_t, std::int64_t>{2, 1}, {3, 3}, {4, 6}, {5, 7},
                                       {7, 13}, {11, 27}}) {
        SCOPED_TRACE(testing::Message() << natoms << " atoms, " << ncol << " columns");
        const std::int64_t n3 = 3 * natoms;
        // The seed follows from the shape, so each case gets its own numbers and a failure can be
        // repeated.
        std::mt19937_64 engine(std::uint64_t(natoms * 31 + ncol));
        std::uniform_real_distribution<double> uniform(-1.0, 1.0);
        std::vector<double> b(static_cast<std::size_t>(n3 * ncol));
        for (double& x : b)
            x = uniform(engine);
        std::vector<double> ginv(static_cast<std::size_t>(ncol * ncol)), binv(b.size());
        ASSERT_EQ(zam::InvBMAT(natoms, ncol, 0, b, ginv, binv), 0);

        const auto at = [](std::int64_t i) { return static_cast<std::size_t>(i); };
        std::vector<double> g(at(ncol * ncol));
        for (std::int64_t i = 0; i < ncol; ++i)
            for (std::int64_t j = 0; j <= i; ++j) {
                // The sum runs over the rows in rising order. Floating-point addition gives other
                // last bits in another order, and the comparisons below allow no tolerance.
                double sum = 0.0;
                for (std::int64_t a = 0; a < n3; ++a)
                    sum += b[at(i * n3 + a)] * b[at(j * n3 + a)];
                g[at(i * ncol + j)] = g[at(j * ncol + i)] = sum;
            }
        std::vector<double> ref_ginv(g.size());
        // A single column needs no LU step; the inverse is the reciprocal of its squared length.
        if (ncol == 1) {
            ref_ginv[0] = 1.0 / g[0];
        } else {
            std::vector<double> vv(at(ncol));
            std::vector<std::int64_t> indx(at(ncol));
            ASSERT_FALSE(zam::luinvert(g, ncol, vv, indx, ref_ginv));
        }
        for (std::size_t e = 0; e < ginv.size(); ++e)
            ASSERT_EQ(ginv[e], ref_ginv[e]) << e;
        for (std::int64_t k = 0; k < ncol; ++k)
            for (std::int64_t a = 0; a < n3; ++a) {
                double sum = 0.0;
                // Uses the inverse from the call, already shown equal to the reference, so a
                // failure here points to the final product.
                for (std::int64_t j = 0; j < ncol; ++j)
                    sum += b[at(j * n3 + a)] * ginv[at(k * ncol + j)];
                ASSERT_EQ(binv[at(k * n3 + a)], sum) << a << "," << k;
            }
    }
}

TEST_F(IntcBmatrix, InverseOfOneColumnAndOfOrthonormalColumns)
{
    std::vector<double> b = {0.0, 0.003, 0.0, 0.0, 0.0, 0.0}, ginv(1), binv(6);
    EXPECT_EQ(zam::InvBMAT(2, 1, 0, b, ginv, binv), -1); // G = 9e-6 < 1e-5
    b[1] = 0.0032;                                       // G = 1.024e-5
    EXPECT_EQ(zam::InvBMAT(2, 1, 0, b, ginv, binv), 0);
    // For one column the inverse is b / G = 0.0032 / 1.024e-5 = 312.5, which is 1 / 0.0032.
    EXPECT_NEAR(binv[1], 1.0 / 0.0032, 1e-9);
    const double r = std::sqrt(0.5);
    // Two unit columns at right angles make B^t B the identity, so the inverse matrix must be B
    // itself.
    const std::vector<double> ortho = {r, r, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    std::vector<double> g2(4), binv2(12);
    ASSERT_EQ(zam::InvBMAT(2, 2, 0, ortho, g2, binv2), 0);
    for (std::size_t e = 0; e < 12; ++e)
        EXPECT_NEAR(binv2[e], ortho[e], 1e-15);
    // The second column is twice the first, so B^t B is {1, 2, 2, 4} with determinant 0, and the
    // call must report failure.
    const std::vector<double> twice = {1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0};
    EXPECT_EQ(zam::InvBMAT(2, 2, 0, twice, g2, binv2), -1);
}

TEST_F(IntcBmatrix, SymmetrisedColumnsAverageOverTheOperations)
{
    // Two atoms exchanged by a C2 about z.
    const std::vector<double> trans = {1, 0, 0, 0, 1, 0, 0, 0, 1, -1, 0, 0, 0, -1, 0, 0, 0, 1};
    // One row of atom images per operation: the identity keeps 1 and 2, the turn exchanges them.
    const std::vector<std::int32_t> neq = {1, 2, 2, 1};
    std::vector<double> b = {1.0, 2.0, 3.0, 0.0, 0.0, 0.0};
    const std::vector<double> before = b;
    // With one operation, the identity, there is nothing to average and the column must come back
    // bit for bit.
    zam::SymBMAT(2, 1, 1, trans, neq, b);
    EXPECT_EQ(b, before);
    zam::SymBMAT(2, 1, 2, trans, neq, b);
    // The turn carries (1, 2, 3) on atom 1 to (-1, -2, 3) on atom 2, and half of each remains.
    // Halves are exact in binary, so no tolerance is needed.
    EXPECT_EQ(b, (std::vector<double>{0.5, 1.0, 1.5, -0.5, -1.0, 1.5}));
}

TEST_F(IntcBmatrix, ColumnCheckDropsDependentAndZeroColumns)
{
    const std::vector<double> bin = {1, 2, 0, 2, 4, 0, 0, 1, 1}; // c1, 2 c1, c3
    std::vector<double> bout(9), ut = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The count goes in and comes out: it gives the columns present and returns how many were
    // kept.
    std::int64_t ncol = 3;
    EXPECT_EQ(zam::BCHECK(3, 3, 2, ncol, 1e-8, ut, bin, bout), 0);
    EXPECT_EQ(ncol, 2);
    // The kept third coordinate moves down into the place of the dropped one. Its combination is
    // unchanged; the orthogonalisation touches bout and not ut.
    EXPECT_EQ(std::vector<double>(ut.begin() + 3, ut.begin() + 6), (std::vector<double>{0, 0, 1}));
    // The first column is kept as given, with length squared 5, so the columns of bout are not
    // normalised.
    EXPECT_EQ(std::vector<double>(bout.begin(), bout.begin() + 3), (std::vector<double>{1, 2, 0}));
    // Column 2 is orthogonal to column 1 afterwards.
    EXPECT_NEAR(bout[3] * 1 + bout[4] * 2, 0.0, 1e-14);
    EXPECT_NE(take_output().find(" Eliminated    1 Coordinates due to Linear Dependency"), std::string::npos);
    const std::vector<double> zero_first = {0, 0, 0, 1, 0, 0};
    std::vector<double> out2(6), ut2 = {1, 0, 0, 1};
    // The count was lowered to 2 by the first call and is set again for this separate problem,
    // which has two columns.
    ncol = 2;
    EXPECT_EQ(zam::BCHECK(3, 2, 6, ncol, 1e-8, ut2, zero_first, out2), 0);
    EXPECT_EQ(ncol, 1);
    // The zero column came first, so the second coordinate, (0, 1), now fills its place and the
    // leading element is 0.
    EXPECT_EQ(ut2[0], 0.0);
    EXPECT_NE(take_output().find("probably due to Symmetry - Coordinate Rejected"), std::string::npos);
}

TEST_F(IntcBmatrix, PrimitiveListRefusesToGrowPastItsCapacity)
{
    PrimList prims(2);
    prims.append(zam::prim_stre, 1, 2);
    // The list is exactly full at this point. A third entry ends the program with code 1 instead
    // of enlarging the list.
    prims.append(zam::prim_stre, 2, 3);
    EXPECT_OPT_EXIT(prims.append(zam::prim_stre, 3, 4), 1, "Primitive list is full - capacity");
}

} // namespace

namespace {

TEST_F(IntcBmatrix, CheckedCoordinateBMatrixDropsWhatSymmetryRemoves)
{
    // Water in the yz plane, C2 about z exchanging the hydrogens; the
    // coordinates are the symmetric and antisymmetric stretch combinations
    // and the bend. Symmetrising removes the antisymmetric column.
    const intctest::Molecule w = intctest::water();
    PrimList prims(3);
    prims.append(zam::prim_stre, 2, 1);
    prims.append(zam::prim_stre, 3, 1);
    prims.append(zam::prim_bend, 2, 3, 1);
    const double s = std::sqrt(0.5);
    // The antisymmetric stretch comes first so that its removal makes the others move up. The mask
    // starts at zero because the call is expected to fill it, and b has room for two 9 by 3
    // matrices, 54 numbers.
    std::vector<double> ut = {s, -s, 0, s, s, 0, 0, 0, 1}, mask(3, 0.0), torref(3), val(3), b(2 * 9 * 3);
    const std::vector<double> trans = {1, 0, 0, 0, 1, 0, 0, 0, 1, -1, 0, 0, 0, -1, 0, 0, 0, 1};
    // Atom 1, shared by both stretches, stays in place under the turn, while atoms 2 and 3 change
    // places.
    const std::vector<std::int32_t> neq = {1, 2, 3, 1, 3, 2};
    std::int64_t ncol = 3;
    // Under the turn, the antisymmetric column goes over into its negative, so the average is zero
    // and the column is rejected. The symmetric stretch and the bend are unchanged by it and stay.
    EXPECT_EQ(zam::BSCHMIDT(3, w.xyz, prims, mask, torref, 6, ncol, ut, 2, trans, neq, 1e-8, val, 54, b), 0);
    EXPECT_EQ(ncol, 2);
    EXPECT_EQ(mask, std::vector<double>(3, 1.0));
    // Exact equality again: the symmetric combination is moved to the front as it stands, with no
    // rescaling.
    EXPECT_EQ((std::vector<double>(ut.begin(), ut.begin() + 3)), (std::vector<double>{s, s, 0}));
    // The values belong to the primitives, not to the combined coordinates, so the first is the
    // plain distance between atoms 2 and 1.
    EXPECT_NEAR(val[0], std::hypot(1.43, 1.11), 1e-12);
    EXPECT_NE(take_output().find("probably due to Symmetry - Coordinate Rejected"), std::string::npos);
    ncol = 3;
    // One number fewer than the two 9 by 3 matrices need. The count is put back to 3 first,
    // because with the 2 left by the earlier call the need would be smaller.
    EXPECT_OPT_EXIT(zam::BSCHMIDT(3, w.xyz, prims, mask, torref, 0, ncol, ut, 1, trans, neq, 1e-8, val, 53, b), 9,
                    "BSCHMIDT");
}

} // namespace
