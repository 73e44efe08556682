// Cost per call of the Boys function, the Rys roots and the spherical
// transformations, over arguments spread the way integral batches spread
// them (uniform in T over the range the routine's branches cover).
#include "integrals/oneel/boys.hpp"
#include "integrals/oneel/rys_roots.hpp"
#include "integrals/oneel/spherical.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <random>
#include <vector>

namespace {

// The fixed seed gives the same sequence for the same top on each run, so timings of different
// routines rest on equal arguments.
std::vector<double> arguments(double top)
{
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> t(0.0, top);
    // The length must stay a power of two that matches the mask 4095 in the timing loops: call
    // 4096 wraps to index 0.
    std::vector<double> values(4096);
    for (double& v : values)
        v = t(random);
    return values;
}

void BM_boysf(benchmark::State& state)
{
    const auto m = static_cast<std::int64_t>(state.range(0));
    const auto values = arguments(static_cast<double>(state.range(1)));
    std::array<double, zam::boys_max_order + 1> f{};
    // Called once ahead of the loop, so its cost stays out of the time per call.
    zam::boystab();
    std::size_t i = 0;
    for (auto _ : state) {
        zam::boysf(values[i++ & 4095], m, f);
        benchmark::DoNotOptimize(f.data());
    }
}
BENCHMARK(BM_boysf)->ArgsProduct({{0, 1, 4, 8, 12, 16, 20, 24}, {44, 100}});

void BM_rys(benchmark::State& state)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    const auto values = arguments(static_cast<double>(state.range(1)));
    const bool general = state.range(2) != 0;
    // The root routines take no parameters: the root count goes in through oneqp().nroot, T
    // through targ, and the result is read from uroot.
    zam::BoysCm& area = zam::boyscm();
    zam::oneqp().nroot = n;
    std::size_t i = 0;
    for (auto _ : state) {
        area.targ = values[i++ & 4095];
        // With n = 3, a third argument of 0 times rysr123 and 1 times rysrn; above 5 the flag
        // makes no difference.
        if (general || n > 5)
            zam::rysrn();
        else if (n <= 3)
            zam::rysr123();
        else if (n == 4)
            zam::rysr4();
        else
            zam::rysr5();
        benchmark::DoNotOptimize(area.uroot.data());
    }
}
// Third argument 1: rysrn for the same n (the run-time construction).
BENCHMARK(BM_rys)->ArgsProduct({{1, 2, 3, 4, 5}, {70}, {0, 1}});
BENCHMARK(BM_rys)->ArgsProduct({{6, 7, 8, 9}, {40, 100}, {1}});

template <void (*Transform)(std::span<double>, std::span<double>, std::int64_t), int NCart, int NSph>
void BM_spherical(benchmark::State& state)
{
    const auto n = state.range(0);
    // For d functions with n = 6 this is 36 values, and the work array holds 30.
    std::vector<double> block(static_cast<std::size_t>(n * NCart), 0.25);
    std::vector<double> work(static_cast<std::size_t>(n * NSph));
    for (auto _ : state) {
        Transform(work, block, n);
        benchmark::DoNotOptimize(block.data());
        // DoNotOptimize covers only the pointer here; the clobber makes the compiler carry out the
        // stores behind it.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_spherical<zam::sph_d1, 6, 5>)->Arg(6);
BENCHMARK(BM_spherical<zam::sph_d2, 6, 5>)->Arg(6);
BENCHMARK(BM_spherical<zam::sph_h1, 21, 11>)->Arg(21);
BENCHMARK(BM_spherical<zam::sph_h2, 21, 11>)->Arg(21);

} // namespace
