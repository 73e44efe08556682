// The analytic MP2 gradient of silane in cc-pVTZ (f shells on silicon, d on
// hydrogen; 90 functions, C1, a distorted geometry) against central
// differences (+-1e-3 bohr) of the program's own MP2 $energy, with a frozen
// core and with all electrons:
//   BM_mp2grad_fd/frozen_core
//   BM_mp2grad_fd/all_electrons
// Components: silicon y and z, the fourth hydrogen y. A component more than
// 1e-6 hartree/bohr from its difference is an error; the counters give the
// largest difference and the CPU seconds of the gradient run. The test
// suite runs the same comparison on H2S in cc-pVTZ
// (tests/gradient/mp2/test_mp2grad_run.cpp).
#include "zam_deck_run.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Atoms = std::vector<std::pair<std::string, std::array<double, 3>>>;

const Atoms silane{{"Si", {0.0, 0.0, 0.0}},
                   {"H", {1.6, 1.6, 1.6}},
                   {"H", {-1.6, -1.6, 1.6}},
                   {"H", {-1.6, 1.6, -1.6}},
                   {"H", {1.6, -1.62, -1.58}}};

std::string deck(const Atoms& atoms, const std::string& mp2, bool forc)
{
    std::ostringstream d;
    d.precision(12);
    d << "mem=20\ngeom=zam bohr noor nocm symm=0\n";
    for (const auto& [symbol, r] : atoms)
        d << symbol << " " << r[0] << " " << r[1] << " " << r[2] << "\n";
    d << "\nbasi=cc-pvtz\nscf thre=10 loca=boys\n" << mp2 << "\n" << (forc ? "forc\n" : "") << "stop\n";
    return d.str();
}

struct Run {
    double seconds = -1.0, energy = NAN;
    std::vector<std::array<double, 3>> forces;
};

Run run(const std::string& text, const std::string& tag)
{
    const zambench::RunDirectory dir(tag);
    std::ofstream(dir.path() / "w.inp") << text;
    Run r;
    r.seconds = zambench::child_cpu_seconds({ZAM_PROGRAM, "w.inp"}, dir.path());
    std::ifstream control(dir.path() / "w.control");
    for (std::string line; std::getline(control, line);)
        if (line.starts_with("$energy"))
            std::istringstream(line.substr(7)) >> r.energy;
    std::ifstream grad(dir.path() / "w.grad");
    std::string line;
    std::getline(grad, line);
    while (std::getline(grad, line) && !line.starts_with("$")) {
        std::array<double, 3> f{};
        std::istringstream(line) >> f[0] >> f[1] >> f[2];
        r.forces.push_back(f);
    }
    return r;
}

void BM_mp2grad_fd(benchmark::State& state, const std::string& mp2)
{
    const std::array<std::pair<int, int>, 3> components{{{0, 1}, {0, 2}, {4, 1}}};
    const double h = 1.0e-3;
    for (auto _ : state) {
        const Run g = run(deck(silane, mp2, true), "mp2gfd");
        if (g.seconds < 0.0 || g.forces.size() != silane.size()) {
            state.SkipWithError("the gradient run failed");
            return;
        }
        double worst = 0.0;
        for (const auto& [atom, k] : components) {
            Atoms plus = silane, minus = silane;
            plus[std::size_t(atom)].second[std::size_t(k)] += h;
            minus[std::size_t(atom)].second[std::size_t(k)] -= h;
            const Run p = run(deck(plus, mp2, false), "mp2gfdp"), m = run(deck(minus, mp2, false), "mp2gfdm");
            if (p.seconds < 0.0 || m.seconds < 0.0 || !std::isfinite(p.energy) || !std::isfinite(m.energy)) {
                state.SkipWithError("a displaced energy run failed");
                return;
            }
            const double fd = -(p.energy - m.energy) / (2 * h);
            const double diff = g.forces[std::size_t(atom)][std::size_t(k)] - fd;
            state.counters["diff_atom" + std::to_string(atom + 1) + "_" + "xyz"[k]] = diff;
            worst = std::max(worst, std::abs(diff));
        }
        state.counters["largest_diff"] = worst;
        state.SetIterationTime(g.seconds);
        if (worst > 1e-6) {
            state.SkipWithError("the analytic gradient is more than 1e-6 from the central differences");
            return;
        }
    }
    state.SetLabel("silane cc-pVTZ C1, " + mp2 + " + forc against differences of $energy");
}

} // namespace

BENCHMARK_CAPTURE(BM_mp2grad_fd, frozen_core, std::string("mp2"))
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_mp2grad_fd, all_electrons, std::string("mp2 nofr"))
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
