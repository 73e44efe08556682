// Symmetry of the finite-field loop: the averaging of the tensor and of its
// nuclear derivatives, and the negative-field short-cut, which may use an
// operation only when it leaves the base field alone.
#include "properties/polar/polsym.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

using namespace zam;

// C2v of a water molecule in the yz plane: E, C2z, sigma_xz, sigma_yz
// (column-major 3 x 3 each); atoms 2 and 3 swap under C2z and sigma_xz.
const std::vector<double> c2v{1, 0, 0, 0, 1, 0, 0, 0, 1,  -1, 0, 0, 0, -1, 0, 0, 0, 1,
                              1, 0, 0, 0, -1, 0, 0, 0, 1, -1, 0, 0, 0, 1, 0, 0, 0, 1};
const std::vector<std::int32_t> c2v_atoms{1, 2, 3, 1, 3, 2, 1, 3, 2, 1, 2, 3};

TEST(Polsym, AveragesOverTheGroupAndZeroesSmallElements)
{
    std::array<double, 9> acc{}, scratch{};
    // One operation: only the threshold acts.
    std::array<double, 9> a{1.0, 5e-7, 0.2, 5e-7, 2.0, -3e-7, 0.2, -3e-7, 3.0};
    std::int32_t n = 1;
    double t = 1e-6;
    polsym(n, c2v, acc, scratch, t, a);
    EXPECT_EQ(a, (std::array<double, 9>{1.0, 0.0, 0.2, 0.0, 2.0, 0.0, 0.2, 0.0, 3.0}));
    // The group removes the elements it forbids and keeps the allowed ones.
    a = {2.7, 0.01, 0.02, 0.01, 6.8, 0.03, 0.02, 0.03, 4.9};
    n = 4;
    polsym(n, c2v, acc, scratch, t, a);
    EXPECT_EQ(a, (std::array<double, 9>{2.7, 0.0, 0.0, 0.0, 6.8, 0.0, 0.0, 0.0, 4.9}));
    // A tensor of the group's symmetry is unchanged.
    const std::array<double, 9> kept = a;
    polsym(n, c2v, acc, scratch, t, a);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(a[std::size_t(k)], kept[std::size_t(k)], 1e-15);
}

TEST(Poldsym, SymmetricDerivativesStayAndNoiseGoes)
{
    // Derivatives of a symmetric molecule, built by averaging a random
    // array once, stay as they are under a second averaging.
    const std::int64_t ns = 3, n = 4;
    std::vector<double> p(18 * ns);
    for (std::size_t k = 0; k < p.size(); ++k)
        p[k] = std::sin(1.3 * double(k) + 0.2);
    poldsym(ns, n, c2v_atoms, c2v, 1e-6, p);
    const std::vector<double> once = p;
    poldsym(ns, n, c2v_atoms, c2v, 1e-6, p);
    for (std::size_t k = 0; k < p.size(); ++k)
        EXPECT_NEAR(p[k], once[k], 1e-14) << k;
    // Oxygen (on every element) moving along x cannot change the diagonal
    // elements (x -> -x by sigma_yz): row x of atom 1, columns XX, YY, ZZ.
    const std::int64_t rows = 3 * ns;
    for (const int column : {0, 2, 5})
        EXPECT_EQ(once[std::size_t(column * rows)], 0.0) << column;
}

TEST(Numpneg, TakesTheFirstDiagonalOperationThatKeepsTheBaseField)
{
    const std::int64_t ns = 3;
    std::vector<double> scratch(3 * ns);
    struct Case {
        std::int32_t direction;
        std::array<double, 3> base;
        bool derived;
        std::array<double, 3> dipole; // of the negative field
    };
    // Dipole of the positive field (0.1, 0.2, -0.3).
    const std::vector<Case> cases{
        {1, {0, 0, 0}, true, {-0.1, -0.2, -0.3}},   // C2z comes first
        {2, {0, 0, 0}, true, {-0.1, -0.2, -0.3}},   // C2z
        {3, {0, 0, 0}, false, {0.1, 0.2, -0.3}},    // nothing turns z round
        {1, {0.001, 0, 0}, false, {0.1, 0.2, -0.3}}, // every candidate turns B round
        {2, {0.001, 0, 0}, true, {0.1, -0.2, -0.3}}, // sigma_xz keeps B
        {2, {0, 0, 0.002}, true, {-0.1, -0.2, -0.3}}, // C2z keeps a field along z
        {4, {0, 0, 0}, true, {0.1, 0.2, -0.3}},     // pair: dipole untouched
    };
    for (const Case& c : cases) {
        std::array<double, 3> dipole{0.1, 0.2, -0.3};
        // Forces of atoms 1..3.
        std::vector<double> forces{0.0, 0.0, 0.5, 0.1, 0.2, 0.3, -0.1, -0.2, 0.3};
        std::int64_t counter = 1;
        numpneg(ns, 4, c.direction, c2v_atoms, c2v, true, c.base, scratch, dipole, forces, counter);
        EXPECT_EQ(counter, c.derived ? 2 : 1) << c.direction;
        for (int k = 0; k < 3; ++k)
            EXPECT_DOUBLE_EQ(dipole[std::size_t(k)], c.dipole[std::size_t(k)]) << c.direction << " " << k;
        if (c.direction == 1 && c.derived) {
            // C2z: atom 2's forces go to atom 3 turned round x and y.
            EXPECT_DOUBLE_EQ(forces[6], -0.1);
            EXPECT_DOUBLE_EQ(forces[7], -0.2);
            EXPECT_DOUBLE_EQ(forces[8], 0.3);
            EXPECT_DOUBLE_EQ(forces[2], 0.5);
        }
    }
}

TEST(FieldSubgroup, KeepsTheOperationsThatLeaveTheFieldAlone)
{
    std::vector<std::int32_t> eq(12);
    std::vector<double> ops(36);
    const std::array<double, 3> along_x{0.001, 0.0, 0.0};
    EXPECT_EQ(field_subgroup(3, 4, c2v_atoms, c2v, along_x, eq, ops), 2);
    EXPECT_EQ(ops[9 + 4], -1.0); // sigma_xz
    EXPECT_EQ(eq[3 + 1], 3);
    const std::array<double, 3> none{};
    EXPECT_EQ(field_subgroup(3, 4, c2v_atoms, c2v, none, eq, ops), 4);
}

} // namespace
