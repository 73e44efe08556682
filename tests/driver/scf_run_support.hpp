// Helpers of the end-to-end SCF tests: keys of <job>.control, the
// iteration lines of the report, records of tape files and orbital files,
// and a fixture that runs a deck in a test directory of its own.
#pragma once

#include "zam_process.hpp"

#include "core/errors.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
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

// Runs the deck and kills the job once its report shows the third iteration
// line, so that two orbital files have been written by the iterations.
// False when the job ended (or reached its results) before that.
inline bool interrupt_during_iterations(const Launch& l, const fs::path& dir, const std::string& deck)
{
    spit(dir / "w.inp", deck);
    // Killed, the run leaves its deck copies behind: in the test's scratch.
    std::vector<std::string> environment = zam_environment(l);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = zam_program().string();
    std::string input = "w.inp";
    std::vector<char*> argv{program.data(), input.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t child = 0;
    const int started = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(started, 0);
    if (started != 0)
        return false;

    bool finished = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (iteration_lines(slurp(dir / "w.out")).size() >= 3)
            break;
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            finished = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!finished) {
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
    }
    return !finished && slurp(dir / "w.out").find("SCF RESULTS") == std::string::npos;
}

// The overlap record "s matrix" that one SCF iteration of the geometry and
// basis lines leaves on tape 1 (a killed run's record files may lack what it
// had not flushed), run in a subdirectory of dir.
inline std::vector<double> overlap_of(Launch l, const fs::path& dir, const std::string& geometry_and_basis)
{
    const fs::path again = dir / "again";
    fs::create_directories(again / "scr");
    spit(again / "w.inp", geometry_and_basis + "gues=core\nscf iter=1\nstop\n");
    l.cwd = again;
    l.env["ZAM_SCRDIR"] = (again / "scr").string();
    EXPECT_EQ(run_zam(l).status, zam::unconverged_exit_status);
    for (const TapeRecord& t : tape_records(again / "scr" / "zam_scr_w.11"))
        if (t.name == "s matrix")
            return t.values;
    return {};
}

// The largest deviation of C^T S C from the unit matrix over the columns of
// an orbital file, S packed (lower triangle row by row = upper column by column).
inline double orthonormality_error(const MosFile& mos, const std::vector<double>& s, std::int64_t ncf)
{
    const auto overlap = [&](std::int64_t i, std::int64_t j) {
        const std::int64_t hi = std::max(i, j);
        const std::int64_t lo = std::min(i, j);
        return s[std::size_t(hi * (hi + 1) / 2 + lo)];
    };
    double worst = 0.0;
    for (std::int64_t a = 0; a < mos.nmo; ++a)
        for (std::int64_t b = 0; b <= a; ++b) {
            double sum = 0.0;
            for (std::int64_t i = 0; i < ncf; ++i)
                for (std::int64_t j = 0; j < ncf; ++j)
                    sum += mos.coef[std::size_t(a * ncf + i)] * overlap(i, j) * mos.coef[std::size_t(b * ncf + j)];
            worst = std::max(worst, std::abs(sum - (a == b ? 1.0 : 0.0)));
        }
    return worst;
}

} // namespace zamtest
