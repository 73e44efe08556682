// The lmp2 card after a converged SCF with Boys-localised orbitals, 6-31G*,
// frozen core, default domains and options, one thread: benzene (12 atoms),
// n-octane (26) and n-decane (32), without symmetry, the program run as the
// chemist runs it and timed by the CPU seconds of the child process. One
// lmp2 card costs the difference between a deck with three lmp2 cards after
// the scf card and the same deck with one, divided by two; the counter
// scf_and_one_lmp2_s is the whole run with one card.
//
//   zam_bench_lmp2 [benchmark options]
//
// The peer is data/lmp2_psi4.py (psi4's conventional MP2 alone, after its
// SCF, scf_type pk, frozen core, C1, one thread, same geometries), run
// separately on the same machine; the ratio of the two CPU times is what the
// benchmark is for, and it should fall with the size of the molecule.
#include <benchmark/benchmark.h>

#include "zam_deck_run.hpp"

#include <fstream>
#include <string>

namespace {

double deck_seconds(const std::string& text, const std::string& tag)
{
    const zambench::RunDirectory dir(tag);
    std::ofstream(dir.path() / "w.inp") << text;
    return zambench::child_cpu_seconds({ZAM_PROGRAM, "w.inp"}, dir.path());
}

std::string geometry(int molecule)
{
    return molecule == 0 ? std::string(zambench::benzene_nosym) : zambench::alkane_nosym(molecule);
}

void BM_lmp2(benchmark::State& state)
{
    const int molecule = int(state.range(0));
    const std::string head = "mem=50\n" + geometry(molecule) + "basi=6-31g*\nscf thre=9 loca=boys\n";
    const std::string one = head + "lmp2\nstop\n";
    const std::string three = head + "lmp2\nlmp2\nlmp2\nstop\n";
    for (auto _ : state) {
        const double t1 = deck_seconds(one, "lmp2one");
        const double t3 = deck_seconds(three, "lmp2three");
        if (t1 < 0.0 || t3 < 0.0) {
            state.SkipWithError("the zam run failed");
            return;
        }
        state.SetIterationTime((t3 - t1) / 2.0);
        state.counters["scf_and_one_lmp2_s"] = t1;
    }
    state.SetLabel(molecule == 0 ? "benzene 6-31G*" : molecule == 8 ? "n-octane 6-31G*" : "n-decane 6-31G*");
}

} // namespace

BENCHMARK(BM_lmp2)->Arg(0)->Arg(8)->Arg(10)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
