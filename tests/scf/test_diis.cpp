// DIIS: the two-vector extrapolation worked out by hand, the open-shell sum
// of overlaps, rejected solves (nearly parallel vectors, large coefficients,
// zero error vectors), the history length with its ring of records, drops,
// the dimension check and the scratch files and their names.
#include "scf/diis.hpp"

#include "scf_test_support.hpp"

#include <cmath>
#include <cstring>

namespace {

using scftest::slurp;
using i64 = std::int64_t;
namespace fs = std::filesystem;

// The arrays of one call; beta ones only for an open shell.
struct Triple {
    std::vector<double> e, x, y;
};

class Diis : public scftest::ScfTest {
protected:
    std::vector<double> work;
    double errest = -99.0;
    i64 nused = -1;

    void start(i64 n, bool closed)
    {
        work.assign(std::size_t(3 * n), 0.0);
        zam::diis(zam::diismode::start, {}, {}, {}, {}, {}, {}, {}, n, true, closed, 0, errest, nused);
    }
    void store(Triple& a, bool extrap = true, int iprint = 0)
    {
        const i64 n = i64(a.e.size());
        zam::diis(zam::diismode::store, a.e, {}, a.x, {}, a.y, {}, work, n, extrap, true, iprint, errest, nused);
    }
    void store_open(Triple& a, Triple& b)
    {
        const i64 n = i64(a.e.size());
        zam::diis(zam::diismode::store, a.e, b.e, a.x, b.x, a.y, b.y, work, n, true, false, 0, errest, nused);
    }
    void finish(i64 n) { zam::diis(zam::diismode::finish, {}, {}, {}, {}, {}, {}, {}, n, true, true, 0, errest, nused); }
};
using DiisDeathTest = Diis;

void expect_values(const std::vector<double>& got, const std::vector<double>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_NEAR(got[k], want[k], 1e-14) << "element " << k;
}

TEST_F(Diis, TwoVectorsClosedShell)
{
    start(2, true);
    EXPECT_EQ(nused, 0);
    EXPECT_TRUE(fs::exists("job.dii"));
    EXPECT_FALSE(fs::exists("job.uii"));

    Triple first{{2.0, 0.0}, {1.0, 0.0}, {3.0, 0.0}};
    store(first);
    EXPECT_EQ(nused, 1);
    EXPECT_EQ(errest, -99.0);
    EXPECT_EQ(first.x, (std::vector<double>{1.0, 0.0}));

    // min |c1 (2,0) + c2 (0,1)| with c1 + c2 = 1: c = (0.2, 0.8), |e|^2 = 0.8.
    Triple second{{0.0, 1.0}, {0.0, 1.0}, {0.0, 3.0}};
    store(second, true, 3);
    EXPECT_EQ(nused, 2);
    EXPECT_NEAR(errest, 0.8, 1e-15);
    expect_values(second.e, {0.4, 0.8});
    expect_values(second.x, {0.2, 0.8});
    expect_values(second.y, {0.6, 2.4});
    // det of the row-scaled bordered matrix ((0,-1,-1), (-1/4,1,0), (-1,0,1)).
    EXPECT_EQ(report(), "det= -0.1250E+01 coefs=\n   0.2000000   0.8000000\n");

    finish(2);
    EXPECT_EQ(nused, 2);
    EXPECT_FALSE(fs::exists("job.dii"));
}

TEST_F(Diis, OpenShellSumsTheOverlapsOfBothSpins)
{
    start(2, false);
    EXPECT_TRUE(fs::exists("job.uii"));
    Triple a1{{1.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}}, b1{{1.0, 0.0}, {2.0, 0.0}, {0.0, 2.0}};
    store_open(a1, b1);
    Triple a2{{0.0, 1.0}, {0.0, 1.0}, {1.0, 0.0}}, b2{{0.0, 0.0}, {0.0, 2.0}, {2.0, 0.0}};
    store_open(a2, b2);
    // B = diag(1 + 1, 1 + 0): c = (1/3, 2/3), |e|^2 = 2/9 + 4/9 ... = 2/3.
    EXPECT_EQ(nused, 2);
    EXPECT_NEAR(errest, 2.0 / 3.0, 1e-15);
    expect_values(a2.x, {1.0 / 3.0, 2.0 / 3.0});
    expect_values(b2.x, {2.0 / 3.0, 4.0 / 3.0});
    expect_values(a2.y, {2.0 / 3.0, 1.0 / 3.0});
    expect_values(b2.y, {4.0 / 3.0, 2.0 / 3.0});
    expect_values(b2.e, {1.0 / 3.0, 0.0});
    finish(2);
    EXPECT_FALSE(fs::exists("job.dii"));
    EXPECT_FALSE(fs::exists("job.uii"));
}

TEST_F(Diis, UnusableSolvesDropTheOldestVector)
{
    struct Case {
        const char* what;
        std::vector<double> e1, e2;
        int det_lines;
    };
    const Case cases[] = {
        // Parallel to working precision: the elimination meets a zero pivot.
        {"nearly parallel", {1.0, 0.0}, {1.0, 1e-9}, 1},
        // The optimum lies 50 steps beyond the newest vector.
        {"large coefficients", {1.0, 1.0}, {1.02, 1.0}, 1},
        // An older error vector of zero norm cannot scale its row.
        {"zero older vector", {0.0, 0.0}, {1.0, 0.5}, 0},
    };
    for (const Case& t : cases) {
        clear_report();
        start(2, true);
        errest = -99.0;
        Triple first{t.e1, {1.0, 1.0}, {2.0, 2.0}};
        store(first, true, 3);
        Triple second{t.e2, {5.0, 6.0}, {7.0, 8.0}};
        store(second, true, 3);
        EXPECT_EQ(nused, 1) << t.what;
        // The estimate is that of the latest solve, rejected or not.
        if (t.det_lines == 0)
            EXPECT_EQ(errest, -99.0) << t.what;
        else
            EXPECT_NE(errest, -99.0) << t.what;
        EXPECT_EQ(second.e, t.e2) << t.what;
        EXPECT_EQ(second.x, (std::vector<double>{5.0, 6.0})) << t.what;
        EXPECT_EQ(second.y, (std::vector<double>{7.0, 8.0})) << t.what;
        const std::string printed = report();
        EXPECT_EQ(i64(std::count(printed.begin(), printed.end(), '=') / 2), t.det_lines) << t.what << printed;
        EXPECT_EQ(zam::diis_history().held, 1) << t.what;
        finish(2);
    }
}

TEST_F(Diis, ZeroNewestErrorVectorIsLeftAsItIs)
{
    // Minimal-basis H2: the commutator is exactly zero in every cycle.
    start(3, true);
    Triple first{{0.0, 0.0, 0.0}, {1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}};
    store(first);
    Triple second{{0.0, 0.0, 0.0}, {1.5, 2.5, 3.5}, {4.5, 5.5, 6.5}};
    store(second);
    EXPECT_EQ(nused, 2);
    EXPECT_EQ(errest, -99.0);
    EXPECT_EQ(second.x, (std::vector<double>{1.5, 2.5, 3.5}));
    EXPECT_EQ(second.y, (std::vector<double>{4.5, 5.5, 6.5}));
    finish(3);
}

TEST_F(Diis, HistoryHoldsTwentyThreeVectorsOnARingOfTwentyFourRecords)
{
    const i64 n = 3;
    start(n, true);
    auto vector_of = [](i64 k) {
        return std::vector<double>{std::sin(double(k)), std::cos(1.7 * double(k)), 0.1 * double(k)};
    };
    for (i64 k = 1; k <= 25; ++k) {
        Triple t{vector_of(k), std::vector<double>(3, double(k)), std::vector<double>(3, -double(k))};
        store(t, false);
        EXPECT_EQ(nused, std::min<i64>(k, 23)) << "store " << k;
        if (k == 24) {
            EXPECT_EQ(fs::file_size("job.dii"), std::uintmax_t(24 * 3 * n * 8));
        }
    }
    // The 25th vector went into record 1, the file did not grow.
    EXPECT_EQ(fs::file_size("job.dii"), std::uintmax_t(24 * 3 * n * 8));
    const std::string bytes = slurp("job.dii");
    double first_record[9];
    std::memcpy(first_record, bytes.data(), sizeof first_record);
    EXPECT_EQ(std::vector<double>(first_record, first_record + 3), vector_of(25));
    EXPECT_EQ(first_record[3], 25.0);

    // B holds the overlaps of vectors 3..25 in positions 1..23.
    const zam::DiisHistory& h = zam::diis_history();
    EXPECT_EQ(h.held, 23);
    for (i64 p = 1; p <= 23; ++p)
        for (i64 q = 1; q <= 23; ++q) {
            const std::vector<double> u = vector_of(p + 2), v = vector_of(q + 2);
            const double overlap = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
            EXPECT_NEAR(h.b[std::size_t(p * 25 + q)], overlap, 1e-14) << p << "," << q;
        }
    EXPECT_EQ(h.b[std::size_t(0 * 25 + 5)], -1.0);
    EXPECT_EQ(h.b[0], 0.0);
    finish(n);
}

TEST_F(Diis, DropsEmptyTheHistory)
{
    start(2, true);
    for (int k = 0; k < 3; ++k) {
        Triple t{{1.0 + k, 2.0}, {0.0, 0.0}, {0.0, 0.0}};
        store(t, false);
    }
    nused = 2;
    zam::diis(zam::diismode::drop, {}, {}, {}, {}, {}, {}, {}, 2, true, true, 0, errest, nused);
    EXPECT_EQ(nused, 2);
    EXPECT_EQ(zam::diis_history().held, 1);
    nused = 10;
    zam::diis(zam::diismode::drop, {}, {}, {}, {}, {}, {}, {}, 2, true, true, 0, errest, nused);
    EXPECT_EQ(zam::diis_history().held, 0);
    Triple t{{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}};
    store(t);
    EXPECT_EQ(nused, 1);
    EXPECT_EQ(t.x, (std::vector<double>{3.0, 4.0}));
    finish(2);
    // A finish without open files only records the length.
    finish(7);
    EXPECT_EQ(nused, 1);
    EXPECT_EQ(zam::diis_history().n, 7);
}

TEST_F(Diis, ScratchNamesKeepTheWholeStem)
{
    // Two stems that agree in far more than 84 characters.
    const std::string common = (dir_ / std::string(100, 'd')).string();
    fs::create_directories(common);
    for (const char* leaf : {"/run-one", "/run-two"}) {
        zam::setchval("scrf", common + leaf);
        start(2, false);
        EXPECT_TRUE(fs::exists(common + leaf + ".dii"));
        EXPECT_TRUE(fs::exists(common + leaf + ".uii"));
        EXPECT_EQ(zam::diis_history().alpha_path, common + leaf + ".dii");
    }
    // The second start deleted the files of the first history.
    EXPECT_FALSE(fs::exists(common + "/run-one.dii"));
    finish(2);
    EXPECT_FALSE(fs::exists(common + "/run-two.dii"));
    EXPECT_FALSE(fs::exists(common + "/run-two.uii"));
}

TEST_F(Diis, BusyUnitsArePassedOver)
{
    // A file another module holds on unit 15 is neither closed nor deleted.
    zam::io::open_unit(15, (dir_ / "other.15").string(), zam::io::Status::Replace);
    start(2, true);
    EXPECT_TRUE(zam::io::is_open(15));
    EXPECT_EQ(zam::io::unit_path(15), (dir_ / "other.15").string());
    EXPECT_NE(zam::diis_history().alpha_unit, 15);
    finish(2);
    EXPECT_TRUE(fs::exists("other.15"));
    zam::io::close_unit(15);
}

TEST_F(DiisDeathTest, DimensionMustStayTheSame)
{
    start(2, true);
    Triple t{{1.0, 2.0, 3.0}, {1.0, 2.0, 3.0}, {1.0, 2.0, 3.0}};
    work.assign(9, 0.0);
    EXPECT_SCF_FATAL(store(t), "diis", "diis is called with a different dimension parameters:3 2");

    zam::setchval("scrf", std::string(256, 'x'));
    EXPECT_SCF_FATAL(start(2, true), "diis", "scratch file name too long");
}

} // namespace
