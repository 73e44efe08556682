// Pieces of the D1 terms and of the derivative traces on made-up data:
// the quarter transformation's two products against dense ones; the AO
// amplitude bin of a function pair read back across the records of its bin;
// the screening tables of shell pairs (capped at 1, squared); the traces
// with per-atom derivative matrices (none for no atom; -Tr(F X) per
// component, X not symmetric) and a file that ends before an atom's record.
#include "gradient/mp2/d1terms.hpp"
#include "gradient/mp2/dertrace.hpp"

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
using Vec = std::vector<double>;
constexpr int bins_unit = 43, fx_unit = 39;

std::size_t sz(i64 n) { return static_cast<std::size_t>(n); }

class D1Pieces : public testing::Test {
protected:
    void SetUp() override
    {
        zam::allocmem(10000);
        zam::setival("iout", 6);
    }
    void TearDown() override
    {
        zam::io::close_unit(bins_unit);
        zam::io::close_unit(fx_unit);
        zam::freework();
    }
    // Shells of the given function counts, numbered in order.
    zam::InxTable shells(const std::vector<i64>& sizes)
    {
        const i64 ncs = i64(sizes.size());
        const zam::InxTable inx(zam::i4view(zam::getimem(zam::inx_words * ncs), zam::inx_words * ncs));
        i64 first = 0;
        for (i64 s = 1; s <= ncs; ++s) {
            inx.set(s, 11, std::int32_t(first));
            first += sizes[sz(s - 1)];
            inx.set(s, 10, std::int32_t(first));
        }
        return inx;
    }
};

TEST_F(D1Pieces, QuarterTransformationIsTheDenseProduct)
{
    // X: m1 x m2 block (leading dimension lda); Y: lda x ncol orbitals.
    const i64 lda = 7, ncol = 3, m1 = 4, m2 = 3;
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Vec x(sz(lda * lda)), y(sz(lda * ncol));
    for (double& v : x)
        v = u(rng);
    for (double& v : y)
        v = u(rng);
    const std::vector<std::int32_t> l1{2, 5, 7, 1}, l2{6, 3, 4};
    Vec qa(sz(ncol * m2)), q2(sz(m1 * ncol));
    zam::quartrs(lda, ncol, m1, m2, l1, l2, x, y, qa, q2);
    for (i64 i = 0; i < ncol; ++i)
        for (i64 s = 0; s < m2; ++s) {
            double want = 0.0;
            for (i64 r = 0; r < m1; ++r)
                want += y[sz((l1[sz(r)] - 1) + lda * i)] * x[sz(r + lda * s)];
            EXPECT_NEAR(qa[sz(i + ncol * s)], want, 1e-12);
        }
    for (i64 r = 0; r < m1; ++r)
        for (i64 j = 0; j < ncol; ++j) {
            double want = 0.0;
            for (i64 s = 0; s < m2; ++s)
                want += x[sz(r + lda * s)] * y[sz((l2[sz(s)] - 1) + lda * j)];
            EXPECT_NEAR(q2[sz(r + m1 * j)], want, 1e-12);
        }
}

TEST_F(D1Pieces, AmplitudeBinAcrossRecords)
{
    // nact 3: six pairs in slots of o = 4 (r = 2): the bin's second record
    // holds pairs 5 and 6. Function pair (mu, nu) = (2, 1) is bin 2.
    const i64 nact = 3, o = 4, r = 2, npairs = 6;
    const double thresh = 1.0e-10;
    const auto dir = zamtest::test_scratch_directory();
    zam::io::open_unit(bins_unit, (dir / "t.bins").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                       zam::io::Access::Direct, 10 * o);
    Vec first(sz(npairs)), second(sz(npairs));
    for (i64 p = 0; p < npairs; ++p) {
        first[sz(p)] = 0.01 * double(p + 1);
        second[sz(p)] = -0.003 * double(p + 2);
    }
    // A value whose remainder past the whole multiples of 2^31 units
    // truncates to 0 (-(2^31 + 0.5) units) keeps its sign: the bins decode
    // through the one codec of the MP2 files.
    first[3] = -(2147483648.0 + 0.5) * thresh;
    // Bin 1 gets values that must not be read; a large value uses a code.
    for (i64 bin = 1; bin <= 2; ++bin)
        for (i64 rec = 0; rec < r; ++rec) {
            std::vector<std::byte> bytes(sz(10 * o));
            for (i64 s = 0; s < o; ++s) {
                const i64 p = rec * o + s;
                if (p >= npairs)
                    break;
                const double a = bin == 2 ? first[sz(p)] : 99.0, b = bin == 2 ? second[sz(p)] : 99.0;
                for (int h = 0; h < 2; ++h) {
                    const zam::Packed v = zam::pack(h == 0 ? a : b, thresh);
                    std::memcpy(bytes.data() + 2 * s + h, &v.n, 1);
                    std::memcpy(bytes.data() + 2 * o + 4 * (2 * s + h), &v.p, 4);
                }
            }
            zam::io::write_direct(bins_unit, (bin - 1) * r + rec + 1, bytes);
        }
    Vec t(sz(nact * nact), 0.0);
    zam::read_amplitude_bin(bins_unit, 2, 1, nact, o, r, thresh, t);
    i64 p = 0;
    for (i64 i = 1; i <= nact; ++i)
        for (i64 j = 1; j <= i; ++j, ++p) {
            if (i == j) {
                // The second value of a diagonal pair overwrites the first.
                EXPECT_NEAR(t[sz((i - 1) * (nact + 1))], second[sz(p)], 1e-9);
            } else {
                EXPECT_NEAR(t[sz((i - 1) + nact * (j - 1))], first[sz(p)], 2e-10);
                EXPECT_NEAR(t[sz((j - 1) + nact * (i - 1))], second[sz(p)], 1e-9);
            }
        }
    // A bin whose records were never written ends the run.
    EXPECT_DEATH(zam::read_amplitude_bin(bins_unit, 2, 2, nact, o, r, thresh, t), "end before a function pair");
}

TEST_F(D1Pieces, ShellPairScreeningTables)
{
    // Shells of 1, 3 and 2 functions; two orbitals.
    const zam::InxTable inx = shells({1, 3, 2});
    const i64 ncf = 6, ncs = 3;
    struct Case {
        const char* name;
        Vec occu; // ncf x 2
        Vec fmax; // per function
    };
    for (const Case& c : {Case{"small", {0.1, -0.2, 0.05, 0.3, 0.0, 0.01, -0.4, 0.1, 0.0, 0.02, 0.2, -0.6},
                                {0.4, 0.2, 0.05, 0.3, 0.2, 0.6}},
                          Case{"above one everywhere", {2.0, -1.5, 0.1, 1.2, 3.0, 0.0, 0.0, 0.0, 1.1, 0.0, 0.0, -2.0},
                                {2.0, 1.5, 1.1, 1.2, 3.0, 2.0}}}) {
        SCOPED_TRACE(c.name);
        Vec dsmx(sz(ncs * ncs));
        const double top = zam::dsmxocc(dsmx, 2, ncf, c.occu, inx, ncs);
        const std::vector<std::pair<i64, i64>> ranges{{0, 0}, {1, 3}, {4, 5}};
        double want_top = 0.0;
        for (i64 a = 0; a < ncs; ++a)
            for (i64 b = 0; b < ncs; ++b) {
                double m = 0.0;
                for (i64 f = ranges[sz(a)].first; f <= ranges[sz(a)].second; ++f)
                    m = std::max(m, c.fmax[sz(f)]);
                for (i64 f = ranges[sz(b)].first; f <= ranges[sz(b)].second; ++f)
                    m = std::max(m, c.fmax[sz(f)]);
                m = std::min(m, 1.0);
                want_top = std::max(want_top, m);
                EXPECT_DOUBLE_EQ(dsmx[sz(a + ncs * b)], m * m) << a << " " << b;
            }
        EXPECT_DOUBLE_EQ(top, want_top);
        // The matrix variant: the square of the largest capped value, and
        // the per-function maxima.
        Vec fmax(sz(ncf)), dsmx2(sz(ncs * ncs));
        EXPECT_DOUBLE_EQ(zam::dsmxmat(fmax, c.occu, dsmx2, ncf, 2, inx, ncf, ncs), want_top * want_top);
        EXPECT_EQ(dsmx2, dsmx);
        EXPECT_EQ(fmax, c.fmax);
    }
}

TEST_F(D1Pieces, DerivativeMatrixTraces)
{
    const i64 ncf = 3, npack = 6, na = 2;
    const auto dir = zamtest::test_scratch_directory();
    zam::io::open_unit(fx_unit, (dir / "t.fock1").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                       zam::io::Access::Direct, 24 * npack);
    std::vector<Vec> recs;
    for (i64 a = 0; a < na; ++a) {
        Vec rec(sz(3 * npack));
        for (i64 k = 0; k < 3 * npack; ++k)
            rec[sz(k)] = 0.1 * double((k * 7 + a * 3) % 11) - 0.5;
        zam::io::write_direct(fx_unit, a + 1, std::as_bytes(std::span(rec)));
        recs.push_back(rec);
    }
    const Vec x{1.0, 2.0, -0.5, 0.25, 3.0, 1.5, -1.0, 0.75, 2.5};
    // No atom: nothing is read or changed.
    Vec none{7.0};
    zam::fxtrace(0, none, fx_unit, npack, x, ncf);
    EXPECT_EQ(none, Vec{7.0});
    Vec forces(sz(3 * na), 1.0);
    zam::fxtrace(na, forces, fx_unit, npack, x, ncf);
    for (i64 a = 0; a < na; ++a)
        for (i64 c = 0; c < 3; ++c) {
            double tr = 0.0;
            i64 k = 0;
            for (i64 i = 0; i < ncf; ++i)
                for (i64 j = 0; j <= i; ++j, ++k) {
                    const double f = recs[sz(a)][sz(c * npack + k)];
                    tr += f * x[sz(i + ncf * j)] + (i == j ? 0.0 : f * x[sz(j + ncf * i)]);
                }
            EXPECT_NEAR(forces[sz(c + 3 * a)], 1.0 - tr, 1e-14) << a << " " << c;
        }
    EXPECT_DEATH(zam::fxtrace(3, forces, fx_unit, npack, x, ncf), "ends before the record of an atom");
}

} // namespace
