// The two integral-driven builds of an NMR run, one thread, inside a real
// run of the program (the nmr card's steps replaced by the timed loops):
//   BM_giaofockdrv  the GIAO first-order Fock build (two-electron part from
//                   the SCF density and, for a functional, the XC part),
//                   threshold 1e-10;
//   BM_magfock1     one first-order Fock build of the magnetic CPHF from
//                   three random antisymmetric trial densities at the final
//                   threshold 1e-10, full-direct or from the in-core store.
// Usage: zam_bench_giaofock [benzene|aspirin] [hf|b3lyp] [direct|core]
//        [Google Benchmark flags]; default benzene hf direct. The molecules
// are those of data/forc_*_631gs.inp without symmetry (6-31G*, Cartesian d;
// the NMR basis splits the sp shells). The reference is one full SCF Fock
// build of the same molecule: BM_scffock_631gs of zam_bench_fock (x/0 HF,
// x/1 hybrid); the ratio is this time over that one. Runs in a directory
// bench_giaofock_<molecule>_<functional>_<storage> below the current one.
#include "core/params.hpp"
#include "core/pool.hpp"
#include "driver/startup.hpp"
#include "cphf/rsputil.hpp"
#include "dft/functionals.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "nmr/giaofock.hpp"
#include "nmr/magfock1.hpp"
#include "nmr/nmrdrv.hpp"
#include "nmr/nmrpar.hpp"
#include "scf/intstore.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Choice {
    std::string molecule = "benzene", functional = "hf", storage = "direct";
};

Choice& choice()
{
    static Choice c;
    return c;
}

// The geometry lines of the force benchmark's deck of the molecule.
std::string geometry(const std::string& molecule)
{
    std::ifstream in(fs::path(ZAM_BENCH_DATA) / ("forc_" + molecule + "_631gs.inp"));
    std::string text = "geom=zam bohr symm=0\n", line;
    std::getline(in, line); // title
    std::getline(in, line); // geometry card
    while (std::getline(in, line) && !line.empty())
        text += line + "\n";
    return text + "\n";
}

std::string label()
{
    const Choice& c = choice();
    return c.molecule + " 6-31G*, " + c.functional + ", " + c.storage;
}

// Both builds from the GIAO step: the library runs its benchmarks once per
// process. The first GIAO build sets up the integral task that the CPHF
// build then uses, as in the program; the CPHF build is timed first, while
// the store it made is the task's.
void giaofock_step(const zam::NmrRun& run)
{
    const std::span<const double> mix(&zam::xcmix().ax, 1);
    zam::giaofockdrv(run.idft, mix, run.ictr);
    const std::int64_t ncf = zam::igetival("ncf"), ncs = zam::igetival("ncs");
    const std::int64_t ntri = ncf * (ncf + 1) / 2;
    const zam::InxTable inx(zam::i4view(run.ictr, zam::inx_words * ncs));
    std::vector<double> d1(std::size_t(3 * ntri), 0.0), g1(d1.size(), 0.0);
    std::mt19937_64 random(17);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    for (std::int64_t c = 0; c < 3; ++c)
        for (std::int64_t i = 1; i <= ncf; ++i)
            for (std::int64_t j = 1; j < i; ++j)
                d1[std::size_t(c * ntri + i * (i - 1) / 2 + j - 1)] = u(random);
    std::int64_t nsuper = 0, ilabels = 0;
    zam::getntri(nsuper, ilabels);
    const zam::I4View labels = zam::i4view(ilabels, std::max<std::int64_t>(1, zam::intctl().maxlab_blk));
    const double thr = zam::nmrpar().thr2;
    const std::string mode = zam::inttask().scftype.substr(0, 11);
    const bool stored = mode != "full-direct";
    if (stored)
        zam::pstore(nsuper, inx, thr, labels);
    benchmark::RegisterBenchmark("BM_magfock1", [&](benchmark::State& state) {
        for (auto _ : state) {
            zam::magfock1(run.idft, zam::xcmix().ax, nsuper, inx, ntri, thr, 3, d1, g1, labels);
            benchmark::DoNotOptimize(g1.data());
        }
        state.counters["ncf"] = double(ncf);
        state.SetLabel(label() + " (" + mode + ")");
    })->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(3);
    benchmark::RegisterBenchmark("BM_giaofockdrv", [&](benchmark::State& state) {
        for (auto _ : state)
            zam::giaofockdrv(run.idft, mix, run.ictr);
        state.counters["ncf"] = double(ncf);
        state.SetLabel(label());
    })->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(2);
    benchmark::RunSpecifiedBenchmarks();
    zam::retmem(1);
    if (stored)
        zam::delintf();
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> rest{argv[0]};
    std::vector<std::string> words;
    for (int k = 1; k < argc; ++k) {
        if (std::string_view(argv[k]).starts_with("--"))
            rest.push_back(argv[k]);
        else
            words.emplace_back(argv[k]);
    }
    Choice& c = choice();
    if (words.size() > 0)
        c.molecule = words[0];
    if (words.size() > 1)
        c.functional = words[1];
    if (words.size() > 2)
        c.storage = words[2];
    int nrest = int(rest.size());
    benchmark::Initialize(&nrest, rest.data());

    const fs::path dir = fs::absolute("bench_giaofock_" + c.molecule + "_" + c.functional + "_" + c.storage);
    fs::create_directories(dir / "scr");
    std::ofstream(dir / "w.inp") << (c.storage == "core" ? "mem=80 core=40\n" : "") << geometry(c.molecule)
                                 << "basi=6-31g*\nscf" << (c.functional == "hf" ? "" : " dft=" + c.functional)
                                 << "\nnmr thr2=10,10\nstop\n";
    ::setenv("ZAM_SCRDIR", (dir / "scr").c_str(), 1);
    fs::current_path(dir);

    zam::NmrSteps& steps = zam::nmr_steps();
    steps.giaofock = giaofock_step;
    steps.cphf = [](const zam::NmrRun&) {};
    steps.shield = [](const zam::NmrRun&) {};
    const std::vector<std::string_view> args{"zam", "w.inp"};
    zam::mainprog(args);
    return 0;
}
