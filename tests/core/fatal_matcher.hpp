// Death-test matcher for the fatal-error report, shared by the core tests:
// the report's "** Error no. N in label **" line and its message line (with
// " parameters:" and the numbers when either is set), then the termination.
#pragma once

#include "core/errors.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include "common/test_text.hpp"

namespace zamtest {


inline std::string fatal_pattern(int errnum, const std::string& label, const std::string& message, std::int64_t n1,
                                 std::int64_t n2)
{
    std::string second = " " + message;
    if (n1 != 0 || n2 != 0)
        second += " parameters:" + std::to_string(n1) + " " + std::to_string(n2);
    return regex_quote("** Error no. " + std::to_string(errnum) + " in " + label + " **") + "(.|\n)*" +
           regex_quote(second + "\n") + "(.|\n)*ZAM Error Termination";
}

} // namespace zamtest

#define EXPECT_FATAL(statement, errnum, label, message, n1, n2)                                                      \
    EXPECT_EXIT(statement, testing::ExitedWithCode(zam::fatal_exit_status),                                           \
                zamtest::fatal_pattern(errnum, label, message, n1, n2))
