// What the CPHF solvers share: the zero-gap rule, the screening estimate against
// brute-force maxima written out here, its record, and the direct-access
// records of doubles with their failures.
#include "common/test_scratch.hpp"

#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "cphf/cphfgap.hpp"
#include "cphf/cphfscreen.hpp"
#include "cphf/direct.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Tests that need a shell table take it from the work pool through shells(). SetUp marks the pool
// and TearDown returns to the mark, so whatever a test draws in between is given back and the
// tests can share one pool.
class Cphf : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        zam::initvals();
        // The pool is allocated once for the whole process. The length test skips a second
        // allocation when this setup runs again or another suite has already made the pool.
        if (zam::work_pool().length == 0)
            zam::allocmem(200'000);
    }
    void SetUp() override
    {
        // The mark has to come before anything the test draws, because retmark in TearDown
        // releases down to it.
        zam::mmark();
        zam::setival("iout", 6);
        dir = zamtest::test_scratch_directory();
    }
    void TearDown() override
    {
        // Runs after each test, including those that opened neither unit, so the close has to cope
        // with a unit that is not open.
        for (int unit : {60, 69})
            zam::io::close_unit(unit);
        zam::retmark();
    }

    // A shell table of consecutive shells with the given sizes.
    zam::InxTable shells(const std::vector<int>& sizes)
    {
        const auto ncs = std::int64_t(sizes.size());
        // The table is a view of pool memory, not a copy. It is valid only until retmark in
        // TearDown, so no test may keep it longer.
        const zam::InxTable inx(zam::i4view(zam::getimem(zam::inx_words * ncs), zam::inx_words * ncs));
        int first = 0;
        for (std::int64_t s = 1; s <= ncs; ++s) {
            for (std::int64_t w = 1; w <= zam::inx_words; ++w)
                inx.set(s, w, 0);
            // Word 3 is the shell size, word 11 the number of functions before the shell and word
            // 10 its last function counted from 1. Sizes 1, 3, 2, 1 give word 11 = 0, 1, 4, 6 and
            // word 10 = 1, 4, 6, 7.
            inx.set(s, 3, sizes[std::size_t(s - 1)]);
            inx.set(s, 11, first);
            first += sizes[std::size_t(s - 1)];
            inx.set(s, 10, first);
        }
        return inx;
    }

    fs::path dir;
};

// Deterministic coefficients with distinct magnitudes.
std::vector<double> coefficients(std::int64_t ncf)
{
    std::vector<double> c(std::size_t(ncf * ncf));
    // The signs vary as well: k = 0 gives about 0.296 and k = 2 about -0.636. A maximum taken
    // without absolute values would therefore come out different.
    for (std::int64_t k = 0; k < ncf * ncf; ++k)
        c[std::size_t(k)] = std::sin(1.7 * double(k) + 0.3) * (1.0 + 0.1 * double(k % 5));
    return c;
}

// S(I, J) by its definition: the largest o(mu) v(nu) / gap over the function
// pairs of the two shells.
std::vector<double> brute_force(const std::vector<int>& sizes, std::int64_t nocc, const std::vector<double>& C,
                                const std::vector<double>& eps)
{
    const auto ncf = std::int64_t(eps.size());
    const auto ncs = std::int64_t(sizes.size());
    std::vector<int> shell_of;
    // Maps each function to its shell, from 0: sizes 2, 1, 3 give 0, 0, 1, 2, 2, 2.
    for (std::int64_t s = 0; s < ncs; ++s)
        shell_of.insert(shell_of.end(), std::size_t(sizes[std::size_t(s)]), int(s));
    // One gap serves all pairs: that between the last occupied and the first virtual position. It
    // needs 1 <= nocc < ncf and a nonzero difference. For nocc = 3 with energies -0.45 and 0.2 at
    // those positions it is 0.65.
    const double gap = std::fabs(eps[std::size_t(nocc - 1)] - eps[std::size_t(nocc)]);
    std::vector<double> S(std::size_t(ncs * ncs), 0.0);
    for (std::int64_t mu = 0; mu < ncf; ++mu)
        for (std::int64_t nu = 0; nu < ncf; ++nu)
            for (std::int64_t i = 0; i < nocc; ++i)
                for (std::int64_t a = nocc; a < ncf; ++a) {
                    // Orbitals are columns of C, so function mu of orbital i is at mu + ncf * i.
                    const double x =
                        std::fabs(C[std::size_t(mu + ncf * i)]) * std::fabs(C[std::size_t(nu + ncf * a)]) / gap;
                    // The shell of the occupied factor runs fastest in S. Swapping the two would
                    // give the transposed table, which differs in general.
                    double& s = S[std::size_t(shell_of[std::size_t(mu)] + ncs * shell_of[std::size_t(nu)])];
                    s = std::max(s, x);
                }
    return S;
}

TEST_F(Cphf, GapRuleJudgesEveryOccupiedVirtualPair)
{
    struct Case {
        const char* what;
        std::int64_t nocc;
        std::vector<double> eps;
        const char* death; // nullptr: passes
    };
    // The first two cases bracket a limit of 1e-8 from both sides, at 1.01e-8 and 0.99e-8. The
    // messages count orbitals from 1, virtual ones continuing after the occupied.
    const Case cases[] = {
        {"gap just above the limit", 2, {-1.0, -0.5, -0.5 + 1.01e-8, 0.3}, nullptr},
        {"gap just below the limit", 2, {-1.0, -0.5, -0.5 + 0.99e-8, 0.3},
         "occupied orbital 2 and virtual orbital 3 differ by"},
        // Orbitals out of energy order: the pair that meets is not at the
        // HOMO-LUMO positions.
        {"unordered orbitals", 2, {-0.2, -1.0, 0.4, -0.2 + 1.0e-12}, "occupied orbital 1 and virtual orbital 4"},
        {"spin named", 1, {-0.3, -0.3}, "alpha occupied orbital 1 and virtual orbital 2"},
        {"nothing occupied", 0, {-0.3, -0.3}, nullptr},
        {"nothing virtual", 2, {-0.3, -0.3}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto ncf = std::int64_t(c.eps.size());
        // The string_view makes this a comparison of text; two const char pointers would be
        // compared by address.
        const char* spin = std::string_view(c.what) == "spin named" ? "alpha" : "";
        // A passing case is called directly, since it must return. A failing one ends the process,
        // so EXPECT_EXIT runs it in a child.
        if (c.death == nullptr)
            zam::cphfgap(c.nocc, ncf, c.eps, spin);
        else
            EXPECT_EXIT(zam::cphfgap(c.nocc, ncf, c.eps, spin), testing::ExitedWithCode(1), c.death);
    }
}

TEST_F(Cphf, ScreeningEqualsTheBruteForceMaxima)
{
    const std::vector<int> sizes{1, 3, 2, 1};
    const std::int64_t ncf = 7, nocc = 3;
    const std::vector<double> C = coefficients(ncf);
    const std::vector<double> eps{-2.0, -1.1, -0.45, 0.2, 0.6, 1.3, 2.0};
    const zam::InxTable inx = shells(sizes);
    // The true entries are never negative, so an element the routine fails to write would show up
    // as -1.
    std::vector<double> S(16, -1.0);
    zam::cphfscreen(inx, 4, ncf, nocc, C, eps, S);
    const std::vector<double> want = brute_force(sizes, nocc, C, eps);
    for (std::size_t k = 0; k < S.size(); ++k)
        EXPECT_NEAR(S[k], want[k], 1e-14 * want[k]) << k;
    // Occupied and virtual maxima differ, so the table is not symmetric.
    EXPECT_NE(S[1], S[4]);

    // Orbital energies twice as far apart halve every entry.
    std::vector<double> doubled = eps;
    // Doubling every energy doubles the gap from 0.65 to 1.3 and leaves the coefficients alone, so
    // only the division changes.
    for (double& e : doubled)
        e *= 2.0;
    std::vector<double> half(16);
    zam::cphfscreen(inx, 4, ncf, nocc, C, doubled, half);
    for (std::size_t k = 0; k < S.size(); ++k)
        EXPECT_NEAR(half[k], 0.5 * S[k], 1e-15 * S[k]) << k;

    // No occupied or no virtual orbital: nothing to screen for.
    for (const std::int64_t n : {std::int64_t(0), ncf}) {
        // Filled with 5.0 so that the zeros expected below must be written by the routine, even
        // when it has no pairs to go through.
        std::vector<double> none(16, 5.0);
        zam::cphfscreen(inx, 4, ncf, n, C, eps, none);
        EXPECT_EQ(none, std::vector<double>(16, 0.0)) << n;
    }
    // The work array is left as found.
    const zam::MemStat before = zam::memstat();
    zam::cphfscreen(inx, 4, ncf, nocc, C, eps, S);
    EXPECT_EQ(zam::memstat().top, before.top);
    EXPECT_EQ(zam::memstat().requests, before.requests);
}

TEST_F(Cphf, ScreeningRefusesAVanishingGap)
{
    const zam::InxTable inx = shells({2, 1});
    const std::vector<double> C = coefficients(3);
    // Two occupied orbitals leave a gap of 5e-9, below the 1e-8 limit. The refusal must come from
    // the screening call itself, with the message of the gap rule.
    const std::vector<double> eps{-1.0, 0.25, 0.25 + 5.0e-9};
    std::vector<double> S(4);
    EXPECT_EXIT(zam::cphfscreen(inx, 2, 3, 2, C, eps, S), testing::ExitedWithCode(1),
                "zero orbital-energy gap: occupied orbital 2 and virtual orbital 3");
}

TEST_F(Cphf, ScreeningRecordIsRecordOneOfTheScreenFile)
{
    const std::vector<int> sizes{2, 1, 3};
    const zam::InxTable inx = shells(sizes);
    // scrwrite is not handed the number of shells, so it is set as a parameter first, in agreement
    // with the three sizes above.
    zam::setival("ncs", 3);
    const std::vector<double> C = coefficients(6);
    const std::vector<double> eps{-1.5, -0.7, 0.1, 0.5, 0.9, 1.4};
    // One record holds the 3 x 3 table, 72 bytes. scrwrite takes no unit argument, so unit 69 must
    // be open before the call.
    zam::io::open_unit(69, (dir / "s.screen").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                       zam::io::Access::Direct, 8 * 9);
    zam::scrwrite(inx, 2, 6, C, eps);
    std::vector<double> back(9);
    zam::rddirect(69, 1, 9, back);
    const std::vector<double> want = brute_force(sizes, 2, C, eps);
    for (std::size_t k = 0; k < 9; ++k)
        EXPECT_NEAR(back[k], want[k], 1e-14 * want[k]) << k;
}

TEST_F(Cphf, DirectRecordsReadBackByNumber)
{
    const std::string path = (dir / "r.fock1").string();
    zam::io::open_unit(60, path, zam::io::Status::Replace, zam::io::Form::Unformatted, zam::io::Access::Direct, 8 * 4);
    // Out of order: record 3 before record 1; record 2 written short.
    zam::wrdirect(60, 3, 4, std::vector<double>{3, 3.5, 4, 4.5});
    zam::wrdirect(60, 1, 4, std::vector<double>{1, 2, 3, 4});
    zam::wrdirect(60, 2, 2, std::vector<double>{7, 8});
    std::vector<double> a(4, -1.0);
    zam::rddirect(60, 3, 4, a);
    EXPECT_EQ(a, (std::vector<double>{3, 3.5, 4, 4.5}));
    // Only two values are read, so the last two elements keep 4 and 4.5 from record 3.
    zam::rddirect(60, 1, 2, a);
    EXPECT_EQ(a, (std::vector<double>{1, 2, 4, 4.5}));
    // n = 0 moves nothing, not even on a record that does not exist.
    zam::rddirect(60, 9, 0, a);
    zam::wrdirect(60, 9, 0, a);
    // Three records of 32 bytes make 96. The empty write to record 9 has not lengthened the file,
    // and the short record 2 still takes its full place.
    EXPECT_EQ(fs::file_size(path), 3u * 32u);

    // Room for five values, so the failing read is refused for the record length of four and not
    // for a small buffer.
    std::vector<double> five(5);
    struct Failure {
        const char* what;
        // The call is stored and not made here, because it must run inside EXPECT_EXIT, where the
        // exit ends only the child process.
        std::function<void()> call;
        const char* message;
    };
    const Failure failures[] = {
        {"never written", [&] { zam::rddirect(60, 4, 4, a); }, "no record 4 of .*r\\.fock1: it was never written"},
        {"longer than the record", [&] { zam::rddirect(60, 1, 5, five); },
         "cannot read record 1 of .*r\\.fock1"},
        {"record 0", [&] { zam::wrdirect(60, 0, 1, a); }, "cannot write record 0 of .*r\\.fock1"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.what);
        EXPECT_EXIT(f.call(), testing::ExitedWithCode(1), f.message);
    }
    // A record the file ends inside of (another program cut the file).
    zam::io::close_unit(60);
    // Leaves 72 bytes: record 3 starts at byte 64 and has 8 of its 32 bytes. It is thus partly
    // present, and the expected message differs from that for a record never written.
    fs::resize_file(path, 2 * 32 + 8);
    // Opened as Old, to keep the shortened contents for the read.
    zam::io::open_unit(60, path, zam::io::Status::Old, zam::io::Form::Unformatted, zam::io::Access::Direct, 32);
    EXPECT_EXIT(zam::rddirect(60, 3, 4, a), testing::ExitedWithCode(1), "cannot read record 3 of .*r\\.fock1");
}

} // namespace
