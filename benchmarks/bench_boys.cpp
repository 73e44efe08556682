// Boys values for the survivors of one primitive combination: one boysf call
// per argument, each result scattered order-major, against one boysf_batch
// call. Arguments log-uniform over 1e-3..1e3, so
// that the table step, the upward recursion and their mix all appear;
// args: highest order, number of arguments, share (percent) of arguments
// beyond the table.
#include "integrals/oneel/boys.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

std::vector<double> arguments(std::int64_t n, std::int64_t far_percent)
{
    std::mt19937_64 gen(42);
    std::uniform_real_distribution<double> near(std::log(1e-3), std::log(44.0));
    std::uniform_real_distribution<double> far(std::log(44.0), std::log(1e3));
    std::uniform_int_distribution<std::int64_t> pick(0, 99);
    std::vector<double> t(static_cast<std::size_t>(n));
    for (double& v : t)
        v = std::exp(pick(gen) < far_percent ? far(gen) : near(gen));
    return t;
}

void BM_boys_scalar(benchmark::State& state)
{
    const std::int64_t m = state.range(0), n = state.range(1);
    const std::vector<double> t = arguments(n, state.range(2));
    std::vector<double> out(static_cast<std::size_t>((m + 1) * n));
    std::array<double, zam::boys_max_order + 1> f{};
    for (auto _ : state) {
        for (std::int64_t q = 0; q < n; ++q) {
            zam::boysf(t[std::size_t(q)], m, f);
            for (std::int64_t k = 0; k <= m; ++k)
                out[std::size_t(k * n + q)] = f[std::size_t(k)];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_boys_batch(benchmark::State& state)
{
    const std::int64_t m = state.range(0), n = state.range(1);
    const std::vector<double> t = arguments(n, state.range(2));
    std::vector<double> out(static_cast<std::size_t>((m + 1) * n));
    for (auto _ : state) {
        zam::boysf_batch(m, t, out, n);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void cases(benchmark::internal::Benchmark* b)
{
    for (const std::int64_t m : {0, 1, 4, 8})
        for (const std::int64_t n : {16, 200})
            for (const std::int64_t far : {0, 30})
                b->Args({m, n, far});
}

BENCHMARK(BM_boys_scalar)->Apply(cases);
BENCHMARK(BM_boys_batch)->Apply(cases);

} // namespace
