// The FTC Coulomb matrix of molecules set up by the program's own cards:
// the conventional quartets of the FTC task plus ftc_coulomb against the
// exact Coulomb matrix of the SCF task (the pure-functional Fock build, J
// only) for one density; several molecules set up one after another in one
// process.
#include "ftc_deck.hpp"
#include "scf/scffock.hpp"

#include "common/test_scratch.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "core/tapes.hpp"
#include "ftc/factor_tables.hpp"
#include "integrals/oneel/oneint.hpp"
#include "core/nuctable.hpp"
#include "driver/cards.hpp"
#include "scf/scf_status.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>

namespace {

namespace fs = std::filesystem;
using i64 = std::int64_t;

// The exact and the FTC Coulomb matrices of one density over the deck's basis.
struct Coulomb {
    std::vector<double> exact;
    std::vector<double> ftc;
    std::int32_t nsharp = 0;
};

// The density is ftcdeck::density unless one is given.
Coulomb coulomb(const ftcdeck::Deck& d, const fs::path& dir, std::vector<double> p = {})
{
    ftcdeck::start(d, dir);
    const i64 ncf = zam::igetival("ncf");
    const i64 nt = ncf * (ncf + 1) / 2;
    const double thr = 1e-11;
    const zam::InxTable inx = zam::published_inx();
    if (p.empty())
        p = ftcdeck::density(ncf);

    Coulomb c;
    std::vector<double> none;
    zam::mmark();
    {
        const zam::TwoIntSetup setup = zam::twoint_init(thr, 1, 0);
        const i64 room = std::max<i64>(zam::intctl().maxlab_blk, 4096);
        const zam::I4View labels = zam::i4view(zam::getimem(room), room);
        c.exact.assign(std::size_t(nt), 0.0);
        zam::scffock(9, 0.0, setup.nsuper, 1, true, ncf, inx, thr, 0, p, c.exact, none, p, none, labels, 1);
    }
    zam::retmark();

    const zam::FtcGridData g = ftcdeck::grid_setup(3.75);
    const zam::TwoIntSetup setup = zam::twoint_init(thr, 11, 0);
    const i64 room = std::max<i64>(zam::intctl().maxlab_blk, 4096);
    const zam::I4View labels = zam::i4view(zam::getimem(room), room);
    c.nsharp = g.nsharp;
    c.ftc.assign(std::size_t(nt), 0.0);
    zam::scffock(9, 0.0, setup.nsuper, 1, true, ncf, inx, thr, 0, p, c.ftc, none, p, none, labels, 11);
    zam::ftc_coulomb(g, p, c.ftc, thr, false);
    ftcdeck::finish();
    return c;
}

// The largest element of the exact matrix and the largest difference.
std::pair<double, double> largest_and_worst(const Coulomb& j)
{
    double worst = 0.0;
    double largest = 0.0;
    for (std::size_t k = 0; k < j.exact.size(); ++k) {
        largest = std::max(largest, std::abs(j.exact[k]));
        worst = std::max(worst, std::abs(j.exact[k] - j.ftc[k]));
    }
    return {largest, worst};
}

struct DeckCase {
    ftcdeck::Deck deck;
    std::int32_t nsharp;
    double tolerance; // of the largest element
};

class FtcCoulombDeck : public testing::TestWithParam<DeckCase> {};

// Water 6-31G* (sp shells, Cartesian d; measured 2e-9 of the largest
// element); HF 6-311G(2d) with its tight d shell on fluorine sharp
// (spherical d; measured 1e-7).
TEST_P(FtcCoulombDeck, MatchesTheExactCoulombMatrix)
{
    const DeckCase& c = GetParam();
    const fs::path dir = zamtest::test_scratch_directory();
    const Coulomb j = coulomb(c.deck, dir);
    EXPECT_EQ(j.nsharp, c.nsharp);
    const auto [largest, worst] = largest_and_worst(j);
    char text[32];
    std::snprintf(text, sizeof text, "%.3e", worst / largest);
    RecordProperty("relative", text);
    EXPECT_LT(worst, c.tolerance * largest);
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtcCoulombDeck,
    testing::Values(DeckCase{{"water", "O 0 0 0.1173\nH 0 0.7572 -0.4692\nH 0 -0.7572 -0.4692\n", "6-31g*"}, 4, 1e-6},
                    DeckCase{{"hf", "F 0 0 0\nH 0 0 0.917\n", "6-311g2d"}, 4, 1e-6}),
    [](const testing::TestParamInfo<DeckCase>& info) { return std::string(info.param.deck.name); });

// The density the SCF converges to, not a made-up one: the full-direct
// BLYP SCF of the same deck run in this process, its "den0_rhf" record.
// Measured 1.7e-9 of the largest element (3.3e-8 of 19.9).
TEST(FtcCoulombDeckConverged, WaterBlypDensityMatchesTheExactCoulombMatrix)
{
    const fs::path dir = zamtest::test_scratch_directory();
    const ftcdeck::Deck water{"water", "O 0 0 0.1173\nH 0 0.7572 -0.4692\nH 0 -0.7572 -0.4692\n", "6-31g*"};
    const fs::path deck = dir / "scf.inp";
    std::ofstream(deck) << "geom=zam symm=0 noor nocm\n"
                        << water.geometry << "\nbasis=" << water.basis << "\nscf dft=blyp thre=8\nstop\n";
    std::vector<double> p;
    ftcdeck::begin(deck, dir, [&](const std::string& word) {
        if (word != "scf ")
            return false;
        zam::scf_status().scfnconv = 1;
        zam::run_card(zam::Card::scf);
        EXPECT_EQ(zam::scf_status().scfnconv, 0);
        const i64 ncf = zam::igetival("ncf");
        p.resize(std::size_t(ncf * (ncf + 1) / 2));
        zam::rea(p, i64(p.size()), 4, "den0_rhf");
        return true;
    });
    ftcdeck::finish();
    ASSERT_EQ(p.size(), 19u * 20u / 2u);
    const Coulomb j = coulomb(water, dir, p);
    EXPECT_EQ(j.nsharp, 4);
    const auto [largest, worst] = largest_and_worst(j);
    char text[32];
    std::snprintf(text, sizeof text, "%.3e", worst / largest);
    RecordProperty("relative", text);
    EXPECT_LT(worst, 1e-6 * largest);
    fs::remove_all(dir);
}

// The Coulomb side of the build with the potential 1 everywhere is the
// overlap of the smooth functions on the grid: h^3 times the plane sums
// must be the overlap matrix of the one-electron integrals, for pairs of
// every smooth shell type on one centre and across two (order of the
// components, normalisation, the sp shell's p ratio).
TEST(FtcCoulombSide, UnitPotentialGivesTheOverlap)
{
    const fs::path dir = zamtest::test_scratch_directory();
    // Every exponent low: no shell is sharp; the grid resolves them all.
    std::ofstream(dir / "soft.bas") << "for       h\n"
                                       "s               .5         .6\n"
                                       "                .2         .5\n"
                                       "p               .4         1.\n"
                                       "l               .3         1.         .7\n"
                                       "d               .45        1.\n"
                                       "d6              .35        1.\n"
                                       "f               .3         1.\n"
                                       "f10             .25        1.\n";
    ftcdeck::start({"soft", "H 0 0 0\nH 0.3 0.4 1.2\n", "soft", "bohr"}, dir);
    const i64 ncs = zam::igetival("ncs");
    const i64 ncf = zam::igetival("ncf");
    const i64 nt = ncf * (ncf + 1) / 2;
    ASSERT_EQ(ncf, 2 * (1 + 3 + 4 + 5 + 6 + 7 + 10));
    const zam::InxTable inx = zam::published_inx();
    const zam::BasdatTable basdat = zam::published_basdat();

    std::vector<double> overlap(std::size_t(nt), 0.0);
    zam::inton(0, 2, overlap, inx, 0, 0, basdat, zam::nuctable(2), ncs);

    const zam::FtcGridData g = ftcdeck::grid_setup(5.0, 8);
    ASSERT_EQ(g.nsharp, 0);
    const auto nsmooth = std::int32_t(ncs);
    const std::int64_t nyz = std::int64_t(g.ny) * g.nz;
    const std::vector<double> one(static_cast<std::size_t>(nyz), 1.0);
    std::vector<double> sums(std::size_t(nt), 0.0);
    std::vector<double> ascr(std::size_t(nyz), 0.0);
    std::vector<double> qplane(std::size_t(nyz), 0.0);
    const double h = 1.0 / g.rho;
    zam::mmark();
    zam::OwnedTables t;
    const zam::I4View box = zam::i4view(g.smbox, 6 * ncs);
    zam::make_factor_tables(t, nsmooth, zam::i4view(g.smoothlist, ncs), inx, basdat, box, g.ymin, g.zmin, g.rho);
    for (std::int32_t ix = 1; ix <= g.nx; ++ix) {
        zam::smooth_coulomb_plane(ascr, g.ny, g.nz, box, qplane, std::int32_t(ncs), zam::i4view(g.ftcclass, ncs), inx,
                                  basdat, g.xmin + (ix - 1) * h, g.ymin, g.zmin, one, ix, 1, g.ny, sums, g.rho,
                                  t.view);
    }
    zam::retmark();
    ftcdeck::finish();

    const double dv = (g.xlen / g.nx) * (g.ylen / g.ny) * (g.zlen / g.nz);
    double worst = 0.0;
    double largest = 0.0; // of the pairs of two functions
    i64 k = 0;
    for (i64 a = 1; a <= ncf; ++a)
        for (i64 b = 1; b <= a; ++b, ++k) {
            // Off-diagonal pairs are summed twice.
            const double grid = sums[std::size_t(k)] * dv * (a == b ? 1.0 : 0.5);
            worst = std::max(worst, std::abs(grid - overlap[std::size_t(k)]));
            if (a != b)
                largest = std::max(largest, std::abs(overlap[std::size_t(k)]));
            EXPECT_NEAR(grid, overlap[std::size_t(k)], 1e-8) << a << " " << b;
        }
    EXPECT_GT(largest, 0.3);
    char text[32];
    std::snprintf(text, sizeof text, "%.3e", worst);
    RecordProperty("worst", text);
    fs::remove_all(dir);
}

// Molecules set up one after another in one process, as a finite-difference
// check of the gradient does: a new job once reused the nuclear table of the
// earlier one at its old work-array position, unreserved in the new pool, so
// a smaller molecule got a wrong exact Coulomb matrix and a larger one lost
// the basis of its last atom. Each molecule must match its own exact matrix,
// and the same deck must give the same matrices again.
TEST(FtcCoulombDeckSequence, EachMoleculeOfOneProcessGetsItsOwnMatrices)
{
    const fs::path dir = zamtest::test_scratch_directory();
    const ftcdeck::Deck hf{"hf", "F 0 0 0\nH 0 0 0.917\n", "6-311g2d"};
    const ftcdeck::Deck water{"water", "O 0 0 0.1173\nH 0 0.7572 -0.4692\nH 0 -0.7572 -0.4692\n", "6-31g*"};
    const ftcdeck::Deck moved{"moved", "O 0.0005 0 0.1173\nH 0 0.7572 -0.4692\nH 0 -0.7572 -0.4692\n", "6-31g*"};
    const auto worst_of = [](const std::vector<double>& a, const std::vector<double>& b) {
        double worst = 0.0;
        for (std::size_t k = 0; k < a.size(); ++k)
            worst = std::max(worst, std::abs(a[k] - b[k]));
        return worst;
    };
    std::vector<Coulomb> runs;
    for (const ftcdeck::Deck* d : {&hf, &water, &moved, &hf, &water})
        runs.push_back(coulomb(*d, dir));
    for (const Coulomb& c : runs) {
        double largest = 0.0;
        for (double v : c.exact)
            largest = std::max(largest, std::abs(v));
        EXPECT_LT(worst_of(c.exact, c.ftc), 1e-6 * largest);
    }
    EXPECT_EQ(worst_of(runs[0].exact, runs[3].exact), 0.0);
    EXPECT_EQ(worst_of(runs[0].ftc, runs[3].ftc), 0.0);
    EXPECT_EQ(worst_of(runs[1].exact, runs[4].exact), 0.0);
    EXPECT_EQ(worst_of(runs[1].ftc, runs[4].ftc), 0.0);
    // The displaced molecule is another molecule, not the stored one.
    EXPECT_GT(worst_of(runs[1].exact, runs[2].exact), 1e-5);
    fs::remove_all(dir);
}

// The builds of one SCF share one kept Poisson kernel: each gives the bits
// of a build that makes its own, for two densities on one set-up's grid,
// and a set-up on another grid (another padded box) makes the kernel again
// instead of reading the one of the first grid.
TEST(FtcCoulombKeptKernel, BuildsGiveTheBitsOfBuildsWithTheirOwnKernel)
{
    const fs::path dir = zamtest::test_scratch_directory();
    const ftcdeck::Deck water{"water", "O 0 0 0.1173\nH 0 0.7572 -0.4692\nH 0 -0.7572 -0.4692\n", "6-31g*"};
    ftcdeck::start(water, dir);
    const i64 ncf = zam::igetival("ncf");
    const std::vector<double> first = ftcdeck::density(ncf);
    std::vector<double> second = first;
    for (std::size_t k = 0; k < second.size(); k += 3)
        second[k] *= -0.5;
    const auto build = [&](const zam::FtcGridData& g, const std::vector<double>& p, zam::PoissonKernel* kept) {
        std::vector<double> f(p.size(), 1.0);
        zam::ftc_coulomb(g, p, f, 1e-11, false, kept);
        return f;
    };
    zam::PoissonKernel kept;
    std::array<std::int32_t, 3> padded{};
    for (const double grid : {3.75, 2.75}) {
        SCOPED_TRACE(::testing::Message() << "grid " << grid);
        const zam::FtcGridData g = ftcdeck::grid_setup(grid);
        EXPECT_NE(padded, (std::array<std::int32_t, 3>{g.nfx, g.nfy, g.nfz}));
        padded = {g.nfx, g.nfy, g.nfz};
        for (const std::vector<double>* p : std::array<const std::vector<double>*, 3>{&first, &second, &first})
            EXPECT_EQ(build(g, *p, &kept), build(g, *p, nullptr));
    }
    EXPECT_EQ(kept.made(), 2);
    ftcdeck::finish();
    fs::remove_all(dir);
}

} // namespace
