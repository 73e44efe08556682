// Steps around each CPHF iteration: the threshold schedule and its lines,
// the Hessian solvers' convergence test, the diagonal Hessian blocks against
// dense traces, the mass weighting and the screening record of the start
// vectors.
#include "common/test_scratch.hpp"

#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "cphf/direct.hpp"
#include "cphf/itersteps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace {

using i64 = std::int64_t;

// Fixture that gives each test its own scratch directory, a text file on unit 31 as program
// output, and a marked stretch of the work pool. The pool itself is process-wide and outlives the
// tests.
class IterSteps : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        zam::initvals();
        // Allocates only when the pool is still empty, because another suite in the same process
        // may already have set it up.
        if (zam::work_pool().length == 0)
            zam::allocmem(200'000);
    }
    void SetUp() override
    {
        // Paired with retmark in TearDown, which gives back pool memory a test took, such as the
        // shell table from getimem.
        zam::mmark();
        dir = zamtest::test_scratch_directory();
        zam::io::open_unit(31, (dir / "out.txt").string(), zam::io::Status::Replace);
        // The routines under test find their output unit through this value, so it has to be set
        // before a test calls them.
        zam::setival("iout", 31);
    }
    void TearDown() override
    {
        // Units 60, 65 and 69 are opened by single tests only, so close_unit must accept a unit
        // that is not open.
        for (int unit : {31, 60, 65, 69})
            zam::io::close_unit(unit);
        zam::retmark();
    }
    std::string output() const
    {
        // The file is read through a second stream, which would miss lines still buffered in the
        // unit.
        zam::io::flush_unit(31);
        std::ifstream in(dir / "out.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::filesystem::path dir;
};

// Values between -1 and 1; a fixed seed gives the same vector on each run, so a failure can be
// repeated.
std::vector<double> random(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v)
        x = u(rng);
    return v;
}

TEST_F(IterSteps, ThresholdSchedule)
{
    // 1e-8 to 1e-10 through the sharp stage; 5e-9 straight to the final one.
    std::int32_t stage = 1, count = 0;
    // Stage, count and both thresholds are passed back in from call to call, so the order of the
    // calls below matters.
    double thr = 1e-8, prev = 1e-8;
    zam::cphfthr(stage, count, 1e-2, false, thr, prev, 1e-10, 1e-5); // nothing yet
    EXPECT_EQ(stage, 1);
    zam::cphfthr(stage, count, 1e-4, false, thr, prev, 1e-10, 1e-5);
    EXPECT_EQ(stage, 2);
    EXPECT_EQ(thr, 1e-9);
    // Same residual as the call before; the stage reached and the flag, now true, are what differ.
    zam::cphfthr(stage, count, 1e-4, true, thr, prev, 1e-10, 1e-5);
    EXPECT_EQ(stage, 3);
    EXPECT_EQ(thr, 1e-10);
    std::int32_t s2 = 1, c2 = 0;
    double t2 = 5e-9, p2 = 5e-9;
    for (int k = 0; k < 5; ++k)
        zam::cphfthr(s2, c2, 1.0, false, t2, p2, 1e-10, 1e-5); // the count decides at the fifth
    EXPECT_EQ(s2, 3);
    EXPECT_EQ(t2, 1e-10);
    // The comparison is exact, so a call that changes nothing must print nothing. The third line
    // comes from the second schedule, which has no Sharp line because it skips stage 2.
    EXPECT_EQ(output(), "    Sharp integral threshold =  1.0000E-09\n"
                        "    Final integral threshold =  1.0000E-10\n"
                        "    Final integral threshold =  1.0000E-10\n");
}

// Growth counts from iteration 4 and only above 10 thr; the smaller of the
// two maxima decides an atom at stage 3; the converged-atoms line.
TEST_F(IterSteps, HessianConvergenceTest)
{
    constexpr i64 natoms = 2, ntri = 3;
    std::vector<double> d(std::size_t(3 * natoms * ntri), 0.0), h(std::size_t(36), 0.0);
    std::vector<std::vector<double>> store(12, std::vector<double>(natoms, 100000.0));
    for (std::size_t k = 6; k < 12; ++k)
        store[k].assign(natoms, 0.0);
    // Both calls below share this history, so the second can measure growth against what the first
    // left there. The vectors in store must outlive it.
    const zam::D1hHistory hist{store[0], store[1], store[2], store[3],  store[4],  store[5],
                               store[6], store[7], store[8], store[9], store[10], store[11]};
    std::vector<std::int32_t> flags(natoms, 0);
    // Atom 1: D x 1.5e-5, H block small; atom 2: both large in y.
    d[0] = 1.5e-5;
    // Component 4, counted from 0, is y of atom 2 (3 * 1 + 1), and its ntri elements start at 12.
    // The matching diagonal element of the 6 x 6 Hessian is 4 * 6 + 4 = 28.
    d[4 * ntri] = 2e-3;
    h[std::size_t(4 * 6 + 4)] = 5e-3;
    h[0] = 1e-8;
    // The three results start at values the test does not expect, so they pass only if the call
    // writes them.
    std::int32_t conv = -1;
    double r = 0.0;
    bool grew = true;
    zam::d1hconv(d, h, 1e-5, ntri, 2, 0.0, 0.0, conv, 1, flags, r, natoms, hist, grew);
    EXPECT_EQ(flags, (std::vector<std::int32_t>{0, 0})); // stage 1 sets no flag
    EXPECT_EQ(r, 2e-3);
    EXPECT_EQ(conv, 0);
    EXPECT_FALSE(grew);
    // Iteration 4: atom 2 grows in y.
    d[4 * ntri] = 4e-3;
    h[std::size_t(4 * 6 + 4)] = 8e-3;
    // With thr 1e-5, atom 1 has maxima 1.5e-5 and 1e-8; the smaller is below thr, so its flag is
    // set although D alone would fail. Atom 2 rose from 2e-3 to 4e-3, well above 10 thr = 1e-4,
    // and counts as growing.
    zam::d1hconv(d, h, 1e-5, ntri, 4, 0.0, 0.0, conv, 3, flags, r, natoms, hist, grew);
    EXPECT_TRUE(grew);
    EXPECT_EQ(flags, (std::vector<std::int32_t>{1, 0}));
    const std::string text = output();
    // Printed by the first call: the iteration, then the x, y and z maxima of D. The output file
    // keeps the lines of both calls.
    EXPECT_NE(text.find("  2     0.1500E-04  0.2000E-02  0.0000E+00     0.00     0.00     F\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("     T xyz= 0  1  0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    cphf converged for    1 unique atoms \n"), std::string::npos) << text;
    EXPECT_EQ(zam::d1hconv_converged(), 1);
}

// The diagonal blocks against dense traces; the mass weighting.
TEST_F(IterSteps, DiagonalBlocksAndMassWeighting)
{
    constexpr i64 ncf = 3, ntri = 6, natoms = 2;
    zam::io::open_unit(60, (dir / "job.brill").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                       zam::io::Access::Direct, 8 * ncf * ncf);
    std::vector<std::vector<double>> f;
    for (i64 k = 0; k < 3 * natoms; ++k) {
        f.push_back(random(ncf * ncf, unsigned(10 + k)));
        // Component k goes to record k + 2; record 1 is left unwritten.
        zam::wrdirect(60, 2 + k, ncf * ncf, f.back());
    }
    const auto d = random(3 * natoms * ntri, 3);
    const auto trace = [&](const std::vector<double>& fm, i64 comp) {
        double s = 0.0;
        for (i64 i = 0; i < ncf; ++i)
            for (i64 j = 0; j < ncf; ++j) {
                // f is a full, unsymmetric square while d is a packed lower triangle, so (1,2) and
                // (2,1) take different f elements but the same d element, 2 * 3 / 2 + 1 = 4.
                const i64 a = std::max(i, j), b = std::min(i, j);
                s += fm[std::size_t(j * ncf + i)] * d[std::size_t(comp * ntri + a * (a + 1) / 2 + b)];
            }
        return s;
    };
    for (const std::vector<std::int32_t>& flags : {std::vector<std::int32_t>{0, 1}, std::vector<std::int32_t>{1, 1}}) {
        // Prefilled with 9 so that a block hdiagblk leaves untouched shows up; flagged atoms and
        // atom pairs must come out as zero.
        std::vector<double> h(36, 9.0);
        zam::hdiagblk(1, flags, natoms, ncf, ntri, d, h);
        for (i64 a = 0; a < natoms; ++a)
            for (i64 c = 0; c < 3; ++c)
                for (i64 e = 0; e < 3; ++e) {
                    // The two mixed traces differ for random matrices, so their mean is expected
                    // on both sides of the diagonal.
                    const double want = flags[std::size_t(a)] != 0 ? 0.0
                                        : c == e ? trace(f[std::size_t(3 * a + c)], 3 * a + c)
                                                 : 0.5 * (trace(f[std::size_t(3 * a + e)], 3 * a + c) +
                                                          trace(f[std::size_t(3 * a + c)], 3 * a + e));
                    EXPECT_NEAR(h[std::size_t((3 * a + e) * 6 + 3 * a + c)], want, 1e-14);
                }
        EXPECT_EQ(h[std::size_t(3 * 6 + 0)], 0.0); // no off-diagonal atom block
    }
    std::vector<double> h(36, 1.0);
    const std::vector<double> v{7.0, 7.0, 0.5, 2.0};
    // The offset 2 skips the two 7.0 entries, leaving factors 0.5 for atom 1 and 2.0 for atom 2.
    // Each element is multiplied by the factors of both its atoms: 0.25, 4 and 0.5 * 2 = 1.
    zam::hessmwd(h, v, 2, natoms);
    EXPECT_EQ(h[0], 0.25);
    EXPECT_EQ(h[std::size_t(5 * 6 + 4)], 4.0);
    EXPECT_EQ(h[std::size_t(4 * 6 + 0)], 1.0);
}

// Record 2 of .screen: per shell pair the largest start-vector element of
// the unconverged atoms.
TEST_F(IterSteps, ScreeningRecordOfTheStartVectors)
{
    constexpr i64 ncs = 2, ncf = 3, ntri = 6, natoms = 2;
    const zam::InxTable inx(zam::i4view(zam::getimem(zam::inx_words * ncs), zam::inx_words * ncs));
    for (i64 s = 1; s <= ncs; ++s)
        for (i64 w = 1; w <= zam::inx_words; ++w)
            inx.set(s, w, 0);
    // Word 11 is the number of functions before the shell and word 10 its last function: shell 1
    // holds function 1, shell 2 holds functions 2 and 3.
    inx.set(1, 11, 0);
    inx.set(1, 10, 1);
    inx.set(2, 11, 1);
    inx.set(2, 10, 3);
    zam::io::open_unit(65, (dir / "job.dcon1").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                       zam::io::Access::Direct, 8 * 3 * ntri);
    zam::io::open_unit(69, (dir / "job.screen").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                       zam::io::Access::Direct, 8 * ncs * ncs);
    const auto a1 = random(3 * ntri, 41);
    auto a2 = random(3 * ntri, 42);
    for (double& x : a2)
        x *= 10.0; // flagged: must not enter
    zam::wrdirect(65, 1, 3 * ntri, a1);
    zam::wrdirect(65, 2, 3 * ntri, a2);
    const std::vector<std::int32_t> flags{0, 1};
    zam::cphfscrc(inx, flags, natoms, ncs, ncf, ntri);
    std::vector<double> table(4);
    zam::rddirect(69, 2, 4, table);
    const auto shell = [](i64 f) { return f == 1 ? 0 : 1; };
    std::vector<double> want(4, 0.0);
    for (i64 i = 1; i <= ncf; ++i)
        for (i64 j = 1; j <= i; ++j)
            for (i64 c = 0; c < 3; ++c) {
                const double x = std::abs(a1[std::size_t(c * ntri + i * (i - 1) / 2 + j - 1)]);
                // The loop walks only j <= i, so each value is entered in both orders to give the
                // full symmetric table.
                auto& t1 = want[std::size_t(shell(j) * ncs + shell(i))];
                auto& t2 = want[std::size_t(shell(i) * ncs + shell(j))];
                t1 = std::max(t1, x);
                t2 = std::max(t2, x);
            }
    // Exact equality is fair here, since a maximum of absolute values involves no rounding.
    EXPECT_EQ(table, want);
}

} // namespace
