// The MP2 gradient entry and driver (see mp2force.hpp).
#include "gradient/mp2/mp2force.hpp"

#include "basis/split_shells.hpp"
#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/lapack.hpp"
#include "core/matrices.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/scratch.hpp"
#include "core/tapes.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "gradient/mp2/aterms.hpp"
#include "gradient/mp2/binsorev.hpp"
#include "gradient/mp2/d1terms.hpp"
#include "gradient/mp2/dertrace.hpp"
#include "gradient/mp2/a2terms.hpp"
#include "gradient/mp2/gmatmp2.hpp"
#include "gradient/mp2/mp2fx.hpp"
#include "gradient/mp2/mp2gutil.hpp"
#include "gradient/mp2/xwyterms.hpp"
#include "gradient/mp2/zvector.hpp"
#include "gradient/sumforc.hpp"
#include "integrals/pairlist/mp2ints.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/sympairs.hpp"
#include "jobfiles/lines.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace zam {

namespace {

constexpr int iout_unit = 6;
constexpr int control_unit = 1;
constexpr int tij_unit = 41, kov_unit = 42, bins_unit = 43, zai_unit = 41, gai_unit = 42,
              fock1_unit = 39, over1_unit = 40;
constexpr const char* no_files = "Gradient files NOT written in preceeding MP2 step";

template <class... A>
void say(const A&... a)
{
    const std::array<io::FmtValue, sizeof...(A)> values{io::FmtValue(a)...};
    io::write_line(iout_unit, io::list_directed(values));
}

// A timing point: the label and the CPU and elapsed minutes since the last one.
struct Clock {
    double cpu = cputime(), wall = walltime();
    void report(const char* label, bool print)
    {
        const double c = cputime(), w = walltime();
        if (print) {
            say(label);
            io::writef(iout_unit, "(1X,F8.2,' minutes ',F8.2,' minutes ')", (c - cpu) / 60.0, (w - wall) / 60.0);
        }
        cpu = c;
        wall = w;
    }
};

std::string scratch_name(std::string_view suffix)
{
    std::string stem;
    getchval("scrf", stem);
    stem.erase(stem.find_last_not_of(' ') + 1);
    return stem + std::string(suffix);
}

// The driver's scratch files go on every way out, a fatal error included.
ScratchSet& scratch_files()
{
    static ScratchSet files;
    return files;
}

void remember(const std::string& path) { scratch_files().add(path); }

// An existing gradient file of exactly `records` records of `length` bytes.
void open_pair_file(int unit, const std::string& path, std::int64_t length, std::int64_t records)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || std::int64_t(size) != length * records)
        fatalerr(1, "MP2 Gradient module", no_files, error ? -1 : std::int64_t(size), length * records);
    io::open_unit(unit, path, io::Status::Old, io::Form::Unformatted, io::Access::Direct, length);
    remember(path);
}

void memory_lines(std::int64_t f, std::int32_t nprint)
{
    if (nprint < 2)
        return;
    say(" Memory available for sort: ", f);
    say(" Memory assigned for job:   ", std::int64_t(igetival("lcore")));
}

std::vector<double> unpacked(std::span<const double> p, std::int64_t n)
{
    std::vector<double> sq(static_cast<std::size_t>(n * n));
    std::size_t k = 0;
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j <= i; ++j, ++k)
            sq[std::size_t(i + n * j)] = sq[std::size_t(j + n * i)] = p[k];
    return sq;
}

// The integral limits of the gradient, put back for the rest of the run (a
// later SCF of an optimisation runs with its own).
struct IntegralLimits {
    IntOpt saved = intopt();
    IntegralLimits()
    {
        intopt().limxmem = 2000000;
        intopt().limblks = 300;
        intopt().limpair = 100;
    }
    ~IntegralLimits()
    {
        intopt().limxmem = saved.limxmem;
        intopt().limblks = saved.limblks;
        intopt().limpair = saved.limpair;
    }
};

// Yai += 4 C_v^T G(sym(C_u Zic C_c^T)/2) C_o.
void add_core_valence_response(std::int64_t ncf, std::int64_t nocc, std::int64_t ncore, std::span<const double> cano,
                               std::span<const double> zic, double thresh, const GBuild& gbuild,
                               const GFactorBuild& factor, std::span<double> yai)
{
    const std::int64_t nact = nocc - ncore, nvir = ncf - nocc;
    const auto n = [](std::int64_t k) { return static_cast<std::size_t>(k); };
    std::vector<double> zictm(n(ncf * ncore)), d(n(ncf * ncf));
    la::dgemm('N', 'N', la::Int(ncf), la::Int(ncore), la::Int(nact), 1.0, cano.data() + ncore * ncf, la::Int(ncf),
              zic.data(), la::Int(nact), 0.0, zictm.data(), la::Int(ncf));
    std::vector<double> g(n(ncf * (ncf + 1) / 2), 0.0);
    if (factor) {
        factor(zictm, 0, ncore, g);
    } else {
        la::dgemm('N', 'T', la::Int(ncf), la::Int(ncf), la::Int(ncore), 1.0, zictm.data(), la::Int(ncf), cano.data(),
                  la::Int(ncf), 0.0, d.data(), la::Int(ncf));
        std::vector<double> dp;
        for (std::int64_t i = 0; i < ncf; ++i)
            for (std::int64_t j = 0; j <= i; ++j)
                dp.push_back(0.5 * (d[n(i + ncf * j)] + d[n(j + ncf * i)]));
        gbuild(dp, thresh, g);
    }
    const std::vector<double> gsq = unpacked(g, ncf);
    std::vector<double> t(n(nvir * ncf));
    la::dgemm('T', 'N', la::Int(nvir), la::Int(ncf), la::Int(ncf), 1.0, cano.data() + nocc * ncf, la::Int(ncf),
              gsq.data(), la::Int(ncf), 0.0, t.data(), la::Int(nvir));
    la::dgemm('N', 'N', la::Int(nvir), la::Int(nocc), la::Int(ncf), 4.0, t.data(), la::Int(nvir), cano.data(),
              la::Int(ncf), 1.0, yai.data(), la::Int(nvir));
}

} // namespace

void mp2gmain(std::int64_t ncf, std::int64_t nact, std::int64_t nvir, std::int32_t nprint, double thresh,
              std::int64_t nocc, std::int64_t natoms, std::span<double> forces, std::int64_t ncore)
{
    if (igetival("mp2only") >= 1)
        fatalerr(1, "MP2 Gradient module", no_files, 0, 0);
    mmark();
    const std::int32_t iscs = igetival("iscs");
    if (iscs == 1)
        say("SCS gradient will be calculated");
    if (iscs == 2)
        say("Scaled MP2 gradient will be calculated");
    setival("printh", 2);
    setival("printh", nprint);
    const std::int64_t npairs = nact * (nact + 1) / 2, nvpairs = nvir * (nvir + 1) / 2;
    const std::int64_t nbf_pairs = ncf * (ncf + 1) / 2;

    // Step 3: the first bin plan.
    const std::int64_t f1 = free_pool_words() - 4 * nvir * nvir;
    memory_lines(f1, nprint);
    const BinPlan plan1 = mp2binplan(f1, nvpairs, npairs, "<ATerms>");
    if (nprint >= 2)
        io::writef(iout_unit,
                   "(' Memory requirements for sort in MO basis:',/,' length of one bin:       ',I10,' bytes',/,"
                   "' number of bins:          ',I10,/,' memory for bins:         ',I10,' bytes',/,"
                   "' number of index pairs:   ',I10)",
                   10 * plan1.o, nvpairs * plan1.r, 10 * nvpairs * plan1.o, nvpairs);

    // Step 4: the files of the energy step, which must be there whole; they
    // are consumed by this gradient.
    const std::string tij = scratch_name(".Tij"), kov = scratch_name(".Kov"), bins = scratch_name(".bins");
    open_pair_file(tij_unit, tij, 5 * nvir * nvir, npairs);
    open_pair_file(kov_unit, kov, 10 * nvir * nocc, npairs);
    setival("mp2only", 1);
    remember(bins);
    io::open_unit(bins_unit, bins, io::Status::PrivateReplace, io::Form::Unformatted, io::Access::Direct, 10 * plan1.o);

    // Step 5: the A term.
    Clock clock;
    std::vector<double> aik(static_cast<std::size_t>(nact * nact), 0.0);
    ATerms(nact, nvir, tij_unit, bins_unit, nprint, plan1.o, plan1.r, thresh, iscs, aik);
    clock.report(" Construction of Matrix A:", nprint >= 2);

    // Steps 6, 7: X, W, Y and DDT.
    const std::span<const double> cano = work_span(mataddr("cano"), ncf * ncf);
    const std::span<const double> eps = work_span(mataddr("epsi"), ncf);
    const std::vector<double> fock = unpacked(work_span(mataddr("fock"), ncf * (ncf + 1) / 2), ncf);
    const std::vector<double> ovla = unpacked(work_span(mataddr("ovla"), ncf * (ncf + 1) / 2), ncf);
    const std::vector<double> den0 = unpacked(work_span(mataddr("den0"), ncf * (ncf + 1) / 2), ncf);
    XwyTerms t = xwyterms({.ncf = ncf, .nocc = nocc, .ncore = ncore, .thresh = thresh, .iscs = iscs, .cano = cano,
                           .eps = eps, .fock = fock, .ovla = ovla, .aik = aik},
                          tij_unit, kov_unit, nprint);
    clock.report(" CPU and elapsed time for X, W, and Y-terms:", nprint >= 2);
    io::close_unit(kov_unit, true);
    io::close_unit(bins_unit, true);

    const std::int64_t ncs = igetival("ncs");
    const InxTable inx(i4view(igetival("ictr"), inx_words * ncs));
    // Step 8: Y += 4 G(DDT) C_o.
    {
        mmark();
        std::vector<double> dp, g(static_cast<std::size_t>(ncf * (ncf + 1) / 2));
        for (std::int64_t i = 0; i < ncf; ++i)
            for (std::int64_t j = 0; j <= i; ++j)
                dp.push_back(t.ddt[std::size_t(i + ncf * j)]);
        gmatmp2(ncf, thresh, inx, dp, g);
        const std::vector<double> gsq = unpacked(g, ncf);
        la::dgemm('N', 'N', la::Int(ncf), la::Int(nocc), la::Int(ncf), 4.0, gsq.data(), la::Int(ncf), cano.data(),
                  la::Int(ncf), 1.0, t.y.data(), la::Int(ncf));
        retmark();
    }
    clock.report(" CPU and elapsed time for construction of Gmat:", nprint >= 2);

    // The G builds of step 13 and the D1 terms of step 10 go through the
    // exchange integrals (mu i | nu s) of every function pair with one
    // index occupied. When those fit beside the integral blocks they are
    // computed once, each quartet once, and read from the work array until
    // the Z-vector is solved; else the D1 terms take the whole exchange
    // integrals in runs of pairs and the G builds go direct. G(DDT), of a
    // density of another form, goes direct before the store takes its part.
    mmark();
    std::span<double> store;
    double store_cpu = 0.0, store_wall = 0.0;
    const std::int64_t store_words = occ_exchange_words(ncf, nocc);
    // Beside the store: the integral blocks while it is filled, then the
    // bins of step 9 (at least the 100 slots a bin that mp2binplan asks).
    const std::int64_t sort_room = ncf * nvir + nvir * nvir + 3 * ncf * ncf + 125 * nbf_pairs + 1;
    const std::int64_t block_room = std::max(integral_block_room(inx, ncs, "fock"), sort_room);
    // The store is of the integrals alone: with the symmetry, one quartet
    // of each set of images is computed (the group is read before the
    // integral package's symmetry is switched off).
    ExchangeSymmetry symmetry;
    if (const std::int32_t nsym = igetival("nsym"); nsym > 0 && nsym <= 7)
        symmetry = {nsym, i4span(igetival("SymShPr"), 7 * ncs), i4span(igetival("SymFunPr"), 7 * ncf)};
    if (store_words + block_room <= free_pool_words()) {
        // The integral set-up sizes its own blocks against the work array
        // it finds: before the store takes its part.
        symoff();
        intinit_mp2(thresh, 5);
        if (store_words + block_room <= free_pool_words()) {
            const double c0 = cputime(), w0 = walltime();
            store = work_span(getmem(store_words), store_words);
            occ_exchange(inx, thresh, ncs, ncf, nocc, cano.first(std::size_t(ncf * nocc)), store, symmetry);
            store_cpu = cputime() - c0;
            store_wall = walltime() - w0;
        }
        symon();
    }

    // Step 9: the AO amplitude bins.
    const std::int64_t f2 = free_pool_words() - ncf * nvir - nvir * nvir - 3 * ncf * ncf;
    memory_lines(f2, nprint);
    const BinPlan plan2 = mp2binplan(f2, nbf_pairs, npairs, "<BinSoRev>");
    if (nprint >= 2)
        io::writef(iout_unit,
                   "(' Memory requirements for reversed Binsort:',/,' length of one bin:       ',I10,' bytes',/,"
                   "' number of bins:          ',I10,/,' memory for bins:         ',I10,' bytes',/,"
                   "' number of indexpairs:    ',I10)",
                   10 * plan2.o, nbf_pairs * plan2.r, 10 * nbf_pairs * plan2.o, nbf_pairs);
    io::open_unit(bins_unit, bins, io::Status::PrivateReplace, io::Form::Unformatted, io::Access::Direct, 10 * plan2.o);
    BinSoRev(ncf, nact, nprint, tij_unit, bins_unit, thresh, nvir, plan2.o, plan2.r, cano.subspan(std::size_t(nocc * ncf)));
    clock.report(" CPU and elapsed time for binsort, phase 1", nprint >= 2);
    io::close_unit(tij_unit, true);

    // Step 10: the D1 terms into the active columns of Y.
    const std::span<const double> occa = cano.first(std::size_t(ncf * nocc));
    const std::span<const double> occu = cano.subspan(std::size_t(ncore * ncf), std::size_t(nact * ncf));
    const std::span<const double> virt = cano.subspan(std::size_t(nocc * ncf), std::size_t(nvir * ncf));
    {
        mmark();
        symoff();
        if (store.empty()) {
            d1terms(bins_unit, std::span(t.y).subspan(std::size_t(ncore * ncf)), nact, nprint, thresh, plan2.o,
                    plan2.r, ncf, occu, iscs);
        } else {
            const double c0 = cputime(), w0 = walltime();
            d1terms_occ(store, bins_unit, std::span(t.y).subspan(std::size_t(ncore * ncf)), nact, ncore, thresh,
                        plan2.o, plan2.r, ncf, iscs);
            if (nprint >= 2) {
                io::write_line(iout_unit, " CPU & Elapsed time for D1 contribution");
                io::write_line(iout_unit, "  ");
                io::writef(iout_unit, "(' AO Integrals     =',F8.2,' and ',F8.2,' minutes')", store_cpu / 60.0,
                           store_wall / 60.0);
                io::writef(iout_unit, "(' Xnyi matrix      =',F8.2,' and ',F8.2,' minutes')",
                           (cputime() - c0) / 60.0, (walltime() - w0) / 60.0);
            }
        }
        symon();
        retmark();
    }
    clock.report(" CPU and elapsed time  for D1-terms: ", nprint >= 2);

    // Step 11: the first-order one-electron matrices of every atom.
    remember(scratch_name(".fock1"));
    remember(scratch_name(".over1"));
    mp2fxset(natoms, nprint, fock1_unit, over1_unit);
    clock.report("", false);

    // Step 12: the core-valence block of Z in closed form.
    std::vector<double> zic;
    if (ncore >= 1) {
        std::vector<double> yoo(static_cast<std::size_t>(nocc * nocc));
        la::dgemm('T', 'N', la::Int(nocc), la::Int(nocc), la::Int(ncf), 1.0, occa.data(), la::Int(ncf), t.y.data(),
                  la::Int(ncf), 0.0, yoo.data(), la::Int(nocc));
        zic.assign(std::size_t(nact * ncore), 0.0);
        zcorval(zic, yoo, nocc, nact, ncore, eps);
    }

    // Step 13: the Z-vector equations; Z's terms go into DDT and W.
    {
        std::vector<double> yai(static_cast<std::size_t>(nvir * nocc)), zai(yai.size());
        la::dgemm('T', 'N', la::Int(nvir), la::Int(nocc), la::Int(ncf), 1.0, virt.data(), la::Int(ncf), t.y.data(),
                  la::Int(ncf), 0.0, yai.data(), la::Int(nvir));
        const std::string zai_path = scratch_name(".Zai"), gai_path = scratch_name(".Gai");
        remember(zai_path);
        remember(gai_path);
        io::open_unit(zai_unit, zai_path, io::Status::PrivateReplace, io::Form::Unformatted, io::Access::Direct,
                      8 * nvir * nocc);
        io::open_unit(gai_unit, gai_path, io::Status::PrivateReplace, io::Form::Unformatted, io::Access::Direct,
                      8 * nvir * nocc);
        const GBuild gbuild = [&](std::span<const double> d, double threshold, std::span<double> g) {
            mmark();
            gmatmp2(ncf, threshold, inx, d, g);
            retmark();
        };
        GFactorBuild factor;
        if (!store.empty())
            factor = [&](std::span<const double> x, std::int64_t first, std::int64_t m, std::span<double> g) {
                occ_exchange_fock(store, ncf, nocc, thresh, x, first, m, g);
            };
        // The core-valence rotations are fixed in closed form, but their
        // density changes the Fock matrix like any other: its two-electron
        // part belongs on the right-hand side of the equations for Z.
        if (ncore >= 1)
            add_core_valence_response(ncf, nocc, ncore, cano, zic, thresh, gbuild, factor, yai);
        cphfmp2({.ncf = ncf, .nocc = nocc, .ncore = ncore, .cano = cano, .eps = eps, .den0 = den0, .yai = yai,
                 .zic = zic, .thresh = thresh, .nprint = nprint, .zai_unit = zai_unit, .gai_unit = gai_unit},
                gbuild, zai, t.ddt, t.w, factor);
        io::close_unit(zai_unit, true);
        io::close_unit(gai_unit, true);
        const double c = cputime(), w = walltime();
        io::writef(iout_unit, "(/,'Master CPU time for   CPHF  solver    = ',F8.2,'  Elapsed = ',F8.2,' min')",
                   (c - clock.cpu) / 60.0, (w - clock.wall) / 60.0);
        clock.cpu = c;
        clock.wall = w;
        io::flush_unit(iout_unit);
    }

    retmark();

    // Step 14: the A2 terms (derivative two-electron integrals).
    const std::int64_t na = igetival("na");
    const NucTable nuclei = nuctable(na);
    {
        mmark();
        const std::int32_t nsym = igetival("nsym");
        symoff();
        a2terms(ncf, nact, bins_unit, plan2.o, plan2.r, thresh, occu, den0, t.ddt, forces, nprint, iscs, nsym);
        symon();
        retmark();
    }
    io::close_unit(bins_unit, true);
    if (nprint >= 2) {
        clock.report(" Binsort Phase2", true);
        say(" MP2 gradients after A2-terms");
        prtforc(natoms, 0, nuclei, forces);
    }

    // Steps 15, 16: the one-electron derivative matrices against the
    // relaxed density and the energy-weighted one.
    const std::int64_t npack = ncf * (ncf + 1) / 2;
    fxtrace(na, forces, fock1_unit, npack, t.ddt, ncf);
    if (nprint >= 2) {
        say(" MP2 gradients after X-terms:");
        prtforc(natoms, 0, nuclei, forces);
    }
    {
        std::vector<double> dy(static_cast<std::size_t>(ncf * nocc));
        la::dgemm('N', 'N', la::Int(ncf), la::Int(nocc), la::Int(ncf), -0.25, den0.data(), la::Int(ncf), t.y.data(),
                  la::Int(ncf), 0.0, dy.data(), la::Int(ncf));
        la::dgemm('N', 'T', la::Int(ncf), la::Int(ncf), la::Int(nocc), 1.0, dy.data(), la::Int(ncf), occa.data(),
                  la::Int(ncf), 1.0, t.w.data(), la::Int(ncf));
    }
    fxtrace(na, forces, over1_unit, npack, t.w, ncf);
    if (nprint >= 2) {
        say(" MP2 gradients after W-terms:");
        prtforc(natoms, 0, nuclei, forces);
    }

    // Step 17: the MP2 dipole of the relaxed density.
    std::array<double, 3> dipole{};
    {
        const std::int64_t ncs = igetival("ncs");
        dipole = mp2dip(t.ddt, den0, ncf, InxTable(i4view(igetival("ictr"), inx_words * ncs)), ncs);
    }
    clock.report(" Time forming gradient vector:", nprint >= 2);

    // Step 18.
    io::close_unit(over1_unit, true);
    io::close_unit(fock1_unit, true);
    scratch_files().remove();
    // The relaxed dipole is -dE/dF of the MP2 energy this gradient belongs
    // to: the loops that difference $dipole (numh for the IR intensities,
    // nump for the polarizability) need it in place of the SCF's.
    const std::string control = jobfile(".control");
    if (!io::try_open_unit(control_unit, control, io::Status::Old))
        fatalerr(1, "MP2 Gradient module", "Unable to open <control> file " + control, 0, 0);
    WrDIPOLE(control_unit, dipole, mp2_dipole_source(iscs));
    io::close_unit(control_unit);
    retmark();
}

void MP2FORCE(std::int64_t natoms, std::int64_t natreal, bool closed, std::int32_t ictr)
{
    if (!closed)
        fatalerr(1, "MP2 GRADIENT module", "Sorry - Open-Shell MP2 gradients currently Unavailable", 0, 0);
    // The energy step publishes these; a forc that meets an MP2 wavefunction
    // of an earlier job finds none.
    int present = 0;
    tstival("mp2only", present);
    if (present == 0)
        fatalerr(1, "MP2 Gradient module", no_files, 0, 0);
    const IntegralLimits limits;
    const std::int64_t ncf = igetival("ncf"), ncore = igetival("ncore");
    const std::int32_t nprint = igetival("nprint");
    if (nprint >= 1)
        say("print level = ", std::int64_t(nprint));
    const double thresh = rgetrval("thresh");
    const std::int64_t lforc2 = igetival("lforc2");
    matdef("epsi", "d", ncf, ncf);
    matdef("cano", "q", ncf, ncf);
    matdef("ovla", "s", ncf, ncf);
    matdef("fock", "s", ncf, ncf);
    matread("epsi", 4, "eval_rhf");
    matread("cano", 4, "evec_rhf");
    matread("ovla", 1, "s matrix");
    matread("fock", 4, "fock_rhf");
    setival("lfock0", std::int32_t(mataddr("fock")));
    setival("lvec", std::int32_t(mataddr("cano")));
    setival("lval", std::int32_t(mataddr("epsi")));
    std::vector<double> nocc_words(2);
    rea(nocc_words, 2, 4, "nocc_rhf");
    const auto nocc = std::int64_t(nocc_words[0]);
    setival("nocc", std::int32_t(nocc));
    const std::int32_t nsplit = split_lsh(true, ictr, "mp2grad", [](int mode) { SymPairs(mode); });
    if (nprint >= 1)
        say("Integral Threshold:", thresh);
    mmark();
    mp2gmain(ncf, nocc - ncore, ncf - nocc, nprint, thresh, nocc, natoms, work_span(lforc2, 3 * natoms), ncore);
    retmark();
    sumforc(natreal, nprint);
    restore_lsh(ictr, nsplit);
    matreset();
    retmark();
}

} // namespace zam
