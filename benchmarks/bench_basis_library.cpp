// The heavier molecules of the basis library's sets, run as the chemist runs
// them (one thread, CPU seconds of the child process), each checked against
// psi4's energy on the same library numbers
// (tests/driver/data/basis_library_psi4_energies.txt, made by
// basis_library_psi4_reference.py beside it):
//   BM_library/H2O_cc_pvqz      water, cc-pVQZ (115 functions)
//   BM_library/H2O_def2_qzvp    water, def2-QZVP (115 functions)
//   BM_library/HI_def2_qzvp     HI, def2-QZVP with iodine's core potential
// The test suite runs the same sets on neon (test_basis_library_run.cpp).
// A run whose energy is more than 1e-8 hartree from psi4's is an error.
#include "zam_deck_run.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string water = "geom=zam bohr\no 0.0 0.0 -0.1294\nh 0.0 1.4941 1.0271\nh 0.0 -1.4941 1.0271\n";
const std::string hi = "geom=zam bohr\nh 0.0 0.0 0.0\ni 0.0 0.0 3.05\n";

// The word after `key` on the first line of the file that starts with it
// and has `second` as its second word (blank: any); NaN without one.
double value_after(const fs::path& file, const std::string& key, const std::string& second)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string first, other;
        double value = 0.0;
        if (!(words >> first) || first != key)
            continue;
        if (!second.empty() && (!(words >> other) || other != second))
            continue;
        if (words >> value)
            return value;
    }
    return std::nan("");
}

void BM_library(benchmark::State& state, const std::string& molecule, const std::string& geometry,
                const std::string& stem)
{
    const double reference =
        value_after(fs::path(ZAM_TEST_DATA) / "basis_library_psi4_energies.txt", molecule, stem);
    for (auto _ : state) {
        const zambench::RunDirectory dir("library");
        std::ofstream(dir.path() / "w.inp") << geometry << "\nbasi=" << stem << "\nscf thre=8 iter=60\nstop\n";
        const double seconds = zambench::child_cpu_seconds({ZAM_PROGRAM, "w.inp"}, dir.path(),
                                                           {"ZAM_BASDIR=" ZAM_BASDIR "/"});
        if (seconds < 0.0) {
            state.SkipWithError("the zam run failed");
            return;
        }
        const double energy = value_after(dir.path() / "w.control", "$energy", "");
        if (!(std::abs(energy - reference) <= 1e-8)) {
            state.SkipWithError(("energy " + std::to_string(energy) + " is not psi4's").c_str());
            return;
        }
        state.counters["dE"] = energy - reference;
        state.SetIterationTime(seconds);
    }
}

} // namespace

BENCHMARK_CAPTURE(BM_library, H2O_cc_pvqz, std::string("H2O"), water, std::string("cc-pvqz"))
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_library, H2O_def2_qzvp, std::string("H2O"), water, std::string("def2-qzvp"))
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_library, HI_def2_qzvp, std::string("HI"), hi, std::string("def2-qzvp"))
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
