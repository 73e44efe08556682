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
#include "driver/cards.hpp"
#include "scf/scf_status.hpp"

#include <gtest/gtest.h>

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

} // namespace
