// G(D) of the MP2 gradient (gmatmp2) on water: equal to the SCF's Fock
// build of the same density (1e-10), in C1 and in C2v (where it completes
// the symmetry-unique build over the group, and equals the C1 matrix for a
// totally symmetric density); a zero density gives zero.
#include "gradient/mp2/gmatmp2.hpp"

#include "../../scf/water_oracle.hpp"
#include "../../integrals/blocking_fixture.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "integrals/setup/schwarz.hpp"
#include "integrals/setup/symimages.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "scf/scffock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using i64 = std::int64_t;
constexpr double thr = 1.0e-11;
constexpr std::array<std::int32_t, 3> c2v_codes{1, 2, 4};

// Call task() first: it sets ncf, nt, t and images, which density(), gmat() and scf() all read.
class GmatMp2 : public ::testing::Test {
protected:
    // The image table is built in C1 too. Only nsym and ngener differ between the two modes, so
    // density() can symmetrize with the same table either way.
    void task(bool symmetric)
    {
        wateroracle::fresh_fock_run(8000000);
        const onetest::Basis basis = wateroracle::water(wateroracle::WaterBasis::segmented);
        t = onetest::build_tables(basis);
        // Counts components once per exponent, so a p shell with 3 exponents adds 3 * 3 = 9.
        i64 nbf = 0;
        for (const auto& s : basis.shells)
            nbf += i64(blocking_test::components(s.type)) * i64(s.exps.size());
        zam::setival("nbf", std::int32_t(nbf));
        ncf = t.ncf;
        nt = ncf * (ncf + 1) / 2;
        const i64 funidx = zam::getimem(7 * ncf), shidx = zam::getimem(7 * t.ncs);
        const zam::I4View funpr = zam::i4view(funidx, 7 * ncf), shpr = zam::i4view(shidx, 7 * t.ncs);
        for (i64 k = 1; k <= 7 * ncf; ++k)
            funpr.set(k, 0);
        for (i64 k = 1; k <= 7 * t.ncs; ++k)
            shpr.set(k, 0);
        std::vector<double> moved(std::size_t(13 * t.nsh));
        zam::SymPairW(t.ncs, t.nsh, ncf, 3, c2v_codes, t.nuc, t.basdat, moved, t.inx, funpr, shpr, 1e-8);
        // A view of the pool array, not a copy; each call of task() points it at the new table.
        images = funpr;
        zam::setival("SymFunPr", std::int32_t(funidx));
        zam::setival("SymShPr", std::int32_t(shidx));
        // C2v has three operations besides the identity, and two of them generate the third.
        zam::setival("nsym", symmetric ? 3 : 0);
        zam::setival("ngener", symmetric ? 2 : 0);
    }

    // A random density made totally symmetric in C2v, packed.
    std::vector<double> density(std::uint64_t seed) const
    {
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> u(-0.5, 0.5);
        std::vector<double> square(static_cast<std::size_t>(ncf * ncf));
        for (i64 i = 0; i < ncf; ++i)
            for (i64 j = 0; j <= i; ++j)
                square[std::size_t(i * ncf + j)] = square[std::size_t(j * ncf + i)] = u(rng);
        // The copy is the identity's term, so the loop adds just the other three operations.
        std::vector<double> sum = square;
        for (i64 op = 1; op <= 3; ++op)
            for (i64 i = 0; i < ncf; ++i)
                for (i64 j = 0; j < ncf; ++j) {
                    // An image is a signed, 1-based function number. With a = -5 and b = 3 the
                    // signs differ, so element (i, j) is subtracted from element (4, 2), counted
                    // from 0.
                    const i64 a = images.get(7 * i + op), b = images.get(7 * j + op);
                    const double sign = (a > 0) == (b > 0) ? 1.0 : -1.0;
                    sum[std::size_t((std::abs(a) - 1) * ncf + std::abs(b) - 1)] += sign * square[std::size_t(i * ncf + j)];
                }
        std::vector<double> p;
        // The factor 0.25 averages over the four operations. The lower triangle goes row by row,
        // (i, j) landing at i(i+1)/2 + j, e.g. (2, 1) at 4; off-diagonal elements are not doubled.
        for (i64 i = 0; i < ncf; ++i)
            for (i64 j = 0; j <= i; ++j)
                p.push_back(0.25 * sum[std::size_t(i * ncf + j)]);
        return p;
    }

    std::vector<double> gmat(const std::vector<double>& d)
    {
        // The fill of 7.0 exposes any element that gmatmp2 leaves unwritten or adds to, most
        // plainly with the zero density.
        std::vector<double> g(static_cast<std::size_t>(nt), 7.0);
        zam::mmark();
        zam::gmatmp2(ncf, thr, t.inx, d, g);
        zam::retmark();
        return g;
    }

    std::vector<double> scf(const std::vector<double>& d)
    {
        // The outer mark covers the setup and the label buffer, which scffock still needs; the
        // inner one covers the build alone. Each retmark closes the latest open mark, so the pairs
        // must stay nested.
        zam::mmark();
        const zam::TwoIntSetup setup = zam::twoint_init(thr, 1, 0);
        const i64 room = std::max<i64>(zam::intctl().maxlab_blk, 4096);
        const zam::I4View labels = zam::i4view(zam::getimem(room), room);
        std::vector<double> f(static_cast<std::size_t>(nt), 0.0), none;
        zam::fckblk().start = 1;
        zam::mmark();
        zam::scffock(0, 0.0, setup.nsuper, 1, true, ncf, t.inx, thr, 0, d, f, none, d, none, labels, 1);
        zam::retmark();
        zam::retmark();
        return f;
    }

    onetest::Tables t;
    i64 ncf = 0, nt = 0;
    zam::I4View images;
};

TEST_F(GmatMp2, EqualsTheScfBuildWithAndWithoutSymmetry)
{
    std::vector<std::vector<double>> results;
    for (const bool symmetric : {false, true}) {
        SCOPED_TRACE(symmetric ? "C2v" : "C1");
        task(symmetric);
        // The same seed gives the same density in both passes, without which the final comparison
        // of C2v with C1 would mean nothing.
        const std::vector<double> p = density(21);
        const std::vector<double> g = gmat(p);
        fockref::expect_near_all(g, scf(p), 1e-10);
        results.push_back(g);
        const std::vector<double> zero(static_cast<std::size_t>(nt), 0.0);
        for (const double x : gmat(zero))
            EXPECT_EQ(x, 0.0);
    }
    fockref::expect_near_all(results[1], results[0], 1e-10);
}

} // namespace
