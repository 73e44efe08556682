// Hartree-Fock Fock kernels with finishing, fed by a stand-in for the block
// driver: a random integral tensor with the eight-fold permutational
// symmetry over a toy basis with shells of 1, 3, 6 and 7 functions (and one
// of 18, 9, 2 and 1 for the square kernels' long rows), cut into
// blocks of equal shell sizes, each unordered shell quartet once with the
// driver's weights (1/2 for equal shells 1-2, for 3-4, for equal pairs) and
// divided by the threshold. The reference is the plain contraction
// J - K/2 (closed) and J[Pa+Pb] - K[Ps] (open) over the whole tensor.
#include "scf/fockfin.hpp"
#include "scf/fockkern.hpp"

#include "fock_reference.hpp"

#include "core/lanes.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

using i64 = std::int64_t;
using zam::FockFamily;
using zam::HfKernel;

constexpr double thr = 1.0e-10;
constexpr double garbage = 1.0e30; // in every slot a kernel must not read

using fockref::expect_near_all;
using fockref::packed;

// Shells of the toy basis: sizes and first functions (1-based).
struct Toy {
    std::vector<i64> size;
    std::vector<i64> first;
    i64 ncf = 0;
    std::vector<double> eri; // (ij|kl), ncf^4, all permutations filled

    Toy() : Toy({1, 3, 6, 7, 3, 1}) {}
    explicit Toy(std::vector<i64> sizes) : size(std::move(sizes))
    {
        for (const i64 s : size) {
            first.push_back(ncf + 1);
            ncf += s;
        }
        eri.assign(std::size_t(ncf * ncf * ncf * ncf), 0.0);
        std::mt19937_64 rng(20261217);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (i64 i = 1; i <= ncf; ++i)
            for (i64 j = 1; j <= i; ++j)
                for (i64 k = 1; k <= ncf; ++k)
                    for (i64 l = 1; l <= k; ++l) {
                        if (packed(k, l) > packed(i, j))
                            continue;
                        const double v = u(rng);
                        for (const auto& [a, b, c, d] : std::vector<std::array<i64, 4>>{
                                 {i, j, k, l}, {j, i, k, l}, {i, j, l, k}, {j, i, l, k},
                                 {k, l, i, j}, {l, k, i, j}, {k, l, j, i}, {l, k, j, i}})
                            at(a, b, c, d) = v;
                    }
    }
    double& at(i64 i, i64 j, i64 k, i64 l)
    {
        return eri[std::size_t((((i - 1) * ncf + j - 1) * ncf + k - 1) * ncf + l - 1)];
    }
    i64 nt() const { return ncf * (ncf + 1) / 2; }
};

Toy& toy()
{
    static Toy t;
    return t;
}

// Shells longer than the square kernels' fixed row lengths, one of them
// longer than four four-lane steps.
Toy& long_toy()
{
    static Toy t({18, 9, 2, 1});
    return t;
}

// One block as the driver would hand it: nc component slots per quartet
// (more than the quartet needs) and room for two combinations per quartet.
struct Block {
    i64 nq = 0, ng = 2, nc = 0;
    std::vector<double> values;
    std::vector<std::int32_t> offsets, sizes, counts;
};

struct Quartet {
    std::array<i64, 4> shell;
    double weight;
};

// Every unordered shell quartet once, grouped by the four shell sizes; two
// quartets share a slot as its two combinations, and every block ends with a
// slot whose combination count is 0.
std::vector<Block> feed(Toy& t = toy())
{
    const i64 ns = i64(t.size.size());
    std::map<std::array<i64, 4>, std::vector<Quartet>> groups;
    for (i64 p = 0; p < ns; ++p)
        for (i64 q = 0; q <= p; ++q)
            for (i64 r = 0; r < ns; ++r)
                for (i64 s = 0; s <= r; ++s) {
                    if (packed(r + 1, s + 1) > packed(p + 1, q + 1))
                        continue;
                    double w = 1.0;
                    if (p == q)
                        w *= 0.5;
                    if (r == s)
                        w *= 0.5;
                    if (p == r && q == s)
                        w *= 0.5;
                    groups[{t.size[std::size_t(p)], t.size[std::size_t(q)], t.size[std::size_t(r)],
                            t.size[std::size_t(s)]}]
                        .push_back({{p, q, r, s}, w});
                }
    std::vector<Block> blocks;
    for (const auto& [sz, quartets] : groups) {
        Block b;
        const i64 n = sz[0] * sz[1] * sz[2] * sz[3];
        b.nc = n + 3;
        b.nq = (i64(quartets.size()) + 1) / 2 + 1;
        b.values.assign(std::size_t(b.nq * b.nc * b.ng), garbage);
        b.offsets.assign(std::size_t(4 * b.nq * b.ng), 1 << 20);
        b.sizes.assign(sz.begin(), sz.end());
        b.counts.assign(std::size_t(b.nq), 0);
        for (std::size_t m = 0; m < quartets.size(); ++m) {
            const i64 q = i64(m / 2), g = i64(m % 2);
            b.counts[std::size_t(q)] = std::int32_t(g + 1);
            const Quartet& x = quartets[m];
            std::array<i64, 4> o{};
            for (std::size_t k = 0; k < 4; ++k) {
                o[k] = t.first[std::size_t(x.shell[k])] - 1;
                b.offsets[std::size_t(4 * (q * b.ng + g)) + k] = std::int32_t(o[k]);
            }
            i64 c = 0;
            for (i64 a = 1; a <= sz[0]; ++a)
                for (i64 bb = 1; bb <= sz[1]; ++bb)
                    for (i64 e = 1; e <= sz[2]; ++e)
                        for (i64 d = 1; d <= sz[3]; ++d, ++c)
                            b.values[std::size_t(q + b.nq * c + b.nq * b.nc * g)] =
                                t.at(o[0] + a, o[1] + bb, o[2] + e, o[3] + d) * x.weight / thr;
        }
        blocks.push_back(std::move(b));
    }
    return blocks;
}

std::vector<double> random_density(std::uint64_t seed, const Toy& t = toy())
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<double> d(std::size_t(t.nt()));
    for (double& x : d)
        x = u(rng);
    return d;
}

// sum_kl D(kl) [(ij|kl) cj - (ik|jl) ck] over the toy tensor.
std::vector<double> contraction(const std::vector<double>& dj, const std::vector<double>& dk, double cj, double ck,
                                Toy& t = toy())
{
    return fockref::contraction(
        t.ncf, [&t](i64 i, i64 j, i64 k, i64 l) { return t.at(i, j, k, l); }, dj, dk, cj, ck);
}

class FockKernels : public ::testing::Test {
protected:
    void SetUp() override
    {
        zam::initvals();
        zam::allocmem(2000000);
        // The loop members read their factors from the named reals.
        zam::setrval("four", 4.0);
        zam::setrval("half", 0.5);
        const i64 n = toy().ncf;
        pairs = zam::i4view(zam::getimem(n * n), n * n);
        zam::trindx(n, pairs);
    }

    // All blocks through the kernels int_fock would choose; returns the
    // members used.
    std::set<HfKernel> build(bool rhf, i64 nfock, std::vector<double>& fa, std::vector<double>& fb,
                             const std::vector<double>& da, const std::vector<double>& db,
                             const std::vector<double>& dc)
    {
        std::set<HfKernel> used;
        for (const Block& b : feed()) {
            used.insert(zam::hfkernel_choice(rhf, nfock, b.sizes));
            zam::hfkernel(rhf, nfock, toy().ncf, b.values, fa, fb, da, db, dc, pairs, b.nq, b.ng, b.nc, b.offsets,
                          b.sizes, b.counts);
        }
        return used;
    }

    // The same through the members of a DFT family.
    std::set<HfKernel> build(FockFamily family, double x, bool rhf, i64 nfock, std::vector<double>& fa,
                             std::vector<double>& fb, const std::vector<double>& da, const std::vector<double>& db,
                             const std::vector<double>& dc)
    {
        std::set<HfKernel> used;
        for (const Block& b : feed()) {
            used.insert(zam::hfkernel_choice(family, rhf, nfock, b.sizes));
            zam::hfkernel(family, x, rhf, nfock, toy().ncf, b.values, fa, fb, da, db, dc, pairs, b.nq, b.ng, b.nc,
                          b.offsets, b.sizes, b.counts);
        }
        return used;
    }

    // All blocks (of the toy basis unless given) into the square working
    // matrices of a build seeded with f.
    std::vector<double> square_build(FockFamily family, double x, i64 nfock, const std::vector<double>& d,
                                     std::vector<double> f, const std::vector<Block>& blocks = feed(),
                                     i64 ncf = toy().ncf)
    {
        zam::FockSquares squares(ncf, nfock, d, f);
        for (const Block& b : blocks)
            zam::hfkernel(family, x, squares, b.values, b.nq, b.ng, b.nc, b.offsets, b.sizes, b.counts);
        squares.write_to(f);
        EXPECT_TRUE(squares.written_to(f));
        return f;
    }

    zam::I4View pairs;
};

TEST_F(FockKernels, ClosedShellGivesJMinusHalfK)
{
    const auto p = random_density(1);
    std::vector<double> f(p.size(), 0.0), unused;
    const auto used = build(true, 1, f, unused, p, unused, p);
    EXPECT_EQ(used, (std::set<HfKernel>{HfKernel::fhfblk1, HfKernel::fhfblk3, HfKernel::fhfbig}));
    zam::fockscal(toy().ncf, 1, f, thr);
    expect_near_all(f, contraction(p, p, 1.0, 0.5), 1e-12);
}

TEST_F(FockKernels, OpenShellGivesJMinusKOfEachSpin)
{
    const auto da = random_density(2);
    const auto db = random_density(3);
    std::vector<double> dc(da.size());
    for (std::size_t k = 0; k < dc.size(); ++k)
        dc[k] = da[k] + db[k];
    std::vector<double> fa(da.size(), 0.0), fb(da.size(), 0.0);
    const auto used = build(false, 1, fa, fb, da, db, dc);
    EXPECT_EQ(used, (std::set<HfKernel>{HfKernel::fuhfblk1, HfKernel::fuhfblk3, HfKernel::fuhfbig}));
    zam::fockscalu(toy().ncf, fa, fb, thr);
    expect_near_all(fa, contraction(dc, da, 1.0, 1.0), 1e-12);
    expect_near_all(fb, contraction(dc, db, 1.0, 1.0), 1e-12);
}

// Two interleaved sets, each from its own density, against two one-set
// builds; with equal densities both sets are the one-set result.
TEST_F(FockKernels, SeveralSetsMatchSingleSetBuilds)
{
    const auto d1 = random_density(4);
    const auto d2 = random_density(5);
    const i64 nt = toy().nt();
    std::vector<double> unused;
    std::vector<double> f1(std::size_t(nt), 0.0), f2(std::size_t(nt), 0.0);
    build(true, 1, f1, unused, d1, unused, d1);
    build(true, 1, f2, unused, d2, unused, d2);

    for (const bool equal : {false, true}) {
        SCOPED_TRACE(equal ? "equal densities" : "different densities");
        std::vector<double> d(std::size_t(2 * nt)), f(std::size_t(2 * nt), 0.0);
        for (i64 m = 0; m < nt; ++m) {
            d[std::size_t(2 * m)] = d1[std::size_t(m)];
            d[std::size_t(2 * m + 1)] = equal ? d1[std::size_t(m)] : d2[std::size_t(m)];
        }
        const auto used = build(true, 2, f, unused, d, unused, d);
        EXPECT_EQ(used, (std::set<HfKernel>{HfKernel::fhfblk2, HfKernel::fhfblk4, HfKernel::fhfbig}));
        for (i64 m = 0; m < nt; ++m) {
            ASSERT_DOUBLE_EQ(f[std::size_t(2 * m)], f1[std::size_t(m)]) << m;
            ASSERT_DOUBLE_EQ(f[std::size_t(2 * m + 1)], (equal ? f1 : f2)[std::size_t(m)]) << m;
        }
    }
}

// Da = Db = P/2: Fa = Fb, and after their own scales both equal the
// closed-shell matrix of P.
TEST_F(FockKernels, EqualSpinDensitiesGiveEqualSpinMatrices)
{
    const auto p = random_density(6);
    std::vector<double> half(p.size());
    for (std::size_t k = 0; k < p.size(); ++k)
        half[k] = 0.5 * p[k];
    std::vector<double> fa(p.size(), 0.0), fb(p.size(), 0.0), f(p.size(), 0.0), unused;
    build(false, 1, fa, fb, half, half, p);
    build(true, 1, f, unused, p, unused, p);
    EXPECT_EQ(fa, fb);
    zam::fockscalu(toy().ncf, fa, fb, thr);
    zam::fockscal(toy().ncf, 1, f, thr);
    expect_near_all(fa, f, 1e-12);
}

std::vector<double> sum(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> c(a.size());
    for (std::size_t k = 0; k < c.size(); ++k)
        c[k] = a[k] + b[k];
    return c;
}

// Hybrid: J - (x/2) K[P] closed, J - x K[P sigma] open; x = 1 is exactly the
// Hartree-Fock build, and equal spin densities give equal spin matrices.
TEST_F(FockKernels, HybridMembersScaleTheExchange)
{
    const auto p = random_density(11);
    const auto da = random_density(12);
    const auto db = random_density(13);
    const auto dc = sum(da, db);
    const std::size_t nt = p.size();
    std::vector<double> unused;
    std::vector<double> hf(nt, 0.0), hfa(nt, 0.0), hfb(nt, 0.0);
    build(true, 1, hf, unused, p, unused, p);
    build(false, 1, hfa, hfb, da, db, dc);
    for (const double x : {0.2, 0.1943, 1.0}) {
        SCOPED_TRACE(x);
        std::vector<double> f(nt, 0.0), fa(nt, 0.0), fb(nt, 0.0);
        EXPECT_EQ(build(FockFamily::hybrid, x, true, 1, f, unused, p, unused, p),
                  (std::set<HfKernel>{HfKernel::fhybblk1, HfKernel::fhybblk3, HfKernel::fhybbig}));
        EXPECT_EQ(build(FockFamily::hybrid, x, false, 1, fa, fb, da, db, dc),
                  (std::set<HfKernel>{HfKernel::fuhybblk1, HfKernel::fuhybblk3, HfKernel::fuhybbig}));
        if (x == 1.0) {
            EXPECT_EQ(f, hf);
            EXPECT_EQ(fa, hfa);
            EXPECT_EQ(fb, hfb);
        }
        zam::fockscal(toy().ncf, 1, f, thr);
        zam::fockscalu(toy().ncf, fa, fb, thr);
        expect_near_all(f, contraction(p, p, 1.0, 0.5 * x), 1e-12);
        expect_near_all(fa, contraction(dc, da, 1.0, x), 1e-12);
        expect_near_all(fb, contraction(dc, db, 1.0, x), 1e-12);

        std::vector<double> ea(nt, 0.0), eb(nt, 0.0);
        build(FockFamily::hybrid, x, false, 1, ea, eb, da, da, sum(da, da));
        EXPECT_EQ(ea, eb);
    }
}

// Two interleaved sets through fhybblk1, fhybblk4, fhybbig (and the pure
// twins) equal one-set builds; nfock 0 adds nothing.
TEST_F(FockKernels, DftSeveralSetsMatchSingleSetBuilds)
{
    const auto d1 = random_density(14);
    const auto d2 = random_density(15);
    const i64 nt = toy().nt();
    std::vector<double> unused;
    for (const FockFamily family : {FockFamily::hybrid, FockFamily::pure}) {
        SCOPED_TRACE(int(family));
        const double x = family == FockFamily::hybrid ? 0.2 : 0.0;
        std::vector<double> f1(std::size_t(nt), 0.0), f2(std::size_t(nt), 0.0);
        build(family, x, true, 1, f1, unused, d1, unused, d1);
        build(family, x, true, 1, f2, unused, d2, unused, d2);
        std::vector<double> d(std::size_t(2 * nt)), f(std::size_t(2 * nt), 0.0);
        for (i64 m = 0; m < nt; ++m) {
            d[std::size_t(2 * m)] = d1[std::size_t(m)];
            d[std::size_t(2 * m + 1)] = d2[std::size_t(m)];
        }
        const auto used = build(family, x, true, 2, f, unused, d, unused, d);
        EXPECT_EQ(used, family == FockFamily::hybrid
                            ? (std::set<HfKernel>{HfKernel::fhybblk1, HfKernel::fhybblk4, HfKernel::fhybbig})
                            : (std::set<HfKernel>{HfKernel::fcoulblk1, HfKernel::fcoulblk4, HfKernel::fcoulbig}));
        for (i64 m = 0; m < nt; ++m) {
            ASSERT_DOUBLE_EQ(f[std::size_t(2 * m)], f1[std::size_t(m)]) << m;
            ASSERT_DOUBLE_EQ(f[std::size_t(2 * m + 1)], f2[std::size_t(m)]) << m;
        }
        std::vector<double> none(std::size_t(nt), 0.0);
        for (const Block& b : feed()) {
            zam::fhybblk1(0.2, 0, toy().ncf, b.values, none, d1, pairs, b.nq, b.ng, b.nc, b.offsets, b.sizes,
                          b.counts);
            zam::fhybblk4(0.2, 0, toy().ncf, b.values, none, d1, pairs, b.nq, b.ng, b.nc, b.offsets, b.sizes,
                          b.counts);
            zam::fhybbig(0.2, 0, toy().ncf, b.values, none, d1, pairs, b.nq, b.ng, b.nc, b.offsets, b.sizes,
                         b.counts);
            zam::fcoulblk1(0, toy().ncf, b.values, none, d1, pairs, b.nq, b.ng, b.nc, b.offsets, b.sizes, b.counts);
            zam::fcoulblk4(0, toy().ncf, b.values, none, d1, pairs, b.nq, b.ng, b.nc, b.offsets, b.sizes, b.counts);
            zam::fcoulbig(0, toy().ncf, b.values, none, d1, pairs, b.nq, b.ng, b.nc, b.offsets, b.sizes, b.counts);
        }
        EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](double v) { return v == 0.0; }));
    }
}

// Pure: J[P] closed; open Fa = Fb = J[Pa + Pb] whatever the split; each
// equals its hybrid twin at x = 0.
TEST_F(FockKernels, PureMembersGiveTheCoulombMatrix)
{
    const auto p = random_density(16);
    const auto da = random_density(17);
    const auto db = random_density(18);
    const auto dc = sum(da, db);
    const std::size_t nt = p.size();
    std::vector<double> unused;
    std::vector<double> f(nt, 0.0), h(nt, 0.0);
    EXPECT_EQ(build(FockFamily::pure, 0.0, true, 1, f, unused, p, unused, p),
              (std::set<HfKernel>{HfKernel::fcoulblk1, HfKernel::fcoulblk3, HfKernel::fcoulbig}));
    build(FockFamily::hybrid, 0.0, true, 1, h, unused, p, unused, p);
    EXPECT_EQ(f, h);
    zam::fockscal(toy().ncf, 1, f, thr);
    expect_near_all(f, contraction(p, p, 1.0, 0.0), 1e-12);

    std::vector<double> fa(nt, 0.0), fb(nt, 0.0), ha(nt, 0.0), hb(nt, 0.0);
    EXPECT_EQ(build(FockFamily::pure, 0.0, false, 1, fa, fb, da, db, dc),
              (std::set<HfKernel>{HfKernel::fucoulblk1, HfKernel::fucoulblk3, HfKernel::fucoulbig}));
    build(FockFamily::hybrid, 0.0, false, 1, ha, hb, da, db, dc);
    EXPECT_EQ(fa, ha);
    EXPECT_EQ(fb, hb);
    EXPECT_EQ(fa, fb);
    // Another split of the same total: nothing changes.
    std::vector<double> ga(nt, 0.0), gb(nt, 0.0), other(nt);
    for (std::size_t k = 0; k < nt; ++k)
        other[k] = dc[k] - p[k];
    build(FockFamily::pure, 0.0, false, 1, ga, gb, p, other, dc);
    EXPECT_EQ(ga, fa);
    EXPECT_EQ(gb, fb);
    zam::fockscalu(toy().ncf, fa, fb, thr);
    expect_near_all(fa, contraction(dc, dc, 1.0, 0.0), 1e-12);
}

// The square route of a build: J - (x/2) K of each family; x = 1 is the
// Hartree-Fock build and x = 0 the pure one bit for bit, and two
// interleaved sets are bit for bit two one-set builds.
TEST_F(FockKernels, SquaresGiveEveryFamilysMatrixAndSetsMatchOneSetBuilds)
{
    const auto d1 = random_density(21);
    const auto d2 = random_density(22);
    const i64 nt = toy().nt();
    const std::vector<double> zero(std::size_t(nt), 0.0), zero2(std::size_t(2 * nt), 0.0);
    std::vector<double> d(std::size_t(2 * nt));
    for (i64 m = 0; m < nt; ++m) {
        d[std::size_t(2 * m)] = d1[std::size_t(m)];
        d[std::size_t(2 * m + 1)] = d2[std::size_t(m)];
    }
    struct Case {
        FockFamily family;
        double x;
    };
    for (const Case c : {Case{FockFamily::hf, 1.0}, Case{FockFamily::hybrid, 0.2}, Case{FockFamily::hybrid, 1.0},
                         Case{FockFamily::hybrid, 0.0}, Case{FockFamily::pure, 0.0}}) {
        SCOPED_TRACE(testing::Message() << int(c.family) << " x=" << c.x);
        std::vector<double> f1 = square_build(c.family, c.x, 1, d1, zero);
        const std::vector<double> f2 = square_build(c.family, c.x, 1, d2, zero);
        const std::vector<double> both = square_build(c.family, c.x, 2, d, zero2);
        for (i64 m = 0; m < nt; ++m) {
            ASSERT_EQ(both[std::size_t(2 * m)], f1[std::size_t(m)]) << m;
            ASSERT_EQ(both[std::size_t(2 * m + 1)], f2[std::size_t(m)]) << m;
        }
        if (c.x == 1.0) {
            EXPECT_EQ(f1, square_build(FockFamily::hf, 1.0, 1, d1, zero));
        } else if (c.x == 0.0) {
            EXPECT_EQ(f1, square_build(FockFamily::pure, 0.0, 1, d1, zero));
        }
        zam::fockscal(toy().ncf, 1, f1, thr);
        expect_near_all(f1, contraction(d1, d1, 1.0, 0.5 * c.x), 1e-12);
    }
}

// The squares start from the matrix they are given and add to it; they
// know whether a matrix still holds what they wrote.
TEST_F(FockKernels, SquaresAddToTheirSeedAndKnowWhatTheyWrote)
{
    const auto p = random_density(23);
    const i64 nt = toy().nt();
    const std::vector<double> g = square_build(FockFamily::hf, 1.0, 1, p, std::vector<double>(std::size_t(nt), 0.0));
    std::vector<double> seed = random_density(24);
    double largest = 0.0;
    for (i64 m = 0; m < nt; ++m) {
        seed[std::size_t(m)] *= 1.0e10;
        largest = std::max(largest, std::abs(g[std::size_t(m)]));
    }
    const std::vector<double> f = square_build(FockFamily::hf, 1.0, 1, p, seed);
    for (i64 m = 0; m < nt; ++m)
        ASSERT_NEAR(f[std::size_t(m)], seed[std::size_t(m)] + g[std::size_t(m)], 1e-14 * largest) << m;

    zam::FockSquares squares(toy().ncf, 1, p, seed);
    std::vector<double> out(std::size_t(nt), 0.0);
    EXPECT_FALSE(squares.written_to(out));
    squares.write_to(out);
    EXPECT_EQ(out, seed);
    EXPECT_TRUE(squares.written_to(out));
    EXPECT_FALSE(squares.written_to(std::span<const double>(out).first(std::size_t(nt - 1))));
    out[std::size_t(nt / 2)] = std::nextafter(out[std::size_t(nt / 2)], 1e300);
    EXPECT_FALSE(squares.written_to(out));
}

// One quartet of two components (the second 3.0) in each direction a row
// can run: the square route drops a first value at or below half a unit,
// or NaN, and gives the packed route's matrix exactly.
TEST_F(FockKernels, SquaresDropNegligibleValuesAsThePackedRouteDoes)
{
    const i64 ncf = 5;
    const zam::I4View small = zam::i4view(zam::getimem(ncf * ncf), ncf * ncf);
    zam::trindx(ncf, small);
    const std::vector<double> d{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const std::vector<std::vector<std::int32_t>> shapes{{1, 2, 1, 1}, {1, 1, 2, 1}, {1, 1, 1, 2}};
    const std::vector<std::int32_t> offsets{4, 2, 1, 0}, counts{1};
    for (const auto& sizes : shapes)
        for (const double x : {0.5, -0.5, 0.5000001, -0.5000001, std::nan("")}) {
            SCOPED_TRACE(testing::Message() << sizes[1] << sizes[2] << sizes[3] << " x=" << x);
            const std::vector<double> values{x, 3.0};
            for (const FockFamily family : {FockFamily::hf, FockFamily::hybrid, FockFamily::pure}) {
                const double xf = family == FockFamily::hybrid ? 0.2 : family == FockFamily::hf ? 1.0 : 0.0;
                std::vector<double> packed_f(15, 0.0), square_f(15, 0.0), none;
                zam::hfkernel(family, xf, true, 1, ncf, values, packed_f, none, d, none, d, small, 1, 1, 2, offsets,
                              sizes, counts);
                zam::FockSquares squares(ncf, 1, d, square_f);
                zam::hfkernel(family, xf, squares, values, 1, 1, 2, offsets, sizes, counts);
                squares.write_to(square_f);
                EXPECT_EQ(square_f, packed_f) << int(family);
                EXPECT_TRUE(std::all_of(square_f.begin(), square_f.end(), [](double v) { return std::isfinite(v); }));
            }
        }
}

// Every block of both toy bases (rows of 1 to 18 functions, pieces of
// long rows, each row direction, equal shells in one quartet) with every
// third value negligible and one NaN a block: the four-lane and the
// portable copy of the square kernels give the same bits, one set and two,
// each set the bits of its one-set build, and the packed route's matrix to
// rounding.
TEST_F(FockKernels, SquareCopiesAgreeBitForBitWithNegligibleValues)
{
    struct Case {
        FockFamily family;
        double x;
    };
    for (Toy* t : {&toy(), &long_toy()}) {
        const i64 n = t->ncf, nt = t->nt();
        SCOPED_TRACE(testing::Message() << "ncf=" << n);
        std::vector<Block> blocks = feed(*t);
        for (Block& b : blocks) {
            for (std::size_t k = 0; k < b.values.size(); k += 3)
                b.values[k] = k % 2 == 0 ? 0.3 : -0.5;
            b.values[1] = std::nan("");
        }
        const zam::I4View table = zam::i4view(zam::getimem(n * n), n * n);
        zam::trindx(n, table);
        const auto d1 = random_density(31, *t), d2 = random_density(32, *t);
        std::vector<double> d(std::size_t(2 * nt));
        for (i64 m = 0; m < nt; ++m) {
            d[std::size_t(2 * m)] = d1[std::size_t(m)];
            d[std::size_t(2 * m + 1)] = d2[std::size_t(m)];
        }
        const std::vector<double> zero(std::size_t(nt), 0.0), zero2(std::size_t(2 * nt), 0.0);
        for (const Case c : {Case{FockFamily::hf, 1.0}, Case{FockFamily::hybrid, 0.2}, Case{FockFamily::pure, 0.0}}) {
            SCOPED_TRACE(testing::Message() << "family " << int(c.family));
            std::vector<double> one, other, both;
            {
                const zam::lanes::PortableOnly portable;
                one = square_build(c.family, c.x, 1, d1, zero, blocks, n);
                other = square_build(c.family, c.x, 1, d2, zero, blocks, n);
                both = square_build(c.family, c.x, 2, d, zero2, blocks, n);
            }
            for (i64 m = 0; m < nt; ++m) {
                ASSERT_EQ(both[std::size_t(2 * m)], one[std::size_t(m)]) << m;
                ASSERT_EQ(both[std::size_t(2 * m + 1)], other[std::size_t(m)]) << m;
            }
            std::vector<double> packed_f(std::size_t(nt), 0.0), none;
            for (const Block& b : blocks)
                zam::hfkernel(c.family, c.x, true, 1, n, b.values, packed_f, none, d1, none, d1, table, b.nq, b.ng,
                              b.nc, b.offsets, b.sizes, b.counts);
            double largest = 0.0;
            for (const double v : packed_f)
                largest = std::max(largest, std::abs(v));
            expect_near_all(one, packed_f, 1e-13 * largest);
            if (!zam::lanes::wide())
                continue;
            const std::vector<double> wide_one = square_build(c.family, c.x, 1, d1, zero, blocks, n);
            const std::vector<double> wide_both = square_build(c.family, c.x, 2, d, zero2, blocks, n);
            EXPECT_EQ(0, std::memcmp(wide_one.data(), one.data(), one.size() * sizeof(double)));
            EXPECT_EQ(0, std::memcmp(wide_both.data(), both.data(), both.size() * sizeof(double)));
        }
    }
    if (!zam::lanes::wide())
        GTEST_SKIP() << "this processor runs no four-lane kernel: the portable copy alone was checked";
}

// The long shells' blocks (rows in pieces, the loop members of more than
// 1296 components) give J - (x/2) K of the plain contraction.
TEST_F(FockKernels, SquaresOfLongShellsGiveTheContraction)
{
    Toy& t = long_toy();
    const auto p = random_density(33, t);
    const std::vector<Block> blocks = feed(t);
    for (const double x : {1.0, 0.2}) {
        const FockFamily family = x == 1.0 ? FockFamily::hf : FockFamily::hybrid;
        std::vector<double> f = square_build(family, x, 1, p, std::vector<double>(std::size_t(t.nt()), 0.0), blocks,
                                             t.ncf);
        zam::fockscal(t.ncf, 1, f, thr);
        expect_near_all(f, contraction(p, p, 1.0, 0.5 * x, t), 1e-11);
    }
}

// The members of more than 1296 components read their Coulomb factor from
// the named real "four". The squares keep a density already multiplied by
// 4 for the usual factor; any other factor (here 3, and 4 itself for
// comparison) must still give the packed route's matrix, in both copies.
TEST_F(FockKernels, SquaresTakeTheNamedCoulombFactor)
{
    Toy& t = long_toy();
    const i64 n = t.ncf, nt = t.nt();
    const zam::I4View table = zam::i4view(zam::getimem(n * n), n * n);
    zam::trindx(n, table);
    const auto p = random_density(34, t);
    const std::vector<Block> blocks = feed(t);
    const std::vector<double> zero(std::size_t(nt), 0.0);
    for (const double four : {3.0, 4.0}) {
        SCOPED_TRACE(testing::Message() << "four=" << four);
        zam::setrval("four", four);
        std::vector<double> packed_f(zero), none;
        for (const Block& b : blocks)
            zam::hfkernel(FockFamily::hf, 1.0, true, 1, n, b.values, packed_f, none, p, none, p, table, b.nq, b.ng,
                          b.nc, b.offsets, b.sizes, b.counts);
        std::vector<double> portable;
        {
            const zam::lanes::PortableOnly only;
            portable = square_build(FockFamily::hf, 1.0, 1, p, zero, blocks, n);
        }
        double largest = 0.0;
        for (const double v : packed_f)
            largest = std::max(largest, std::abs(v));
        expect_near_all(portable, packed_f, 1e-13 * largest);
        const std::vector<double> machine = square_build(FockFamily::hf, 1.0, 1, p, zero, blocks, n);
        EXPECT_EQ(0, std::memcmp(machine.data(), portable.data(), portable.size() * sizeof(double)));
    }
}

// The member chosen for a block: size first (1296 still table-driven), then
// a one-function fourth shell, then the number of sets.
TEST(FockKernelChoice, FollowsSizeShellAndSets)
{
    struct Case {
        bool rhf;
        i64 nfock;
        std::array<std::int32_t, 4> sizes;
        HfKernel want;
    };
    const Case cases[] = {
        {true, 1, {6, 6, 6, 6}, HfKernel::fhfblk3},   {false, 1, {6, 6, 6, 6}, HfKernel::fuhfblk3},
        {true, 1, {6, 6, 6, 7}, HfKernel::fhfbig},    {false, 1, {6, 6, 6, 7}, HfKernel::fuhfbig},
        {true, 3, {7, 7, 7, 7}, HfKernel::fhfbig},    {true, 1, {7, 7, 7, 1}, HfKernel::fhfblk1},
        {false, 1, {3, 3, 1, 1}, HfKernel::fuhfblk1}, {true, 2, {3, 3, 1, 1}, HfKernel::fhfblk2},
        {false, 2, {3, 1, 1, 1}, HfKernel::fhfblk2},  {true, 2, {3, 3, 3, 3}, HfKernel::fhfblk4},
        {false, 0, {3, 3, 3, 3}, HfKernel::fhfblk4},  {true, 0, {1, 1, 1, 1}, HfKernel::fhfblk1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zam::hfkernel_choice(c.rhf, c.nfock, c.sizes), c.want)
            << c.rhf << " " << c.nfock << " " << c.sizes[0] << c.sizes[1] << c.sizes[2] << c.sizes[3];
}

// The family follows the functional and x; within it the same order, but
// one closed-shell member serves any number of sets when s4 = 1.
TEST(FockKernelChoice, DftFamiliesFollowTheirTables)
{
    EXPECT_EQ(zam::fock_family(0, 0.2), FockFamily::hf);
    EXPECT_EQ(zam::fock_family(0, 0.0), FockFamily::hf);
    EXPECT_EQ(zam::fock_family(3, 0.0), FockFamily::pure);
    EXPECT_EQ(zam::fock_family(3, -0.0), FockFamily::pure);
    EXPECT_EQ(zam::fock_family(3, 1.0e-300), FockFamily::hybrid);
    EXPECT_EQ(zam::fock_family(3, 0.2), FockFamily::hybrid);
    struct Case {
        FockFamily family;
        bool rhf;
        i64 nfock;
        std::array<std::int32_t, 4> sizes;
        HfKernel want;
    };
    constexpr FockFamily hyb = FockFamily::hybrid, pure = FockFamily::pure;
    const Case cases[] = {
        {hyb, true, 1, {6, 6, 6, 6}, HfKernel::fhybblk3},    {hyb, false, 1, {6, 6, 6, 6}, HfKernel::fuhybblk3},
        {hyb, true, 1, {6, 6, 6, 7}, HfKernel::fhybbig},     {hyb, false, 1, {6, 6, 6, 7}, HfKernel::fuhybbig},
        {hyb, true, 2, {7, 7, 7, 7}, HfKernel::fhybbig},     {hyb, true, 1, {7, 7, 7, 1}, HfKernel::fhybblk1},
        {hyb, true, 2, {3, 3, 1, 1}, HfKernel::fhybblk1},    {hyb, false, 1, {3, 3, 1, 1}, HfKernel::fuhybblk1},
        {hyb, true, 2, {3, 3, 3, 3}, HfKernel::fhybblk4},    {hyb, false, 2, {3, 3, 3, 3}, HfKernel::fhybblk4},
        {hyb, true, 0, {3, 3, 3, 3}, HfKernel::fhybblk4},    {pure, true, 1, {6, 6, 6, 6}, HfKernel::fcoulblk3},
        {pure, false, 1, {6, 6, 6, 6}, HfKernel::fucoulblk3}, {pure, true, 1, {6, 6, 6, 7}, HfKernel::fcoulbig},
        {pure, false, 1, {6, 6, 6, 7}, HfKernel::fucoulbig}, {pure, true, 2, {7, 7, 7, 7}, HfKernel::fcoulbig},
        {pure, true, 1, {7, 7, 7, 1}, HfKernel::fcoulblk1},  {pure, true, 2, {3, 3, 1, 1}, HfKernel::fcoulblk1},
        {pure, false, 1, {3, 3, 1, 1}, HfKernel::fucoulblk1}, {pure, true, 2, {3, 3, 3, 3}, HfKernel::fcoulblk4},
        {pure, false, 2, {3, 3, 3, 3}, HfKernel::fcoulblk4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zam::hfkernel_choice(c.family, c.rhf, c.nfock, c.sizes), c.want)
            << int(c.family) << " " << c.rhf << " " << c.nfock << " " << c.sizes[0] << c.sizes[1] << c.sizes[2]
            << c.sizes[3];
}

// One quartet (4 3|2 1) of four one-function shells with value x.
struct TinyBlock {
    std::vector<double> values;
    std::vector<std::int32_t> offsets{3, 2, 1, 0};
    std::vector<std::int32_t> sizes{1, 1, 1, 1};
    std::vector<std::int32_t> counts{1};
};

TEST_F(FockKernels, ValuesAtHalfAThresholdUnitAddNothing)
{
    const std::vector<double> d{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}; // 4 functions
    const zam::I4View tiny = zam::i4view(zam::getimem(16), 16);
    zam::trindx(4, tiny);
    for (const double x : {0.5, -0.5, 0.5000001, -0.5000001}) {
        TinyBlock b;
        b.values = {x};
        std::vector<double> f(10, 0.0);
        zam::fhfblk1(4, b.values, f, d, tiny, 1, 1, 1, b.offsets, b.sizes, b.counts);
        std::vector<double> fa(10, 0.0), fb(10, 0.0);
        zam::fuhfblk1(4, b.values, fa, fb, d, d, d, tiny, 1, 1, 1, b.offsets, b.sizes, b.counts);
        std::vector<double> want(10, 0.0);
        if (std::abs(x) > 0.5) {
            // i=4, j=3, k=2, l=1: ij=9, kl=2, ik=8, jl=4, jk=5, il=7.
            want[8] = 4 * x * d[1];
            want[1] = 4 * x * d[8];
            want[7] = -x * d[3];
            want[3] = -x * d[7];
            want[4] = -x * d[6];
            want[6] = -x * d[4];
        }
        EXPECT_EQ(f, want) << x;
        EXPECT_EQ(fa, fb) << x;
        EXPECT_EQ(fa[8], want[8] / 2) << x;
        EXPECT_EQ(fa[7], want[7]) << x;

        // Hybrid (x = 0.2) and pure members: the same cut, the exchange
        // scaled or absent.
        const double xf = 0.2;
        std::vector<double> hyb(10, 0.0), hyb3(10, 0.0), coul(10, 0.0), ca(10, 0.0), cb(10, 0.0);
        std::vector<double> ha(10, 0.0), hb(10, 0.0);
        zam::fhybblk1(xf, 1, 4, b.values, hyb, d, tiny, 1, 1, 1, b.offsets, b.sizes, b.counts);
        zam::fhybblk3(xf, 4, b.values, hyb3, d, tiny, 1, 1, 1, b.offsets, b.sizes, b.counts);
        zam::fuhybblk1(xf, 4, b.values, ha, hb, d, d, d, tiny, 1, 1, 1, b.offsets, b.sizes, b.counts);
        zam::fcoulblk1(1, 4, b.values, coul, d, tiny, 1, 1, 1, b.offsets, b.sizes, b.counts);
        zam::fucoulblk1(4, b.values, ca, cb, d, tiny, 1, 1, 1, b.offsets, b.sizes, b.counts);
        std::vector<double> whyb(10, 0.0), wcoul(10, 0.0);
        if (std::abs(x) > 0.5) {
            wcoul[8] = whyb[8] = want[8];
            wcoul[1] = whyb[1] = want[1];
            for (const std::size_t k : {7, 3, 4, 6})
                whyb[k] = -(xf * x) * d[std::size_t(k == 7 ? 3 : k == 3 ? 7 : k == 4 ? 6 : 4)];
        }
        EXPECT_EQ(hyb, whyb) << x;
        EXPECT_EQ(hyb3, whyb) << x;
        EXPECT_EQ(ha, hb) << x;
        EXPECT_EQ(ha[8], whyb[8] / 2) << x;
        EXPECT_EQ(ha[7], whyb[7]) << x;
        EXPECT_EQ(coul, wcoul) << x;
        EXPECT_EQ(ca, cb) << x;
        EXPECT_EQ(ca[8], wcoul[8] / 2) << x;
        EXPECT_EQ(ca[7], 0.0) << x;
    }
}

// A block of 1297 components handed to a table-driven member adds nothing
// and says so once; the loop members take it.
TEST_F(FockKernels, TableDrivenMembersRefuseMoreThan1296Components)
{
    const i64 n = 1297;
    const i64 nf = n + 3;
    const zam::I4View big = zam::i4view(zam::getimem(nf * nf), nf * nf);
    zam::trindx(nf, big);
    std::vector<double> values(std::size_t(n), 3.0);
    const std::vector<std::int32_t> offsets{0, n, n + 1, n + 2};
    const std::vector<std::int32_t> sizes{std::int32_t(n), 1, 1, 1};
    const std::vector<std::int32_t> counts{1};
    const std::vector<double> d(std::size_t(nf * (nf + 1)), 1.0);
    using Run = std::function<void(std::vector<double>&, std::vector<double>&)>;
    const std::vector<std::pair<const char*, Run>> members{
        {"fhfblk1", [&](auto& f, auto&) { zam::fhfblk1(nf, values, f, d, big, 1, 1, n, offsets, sizes, counts); }},
        {"fhfblk3", [&](auto& f, auto&) { zam::fhfblk3(nf, values, f, d, big, 1, 1, n, offsets, sizes, counts); }},
        {"fhfblk2", [&](auto& f, auto&) { zam::fhfblk2(1, nf, values, f, d, big, 1, 1, n, offsets, sizes, counts); }},
        {"fhfblk4", [&](auto& f, auto&) { zam::fhfblk4(1, nf, values, f, d, big, 1, 1, n, offsets, sizes, counts); }},
        {"fuhfblk1",
         [&](auto& f, auto& g) { zam::fuhfblk1(nf, values, f, g, d, d, d, big, 1, 1, n, offsets, sizes, counts); }},
        {"fuhfblk3",
         [&](auto& f, auto& g) { zam::fuhfblk3(nf, values, f, g, d, d, d, big, 1, 1, n, offsets, sizes, counts); }},
        {"fhybblk1",
         [&](auto& f, auto&) { zam::fhybblk1(0.2, 1, nf, values, f, d, big, 1, 1, n, offsets, sizes, counts); }},
        {"fhybblk4",
         [&](auto& f, auto&) { zam::fhybblk4(0.2, 1, nf, values, f, d, big, 1, 1, n, offsets, sizes, counts); }},
        {"fuhybblk1",
         [&](auto& f, auto& g) {
             zam::fuhybblk1(0.2, nf, values, f, g, d, d, d, big, 1, 1, n, offsets, sizes, counts);
         }},
        {"fuhybblk3",
         [&](auto& f, auto& g) {
             zam::fuhybblk3(0.2, nf, values, f, g, d, d, d, big, 1, 1, n, offsets, sizes, counts);
         }},
        {"fcoulblk1",
         [&](auto& f, auto&) { zam::fcoulblk1(1, nf, values, f, d, big, 1, 1, n, offsets, sizes, counts); }},
        {"fcoulblk3", [&](auto& f, auto&) { zam::fcoulblk3(nf, values, f, d, big, 1, 1, n, offsets, sizes, counts); }},
        {"fcoulblk4",
         [&](auto& f, auto&) { zam::fcoulblk4(1, nf, values, f, d, big, 1, 1, n, offsets, sizes, counts); }},
        {"fucoulblk1",
         [&](auto& f, auto& g) { zam::fucoulblk1(nf, values, f, g, d, big, 1, 1, n, offsets, sizes, counts); }},
        {"fucoulblk3",
         [&](auto& f, auto& g) { zam::fucoulblk3(nf, values, f, g, d, big, 1, 1, n, offsets, sizes, counts); }},
    };
    const std::size_t nt = std::size_t(nf * (nf + 1) / 2);
    for (const auto& [name, run] : members) {
        std::vector<double> f(nt, 0.0), g(nt, 0.0);
        testing::internal::CaptureStdout();
        run(f, g);
        zam::io::flush_unit(6);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "The program should not have gotten here!!!\n") << name;
        EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](double x) { return x == 0.0; })) << name;
        EXPECT_TRUE(std::all_of(g.begin(), g.end(), [](double x) { return x == 0.0; })) << name;
    }
    std::vector<double> f(nt, 0.0), fa(nt, 0.0), fb(nt, 0.0);
    testing::internal::CaptureStdout();
    zam::fhfbig(1, nf, values, f, d, big, 1, 1, n, offsets, sizes, counts);
    zam::fuhfbig(nf, values, fa, fb, d, d, d, big, 1, 1, n, offsets, sizes, counts);
    zam::io::flush_unit(6);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // (a, n+1 | n+2, n+3) for every a: F(a, n+1) gains 4 x D = 12 each.
    EXPECT_EQ(f[std::size_t(packed(n + 1, 5) - 1)], 12.0);
    EXPECT_EQ(fa[std::size_t(packed(n + 1, 5) - 1)], 6.0);
    EXPECT_EQ(fb, fa);

    // The hybrid one-set member and the pure and hybrid loop members have no
    // limit: each contracts the block in full, as its Hartree-Fock twin
    // (x = 1) or its Coulomb part does.
    std::vector<double> h3(nt, 0.0), hb(nt, 0.0), ua(nt, 0.0), ub(nt, 0.0), cbig(nt, 0.0), ca(nt, 0.0),
        cb(nt, 0.0);
    testing::internal::CaptureStdout();
    zam::fhybblk3(1.0, nf, values, h3, d, big, 1, 1, n, offsets, sizes, counts);
    zam::fhybbig(1.0, 1, nf, values, hb, d, big, 1, 1, n, offsets, sizes, counts);
    zam::fuhybbig(1.0, nf, values, ua, ub, d, d, d, big, 1, 1, n, offsets, sizes, counts);
    zam::fcoulbig(1, nf, values, cbig, d, big, 1, 1, n, offsets, sizes, counts);
    zam::fucoulbig(nf, values, ca, cb, d, big, 1, 1, n, offsets, sizes, counts);
    zam::io::flush_unit(6);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(h3, f);
    EXPECT_EQ(hb, f);
    EXPECT_EQ(ua, fa);
    EXPECT_EQ(ub, fb);
    EXPECT_EQ(cbig[std::size_t(packed(n + 1, 5) - 1)], 12.0);
    EXPECT_EQ(ca[std::size_t(packed(n + 1, 5) - 1)], 6.0);
    EXPECT_EQ(cb, ca);
}

} // namespace
