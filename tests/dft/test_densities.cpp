// Densities and density gradients on grid points, from basis functions
// evaluated and packed by the program's own routines on a hand-made basis.
// References: the density matrix built from orbitals, central differences of
// the density, and the plain routines for the screened ones.
#include "dft/aocomp.hpp"
#include "dft/aovalues.hpp"
#include "dft/densities.hpp"
#include "hand_basis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using dfttest::HandBasis;

// Three centres, stored as x, y, z one after the other.
const std::vector<double> atoms = {0.0, 0.0, 0.0, 1.4, 0.3, -0.2, -0.6, 1.1, 0.5};

// A packed batch: the entries n[i] to n[i+1] - 1 belong to point i. For each entry, l holds the
// function number from 1, vp its value and gp three gradient components; m holds the largest
// absolute value at each point.
struct Batch {
    std::int32_t npts = 0;
    std::vector<std::int32_t> n, l;
    std::vector<double> vp, gp, m;
};

// Gives the tests one small basis, two unrelated density matrices to act as spins, and helpers to
// evaluate the basis at chosen points. The fixed seeds make every run identical.
class Densities : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program's work memory must exist before the basis is set up; TearDown releases it,
        // so each test starts with its own.
        zam::allocmem(100000);
        // Five shells with one to three exponents each; the second has two sets of coefficients
        // over the same two exponents, so the evaluation meets different kinds of contraction.
        basis = dfttest::hand_basis({{1, 1, {5.0, 1.2, 0.3}, {{0.3, 0.5, 0.4}}},
                                     {3, 2, {2.0, 0.5}, {{0.4, 0.6}, {0.5, 0.5}}},
                                     {2, 1, {1.1, 0.35}, {{0.6, 0.5}}},
                                     {4, 3, {0.9}, {{1.0}}},
                                     {1, 3, {0.8, 0.2}, {{0.5, 0.6}}}});
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        nocc = 3;
        c.resize(std::size_t(nocc) * std::size_t(basis.ncf));
        for (double& x : c)
            x = u(rng);
        // D = C^T C, and a second spin matrix from other orbitals.
        da = density_of(c);
        std::vector<double> c2(c.size());
        for (double& x : c2)
            x = u(rng);
        db = density_of(c2);
        // The maxima run over both matrices, because the same array is used for the closed-shell
        // and the open-shell screening. A bound from da alone could drop terms that matter in db.
        dmax.assign(std::size_t(basis.ncf), 0.0);
        for (const auto* d : {&da, &db})
            for (std::int32_t i = 1; i <= basis.ncf; ++i)
                for (std::int32_t j = 1; j <= basis.ncf; ++j)
                    dmax[std::size_t(i - 1)] = std::max(dmax[std::size_t(i - 1)], std::abs(element(*d, i, j)));
    }
    void TearDown() override { zam::freework(); }

    std::vector<double> density_of(const std::vector<double>& orbitals) const
    {
        // Appending row by row with nu <= mu gives the packed lower triangle. Orbital k of
        // function mu is at mu * nocc + k. There is no occupation factor of 2, so the density is
        // the plain sum of squared orbitals, as rhomo computes it.
        std::vector<double> d;
        for (std::int32_t mu = 0; mu < basis.ncf; ++mu)
            for (std::int32_t nu = 0; nu <= mu; ++nu) {
                double sum = 0.0;
                for (std::int32_t k = 0; k < nocc; ++k)
                    sum += orbitals[std::size_t(mu * nocc + k)] * orbitals[std::size_t(nu * nocc + k)];
                d.push_back(sum);
            }
        return d;
    }
    // Reads the full symmetric matrix from the packed triangle, with indices from 1 in either
    // order. For (2,3) the indices are exchanged and the position is 3 * 2 / 2 + 2 - 1 = 4.
    static double element(const std::vector<double>& d, std::int32_t i, std::int32_t j)
    {
        if (i < j)
            std::swap(i, j);
        return d[std::size_t(i) * (i - 1) / 2 + std::size_t(j) - 1];
    }

    // Values and gradients of the basis at the points, packed.
    Batch batch(const std::vector<double>& points, double threshold = 1e-15) const
    {
        Batch b;
        b.npts = std::int32_t(points.size() / 3);
        const std::size_t n = std::size_t(b.npts) * std::size_t(basis.ncf);
        b.vp.assign(n, 0.0);
        b.gp.assign(3 * n, 0.0);
        zam::AOGrad(b.npts, basis.ncs, basis.ncf, points, atoms, basis.factors, basis.basdat, basis.inx, 60.0,
                    basis.amin, b.vp, b.gp);
        // One more entry than points, so that the last point has an end offset as well.
        b.n.resize(std::size_t(b.npts) + 1);
        b.l.resize(n);
        b.m.resize(std::size_t(b.npts));
        // Packs in place: vp and gp are input and output at once. Afterwards just the first
        // n[npts] entries have meaning; what lies behind them in the full-length arrays is left
        // over.
        zam::aocompg(b.npts, basis.ncf, threshold, b.vp, b.gp, b.n, b.l, b.vp, b.gp, b.m);
        return b;
    }

    // The density at a single point through the same evaluation and packing, for the difference
    // quotients.
    double rho_at(const std::vector<double>& d, const std::vector<double>& point) const
    {
        const Batch b = batch(point);
        std::vector<double> rho(1);
        zam::densc(1, basis.ncf, b.n, d, b.vp, b.l, rho);
        return rho[0];
    }

    HandBasis basis;
    std::int32_t nocc = 0;
    std::vector<double> c, da, db, dmax;
};

// Gives 25 random points near the atoms and a far one at the end, 26 in all; the tests rely on the
// empty point being the last.
std::vector<double> some_points()
{
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-1.5, 2.0);
    std::vector<double> p;
    for (int k = 0; k < 3 * 25; ++k)
        p.push_back(u(rng));
    p.insert(p.end(), {40.0, 40.0, 40.0}); // no significant function
    return p;
}

TEST_F(Densities, DensityMatrixAndOrbitalsGiveTheSameDensity)
{
    // The orbital results start at -1, so a point without functions passes only if rhomo really
    // writes a zero there.
    const std::vector<double> points = some_points();
    const Batch b = batch(points);
    std::vector<double> rho(std::size_t(b.npts)), rho_mo(std::size_t(b.npts), -1.0),
        psi(std::size_t(b.npts * nocc), -1.0);
    zam::densc(b.npts, basis.ncf, b.n, da, b.vp, b.l, rho);
    zam::rhomo(b.npts, basis.ncf, b.n, nocc, c, b.vp, b.l, psi, rho_mo);
    for (std::int32_t i = 0; i < b.npts; ++i)
        EXPECT_NEAR(rho[std::size_t(i)], rho_mo[std::size_t(i)], 1e-14 * (1.0 + rho[std::size_t(i)]));
    // Equal offsets mean that the last point has no entries. Both routines must still give it a
    // density of exactly zero.
    EXPECT_EQ(b.n[std::size_t(b.npts)], b.n[std::size_t(b.npts - 1)]);
    EXPECT_EQ(rho.back(), 0.0);
    EXPECT_EQ(rho_mo.back(), 0.0);
}

TEST_F(Densities, ClosedGradientIsHalfAndOpenGradientTheWholeGradientOfTheDensity)
{
    const std::vector<double> points = some_points();
    const Batch b = batch(points);
    const std::size_t np = std::size_t(b.npts);
    std::vector<double> rho(np), ra(np), rb(np), total(np), g(3 * np), ga(3 * np), gb(3 * np), gmo(3 * np, 0.0);
    zam::densc(b.npts, basis.ncf, b.n, da, b.vp, b.l, rho);
    // A threshold of 1e-300 lets the gradient be computed wherever the density isn't practically
    // zero, so that screening plays no part in the comparison.
    zam::graddenc(b.npts, basis.ncf, 1e-300, b.n, da, b.vp, b.gp, b.l, rho, g);
    zam::densu(b.npts, basis.ncf, b.n, da, db, b.vp, b.l, ra, rb);
    // graddenu compares one density per point with its threshold, so it is given the sum of both
    // spins.
    for (std::size_t i = 0; i < np; ++i)
        total[i] = ra[i] + rb[i];
    zam::graddenu(b.npts, basis.ncf, 1e-300, b.n, da, db, b.vp, b.gp, b.l, total, ga, gb);
    std::vector<double> psi(np * std::size_t(nocc)), rho_mo(np), work(3 * std::size_t(nocc));
    zam::rhomo(b.npts, basis.ncf, b.n, nocc, c, b.vp, b.l, psi, rho_mo);
    zam::gradrhomo(b.npts, basis.ncf, 1e-300, b.n, nocc, c, b.gp, b.l, rho_mo, psi, work, gmo);
    // Exact equality: the alpha part of the open-shell routine must give the closed-shell result
    // bit for bit for the same matrix.
    EXPECT_EQ(ra, rho);
    // Leaves out the far point, which is checked separately below.
    for (std::size_t i = 0; i + 1 < np; ++i)
        for (int a = 0; a < 3; ++a) {
            const double h = 1e-4;
            std::vector<double> plus(points.begin() + std::ptrdiff_t(3 * i), points.begin() + std::ptrdiff_t(3 * i + 3));
            std::vector<double> minus = plus;
            plus[std::size_t(a)] += h, minus[std::size_t(a)] -= h;
            const double da_num = (rho_at(da, plus) - rho_at(da, minus)) / (2.0 * h);
            const double db_num = (rho_at(db, plus) - rho_at(db, minus)) / (2.0 * h);
            const double tol = 1e-7 * (1.0 + std::abs(da_num) + std::abs(db_num));
            // The closed-shell routine leaves out the factor 2 of the product rule, hence the
            // doubling here; the open-shell and orbital routines include it.
            EXPECT_NEAR(2.0 * g[3 * i + std::size_t(a)], da_num, tol);
            EXPECT_NEAR(ga[3 * i + std::size_t(a)], da_num, tol);
            EXPECT_NEAR(gb[3 * i + std::size_t(a)], db_num, tol);
            EXPECT_NEAR(gmo[3 * i + std::size_t(a)], da_num, tol);
        }
    for (int a = 0; a < 3; ++a)
        EXPECT_EQ(g[3 * (np - 1) + std::size_t(a)], 0.0);
}

TEST_F(Densities, ScreenedRoutinesEqualThePlainOnesAtANegligibleThreshold)
{
    const Batch b = batch(some_points());
    const std::size_t np = std::size_t(b.npts);
    std::vector<double> rho(np), rs(np), ra(np), rb(np), rsa(np), rsb(np), total(np);
    std::vector<double> g(3 * np), gs(3 * np), ga(3 * np), gb(3 * np), gsa(3 * np), gsb(3 * np);
    zam::densc(b.npts, basis.ncf, b.n, da, b.vp, b.l, rho);
    zam::densscrc(b.npts, basis.ncf, 1e-300, b.n, da, dmax, b.vp, b.l, b.m, rs);
    zam::graddenc(b.npts, basis.ncf, 1e-300, b.n, da, b.vp, b.gp, b.l, rho, g);
    zam::gradscrc(b.npts, basis.ncf, 1e-300, b.n, da, dmax, b.vp, b.gp, b.l, b.m, rs, gs);
    zam::densu(b.npts, basis.ncf, b.n, da, db, b.vp, b.l, ra, rb);
    zam::densscru(b.npts, basis.ncf, 1e-300, b.n, da, db, dmax, b.vp, b.l, b.m, rsa, rsb);
    for (std::size_t i = 0; i < np; ++i)
        total[i] = ra[i] + rb[i];
    zam::graddenu(b.npts, basis.ncf, 1e-300, b.n, da, db, b.vp, b.gp, b.l, total, ga, gb);
    zam::gradscru(b.npts, basis.ncf, 1e-300, b.n, da, db, dmax, b.vp, b.gp, b.l, b.m, total, gsa, gsb);
    // Exact comparisons: with a negligible threshold the screened routines must keep every term
    // and give the plain routines' results to the last bit.
    EXPECT_EQ(rs, rho);
    EXPECT_EQ(gs, g);
    EXPECT_EQ(rsa, ra);
    EXPECT_EQ(rsb, rb);
    EXPECT_EQ(gsa, ga);
    EXPECT_EQ(gsb, gb);
    // A real threshold drops small terms only.
    zam::densscrc(b.npts, basis.ncf, 1e-6, b.n, da, dmax, b.vp, b.l, b.m, rs);
    // The tolerance has an absolute part of 1e-7, so points with a tiny density are not held to a
    // relative error alone.
    for (std::size_t i = 0; i < np; ++i)
        EXPECT_NEAR(rs[i], rho[i], 1e-4 * (1e-3 + std::abs(rho[i])));
}

// Two functions at one point; the first fails the screening test.
TEST(DensityScreening, CrossTermEntersThroughTheLaterPassingFunction)
{
    // Both entries belong to the one point, and 0.8 is the larger value there. Function 1 is
    // tested first and fails, so its small value can enter only through the row of function 2.
    const std::vector<std::int32_t> n = {0, 2}, l = {1, 2};
    const std::vector<double> vp = {1e-5, 0.8}, m = {0.8};
    const std::vector<double> d = {0.7, 0.3, 1.1}; // D11, D21, D22
    const std::vector<double> dmax = {0.7, 1.1};
    std::vector<double> rho(1);
    const double thrsh = 1e-4; // 0.8 * 0.7 * 1e-5 fails, 0.8 * 1.1 * 0.8 passes
    zam::densscrc(1, 2, thrsh, n, d, dmax, vp, l, m, rho);
    // Function 2 adds D22 phi2^2 = 0.704 and twice its product with function 1, 4.8e-6. The square
    // of function 1 is missing because its own row was skipped.
    EXPECT_DOUBLE_EQ(rho[0], 1.1 * 0.8 * 0.8 + 2.0 * 0.3 * 0.8 * 1e-5);
    // The gradient: only the passing function's row enters.
    const std::vector<double> gp = {1.0, 2.0, 3.0, 0.5, -0.5, 0.25};
    std::vector<double> g(3);
    zam::gradscrc(1, 2, thrsh, n, d, dmax, vp, gp, l, m, rho, g);
    // For x this is 0.8 * (0.3 * 1.0 + 1.1 * 0.5) = 0.68. The row of function 2 takes in the
    // gradient of function 1 as well, but the terms with phi1 in front are dropped.
    for (int a = 0; a < 3; ++a)
        EXPECT_DOUBLE_EQ(g[std::size_t(a)], 0.8 * (0.3 * gp[std::size_t(a)] + 1.1 * gp[std::size_t(3 + a)]));
}

TEST(DensityThresholds, PointAtTheThresholdIsComputedAndOrbitalGradientsBelowItUntouched)
{
    // One function, D = 1, phi = 0.5, grad = (1, 2, 3): rho = 0.25.
    const std::vector<std::int32_t> n = {0, 1}, l = {1};
    const std::vector<double> vp = {0.5}, gp = {1.0, 2.0, 3.0}, d = {1.0}, zero = {0.0};
    std::vector<double> rho(1), g(3, 9.0);
    zam::densc(1, 1, n, d, vp, l, rho);
    ASSERT_EQ(rho[0], 0.25);
    // A density equal to the threshold still counts as significant; the value 0.25 is exact in
    // binary, so the test really sits on the edge.
    zam::graddenc(1, 1, 0.25, n, d, vp, gp, l, rho, g);
    EXPECT_EQ(g, (std::vector<double>{0.5, 1.0, 1.5})); // phi grad(phi)
    // The next larger number above 0.25 puts the point below the threshold. The routine must then
    // write zeros over the earlier result.
    zam::graddenc(1, 1, std::nextafter(0.25, 1.0), n, d, vp, gp, l, rho, g);
    EXPECT_EQ(g, (std::vector<double>{0.0, 0.0, 0.0}));
    std::vector<double> ga(3), gb(3, 9.0), ra(1), rb(1);
    zam::densu(1, 1, n, d, zero, vp, l, ra, rb);
    // With a zero beta matrix ra is also the total density. gb starts at 9, so its zeros must come
    // from the routine.
    zam::graddenu(1, 1, 0.25, n, d, zero, vp, gp, l, ra, ga, gb);
    EXPECT_EQ(ga, (std::vector<double>{1.0, 2.0, 3.0})); // 2 phi grad(phi)
    EXPECT_EQ(gb, (std::vector<double>{0.0, 0.0, 0.0}));

    const std::vector<double> coef = {1.0};
    std::vector<double> psi(1), rmo(1), work(3), gmo(3, 9.0);
    zam::rhomo(1, 1, n, 1, coef, vp, l, psi, rmo);
    // Unlike graddenc, this routine leaves a skipped point's gradient as it was, so a caller must
    // clear the array beforehand.
    zam::gradrhomo(1, 1, 0.3, n, 1, coef, gp, l, rmo, psi, work, gmo);
    EXPECT_EQ(gmo, (std::vector<double>{9.0, 9.0, 9.0}));
    // At the threshold the whole gradient appears, 2 * 0.5 * (1, 2, 3), twice what graddenc gives
    // for the same function.
    zam::gradrhomo(1, 1, 0.25, n, 1, coef, gp, l, rmo, psi, work, gmo);
    EXPECT_EQ(gmo, (std::vector<double>{1.0, 2.0, 3.0}));
}

} // namespace
