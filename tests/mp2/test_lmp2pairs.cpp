// Pair classification of local MP2: the classes, estimates and records of
// real orbital centroids against the Python evaluation of
// lmp2_pairs_reference.py, the class boundaries, the weak-pair switch, and
// the centroid cases that would give no number.
#include "mp2/local/lmp2pairs.hpp"

#include "core/tapes.hpp"
#include "mp2/lmp2_unit_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks how orbital pairs are classed as strong, weak or neglected from their centroids and
// second moments. The fixture allocates the tables, has plist fill them, and afterwards reads back
// by name the records that plist stored, so classify must run before record. One test compares two
// decks with reference files, and the others use small hand-made geometries whose results can be
// worked out by hand. Pairs with i >= j sit in a packed triangle, (1,1), (2,1), (2,2), (3,1) and
// so on, while the inverse list and the mask are full m x m squares.
struct Tables {
    std::vector<std::int32_t> type, ilist, jlist, inv;
    std::vector<std::int8_t> ns;
    zam::PairCounts counts;
};

class Lmp2Pairs : public lmp2test::ModuleEnvironment {
protected:
    // The caller sizes the tables: m(m+1)/2 entries for the packed ones, so 6 for three orbitals,
    // and m * m for inv and ns, which are looked up in either order of the two orbitals.
    Tables classify(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z,
                    const std::vector<double>& rr, double eps_n, double eps_w, bool weak, int iprint = 1)
    {
        const auto m = std::int64_t(x.size());
        const auto p = std::size_t(m * (m + 1) / 2);
        Tables t{std::vector<std::int32_t>(p), std::vector<std::int32_t>(p), std::vector<std::int32_t>(p),
                 std::vector<std::int32_t>(std::size_t(m * m)), std::vector<std::int8_t>(std::size_t(m * m)), {}};
        t.counts = zam::plist(x, y, z, rr, t.type, t.ilist, t.jlist, t.inv, t.ns, m, eps_n, eps_w, weak, iprint);
        return t;
    }

    static std::vector<double> record(const char* name, std::int64_t n)
    {
        std::vector<double> values(static_cast<std::size_t>(n));
        zam::rea(values, n, 4, name);
        return values;
    }
};

// Each line holds a name followed by numbers. A name that returns on a later line appends to its
// earlier values, so long arrays may be split over lines.
std::map<std::string, std::vector<double>> reference(const std::string& deck)
{
    std::map<std::string, std::vector<double>> ref;
    std::istringstream in(zamtest::slurp(std::string(ZAM_TEST_DATA) + "/" + deck + ".ref"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string name;
        words >> name;
        for (double v = 0.0; words >> v;)
            ref[name].push_back(v);
    }
    return ref;
}

void expect_close(double got, double want, double relative)
{
    // The bound is relative * (max(1, |want|) + |want|): just relative at want = 0, and 6 *
    // relative at want = 3, so a zero reference still leaves some room.
    EXPECT_NEAR(got, want, relative * std::max(1.0, std::abs(want)) + relative * std::abs(want));
}

TEST_F(Lmp2Pairs, ClassesEstimatesAndRecordsMatchTheReference)
{
    for (const char* deck : {"pairs_water_dimer", "pairs_butane"}) {
        SCOPED_TRACE(deck);
        const auto ref = reference(deck);
        const auto& x = ref.at("x");
        const auto m = std::int64_t(x.size());
        // eps holds the neglect threshold first and the weak threshold second. The weak switch is
        // on, so the list checks below expect weak pairs after the strong ones.
        const Tables t = classify(x, ref.at("y"), ref.at("z"), ref.at("rr"), ref.at("eps")[0], ref.at("eps")[1], true);
        const auto& cls = ref.at("class");
        // Fatal on a mismatch, because the loops below index t.type by the length of the
        // reference.
        ASSERT_EQ(t.type.size(), cls.size());
        std::int32_t strong = 0, weak = 0, neglected = 0;
        for (std::size_t p = 0; p < cls.size(); ++p) {
            EXPECT_EQ(t.type[p], std::int32_t(cls[p])) << "pair " << p + 1;
            strong += cls[p] > 0;
            weak += cls[p] == 0;
            neglected += cls[p] < 0;
        }
        EXPECT_EQ(t.counts.nstrong, strong);
        EXPECT_EQ(t.counts.nweak, weak);
        EXPECT_EQ(t.counts.nneglected, neglected);
        // Holds only if all m diagonal pairs are classed strong, since they are subtracted from
        // the strong count.
        EXPECT_EQ(t.counts.nnd, strong - m);
        for (std::int64_t i = 1, p = 0; i <= m; ++i)
            for (std::int64_t j = 1; j <= i; ++j, ++p) {
                const double e = zam::pair_estimate(x, ref.at("y"), ref.at("z"), ref.at("rr"), i, j);
                // The bound has no absolute floor, so even tiny estimates must agree to about
                // twelve digits.
                EXPECT_NEAR(e, ref.at("estimate")[std::size_t(p)], 1e-12 * ref.at("estimate")[std::size_t(p)]);
                // Both orders name one pair; the mask is false exactly for strong pairs.
                EXPECT_EQ(t.inv[std::size_t((j - 1) * m + i - 1)], p + 1);
                EXPECT_EQ(t.inv[std::size_t((i - 1) * m + j - 1)], p + 1);
                EXPECT_EQ(t.ns[std::size_t((j - 1) * m + i - 1)] == 0, cls[std::size_t(p)] > 0);
                EXPECT_EQ(t.ns[std::size_t((i - 1) * m + j - 1)], t.ns[std::size_t((j - 1) * m + i - 1)]);
            }
        expect_close(t.counts.eleft, ref.at("eleft")[0], 1e-12);
        // Listed pairs: the strong ones by their numbers, then the weak ones in pair order.
        for (std::int64_t k = 1; k <= strong + weak; ++k) {
            const std::int64_t i = t.ilist[std::size_t(k - 1)], j = t.jlist[std::size_t(k - 1)];
            // The packed index below is valid only for i >= j; (3,2), for instance, gives 3 + 2 -
            // 1 = 4, the fifth entry.
            ASSERT_GE(i, j);
            const std::int32_t type = t.type[std::size_t(i * (i - 1) / 2 + j - 1)];
            EXPECT_EQ(type, k <= strong ? k : 0);
        }
        for (const char* name : {"Rijx", "Rijy", "Rijz", "Rijinv"}) {
            const std::vector<double> got = record(name, m * (m + 1) / 2);
            for (std::size_t p = 0; p < got.size(); ++p)
                EXPECT_NEAR(got[p], ref.at(name)[p], 1e-12 * std::max(1.0, std::abs(ref.at(name)[p]))) << name << p;
        }
        EXPECT_EQ(record("r2x", m), x);
        EXPECT_EQ(record("r2z", m), ref.at("z"));
    }
}

// Two orbitals of spread 1, four bohr apart: the estimate 0.625/4^6 is an
// exact binary number, so that thresholds can sit right on it.
TEST_F(Lmp2Pairs, ClassBoundaries)
{
    // The spread is the second moment less the squared centroid: 1 - 0 for the first orbital and
    // 17 - 16 for the second.
    const std::vector<double> x{0.0, 4.0}, y{0.0, 0.0}, z{0.0, 0.0}, rr{1.0, 17.0};
    const double e = 0.625 / 4096.0;
    // Compared without tolerance and fatal, because the cases below place their thresholds exactly
    // on e.
    ASSERT_EQ(zam::pair_estimate(x, y, z, rr, 2, 1), e);
    struct Case {
        const char* name;
        double eps_n, eps_w;
        bool weak;
        std::int32_t type;   // of pair (2, 1)
        double eleft;
        std::int64_t listed; // listed pairs
    };
    // A pair is neglected if its estimate is below eps_n, strong if it reaches both thresholds,
    // and weak otherwise. With eps_n = 2e and eps_w = e/2 the estimate e passes the weak threshold
    // but is still neglected.
    const std::vector<Case> cases{
        {"on the weak threshold: strong", 1e-6, e, true, 2, 0.0, 3},
        {"on the neglect threshold: weak", e, 1.0, true, 0, 0.0, 3},
        {"weak, switch off: counted, not listed, left out", 1e-6, 1.0, false, 0, -e, 2},
        {"below the neglect threshold", 2 * e, 1.0, true, -1, -e, 2},
        {"neglect above weak: between them neglected", 2 * e, e / 2, true, -1, -e, 2},
        {"neglect above weak: strong needs the neglect threshold", e, e / 2, true, 2, 0.0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Tables t = classify(x, y, z, rr, c.eps_n, c.eps_w, c.weak);
        EXPECT_EQ(t.type[1], c.type);
        EXPECT_EQ(t.type[0], 1);
        // Strong numbers skip the other classes, so (2,2) is number 3 when (2,1) is strong and
        // number 2 when it is not.
        EXPECT_EQ(t.type[2], c.type > 0 ? 3 : 2);
        EXPECT_EQ(t.counts.eleft, c.eleft);
        // An orbital counts as its own partner, hence 1 and not 0 when (2,1) is not strong.
        EXPECT_EQ(t.counts.max_partners, c.type > 0 ? 2 : 1);
        EXPECT_EQ(t.counts.nnd, c.type > 0 ? 1 : 0);
        // nweak counts weak pairs even with the switch off, so they may be added only when it is
        // on.
        const std::int64_t listed = t.counts.nstrong + (c.weak ? t.counts.nweak : 0);
        EXPECT_EQ(listed, c.listed);
        // The two diagonal pairs fill the first two places, which puts the weak pair at index 2.
        if (c.type == 0 && c.weak) {
            EXPECT_EQ(t.ilist[2], 2);
            EXPECT_EQ(t.jlist[2], 1);
        }
    }
    // One orbital: one strong pair, no non-diagonal pair.
    const Tables one = classify({0.5}, {0.0}, {0.0}, {1.0}, 1e-6, 1e-5, true);
    EXPECT_EQ(one.type[0], 1);
    EXPECT_EQ(one.ilist[0], 1);
    EXPECT_EQ(one.jlist[0], 1);
    EXPECT_EQ(one.counts.max_partners, 1);
    EXPECT_EQ(one.counts.nnd, 0);
    EXPECT_EQ(one.counts.eleft, 0.0);
}

// Centroids that coincide have no direction and no inverse distance, and a
// second moment a hair below the squared centroid has no spread: both give
// numbers, not NaN (which would class a pair weak by failing every test).
TEST_F(Lmp2Pairs, CentroidsThatGiveNoNumber)
{
    const std::vector<double> x{1.0, 1.0 + 1e-8, 3.0}, y{0.0, 0.0, 0.0}, z{0.0, 0.0, 0.0};
    // The third moment lies 1e-13 below 3 squared, which makes that spread slightly negative; the
    // first two orbitals have spreads of about 1 and centroids only 1e-8 apart.
    const std::vector<double> rr{2.0, 2.0, 9.0 - 1e-13};
    const Tables t = classify(x, y, z, rr, 1e-6, 1e-5, true);
    EXPECT_EQ(t.type[1], 2); // (2, 1): coincident centroids, strong
    EXPECT_TRUE(std::isfinite(zam::pair_estimate(x, y, z, rr, 3, 1)));
    EXPECT_EQ(zam::pair_estimate(x, y, z, rr, 3, 1), 0.0);
    EXPECT_EQ(t.type[3], -1); // (3, 1): no spread, neglected
    EXPECT_TRUE(std::isfinite(t.counts.eleft));
    for (const char* name : {"Rijx", "Rijy", "Rijz", "Rijinv"}) {
        const std::vector<double> values = record(name, 6);
        // Entry 1 is pair (2,1). Its 1e-8 separation is recorded as exactly zero, and so is its
        // inverse distance, instead of 1e8.
        EXPECT_EQ(values[1], 0.0) << name;
        for (const double v : values)
            EXPECT_TRUE(std::isfinite(v)) << name;
    }
    // Entry 3 is pair (3,1), two bohr apart: a missing spread zeroes the estimate but leaves the
    // geometry records intact.
    EXPECT_EQ(record("Rijinv", 6)[3], 0.5);
}

TEST_F(Lmp2Pairs, PrintedTables)
{
    // Orbitals 1 and 2 give about 1.5e-4, above both thresholds. The third is at least 36 bohr
    // away, so its estimates are near 3e-10 and both its pairs are neglected, leaving three
    // diagonal pairs and (2,1) strong.
    const std::vector<double> x{0.0, 4.0, 40.0}, y{0.0, 0.0, 0.0}, z{0.0, 0.0, 0.0}, rr{1.0, 17.0, 1601.0};
    for (int level : {1, 2, 3}) {
        SCOPED_TRACE(level);
        // The report accumulates over the levels; cutting it here keeps text printed at an earlier
        // level from satisfying the searches.
        const std::size_t before = report().size();
        const Tables t = classify(x, y, z, rr, 1e-6, 1e-5, true, level);
        zam::prtplist(t.type, t.ilist, t.jlist, t.inv, 3, level, t.counts.nstrong + t.counts.nweak);
        const std::string printed = report().substr(before);
        for (const char* line : {" Number of neglected pairs:  2\n", " Number of weak pairs     :  0\n",
                                 " Number of strong pairs   :  4\n", " Total number of pairs    :  6\n",
                                 " Number of non-diagonal pairs included:  1\n"})
            EXPECT_NE(printed.find(line), std::string::npos) << line << printed;
        // Comparing the search result with the level condition also demands that the line is
        // absent at lower levels.
        EXPECT_EQ(printed.find(" max no of j belonging to a strong pair:  2\n") != std::string::npos, level >= 2);
        EXPECT_EQ(printed.find(" Pair List:\n 1 : 1\n 2 : 2 3\n 3 : -1 -1 4\n") != std::string::npos, level >= 2)
            << printed;
        // The inverse list gives positions in the packed triangle, not strong numbers: (3,3) shows
        // 6 here though it is strong pair 4, and the neglected (3,1) still has its 4.
        EXPECT_EQ(printed.find(" ILIST: 1 2 2 3\n JLIST: 1 1 2 3\n Inverse Pair List:\n 1 2 4\n 2 3 5\n 4 5 6\n") !=
                      std::string::npos,
                  level >= 3)
            << printed;
    }
}

} // namespace
