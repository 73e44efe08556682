// The canonical MP2 passes against a work array near the edge. The integral
// walk over the pair lists of a shell pair with f functions takes more than a
// million words, whatever function batch it fills; planned on a fixed
// reserve, the batch took the rest and the walk overflowed by an amount that
// grew with the array given, so each advised mem= value asked for the next.
// Here a stop names a value that runs the same deck to its end on the first
// retry, and an array the old plan overflowed runs in more passes.
#include "driver/memory_run_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

namespace {

using namespace zamtest;

double mp2_energy(const std::string& report)
{
    static const std::regex line(R"(Total MP2 energy\s+=\s+(-?[0-9]+\.[0-9]+))");
    std::smatch m;
    return std::regex_search(report, m, line) ? std::stod(m[1].str()) : 0.0;
}

TEST(Mp2Memory, AdvisedWorkArrayRunsOnTheFirstRetry)
{
    const fs::path base = test_directory();
    // 1000000 words cannot hold the walk of the largest shell pair above the
    // smallest batch (from 1100000 on the walk's blocks go in pieces that
    // fit); 1180000 hold one pass of every pair, which the fixed reserve
    // overflowed (it wanted 1193941).
    struct Case {
        const char* mem;
        bool runs;
    };
    const std::string cards = "basi=cc-pvtz\nscf loca=pipe\nmp2\n";
    // Every run that ends gives the same MP2 energy.
    double energy = 0.0;
    const auto same_energy = [&](const MemoryRun& run) {
        const double e = mp2_energy(run.report);
        ASSERT_NE(e, 0.0);
        if (energy != 0.0) {
            EXPECT_NEAR(e, energy, 1e-8);
        }
        energy = e;
    };
    for (const Case& c : {Case{"1000000", false}, Case{"1180000", true}}) {
        SCOPED_TRACE(c.mem);
        const MemoryRun first = run_formaldehyde(base, std::string("at") + c.mem, c.mem, cards);
        if (c.runs) {
            ASSERT_EQ(first.result.status, 0) << first.result.err;
            same_energy(first);
            continue;
        }
        ASSERT_NE(first.result.status, 0);
        const std::optional<std::string> advised = advised_mem(first.result.err);
        ASSERT_TRUE(advised) << first.result.err;
        const MemoryRun retry = run_formaldehyde(base, std::string("retry") + c.mem, *advised, cards);
        ASSERT_EQ(retry.result.status, 0) << "mem=" << *advised << "\n" << retry.result.err;
        same_energy(retry);
    }
}

// The job's $energy (ten decimals), 0 when there is none.
double control_energy(const fs::path& dir)
{
    static const std::regex line(R"(\$energy\s+(-?[0-9]+\.[0-9]+))");
    const std::string text = fs::exists(dir / "h.control") ? slurp(dir / "h.control") : std::string{};
    std::smatch m;
    return std::regex_search(text, m, line) ? std::stod(m[1].str()) : 0.0;
}

// Where the work array is tight each shell pair is measured by the one walk
// that computes it: the pair's whole batch lies at the far end of the room
// and is taken when the walk kept below it. At the default array every pair
// of formaldehyde cc-pVTZ goes so; at 1500000 words the walk of one pair
// with f functions reaches into its batch, which is then redone in the
// passes the measured walk plans. psi4's energy either way
// (data/mp2_formaldehyde_psi4.py: -114.3071575840, frozen core).
TEST(Mp2Memory, PairsMeasuredByTheWalkThatComputesThem)
{
    const fs::path base = test_directory();
    for (const char* mem : {"", "1500000"}) {
        SCOPED_TRACE(mem);
        const MemoryRun run = run_formaldehyde(base, std::string("tight") + (mem[0] != 0 ? mem : "default"), mem,
                                               "basi=cc-pvtz\nscf thre=9 loca=pipe\nmp2\n");
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_NEAR(control_energy(run.dir), -114.3071575840, 1e-8);
    }
}

} // namespace
