// Cost of the recurrence stage of a quartet block (Boys start, vertical
// recurrence, electron transfer) per primitive combination, for typical
// shell combinations, task codes, routes and numbers of kept quartets.
// Reported as time per call and per kept quartet.
#include "integrals/setup/recindex.hpp"
#include "integrals/blocks/recur.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Times zam::xferblk on synthetic data. A case names a row of the kinds table, a number of kept
// quartets and a route; make_setup turns these into block dimensions and fills the inputs with
// random numbers, and BM_xferblk then calls the kernel repeatedly on that one setup. The numbers
// have no physical meaning, so only the times are of use.
struct Kind {
    std::array<int, 4> level; // shell levels (s 1, p 2, d 3, f 4)
    const char* where;
};

// The first benchmark argument is an index into this table, so a row inserted in the middle
// renumbers the cases after it.
constexpr std::array<Kind, 10> kinds{{
    {{2, 2, 2, 2}, "fock"}, // (pp|pp)
    {{3, 3, 3, 3}, "fock"}, // (dd|dd)
    {{3, 2, 3, 1}, "fock"}, // (dp|ds)
    {{4, 4, 4, 4}, "fock"}, // (ff|ff)
    {{3, 3, 3, 3}, "forc"}, // (dd|dd) gradient
    {{3, 3, 2, 2}, "hess"}, // (dd|pp) Hessian
    // The classes that carry most of a 6-31G* walk.
    {{2, 2, 1, 1}, "fock"}, // (pp|ss)
    {{3, 1, 1, 1}, "fock"}, // (ds|ss)
    {{3, 2, 1, 1}, "fock"}, // (dp|ss)
    {{3, 2, 2, 1}, "fock"}, // (dp|ps)
}};

// Cartesian components summed over levels 1 to n, where level l has l(l+1)/2 of them: n = 3 gives
// 1 + 3 + 6 = 10.
std::int64_t ncumd(std::int64_t n)
{
    return n * (n + 1) * (n + 2) / 6;
}

struct Setup {
    zam::RecurBlock blk;
    std::string where;
    std::int64_t nkept = 0, m1 = 0, m2 = 0, nxfr = 0;
    int dbra = 0, dket = 0, mode = 2;
    std::vector<double> targ, pref, rhz, rhe, hz, he, pa, qc, wp, wq, xv, xr, xe;
    std::vector<double> vrr, xfr, out;
};

Setup make_setup(const Kind& kind, std::int64_t nkept, int iroute)
{
    // The static initializer runs datlog on the first call only, ahead of any timing loop.
    static const bool tables = (zam::datlog(8), true);
    (void)tables;
    Setup s;
    s.where = kind.where;
    // Each differentiation can raise the angular momentum by one, which lengthens the recurrence:
    // a dd pair has level sum 5 for fock, 6 for forc and 7 for hess.
    const int raise = s.where == "hess" ? 2 : (s.where == "forc" ? 1 : 0);
    const int lower = raise;
    zam::RecurBlock& b = s.blk;
    b.lsbra = kind.level[0] + kind.level[1] - 1 + raise;
    b.lsket = kind.level[2] + kind.level[3] - 1 + raise;
    b.lstot = b.lsbra + b.lsket - 1;
    // The largest single shell level drops by the same order but not below 1: pp under hess would
    // give 2 - 2 = 0 and is held at 1.
    b.lmxbra = std::max(1, std::max(kind.level[0], kind.level[1]) - lower);
    b.lmxket = std::max(1, std::max(kind.level[2], kind.level[3]) - lower);
    b.iroute = iroute;
    s.nkept = nkept;
    s.m1 = b.lstot;
    s.m2 = ncumd(b.lstot);
    s.nxfr = zam::recur_xfrsize(b.lstot, b.lsbra, b.lsket);
    // The side with the larger level sum gets the full range, and a tie goes to the bra. (dp|ds)
    // under fock has lsbra 4, lsket 3 and lstot 6, hence dbra 4 and dket 1.
    if (b.lsbra >= b.lsket) {
        s.dbra = b.lstot - 2;
        s.dket = b.lsket - 2;
        s.mode = 2;
    } else {
        s.dbra = b.lsbra - 2;
        s.dket = b.lstot - 2;
        s.mode = 4;
    }
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(0.1, 1.0);
    const auto fill = [&](std::vector<double>& v, std::int64_t n) {
        v.resize(std::size_t(n));
        for (double& x : v)
            x = u(rng);
    };
    // Route 1 takes these quantities per kept quartet; route 2 shares one row among all of them.
    const std::int64_t rows = iroute == 1 ? nkept : 1;
    fill(s.targ, nkept);
    fill(s.pref, nkept);
    for (auto* v : {&s.pa, &s.qc, &s.wp, &s.wq, &s.xv})
        fill(*v, 3 * nkept);
    for (auto* v : {&s.rhz, &s.rhe, &s.xr})
        fill(*v, rows);
    fill(s.hz, b.lstot * rows);
    fill(s.he, b.lstot * rows);
    fill(s.xe, 3 * ncumd(b.lstot) * rows);
    s.vrr.assign(std::size_t(nkept * s.m1 * s.m2), 0.0);
    s.xfr.assign(std::size_t(nkept * s.nxfr), 0.0);
    s.out.assign(std::size_t(nkept * ncumd(b.lsbra) * ncumd(b.lsket)), 0.0);
    return s;
}

// Arguments: kind, kept quartets, route.
void BM_xferblk(benchmark::State& state)
{
    const Kind& kind = kinds[std::size_t(state.range(0))];
    Setup s = make_setup(kind, state.range(1), int(state.range(2)));
    const zam::RecurInput in{s.targ, s.pref, s.rhz, s.rhe, s.hz, s.he, s.pa, s.qc, s.wp, s.wq, s.xv, s.xr, s.xe};
    const zam::RecurBuffers buf{s.vrr, s.xfr, s.out};
    for (auto _ : state) {
        zam::xferblk(s.blk, s.where, in, buf, s.nkept, s.m1, s.m2, s.nxfr, s.dbra, s.dket, s.mode);
        benchmark::DoNotOptimize(s.out.data());
        benchmark::ClobberMemory();
    }
    // Quartets per second, inverted to time per quartet: 32 quartets in 640 ns give 20 ns.
    state.counters["ns_per_quartet"] =
        benchmark::Counter(double(s.nkept), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(std::string(kind.where) + " levels " + std::to_string(kind.level[0]) +
                   std::to_string(kind.level[1]) + std::to_string(kind.level[2]) + std::to_string(kind.level[3]) +
                   (state.range(2) == 1 ? " route 1" : " route 2"));
}

void arguments(benchmark::internal::Benchmark* b)
{
    for (std::int64_t k = 0; k < std::int64_t(kinds.size()); ++k)
        for (const std::int64_t n : {4, 32, 256})
            for (const std::int64_t route : {2, 1})
                b->Args({k, n, route});
}

BENCHMARK(BM_xferblk)->Apply(arguments);

} // namespace
