// Symmetry of the local MP2 orbitals and pairs on a small model: four
// orthonormal functions under three operations (a mirror exchanging f1 and
// f2 that turns f4 over, one that only turns f4 over, and their product),
// three orbitals (f1+f3)/sqrt2, (f2+f3)/sqrt2 and f4. Then the images of
// domains and amplitude blocks against the same images formed directly on
// the full matrix with the function images.
#include "mp2/local/lmp2sym.hpp"

#include "core/errors.hpp"
#include "mp2/lmp2_unit_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using i32 = std::int32_t;
using i16 = std::int16_t;

// SymFunPr, 7 x ncf, entry (op, f) at (f-1)*7 + op-1.
std::vector<i32> function_images(const std::vector<std::vector<i32>>& ops, std::int64_t ncf)
{
    std::vector<i32> table(std::size_t(7 * ncf), 0);
    for (std::size_t op = 0; op < ops.size(); ++op)
        for (std::int64_t f = 0; f < ncf; ++f)
            table[std::size_t(f * 7) + op] = ops[op][std::size_t(f)];
    return table;
}

const std::vector<i32> model_images = function_images({{2, 1, 3, -4}, {1, 2, 3, -4}, {2, 1, 3, 4}}, 4);

std::vector<double> model_orbitals()
{
    const double h = 1.0 / std::sqrt(2.0);
    return {h, 0, h, 0, 0, h, h, 0, 0, 0, 0, 1};
}

std::vector<double> identity(std::int64_t n)
{
    std::vector<double> s(std::size_t(n * n), 0.0);
    for (std::int64_t k = 0; k < n; ++k)
        s[std::size_t(k * n + k)] = 1.0;
    return s;
}

// Pair tables of three orbitals from the pair types in triangle order
// (1,1) (2,1) (2,2) (3,1) (3,2) (3,3): -1 neglected, 0 weak, else strong.
struct PairTables {
    std::vector<i32> sn, pi;
    std::vector<std::int8_t> ns;
    std::vector<i16> w;
    i32 nstrong = 0;
    std::int64_t nweak = 0;
};

PairTables pair_tables(const std::vector<int>& kinds)
{
    const std::int64_t m = 3;
    PairTables t{std::vector<i32>(6), std::vector<i32>(9), std::vector<std::int8_t>(9), std::vector<i16>(9), 0, 0};
    for (std::int64_t i = 1, p = 0; i <= m; ++i)
        for (std::int64_t j = 1; j <= i; ++j, ++p) {
            const int kind = kinds[std::size_t(p)];
            t.sn[std::size_t(p)] = kind > 0 ? ++t.nstrong : kind;
            t.nweak += kind == 0;
            for (const auto& [a, b] : {std::pair{i, j}, std::pair{j, i}}) {
                t.pi[std::size_t((b - 1) * m + a - 1)] = i32(p + 1);
                t.ns[std::size_t((b - 1) * m + a - 1)] = kind > 0 ? 0 : -1;
            }
        }
    zam::weaknum(m, t.sn, t.w);
    return t;
}

class Lmp2Symmetry : public lmp2test::ModuleEnvironment {};

TEST_F(Lmp2Symmetry, OrbitalImages)
{
    const std::vector<double> c = model_orbitals(), s = identity(4);
    std::vector<i32> ro(9, 99);
    i32 nsym = 3;
    zam::symorbs(4, 3, nsym, c, s, model_images, ro, 3, 1e-8);
    EXPECT_EQ(nsym, 3);
    EXPECT_EQ(ro, (std::vector<i32>{2, 1, -3, 1, 2, -3, 2, 1, 3}));
    const std::string printed = report();
    EXPECT_NE(printed.find(" Symmetry Op #.:   1  VO    3  ->   -3\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("has no relative"), std::string::npos);

    const auto column = [&](int k) { return std::span<const double>(c).subspan(std::size_t(4 * (k - 1)), 4); };
    EXPECT_EQ(zam::orbimg(column(1), column(2), s, 4, model_images, 1, 1e-8), 1);
    EXPECT_EQ(zam::orbimg(column(3), column(3), s, 4, model_images, 1, 1e-8), -1);
    EXPECT_EQ(zam::orbimg(column(3), column(3), s, 4, model_images, 3, 1e-8), 1);
    EXPECT_EQ(zam::orbimg(column(1), column(3), s, 4, model_images, 1, 1e-8), 0);
}

// A threshold of 0 finds no relative: the advice, symmetry off, and the
// module goes on.
TEST_F(Lmp2Symmetry, NoRelativeTurnsSymmetryOff)
{
    const std::vector<double> c = model_orbitals(), s = identity(4);
    std::vector<i32> ro(9, 99);
    i32 nsym = 3;
    zam::symorbs(4, 3, nsym, c, s, model_images, ro, 1, 0.0);
    EXPECT_EQ(nsym, 0);
    const std::string printed = report();
    for (const char* line :
         {" orbital no  1  operation  1  has no relative\n", " orbital no  3  operation  3  has no relative\n",
          " There are orbitals without symmetry equivalent \n", " Try rerunning with EQOR=N where N <8 eg 6 or 5\n",
          " Rather than stopping we will turn symmetry off\n", " ********WARNING   SYMMETRY TURNED OFF***********\n"})
        EXPECT_NE(printed.find(line), std::string::npos) << line;
}

TEST_F(Lmp2Symmetry, OrbitalEquivalence)
{
    const std::vector<i32> ro{2, 1, -3, 1, 2, -3, 2, 1, 3};
    std::vector<i32> mol(6, 99);
    zam::orbequiv(mol, 3, 3, ro, 3);
    // Orbital 1 is the image of 2 under the highest operation that makes it.
    EXPECT_EQ(mol, (std::vector<i32>{-2, 3, 1, 0, 2, 0}));
    EXPECT_NE(report().find(" orbital no  1  is related to  2  symmetry operation  3\n"), std::string::npos);
    std::vector<i32> plain(6, 0);
    zam::orbequiv(plain, 3, 0, ro, 1);
    EXPECT_EQ(plain[0], 1);
    EXPECT_EQ(plain[2], 2);
    EXPECT_EQ(plain[4], 3);
}

TEST_F(Lmp2Symmetry, PairNumbersAndMultiplicities)
{
    const std::vector<i32> ro{2, 1, -3, 1, 2, -3, 2, 1, 3};
    struct Case {
        const char* name;
        std::vector<int> kinds;
        bool weak;
        i32 nsym;
        std::vector<i32> ps, uq;
        zam::EquipCounts counts;
    };
    const std::vector<Case> cases{
        {"all strong", {1, 1, 1, 1, 1, 1}, true, 3,
         {-3, 3, 1, 0, 2, 0, -5, 3, 2, 0, 1, 0}, {0, 3, 1, 0, 4, 2}, {4, 4, 2}},
        {"weak pairs", {1, 1, 1, 0, 0, 1}, true, 3,
         {-3, 3, 1, 0, 2, 0, 1, 0, -6, 3, 2, 0}, {0, 3, 1, 2, 0, 4}, {3, 4, 1}},
        {"weak pairs left out", {1, 1, 1, 0, 0, 1}, false, 3,
         {-3, 3, 1, 0, 2, 0, 1, 0}, {0, 3, 1, 2}, {3, 3, 1}},
        {"no symmetry", {1, 1, 1, 0, 0, 1}, true, 0,
         {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}, {1, 2, 3, 4, 5, 6}, {4, 6, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PairTables t = pair_tables(c.kinds);
        std::vector<i32> ps(c.ps.size(), 77), uq(c.uq.size(), 77);
        const zam::EquipCounts counts =
            zam::equip(ps, uq, 3, ro, c.nsym, t.ns, t.pi, t.sn, 3, t.w, c.weak, t.nstrong);
        EXPECT_EQ(ps, c.ps);
        EXPECT_EQ(uq, c.uq);
        EXPECT_EQ(counts.munik, c.counts.munik);
        EXPECT_EQ(counts.nuniq, c.counts.nuniq);
        EXPECT_EQ(counts.nuniqnd, c.counts.nuniqnd);
    }
    const std::string printed = report();
    EXPECT_NE(printed.find(" s+w 6\n"), std::string::npos);
    EXPECT_NE(printed.find(" Pair no  1  is related to  3\n symmetry operation no:  3\n"), std::string::npos);
    EXPECT_NE(printed.find(" Pair no  3  is unique pair no  1\n Multiplicity =  2\n"), std::string::npos);

    // The weak-pair form keeps one word per weak pair.
    const PairTables t = pair_tables({1, 1, 1, 0, 0, 1});
    std::vector<i32> pw(2, 77);
    zam::equiw(pw, 3, ro, 3, t.sn, t.pi, t.w, 1);
    EXPECT_EQ(pw, (std::vector<i32>{-2, 2}));
}

TEST_F(Lmp2Symmetry, WeakAndOffDiagonalNumbers)
{
    const PairTables t = pair_tables({1, 0, 1, -1, 0, 1});
    EXPECT_EQ(t.w, (std::vector<i16>{0, 1, 0, 1, 0, 2, 0, 2, 0}));
    const PairTables strong = pair_tables({1, 1, 1, -1, 1, 1});
    std::vector<i16> odn(5, 77);
    zam::offdnum(strong.ns, 3, odn);
    EXPECT_EQ(odn, (std::vector<i16>{0, 1, 0, 2, 0}));
}

using Lmp2SymmetryDeathTest = Lmp2Symmetry;

// An image of a pair that is not of the pair's class stops the run: the pair
// classes of the orbitals are not those of the molecule's symmetry.
TEST_F(Lmp2SymmetryDeathTest, ImagesOutsideTheirClass)
{
    const std::vector<i32> ro{2, 1, -3, 1, 2, -3, 2, 1, 3};
    const struct {
        std::vector<int> kinds;
        const char* message;
    } cases[] = {{{1, 1, 1, 1, 0, 1}, "not strong"}, {{1, 1, 1, 0, -1, 1}, "not weak"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const PairTables t = pair_tables(c.kinds);
        std::vector<i32> ps(12), uq(6), pw(2);
        EXPECT_EXIT(zam::equip(ps, uq, 3, ro, 3, t.ns, t.pi, t.sn, 1, t.w, true, t.nstrong),
                    testing::ExitedWithCode(zam::fatal_exit_status), std::string("equip[^\n]*\n ") + c.message);
    }
    const PairTables t = pair_tables({1, 1, 1, 0, -1, 1});
    std::vector<i32> pw(2);
    EXPECT_EXIT(zam::equiw(pw, 3, ro, 3, t.sn, t.pi, t.w, 1), testing::ExitedWithCode(zam::fatal_exit_status),
                "equiw[^\n]*\n not weak");
}

TEST_F(Lmp2SymmetryDeathTest, PairTableCheck)
{
    const PairTables t = pair_tables({1, 1, 1, -1, 1, 1});
    const std::vector<i32> uq{0, 3, 1, 4, 2}, mol{-2, 3, 1, 0, 2, 0};
    const std::size_t before = report().size();
    zam::invli(uq, mol, t.ns, t.sn, t.pi, 3);
    EXPECT_EQ(report().substr(before).find("ERROR"), std::string::npos);
    // A diagonal pair unique while its orbital is not.
    const std::vector<i32> odd_uq{1, 3, 2, 4, 5};
    zam::invli(odd_uq, mol, t.ns, t.sn, t.pi, 3);
    EXPECT_NE(report().substr(before).find(" WARNING 1 1 1 1 -2 3\n"), std::string::npos) << report().substr(before);
    PairTables broken = t;
    broken.sn[2] = 7;
    EXPECT_EXIT(zam::invli(uq, mol, broken.ns, broken.sn, broken.pi, 3), testing::ExitedWithCode(67), "");
}

// ---- images of domains and amplitude blocks ----------------------------

// Six functions; operation 1 exchanges f1 and f2 with a sign change, turns f4
// over and exchanges f5 and f6.
const std::vector<i32> block_images = function_images({{-2, -1, 3, -4, 6, 5}}, 6);

std::int32_t image(std::int32_t f)
{
    return block_images[std::size_t((f - 1) * 7)];
}

// The n x n matrix a carried by operation 1, element by element.
std::vector<double> carried(const std::vector<double>& a, std::int64_t n, std::int32_t phase)
{
    std::vector<double> b(a.size(), 0.0);
    zam::symtmat(a, b, n, 1, block_images, phase);
    return b;
}

TEST_F(Lmp2Symmetry, DomainImages)
{
    // Orbital 2 is the image of orbital 1 under operation 1; orbital 3 is
    // the image of orbital 4, whose domain is empty.
    const std::int64_t rows = 6;
    std::vector<i16> ldom(24, 0), nldom{4, 0, 0, 0};
    const std::vector<i16> rep{5, 1, 4, 3};
    std::copy(rep.begin(), rep.end(), ldom.begin());
    const std::vector<i32> mol{1, 0, -1, 1, -4, 1, 2, 0};
    zam::symdom(mol, block_images, ldom, nldom, 4, rows, 3);
    EXPECT_EQ(nldom, (std::vector<i16>{4, 4, 0, 0}));
    for (std::size_t a = 0; a < 4; ++a)
        EXPECT_EQ(ldom[6 + a], std::abs(image(rep[a])));
    const std::string printed = report();
    EXPECT_NE(printed.find(" local domain for  2  constructed from  1\n symmetry operation  1\n Dimension:  4\n 6 2 4 3\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find(" local domain for  3  constructed from  4\n symmetry operation  1\n Dimension:  0\n \n"),
              std::string::npos);

    // Pair domains: strong pairs (1,1) (2,1) (2,2) (3,1) (3,3) with (3,1) the
    // image of (2,1): its column gets the representative's numbers unchanged.
    const PairTables t = pair_tables({1, 1, 1, 1, -1, 1});
    std::vector<i16> odn(5);
    zam::offdnum(t.ns, 3, odn);
    const std::vector<i32> ps{1, 0, 2, 0, 1, 0, -2, 1, 1, 0};
    std::vector<i16> pdom{5, 2, 1, 0, 0, 0, 9, 9, 9, 9, 9, 9}, npdom{3, 1};
    zam::pdomsym(ps, pdom, npdom, 3, rows, t.ns, odn);
    EXPECT_EQ(npdom, (std::vector<i16>{3, 3}));
    EXPECT_EQ(std::vector<i16>(pdom.begin() + 6, pdom.begin() + 9), (std::vector<i16>{5, 2, 1}));

    // The image list of every domain under every operation.
    std::vector<i16> e(8, 0);
    zam::domimg(block_images, ldom, nldom, 2, rows, e, 4, 1);
    EXPECT_EQ(e, (std::vector<i16>{6, 2, 4, 3, 5, 1, 4, 3}));
}

TEST_F(Lmp2Symmetry, AmplitudeBlockImages)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    const std::int64_t rows = 6, ncf = 6;
    // Domain columns: 1 the square block's functions, 2 and 3 the rows and
    // columns of a rectangular block.
    std::vector<i16> dom(18, 0);
    const std::vector<i16> square{1, 3, 4, 5}, rowlist{2, 6, 4}, collist{1, 5};
    std::copy(square.begin(), square.end(), dom.begin());
    std::copy(rowlist.begin(), rowlist.end(), dom.begin() + 6);
    std::copy(collist.begin(), collist.end(), dom.begin() + 12);
    for (const std::int32_t phase : {1, -1}) {
        SCOPED_TRACE(phase);
        // Square block: placed in the full matrix, carried there, and read
        // back at the images of its functions.
        const std::int64_t n = 4;
        std::vector<double> t(16), full(36, 0.0);
        for (double& v : t)
            v = value(random);
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = 0; j < n; ++j)
                full[std::size_t((square[std::size_t(i)] - 1) * ncf + square[std::size_t(j)] - 1)] = t[std::size_t(i * n + j)];
        const std::vector<double> b = carried(full, ncf, phase);
        const auto at_image = [&](i16 row, i16 col) {
            return b[std::size_t((std::abs(image(col)) - 1) * ncf + std::abs(image(row)) - 1)];
        };
        std::vector<double> in_place = t, target(16, 0.0);
        zam::symtsq(in_place, target, rows, 1, 1, n, dom, block_images, phase, false);
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = 0; j < n; ++j)
                EXPECT_NEAR(in_place[std::size_t(i * n + j)], at_image(square[std::size_t(j)], square[std::size_t(i)]),
                            1e-14);
        std::vector<double> swapped = t;
        zam::symtsq(swapped, target, rows, 1, 1, n, dom, block_images, phase, true);
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = 0; j < n; ++j) {
                EXPECT_EQ(target[std::size_t(i * n + j)], in_place[std::size_t(i * n + j)]);
                EXPECT_EQ(swapped[std::size_t(j * n + i)], in_place[std::size_t(i * n + j)]);
            }

        // Rectangular block, 3 x 2, into a target with a larger leading
        // dimension.
        const std::int64_t nr = 3, nc = 2, ld = 5;
        std::vector<double> r(6), rect_full(36, 0.0);
        for (double& v : r)
            v = value(random);
        for (std::int64_t i = 0; i < nc; ++i)
            for (std::int64_t j = 0; j < nr; ++j)
                rect_full[std::size_t((collist[std::size_t(i)] - 1) * ncf + rowlist[std::size_t(j)] - 1)] =
                    r[std::size_t(i * nr + j)];
        const std::vector<double> rb = carried(rect_full, ncf, phase);
        std::vector<double> target1(std::size_t(ld * nc), 0.0), target2(std::size_t(ld * nc), 0.0);
        zam::symtrect(r, target1, target2, rows, 1, 2, 3, nr, nc, ld, ld, dom, block_images, phase, false);
        zam::symtrect(r, target1, target2, rows, 1, 2, 3, nr, nc, ld, ld, dom, block_images, phase, true);
        for (std::int64_t i = 0; i < nc; ++i)
            for (std::int64_t j = 0; j < nr; ++j) {
                const double want = rb[std::size_t((std::abs(image(collist[std::size_t(i)])) - 1) * ncf +
                                                   std::abs(image(rowlist[std::size_t(j)])) - 1)];
                EXPECT_NEAR(target1[std::size_t(i * ld + j)], want, 1e-14);
                EXPECT_EQ(target2[std::size_t(i * ld + j)], target1[std::size_t(i * ld + j)]);
            }
        EXPECT_EQ(target1[3], 0.0); // rows past n untouched
    }
}

// The numbering of mutual images, on a C2h-like model of seven orbitals
// given by their centroids: one the operations keep, a set of four (places 2
// to 5) and a set of two (places 6 and 7). Every numbering an SCF may leave
// within the sets, with rounding noise on the centroids, gives one
// numbering: each set on its own places, by x, then y, then z.
TEST(Lmp2ImageOrder, EveryScfNumberingGivesTheMoleculesNumbering)
{
    using Point = std::array<double, 3>;
    // The operations as sign changes of x, y, z: the twofold axis along z,
    // the mirror plane z = 0 and the inversion.
    const std::array<Point, 3> ops{Point{-1, -1, 1}, Point{1, 1, -1}, Point{-1, -1, -1}};
    const std::vector<Point> molecule{{0, 0, 0}, {-1, -2, -0.5}, {-1, -2, 0.5}, {1, 2, -0.5},
                                      {1, 2, 0.5}, {-0.3, 0.7, 0}, {0.3, -0.7, 0}};
    const std::int64_t m = 7;
    const i32 nsym = 3;
    const auto carried = [&](const Point& c, std::size_t op) {
        return Point{ops[op][0] * c[0], ops[op][1] * c[1], ops[op][2] * c[2]};
    };
    const auto near = [](const Point& a, const Point& b) {
        return std::abs(a[0] - b[0]) < 1e-6 && std::abs(a[1] - b[1]) < 1e-6 && std::abs(a[2] - b[2]) < 1e-6;
    };
    std::mt19937 noise_source(7);
    std::uniform_real_distribution<double> noise(-1e-9, 1e-9);
    std::vector<int> four{1, 2, 3, 4}, two{5, 6};
    int numberings = 0;
    do {
        do {
            // SCF orbital k (from 0) is molecule orbital scf[k].
            std::vector<int> scf{0};
            scf.insert(scf.end(), four.begin(), four.end());
            scf.insert(scf.end(), two.begin(), two.end());
            std::array<std::vector<double>, 3> centroid;
            for (std::size_t a = 0; a < 3; ++a)
                for (int k : scf)
                    centroid[a].push_back(molecule[std::size_t(k)][a] + noise(noise_source));
            // RO of the SCF numbering, every other image with a turned sign.
            std::vector<i32> ro(std::size_t(m * nsym), 0);
            for (std::size_t op = 0; op < 3; ++op)
                for (std::int64_t o = 0; o < m; ++o) {
                    const Point image = carried(molecule[std::size_t(scf[std::size_t(o)])], op);
                    for (std::int64_t k = 0; k < m; ++k)
                        if (near(molecule[std::size_t(scf[std::size_t(k)])], image))
                            ro[std::size_t(op) * m + o] = i32((k + o + op) % 2 == 0 ? k + 1 : -(k + 1));
                }
            const std::vector<std::int64_t> order =
                zam::image_order(ro, nsym, m, {centroid[0], centroid[1], centroid[2]});
            for (std::int64_t p = 0; p < m; ++p)
                EXPECT_EQ(scf[std::size_t(order[std::size_t(p)])], p) << "place " << p + 1;
            // The images in the new numbering: the same orbitals, signs and
            // operations.
            const std::vector<i32> renumbered = zam::renumbered_images(ro, nsym, m, order);
            for (std::size_t op = 0; op < 3; ++op)
                for (std::int64_t p = 0; p < m; ++p) {
                    const i32 before = ro[std::size_t(op) * m + order[std::size_t(p)]];
                    const i32 after = renumbered[std::size_t(op) * m + p];
                    EXPECT_EQ(after < 0, before < 0);
                    EXPECT_EQ(order[std::size_t(std::abs(after) - 1)], std::abs(before) - 1);
                    EXPECT_TRUE(near(molecule[std::size_t(std::abs(after) - 1)],
                                     carried(molecule[std::size_t(p)], op)));
                }
            ++numberings;
        } while (std::next_permutation(two.begin(), two.end()));
    } while (std::next_permutation(four.begin(), four.end()));
    EXPECT_EQ(numberings, 48);
}

// Without symmetry, and for orbitals that are their own images, the SCF's
// numbering stays.
TEST(Lmp2ImageOrder, OrbitalsWithoutOtherImagesKeepTheirNumbers)
{
    const std::vector<double> x{0.0, 0.0, 0.0}, y{0.5, -0.5, 0.0}, z{0.0, 0.0, 1.0};
    const std::vector<std::int64_t> same{0, 1, 2};
    EXPECT_EQ(zam::image_order(std::vector<i32>{0}, 0, 3, {x, y, z}), same);
    // A mirror x -> -x that keeps every orbital.
    const std::vector<i32> kept{1, -2, 3};
    EXPECT_EQ(zam::image_order(kept, 1, 3, {x, y, z}), same);
    EXPECT_EQ(zam::renumbered_images(kept, 1, 3, same), kept);
}

} // namespace
