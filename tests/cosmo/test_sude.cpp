// The surface-derivative file: layout of one record, no file for none,
// and the open failure.
#include "cosmo/sude.hpp"

#include "common/test_scratch.hpp"
#include "common/test_text.hpp"
#include "core/format.hpp"
#include "core/params.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(CosmoSude, OneRecordAndNone)
{
    const std::filesystem::path file = zamtest::test_scratch_directory() / "job.cosmo_sude";
    // writsude takes no path argument; the file name reaches it through this parameter, which must
    // be set first.
    zam::setchval("c_sude", file.string());
    std::string message;
    // One record consists of four reals and four integers.
    const double reals[] = {0.25, -1.5, 3.0e-3, 2.0};
    const std::int32_t integers[] = {1, 2, 7, 40};
    ASSERT_EQ(zam::writsude(1, reals, integers, message), 0);
    EXPECT_EQ(zam::igetival("c_nip"), 1);
    const std::vector<std::string> lines = zamtest::split_lines(zamtest::slurp(file));
    // The lines hold the record count, the reals and the integers, in that order.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(zam::io::split_list(lines[0]), std::vector<std::string>{"1"});
    const std::vector<std::string> r = zam::io::split_list(lines[1]);
    ASSERT_EQ(r.size(), 4u);
    // Exact equality requires the reals to be written with enough digits to read back unchanged,
    // including 0.003, which has no exact binary form.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(zam::io::parse_real(r[i]), reals[i]);
    EXPECT_EQ(zam::io::split_list(lines[2]), (std::vector<std::string>{"1", "2", "7", "40"}));

    // No records: the count is published, the earlier file stays as it was.
    const std::string before = zamtest::slurp(file);
    ASSERT_EQ(zam::writsude(0, {}, {}, message), 0);
    EXPECT_EQ(zam::igetival("c_nip"), 0);
    EXPECT_EQ(zamtest::slurp(file), before);
}

TEST(CosmoSude, UnopenableFileFails)
{
    // A directory cannot be opened as an output file, which forces the failure. The arrays still
    // hold one full record, so the open is the step that fails.
    zam::setchval("c_sude", zamtest::test_scratch_directory().string());
    std::string message;
    const double reals[] = {0, 0, 0, 0};
    const std::int32_t integers[] = {1, 2, 0, 0};
    EXPECT_EQ(zam::writsude(1, reals, integers, message), -1);
    EXPECT_EQ(message.substr(0, 38), "COSMO: writsude  cannot open file sude");
    // The message is a fixed field of 100 characters, longer than the 38 compared above.
    EXPECT_EQ(message.size(), 100u);
}

} // namespace
