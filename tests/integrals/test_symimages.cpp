// Symmetry images of shells and functions: water in C2v (oxygen shells map
// to themselves, hydrogen shells swap, p and spherical functions carry their
// parity), every operation on one centre with every shell type, a basis
// that breaks the symmetry (fatal), and the sub-block copy.
#include "integrals/setup/symimages.hpp"

#include "core/params.hpp"
#include "core/pool.hpp"
#include "oracle_basis.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using onetest::Basis;
using onetest::Shell;

constexpr double t0 = 1.0e-12; // 1000 acc

class SymImages : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        zam::initvals();
        if (zam::work_pool().length == 0)
            zam::allocmem(4'000'000);
    }
    void SetUp() override
    {
        zam::mmark();
        zam::setival("iout", 6);
    }
    void TearDown() override { zam::retmark(); }

    struct Images {
        zam::I4View fun;
        zam::I4View sh;
    };

    // The two tables, filled with a marker that the search must overwrite.
    static Images run(const onetest::Tables& t, const std::vector<std::int32_t>& codes, std::int32_t marker = -99)
    {
        const std::int64_t ifun = zam::getimem(7 * t.ncf);
        const std::int64_t ish = zam::getimem(7 * t.ncs);
        const std::int64_t imoved = zam::getmem(13 * t.nsh);
        Images im{zam::i4view(ifun, 7 * t.ncf), zam::i4view(ish, 7 * t.ncs)};
        for (std::int64_t k = 1; k <= 7 * t.ncf; ++k)
            im.fun.set(k, marker);
        for (std::int64_t k = 1; k <= 7 * t.ncs; ++k)
            im.sh.set(k, marker == -99 ? 0 : marker); // the caller zeroes the shell table
        zam::SymPairW(t.ncs, t.nsh, t.ncf, std::int64_t(codes.size()), codes, t.nuc, t.basdat,
                      zam::work_span(imoved, 13 * t.nsh), t.inx, im.fun, im.sh, t0);
        return im;
    }
};

constexpr std::array<std::array<int, 3>, 7> code_signs{
    {{-1, 1, 1}, {1, -1, 1}, {1, 1, -1}, {-1, -1, 1}, {-1, 1, -1}, {1, -1, -1}, {-1, -1, -1}}};

// The sign an operation gives a function, from the powers of one Cartesian
// term of the function as the oracle writes it.
int parity(const onetest::Function& f, int code)
{
    int sign = 1;
    for (std::size_t d = 0; d < 3; ++d)
        if (f.terms[0].pow[d] % 2 == 1)
            sign *= code_signs[std::size_t(code - 1)][d];
    return sign;
}

std::vector<int> shell_of_function(const Basis& basis)
{
    std::vector<int> out;
    for (std::size_t s = 0; s < basis.shells.size(); ++s)
        for (int k = 0; k < onetest::type_nfun[std::size_t(basis.shells[s].type - 1)] * onetest::ncontr(basis.shells[s]);
             ++k)
            out.push_back(int(s) + 1);
    return out;
}

Basis water()
{
    const Shell h_s{1, 2, {3.4, 0.62, 0.17}, {{0.15, 0.53, 0.44}}};
    const Shell h_p{2, 2, {0.8}, {{1.0}}};
    Shell h2_s = h_s, h2_p = h_p;
    h2_s.atom = h2_p.atom = 3;
    return {{{8.0, {0.0, 0.0, 0.2}}, {1.0, {0.0, 1.43, -0.9}}, {1.0, {0.0, -1.43, -0.9}}},
            {{1, 1, {130.7, 23.8, 6.4}, {{0.15, 0.53, 0.44}}},
             h_s,
             h2_s,
             {3, 1, {5.0, 1.2}, {{-0.1, 0.4}, {0.16, 0.6}}},
             {4, 1, {1.2, 0.4}, {{0.6, 0.5}, {0.3, -0.7}}},
             h_p,
             h2_p,
             {6, 1, {0.8}, {{1.0}}}}};
}

TEST_F(SymImages, WaterInC2v)
{
    const Basis basis = water();
    const auto t = onetest::build_tables(basis);
    const auto f = onetest::functions(basis);
    const auto shell = shell_of_function(basis);
    const std::vector<std::int32_t> codes{1, 2, 4}; // yz mirror (molecular plane), xz mirror, C2(z)
    const Images im = run(t, codes);

    // Expected shell images: hydrogen shells 2 <-> 3 and 6 <-> 7 swap under
    // the xz mirror and the rotation.
    const std::vector<int> swap{1, 3, 2, 4, 5, 7, 6, 8};
    for (std::int64_t s = 1; s <= t.ncs; ++s) {
        EXPECT_EQ(im.sh.get(7 * (s - 1) + 1), s) << "shell " << s;
        EXPECT_EQ(im.sh.get(7 * (s - 1) + 2), swap[std::size_t(s - 1)]) << "shell " << s;
        EXPECT_EQ(im.sh.get(7 * (s - 1) + 3), swap[std::size_t(s - 1)]) << "shell " << s;
        for (int k = 4; k <= 7; ++k)
            EXPECT_EQ(im.sh.get(7 * (s - 1) + k), 0) << "entries beyond nsym stay";
    }
    for (std::int64_t fn = 1; fn <= t.ncf; ++fn) {
        const int s = shell[std::size_t(fn - 1)];
        for (std::size_t k = 0; k < codes.size(); ++k) {
            const int image_shell = k == 0 ? s : swap[std::size_t(s - 1)];
            const std::int64_t offset = fn - 1 - t.inx.get(s, 11);
            const std::int64_t image = t.inx.get(image_shell, 11) + offset + 1;
            EXPECT_EQ(im.fun.get(7 * (fn - 1) + std::int64_t(k) + 1), parity(f[std::size_t(fn - 1)], codes[k]) * image)
                << "function " << fn << " operation " << k + 1;
        }
        EXPECT_EQ(im.fun.get(7 * (fn - 1) + 4), -99) << "entries beyond nsym stay";
    }
    // Spot checks in plain words: oxygen p_x (function 5) under the yz
    // mirror; the first hydrogen's p_y (function 19) under the yz and the xz
    // mirror; the s function of the sp shell (4) under the rotation.
    EXPECT_EQ(im.fun.get(7 * 4 + 1), -5);
    EXPECT_EQ(im.fun.get(7 * 18 + 1), 19);
    EXPECT_EQ(im.fun.get(7 * 18 + 2), -22);
    EXPECT_EQ(im.fun.get(7 * 3 + 3), 4);
}

TEST_F(SymImages, EveryOperationOnOneCentreGivesEachFunctionItsParity)
{
    const Basis basis{{{6.0, {0.0, 0.0, 0.0}}},
                      {{3, 1, {1.5, 0.4}, {{0.4, 0.7}, {0.5, 0.6}}},
                       {4, 1, {1.0}, {{1.0}}},
                       {5, 1, {0.9}, {{1.0}}},
                       {6, 1, {0.7}, {{1.0}}},
                       {7, 1, {0.6}, {{1.0}}},
                       {8, 1, {0.5}, {{1.0}}},
                       {11, 1, {0.8}, {{1.0}}},
                       {9, 1, {0.7}, {{1.0}}},
                       {12, 1, {0.9}, {{1.0}}},
                       {10, 1, {0.6}, {{1.0}}}}};
    const auto t = onetest::build_tables(basis);
    const auto f = onetest::functions(basis);
    const std::vector<std::int32_t> codes{1, 2, 3, 4, 5, 6, 7};
    const Images im = run(t, codes);
    for (std::int64_t s = 1; s <= t.ncs; ++s)
        for (std::int64_t k = 1; k <= 7; ++k)
            EXPECT_EQ(im.sh.get(7 * (s - 1) + k), s);
    for (std::int64_t fn = 1; fn <= t.ncf; ++fn)
        for (std::size_t k = 0; k < codes.size(); ++k)
            EXPECT_EQ(im.fun.get(7 * (fn - 1) + std::int64_t(k) + 1), parity(f[std::size_t(fn - 1)], codes[k]) * fn)
                << "function " << fn << " code " << codes[k];
}

TEST_F(SymImages, NoOperationsWriteNothing)
{
    const auto t = onetest::build_tables(water());
    const Images im = run(t, {}, 42);
    for (std::int64_t k = 1; k <= 7 * t.ncf; ++k)
        ASSERT_EQ(im.fun.get(k), 42);
    for (std::int64_t k = 1; k <= 7 * t.ncs; ++k)
        ASSERT_EQ(im.sh.get(k), 42);
}

TEST_F(SymImages, BasisThatBreaksTheSymmetryIsFatal)
{
    Basis basis = water();
    basis.shells[2].exps[2] = 0.18; // the second hydrogen's s shell differs
    const auto t = onetest::build_tables(basis);
    EXPECT_EXIT(run(t, {1, 2, 4}), testing::ExitedWithCode(1), "no symmetry image found for shell parameters:2 2");

    Basis moved = water();
    moved.atoms[2].xyz[2] = -0.9 + 1.0e-4; // geometry off the mirror
    const auto t2 = onetest::build_tables(moved);
    EXPECT_EXIT(run(t2, {2}), testing::ExitedWithCode(1), "no symmetry image found for shell");
    EXPECT_EXIT(run(t2, {8}), testing::ExitedWithCode(1), "unknown symmetry operation code");
}

TEST(SymImagesSubblk, CopiesTheSubBlockOfAContractionPair)
{
    // n = 2, ngc = 1: four sub-blocks of four values, (g2, g1) at
    // 4 (2 g2 + g1).
    std::vector<double> src(16);
    for (std::size_t k = 0; k < src.size(); ++k)
        src[k] = double(k);
    std::vector<double> dst(4);
    zam::subblk(src, dst, 2, 1, 1, 0);
    EXPECT_EQ(dst, (std::vector<double>{4, 5, 6, 7}));
    zam::subblk(src, dst, 2, 1, 0, 1);
    EXPECT_EQ(dst, (std::vector<double>{8, 9, 10, 11}));
    EXPECT_EXIT(zam::subblk(src, dst, 2, 1, 1, 2), testing::ExitedWithCode(1), "sub-block outside its block");
}

} // namespace
