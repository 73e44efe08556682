// SCF utilities: the log line with the basis name from <job>.control, the
// small-basis records, the threshold tightening near the end of an
// optimisation, per-row maxima, unpacking, the matrix export and the
// nuclear moments.
#include "scf/scfutil.hpp"

#include "scf_test_support.hpp"

namespace {

using scftest::define;
using scftest::slurp;
using i64 = std::int64_t;

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

using ScfUtil = scftest::ScfTest;
using ScfUtilDeathTest = ScfUtil;

TEST_F(ScfUtil, LogLineWithTheBasisName)
{
    write_text("job.control", "$coordinates\n$basis  6-31 G*\n$end\n");
    zam::scflog(-76.0123456789, 12);
    // A blank inside the basis name is dropped; the name fills A16.
    EXPECT_EQ(log(), "\n SCF Energy:    -76.012345679   iterations:  12   basis: 6-31G*          \n");
}

TEST_F(ScfUtilDeathTest, LogLineNeedsTheControlFileAndItsBasis)
{
    EXPECT_SCF_FATAL(zam::scflog(-1.0, 1), "scflog", "Unable to open <control> file job.control");
    write_text("job.control", "$coordinates\n$end\n");
    EXPECT_SCF_FATAL(zam::scflog(-1.0, 1), "File IO routine <rdcntrl>",
                     "Unable to find Keyword $basis in <control> file");
}

TEST_F(ScfUtil, SmallBasisRecords)
{
    // Two shells, three primitives.
    const i64 inx_words = zam::getimem(24);
    const zam::InxTable inx(zam::i4view(inx_words, 24));
    for (i64 s = 1; s <= 2; ++s)
        for (i64 w = 1; w <= 12; ++w)
            inx.set(s, w, std::int32_t(100 * s + w));
    std::vector<double> primitives(39);
    for (std::size_t k = 0; k < primitives.size(); ++k)
        primitives[k] = 0.5 * double(k) - 3.0;
    const zam::BasdatTable basdat(primitives);

    const i64 table = zam::matrix_table().count;
    zam::wrsmallbas(basdat, inx, 2, 5, 3, 7);
    EXPECT_EQ(zam::matrix_table().count, table);
    EXPECT_EQ(zam::igetival("ncs_sm"), 2);
    EXPECT_EQ(zam::igetival("ncf_sm"), 5);
    EXPECT_EQ(zam::igetival("nsh_sm"), 3);
    EXPECT_EQ(zam::igetival("nbf_sm"), 7);

    std::vector<double> bas(39, 0.0), shells(24, 0.0);
    zam::rea(bas, 39, 4, "smallbas");
    zam::rea(shells, 24, 4, "smallinx");
    EXPECT_EQ(bas, primitives);
    for (i64 s = 1; s <= 2; ++s)
        for (i64 w = 1; w <= 12; ++w)
            EXPECT_EQ(shells[std::size_t((s - 1) * 12 + w - 1)], double(100 * s + w));
}

TEST_F(ScfUtil, ThresholdTighteningNearTheEndOfAnOptimisation)
{
    struct Case {
        bool opt_file;
        bool has_rmsg;
        double rmsg;
        double ith1_after;
    };
    // The store keeps a name once set, so the case without `rmsg` comes first.
    const Case cases[] = {
        {true, false, 0.0, 1e-8},   // no gradient yet
        {false, true, 0.001, 1e-8}, // no optimisation running
        {true, true, 0.005, 1e-8},  // not below the limit
        {true, true, 0.0049, 1e-11},
    };
    for (const Case& t : cases) {
        zam::setrval("ithr", 1e-11);
        zam::setrval("ith1", 1e-8);
        std::filesystem::remove("job.opt");
        if (t.opt_file)
            write_text("job.opt", "x\n");
        if (t.has_rmsg)
            zam::setrval("rmsg", t.rmsg);
        zam::thrtight();
        EXPECT_EQ(zam::rgetrval("ith1"), t.ith1_after) << t.opt_file << t.has_rmsg << " " << t.rmsg;
    }
}

TEST_F(ScfUtil, RowMaximaAndUnpacking)
{
    // Order 5 with the single element A(2,5) = -3 (packed 5*4/2 + 2 = 12).
    std::vector<double> a(15, 0.0), b(15, 0.0), r(5, -1.0);
    a[11] = -3.0;
    zam::dmaxrow(5, a, r);
    EXPECT_EQ(r, (std::vector<double>{0.0, 3.0, 0.0, 0.0, 3.0}));

    // The sum of magnitudes of the two matrices, not the larger of them.
    b[11] = 1.0;
    b[0] = -2.0;  // (1,1)
    b[14] = 0.5;  // (5,5)
    zam::dmaxrow2(5, a, b, r);
    EXPECT_EQ(r, (std::vector<double>{2.0, 4.0, 0.0, 0.0, 4.0}));

    std::vector<double> square{9.0};
    zam::unpacktri(std::vector<double>{4.0}, square, 1);
    EXPECT_EQ(square, std::vector<double>{4.0});
    std::vector<double> full(9, 7.0);
    zam::unpacktri(std::vector<double>{1, 2, 3, 4, 5, 6}, full, 3);
    EXPECT_EQ(full, (std::vector<double>{1, 0, 0, 2, 3, 0, 4, 5, 6}));
}

TEST_F(ScfUtil, MatrixExport)
{
    zam::orbexport_state().extension.clear();
    define("coef", "q", 2, 2, {1.5, -0.25, 1e-7, 12345.678901});
    zam::orbexport("alpha", 2, 3, "coef");
    EXPECT_EQ(slurp("job.alp"), "         2         3\n      1.500000\n     -0.250000\n      0.000000\n");
    // An unknown key keeps the previous extension.
    zam::orbexport("other", 1, 1, "coef");
    EXPECT_EQ(slurp("job.alp"), "         1         1\n      1.500000\n");
    zam::orbexport("natural", 0, 4, "coef");
    EXPECT_EQ(slurp("job.nat"), "         0         4\n      1.500000\n     -0.250000\n      0.000000\n  12345.678901\n");
}

TEST_F(ScfUtilDeathTest, MatrixExportNeedsAKeyAndEnoughElements)
{
    define("coef", "q", 2, 2, {1.0, 2.0, 3.0, 4.0});
    zam::orbexport_state().extension.clear();
    EXPECT_SCF_FATAL(zam::orbexport("what", 1, 1, "coef"), "orbexport", "unknown orbital export key what");
    EXPECT_SCF_FATAL(zam::orbexport("beta", 1, 5, "coef"), "orbexport",
                     "more elements asked for than the matrix holds parameters:5 4");
}

TEST_F(ScfUtil, NuclearMomentsAndSmallKernels)
{
    std::vector<double> words(10, 0.0);
    const zam::NucTable atoms(words);
    atoms.set_charge(1, 2.0);
    atoms.set_xyz(1, std::array<double, 3>{1.0, 2.0, 3.0});
    atoms.set_charge(2, -1.0);
    atoms.set_xyz(2, std::array<double, 3>{0.5, -1.0, 2.0});
    std::array<double, 6> m2{1, 1, 1, 1, 1, 1};
    zam::nucmom2(2, atoms, m2);
    // 2 (1, 4, 9, 2, 3, 6) - (0.25, 1, 4, -0.5, 1, -2), plus the 1 already there.
    EXPECT_EQ(m2, (std::array<double, 6>{2.75, 8.0, 15.0, 5.5, 6.0, 15.0}));
    std::array<double, 10> m3{};
    zam::nucmom3(1, atoms, m3);
    // 2 x: xxx 1, xxy 2, xxz 3, xyy 4, xyz 6, xzz 9, yyy 8, yyz 12, yzz 18, zzz 27.
    EXPECT_EQ(m3, (std::array<double, 10>{2, 4, 6, 8, 12, 18, 16, 24, 36, 54}));

    // Row 2 of two 3 x 2 matrices, and back.
    const std::vector<double> a{1, 2, 3, 4, 5, 6}, b{-1, -2, -3, -4, -5, -6};
    std::vector<double> x(2), y(2);
    zam::getrow2(2, 3, 2, a, b, x, y);
    EXPECT_EQ(x, (std::vector<double>{2, 5}));
    EXPECT_EQ(y, (std::vector<double>{-2, -5}));
    std::vector<double> target(6, 9.0), cleared(6, 9.0);
    zam::putrow(1, 3, 2, std::vector<double>{7, 8}, target, cleared);
    EXPECT_EQ(target, (std::vector<double>{7, 9, 9, 8, 9, 9}));
    EXPECT_EQ(cleared, std::vector<double>(6, 0.0));
    zam::putrow(3, 3, 2, std::vector<double>{1, 1}, target, cleared);
    EXPECT_EQ(target, (std::vector<double>{7, 9, 1, 8, 9, 1}));
}

} // namespace
