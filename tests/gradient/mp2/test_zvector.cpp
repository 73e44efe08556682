// The Z-vector equations of the MP2 gradient on synthetic data: the
// subspace helpers against their formulas; the solver against a dense
// solve of Delta o Z + 4 C_v^T G(sym(C_v Z C_o^T)/2) C_o = -Yai with a
// made-up linear G (orthonormal orbitals, all electrons and one frozen
// core orbital), its threshold schedule, the terms it adds to DDT and W;
// a subspace that turns singular ends the run; a solver that cannot
// converge says so on the output and on standard error and reports the last
// change it measured.
#include "gradient/mp2/zvector.hpp"

#include "common/test_scratch.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;
constexpr int zai_unit = 41, gai_unit = 42;

std::size_t sz(i64 n) { return static_cast<std::size_t>(n); }

class ZVector : public testing::Test {
protected:
    void SetUp() override
    {
        zam::allocmem(10000);
        zam::setival("iout", 6);
    }
    void TearDown() override
    {
        zam::io::close_unit(zai_unit);
        zam::io::close_unit(gai_unit);
        zam::freework();
    }
    void open_units(i64 nvo)
    {
        const auto dir = zamtest::test_scratch_directory();
        zam::io::open_unit(zai_unit, (dir / "t.Zai").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                           zam::io::Access::Direct, 8 * nvo);
        zam::io::open_unit(gai_unit, (dir / "t.Gai").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                           zam::io::Access::Direct, 8 * nvo);
    }
};

Vec matmul(const Vec& a, const Vec& b, i64 m, i64 k, i64 n, bool ta = false, bool tb = false)
{
    Vec c(sz(m * n), 0.0);
    for (i64 j = 0; j < n; ++j)
        for (i64 i = 0; i < m; ++i) {
            double s = 0.0;
            for (i64 l = 0; l < k; ++l)
                s += (ta ? a[sz(l + k * i)] : a[sz(i + m * l)]) * (tb ? b[sz(j + n * l)] : b[sz(l + k * j)]);
            c[sz(i + m * j)] = s;
        }
    return c;
}

// Dense solve by Gaussian elimination with partial pivoting (the test's own,
// independent of LAPACK).
Vec dense_solve(Vec a, Vec b, i64 n)
{
    for (i64 k = 0; k < n; ++k) {
        i64 p = k;
        for (i64 i = k + 1; i < n; ++i)
            if (std::abs(a[sz(i + n * k)]) > std::abs(a[sz(p + n * k)]))
                p = i;
        for (i64 j = 0; j < n; ++j)
            std::swap(a[sz(k + n * j)], a[sz(p + n * j)]);
        std::swap(b[sz(k)], b[sz(p)]);
        for (i64 i = k + 1; i < n; ++i) {
            const double f = a[sz(i + n * k)] / a[sz(k + n * k)];
            for (i64 j = k; j < n; ++j)
                a[sz(i + n * j)] -= f * a[sz(k + n * j)];
            b[sz(i)] -= f * b[sz(k)];
        }
    }
    Vec x(sz(n));
    for (i64 i = n - 1; i >= 0; --i) {
        double s = b[sz(i)];
        for (i64 j = i + 1; j < n; ++j)
            s -= a[sz(i + n * j)] * x[sz(j)];
        x[sz(i)] = s / a[sz(i + n * i)];
    }
    return x;
}

Vec unpack(const Vec& p, i64 n)
{
    Vec sq(sz(n * n));
    std::size_t k = 0;
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j <= i; ++j, ++k)
            sq[sz(i + n * j)] = sq[sz(j + n * i)] = p[k];
    return sq;
}

TEST_F(ZVector, HelpersFollowTheirFormulas)
{
    // zcorval: nocc 3, ncore 1 (and 0: nothing to fill).
    const Vec eps{-20.0, -1.5, -0.5};
    Vec yoo(9);
    for (i64 k = 0; k < 9; ++k)
        yoo[sz(k)] = 0.1 * double(k + 1) * (k % 2 == 0 ? 1.0 : -1.0);
    Vec zic(2, 99.0);
    zam::zcorval(zic, yoo, 3, 3, 0, eps);
    EXPECT_EQ(zic, Vec(2, 99.0));
    zam::zcorval(zic, yoo, 3, 2, 1, eps);
    for (i64 j = 0; j < 2; ++j)
        EXPECT_DOUBLE_EQ(zic[sz(j)], (yoo[sz(0 + 3 * (1 + j))] - yoo[sz(1 + j)]) / (eps[sz(1 + j)] - eps[0]));
    Vec zict(2);
    zam::zictwt(zict, zic, eps, 2, 1);
    for (i64 j = 0; j < 2; ++j)
        EXPECT_DOUBLE_EQ(zict[sz(j)], 0.5 * (eps[sz(1 + j)] + eps[0]) * zic[sz(j)]);

    // bmatupd: column and row n become Bs c and c^T Bs c; the rest stays.
    const i64 n = 3;
    const Vec bs0{4.0, 1.0, 0.5, 1.0, 3.0, 0.25, 0.5, 0.25, 2.0};
    const Vec c{0.3, -0.7, 1.1};
    Vec bs = bs0;
    zam::bmatupd(c, bs, n);
    Vec u(3, 0.0);
    double s = 0.0;
    for (i64 k = 0; k < n; ++k) {
        for (i64 l = 0; l < n; ++l)
            u[sz(k)] += bs0[sz(k + n * l)] * c[sz(l)];
        s += c[sz(k)] * u[sz(k)];
    }
    for (i64 k = 0; k < n - 1; ++k) {
        EXPECT_DOUBLE_EQ(bs[sz(k + n * (n - 1))], u[sz(k)]);
        EXPECT_DOUBLE_EQ(bs[sz((n - 1) + n * k)], u[sz(k)]);
        for (i64 l = 0; l < n - 1; ++l)
            EXPECT_EQ(bs[sz(k + n * l)], bs0[sz(k + n * l)]);
    }
    EXPECT_DOUBLE_EQ(bs[sz(n * n - 1)], s);

    // bmatgrow: the old n-1 block at the new leading dimension.
    Vec b(16, -1.0);
    zam::bmatgrow(b, bs0, 4);
    for (i64 k = 0; k < 3; ++k)
        for (i64 l = 0; l < 3; ++l)
            EXPECT_EQ(b[sz(k + 4 * l)], bs0[sz(k + 3 * l)]);

    // symadd, znext (both modes), zstep.
    Vec a{1.0, 2.0, 3.0, 4.0};
    zam::symadd(a, 2);
    EXPECT_EQ(a, (Vec{2.0, 5.0, 5.0, 8.0}));
    const Vec evir{0.5, 1.5}, eocc{-1.0, -0.25}, y{1.0, 2.0, 3.0, 4.0}, g{0.5, 0.5, -0.5, 1.0};
    Vec z(4);
    zam::znext(z, y, g, evir, eocc, 2, 2, 1);
    EXPECT_DOUBLE_EQ(z[3], -(4.0 + 1.0) / (1.5 + 0.25));
    zam::znext(z, y, g, evir, eocc, 2, 2, 0);
    EXPECT_DOUBLE_EQ(z[2], 0.5 / (0.5 + 0.25));
    Vec zold{0.0, 0.0, 0.0, 0.0};
    EXPECT_DOUBLE_EQ(zam::zstep(z, y, g, evir, eocc, 2, 2, zold), 2.5 / 0.75);
    Vec dz(4);
    zam::zdiagmul(z, dz, 2, 2, evir, eocc);
    EXPECT_DOUBLE_EQ(dz[1], 2.5 * z[1]);
}

TEST_F(ZVector, RecordCombinations)
{
    // gaicomb: record n := sum_k c(k) record k; the others stay. bmatcol:
    // B(k, n) = Z_k . (DZ + G), c(k) = -Z_k . Y, Z restored.
    const i64 nvir = 2, nocc = 2, nvo = 4;
    open_units(nvo);
    std::vector<Vec> recs{{1.0, 2.0, 3.0, 4.0}, {-1.0, 0.5, 0.0, 2.0}, {0.25, 0.25, -4.0, 1.0}};
    for (std::size_t k = 0; k < recs.size(); ++k) {
        zam::wrvrec(gai_unit, i64(k + 1), recs[k], nvo);
        zam::wrvrec(zai_unit, i64(k + 1), recs[k], nvo);
    }
    const Vec c{2.0, -1.0, 0.5};
    zam::gaicomb(c, gai_unit, 3, nvir, nocc);
    Vec got(4);
    zam::rdvrec(gai_unit, 3, got, nvo);
    for (i64 e = 0; e < nvo; ++e)
        EXPECT_DOUBLE_EQ(got[sz(e)], 2.0 * recs[0][sz(e)] - recs[1][sz(e)] + 0.5 * recs[2][sz(e)]);
    zam::rdvrec(gai_unit, 2, got, nvo);
    EXPECT_EQ(got, recs[1]);

    Vec z{0.5, -0.5, 1.0, 0.0}, b(9, 0.0), cc(3);
    const Vec z0 = z, dz{1.0, 1.0, 0.0, 2.0}, g{0.0, 1.0, 1.0, 0.0}, y{1.0, -1.0, 2.0, 0.5};
    zam::bmatcol(3, b, cc, nvo, zai_unit, g, z, dz, y);
    EXPECT_EQ(z, z0);
    const auto dot = [](const Vec& p, const Vec& q) {
        double s = 0.0;
        for (std::size_t k = 0; k < p.size(); ++k)
            s += p[k] * q[k];
        return s;
    };
    const std::vector<Vec> zk{recs[0], recs[1], z0};
    for (i64 k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(b[sz(k + 3 * 2)], dot(zk[sz(k)], dz) + dot(zk[sz(k)], g));
        EXPECT_DOUBLE_EQ(b[sz(2 + 3 * k)], b[sz(k + 3 * 2)]);
        EXPECT_DOUBLE_EQ(cc[sz(k)], -dot(zk[sz(k)], y));
    }

    // A record past the end of the file is fatal.
    EXPECT_DEATH(zam::rdvrec(zai_unit, 9, got, nvo), "ends before the record");
}

// A made-up problem: orthonormal orbitals, G(D) = M d on the packed
// density with M symmetric and small, so that the response matrix is
// positive definite and well conditioned.
struct Problem {
    i64 ncf = 8, nocc = 3, ncore = 0;
    Vec cano, eps, den0, yai, zic, m;
    explicit Problem(i64 core, std::uint64_t seed) : ncore(core)
    {
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        cano.resize(sz(ncf * ncf));
        for (double& x : cano)
            x = u(rng);
        // Gram-Schmidt by columns.
        for (i64 j = 0; j < ncf; ++j) {
            for (i64 k = 0; k < j; ++k) {
                double d = 0.0;
                for (i64 i = 0; i < ncf; ++i)
                    d += cano[sz(i + ncf * j)] * cano[sz(i + ncf * k)];
                for (i64 i = 0; i < ncf; ++i)
                    cano[sz(i + ncf * j)] -= d * cano[sz(i + ncf * k)];
            }
            double nrm = 0.0;
            for (i64 i = 0; i < ncf; ++i)
                nrm += cano[sz(i + ncf * j)] * cano[sz(i + ncf * j)];
            for (i64 i = 0; i < ncf; ++i)
                cano[sz(i + ncf * j)] /= std::sqrt(nrm);
        }
        eps = {-20.0, -1.2, -0.6, 0.3, 0.7, 1.1, 1.9, 3.0};
        den0 = matmul(cano, cano, ncf, nocc, ncf, false, true);
        for (double& x : den0)
            x *= 2.0;
        yai.resize(sz((ncf - nocc) * nocc));
        for (double& x : yai)
            x = 0.2 * u(rng);
        zic.resize(sz((nocc - ncore) * ncore));
        for (double& x : zic)
            x = 0.05 * u(rng);
        const i64 ntri = ncf * (ncf + 1) / 2;
        Vec r(sz(ntri * ntri));
        for (double& x : r)
            x = 0.03 * u(rng);
        m = matmul(r, r, ntri, ntri, ntri, false, true);
    }
    i64 nvir() const { return ncf - nocc; }
    Vec g(const Vec& d) const
    {
        const i64 ntri = ncf * (ncf + 1) / 2;
        return matmul(m, d, ntri, ntri, 1);
    }
    // 4 C_v^T G(sym(C_v Z C_o^T)/2) C_o, dense.
    Vec response(const Vec& z) const
    {
        const i64 nv = nvir();
        const Vec virt(cano.begin() + std::ptrdiff_t(nocc * ncf), cano.end());
        const Vec occa(cano.begin(), cano.begin() + std::ptrdiff_t(nocc * ncf));
        const Vec x = matmul(matmul(virt, z, ncf, nv, nocc), occa, ncf, nocc, ncf, false, true);
        Vec d;
        for (i64 i = 0; i < ncf; ++i)
            for (i64 j = 0; j <= i; ++j)
                d.push_back(0.5 * (x[sz(i + ncf * j)] + x[sz(j + ncf * i)]));
        const Vec gsq = unpack(g(d), ncf);
        Vec out = matmul(matmul(virt, gsq, nv, ncf, ncf, true), occa, nv, ncf, nocc);
        for (i64 k = 0; k < nv * nocc; ++k)
            out[sz(k)] = 4.0 * out[sz(k)] + (eps[sz(nocc + k % nv)] - eps[sz(k / nv)]) * z[sz(k)];
        return out;
    }
};

TEST_F(ZVector, SolvesTheResponseEquationsAndAddsTheTerms)
{
    for (const i64 ncore : {i64(0), i64(1)}) {
        SCOPED_TRACE(ncore == 0 ? "all electrons" : "one frozen core orbital");
        const Problem p(ncore, 7 + std::uint64_t(ncore));
        const i64 nv = p.nvir(), nvo = nv * p.nocc, ncf = p.ncf;
        open_units(nvo);
        std::vector<double> thresholds;
        const zam::GBuild gbuild = [&](std::span<const double> d, double thr, std::span<double> g) {
            thresholds.push_back(thr);
            const Vec r = p.g(Vec(d.begin(), d.end()));
            std::copy(r.begin(), r.end(), g.begin());
        };
        Vec zai(sz(nvo)), ddt(sz(ncf * ncf), 0.0), w(sz(ncf * ncf), 0.0);
        testing::internal::CaptureStdout();
        const zam::CphfResult res =
            zam::cphfmp2({.ncf = ncf, .nocc = p.nocc, .ncore = ncore, .cano = p.cano, .eps = p.eps, .den0 = p.den0,
                          .yai = p.yai, .zic = p.zic, .thresh = 1.0e-8, .nprint = 4},
                         gbuild, zai, ddt, w);
        const std::string report = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(res.converged) << report;
        EXPECT_NE(report.find(" Coefficients:"), std::string::npos);

        // Dense reference: the columns of the response matrix.
        Vec a(sz(nvo * nvo)), rhs(sz(nvo));
        for (i64 k = 0; k < nvo; ++k) {
            Vec e(sz(nvo), 0.0);
            e[sz(k)] = 1.0;
            const Vec col = p.response(e);
            std::copy(col.begin(), col.end(), a.begin() + std::ptrdiff_t(k * nvo));
            rhs[sz(k)] = -p.yai[sz(k)];
        }
        const Vec zref = dense_solve(a, rhs, nvo);
        for (i64 k = 0; k < nvo; ++k)
            EXPECT_NEAR(zai[sz(k)], zref[sz(k)], 1e-5) << k;

        // Threshold schedule for thresh 1e-8: 1e-7, after the switch (when
        // the solver gets there) 1e-10; the final G at the caller's 1e-8.
        ASSERT_GE(thresholds.size(), 2u);
        const auto is = [](double t, double v) { return std::abs(t - v) < 1e-6 * v; };
        EXPECT_TRUE(is(thresholds.front(), 1.0e-7));
        EXPECT_TRUE(is(thresholds.back(), 1.0e-8));
        const bool switched = report.find(" Switching to integral threshold:   1.0000000000000000E-010") != std::string::npos;
        bool tight = false;
        for (std::size_t k = 0; k + 1 < thresholds.size(); ++k) {
            if (is(thresholds[k], 1.0e-10))
                tight = true;
            else
                EXPECT_TRUE(!tight && is(thresholds[k], 1.0e-7)) << k;
        }
        EXPECT_EQ(tight, switched);

        // The terms, from the returned Z.
        const Vec occa(p.cano.begin(), p.cano.begin() + std::ptrdiff_t(p.nocc * ncf));
        const Vec virt(p.cano.begin() + std::ptrdiff_t(p.nocc * ncf), p.cano.end());
        const Vec coro(p.cano.begin(), p.cano.begin() + std::ptrdiff_t(ncore * ncf));
        const Vec occu(p.cano.begin() + std::ptrdiff_t(ncore * ncf), p.cano.begin() + std::ptrdiff_t(p.nocc * ncf));
        const i64 nact = p.nocc - ncore;
        Vec x = matmul(matmul(virt, zai, ncf, nv, p.nocc), occa, ncf, p.nocc, ncf, false, true);
        Vec ez = zai;
        for (i64 k = 0; k < nvo; ++k)
            ez[sz(k)] *= p.eps[sz(k / nv)];
        Vec e = matmul(matmul(virt, ez, ncf, nv, p.nocc), occa, ncf, p.nocc, ncf, false, true);
        Vec xc(sz(ncf * ncf), 0.0), ec(sz(ncf * ncf), 0.0);
        if (ncore > 0) {
            Vec zict(p.zic.size());
            for (i64 j = 0; j < nact; ++j)
                zict[sz(j)] = 0.5 * (p.eps[sz(ncore + j)] + p.eps[0]) * p.zic[sz(j)];
            xc = matmul(matmul(occu, p.zic, ncf, nact, ncore), coro, ncf, ncore, ncf, false, true);
            ec = matmul(matmul(occu, zict, ncf, nact, ncore), coro, ncf, ncore, ncf, false, true);
        }
        Vec dp;
        Vec dsq(sz(ncf * ncf));
        for (i64 i = 0; i < ncf; ++i)
            for (i64 j = 0; j < ncf; ++j)
                dsq[sz(i + ncf * j)] = 0.5 * (x[sz(i + ncf * j)] + x[sz(j + ncf * i)] + xc[sz(i + ncf * j)] +
                                              xc[sz(j + ncf * i)]);
        for (i64 i = 0; i < ncf; ++i)
            for (i64 j = 0; j <= i; ++j)
                dp.push_back(dsq[sz(i + ncf * j)]);
        const Vec gsq = unpack(p.g(dp), ncf);
        const Vec dgd = matmul(matmul(p.den0, gsq, ncf, ncf, ncf), p.den0, ncf, ncf, ncf);
        for (i64 i = 0; i < ncf; ++i)
            for (i64 j = 0; j < ncf; ++j) {
                const std::size_t ij = sz(i + ncf * j), ji = sz(j + ncf * i);
                EXPECT_NEAR(ddt[ij], dsq[ij], 1e-12);
                EXPECT_NEAR(w[ij], -0.5 * dgd[ij] - 0.5 * (e[ij] + e[ji]) - 0.5 * (ec[ij] + ec[ji]), 1e-12);
            }
    }
}

TEST_F(ZVector, SingularSubspaceEndsTheRun)
{
    // Identity orbitals and G chosen so that 4 G_Z = -Delta o Z: the first
    // subspace matrix is exactly 0.
    const i64 ncf = 4, nocc = 2, nv = 2, nvo = 4;
    Vec cano(16, 0.0), eps{-1.0, -0.5, 0.5, 1.0}, den0(16, 0.0), yai{1.0, 0.5, -0.5, 0.25};
    for (i64 k = 0; k < ncf; ++k)
        cano[sz(k * (ncf + 1))] = 1.0;
    const zam::GBuild gbuild = [&](std::span<const double> d, double, std::span<double> g) {
        std::fill(g.begin(), g.end(), 0.0);
        for (i64 i = 0; i < nocc; ++i)
            for (i64 a = 0; a < nv; ++a) {
                const i64 row = nocc + a, k = row * (row + 1) / 2 + i;
                g[sz(k)] = -(eps[sz(row)] - eps[sz(i)]) * d[sz(k)] / 2.0;
            }
    };
    Vec zai(sz(nvo)), ddt(16), w(16);
    open_units(nvo);
    EXPECT_EXIT(zam::cphfmp2({.ncf = ncf, .nocc = nocc, .ncore = 0, .cano = cano, .eps = eps, .den0 = den0,
                              .yai = yai, .zic = {}, .thresh = 1e-10},
                             gbuild, zai, ddt, w),
                testing::ExitedWithCode(1), "singular matrix");
}

TEST_F(ZVector, NoConvergenceIsReportedWithTheLastChange)
{
    // G carries noise that changes with every build: no subspace settles.
    // Large noise for the first builds keeps the solver at the loose
    // threshold until the fifth iteration; from then on it changes Z by
    // less than 4.16e-4 but more than 1e-5, so the subspace restarts every
    // seventh iteration (12, 19, 26, 33, 40): the 40th ends with a restart.
    const Problem p(0, 11);
    const i64 nvo = p.nvir() * p.nocc, ncf = p.ncf;
    open_units(nvo);
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    int builds = 0;
    const zam::GBuild gbuild = [&](std::span<const double> d, double, std::span<double> g) {
        const Vec r = p.g(Vec(d.begin(), d.end()));
        const double noise = ++builds <= 4 ? 0.05 : 2.0e-4;
        for (std::size_t k = 0; k < r.size(); ++k)
            g[k] = r[k] + noise * u(rng);
    };
    Vec zai(sz(nvo)), ddt(sz(ncf * ncf), 0.0), w(sz(ncf * ncf), 0.0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const zam::CphfResult res = zam::cphfmp2({.ncf = ncf, .nocc = p.nocc, .ncore = 0, .cano = p.cano, .eps = p.eps,
                                              .den0 = p.den0, .yai = p.yai, .zic = {}, .thresh = 1.0e-10},
                                             gbuild, zai, ddt, w);
    const std::string report = testing::internal::GetCapturedStdout();
    const std::string terminal = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(res.converged);
    EXPECT_EQ(res.iterations, 40);
    const std::size_t at = report.find(" CPHF did not converge: Max diff :");
    ASSERT_NE(at, std::string::npos) << report;
    EXPECT_GT(res.maxdz, 1.0e-5);
    EXPECT_GT(std::stod(report.substr(at + 35)), 1.0e-5);
    EXPECT_NE(terminal.find("CPHF did not converge"), std::string::npos) << terminal;
    // Whether iteration 40 restarted depends on the noise; the report's
    // change is the measured one either way.
    EXPECT_NE(report.find("Elapsed time for 40 CPHF iterations:"), std::string::npos);
}

} // namespace
