// The mp2 card after a converged SCF with localized orbitals, benzene
// 6-31G* (Cartesian d, 102 functions), all electrons, one thread: the
// program run as the chemist runs it, timed by the CPU seconds of the child
// process, without symmetry (C1) and with the molecule's D2h (whose mixed
// degenerate orbitals make the module run without symmetry). One mp2 card
// costs the difference between a deck with three mp2 cards after the scf
// card and the same deck with one, divided by two.
//
//   zam_bench_mp2 [benchmark options]
//
// The peer is data/mp2_psi4.py (psi4's conventional MP2 alone, after its
// SCF, scf_type pk, C1, one thread), run separately on the same machine;
// the ratio of the two CPU times is what the benchmark is for.
#include <benchmark/benchmark.h>

#include "zam_deck_run.hpp"

#include <fstream>
#include <iterator>

namespace {

double deck_seconds(const std::string& text, const std::string& tag)
{
    const zambench::RunDirectory dir(tag);
    std::ofstream(dir.path() / "w.inp") << text;
    return zambench::child_cpu_seconds({ZAM_PROGRAM, "w.inp"}, dir.path());
}

void BM_mp2(benchmark::State& state)
{
    std::ifstream in(std::filesystem::path(ZAM_BENCH_DATA) / "forc_benzene_631gs.inp");
    std::string one((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (state.range(0) == 0)
        one.replace(one.find("geom=zam bohr"), 13, "geom=zam bohr symm=0");
    one.replace(one.find("\nscf\nforc\n"), 10, "\nmem=50\nscf thre=9 loca=pipe\nmp2 nofr\n");
    std::string three = one;
    three.replace(three.find("\nmp2 nofr\n"), 10, "\nmp2 nofr\nmp2 nofr\nmp2 nofr\n");
    for (auto _ : state) {
        const double t1 = deck_seconds(one, "mp2one");
        const double t3 = deck_seconds(three, "mp2three");
        if (t1 < 0.0 || t3 < 0.0) {
            state.SkipWithError("the zam run failed");
            return;
        }
        state.SetIterationTime((t3 - t1) / 2.0);
        state.counters["scf_and_one_mp2_s"] = t1;
    }
    state.SetLabel(state.range(0) == 0 ? "benzene 6-31G* C1" : "benzene 6-31G* D2h");
}

} // namespace

BENCHMARK(BM_mp2)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
