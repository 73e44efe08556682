// Pseudo-canonical bases of local domains, the amplitude updates made in
// them and the pair energies.
#include "lmp2_resid_model.hpp"
#include "mp2/lmp2_unit_support.hpp"

#include "core/errors.hpp"
#include "core/units.hpp"
#include "mp2/local/lmp2kij.hpp"
#include "mp2/local/lmp2pairorb.hpp"
#include "mp2/local/lmp2resid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace lmp2test;

// X^T A X for X of n x m.
Mat sandwich(const Mat& x, const Mat& a, i64 n, i64 m)
{
    return matmul(matmul(transposed(x, n, m), a, m, n, n), x, m, n, m);
}

void expect_pseudo_canonical(const zam::PairOrbitals& x, const Mat& s, const Mat& f)
{
    const Mat xsx = sandwich(x.orbi, s, x.n, x.m), xfx = sandwich(x.orbi, f, x.n, x.m);
    for (i64 b = 1; b <= x.m; ++b)
        for (i64 a = 1; a <= x.m; ++a) {
            EXPECT_NEAR(xsx[ix(a, b, x.m)], a == b ? 1.0 : 0.0, 1e-10) << a << "," << b;
            EXPECT_NEAR(xfx[ix(a, b, x.m)], a == b ? x.eigi[std::size_t(a - 1)] : 0.0, 1e-10) << a << "," << b;
        }
    for (i64 a = 1; a < x.m; ++a)
        EXPECT_LE(x.eigi[std::size_t(a - 1)], x.eigi[std::size_t(a)]);
}

class Lmp2PairBases : public ModuleEnvironment {};

// Square and reduced bases of a well-conditioned domain: orthonormal, Fock
// diagonal with the energies ascending; the reduced basis keeps every
// function there.
TEST_F(Lmp2PairBases, OrthonormalAndFockDiagonal)
{
    const Model model(WeakClass::A);
    const std::vector<i16> list = {1, 2, 5, 6, 8, 9};
    const Mat s = gathered(model.s, model_ncf, list, list), f = gathered(model.f, model_ncf, list, list);
    const zam::PairOrbitals sq = zam::pseudo_canonical(model.s, model.f, model_ncf, list);
    EXPECT_EQ(sq.m, 6);
    expect_pseudo_canonical(sq, s, f);
    const zam::PairOrbitals red = zam::pseudo_canonical_reduced(model.s, model.f, model_ncf, list, 3, 1);
    EXPECT_EQ(red.m, 6);
    expect_pseudo_canonical(red, s, f);
    for (std::size_t a = 0; a < 6; ++a)
        EXPECT_NEAR(red.eigi[a], sq.eigi[a], 1e-10);
    EXPECT_EQ(report().find("WARNING"), std::string::npos);
}

// Two equal functions: the reduced basis drops one of them. A nearly equal
// pair gives the square basis its warning; an overlap that is not positive
// has no inverse square root and ends the run.
TEST_F(Lmp2PairBases, EqualFunctions)
{
    const Model model(WeakClass::A);
    Mat s = model.s, f = model.f;
    // function 4 becomes a copy of function 2
    for (i64 k = 1; k <= model_ncf; ++k) {
        s[ix(4, k, model_ncf)] = s[ix(2, k, model_ncf)];
        f[ix(4, k, model_ncf)] = f[ix(2, k, model_ncf)];
    }
    for (i64 k = 1; k <= model_ncf; ++k) {
        s[ix(k, 4, model_ncf)] = s[ix(k, 2, model_ncf)];
        f[ix(k, 4, model_ncf)] = f[ix(k, 2, model_ncf)];
    }
    const std::vector<i16> list = {1, 2, 3, 4, 6};
    std::int64_t dropped = 0;
    double seconds = 0.0;
    zam::io::open_unit(45, (dir / "job.orbr").string(), zam::io::Status::Replace, zam::io::Form::Unformatted);
    const zam::PairOrbitals red = zam::mkpairorbr(s, f, model_ncf, list, 4, 2, 45, dropped, seconds);
    // the records: n x n' coefficients, then n' energies
    zam::io::rewind_unit(45);
    const zam::PairOrbitals back = zam::rdpairorbr(5, 4, 45);
    zam::io::close_unit(45, true);
    EXPECT_EQ(back.orbi, red.orbi);
    EXPECT_EQ(back.eigi, red.eigi);
    EXPECT_EQ(red.m, 4);
    EXPECT_EQ(dropped, 1);
    expect_pseudo_canonical(red, gathered(s, model_ncf, list, list), gathered(f, model_ncf, list, list));
    const Mat near = {1.0, 1.0 - 1e-8, 1.0 - 1e-8, 1.0}, fock = {1.0, 0.0, 0.0, 2.0};
    const std::vector<i16> both = {1, 2};
    const zam::PairOrbitals x = zam::pseudo_canonical(near, fock, 2, both);
    EXPECT_NE(report().find("  ********* WARNING   EIGENVALUE OF OVERLAP:   0.0000000"), std::string::npos);
    EXPECT_EQ(x.m, 2);
    const Mat indefinite = {1.0, 1.5, 1.5, 1.0};
    EXPECT_EXIT(zam::pseudo_canonical(indefinite, fock, 2, both), ::testing::ExitedWithCode(zam::fatal_exit_status),
                "singular overlap of a local domain");
}

TEST_F(Lmp2PairBases, NothingLeftEndsTheRunNamingThePair)
{
    const Mat zero(std::size_t(model_ncf * model_ncf), 0.0);
    const std::vector<i16> list = {1, 2};
    EXPECT_EXIT(zam::pseudo_canonical_reduced(zero, zero, model_ncf, list, 3, 2),
                ::testing::ExitedWithCode(zam::fatal_exit_status), "no function left in the domain of pair");
}

// Unit bases: the increment is the residual divided by the denominators,
// exactly, for a strong and a weak pair alike; the running maximum only
// grows.
TEST(Lmp2Updates, UnitBasesDivideByTheDenominators)
{
    zam::PairOrbitals x;
    x.n = x.m = 2;
    x.orbi = {1, 0, 0, 1};
    x.eigi = {0.5, 1.5};
    std::vector<double> r = {1.0, -2.0, 3.0, 4.0};
    double deltat = 0.0;
    zam::pairupd(r, x, -0.25, -0.75, deltat); // D = e_a + e_b + 1
    EXPECT_EQ(r, (std::vector<double>{-1.0 / 2.0, 2.0 / 3.0, -3.0 / 3.0, -4.0 / 4.0}));
    EXPECT_EQ(deltat, 1.0);
    zam::PairOrbitals y;
    y.n = y.m = 1;
    y.orbi = {1.0};
    y.eigi = {2.0};
    std::vector<double> w = {0.25, 0.5}; // 2 x 1
    double deltatw = 5.0;
    zam::tupdate(w, x, y, -1.0, 0.0, deltatw); // D = e_a + 2 + 1
    EXPECT_EQ(w, (std::vector<double>{-0.25 / 3.5, -0.5 / 4.5}));
    EXPECT_EQ(deltatw, 5.0);
}

// One orbital, one pair: the increment from R = K in the pair's
// pseudo-canonical basis makes the residual K + F T S + S T F - 2 f S T S of
// the isolated pair vanish.
TEST_F(Lmp2PairBases, FirstOrderAmplitudesSolveAnIsolatedPair)
{
    const Model model(WeakClass::A);
    const std::vector<i16> list = {2, 3, 5, 7, 9};
    const i64 n = i64(list.size());
    const double fii = -0.9;
    Mat k(std::size_t(n * n));
    for (i64 c = 1; c <= n; ++c)
        for (i64 r = 1; r <= n; ++r)
            k[ix(r, c, n)] = 0.01 * double(r + 2 * c) / double(r * c + 1);
    for (i64 c = 1; c <= n; ++c) // symmetric, as a diagonal pair's operator
        for (i64 r = 1; r < c; ++r)
            k[ix(r, c, n)] = k[ix(c, r, n)];
    const zam::PairOrbitals x = zam::pseudo_canonical(model.s, model.f, model_ncf, list);
    Mat t = k;
    double deltat = 0.0;
    zam::pairupd(t, x, fii, fii, deltat);
    EXPECT_GT(deltat, 0.0);
    // the residual through sresid on a one-orbital table
    std::vector<i16> ldom(std::size_t(model_ncf), 0);
    std::copy(list.begin(), list.end(), ldom.begin());
    const std::vector<i16> nldom = {i16(n)}, odn = {0}, w = {0}, none16;
    const std::vector<std::int8_t> ns = {0};
    const std::vector<i32> pi = {1}, sn = {1}, ps = {1, 0}, uq = {1}, ip = {1}, jp = {1}, to = {0, 0};
    zam::Lmp2PairTabs tabs;
    tabs.ncf = model_ncf;
    tabs.nval = 1;
    tabs.nstrong = 1;
    tabs.maxdom = n;
    tabs.nldom = nldom;
    tabs.ldom = ldom;
    tabs.ns = ns;
    tabs.pi = pi;
    tabs.sn = sn;
    tabs.ps = ps;
    tabs.uq = uq;
    tabs.ip = ip;
    tabs.jp = jp;
    tabs.odn = odn;
    tabs.w = w;
    zam::Lmp2Amps amps;
    amps.tful = t;
    amps.to = to;
    const Mat floc = {fii};
    const zam::Lmp2Mats mats{floc, model.f, model.s, {}, {}};
    zam::kij_begin(40);
    zam::KijCursor writer;
    zam::kij_write(writer, zam::strong_charge(n), k);
    zam::kij_rewind();
    zam::KijCursor reader;
    std::vector<double> x1(std::size_t(model_ncf * model_ncf), 0.0);
    zam::Lmp2Clocks clocks;
    const Mat r = zam::sresid(tabs, mats, amps, zam::Lmp2ResidOpt{}, 1, 1, reader, x1, clocks);
    for (const double v : r)
        EXPECT_NEAR(v, 0.0, 1e-13);
    zam::kij_remove();
}

// Pair energies: 2 sum T (K - K^T/2) for a diagonal pair, 4 sum for the
// others; zero amplitudes give 0; up to 1e-7 accepted, beyond fatal.
TEST_F(Lmp2PairBases, PairEnergies)
{
    struct Case {
        std::vector<double> k, t;
        i64 i, j;
        double e;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, {0, 0, 0, 0}, 2, 1, 0.0},
        // symmetric K, diagonal pair: e = sum T K
        {{-1, 0.5, 0.5, -2}, {0.1, 0.01, 0.01, 0.2}, 1, 1, -0.1 + 0.01 - 0.4},
        // off-diagonal: 4 sum T (K - K^T/2); K - K^T/2 = {0.5, 1.5, 0, 2}
        {{1, 3, 3, 4}, {-0.1, 0.0, 0.0, -0.01}, 2, 1, 4.0 * (-0.05 - 0.02)},
        {{1e-7, 0, 0, 0}, {0.5, 0, 0, 0}, 2, 1, 1e-7},
    };
    for (const Case& c : cases) {
        std::vector<double> k = c.k;
        EXPECT_NEAR(zam::pener(k, c.t, 2, c.i, c.j, 1, 0), c.e, 1e-15);
    }
    std::vector<double> k = {1.1e-7, 0, 0, 0};
    const std::vector<double> t = {0.5, 0, 0, 0};
    EXPECT_EXIT(zam::pener(k, t, 2, 2, 1, 3, 7), ::testing::ExitedWithCode(zam::fatal_exit_status), "energy");
    EXPECT_NE(report().find("Pair energy absurd:"), std::string::npos);
}

} // namespace
