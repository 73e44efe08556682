// The whole closed-shell B3LYP SCF of benzene, 6-31G* with Cartesian d
// (102 functions), on the program's default grid (factor 1.25) to the
// default convergence: the program run as the chemist runs it, one thread,
// timed by the CPU seconds of the child process.
//
//   zam_bench_dft_scf [benchmark options]
//
// The peer is data/dft_benzene_psi4.py (psi4, B3LYP, scf_type direct, its
// 75 x 302 grid, one thread, the same convergence target), run separately
// on the same machine; the ratio of the two CPU times is what the benchmark
// is for. The report of the program gives the iterations, the grid points
// and the DFT share of the time.
#include <benchmark/benchmark.h>

#include "zam_deck_run.hpp"

namespace {

void BM_dft_benzene(benchmark::State& state)
{
    const std::filesystem::path deck = std::filesystem::path(ZAM_BENCH_DATA) / "dft_benzene.inp";
    for (auto _ : state) {
        const double seconds = zambench::run_deck(deck, "dft");
        if (seconds < 0.0) {
            state.SkipWithError("the zam run failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

} // namespace

BENCHMARK(BM_dft_benzene)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
