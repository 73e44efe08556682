// The MP2 gradient after a converged SCF with localized orbitals: the mp2
// card in gradient mode and the forc card, benzene 6-31G* (Cartesian d, 102
// functions), all electrons, one thread, the program run as the chemist
// runs it and timed by the CPU seconds of the child process. The cost is
// the difference between the deck with the SCF, mp2 and forc cards and the
// same deck with the SCF alone.
//
//   zam_bench_mp2grad [benchmark options]
//
// The peer is data/mp2grad_psi4.py (psi4's conventional MP2 gradient less
// its SCF, scf_type pk, C1, one thread), run separately on the same
// machine; the ratio of the two CPU times is what the benchmark is for.
//
// BM_mp2grad_water_tz: the whole run (SCF, mp2, forc) of water in cc-pVTZ
// (58 spherical functions, all electrons, the library's generally
// contracted set), the peer the whole gradient('mp2') of
// `mp2grad_psi4.py water c1|c2v` (pk, conv, the same bohr geometry, one
// point group per process). From the default work array on, the gradient
// holds the exchange integrals with one occupied index (ncf^3 nocc words)
// for the D1 terms and the Z-vector, and the force densities of all pairs
// in compact form (about ncf^3 nact/2): each quartet computed once. Back to
// back (zam, then psi4, per row), one thread each (OPENBLAS_NUM_THREADS=1),
// smallest of four rounds, CPU seconds (user + system), on a machine shared
// by other jobs (load 9 to 9.4 on 15 cores, 28 Dec 2026):
//                        zam C1  psi4 C1   zam C2v  psi4 C2v
//   default work array    1.69    2.10      1.50     1.23
//   mem=7                 1.71    1.92      1.44     1.15
// (Before, in the same rounds: the default array 2.53 in C1 and 2.30 in
// C2v, when the exchange integrals and the whole densities (ncf^4/2 words
// each) went in runs of pairs and the Z-vector's G builds direct; the last
// stop measured 2.40 / 2.08 and, at mem=7, 1.41 / 1.55 at load 9 to 15.)
// With the molecule's symmetry the derivative integrals of the A2 terms go
// over one shell quartet of each set of images (weighted by the set's size,
// the forces averaged over the group); the exchange integrals of the D1
// terms and the Z-vector still go without it. The same rounds at load 9
// to 11 (28 Dec 2026, smallest of four):
//                        zam C1  psi4 C1   zam C2v  psi4 C2v
//   default work array    1.66    2.03      1.24     1.13
// and against the binary before (alternating, smallest of six) 1.21 for
// 1.41 in C2v; at loads that swing from 2 to 11 the ratio of single rounds
// in C2v runs from 0.9 to 1.4 (mem=7 alike), C1 unchanged.
// The occupied exchange integrals of the D1 terms and the Z-vector now go
// over one shell quartet of each set of images too, the others written
// from it with the signs of their functions (water C2v: 17411 of 32681
// quartets; the costly oxygen quartets are their own images, so the
// integral time falls by a quarter), and their accumulation knows the
// occupied count at compile time. One thread pinned to one core, the
// binary before, after and psi4 back to back, four rounds at load 2 to 7
// (29 Dec 2026), smallest:
//                        before   after   psi4
//   C2v default array     1.29     1.18    1.17
//   C1  default array     1.60     1.58    2.10
// (the store alone, six builds in one run: 0.232 s without the images,
// 0.183 s with them, 0.159 s with the compile-time count).
// Arguments: 0 runs symm=0, 1 the deck with its symmetry (the C2v row);
// the work array in millions of words, 0 the default.

#include <benchmark/benchmark.h>

#include "zam_deck_run.hpp"

#include <fstream>
#include <string>
#include <iterator>

namespace {

double deck_seconds(const std::string& text, const std::string& tag)
{
    const zambench::RunDirectory dir(tag);
    std::ofstream(dir.path() / "w.inp") << text;
    return zambench::child_cpu_seconds({ZAM_PROGRAM, "w.inp"}, dir.path());
}

void BM_mp2grad(benchmark::State& state)
{
    std::ifstream in(std::filesystem::path(ZAM_BENCH_DATA) / "forc_benzene_631gs.inp");
    std::string deck((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The gradient's integral blocks need more than the default work array.
    deck.replace(deck.find("geom=zam bohr"), 13, "mem=50\ngeom=zam bohr symm=0");
    std::string scf = deck, grad = deck;
    scf.replace(scf.find("\nscf\nforc\n"), 10, "\nscf thre=9 loca=pipe\n");
    grad.replace(grad.find("\nscf\nforc\n"), 10, "\nscf thre=9 loca=pipe\nmp2 nofr\nforc\n");
    for (auto _ : state) {
        const double t0 = deck_seconds(scf, "mp2gscf");
        const double t1 = deck_seconds(grad, "mp2grad");
        if (t0 < 0.0 || t1 < 0.0) {
            state.SkipWithError("the zam run failed");
            return;
        }
        state.SetIterationTime(t1 - t0);
        state.counters["scf_s"] = t0;
    }
    state.SetLabel("benzene 6-31G* C1, mp2 + forc");
}

void BM_mp2grad_water_tz(benchmark::State& state)
{
    const bool c2v = state.range(0) != 0;
    const std::int64_t mem = state.range(1);
    const std::string deck = (mem > 0 ? "mem=" + std::to_string(mem) + "\n" : std::string()) +
                             (c2v ? "geom=zam bohr\n" : "geom=zam bohr noor nocm symm=0\n") +
                             "O 0.0 0.0 -0.1294\nH 0.0 1.4941 1.0271\nH 0.0 -1.4941 1.0271\n\n"
                             "basi=cc-pvtz\nscf thre=10 loca=boys\nmp2 nofr\nforc\nstop\n";
    for (auto _ : state) {
        const double t = deck_seconds(deck, "mp2gwtz");
        if (t < 0.0) {
            state.SkipWithError("the zam run failed");
            return;
        }
        state.SetIterationTime(t);
    }
    state.SetLabel(std::string(c2v ? "water cc-pVTZ C2v" : "water cc-pVTZ C1") +
                   (mem > 0 ? ", mem=" + std::to_string(mem) : ", default work array") + ", scf + mp2 + forc");
}

} // namespace

BENCHMARK(BM_mp2grad_water_tz)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 7})
    ->Args({1, 7})
    ->Args({0, 20})
    ->Args({1, 20})
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_mp2grad)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
