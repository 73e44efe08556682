// One closed-shell first-order Fock build of all 36 perturbations of
// benzene (12 atoms in one batch), 6-31G* with sp shells and Cartesian d
// (102 functions), full-direct, threshold 1e-10, one thread, through the
// task-layer body para_fock1c (screening table from the batch, delta = 1):
// random first-order densities of that size (uniform in [-0.5, 0.5]).
// The peer is data/fock1_psi4.py: psi4 1.3.2 building J and K of 36
// densities of the same size in one DirectJK call (ints_tolerance 1e-10),
// 7.8 s CPU on the machine of the first measurement. With the seconds the
// script prints in the environment variable ZAM_PSI4_FOCK1_SECONDS, the
// counter "psi4/zam" is psi4's time over this build's (above 1: faster).
// Run from <build>/benchmarks (the data path is relative to the source).
// BM_fock1c_benzene/1 is the same build of one atom's 3 perturbations.
#include "cphf/fock1.hpp"

#include "fock_task.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

void BM_fock1c_benzene(benchmark::State& state)
{
    constexpr double thr = 1.0e-10;
    Converged m;
    try {
        m = read_converged("fock_benzene_631gs.txt");
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    FockTask task = fock_task(basis_631gs(m.atoms), m.ncf, thr);
    const std::int64_t ncf = task.t.ncf;
    const std::int64_t nt = ncf * (ncf + 1) / 2;
    const std::int64_t natb = state.range(0);
    zam::setival("delta", 1);
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<double> d1(std::size_t(3 * natb * nt)), f1(d1.size());
    for (double& x : d1)
        x = u(rng);
    const std::vector<std::int32_t> flags(std::size_t(natb), 0);
    const std::vector<double> xcmix{0.0};
    std::int32_t xcword = 0;
    for (auto _ : state) {
        zam::para_fock1c(natb, flags, natb, 0, 0, {}, 0, xcmix, task.setup.nsuper, task.t.inx, nt, thr, xcword, d1,
                         f1, task.labels);
        benchmark::DoNotOptimize(f1.data());
    }
    state.counters["ncf"] = double(ncf);
    state.counters["perturbations"] = double(3 * natb);
    if (const char* peer = std::getenv("ZAM_PSI4_FOCK1_SECONDS"); peer && natb == 12)
        state.counters["psi4/zam"] = benchmark::Counter(std::atof(peer), benchmark::Counter::kIsIterationInvariantRate,
                                                          benchmark::Counter::OneK::kIs1000);
    zam::freework();
}

} // namespace

BENCHMARK(BM_fock1c_benzene)->Arg(12)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

BENCHMARK_MAIN();
