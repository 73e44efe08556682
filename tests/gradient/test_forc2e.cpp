// The contraction kernels of the two-electron gradient on hand-made pieces
// of derivative integrals (the layout calcint2 delivers in the task
// "forc"): the density factor of one function quartet against its closed
// form, the open-shell kernels against their closed-shell twins, the
// hybrid kernels at the ends of the exchange weight, translational
// invariance, the symmetry images, and the tables the kernels read
// (operation signs, function centres).
#include "grad_fixture.hpp"

#include "gradient/forc2e.hpp"

#include <array>
#include <functional>
#include <random>
#include <vector>

namespace {

using zam::DerivPiece;
using zam::ForceSink;

// A piece of nq quartets over four shells of the given widths, every
// quartet with its own function offsets, and random derivative values.
struct Piece {
    std::vector<double> X;
    std::vector<std::int32_t> offsets;
    DerivPiece view;

    Piece(std::array<std::int32_t, 4> widths, std::vector<std::array<std::int32_t, 4>> quartet_offsets,
          std::int64_t ngc, unsigned seed)
    {
        const std::int64_t nq = std::int64_t(quartet_offsets.size());
        const std::int64_t nint = std::int64_t(widths[0]) * widths[1] * widths[2] * widths[3];
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        X.resize(std::size_t(9 * nq * nint * ngc));
        for (double& x : X)
            x = u(gen);
        for (const auto& q : quartet_offsets)
            for (std::int64_t g = 0; g < ngc; ++g)
                for (std::size_t s = 0; s < 4; ++s)
                    offsets.push_back(q[(s + std::size_t(g)) % 4]);
        view.X = X;
        view.nq = nq;
        view.ngc = ngc;
        view.nint = nint;
        view.offsets = offsets;
        view.widths = widths;
    }
};

// A random symmetric packed density over n functions.
std::vector<double> density(std::int64_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-0.8, 0.8);
    std::vector<double> d(std::size_t(n * (n + 1) / 2));
    for (double& x : d)
        x = u(gen);
    return d;
}

double packed(const std::vector<double>& d, std::int64_t i, std::int64_t j)
{
    if (i < j)
        std::swap(i, j);
    return d[std::size_t(i * (i - 1) / 2 + j - 1)];
}

// 12 functions: 3 on each of atoms 1..4.
const std::vector<std::int32_t> centres{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};

std::vector<double> run(const std::function<void(const ForceSink&)>& kernel, std::int64_t na = 4)
{
    std::vector<double> F(std::size_t(3 * na), 0.0);
    kernel(ForceSink{F, centres, na, 0, {}});
    return F;
}

void expect_equal(const std::vector<double>& a, const std::vector<double>& b, double tolerance)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k)
        EXPECT_NEAR(a[k], b[k], tolerance) << "component " << k;
}

TEST(ForcKernels, OneFunctionQuartetGivesTheClosedForm)
{
    // Functions 1, 4, 7, 10 on atoms 1..4.
    Piece p({1, 1, 1, 1}, {{0, 3, 6, 9}}, 1, 7);
    const std::vector<double> D = density(12, 3);
    const std::vector<double> F = run([&](const ForceSink& s) { zam::forc_rhf(p.view, D, s); });
    const double f = 4.0 * packed(D, 1, 4) * packed(D, 7, 10) - packed(D, 1, 10) * packed(D, 4, 7) -
                     packed(D, 1, 7) * packed(D, 4, 10);
    for (std::size_t t = 0; t < 3; ++t) {
        double sum = 0.0;
        for (std::size_t a = 0; a < 3; ++a) {
            const double want = -f * p.X[3 * t + a];
            EXPECT_NEAR(F[3 * a + t], want, 1.0e-15);
            sum += want;
        }
        EXPECT_NEAR(F[9 + t], -sum, 1.0e-15);
    }
}

TEST(ForcKernels, OpenShellEqualsClosedShellAtEqualSpins)
{
    // Two quartets of p-like shells, two contraction combinations.
    Piece p({3, 3, 2, 3}, {{0, 3, 6, 9}, {3, 0, 9, 6}}, 2, 11);
    const std::vector<double> D = density(12, 5);
    std::vector<double> half(D);
    for (double& x : half)
        x *= 0.5;
    const double x = 0.37;
    const std::vector<double> rhf = run([&](const ForceSink& s) { zam::forc_rhf(p.view, D, s); });
    const std::vector<double> uhf = run([&](const ForceSink& s) { zam::forc_uhf(p.view, half, half, s); });
    expect_equal(uhf, rhf, 1.0e-14);
    const std::vector<double> rhyb = run([&](const ForceSink& s) { zam::forc_rhyb(x, p.view, D, s); });
    const std::vector<double> uhyb = run([&](const ForceSink& s) { zam::forc_uhyb(x, p.view, half, half, s); });
    expect_equal(uhyb, rhyb, 1.0e-14);
    const std::vector<double> rdft = run([&](const ForceSink& s) { zam::forc_rdft(p.view, D, s); });
    const std::vector<double> udft = run([&](const ForceSink& s) { zam::forc_udft(p.view, half, half, s); });
    expect_equal(udft, rdft, 1.0e-14);
}

TEST(ForcKernels, HybridKernelsSpanHartreeFockAndPureDft)
{
    Piece p({3, 1, 3, 3}, {{0, 3, 6, 9}, {6, 9, 0, 3}, {0, 6, 3, 9}}, 1, 13);
    const std::vector<double> Da = density(12, 17);
    const std::vector<double> Db = density(12, 19);
    std::vector<double> D(Da.size());
    for (std::size_t k = 0; k < D.size(); ++k)
        D[k] = Da[k] + Db[k];
    expect_equal(run([&](const ForceSink& s) { zam::forc_rhyb(1.0, p.view, D, s); }),
                 run([&](const ForceSink& s) { zam::forc_rhf(p.view, D, s); }), 1.0e-14);
    expect_equal(run([&](const ForceSink& s) { zam::forc_rhyb(0.0, p.view, D, s); }),
                 run([&](const ForceSink& s) { zam::forc_rdft(p.view, D, s); }), 1.0e-14);
    expect_equal(run([&](const ForceSink& s) { zam::forc_uhyb(1.0, p.view, Da, Db, s); }),
                 run([&](const ForceSink& s) { zam::forc_uhf(p.view, Da, Db, s); }), 1.0e-14);
    expect_equal(run([&](const ForceSink& s) { zam::forc_uhyb(0.0, p.view, Da, Db, s); }),
                 run([&](const ForceSink& s) { zam::forc_udft(p.view, Da, Db, s); }), 1.0e-14);
    // The open shell's exchange is that of the two spins, not of their sum.
    const std::vector<double> uhf = run([&](const ForceSink& s) { zam::forc_uhf(p.view, Da, Db, s); });
    const std::vector<double> rhf = run([&](const ForceSink& s) { zam::forc_rhf(p.view, D, s); });
    double apart = 0.0;
    for (std::size_t k = 0; k < uhf.size(); ++k)
        apart = std::max(apart, std::abs(uhf[k] - rhf[k]));
    EXPECT_GT(apart, 1.0e-3);
}

TEST(ForcKernels, QuartetsAddNoNetForceAndOneAtomsQuartetAddsNothing)
{
    Piece p({3, 3, 3, 3}, {{0, 3, 6, 9}, {0, 0, 3, 3}, {9, 6, 6, 0}}, 1, 23);
    const std::vector<double> D = density(12, 29);
    const std::vector<double> F = run([&](const ForceSink& s) { zam::forc_rhf(p.view, D, s); });
    for (std::size_t t = 0; t < 3; ++t)
        EXPECT_NEAR(F[t] + F[3 + t] + F[6 + t] + F[9 + t], 0.0, 1.0e-13);
    // All four shells on atom 2.
    Piece one({3, 3, 3, 3}, {{3, 3, 3, 3}}, 1, 31);
    for (const double v : run([&](const ForceSink& s) { zam::forc_rhf(one.view, D, s); }))
        EXPECT_NEAR(v, 0.0, 1.0e-14);
    // No quartet, or no combination: nothing added.
    Piece none({3, 3, 3, 3}, {}, 1, 37);
    for (const double v : run([&](const ForceSink& s) { zam::forc_uhf(none.view, D, D, s); }))
        EXPECT_EQ(v, 0.0);
}

class ForcSymmetry : public gradtest::GradTest {};

// A quartet's contribution also goes, with the operation's signs, to the
// images of its atoms; an atom that is its own image receives it again.
TEST_F(ForcSymmetry, ImagesReceiveTheSignedContribution)
{
    // Operations: code 1 (x -> -x) swaps atoms 1 and 2 and keeps 3 and 4;
    // code 3 (z -> -z) keeps every atom.
    const std::int64_t icodes = zam::getimem(2);
    const zam::I4View codes = zam::i4view(icodes, 2);
    codes.set(1, 1);
    codes.set(2, 3);
    zam::symsgn(2, codes);
    EXPECT_EQ(zam::opsign().sx[0], -1);
    EXPECT_EQ(zam::opsign().sy[0], 1);
    EXPECT_EQ(zam::opsign().sz[1], -1);
    const std::int64_t iimages = zam::getimem(8);
    const zam::I4View images = zam::i4view(iimages, 8);
    const std::array<std::int32_t, 8> table{2, 1, 3, 4, 1, 2, 3, 4};
    for (std::int64_t k = 0; k < 8; ++k)
        images.set(k + 1, table[std::size_t(k)]);
    std::vector<double> F(12, 0.0);
    const ForceSink sink{F, centres, 4, 2, images};
    std::array<double, 12> G{};
    for (std::size_t k = 0; k < 12; ++k)
        G[k] = 0.1 * double(k + 1);
    zam::forc_sym(sink, {1, 3, 3, 4}, G);
    // Atom 1's share goes to atom 2 (code 1) and to atom 1 (code 3).
    EXPECT_DOUBLE_EQ(F[3], -G[0]);
    EXPECT_DOUBLE_EQ(F[4], G[1]);
    EXPECT_DOUBLE_EQ(F[5], G[2]);
    EXPECT_DOUBLE_EQ(F[0], G[0]);
    EXPECT_DOUBLE_EQ(F[2], -G[2]);
    // Atom 3 appears twice in the quartet: both shares, under both codes.
    EXPECT_NEAR(F[6], 0.0, 1.0e-15);
    EXPECT_DOUBLE_EQ(F[7], 2.0 * (G[4] + G[7]));
    EXPECT_NEAR(F[8], 0.0, 1.0e-15);
    // symsgn with no operations leaves the table alone.
    zam::symsgn(0, codes);
    EXPECT_EQ(zam::opsign().sx[0], -1);
    zam::retmem(2);
}

TEST_F(ForcSymmetry, FunctionCentresFollowContractionsAndCountMismatchIsFatal)
{
    // An s shell with one extra contraction on atom 2, a p shell on atom 1,
    // an empty shell on atom 3.
    const std::int64_t ncs = 3;
    const std::int64_t itable = zam::getimem(zam::inx_words * ncs);
    const zam::I4View words = zam::i4view(itable, zam::inx_words * ncs);
    for (std::int64_t k = 1; k <= words.size(); ++k)
        words.set(k, 0);
    const auto set = [&](std::int64_t shell, std::int64_t word, std::int32_t v) {
        words.set((shell - 1) * zam::inx_words + word, v);
    };
    set(1, 2, 2);
    set(1, 3, 1);
    set(1, 4, 1);
    set(2, 2, 1);
    set(2, 3, 3);
    set(3, 2, 3);
    set(3, 3, 0);
    const zam::InxTable inx(words);
    std::vector<std::int32_t> map(5, 0);
    zam::get_center(ncs, 5, inx, map);
    EXPECT_EQ(map, (std::vector<std::int32_t>{2, 2, 1, 1, 1}));
    EXPECT_EXIT(zam::get_center(ncs, 6, inx, map), testing::ExitedWithCode(1), "icff \\.ne\\. ncf");
    zam::retmem(1);
}

} // namespace
