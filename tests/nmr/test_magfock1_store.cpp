// The magnetic CPHF's Fock build on a hand-written on-disk store of two
// functions: one quartet of each small-value class, (12|12) of class 4 and
// (21|21) of class 5, with values 3 and 5 in storage units. With the
// antisymmetric trial density D(2,1) = P = -D(1,2) in each component, every
// quartet adds -2 P X to the packed (2,1) element (its other updates fall
// on diagonals), so the element tells which classes were read and used.
// The classes are used only when the current threshold is below 1e-6 s
// (class 4) or 1e-7 s (class 5), s = min(1, 4 dmax), dmax the largest
// trial-density element; a class record missing where it is needed is a
// damaged store and ends the run naming its file.
#include "nmr/magfock1.hpp"

#include "../integrals/blocking_fixture.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/storage.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "scf/intstore.hpp"
#include "scf/scffock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using i64 = std::int64_t;

class MagStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        blocking_test::fresh_run(400000);
        zam::set_error_unit(0);
        zam::fckctl() = zam::FckCtl{};
        zam::fckblk() = zam::FckBlk{};
        zam::setchval("scrf", (blocking_test::scratch_dir() / "magstore").string());
        zam::setival("ncf", 2);
        zam::inttask().scftype = "semi-direct";
    }
    void TearDown() override { zam::delintf(); }

    template <class T> void record(int unit, const std::vector<T>& v)
    {
        zam::io::write_record(unit, std::span<const std::byte>(reinterpret_cast<const std::byte*>(v.data()),
                                                               v.size() * sizeof(T)));
    }

    // One pass of one super-block (sizes 1, 1, 1, 1) with the two quartets;
    // the class records are written as asked.
    void store(bool write72, bool write62)
    {
        zam::openintf();
        record(zam::unit_numbq, std::vector<std::int32_t>{1, 2, 1});
        record(zam::unit_split, std::vector<std::int32_t>{1, 1, 1, 1, 0, 0, 0});
        record(zam::unit_sizes, std::vector<std::int16_t>{1, 1, 1, 1});
        record(zam::unit_quart, std::vector<std::int32_t>{2});
        record(zam::unit_label, std::vector<std::int16_t>{1, 2, 1, -2, 2, 1, 2, 1});
        if (write72)
            record(zam::unit_int72, std::vector<std::int16_t>{5});
        if (write62)
            record(zam::unit_int62, std::vector<std::int16_t>{3});
        zam::fckctl().nrecords = 1;
    }

    // The stored part of one build (no super-block is computed) at the
    // current threshold thr, the densities' largest element dmax.
    double element(double thr, double dmax)
    {
        const double p = 0.25;
        const std::vector<double> d1{0.0, p, 0.0, 0.0, p, 0.0, 0.0, p, 0.0};
        std::vector<double> f1(9, 0.0);
        zam::intctl().dens_max2 = dmax * dmax;
        zam::fckblk().start = 1;
        zam::fckblk().thr_stored = thr;
        zam::fock1mag(0, zam::InxTable{}, 3, thr, {}, d1, f1, zam::I4View{}, -1, 0, 3);
        EXPECT_EQ(f1[1], f1[4]);
        EXPECT_EQ(f1[1], f1[7]);
        return f1[1] / (-2.0 * p);
    }
};

TEST_F(MagStore, SmallValueClassesFollowTheThresholdAndTheDensity)
{
    struct Case {
        double thr, dmax;
        bool class4, class5;
    };
    const Case cases[] = {
        {1.0e-8, 0.01, true, false},    {1.0e-8, 0.05, true, true},     {1.0e-10, 2.4e-5, false, false},
        {1.0e-10, 2.6e-5, true, false}, {1.0e-10, 2.4e-4, true, false}, {1.0e-10, 2.6e-4, true, true},
        {1.0e-10, 3.0, true, true},
    };
    store(true, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.thr << " " << c.dmax);
        EXPECT_DOUBLE_EQ(element(c.thr, c.dmax), (c.class4 ? 3.0 : 0.0) + (c.class5 ? 5.0 : 0.0));
    }
}

TEST_F(MagStore, MissingClassRecordNeededIsFatal)
{
    // Not needed: the build goes on without the file's record.
    store(false, true);
    EXPECT_DOUBLE_EQ(element(1.0e-8, 0.01), 3.0);
    EXPECT_EXIT(element(1.0e-8, 0.05), testing::ExitedWithCode(zam::fatal_exit_status),
                "record missing on .*magstore\\.int72");
}

} // namespace
