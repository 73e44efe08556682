// The grid loops of a DFT Fock build on benzene in 6-31G* (12 atoms, 102
// functions): one atom's grid (atomgrid with the Becke partition), and per
// batch of 50 points the basis values and gradients, their packing and the
// screened density and gradient, the work of every batch of every SCF
// iteration. The set-up runs the deck through the program's geometry and
// basis cards.
//
//   zam_bench_dft_grid [benchmark options]
#include "../tests/dft/molecule_tables.hpp"
#include "../tests/probe/probe_job.hpp"
#include "basis/shells.hpp"
#include "core/params.hpp"
#include "dft/aocomp.hpp"
#include "dft/aovalues.hpp"
#include "dft/atomgrid.hpp"
#include "dft/becke.hpp"
#include "dft/densities.hpp"
#include "dft/xcbatch.hpp"
#include "dft/xcupdate.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int report_unit = 26;
constexpr int quiet_unit = 27;

struct Setup {
    std::int32_t natoms = 0, ncs = 0, ncf = 0, nsh = 0;
    std::vector<double> xyz;
    std::vector<std::int32_t> z;
    zam::InxTable inx;
    zam::BasdatTable basdat;
    std::vector<double> factors, amin, nndist, rdist, aij, xang, wang, dist, cellp;
    std::vector<std::int32_t> atlist;
    std::vector<double> density, dmax;
};

Setup& setup()
{
    // The job's files, one directory per process, go when it ends (also
    // through the exit of a fatal error).
    struct JobDirectory {
        fs::path path = fs::temp_directory_path() / ("zam_bench_dft_grid_" + std::to_string(::getpid()));
        JobDirectory() { fs::create_directories(path); }
        ~JobDirectory()
        {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    };
    static const JobDirectory directory;
    static Setup s = [] {
        Setup s;
        const fs::path dir = directory.path;
        const fs::path deck = dir / "benzene.inp";
        std::ofstream(deck) << dfttest::deck_geometry(fs::path(ZAM_PROBE_DATA) / "benzene.inp")
                            << "basis=6-31g*\nstop\n";
        probejob::start_job(deck, dir, 4000000, report_unit, quiet_unit);
        probejob::read_deck([](const std::string&) {});
        const dfttest::Molecule m = dfttest::published_molecule();
        s.natoms = m.natoms, s.ncs = m.ncs, s.ncf = m.ncf, s.nsh = m.nsh;
        s.xyz = m.xyz, s.z = m.z, s.inx = m.inx, s.basdat = m.basdat;
        s.factors.resize(std::size_t(s.nsh));
        s.amin.resize(std::size_t(s.ncs));
        zam::primnorm(s.ncs, s.basdat, s.inx, s.factors);
        zam::minexps(s.ncs, s.basdat, s.inx, s.amin);
        const std::size_t n = std::size_t(s.natoms);
        s.nndist.resize(n), s.rdist.resize(n * n), s.aij.resize(n * n), s.xang.resize(3390), s.wang.resize(1130);
        s.dist.resize(n), s.cellp.resize(n), s.atlist.resize(n);
        zam::beckeadj(s.natoms, s.xyz, s.z, s.nndist, s.rdist, s.aij, s.xang, s.wang);
        // A density of the right shape: D = C^T C over 21 random orbitals.
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> u(-0.3, 0.3);
        std::vector<double> c(std::size_t(21 * s.ncf));
        for (double& x : c)
            x = u(rng);
        s.dmax.assign(std::size_t(s.ncf), 0.0);
        for (std::int32_t i = 0; i < s.ncf; ++i)
            for (std::int32_t j = 0; j <= i; ++j) {
                double sum = 0.0;
                for (int k = 0; k < 21; ++k)
                    sum += 2.0 * c[std::size_t(i * 21 + k)] * c[std::size_t(j * 21 + k)];
                s.density.push_back(sum);
                s.dmax[std::size_t(i)] = std::max(s.dmax[std::size_t(i)], std::abs(sum));
                s.dmax[std::size_t(j)] = std::max(s.dmax[std::size_t(j)], std::abs(sum));
            }
        return s;
    }();
    return s;
}

struct Grid {
    std::vector<double> points = std::vector<double>(3 * 400 * 434), weights = std::vector<double>(400 * 434);
    std::int32_t npts = 0;
};

void build_grid(Setup& s, std::int32_t atom, Grid& g, double factor = 1.0)
{
    std::int32_t nang = 0;
    zam::atomgrid(s.natoms, s.xyz, s.z, 0, nang, factor, 0, s.dist, s.cellp, s.atlist, s.rdist, s.aij, atom, s.xang,
                  s.wang, g.npts, g.points, g.weights);
}

void BM_atomgrid_carbon(benchmark::State& state)
{
    Setup& s = setup();
    Grid g;
    for (auto _ : state) {
        build_grid(s, 1, g);
        benchmark::DoNotOptimize(g.weights.data());
    }
    state.counters["points"] = g.npts;
    state.SetItemsProcessed(state.iterations() * g.npts);
}

// Per batch: clear, AOGrad, aocompg, densscrc, gradscrc over a carbon grid;
// the argument stops after the basis functions (1), the packing (2), the
// density (3) or runs all (4); 5 makes the density and gradient in the one
// pass of the Fock build (densgradscrc) instead.
void BM_batch_density_gradient(benchmark::State& state)
{
    const auto stages = state.range(0);
    Setup& s = setup();
    Grid g;
    build_grid(s, 1, g);
    const std::int32_t batch = 50;
    const double thrsh = 1e-10, thint = 0.1 * std::sqrt(thrsh), cut = -std::log(thrsh);
    const std::size_t y = std::size_t(batch) * std::size_t(s.ncf);
    std::vector<double> v(y), gr(3 * y), m(batch), rho(batch), grad(3 * batch);
    std::vector<std::int32_t> n(batch + 1), l(y);
    double check = 0.0;
    for (auto _ : state) {
        for (std::int32_t first = 0; first < g.npts; first += batch) {
            const std::int32_t np = std::min(batch, g.npts - first);
            std::fill(v.begin(), v.begin() + std::ptrdiff_t(np) * s.ncf, 0.0);
            std::fill(gr.begin(), gr.begin() + 3 * std::ptrdiff_t(np) * s.ncf, 0.0);
            zam::AOGrad(np, s.ncs, s.ncf, std::span<const double>(g.points).subspan(3 * std::size_t(first)), s.xyz,
                        s.factors, s.basdat, s.inx, cut, s.amin, v, gr);
            if (stages >= 2)
                zam::aocompg(np, s.ncf, thint, v, gr, n, l, v, gr, m);
            if (stages == 5)
                zam::densgradscrc(np, s.ncf, thrsh, n, s.density, s.dmax, v, gr, l, m, rho, grad);
            else if (stages >= 3)
                zam::densscrc(np, s.ncf, thrsh, n, s.density, s.dmax, v, l, m, rho);
            if (stages == 4)
                zam::gradscrc(np, s.ncf, thrsh, n, s.density, s.dmax, v, gr, l, m, rho, grad);
            check += rho[0] + v[0];
        }
    }
    benchmark::DoNotOptimize(check);
    state.counters["points"] = g.npts;
    state.SetItemsProcessed(state.iterations() * g.npts);
}

// The route of the Fock build's batches: AOGradBlocks (writing every
// entry), the shared dense layout (dense_functions) and the density and
// gradient on it (densbatchc) over the carbon grid in the build's point
// order (octant, then radius); the argument stops after the basis functions
// (1), the layout (2) or runs all (3).
void BM_batch_layout(benchmark::State& state)
{
    const auto stages = state.range(0);
    Setup& s = setup();
    Grid g;
    build_grid(s, 1, g);
    zam::order_grid_points(s.xyz.data(), g.npts, g.points, g.weights);
    const std::int32_t batch = 50;
    const double thrsh = 1e-10, thint = 0.1 * std::sqrt(thrsh), cut = -std::log(thrsh);
    const std::size_t y = std::size_t(batch) * std::size_t(s.ncf);
    std::vector<double> v(y), gr(3 * y), m(batch), rho(batch), grad(3 * batch);
    zam::DenseFunctions layout;
    double check = 0.0;
    for (auto _ : state) {
        for (std::int32_t first = 0; first < g.npts; first += batch) {
            const std::int32_t np = std::min(batch, g.npts - first);
            const std::span<double> dv(v.data(), std::size_t(np) * std::size_t(s.ncf));
            const std::span<double> dg(gr.data(), 3 * dv.size());
            zam::AOGradBlocks(np, s.ncs, s.ncf, std::span<const double>(g.points).subspan(3 * std::size_t(first)),
                              s.xyz, s.factors, s.basdat, s.inx, cut, s.amin, dv, dg, true);
            if (stages >= 2)
                zam::dense_functions(np, s.ncf, thint, dv, dg, m, layout);
            if (stages >= 3 && layout.pays)
                zam::densbatchc(layout, thrsh, s.density, s.dmax, m, rho, grad);
            check += rho[0] + v[0];
        }
    }
    benchmark::DoNotOptimize(check);
    state.counters["points"] = g.npts;
    state.SetItemsProcessed(state.iterations() * g.npts);
}

// Every atom's grid of the SCF's final grid factor (1.25) in the build's
// point order at the threshold of the converged SCF, on the build's route:
// the basis functions, listed as they are made, and the shared layout of
// every batch, with argument 2 the density and
// gradient on it, with 3 also the Fock update of a potential made from them
// at every point. The counters say how
// tight the batches are: the functions a batch meets (rows), those listed at
// a point, those the evaluator formed at a point, and the dense products'
// streamed terms over the pair loops' (rows^2 per point over listed^2).
void BM_molecule_batches(benchmark::State& state)
{
    const auto stages = state.range(0);
    Setup& s = setup();
    std::vector<Grid> grids(std::size_t(s.natoms));
    for (std::int32_t atom = 1; atom <= s.natoms; ++atom) {
        Grid& g = grids[std::size_t(atom - 1)];
        build_grid(s, atom, g, 1.25);
        zam::order_grid_points(s.xyz.data() + 3 * std::size_t(atom - 1), g.npts, g.points, g.weights);
    }
    const std::int32_t batch = 50;
    const double thrsh = 1e-11, thint = 0.1 * std::sqrt(thrsh), cut = -std::log(thrsh);
    const std::size_t y = std::size_t(batch) * std::size_t(s.ncf);
    std::vector<double> v(y), gr(3 * y), m(batch), rho(batch), grad(3 * batch), pot(batch), vg(3 * batch);
    std::vector<double> fock(std::size_t(s.ncf) * std::size_t(s.ncf + 1) / 2);
    std::vector<std::int32_t> selected(batch);
    std::vector<unsigned char> listing(y);
    std::iota(selected.begin(), selected.end(), 1);
    zam::DenseFunctions layout;
    std::vector<double> reach(std::size_t(s.ncs));
    zam::listing_reach(s.ncs, s.basdat, s.inx, s.factors, cut, s.amin, thint, true, reach);
    double check = 0.0, rows = 0.0, listed = 0.0, streamed = 0.0, pairs = 0.0, batches = 0.0, points = 0.0;
    double formed = 0.0;
    for (auto _ : state) {
        rows = listed = streamed = pairs = batches = points = formed = 0.0;
        for (const Grid& g : grids)
            for (std::int32_t first = 0; first < g.npts; first += batch) {
                const std::int32_t np = std::min(batch, g.npts - first);
                const std::span<double> dv(v.data(), std::size_t(np) * std::size_t(s.ncf));
                const std::span<double> dg(gr.data(), 3 * dv.size());
                const std::span<unsigned char> lv(listing.data(), dv.size());
                zam::AOGradListed(np, s.ncs, s.ncf, std::span<const double>(g.points).subspan(3 * std::size_t(first)),
                                  s.xyz, s.factors, s.basdat, s.inx, cut, s.amin, dv, dg, thint, lv, reach);
                zam::dense_functions(np, s.ncf, lv, dv, dg, m, layout);
                if (stages >= 2 && layout.pays)
                    zam::densbatchc(layout, thrsh, s.density, s.dmax, m, rho, grad);
                if (stages >= 3 && layout.pays) {
                    for (std::int32_t p = 0; p < np; ++p) {
                        pot[std::size_t(p)] = -std::cbrt(std::abs(rho[std::size_t(p)]));
                        for (int c = 0; c < 3; ++c)
                            vg[std::size_t(3 * p + c)] = 0.1 * grad[std::size_t(3 * p + c)];
                    }
                    zam::xcfockbatchc(layout, np, thrsh, std::span<const double>(g.weights).subspan(std::size_t(first)),
                                      pot, vg, selected, fock);
                }
                // Entries the evaluator formed (a value exactly zero only
                // where it formed none).
                formed += double(dv.size()) - double(std::count(dv.begin(), dv.end(), 0.0));
                check += rho[0] + v[0];
                batches += 1.0;
                points += np;
                rows += double(layout.rows);
                streamed += double(layout.rows) * double(layout.rows) * np;
                for (std::int32_t p = 0; p < np; ++p) {
                    const double l = layout.length[std::size_t(p)];
                    listed += l;
                    pairs += l * l;
                }
            }
    }
    benchmark::DoNotOptimize(check);
    benchmark::DoNotOptimize(fock.data());
    state.counters["points"] = points;
    state.counters["rows"] = rows / batches;
    state.counters["listed"] = listed / points;
    state.counters["formed"] = formed / points;
    state.counters["dense/pairs"] = streamed / pairs;
    state.SetItemsProcessed(state.iterations() * std::int64_t(points));
}

BENCHMARK(BM_atomgrid_carbon)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_molecule_batches)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_batch_density_gradient)->DenseRange(1, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_batch_layout)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
