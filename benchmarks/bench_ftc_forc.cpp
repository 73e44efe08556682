// The forc card after a BLYP SCF with and without the FTC Coulomb method,
// run by the program itself with one thread: benzene, all-trans n-decane
// and a shorter alkane in cc-pVTZ (`segm`, shells from
// data/ftc_ccpvtz_ch.bas as the library file tz.bas), `thre=6`, the same
// DFT grid on both sides:
//   BM_ftc_forc/<molecule>/0  forc after a full-direct SCF;
//   BM_ftc_forc/<molecule>/1  forc after a `pwav` SCF (the FTC gradient).
// molecule 0 benzene, 1 n-decane, 2 n-pentane. The time of the forc card
// (what the benchmark reports) is its master CPU time from the step line
// of the report, the stage times are those of their report lines (both
// minutes to two decimals, so +-0.3 s), in seconds: "e1" one-electron,
// "e2" the classical two-electron part, "smooth" and "mixed" the FTC
// stages, "xc" exchange-correlation; "scf" the CPU seconds of the SCF
// step; "ratio" the forc card against the full-direct one of the same
// molecule measured earlier in the same run.
//
//   zam_bench_ftc_forc --benchmark_filter='BM_ftc_forc/[02]/'
#include "zam_deck_run.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct RunFigures {
    double cpu = -1.0;
    std::string report;
};

RunFigures run(const std::string& geometry, bool ftc)
{
    const zambench::RunDirectory dir(ftc ? "ftcforc" : "ftcforcref");
    fs::copy_file(fs::path(ZAM_BENCH_DATA) / "ftc_ccpvtz_ch.bas", dir.path() / "tz.bas");
    std::ofstream(dir.path() / "w.inp") << "mem=400\n"
                                        << geometry << "basi=tz segm\ngues=core\nscf dft=blyp thre=6"
                                        << (ftc ? " pwav" : "") << "\nforc\nstop\n";
    RunFigures f;
    f.cpu = zambench::child_cpu_seconds({ZAM_PROGRAM, "w.inp"}, dir.path(),
                                        {"ZAM_BASDIR=" + dir.path().string() + "/"});
    std::ifstream in(dir.path() / "w.out");
    std::stringstream text;
    text << in.rdbuf();
    f.report = text.str();
    return f;
}

std::map<int, double> full_direct;

void BM_ftc_forc(benchmark::State& state)
{
    const int molecule = int(state.range(0));
    const bool ftc = state.range(1) != 0;
    const std::string geometry = molecule == 0   ? std::string(zambench::benzene_nosym)
                                 : molecule == 1 ? zambench::alkane_nosym(10)
                                                 : zambench::alkane_nosym(5);
    double seconds = 0.0;
    RunFigures with;
    for (auto _ : state) {
        with = run(geometry, ftc);
        seconds = zambench::report_seconds(with.report, "Program step = forc Master CPU time");
        if (with.cpu < 0.0 || seconds <= 0.0) {
            state.SkipWithError("zam failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    if (!ftc)
        full_direct[molecule] = seconds;
    state.SetLabel(std::string(molecule == 0 ? "benzene" : (molecule == 1 ? "decane" : "pentane")) +
                   (ftc ? " pwav" : " full-direct"));
    const auto stage = [&](const std::string& what) {
        return zambench::report_seconds(with.report, "Master CPU time for " + what);
    };
    state.counters["e1"] = stage("1e part of gradient");
    state.counters["e2"] = stage("2e part of gradient");
    state.counters["smooth"] = stage("smooth FTC gradient");
    state.counters["mixed"] = stage("mixed FTC gradient");
    state.counters["xc"] = stage("XC part of gradient");
    state.counters["scf"] = zambench::report_seconds(with.report, "Program step = scf  Master CPU time");
    state.counters["ratio"] = ftc && full_direct.count(molecule) != 0 ? seconds / full_direct[molecule] : 0.0;
}

} // namespace

BENCHMARK(BM_ftc_forc)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

BENCHMARK_MAIN();
