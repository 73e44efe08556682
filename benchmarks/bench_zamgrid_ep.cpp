// zamgrid's electrostatic potential of benzene 6-31G* (zamgrid_benzene.inp,
// zam's SCF) on the 27,000 points of its default box, as the chemist runs
// it (-numt N -force 1 -ep -end), and the CHELP fit (-numt N -chelp -end),
// wall seconds of the child process, best of three:
//   BM_zamgrid_ep/numt1, /numt4, BM_zamgrid_chelp/numt1, /numt4
// and, where psi4 runs, the peer on the same machine in the same run: psi4
// oeprop GRID_ESP on the same 27,000 points, one thread, GRID_ESP alone
// timed (data/zamgrid_benzene_esp_psi4.py). Compare the counters
// us_per_point (goal: zamgrid numt1 at most 1/5 of psi4's).
#include "zam_deck_run.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// zam's SCF of the deck, once for every zamgrid run.
struct Job {
    zambench::RunDirectory dir{"zamgrid_ep_benzene"};
    bool ok = false;
    Job()
    {
        fs::copy_file(fs::path(ZAM_BENCH_DATA) / "zamgrid_benzene.inp", dir.path() / "w.inp");
        ok = zambench::child_cpu_seconds({ZAM_PROGRAM, "w.inp"}, dir.path()) >= 0.0;
    }
};

Job& job()
{
    static Job j;
    return j;
}

void run_zamgrid(benchmark::State& state, const char* command)
{
    Job& j = job();
    const std::string numt = std::to_string(state.range(0));
    for (auto _ : state) {
        if (!j.ok) {
            state.SkipWithError("the zam run failed");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        const double cpu =
            zambench::child_cpu_seconds({ZAMGRID_PROGRAM, "w", "-numt", numt, "-force", "1", command, "-end"}, j.dir.path());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (cpu < 0.0) {
            state.SkipWithError("the zamgrid run failed");
            return;
        }
        state.SetIterationTime(wall);
        state.counters["us_per_point"] = wall * 1e6 / 27000.0;
    }
}

void BM_zamgrid_ep(benchmark::State& state)
{
    run_zamgrid(state, "-ep");
}

void BM_zamgrid_chelp(benchmark::State& state)
{
    run_zamgrid(state, "-chelp");
}

void BM_psi4_grid_esp(benchmark::State& state)
{
    for (auto _ : state) {
        const zambench::RunDirectory dir("zamgrid_esp_psi4");
        const std::string script = "zamgrid_benzene_esp_psi4.py";
        fs::copy_file(fs::path(ZAM_BENCH_DATA) / script, dir.path() / script);
        const double cpu = zambench::child_cpu_seconds(
            {"env", "OMP_NUM_THREADS=1", "PYTHONPATH=/usr/lib/x86_64-linux-gnu", "/usr/bin/python3", script}, dir.path());
        std::ifstream in(dir.path() / "grid_esp_time.txt");
        double seconds = 0.0, points = 0.0;
        if (cpu < 0.0 || !(in >> seconds >> points) || points <= 0.0) {
            state.SkipWithError("psi4 is not installed or its run failed");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["us_per_point"] = seconds * 1e6 / points;
    }
}

double minimum(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

} // namespace

BENCHMARK(BM_zamgrid_ep)->Name("BM_zamgrid_ep/numt1")->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(3)
    ->ComputeStatistics("min", minimum)->Unit(benchmark::kSecond);
BENCHMARK(BM_zamgrid_ep)->Name("BM_zamgrid_ep/numt4")->Arg(4)->UseManualTime()->Iterations(1)->Repetitions(3)
    ->ComputeStatistics("min", minimum)->Unit(benchmark::kSecond);
BENCHMARK(BM_zamgrid_chelp)->Name("BM_zamgrid_chelp/numt1")->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(3)
    ->ComputeStatistics("min", minimum)->Unit(benchmark::kSecond);
BENCHMARK(BM_zamgrid_chelp)->Name("BM_zamgrid_chelp/numt4")->Arg(4)->UseManualTime()->Iterations(1)->Repetitions(3)
    ->ComputeStatistics("min", minimum)->Unit(benchmark::kSecond);
BENCHMARK(BM_psi4_grid_esp)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
