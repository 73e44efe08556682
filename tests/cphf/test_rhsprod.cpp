// The CPHF's products with first-order matrices against their dense forms
// (square matrices multiplied out here with plain loops), their edge cases,
// and the small solve of the subspace step.
#include "common/test_scratch.hpp"

#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "cphf/direct.hpp"
#include "cphf/rhsprod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using i64 = std::int64_t;
using Mat = std::vector<double>; // square, by columns

// Order of the test matrices; each packed component has nt = 5 * 6 / 2 = 15 elements.
constexpr i64 n = 5;
constexpr i64 nt = n * (n + 1) / 2;

// Takes a pointer so that component c of a packed triple can be passed as data() + c * nt. Each
// off-diagonal element is written to both halves, stored by columns.
Mat square(const double* packed)
{
    Mat m(std::size_t(n * n));
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j <= i; ++j)
            m[std::size_t(j * n + i)] = m[std::size_t(i * n + j)] = packed[i * (i + 1) / 2 + j];
    return m;
}

// The plain triple loop is the reference, kept independent of the library routines under test.
Mat mul(const Mat& a, const Mat& b)
{
    Mat c(std::size_t(n * n), 0.0);
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j < n; ++j)
            for (i64 k = 0; k < n; ++k)
                c[std::size_t(j * n + i)] += a[std::size_t(k * n + i)] * b[std::size_t(j * n + k)];
    return c;
}

Mat transpose(const Mat& a)
{
    Mat t(a.size());
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j < n; ++j)
            t[std::size_t(j * n + i)] = a[std::size_t(i * n + j)];
    return t;
}

// Returns a + x b in a new matrix, so calls can be nested to build up an expected result.
Mat combine(const Mat& a, double x, const Mat& b)
{
    Mat c(a);
    for (std::size_t k = 0; k < c.size(); ++k)
        c[k] += x * b[k];
    return c;
}

// Fills packed triangles as well as full square matrices; with size n * n the result is in general
// not symmetric.
std::vector<double> random(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(size);
    for (double& x : v)
        x = u(rng);
    return v;
}

// Packed element (i, j) of component c against a dense matrix.
void expect_packed(const std::vector<double>& got, i64 c, const Mat& want, double tol = 1e-12)
{
    // Only the lower triangle of want is compared, since the packed form holds nothing else. The
    // message counts elements from 1.
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j <= i; ++j)
            EXPECT_NEAR(got[std::size_t(c * nt + i * (i + 1) / 2 + j)], want[std::size_t(j * n + i)], tol)
                << "component " << c << " element " << i + 1 << "," << j + 1;
}

// Same pool handling as a mark before each test and a return to it after, plus one scratch array
// shared by the products.
class RhsProd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        zam::initvals();
        if (zam::work_pool().length == 0)
            zam::allocmem(100'000);
    }
    void SetUp() override { zam::mmark(); }
    void TearDown() override { zam::retmark(); }

    // Room for three square matrices. GoogleTest builds a new fixture object for each test, so
    // every test starts with zeros here.
    std::vector<double> w = std::vector<double>(std::size_t(3 * n * n));
};

TEST_F(RhsProd, ProductsMatchTheirDenseForms)
{
    const auto a = random(nt, 1), x = random(3 * nt, 2), r0 = random(3 * nt, 3), y = random(3 * nt, 4);
    const auto q = random(3 * nt, 5), rr = random(3 * nt, 6), s1 = random(3 * nt, 7), d0 = random(nt, 8);
    // A full square matrix without symmetry, so that a wrong transpose in yaxsym or rhsprod3 shows
    // up.
    const auto sq = random(n * n, 9);
    const Mat A = square(a.data());
    // With f = 0 dxdhalf must leave R as it was; axahalf takes no factor and is held to one half
    // in both passes.
    for (const double f : {0.0, 0.3}) {
        SCOPED_TRACE(f);
        auto r = r0;
        zam::dxdhalf(w, n, nt, a, x, f, r);
        auto h = r0;
        zam::axahalf(w, n, nt, a, x, h);
        for (i64 c = 0; c < 3; ++c) {
            // A and X are symmetric, so A X A is too and its lower triangle describes it
            // completely.
            const Mat axa = mul(mul(A, square(x.data() + c * nt)), A);
            expect_packed(r, c, combine(square(r0.data() + c * nt), -0.5 * f, axa));
            expect_packed(h, c, combine(square(r0.data() + c * nt), -0.5, axa));
        }
    }
    // rhsdsd: T = D0 S1 D0 / 2, R -= (f/2) S T S.
    {
        auto r = r0;
        // The 9.0 would show up in the comparison if rhsdsd added to T instead of overwriting it.
        std::vector<double> t(std::size_t(3 * nt), 9.0);
        zam::rhsdsd(r, n, nt, d0, a, s1, t, 0.4);
        for (i64 c = 0; c < 3; ++c) {
            // Adding to a zero matrix serves as plain scaling by 0.5.
            const Mat T = combine(Mat(std::size_t(n * n), 0.0), 0.5,
                                  mul(mul(square(d0.data()), square(s1.data() + c * nt)), square(d0.data())));
            expect_packed(t, c, T);
            // The factor 0.4 enters halved, hence -0.2; T already contains its own one half.
            expect_packed(r, c, combine(square(r0.data() + c * nt), -0.2, mul(mul(A, T), A)));
        }
        const std::vector<double> zero(std::size_t(3 * nt), 0.0);
        auto unchanged = r0;
        // With S1 = 0 there is nothing to subtract, so R must stay equal to the last bit. t still
        // holds the previous result and has to come back as zeros.
        zam::rhsdsd(unchanged, n, nt, d0, a, zero, t, 0.4);
        EXPECT_EQ(unchanged, r0);
        EXPECT_EQ(t, zero);
    }
    // yaxsym: Y - A X - (A X)^T, square.
    {
        std::vector<double> out(std::size_t(3 * n * n));
        zam::yaxsym(n, nt, sq, x, y, out);
        for (i64 c = 0; c < 3; ++c) {
            // A X is not symmetric here; subtracting its transpose as well makes the result
            // symmetric, though it is returned as full squares.
            const Mat ax = mul(sq, square(x.data() + c * nt));
            const Mat want = combine(combine(square(y.data() + c * nt), -1.0, ax), -1.0, transpose(ax));
            for (std::size_t k = 0; k < want.size(); ++k)
                EXPECT_NEAR(out[std::size_t(c * n * n) + k], want[k], 1e-12);
        }
    }
    // rhsprod3: X M + (X M)^T + P (Q + R) P, halved or not.
    for (const bool half : {false, true}) {
        std::vector<double> out(std::size_t(3 * nt));
        zam::rhsprod3(half, n, nt, d0, sq, q, rr, x, w, out);
        for (i64 c = 0; c < 3; ++c) {
            const Mat xm = mul(square(x.data() + c * nt), sq);
            Mat qr = square(q.data() + c * nt);
            qr = combine(qr, 1.0, square(rr.data() + c * nt));
            // P (Q + R) P is symmetric by itself and enters once, while X M needs its transpose
            // added.
            Mat want = combine(combine(xm, 1.0, transpose(xm)), 1.0, mul(mul(square(d0.data()), qr), square(d0.data())));
            // The half applies to the whole sum, the P (Q + R) P part included.
            for (double& v : want)
                v *= half ? 0.5 : 1.0;
            expect_packed(out, c, want);
        }
    }
}

// The edge cases: the unit matrix in dxdhalf and yaxsym, A = 0 in yaxsym,
// P = Q = R = 0 in rhsprod3.
TEST_F(RhsProd, EdgeCases)
{
    std::vector<double> unit(std::size_t(nt), 0.0), unit_sq(std::size_t(n * n), 0.0);
    for (i64 i = 0; i < n; ++i) {
        // Diagonal positions in the packed triangle: 0, 2, 5, 9, 14.
        unit[std::size_t(i * (i + 1) / 2 + i)] = 1.0;
        unit_sq[std::size_t(i * n + i)] = 1.0;
    }
    const auto x = random(3 * nt, 21), r0 = random(3 * nt, 22), y = random(3 * nt, 23), m = random(n * n, 24);
    auto r = r0;
    // With the unit matrix, A X A is X itself, so R loses 0.6 / 2 = 0.3 times X, element by
    // element.
    zam::dxdhalf(w, n, nt, unit, x, 0.6, r);
    for (std::size_t k = 0; k < r.size(); ++k)
        EXPECT_NEAR(r[k], r0[k] - 0.3 * x[k], 1e-14);

    std::vector<double> out(std::size_t(3 * n * n));
    const std::vector<double> zero_sq(std::size_t(n * n), 0.0);
    // A zero matrix leaves only Y, merely unpacked to squares, so the comparison is exact.
    zam::yaxsym(n, nt, zero_sq, x, y, out);
    for (i64 c = 0; c < 3; ++c) {
        const Mat want = square(y.data() + c * nt);
        for (std::size_t k = 0; k < want.size(); ++k)
            EXPECT_EQ(out[std::size_t(c * n * n) + k], want[k]);
    }
    std::vector<double> units(std::size_t(3 * nt));
    for (i64 c = 0; c < 3; ++c)
        std::copy(unit.begin(), unit.end(), units.begin() + c * nt);
    // With X = 1 the product A X is m itself, which leaves Y - M - M^T.
    zam::yaxsym(n, nt, m, units, y, out);
    for (i64 c = 0; c < 3; ++c) {
        const Mat want = combine(combine(square(y.data() + c * nt), -1.0, m), -1.0, transpose(m));
        for (std::size_t k = 0; k < want.size(); ++k)
            EXPECT_NEAR(out[std::size_t(c * n * n) + k], want[k], 1e-14);
    }

    const std::vector<double> zero(std::size_t(3 * nt), 0.0), zero_p(std::size_t(nt), 0.0);
    std::vector<double> sym(std::size_t(3 * nt));
    // Without the P term the result is (X M + (X M)^T) / 2: the half must still be applied when
    // that term vanishes.
    zam::rhsprod3(true, n, nt, zero_p, m, zero, zero, x, w, sym);
    for (i64 c = 0; c < 3; ++c) {
        const Mat xm = mul(square(x.data() + c * nt), m);
        Mat want = combine(xm, 1.0, transpose(xm));
        for (double& v : want)
            v *= 0.5;
        expect_packed(sym, c, want);
    }
}

TEST_F(RhsProd, SmallSolveCopyAndVectors)
{
    // subsolve: identity gives b; two equal rows give all ones; a general
    // system against its product.
    {
        std::vector<double> id{1, 0, 0, 0, 1, 0, 0, 0, 1}, b{2, -1, 3}, x(3);
        zam::subsolve(3, id, b, x);
        EXPECT_EQ(x, (std::vector<double>{2, -1, 3}));
        // Stored by columns, the rows are (1, 2, 3), (1, 2, 3) and (0, 0, 1), a singular system.
        // The ones are a fallback and not a solution, since the first row would give 6 instead of
        // 1; x2 starts at zero, so subsolve must write them.
        std::vector<double> twin{1, 1, 0, 2, 2, 0, 3, 3, 1}, b2{1, 1, 1}, x2(3, 0.0);
        zam::subsolve(3, twin, b2, x2);
        EXPECT_EQ(x2, (std::vector<double>{1, 1, 1}));
        const std::vector<double> m0{4, 1, 0.5, 1, 3, -1, 0.5, -1, 5}, want{0.3, -0.7, 1.1};
        // subsolve works on the copies; m0 and want stay untouched for the reference. The first
        // right-hand side is 4 * 0.3 - 0.7 + 0.5 * 1.1 = 1.05.
        std::vector<double> mm = m0, rhs(3, 0.0), got(3);
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                rhs[std::size_t(i)] += m0[std::size_t(k * 3 + i)] * want[std::size_t(k)];
        zam::subsolve(3, mm, rhs, got);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[std::size_t(i)], want[std::size_t(i)], 1e-13);
    }
    // cpblock: the leading block; m = lda is a plain copy.
    const std::vector<double> src{1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<double> dst(4), all(9);
    // Takes two elements from each of the first two columns of length 3, skipping the 3 between
    // them.
    zam::cpblock(src, 3, dst, 2);
    EXPECT_EQ(dst, (std::vector<double>{1, 2, 4, 5}));
    zam::cpblock(src, 3, all, 3);
    EXPECT_EQ(all, src);
    // vadd, vsub in place; invsqrt1.
    std::vector<double> a{1, 2, 3}, b{0.5, 0.5, 0.5};
    // The output may be the first input, as here, or the second, as in the next call, where b
    // becomes a - b: 1.5 - 0.5 = 1.
    zam::vadd(3, a, b, a);
    EXPECT_EQ(a, (std::vector<double>{1.5, 2.5, 3.5}));
    zam::vsub(3, a, b, b);
    EXPECT_EQ(b, (std::vector<double>{1, 2, 3}));
    std::vector<double> v{4.0, 0.0, 0.0, 0.0};
    // From the 4.0 in v[0], 1 / sqrt(4) = 0.5 ends up in v[2].
    zam::invsqrt1(1, 2, 1, v);
    EXPECT_EQ(v[2], 0.5);
}

// ppwrite: P1 P2 as record rec of the .brill file.
TEST_F(RhsProd, ProductRecordOfTheBrillFile)
{
    const auto dir = zamtest::test_scratch_directory();
    // The record length is 8 * 25 = 200 bytes, one square matrix of doubles. ppwrite is given no
    // unit, so unit 60 must be open before the call.
    zam::io::open_unit(60, (dir / "job.brill").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                       zam::io::Access::Direct, 8 * n * n);
    const auto p1 = random(nt, 31), p2 = random(nt, 32);
    std::vector<double> out(std::size_t(n * n)), back(std::size_t(n * n));
    // Record 3 is written first, with nothing in records 1 and 2, which direct access permits.
    zam::ppwrite(3, n, p1, p2, out);
    zam::rddirect(60, 3, n * n, back);
    // The product of two symmetric matrices is in general not symmetric, so the full square is
    // compared.
    const Mat want = mul(square(p1.data()), square(p2.data()));
    for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_NEAR(back[k], want[k], 1e-13);
        // The record must hold the same bits as out; only the comparison with the dense product
        // allows for rounding.
        EXPECT_EQ(back[k], out[k]);
    }
    zam::io::close_unit(60);
}

} // namespace
