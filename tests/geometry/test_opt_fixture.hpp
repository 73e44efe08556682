// Shared set-up of the optimizer tests: the named parameters the step
// routines read (`iout`, `icond`), the report and the log on scratch files of
// the test's own directory, and helpers to read them back.
#pragma once

#include "common/test_scratch.hpp"
#include "common/test_text.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace opttest {

namespace fs = std::filesystem;

inline constexpr int out_unit = 21;
inline constexpr int log_unit = 22;

class OptTest : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = zamtest::test_scratch_directory();
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        zam::param_tables() = zam::ParamTables{};
        zam::initvals();
        zam::setival("iout", out_unit);
        zam::setival("icond", log_unit);
        zam::setjobnam("job");
        zam::set_error_unit(0);
        open_units();
    }

    void TearDown() override
    {
        zam::io::close_unit(out_unit);
        zam::io::close_unit(log_unit);
        fs::current_path(old_cwd_);
        if (!HasFailure())
            fs::remove_all(dir_);
    }

    void open_units()
    {
        zam::io::open_unit(out_unit, (dir_ / "job.out").string(), zam::io::Status::Replace);
        zam::io::open_unit(log_unit, (dir_ / "job.log").string(), zam::io::Status::Replace);
    }

    // The report written since the last call (the units start afresh).
    std::string take_output()
    {
        zam::io::close_unit(out_unit);
        zam::io::close_unit(log_unit);
        std::string text = zamtest::slurp(dir_ / "job.out");
        log_ = zamtest::slurp(dir_ / "job.log");
        open_units();
        return text;
    }
    const std::string& last_log() const { return log_; }

    static int count(const std::string& text, const std::string& piece)
    {
        int found = 0;
        for (std::size_t pos = text.find(piece); pos != std::string::npos; pos = text.find(piece, pos + 1))
            ++found;
        return found;
    }

    fs::path dir_;
    fs::path old_cwd_;
    std::string log_;
};

// A death test whose report goes to standard error, where EXPECT_EXIT looks.
#define EXPECT_OPT_EXIT(statement, code, pattern)                                                                     \
    EXPECT_EXIT(                                                                                                       \
        {                                                                                                              \
            zam::setival("iout", 0);                                                                                   \
            statement;                                                                                                 \
        },                                                                                                             \
        testing::ExitedWithCode(code), pattern)

} // namespace opttest
