// The COSMO SCF of aspirin, 6-31G* (211 functions, 364 segments of the open
// cavity), against the same SCF in vacuum, and with the segment integrals
// recomputed twice a cycle (`onel`) instead of read from the c_onel file
// (364 records of 22366 reals, 65 MB): the program run as the chemist runs
// it, one thread, timed by the CPU seconds of the child process. The goal
// is a COSMO run at most 20% above the vacuum one.
//
//   zam_bench_cosmo [benchmark options]
//
// The peer is data/cosmo_aspirin_nwchem.py (NWChem's COSMO against its
// vacuum SCF, one process), run separately on the same machine; the ratio
// of each program's COSMO run to its vacuum run is what is compared.
#include <benchmark/benchmark.h>

#include "zam_deck_run.hpp"

namespace {

namespace fs = std::filesystem;
using zambench::run_deck;

void run(benchmark::State& state, const char* deck_name)
{
    const fs::path deck = fs::path(ZAM_BENCH_DATA) / deck_name;
    for (auto _ : state) {
        const double seconds = run_deck(deck, "cosmo");
        if (seconds < 0.0) {
            state.SkipWithError("the zam run failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_aspirin_vacuum(benchmark::State& state)
{
    run(state, "cosmo_aspirin_vacuum.inp");
}

void BM_aspirin_cosmo(benchmark::State& state)
{
    run(state, "cosmo_aspirin_631gs.inp");
}

void BM_aspirin_cosmo_direct(benchmark::State& state)
{
    run(state, "cosmo_aspirin_direct.inp");
}

} // namespace

BENCHMARK(BM_aspirin_vacuum)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_aspirin_cosmo)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_aspirin_cosmo_direct)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
