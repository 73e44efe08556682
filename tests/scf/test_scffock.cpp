// The SCF Fock build end to end: water in a hand-made segmented basis with
// s, p and spherical d shells, an SCF integral task set up by the task
// set-up, the real block driver and kernels, finishing and (in C2v)
// symmetrisation. The two-electron matrices are checked against a plain
// contraction over every integral (ij|kl) of the long-double oracle of
// tests/integrals (McMurchie-Davidson, independent of the program's
// integral code): G = J - K/2 closed shell, Ga/b = J[Pa+Pb] - K[Pa/b] open
// shell. Also the timing report and the runs the build refuses.
#include "scf/fockfin.hpp"
#include "scf/int_fock.hpp"
#include "scf/scffock.hpp"
#include "scf/fockstore.hpp"
#include "scf/intstore.hpp"

#include "fock_reference.hpp"
#include "water_oracle.hpp"
#include "common/test_text.hpp"
#include "../integrals/blocking_fixture.hpp"
#include "../integrals/oracle_basis.hpp"
#include "../integrals/oracle_eri.hpp"
#include "core/errors.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/intutil.hpp"
#include "integrals/setup/schwarz.hpp"
#include "integrals/setup/storage.hpp"
#include "integrals/setup/symimages.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <random>
#include <regex>
#include <string>

namespace {

using i64 = std::int64_t;

constexpr double thr = 1.0e-11;

using fockref::expect_near_all;
using fockref::packed;

using wateroracle::WaterBasis;
using wateroracle::water;
using wateroracle::contraction;

// C2v operations in the order sigma(yz), sigma(xz), C2(z): the first two
// generate the group.
constexpr std::array<std::int32_t, 3> c2v_codes{1, 2, 4};

class ScfFock : public ::testing::Test {
protected:
    void SetUp() override
    {
        wateroracle::fresh_fock_run(8000000);
    }

    // Basis tables, symmetry images (published only when `symmetric`) and
    // the SCF integral task with its Schwarz bounds.
    void task(bool symmetric, WaterBasis kind = WaterBasis::segmented, std::int32_t storage = 0)
    {
        const onetest::Basis basis = water(kind);
        t = onetest::build_tables(basis);
        i64 nbf = 0;
        for (const auto& s : basis.shells)
            nbf += i64(blocking_test::components(s.type)) * i64(s.exps.size());
        zam::setival("nbf", std::int32_t(nbf));
        ncf = t.ncf;
        nt = ncf * (ncf + 1) / 2;

        const i64 funidx = zam::getimem(7 * ncf);
        const i64 shidx = zam::getimem(7 * t.ncs);
        const zam::I4View funpr = zam::i4view(funidx, 7 * ncf);
        const zam::I4View shpr = zam::i4view(shidx, 7 * t.ncs);
        for (i64 k = 1; k <= 7 * ncf; ++k)
            funpr.set(k, 0);
        for (i64 k = 1; k <= 7 * t.ncs; ++k)
            shpr.set(k, 0);
        std::vector<double> moved(std::size_t(13 * t.nsh));
        zam::SymPairW(t.ncs, t.nsh, ncf, 3, c2v_codes, t.nuc, t.basdat, moved, t.inx, funpr, shpr, 1e-8);
        images = funpr;
        zam::setival("SymFunPr", std::int32_t(funidx));
        zam::setival("SymShPr", std::int32_t(shidx));
        zam::setival("nsym", symmetric ? 3 : 0);
        zam::setival("ngener", symmetric ? 2 : 0);

        setup = zam::twoint_init(thr, 1, storage);
        labels_room = std::max<i64>(zam::intctl().maxlab_blk, 4096);
        labels = zam::i4view(zam::getimem(labels_room), labels_room);
        const std::span<double> schwarz = zam::work_span(zam::igetival("schwarz"), t.ncs * t.ncs);
        if (std::all_of(schwarz.begin(), schwarz.end(), [](double x) { return x == 0.0; }))
            zam::schwpass(t.inx, schwarz, labels);
    }

    // A random symmetric density, made totally symmetric in C2v.
    std::vector<double> density(std::uint64_t seed) const
    {
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> u(-0.5, 0.5);
        std::vector<double> square(std::size_t(ncf * ncf));
        for (i64 i = 0; i < ncf; ++i)
            for (i64 j = 0; j <= i; ++j)
                square[std::size_t(i * ncf + j)] = square[std::size_t(j * ncf + i)] = u(rng);
        std::vector<double> sum = square;
        for (i64 op = 1; op <= 3; ++op) {
            std::vector<double> moved(square.size());
            for (i64 i = 0; i < ncf; ++i)
                for (i64 j = 0; j < ncf; ++j) {
                    const i64 a = images.get(7 * i + op), b = images.get(7 * j + op);
                    const double sign = (a > 0) == (b > 0) ? 1.0 : -1.0;
                    moved[std::size_t((std::abs(a) - 1) * ncf + std::abs(b) - 1)] =
                        sign * square[std::size_t(i * ncf + j)];
                }
            for (std::size_t k = 0; k < sum.size(); ++k)
                sum[k] += moved[k];
        }
        std::vector<double> p;
        for (i64 i = 0; i < ncf; ++i)
            for (i64 j = 0; j <= i; ++j)
                p.push_back(0.25 * sum[std::size_t(i * ncf + j)]);
        return p;
    }

    // idft and x: the functional and its exact-exchange factor (0: Hartree-Fock).
    void closed(const std::vector<double>& p, std::vector<double>& f, std::int32_t kind = 1, std::int32_t idft = 0,
                double x = 0.0)
    {
        f.assign(std::size_t(nt), 0.0);
        std::vector<double> none;
        zam::mmark();
        zam::scffock(idft, x, setup.nsuper, 1, true, ncf, t.inx, thr, 0, p, f, none, p, none, labels, kind);
        zam::retmark();
    }

    void open(const std::vector<double>& da, const std::vector<double>& db, std::vector<double>& fa,
              std::vector<double>& fb, std::int32_t idft = 0, double x = 0.0)
    {
        std::vector<double> dc(da.size());
        for (std::size_t k = 0; k < dc.size(); ++k)
            dc[k] = da[k] + db[k];
        fa.assign(std::size_t(nt), 0.0);
        fb.assign(std::size_t(nt), 0.0);
        zam::mmark();
        zam::scffock(idft, x, setup.nsuper, 1, false, ncf, t.inx, thr, 0, dc, fa, fb, da, db, labels, 1);
        zam::retmark();
    }

    onetest::Tables t;
    i64 ncf = 0, nt = 0, labels_room = 0;
    zam::I4View images, labels;
    zam::TwoIntSetup setup;
};

TEST_F(ScfFock, ClosedShellMatchesTheOracleWithAndWithoutSymmetry)
{
    std::vector<std::vector<double>> results;
    for (const bool symmetric : {false, true}) {
        SCOPED_TRACE(symmetric ? "C2v" : "no symmetry");
        SetUp();
        task(symmetric);
        const auto p = density(11);
        std::vector<double> f;
        closed(p, f);
        expect_near_all(f, contraction(p, p, 1.0, 0.5), 1e-9);
        results.push_back(f);
    }
    expect_near_all(results[1], results[0], 1e-10);
}

TEST_F(ScfFock, OpenShellMatchesTheOracleWithAndWithoutSymmetry)
{
    std::vector<std::vector<double>> results;
    for (const bool symmetric : {false, true}) {
        SCOPED_TRACE(symmetric ? "C2v" : "no symmetry");
        SetUp();
        task(symmetric);
        const auto da = density(12);
        const auto db = density(13);
        std::vector<double> dc(da.size());
        for (std::size_t k = 0; k < dc.size(); ++k)
            dc[k] = da[k] + db[k];
        std::vector<double> fa, fb;
        open(da, db, fa, fb);
        expect_near_all(fa, contraction(dc, da, 1.0, 1.0), 1e-9);
        expect_near_all(fb, contraction(dc, db, 1.0, 1.0), 1e-9);
        results.push_back(fa);
        results.push_back(fb);
    }
    expect_near_all(results[2], results[0], 1e-10);
    expect_near_all(results[3], results[1], 1e-10);
}

// 6-31G*: blocks with sp shells, whose s parts have their own
// contraction coefficients, and Cartesian d. Disabled until the contraction
// step forms the s pieces of sp shells (it stops with "spcont not available
// in this build"); run with --gtest_also_run_disabled_tests.
TEST_F(ScfFock, SpShellsMatchTheOracle)
{
    for (const bool symmetric : {false, true}) {
        SCOPED_TRACE(symmetric ? "C2v" : "no symmetry");
        SetUp();
        task(symmetric, WaterBasis::sp);
        const auto da = density(21);
        const auto db = density(22);
        std::vector<double> dc(da.size()), f, fa, fb;
        for (std::size_t k = 0; k < dc.size(); ++k)
            dc[k] = da[k] + db[k];
        closed(dc, f);
        expect_near_all(f, contraction(dc, dc, 1.0, 0.5, WaterBasis::sp), 1e-9);
        open(da, db, fa, fb);
        expect_near_all(fa, contraction(dc, da, 1.0, 1.0, WaterBasis::sp), 1e-9);
        expect_near_all(fb, contraction(dc, db, 1.0, 1.0, WaterBasis::sp), 1e-9);
    }
}

// Hybrid (x = 0.2) and pure DFT through the real block driver on water
// 6-31G*: J - (x/2) K closed, J - x K[P sigma] open, J alone for a pure
// functional, which screens with the Coulomb estimate.
TEST_F(ScfFock, DftBuildsMatchTheOracle)
{
    constexpr std::int32_t functional = 3;
    for (const bool symmetric : {false, true}) {
        SCOPED_TRACE(symmetric ? "C2v" : "no symmetry");
        SetUp();
        task(symmetric, WaterBasis::sp);
        const auto da = density(51);
        const auto db = density(52);
        std::vector<double> dc(da.size()), f, fa, fb;
        for (std::size_t k = 0; k < dc.size(); ++k)
            dc[k] = da[k] + db[k];
        for (const double x : {0.2, 0.0}) {
            SCOPED_TRACE(x);
            closed(dc, f, 1, functional, x);
            EXPECT_EQ(zam::intctl().screen, x == 0.0 ? "coul" : "fock");
            expect_near_all(f, contraction(dc, dc, 1.0, 0.5 * x, WaterBasis::sp), 1e-9);
            open(da, db, fa, fb, functional, x);
            EXPECT_EQ(zam::intctl().screen, x == 0.0 ? "coul" : "fock");
            expect_near_all(fa, contraction(dc, da, 1.0, x, WaterBasis::sp), 1e-9);
            expect_near_all(fb, contraction(dc, db, 1.0, x, WaterBasis::sp), 1e-9);
        }
        // A Hartree-Fock build after a pure one screens for exchange again.
        closed(dc, f);
        EXPECT_EQ(zam::intctl().screen, "fock");
    }
}

// The report of every build on the timing unit; the run-long times only
// grow. An FTC task kind gets the matrices unscaled.
TEST_F(ScfFock, TimingReportAndFtcLeavesTheScale)
{
    task(false);
    const auto p = density(14);
    std::vector<double> f, raw;
    closed(p, f);
    const double first_pass = zam::intfock_state().pass_cpu;
    closed(p, raw, 11);
    EXPECT_GE(zam::intfock_state().pass_cpu, first_pass);
    std::vector<double> scaled = raw;
    zam::fockscal(ncf, 1, scaled, thr);
    expect_near_all(scaled, f, 1e-12);

    const std::string text = blocking_test::statistics_text();
    const std::string dashes(53, '-');
    const std::string blocks = " no of recalculated blocks= " + std::to_string(setup.nsuper) + "\n";
    const std::string head = " " + dashes + "\n  In the int_fock routine : scf type is full-direct\n    \n";
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') > 0, true);
    std::size_t at = 0, builds = 0;
    while ((at = text.find(head, at)) != std::string::npos) {
        ++builds;
        const std::size_t end = text.find(blocks + " " + dashes + "\n", at);
        ASSERT_NE(end, std::string::npos) << text;
        const std::string build = text.substr(at, end - at);
        EXPECT_NE(build.find("screening of shell quartets with threshold="), std::string::npos) << build;
        EXPECT_TRUE(std::regex_search(build, std::regex("\n  Timie for rec\\.int\\+Fock builder: cpu= *[0-9.]+ "
                                                        "elapsed= *[0-9.]+ min\n")))
            << build;
        EXPECT_TRUE(std::regex_search(build, std::regex("\n  Timie for recalculating inetg\\.: cpu= *[0-9.]+ "
                                                        "elapsed= *[0-9.]+ min\n")))
            << build;
        at = end;
    }
    EXPECT_EQ(builds, 2u) << text;
    EXPECT_EQ(zam::fckblk().start, 0);
    EXPECT_EQ(zam::fckblk().phase, 0);
}

// int_fock on slices of positions: the first call of a build sets up the
// tables, later calls reuse them; the slices add up to the whole build.
// Positions beyond the task count as recomputed but give nothing.
TEST_F(ScfFock, SlicesOfPositionsAddUpToTheWholeBuild)
{
    task(false);
    const auto p = density(16);
    std::vector<double> none, whole(std::size_t(nt), 0.0), sliced(std::size_t(nt), 0.0);
    const i64 nsuper = setup.nsuper;
    ASSERT_GT(nsuper, 5);
    zam::mmark();
    zam::fckblk().start = 1;
    zam::int_fock(0, 0.0, nsuper, 1, true, ncf, t.inx, thr, p, whole, none, p, none, labels, 0, 20);
    zam::retmark();

    const auto recalculated = [] {
        const std::string text = blocking_test::statistics_text();
        const std::size_t at = text.rfind(" no of recalculated blocks=");
        return std::stol(text.substr(at + 27));
    };
    zam::mmark();
    zam::fckblk().start = 1;
    // A negative first block: tables only, no recomputed pass.
    zam::int_fock(0, 0.0, nsuper, 1, true, ncf, t.inx, thr, p, sliced, none, p, none, labels, -1, 5);
    EXPECT_EQ(zam::fckblk().start, 0);
    EXPECT_TRUE(std::all_of(sliced.begin(), sliced.end(), [](double x) { return x == 0.0; }));
    const i64 gran = 4;
    for (i64 first = 1; first <= nsuper; first += gran) {
        zam::int_fock(0, 0.0, nsuper, 1, true, ncf, t.inx, thr, p, sliced, none, p, none, labels, first, gran);
        EXPECT_EQ(recalculated(), gran) << first;
    }
    zam::retmark();
    expect_near_all(sliced, whole, 1e-6); // threshold units: 1e-6 is 1e-17 finished

    // No super-blocks: nothing visited.
    zam::mmark();
    zam::fckblk().start = 1;
    std::vector<double> empty(std::size_t(nt), 0.0);
    zam::int_fock(0, 0.0, 0, 1, true, ncf, t.inx, thr, p, empty, none, p, none, labels, 0, 20);
    zam::retmark();
    EXPECT_EQ(recalculated(), 0);
    EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](double x) { return x == 0.0; }));
}

// A task of another module (a first-order Fock build) over the same basis:
// its options, and the cache size of the cpu card back afterwards.
TEST_F(ScfFock, IntprepSetsUpATaskForAnotherModule)
{
    task(false);
    const std::int32_t cach = zam::igetival("cach");
    const zam::IntPrep prep = zam::intprep(zam::igetival("ictr"), 2, 0, thr, 1, 0);
    EXPECT_EQ(prep.nblocks, zam::intctl().nbl2 * (zam::intctl().nbl2 + 1) / 2);
    EXPECT_EQ(prep.nblocks, zam::intctl().nsuper);
    EXPECT_EQ(prep.maxlab_blk, zam::intctl().maxlab_blk);
    EXPECT_GT(prep.maxint_blk, 0);
    EXPECT_EQ(prep.scftype, "full-direct");
    EXPECT_EQ(zam::intctl().iforwhat, 1);
    EXPECT_EQ(zam::intopt().ncache, 2);
    EXPECT_EQ(zam::igetival("cach"), cach);
    EXPECT_EQ(zam::igetival("ftc0"), 0);
}

TEST_F(ScfFock, RunsTheBuildCannotServeEndTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    task(false);
    const auto p = density(15);
    std::vector<double> f(std::size_t(2 * nt), 0.0), fb(std::size_t(nt), 0.0), none;
    const std::vector<double> d2(std::size_t(2 * nt), 0.0);
    // Several sets of an open shell would go to kernels that know one
    // density and one matrix per set.
    EXPECT_EXIT(zam::scffock(0, 0.0, setup.nsuper, 2, false, ncf, t.inx, thr, 0, p, f, fb, d2, p, labels, 1),
                testing::ExitedWithCode(zam::fatal_exit_status),
                "in int_fock \\*\\*\n open-shell Fock build with more than one Fock matrix");
    EXPECT_EXIT(zam::scffock(0, 0.0, setup.nsuper, 0, true, ncf, t.inx, thr, 0, p, f, none, p, none, labels, 1),
                testing::ExitedWithCode(zam::fatal_exit_status), "number of Fock matrices below 1");
    const std::vector<double> short_density(std::size_t(nt - 1), 0.0);
    EXPECT_EXIT(zam::scffock(0, 0.0, setup.nsuper, 1, true, ncf, t.inx, thr, 0, short_density, f, none,
                             short_density, none, labels, 1),
                testing::ExitedWithCode(zam::fatal_exit_status), "matrix shorter than the basis needs");
    // A call that continues a build which never started.
    zam::intfock_state() = zam::IntFockState{};
    EXPECT_EXIT(zam::int_fock(0, 0.0, setup.nsuper, 1, true, ncf, t.inx, thr, p, f, none, p, none, labels, 1, 5),
                testing::ExitedWithCode(zam::fatal_exit_status), "Fock build continued without its tables");
}

// ---- semi-direct builds: the store of the task's integrals ----------------

enum class Store { core, disk };

class SemiDirect : public ScfFock {
protected:
    // Water 6-31G* (sp shells), its integrals stored in core (2,000,000
    // words) or on disk (200 MB) with the task's threshold.
    void stored_task(Store where)
    {
        zam::setchval("scrf", (blocking_test::scratch_dir() / "job").string());
        zam::setival("incore", where == Store::core ? 2000000 : 0);
        if (where == Store::core)
            zam::setival("incorex", std::int32_t(zam::getmem(2000000)));
        zam::setival("indisk", where == Store::core ? 0 : 200);
        task(false, WaterBasis::sp, 1);
        ASSERT_EQ(zam::inttask().scftype, "semi-direct");
        marks = zam::i4view(zam::intctl().iprice, setup.nsuper);
    }
    void store() { zam::pstore(setup.nsuper, t.inx, thr, labels); }

    // The closed and open full-direct builds of the same task, the store
    // left as it is.
    template <class Build>
    void full_direct(Build build)
    {
        const zam::FckBlk saved = zam::fckblk();
        zam::inttask().scftype = "full-direct";
        build();
        zam::inttask().scftype = "semi-direct";
        zam::fckblk().phase = saved.phase;
        zam::fckblk().last_stored = saved.last_stored;
    }

    // Every value of the block driver for this task (no density screening)
    // with its super-block and its four functions.
    template <class Visit>
    void for_driver_values(Visit visit)
    {
        zam::mmark();
        const std::span<double> ones = zam::work_span(zam::getmem(t.ncs * t.ncs), t.ncs * t.ncs);
        zam::dmxone(t.ncs, ones);
        for (i64 b = 1; b <= setup.nsuper; ++b) {
            std::int32_t more = 0;
            do {
                zam::Calcint2Result r;
                std::int32_t iend = 0;
                std::string code = "fock";
                zam::calcint2(b, t.inx, thr, ones, code, labels, r, more, iend);
                if (iend == -1)
                    break;
                if (r.ncomp <= 0)
                    continue;
                const i64 g4 = 4 * r.nq * r.ngc;
                const std::array<i64, 4> s = {labels.get(g4 + 1), labels.get(g4 + 2), labels.get(g4 + 3),
                                              labels.get(g4 + 4)};
                const std::span<double> v = zam::work_span(r.ibuf, r.nq * r.ncomp * r.ngc);
                for (i64 q = 0; q < r.nq; ++q)
                    for (i64 g = 0; g < r.ngc; ++g) {
                        const i64 o = 4 * (g + r.ngc * q);
                        i64 c = 0;
                        for (i64 a = 1; a <= s[0]; ++a)
                            for (i64 bb = 1; bb <= s[1]; ++bb)
                                for (i64 e = 1; e <= s[2]; ++e)
                                    for (i64 d = 1; d <= s[3]; ++d, ++c)
                                        visit(b,
                                              std::array<i64, 4>{labels.get(o + 1) + a, labels.get(o + 2) + bb,
                                                                 labels.get(o + 3) + e, labels.get(o + 4) + d},
                                              v[std::size_t(q + r.nq * c + r.nq * r.ncomp * g)]);
                    }
            } while (more != 0);
        }
        zam::retmark();
    }

    // Every value of the block driver for this task, by its four functions.
    std::map<std::array<i64, 4>, double> driver_values()
    {
        std::map<std::array<i64, 4>, double> found;
        for_driver_values([&found](i64, const std::array<i64, 4>& key, double v) { found[key] += v; });
        return found;
    }

    // The super-block of every value of the block driver.
    std::map<std::array<i64, 4>, i64> driver_blocks()
    {
        std::map<std::array<i64, 4>, i64> owner;
        for_driver_values([&owner](i64 b, const std::array<i64, 4>& key, double) { owner[key] = b; });
        return owner;
    }

    // Runs one on-disk builder over every pass of the store.
    template <class Builder>
    void disk_build(Builder builder)
    {
        for (int unit = zam::unit_numbq; unit <= zam::unit_int62; ++unit)
            zam::io::rewind_unit(unit);
        zam::intctl().dens_max2 = 1.0;
        i64 read = 0;
        zam::DiskPass pass;
        while (read < zam::fckctl().nrecords) {
            zam::read_pass_header(pass);
            read += pass.nblk;
            builder(pass, read >= zam::fckctl().nrecords);
        }
    }

    zam::I4View marks;
};

// Every value the store keeps is the block driver's: exactly in core, within
// one unit in the integer kinds on disk, exactly in kind 8; every value of
// one unit or more comes back. The writer's report is on the timing unit.
TEST_F(SemiDirect, StoredValuesAreTheBlockDriversValues)
{
    for (const Store where : {Store::core, Store::disk}) {
        SCOPED_TRACE(where == Store::core ? "core" : "disk");
        SetUp();
        stored_task(where);
        store();
        const auto reference = driver_values();
        std::map<std::array<i64, 4>, double> stored;
        auto collect = [&stored](double v, i64 i, i64 j, i64 k, i64 l) { stored[{i, j, k, l}] += v; };
        if (where == Store::core) {
            EXPECT_EQ(zam::walk_core_store(ncf, collect), zam::fckctl().nvalues);
        } else {
            disk_build([&](zam::DiskPass& pass, bool) { zam::walk_disk_pass(ncf, pass, thr, thr, collect); });
        }
        i64 big = 0;
        for (const auto& [key, v] : stored) {
            const auto it = reference.find(key);
            ASSERT_NE(it, reference.end());
            if (where == Store::core || std::abs(it->second) >= 21474836.0)
                EXPECT_EQ(v, it->second);
            else
                EXPECT_LT(std::abs(v - it->second), 1.0);
        }
        for (const auto& [key, v] : reference)
            if (std::abs(v) >= 1.0) {
                ++big;
                EXPECT_TRUE(stored.contains(key)) << key[0] << key[1] << key[2] << key[3];
            }
        EXPECT_GT(big, 1000);
        const std::string text = blocking_test::statistics_text();
        EXPECT_NE(text.find(" In the int_store routine : scf type is semi-direct"), std::string::npos);
        if (where == Store::disk) {
            EXPECT_TRUE(std::regex_search(text, std::regex(" Maximum record length: 72= *[0-9]+ 62= *[0-9]+ I2= *"
                                                           "[0-9]+ I4= *[0-9]+ R8= *[0-9]+\n")))
                << text;
            const zam::StorStat& stat = zam::storstat();
            i64 values = 0;
            for (std::size_t k = 0; k < 5; ++k) {
                values += stat.values[k];
                EXPECT_EQ(stat.records[k] == 0, stat.values[k] == 0) << k;
            }
            EXPECT_EQ(values, stat.total);
            EXPECT_TRUE(std::regex_search(text, std::regex("  In  +1 passes +" + std::to_string(stat.total) +
                                                           " integrals written on disk in +[0-9]+ records\n")))
                << text;
            EXPECT_NE(text.find("  type R*8      :"), std::string::npos);
            EXPECT_NE(text.find("  Timie for writting on disk   1  : cpu="), std::string::npos);
        }
        zam::delintf();
    }
}

// The stored part plus the recomputed rest gives the full-direct matrices,
// closed and open shell, whatever the planner stored: everything, a store
// that fills up in the first phase, marks of both signs stored in two
// phases (the first ending on a position it does not store), zero marks
// (never stored, always recomputed), and a budget that ends in the second
// phase. The printed stored and recomputed counts make the super-blocks.
TEST_F(SemiDirect, StoredAndRecomputedMakeTheFullDirectBuild)
{
    struct Case {
        const char* name;
        Store where;
        bool mixed_marks; // every third mark 0, the even positions positive, the last one positive
        i64 intmem;       // in-core value budget; 0: as decided
        std::int32_t phase;
        bool everything;  // last stored position = nsuper
        i64 slots = 0;    // in-core per-block slots; 0: as decided
    };
    const Case cases[] = {
        {"core, all", Store::core, false, 0, 1, true},
        {"disk, all", Store::disk, false, 0, 1, true},
        {"core, first phase fills up", Store::core, false, 3000, 0, false},
        {"core, mixed marks", Store::core, true, 0, 1, true},
        {"disk, mixed marks", Store::disk, true, 0, 1, true},
        {"core, second phase fills up", Store::core, true, 9000, 1, false},
        {"core, out of per-block slots", Store::core, false, 0, 0, false, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        stored_task(c.where);
        if (c.mixed_marks)
            for (i64 s = 1; s <= setup.nsuper; ++s) {
                const std::int32_t m = std::abs(marks.get(s));
                marks.set(s, s % 3 == 0 && s != setup.nsuper ? 0 : (s % 2 == 0 || s == setup.nsuper ? m : -m));
            }
        if (c.intmem > 0)
            zam::setival("intmem", std::int32_t(c.intmem));
        if (c.slots > 0)
            zam::fckctl().nslots = c.slots;
        store();
        if (c.slots > 0) {
            EXPECT_LE(zam::fckctl().nrecords, c.slots);
        }
        if (c.where == Store::core) {
            // Position by position, the rule the builds skip by holds
            // exactly the super-blocks whose values are in the store.
            const auto owner = driver_blocks();
            std::set<i64> in_store;
            zam::walk_core_store(ncf, [&](double, i64 i, i64 j, i64 k, i64 l) {
                in_store.insert(owner.at({i, j, k, l}));
            });
            std::set<i64> with_values;
            for (const auto& [key, v] : driver_values())
                if (std::abs(v) > 0.5)
                    with_values.insert(owner.at(key));
            for (const i64 b : with_values)
                EXPECT_EQ(zam::stored_block(b, b), in_store.contains(b)) << "super-block " << b;
        }
        EXPECT_EQ(zam::fckblk().phase, c.phase);
        EXPECT_EQ(zam::fckblk().last_stored == setup.nsuper, c.everything) << zam::fckblk().last_stored;
        EXPECT_GT(zam::fckctl().nrecords, 0);

        const auto p = density(21);
        const auto da = density(22);
        const auto db = density(23);
        std::vector<double> f, f0, fa, fb, fa0, fb0;
        full_direct([&] {
            closed(p, f0);
            open(da, db, fa0, fb0);
        });
        const std::size_t mark = blocking_test::statistics_text().size();
        closed(p, f);
        open(da, db, fa, fb);
        expect_near_all(f, f0, 1e-10);
        expect_near_all(fa, fa0, 1e-10);
        expect_near_all(fb, fb0, 1e-10);

        const std::string text = blocking_test::statistics_text().substr(mark);
        int builds = 0;
        i64 stored = -1;
        for (const std::string& line : zamtest::split_lines(text)) {
            if (const auto at = line.find(" no of stored       blocks="); at != std::string::npos)
                stored = std::stoll(line.substr(at + 27));
            if (const auto at = line.find(" no of recalculated blocks="); at != std::string::npos) {
                ++builds;
                EXPECT_EQ(stored + std::stoll(line.substr(at + 27)), setup.nsuper) << line;
                stored = -1;
            }
        }
        EXPECT_EQ(builds, 2) << text;
        EXPECT_NE(text.find(c.where == Store::core ? "  Timie for in-core Fock builder: cpu="
                                                   : "  Timie for on-disk Fock builder: cpu="),
                  std::string::npos);
        zam::delintf();
    }
}

// The Coulomb builders add J alone (J[D] is the beta matrix of a full-direct
// open-shell build with Db = 0, which screens with half the density, hence
// 1e-9); the hybrid builder with x = 1 is the Hartree-Fock one.
TEST_F(SemiDirect, CoulombAndHybridBuilders)
{
    stored_task(Store::disk);
    store();
    const auto d = density(31);
    const auto other = density(32);
    const std::vector<double> none(std::size_t(nt), 0.0);
    std::vector<double> fa0, jd;
    full_direct([&] { open(d, none, fa0, jd); });

    std::vector<double> j(std::size_t(nt), 0.0);
    disk_build([&](zam::DiskPass& pass, bool last) { zam::fdisk_coul(ncf, pass, last, thr, thr, d, j); });
    zam::fockscal(ncf, 1, j, thr);
    expect_near_all(j, jd, 1e-9);

    std::vector<double> ja(std::size_t(nt), 0.0), jb(std::size_t(nt), 0.0);
    disk_build([&](zam::DiskPass& pass, bool last) { zam::fdisk_ucoul(ncf, pass, last, thr, thr, d, ja, jb); });
    zam::fockscalu(ncf, ja, jb, thr);
    expect_near_all(ja, jd, 1e-9);
    expect_near_all(jb, jd, 1e-9);

    std::vector<double> dt(d.size());
    for (std::size_t k = 0; k < dt.size(); ++k)
        dt[k] = d[k] + other[k];
    std::vector<double> ha(std::size_t(nt), 0.0), hb = ha, ua = ha, ub = ha;
    disk_build([&](zam::DiskPass& pass, bool last) {
        zam::fdisk_uhyb(1.0, ncf, pass, last, thr, thr, d, other, dt, ha, hb);
    });
    disk_build([&](zam::DiskPass& pass, bool last) {
        zam::fdisk_uhf(ncf, pass, last, thr, thr, d, other, dt, ua, ub);
    });
    EXPECT_EQ(ha, ua);
    EXPECT_EQ(hb, ub);
    EXPECT_NE(ha, hb);
    zam::delintf();
}

// Counters that disagree with the in-core store end the build.
TEST_F(SemiDirect, InCoreCountersMustMatchTheStore)
{
    stored_task(Store::core);
    store();
    const auto p = density(41);
    std::vector<double> f, fa, fb;
    for (const i64 shift : {-1, 1}) {
        zam::fckctl().nvalues += shift;
        EXPECT_EXIT(closed(p, f), testing::ExitedWithCode(zam::fatal_exit_status),
                    "in fock_core \\*\\*\n integrals .ne. intx");
        EXPECT_EXIT(open(p, p, fa, fb), testing::ExitedWithCode(zam::fatal_exit_status),
                    "in fock_core \\*\\*\n integrals NE intx");
        zam::fckctl().nvalues -= shift;
    }
}

// Hybrid (x = 0.2) and pure DFT, closed and open shell: the stored part
// (fcore_hyb, fcore_uhyb, fcore_coul, fcore_ucoul in core; fdisk_hyb,
// fdisk_uhyb, fdisk_coul, fdisk_ucoul on disk) plus the recomputed rest
// gives the full-direct matrices.
TEST_F(SemiDirect, DftStoredBuildsMatchTheRecomputedBuild)
{
    constexpr std::int32_t functional = 3;
    for (const Store where : {Store::core, Store::disk}) {
        SCOPED_TRACE(where == Store::core ? "core" : "disk");
        SetUp();
        stored_task(where);
        store();
        ASSERT_GT(zam::fckctl().nrecords, 0);
        const auto p = density(61);
        const auto da = density(62);
        const auto db = density(63);
        for (const double x : {0.2, 0.0}) {
            SCOPED_TRACE(x);
            std::vector<double> f, f0, fa, fb, fa0, fb0;
            full_direct([&] {
                closed(p, f0, 1, functional, x);
                open(da, db, fa0, fb0, functional, x);
            });
            closed(p, f, 1, functional, x);
            open(da, db, fa, fb, functional, x);
            expect_near_all(f, f0, 1e-10);
            expect_near_all(fa, fa0, 1e-10);
            expect_near_all(fb, fb0, 1e-10);
        }
        zam::delintf();
    }
}

// The stored members rescale by storage / current threshold: equal
// thresholds leave the matrices as they are, a current threshold twice the
// storage one halves every element, untouched ones included. In core every
// stored value counts, however small.
TEST_F(SemiDirect, DftStoredMembersRescaleAndTakeEveryValue)
{
    using Run = std::function<void(double, std::vector<double>&, std::vector<double>&)>;
    for (const Store where : {Store::core, Store::disk}) {
        SCOPED_TRACE(where == Store::core ? "core" : "disk");
        SetUp();
        stored_task(where);
        store();
        const auto d = density(71);
        const auto other = density(72);
        std::vector<double> dt(d.size());
        for (std::size_t k = 0; k < dt.size(); ++k)
            dt[k] = d[k] + other[k];
        std::vector<std::pair<const char*, Run>> members;
        if (where == Store::core) {
            members = {
                {"fcore_hyb", [&](double cur, auto& f, auto&) { zam::fcore_hyb(0.2, ncf, thr, cur, d, f); }},
                {"fcore_uhyb",
                 [&](double cur, auto& f, auto& g) { zam::fcore_uhyb(0.2, ncf, thr, cur, d, other, dt, f, g); }},
                {"fcore_coul", [&](double cur, auto& f, auto&) { zam::fcore_coul(ncf, thr, cur, d, f); }},
                {"fcore_ucoul", [&](double cur, auto& f, auto& g) { zam::fcore_ucoul(ncf, thr, cur, dt, f, g); }},
            };
        } else {
            members = {
                {"fdisk_hyb",
                 [&](double cur, auto& f, auto&) {
                     disk_build([&](zam::DiskPass& pass, bool last) {
                         zam::fdisk_hyb(0.2, ncf, pass, last, thr, cur, d, f);
                     });
                 }},
            };
        }
        for (const auto& [name, run] : members) {
            SCOPED_TRACE(name);
            std::vector<double> f1(std::size_t(nt), 1.0), g1 = f1, f2 = f1, g2 = f1;
            run(thr, f1, g1);
            run(2.0 * thr, f2, g2);
            // g is the beta matrix of the open-shell members only.
            const bool open_shell = std::any_of(g1.begin(), g1.end(), [](double v) { return v != 1.0; });
            for (std::size_t k = 0; k < f1.size(); ++k) {
                ASSERT_EQ(f2[k], 0.5 * f1[k]) << k;
                if (open_shell) {
                    ASSERT_EQ(g2[k], 0.5 * g1[k]) << k;
                }
            }
            EXPECT_TRUE(std::any_of(f1.begin(), f1.end(), [](double v) { return v != 1.0; }));
        }
        if (where == Store::core) {
            // Every value a quarter of a unit, every density element 1: each
            // value adds 2 x 4 x 0.25 of Coulomb (closed), 2 x 2 x 0.25 into
            // each open-shell matrix, less 4 x 0.25 x for the exchange.
            const zam::FckCtl& fck = zam::fckctl();
            const std::span<double> values = zam::work_span(fck.ivalues, fck.nvalues);
            std::fill(values.begin(), values.end(), 0.25);
            const std::vector<double> ones(std::size_t(nt), 1.0);
            const auto total = [](const std::vector<double>& v) {
                double s = 0.0;
                for (const double e : v)
                    s += e;
                return s;
            };
            const double n = double(fck.nvalues);
            std::vector<double> f(std::size_t(nt), 0.0), fa = f, fb = f, h = f, ha = f, hb = f;
            zam::fcore_coul(ncf, thr, thr, ones, f);
            zam::fcore_ucoul(ncf, thr, thr, ones, fa, fb);
            zam::fcore_hyb(0.5, ncf, thr, thr, ones, h);
            zam::fcore_uhyb(0.5, ncf, thr, thr, ones, ones, ones, ha, hb);
            EXPECT_EQ(total(f), 2.0 * n);
            EXPECT_EQ(total(fa), n);
            EXPECT_EQ(fb, fa);
            EXPECT_EQ(total(h), 1.5 * n);
            EXPECT_EQ(total(ha), 0.5 * n);
            EXPECT_EQ(hb, ha);
        }
        zam::delintf();
    }
}

// A store that disagrees with its tables ends the DFT in-core builds under
// the member's name, for the values and for the quartets; on disk, a
// quartet whose kind is used up in its split ends fdisk_hyb naming the file.
TEST_F(SemiDirect, DamagedStoresEndTheDftBuilds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        stored_task(Store::core);
        store();
        const auto p = density(81);
        std::vector<double> f(std::size_t(nt), 0.0), g = f;
        using Run = std::function<void()>;
        const std::vector<std::pair<const char*, Run>> members{
            {"fcore_hyb", [&] { zam::fcore_hyb(0.2, ncf, thr, thr, p, f); }},
            {"fcore_uhyb", [&] { zam::fcore_uhyb(0.2, ncf, thr, thr, p, p, p, f, g); }},
            {"fcore_coul", [&] { zam::fcore_coul(ncf, thr, thr, p, f); }},
            {"fcore_ucoul", [&] { zam::fcore_ucoul(ncf, thr, thr, p, f, g); }},
        };
        for (const auto& [name, run] : members) {
            for (const i64 shift : {-1, 1}) {
                zam::fckctl().nvalues += shift;
                EXPECT_EXIT(run(), testing::ExitedWithCode(zam::fatal_exit_status),
                            std::string("in ") + name + " \\*\\*\n integrals .ne. intx");
                zam::fckctl().nvalues -= shift;
            }
            zam::fckctl().nlabels += 1;
            EXPECT_EXIT(run(), testing::ExitedWithCode(zam::fatal_exit_status),
                        std::string("in ") + name + " \\*\\*\n quartets .ne. nqrt");
            zam::fckctl().nlabels -= 1;
        }
        zam::delintf();
    }
    SetUp();
    stored_task(Store::disk);
    store();
    const auto p = density(81);
    // Split 1 of the first pass claims no values of kind 8 (this store's
    // only kind) although its quartets of that kind are there.
    bool damaged = false;
    const auto damage = [&damaged](zam::DiskPass& pass) {
        if (!damaged && pass.counts[zam::kind8] > 0) {
            pass.counts[zam::kind8] = 0;
            damaged = true;
        }
    };
    std::vector<double> h(std::size_t(nt), 0.0);
    EXPECT_EXIT(disk_build([&](zam::DiskPass& pass, bool last) {
                    damage(pass);
                    if (!damaged)
                        std::exit(3);
                    zam::fdisk_hyb(0.2, ncf, pass, last, thr, thr, p, h);
                }),
                testing::ExitedWithCode(zam::fatal_exit_status), "used up in its split on .*\\.integ");
    zam::delintf();
}

// The planner's edges: no budget at all stores nothing and opens no file;
// an in-core request without an in-core store stores nothing; more slaves
// than super-blocks is fatal; on disk, a work array too small for the
// pass buffers is fatal.
TEST_F(SemiDirect, PlannerEdges)
{
    stored_task(Store::core);
    zam::setival("incore", 0);
    zam::setival("indisk", 0);
    zam::fckctl().core_words = 0;
    store();
    EXPECT_EQ(zam::fckctl().nrecords, 0);
    EXPECT_EQ(zam::storstat().total, 0);
    EXPECT_FALSE(std::filesystem::exists(blocking_test::scratch_dir() / "job.numbq"));

    zam::setival("incore", 2000000);
    zam::fckctl().core_words = 2000000;
    zam::fckctl().ivalues = 0;
    zam::fckctl().ilabels = {};
    store();
    EXPECT_EQ(zam::fckctl().nrecords, 0);
    EXPECT_EQ(zam::fckctl().nvalues, 0);

    zam::setival("nslv", std::int32_t(setup.nsuper + 1));
    EXPECT_EXIT(store(), testing::ExitedWithCode(zam::fatal_exit_status),
                "in pstore \\*\\*\n too many slaves for too few blocks");
    zam::setival("nslv", 0);

    SetUp();
    stored_task(Store::disk);
    zam::setchval("scrf", (blocking_test::scratch_dir() / "small").string());
    const i64 next = zam::getmem(0);
    zam::retmem(1);
    zam::getmem(zam::work_pool().length - next - 2000);
    EXPECT_EXIT(store(), testing::ExitedWithCode(zam::fatal_exit_status),
                "in int_stor \\*\\*\n not enough memory to stored integrals\\+labels");
}

} // namespace
