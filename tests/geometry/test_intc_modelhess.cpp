// The model Hessian of the primitive internals: default force constants
// against their closed forms, the Hessian in the delocalised coordinates and
// the completion of a partial Cartesian Hessian.
#include "geometry/makeconn.hpp"
#include "geometry/optimizer/primfc.hpp"
#include "intc_fixture.hpp"

#include <cmath>
#include <vector>

namespace {

using zam::PrimList;

class IntcModelHess : public intctest::IntcTest {};

// Two atoms on the x axis r bohr apart, plus two more for the angles.
std::vector<double> pair_at(double r) { return {0, 0, 0, r, 0, 0, -1.0, 1.5, 0.0, r + 1.0, 1.5, 0.3}; }

TEST_F(IntcModelHess, StretchConstantsFollowTheOffsetTable)
{
    struct Case {
        std::int32_t z1, z2;
        double r, offset;
    };
    const Case cases[] = {{1, 1, 1.4, -0.244}, {6, 1, 2.05, 0.352}, {6, 6, 2.9, 1.085}, {14, 1, 2.8, 0.660},
                          {14, 6, 3.5, 1.522}, {14, 14, 4.4, 2.068}, {2, 1, 2.0, 0.352}, {0, 6, 2.0, 1.085}};
    PrimList prims(1);
    prims.append(zam::prim_stre, 1, 2);
    for (const Case& c : cases) {
        const std::vector<std::int32_t> ian = {c.z1, c.z2, 1, 1};
        EXPECT_NEAR(zam::PrimFC(prims, 1, 0, ian, pair_at(c.r)), 1.734 / std::pow(c.r - c.offset, 3), 1e-14)
            << c.z1 << " " << c.z2;
    }
    // The published values.
    EXPECT_NEAR(zam::PrimFC(prims, 1, 0, std::vector<std::int32_t>{1, 1, 1, 1}, pair_at(1.4)), 0.390251, 5e-7);
    EXPECT_NEAR(zam::PrimFC(prims, 1, 0, std::vector<std::int32_t>{6, 1, 1, 1}, pair_at(2.05)), 0.354190, 5e-7);
    EXPECT_NEAR(zam::PrimFC(prims, 1, 0, std::vector<std::int32_t>{6, 6, 1, 1}, pair_at(2.9)), 0.290014, 5e-7);
    // At or inside the offset the constant stays finite and positive.
    for (double r : {1.085, 0.9, 1.2}) {
        const double k = zam::PrimFC(prims, 1, 0, std::vector<std::int32_t>{6, 6, 1, 1}, pair_at(r));
        EXPECT_TRUE(std::isfinite(k) && k > 0.0) << r;
        EXPECT_LE(k, 1.734 / std::pow(0.5, 3));
    }
}

TEST_F(IntcModelHess, AngleConstantsAndTheTorsionRule)
{
    PrimList prims(8);
    prims.append(zam::prim_bend, 1, 3, 2);
    prims.append(zam::prim_outp, 1, 2, 3, 4);
    prims.append(zam::prim_linc, 1, 2, 3, 4);
    prims.append(zam::prim_linp, 1, 2, 3, 4);
    prims.append(zam::prim_invr, 1, 2);
    prims.append(zam::prim_tors, 3, 1, 2, 4);
    const double r0 = std::sqrt(zam::RBOND(6) * zam::RBOND(6));
    EXPECT_NEAR(r0, 2.93, 1e-6);
    auto fc = [&](std::int64_t i, std::vector<std::int32_t> ian, double r = 2.9, int sw = 0) {
        return zam::PrimFC(prims, i, sw, ian, pair_at(r));
    };
    EXPECT_EQ(fc(1, {6, 6, 6, 6}), 0.250);
    EXPECT_EQ(fc(1, {6, 1, 6, 6}), 0.160);
    EXPECT_EQ(fc(1, {6, 6, 0, 6}), 0.160); // a dummy counts like hydrogen
    EXPECT_EQ(fc(2, {6, 6, 6, 6}), 0.045);
    EXPECT_EQ(fc(3, {6, 6, 6, 6}), 0.2);
    EXPECT_EQ(fc(4, {6, 6, 6, 6}), 0.2);
    EXPECT_EQ(fc(5, {6, 6, 6, 6}), 0.2);
    // Torsion about atoms 1-2 (r apart).
    EXPECT_EQ(fc(6, {6, 6, 6, 6}, r0 + 0.0075), 0.002);
    EXPECT_EQ(fc(6, {6, 6, 6, 6}, r0 + 1.0), 0.002);
    EXPECT_NEAR(fc(6, {6, 6, 6, 6}, r0 - 0.1), 0.0025 + 0.007, 1e-15);
    EXPECT_GT(fc(6, {6, 6, 6, 6}, r0 - 1e-3), 0.0025);
    EXPECT_EQ(fc(6, {6, 6, 6, 6}, r0, 3), 0.045);
    // Central atoms without a reference length.
    EXPECT_EQ(fc(6, {0, 6, 6, 6}), 0.045);
    EXPECT_EQ(fc(6, {6, 93, 6, 6}), 0.045);
}

// The stretches and the bend of the fixture water.
PrimList water_prims()
{
    PrimList prims(3);
    prims.append(zam::prim_stre, 2, 1);
    prims.append(zam::prim_stre, 3, 1);
    prims.append(zam::prim_bend, 2, 3, 1);
    return prims;
}

TEST_F(IntcModelHess, DefaultHessiansInBothSpaces)
{
    const intctest::Molecule w = intctest::water();
    const PrimList prims = water_prims();
    const std::vector<std::int32_t> ian = {8, 1, 1};
    const double s = std::sqrt(0.5);
    const std::vector<double> ut = {s, s, 0, 0, 0, 1}; // symmetric stretch, bend
    std::vector<double> f(3), hint(4), hprim(9);
    zam::DefHESI(2, 0, prims, w.xyz, ian, f, ut, hint);
    const double kstr = 1.734 / std::pow(std::hypot(1.43, 1.11) - 0.352, 3);
    EXPECT_NEAR(f[0], kstr, 1e-14);
    EXPECT_EQ(f[2], 0.160);
    EXPECT_NEAR(hint[0], kstr, 1e-14);
    EXPECT_NEAR(hint[1], 0.0, 1e-15);
    EXPECT_NEAR(hint[3], 0.160, 1e-15);
    zam::DefHESP(0, prims, w.xyz, ian, hprim);
    EXPECT_EQ(hprim[4], f[1]);
    EXPECT_EQ(hprim[1], 0.0);
}

TEST_F(IntcModelHess, PartialCartesianHessianIsCompletedByDefaultConstants)
{
    const intctest::Molecule w = intctest::water();
    const PrimList prims = water_prims();
    const std::vector<std::int32_t> ian = {8, 1, 1};
    const std::vector<double> ut = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::vector<double> given = {0.5, 0.1, 0.02, 0.1, 0.5, 0.03, 0.02, 0.03, 0.2};
    std::vector<double> hcart(81, 0.0);
    for (int i = 0; i < 9; ++i)
        hcart[static_cast<std::size_t>(10 * i)] = 0.3;
    std::vector<double> hint = given;
    zam::PartHESS(3, ian, w.xyz, prims, 3, hcart, 6, ut, hint);
    EXPECT_EQ(hint, given);
    EXPECT_TRUE(take_output().empty());
    // Atom 3's block is the unit placeholder: the stretch 3-1 and the bend
    // take their default constants, the stretch 2-1 keeps its value.
    for (int i = 6; i < 9; ++i)
        hcart[static_cast<std::size_t>(10 * i)] = 1.0;
    zam::PartHESS(3, ian, w.xyz, prims, 3, hcart, 2, ut, hint);
    const double kstr = 1.734 / std::pow(std::hypot(1.43, 1.11) - 0.352, 3);
    EXPECT_NEAR(hint[0], 0.5, 1e-15);
    EXPECT_NEAR(hint[4], kstr, 1e-14);
    EXPECT_NEAR(hint[8], 0.160, 1e-15);
    EXPECT_NEAR(hint[1], 0.0, 1e-15);
    EXPECT_NEAR(hint[5], 0.0, 1e-15);
    EXPECT_NE(take_output().find(" Partial Cartesian Hessian only - using default primitive force constants"),
              std::string::npos);
}

} // namespace
