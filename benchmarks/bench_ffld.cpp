// The ffld card on large molecules as the chemist runs it: zam on a deck of
// a 998-atom alkane and a 356-atom peptide (data/uff_alkane.xyz,
// data/uff_peptide.xyz), `ffld=uff` and `ffld` (Tripos), each a child
// process with one thread timed by its CPU seconds: start-up, geometry,
// typing, parameters, energy, forces and every job file the card writes.
//
//   zam_bench_ffld [benchmark options]
//
// The peer is RDKit's UFF on the same coordinates, set-up plus CalcEnergy
// plus CalcGrad, timed by data/uff_peer.py (`uff_peer.py time`); when
// python3 with RDKit is at hand the benchmark runs it once and reports
// rdkit_ms and the ratio of the UFF run to it (goal: at most 2). The Tripos
// field has no peer: its time is reported.
#include <benchmark/benchmark.h>

#include "zam_deck_run.hpp"

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

const char* molecule_file(std::int64_t which) { return which == 0 ? "uff_alkane.xyz" : "uff_peptide.xyz"; }

// The deck: a work array large enough for the geometry of 998 atoms, the
// molecule as given (no symmetry, no reorientation), one ffld card.
std::string deck_of(const std::string& file, const std::string& card)
{
    static const std::map<int, const char*> symbol{{1, "H"}, {6, "C"}, {7, "N"}, {8, "O"}, {16, "S"}};
    std::ifstream in(fs::path(ZAM_BENCH_DATA) / file);
    int n = 0;
    if (!(in >> n))
        throw std::runtime_error("cannot read " + file);
    std::string deck = "mem=30\ngeom=zam symm=0 noor nocm\n";
    for (int a = 0; a < n; ++a) {
        int z = 0;
        std::string x, y, w;
        in >> z >> x >> y >> w;
        deck += std::string(symbol.at(z)) + " " + x + " " + y + " " + w + "\n";
    }
    return deck + "\n" + card + "\n";
}

// RDKit's milliseconds per molecule file, from one run of the peer script;
// empty when it cannot run here.
const std::map<std::string, double>& rdkit_ms()
{
    static const std::map<std::string, double> times = [] {
        std::map<std::string, double> t;
        const std::string command =
            "/usr/bin/python3 " + (fs::path(ZAM_BENCH_DATA) / "uff_peer.py").string() + " time 2>/dev/null";
        const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        if (!pipe)
            return t;
        char line[512];
        while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
            // "<file>: <n> atoms, RDKit set-up + energy + gradient <ms> ms (E ...)"
            const std::string text(line);
            const std::size_t colon = text.find(':');
            const std::size_t marker = text.find("gradient ");
            if (colon != std::string::npos && marker != std::string::npos)
                t[text.substr(0, colon)] = std::stod(text.substr(marker + 9));
        }
        return t;
    }();
    return times;
}

void BM_ffld(benchmark::State& state)
{
    const std::string file = molecule_file(state.range(0));
    const bool uff = state.range(1) == 0;
    const zambench::RunDirectory dir(std::string("ffld_") + (uff ? "uff" : "tripos"));
    std::ofstream(dir.path() / "w.inp") << deck_of(file, uff ? "ffld=uff" : "ffld");
    double total = 0.0;
    for (auto _ : state) {
        const double seconds = zambench::child_cpu_seconds({ZAM_PROGRAM, "w.inp"}, dir.path());
        if (seconds < 0.0) {
            state.SkipWithError("the zam run failed");
            return;
        }
        total += seconds;
        state.SetIterationTime(seconds);
    }
    state.SetLabel(file + (uff ? " ffld=uff" : " ffld (Tripos)"));
    const auto peer = rdkit_ms().find(file);
    if (uff && peer != rdkit_ms().end()) {
        state.counters["rdkit_ms"] = peer->second;
        state.counters["ratio_to_rdkit"] = total / double(state.iterations()) / (1e-3 * peer->second);
    }
}

} // namespace

// Arguments: molecule (0 alkane, 1 peptide), field (0 UFF, 1 Tripos).
BENCHMARK(BM_ffld)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
