// The size plan of the bin sort: entries per bin from the free words (all
// bins in memory) or from the records of the integral file (about twice the
// entries per orbital), and the estimate of the stored entries in 64 bits.
#include "mp2/local/lmp2bins.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Lmp2BinPlan, EntriesPerBin)
{
    struct Case {
        std::int64_t free_words, nbins, records, nval;
        std::int64_t estimated, e1, e2;
    };
    for (const Case& c : {
             // Ample memory: the file decides; 2 records hold (2 4096 + 2) / 3 entries.
             Case{3000000, 5, 2, 4, 2731, 600000, 1365},
             // Little memory: fewer than 100 entries per bin.
             Case{990, 10, 2, 4, 2731, 99, 1365},
             // A large file: 600,000 records pass 2^31 words.
             Case{4000000000, 100, 600000, 100, 819200000, 40000000, 16384000},
         }) {
        const zam::BinPlan p = zam::lmp2_bin_plan(c.free_words, c.nbins, c.records, c.nval);
        EXPECT_EQ(p.estimated, c.estimated);
        EXPECT_EQ(p.e1, c.e1);
        EXPECT_EQ(p.e2, c.e2);
        EXPECT_EQ(p.entries, std::min(c.e1, c.e2));
    }
}

} // namespace
