// The hess card after a converged SCF, benzene 6-31G* (Cartesian d, 102
// functions, D6h), one thread: the program run as the chemist runs it,
// timed by the CPU seconds of the child process. The card costs the
// difference between a deck with the scf and hess cards and the same deck
// with the scf card alone. The counters split it by term, from the
// report's timing lines (two-electron second derivatives, G(D0,g1), the
// one-electron stage, the CPHF; the rest is the response terms, the
// symmetry completion, the dipole derivatives and the files).
//
// BM_hess_symmetry runs the card on benzene with its point group (D6h,
// two unique atoms) and without (symm=0, every atom, in the frame of the
// symmetric run), tight thresholds; its time is that of the C1 run, and the
// counters give the symmetric run's time and the largest differences of
// the two Hessians and dipole derivatives (the suite checks the same on
// smaller groups; this C1 run takes minutes).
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

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct DeckRun {
    double seconds = -1.0;
    std::string report;
    std::vector<double> hessian, dipder; // the numbers of <job>.hess, <job>.deriv
    std::string coordinates;             // "symbol x y z" lines of <job>.coord (bohr)
};

std::vector<double> numbers_of(const fs::path& path, const std::string& section)
{
    std::ifstream in(path);
    std::vector<double> values;
    std::string line;
    while (std::getline(in, line) && !line.starts_with(section)) {
    }
    while (std::getline(in, line) && !line.starts_with("$")) {
        if (line.starts_with("Dimension"))
            continue;
        std::istringstream words(line);
        for (double x; words >> x;)
            values.push_back(x);
    }
    return values;
}

DeckRun deck_run(const std::string& text, const std::string& tag)
{
    const zambench::RunDirectory dir(tag);
    std::ofstream(dir.path() / "w.inp") << text;
    DeckRun r;
    r.seconds = zambench::child_cpu_seconds({ZAM_PROGRAM, "w.inp"}, dir.path());
    std::ifstream out(dir.path() / "w.out");
    r.report.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
    r.hessian = numbers_of(dir.path() / "w.hess", "$hessian");
    r.dipder = numbers_of(dir.path() / "w.deriv", "$dipole derivatives");
    std::ifstream coord(dir.path() / "w.coord");
    std::string line;
    std::getline(coord, line);
    while (std::getline(coord, line) && !line.starts_with("$"))
        r.coordinates += line.substr(0, 8) + " " + line.substr(10, 60) + "\n";
    return r;
}

double largest_difference(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size() || a.empty())
        return INFINITY;
    double worst = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k)
        worst = std::max(worst, std::abs(a[k] - b[k]));
    return worst;
}

std::string benzene_deck()
{
    std::ifstream in(fs::path(ZAM_BENCH_DATA) / "forc_benzene_631gs.inp");
    std::string deck((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return deck.substr(0, deck.find("\nforc\n") + 1) + "stop\n";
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

void BM_hess_symmetry(benchmark::State& state)
{
    const std::string scf = benzene_deck();
    const std::string cards = "hess thr1=12 thr2=(11,12,10) thre=10\n";
    std::string symmetric = with_cards(scf, cards, false);
    symmetric.replace(symmetric.find("scf\n"), 4, "scf thre=10\n");
    for (auto _ : state) {
        const DeckRun sym = deck_run(symmetric, "hess_d6h");
        if (sym.seconds < 0.0 || sym.coordinates.empty()) {
            state.SkipWithError("the symmetric zam run failed");
            return;
        }
        const std::string plain =
            "geom=zam bohr symm=0 noor nocm\n" + sym.coordinates + "\nbasi=6-31g*\nscf thre=10\n" + cards + "stop\n";
        const DeckRun c1 = deck_run(plain, "hess_c1");
        if (c1.seconds < 0.0) {
            state.SkipWithError("the C1 zam run failed");
            return;
        }
        state.SetIterationTime(c1.seconds);
        state.counters["d6h_s"] = sym.seconds;
        state.counters["max_dH"] = largest_difference(sym.hessian, c1.hessian);
        state.counters["max_dP"] = largest_difference(sym.dipder, c1.dipder);
    }
    state.SetLabel("benzene 6-31G* D6h against C1");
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
BENCHMARK(BM_hess_symmetry)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_numh)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
