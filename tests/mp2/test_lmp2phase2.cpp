// The pieces of local MP2's exchange-operator phase on small made-up data:
// the shared `.kij` file cursor (written and read back across a file
// boundary), the dropping of negligible domain functions with shell
// recompletion, bin records read back by key, the QR solve of the weak-domain
// fits, the weak-domain choice on a basis of orthonormal functions, and the
// caller-less domain, operator, symmetry and weak-pair helpers.
#include "mp2/local/lmp2kij.hpp"
#include "mp2/local/lmp2misc.hpp"
#include "mp2/local/lmp2phase2.hpp"
#include "mp2/local/lmp2weak.hpp"

#include "core/errors.hpp"
#include "core/matrices.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "mp2/lmp2_unit_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

namespace {

using i64 = std::int64_t;
using List = std::vector<std::int16_t>;

class Lmp2Phase2Unit : public lmp2test::ModuleEnvironment {
protected:
    void SetUp() override
    {
        ModuleEnvironment::SetUp();
        zam::matreset();
        zam::mmark();
    }
    void TearDown() override
    {
        zam::kij_remove();
        zam::matreset();
        zam::retmark();
        ModuleEnvironment::TearDown();
    }

    // ovl (n x n), the identity with the listed (a, b, value) elements set
    // symmetrically.
    void overlap(i64 n, const std::vector<std::tuple<i64, i64, double>>& set = {})
    {
        zam::matdef("ovl", "q", n, n);
        const std::span<double> s = zam::work_span(zam::matinfo("ovl").address, n * n);
        std::fill(s.begin(), s.end(), 0.0);
        for (i64 a = 0; a < n; ++a)
            s[std::size_t(a * n + a)] = 1.0;
        for (const auto& [a, b, v] : set) {
            s[std::size_t((a - 1) * n + b - 1)] = v;
            s[std::size_t((b - 1) * n + a - 1)] = v;
        }
    }
};

using Lmp2Phase2UnitDeathTest = Lmp2Phase2Unit;

// The rule every writer and reader applies: a record that passes the limit
// opens the next file (with its own charge), one that exactly reaches it
// stays.
TEST(Lmp2KijCursor, RecordsMoveToTheNextFileOnlyPastTheLimit)
{
    struct Case {
        const char* name;
        double used;
        double charge;
        std::int32_t file;
        double after;
    };
    const Case cases[] = {
        {"strong 31 stays", 268'299'000.0, zam::strong_charge(31), 1, 268'299'992.0},
        {"strong 32 moves", 268'299'000.0, zam::strong_charge(32), 2, 1056.0},
        {"weak reaches the limit", 268'299'000.0, zam::weak_charge(40, 25), 1, 268'300'000.0},
        {"weak passes it", 268'299'001.0, zam::weak_charge(40, 25), 2, 1000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zam::KijCursor cursor{.file = 1, .used = c.used};
        EXPECT_EQ(cursor.advance(c.charge), c.file);
        EXPECT_EQ(cursor.used, c.after);
    }
    EXPECT_EQ(zam::strong_charge(31), 992.0);
    EXPECT_EQ(zam::weak_charge(3, 5), 15.0);
}

// With a small limit the records spread over three files, each opened when
// the cursor first reaches it; a reader with the same rule gets every record
// back in order, and the `.orb` files go on the units after the last `.kij`
// file; everything is deleted at the end.
TEST_F(Lmp2Phase2Unit, KijRecordsCrossFilesAndReadBack)
{
    zam::kij_begin(40);
    zam::KijCursor cursor{.limit = 30.0};
    const std::vector<std::pair<char, i64>> records{{'s', 3}, {'s', 4}, {'w', 4}, {'s', 2}, {'w', 5}};
    const auto charge = [](char kind, i64 n) { return kind == 's' ? zam::strong_charge(n) : zam::weak_charge(n, 2); };
    const auto size = [](char kind, i64 n) { return kind == 's' ? n * n : n * 2; };
    double value = 0.0;
    for (const auto& [kind, n] : records) {
        std::vector<double> v(static_cast<std::size_t>(size(kind, n)));
        for (double& x : v)
            x = ++value;
        zam::kij_write(cursor, charge(kind, n), v);
    }
    // 12 | 20 (32 > 30: file 2) | 8 -> 28 | 6 -> 34 > 30: file 3 | 10 -> 16
    EXPECT_EQ(cursor.file, 3);
    EXPECT_EQ(cursor.used, 16.0);
    ASSERT_EQ(zam::kij_files().kij_paths.size(), 3u);
    EXPECT_EQ(zam::kij_files().kij_paths[2], (dir / "job.kij.02").string());
    zam::orb_open(3);
    EXPECT_EQ(zam::kij_files().obase, 43);
    EXPECT_TRUE(zam::io::is_open(44));
    EXPECT_EQ(zam::io::unit_path(44), (dir / "job.orb").string());

    zam::kij_rewind();
    zam::KijCursor reader{.limit = 30.0};
    value = 0.0;
    for (const auto& [kind, n] : records) {
        std::vector<double> v(static_cast<std::size_t>(size(kind, n)));
        zam::kij_read(reader, charge(kind, n), v);
        for (const double x : v)
            EXPECT_EQ(x, ++value);
    }
    zam::kij_remove();
    for (const char* name : {"job.kij", "job.kij.01", "job.kij.02", "job.orb", "job.orb.01", "job.orb.02"})
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
}

// Negligible columns (|x| <= thr3, the threshold itself included) leave the
// domain only with their whole shell; the operator follows the list.
TEST_F(Lmp2Phase2Unit, NegligibleFunctionsLeaveWithTheirWholeShell)
{
    // Shells: {1}, {2,3,4}, {5}.
    const zam::ShellRanges shells{{1, 1}, {2, 4}, {5, 5}};
    const double thr = 1.0e-5;
    struct Case {
        const char* name;
        std::vector<double> diag; // diagonal of rkc; off-diagonal elements 0
        List kept;
    };
    const std::vector<Case> cases{
        {"nothing negligible", {1, 1, 1, 1, 1}, {1, 2, 3, 4, 5}},
        {"inside a kept shell", {1, 1e-6, 1, 1e-5, 1}, {1, 2, 3, 4, 5}},
        {"the threshold is negligible", {1, 1, 1, 1, 1e-5}, {1, 2, 3, 4}},
        {"a whole shell", {1, 0, 1e-7, -1e-5, 2}, {1, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        i64 n = 5;
        // Column 1 (never negligible) carries distinct values that show
        // where each row went.
        std::vector<double> rkc(25, 0.0);
        for (i64 a = 0; a < 5; ++a)
            rkc[std::size_t(a * 5 + a)] = c.diag[std::size_t(a)];
        for (i64 a = 1; a < 5; ++a)
            rkc[std::size_t(a)] = 0.1 * double(a + 1);
        List list{1, 2, 3, 4, 5};
        const std::vector<double> before = rkc;
        zam::writek3(rkc, n, list, thr, shells, 5, 3, 7);
        ASSERT_EQ(n, i64(c.kept.size()));
        EXPECT_EQ(List(list.begin(), list.begin() + n), c.kept);
        for (i64 a = 0; a < n; ++a)
            for (i64 b = 0; b < n; ++b)
                EXPECT_EQ(rkc[std::size_t(b * n + a)],
                          before[std::size_t((c.kept[std::size_t(b)] - 1) * 5 + c.kept[std::size_t(a)] - 1)]);
        EXPECT_EQ(report().find("new local dimension for :") != std::string::npos, n != 5);
    }
}

TEST_F(Lmp2Phase2UnitDeathTest, EveryFunctionNegligibleEndsTheRun)
{
    const zam::ShellRanges shells{{1, 2}};
    const auto body = [&] {
        i64 n = 2;
        std::vector<double> rkc(4, 1e-9);
        List list{1, 2};
        zam::writek3(rkc, n, list, 1e-5, shells, 2, 1, 3);
    };
    EXPECT_EXIT(body(), testing::ExitedWithCode(zam::fatal_exit_status), "dim zero");
}

// Bin records by key: an entry overwrites, a zero word ends a record
// quietly, a positive word with mu = 0 is a wrong index.
TEST_F(Lmp2Phase2Unit, BinRecordsReadBackByKey)
{
    const int unit = 30;
    zam::io::open_unit(unit, (dir / "job.bins").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                       zam::io::Access::Direct, 16);
    const auto word = [](i64 mu, i64 lam) { return std::int32_t((lam << 16) | mu); };
    const std::vector<std::vector<std::int32_t>> records{
        {5, word(1, 2), 7, word(3, 3)},  // key 1
        {9, word(2, 2), 0, 0},           // key 2
        {-4, word(1, 2), 0, 0},          // key 1: overwrites (1, 2), then ends
    };
    for (std::size_t r = 0; r < records.size(); ++r)
        zam::io::write_direct(unit, i64(r) + 1, std::as_bytes(std::span(records[r])));
    const std::vector<std::int32_t> keys{1, 2, 1};
    std::vector<std::int32_t> buffer(4);
    std::vector<double> x(9, 3.0);
    zam::readbin(3, 1, unit, keys, 2, 0.5, buffer, x, 3);
    EXPECT_EQ(x, (std::vector<double>{0, 0, 0, -2.0, 0, 0, 0, 0, 3.5}));
    zam::io::close_unit(unit, true);
}

TEST_F(Lmp2Phase2UnitDeathTest, BinEntryWithoutItsFunctionStops)
{
    const auto body = [&] {
        const int unit = 30;
        zam::io::open_unit(unit, (dir / "job.bins").string(), zam::io::Status::Replace,
                           zam::io::Form::Unformatted, zam::io::Access::Direct, 16);
        const std::vector<std::int32_t> record{5, std::int32_t(2 << 16), 0, 0};
        zam::io::write_direct(unit, 1, std::as_bytes(std::span(record)));
        std::vector<std::int32_t> buffer(4);
        std::vector<double> x(9);
        zam::readbin(3, 1, unit, std::vector<std::int32_t>{1}, 2, 1.0, buffer, x, 5);
    };
    EXPECT_EXIT(body(), testing::ExitedWithCode(zam::fatal_exit_status), "wrong index");
}

// QR solve against a system with a known solution; a zero column is
// reported, not divided by.
TEST(Lmp2QrSolve, SolvesAndReportsASingularMatrix)
{
    // A = [[4,1,0],[1,3,1],[0,1,2]] (column-major, symmetric), x = (1,-2,3).
    std::vector<double> a{4, 1, 0, 1, 3, 1, 0, 1, 2};
    const std::vector<double> x_true{1, -2, 3};
    std::vector<double> b{4 * 1 + 1 * -2, 1 - 6 + 3, -2 + 6};
    std::vector<double> x(3), w(3);
    ASSERT_TRUE(zam::qrsolve(a, 3, 3, b, 3, 1, x, w));
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(x[std::size_t(k)], x_true[std::size_t(k)], 1e-13);

    std::vector<double> s{1, 1, 0, 0, 0, 0, 0, 1, 1}; // second column zero
    std::vector<double> rhs{1, 1, 1};
    EXPECT_FALSE(zam::qrsolve(s, 3, 3, rhs, 3, 1, x, w));
    // Duplicate columns: the second pivot column vanishes after the first
    // reflection.
    std::vector<double> d{1, 2, 1, 2};
    std::vector<double> rd{1, 2};
    std::vector<double> xd(2), wd(2);
    EXPECT_FALSE(zam::qrsolve(d, 2, 2, rd, 2, 1, xd, wd));
}

// Weak domains on orthonormal functions (S = 1): the fit of an atom set is
// 1 - the orbital's weight on it.
TEST_F(Lmp2Phase2Unit, WeakDomainsByAtomFit)
{
    // Atoms 1..4 with functions {1,2}, {3}, {4,5}, {6}; atom 5 has none.
    zam::WeakBasis basis;
    basis.na = 5;
    basis.shell_atom = {1, 2, 3, 4};
    basis.shells = {{1, 2}, {3, 3}, {4, 5}, {6, 6}};
    const i64 n = 6;
    std::vector<double> ovl(36, 0.0);
    for (i64 a = 0; a < n; ++a)
        ovl[std::size_t(a * n + a)] = 1.0;
    struct Case {
        const char* name;
        std::vector<double> c;
        List domain;
    };
    const double h = std::sqrt(0.5);
    const std::vector<Case> cases{
        // On atom 3 alone: exactly its functions.
        {"one atom", {0, 0, 0, 0.6, 0.8, 0}, {4, 5}},
        // Two atoms, equal weight: the earlier keeps the tie in stage 1.
        {"two atoms", {0, 0, h, 0, 0, h}, {3, 6}},
        // 0.81 of the norm on atom 1 only: no second atom lowers the fit,
        // the second slot stays empty and the later stages still pick by
        // population (all 0, the later atom takes a tie: atom 5, which has
        // no functions, then atom 4).
        {"empty second slot", {0.9, 0, 0, 0, 0, 0}, {1, 2, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        List wdom(std::size_t(n), 0), nwdom(1, 0);
        zam::weakdom(basis, n, 1, c.c, ovl, wdom, nwdom, 2);
        EXPECT_EQ(List(wdom.begin(), wdom.begin() + nwdom[0]), c.domain);
    }
    EXPECT_NE(report().find("Local domains for weak pairs:"), std::string::npos);
    EXPECT_NE(report().find("Max domain size: "), std::string::npos);
}

// A candidate atom whose functions repeat those already chosen adds
// nothing: its fit is 1 and it is not taken.
TEST_F(Lmp2Phase2Unit, WeakDomainSkipsACandidateThatAddsNothing)
{
    zam::WeakBasis basis;
    basis.na = 3;
    basis.shell_atom = {1, 2, 3};
    basis.shells = {{1, 1}, {2, 2}, {3, 3}};
    // Functions 1 and 2 identical; 3 orthogonal to both.
    const std::vector<double> ovl{1, 1, 0, 1, 1, 0, 0, 0, 1};
    const std::vector<double> c{0.8, 0, 0.6};
    List wdom(3, 0), nwdom(1, 0);
    zam::weakdom(basis, 3, 1, c, ovl, wdom, nwdom, 1);
    // Stage 1: atoms 1 and 2 tie at 0.36, atom 1 stays; stage 2: {1, 2} is
    // singular (value 1, not taken), {1, 3} fits exactly.
    EXPECT_EQ(List(wdom.begin(), wdom.begin() + nwdom[0]), (List{1, 3}));
}

// The sweep over a domain table: nothing with no domain, a duplicate goes
// from the column that has it.
TEST_F(Lmp2Phase2Unit, DomainSweepCleansEveryColumn)
{
    overlap(4, {{1, 3, 1.0}});
    List dom{1, 2, 3, 0, 2, 4, 0, 0};
    List sizes{3, 2};
    i64 ndiag = 0;
    double tdiag = 0.0;
    zam::domsweep(4, 0, 1, dom, sizes, 1e-7, ndiag, tdiag);
    EXPECT_EQ(ndiag, 0);
    EXPECT_EQ(sizes, (List{3, 2}));
    zam::domsweep(4, 2, 1, dom, sizes, 1e-7, ndiag, tdiag);
    EXPECT_EQ(sizes, (List{2, 2}));
    EXPECT_EQ(List(dom.begin(), dom.begin() + 2), (List{1, 2}));
    EXPECT_EQ(List(dom.begin() + 4, dom.begin() + 6), (List{2, 4}));
    EXPECT_EQ(ndiag, 3);
}

// Caller-less helpers, one case each where they can go wrong.
TEST_F(Lmp2Phase2Unit, CallerLessHelpers)
{
    // inlist truncates.
    const std::vector<double> values{1.2, 3.9, 7.0};
    EXPECT_EQ(zam::inlist(3, values, 3), 1);
    EXPECT_EQ(zam::inlist(4, values, 3), 0);
    // pairkeep with the identity only: i >= j retained, i < j neglected;
    // an operation carrying 1 to 2 neglects (2, 1)'s image partner (1, 1).
    std::vector<std::int32_t> identity(7 * 3, 0);
    for (int k = 1; k <= 3; ++k)
        identity[std::size_t((k - 1) * 7)] = k;
    EXPECT_EQ(zam::pairkeep(1, 2, 1, identity), 0);
    EXPECT_EQ(zam::pairkeep(1, 1, 2, identity), -1);
    std::vector<std::int32_t> swap(7 * 3, 0);
    swap[0] = -2;
    swap[7] = 1;
    swap[14] = 3;
    EXPECT_EQ(zam::pairkeep(1, 1, 1, swap), -1);
    EXPECT_EQ(zam::pairkeep(1, 2, 2, swap), 0);
    EXPECT_NE(report().find("pair neglected"), std::string::npos);
    EXPECT_EQ(zam::symhigher(1, 1, swap), -1);
    EXPECT_EQ(zam::symhigher(1, 3, swap), 0);
    // kreduce: function 2 negligible but its shell {2, 3} keeps 3, so the
    // new size 3 exceeds 4 - 2 dropped.
    const zam::ShellRanges shells{{1, 1}, {2, 3}, {4, 4}};
    List list{1, 2, 3, 4};
    std::vector<double> k(16, 0.0), out(16, -1.0);
    k[0] = 1.0;
    k[2 * 4 + 2] = 2.0;
    i64 n = 4;
    EXPECT_EQ(zam::kreduce(k, out, 4, n, list, 5, 3, 1e-5, shells), 2);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(List(list.begin(), list.begin() + 3), (List{1, 2, 3}));
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[2 * 3 + 2], 2.0);
    EXPECT_EQ(out[1 * 3 + 1], 0.0);
    EXPECT_NE(report().find("new local dimension for :"), std::string::npos);
    // kshrink with equal lists leaves K as it is.
    std::vector<double> kk{1, 2, 3, 4};
    std::vector<i64> pos;
    zam::kshrink(2, List{3, 5}, 2, List{3, 5}, kk, pos);
    EXPECT_EQ(kk, (std::vector<double>{1, 2, 3, 4}));
    // domshell: one function of a shell brings the shell.
    List d{3, 0, 0, 0};
    i64 nd = 1;
    zam::domshell(d, nd, 4, shells);
    EXPECT_EQ(List(d.begin(), d.begin() + nd), (List{2, 3}));
    EXPECT_EQ(zam::getelem(2, 1, std::vector<double>{1, 5, 9, 4}, 2), 5.0);
}

// Routines of one pair in the bases of its two domains: corresponding
// orbitals diagonalise the cross overlap (its singular values, ascending),
// the pair-coupled solve satisfies its equations (and is the identity at
// R = 0), the denominator update and the block copy.
TEST_F(Lmp2Phase2Unit, PairOrbitalHelpers)
{
    // Domains {1, 2} and {3, 4}; cross overlap A = [[0.3, 0.1], [0.2, 0.4]].
    overlap(4, {{1, 3, 0.3}, {1, 4, 0.1}, {2, 3, 0.2}, {2, 4, 0.4}});
    zam::matdef("fck", "q", 4, 4);
    {
        const std::span<double> f = zam::work_span(zam::matinfo("fck").address, 16);
        std::fill(f.begin(), f.end(), 0.0);
        for (int k = 0; k < 4; ++k)
            f[std::size_t(k * 5)] = 2.0;
    }
    for (const char* name : {"orbi", "orbj"}) {
        zam::matdef(name, "q", 2, 2);
        const std::span<double> o = zam::work_span(zam::matinfo(name).address, 4);
        std::ranges::copy(std::vector<double>{1, 0, 0, 1}, o.begin());
    }
    for (const char* name : {"eigi", "eigj"}) {
        zam::matdef(name, "d", 2, 2);
        const std::span<double> e = zam::work_span(zam::matinfo(name).address, 2);
        std::fill(e.begin(), e.end(), 0.0);
    }
    const List dom{1, 2, 0, 0, 3, 4, 0, 0};
    zam::corrorb(1, 2, 4, 2, 2, dom);
    // Singular values of A from the eigenvalues of A^T A (closed form).
    const double a = 0.3, b = 0.1, c = 0.2, d = 0.4;
    const double t = a * a + b * b + c * c + d * d, det = a * d - b * c;
    const double s1 = std::sqrt((t - std::sqrt(t * t - 4 * det * det)) / 2), s2 = std::sqrt((t + std::sqrt(t * t - 4 * det * det)) / 2);
    const std::span<double> tempx = zam::work_span(zam::matinfo("tempx").address, 2);
    EXPECT_NEAR(std::abs(tempx[0]), s1, 1e-12);
    EXPECT_NEAR(std::abs(tempx[1]), s2, 1e-12);
    const std::span<double> eigi = zam::work_span(zam::matinfo("eigi").address, 2);
    EXPECT_NEAR(eigi[0], 2.0, 1e-14);
    EXPECT_NEAR(eigi[1], 2.0, 1e-14);

    // corrsolve on the trailing 2 x 2 block of 2 x 3 matrices.
    std::vector<double> x{9, 9, 1, 2, 3, 4}, y(6, -7.0);
    tempx[0] = 0.0;
    tempx[1] = 0.0;
    zam::corrsolve(y, x, 2, 3);
    EXPECT_EQ(y, (std::vector<double>{-7, -7, 1, 2, 3, 4}));
    tempx[0] = 0.5;
    tempx[1] = 0.8;
    zam::corrsolve(y, x, 2, 3);
    const auto blk = [](const std::vector<double>& v, int p, int q) { return v[std::size_t((1 + q) * 2 + p)]; };
    for (int p = 0; p < 2; ++p)
        for (int q = 0; q < 2; ++q) {
            const double r = tempx[std::size_t(p)] * tempx[std::size_t(q)];
            EXPECT_NEAR(2 * blk(y, p, q) - r * blk(y, q, p), 2 * blk(x, p, q), 1e-14);
        }

    std::vector<double> r{1, 2, 3, 4}, amp{0.5, -3, 2, 1};
    double amax = 0.0;
    zam::tdenom(r, amp, std::vector<double>{1, 2}, std::vector<double>{0.5, 1.5}, 2, 2, 0.5, amax);
    EXPECT_EQ(r, (std::vector<double>{-0.5, -2.0 / 3.0, -1.0, -4.0 / 4.0}));
    EXPECT_EQ(amax, 3.0);
    std::vector<double> pbig(3 * 4, 0.0);
    zam::blkappend(pbig, std::vector<double>{1, 2, 3, 4}, 2, 2, 3);
    EXPECT_EQ(pbig, (std::vector<double>{0, 0, 0, 0, 0, 0, 1, 2, 0, 3, 4, 0}));
}

// The table helpers.
TEST_F(Lmp2Phase2Unit, TableHelpers)
{
    EXPECT_EQ(zam::lastfun(2, zam::ShellRanges{{1, 1}, {2, 4}}), 4);
    // L (3 x 3): false at (1,1), (3,1), (2,2).
    const std::vector<std::int8_t> l{0, -1, 0, -1, 0, -1, -1, -1, -1};
    List list(3 * 4, 9);
    zam::logtolst(list, 4, 3, l);
    EXPECT_EQ(list, (List{2, 1, 3, 9, 1, 2, 9, 9, 0, 9, 9, 9}));
    std::vector<std::int8_t> out(9, 5);
    const std::vector<std::int32_t> m{1, 2, 4, 2, 3, 5, 4, 5, 6};
    zam::pairlog(out, 3, m, std::vector<std::int32_t>{1, 0, 7, 0, 2, 0});
    EXPECT_EQ(out, (std::vector<std::int8_t>{-1, 0, 0, 0, -1, -1, 0, -1, 0}));
    const int unit = 30;
    zam::io::open_unit(unit, (dir / "job.ints").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                       zam::io::Access::Direct, 12);
    const std::vector<std::int32_t> values{4, -5, 6};
    zam::wrdirint(unit, 2, 3, values);
    std::vector<std::int32_t> back(3);
    ASSERT_TRUE(zam::io::read_direct(unit, 2, std::as_writable_bytes(std::span(back))));
    EXPECT_EQ(back, values);
    zam::io::close_unit(unit, true);
    zam::prtints(values, 3);
    EXPECT_NE(report().find(" 4 -5 6"), std::string::npos) << report();
}

// Weak-pair domains: disjoint parts pass, a near dependence across the two
// parts loses one function from the part that held it; a shared function
// stops the run after naming it.
TEST_F(Lmp2Phase2Unit, WeakPairDomainsFromTwoParts)
{
    overlap(5, {{2, 4, 1.0 - 1e-9}});
    List wdom{1, 2, 0, 0, 0, 3, 4, 5, 0, 0};
    const List nwdom{2, 3};
    const std::vector<std::int32_t> sn{1, 0, 2}; // (2,1) weak
    List pairdom(5, 0), npairdom(1, 0);
    zam::mklbmw(wdom, nwdom, 5, 2, pairdom, npairdom, sn, 5, 3);
    EXPECT_EQ(npairdom[0], 4);
    // The orbitals' own domains stay.
    EXPECT_EQ(wdom, (List{1, 2, 0, 0, 0, 3, 4, 5, 0, 0}));
    EXPECT_NE(report().find("Average dimension for "), std::string::npos);
}

TEST_F(Lmp2Phase2UnitDeathTest, WeakDomainsThatShareAFunctionStop)
{
    const auto body = [&] {
        overlap(4);
        List wdom{1, 2, 0, 0, 2, 3, 0, 0};
        const List nwdom{2, 2};
        const std::vector<std::int32_t> sn{1, 0, 2};
        List pairdom(4, 0), npairdom(1, 0);
        zam::mklbmw(wdom, nwdom, 4, 2, pairdom, npairdom, sn, 4, 1);
    };
    EXPECT_EXIT(body(), testing::ExitedWithCode(zam::fatal_exit_status), "stopping");
}

// redund2: removals come from the part that held the function.
TEST_F(Lmp2Phase2Unit, TwoPartRemovalShiftsThePartLists)
{
    struct Case {
        const char* name;
        i64 twin_a, twin_b; // function numbers made nearly equal
        List list, part1, part2;
        i64 m1, m2;
    };
    // Domain 1..5, parts {1,2,3} and {4,5}.
    const std::vector<Case> cases{
        {"inside the first part", 1, 2, {1, 3, 4, 5}, {1, 3}, {4, 5}, 2, 2},
        {"last of the first part", 3, 1, {1, 2, 4, 5}, {1, 2}, {4, 5}, 2, 2},
        {"in the second part", 2, 4, {1, 2, 3, 5}, {1, 2, 3}, {5}, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zam::matreset();
        overlap(5, {{c.twin_a, c.twin_b, 1.0}});
        List list{1, 2, 3, 4, 5}, p1{1, 2, 3}, p2{4, 5};
        i64 n = 5, m1 = 3, m2 = 2;
        zam::redund2(n, list, 5, 1e-7, -1, 1, p1, p2, m1, m2);
        ASSERT_EQ(n, 4);
        EXPECT_EQ(m1, c.m1);
        EXPECT_EQ(m2, c.m2);
        EXPECT_EQ(List(list.begin(), list.begin() + n), c.list);
        EXPECT_EQ(List(p1.begin(), p1.begin() + m1), c.part1);
        EXPECT_EQ(List(p2.begin(), p2.begin() + m2), c.part2);
    }
}

} // namespace
