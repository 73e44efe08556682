// Symmetry completion of per-atom derivative records: three s functions on
// three atoms, the mirror x -> -x keeping atom 1 and exchanging atoms 2 and
// 3; atom 1's second function changes sign under it.
#include "hess_fixture.hpp"

#include "cphf/direct.hpp"
#include "gradient/forc2e.hpp"
#include "hessian/dersym.hpp"
#include "hessian/hessfiles.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

using i64 = std::int64_t;

class DerSym : public hesstest::HessTest {
protected:
    // Functions: 1, 2 on atom 1 (2 changes sign under the mirror), 3 on
    // atom 2, 4 on atom 3. Mirror code 1: signs (-, +, +).
    static constexpr i64 ncf = 4, ntri = 10, na = 3;

    void SetUp() override
    {
        HessTest::SetUp();
        zam::setival("resta", 0);
        zam::setival("savef", 0);
        zam::setival("nocc", 1);
        zam::hessopen(4, ncf, ntri, na, true);
        codes = zam::i4view(zam::getimem(1), 1);
        codes.set(1, 1);
        funpr = zam::i4view(zam::getimem(7 * ncf), 7 * ncf);
        for (i64 k = 1; k <= 7 * ncf; ++k)
            funpr.set(k, 0);
        const std::array<std::int32_t, 4> image{1, -2, 4, 3};
        for (i64 f = 1; f <= ncf; ++f)
            funpr.set(7 * (f - 1) + 1, image[std::size_t(f - 1)]);
        nupr = zam::i4view(zam::getimem(na), na);
        nupr.set(1, 1);
        nupr.set(2, 3);
        nupr.set(3, 2);
        std::mt19937_64 rng(17);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (i64 a = 1; a <= na; ++a) {
            std::vector<double> r(std::size_t(3 * ntri));
            for (double& x : r)
                x = u(rng);
            zam::wrdirect(61, a, 3 * ntri, r);
            before.push_back(r);
        }
    }
    void TearDown() override
    {
        zam::hessclose(true);
        HessTest::TearDown();
    }

    std::vector<double> record(i64 a) const
    {
        std::vector<double> r(std::size_t(3 * ntri));
        zam::rddirect(61, a, 3 * ntri, r);
        return r;
    }
    // Image pair and sign of packed pair (i, j) under the mirror.
    std::pair<i64, double> image(i64 i, i64 j) const
    {
        const i64 a = funpr.get(7 * (i - 1) + 1), b = funpr.get(7 * (j - 1) + 1);
        const i64 p = std::abs(a), q = std::abs(b);
        return {p >= q ? p * (p - 1) / 2 + q : q * (q - 1) / 2 + p, (a < 0) != (b < 0) ? -1.0 : 1.0};
    }
    static constexpr std::array<double, 3> sigma{-1.0, 1.0, 1.0};

    zam::I4View codes, funpr, nupr;
    std::vector<std::vector<double>> before;
};

TEST_F(DerSym, AverageAddsTheImageOfThePartnerRecord)
{
    zam::dersymavg(61, 1, ncf, ntri, na, codes, funpr, nupr);
    for (i64 A = 1; A <= na; ++A) {
        const std::vector<double> got = record(A);
        const std::vector<double>& mine = before[std::size_t(A - 1)];
        const std::vector<double>& partner = before[std::size_t(nupr.get(A) - 1)];
        i64 ij = 0;
        for (i64 i = 1; i <= ncf; ++i)
            for (i64 j = 1; j <= i; ++j, ++ij) {
                const auto [p, s] = image(i, j);
                for (std::size_t c = 0; c < 3; ++c) {
                    const double want = mine[c * ntri + std::size_t(ij)] +
                                        s * sigma[c] * partner[c * ntri + std::size_t(p - 1)];
                    EXPECT_NEAR(got[c * ntri + std::size_t(ij)], want, 1e-15) << A << " " << i << j << c;
                }
            }
    }
    // Atom 1 lies on the mirror and (2,1) is its own image with s = -1: its
    // x value (factor s sigma_x = +1) doubles, its y value (factor -1)
    // vanishes; (2,2) (s = +1) doubles in y.
    const std::vector<double> a1 = record(1);
    EXPECT_EQ(a1[1], 2 * before[0][1]);
    EXPECT_EQ(a1[std::size_t(ntri) + 1], 0.0);
    EXPECT_EQ(a1[std::size_t(ntri) + 2], 2 * before[0][std::size_t(ntri) + 2]);
    // The opsign column of the generator holds its signs.
    EXPECT_EQ(zam::opsign().sx[0], -1);
    EXPECT_EQ(zam::opsign().sy[0], 1);
}

TEST_F(DerSym, GenerateWritesOnlyTheImagesOfTheUniqueAtoms)
{
    const std::vector<std::int32_t> unique{1, 2};
    zam::dersymgen(61, 0, 1, ncf, ntri, na, codes, funpr, nupr, unique);
    EXPECT_EQ(record(1), before[0]);
    EXPECT_EQ(record(2), before[1]);
    const std::vector<double> got = record(3);
    i64 ij = 0;
    for (i64 i = 1; i <= ncf; ++i)
        for (i64 j = 1; j <= i; ++j, ++ij) {
            const auto [p, s] = image(i, j);
            for (std::size_t c = 0; c < 3; ++c)
                EXPECT_EQ(got[c * ntri + std::size_t(p - 1)], s * sigma[c] * before[1][c * ntri + std::size_t(ij)]);
        }
    // No operation: nothing is touched.
    zam::wrdirect(61, 3, 3 * ntri, before[2]);
    zam::dersymgen(61, 0, 0, ncf, ntri, na, codes, funpr, nupr, unique);
    zam::dersymavg(61, 0, ncf, ntri, na, codes, funpr, nupr);
    for (i64 A = 1; A <= na; ++A)
        EXPECT_EQ(record(A), before[std::size_t(A - 1)]);
}

} // namespace
