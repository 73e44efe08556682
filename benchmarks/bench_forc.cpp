// The forc card after a converged SCF, benzene and aspirin 6-31G* (Cartesian
// d; 102 and 211 functions), one thread: the program run as the chemist
// runs it, timed by the CPU seconds of the child process. One forc card
// costs the difference between a deck with four forc cards after the scf
// card and the same deck with one, divided by three (the SCF's share is the
// same in both and drops out).
//
//   zam_bench_forc [benchmark options]
//
// The peer is data/forc_psi4.py (psi4's gradient module alone, after its
// SCF, scf_type pk or direct, one thread), run separately on the same
// machine; the ratio of the two CPU times is what the benchmark is for.
#include <benchmark/benchmark.h>

#include "zam_deck_run.hpp"

#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

double deck_seconds(const std::string& text, const std::string& tag)
{
    const zambench::RunDirectory dir(tag);
    std::ofstream(dir.path() / "w.inp") << text;
    return zambench::child_cpu_seconds({ZAM_PROGRAM, "w.inp"}, dir.path());
}

void BM_forc(benchmark::State& state)
{
    const char* deck = state.range(0) == 0 ? "forc_benzene_631gs.inp" : "forc_aspirin_631gs.inp";
    std::ifstream in(fs::path(ZAM_BENCH_DATA) / deck);
    const std::string one((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string four = one;
    four.replace(four.find("\nforc\n"), 6, "\nforc\nforc\nforc\nforc\n");
    for (auto _ : state) {
        const double t1 = deck_seconds(one, "forc1");
        const double t4 = deck_seconds(four, "forc4");
        if (t1 < 0.0 || t4 < 0.0) {
            state.SkipWithError("the zam run failed");
            return;
        }
        state.SetIterationTime((t4 - t1) / 3.0);
        state.counters["scf_and_one_forc_s"] = t1;
    }
    state.SetLabel(state.range(0) == 0 ? "benzene 6-31G*" : "aspirin 6-31G*");
}

} // namespace

BENCHMARK(BM_forc)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
