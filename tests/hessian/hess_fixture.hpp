// What the Hessian tests share: the work array and named parameters
// of a test, a report file on its own unit, the job name and the scratch
// stem in the test's scratch directory.
#pragma once

#include "common/test_scratch.hpp"
#include "common/test_text.hpp"

#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace hesstest {

class HessTest : public testing::Test {
protected:
    static constexpr int out_unit = 21;

    static void SetUpTestSuite()
    {
        zam::initvals();
        if (zam::work_pool().length == 0)
            zam::allocmem(400'000);
    }

    void SetUp() override
    {
        zam::mmark();
        dir = zamtest::test_scratch_directory();
        zam::setjobnam((dir / "job").string());
        zam::setchval("scrf", (dir / "zam_scr_job").string());
        zam::io::open_unit(out_unit, (dir / "job.out").string(), zam::io::Status::Replace);
        zam::setival("iout", out_unit);
    }

    void TearDown() override
    {
        for (int unit = 60; unit <= 79; ++unit)
            zam::io::close_unit(unit);
        zam::io::close_unit(out_unit);
        zam::retmark();
    }

    std::vector<std::string> report() const
    {
        zam::io::flush_unit(out_unit);
        return zamtest::split_lines(zamtest::slurp(dir / "job.out"));
    }
    void clear_report() const
    {
        zam::io::open_unit(out_unit, (dir / "job.out").string(), zam::io::Status::Replace);
    }
    bool has_line(const std::string& text) const
    {
        const std::vector<std::string> lines = report();
        return std::ranges::find(lines, text) != lines.end();
    }

    std::filesystem::path dir;
};

} // namespace hesstest
