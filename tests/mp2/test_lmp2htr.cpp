// Records of the half-transformed integral file: what a function pair's
// values become (order, halves, truncation, the j >= i rule of mu = lam, the
// storage threshold), where full records go (end marker, next record, next
// unit), and the values that end the run.
#include "mp2/local/lmp2htr.hpp"

#include "core/errors.hpp"
#include "mp2/lmp2_unit_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Entry {
    int mu, lam, j, i, value;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e)
{
    return os << "(" << e.mu << "," << e.lam << "|" << e.i << "," << e.j << ")=" << e.value;
}

class Lmp2Records : public lmp2test::ModuleEnvironment {
protected:
    void open(std::int64_t length, int units)
    {
        for (int u = 0; u < units; ++u)
            zam::io::open_unit(17 + u, (dir / ("job.htr" + std::to_string(u))).string(), zam::io::Status::Replace,
                               zam::io::Form::Unformatted, zam::io::Access::Direct, 4 * length);
        opened = units;
    }

    void TearDown() override
    {
        for (int u = 0; u < opened; ++u)
            zam::io::close_unit(17 + u, true);
        lmp2test::ModuleEnvironment::TearDown();
    }

    static std::vector<std::int32_t> read(int unit, std::int64_t rec, std::int64_t length)
    {
        std::vector<std::int32_t> words(std::size_t(length), 0);
        EXPECT_TRUE(zam::io::read_direct(unit, rec, std::as_writable_bytes(std::span(words))));
        return words;
    }

    // The entries of a record up to its end marker.
    static std::vector<Entry> entries(const std::vector<std::int32_t>& words)
    {
        std::vector<Entry> out;
        for (std::size_t k = 0; k + 2 < words.size() && words[k] != -1; k += 3) {
            std::uint32_t a = 0, b = 0;
            std::memcpy(&a, &words[k], 4);
            std::memcpy(&b, &words[k + 1], 4);
            out.push_back({int(a & 0xffff), int(a >> 16), int(b & 0xffff), int(b >> 16), words[k + 2]});
        }
        return out;
    }

    int opened = 0;
};

// Orbitals 1 and 2, each the other's strong partner; touched in the order
// 2, 1. Partner lists (ntab 3): count + 1, then the partners.
const std::vector<std::int32_t> partners{3, 1, 2, 3, 1, 2};
const std::vector<std::int32_t> touched{2, 1};

TEST_F(Lmp2Records, ValuesOfOneFunctionPair)
{
    open(16, 1);
    zam::HtrRecords records{std::vector<std::int32_t>(16, 7), 0, 0, 17, 100};
    // Column 1: orbital 2 with partners 1, 2; column 2: orbital 1.
    const std::vector<double> acc{20.9, -20.9, 3.0, 2.0};
    double formed = 0.0;
    zam::remzero(acc, records, 2.0, 5, 5, 2, touched, partners, 2, formed);
    EXPECT_EQ(formed, 4.0);
    // mu = lam: (2,1) is left out; the value equal to the threshold too.
    zam::remzero(acc, records, 2.0, 6, 4, 2, touched, partners, 2, formed);
    EXPECT_EQ(formed, 8.0);
    EXPECT_EQ(records.fill, 15);
    zam::skriv(17, records.buffer, 16, 1, records.fill);
    EXPECT_EQ(records.fill, 0);
    const std::vector<std::int32_t> words = read(17, 1, 16);
    EXPECT_EQ(words[15], -1);
    EXPECT_EQ(entries(words), (std::vector<Entry>{{5, 5, 2, 2, -20}, {5, 5, 1, 1, 3}, {6, 4, 1, 2, 20},
                                                  {6, 4, 2, 2, -20}, {6, 4, 1, 1, 3}}));
}

TEST_F(Lmp2Records, FullRecordsAndUnits)
{
    // L = 4096: 1365 entries fill words 1 to 4095, the marker takes 4096, the
    // 1366th entry opens the next record.
    open(4096, 1);
    zam::HtrRecords big{std::vector<std::int32_t>(4096, 0), 0, 0, 17, 100};
    const std::vector<std::int32_t> one{2, 1};
    const std::vector<std::int32_t> single{1};
    const std::vector<double> value{5.0};
    double formed = 0.0;
    for (int k = 0; k < 1366; ++k)
        zam::remzero(value, big, 1.0, k / 100 + 1, k % 100 + 1, 1, single, one, 1, formed);
    EXPECT_EQ(big.written, 1);
    EXPECT_EQ(big.fill, 3);
    const std::vector<std::int32_t> first = read(17, 1, 4096);
    EXPECT_EQ(first[4095], -1);
    EXPECT_EQ(entries(first).size(), 1365u);
    EXPECT_EQ(entries(first).back(), (Entry{14, 65, 1, 1, 5}));

    // Three entries a record of 10 words and two records a unit: record
    // G = H goes to the next unit as its record 1.
    open(10, 2);
    zam::HtrRecords small{std::vector<std::int32_t>(10, 0), 0, 0, 17, 2};
    for (int k = 0; k < 10; ++k)
        zam::remzero(value, small, 1.0, k + 1, 1, 1, single, one, 1, formed);
    EXPECT_EQ(small.written, 3);
    zam::skriv(17 + int(small.written / small.per_unit), small.buffer, 10, small.written % small.per_unit + 1,
               small.fill);
    const std::vector<std::vector<int>> mus{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10}};
    const std::vector<std::pair<int, int>> places{{17, 1}, {17, 2}, {18, 1}, {18, 2}};
    for (std::size_t r = 0; r < places.size(); ++r) {
        const std::vector<Entry> got = entries(read(places[r].first, places[r].second, 10));
        ASSERT_EQ(got.size(), mus[r].size()) << r;
        for (std::size_t e = 0; e < got.size(); ++e)
            EXPECT_EQ(got[e].mu, mus[r][e]);
    }
}

using Lmp2RecordsDeathTest = Lmp2Records;

TEST_F(Lmp2RecordsDeathTest, ValuesThatEndTheRun)
{
    open(16, 1);
    zam::HtrRecords records{std::vector<std::int32_t>(16, 0), 0, 0, 17, 100};
    const std::vector<std::int32_t> one{2, 1};
    const std::vector<std::int32_t> single{1};
    double formed = 0.0;
    for (const double v : {2147483648.0, -3e9}) {
        const std::vector<double> value{v};
        EXPECT_EXIT(zam::remzero(value, records, 1.0, 1, 1, 1, single, one, 1, formed),
                    testing::ExitedWithCode(zam::fatal_exit_status), "remzero[^\n]*\n integral too large");
    }
    // Just below 2^31 is kept.
    const std::vector<double> largest{2147483647.9};
    zam::remzero(largest, records, 1.0, 1, 1, 1, single, one, 1, formed);
    EXPECT_EQ(records.buffer[2], 2147483647);
    std::int64_t fill = 16;
    EXPECT_EXIT(zam::skriv(17, records.buffer, 16, 1, fill), testing::ExitedWithCode(zam::fatal_exit_status),
                "skriv[^\n]*\n wrong wordcount");
}

} // namespace
