// The start of the SCF on aspirin 6-31G* (211 functions), run as the
// chemist runs it, one thread, timed by the CPU seconds of the child:
//   BM_run/setup        geometry and basis only (what every run below pays);
//   BM_run/pm3_guess    the default guess (PM3 in the minimal basis,
//                       projected), no SCF;
//   BM_run/one_fock     the SCF from the core start stopped after its first
//                       iteration: about one Fock build beyond setup;
//   BM_run/scf_default  the whole SCF (scf thre=8) from the default guess;
//   BM_run/scf_core     the same from the core start (gues=core).
// The guess's cost is pm3_guess - setup, to be read beside one_fock - setup;
// what it saves is scf_core - scf_default.
#include "zam_deck_run.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The geometry block of the aspirin deck of the force benchmark.
std::string aspirin_geometry()
{
    std::ifstream in(fs::path(ZAM_BENCH_DATA) / "forc_aspirin_631gs.inp");
    std::ostringstream out;
    for (std::string line; std::getline(in, line) && !line.starts_with("basi=");)
        out << line << "\n";
    return out.str();
}

void BM_run(benchmark::State& state, const std::string& cards)
{
    for (auto _ : state) {
        const zambench::RunDirectory dir("guess");
        std::ofstream(dir.path() / "w.inp") << aspirin_geometry() << "basi=6-31g*\n" << cards << "stop\n";
        const double seconds = zambench::child_cpu_seconds({ZAM_PROGRAM, "w.inp"}, dir.path());
        if (seconds < 0.0) {
            state.SkipWithError("the zam run failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

} // namespace

BENCHMARK_CAPTURE(BM_run, setup, std::string())->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_run, pm3_guess, std::string("guess\n"))->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_run, one_fock, std::string("gues=core\nscf iter=1\n"))
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_run, scf_default, std::string("scf thre=8\n"))
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_run, scf_core, std::string("gues=core\nscf thre=8\n"))
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
