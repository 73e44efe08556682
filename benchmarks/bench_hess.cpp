// The hess card after a converged SCF, benzene 6-31G* (Cartesian d, 102
// functions, D6h), one thread: the program run as the chemist runs it,
// timed by the CPU seconds of the child process. The card costs the
// difference between a deck with the scf and hess cards and the same deck
// with the scf card alone. The counters split it by term, from the
// report's timing lines (two-electron second derivatives, G(D0,g1), the
// one-electron stage, the CPHF; the rest is the response terms, the
// symmetry completion, the dipole derivatives and the files).
//
// BM_numh runs the numerical Hessian loop of the program on the same deck
// (central differences of analytic forces), its SCF and forces included,
// less the same SCF alone.
//
//   zam_bench_hess [benchmark options]
//
// The peer is data/hess_psi4.py (psi4's analytic hessian('scf'), scf_type pk
// or direct, one thread), run separately on the same machine.
#include <benchmark/benchmark.h>

#include "zam_deck_run.hpp"

#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

struct DeckRun {
    double seconds = -1.0;
    std::string report;
};

DeckRun deck_run(const std::string& text, const std::string& tag)
{
    const zambench::RunDirectory dir(tag);
    std::ofstream(dir.path() / "w.inp") << text;
    DeckRun r;
    r.seconds = zambench::child_cpu_seconds({ZAM_PROGRAM, "w.inp"}, dir.path());
    std::ifstream out(dir.path() / "w.out");
    r.report.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
    return r;
}

std::string benzene_deck()
{
    std::ifstream in(fs::path(ZAM_BENCH_DATA) / "forc_benzene_631gs.inp");
    std::string deck((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second-derivative integral blocks of d shells want more than the
    // default work array.
    return "mem=20\n" + deck.substr(0, deck.find("\nforc\n") + 1) + "stop\n";
}

std::string with_cards(std::string scf_only, const std::string& cards, bool loop)
{
    const std::size_t at = scf_only.find(loop ? "scf\n" : "stop\n");
    scf_only.insert(at, cards);
    return scf_only;
}

void BM_hess(benchmark::State& state)
{
    const std::string scf = benzene_deck();
    const std::string hess = with_cards(scf, "hess\n", false);
    for (auto _ : state) {
        const DeckRun base = deck_run(scf, "hess_scf");
        const DeckRun full = deck_run(hess, "hess");
        if (base.seconds < 0.0 || full.seconds < 0.0) {
            state.SkipWithError("the zam run failed");
            return;
        }
        state.SetIterationTime(full.seconds - base.seconds);
        state.counters["scf_s"] = base.seconds;
        state.counters["g2_s"] = zambench::report_seconds(full.report, "Master CPU time for 2e-2nd deriv.integ.");
        state.counters["g1_s"] = zambench::report_seconds(full.report, "Master CPU time for 2e-1st deriv.integ.");
        state.counters["one_e_s"] = zambench::report_seconds(full.report, "Master CPU time for 1e part of hessian ");
        state.counters["cphf_s"] = zambench::report_seconds(full.report, "Master CPU time for   CPHF  solver   ");
    }
    state.SetLabel("benzene 6-31G*");
}

void BM_numh(benchmark::State& state)
{
    const std::string scf = benzene_deck();
    const std::string numh = with_cards(scf, "numh\n", true) ;
    std::string loop = numh;
    loop.insert(loop.find("stop\n"), "forc\njump\n");
    for (auto _ : state) {
        const DeckRun base = deck_run(scf, "numh_scf");
        const DeckRun full = deck_run(loop, "numh");
        if (base.seconds < 0.0 || full.seconds < 0.0) {
            state.SkipWithError("the zam run failed");
            return;
        }
        state.SetIterationTime(full.seconds - base.seconds);
        state.counters["scf_s"] = base.seconds;
    }
    state.SetLabel("benzene 6-31G* numh");
}

} // namespace

BENCHMARK(BM_hess)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_numh)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
