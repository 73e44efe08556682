// zamgrid's total density of benzene 6-31G* (zamgrid_benzene.inp, zam's SCF)
// on 100^3 points of its default box, as the chemist runs it (the command
// line -xp 100 -yp 100 -zp 100 -numt N -force 1 -den -end), wall seconds of
// the child process, best of three:
//   BM_zamgrid_density/numt1, /numt4   (goal: numt4 at least 3x faster on an
//                                       idle machine of 4 or more processors)
// and, where psi4 runs, the peer on the same machine in the same run: psi4
// cubeprop DENSITY on about 10^6 points, one thread, cubeprop alone timed
// (data/zamgrid_benzene_psi4.py). Compare the counters ns_per_point (goal:
// zamgrid numt1 at most 1/5 of psi4's).
#include "zam_deck_run.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

// zam's SCF of the deck, once for every zamgrid run.
struct Job {
    zambench::RunDirectory dir{"zamgrid_benzene"};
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

void BM_zamgrid_density(benchmark::State& state)
{
    Job& j = job();
    const std::string numt = std::to_string(state.range(0));
    for (auto _ : state) {
        if (!j.ok) {
            state.SkipWithError("the zam run failed");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        const double cpu = zambench::child_cpu_seconds(
            {ZAMGRID_PROGRAM, "w", "-xp", "100", "-yp", "100", "-zp", "100", "-numt", numt, "-force", "1", "-den",
             "-end"},
            j.dir.path());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (cpu < 0.0) {
            state.SkipWithError("the zamgrid run failed");
            return;
        }
        state.SetIterationTime(wall);
        state.counters["ns_per_point"] = wall * 1e9 / 1e6;
    }
}

void BM_psi4_cubeprop(benchmark::State& state)
{
    for (auto _ : state) {
        const zambench::RunDirectory dir("zamgrid_psi4");
        const std::string script = "zamgrid_benzene_psi4.py";
        fs::copy_file(fs::path(ZAM_BENCH_DATA) / script, dir.path() / script);
        const double cpu = zambench::child_cpu_seconds({"env", "PYTHONPATH=/usr/lib/x86_64-linux-gnu", "/usr/bin/python3", script},
                                                       dir.path());
        std::ifstream in(dir.path() / "cubeprop_time.txt");
        double seconds = 0.0, points = 0.0;
        if (cpu < 0.0 || !(in >> seconds >> points) || points <= 0.0) {
            state.SkipWithError("psi4 is not installed or its run failed");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["ns_per_point"] = seconds * 1e9 / points;
    }
}

} // namespace

BENCHMARK(BM_zamgrid_density)->Name("BM_zamgrid_density/numt1")->Arg(1)->UseManualTime()->Iterations(1)
    ->Repetitions(3)->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_zamgrid_density)->Name("BM_zamgrid_density/numt4")->Arg(4)->UseManualTime()->Iterations(1)
    ->Repetitions(3)->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_psi4_cubeprop)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
