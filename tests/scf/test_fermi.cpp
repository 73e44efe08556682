// Fermi smearing: the level search on the cases with a closed-form answer
// (a symmetric pair, a degenerate pair at the level, widths so small that
// the derivative underflows, no electron, every orbital full), its
// iteration limit, the smeared density against its defining sum, and the
// removal of a level shift in proportion to the occupations.
#include "scf/fermi.hpp"

#include "core/matrix_ops.hpp"
#include "scf_test_support.hpp"

#include <cmath>
#include <limits>

namespace {

using scftest::define;
using scftest::stored;
using i64 = std::int64_t;

using Fermi = scftest::ScfTest;
using FermiDeathTest = Fermi;

TEST(FermiLevel, EdgeCases)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<double> eps;
        i64 nel;
        double kT;
        double mu;              // expected level (NaN: only checked through f)
        std::vector<double> f;  // expected occupations
        double tolerance;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double kT = 0.3;
    const Case cases[] = {
        {"symmetric pair", {-1.0, 1.0}, 1, kT, 0.0,
         {1.0 / (1.0 + std::exp(-1.0 / kT)), 1.0 / (1.0 + std::exp(1.0 / kT))}, 1e-15},
        {"degenerate pair at the level", {-2.0, 0.5, 0.5, 3.0}, 2, 0.01, 0.5, {1.0, 0.5, 0.5, 0.0}, 1e-12},
        // The derivative underflows: the search must not produce NaN.
        {"tiny width", {-1.0, -0.5, 0.2, 0.9}, 2, 1e-300, nan, {1.0, 1.0, 0.0, 0.0}, 0.0},
        {"tiny width, uneven gap", {-3.0, -0.1, 0.0, 5.0}, 1, 1e-12, nan, {1.0, 0.0, 0.0, 0.0}, 0.0},
        {"no electron", {-1.0, 0.0, 1.0}, 0, kT, -inf, {0.0, 0.0, 0.0}, 0.0},
        {"every orbital full", {-1.0, 0.0}, 2, kT, inf, {1.0, 1.0}, 0.0},
    };
    for (const Case& c : cases) {
        std::vector<double> f(c.eps.size(), -1.0);
        const zam::FermiLevel level = zam::FermiLev(i64(c.eps.size()), c.nel, c.eps, c.kT, f);
        if (!std::isnan(c.mu)) {
            if (std::isinf(c.mu))
                EXPECT_EQ(level.mu, c.mu) << c.name;
            else
                EXPECT_NEAR(level.mu, c.mu, 1e-12) << c.name;
        }
        EXPECT_TRUE(!std::isnan(level.mu)) << c.name;
        EXPECT_LE(level.iterations, zam::fermi_max_good) << c.name;
        double sum = 0.0;
        for (std::size_t j = 0; j < f.size(); ++j) {
            EXPECT_NEAR(f[j], c.f[j], c.tolerance) << c.name << " orbital " << j + 1;
            sum += f[j];
        }
        EXPECT_NEAR(sum, double(c.nel), 1e-10) << c.name;
    }
}

// A wide spread of energies at a moderate width: the Newton steps leave the
// bracket early on and the search still ends at the right count.
TEST(FermiLevel, ManyOrbitalsAtSeveralWidths)
{
    std::vector<double> eps;
    for (int j = 0; j < 40; ++j)
        eps.push_back(-20.0 + 0.37 * j * j / 10.0 + (j % 3) * 1e-3);
    for (double kT : {1e-6, 1e-3, 0.05, 1.0, 30.0})
        for (i64 nel : {1, 7, 20, 39}) {
            std::vector<double> f(eps.size());
            const zam::FermiLevel level = zam::FermiLev(i64(eps.size()), nel, eps, kT, f);
            double sum = 0.0;
            for (std::size_t j = 0; j < f.size(); ++j) {
                EXPECT_NEAR(f[j], zam::fermi_occupation(eps[j], level.mu, kT), 1e-15);
                sum += f[j];
            }
            EXPECT_NEAR(sum, double(nel), 1e-10) << "kT " << kT << " nel " << nel;
        }
}

TEST_F(FermiDeathTest, SearchThatNeedsTooManyIterations)
{
    // Accepted up to the limit, fatal beyond it with nel and the count.
    zam::fermi_check(3, zam::fermi_max_good);
    EXPECT_SCF_FATAL(zam::fermi_check(3, 30), "FermiLev", "Determination of the Fermi level does not converge");
    EXPECT_EXIT(
        {
            zam::set_error_unit(0);
            zam::fermi_check(3, 30);
        },
        ::testing::ExitedWithCode(zam::fatal_exit_status), "parameters:(.|\n)*3(.|\n)*30");
    // Three degenerate orbitals hold one electron at mu = -kT ln 2; at the
    // smallest width there is no double between the levels giving 0.81 and
    // 1.5 electrons, so the search runs out of iterations.
    std::vector<double> eps{0.0, 0.0, 0.0};
    std::vector<double> f(3);
    EXPECT_EXIT(
        {
            zam::set_error_unit(0);
            zam::FermiLev(3, 1, eps, std::numeric_limits<double>::denorm_min(), f);
        },
        ::testing::ExitedWithCode(zam::fatal_exit_status),
        "Determination of the Fermi level does not converge(.|\n)*parameters:(.|\n)*1(.|\n)*100");
    // At an ordinary width the same orbitals take a third each.
    const zam::FermiLevel level = zam::FermiLev(3, 1, eps, 1e-3, f);
    EXPECT_NEAR(level.mu, -1e-3 * std::log(2.0), 1e-15);
}

TEST_F(Fermi, SmearedDensityAndShiftRemoval)
{
    // Orthonormal 3 x 3 orbitals (a rotation) and their energies.
    const double c = std::cos(0.4), s = std::sin(0.4);
    const std::vector<double> v{c, s, 0.0, -s, c, 0.0, 0.0, 0.0, 1.0};
    const std::vector<double> eps{-0.5, 0.1, 0.12};
    define("coef", "q", 3, 3, v);
    define("diag", "d", 3, 3, eps);
    zam::matdef("dens", "s", 3, 3);
    const double kT = 0.02;
    for (bool dbl : {false, true}) {
        const double mu = zam::fermidens("coef", "diag", kT, 2, dbl, "dens");
        std::vector<double> f(3);
        const zam::FermiLevel level = zam::FermiLev(3, 2, eps, kT, f);
        EXPECT_DOUBLE_EQ(mu, level.mu);
        const std::vector<double> d = stored("dens");
        std::size_t at = 0;
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i <= j; ++i) {
                double want = 0.0;
                for (int k = 0; k < 3; ++k)
                    want += f[std::size_t(k)] * v[std::size_t(3 * k + i)] * v[std::size_t(3 * k + j)];
                EXPECT_NEAR(d[at++], (dbl ? 2.0 : 1.0) * want, 1e-14);
            }
    }
    EXPECT_EQ(zam::matfind("occnum"), 0);
    EXPECT_EQ(zam::matfind("Cnmatrix"), 0);

    // No electron: a zero density and a level below every orbital, at which
    // a shift comes back nowhere; every orbital full: it comes back in full.
    EXPECT_EQ(zam::fermidens("coef", "diag", kT, 0, false, "dens"), -std::numeric_limits<double>::infinity());
    for (double x : stored("dens"))
        EXPECT_EQ(x, 0.0);
    zam::fermishift("diag", 3, 0.7, -std::numeric_limits<double>::infinity(), kT);
    EXPECT_EQ(stored("diag"), eps);
    zam::fermishift("diag", 3, 0.7, std::numeric_limits<double>::infinity(), kT);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(stored("diag")[std::size_t(k)], eps[std::size_t(k)] + 0.7, 1e-15);
    // In between, each energy takes back the shift times its occupation.
    define("ediag", "d", 3, 3, eps);
    zam::fermishift("ediag", 3, 0.5, 0.11, kT);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(stored("ediag")[std::size_t(k)],
                    eps[std::size_t(k)] + 0.5 / (1.0 + std::exp((eps[std::size_t(k)] - 0.11) / kT)), 1e-15);
}

} // namespace
