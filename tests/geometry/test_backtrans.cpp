// Back-transformation to Cartesians (inverse iteration, distance matrix,
// Z-matrix construction), the iterative internal gradient dense and sparse,
// the generalized inverse, and the Hessian transformations between
// Cartesian and delocalised internal coordinates.
#include "geometry/optimizer/backtrans.hpp"
#include "geometry/optimizer/deloc.hpp"
#include "geometry/optimizer/hesstrans.hpp"
#include "geometry/optimizer/intgrad.hpp"
#include "geometry/optimizer/makeintc.hpp"
#include "geometry/optimizer/primbmat.hpp"
#include "intc_fixture.hpp"

#include <cmath>
#include <vector>

namespace {

using intctest::Molecule;
using zam::PrimList;

// Carries a molecule together with what MakeINTC derives from it, so that a test can hand the same
// primitives, coefficients and torsion references to every transformation it calls. The
// coefficient matrix c.ut is read as nic() columns of one entry per primitive, and Cartesian
// arrays have n3() entries.
struct Coords {
    Molecule m;
    PrimList prims{600};
    zam::IntcCoords c;
    zam::ZMatSelection zsel;
    int izstat = 0;
    std::int64_t nic() const { return c.ndeg; }
    std::int64_t n3() const { return 3 * m.natoms(); }
};

// Index arithmetic in the tests stays in signed 64-bit integers and is converted here once, at the
// point of use. No range check is made, so a negative value would wrap to a huge index.
std::size_t at(std::int64_t i)
{
    return static_cast<std::size_t>(i);
}


class BackTrans : public intctest::IntcTest {
protected:
    // The molecule is stored in g before the IntcMolecule is formed, because that description is
    // built from g.m's own names and coordinates. The status is tested with EXPECT, not ASSERT,
    // since gtest's ASSERT macros cannot be used in a function that returns a value; a failed
    // set-up is therefore reported but the test goes on with g.
    Coords make(const Molecule& m, const char* group = "c1  ", std::int64_t ntrans = 1, int izstat = 0)
    {
        Coords g;
        g.m = m;
        g.izstat = izstat;
        std::vector<std::int32_t> imol{0, static_cast<std::int32_t>(m.natoms())};
        const zam::IntcMolecule mol{m.natoms(), g.m.names, g.m.xyz, 1, imol, group, m.natoms(), ntrans};
        std::vector<std::int32_t> ic(at(m.natoms() * m.natoms()));
        zam::IntcConstraints con;
        EXPECT_EQ(zam::MakeINTC(mol, con, {}, 1000000, g.prims, ic, g.c, g.zsel, g.izstat), 0);
        return g;
    }
    // Coordinate values at xc (torsions continued from torref).
    std::vector<double> values(const Coords& g, const std::vector<double>& xc, int tormode = 0)
    {
        // The torsion references are copied so that g stays unchanged and each call starts from
        // the same ones. The array b has to have room for all primitives although just pv is read
        // afterwards.
        std::vector<double> torref(g.c.torref), pv(at(g.prims.size())), b(at(g.n3() * g.prims.size())),
            q(at(g.nic()));
        EXPECT_EQ(zam::MakeBPRIM(g.m.natoms(), xc, g.prims, g.c.primmask, torref, true, false, tormode, 1.0, 0, b, pv),
                  0);
        // Each coordinate is the sum over the primitives of coefficient times primitive value, so
        // q[k] combines column k of c.ut with pv.
        zam::AtVEC(g.prims.size(), g.nic(), pv, g.c.ut, q);
        return q;
    }
    // Gives the derivatives of the nic delocalised coordinates, not of the single primitives:
    // column k, starting at k * n3, holds the Cartesian derivatives of coordinate k. Callers rely
    // on this layout when they multiply by hand.
    std::vector<double> bmatrix(const Coords& g, const std::vector<double>& xc)
    {
        std::vector<double> torref(g.c.torref), pv(at(g.prims.size())), b(at(g.n3() * g.nic()));
        int err = 0;
        zam::MakeBMAT(g.m.natoms(), xc, g.prims, g.c.primmask, torref, true, true, 0, 1.0, 0, g.nic(), g.c.ut, b, pv,
                      err);
        return b;
    }
};

// Takes atoms counted from zero, whereas the primitive lists count from one, so callers subtract 1
// from a primitive's atom. Distances do not depend on position or orientation, which makes them
// the right measure when a rebuilt geometry may be shifted or turned.
double dist(const std::vector<double>& x, std::int64_t a, std::int64_t b)
{
    double s = 0.0;
    for (int q = 0; q < 3; ++q)
        s += std::pow(x[at(3 * a + q)] - x[at(3 * b + q)], 2);
    return std::sqrt(s);
}

TEST_F(BackTrans, InverseIterationZeroStepAndAStepOnEveryCoordinate)
{
    const Coords g = make(intctest::ethane());
    const std::int64_t nic = g.nic();
    // Ethane has 8 atoms, so 3 * 8 - 6 = 18 independent internal coordinates are expected.
    ASSERT_EQ(nic, 18);
    const std::vector<double> q0 = values(g, g.m.xyz);
    // A zero step: one cycle, geometry untouched.
    {
        std::vector<double> qt(q0), dq(at(nic), 0.0), xc(g.m.xyz), torref(g.c.torref);
        double scale = 0.0;
        ASSERT_EQ(zam::GetCART(g.m.natoms(), nic, 0, qt, dq, g.prims, g.c.primmask, torref, g.c.ut, {}, 1.0, 0, scale,
                               xc, 1000000),
                  0);
        EXPECT_EQ(scale, 1.0);
        // Exact equality is intended: with nothing to correct, not even a rounding change of the
        // coordinates is accepted.
        EXPECT_EQ(xc, g.m.xyz);
        EXPECT_NE(take_output().find(" Full backtransformation converged in   1 cycles"), std::string::npos);
    }
    // 0.05 on every coordinate.
    std::vector<double> qt(q0), dq(at(nic), 0.05), xc(g.m.xyz), torref(g.c.torref);
    // GetCART receives both the target values and the step, and the two must agree: qt has to
    // equal the starting values plus dq.
    for (std::int64_t k = 0; k < nic; ++k)
        qt[at(k)] += 0.05;
    double scale = 0.0;
    ASSERT_EQ(zam::GetCART(g.m.natoms(), nic, 0, qt, dq, g.prims, g.c.primmask, torref, g.c.ut, {}, 1.0, 3, scale, xc,
                           1000000),
              0);
    EXPECT_EQ(scale, 1.0);
    // The values are computed afresh from the returned geometry, so the check does not lean on
    // GetCART's own convergence report. The last argument selects the torsion mode used after a
    // step, as opposed to the default 0 for the starting geometry.
    const std::vector<double> q = values(g, xc, 2);
    for (std::int64_t k = 0; k < nic; ++k)
        EXPECT_NEAR(q[at(k)], qt[at(k)], 5e-9) << k;
    const std::string out = take_output();
    // The coordinates are not linear in the Cartesians, so one linear step does not land on the
    // target and a second cycle has to appear in the output.
    EXPECT_NE(out.find("     Cycle:   2  Maximum deviation: "), std::string::npos) << out;
}

// Displaces the atoms, turns the displacement into an internal step, and lets GetCART find a
// geometry from the old one. The result may differ from the displaced molecule by an overall
// translation or rotation, which internal coordinates do not see, so pair distances are compared
// and not coordinates.
TEST_F(BackTrans, CartesianToInternalAndBackGivesTheSameMolecule)
{
    const Coords g = make(intctest::h2o2());
    const std::int64_t nic = g.nic(), n = g.m.natoms();
    std::vector<double> moved(g.m.xyz);
    // One entry per Cartesian component, 12 for the four atoms; the array must grow with the
    // molecule because the loop below runs over the size of moved.
    const double shift[] = {0.03, -0.02, 0.05, -0.04, 0.01, 0.02, 0.06, -0.03, 0.0, 0.02, 0.04, -0.05};
    for (std::size_t a = 0; a < moved.size(); ++a)
        moved[a] += shift[a];
    const std::vector<double> q0 = values(g, g.m.xyz), q1 = values(g, moved);
    std::vector<double> qt(q1), dq(at(nic)), xc(g.m.xyz), torref(g.c.torref);
    for (std::int64_t k = 0; k < nic; ++k)
        dq[at(k)] = q1[at(k)] - q0[at(k)];
    double scale = 0.0;
    ASSERT_EQ(zam::GetCART(n, nic, 0, qt, dq, g.prims, g.c.primmask, torref, g.c.ut, {}, 1.0, 0, scale, xc, 1000000),
              0);
    for (std::int64_t a = 0; a < n; ++a)
        for (std::int64_t b = 0; b < a; ++b)
            EXPECT_NEAR(dist(xc, a, b), dist(moved, a, b), 1e-7);
}

TEST_F(BackTrans, SingularBMatrixHalvesOnceThenFails)
{
    Coords g = make(intctest::water());
    // A fourth coordinate of zero coefficients: B^t B is singular everywhere.
    const std::int64_t np = g.prims.size();
    // The coefficients are stored column by column, so growing the array at its end adds a new
    // column and leaves the three existing ones in place. A zero column gives a zero column in B,
    // and hence a zero row and column in B^t B.
    g.c.ut.resize(at(np * 4), 0.0);
    std::vector<double> qt(4, 0.1), dq(4, 0.1), xc(g.m.xyz), torref(g.c.torref);
    double scale = 0.0;
    EXPECT_NE(zam::GetCART(3, 4, 0, qt, dq, g.prims, g.c.primmask, torref, g.c.ut, {}, 1.0, 0, scale, xc, 1000000), 0);
    // One halving takes the scale from 1 to 0.5 and each step component from 0.1 to 0.05. The
    // second failure ends the attempt, and the geometry must come back exactly as it went in.
    EXPECT_EQ(scale, 0.5);
    EXPECT_EQ(xc, g.m.xyz);
    EXPECT_EQ(dq, std::vector<double>(4, 0.05));
    EXPECT_NE(take_output().find("  ***ERROR*** Unable to Invert B-Matrix"), std::string::npos);
}

// A bend driven to or through the straight line: Newton's steps end on the
// line, where the bend has no derivative. The full step is halved once, as
// for a singular B-matrix; a half step that still asks for the line is a
// failed step for the caller (which can go on in Cartesians), never the end
// of the run.
TEST_F(BackTrans, BendDrivenThroughTheLineHalvesOnceThenFails)
{
    struct Case {
        const char* name;
        double start_degrees; // O-C-O at the start
        double target;        // the bend's target (radians)
        bool reached;         // at half the step
    };
    // In degrees, the first case goes from 170 to 180, so the half step ends at 175, still bent.
    // The second goes from 179 to 360 - 179 = 181, so the half step ends at exactly 180.
    const Case cases[] = {
        {"straight target, half step bent", 170.0, M_PI, true},
        // Half of the step is the straight line itself.
        {"target as far beyond the line as the start is before it", 179.0, 2.0 * M_PI - 179.0 * M_PI / 180.0,
         false},
    };
    for (const Case& c : cases) {
        // Atom 2 sits at the origin and the other two lie at this angle on either side of the y
        // axis, so the angle between them is twice half: 85 degrees each way gives 170.
        const double r = 2.2, half = 0.5 * c.start_degrees * M_PI / 180.0;
        std::vector<double> xc{-r * std::sin(half), r * std::cos(half), 0.0, 0.0, 0.0, 0.0,
                               r * std::sin(half), r * std::cos(half), 0.0};
        PrimList prims(3);
        prims.append(zam::prim_stre, 2, 1);
        prims.append(zam::prim_stre, 3, 2);
        // The vertex of the bend, atom 2, is passed last.
        prims.append(zam::prim_bend, 1, 3, 2);
        // With the identity as coefficient matrix the three coordinates are the primitives
        // themselves, which lets the test read the stretches at index 0 and 1 and the bend at
        // index 2.
        const std::vector<double> ut{1, 0, 0, 0, 1, 0, 0, 0, 1}, mask(3, 1.0);
        std::vector<double> torref(3), pv(3), b(27);
        ASSERT_EQ(zam::MakeBPRIM(3, xc, prims, mask, torref, true, false, 0, 1.0, 0, b, pv), 0);
        // Both stretches have their present length as target, so the whole step lies in the bend.
        std::vector<double> qt{pv[0], pv[1], c.target}, dq{0.0, 0.0, c.target - pv[2]};
        double scale = 0.0;
        const int status = zam::GetCART(3, 3, 0, qt, dq, prims, mask, torref, ut, {}, 1.0, 0, scale, xc, 1000000);
        // Holds in both cases: a failed step also reports the one halving that was tried.
        EXPECT_EQ(scale, 0.5) << c.name;
        const std::string out = take_output();
        if (c.reached) {
            EXPECT_EQ(status, 0) << c.name;
            // Recomputes the primitives at the final geometry, reusing b as work space. The lambda
            // returns a value, so the status is tested with EXPECT.
            const std::vector<double> q = [&] {
                std::vector<double> v(3);
                EXPECT_EQ(zam::MakeBPRIM(3, xc, prims, mask, torref, true, false, 0, 1.0, 0, b, v), 0);
                return v;
            }();
            // The bend ends midway between start and target, (170 + 180) / 2 = 175 degrees, and
            // not at the target in qt, because half the step was taken. The stretch must be
            // unchanged.
            EXPECT_NEAR(q[2], 0.5 * (pv[2] + M_PI), 5e-9) << c.name;
            EXPECT_NEAR(q[0], pv[0], 5e-9) << c.name;
        } else {
            EXPECT_NE(status, 0) << c.name;
            EXPECT_NE(out.find("***ERROR*** B-Matrix Construction Failed in <GetCART>"), std::string::npos)
                << c.name << "\n" << out;
        }
    }
}

// Uses all six atom pairs of a four-atom molecule as primitives, with identity coefficients, so
// each coordinate is one inverse distance and together they fix the complete distance matrix that
// the embedding needs.
TEST_F(BackTrans, DistanceMatrixEmbedsInverseDistances)
{
    const Molecule m = intctest::h2o2();
    PrimList prims(10);
    for (int a = 1; a <= 4; ++a)
        for (int b = 1; b < a; ++b)
            prims.append(zam::prim_invr, a, b);
    const std::int64_t np = prims.size();
    std::vector<double> ut(at(np * np), 0.0);
    for (std::int64_t i = 0; i < np; ++i)
        ut[at(i * np + i)] = 1.0;
    std::vector<double> mask(at(np), 1.0), torref(at(np)), pv(at(np)), b(at(12 * np));
    ASSERT_EQ(zam::MakeBPRIM(4, m.xyz, prims, mask, torref, true, false, 0, 1.0, 0, b, pv), 0);
    // Target: every distance 2 percent longer.
    std::vector<double> qt(pv), dq(at(np));
    for (std::int64_t i = 0; i < np; ++i) {
        // The primitive is the inverse of a distance, so lengthening the distance by a factor 1.02
        // divides the value by 1.02: a distance of 2.74 becomes 2.7948 and its inverse drops from
        // about 0.3650 to 0.3578.
        qt[at(i)] = pv[at(i)] / 1.02;
        dq[at(i)] = qt[at(i)] - pv[at(i)];
    }
    // Starts as zeros, so the geometry has to come from the distances and not from a starting
    // structure. Its placement in space is arbitrary, hence the comparison of distances below.
    std::vector<double> xc(12);
    double scale = 0.0;
    ASSERT_EQ(zam::GetCARTR(4, np, qt, dq, prims, mask, torref, ut, 1.0, 0, pv, scale, xc, 100000), 0);
    EXPECT_EQ(scale, 1.0);
    for (std::int64_t k = 1; k <= np; ++k)
        EXPECT_NEAR(dist(xc, prims.atom(k, 1) - 1, prims.atom(k, 2) - 1),
                    1.02 * dist(m.xyz, prims.atom(k, 1) - 1, prims.atom(k, 2) - 1), 1e-7);
    // Distances that break the triangle inequality embed nowhere.
    std::vector<double> bad{1.0, 1.0, 3.0};
    PrimList three(3);
    three.append(zam::prim_invr, 2, 1);
    three.append(zam::prim_invr, 3, 1);
    three.append(zam::prim_invr, 3, 2);
    EXPECT_EQ(zam::DMatCART(3, three, bad, xc), -1);
    // Drops the 3-2 primitive, while bad keeps its three entries, so this failure comes from the
    // incomplete list of pairs.
    three.truncate(2);
    EXPECT_EQ(zam::DMatCART(3, three, bad, xc), -1); // a pair without distance
}

TEST_F(BackTrans, ZmatrixConstructionDenseAndSparse)
{
    const Coords g = make(intctest::h2o2());
    // The construction relies on the Z-matrix selection made with the coordinates, so a negative
    // status from that step stops the test here.
    ASSERT_GE(g.izstat, 0);
    const std::int64_t nic = g.nic(), np = g.prims.size();
    const std::vector<double> q0 = values(g, g.m.xyz);
    const intctest::SparseForm form(g.c.ut, np, nic);
    const zam::SparseUT sparse = form.view();
    for (const int iregen : {0, -1}) {
        // Everything the call may change is created anew in each pass, so the second iregen value
        // does not start from results of the first. The geometry starts as zeros and must be built
        // completely.
        std::vector<double> qt(q0), dq(at(nic), 0.02), xc(at(12)), mask(at(np)), torref(g.c.torref), pv(g.c.primval);
        for (double& v : qt)
            v += 0.02;
        ASSERT_EQ(zam::GetCARTZ(4, nic, iregen, qt, dq, g.prims, mask, torref, g.c.ut, sparse, {}, 0, pv, g.zsel,
                                g.izstat, xc, 100000),
                  0);
        const std::vector<double> q = values(g, xc, 2);
        for (std::int64_t k = 0; k < nic; ++k)
            EXPECT_NEAR(q[at(k)], qt[at(k)], 5e-9) << k;
    }
    EXPECT_NE(take_output().find(" z-matrix converged in "), std::string::npos);
}

// Starts from a known internal gradient g0, forms the Cartesian gradient by the chain rule as B
// times g0, and requires the dense solver and both sparse ones to recover g0.
TEST_F(BackTrans, InternalGradientDenseAndSparse)
{
    const Coords g = make(intctest::ethane());
    const std::int64_t nic = g.nic(), n3 = g.n3(), np = g.prims.size();
    const std::vector<double> b = bmatrix(g, g.m.xyz);
    std::vector<double> g0(at(nic)), gc(at(n3), 0.0), vint2(at(nic));
    // The pattern repeats -0.013, -0.003, 0.007, 0.017, 0.027, so both signs occur and no
    // component is zero.
    for (std::int64_t k = 0; k < nic; ++k)
        g0[at(k)] = 0.01 * static_cast<double>(k % 5) - 0.013;
    for (std::int64_t k = 0; k < nic; ++k)
        for (std::int64_t a = 0; a < n3; ++a)
            gc[at(a)] += b[at(k * n3 + a)] * g0[at(k)];
    ASSERT_EQ(zam::IntGRAD(g.m.natoms(), nic, b, gc, 0, vint2), 0);
    for (std::int64_t k = 0; k < nic; ++k)
        EXPECT_NEAR(vint2[at(k)], g0[at(k)], 5e-9);

    const intctest::SparseForm form(g.c.ut, np, nic);
    const zam::SparseUT sparse = form.view();
    zam::SparseB sb;
    std::vector<double> torref(g.c.torref), pv(at(np)), v1(at(nic)), q(at(nic)), s1(at(nic)), s2(at(nic));
    // Must precede the two sparse gradient calls, which work on the sb filled here; pv is filled
    // as well and feeds the comparison of the products.
    zam::S_MakeB(g.m.natoms(), g.m.xyz, g.prims, torref, 1, 1.0, 0, nic, sparse, sb, pv);
    zam::S_AtVEC(nic, pv, sparse, v1);
    zam::AtVEC(np, nic, pv, g.c.ut, q);
    // Compared without a tolerance: the sparse product has to round exactly as the dense one, so
    // the order in which terms are summed matters in both.
    EXPECT_EQ(v1, q);
    ASSERT_EQ(zam::S_IntGRD1(g.m.natoms(), nic, gc, 0, sb, s1), 0);
    ASSERT_EQ(zam::S_IntGRD2(g.m.natoms(), nic, gc, 0, sb, s2), 0);
    for (std::int64_t k = 0; k < nic; ++k) {
        EXPECT_NEAR(s1[at(k)], g0[at(k)], 1e-7);
        EXPECT_NEAR(s2[at(k)], g0[at(k)], 1e-7);
    }
    const std::string out = take_output();
    EXPECT_NE(out.find(" gradient from first transformation is:\n    1"), std::string::npos);
    EXPECT_NE(out.find(" gradient from second transformation is:\n    1"), std::string::npos);
}

// Multiplies the inverse by the primitive B-matrix and expects the identity. That holds just as
// long as water's primitives are independent; with redundant ones the product would be a projector
// instead.
TEST_F(BackTrans, GeneralizedInverse)
{
    const Coords g = make(intctest::water());
    const std::int64_t np = g.prims.size();
    std::vector<double> ginv(at(np * 9)), mask(at(np), 1.0), torref(at(np)), pv(at(np)), bp(at(9 * np));
    ASSERT_EQ(zam::GenINV(3, g.m.xyz, g.prims, 0, ginv), 0);
    ASSERT_EQ(zam::MakeBPRIM(3, g.m.xyz, g.prims, mask, torref, false, true, 0, 1.0, 0, bp, pv), 0);
    for (std::int64_t i = 0; i < np; ++i)
        for (std::int64_t j = 0; j < np; ++j) {
            double s = 0.0;
            // The two arrays are laid out differently: ginv has np rows and one column per
            // Cartesian component, bp has 9 rows and one column per primitive.
            for (std::int64_t a = 0; a < 9; ++a)
                s += ginv[at(a * np + i)] * bp[at(j * 9 + a)];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-10);
        }
    // A linear molecule: its stretches and end-to-end distance span two
    // directions where 3N - 6 = 3 are expected.
    Molecule co2;
    co2.add("C", 0, 0, 0);
    co2.add("O", 0, 0, 2.2);
    co2.add("O", 0, 0, -2.2);
    PrimList lin(10);
    lin.append(zam::prim_stre, 1, 2);
    lin.append(zam::prim_stre, 1, 3);
    // The end-to-end distance is the sum of the two bonds, 2.2 + 2.2 = 4.4, so its derivatives are
    // a combination of theirs and this third primitive adds no new direction.
    lin.append(zam::prim_invr, 2, 3);
    std::vector<double> gl(at(3 * 9));
    EXPECT_NE(zam::GenINV(3, co2.xyz, lin, 0, gl), 0);
    EXPECT_NE(take_output().find("  ***ERROR*** G-matrix has Wrong Number of Zero Eigenvalues"), std::string::npos);
}

// Carries a chosen internal Hessian k to Cartesians and back, first by an explicit product without
// the gradient term, then through HessCART with it.
TEST_F(BackTrans, HessianTransformationsInvertEachOther)
{
    Coords g = make(intctest::h2o2());
    const std::int64_t nic = g.nic(), n3 = g.n3();
    std::vector<double> xc(g.m.xyz);
    const std::vector<double> b = bmatrix(g, xc);
    std::vector<double> ginv(at(nic * nic)), binv(at(n3 * nic));
    // HessINT needs this inverse in both calls below. It belongs to the geometry in xc, so xc must
    // not change in between.
    ASSERT_EQ(zam::InvBMAT(g.m.natoms(), nic, 0, b, ginv, binv), 0);
    std::vector<double> k(at(nic * nic)), gint(at(nic));
    for (std::int64_t i = 0; i < nic; ++i) {
        gint[at(i)] = 0.02 * static_cast<double>(i) - 0.05;
        // Writes both triangles at once, because a Hessian is symmetric. The diagonal starts at
        // 0.5, while the largest off-diagonal element is 0.03 / 2 = 0.015.
        for (std::int64_t j = 0; j <= i; ++j)
            k[at(i * nic + j)] = k[at(j * nic + i)] = i == j ? 0.5 + 0.1 * static_cast<double>(i) : 0.03 / (1.0 + i + j);
    }
    // Without the derivative term: HessINT(B K B^t) = K.
    std::vector<double> hcart(at(n3 * n3), 0.0), hint(at(nic * nic));
    for (std::int64_t a = 0; a < n3; ++a)
        for (std::int64_t c = 0; c < n3; ++c)
            for (std::int64_t i = 0; i < nic; ++i)
                for (std::int64_t j = 0; j < nic; ++j)
                    hcart[at(c * n3 + a)] += b[at(i * n3 + a)] * k[at(j * nic + i)] * b[at(j * n3 + c)];
    zam::HessINT(g.m.natoms(), 0, 0, xc, gint, hcart, g.prims, g.c.primmask, 1.0, nic, g.c.ut, binv, hint);
    for (std::size_t e = 0; e < k.size(); ++e)
        EXPECT_NEAR(hint[e], k[e], 1e-8);
    // With it: HessCART then HessINT with the same gradient returns K.
    std::vector<double> h2(at(n3 * n3));
    // The gradient term is the internal gradient contracted with the second derivatives of the
    // coordinates. It enters here and is taken out again by HessINT, so both calls need the same
    // gint and the same geometry for k to return.
    zam::HessCART(g.m.natoms(), 1, 2, xc, gint, k, g.prims, g.c.primmask, 1.0, nic, g.c.ut, h2);
    // The geometry is handed over as a modifiable vector, so the test requires it back bit for
    // bit; the following HessINT depends on it.
    EXPECT_EQ(xc, g.m.xyz);
    zam::HessINT(g.m.natoms(), 1, 0, xc, gint, h2, g.prims, g.c.primmask, 1.0, nic, g.c.ut, binv, hint);
    for (std::size_t e = 0; e < k.size(); ++e)
        EXPECT_NEAR(hint[e], k[e], 1e-6);
    const std::string out = take_output();
    EXPECT_NE(out.find(" Transforming Internal Coordinate Hessian to Cartesian Coordinates\n Hessian Transformation "
                       "Includes Derivative of B-matrix"),
              std::string::npos)
        << out;
}

} // namespace
