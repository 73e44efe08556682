// The SCF from its default start for the molecules whose default start is
// the superposition of atomic densities, run as the chemist runs it, one
// thread, timed by the CPU seconds of the child process (the run fails, and
// the benchmark reports an error, when the SCF does not converge):
//   BM_start/zncl2_def2tzvpp    ZnCl2 def2-TZVPP (psi4 -2696.9520368621, as
//                               tests/scf/data/default_start_psi4_energies.txt)
//   BM_start/hi_def2qzvp        HI def2-QZVP from the atomic densities
//   BM_start/hi_def2qzvp_core   the same from the core Hamiltonian, the start
//                               iodine had before (15 Fock builds against 11)
#include "zam_deck_run.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

namespace fs = std::filesystem;

void BM_start(benchmark::State& state, const std::string& deck)
{
    for (auto _ : state) {
        const double seconds = zambench::run_deck(fs::path(ZAM_BENCH_DATA) / ("start_" + deck + ".inp"), "start");
        if (seconds < 0.0) {
            state.SkipWithError("the zam run failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

} // namespace

BENCHMARK_CAPTURE(BM_start, zncl2_def2tzvpp, std::string("zncl2_def2tzvpp"))
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_start, hi_def2qzvp, std::string("hi_def2qzvp"))
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_start, hi_def2qzvp_core, std::string("hi_def2qzvp_core"))
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
