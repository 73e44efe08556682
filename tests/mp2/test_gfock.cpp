// G(D) of the MP2 gradient (gfock_mp2) on water: against the SCF's Fock
// build of the same densities and task (scffock without symmetry) and
// against a plain contraction over every integral of the long-double oracle
// of tests/integrals; one density and two interleaved ones, s/p/spherical-d
// and sp/Cartesian-d shells; slices of super-blocks add up to the whole
// build; D = 0 gives 0; the work array and the task word afterwards; the
// calls it refuses.
#include "mp2/gfock.hpp"

#include "../scf/water_oracle.hpp"
#include "../integrals/blocking_fixture.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/setup/schwarz.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "scf/scffock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using i64 = std::int64_t;
using wateroracle::WaterBasis;

constexpr double thr = 1.0e-11;

class GfockMp2 : public ::testing::Test {
protected:
    void SetUp() override { wateroracle::fresh_fock_run(8000000); }

    void task(WaterBasis kind)
    {
        const onetest::Basis basis = wateroracle::water(kind);
        t = onetest::build_tables(basis);
        i64 nbf = 0;
        for (const auto& s : basis.shells)
            nbf += i64(blocking_test::components(s.type)) * i64(s.exps.size());
        zam::setival("nbf", std::int32_t(nbf));
        ncf = t.ncf;
        nt = ncf * (ncf + 1) / 2;
        zam::setival("nsym", 0);
        zam::setival("ngener", 0);
        setup = zam::twoint_init(thr, 1, 0);
        const i64 room = std::max<i64>(zam::intctl().maxlab_blk, 4096);
        labels = zam::i4view(zam::getimem(room), room);
        const std::span<double> schwarz = zam::work_span(zam::igetival("schwarz"), t.ncs * t.ncs);
        if (std::all_of(schwarz.begin(), schwarz.end(), [](double x) { return x == 0.0; }))
            zam::schwpass(t.inx, schwarz, labels);
    }

    // A random symmetric density (packed), entries in [-0.5, 0.5].
    std::vector<double> density(std::uint64_t seed) const
    {
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> u(-0.5, 0.5);
        std::vector<double> p(static_cast<std::size_t>(nt));
        for (double& x : p)
            x = u(rng);
        return p;
    }

    std::vector<double> gfock(const std::vector<double>& d, i64 nfock, i64 first = 0, i64 count = 0)
    {
        std::vector<double> g(std::size_t(nt * nfock), 0.0);
        zam::gfock_mp2(setup.nsuper, nfock, ncf, t.inx, thr, d, g, d, labels, first, count);
        return g;
    }

    std::vector<double> scf(const std::vector<double>& d, i64 nfock)
    {
        std::vector<double> f(std::size_t(nt * nfock), 0.0), none;
        zam::fckblk().start = 1;
        zam::mmark();
        zam::scffock(0, 0.0, setup.nsuper, nfock, true, ncf, t.inx, thr, 0, d, f, none, d, none, labels, 1);
        zam::retmark();
        return f;
    }

    onetest::Tables t;
    i64 ncf = 0, nt = 0;
    zam::I4View labels;
    zam::TwoIntSetup setup;
};

std::vector<double> set_of(const std::vector<double>& interleaved, i64 nfock, i64 s)
{
    std::vector<double> one;
    for (std::size_t k = std::size_t(s); k < interleaved.size(); k += std::size_t(nfock))
        one.push_back(interleaved[k]);
    return one;
}

// The same matrices as the SCF's build and as the oracle's J - K/2, for one
// density and for two interleaved ones; the work array and task word after.
TEST_F(GfockMp2, EqualsTheScfBuildAndTheOracle)
{
    struct Case {
        const char* name;
        WaterBasis kind;
        i64 nfock;
    };
    for (const Case& c : {Case{"segmented, one density", WaterBasis::segmented, 1},
                          Case{"segmented, two densities", WaterBasis::segmented, 2},
                          Case{"sp shells, one density", WaterBasis::sp, 1},
                          Case{"sp shells, two densities", WaterBasis::sp, 2}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        task(c.kind);
        std::vector<std::vector<double>> sets;
        for (i64 s = 0; s < c.nfock; ++s)
            sets.push_back(density(std::uint64_t(31 + 7 * s)));
        std::vector<double> d(std::size_t(nt * c.nfock));
        for (i64 k = 0; k < nt; ++k)
            for (i64 s = 0; s < c.nfock; ++s)
                d[std::size_t(k * c.nfock + s)] = sets[std::size_t(s)][std::size_t(k)];
        const i64 free_before = zam::getmem(1);
        zam::retmem(1);
        const std::vector<double> g = gfock(d, c.nfock);
        const i64 free_after = zam::getmem(1);
        zam::retmem(1);
        EXPECT_EQ(free_after, free_before);
        EXPECT_EQ(zam::intblk().where, "fock");
        fockref::expect_near_all(g, scf(d, c.nfock), 1e-10);
        for (i64 s = 0; s < c.nfock; ++s) {
            const auto& p = sets[std::size_t(s)];
            fockref::expect_near_all(set_of(g, c.nfock, s), wateroracle::contraction(p, p, 1.0, 0.5, c.kind), 1e-9);
        }
    }
}

// Slices of super-blocks add up to the whole build; an empty density
// gives zero, and so does an empty slice.
TEST_F(GfockMp2, SlicesAndZeroDensity)
{
    task(WaterBasis::segmented);
    const std::vector<double> p = density(5);
    const std::vector<double> whole = gfock(p, 1);
    ASSERT_GT(setup.nsuper, 3);
    std::vector<double> sum(std::size_t(nt), 0.0);
    const i64 gran = 3;
    for (i64 first = 1; first <= setup.nsuper; first += gran) {
        const std::vector<double> part = gfock(p, 1, first, std::min(gran, setup.nsuper - first + 1));
        for (std::size_t k = 0; k < sum.size(); ++k)
            sum[k] += part[k];
    }
    fockref::expect_near_all(sum, whole, 1e-12);
    const std::vector<double> zero(std::size_t(nt), 0.0);
    for (const double x : gfock(zero, 1))
        EXPECT_EQ(x, 0.0);
    for (const double x : gfock(p, 1, 1, 0))
        EXPECT_EQ(x, 0.0);
}

TEST_F(GfockMp2, RefusedCalls)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    task(WaterBasis::segmented);
    const std::vector<double> p = density(3), shorter(std::size_t(nt - 1), 0.0);
    std::vector<double> g(std::size_t(nt), 0.0);
    EXPECT_EXIT(zam::gfock_mp2(setup.nsuper, 0, ncf, t.inx, thr, p, g, p, labels, 0, 0),
                testing::ExitedWithCode(zam::fatal_exit_status), "no Fock matrix to build");
    EXPECT_EXIT(zam::gfock_mp2(setup.nsuper, 1, ncf, t.inx, thr, shorter, g, shorter, labels, 0, 0),
                testing::ExitedWithCode(zam::fatal_exit_status), "matrices shorter than nfock packed triangles");
    EXPECT_EXIT(zam::gfock_mp2(setup.nsuper, 2, ncf, t.inx, thr, p, g, p, labels, 0, 0),
                testing::ExitedWithCode(zam::fatal_exit_status), "matrices shorter than nfock packed triangles");
}

} // namespace
