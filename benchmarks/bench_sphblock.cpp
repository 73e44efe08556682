// Cost of the spherical transformation of two-electron integral blocks, per
// block and per Cartesian value, for the shell combinations and run lengths
// (quartets per block) that integral blocks have.
#include "integrals/blocks/sphblock.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using zam::Counts4;
using zam::ShellTypes4;

struct Shells {
    ShellTypes4 types;
    Counts4 nfinal;
    Counts4 ncart;
};

// Cartesian and final function counts by shell-type code (1 to 12).
constexpr std::array<std::int64_t, 13> cartesian_count{0, 1, 3, 4, 6, 6, 10, 10, 15, 21, 28, 15, 21};
constexpr std::array<std::int64_t, 13> final_count{0, 1, 3, 4, 5, 6, 7, 10, 15, 21, 28, 9, 11};

Shells shells(const ShellTypes4& types)
{
    Shells s{types, {}, {}};
    for (std::size_t p = 0; p < 4; ++p) {
        s.ncart[p] = cartesian_count[static_cast<std::size_t>(types[p])];
        s.nfinal[p] = final_count[static_cast<std::size_t>(types[p])];
    }
    return s;
}

const std::array<ShellTypes4, 8> combinations{{
    {4, 1, 1, 1},     // (ds|ss): d in place on position 1
    {1, 1, 1, 4},     // (ss|sd): d through scratch on position 4
    {4, 4, 4, 4},     // (dd|dd)
    {6, 6, 6, 6},     // (ff|ff)
    {6, 4, 11, 6},    // mixed
    {11, 11, 11, 11}, // (gg|gg)
    {12, 12, 12, 12}, // (hh|hh)
    {2, 4, 2, 12},    // (pd|ph)
}};

void BM_sphtran4(benchmark::State& state)
{
    const Shells s = shells(combinations[static_cast<std::size_t>(state.range(0))]);
    const std::int64_t nrun = state.range(1);
    std::int64_t ncart = nrun;
    for (std::int64_t n : s.ncart)
        ncart *= n;
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> cartesian(static_cast<std::size_t>(ncart));
    for (double& v : cartesian)
        v = value(random);
    std::vector<double> block = cartesian;
    std::vector<double> scratch(static_cast<std::size_t>(zam::sphtran4_scratch(nrun, s.types, s.nfinal, s.ncart)));
    for (auto _ : state) {
        // The transformation shrinks the block in place; restoring it is
        // part of every iteration and is timed alike for every case.
        std::copy(cartesian.begin(), cartesian.end(), block.begin());
        zam::sphtran4(block, scratch, nrun, s.types, s.nfinal, s.ncart);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * ncart);
    state.SetBytesProcessed(state.iterations() * ncart * static_cast<std::int64_t>(sizeof(double)));
}
BENCHMARK(BM_sphtran4)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {1, 8, 64}});

// The copy that every iteration above includes, for subtraction.
void BM_restore(benchmark::State& state)
{
    const Shells s = shells(combinations[static_cast<std::size_t>(state.range(0))]);
    const std::int64_t nrun = state.range(1);
    std::int64_t ncart = nrun;
    for (std::int64_t n : s.ncart)
        ncart *= n;
    std::vector<double> cartesian(static_cast<std::size_t>(ncart), 0.5);
    std::vector<double> block(cartesian.size());
    for (auto _ : state) {
        std::copy(cartesian.begin(), cartesian.end(), block.begin());
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * ncart);
}
BENCHMARK(BM_restore)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {1, 8, 64}});

} // namespace
