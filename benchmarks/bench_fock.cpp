// One full-direct closed-shell Fock build (scffock: block driver, kernels,
// finishing) of benzene in cc-pVDZ written as segmented shells (114
// functions), one thread, threshold 1e-10, a fixed random density; and the
// closed-shell kernels alone on blocks of nq quartets of one shell shape
// (integrals per second).
#include "scf/fockfin.hpp"
#include "scf/fockkern.hpp"
#include "scf/scffock.hpp"

#include "../tests/integrals/blocking_fixture.hpp"
#include "../tests/integrals/oracle_basis.hpp"
#include "integrals/schwarz.hpp"
#include "integrals/tasksetup.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

onetest::Basis benzene()
{
    onetest::Basis b;
    const double rc = 2.6296, rh = 4.6704; // bohr
    for (int k = 0; k < 6; ++k) {
        const double phi = M_PI / 3.0 * k;
        b.atoms.push_back({6.0, {rc * std::cos(phi), rc * std::sin(phi), 0.0}});
    }
    for (int k = 0; k < 6; ++k) {
        const double phi = M_PI / 3.0 * k;
        b.atoms.push_back({1.0, {rh * std::cos(phi), rh * std::sin(phi), 0.0}});
    }
    const std::vector<double> c_s{6665.0, 1000.0, 228.0, 64.71, 21.06, 7.495, 2.797, 0.5215};
    const std::vector<double> c_s1{0.000692, 0.005329, 0.027077, 0.101718, 0.27474, 0.448564, 0.285074, 0.015204};
    const std::vector<double> c_s2{-0.000146, -0.001154, -0.005725, -0.023312, -0.063955, -0.149981, -0.127262,
                                   0.544529};
    const std::vector<double> c_p{9.439, 2.002, 0.5456};
    const std::vector<double> c_p1{0.038109, 0.20948, 0.508557};
    const std::vector<double> h_s{13.01, 1.962, 0.4446};
    const std::vector<double> h_s1{0.019685, 0.137977, 0.478148};
    // Shells by type, then by falling primitive count, as the basis input
    // sorts them.
    for (int a = 1; a <= 6; ++a) {
        b.shells.push_back({1, a, c_s, {c_s1}});
        b.shells.push_back({1, a, c_s, {c_s2}});
    }
    for (int a = 7; a <= 12; ++a)
        b.shells.push_back({1, a, h_s, {h_s1}});
    for (int a = 1; a <= 6; ++a)
        b.shells.push_back({1, a, {0.1596}, {{1.0}}});
    for (int a = 7; a <= 12; ++a)
        b.shells.push_back({1, a, {0.122}, {{1.0}}});
    for (int a = 1; a <= 6; ++a)
        b.shells.push_back({2, a, c_p, {c_p1}});
    for (int a = 1; a <= 6; ++a)
        b.shells.push_back({2, a, {0.1517}, {{1.0}}});
    for (int a = 7; a <= 12; ++a)
        b.shells.push_back({2, a, {0.727}, {{1.0}}});
    for (int a = 1; a <= 6; ++a)
        b.shells.push_back({4, a, {0.55}, {{1.0}}});
    return b;
}

void BM_scffock_benzene(benchmark::State& state)
{
    constexpr double thr = 1.0e-10;
    blocking_test::fresh_run(40000000);
    const onetest::Basis basis = benzene();
    const onetest::Tables t = onetest::build_tables(basis);
    std::int64_t nbf = 0;
    for (const auto& s : basis.shells)
        nbf += std::int64_t(blocking_test::components(s.type)) * std::int64_t(s.exps.size());
    zam::setival("nbf", std::int32_t(nbf));
    zam::setival("nsym", 0);
    const zam::TwoIntSetup setup = zam::twoint_init(thr, 1, 0);
    const std::int64_t room = std::max<std::int64_t>(zam::intctl().maxlab_blk, 4096);
    const zam::I4View labels = zam::i4view(zam::getimem(room), room);
    const std::span<double> schwarz = zam::work_span(zam::igetival("schwarz"), t.ncs * t.ncs);
    if (std::all_of(schwarz.begin(), schwarz.end(), [](double x) { return x == 0.0; }))
        zam::schwpass(t.inx, schwarz, labels);

    const std::int64_t nt = t.ncf * (t.ncf + 1) / 2;
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<double> p(static_cast<std::size_t>(nt)), f(static_cast<std::size_t>(nt)), none;
    for (double& x : p)
        x = u(rng);
    for (auto _ : state) {
        std::fill(f.begin(), f.end(), 0.0);
        zam::mmark();
        zam::scffock(0, 0.0, setup.nsuper, 1, true, t.ncf, t.inx, thr, 0, p, f, none, p, none, labels, 1);
        zam::retmark();
        benchmark::DoNotOptimize(f.data());
    }
    state.counters["ncf"] = double(t.ncf);
    state.counters["super-blocks"] = double(setup.nsuper);
}

// Shapes: (pp|pp), (dd|pp), (dd|dd) with spherical d, (dd|ss) with s4 = 1.
const std::array<std::int32_t, 4> kernel_shapes[] = {{3, 3, 3, 3}, {5, 5, 3, 3}, {5, 5, 5, 5}, {5, 5, 1, 1}};

void BM_fhfkernel(benchmark::State& state)
{
    const auto sizes = kernel_shapes[state.range(0)];
    const std::int64_t nq = state.range(1);
    const std::int64_t ncf = 200;
    const std::int64_t n = std::int64_t(sizes[0]) * sizes[1] * sizes[2] * sizes[3];
    zam::param_tables() = zam::ParamTables{};
    zam::initvals();
    zam::allocmem(1000000);
    const zam::I4View pairs = zam::i4view(zam::getimem(ncf * ncf), ncf * ncf);
    zam::trindx(ncf, pairs);
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<std::int32_t> offset(0, std::int32_t(ncf - 6));
    std::uniform_real_distribution<double> u(-10.0, 10.0);
    std::vector<std::int32_t> offsets(std::size_t(4 * nq)), counts(std::size_t(nq), 1);
    for (auto& o : offsets)
        o = offset(rng);
    std::vector<double> values(std::size_t(nq * n)), d(std::size_t(ncf * (ncf + 1) / 2)), f(d.size(), 0.0);
    for (double& x : values)
        x = u(rng);
    for (double& x : d)
        x = u(rng);
    const std::span<const std::int32_t> sz(sizes);
    for (auto _ : state) {
        zam::hfkernel(true, 1, ncf, values, f, {}, d, {}, d, pairs, nq, 1, n, offsets, sz, counts);
        benchmark::DoNotOptimize(f.data());
    }
    state.counters["integrals/s"] =
        benchmark::Counter(double(nq * n) * double(state.iterations()), benchmark::Counter::kIsRate);
    zam::freework();
}

} // namespace

BENCHMARK(BM_fhfkernel)->ArgsProduct({{0, 1, 2, 3}, {16, 256}});
BENCHMARK(BM_scffock_benzene)->Unit(benchmark::kMillisecond)->MinTime(3.0);
