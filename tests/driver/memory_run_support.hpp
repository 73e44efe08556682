// The fixture of the end-to-end runs against a short work array (the forc
// and mp2 cards): a deck on formaldehyde run with a given mem= in a
// directory of its own, and the mem= value a memory stop advises.
#pragma once

#include "driver/zam_process.hpp"

#include <optional>
#include <regex>
#include <string>

namespace zamtest {

// The atoms of tests/mp2/data/mp2_formaldehyde_psi4.py (angstrom).
inline const std::string formaldehyde_geometry = "geom=zam\n"
                                                 "C 0 0 -0.529\n"
                                                 "O 0 0 0.677\n"
                                                 "H 0 0.935 -1.116\n"
                                                 "H 0 -0.935 -1.116\n\n";

struct MemoryRun {
    fs::path dir;
    RunResult result;
    std::string report; // h.out, empty when there is none
};

// The deck `cards` after the formaldehyde geometry, as job h in base/name,
// with a mem= card in front unless `mem` is empty.
inline MemoryRun run_formaldehyde(const fs::path& base, const std::string& name, const std::string& mem,
                                  const std::string& cards)
{
    MemoryRun run;
    run.dir = base / name;
    fs::create_directories(run.dir);
    spit(run.dir / "h.inp", (mem.empty() ? std::string() : "mem=" + mem + "\n") + formaldehyde_geometry + cards);
    Launch launch;
    launch.args = {"h.inp"};
    launch.cwd = run.dir;
    run.result = run_zam(launch);
    run.report = fs::exists(run.dir / "h.out") ? slurp(run.dir / "h.out") : std::string{};
    return run;
}

// The value of "give mem=<words> " in a memory stop's message.
inline std::optional<std::string> advised_mem(const std::string& message)
{
    static const std::regex advice(R"(give mem=([0-9]+) )");
    std::smatch m;
    if (!std::regex_search(message, m, advice))
        return std::nullopt;
    return m[1].str();
}

} // namespace zamtest
