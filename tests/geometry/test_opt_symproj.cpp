// Symmetrisation and projection of Cartesian Hessians, constraint vectors
// with their imposition, and the conjugate-gradient internal gradient.
#include "geometry/optimizer/convect.hpp"
#include "geometry/optimizer/primcons.hpp"
#include "geometry/optimizer/symproj.hpp"
#include "test_opt_fixture.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace {

using opttest::OptTest;

// Runs the projection routines on small matrices with known answers and compares numbers and
// report text. SymHESS and ProjHESS are tested on scrambled symmetric matrices. ConVECT turns
// constraints into vectors inside a coordinate space, and its vectors, flags and count then go to
// SCHMIDT, which settles how many constraints are held and how many coordinates stay active.
// CONJUGATE is compared with a direct elimination of the same equations. Matrices are flat and
// stored by columns, so row i of column j in an n-row matrix sits at j * n + i.
std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// A reproducible symmetric n x n matrix without structure.
std::vector<double> scrambled(std::int64_t n)
{
    std::vector<double> h(at(n * n));
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j <= i; ++j) {
            // The loop visits j <= i and the next lines copy the value across the diagonal, so
            // both halves hold identical bits. The diagonal gets 3 added to a sine and so lies
            // between 2 and 4; element (0,0) is sin(2.31) + 3, about 3.74.
            const double v = std::sin(1.7 * static_cast<double>(i + 1) + 0.61 * static_cast<double>(j * j + 1));
            h[at(j * n + i)] = v + (i == j ? 3.0 : 0.0);
            h[at(i * n + j)] = h[at(j * n + i)];
        }
    return h;
}

class OptSymHess : public OptTest {};

TEST_F(OptSymHess, GroupAverageCarriesBlocksOntoImageAtoms)
{
    // Two atoms exchanged by the mirror x -> -x.
    const std::vector<double> ops{1, 0, 0, 0, 1, 0, 0, 0, 1, -1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Images are counted from 1. The first pair is the identity (1 to 1, 2 to 2), the second the
    // mirror (1 to 2, 2 to 1). The table is symmetric, so it reads the same by atoms or by
    // operations.
    const std::vector<std::int32_t> map{1, 2, 2, 1};
    const std::vector<double> hin = scrambled(6);
    std::vector<double> hout(36);
    zam::SymHESS(2, 2, map, ops, hin, 1.0e-8, hout);
    // The diagonal of the mirror matrix. The block of atom 2 must equal R H11 R, which multiplies
    // element (a,c) by r[a] * r[c]. For a = 0, c = 1 that means hout[27] = -hout[6], while (0,0)
    // keeps its sign.
    const double r[3] = {-1.0, 1.0, 1.0};
    for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(hout[at((3 + c) * 6 + 3 + a)], r[a] * hout[at(c * 6 + a)] * r[c], 1.0e-14);
    // The average is invariant: a second pass changes nothing.
    std::vector<double> again(36);
    zam::SymHESS(2, 2, map, ops, hout, 1.0e-8, again);
    for (std::size_t k = 0; k < 36; ++k)
        EXPECT_NEAR(again[k], hout[k], 1.0e-14);
}

TEST_F(OptSymHess, CleanUpKeepsTauAndMirrorsTheLowerTriangle)
{
    // One atom and the identity alone: the average leaves every element as it is, so what the test
    // sees is the threshold and the mirroring. That is also why exact equality can be asked for
    // below.
    const std::vector<double> ops{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::vector<std::int32_t> map{1};
    std::vector<double> hin(9, 0.0);
    hin[1] = 1.0e-8;        // (2,1): exactly tau, kept
    hin[2] = 0.99e-8;       // (3,1): below, cleared
    hin[3 * 2 + 1] = 0.5;   // (2,3) upper only: replaced by (3,2)
    hin[3 * 1 + 2] = 0.25;  // (3,2)
    hin[0] = hin[4] = hin[8] = 1.0;
    std::vector<double> hout(9);
    zam::SymHESS(1, 1, map, ops, hin, 1.0e-8, hout);
    EXPECT_EQ(hout[1], 1.0e-8);
    // Element (1,2) was zero on input and is filled from (2,1), which shows that the lower
    // triangle is the source.
    EXPECT_EQ(hout[3], 1.0e-8);
    EXPECT_EQ(hout[2], 0.0);
    EXPECT_EQ(hout[6], 0.0);
    // The two halves disagree on input, 0.5 above and 0.25 below. The result takes the lower
    // value, not the mean 0.375, and the next line checks that the input matrix was left alone.
    EXPECT_EQ(hout[3 * 2 + 1], 0.25);
    EXPECT_EQ(hin[3 * 2 + 1], 0.5);
}

// Builds the six rigid motions independently of ProjHESS, so a projected Hessian can be tested by
// multiplying it with them. Their order matters to the test: entries 0-2 are the translations, 3-5
// the rotations.
class OptProjHess : public OptTest {
protected:
    // Translations and rotations about the centroid of the atoms.
    static std::vector<std::vector<double>> rigid_motions(const std::vector<double>& xyz)
    {
        const std::int64_t natoms = static_cast<std::int64_t>(xyz.size()) / 3;
        // The centroid is not mass-weighted. Moving the rotation centre merely adds a translation
        // to a rotation, so once translations are projected out too the choice does not change the
        // space removed.
        double c[3] = {0, 0, 0};
        for (std::int64_t a = 0; a < natoms; ++a)
            for (int k = 0; k < 3; ++k)
                c[k] += xyz[at(3 * a + k)] / static_cast<double>(natoms);
        std::vector<std::vector<double>> out;
        for (int k = 0; k < 3; ++k) {
            std::vector<double> t(xyz.size(), 0.0);
            for (std::int64_t a = 0; a < natoms; ++a)
                t[at(3 * a + k)] = 1.0;
            out.push_back(t);
        }
        for (int k = 0; k < 3; ++k) {
            std::vector<double> rot(xyz.size(), 0.0);
            for (std::int64_t a = 0; a < natoms; ++a) {
                const double r[3] = {xyz[at(3 * a)] - c[0], xyz[at(3 * a + 1)] - c[1], xyz[at(3 * a + 2)] - c[2]};
                // The displacement is the cross product of unit axis k with r. For k = 2 this
                // gives k1 = 0 and k2 = 1, hence (-y, x, 0). The vectors are not normalised.
                const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
                rot[at(3 * a + k1)] = -r[k2];
                rot[at(3 * a + k2)] = r[k1];
            }
            out.push_back(rot);
        }
        return out;
    }

    // Largest absolute component of h times v. Zero means that v lies in the null space of h, so a
    // step along v meets neither curvature nor coupling to other directions.
    static double largest_image(const std::vector<double>& h, const std::vector<double>& v)
    {
        const std::int64_t n = static_cast<std::int64_t>(v.size());
        double worst = 0.0;
        for (std::int64_t i = 0; i < n; ++i) {
            double sum = 0.0;
            for (std::int64_t j = 0; j < n; ++j)
                sum += h[at(j * n + i)] * v[at(j)];
            worst = std::max(worst, std::fabs(sum));
        }
        return worst;
    }
};

TEST_F(OptProjHess, ProjectedHessianHasNoCurvatureAlongRigidMotions)
{
    struct Case {
        const char* what;
        std::vector<double> xyz;
        int code;
        int removed; // rigid motions annihilated
        const char* message;
    };
    // In the linear case the atoms lie on z, so the rotation about z is a zero vector: five
    // motions are independent and the sixth check holds trivially. The case shows that the
    // projection copes with a motion of zero length.
    const std::vector<Case> cases{
        {"bent triatomic", {0.1, 0.2, 0.3, 1.9, 0.1, -0.2, -0.4, 1.7, 0.5}, 2, 6,
         "\n Translations and Rotations Projected Out of Hessian\n"},
        {"linear triatomic", {0.0, 0.0, -2.1, 0.0, 0.0, 0.0, 0.0, 0.0, 2.3}, 2, 6,
         "\n Translations and Rotations Projected Out of Hessian\n"},
        {"translations only", {0.1, 0.2, 0.3, 1.9, 0.1, -0.2, -0.4, 1.7, 0.5}, 1, 3,
         "\n Translations Projected Out of Hessian\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // ProjHESS works on a copy so that the coordinates can be compared with the originals
        // afterwards. They must come back unmoved, with 1e-14 left for round-off.
        std::vector<double> xyz = c.xyz;
        std::vector<double> h = scrambled(9);
        zam::ProjHESS(3, xyz, c.code, 2, h);
        for (std::size_t k = 0; k < 9; ++k)
            EXPECT_NEAR(xyz[k], c.xyz[k], 1.0e-14);
        const auto motions = rigid_motions(c.xyz);
        for (int k = 0; k < c.removed; ++k)
            EXPECT_LT(largest_image(h, motions[at(k)]), 1.0e-12) << k;
        if (c.code == 1) {
            // Code 1 must leave the rotations alone. The first rotation still has a clear image,
            // so a projection that removed too much would be noticed.
            EXPECT_GT(largest_image(h, motions[3]), 1.0e-3);
        }
        EXPECT_EQ(take_output(), c.message);
    }
    std::vector<double> xyz{0.1, 0.2, 0.3, 1.9, 0.1, -0.2, -0.4, 1.7, 0.5};
    std::vector<double> h = scrambled(9);
    const std::vector<double> before = h;
    // Code 0 requests no projection: the matrix keeps its values and nothing is printed, although
    // the argument before h is 2 as in the cases that do print.
    zam::ProjHESS(3, xyz, 0, 2, h);
    for (std::size_t k = 0; k < 81; ++k)
        EXPECT_NEAR(h[k], before[k], 1.0e-14);
    EXPECT_TRUE(take_output().empty());
}

class OptConVect : public OptTest {};

TEST_F(OptConVect, GroupsConstraintsEqualUpToSign)
{
    const std::int64_t np = 8;
    // An identity matrix as the space spans every primitive, so projecting a constraint returns
    // the constraint itself and the expected components can be read off directly.
    std::vector<double> unit(at(np * np), 0.0);
    for (std::int64_t i = 0; i < np; ++i)
        unit[at(i * np + i)] = 1.0;
    const double s = std::sqrt(0.5);
    struct Case {
        const char* what;
        std::vector<std::int32_t> prims;
        std::vector<std::int32_t> ncomp;
        std::vector<double> coefs;
        std::vector<std::int32_t> comp_prims;
        std::int64_t ng;
        std::vector<std::int32_t> flags;
    };
    // A primitive number of 0 marks a composite, whose terms are the next ncomp entries of coefs
    // and comp_prims; ordinary primitives take no entry there. In "opposite composites" the first
    // is p3 - p7 and the second -p3 + p7, so they share group 1 with flags 1 and -1. In the last
    // case the third constraint repeats the first and rejoins group 1, after primitive 4 has
    // opened group 2.
    const std::vector<Case> cases{
        {"single", {2}, {}, {}, {}, 1, {1}},
        {"duplicate", {2, 2}, {}, {}, {}, 1, {1, 1}},
        {"opposite composites", {0, 0}, {2, 2}, {1.0, -1.0, -1.0, 1.0}, {3, 7, 3, 7}, 1, {1, -1}},
        {"independent", {1, 0, 4}, {2}, {1.0, -1.0}, {3, 7}, 3, {1, 2, 3}},
        {"unassigned leads next", {1, 4, 1}, {}, {}, {}, 2, {1, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t nc = static_cast<std::int64_t>(c.prims.size());
        std::vector<std::int32_t> flags(at(nc));
        std::vector<double> v(at(np * nc)), w(at(np * nc));
        EXPECT_EQ(zam::ConVECT(np, np, nc, c.prims, c.ncomp, c.coefs, c.comp_prims, unit, 1.0e-7, 0, flags, v, w),
                  c.ng);
        EXPECT_EQ(flags, c.flags);
        for (std::int64_t j = 0; j < c.ng; ++j) {
            double len = 0.0;
            for (std::int64_t i = 0; i < np; ++i)
                len += w[at(j * np + i)] * w[at(j * np + i)];
            EXPECT_NEAR(len, 1.0, 1.0e-14);
        }
        if (std::string(c.what) == "opposite composites") {
            // Primitives 3 and 7 sit at indices 2 and 6. Coefficients 1 and -1 have length
            // sqrt(2), so normalising gives plus and minus 0.7071, with the sign of the group's
            // first member.
            EXPECT_NEAR(w[2], s, 1.0e-15);
            EXPECT_NEAR(w[6], -s, 1.0e-15);
        }
        if (std::string(c.what) == "independent") {
            EXPECT_NEAR(v[at(np + 2)], s, 1.0e-15);
            EXPECT_NEAR(v[at(np + 6)], -s, 1.0e-15);
        }
    }
}

TEST_F(OptConVect, AConstraintOutsideTheSpaceKeepsAZeroVector)
{
    // The optimization space spans primitives 1-4 only.
    const std::int64_t np = 6, m = 4;
    // Rows 5 and 6 of u stay zero, so the constraint on primitive 6 has an exactly zero
    // projection. It still counts as a group and keeps its column, which leaves primitive 2 in the
    // second one, at index np + 1.
    std::vector<double> u(at(np * m), 0.0);
    for (std::int64_t i = 0; i < m; ++i)
        u[at(i * np + i)] = 1.0;
    const std::vector<std::int32_t> prims{6, 2};
    std::vector<std::int32_t> flags(2);
    std::vector<double> v(12), w(12);
    EXPECT_EQ(zam::ConVECT(m, np, 2, prims, {}, {}, {}, u, 1.0e-7, 0, flags, v, w), 2);
    for (std::int64_t i = 0; i < np; ++i)
        EXPECT_EQ(w[at(i)], 0.0);
    EXPECT_EQ(w[at(np + 1)], 1.0);
}

// A coordinate that the symmetry of the geometry took out of the space (the
// torsion of a planar molecule) leaves its constraint a projection made of
// round-off. It must be dropped as a zero vector, not blown up to a unit
// vector inside the space, where it would take the place of an active
// coordinate and freeze a direction the optimization needs; and the report
// says so. A projection whose length (not its square) reaches the tolerance
// is a direction of the space: it is normalised and held.
TEST_F(OptConVect, AProjectionShorterThanTheToleranceIsDroppedAndReported)
{
    const std::int64_t np = 6, m = 4;
    const double tol = 1.0e-7;
    struct Case {
        double length; // of the constraint's projection onto the space
        bool held;
    };
    // 1e-6 and 1e-4 lie above the tolerance but their squares below it.
    for (const Case c : {Case{0.0, false}, Case{1.0e-15, false}, Case{5.0e-8, false}, Case{1.0e-6, true},
                         Case{1.0e-4, true}, Case{0.1, true}}) {
        SCOPED_TRACE(c.length);
        // Primitives 1-4, the first column tilted by the length onto
        // primitive 6, which carries the constraint.
        std::vector<double> u(at(np * m), 0.0);
        for (std::int64_t i = 0; i < m; ++i)
            u[at(i * np + i)] = 1.0;
        // The first column becomes (sqrt(1 - L^2), 0, 0, 0, 0, L) and keeps unit length.
        // Projecting primitive 6 onto the space gives L times that column, a vector of length
        // exactly L, so the loop variable directly sets the quantity compared with tol.
        u[at(0)] = std::sqrt(1.0 - c.length * c.length);
        u[at(5)] = c.length;
        const std::vector<std::int32_t> prims{6};
        std::vector<std::int32_t> flags(1);
        std::vector<double> cvec(at(np)), pvec(at(np * (1 + m)));
        std::int64_t kstb = zam::ConVECT(m, np, 1, prims, {}, {}, {}, u, tol, 1, flags, cvec, pvec);
        // A dropped constraint is still counted here; the count falls to 0 later, in SCHMIDT. The
        // rest of the loop body depends on this value, hence the assertion.
        ASSERT_EQ(kstb, 1);
        const std::string report = take_output();
        EXPECT_EQ(report.find("**WARNING** Constraint   1 has no component in the optimization space") !=
                      std::string::npos,
                  !c.held)
            << report;
        if (c.held) {
            // The projection along u's first column, normalised.
            EXPECT_NEAR(pvec[0], std::sqrt(1.0 - c.length * c.length), 1.0e-12);
            EXPECT_NEAR(pvec[5], c.length, 1.0e-12);
        } else {
            // The bound is met by a cleared vector and by an unscaled projection alike, but not by
            // one normalised to unit length. With L = 0 it demands exact zeros.
            for (std::int64_t i = 0; i < np; ++i)
                EXPECT_LE(std::fabs(pvec[at(i)]), c.length) << i;
        }
        std::int64_t nactive = 0;
        // SCHMIDT must follow ConVECT, whose vectors, flags and count it takes over and rewrites.
        // A held constraint leaves flag 0 and uses up one coordinate, so 3 of the 4 stay active; a
        // dropped one leaves flag 1 and all 4.
        EXPECT_EQ(zam::SCHMIDT(m, np, kstb, cvec, tol, 0, pvec, nactive, flags, u), 0);
        EXPECT_EQ(kstb, c.held ? 1 : 0);
        EXPECT_EQ(flags[0], c.held ? 0 : 1);
        EXPECT_EQ(nactive, c.held ? m - 1 : m);
        if (!c.held) {
            // The four coordinates still span primitives 1-4.
            for (std::int64_t i = 0; i < m; ++i) {
                // The squared entries of row i summed over the columns give the squared length of
                // primitive i inside the span; 1 means it lies wholly inside. The tilt lowers this
                // by at most L^2, or 2.5e-15 here, well within 1e-10.
                double weight = 0.0;
                for (std::int64_t k = 0; k < m; ++k)
                    weight += u[at(k * np + i)] * u[at(k * np + i)];
                EXPECT_NEAR(weight, 1.0, 1.0e-10) << i;
            }
        }
    }
}

class OptConjugate : public OptTest {
protected:
    // B (np x ncart) and its transpose, a right-hand side and the Jacobi
    // preconditioner, as the internal-gradient routine prepares them.
    std::int64_t na = 2, np = 4;
    std::vector<double> bmat, bt, rhs, pre, start;
    void SetUp() override
    {
        OptTest::SetUp();
        const std::int64_t nc = 3 * na;
        bmat.resize(at(np * nc));
        bt.resize(bmat.size());
        for (std::int64_t k = 0; k < nc; ++k)
            for (std::int64_t i = 0; i < np; ++i) {
                // A cosine of a sum of row and column terms has rank two at most, so B B^T would
                // be singular for four rows. The 1.5 added where i equals k raises the rank and
                // makes the equations solvable.
                const double value = std::cos(0.9 * static_cast<double>(i * nc + k) + 0.3) + (i == k ? 1.5 : 0.0);
                bmat[at(k * np + i)] = value;
                bt[at(i * nc + k)] = value;
            }
        rhs = {0.3, -0.2, 0.5, 0.1};
        for (std::int64_t i = 0; i < np; ++i) {
            double row = 0.0;
            for (std::int64_t k = 0; k < nc; ++k)
                row += bmat[at(k * np + i)] * bmat[at(k * np + i)];
            // row is the diagonal element of B B^T, so pre is its reciprocal and start is the
            // right-hand side scaled by it, a single Jacobi step.
            pre.push_back(1.0 / row);
            start.push_back(rhs[at(i)] / row);
        }
    }

    // x of (B B^T) x = rhs by Gaussian elimination.
    std::vector<double> dense_solution() const
    {
        const std::int64_t nc = 3 * na;
        // Each row carries its right-hand side as an extra last column, so elimination transforms
        // both together. There is no pivoting: B B^T is positive definite here, which keeps the
        // pivots positive.
        std::vector<std::vector<double>> a(at(np), std::vector<double>(at(np + 1)));
        for (std::int64_t i = 0; i < np; ++i) {
            for (std::int64_t j = 0; j < np; ++j)
                for (std::int64_t k = 0; k < nc; ++k)
                    a[at(i)][at(j)] += bmat[at(k * np + i)] * bmat[at(k * np + j)];
            a[at(i)][at(np)] = rhs[at(i)];
        }
        for (std::int64_t p = 0; p < np; ++p)
            for (std::int64_t i = p + 1; i < np; ++i) {
                const double f = a[at(i)][at(p)] / a[at(p)][at(p)];
                for (std::int64_t j = p; j <= np; ++j)
                    a[at(i)][at(j)] -= f * a[at(p)][at(j)];
            }
        std::vector<double> x(at(np));
        for (std::int64_t i = np - 1; i >= 0; --i) {
            double sum = a[at(i)][at(np)];
            for (std::int64_t j = i + 1; j < np; ++j)
                sum -= a[at(i)][at(j)] * x[at(j)];
            x[at(i)] = sum / a[at(i)][at(i)];
        }
        return x;
    }
};

TEST_F(OptConjugate, ConvergesToTheDenseSolution)
{
    std::vector<double> x = start;
    // The return value is a failure flag, so false means converged. The convergence line is
    // expected even with a last argument of 0.
    EXPECT_FALSE(zam::CONJUGATE(na, np, bt, bmat, rhs, pre, x, 5.0e-9, 999, 0));
    const std::vector<double> exact = dense_solution();
    for (std::int64_t i = 0; i < np; ++i)
        EXPECT_NEAR(x[at(i)], exact[at(i)], 5.0e-9);
    const std::string out = take_output();
    EXPECT_NE(out.find(" Gradient converged in   "), std::string::npos) << out;
    EXPECT_NE(out.find(" cycles\n"), std::string::npos);
    // An exact start (zero residual) returns at once and silently.
    std::vector<double> zero_start(at(np), 0.0);
    std::vector<double> zero_rhs(at(np), 0.0);
    EXPECT_FALSE(zam::CONJUGATE(na, np, bt, bmat, zero_rhs, pre, zero_start, 5.0e-9, 999, 3));
    EXPECT_EQ(zero_start, std::vector<double>(at(np), 0.0));
    EXPECT_TRUE(take_output().empty());
}

TEST_F(OptConjugate, CycleLimitAndZeroRowsSetTheFailureFlag)
{
    std::vector<double> x = start;
    // A tolerance of 1e-30 is out of reach, so the limit of 1 ends the iteration and sets the
    // flag. The report then holds two cycle lines, not one.
    EXPECT_TRUE(zam::CONJUGATE(na, np, bt, bmat, rhs, pre, x, 1.0e-30, 1, 3));
    const std::string out = take_output();
    EXPECT_EQ(count(out, "     Cycle: "), 2);
    EXPECT_NE(out.find("\n  ***ERROR*** Exceeded allowed number of iterative cycles in <CONJUGATE>\n"),
              std::string::npos);
    // A primitive with a zero row of B has no preconditioner: failure, x kept.
    for (std::int64_t k = 0; k < 3 * na; ++k) {
        // The third row is cleared in both B and its transpose, since the routine receives both.
        // Infinity is what SetUp's 1.0 / row would give for a row of zeros.
        bmat[at(k * np + 2)] = 0.0;
        bt[at(2 * 3 * na + k)] = 0.0;
    }
    pre[2] = std::numeric_limits<double>::infinity();
    std::vector<double> kept = start;
    EXPECT_TRUE(zam::CONJUGATE(na, np, bt, bmat, rhs, pre, kept, 5.0e-9, 999, 0));
    EXPECT_EQ(kept, start);
}

} // namespace
