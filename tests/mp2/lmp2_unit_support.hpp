// A process set up as the local MP2 module finds it inside a run: the report
// and log units, the deck unit, the named parameters it looks up, a work
// array and record files in the test's scratch directory.
#pragma once

#include "common/test_scratch.hpp"
#include "common/test_text.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/tapes.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace lmp2test {

namespace fs = std::filesystem;

constexpr int out_unit = 6;
constexpr int log_unit = 8;
constexpr int deck_unit = 5;

class ModuleEnvironment : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = zamtest::test_scratch_directory();
        zam::initvals();
        zam::setival("iout", out_unit);
        zam::setival("icond", log_unit);
        zam::setival("inp", deck_unit);
        zam::setival("na", 3);
        zam::setival("ncf", 19);
        zam::setchval("scrf", (dir / "job").string());
        for (int unit : {out_unit, log_unit, deck_unit})
            zam::io::close_unit(unit);
        for (int unit = 11; unit <= 19; ++unit)
            zam::io::close_unit(unit);
        zam::io::open_unit(out_unit, (dir / "job.out").string(), zam::io::Status::Replace);
        zam::io::open_unit(log_unit, (dir / "job.log").string(), zam::io::Status::Replace);
        if (zam::work_pool().length == 0)
            zam::allocmem(100000);
        zam::tapeinit();
    }

    void TearDown() override
    {
        for (int unit = 11; unit <= 19; ++unit)
            zam::io::close_unit(unit);
        for (int unit : {out_unit, log_unit, deck_unit})
            zam::io::close_unit(unit);
    }

    // Puts the deck on the deck unit, standing at its first line.
    void deck(const std::string& text)
    {
        zam::io::close_unit(deck_unit);
        std::ofstream(dir / "job.inp") << text;
        zam::io::open_unit(deck_unit, (dir / "job.inp").string(), zam::io::Status::Old);
    }

    std::string report() const
    {
        zam::io::flush_unit(out_unit);
        return zamtest::slurp(dir / "job.out");
    }

    fs::path dir;
};

} // namespace lmp2test
