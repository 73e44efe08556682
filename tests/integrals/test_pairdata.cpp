// Pair data of a quartet block: the small table helpers and the bra data of
// both routes, captured from inside the kernel stage of a real block run.
#include "blockdriver_fixture.hpp"
#include "integrals/blocks/pairdata.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace driver_test;

TEST(PairData, HelperTables)
{
    std::vector<double> v{1.0, 2.0};
    std::vector<double> t(6, 0.0);
    zam::khalf2(3, v, t);
    const std::vector<double> expect{0.5, 1.0, 1.5, 1.0, 2.0, 3.0};
    EXPECT_EQ(t, expect);
    const auto o = zam::offs3b(10, 4);
    EXPECT_EQ(o[0], 10);
    EXPECT_EQ(o[1], 14);
    EXPECT_EQ(o[2], 18);
}

struct Captured {
    std::vector<double> pcoef, cdiff, shift;
    bool ket_is_bra = false;
};

Captured& captured()
{
    static Captured c;
    return c;
}

bool capture_selector(const zam::SelectorArgs& args)
{
    const zam::IntBlk& blk = zam::intblk();
    auto copy = [](std::int64_t index, std::int64_t n) {
        const auto s = zam::work_span(index, n);
        return std::vector<double>(s.begin(), s.end());
    };
    captured().pcoef = copy(blk.bra.pcoef, args.nbra);
    captured().cdiff = copy(blk.bra.cdiff, 3 * args.nbra);
    captured().shift = copy(blk.bra.shift, 3 * args.nbra);
    captured().ket_is_bra = blk.ket.pcoef == blk.bra.pcoef;
    return fake_lowsel(args);
}

const zam::BlockStages& real_pair_stages()
{
    static constexpr zam::BlockStages stages{zam::pairdat1, zam::pairdat2, capture_selector, capture_selector,
                                             capture_selector, capture_selector, fake_giaoxpr, fake_skip1cen};
    return stages;
}

double prefactor(double a, double b, double r2)
{
    return std::pow(a * b, 0.75) / (a + b) * std::exp(-a * b / (a + b) * r2);
}

// Two s shells (exponents 1.0 and 0.5, coefficients 0.8 and 1.1) on atoms
// 1.4 bohr apart, all three pairs in one pair block: a triangle block. The
// pairs have different exponents, which only route 1 admits.
TEST(PairData, BraSideOfRouteOne)
{
    for (const std::int32_t route : {1}) {
        SCOPED_TRACE(route);
        Blocking b;
        b.blocks = {{{1, 1}, {2, 1}, {2, 2}}};
        b.maxq = {100};
        b.nsub = {1};
        const std::vector<Shell> shells{{1, 1, {1.0}, {0.8}, 0}, {1, 2, {0.5}, {1.1}, 0}};
        DriverRun run = start_run(shells, {1.0, 1.0}, b, route);
        const auto nuc = zam::work_span(zam::inttask().inuc, 10);
        for (double& x : nuc.subspan(1, 3))
            x = 0.0;
        nuc[6] = 0.0;
        nuc[7] = 0.0;
        nuc[8] = 1.4;
        reset_fakes();
        Call c;
        std::string code = "fock";
        zam::calcint2(1, run.basis.inx, 1.0e-10, run.dens, code, run.labels, c.result, c.more, c.iend,
                      real_pair_stages());
        const Captured& got = captured();
        ASSERT_EQ(got.pcoef.size(), 3u);
        EXPECT_TRUE(got.ket_is_bra);
        // Pair positions 1..3: (1,1), (2,1), (2,2); a shell with itself halves.
        EXPECT_NEAR(got.pcoef[0], 0.5 * 0.8 * 0.8 * prefactor(1.0, 1.0, 0.0), 1e-15);
        EXPECT_NEAR(got.pcoef[1], 1.1 * 0.8 * prefactor(0.5, 1.0, 1.96), 1e-15);
        EXPECT_NEAR(got.pcoef[2], 0.5 * 1.1 * 1.1 * prefactor(0.5, 0.5, 0.0), 1e-15);
        // A - B of pair (2,1), z components at offset 2 np.
        EXPECT_DOUBLE_EQ(got.cdiff[6 + 1], 1.4);
        EXPECT_DOUBLE_EQ(got.cdiff[6 + 0], 0.0);
        // P - A of pair (2,1): P = (0.5 A + 1.0 B)/1.5.
        EXPECT_NEAR(got.shift[6 + 1], (0.5 * 1.4) / 1.5 - 1.4, 1e-15);
    }
}

} // namespace
