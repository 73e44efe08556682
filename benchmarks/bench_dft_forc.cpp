// The forc card after a converged B3LYP SCF, benzene 6-31G* (Cartesian d,
// 102 functions), one thread, with and without the grid-weight
// derivatives: the program run as the chemist runs it, timed by the CPU
// seconds of the child process. One forc card costs the difference between
// a deck with three forc cards after the scf card and the same deck with
// one, divided by two; the counters xc_s and e2_s are the exchange-
// correlation and two-electron parts of the last card as its report gives
// them (minutes to two decimals, so +-0.3 s).
//
//   zam_bench_dft_forc [benchmark options]
//
// The peer is data/dft_forc_psi4.py (psi4's gradient module alone, after
// its SCF, default 75 x 302 grid, one thread), run separately on the same
// machine.
#include <benchmark/benchmark.h>

#include "zam_deck_run.hpp"

#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

struct DeckRun {
    double cpu = -1.0;
    double xc = 0.0, e2 = 0.0;
};

// The seconds of the last "Master CPU time for <what> part of gradient =" line.
double part_seconds(const std::string& report, const std::string& what)
{
    return zambench::report_seconds(report, "Master CPU time for " + what + " part of gradient");
}

DeckRun deck_run(const std::string& text, const std::string& tag)
{
    const zambench::RunDirectory dir(tag);
    std::ofstream(dir.path() / "w.inp") << text;
    DeckRun r;
    r.cpu = zambench::child_cpu_seconds({ZAM_PROGRAM, "w.inp"}, dir.path());
    std::ifstream out(dir.path() / "w.out");
    const std::string report((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    r.xc = part_seconds(report, "XC");
    r.e2 = part_seconds(report, "2e");
    return r;
}

void BM_dft_forc(benchmark::State& state)
{
    std::ifstream in(fs::path(ZAM_BENCH_DATA) / "dft_forc_benzene_631gs.inp");
    std::string one((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string card = state.range(0) == 0 ? "forc" : "forc wght";
    one.replace(one.find("\nforc\n"), 6, "\n" + card + "\n");
    std::string three = one;
    three.replace(three.find("\n" + card + "\n"), card.size() + 2, "\n" + card + "\n" + card + "\n" + card + "\n");
    for (auto _ : state) {
        const DeckRun r1 = deck_run(one, "dftforc1");
        const DeckRun r3 = deck_run(three, "dftforc3");
        if (r1.cpu < 0.0 || r3.cpu < 0.0) {
            state.SkipWithError("the zam run failed");
            return;
        }
        state.SetIterationTime((r3.cpu - r1.cpu) / 2.0);
        state.counters["xc_s"] = r1.xc;
        state.counters["e2_s"] = r1.e2;
    }
    state.SetLabel(state.range(0) == 0 ? "benzene b3lyp 6-31G*" : "benzene b3lyp 6-31G* wght");
}

} // namespace

BENCHMARK(BM_dft_forc)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
