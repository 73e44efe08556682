// The A-term sort of the MP2 gradient on made-up amplitude files: Aik from
// the bins equals sum over all (a, b) of Tbar^T Tab computed densely from
// the decoded records, with all pairs in one batch (P <= O) and with P =
// 2 O (one flush inside the loop, a record per bin never written), plain
// and spin-component scaled; a file that ends early is fatal.
#include "gradient/mp2/aterms.hpp"

#include "common/test_scratch.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "mp2/packed.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using i64 = std::int64_t;
constexpr double thresh = 1.0e-10;
constexpr int tij_unit = 41, bins_unit = 43;

class ATermSort : public testing::Test {
protected:
    void SetUp() override
    {
        zam::allocmem(10000);
        zam::setival("iout", 6);
    }
    void TearDown() override
    {
        zam::io::close_unit(tij_unit);
        zam::io::close_unit(bins_unit);
        zam::freework();
    }

    // Random amplitudes of every pair, packed into .Tij; the decoded values
    // are what the sort must carry.
    void write_tij(i64 nact, i64 nvir, std::uint64_t seed)
    {
        const auto dir = zamtest::test_scratch_directory();
        zam::io::open_unit(tij_unit, (dir / "t.Tij").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                           zam::io::Access::Direct, 5 * nvir * nvir);
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> u(-0.05, 0.05);
        decoded.clear();
        const i64 nn = nvir * nvir;
        i64 p = 0;
        for (i64 i = 1; i <= nact; ++i)
            for (i64 j = 1; j <= i; ++j) {
                std::vector<std::byte> bytes(static_cast<std::size_t>(5 * nn));
                std::vector<double> t(static_cast<std::size_t>(nn));
                std::vector<double> x(static_cast<std::size_t>(nn));
                for (double& e : x)
                    e = u(rng);
                // A diagonal pair's amplitudes are symmetric, (ia|ib)/D.
                if (i == j)
                    for (i64 a = 0; a < nvir; ++a)
                        for (i64 b = 0; b < a; ++b)
                            x[std::size_t(b + nvir * a)] = x[std::size_t(a + nvir * b)];
                for (i64 k = 0; k < nn; ++k) {
                    const zam::Packed v = zam::pack(x[std::size_t(k)], thresh);
                    std::memcpy(bytes.data() + k, &v.n, 1);
                    std::memcpy(bytes.data() + nn + 4 * k, &v.p, 4);
                    t[std::size_t(k)] = zam::unpack(v, thresh);
                }
                zam::io::write_direct(tij_unit, ++p, bytes);
                decoded.push_back(t);
            }
    }

    // sum over a, b of Tbar^T Tab with Tab(i, j) = T_ij(a, b) (T_ji = T_ij^T).
    std::vector<double> dense(i64 nact, i64 nvir, double s, double p2) const
    {
        std::vector<double> aik(std::size_t(nact * nact), 0.0);
        const auto t = [&](i64 i, i64 j, i64 a, i64 b) {
            if (i >= j)
                return decoded[std::size_t(i * (i - 1) / 2 + j - 1)][std::size_t((a - 1) + nvir * (b - 1))];
            return decoded[std::size_t(j * (j - 1) / 2 + i - 1)][std::size_t((b - 1) + nvir * (a - 1))];
        };
        for (i64 a = 1; a <= nvir; ++a)
            for (i64 b = 1; b <= nvir; ++b)
                for (i64 i = 1; i <= nact; ++i)
                    for (i64 k = 1; k <= nact; ++k) {
                        double sum = 0.0;
                        for (i64 m = 1; m <= nact; ++m)
                            sum += (s * t(m, i, a, b) - p2 * t(i, m, a, b)) * t(m, k, a, b);
                        aik[std::size_t((i - 1) + nact * (k - 1))] += sum;
                    }
        return aik;
    }

    std::vector<std::vector<double>> decoded;
};

TEST_F(ATermSort, AikEqualsTheDenseSum)
{
    const i64 nact = 4, nvir = 5, npairs = 10;
    struct Case {
        const char* name;
        i64 o, r;
        std::int32_t iscs;
    };
    for (const Case& c : {Case{"one batch", npairs, 1, 0}, Case{"P = 2 O", npairs / 2, 3, 0},
                          Case{"P = 2 O, scaled", npairs / 2, 3, 1}, Case{"odd batches", 3, 4, 0}}) {
        SCOPED_TRACE(c.name);
        write_tij(nact, nvir, 5);
        const auto dir = zamtest::test_scratch_directory();
        zam::io::open_unit(bins_unit, (dir / "t.bins").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                           zam::io::Access::Direct, 10 * c.o);
        zam::setrval("p1", 1.2);
        zam::setrval("p2", 1.0 / 3.0);
        std::vector<double> aik(std::size_t(nact * nact), 0.0);
        zam::ATerms(nact, nvir, tij_unit, bins_unit, 0, c.o, c.r, thresh, c.iscs, aik);
        const std::vector<double> want = c.iscs == 0 ? dense(nact, nvir, 2.0, 1.0) : dense(nact, nvir, 1.2 + 1.0 / 3.0, 1.0 / 3.0);
        for (std::size_t k = 0; k < aik.size(); ++k)
            EXPECT_NEAR(aik[k], want[k], 1e-12) << k;
        // Bins own r records each; batches past the last are never written.
        const i64 batches = (npairs + c.o - 1) / c.o;
        EXPECT_EQ(std::filesystem::file_size(dir / "t.bins"),
                  std::uintmax_t(((nvir * (nvir + 1) / 2 - 1) * c.r + batches) * 10 * c.o));
        zam::io::close_unit(bins_unit);
        zam::io::close_unit(tij_unit);
    }
}

TEST_F(ATermSort, ShortAmplitudeFileEndsTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    write_tij(3, 4, 9);
    const auto dir = zamtest::test_scratch_directory();
    zam::io::open_unit(bins_unit, (dir / "t.bins").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                       zam::io::Access::Direct, 10 * 10);
    std::vector<double> aik(16, 0.0);
    // Four active orbitals need ten records; the file holds six.
    EXPECT_EXIT(zam::ATerms(4, 4, tij_unit, bins_unit, 0, 10, 1, thresh, 0, aik), testing::ExitedWithCode(1),
                ".Tij ends before the record of a pair");
}

} // namespace
