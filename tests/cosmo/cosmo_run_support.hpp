// Helpers of the COSMO runs of the zam program: a deck run in a directory
// of its own (scratch files in its scr/), the numbers of report lines, the
// control file's energy and the records of the data file c_data.
#pragma once

#include "common/test_scratch.hpp"
#include "common/test_text.hpp"
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace cosmotest {

namespace fs = std::filesystem;

inline const std::string water = "O  0.000  0.000  0.1173\nH  0.000  0.7572 -0.4692\nH  0.000 -0.7572 -0.4692\n";
inline const std::string formaldehyde =
    "C 0.0 0.0 -0.5296\nO 0.0 0.0 0.6724\nH 0.0 0.9357 -1.1101\nH 0.0 -0.9357 -1.1101\n";

struct DeckRun {
    int status = -1;
    std::string out;
    std::string err;
    fs::path dir;
    fs::path scr;
    std::vector<std::string> lines() const { return zamtest::split_lines(out); }
};

// Runs w.inp in <test scratch>/<name>, its scratch directory <...>/scr;
// keep leaves the job files of an earlier run there.
inline DeckRun run_deck(const std::string& deck, const std::string& name = "run", bool keep = false)
{
    const fs::path dir = zamtest::test_scratch_directory() / name;
    if (!keep)
        fs::remove_all(dir);
    fs::create_directories(dir / "scr");
    std::ofstream(dir / "w.inp") << deck;
    zamtest::Launch l;
    l.args = {"w.inp"};
    l.cwd = dir;
    l.env["ZAM_SCRDIR"] = (dir / "scr").string();
    const zamtest::RunResult r = zamtest::run_zam(l);
    DeckRun run;
    run.status = r.status;
    run.dir = dir;
    run.scr = dir / "scr";
    run.out = fs::exists(dir / "w.out") ? zamtest::slurp(dir / "w.out") : "";
    run.err = r.err;
    return run;
}

// The numbers after `label` on every report line that begins with it.
inline std::vector<double> values_after(const DeckRun& run, const std::string& label)
{
    std::vector<double> found;
    for (const std::string& line : run.lines())
        if (line.starts_with(label))
            found.push_back(std::stod(line.substr(label.size())));
    return found;
}

inline double control_energy(const DeckRun& run)
{
    for (const std::string& line : zamtest::split_lines(zamtest::slurp(run.dir / "w.control")))
        if (line.starts_with("$energy")) {
            std::string v = line.substr(7);
            for (char& c : v)
                if (c == 'D')
                    c = 'E';
            return std::stod(v);
        }
    ADD_FAILURE() << "no $energy";
    return 0.0;
}

struct DataFile {
    std::vector<double> xyz, cosurf, areas, q;
    std::vector<std::int32_t> charges, iatsp;
};

inline DataFile read_data(const fs::path& path)
{
    const std::string bytes = zamtest::slurp(path);
    std::vector<std::string> records;
    std::size_t at = 0;
    while (at + 4 <= bytes.size()) {
        std::uint32_t length = 0;
        std::memcpy(&length, bytes.data() + at, 4);
        records.push_back(bytes.substr(at + 4, length));
        at += 8 + length;
    }
    DataFile d;
    if (records.size() != 6) {
        ADD_FAILURE() << path << " holds " << records.size() << " records";
        return d;
    }
    auto reals = [&](int r) {
        std::vector<double> v(records[std::size_t(r)].size() / 8);
        std::memcpy(v.data(), records[std::size_t(r)].data(), 8 * v.size());
        return v;
    };
    auto ints = [&](int r) {
        std::vector<std::int32_t> v(records[std::size_t(r)].size() / 4);
        std::memcpy(v.data(), records[std::size_t(r)].data(), 4 * v.size());
        return v;
    };
    d.xyz = reals(0);
    d.charges = ints(1);
    d.cosurf = reals(2);
    d.areas = reals(3);
    d.iatsp = ints(4);
    d.q = reals(5);
    return d;
}

} // namespace cosmotest
