// Throughput of the two-electron integrals of whole molecules: every
// quartet block of every super-block through calcint2, single thread,
// without symmetry, the way the Fock build asks for them; reported as
// integrals (values returned) per second.
//
//   zam_bench_walk [benzene|benzene_sp|heptane|dodecane|deck.inp] [benchmark options]
//
// benzene: 12 atoms, 6-31G* with its sp shells split into s and p (segm),
// Cartesian d: 102 functions. benzene_sp: the same set with its sp shells.
// heptane: C7H16, 23 atoms, 6-31G* segm: 137 functions; dodecane: C12H26
// the same way, 38 atoms, 232 functions. A deck of one's
// own may be named instead.
//
// Built a second time as zam_bench_walk_libint2 (ZAM_WITH_LIBINT2) when the
// libint2 library is found: the same shells, the same unique shell
// quartets (ij|kl) with i >= j, k >= l, ij >= kl, computed by libint2's
// Coulomb engine with the same precision, for the ratio of the two rates:
// BM_walk_libint2/0 computes every quartet, /1 skips those whose Schwarz
// bound falls below the threshold, /2 those that calcint2's rule for an SCF
// task skips (the bound weighed with the quartet's largest Fock factor, so
// that both programs compute about the same quartets).
// That program is a benchmark only; nothing of it reaches zam or the tests.
//
// BM_walk_classes and BM_walk_libint2_classes (/1, /2: screened as
// BM_walk_libint2/1, /2) time one walk of each program by shell class, the four angular
// momenta of a quartet in descending order ("ddps"; an sp shell is "l"):
// counters ms_<class> (CPU time per walk, steady clock around each block or
// quartet) and m_<class> (millions of integrals), for the ratio of the two
// programs class by class.
//
// BM_walk_forc walks the same molecule in a gradient task (kind 3, task
// code "forc": nine first derivatives per integral) and reports its time
// per walk as a ratio to one walk of the SCF task timed just before
// (counter fock_ratio). BM_walk_libint2_deriv1, where libint2 offers first
// derivatives, computes the first derivatives of the same unique shell
// quartets (BM_walk_forc drops those on one atom, libint2 computes them).
//
// BM_walk_hess walks it in a second-derivative task (kind 4, task code
// "hess": the nine first and the 45 second derivatives per integral) and
// reports its time per walk as ratios to one walk of the SCF task and one
// of the gradient task timed just before (fock_ratio, forc_ratio). No
// second-derivative peer is built here; for scale, compare its time with
// that of BM_walk_libint2_deriv1.
//
// BM_walk_mp2batch walks the molecule the way the MP2 codes do: the MP2
// task (intinit_mp2, kind 5, no symmetry), every shell pair ics >= kcs
// through mp2batch in one batch (pair lists, calcint2_n "lmp2", the
// integrals scattered into the ncf x ncf matrices), screening table of
// ones. It reports integrals per second and, as per_integral_ratio, its
// CPU time per integral over that of the SCF walk (the best of three timed
// just before; goal: at most 1.25).
//
// BM_walk_pairlist_classes walks the same shell pairs through the pair lists
// the way mp2batch does (lmp2blks, dmax_find_4b, calcint2_n "lmp2", values
// left where calcint2_n puts them) and charges every calcint2_n call to the
// class of its quartet block; the SCF walk of BM_walk_classes is timed just
// before (the best of three per class). Counters: ratio_<class>, the time
// per integral of the pair-list walk over that of the SCF walk in the same
// class; ratio_all, the same over all classes (ns_pairlist and ns_scf its
// two sides, nanoseconds per integral); setup_share, the part of the
// pair-list walk spent in building its lists (ms_none: the blocks after the
// last one of a pair that returned values).
#include "../tests/probe/probe_job.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/pairlist/calcint2n.hpp"
#include "integrals/pairlist/mp2ints.hpp"
#include "integrals/pairlist/pairscreen.hpp"
#include "scf/fockfin.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#ifdef ZAM_WITH_LIBINT2
#include <libint2.hpp>
#endif

// OpenBLAS, when it is the BLAS linked in, starts worker threads that
// spin between calls and would be counted as CPU time of the walk.
extern "C" void openblas_set_num_threads(int) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

constexpr int report_unit = 26;
constexpr int quiet_unit = 27; // the integral report goes to a file of its own

std::string benzene_deck(bool segmented)
{
    return std::string("geom=zam\n"
           "c    0.000000    1.396792    0.000000\n"
           "c    1.209657    0.698396    0.000000\n"
           "c    1.209657   -0.698396    0.000000\n"
           "c    0.000000   -1.396792    0.000000\n"
           "c   -1.209657   -0.698396    0.000000\n"
           "c   -1.209657    0.698396    0.000000\n"
           "h    0.000000    2.484212    0.000000\n"
           "h    2.151390    1.242106    0.000000\n"
           "h    2.151390   -1.242106    0.000000\n"
           "h    0.000000   -2.484212    0.000000\n"
           "h   -2.151390   -1.242106    0.000000\n"
           "h   -2.151390    1.242106    0.000000\n\n") +
           std::string(segmented ? "basis=6-31g* segm\n" : "basis=6-31g*\n") + "stop\n";
}

// All-trans n-alkane: a zig-zag carbon chain (C-C 1.53 A, C-C-C about
// 112 degrees), two hydrogens above and below every carbon, one more at
// each end.
std::string alkane_deck(int ncarbon)
{
    std::ostringstream deck;
    deck << "geom=zam\n";
    const auto atom = [&](const char* symbol, double x, double y, double z) {
        char line[80];
        std::snprintf(line, sizeof line, "%s %12.6f %12.6f %12.6f\n", symbol, x, y, z);
        deck << line;
    };
    for (int c = 0; c < ncarbon; ++c)
        atom("c", 1.27 * c, c % 2 == 0 ? 0.43 : -0.43, 0.0);
    for (int c = 0; c < ncarbon; ++c) {
        const double y = c % 2 == 0 ? 0.94 : -0.94;
        atom("h", 1.27 * c, y, 0.89);
        atom("h", 1.27 * c, y, -0.89);
    }
    atom("h", -1.03, 0.43 - 0.36, 0.0);
    atom("h", 1.27 * (ncarbon - 1) + 1.03, 0.43 - 0.36, 0.0);
    deck << "\nbasis=6-31g* segm\nstop\n";
    return deck.str();
}

struct Molecule {
    std::string name;
    double threshold = 0.0;
};

Molecule& molecule()
{
    static Molecule m;
    return m;
}

// Sets up the job and the integral task of the chosen molecule.
fs::path& work_directory()
{
    static fs::path dir;
    return dir;
}

// The job's directory goes when the process ends, also through a fatal
// error of the program's code (which ends the process with exit).
void remove_work_directory()
{
    std::error_code ignored;
    if (!work_directory().empty())
        fs::remove_all(work_directory(), ignored);
}

void set_up(const std::string& choice)
{
    const fs::path dir = fs::temp_directory_path() / ("zam_bench_walk_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    work_directory() = dir;
    std::atexit(remove_work_directory);
    fs::path deck;
    if (choice == "benzene" || choice == "benzene_sp" || choice == "heptane" || choice == "dodecane") {
        deck = dir / (choice + ".inp");
        std::ofstream(deck) << (choice == "heptane"    ? alkane_deck(7)
                                : choice == "dodecane" ? alkane_deck(12)
                                                       : benzene_deck(choice == "benzene"));
    } else {
        deck = fs::absolute(choice);
    }
    probejob::start_job(deck, dir, 20000000, report_unit, quiet_unit);
    zam::io::open_unit(quiet_unit, (dir / (deck.stem().string() + ".ints")).string(), zam::io::Status::Replace);
    probejob::read_deck([](const std::string&) {});
    molecule().name = deck.stem().string();
    molecule().threshold = zam::rgetrval("ithr");
    probejob::setup_task(false);
}

void BM_walk_calcint2(benchmark::State& state)
{
    probejob::Consumer consumer;
    std::int64_t integrals = 0;
    std::int64_t blocks = 0;
    double checksum = 0.0;
    for (auto _ : state) {
        integrals = 0;
        blocks = 0;
        consumer.walk(molecule().threshold, [&](const probejob::BlockView& block) {
            integrals += block.nq * block.ncomp * block.ngc;
            ++blocks;
            checksum += block.values[0];
        });
    }
    benchmark::DoNotOptimize(checksum);
    state.counters["integrals"] = double(integrals);
    state.counters["blocks"] = double(blocks);
    state.counters["integrals/s"] =
        benchmark::Counter(double(integrals) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(molecule().name);
}

// Angular momentum letters of the shell-type codes (per-shell table word 12).
char momentum_letter(int type)
{
    static constexpr std::array<char, 13> letters{'s', 'p', 'l', 'd', 'd', 'f', 'f', 'g', 'h', 'i', 'g', 'h', 'i'};
    return type >= 1 && type <= 13 ? letters[std::size_t(type - 1)] : '?';
}

// The class of four angular momentum letters, highest first.
std::string shell_class(std::array<char, 4> letters)
{
    const auto rank = [](char c) { return std::string_view("slpdfghi").find(c); };
    std::sort(letters.begin(), letters.end(), [&](char a, char b) { return rank(a) > rank(b); });
    return std::string(letters.begin(), letters.end());
}

// Seconds and integrals of one walk by shell class.
struct ClassTimes {
    std::map<std::string, double> seconds;
    std::map<std::string, double> integrals;

    void add(const std::string& key, double s, double n)
    {
        seconds[key] += s;
        integrals[key] += n;
    }
    void report(benchmark::State& state, double walks) const
    {
        for (const auto& [key, s] : seconds) {
            state.counters["ms_" + key] = 1.0e3 * s / walks;
            state.counters["m_" + key] = 1.0e-6 * integrals.at(key) / walks;
        }
    }
};

double seconds_since(std::chrono::steady_clock::time_point& last)
{
    const auto now = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(now - last).count();
    last = now;
    return s;
}

// The walk of BM_walk_calcint2 with the time from one returned block to the
// next charged to the class of the later one (the calls that return nothing
// for a quartet block are charged to the next block returned).
void BM_walk_classes(benchmark::State& state)
{
    probejob::Consumer consumer;
    ClassTimes times;
    for (auto _ : state) {
        auto last = std::chrono::steady_clock::now();
        consumer.walk(molecule().threshold, [&](const probejob::BlockView& block) {
            const double s = seconds_since(last);
            const auto& type = zam::intblk().desc.ktype;
            const std::string key = shell_class({momentum_letter(type[0]), momentum_letter(type[1]),
                                                 momentum_letter(type[2]), momentum_letter(type[3])});
            times.add(key, s, double(block.nq * block.ncomp * block.ngc));
            last = std::chrono::steady_clock::now();
        });
    }
    times.report(state, double(state.iterations()));
    state.SetLabel(molecule().name);
}

// One walk of the task in force, in seconds of CPU time.
double one_walk(probejob::Consumer& consumer, const std::string& code, std::int64_t& values)
{
    values = 0;
    const double start = zam::cputime();
    consumer.walk(molecule().threshold, [&](const probejob::BlockView& block) {
        values += block.nq * block.ncomp * block.ngc * (code == "forc" ? 9 : code == "hess" ? 54 : 1);
    }, code);
    return zam::cputime() - start;
}

void BM_walk_forc(benchmark::State& state)
{
    double fock_seconds = 0.0;
    {
        probejob::Consumer consumer;
        std::int64_t values = 0;
        fock_seconds = one_walk(consumer, "fock", values);
    }
    const zam::IntPrep prep = zam::intprep(zam::igetival("ictr"), 1, 0, molecule().threshold, 3, 0);
    benchmark::DoNotOptimize(prep.nblocks);
    std::int64_t values = 0;
    double seconds = 0.0;
    {
        // The consumer gives its two blocks back before the SCF task is
        // set up again: released after it, it would free the new task's.
        probejob::Consumer consumer;
        for (auto _ : state)
            seconds += one_walk(consumer, "forc", values);
    }
    state.counters["derivatives"] = double(values);
    state.counters["fock_ratio"] = seconds / double(state.iterations()) / fock_seconds;
    state.SetLabel(molecule().name);
    // Later benchmarks walk the SCF task again.
    probejob::setup_task(false);
}

void BM_walk_hess(benchmark::State& state)
{
    double fock_seconds = 0.0, forc_seconds = 0.0;
    std::int64_t values = 0;
    {
        probejob::Consumer consumer;
        fock_seconds = one_walk(consumer, "fock", values);
    }
    {
        const zam::IntPrep prep = zam::intprep(zam::igetival("ictr"), 1, 0, molecule().threshold, 3, 0);
        benchmark::DoNotOptimize(prep.nblocks);
        probejob::Consumer consumer;
        forc_seconds = one_walk(consumer, "forc", values);
    }
    const zam::IntPrep prep = zam::intprep(zam::igetival("ictr"), 1, 0, molecule().threshold, 4, 0);
    benchmark::DoNotOptimize(prep.nblocks);
    double seconds = 0.0;
    {
        probejob::Consumer consumer;
        for (auto _ : state)
            seconds += one_walk(consumer, "hess", values);
    }
    state.counters["derivatives"] = double(values);
    state.counters["fock_ratio"] = seconds / double(state.iterations()) / fock_seconds;
    state.counters["forc_ratio"] = seconds / double(state.iterations()) / forc_seconds;
    state.SetLabel(molecule().name);
    probejob::setup_task(false);
}

void BM_walk_mp2batch(benchmark::State& state)
{
    // The best of three SCF walks: one walk alone is at the mercy of the
    // machine's other load.
    double fock_seconds = 1.0e300;
    std::int64_t fock_values = 0;
    {
        probejob::Consumer consumer;
        for (int k = 0; k < 3; ++k)
            fock_seconds = std::min(fock_seconds, one_walk(consumer, "fock", fock_values));
    }
    const std::int32_t nsym = zam::igetival("nsym");
    zam::setival("nsym", 0);
    zam::intinit_mp2(molecule().threshold, 5);
    const std::int64_t ncs = zam::intctl().ncs;
    const std::int64_t ncf = zam::inttask().ncf;
    const zam::InxTable inx(zam::i4view(zam::igetival("ictr"), zam::inx_words * ncs));
    const std::vector<double> dens(std::size_t(ncs * ncs), 1.0);
    const std::size_t n = std::size_t(ncf);
    std::vector<std::int32_t> fmap(n), cols(n), rows(n), cleared(n);
    zam::mapfunsh(fmap, ncs, inx);
    std::int64_t widest = 1;
    for (std::int64_t s = 1; s <= ncs; ++s)
        widest = std::max(widest, zam::nfshell(inx, s));
    std::vector<double> buffer(std::size_t(widest * widest * ncf * ncf));
    std::int64_t integrals = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        integrals = 0;
        const double start = zam::cputime();
        for (std::int64_t ics = 1; ics <= ncs; ++ics)
            for (std::int64_t kcs = 1; kcs <= ics; ++kcs) {
                const std::int64_t i0 = inx.get(ics, 11) + 1, i1 = inx.get(ics, 10);
                const std::int64_t k0 = inx.get(kcs, 11) + 1, k1 = inx.get(kcs, 10);
                const zam::BatchResult r = zam::mp2batch(inx, molecule().threshold, ics, i0, i1, kcs, k0, k1, fmap,
                                                         dens, 0, buffer, {cols, rows, cleared});
                integrals += r.nint;
            }
        seconds += zam::cputime() - start;
    }
    benchmark::DoNotOptimize(buffer.data());
    state.counters["integrals"] = double(integrals);
    state.counters["integrals/s"] =
        benchmark::Counter(double(integrals) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["fock_integrals/s"] = double(fock_values) / fock_seconds;
    state.counters["per_integral_ratio"] =
        (seconds / double(state.iterations()) / double(integrals)) / (fock_seconds / double(fock_values));
    state.SetLabel(molecule().name);
    zam::setival("nsym", nsym);
    probejob::setup_task(false);
}

// The SCF walk by class, timed per returned block.
ClassTimes scf_walk_by_class(probejob::Consumer& consumer)
{
    ClassTimes times;
    auto last = std::chrono::steady_clock::now();
    consumer.walk(molecule().threshold, [&](const probejob::BlockView& block) {
        const double s = seconds_since(last);
        const auto& type = zam::intblk().desc.ktype;
        times.add(shell_class({momentum_letter(type[0]), momentum_letter(type[1]), momentum_letter(type[2]),
                               momentum_letter(type[3])}),
                  s, double(block.nq * block.ncomp * block.ngc));
        last = std::chrono::steady_clock::now();
    });
    return times;
}

void BM_walk_pairlist_classes(benchmark::State& state)
{
    // The best of three SCF walks class by class: one walk alone is at the
    // mercy of the machine's other load.
    std::map<std::string, double> scf_rate; // seconds per integral
    double scf_seconds = 1.0e300, scf_integrals = 0.0;
    {
        probejob::Consumer consumer;
        for (int k = 0; k < 3; ++k) {
            const ClassTimes t = scf_walk_by_class(consumer);
            double total = 0.0, count = 0.0;
            for (const auto& [key, s] : t.seconds) {
                const double rate = s / std::max(t.integrals.at(key), 1.0);
                scf_rate[key] = scf_rate.contains(key) ? std::min(scf_rate[key], rate) : rate;
                total += s;
                count += t.integrals.at(key);
            }
            if (total < scf_seconds) {
                scf_seconds = total;
                scf_integrals = count;
            }
        }
    }
    const std::int32_t nsym = zam::igetival("nsym");
    zam::setival("nsym", 0);
    zam::intinit_mp2(molecule().threshold, 5);
    const std::int64_t ncs = zam::intctl().ncs;
    const zam::InxTable inx(zam::i4view(zam::igetival("ictr"), zam::inx_words * ncs));
    const std::vector<double> dens(std::size_t(ncs * ncs), 1.0);
    ClassTimes times;
    double setup_seconds = 0.0;
    for (auto _ : state) {
        for (std::int64_t ics = 1; ics <= ncs; ++ics)
            for (std::int64_t kcs = 1; kcs <= ics; ++kcs) {
                auto last = std::chrono::steady_clock::now();
                zam::IntCtl& ctl = zam::intctl();
                ctl.screen = "mp2 ";
                zam::mp2scr() = {ics, kcs};
                zam::mmark();
                ctl.iforwhat = 5;
                const zam::Lmp2Blocks lists = zam::lmp2blks(inx, ics, kcs);
                const std::int64_t ilab = zam::getimem(std::max<std::int64_t>(lists.labels, 1));
                const zam::I4View labels = zam::i4view(ilab, std::max<std::int64_t>(lists.labels, 1));
                setup_seconds += seconds_since(last);
                for (std::int64_t q = 1; q <= lists.nblocks; ++q) {
                    zam::dmax_find_4b(q, dens, ncs, "mp2 ");
                    std::string where = "lmp2";
                    zam::Calcint2Result result;
                    bool more = false;
                    zam::calcint2_n(q, inx, molecule().threshold, dens, where, labels, result, more);
                    // As in the SCF walk: a block that returns nothing is
                    // charged to the next one that does.
                    if (result.ncomp < 1)
                        continue;
                    const double s = seconds_since(last);
                    const auto& type = zam::intblk().desc.ktype;
                    times.add(shell_class({momentum_letter(type[0]), momentum_letter(type[1]),
                                           momentum_letter(type[2]), momentum_letter(type[3])}),
                              s, double(result.ngc * result.nq * result.ncomp));
                }
                zam::retmark();
                times.add("none", seconds_since(last), 0.0);
            }
    }
    const double walks = double(state.iterations());
    double total = setup_seconds, count = 0.0;
    for (const auto& [key, s] : times.seconds) {
        total += s;
        count += times.integrals.at(key);
        if (key == "none" || !scf_rate.contains(key))
            continue;
        state.counters["ratio_" + key] = s / std::max(times.integrals.at(key), 1.0) / scf_rate.at(key);
    }
    times.report(state, walks);
    state.counters["ratio_all"] = (total / std::max(count, 1.0)) / (scf_seconds / std::max(scf_integrals, 1.0));
    state.counters["setup_share"] = setup_seconds / std::max(total, 1.0e-300);
    state.counters["ns_pairlist"] = 1.0e9 * total / std::max(count, 1.0);
    state.counters["ns_scf"] = 1.0e9 * scf_seconds / std::max(scf_integrals, 1.0);
    state.SetLabel(molecule().name);
    zam::setival("nsym", nsym);
    probejob::setup_task(false);
}

#ifdef ZAM_WITH_LIBINT2

// The task's basis as libint2 shells: same exponents, centres and
// Cartesian momenta (libint2 normalises the contractions itself, which
// changes the values, not the work). An sp shell becomes an s and a p
// shell, which libint2's engine needs; a generally contracted shell one
// shell per contraction.
std::vector<libint2::Shell> libint2_shells()
{
    const std::int64_t ncs = zam::intctl().ncs;
    const zam::InxTable inx(zam::i4view(zam::igetival("ictr"), zam::inx_words * ncs));
    const zam::BasdatTable basdat(zam::work_span(zam::igetival("ibas"), zam::basdat_words * zam::inttask().nsh));
    const std::array<int, 13> momentum{0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 4, 5, 6};
    std::vector<libint2::Shell> shells;
    for (std::int64_t s = 1; s <= ncs; ++s) {
        const int type = inx.get(s, 12);
        const std::int64_t first = inx.get(s, 1) + 1;
        const std::int64_t last = inx.get(s, 5);
        const std::array<double, 3> centre{basdat.get(first, 11), basdat.get(first, 12), basdat.get(first, 13)};
        const bool pure = type == 4 || type == 6 || type == 11 || type == 12;
        const auto add = [&](int l, std::int64_t column) {
            std::vector<double> exps;
            std::vector<double> coefs;
            for (std::int64_t p = first; p <= last; ++p) {
                exps.push_back(basdat.get(p, 1));
                coefs.push_back(basdat.get(p, 2 + column));
            }
            shells.push_back(libint2::Shell{libint2::svector<double>(exps.begin(), exps.end()),
                                            {{l, pure, libint2::svector<double>(coefs.begin(), coefs.end())}},
                                            {{centre[0], centre[1], centre[2]}}});
        };
        if (type == 3) {
            add(0, 0);
            add(1, 1);
        } else {
            for (std::int64_t c = 0; c <= inx.get(s, 4); ++c)
                add(momentum[std::size_t(type - 1)], c);
        }
    }
    return shells;
}

// A Coulomb engine of derivative order `deriv` for the shells.
libint2::Engine coulomb_engine(const std::vector<libint2::Shell>& shells, int deriv)
{
    std::size_t max_nprim = 0;
    int max_l = 0;
    for (const libint2::Shell& s : shells) {
        max_nprim = std::max(max_nprim, s.nprim());
        max_l = std::max(max_l, s.contr[0].l);
    }
    libint2::Engine engine(libint2::Operator::coulomb, max_nprim, max_l, deriv);
    engine.set_precision(molecule().threshold);
    return engine;
}

// Schwarz bounds sqrt(max |(ij|ij)|) of every shell pair, so that libint2
// can skip the quartets calcint2 skips.
std::vector<double> schwarz_bounds(const std::vector<libint2::Shell>& shells)
{
    // At the walk's precision the engine drops the (ij|ij) of a distant pair
    // as negligible and its bound would be 0, although with a compact pair
    // (kl|kl) near 1 the integrals (ij|kl) may be far above the threshold:
    // the bounds are computed in full.
    libint2::Engine engine = coulomb_engine(shells, 0);
    engine.set_precision(0.0);
    const auto& results = engine.results();
    const std::size_t n = shells.size();
    std::vector<double> bound(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            engine.compute(shells[i], shells[j], shells[i], shells[j]);
            double largest = 0.0;
            const std::size_t count = shells[i].size() * shells[j].size() * shells[i].size() * shells[j].size();
            for (std::size_t k = 0; results[0] != nullptr && k < count; ++k)
                largest = std::max(largest, std::abs(results[0][k]));
            bound[i * n + j] = bound[j * n + i] = std::sqrt(largest);
        }
    return bound;
}

// Which unique shell quartets the libint2 walks compute: all (0), those
// whose Schwarz bound reaches the threshold (1), or those that calcint2's
// rule for an SCF task without density keeps (2): that rule weighs the
// bound with the largest Fock factor of the integral, 4 times the square
// root of the pair weights (8 for a shell with itself, 2 otherwise), so it
// keeps more quartets than (1).
struct QuartetWalk {
    std::vector<libint2::Shell> shells = libint2_shells();
    std::vector<double> bound = schwarz_bounds(shells);
    std::int64_t rule = 1;

    double weight(std::size_t a, std::size_t b) const
    {
        return rule == 2 ? std::sqrt(a == b ? 8.0 : 2.0) : 1.0;
    }
    // visit(i, j, k, l) for every kept quartet (ij|kl), i >= j, k >= l, ij >= kl.
    template <class Visit>
    void each(Visit visit) const
    {
        const std::size_t n = shells.size();
        const double threshold = molecule().threshold;
        const double factor = rule == 2 ? 4.0 : 1.0;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j <= i; ++j)
                for (std::size_t k = 0; k <= i; ++k)
                    for (std::size_t l = 0; l <= (k == i ? j : k); ++l) {
                        if (rule != 0 && factor * weight(i, j) * weight(k, l) * bound[i * n + j] * bound[k * n + l] <
                                             threshold)
                            continue;
                        visit(i, j, k, l);
                    }
    }
    std::int64_t count(std::size_t i, std::size_t j, std::size_t k, std::size_t l) const
    {
        return std::int64_t(shells[i].size() * shells[j].size() * shells[k].size() * shells[l].size());
    }
};

void BM_walk_libint2(benchmark::State& state)
{
    libint2::initialize();
    QuartetWalk walk;
    walk.rule = state.range(0);
    libint2::Engine engine = coulomb_engine(walk.shells, 0);
    const auto& results = engine.results();
    const auto& shells = walk.shells;
    std::int64_t integrals = 0;
    double checksum = 0.0;
    for (auto _ : state) {
        integrals = 0;
        walk.each([&](std::size_t i, std::size_t j, std::size_t k, std::size_t l) {
            engine.compute(shells[i], shells[j], shells[k], shells[l]);
            integrals += walk.count(i, j, k, l);
            if (results[0] != nullptr)
                checksum += results[0][0];
        });
    }
    benchmark::DoNotOptimize(checksum);
    state.counters["integrals"] = double(integrals);
    state.counters["integrals/s"] =
        benchmark::Counter(double(integrals) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(molecule().name);
    libint2::finalize();
}

void BM_walk_libint2_classes(benchmark::State& state)
{
    libint2::initialize();
    QuartetWalk walk;
    walk.rule = state.range(0);
    libint2::Engine engine = coulomb_engine(walk.shells, 0);
    const auto& shells = walk.shells;
    const std::string letters = "spdfghi";
    const auto letter = [&](std::size_t x) { return letters[std::size_t(shells[x].contr[0].l)]; };
    ClassTimes times;
    double checksum = 0.0;
    for (auto _ : state)
        walk.each([&](std::size_t i, std::size_t j, std::size_t k, std::size_t l) {
            auto start = std::chrono::steady_clock::now();
            engine.compute(shells[i], shells[j], shells[k], shells[l]);
            const double s = seconds_since(start);
            if (engine.results()[0] != nullptr)
                checksum += engine.results()[0][0];
            times.add(shell_class({letter(i), letter(j), letter(k), letter(l)}), s, double(walk.count(i, j, k, l)));
        });
    benchmark::DoNotOptimize(checksum);
    times.report(state, double(state.iterations()));
    state.SetLabel(molecule().name);
    libint2::finalize();
}

#if defined(LIBINT2_DERIV_ERI_ORDER) && LIBINT2_DERIV_ERI_ORDER >= 1
// First derivatives (12 components per integral) of the same unique shell
// quartets, Schwarz-screened as calcint2 screens them.
void BM_walk_libint2_deriv1(benchmark::State& state)
{
    libint2::initialize();
    const QuartetWalk walk;
    libint2::Engine engine = coulomb_engine(walk.shells, 1);
    const auto& shells = walk.shells;
    double checksum = 0.0;
    for (auto _ : state)
        walk.each([&](std::size_t i, std::size_t j, std::size_t k, std::size_t l) {
            engine.compute(shells[i], shells[j], shells[k], shells[l]);
            if (engine.results()[0] != nullptr)
                checksum += engine.results()[0][0];
        });
    benchmark::DoNotOptimize(checksum);
    state.SetLabel(molecule().name);
    libint2::finalize();
}
#endif

#endif

} // namespace

int main(int argc, char** argv)
{
    if (openblas_set_num_threads != nullptr)
        openblas_set_num_threads(1);
    std::string choice = "benzene";
    std::vector<char*> rest{argv[0]};
    for (int k = 1; k < argc; ++k) {
        if (argv[k][0] != '-')
            choice = argv[k];
        else
            rest.push_back(argv[k]);
    }
    set_up(choice);
    benchmark::RegisterBenchmark("BM_walk_calcint2", BM_walk_calcint2)->Unit(benchmark::kMillisecond);
#ifdef ZAM_WITH_LIBINT2
    benchmark::RegisterBenchmark("BM_walk_libint2", BM_walk_libint2)
        ->Arg(0)
        ->Arg(1)
        ->Arg(2)
        ->Unit(benchmark::kMillisecond);
#endif
    benchmark::RegisterBenchmark("BM_walk_classes", BM_walk_classes)->Unit(benchmark::kMillisecond);
#ifdef ZAM_WITH_LIBINT2
    benchmark::RegisterBenchmark("BM_walk_libint2_classes", BM_walk_libint2_classes)
        ->Arg(1)
        ->Arg(2)
        ->Unit(benchmark::kMillisecond);
#endif
    benchmark::RegisterBenchmark("BM_walk_forc", BM_walk_forc)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_walk_hess", BM_walk_hess)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_walk_mp2batch", BM_walk_mp2batch)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_walk_pairlist_classes", BM_walk_pairlist_classes)
        ->Unit(benchmark::kMillisecond);
#if defined(ZAM_WITH_LIBINT2) && defined(LIBINT2_DERIV_ERI_ORDER) && LIBINT2_DERIV_ERI_ORDER >= 1
    benchmark::RegisterBenchmark("BM_walk_libint2_deriv1", BM_walk_libint2_deriv1)->Unit(benchmark::kMillisecond);
#endif
    int nargs = int(rest.size());
    benchmark::Initialize(&nargs, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
