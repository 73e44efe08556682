// Helpers of the end-to-end SCF tests: keys of <job>.control, the
// iteration lines of the report, records of tape files and orbital files,
// and a fixture that runs a deck in a test directory of its own.
#pragma once

#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace zamtest {

// The value of a key line of <job>.control, without the blanks before it.
inline std::optional<std::string> control_value(const std::string& control, const std::string& key)
{
    for (const std::string& line : lines_of(control))
        if (line.starts_with(key + " ")) {
            const std::size_t first = line.find_first_not_of(' ', key.size());
            return first == std::string::npos ? std::string() : line.substr(first);
        }
    return std::nullopt;
}

inline double control_real(const std::string& control, const std::string& key)
{
    const auto value = control_value(control, key);
    EXPECT_TRUE(value.has_value()) << key << " missing in\n" << control;
    return value ? std::stod(*value) : 0.0;
}

// The iteration lines of the report, as the fixed format lays them out.
inline std::vector<std::string> iteration_lines(const std::string& out)
{
    // (I3,F16.9,F13.6,E10.3,F9.5,E10.3,2F8.2,1X,A1)
    static const std::regex line(R"([ 0-9]{3}[- 0-9]{5}[0-9]\.[0-9]{9}[- 0-9]{5}[0-9]\.[0-9]{6})"
                                 R"([- ]0\.[0-9]{3}E[-+][0-9]{2}[- 0-9]{2}[0-9]\.[0-9]{5})"
                                 R"([- ]0\.[0-9]{3}E[-+][0-9]{2}([ 0-9]{4}[0-9]\.[0-9]{2}){2} [DP])");
    std::vector<std::string> found;
    for (const std::string& l : lines_of(out))
        if (std::regex_match(l, line))
            found.push_back(l);
    return found;
}

// Unformatted sequential records: each framed by its byte length.
inline std::vector<std::vector<char>> records_of(const fs::path& path)
{
    const std::string bytes = slurp(path);
    std::vector<std::vector<char>> records;
    std::size_t at = 0;
    while (at + 4 <= bytes.size()) {
        std::uint32_t length = 0;
        std::memcpy(&length, bytes.data() + at, 4);
        if (at + 8 + length > bytes.size())
            break;
        records.emplace_back(bytes.begin() + long(at + 4), bytes.begin() + long(at + 4 + length));
        at += 8 + length;
    }
    return records;
}

struct TapeRecord {
    std::string name;
    std::vector<double> values;
};

// Records of a tape file: 8-character name, the count twice, the values.
inline std::vector<TapeRecord> tape_records(const fs::path& path)
{
    std::vector<TapeRecord> found;
    for (const std::vector<char>& r : records_of(path)) {
        if (r.size() < 16)
            continue;
        TapeRecord record;
        record.name.assign(r.begin(), r.begin() + 8);
        std::int32_t n = 0;
        std::memcpy(&n, r.data() + 8, 4);
        if (n < 0 || r.size() < 16 + 8 * std::size_t(n))
            continue;
        record.values.resize(std::size_t(n));
        std::memcpy(record.values.data(), r.data() + 16, 8 * std::size_t(n));
        found.push_back(record);
    }
    return found;
}

struct MosFile {
    std::int32_t nmo = 0;
    std::int32_t kind = 0;
    std::vector<double> coef;
    std::vector<double> values;
};

inline MosFile read_mos(const fs::path& path)
{
    const auto records = records_of(path);
    MosFile mos;
    if (records.size() < 2 || records[0].size() != 8)
        return mos;
    std::memcpy(&mos.nmo, records[0].data(), 4);
    std::memcpy(&mos.kind, records[0].data() + 4, 4);
    mos.coef.resize(records[1].size() / 8);
    std::memcpy(mos.coef.data(), records[1].data(), records[1].size());
    if (records.size() > 2) {
        mos.values.resize(records[2].size() / 8);
        std::memcpy(mos.values.data(), records[2].data(), records[2].size());
    }
    return mos;
}

class ScfRun : public testing::Test {
protected:
    void SetUp() override
    {
        dir = test_directory();
        scratch = dir / "scr";
        fs::create_directories(scratch);
    }

    Launch launch() const
    {
        Launch l;
        l.args = {"w.inp"};
        l.cwd = dir;
        l.env["ZAM_SCRDIR"] = scratch.string();
        l.env["ZAM_BASDIR"] = (scf_data.lexically_normal().string() + "/");
        return l;
    }

    RunResult run(const std::string& deck) const
    {
        spit(dir / "w.inp", deck);
        return run_zam(launch());
    }

    std::string out() const { return slurp(dir / "w.out"); }
    std::string control() const { return slurp(dir / "w.control"); }

    fs::path dir;
    fs::path scratch;
};

} // namespace zamtest
