// The screening record of a Hessian run (one spin, both spins, a doublet
// without beta electrons) and the block print of a Hessian.
#include "hess_fixture.hpp"

#include "cphf/cphfscreen.hpp"
#include "cphf/direct.hpp"
#include "hessian/hessprint.hpp"

#include <cmath>

namespace {

class HessPrint : public hesstest::HessTest {
protected:
    // Two shells of 2 and 1 functions; orbitals of each spin in blocks.
    void SetUp() override
    {
        HessTest::SetUp();
        const std::int64_t ictr = zam::getimem(zam::inx_words * 2);
        inx = zam::InxTable(zam::i4view(ictr, zam::inx_words * 2));
        for (std::int64_t s = 1; s <= 2; ++s)
            for (std::int64_t w = 1; w <= zam::inx_words; ++w)
                inx.set(s, w, 0);
        inx.set(1, 10, 2);
        inx.set(2, 11, 2);
        inx.set(2, 10, 3);
        put("lvec", {0.9, 0.3, -0.1, 0.2, -0.8, 0.5, 0.1, 0.4, 0.7});
        put("lval", {-1.0, -0.4, 0.3});
        put("lvecB", {0.2, -0.6, 0.3, 0.7, 0.1, -0.2, 0.5, 0.5, 0.6});
        put("lvalB", {-0.9, 0.1, 0.6});
        zam::setival("nocc", 2);
        zam::io::open_unit(69, (dir / "t.screen").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                           zam::io::Access::Direct, 8 * 4);
    }

    void put(const char* key, const std::vector<double>& values)
    {
        const std::int64_t at = zam::getmem(std::int64_t(values.size()));
        std::ranges::copy(values, zam::work_span(at, std::int64_t(values.size())).begin());
        zam::setival(key, std::int32_t(at));
    }

    std::vector<double> table(const char* vec, const char* val, std::int64_t nocc)
    {
        std::vector<double> S(4);
        zam::cphfscreen(inx, 2, 3, nocc, zam::work_span(zam::igetival(vec), 9), zam::work_span(zam::igetival(val), 3),
                        S);
        return S;
    }

    std::vector<double> record()
    {
        std::vector<double> r(4);
        zam::rddirect(69, 1, 4, r);
        return r;
    }

    zam::InxTable inx;
};

TEST_F(HessPrint, ScreeningRecordAddsTheSpins)
{
    const std::vector<double> alpha = table("lvec", "lval", 2);
    const std::vector<double> beta = table("lvecB", "lvalB", 1);
    const zam::MemStat before = zam::memstat();

    zam::wrscreen(true, inx, 3, 2);
    EXPECT_EQ(record(), alpha);

    zam::setival("noccB", 1);
    zam::wrscreen(false, inx, 3, 2);
    std::vector<double> sum(4);
    for (std::size_t k = 0; k < 4; ++k)
        sum[k] = alpha[k] + beta[k];
    EXPECT_EQ(record(), sum);
    // The sum, not the larger of the two.
    EXPECT_NE(record(), alpha);

    // A doublet without beta electrons: the beta orbitals are not looked
    // at (their energies here would stop the run at the gap check).
    zam::setival("noccB", 0);
    zam::work_span(zam::igetival("lvalB"), 3)[0] = zam::work_span(zam::igetival("lvalB"), 3)[1];
    zam::wrscreen(false, inx, 3, 2);
    EXPECT_EQ(record(), alpha);
    EXPECT_EQ(zam::memstat().top, before.top);
    EXPECT_EQ(zam::memstat().requests, before.requests);
}

TEST_F(HessPrint, HessianPrintOfOneAtom)
{
    // The label is cut to its first ten characters (A10), each value
    // takes 15 columns and a blank follows all but the last.
    std::vector<double> H{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.25};
    const std::vector<double> kept = H;
    zam::prthess(H, 1, 2.0, "after hess2e2   ");
    EXPECT_EQ(H, kept);
    const std::vector<std::string> want{"",
                                        std::string(61, '-'),
                                        "             The Analytical Hessian Matrix ",
                                        "                  after hess2e2   ",
                                        "   ",
                                        " Atoms = 1 1",
                                        "xx xy xz :          2.000           8.000          14.000",
                                        "yx yy yz :          4.000          10.000          16.000",
                                        "zx zy zz :          6.000          12.000          18.500",
                                        "",
                                        std::string(61, '-')};
    EXPECT_EQ(report(), want);
}

TEST_F(HessPrint, HessianPrintWalksEveryAtomPair)
{
    std::vector<double> H(36);
    for (std::size_t k = 0; k < 36; ++k)
        H[k] = double(k);
    zam::prthess(H, 2, 1.0, "the final matrix");
    std::vector<std::string> pairs;
    std::vector<std::string> rows;
    for (const std::string& l : report()) {
        if (l.starts_with(" Atoms ="))
            pairs.push_back(l);
        if (l.starts_with("xx xy xz : "))
            rows.push_back(l);
    }
    EXPECT_EQ(pairs, (std::vector<std::string>{" Atoms = 1 1", " Atoms = 1 2", " Atoms = 2 1", " Atoms = 2 2"}));
    // Block (1, 2), row x: columns 4..6 of row 1 = H(1, 4..6) = 18, 24, 30.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1], "xx xy xz :         18.000          24.000          30.000");
}

} // namespace
