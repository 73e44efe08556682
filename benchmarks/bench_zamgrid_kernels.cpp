// The grid program's Cartesian product kernels: the generated member of a
// class pair against the general kernel on the same input (the ratio is
// what the unrolling buys in the potential's innermost loop), and the
// accumulation kernel of a block length against a plain loop.
// args: type code of A, type code of B.
#include "zamgrid/accum.hpp"
#include "zamgrid/molecule.hpp"
#include "zamgrid/prodkern.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

struct Input {
    std::vector<std::vector<double>> store[3];
    std::vector<const double*> pointers[3];
    std::vector<double> w, out;

    Input(int type_a, int type_b)
    {
        const int la = zamgrid::shell_l[static_cast<std::size_t>(type_a)];
        const int lb = zamgrid::shell_l[static_cast<std::size_t>(type_b)];
        std::mt19937_64 random(3);
        std::uniform_real_distribution<double> value(0.1, 1.0);
        for (int axis = 0; axis < 3; ++axis) {
            for (int k = 0; k < (la + 1) * (lb + 1); ++k) {
                std::vector<double> v(static_cast<std::size_t>(la + lb + 1));
                for (double& c : v)
                    c = value(random);
                store[axis].push_back(std::move(v));
            }
            for (const auto& v : store[axis])
                pointers[axis].push_back(v.data());
        }
        w.resize(static_cast<std::size_t>(la + lb + 1));
        for (double& c : w)
            c = value(random);
        out.resize(static_cast<std::size_t>(zamgrid::cart_count[static_cast<std::size_t>(type_a)] *
                                            zamgrid::cart_count[static_cast<std::size_t>(type_b)]));
    }

    void run(benchmark::State& state, zamgrid::ProdKernel kernel, int type_a, int type_b)
    {
        for (auto _ : state) {
            kernel(type_a, type_b, pointers[0].data(), pointers[1].data(), pointers[2].data(), w.data(), out.data());
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
    }
};

void BM_ProdGenerated(benchmark::State& state)
{
    const int type_a = static_cast<int>(state.range(0)), type_b = static_cast<int>(state.range(1));
    Input input(type_a, type_b);
    input.run(state, zamgrid::which_intc_prod(type_a, type_b), type_a, type_b);
}

void BM_ProdGeneral(benchmark::State& state)
{
    const int type_a = static_cast<int>(state.range(0)), type_b = static_cast<int>(state.range(1));
    Input input(type_a, type_b);
    input.run(state, zamgrid::intc_prod_general, type_a, type_b);
}

// p p, sp sp, d d, f f.
void pairs(benchmark::internal::Benchmark* b)
{
    b->Args({2, 2})->Args({3, 3})->Args({5, 5})->Args({7, 7});
}
BENCHMARK(BM_ProdGenerated)->Apply(pairs);
BENCHMARK(BM_ProdGeneral)->Apply(pairs);

void BM_AccumGenerated(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    const int n = zamgrid::cart_count[static_cast<std::size_t>(type)] * zamgrid::cart_count[static_cast<std::size_t>(type)];
    std::vector<double> a(static_cast<std::size_t>(n), 0.5), b(a.size(), 1.5), out(a.size(), 0.0);
    const zamgrid::IntcAccum accum = zamgrid::which_intc_accum(type, type);
    for (auto _ : state) {
        accum(a.data(), b.data(), out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The same element operation through a loop whose length is only known at
// run time, as a kernel without specialisation would run it.
void BM_AccumLoop(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    int n = zamgrid::cart_count[static_cast<std::size_t>(type)] * zamgrid::cart_count[static_cast<std::size_t>(type)];
    std::vector<double> a(static_cast<std::size_t>(n), 0.5), b(a.size(), 1.5), out(a.size(), 0.0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(n);
        for (int k = 0; k < n; ++k)
            out[static_cast<std::size_t>(k)] += a[static_cast<std::size_t>(k)] * b[static_cast<std::size_t>(k)];
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AccumGenerated)->Arg(2)->Arg(5)->Arg(7)->Arg(10);
BENCHMARK(BM_AccumLoop)->Arg(2)->Arg(5)->Arg(7)->Arg(10);

} // namespace
