// Cartesian expansion of the atomic guess density's d and f blocks. The
// transformation is checked through properties it must have rather than
// against its own table: every expanded spherical component is a harmonic
// polynomial, the seven (five) of a shell are linearly independent, and a
// spherical d shell density expands to an isotropic one (Unsöld). The
// layout cases check where the blocks land and that nothing else moves.
#include "scf/guess_cartexp.hpp"

#include "core/errors.hpp"
#include "scf_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using i64 = std::int64_t;

using Square = scftest::Dense;

// The result area plus the 70-word temporary, filled with garbage that must
// not leak into the result.
std::vector<double> scratch(i64 ncf) { return std::vector<double>(std::size_t(ncf * ncf + 70), -7.0); }

// Fills the lower triangle of block (r0+1.., c0+1..) of size nr x nc.
void fill_block(Square& d, i64 r0, i64 c0, i64 nr, i64 nc, std::mt19937& gen, bool symmetric) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (i64 j = 1; j <= nc; ++j)
        for (i64 i = symmetric ? j : 1; i <= nr; ++i) {
            d(r0 + i, c0 + j) = u(gen);
            if (symmetric)
                d(c0 + j, r0 + i) = d(r0 + i, c0 + j);
        }
}

// Cartesian monomials in the order of the components.
std::vector<double> monomials(int ncart, double x, double y, double z) {
    if (ncart == 6)
        return {x * x, y * y, z * z, x * y, x * z, y * z};
    return {x * x * x, x * x * y, x * x * z, x * y * y, x * y * z, x * z * z, y * y * y, y * y * z, y * z * z, z * z * z};
}

// Coefficients (of x, y, z for cubics; of 1 for quadratics) of the Laplacian.
std::vector<double> laplacian(const std::vector<double>& c) {
    if (c.size() == 6)
        return {2.0 * (c[0] + c[1] + c[2])};
    return {6.0 * c[0] + 2.0 * c[3] + 2.0 * c[5], 2.0 * c[1] + 6.0 * c[6] + 2.0 * c[8],
            2.0 * c[2] + 2.0 * c[7] + 6.0 * c[9]};
}

// Rank by Gaussian elimination with partial pivoting (rows x cols, row-major).
int rank_of(std::vector<std::vector<double>> a) {
    int rank = 0;
    const std::size_t cols = a.empty() ? 0 : a[0].size();
    for (std::size_t c = 0; c < cols && rank < int(a.size()); ++c) {
        std::size_t piv = std::size_t(rank);
        for (std::size_t r = piv; r < a.size(); ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[piv][c]))
                piv = r;
        if (std::fabs(a[piv][c]) < 1e-10)
            continue;
        std::swap(a[piv], a[std::size_t(rank)]);
        for (std::size_t r = std::size_t(rank) + 1; r < a.size(); ++r) {
            const double f = a[r][c] / a[std::size_t(rank)][c];
            for (std::size_t k = c; k < cols; ++k)
                a[r][k] -= f * a[std::size_t(rank)][k];
        }
        ++rank;
    }
    return rank;
}

struct Kind {
    const char* name;
    int nsph;
    int ncart;
};

class CartExpansion : public testing::TestWithParam<Kind> {
protected:
    void expand(i64 ncf, std::vector<std::int32_t> counts, i64 p0, Square& d) {
        std::vector<double> r = scratch(ncf);
        if (GetParam().nsph == 5)
            zam::cartexpd(ncf, i64(counts.size()), counts, p0, 0, r, d.x);
        else
            zam::cartexpf(ncf, i64(counts.size()), counts, p0, r, d.x);
    }
};

// Shell 1 spherical, shell 2 Cartesian with the unit matrix as their
// off-diagonal block: the expanded block is the transformation itself, one
// spherical component per column. With the order reversed (1 Cartesian, 2
// spherical) the same numbers come out transposed.
TEST_P(CartExpansion, ComponentsAreIndependentHarmonicPolynomials) {
    const Kind kind = GetParam();
    const i64 ns = kind.nsph;
    const i64 nc = kind.ncart;
    const i64 ncf = ns + nc;
    Square d(ncf);
    for (i64 k = 1; k <= ns; ++k)
        d(ns + k, k) = 1.0;
    expand(ncf, {std::int32_t(ns), std::int32_t(nc)}, 0, d);

    Square e(ncf);
    for (i64 k = 1; k <= ns; ++k)
        e(ns + k, k) = 1.0;
    expand(ncf, {std::int32_t(nc), std::int32_t(ns)}, 0, e);

    std::vector<std::vector<double>> columns;
    for (i64 k = 1; k <= ns; ++k) {
        std::vector<double> c(std::size_t(nc), 0.0);
        for (i64 p = 1; p <= nc; ++p) {
            c[std::size_t(p - 1)] = d(ns + p, k);
            EXPECT_EQ(e(nc + k, p), d(ns + p, k)) << kind.name << " component " << k;
        }
        for (double v : laplacian(c))
            EXPECT_NEAR(v, 0.0, 1e-14) << kind.name << " component " << k << " is not harmonic";
        columns.push_back(c);
    }
    EXPECT_EQ(rank_of(columns), ns) << kind.name;
}

// A Cartesian-Cartesian block is T B T^T with T read off the mixed block,
// and the symmetry of a diagonal block survives.
TEST_P(CartExpansion, CartesianBlocksAreTheTwoSidedTransform) {
    const Kind kind = GetParam();
    const i64 ns = kind.nsph;
    const i64 nc = kind.ncart;
    std::mt19937 gen(17);
    const i64 ncf = 2 * ns + nc;
    // Shells: spherical (only to read T), Cartesian, Cartesian.
    Square t_src(ncf);
    for (i64 k = 1; k <= ns; ++k)
        t_src(ns + k, k) = 1.0;
    expand(ncf, {std::int32_t(ns), std::int32_t(nc), std::int32_t(ns)}, 0, t_src);
    std::vector<double> t(std::size_t(nc * ns));
    for (i64 p = 1; p <= nc; ++p)
        for (i64 k = 1; k <= ns; ++k)
            t[std::size_t((p - 1) * ns + k - 1)] = t_src(ns + p, k);

    const i64 ncf2 = 2 * nc;
    Square d(ncf2);
    fill_block(d, 0, 0, ns, ns, gen, true);
    fill_block(d, ns, 0, ns, ns, gen, false);
    fill_block(d, ns, ns, ns, ns, gen, true);
    Square in = d;
    expand(ncf2, {std::int32_t(nc), std::int32_t(nc)}, 0, d);
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b <= a; ++b)
            for (i64 p = 1; p <= nc; ++p)
                for (i64 q = 1; q <= nc; ++q) {
                    double want = 0.0;
                    for (i64 k = 1; k <= ns; ++k)
                        for (i64 l = 1; l <= ns; ++l)
                            want += t[std::size_t((p - 1) * ns + k - 1)] * in(a * ns + k, b * ns + l) *
                                    t[std::size_t((q - 1) * ns + l - 1)];
                    EXPECT_NEAR(d(a * nc + p, b * nc + q), want, 1e-13) << kind.name << " block " << a << b;
                }
    for (i64 p = 1; p <= nc; ++p)
        for (i64 q = 1; q <= nc; ++q)
            EXPECT_NEAR(d(nc + p, q + nc), d(nc + q, p + nc), 1e-13);
    // The upper off-diagonal block is not produced.
    for (i64 p = 1; p <= nc; ++p)
        for (i64 q = 1; q <= nc; ++q)
            EXPECT_EQ(d(p, nc + q), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Guess, CartExpansion,
                         testing::Values(Kind{"d", 5, 6}, Kind{"f", 7, 10}),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// A spherically averaged d shell (v/5 on the diagonal) becomes the density
// (v/5)(x^2+y^2+z^2)^2/3 in every direction, with the closed-form elements.
TEST(CartExpansionD, SphericalShellStaysIsotropic) {
    const double v = 1.7;
    Square d(6);
    for (i64 k = 1; k <= 5; ++k)
        d(k, k) = v / 5.0;
    std::vector<double> r = scratch(6);
    zam::cartexpd(6, 1, std::vector<std::int32_t>{6}, 0, 0, r, d.x);
    const double s = v / 5.0;
    for (i64 i = 1; i <= 3; ++i)
        for (i64 j = 1; j <= 3; ++j)
            EXPECT_NEAR(d(i, j), i == j ? s / 3.0 : -s / 6.0, 1e-15);
    for (i64 i = 4; i <= 6; ++i) {
        EXPECT_NEAR(d(i, i), s, 1e-15);
        for (i64 j = 1; j < i; ++j)
            EXPECT_NEAR(d(i, j), 0.0, 1e-15) << i << " " << j;
    }
    std::mt19937 gen(3);
    std::normal_distribution<double> g;
    for (int trial = 0; trial < 20; ++trial) {
        const double x = g(gen), y = g(gen), z = g(gen);
        const double r2 = x * x + y * y + z * z;
        const auto m = monomials(6, x, y, z);
        double rho = 0.0;
        for (i64 i = 1; i <= 6; ++i)
            for (i64 j = 1; j <= 6; ++j)
                rho += d(i, j) * m[std::size_t(i - 1)] * m[std::size_t(j - 1)];
        EXPECT_NEAR(rho, s * r2 * r2 / 3.0, 1e-12 * r2 * r2);
    }
}

// An earlier atom (3 functions), this atom's s and p (4), two d shells of
// which the second is Cartesian, an f shell behind, one later function.
// Leading square unchanged, d shells at p0+1..p0+11, f block moved whole,
// everything past it still zero.
TEST(CartExpansionD, BlocksLandInPlaceAndTheFBlockMoves) {
    const i64 p0 = 7;
    const i64 ncf = p0 + 5 + 6 + 7 + 1;
    std::mt19937 gen(5);
    Square d(ncf);
    fill_block(d, 0, 0, p0, p0, gen, true);
    fill_block(d, p0, p0, 10, 10, gen, true);
    fill_block(d, p0 + 10, p0 + 10, 7, 7, gen, true);
    // Couplings between the d and f blocks and between atoms are not part of
    // an atomic guess and must not be carried.
    d(p0 + 12, p0 + 2) = 99.0;
    d(p0 + 3, 2) = 99.0;
    Square in = d;
    std::vector<double> r = scratch(ncf);
    zam::cartexpd(ncf, 2, std::vector<std::int32_t>{5, 6}, p0, 1, r, d.x);

    for (i64 i = 1; i <= p0; ++i)
        for (i64 j = 1; j <= p0; ++j)
            EXPECT_EQ(d(i, j), in(i, j));
    for (i64 i = 1; i <= 5; ++i)
        for (i64 j = 1; j <= 5; ++j)
            EXPECT_EQ(d(p0 + i, p0 + j), in(p0 + i, p0 + j));
    for (i64 i = 1; i <= 7; ++i)
        for (i64 j = 1; j <= 7; ++j)
            EXPECT_EQ(d(p0 + 11 + i, p0 + 11 + j), in(p0 + 10 + i, p0 + 10 + j));
    EXPECT_EQ(d(p0 + 3, 2), 0.0);
    for (i64 i = p0 + 12; i <= p0 + 18; ++i)
        for (i64 j = p0 + 1; j <= p0 + 11; ++j)
            EXPECT_EQ(d(i, j), 0.0);
    for (i64 k = 1; k <= ncf; ++k) {
        EXPECT_EQ(d(ncf, k), 0.0);
        EXPECT_EQ(d(k, ncf), 0.0);
    }
}

// Two Cartesian d shells and one spherical f: 12 d functions, then the f
// block at p0+13..p0+19; then cartexpf on that f block when it is Cartesian.
TEST(CartExpansionDF, DThenFExpansionChains) {
    const i64 p0 = 4;
    const i64 ncf = p0 + 12 + 10;
    std::mt19937 gen(9);
    Square d(ncf);
    fill_block(d, 0, 0, p0, p0, gen, true);
    fill_block(d, p0, p0, 10, 10, gen, true);
    fill_block(d, p0 + 10, p0 + 10, 7, 7, gen, true);
    Square in = d;
    std::vector<double> r = scratch(ncf);
    zam::cartexpd(ncf, 2, std::vector<std::int32_t>{6, 6}, p0, 1, r, d.x);
    for (i64 i = 1; i <= 7; ++i)
        for (i64 j = 1; j <= 7; ++j)
            EXPECT_EQ(d(p0 + 12 + i, p0 + 12 + j), in(p0 + 10 + i, p0 + 10 + j));
    Square after_d = d;
    zam::cartexpf(ncf, 1, std::vector<std::int32_t>{10}, p0 + 12, r, d.x);
    for (i64 i = 1; i <= p0 + 12; ++i)
        for (i64 j = 1; j <= p0 + 12; ++j)
            EXPECT_EQ(d(i, j), after_d(i, j));
    for (i64 i = p0 + 13; i <= ncf; ++i)
        EXPECT_EQ(d(i, i), d(i, i)) << "NaN in the f block";
}

// An atom with Cartesian f but spherical d: only cartexpf runs, after the
// five-component d shells, which stay where they are.
TEST(CartExpansionF, SphericalDShellsPassUnchanged) {
    const i64 p0 = 1 + 10; // s, two spherical d shells
    const i64 ncf = p0 + 10;
    std::mt19937 gen(11);
    Square d(ncf);
    fill_block(d, 0, 0, p0, p0, gen, true);
    fill_block(d, p0, p0, 7, 7, gen, true);
    Square in = d;
    std::vector<double> r = scratch(ncf);
    zam::cartexpf(ncf, 1, std::vector<std::int32_t>{10}, p0, r, d.x);
    for (i64 i = 1; i <= p0; ++i)
        for (i64 j = 1; j <= p0; ++j)
            EXPECT_EQ(d(i, j), in(i, j));
    for (i64 i = p0 + 1; i <= ncf; ++i)
        for (i64 j = 1; j <= p0; ++j)
            EXPECT_EQ(d(i, j), 0.0);
}

struct BadCall {
    const char* what;
    i64 ncf;
    std::vector<std::int32_t> counts;
    i64 p0;
    i64 nf;
    i64 scratch_words;
    const char* message;
};

// Miscounted shells or a short scratch area end the run instead of writing
// past the density.
TEST(CartExpansionD, BadCallsAreFatal) {
    const std::vector<BadCall> cases = {
        {"f count in d", 12, {7}, 0, 0, 12 * 12 + 70, "wrong number of components"},
        {"block past the end", 10, {6, 5}, 0, 0, 100 + 70, "does not fit the basis"},
        {"f block past the end", 12, {6}, 0, 1, 144 + 70, "does not fit the basis"},
        {"scratch without temporary", 6, {6}, 0, 0, 36, "scratch area too small"},
        {"negative f shells", 6, {6}, 0, -1, 36 + 70, "number of f shells"},
    };
    for (const BadCall& c : cases) {
        std::vector<double> d(std::size_t(c.ncf * c.ncf), 0.0);
        std::vector<double> r(std::size_t(c.scratch_words), 0.0);
        EXPECT_EXIT(zam::cartexpd(c.ncf, i64(c.counts.size()), c.counts, c.p0, c.nf, r, d),
                    testing::ExitedWithCode(zam::fatal_exit_status), c.message)
            << c.what;
    }
    std::vector<double> d(100, 0.0);
    std::vector<double> r(170, 0.0);
    EXPECT_EXIT(zam::cartexpf(10, 1, std::vector<std::int32_t>{6}, 0, r, d),
                testing::ExitedWithCode(zam::fatal_exit_status), "wrong number of components");
}

} // namespace
