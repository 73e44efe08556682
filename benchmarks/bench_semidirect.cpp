// The whole closed-shell SCF of benzene in 6-31G* (its sp shells, 102
// functions, no symmetry, `scf thre=8`, core-Hamiltonian start) run by the
// program itself, one thread, back to back in one benchmark run:
//   BM_scf_benzene/0  full-direct (no memory card);
//   BM_scf_benzene/1  semi-direct, every integral stored in core (the
//                     storing pass included);
//   BM_scf_benzene/2  semi-direct on disk.
// Wall time per run; the counter "dE" is the energy less that of the
// full-direct run (taken first), which must stay below 1e-8 hartree in core.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const geometry = "geom=zam symm=0\n"
                             "C   0.000000   1.391500   0.000000\n"
                             "C   1.205074   0.695750   0.000000\n"
                             "C   1.205074  -0.695750   0.000000\n"
                             "C   0.000000  -1.391500   0.000000\n"
                             "C  -1.205074  -0.695750   0.000000\n"
                             "C  -1.205074   0.695750   0.000000\n"
                             "H   0.000000   2.471500   0.000000\n"
                             "H   2.140382   1.235750   0.000000\n"
                             "H   2.140382  -1.235750   0.000000\n"
                             "H   0.000000  -2.471500   0.000000\n"
                             "H  -2.140382  -1.235750   0.000000\n"
                             "H  -2.140382   1.235750   0.000000\n\n";

const char* const memory[] = {"", "mem=20 core=30\n", "mem=20 disk=500\n"};

fs::path work_dir()
{
    const char* base = std::getenv("TMPDIR");
    fs::path dir = fs::path(base ? base : "/tmp") / ("zam_bench_semidirect_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

// Runs zam on the deck in dir; the energy of <job>.control.
double run_zam(const fs::path& dir, const std::string& deck)
{
    std::ofstream(dir / "b.inp") << deck;
    const std::string exe = std::string(ZAM_BIN_DIR) + "/zam";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(dir.c_str()) != 0)
            ::_exit(127);
        ::setenv("ZAM_SCRDIR", (dir.string() + "/").c_str(), 1);
        ::setenv("OPENBLAS_NUM_THREADS", "1", 1);
        ::setenv("OMP_NUM_THREADS", "1", 1);
        if (!std::freopen("/dev/null", "w", stdout))
            ::_exit(127);
        ::execl(exe.c_str(), exe.c_str(), "b.inp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("zam failed in " + dir.string());
    std::ifstream control(dir / "b.control");
    for (std::string line; std::getline(control, line);)
        if (line.rfind("$energy ", 0) == 0)
            return std::stod(line.substr(8));
    throw std::runtime_error("no energy in " + dir.string());
}

double full_direct_energy = 0.0;

void BM_scf_benzene(benchmark::State& state)
{
    const fs::path dir = work_dir();
    const std::string deck =
        std::string(memory[state.range(0)]) + geometry + "basi=6-31g*\ngues=core\nscf thre=8\nstop\n";
    double energy = 0.0;
    for (auto _ : state) {
        fs::remove(dir / "b.mos");
        energy = run_zam(dir, deck);
    }
    if (state.range(0) == 0)
        full_direct_energy = energy;
    std::fprintf(stderr, "run %ld: E = %.10f, E - E(full-direct) = %.3e\n", long(state.range(0)), energy,
                 energy - full_direct_energy);
    state.counters["E"] = energy;
    state.counters["dE"] = energy - full_direct_energy;
    fs::remove_all(dir);
}

} // namespace

BENCHMARK(BM_scf_benzene)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
