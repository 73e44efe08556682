// The derivative-matrix utilities: Hessian completion, the packed-matrix
// and derivative-Fock printouts, the in-place transpose, per-atom records
// read back, the index helpers and the symmetry-unique atoms (also beyond
// ten thousand atoms).
#include "grad_fixture.hpp"

#include "core/units.hpp"
#include "gradient/derutil.hpp"

#include <cstring>
#include <numeric>
#include <vector>

namespace {

using gradtest::ReportTest;

class DerUtil : public ReportTest {};

TEST_F(DerUtil, HessfillCopiesOneTriangleAndHessfill2TheOther)
{
    const std::int64_t na = 2, n = 6;
    std::vector<double> H(std::size_t(n * n));
    std::iota(H.begin(), H.end(), 1.0);
    std::vector<double> upper = H;
    zam::hessfill(upper, na);
    for (std::int64_t p = 0; p < n; ++p)
        for (std::int64_t q = 0; q < n; ++q) {
            // Column-major: element (p, q) at q n + p; the upper one (p < q)
            // is the source.
            const std::int64_t lo = std::min(p, q), hi = std::max(p, q);
            EXPECT_EQ(upper[std::size_t(q * n + p)], H[std::size_t(hi * n + lo)]);
        }
    std::vector<double> lower = H;
    zam::hessfill2(lower, na);
    for (std::int64_t p = 0; p < n; ++p)
        for (std::int64_t q = 0; q < n; ++q)
            EXPECT_EQ(lower[std::size_t(q * n + p)], H[std::size_t(std::min(p, q) * n + std::max(p, q))]);
    // Applied to a symmetric array, the pair leaves it as it was.
    std::vector<double> symmetric = upper;
    zam::hessfill2(symmetric, na);
    zam::hessfill(symmetric, na);
    EXPECT_EQ(symmetric, upper);
}

TEST_F(DerUtil, PrtrimatPrintsRowsUpTo200AndANoticeBeyond)
{
    std::vector<double> A(std::size_t(201 * 202 / 2));
    for (std::size_t k = 0; k < A.size(); ++k)
        A[k] = 1.0e-4 * double(k % 1000);
    zam::prtrimat(A, 200, out_unit, "overlap");
    std::vector<std::string> lines = report();
    ASSERT_FALSE(lines.empty());
    // A8 right-aligns a shorter title.
    EXPECT_EQ(lines[0], std::string(30, ' ') + "*** overlap***");
    // Row i takes ceil(i/7) lines.
    std::size_t expected = 1;
    for (int i = 1; i <= 200; ++i)
        expected += std::size_t((i + 6) / 7);
    EXPECT_EQ(lines.size(), expected);
    EXPECT_EQ(lines[1], "    1     0.0000000");
    EXPECT_EQ(lines[2], "    2     0.0001000   0.0002000");
    // Row 8: seven values, then the eighth on a line of its own.
    const std::size_t row8 = 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1;
    EXPECT_EQ(lines[row8].substr(0, 7), "    8  ");
    EXPECT_EQ(lines[row8 + 1], "       " + zam::io::edit_f(A[28 + 7], 12, 7));

    clear_report();
    zam::prtrimat(A, 201, out_unit, "overlap");
    lines = report();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "  it is not printed out for NCF= 201  > 200 ");

    clear_report();
    zam::prtrimat(A, 0, out_unit, "empty");
    EXPECT_EQ(report().size(), 1u);
}

TEST_F(DerUtil, TransinTransposesInPlace)
{
    std::vector<double> A(6);
    std::iota(A.begin(), A.end(), 1.0); // 2 x 3, column-major
    zam::transin(A, 2, 3);
    EXPECT_EQ(A, (std::vector<double>{1.0, 3.0, 5.0, 2.0, 4.0, 6.0}));
}

TEST_F(DerUtil, WrderrecRecordsReadBack)
{
    const std::int64_t na = 3, n = 4;
    std::vector<double> A(std::size_t(3 * na * n));
    std::iota(A.begin(), A.end(), 0.5);
    std::vector<double> buf(std::size_t(3 * n));
    const int unit = 47;
    const std::string path = (dir / "der.rec").string();
    zam::io::open_unit(unit, path, zam::io::Status::Replace, zam::io::Form::Unformatted, zam::io::Access::Direct,
                       3 * n * 8);
    zam::wrderrec(unit, na, n, buf, A);
    for (std::int64_t a = 1; a <= na; ++a) {
        std::vector<double> back(std::size_t(3 * n));
        ASSERT_TRUE(zam::io::read_direct(unit, a, std::as_writable_bytes(std::span(back))));
        for (std::int64_t c = 0; c < 3; ++c)
            for (std::int64_t k = 0; k < n; ++k)
                EXPECT_EQ(back[std::size_t(c * n + k)], A[std::size_t(c + 3 * (a - 1 + na * k))]);
    }
    zam::io::close_unit(unit, true);
}

TEST_F(DerUtil, PrfderHeadingsAndScaledValues)
{
    const std::int64_t na = 1, ntri = 2;
    const std::vector<double> F{1.0, 2.0, 3.0, -0.5, 0.25, 0.125};
    const std::string path = (dir / "prfder.out").string();
    zam::io::open_unit(6, path, zam::io::Status::Replace);
    zam::prfder(F, na, ntri, 2.0);
    zam::io::close_unit(6);
    const std::vector<std::string> lines = zamtest::split_lines(zamtest::slurp(path));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "            Derivative Fock matrices ");
    EXPECT_EQ(lines[1], "            X          Y           Z ");
    EXPECT_EQ(lines[2], " Atom no :  1");
    EXPECT_EQ(lines[3], "ij=  1      2.000000     4.000000     6.000000");
    EXPECT_EQ(lines[4], "ij=  2     -1.000000     0.500000     0.250000");
}

TEST_F(DerUtil, IndexHelpers)
{
    std::vector<std::int32_t> flags(5, 7);
    zam::idxflag(flags, std::vector<std::int32_t>{2, 5}, 5, 2);
    EXPECT_EQ(flags, (std::vector<std::int32_t>{0, 1, 0, 0, 1}));
    std::int32_t v = 0;
    zam::ielem3(3, v, std::vector<std::int32_t>{4, 5, 6});
    EXPECT_EQ(v, 6);
}

TEST_F(DerUtil, SymuniqFindsTheLowestAtomOfEveryClass)
{
    // Four atoms, one operation: 1 <-> 3, 2 and 4 their own images.
    const zam::SymUnique u = zam::symuniq(4, 1, std::vector<std::int32_t>{3, 2, 1, 4});
    EXPECT_EQ(u.nuniq, 3);
    EXPECT_EQ(std::vector<std::int32_t>(u.list.begin(), u.list.begin() + 3), (std::vector<std::int32_t>{1, 2, 4}));
    EXPECT_EQ(u.rep, (std::vector<std::int32_t>{1, 2, -1, 4}));
    EXPECT_EQ(u.oper, (std::vector<std::int32_t>{0, 0, 1, 0}));
    EXPECT_EQ(u.pos, (std::vector<std::int32_t>{1, 2, 0, 3}));

    const zam::SymUnique none = zam::symuniq(3, 0, {});
    EXPECT_EQ(none.nuniq, 3);
    EXPECT_EQ(none.rep, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(none.pos, (std::vector<std::int32_t>{1, 2, 3}));

    // 12,000 atoms: the first 10,000 in mirror pairs (a, a + 5000), the
    // rest their own images. Each of those is a class of its own, however
    // far above ten thousand its number lies.
    const std::int64_t na = 12000;
    std::vector<std::int32_t> image(static_cast<std::size_t>(na));
    for (std::int64_t a = 1; a <= na; ++a)
        image[std::size_t(a - 1)] = std::int32_t(a > 10000 ? a : a <= 5000 ? a + 5000 : a - 5000);
    const zam::SymUnique big = zam::symuniq(na, 1, image);
    EXPECT_EQ(big.nuniq, 7000);
    EXPECT_EQ(big.list[5000], 10001);
    EXPECT_EQ(big.list[6999], 12000);
    EXPECT_EQ(big.rep[std::size_t(na - 1)], 12000);
    EXPECT_EQ(big.rep[9999], -5000);
}

} // namespace
