// Basis functions at grid points: shell extents, angular terms against zam's
// own spherical functions, and the screens at an atom's own position.
#include "grid_support.hpp"
#include "zamgrid/density.hpp"
#include "zamgrid/gto.hpp"
#include "zamgrid/gtoprod.hpp"

#include "integrals/oneel/spherical.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace zamgrid;

double primitive(int l, double alpha, double r)
{
    return std::pow(2.0 * alpha / 3.141592653589793, 0.75) * std::pow(r, l) * std::exp(-alpha * r * r);
}

TEST(ShellExtent, DistanceWhereThePrimitiveFallsToTheAccuracy)
{
    struct Case {
        int type;
        double alpha, coef, moacc, expected; // expected < 0: only the root is checked
    } cases[] = {{1, 1.0, 1.0, 1e-6, 3.6711},  {2, 1.0, 1.0, 1e-6, 3.8503},  {2, 1.0, -1.0, 1e-6, 3.8503},
                 {5, 0.8, 3.2, 1e-10, -1},     {10, 0.01, 1.0, 1e-6, -1},    {12, 0.05, 0.3, 1e-12, -1},
                 {7, 40.0, 2.0, 1e-6, -1}};
    for (const Case& c : cases) {
        const double r = shell_extent(c.type, c.alpha, c.coef, c.moacc);
        const int l = shell_l[c.type];
        if (c.expected > 0) {
            EXPECT_NEAR(r, c.expected, 1e-4) << c.type;
        }
        // The outer root: the value there is the accuracy, and it falls
        // beyond.
        const double q = c.moacc / std::fabs(c.coef);
        EXPECT_NEAR(primitive(l, c.alpha, r) / q, 1.0, 1e-6) << c.type << " " << c.alpha;
        EXPECT_GE(r, std::sqrt(l / (2.0 * c.alpha))) << c.type;
    }
}

TEST(ShellExtent, APrimitiveThatNeverReachesTheAccuracyHasNone)
{
    // The peak of an s primitive is its value at the centre; that of a p
    // primitive at r = 1/sqrt(2 alpha).
    EXPECT_EQ(shell_extent(1, 1.0, 1e-7, 1e-6), 0.0);
    EXPECT_EQ(shell_extent(2, 1.0, 1e-6, 1e-6), 0.0);
    EXPECT_EQ(shell_extent(10, 1e-3, 1e-14, 1e-6), 0.0);
    EXPECT_EQ(shell_extent(0, 1.0, 1.0, 1e-6), 0.0);
    EXPECT_EQ(shell_extent(2, 1.0, 0.0, 1e-6), 0.0);
    // Just above the peak: the extent is near the peak, found in bounded steps.
    const double peak = primitive(1, 1.0, std::sqrt(0.5));
    const double r = shell_extent(2, 1.0, 1.0, peak * 0.999);
    EXPECT_GT(r, std::sqrt(0.5));
    EXPECT_LT(r, 1.2);
}

// Angular terms of every type at a random displacement: Cartesian
// monomials in zam's order, spherical terms as zam's transforms of them.
TEST(AngularTerms, MatchZamsCartesianOrderAndSphericalFunctions)
{
    std::mt19937_64 rng(65);
    std::uniform_real_distribution<double> u(-1.5, 1.5);
    for (int trial = 0; trial < 5; ++trial) {
        const double d[3] = {u(rng), u(rng), u(rng)};
        double xp[7], yp[7], zp[7];
        powx(xp, d[0], 6);
        powx(yp, d[1], 6);
        powx(zp, d[2], 6);
        for (int type = 2; type <= 12; ++type) {
            if (type == 3)
                continue;
            CtermArea area;
            const double largest = comp_cterm(area, xp, yp, zp, type);
            const int l = shell_l[type];
            std::vector<double> cart;
            if (l == 2) {
                cart = {xp[2], yp[2], zp[2], d[0] * d[1], d[0] * d[2], d[1] * d[2]};
            } else {
                for (int a = l; a >= 0; --a)
                    for (int b = l - a; b >= 0; --b)
                        cart.push_back(xp[a] * yp[b] * zp[l - a - b]);
            }
            const zam::SphPair sph = zam::sph_routines(type);
            if (sph.first != nullptr) {
                std::vector<double> work(cart.size());
                sph.first(work, cart, 1);
            }
            const int n = gto_size[type];
            const double* t = area.slot(gto_slot[type]);
            double m = 0.0;
            for (int j = 0; j < n; ++j) {
                EXPECT_NEAR(t[j], cart[j], 1e-12 * (1 + std::fabs(cart[j]))) << "type " << type << " term " << j;
                m = std::max(m, std::fabs(t[j]));
            }
            EXPECT_EQ(largest, m);
        }
    }
}

// One sp shell and one d shell on an atom at the origin, one orbital; the
// grid's centre point is the atom.
TEST(AtTheAtom, TheSPartOfAnSpShellIsNotScreenedOut)
{
    Molecule m;
    m.atoms.resize(1);
    m.natoms = 1;
    const std::string tag = "a";
    int nfirst = 1;
    const std::vector<std::string> tags{tag};
    ASSERT_TRUE(make_shell(m.shells, 3, 2, m.atoms, tags, tag, nfirst, std::vector<double>{2.0, 0.4, 0.3, 0.5, 0.7, 0.8}));
    ASSERT_TRUE(make_shell(m.shells, 5, 1, m.atoms, tags, tag, nfirst, std::vector<double>{0.9, 1.0}));
    m.nshell = 2;
    m.nbasis = m.nalpha = 1;
    m.nbasis = nfirst - 1;
    m.closed = 1;
    auto set = std::make_unique<OrbitalSet>();
    set->norb = 1;
    set->kind = 1;
    set->coef = DMatrix(alloc_dmat(1, m.nbasis), 1);
    for (int mu = 0; mu < m.nbasis; ++mu)
        set->coef[0][mu] = 0.5 + 0.1 * mu;
    m.mo_alpha = std::move(set);

    const std::array<double, 3> centre{0.0, 0.0, 0.0};
    const double half[3] = {0.5, 0.5, 0.5}, step[3] = {0.5, 0.5, 0.5};
    const int points[3] = {3, 3, 3};
    std::unique_ptr<Grid> grid = new_grid(3, centre, half, step, points);
    std::unique_ptr<GridValues> gv = new_gridvalues(grid.get());
    ASSERT_EQ(init_density(&m, grid.get(), 1e-6, 1), 1);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(fill_mo(gv.get(), m.mo_alpha.get(), "1", "moa"));
    testing::internal::GetCapturedStdout();
    // At the atom the p and d terms vanish but for the d6 squares, which
    // vanish too: only the s part of the sp shell is left.
    std::vector<double> radial(2);
    gto_radial(radial, 0.0, m.shells[0]);
    const int idx[3] = {1, 1, 1};
    EXPECT_GT(radial[0], 0.1);
    EXPECT_DOUBLE_EQ(gv->values[point_number(idx)], radial[0] * m.mo_alpha->coef[0][0]);
    reset_density();
}

} // namespace
