// The closed-shell DFT SCF with and without the FTC Coulomb method, run by
// the program itself with one thread: benzene and all-trans n-decane
// (608 functions) in cc-pVTZ (`segm`, shells from
// data/ftc_ccpvtz_ch.bas as the library file tz.bas, made by data/ftc_ccpvtz_from_psi4.py), BLYP, the
// same DFT grid on both sides, `thre=6`, core-Hamiltonian start:
//   BM_ftc/<molecule>/0  full-direct Coulomb;
//   BM_ftc/<molecule>/1  `pwav`.
// CPU seconds per SCF (the time the benchmark reports), per Fock build
// ("per_build", from the iteration count) and the report's elapsed split
// in minutes ("two_el", "dft", "ftc"); "E" is the energy and "dE" the
// difference to the full-direct run of the same molecule.
#include "zam_deck_run.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const char* const benzene = zambench::benzene_nosym;

std::string decane() { return zambench::alkane_nosym(10); }

struct RunFigures {
    double cpu = -1.0;
    double energy = 0.0;
    int iterations = 0;
    std::map<std::string, double> minutes;
};

RunFigures run(const std::string& geometry, bool ftc)
{
    const zambench::RunDirectory dir(ftc ? "ftc" : "ftcref");
    fs::copy_file(fs::path(ZAM_BENCH_DATA) / "ftc_ccpvtz_ch.bas", dir.path() / "tz.bas");
    std::ofstream(dir.path() / "w.inp") << "mem=400\n"
                                        << geometry << "basi=tz segm\ngues=core\nscf dft=blyp thre=6"
                                        << (ftc ? " pwav" : "") << "\nstop\n";
    RunFigures f;
    f.cpu = zambench::child_cpu_seconds({ZAM_PROGRAM, "w.inp"}, dir.path(),
                                        {"ZAM_BASDIR=" + dir.path().string() + "/"});
    std::ifstream in(dir.path() / "w.out");
    std::stringstream text;
    text << in.rdbuf();
    const std::string report = text.str();
    std::smatch m;
    if (std::regex_search(report, m, std::regex(R"(Total Energy = +(-?[0-9.]+) Eh)")))
        f.energy = std::stod(m[1]);
    static const std::regex line(R"(\n[ 0-9]{3} +-?[0-9]+\.[0-9]{9} )");
    for (std::sregex_iterator it(report.begin(), report.end(), line), end; it != end; ++it)
        ++f.iterations;
    for (const char* key : {"2-el", "DFT", "ftc"})
        if (std::regex_search(report, m, std::regex(std::string(" ") + key + "= +([0-9.]+)")))
            f.minutes[key] = std::stod(m[1]);
    return f;
}

std::map<int, double> full_direct;

void BM_ftc(benchmark::State& state)
{
    const int molecule = int(state.range(0));
    const bool ftc = state.range(1) != 0;
    const std::string geometry = molecule == 0 ? std::string(benzene) : decane();
    RunFigures f;
    for (auto _ : state) {
        f = run(geometry, ftc);
        if (f.cpu < 0.0) {
            state.SkipWithError("zam failed");
            return;
        }
        state.SetIterationTime(f.cpu);
    }
    if (!ftc)
        full_direct[molecule] = f.energy;
    state.SetLabel(std::string(molecule == 0 ? "benzene" : "decane") + (ftc ? " pwav" : " full-direct"));
    state.counters["E"] = f.energy;
    state.counters["dE"] = full_direct.count(molecule) ? f.energy - full_direct[molecule] : 0.0;
    state.counters["per_build"] = f.iterations > 0 ? f.cpu / f.iterations : 0.0;
    state.counters["two_el"] = f.minutes["2-el"];
    state.counters["dft"] = f.minutes["DFT"];
    state.counters["ftc"] = f.minutes["ftc"];
}

} // namespace

BENCHMARK(BM_ftc)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

BENCHMARK_MAIN();
