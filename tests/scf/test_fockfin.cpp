// Fock finishing (scales, symmetrisation under generators) and the shared
// integral-task services (density-maximum tables, pair-index table, label
// positions), on small hand-made matrices.
#include "scf/fockfin.hpp"

#include "integrals/blocks/calcint2.hpp"
#include "integrals/setup/int_options.hpp"

#include "scf_test_support.hpp"
#include "symmetry_fixtures.hpp"

#include <random>

namespace {

using i64 = std::int64_t;

class FockFinish : public scftest::ScfTest {};

std::vector<double> ramp(i64 n, double start = 1.0)
{
    std::vector<double> v(static_cast<std::size_t>(n));
    for (i64 k = 0; k < n; ++k)
        v[std::size_t(k)] = start + double(k);
    return v;
}

TEST_F(FockFinish, ScalesOfClosedAndOpenShells)
{
    // ncf = 3: packed diagonal positions 1, 3, 6.
    const std::vector<bool> diagonal{true, false, true, false, false, true};
    std::vector<double> f = ramp(12); // two interleaved sets
    zam::fockscal(3, 2, f, 1.0);
    for (std::size_t m = 0; m < 6; ++m)
        for (std::size_t s = 0; s < 2; ++s) {
            const double before = double(2 * m + s + 1);
            EXPECT_EQ(f[2 * m + s], diagonal[m] ? before : 0.5 * before) << m << " " << s;
        }
    std::vector<double> fa = ramp(6), fb = ramp(6, 10.0);
    zam::fockscalu(3, fa, fb, 1.0);
    for (std::size_t m = 0; m < 6; ++m) {
        EXPECT_EQ(fa[m], diagonal[m] ? 2.0 * double(m + 1) : double(m + 1));
        EXPECT_EQ(fb[m], diagonal[m] ? 2.0 * double(m + 10) : double(m + 10));
    }
    // The threshold restores the scale.
    std::vector<double> g{4.0, 6.0, 8.0};
    zam::fockscal(2, 1, g, 1.0e-10);
    EXPECT_EQ(g, (std::vector<double>{4.0e-10, 3.0e-10, 8.0e-10}));
}

// One generator per case on two functions (one generator slot used).
TEST_F(FockFinish, SymmetrisationUnderOneGenerator)
{
    struct Case {
        const char* what;
        std::vector<std::int32_t> images; // images of functions 1 and 2
        std::vector<double> before, after;
    };
    const Case cases[] = {
        {"identity doubles", {1, 2}, {1.0, 2.0, 3.0}, {2.0, 4.0, 6.0}},
        // f1 f2 changes sign: element (2,1) becomes 0, the diagonal doubles.
        {"sign change", {1, -2}, {1.0, 2.0, 3.0}, {2.0, 0.0, 6.0}},
        // f1 <-> f2: F11 and F22 both become their sum; F21 doubles.
        {"exchange", {2, 1}, {1.0, 2.0, 3.0}, {4.0, 4.0, 4.0}},
    };
    for (const Case& c : cases) {
        const zam::I4View images = scftest::pair_view({c.images}, 2);
        std::vector<double> f = c.before;
        zam::focksymm_scf(1, 2, 1, f, images);
        EXPECT_EQ(f, c.after) << c.what;
    }
    // No generators, or no functions: nothing changes.
    const zam::I4View images = scftest::pair_view({{2, 1}}, 2);
    std::vector<double> f{1.0, 2.0, 3.0};
    zam::focksymm_scf(0, 2, 1, f, images);
    zam::focksymm_scf(1, 0, 1, f, images);
    EXPECT_EQ(f, (std::vector<double>{1.0, 2.0, 3.0}));
}

// Water in C2v with generators sigma(yz) and sigma(xz): a matrix summed over
// the symmetry-unique part comes out as the sum of its images under all
// four operations.
TEST_F(FockFinish, SymmetrisationSumsOverTheGroup)
{
    const i64 n = 7;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> square(std::size_t(n * n));
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j <= i; ++j)
            square[std::size_t(i * n + j)] = square[std::size_t(j * n + i)] = u(rng);
    std::vector<double> want(std::size_t(n * n), 0.0);
    const std::vector<std::int32_t> identity{1, 2, 3, 4, 5, 6, 7};
    for (const auto* op : {&identity, &scftest::water_c2v[0], &scftest::water_c2v[1], &scftest::water_c2v[2]}) {
        const auto moved = scftest::transform(*op, square, std::size_t(n));
        for (std::size_t k = 0; k < want.size(); ++k)
            want[k] += moved[k];
    }
    std::vector<double> f;
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j <= i; ++j)
            f.push_back(square[std::size_t(i * n + j)]);
    const zam::I4View images = scftest::pair_view(scftest::water_c2v, n);
    zam::focksymm_scf(2, n, 1, f, images);
    std::size_t k = 0;
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j <= i; ++j, ++k)
            EXPECT_NEAR(f[k], want[std::size_t(i * n + j)], 1e-14) << i + 1 << "," << j + 1;
}

TEST_F(FockFinish, SymmetrisationOfSeveralSetsIsFatal)
{
    const zam::I4View images = scftest::pair_view({{1, 2}}, 2);
    std::vector<double> f(6, 1.0);
    EXPECT_SCF_FATAL(zam::focksymm_scf(1, 2, 2, f, images), "focksymm_scf", "illegal use of multifock");
    // A function without an image would reach element 0.
    const zam::I4View broken = scftest::pair_view({{1, 0}}, 2);
    std::vector<double> g(3, 1.0);
    EXPECT_SCF_FATAL(zam::focksymm_scf(1, 2, 1, g, broken), "focksymm_scf", "function image out of range");
}

// Shells: 1 s (function 1), 2 p (2-4), 3 s (5).
zam::InxTable three_shells()
{
    const zam::InxTable inx(zam::i4view(zam::getimem(12 * 3), 12 * 3));
    const std::array<std::array<std::int32_t, 2>, 3> range{{{0, 1}, {1, 4}, {4, 5}}};
    for (i64 s = 1; s <= 3; ++s) {
        for (i64 w = 1; w <= 12; ++w)
            inx.set(s, w, 0);
        inx.set(s, 11, range[std::size_t(s - 1)][0]);
        inx.set(s, 10, range[std::size_t(s - 1)][1]);
    }
    return inx;
}

TEST_F(FockFinish, DensityMaximaPerShellPair)
{
    const zam::InxTable inx = three_shells();
    const zam::I4View map = zam::i4view(zam::getimem(5), 5);
    std::vector<double> table(9, -1.0);
    // Packed 5 x 5; the largest |element| is D(1,1) = -9.
    std::vector<double> d(15, 0.0);
    d[0] = -9.0;             // (1,1)
    d[1] = 0.5;              // (2,1)
    d[4] = -2.0;             // (3,2)
    d[6] = 3.0;              // (4,1)
    d[13] = 1.5;             // (5,4)
    d[14] = 0.25;            // (5,5)
    zam::densmax(inx, 5, 3, d, table, map);
    EXPECT_EQ((std::vector<std::int32_t>{map.get(1), map.get(2), map.get(3), map.get(4), map.get(5)}),
              (std::vector<std::int32_t>{1, 2, 2, 2, 3}));
    // Column-major ncs x ncs.
    EXPECT_EQ(table, (std::vector<double>{9.0, 3.0, 0.0, 3.0, 2.0, 1.5, 0.0, 1.5, 0.25}));
    EXPECT_EQ(zam::intctl().dens_max2, 81.0);

    std::vector<double> zero(15, 0.0);
    zam::densmax(inx, 5, 3, zero, table, map);
    EXPECT_EQ(table, std::vector<double>(9, 0.0));
    EXPECT_EQ(zam::intctl().dens_max2, 0.0);

    // Open shell: (|Da| + |Db|) per element.
    std::vector<double> s(3);
    zam::densabs(3, std::vector<double>{-1.0, 2.0, 0.0}, std::vector<double>{3.0, -4.0, -0.5}, s);
    EXPECT_EQ(s, (std::vector<double>{4.0, 6.0, 0.5}));
}

TEST_F(FockFinish, SignedMaximaOfASquareMatrix)
{
    const zam::InxTable inx = three_shells();
    const zam::I4View map = zam::i4view(zam::getimem(5), 5);
    std::vector<double> table(9, -1.0);
    std::vector<double> m(25, -1.0);
    m[(2 - 1) * 5 + (5 - 1)] = 0.75; // M(5, 2): row shell 3, column shell 2, this entry only
    zam::shmaxsq(inx, 5, 3, m, table, map);
    std::vector<double> want(9, 0.0);
    want[(2 - 1) * 3 + (3 - 1)] = 0.75;
    EXPECT_EQ(table, want);
}

TEST_F(FockFinish, PairIndexTableAndLabelPositions)
{
    const zam::I4View table = zam::i4view(zam::getimem(9), 9);
    zam::trindx(3, table);
    std::vector<std::int32_t> got;
    for (i64 k = 1; k <= 9; ++k)
        got.push_back(table.get(k));
    EXPECT_EQ(got, (std::vector<std::int32_t>{1, 2, 4, 2, 3, 5, 4, 5, 6}));
    EXPECT_EQ(zam::labpos(2, 3), (std::array<i64, 3>{1, 25, 29}));
    std::int32_t v = 0, w = 0;
    zam::ielem(5, table, v);
    zam::ielemx(table, 7, w);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(w, 4);
}

} // namespace
