// The whole closed-shell Hessian CPHF (hesscphf) of benzene, 6-31G* with
// Cartesian d (102 functions), no symmetry, the hess card's defaults
// (thres 1e-5, integral thresholds 1e-8 loose and 1e-10 final,
// full-direct), 36 perturbations in one pass, one thread. The deck runs in
// this process through the program's own cards (geometry, basis, scf,
// hess); of the hess card's builders only the ones before the solver run,
// and only the solver is timed (CPU seconds, manual time).
//
// The peer is data/hesscphf_psi4.py: psi4 1.3.2 wfn.cphf_solve on the same
// 36 right-hand sides. ZAM_HESSCPHF_RHS=<file> writes them: the start
// vectors as MO occupied-virtual blocks, U0 = 1/2 C_occ^T S D1con S C_virt,
// times (e_a - e_i), so that psi4's uncoupled solution is this solver's
// start. With the CPU seconds the script prints in ZAM_PSI4_HESSCPHF_SECONDS
// the counter "psi4/zam" is psi4's time over this solver's (above 1: this
// one is faster). Counter "iterations": the Fock builds of the solve (the
// final full iteration included). First measurement (shared machine, CPU
// seconds): this solver 14.8 s, 9 builds; psi4 112.8 s, 11 iterations after
// its guess; psi4/zam 7.6. With the iteration the closed and the open
// shell share (per-atom cycles, restarts built in the units of their
// base): 10.7 s, 9 builds, psi4/zam 10.6 (load 26).
#include "../tests/ftc/ftc_deck.hpp"

#include "core/clocks.hpp"
#include "core/eigen.hpp"
#include "cphf/direct.hpp"
#include "cphf/hesscphf.hpp"
#include "driver/cards.hpp"
#include "hessian/hessian.hpp"
#include "scf/scf_status.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using i64 = std::int64_t;

// Benzene (C-C 1.3915 A, C-H 1.08 A) without symmetry, as in the SCF
// benchmarks.
constexpr const char* benzene_nosym = "geom=zam symm=0\n"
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

struct Solve {
    double cpu = 0.0;
    int iterations = 0;
    bool converged = false;
};

// The 36 right-hand sides for the peer (see the head of the file).
void write_rhs(const zam::HessRun& r, const char* path)
{
    const i64 n = r.ncf, nt = r.ntri, no = zam::igetival("nocc"), nv = n - no;
    const std::span<const double> c = zam::work_span(zam::igetival("lvec"), n * n);
    const std::span<const double> e = zam::work_span(zam::igetival("lval"), n);
    std::vector<double> s(std::size_t(n * n)), d(std::size_t(n * n)), sc(std::size_t(n * n));
    zam::unpacksym(zam::work_span(zam::igetival("lsmat"), nt), s, 1.0, n);
    // SC = S C.
    for (i64 j = 0; j < n; ++j)
        for (i64 k = 0; k < n; ++k)
            for (i64 i = 0; i < n; ++i)
                sc[std::size_t(j * n + i)] += s[std::size_t(k * n + i)] * c[std::size_t(j * n + k)];
    std::ofstream out(path);
    out.precision(17);
    out << no << " " << nv << " " << 3 * r.unique.size() << "\n";
    for (std::size_t h = 1; h <= r.unique.size(); ++h) {
        std::vector<double> rec(std::size_t(3 * nt));
        zam::rddirect(65, i64(h), 3 * nt, rec);
        for (i64 k = 0; k < 3; ++k) {
            zam::unpacksym(std::span<const double>(rec).subspan(std::size_t(k * nt), std::size_t(nt)), d, 1.0, n);
            for (i64 i = 0; i < no; ++i) {
                for (i64 a = 0; a < nv; ++a) {
                    // (SC)_i^T D (SC)_a
                    double u = 0.0;
                    for (i64 q = 0; q < n; ++q) {
                        double t = 0.0;
                        for (i64 p = 0; p < n; ++p)
                            t += sc[std::size_t(i * n + p)] * d[std::size_t(q * n + p)];
                        u += t * sc[std::size_t((no + a) * n + q)];
                    }
                    out << 0.5 * u * (e[std::size_t(no + a)] - e[std::size_t(i)]) << (a + 1 < nv ? " " : "\n");
                }
            }
        }
    }
}

Solve run_once(const fs::path& dir, const char* rhs_path)
{
    fs::create_directories(dir);
    const fs::path deck = dir / "b.inp";
    std::ofstream(deck) << benzene_nosym << "basis=6-31g*\nscf\nhess\nstop\n";
    Solve out;
    zam::HessSteps& steps = zam::hess_steps();
    const zam::HessSteps built = zam::built_hess_steps();
    steps = built;
    const auto nothing = [](const zam::HessRun&) {};
    steps.hess2e2 = nothing;
    steps.hesscphf = [&](const zam::HessRun& r) {
        const double t0 = zam::cputime();
        out.converged = built.hesscphf(r);
        out.cpu = zam::cputime() - t0;
        if (rhs_path != nullptr)
            write_rhs(r, rhs_path);
        return out.converged;
    };
    steps.hessrspa = nothing;
    steps.hessrspu = nothing;
    steps.hessderiv = nothing;
    ftcdeck::begin(deck, dir, [&](const std::string& word) {
        if (word == "scf ") {
            zam::run_card(zam::Card::scf);
            return true;
        }
        if (word == "hess") {
            zam::run_card(zam::Card::hess);
            return true;
        }
        return false;
    });
    zam::io::flush_unit(6);
    ftcdeck::finish();
    steps = built;
    // The iteration lines of the solver's table and its final full one.
    std::ifstream report(dir / "b.out");
    const std::regex iteration(R"(^[ 0-9]{2}[0-9]     0\.\d{4}E[-+]\d{2} )");
    for (std::string line; std::getline(report, line);)
        if (std::regex_search(line, iteration) || line.find("last iteration with full dens1") != std::string::npos)
            ++out.iterations;
    fs::remove_all(dir);
    return out;
}

void BM_hesscphf_benzene(benchmark::State& state)
{
    const fs::path dir = fs::current_path() / "hesscphf_benzene_run";
    Solve last;
    for (auto _ : state) {
        last = run_once(dir, std::getenv("ZAM_HESSCPHF_RHS"));
        state.SetIterationTime(last.cpu);
    }
    if (!last.converged)
        state.SkipWithError("the CPHF did not converge");
    state.counters["perturbations"] = 36;
    state.counters["iterations"] = last.iterations;
    state.counters["cpu_s"] = last.cpu;
    if (const char* peer = std::getenv("ZAM_PSI4_HESSCPHF_SECONDS"))
        state.counters["psi4/zam"] = std::atof(peer) / last.cpu;
}
BENCHMARK(BM_hesscphf_benzene)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
