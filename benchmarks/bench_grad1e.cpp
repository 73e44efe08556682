// The one-electron gradient terms on a whole molecule: the overlap and
// kinetic term of stforc and the electron-nucleus term of natgrad for a
// water hexamer in a 6-31G*-shaped basis (sp shells, Cartesian d), with a
// fixed density. The basis is built by the tables helper of the tests.
#include "integrals/oracle_basis.hpp"

#include "gradient/forcset.hpp"
#include "gradient/intder1.hpp"
#include "gradient/natder.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// Input and output shared by both benchmarks: D and W hold one value per function pair in packed
// triangular form, F three components per atom.
struct Molecule {
    onetest::Tables tables;
    std::vector<double> D;
    std::vector<double> W;
    std::vector<double> F;
};

Molecule& molecule()
{
    // Built on the first call and kept for the whole process, so both benchmarks work on the same
    // tables and arrays. The run set-up and memory allocation come before build_tables.
    static Molecule m = [] {
        zam::initvals();
        zam::allocmem(2'000'000);
        onetest::Basis basis;
        for (int w = 0; w < 6; ++w) {
            // Steps of pi/3 put the six oxygens on a ring of radius 5.2; w = 1 gives x = 2.6, y =
            // 4.50.
            const double angle = w * 1.0471975511965976;
            const double x = 5.2 * std::cos(angle);
            const double y = 5.2 * std::sin(angle);
            // One-based atom number, taken before the three atoms are appended: for w = 1 the
            // oxygen is 4 and its hydrogens, o + h, are 5 and 6.
            const int o = int(basis.atoms.size()) + 1;
            basis.atoms.push_back({8.0, {x, y, 0.0}});
            basis.atoms.push_back({1.0, {x + 1.43, y, 1.11}});
            basis.atoms.push_back({1.0, {x - 1.43, y, 1.11}});
            basis.shells.push_back({1, o, {5484.7, 825.23, 188.05, 52.96, 16.90, 5.80},
                                    {{0.0018, 0.0140, 0.0684, 0.2327, 0.4702, 0.3585}}});
            // An sp shell carries two coefficient rows, s then p, over the same exponents.
            basis.shells.push_back({3, o, {15.54, 3.60, 1.01}, {{-0.1108, -0.1480, 1.1308}, {0.0709, 0.3398, 0.7272}}});
            basis.shells.push_back({3, o, {0.27}, {{1.0}, {1.0}}});
            basis.shells.push_back({5, o, {0.8}, {{1.0}}});
            for (int h = 1; h <= 2; ++h) {
                basis.shells.push_back({1, o + h, {18.73, 2.83, 0.64}, {{0.0335, 0.2347, 0.8138}}});
                basis.shells.push_back({1, o + h, {0.161}, {{1.0}}});
            }
        }
        Molecule out{onetest::build_tables(basis), {}, {}, {}};
        // Packed triangle with diagonal: ncf = 3 would give 6 elements.
        const std::int64_t ntri = out.tables.ncf * (out.tables.ncf + 1) / 2;
        out.D.resize(std::size_t(ntri));
        out.W.resize(std::size_t(ntri));
        for (std::int64_t k = 0; k < ntri; ++k) {
            // Closed formulas instead of an SCF density give the same input in each run.
            out.D[std::size_t(k)] = 0.1 * std::sin(0.37 * double(k));
            out.W[std::size_t(k)] = -0.2 * std::cos(0.53 * double(k));
        }
        out.F.assign(3 * std::size_t(out.tables.na), 0.0);
        return out;
    }();
    return m;
}

void BM_stforc(benchmark::State& state)
{
    // Fetched before the loop, so building the molecule is not timed.
    Molecule& m = molecule();
    const auto& t = m.tables;
    for (auto _ : state) {
        // F is not cleared between passes; the benchmark reports time, not the gradient.
        zam::stforc(t.inx, 0, {0.0, 0.0, 0.0}, t.basdat, t.ncs, m.D, m.W, m.F);
        benchmark::DoNotOptimize(m.F.data());
    }
    state.counters["ncf"] = double(t.ncf);
}
BENCHMARK(BM_stforc)->Unit(benchmark::kMillisecond);

void BM_natgrad(benchmark::State& state)
{
    Molecule& m = molecule();
    const auto& t = m.tables;
    // Set after molecule(), whose first call runs initvals, and outside the timed loop.
    zam::derivrun().thr1 = 1.0e-11;
    for (auto _ : state) {
        zam::natgrad(t.na, t.inx, t.basdat, t.nuc, t.ncs, m.D, m.F);
        benchmark::DoNotOptimize(m.F.data());
    }
    state.counters["ncf"] = double(t.ncf);
}
BENCHMARK(BM_natgrad)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
