// Contraction and horizontal transfer of a quartet block: sgacc1 adding one
// primitive batch, and blkhrr ordering the contracted block, for blocks of
// nq quartets of several shell types (rows per second in the counters).
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/contract.hpp"
#include "integrals/blocks/hrr.hpp"
#include "integrals/setup/recindex.hpp"

#include <benchmark/benchmark.h>

#include <numeric>
#include <vector>

namespace {

// The first benchmark argument indexes this table, so a shape added here runs only once its index
// also joins the ArgsProduct lists at the end.
const zam::Pos4 shapes[] = {{2, 2, 2, 2}, {4, 4, 4, 4}, {5, 5, 5, 5}, {4, 2, 4, 2}};

void BM_sgacc1(benchmark::State& state)
{
    const zam::Pos4 cls = shapes[state.range(0)];
    const std::int64_t nq = state.range(1);
    zam::datlog(5);
    zam::blkdims(cls, "fock");
    // Copied only after blkdims has run for this class, since the buffer sizes below are taken
    // from it.
    const zam::BlockDesc d = zam::intblk().desc;
    std::vector<double> p(std::size_t(nq * d.ncbra * d.ncket), 0.5), s(p.size(), 0.0);
    std::vector<std::int32_t> keep(static_cast<std::size_t>(nq), 0);
    // The list holds 1 to nq, counted from one, so it names each quartet once.
    std::iota(keep.begin(), keep.end(), 1);
    // Set once, like the zeros in s: nothing in the loop resets either between passes.
    bool first = false;
    for (auto _ : state) {
        zam::sgacc1(first, d, "fock", nq, nq, p, s, keep);
        benchmark::DoNotOptimize(s.data());
    }
    state.counters["words/s"] =
        benchmark::Counter(double(p.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_blkhrr(benchmark::State& state)
{
    const zam::Pos4 cls = shapes[state.range(0)];
    const std::int64_t nq = state.range(1);
    zam::datlog(5);
    zam::blkdims(cls, "fock");
    const zam::BlockDesc d = zam::intblk().desc;
    const zam::HrrSizes z = zam::hrrsizes(d);
    // The same 3 * nq array serves as both vector arguments of blkhrr.
    std::vector<double> s(std::size_t(nq * d.ncbra * d.ncket), 0.25), w(std::size_t(z.wwords(nq))),
        t(std::size_t(z.twords(nq, d.ncket))), r(std::size_t(nq * d.ncrtq)), pv(std::size_t(3 * nq), 0.7);
    for (auto _ : state) {
        zam::blkhrr(d, r, s, w, t, nq, pv, pv);
        benchmark::DoNotOptimize(r.data());
    }
    // Each pass counts nq * ncrtq results, and kIsRate divides the total by the elapsed time.
    state.counters["integrals/s"] =
        benchmark::Counter(double(nq * d.ncrtq) * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_sgacc1)->ArgsProduct({{0, 1, 2, 3}, {64, 512}});
// Four shapes times two block lengths give eight runs.
BENCHMARK(BM_blkhrr)->ArgsProduct({{0, 1, 2, 3}, {64, 512}});
