// One full-direct closed-shell Fock build (scffock: block driver, kernels,
// finishing) on one thread, threshold 1e-10, without symmetry:
//   BM_scffock_benzene   benzene in cc-pVDZ written as segmented shells (114
//                        functions), a fixed random density;
//   BM_scffock_631gs/0   benzene, 6-31G* with its sp shells, Cartesian d
//                        (102 functions), the converged SCF density;
//   BM_scffock_631gs/1   aspirin C9H8O4, the same basis (211 functions),
//                        its converged SCF density.
//   The second argument of BM_scffock_631gs is the kernel family: 0
//   Hartree-Fock, 1 hybrid DFT (x = 0.2), 2 pure DFT (Coulomb only, with
//   Coulomb screening).
// The 6-31G* densities come from benchmarks/data (the program's own
// converged orbitals in its shell order); the counter "e2 error" is
// tr(P G(P))/2 of the build less the two-electron energy of that run, which
// is near zero only when basis, order and density agree.
// And the closed-shell kernels alone on blocks of nq quartets of one shell
// shape (integrals per second), into the packed triangles and into the
// square working matrices of a build.
#include "scf/fockfin.hpp"
#include "scf/fockkern.hpp"
#include "scf/scffock.hpp"

#include "fock_task.hpp"
#include "../tests/integrals/blocking_fixture.hpp"
#include "../tests/integrals/oracle_basis.hpp"
#include "integrals/setup/schwarz.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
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
    const onetest::Basis basis = benzene();
    std::int64_t nbf = 0;
    for (const auto& s : basis.shells)
        nbf += std::int64_t(blocking_test::components(s.type)) * std::int64_t(s.exps.size());
    FockTask task = fock_task(basis, nbf, thr);
    const std::int64_t nt = task.t.ncf * (task.t.ncf + 1) / 2;
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<double> p(static_cast<std::size_t>(nt)), f(static_cast<std::size_t>(nt)), none;
    for (double& x : p)
        x = u(rng);
    for (auto _ : state) {
        std::fill(f.begin(), f.end(), 0.0);
        zam::mmark();
        zam::scffock(0, 0.0, task.setup.nsuper, 1, true, task.t.ncf, task.t.inx, thr, 0, p, f, none, p, none,
                     task.labels, 1);
        zam::retmark();
        benchmark::DoNotOptimize(f.data());
    }
    state.counters["ncf"] = double(task.t.ncf);
    state.counters["super-blocks"] = double(task.setup.nsuper);
    zam::freework();
}

void BM_scffock_631gs(benchmark::State& state)
{
    constexpr double thr = 1.0e-10;
    Converged m;
    try {
        m = read_converged(state.range(0) == 0 ? "fock_benzene_631gs.txt" : "fock_aspirin_631gs.txt");
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    FockTask task = fock_task(basis_631gs(m.atoms), m.ncf, thr);
    if (task.t.ncf != m.ncf) {
        state.SkipWithError("basis size differs from the stored orbitals");
        zam::freework();
        return;
    }
    // P = 2 C C^T over the occupied orbitals, packed lower triangle by rows.
    const std::int64_t n = m.ncf;
    std::vector<double> p(std::size_t(n * (n + 1) / 2), 0.0), f(p.size()), none;
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j <= i; ++j) {
            double s = 0.0;
            for (std::int64_t k = 0; k < m.nocc; ++k)
                s += m.coef[std::size_t(k * n + i)] * m.coef[std::size_t(k * n + j)];
            p[std::size_t(i * (i + 1) / 2 + j)] = 2.0 * s;
        }
    const std::int64_t family = state.range(1);
    const std::int32_t idft = family == 0 ? 0 : 1;
    const double x = family == 1 ? 0.2 : 0.0;
    for (auto _ : state) {
        std::fill(f.begin(), f.end(), 0.0);
        zam::mmark();
        zam::scffock(idft, x, task.setup.nsuper, 1, true, n, task.t.inx, thr, 0, p, f, none, p, none, task.labels,
                     1);
        zam::retmark();
        benchmark::DoNotOptimize(f.data());
    }
    double e2 = 0.0;
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j <= i; ++j)
            e2 += (i == j ? 0.5 : 1.0) * p[std::size_t(i * (i + 1) / 2 + j)] * f[std::size_t(i * (i + 1) / 2 + j)];
    state.counters["ncf"] = double(n);
    state.counters["super-blocks"] = double(task.setup.nsuper);
    if (family == 0)
        state.counters["e2 error"] = e2 - m.e2;
    const char* kind[] = {", Hartree-Fock", ", hybrid x=0.2", ", pure DFT"};
    state.SetLabel(std::string(state.range(0) == 0 ? "benzene 6-31G*" : "aspirin 6-31G*") + kind[family]);
    zam::freework();
}

// Shapes: (pp|pp), (dd|pp), (dd|dd) with spherical d, (dd|ss) with s4 = 1.
const std::array<std::int32_t, 4> kernel_shapes[] = {{3, 3, 3, 3}, {5, 5, 3, 3}, {5, 5, 5, 5}, {5, 5, 1, 1}};

// nq random quartets of one shape over 200 functions, random values and
// density.
struct KernelBlock {
    static constexpr std::int64_t ncf = 200;
    std::array<std::int32_t, 4> sizes;
    std::int64_t nq, n;
    std::vector<std::int32_t> offsets, counts;
    std::vector<double> values, d;

    explicit KernelBlock(const benchmark::State& state)
        : sizes(kernel_shapes[state.range(0)]), nq(state.range(1)),
          n(std::int64_t(sizes[0]) * sizes[1] * sizes[2] * sizes[3]), offsets(std::size_t(4 * nq)),
          counts(std::size_t(nq), 1), values(std::size_t(nq * n)), d(std::size_t(ncf * (ncf + 1) / 2))
    {
        std::mt19937_64 rng(7);
        std::uniform_int_distribution<std::int32_t> offset(0, std::int32_t(ncf - 6));
        std::uniform_real_distribution<double> u(-10.0, 10.0);
        for (auto& o : offsets)
            o = offset(rng);
        for (double& x : values)
            x = u(rng);
        for (double& x : d)
            x = u(rng);
    }
    void count(benchmark::State& state) const
    {
        state.counters["integrals/s"] =
            benchmark::Counter(double(nq * n) * double(state.iterations()), benchmark::Counter::kIsRate);
    }
};

void BM_fhfkernel(benchmark::State& state)
{
    const KernelBlock b(state);
    const std::int64_t ncf = KernelBlock::ncf;
    zam::param_tables() = zam::ParamTables{};
    zam::initvals();
    zam::allocmem(1000000);
    const zam::I4View pairs = zam::i4view(zam::getimem(ncf * ncf), ncf * ncf);
    zam::trindx(ncf, pairs);
    std::vector<double> f(b.d.size(), 0.0);
    for (auto _ : state) {
        zam::hfkernel(true, 1, ncf, b.values, f, {}, b.d, {}, b.d, pairs, b.nq, 1, b.n, b.offsets, b.sizes, b.counts);
        benchmark::DoNotOptimize(f.data());
    }
    b.count(state);
    zam::freework();
}

// The same blocks into the square working matrices of a build.
void BM_fhfkernel_square(benchmark::State& state)
{
    const KernelBlock b(state);
    zam::FockSquares squares(KernelBlock::ncf, 1, b.d, std::vector<double>(b.d.size(), 0.0));
    for (auto _ : state) {
        zam::hfkernel(zam::FockFamily::hf, 1.0, squares, b.values, b.nq, 1, b.n, b.offsets, b.sizes, b.counts);
        benchmark::DoNotOptimize(squares.f());
    }
    b.count(state);
}

} // namespace

BENCHMARK(BM_fhfkernel)->ArgsProduct({{0, 1, 2, 3}, {16, 256}});
BENCHMARK(BM_fhfkernel_square)->ArgsProduct({{0, 1, 2, 3}, {16, 256}});
BENCHMARK(BM_scffock_benzene)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_scffock_631gs)->ArgsProduct({{0, 1}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->MinTime(3.0);
