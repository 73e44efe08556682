// Shared fixture of the SCF tests: every test runs as a fresh job in a
// scratch directory of its own (the working directory while it runs), with
// the report on unit 21 (<job>.out), the log on unit 22, the work array, the
// named-parameter store, an empty matrix table and the record files set up.
#pragma once

#include "core/errors.hpp"
#include "core/matrices.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/tapes.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>
#include "common/test_text.hpp"

namespace scftest {

namespace fs = std::filesystem;

inline constexpr int out_unit = 21;
inline constexpr int log_unit = 22;

using zamtest::regex_quote;
using zamtest::slurp;
using zamtest::split_lines;

// The report a fatal error writes on standard error, from the label line to
// the termination line.
inline std::string fatal_pattern(const std::string& label, const std::string& message)
{
    return regex_quote(" in " + label + " **") + "(.|\n)*" + regex_quote(" " + message) + "(.|\n)*ZAM Error Termination";
}

class ScfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("ZAM_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = std::string(info->test_suite_name()) + "." + info->name();
        std::replace(leaf.begin(), leaf.end(), '/', '_');
        dir_ = fs::path(root ? root : "/tmp") / "scf" / leaf;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);

        zam::initvals();
        zam::allocmem(400000);
        zam::matreset();
        zam::setival("iout", out_unit);
        zam::setival("icond", log_unit);
        zam::setchval("scrf", (dir_ / "job").string());
        zam::setjobnam("job");
        for (int unit = 11; unit <= 19; ++unit)
            zam::io::close_unit(unit);
        zam::io::open_unit(out_unit, (dir_ / "job.out").string(), zam::io::Status::Replace);
        zam::io::open_unit(log_unit, (dir_ / "job.log").string(), zam::io::Status::Replace);
        zam::set_error_unit(0);
        zam::tapeinit();
    }

    void TearDown() override
    {
        for (int unit = 11; unit <= 19; ++unit)
            zam::io::close_unit(unit);
        zam::io::close_unit(out_unit);
        zam::io::close_unit(log_unit);
        zam::set_error_unit(0);
        fs::current_path(old_cwd_);
        if (!HasFailure())
            fs::remove_all(dir_);
    }

    // Everything written on the report so far.
    std::string report() const
    {
        zam::io::flush_unit(out_unit);
        return slurp(dir_ / "job.out");
    }
    std::vector<std::string> report_lines() const { return split_lines(report()); }
    std::string log() const
    {
        zam::io::flush_unit(log_unit);
        return slurp(dir_ / "job.log");
    }

    // Forgets what the report holds so far.
    void clear_report() const
    {
        zam::io::open_unit(out_unit, (dir_ / "job.out").string(), zam::io::Status::Replace);
    }

    fs::path dir_;
    fs::path old_cwd_;
};

// The statement must end the run through fatalerr with this label and
// message; the report goes to standard error in the child.
#define EXPECT_SCF_FATAL(statement, label, message)                                                                  \
    EXPECT_EXIT(                                                                                                     \
        {                                                                                                            \
            zam::set_error_unit(0);                                                                                  \
            statement;                                                                                               \
        },                                                                                                           \
        ::testing::ExitedWithCode(zam::fatal_exit_status), scftest::fatal_pattern(label, message))

// Named-matrix helpers.
inline void define(std::string_view name, const char* shape, std::int64_t rows, std::int64_t columns,
                   const std::vector<double>& values)
{
    zam::matdef(name, shape, rows, columns);
    zam::matfrom(name, values, std::int64_t(values.size()));
}

inline std::vector<double> stored(std::string_view name)
{
    const zam::MatInfo info = zam::matinfo(name);
    std::vector<double> values(std::size_t(info.count));
    zam::matto(name, values, info.count);
    return values;
}

// A dense n x n matrix, element (i, j) 1-based, column by column.
struct Dense {
    std::int64_t n;
    std::vector<double> x;
    explicit Dense(std::int64_t order) : n(order), x(std::size_t(order * order), 0.0) {}
    double& operator()(std::int64_t i, std::int64_t j) { return x[std::size_t((j - 1) * n + i - 1)]; }
    double operator()(std::int64_t i, std::int64_t j) const { return x[std::size_t((j - 1) * n + i - 1)]; }
};

} // namespace scftest
