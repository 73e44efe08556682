// Semi-empirical hot paths on one thread, for a chain of n CH2 units capped
// by hydrogens (C_nH_2n+2, staggered, 1.54/1.09 angstrom):
//   BM_semiint/n   core Hamiltonian, W and core-core energy (PM3): the
//                  overlaps, pair integrals and rotations of every atom pair;
//   BM_semifock/n  one closed-shell Fock build (twocfock + onecfock) and the
//                  electronic energy from a fixed density;
//   BM_semiemp/n/g the work of the semi card without its job files: PM3
//                  parameters, integrals, the SCF from the atomic
//                  populations, populations and dipole, and with g = 1 the
//                  gradient. Its peer is MOPAC's "COMPUTATION TIME" for
//                  'PM3 1SCF PRECISE THREADS=1' (with and without GRADIENTS)
//                  on the same chain, data/semi_alkane_mopac.py. Run with
//                  OPENBLAS_NUM_THREADS=1 for one thread.
#include "core/constants.hpp"
#include "core/params.hpp"
#include "scf/semi/semi_props.hpp"
#include "scf/semi/semi_scf.hpp"
#include "scf/semi/semi_fock.hpp"
#include "scf/semi/semi_hcore.hpp"
#include "scf/semi/semipar.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds a zigzag alkane with its PM3 parameters and times three depths of the semi-empirical
// calculation on it. alkane fixes the geometry, sizes the arrays and runs semipar; semiint then
// fills h, w and ecore, which the Fock build and the SCF read. The Fock benchmark therefore runs
// semiint once before its loop, while the whole-calculation benchmark repeats parameters and
// integrals in every iteration. All sizes follow from the atom list, so a change to the geometry
// carries through.
struct Chain {
    std::vector<int> z;
    std::vector<double> xyz;
    std::int64_t nao = 0;
    std::vector<int> first, mid, last;
    std::vector<double> uao, pao0, h, w;
    std::vector<std::int64_t> ioff, idiag;
    double ecore = 0.0;
};

// Returns a chain of 3n + 2 atoms, for example 32 for n = 10. The parameters are loaded, but h and
// w are only sized here and ecore stays zero until semiint runs.
Chain alkane(int n)
{
    Chain c;
    const double half_angle = 0.5 * 109.47 * M_PI / 180.0;
    // Neighbouring carbons differ by dx along the chain and dy across it, about 1.257 and 0.889,
    // and the root of the summed squares is the 1.54 bond length.
    const double dx = 1.54 * std::sin(half_angle), dy = 1.54 * std::cos(half_angle);
    for (int i = 0; i < n; ++i) {
        const double x = i * dx, y = (i % 2) * dy;
        // The hydrogens point away from the chain axis: towards positive y on odd carbons, which
        // sit at y = dy, and towards negative y on even ones. The end caps follow the same parity.
        const double side = i % 2 ? 1.0 : -1.0;
        c.z.push_back(6);
        c.xyz.insert(c.xyz.end(), {x, y, 0.0});
        for (double s : {-1.0, 1.0}) {
            c.z.push_back(1);
            c.xyz.insert(c.xyz.end(), {x, y + side * 0.63, s * 0.89});
        }
    }
    c.z.push_back(1);
    c.xyz.insert(c.xyz.end(), {-0.9, -0.55, 0.0});
    c.z.push_back(1);
    c.xyz.insert(c.xyz.end(), {(n - 1) * dx + 0.9, ((n - 1) % 2) * dy + ((n - 1) % 2 ? 0.55 : -0.55), 0.0});
    const std::int64_t natoms = static_cast<std::int64_t>(c.z.size());
    // The orbital total has to be known before uao, pao0 and the packed matrix h can be sized.
    for (int z : c.z)
        c.nao += zam::semi_orbital_count(z);
    c.first.resize(natoms);
    c.mid.resize(natoms);
    c.last.resize(natoms);
    c.uao.resize(c.nao);
    c.pao0.resize(c.nao);
    zam::setconst();
    zam::semipar(natoms, c.nao, c.z, 0, "pm3", c.first, c.mid, c.last, c.uao, c.pao0);
    c.h.resize(c.nao * (c.nao + 1) / 2);
    c.w.resize(zam::semi_wcount(natoms, c.z, "pm3"));
    // Positions in a packed lower triangle, counted from 1: row i starts after ioff and has its
    // diagonal at idiag. Row 3 has offset 3 and diagonal 6. The entries for row i are stored at
    // vector index i - 1.
    for (std::int64_t i = 1; i <= c.nao; ++i) {
        c.ioff.push_back(i * (i - 1) / 2);
        c.idiag.push_back(i * (i + 1) / 2);
    }
    return c;
}

void BM_semiint(benchmark::State& state)
{
    Chain c = alkane(static_cast<int>(state.range(0)));
    const std::int64_t natoms = static_cast<std::int64_t>(c.z.size());
    for (auto _ : state) {
        zam::semiint(natoms, c.z, c.xyz, "pm3", 0, c.first, c.mid, c.last, c.uao, c.h, c.w, c.ecore);
        benchmark::DoNotOptimize(c.ecore);
    }
    // Each iteration handles every atom pair once, so n = 10 with 32 atoms counts 32 * 31 / 2 =
    // 496 pairs.
    state.counters["pairs/s"] =
        benchmark::Counter(static_cast<double>(natoms * (natoms - 1) / 2), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_semifock(benchmark::State& state)
{
    Chain c = alkane(static_cast<int>(state.range(0)));
    const std::int64_t natoms = static_cast<std::int64_t>(c.z.size());
    zam::semiint(natoms, c.z, c.xyz, "pm3", 0, c.first, c.mid, c.last, c.uao, c.h, c.w, c.ecore);
    // A random density with a fixed seed replaces a converged one. The resulting energy is
    // meaningless, but the input is identical from run to run.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> dist(-0.3, 0.3);
    std::vector<double> p(c.h.size()), half(c.h.size()), f(c.h.size());
    for (std::size_t k = 0; k < p.size(); ++k) {
        p[k] = dist(rng);
        // In a closed shell each spin holds half of the total density, so half serves as both spin
        // densities in onecfock.
        half[k] = 0.5 * p[k];
    }
    for (auto _ : state) {
        // Every build starts again from the core Hamiltonian, so nothing carries over from the
        // previous iteration. This copy is part of the measured time.
        f = c.h;
        zam::twocfock(natoms, "pm3", c.first, c.mid, c.last, c.ioff, c.idiag, c.w, p, half, f);
        zam::onecfock(natoms, c.z, c.first, c.mid, c.last, p, half, half, f);
        benchmark::DoNotOptimize(zam::semielec(c.nao, half, c.h, f));
    }
    state.counters["W values/s"] =
        benchmark::Counter(static_cast<double>(c.w.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_semiemp(benchmark::State& state)
{
    Chain c = alkane(static_cast<int>(state.range(0)));
    const bool gradient = state.range(1) != 0;
    const std::int64_t natoms = static_cast<std::int64_t>(c.z.size());
    const std::int64_t n = c.nao;
    const std::int64_t npack = n * (n + 1) / 2;
    zam::initvals();
    zam::setival("iout", 6);
    zam::setchval("scrf", "zam_bench_semi");
    // Allocated once outside the loop, so the timings leave out these allocations. f, pa and pold
    // are packed triangles, cf is a full square.
    std::vector<double> ptot(npack), f(npack), cf(n * n), e(n), pa(npack), pold(npack), b(49), work(n * n + n);
    std::vector<double> grad(3 * natoms), q(natoms);
    zam::SemiScfOptions opts;
    opts.nogu = true;
    for (auto _ : state) {
        // alkane has already loaded the parameters; they are loaded again because this step
        // belongs to the measured work. The returned heat goes into the SCF system below.
        const double heat = zam::semipar(natoms, n, c.z, 0, "pm3", c.first, c.mid, c.last, c.uao, c.pao0);
        zam::semiint(natoms, c.z, c.xyz, "pm3", 0, c.first, c.mid, c.last, c.uao, c.h, c.w, c.ecore);
        zam::SemiScfSystem sys;
        sys.natoms = natoms;
        sys.zat = c.z;
        sys.method = "pm3";
        sys.aofirst = c.first;
        sys.aomid = c.mid;
        sys.aolast = c.last;
        sys.ioff = c.ioff;
        sys.idiag = c.idiag;
        sys.nao = n;
        sys.pao0 = c.pao0;
        sys.nalpha = 0;
        for (int z : c.z)
            sys.nalpha += zam::semi_core_charge(z);
        // The core charges add up to the valence electrons of the neutral molecule, and half of
        // them are alpha. C20H42 has 20 * 4 + 42 = 122 electrons, so nalpha is 61.
        sys.nalpha /= 2;
        sys.h = c.h;
        sys.w = c.w;
        sys.atomic_heat = heat;
        sys.ecore = c.ecore;
        double eelec = 0.0;
        const zam::SemiSpin alpha{f, cf, e, pa, pold, b};
        {
            // The inner scope ends the life of the DIIS files right after the SCF, still inside
            // the timed iteration. The empty braces passed to iter stand for the absent beta spin.
            zam::SemiDiisFiles files(n, false);
            if (zam::iter(sys, opts, files, ptot, alpha, {}, work, eelec) != zam::semi_converged)
                state.SkipWithError("SCF not converged");
        }
        // The populations need the density left by iter, and the dipole needs the charges q from
        // this call, so the order is fixed.
        zam::semipop(natoms, c.first, c.last, ptot, q);
        std::array<double, 12> dwork{};
        std::array<double, 3> dipole{};
        benchmark::DoNotOptimize(zam::semidip(natoms, c.z, c.xyz, "pm3", c.first, ptot, q, dwork, dipole));
        if (gradient) {
            // Closed shell again: the total and alpha densities are passed, and the beta slot is
            // empty.
            const zam::SemiDensities dens{ptot, pa, {}, false};
            zam::semigrad(natoms, c.z, c.xyz, "pm3", 0, c.first, c.mid, c.last, dens, true, grad);
        }
        benchmark::DoNotOptimize(grad.data());
    }
}

} // namespace

// The arguments are chain length and gradient switch; 33 units make 101 atoms. Both the single
// repetitions and their aggregates are reported.
BENCHMARK(BM_semiemp)->Args({20, 0})->Args({20, 1})->Args({33, 0})->Args({33, 1})->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(BM_semiint)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_semifock)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond);
