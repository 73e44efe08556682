// The closed-shell SCF at a tight threshold, run as the chemist runs it, one
// thread, timed by the CPU seconds of the child process:
//   BM_scf/naphthalene_thre7   naphthalene 6-31G* (166 functions), scf thre=7
//   BM_scf/naphthalene_thre8   the same at thre=8 (goal: at most 1.3x thre=7)
//   BM_scf/icosane_thre8       n-icosane 6-31G* (384 functions) at thre=8
// and, where psi4 is on the PATH, the peer on the same machine in the same
// run: psi4 RHF, scf_type direct, e/d convergence 1e-8 (data/*_psi4.in):
//   BM_psi4/naphthalene        (goal: naphthalene_thre8 at most 0.7x this)
//   BM_psi4/icosane
#include "zam_deck_run.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

namespace fs = std::filesystem;

void report(benchmark::State& state, double seconds, const char* what)
{
    if (seconds < 0.0) {
        state.SkipWithError(what);
        return;
    }
    state.SetIterationTime(seconds);
}

void BM_scf(benchmark::State& state, const std::string& deck)
{
    for (auto _ : state)
        report(state, zambench::run_deck(fs::path(ZAM_BENCH_DATA) / (deck + ".inp"), "tight"),
               "the zam run failed");
}

void BM_psi4(benchmark::State& state, const std::string& molecule)
{
    for (auto _ : state) {
        const zambench::RunDirectory dir("tight_psi4");
        const std::string input = molecule + "_psi4.in";
        fs::copy_file(fs::path(ZAM_BENCH_DATA) / input, dir.path() / input);
        report(state, zambench::child_cpu_seconds({"psi4", "-n", "1", input, "peer.out"}, dir.path()),
               "psi4 is not installed or its run failed");
    }
}

} // namespace

BENCHMARK_CAPTURE(BM_scf, naphthalene_thre7, std::string("naphthalene_thre7"))
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_scf, naphthalene_thre8, std::string("naphthalene_thre8"))
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_psi4, naphthalene, std::string("naphthalene"))
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_scf, icosane_thre8, std::string("icosane_thre8"))
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_psi4, icosane, std::string("icosane"))
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
