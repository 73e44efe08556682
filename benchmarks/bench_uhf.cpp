// The whole open-shell SCF of the phenyl radical, 6-31G* with Cartesian d
// (100 functions), 20 iterations from the default guess: the program run as
// the chemist runs it, one thread, timed by the CPU seconds of the child
// process (the machine may be shared; elapsed time would count the others).
//
//   zam_bench_uhf [benchmark options]
//
// The peer is data/uhf_phenyl_psi4.py (psi4, UHF, scf_type direct, one
// thread, the same 20 iterations), run separately on the same machine; the
// ratio of the two CPU times is what the benchmark is for.
#include <benchmark/benchmark.h>

#include "zam_deck_run.hpp"

namespace {

namespace fs = std::filesystem;
using zambench::run_deck;

void BM_uhf_phenyl(benchmark::State& state)
{
    const fs::path deck = fs::path(ZAM_BENCH_DATA) / "uhf_phenyl.inp";
    for (auto _ : state) {
        const double seconds = run_deck(deck, "uhf");
        if (seconds < 0.0) {
            state.SkipWithError("the zam run failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

} // namespace

BENCHMARK(BM_uhf_phenyl)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
