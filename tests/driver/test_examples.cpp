// The example decks of examples/ run to their end, and the two energies the
// README quotes are the ones they give. The STO-3G water is the geometry of
// the SCF reference fixture (psi4, tests/scf/data/scf_psi4_energies.txt);
// the 6-31G* quote of the other deck is checked as the README prints it
// (the 6-31G* SCF itself is compared with psi4 in test_scf_run).
#include "scf_reference.hpp"
#include "zam_process.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

namespace {

using namespace zamtest;

const fs::path examples = fs::path(ZAM_TEST_DATA) / ".." / ".." / ".." / "examples";

struct ExampleRun {
    RunResult result;
    std::string out;
};

ExampleRun run_example(const std::string& name)
{
    const fs::path dir = test_directory();
    fs::copy_file(examples / name, dir / name);
    Launch l;
    l.args = {name};
    l.cwd = dir;
    ExampleRun run;
    run.result = run_zam(l);
    run.out = slurp(dir / (name.substr(0, name.size() - 4) + ".out"));
    return run;
}

double total_energy(const std::string& out)
{
    std::smatch m;
    static const std::regex line(R"( Total Energy = +(-[0-9]+\.[0-9]+) Eh)");
    return std::regex_search(out, m, line) ? std::stod(m[1]) : 0.0;
}

TEST(Examples, EveryDeckRunsToItsEnd)
{
    for (const auto& entry : fs::directory_iterator(examples)) {
        if (entry.path().extension() != ".inp")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        const ExampleRun run = run_example(entry.path().filename().string());
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_NE(run.out.find(" JOB FINISHED"), std::string::npos) << run.out;
        // The terminal shows the job and how it ended, and nothing else.
        const std::string job = entry.path().stem().string();
        EXPECT_TRUE(run.result.out.starts_with(job + " ") && run.result.out.ends_with(" JOB FINISHED\n") &&
                    lines_of(run.result.out).size() == 1)
            << run.result.out;
        EXPECT_EQ(run.result.err, "");
    }
}

// The energy on the terminal line, as the README shows it.
double terminal_energy(const std::string& out)
{
    std::smatch m;
    static const std::regex line(R"(\S+  RHF energy (-[0-9]+\.[0-9]{9}) Eh JOB FINISHED\n)");
    return std::regex_match(out, m, line) ? std::stod(m[1]) : 0.0;
}

TEST(Examples, EnergiesQuotedByTheReadme)
{
    const ExampleRun sto3g = run_example("water_scf.inp");
    EXPECT_NEAR(total_energy(sto3g.out), reference("water_sto3g"), 1.0e-8);
    EXPECT_NEAR(terminal_energy(sto3g.result.out), reference("water_sto3g"), 1.0e-8) << sto3g.result.out;
    const ExampleRun guess = run_example("water_guess.inp");
    EXPECT_NEAR(total_energy(guess.out), -76.010496172, 1.0e-9);
    EXPECT_NEAR(terminal_energy(guess.result.out), -76.010496172, 1.0e-9) << guess.result.out;
}

} // namespace
