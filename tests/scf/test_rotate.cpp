// Occupied-virtual rotation: one and two passes worked out by hand on a
// two-orbital system, the small-gap angle, the 0.1 limit, the selection of
// pairs by the factor, and the cases with nothing to rotate.
#include "scf/rotate.hpp"

#include "scf_test_support.hpp"

#include <cmath>

namespace {

using scftest::define;
using scftest::stored;

class Rotate : public scftest::ScfTest {
protected:
    // F = [[a, b], [b, c]] over orthonormal functions, V = 1, energies (a, c).
    void two_orbitals(double a, double b, double c)
    {
        define("fock", "s", 2, 2, {a, b, c});
        define("coef", "q", 2, 2, {1.0, 0.0, 0.0, 1.0});
        define("diag", "d", 2, 2, {a, c});
    }
};

// The orbitals after rotating (occ, virt) by kappa: occ' = cos occ - kappa
// virt, virt' = cos virt + kappa occ.
struct Pair {
    std::array<double, 2> occ, virt;
};
Pair rotated(const Pair& p, double kappa)
{
    const double c = std::sqrt(1.0 - kappa * kappa);
    return {{c * p.occ[0] - kappa * p.virt[0], c * p.occ[1] - kappa * p.virt[1]},
            {c * p.virt[0] + kappa * p.occ[0], c * p.virt[1] + kappa * p.occ[1]}};
}

double coupling(const Pair& p, double a, double b, double c)
{
    const double fv0 = a * p.virt[0] + b * p.virt[1];
    const double fv1 = b * p.virt[0] + c * p.virt[1];
    return p.occ[0] * fv0 + p.occ[1] * fv1;
}

void expect_orbitals(const std::vector<double>& v, const Pair& want)
{
    EXPECT_NEAR(v[0], want.occ[0], 1e-15);
    EXPECT_NEAR(v[1], want.occ[1], 1e-15);
    EXPECT_NEAR(v[2], want.virt[0], 1e-15);
    EXPECT_NEAR(v[3], want.virt[1], 1e-15);
}

TEST_F(Rotate, TwoPassesWithoutShiftOneWithShift)
{
    const double a = -1.0, b = 0.05, c = 0.5;
    const Pair start{{1.0, 0.0}, {0.0, 1.0}};

    two_orbitals(a, b, c);
    const std::int64_t table = zam::matrix_table().count;
    zam::ovrotate("fock", "coef", "diag", 1, 2, 0.0, 0.0);
    EXPECT_EQ(zam::matrix_table().count, table);
    const Pair first = rotated(start, b / (c - a));
    const Pair second = rotated(first, coupling(first, a, b, c) / (c - a));
    expect_orbitals(stored("coef"), second);
    // The second pass removes most of what the first left.
    EXPECT_LT(std::abs(coupling(second, a, b, c)), 1e-3 * b);
    // The energies are not touched.
    EXPECT_EQ(stored("diag"), (std::vector<double>{a, c}));

    zam::matfrom("coef", std::vector<double>{1.0, 0.0, 0.0, 1.0}, 4);
    zam::ovrotate("fock", "coef", "diag", 1, 2, 0.0, 0.5);
    expect_orbitals(stored("coef"), rotated(start, b / (c + 0.5 - a)));
}

TEST_F(Rotate, SmallGapsAndLargeCouplings)
{
    struct Case {
        double a, b, c, shift, kappa;
    };
    // A gap within 1e-4 takes |F(o,v)| itself as the angle; every angle is
    // limited to 0.1 with its sign.
    const Case cases[] = {
        {0.0, -0.02, -0.00195, 0.002, 0.02},
        {0.0, 0.02, -0.00195, 0.002, 0.02},
        {-1.0, 1.0, 0.5, 0.5, 0.1},
        {-1.0, -1.0, 0.5, 0.5, -0.1},
    };
    const Pair start{{1.0, 0.0}, {0.0, 1.0}};
    for (const Case& t : cases) {
        zam::matreset();
        two_orbitals(t.a, t.b, t.c);
        zam::ovrotate("fock", "coef", "diag", 1, 2, 0.0, t.shift);
        expect_orbitals(stored("coef"), rotated(start, t.kappa));
    }
}

TEST_F(Rotate, FactorSelectsThePairsNearTheLargestAngle)
{
    // One occupied, two virtual orbitals; angles 0.03/2 and 0.003/2.5.
    define("fock", "s", 3, 3, {-1.0, 0.03, 0.5, 0.003, 0.0, 1.0});
    define("coef", "q", 3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    define("diag", "d", 3, 3, {-1.0, 0.5, 1.0});
    zam::ovrotate("fock", "coef", "diag", 1, 3, 0.5, 0.5);
    const std::vector<double> v = stored("coef");
    const double k = 0.015;
    EXPECT_NEAR(v[0], std::sqrt(1.0 - k * k), 1e-15);
    EXPECT_NEAR(v[1], -k, 1e-15);
    EXPECT_EQ(v[2], 0.0);
    // The third orbital's pair stayed below half the largest angle.
    EXPECT_EQ((std::vector<double>(v.begin() + 6, v.end())), (std::vector<double>{0.0, 0.0, 1.0}));

    // Factor 0 rotates both pairs.
    zam::matfrom("coef", std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}, 9);
    zam::ovrotate("fock", "coef", "diag", 1, 3, 0.0, 0.5);
    EXPECT_NE(stored("coef")[8], 1.0);
}

TEST_F(Rotate, NothingToRotate)
{
    // A zero occupied-virtual block leaves the orbitals as they are.
    define("fock", "s", 2, 2, {-1.0, 0.0, 0.5});
    define("coef", "q", 2, 2, {1.0, 0.0, 0.0, 1.0});
    define("diag", "d", 2, 2, {-1.0, 0.5});
    zam::ovrotate("fock", "coef", "diag", 1, 2, 0.0, 0.0);
    EXPECT_EQ(stored("coef"), (std::vector<double>{1.0, 0.0, 0.0, 1.0}));

    // With all or no orbitals occupied there is no block, however F couples
    // the orbitals.
    zam::matfrom("coef", std::vector<double>{0.6, 0.8, -0.8, 0.6}, 4);
    for (std::int64_t nocc : {2, 0}) {
        zam::ovrotate("fock", "coef", "diag", nocc, 2, 0.0, 0.0);
        EXPECT_EQ(stored("coef"), (std::vector<double>{0.6, 0.8, -0.8, 0.6}));
    }
}

TEST_F(Rotate, AngleAndRotationStepsOnPlainArrays)
{
    // Two occupied, one virtual: block column (F(1,v), F(2,v)).
    std::vector<double> block{0.2, -0.003};
    const std::vector<double> eocc{-1.0, -0.5}, evirt{0.5};
    EXPECT_DOUBLE_EQ(zam::ovangles(2, 1, block, eocc, evirt, 0.0), 0.1);
    EXPECT_DOUBLE_EQ(block[0], 0.1);
    EXPECT_DOUBLE_EQ(block[1], -0.003);

    std::vector<double> occ{1.0, 0.0, 0.0, 1.0}, virt{0.0, 1.0};
    zam::ovrotpairs(2, 2, 1, occ, virt, block, 0.01);
    // Only the first pair passes the threshold.
    EXPECT_NEAR(occ[0], std::sqrt(0.99), 1e-15);
    EXPECT_NEAR(occ[1], -0.1, 1e-15);
    EXPECT_EQ(occ[2], 0.0);
    EXPECT_EQ(occ[3], 1.0);
    EXPECT_NEAR(virt[0], 0.1, 1e-15);
    EXPECT_NEAR(virt[1], std::sqrt(0.99), 1e-15);
}

} // namespace
