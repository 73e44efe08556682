// The nmr card (GIAO shieldings, Hartree-Fock) after a converged SCF,
// benzene 6-31G* (Cartesian d, 102 functions), one thread: the program run
// as the chemist runs it, timed by the CPU seconds of the child process.
// The card costs the difference between the deck with the nmr card after
// the scf card and the same deck without it.
//
//   zam_bench_nmr [benchmark options]
//
// The peer is data/nmr_nwchem.py (NWChem's shielding property after its
// SCF, direct integrals, one process, minus that SCF), run separately on
// the same machine; the ratio of the two CPU times is what the benchmark is
// for. The report's timing lines give the profile (GIAO 2e integrals, the
// CPHF solver, the shielding integrals).
#include <benchmark/benchmark.h>

#include "zam_deck_run.hpp"

#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

double deck_seconds(const std::string& text, const std::string& tag, std::string* report = nullptr)
{
    const zambench::RunDirectory dir(tag);
    std::ofstream(dir.path() / "w.inp") << text;
    const double t = zambench::child_cpu_seconds({ZAM_PROGRAM, "w.inp"}, dir.path());
    if (report != nullptr) {
        std::ifstream in(dir.path() / "w.out");
        *report = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return t;
}

// Minutes of the report's "Master CPU time for <step> = " line, in seconds.
double step_seconds(const std::string& report, const std::string& step)
{
    const std::string key = "Master CPU time for " + step;
    const std::size_t at = report.rfind(key);
    if (at == std::string::npos)
        return -1.0;
    const std::size_t eq = report.find('=', at);
    return 60.0 * std::stod(report.substr(eq + 1, 9));
}

void BM_nmr(benchmark::State& state)
{
    std::ifstream in(fs::path(ZAM_BENCH_DATA) / "nmr_benzene_631gs.inp");
    const std::string with((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string without = with;
    without.replace(without.find("\nnmr\n"), 5, "\n");
    for (auto _ : state) {
        std::string report;
        const double t0 = deck_seconds(without, "nmr0");
        const double t1 = deck_seconds(with, "nmr1", &report);
        if (t0 < 0.0 || t1 < 0.0) {
            state.SkipWithError("the zam run failed");
            return;
        }
        state.SetIterationTime(t1 - t0);
        state.counters["giao_2e_s"] = step_seconds(report, "GIAO 2e integrals");
        state.counters["cphf_s"] = step_seconds(report, "  CPHF  solver");
        state.counters["h01_s"] = step_seconds(report, "GIAO 1e integrals");
    }
    state.SetLabel("benzene 6-31G*");
}

} // namespace

BENCHMARK(BM_nmr)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
