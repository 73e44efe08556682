// Residuals of the local MP2 amplitude equations on the model state of
// lmp2_resid_model.hpp: every strong and weak residual against the dense
// formula over all functions, the symmetry-reduced store against the full
// one, the coupling variants against one another, amplitudes in core and
// on disk.
#include "lmp2_resid_model.hpp"
#include "mp2/lmp2_unit_support.hpp"

#include "core/errors.hpp"
#include "core/units.hpp"
#include "mp2/local/lmp2kern.hpp"
#include "mp2/local/lmp2resid.hpp"
#include "mp2/local/lmp2store.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace lmp2test;

constexpr int kbase = 40;  // the first operator file is unit 41
constexpr int t0 = 60;     // first amplitude file

double max_diff(const Mat& a, const Mat& b)
{
    EXPECT_EQ(a.size(), b.size());
    double d = 0.0;
    for (std::size_t k = 0; k < a.size() && k < b.size(); ++k)
        d = std::max(d, std::abs(a[k] - b[k]));
    return d;
}

struct Variant {
    const char* name;
    WeakClass weak_class;
    bool symmetry;
    bool weak;
    bool incore;
    bool s_inside;
};

const Variant variants[] = {
    {"c1 A weak incore union", WeakClass::A, false, true, true, false},
    {"c1 A weak disk blockwise", WeakClass::A, false, true, false, true},
    {"c1 B noweak incore blockwise", WeakClass::B, false, false, true, true},
    {"c1 B weak disk union", WeakClass::B, false, true, false, false},
    {"sym A weak incore union", WeakClass::A, true, true, true, false},
    {"sym A weak disk blockwise", WeakClass::A, true, true, false, true},
    {"sym B weak incore blockwise", WeakClass::B, true, true, true, true},
    {"sym B weak disk union", WeakClass::B, true, true, false, false},
    {"sym B noweak disk union", WeakClass::B, true, false, false, false},
};

class Lmp2Residual : public ModuleEnvironment {
protected:
    void TearDown() override
    {
        zam::amp_remove();
        zam::kij_remove();
        ModuleEnvironment::TearDown();
    }

    // The operators of the listed pairs, in the order they will be read.
    void write_operators(const Model& model, const std::vector<std::pair<i64, i64>>& order)
    {
        zam::kij_begin(kbase);
        zam::KijCursor cursor;
        for (const auto& [i, j] : order) {
            const Mat& k = model.kij(i, j);
            const auto [rows, cols] = model.lists(i, j);
            const double charge = model.weak(i, j) ? zam::weak_charge(i64(rows.size()), i64(cols.size()))
                                                   : zam::strong_charge(i64(rows.size()));
            zam::kij_write(cursor, charge, k);
        }
        zam::kij_rewind();
    }

    static zam::Lmp2Amps amps_of(ModelTables& t, bool incore)
    {
        zam::Lmp2Amps a;
        a.incore = incore;
        a.tful = t.tful;
        a.to = t.to;
        a.unit = t.unit;
        a.record = t.record;
        a.tmax = t.tmax;
        a.reclen = t.maxdom * t.maxdom;
        return a;
    }

    static zam::Lmp2Mats mats_of(const Model& m)
    {
        return {m.floc, m.f, m.s, m.sds, {}};
    }

    // Representative strong pairs in sweep order: diagonal, then the others.
    static std::vector<i64> strong_sweep(const ModelTables& t)
    {
        std::vector<i64> order;
        for (const bool diagonal : {true, false})
            for (i64 p = 1; p <= t.nstrong; ++p)
                if (t.uq[std::size_t(p - 1)] >= 1 && (t.ip[std::size_t(p - 1)] == t.jp[std::size_t(p - 1)]) == diagonal)
                    order.push_back(p);
        return order;
    }
};

// The residual of every representative strong pair equals the dense
// R = K + F T S + S T F - S [sum_k f_ik T_kj + f_kj T_ik] S over all
// functions, weak blocks counted twice. With symmetry the coupled image
// blocks are rebuilt from their representatives, so the same numbers are a
// check of the images, their signs and their placement (both pair classes
// are in turn the one whose image swaps the orbital order).
TEST_F(Lmp2Residual, StrongPairsEqualTheDenseFormula)
{
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        const Model model(v.weak_class);
        ModelTables t = model.layout(v.symmetry, v.weak);
        model.store(t, v.incore, t0);
        const std::vector<i64> order = strong_sweep(t);
        std::vector<std::pair<i64, i64>> pairs;
        for (const i64 p : order)
            pairs.emplace_back(t.ip[std::size_t(p - 1)], t.jp[std::size_t(p - 1)]);
        write_operators(model, pairs);
        const zam::Lmp2PairTabs tabs = t.tabs();
        const zam::Lmp2Amps amps = amps_of(t, v.incore);
        zam::Lmp2ResidOpt opt;
        opt.s_inside = v.s_inside;
        zam::KijCursor cursor;
        zam::Lmp2Clocks clocks;
        std::vector<double> x1(std::size_t(model_ncf * model_ncf), 7.0); // stale values outside the unions
        for (const i64 p : order) {
            const i64 i = t.ip[std::size_t(p - 1)], j = t.jp[std::size_t(p - 1)];
            SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
            const Mat r = zam::sresid(tabs, mats_of(model), amps, opt, p, 6, cursor, x1, clocks);
            EXPECT_LT(max_diff(r, model.strong_residual(i, j, v.weak)), 1e-12);
        }
        zam::amp_remove();
    }
}

// On-disk and in-core amplitudes give the same residuals bit for bit; the
// union form and the blockwise form agree to rounding, with and without
// symmetry.
TEST_F(Lmp2Residual, StorageAndCouplingFormsAgree)
{
    for (const bool symmetry : {false, true}) {
        SCOPED_TRACE(symmetry ? "symmetry" : "c1");
        const Model model(WeakClass::B);
        ModelTables core = model.layout(symmetry, true);
        model.store(core, true, t0);
        ModelTables disk = model.layout(symmetry, true);
        model.store(disk, false, t0);
        const zam::Lmp2Amps in_core = amps_of(core, true), on_disk = amps_of(disk, false);
        zam::Lmp2Clocks clocks;
        std::vector<double> x1(std::size_t(model_ncf * model_ncf), 0.0);
        for (const i64 p : strong_sweep(core)) {
            const i64 i = core.ip[std::size_t(p - 1)], j = core.jp[std::size_t(p - 1)];
            const std::span<const i16> list = zam::strong_list(core.tabs(), p);
            const std::size_t nn = list.size() * list.size();
            Mat a(nn, 0.0), b(nn, 0.0), c(nn, 0.0), d(nn, 0.0);
            if (symmetry) {
                zam::tcoupsy(core.tabs(), mats_of(model), in_core, i, j, list, a, x1, clocks);
                zam::tcoupsy(disk.tabs(), mats_of(model), on_disk, i, j, list, b, x1, clocks);
                zam::tcoupsyi(core.tabs(), mats_of(model), in_core, i, j, list, c, clocks);
            } else {
                zam::tcoup(core.tabs(), mats_of(model), in_core, i, j, list, a, x1, clocks);
                zam::tcoup(disk.tabs(), mats_of(model), on_disk, i, j, list, b, x1, clocks);
                zam::tcoupi(core.tabs(), mats_of(model), in_core, i, j, list, c, clocks);
                // The symmetry form on tables without images is the same term.
                zam::tcoupsy(core.tabs(), mats_of(model), in_core, i, j, list, d, x1, clocks);
                EXPECT_LT(max_diff(a, d), 1e-12);
            }
            EXPECT_EQ(a, b) << i << "," << j;
            EXPECT_LT(max_diff(a, c), 1e-12) << i << "," << j;
            // The blocks themselves: bitwise the same from either store.
            const zam::Lmp2Block from_core = zam::fetch_strong(core.tabs(), in_core, p);
            const zam::Lmp2Block from_disk = zam::fetch_strong(disk.tabs(), on_disk, p);
            EXPECT_EQ(from_core.t, from_disk.t);
        }
        zam::amp_remove();
    }
}

// domunion with no image equals domunion2; every list ascending and holding
// the functions of each coupled domain once.
TEST_F(Lmp2Residual, DomainUnions)
{
    const Model model(WeakClass::A);
    const ModelTables c1 = model.layout(false, true);
    const ModelTables sym = model.layout(true, true);
    for (i64 e = 1; e <= model_nval; ++e) {
        std::vector<i16> a(model_ncf), b(model_ncf), c(model_ncf);
        const i64 na = zam::domunion(c1.tabs(), e, a);
        const i64 nb = zam::domunion2(c1.tabs(), e, b);
        const i64 nc = zam::domunion(sym.tabs(), e, c);
        ASSERT_EQ(na, nb);
        EXPECT_EQ(std::vector<i16>(a.begin(), a.begin() + na), std::vector<i16>(b.begin(), b.begin() + nb));
        // With symmetry the image domains are carried: the same set.
        ASSERT_EQ(na, nc);
        EXPECT_EQ(std::vector<i16>(a.begin(), a.begin() + na), std::vector<i16>(c.begin(), c.begin() + nc));
        std::set<i16> expected;
        for (i64 k = 1; k <= model_nval; ++k) {
            const auto [rows, cols] = model.lists(std::max(k, e), std::min(k, e));
            if (model.weak(k, e)) {
                expected.insert(rows.begin(), rows.end());
                expected.insert(cols.begin(), cols.end());
            } else {
                expected.insert(rows.begin(), rows.end());
            }
        }
        EXPECT_EQ(std::vector<i16>(a.begin(), a.begin() + na), std::vector<i16>(expected.begin(), expected.end()));
    }
    // Weak pairs excluded: weak domains do not enter.
    const ModelTables noweak = model.layout(false, false);
    std::vector<i16> u(model_ncf);
    const i64 nu = zam::domunion2(noweak.tabs(), 3, u);
    std::set<i16> strong_only;
    for (i64 k = 1; k <= model_nval; ++k)
        if (!model.weak(k, 3)) {
            const auto [rows, cols] = model.lists(std::max<i64>(k, 3), std::min<i64>(k, 3));
            strong_only.insert(rows.begin(), rows.end());
        }
    EXPECT_EQ(std::vector<i16>(u.begin(), u.begin() + nu), std::vector<i16>(strong_only.begin(), strong_only.end()));
}

// The residual of every representative weak pair equals the dense formula
// with its own coupling X - X^T/2; with the unprojected term the S D S block
// multiplies a rectangular amplitude block (the weak domains differ in
// size), printed only at print level 4.
TEST_F(Lmp2Residual, WeakPairsEqualTheDenseFormula)
{
    struct Case {
        WeakClass weak_class;
        bool symmetry, incore, unprojected;
        std::int32_t iprint;
    };
    const Case cases[] = {
        {WeakClass::A, false, true, false, 1},
        {WeakClass::A, true, false, true, 1},
        {WeakClass::B, false, false, true, 4},
        {WeakClass::B, true, true, true, 1},
    };
    for (const Case& c : cases) {
        const std::size_t before = report().size();
        const Model model(c.weak_class);
        ModelTables t = model.layout(c.symmetry, true);
        model.store(t, c.incore, t0);
        std::vector<std::pair<i64, i64>> pairs;
        std::vector<i64> weak_pairs;
        for (i64 p = t.nstrong + 1; p <= t.nstrong + t.nweak; ++p)
            if (t.uq[std::size_t(p - 1)] >= 1) {
                weak_pairs.push_back(p);
                pairs.emplace_back(t.ip[std::size_t(p - 1)], t.jp[std::size_t(p - 1)]);
            }
        ASSERT_FALSE(weak_pairs.empty());
        write_operators(model, pairs);
        zam::Lmp2ResidOpt opt;
        opt.unprojected = c.unprojected;
        opt.iprint = c.iprint;
        zam::KijCursor cursor;
        zam::Lmp2Clocks clocks;
        std::vector<double> x1(std::size_t(model_ncf * model_ncf), -3.0);
        for (const i64 p : weak_pairs) {
            const i64 i = t.ip[std::size_t(p - 1)], j = t.jp[std::size_t(p - 1)];
            ASSERT_NE(model.kij(i, j).size(), 0u);
            const i64 index = c.incore ? p : p - t.nstrong;
            const Mat r = zam::lmp2res(t.tabs(), mats_of(model), amps_of(t, c.incore), opt, index, i, j, cursor,
                                       x1, clocks);
            EXPECT_LT(max_diff(r, model.weak_residual(i, j, c.unprojected)), 1e-12) << i << "," << j;
        }
        EXPECT_EQ(report().find("TSDS", before) != std::string::npos, c.iprint >= 4 && c.unprojected);
        zam::amp_remove();
    }
}

// Unprojected formalism: passes 1 to 5 stop after K + (SDS) T; pass 6 is the
// full residual plus (SDS) T.
TEST_F(Lmp2Residual, UnprojectedResidualIsFullFromTheFirstPass)
{
    const Model model(WeakClass::A);
    ModelTables t = model.layout(false, true);
    model.store(t, true, t0);
    const i64 p = 2; // (2, 1)
    const i64 i = t.ip[1], j = t.jp[1];
    ASSERT_EQ(i, 2);
    ASSERT_EQ(j, 1);
    write_operators(model, {{2, 1}, {2, 1}, {2, 1}});
    zam::Lmp2ResidOpt opt;
    opt.unprojected = true;
    zam::KijCursor cursor;
    zam::Lmp2Clocks clocks;
    std::vector<double> x1(std::size_t(model_ncf * model_ncf), 0.0);
    const auto [l, unused] = model.lists(2, 1);
    const i64 n = i64(l.size());
    const Mat tij = gathered(model.full_t(2, 1), model_ncf, l, l);
    const Mat sdst = matmul(gathered(model.sds, model_ncf, l, l), tij, n, n, n);
    Mat full = model.strong_residual(2, 1, true);
    for (std::size_t e = 0; e < full.size(); ++e)
        full[e] += sdst[e];
    // The same residual in an early pass (K + SDS T alone there would lack
    // the Fock and coupling terms) and a late one.
    for (const i64 pass : {1, 5, 6})
        EXPECT_LT(max_diff(zam::sresid(t.tabs(), mats_of(model), amps_of(t, true), opt, p, pass, cursor, x1, clocks),
                           full),
                  1e-12)
            << pass;
    // Nothing printed below print level 4.
    EXPECT_EQ(report().find("TSDS"), std::string::npos);
}

// The coupling of a weak pair is a diagonal pair's: the run ends.
TEST_F(Lmp2Residual, WeakCouplingOfADiagonalPairEndsTheRun)
{
    const Model model(WeakClass::A);
    ModelTables t = model.layout(false, true);
    model.store(t, true, t0);
    std::vector<double> r(16, 0.0), x1(std::size_t(model_ncf * model_ncf), 0.0);
    zam::Lmp2Clocks clocks;
    EXPECT_EXIT(zam::tcouplw(t.tabs(), mats_of(model), amps_of(t, true), 2, 2, r, x1, clocks),
                ::testing::ExitedWithCode(zam::fatal_exit_status), "tcouplw");
}

} // namespace
