// The mp2 card after a converged SCF with localized orbitals, benzene
// 6-31G* (Cartesian d, 102 functions), all electrons, one thread: the
// program run as the chemist runs it, timed by the CPU seconds of the child
// process, without symmetry (C1) and with the molecule's D2h (whose mixed
// degenerate orbitals make the module run without symmetry). One mp2 card
// costs the difference between a deck with three mp2 cards after the scf
// card and the same deck with one, divided by two.
//
//   zam_bench_mp2 [benchmark options]
//
// The peer is data/mp2_psi4.py (psi4's conventional MP2 alone, after its
// SCF, scf_type pk, C1, one thread), run separately on the same machine;
// the ratio of the two CPU times is what the benchmark is for.
//
// BM_mp2_large: the rows of the large basis sets at the default work array
// (no mem=, as a deck runs by default), the molecule's own symmetry, the
// same way (three mp2 cards less one, halved): CO2 def2-TZVPP frozen core,
// water aug-cc-pVTZ all electrons, water cc-pVQZ frozen core (the geometry
// of large_basis_rows.py); the peer rows are `mp2_psi4.py co2 watz wqz`.
// Measured 2026-12-28, one thread each side, back to back in one loop (per
// row three rounds of: the program before, after, psi4) on a shared 15-core
// guest at load 16-21; MP2 step CPU seconds, the smallest of the three
// ((three cards - one card) / 2 of the same round; in brackets (smallest
// three-card run - smallest one-card run) / 2, which the SCF's spread
// disturbs less). "before" is commit fca1536, "after" the commit that
// wrote this table:
//
//   row                                   zam before   zam after    psi4 conv MP2  ratio after
//   MP2 fc CO2 def2-TZVPP (93 functions)  8.24 (8.67)  1.92 (2.41)  1.91           1.01 (1.26)
//   MP2 water aug-cc-pVTZ, all electrons  3.00 (3.00)  0.88 (0.88)  1.87           0.47 (0.47)
//   MP2 fc water cc-pVQZ                  5.56 (5.56)  3.52 (4.16)  4.35           0.81 (0.96)
//
// Energies equal to 2e-9 (CO2 -188.31461773 against psi4 -188.3146177257,
// water aug-cc-pVTZ -76.34116639 / -76.3411663937, water cc-pVQZ
// -76.34446862 / -76.3444686147).
//
// Measured again 2026-12-28 after each integral quartet is computed once
// where the half-transformed pairs fit (the store takes 166336 words for
// CO2): two rounds of this benchmark and the peer back to back, beside a
// full test suite at -j3 (load 12-14), so the three-card difference swings
// (one water aug-cc-pVTZ value came out at 0.05 s); in brackets the CPU
// seconds of the MP2 module itself (a temporary print of its clock at entry
// and exit, not kept in the program; smallest of three to five runs of each
// program in turn):
//
//   row                                   zam before         zam after           psi4 conv MP2  ratio after
//   MP2 fc CO2 def2-TZVPP (93 functions)  2.7-4.1 (2.34)     0.90-2.09 (0.87)    2.43-2.59      0.35-0.86 (0.35)
//   MP2 water aug-cc-pVTZ, all electrons  0.78-1.11 (0.97)   0.35-0.87 (0.43)    1.87-2.84      0.2-0.45 (0.23)
//   MP2 fc water cc-pVQZ                  -         (4.03)   1.15-2.43 (0.96)    6.15-7.75      0.19-0.39 (0.16)
//
// Energies: CO2 -188.3146177263 against -188.3146177266 before (psi4
// -188.3146177257), water aug-cc-pVTZ and cc-pVQZ unchanged to 1e-10.
//
// BM_mp2_disilane by hand, 2026-12-28, same load (one run each; the
// report's step lines, psi4 `mp2_psi4.py si2`, C1, pk):
//   zam after, default array: SCF 2.56-3.04 min (34 cycles to thre=9), MP2
//     step 0.33-0.37 min (module 20.0-22.3 s, of which some 16 s are the
//     integrals and the rest their transformation); -581.6409861476
//   zam before: no MP2 at any array tried: after the SCF the pass stops
//     asking for a larger one, whose run asks for more again (default ->
//     mem=4 -> mem=5 -> mem=6; mem=8 -> mem=9: one request grows with the
//     array, 4724382 words at mem=4, 5674638 at mem=5)
//   psi4 conv: SCF 149.4 s, MP2 156.0 s; -581.6409861387
#include <benchmark/benchmark.h>

#include "zam_deck_run.hpp"

#include <fstream>
#include <iterator>

namespace {

double deck_seconds(const std::string& text, const std::string& tag)
{
    const zambench::RunDirectory dir(tag);
    std::ofstream(dir.path() / "w.inp") << text;
    return zambench::child_cpu_seconds({ZAM_PROGRAM, "w.inp"}, dir.path());
}

void BM_mp2(benchmark::State& state)
{
    std::ifstream in(std::filesystem::path(ZAM_BENCH_DATA) / "forc_benzene_631gs.inp");
    std::string one((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (state.range(0) == 0)
        one.replace(one.find("geom=zam bohr"), 13, "geom=zam bohr symm=0");
    one.replace(one.find("\nscf\nforc\n"), 10, "\nmem=50\nscf thre=9 loca=pipe\nmp2 nofr\n");
    std::string three = one;
    three.replace(three.find("\nmp2 nofr\n"), 10, "\nmp2 nofr\nmp2 nofr\nmp2 nofr\n");
    for (auto _ : state) {
        const double t1 = deck_seconds(one, "mp2one");
        const double t3 = deck_seconds(three, "mp2three");
        if (t1 < 0.0 || t3 < 0.0) {
            state.SkipWithError("the zam run failed");
            return;
        }
        state.SetIterationTime((t3 - t1) / 2.0);
        state.counters["scf_and_one_mp2_s"] = t1;
    }
    state.SetLabel(state.range(0) == 0 ? "benzene 6-31G* C1" : "benzene 6-31G* D2h");
}

const char* const water_bohr = "geom=zam bohr\no 0.0 0.0 -0.1294\nh 0.0 1.4941 1.0271\nh 0.0 -1.4941 1.0271\n\n";
const char* const co2_bohr = "geom=zam bohr\nc 0.0 0.0 0.0\no 0.0 0.0 2.196\no 0.0 0.0 -2.196\n\n";

struct LargeRow {
    const char* label;
    const char* geometry;
    const char* basis;
    const char* card;
};
const LargeRow large_rows[] = {{"MP2 fc CO2 def2-TZVPP", co2_bohr, "def2-tzvpp", "mp2"},
                               {"MP2 water aug-cc-pVTZ, all electrons", water_bohr, "aug-cc-pvtz", "mp2 nofr"},
                               {"MP2 fc water cc-pVQZ", water_bohr, "cc-pvqz", "mp2"}};

void BM_mp2_large(benchmark::State& state)
{
    const LargeRow& row = large_rows[state.range(0)];
    const std::string head = std::string(row.geometry) + "basi=" + row.basis + "\nscf thre=9 loca=pipe\n";
    const std::string card = std::string(row.card) + "\n";
    const std::string one = head + card + "stop\n";
    const std::string three = head + card + card + card + "stop\n";
    for (auto _ : state) {
        const double t1 = deck_seconds(one, "mp2largeone");
        const double t3 = deck_seconds(three, "mp2largethree");
        if (t1 < 0.0 || t3 < 0.0) {
            state.SkipWithError("the zam run failed");
            return;
        }
        state.SetIterationTime((t3 - t1) / 2.0);
        state.counters["scf_and_one_mp2_s"] = t1;
    }
    state.SetLabel(row.label);
}

// Disilane aug-cc-pVTZ (238 functions), frozen core, the molecule's D3d, at
// the default work array: one run of scf and mp2, the MP2 step timed by the
// report's own step line (minutes, two decimals) and the whole run by the
// child's CPU seconds. The peer is `mp2_psi4.py si2`.
void BM_mp2_disilane(benchmark::State& state)
{
    const std::string deck = "geom=zam bohr\nsi 0.0 0.0 2.2015\nsi 0.0 0.0 -2.2015\nh 2.623275 0.0 3.171879\n"
                             "h -1.311638 2.271823 3.171879\nh -1.311638 -2.271823 3.171879\n"
                             "h 1.311638 2.271823 -3.171879\nh -2.623275 0.0 -3.171879\n"
                             "h 1.311638 -2.271823 -3.171879\n\nbasi=aug-cc-pvtz\nscf thre=9 loca=pipe\nmp2\nstop\n";
    for (auto _ : state) {
        const zambench::RunDirectory dir("mp2disilane");
        std::ofstream(dir.path() / "w.inp") << deck;
        const double total = zambench::child_cpu_seconds({ZAM_PROGRAM, "w.inp"}, dir.path());
        if (total < 0.0) {
            state.SkipWithError("the zam run failed");
            return;
        }
        std::ifstream report(dir.path() / "w.out");
        double mp2_minutes = -1.0;
        for (std::string line; std::getline(report, line);)
            if (line.starts_with("Program step = mp2  Master CPU time ="))
                mp2_minutes = std::stod(line.substr(line.find('=', 20) + 1));
        state.SetIterationTime(total);
        state.counters["mp2_step_s"] = 60.0 * mp2_minutes;
    }
    state.SetLabel("MP2 fc Si2H6 aug-cc-pVTZ, scf and mp2");
}

} // namespace

BENCHMARK(BM_mp2_disilane)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_mp2_large)->DenseRange(0, 2)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_mp2)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
