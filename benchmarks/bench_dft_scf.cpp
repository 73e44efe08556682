// The whole closed-shell B3LYP SCF of benzene, 6-31G* with Cartesian d
// (102 functions), on the program's default grid (factor 1.25) to the
// default convergence: the program run as the chemist runs it, one thread,
// timed by the CPU seconds of the child process.
//
//   zam_bench_dft_scf [benchmark options]
//
// The peer is data/dft_benzene_psi4.py (psi4, B3LYP, scf_type direct, its
// 75 x 302 grid, one thread, the same convergence target), run separately
// on the same machine; the ratio of the two CPU times is what the benchmark
// is for. The report of the program gives the iterations, the grid points
// and the DFT share of the time.
//
// BM_dft_benzene_energy is a heavy check rather than a timing: benzene in
// the five functionals of the reference file on the fine grid (150 radial
// shells, 434 directions, thre=8), each energy against psi4's entry in
// tests/scf/data/scf_psi4_dft.txt; the counter gives the difference in
// microhartree and a run more than 1e-5 Eh off ends with an error, as does
// a functional the file has no benzene entry for. (The test suite runs
// benzene in the five functionals on a coarser grid of the program.)
#include <benchmark/benchmark.h>

#include "zam_deck_run.hpp"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The reference of a molecule and functional, NaN when the file has none.
double psi4_energy(const std::string& molecule, const std::string& functional)
{
    std::ifstream in(std::string(ZAM_SCF_DATA) + "/scf_psi4_dft.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, word;
        double value = 0.0;
        if (words >> key >> word >> value && key == molecule && word == functional)
            return value;
    }
    return std::nan("");
}

// The $energy of a finished run's <job>.control, NaN without one.
double control_energy(const std::filesystem::path& control)
{
    std::ifstream in(control);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("$energy "))
            return std::stod(line.substr(8));
    return std::nan("");
}

void BM_dft_benzene(benchmark::State& state)
{
    const std::filesystem::path deck = std::filesystem::path(ZAM_BENCH_DATA) / "dft_benzene.inp";
    for (auto _ : state) {
        const double seconds = zambench::run_deck(deck, "dft");
        if (seconds < 0.0) {
            state.SkipWithError("the zam run failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

const char* const functionals[] = {"svwn", "blyp", "pbe", "b3lyp", "b97-1"};

void BM_dft_benzene_energy(benchmark::State& state)
{
    const std::string functional = functionals[state.range(0)];
    state.SetLabel(functional);
    std::ifstream in(std::filesystem::path(ZAM_BENCH_DATA) / "dft_benzene.inp");
    std::string deck((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t card = deck.find("scf dft=b3lyp");
    deck.replace(card, deck.find('\n', card) - card, "scf dft=" + functional + " thre=8 lrad=150 lang=7");
    deck.replace(deck.find("basi=6-31g*"), 11, "basi=6-31g* segm");
    const double reference = psi4_energy("benzene_631gs", functional);
    if (std::isnan(reference)) {
        state.SkipWithError("no psi4 reference for this functional");
        return;
    }
    for (auto _ : state) {
        const zambench::RunDirectory dir("dft_energy");
        std::ofstream(dir.path() / "w.inp") << deck;
        const double seconds = zambench::child_cpu_seconds({ZAM_PROGRAM, "w.inp"}, dir.path());
        const double difference = control_energy(dir.path() / "w.control") - reference;
        if (seconds < 0.0 || !(std::abs(difference) <= 1.0e-5)) {
            state.SkipWithError("the energy is not within 1e-5 Eh of psi4's");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["error_uEh"] = difference * 1.0e6;
    }
}

} // namespace

BENCHMARK(BM_dft_benzene_energy)->DenseRange(0, 4)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_dft_benzene)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
