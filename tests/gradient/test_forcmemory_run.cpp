// Forces against a work array shorter than the integral blocks of the forc
// card take (a limit of the card's own, raised from the basis): the run
// stops before the SCF, not after it, and names a mem= value that runs the
// same deck to its end on the first retry.
#include "driver/memory_run_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace zamtest;

const std::string cards = "basi=cc-pvdz\n"
                          "scf\n"
                          "forc\n";

TEST(ForcMemory, AdvisedWorkArrayRunsOnTheFirstRetry)
{
    const fs::path base = test_directory();
    // Short of the SCF's blocks as well, and short of the forc card's only.
    for (const char* mem : {"150000", "700000"}) {
        SCOPED_TRACE(mem);
        const MemoryRun first = run_formaldehyde(base, std::string("at") + mem, mem, cards);
        ASSERT_NE(first.result.status, 0) << first.report;
        // The scf card's count of the cards of its basis stops first.
        EXPECT_NE(first.result.err.find("work array too short for the forc card"), std::string::npos)
            << first.result.err;
        EXPECT_EQ(first.report.find("SCF RESULTS"), std::string::npos) << "the stop came after the SCF";
        const std::optional<std::string> advised = advised_mem(first.result.err);
        ASSERT_TRUE(advised) << first.result.err;
        const MemoryRun retry = run_formaldehyde(base, std::string("retry") + mem, *advised, cards);
        EXPECT_EQ(retry.result.status, 0) << "mem=" << *advised << "\n" << retry.result.err;
        EXPECT_NE(retry.report.find("SCF RESULTS"), std::string::npos);
    }
}

} // namespace
