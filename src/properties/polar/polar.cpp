// The analytic polarizability (see polar.hpp).
#include "properties/polar/polar.hpp"

#include "basis/shells.hpp"
#include "core/clocks.hpp"
#include "core/eigen.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/tapes.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "cphf/cphfgap.hpp"
#include "cphf/direct.hpp"
#include "cphf/orbalg.hpp"
#include "cphf/polfock1.hpp"
#include "cphf/rhsprod.hpp"
#include "cphf/rspctl.hpp"
#include "cphf/rsputil.hpp"
#include "gradient/derutil.hpp"
#include "gradient/getbasic.hpp"
#include "gradient/scfcheck.hpp"
#include "integrals/oneel/oneint.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/storage.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/lines.hpp"
#include "jobfiles/symfile.hpp"
#include "nmr/nmropt.hpp"
#include "nmr/nmrscr.hpp"
#include "properties/polar/polsym.hpp"
#include "scf/fockfin.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// The .control and .sym files are read through this one unit, so POLAR closes the first before it
// opens the second, and read_key looks at whichever of them is open.
constexpr int control_unit = 1;
constexpr std::string_view label = "POLAR module";

void free_form(int unit, std::string_view text)
{
    const std::array<io::FmtValue, 1> item{io::FmtValue(text)};
    io::write_line(unit, io::list_directed(item));
}

// The enumerators index words, kinds, found and cval, so a new option needs its place in all of
// these tables, ahead of count. Each option also owns three slots in ival and rval, value k of
// option o being at 3 * o + k.
enum Opt : std::size_t { prin, thr1, thr2, thre, iter, ncac, noac, rese, limi, lvsh, count };
constexpr std::array<std::string_view, count> words{"prin", "thr1", "thr2", "thre", "iter",
                                                    "ncac", "noac", "rese", "limi", "lvsh"};
// As the values are taken below, 0 is an option without a value, 1 and 3 are that many integers,
// and 11 and 12 are one and two reals.
constexpr std::array<int, count> kinds{1, 11, 12, 11, 1, 1, 0, 1, 3, 11};

// 10^-p; an exponent that is not a finite number, or one that gives no
// usable threshold, is refused.
double threshold(Opt o, double p)
{
    // p = 5 gives 1e-5. An exponent such as 400 is finite and positive, yet the power underflows
    // to 0, which is why t is tested as well as p. The negated comparison with p also catches NaN.
    const double t = std::pow(10.0, -p);
    // An exponent of 0 or below left the CPHF a convergence of 1 or more.
    if (!std::isfinite(p) || !(p > 0.0) || !(t > 0.0) || !std::isfinite(t)) {
        const std::string word(words[o].substr(0, words[o].find_last_not_of(' ') + 1));
        fatalerr_remedy(1, "polaopt", "pola option " + word + " out of range", 0, 0,
                        option_remedy("pola", word, fmt::format("{}", p),
                                      "an exponent above 0 (threshold 10^-x)"));
    }
    return t;
}

// The caller must have opened control_unit on the file that holds the key; the result starts at 0.
i64 read_key(std::string_view key)
{
    i64 ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(control_unit, i64(key.size()), key, cntrl::integer, ival, rval, cval);
    return ival;
}

// Record `name`: on the tape of first choice or any other; absent, the
// directory of the tapes is rebuilt from the files and looked at again.
void read_record(std::string_view name, i64 first, std::span<double> to, i64 n, std::initializer_list<i64> rescan,
                 const std::string& missing)
{
    // A position of 0 after the search stands for a record not found; otherwise tape holds the
    // tape that the final read uses.
    i64 tape = first, pos = 0;
    tapefind(tape, name, pos);
    if (pos == 0) {
        for (const i64 t : rescan)
            tapescan(t, 0);
        // The second search has to start from the preferred tape again, whatever the failed one
        // left in the variable.
        tape = first;
        tapefind(tape, name, pos);
    }
    if (pos == 0) {
        std::string job;
        getchval("jobname", job);
        job.erase(job.find_last_not_of(' ') + 1);
        fatalerr(1, label, missing + job + ".14", 0, 0);
    }
    rea(to, n, tape, name);
}

void dashes(int unit)
{
    io::write_line(unit, std::string(72, '-'));
}

void print_tensor(int unit, std::span<const double, 9> a)
{
    dashes(unit);
    io::write_line(unit, "--" + std::string(22, ' ') + "POLARIZABILITY TENSOR" + std::string(25, ' ') + "--");
    io::write_line(unit, "--" + std::string(26, ' ') + "(atomic units)" + std::string(28, ' ') + "--");
    dashes(unit);
    std::string head(6, ' ');
    head += "XX";
    for (const char* w : {"XY", "YY", "XZ", "YZ", "ZZ"})
        head += std::string(10, ' ') + w;
    io::write_line(unit, head);
    // The tensor is column-major, element (i, j) at i + 3j, so XX XY YY XZ YZ ZZ are found at 0,
    // 1, 4, 2, 5, 8. One triangle is printed and the other three elements are not looked at.
    io::writef(unit, "(6F12.6)", a[0], a[1], a[4], a[2], a[5], a[8]);
    dashes(unit);
}

} // namespace

// Defaults are overlaid with the card, checked, published as named parameters and then echoed.
// polcphf, polcphfit and the intprep call in POLAR fetch these parameters by name, so this has to
// run before them.
void polaopt(int inp)
{
    const int iout = igetival("iout");
    rspprt().maxprice = intopt().maxprice;
    io::write_line(iout, "");
    io::write_line(iout, std::string(72, '='));
    free_form(iout, "          The Analytical Dipole Polarizability Module ");
    free_form(iout, "");
    flushunit(iout);

    IntOpt& opt = intopt();
    // The block limits get their starting values before the card is read, so that a limi option,
    // applied further down, has the last word.
    opt.limxmem = polar_block_limit;
    opt.limblks = 0;
    opt.limpair = 100;
    std::array<i64, 3 * count> ival{};
    std::array<double, 3 * count> rval{};
    std::array<std::string, count> cval;
    std::array<int, count> found{};
    // The cache multiplies the cpu card's cache words.
    static constexpr std::array<OptionRule, 1> rules{{
        {"ncac", 1, 131071, false, {}, "the integral cache multiple must lie in 1 to 131071"},
    }};
    readopt(inp, count, words, kinds, ival, rval, cval, found, {}, {}, rules);
    const auto given = [&](Opt o) { return found[o] != 0; };
    const auto int_value = [&](Opt o, int k = 0) { return ival[std::size_t(3 * o + k)]; };
    const auto real_value = [&](Opt o, int k = 0) { return rval[std::size_t(3 * o + k)]; };

    // The cache multiple starts from the integral options in force and keeps that value when ncac
    // is absent; the other defaults are fixed here.
    i64 printh = 0, maxit = 30, reset = 20, ncache = opt.ncache, noacc = 0;
    double t1 = 1.0e-10, t2 = 1.0e-10, t3 = 1.0e-8, thres = 1.0e-5, shift = 0.0;
    if (given(prin))
        printh = int_value(prin);
    if (given(thr1))
        t1 = threshold(thr1, real_value(thr1));
    // This option carries two exponents: 11 and 9 set t2 to 1e-11 and t3 to 1e-9. Each goes
    // through the same check, so a zero in either place ends the job.
    if (given(thr2)) {
        t2 = threshold(thr2, real_value(thr2, 0));
        t3 = threshold(thr2, real_value(thr2, 1));
    }
    if (given(thre))
        thres = threshold(thre, real_value(thre));
    if (given(iter))
        maxit = int_value(iter);
    if (given(ncac))
        ncache = int_value(ncac);
    if (given(noac))
        noacc = 1;
    if (given(rese))
        reset = int_value(rese);
    // The three limits sit at 3 * 8 = 24 to 26 of ival, limi being option 8 counted from 0.
    if (given(limi)) {
        set_block_limits("polaopt", "pola", std::span(ival).subspan(std::size_t(3 * limi), 3), cval[limi]);
    }
    if (given(lvsh))
        shift = cphf_level_shift("polaopt", "pola", real_value(lvsh));
    // No iteration, or passes of no iteration, would print a zero result
    // as the polarizability.
    if (maxit < 1)
        fatalerr_remedy(1, "polaopt", "pola option iter below 1: no CPHF iteration would run", maxit, 0,
                        option_remedy("pola", "iter", std::to_string(maxit), "1 or more"));
    if (reset < 1)
        fatalerr_remedy(1, "polaopt", "pola option rese below 1: the CPHF subspace needs a vector", reset, 0,
                        option_remedy("pola", "rese", std::to_string(reset), "1 or more (at most 30 are used)"));
    // These values are narrowed to 32 bits when published. maxit needs no lower test, being at
    // least 1 by now, and reset needs none at all, since it is cut to 30 before its cast.
    if (ncache < INT32_MIN || ncache > INT32_MAX || printh < INT32_MIN || printh > INT32_MAX || maxit > INT32_MAX)
        fatalerr(1, "polaopt", "pola option value out of range", 0, 0);
    rspprt().ncache = std::int32_t(ncache);

    double out = t3;
    // The third threshold passes through lindepthr together with t2 and the convergence threshold,
    // and what comes back is published as thr3. The echo below still shows the exponents as they
    // stood on the card.
    lindepthr(t2, thres, out);
    t3 = out;

    setival("printh", std::int32_t(printh));
    rspprt().print = std::int32_t(printh);
    setival("maxit", std::int32_t(maxit));
    setival("noacc", std::int32_t(noacc));
    // A larger subspace is cut without a message: rese 50 is published as 30, while the echo
    // prints 50.
    setival("reset", std::int32_t(std::min<i64>(reset, 30)));
    setrval("thr1", t1);
    setrval("thr2", t2);
    setrval("thr3", t3);
    setrval("thres", thres);
    setrval("xlvsh", shift);

    const auto head = [](Opt o) { return " POLA option = " + std::string(words[o]) + "   is on ; value = "; };
    const auto ints = [&](Opt o, int n) {
        std::string line = head(o);
        for (int k = 0; k < n; ++k)
            line += io::edit_i(int_value(o, k), 10) + "  ";
        io::write_line(iout, line);
    };
    // What is echoed is the exponent, not the threshold made of it: thr1 given as 10 prints
    // 10.00000.
    const auto reals = [&](Opt o, int n) {
        std::string line = head(o);
        for (int k = 0; k < n; ++k)
            line += io::edit_f(real_value(o, k), 10, 5) + " ";
        io::write_line(iout, line);
    };
    for (std::size_t o = 0; o < count; ++o) {
        if (!given(Opt(o)))
            continue;
        switch (Opt(o)) {
        case thr1:
        case thre:
        case lvsh:
            reals(Opt(o), 1);
            break;
        case thr2:
            reals(thr2, 2);
            break;
        case limi:
            ints(limi, 3);
            break;
        default:
            ints(Opt(o), 1);
        }
    }
    io::write_line(iout, "");
    dashes(iout);
    flushunit(iout);
}

// The blocks reserved here have no mark of their own. They outlive this call, are found again
// through their named addresses, and go with the retmark at the end of POLAR, which must have set
// its mark before calling.
void polscf()
{
    const i64 ncf = igetival("ncf");
    // Symmetric matrices are kept as packed triangles: 10 basis functions need 55 words instead of
    // 100.
    const i64 ntri = ncf * (ncf + 1) / 2;
    const i64 lsmat = getmem(ntri), ldensi = getmem(ntri);
    setival("lsmat", std::int32_t(lsmat));
    setival("ldensi", std::int32_t(ldensi));
    // The overlap is looked for on tape 1 first and the density on tape 4. A missing density has
    // both tapes rescanned, a missing overlap just tape 1.
    read_record("s matrix", 1, work_span(lsmat, ntri), ntri, {1}, "Cannot find the 0th-order overlap on ");
    read_record("den0_rhf", 4, work_span(ldensi, ntri), ntri, {4, 1}, "Cannot find the 0th-oder density on ");
    const i64 lvec = getmem(ncf * ncf), lval = getmem(ncf), locc = getmem(2);
    setival("lvec", std::int32_t(lvec));
    setival("lval", std::int32_t(lval));
    // Orbitals, orbital energies and the occupation number are read straight from tape 4, without
    // the search and rescan that the two records above get.
    rea(work_span(lvec, ncf * ncf), ncf * ncf, 4, "evec_rhf");
    rea(work_span(lval, ncf), ncf, 4, "eval_rhf");
    rea(work_span(locc, 2), 1, 4, "nocc_rhf");
    // The record holds the number of occupied orbitals as a real; it is converted here because the
    // solver uses it as a count.
    setival("nocc", std::int32_t(work_span(locc, 1)[0]));
}

void poldipint(const InxTable& inx, std::int64_t ntri, std::span<double> h, std::span<double> f)
{
    const double cpu0 = cputime(), wall0 = walltime();
    const i64 na = igetival("na"), ncs = igetival("ncs");
    // Component c fills its own packed triangle: with ntri = 55, x takes words 0 to 54, y 55 to
    // 109 and z 110 to 164. Every later step relies on this layout.
    for (std::int32_t c = 1; c <= 3; ++c)
        inton(kind_dipole, na, h.subspan(std::size_t((c - 1) * ntri), std::size_t(ntri)), inx, c, 0,
              published_basdat(), nuctable(na), ncs);
    // The solver gets its own copy as the first-order Fock matrix, while h stays as it is for the
    // traces in poltensor.
    std::copy_n(h.begin(), 3 * ntri, f.begin());
    const int iout = igetival("iout");
    io::writef(iout, "(A,F8.2,A,F8.2,A)", "Master CPU time for 1e part of polariz  =", (cputime() - cpu0) / 60.0,
               " Elapsed = ", (walltime() - wall0) / 60.0, " min");
    flushunit(iout);
}

void poltensor(std::span<const double> h, std::span<const double> d, std::int64_t ncf, std::int64_t ntri,
               std::span<double, 9> alpha)
{
    for (i64 i = 0; i < 3; ++i)
        for (i64 j = 0; j < 3; ++j)
            alpha[std::size_t(i + 3 * j)] = -trsymprod(h.subspan(std::size_t(i * ntri), std::size_t(ntri)),
                                                       d.subspan(std::size_t(j * ntri), std::size_t(ntri)), ncf);
}

// The iteration itself is in cphfiter; this routine supplies its two steps, build from trial
// densities to Fock matrices and update from Fock matrices to densities. The integral task must be
// prepared beforehand, because the super-block count and label storage are fetched from it.
CphfIterResult polcphfit(const InxTable& inx, std::int64_t nocc, std::int64_t ncf, std::int64_t ntri,
                         std::span<double> d, std::span<double> s, std::span<const double> eps,
                         std::span<const double> c, std::span<double> f)
{
    const double shift = rgetrval("xlvsh");
    // The overlap serves the level shift alone. Without a shift the span stays empty, and update
    // then skips the call that would use it.
    const std::span<const double> smat =
        shift != 0.0 ? std::span<const double>(work_span(igetival("lsmat"), ntri)) : std::span<const double>();
    mmark();
    const std::span<double> w1 = work_span(getmem(ncf * ncf), ncf * ncf);
    // The update holds an occupied-by-basis block here, the shift a
    // virtual-by-basis one; a minimal basis has fewer virtuals than occupieds.
    const i64 nw2 = ncf * std::max(nocc, ncf - nocc);
    // With 7 basis functions and 5 occupied orbitals the larger block is the occupied one, 5 by 7,
    // hence 35 words.
    const std::span<double> w2 = work_span(getmem(nw2), nw2);
    i64 nsuper = 0, ilabels = 0;
    getntri(nsuper, ilabels);
    // The view is given at least one label, so that a label count of zero does not make an empty
    // one.
    const I4View labels = i4view(ilabels, std::max<i64>(1, intctl().maxlab_blk));
    CphfIterOptions opt;
    opt.thres = rgetrval("thres");
    opt.thr2 = rgetrval("thr2");
    opt.thr3 = rgetrval("thr3");
    opt.maxit = igetival("maxit");
    opt.noacc = igetival("noacc") == 1;
    opt.reset = igetival("reset");
    // The integral threshold comes from cphfiter with each call rather than from the options
    // captured here, so the solver can change it between iterations.
    const auto build = [&](std::span<const double> trial, std::span<double> fock, double thr, std::int32_t) {
        polfock1(0, 0.0, nsuper, inx, ntri, thr, trial, fock, labels);
    };
    const auto update = [&](std::span<double> fock, std::span<const double> trial, std::span<double> target, bool) {
        // The shift term of the trial densities has to enter the Fock matrices before d1update
        // divides by the shifted denominators; otherwise the converged densities would depend on
        // the shift. The scratch block is reserved and released within each call, so repeated
        // iterations do not use up the work array.
        if (shift != 0.0) {
            const std::span<double> w = work_span(getmem(3 * ncf * ncf), 3 * ncf * ncf);
            dxdhalf(w, ncf, ntri, smat, trial, shift, fock);
            retmem(1);
        }
        // The factor 2.0 and the shift must match those of the shifted start in polcphf, as both
        // are parts of the same equation.
        for (i64 k = 0; k < 3; ++k)
            d1update(2.0, ncf, nocc, shift, fock.subspan(std::size_t(k * ntri), std::size_t(ntri)), c, eps,
                     target.subspan(std::size_t(k * ntri), std::size_t(ntri)), w1, w2);
    };
    const CphfIterResult result = cphfiter(opt, ntri, build, update, d, s, f);
    // The store of this solve goes with it.
    polfock1_end();
    retmark();
    return result;
}

CphfIterResult polcphf(const InxTable& inx, std::int64_t ncf, std::int64_t ntri, std::span<double> s,
                       std::span<double> f, std::span<double> d)
{
    const int iout = igetival("iout");
    io::write_line(iout, "");
    dashes(iout);
    free_form(iout, "");
    free_form(iout, "            The CPHF Solver ");
    free_form(iout, "");
    flushunit(iout);
    // A reservation of length zero tells where the free part of the work array begins; the retmem
    // gives it back at once.
    const i64 ifree = getmem(0);
    retmem(1);
    const i64 needed = ifree + 3 * ntri + 6 * ncf;
    const i64 lcore = igetival("lcore");
    if (lcore <= needed) {
        // Positions count from the start of the addressed array, so the offset is taken off both
        // numbers to report words of the job's own memory.
        const i64 base = named_or_zero("ioffset");
        io::writef(iout, "(1X,A,I5,A,I5)", " more memory needed in CPHF : needed=", needed - base, "  available=",
                   lcore - base);
        fatalerr(1, "CPHF ", "Memory: needed and available ", needed - base, lcore - base);
    }
    mmark();
    const i64 nocc = igetival("nocc");
    // Orbital energies and coefficients are reached through the addresses that polscf published,
    // so polscf must have run and its blocks must still be reserved.
    const std::span<const double> eps = work_span(igetival("lval"), ncf);
    const std::span<const double> c = work_span(igetival("lvec"), ncf * ncf);
    // Every denominator of the solve is an orbital-energy difference.
    cphfgap(nocc, ncf, eps);
    const std::span<double> start = work_span(getmem(3 * ntri), 3 * ntri);
    std::vector<double> none;
    dens1xyz(true, ncf, ntri, nocc, c, eps, work_span(igetival("ldensi"), ntri), f, s, start, false, none);
    // With a level shift the iterations solve x = D(0) + L(x) with every
    // denominator shifted and the shift taken back through the trial
    // vector; the start must carry the same denominators, or the solution
    // moves with the shift. The field's first-order overlap is zero, so the
    // shifted start is the shifted update of the dipole matrices.
    if (const double shift = rgetrval("xlvsh"); shift != 0.0) {
        // Here both scratch blocks are full squares, which covers the occupied and the virtual
        // block whatever the ratio of the two.
        const std::span<double> w1 = work_span(getmem(ncf * ncf), ncf * ncf);
        const std::span<double> w2 = work_span(getmem(ncf * ncf), ncf * ncf);
        for (i64 k = 0; k < 3; ++k)
            d1update(2.0, ncf, nocc, shift, f.subspan(std::size_t(k * ntri), std::size_t(ntri)), c, eps,
                     start.subspan(std::size_t(k * ntri), std::size_t(ntri)), w1, w2);
        // Releases the two scratch blocks and leaves start, reserved before them, in place.
        retmem(2);
    }
    // The start densities are not an argument of polcphfit: its iterations take them from this
    // record, so the write must come first and must follow the shift correction.
    wrdirect(65, 1, 3 * ntri, start);
    const CphfIterResult result = polcphfit(inx, nocc, ncf, ntri, d, s, eps, c, f);
    if (igetival("printh") > 1) {
        io::write_line(iout, " 1st-order density matrix ");
        prtrimat(d.first(std::size_t(ntri)), ncf, iout, "dens1-X ");
        prtrimat(d.subspan(std::size_t(ntri), std::size_t(ntri)), ncf, iout, "dens1-Y ");
        prtrimat(d.subspan(std::size_t(2 * ntri), std::size_t(ntri)), ncf, iout, "dens1-Z ");
    }
    // The densities in d survive this release, because the caller reserved them before the mark
    // was set.
    retmark();
    return result;
}

// The steps hand work-array addresses and thresholds to one another through named parameters,
// which fixes their order: checks, basis, options, memory, SCF records, dipole integrals, integral
// setup, CPHF, traces, symmetry, printing. The tensor itself lies in the work array and is gone
// after the final retmark.
void POLAR(int inp)
{
    // 2.-3. What the SCF was (closed-shell Hartree-Fock, converged, of this
    // basis), judged before anything is read, reserved or opened.
    if (!io::try_open_unit(control_unit, jobfile(".control"), io::Status::Old))
        fatalerr(1, label, "Unable to open <control> file " + jobfile(".control"), 0, 0);
    {
        std::string wavefunc = scf_wavefunction(control_unit, label, "pola");
        wavefunc.erase(wavefunc.find_last_not_of(' ') + 1);
        if (semiempirical_wavefunction(wavefunc))
            fatalerr(1, label, "the wavefunction is semi-empirical (" + wavefunc + "): no analytic polarizability of it",
                     0, 0);
        check_scf_results(control_unit, label, "pola", true);
    }
    const i64 natoms = read_key("$natoms");
    const i64 multiplicity = read_key("$multiplicity");
    const i64 nalpha = read_key("$nalpha");
    const i64 nbeta = read_key("$nbeta");
    i64 idft = 0;
    RdDFT(control_unit, idft);
    io::close_unit(control_unit);
    if (!io::try_open_unit(control_unit, jobfile(".sym"), io::Status::Old))
        fatalerr(1, label, "Unable to find or Unexpected End of <sym> file!", 0, 0);
    const i64 natoms_sym = read_key("$natoms");
    const i64 ntrans = read_key("$ntrans");
    io::close_unit(control_unit);
    (void)natoms;
    if (nalpha == 0)
        fatalerr(1, "POLAR Module", "There Are No Electrons!", 0, 0);
    // A closed shell is recognised by nbeta = 0 together with multiplicity 1, the orbitals being
    // counted under nalpha; a nonzero idft marks a density functional. Any one of the three ends
    // the job.
    if (nbeta != 0 || multiplicity != 1 || idft != 0)
        fatalerr_remedy(1, label, "Can only handle RHF wavefunctions - use numerical module", 0, 0,
                        "For DFT and open-shell wavefunctions use the nump card (numerical polarizability)");

    // The basis and its records come from an SCF of this job.
    int present = 0;
    // The presence of this parameter is taken as the sign of an earlier SCF, and it is tested
    // before its value is fetched below.
    tstival("SymFunPr", present);
    if (present == 0)
        fatalerr(1, label, "no SCF in this job before pola: run scf first", 0, 0);

    // 1.
    const std::int32_t sym_functions = igetival("SymFunPr");
    // Both symmetry parameters are saved before the basis and integral setup run and are put back
    // at the end, so that later cards find the SCF's values.
    const std::int32_t sym_shells = igetival("SymShPr");
    const std::int32_t ictr = getbasic(1);
    polaopt(inp);
    const int iout = igetival("iout");
    const int icond = igetival("icond");

    // 4.-5.
    const i64 na = igetival("na"), ncf = igetival("ncf"), ncs = igetival("ncs");
    const i64 ntri = ncf * (ncf + 1) / 2;
    const i64 ifree = getmem(0);
    retmem(1);
    // For 3 atoms, 7 basis functions and 5 shells, ntri is 28 and the estimate is 27 + 280 + 25 +
    // 2 = 334 words beyond those in use; the last division is an integer one.
    const i64 needed = ifree + 9 * na + 10 * ntri + ncs * ncs + ncs * ncs / 10;
    const i64 lcore = igetival("lcore");
    if (needed >= lcore) {
        const i64 offset = named_or_zero("ioffset");
        io::writef(iout, "(/,1X,'common bl too small for hess  run, required =',I10,3X,' available =',I10,/)",
                   needed - offset, lcore - offset);
        fatalerr(1, label, "Memory: needed and available ", needed - offset, lcore - offset);
    }
    // The scratch files are opened after the memory check, so a job refused there has not created
    // them; delnmrscr at the end is the counterpart.
    opnmrscr(0);

    // 6.-9.
    mmark();
    const i64 lpolar = getmem(9);
    setival("polar", std::int32_t(lpolar));
    // The span lies directly over the reserved block, so what poltensor and polsym write is also
    // what the named address "polar" refers to.
    const std::span<double, 9> alpha(work_span(lpolar, 9).data(), 9);
    std::fill(alpha.begin(), alpha.end(), 0.0);
    polscf();
    const i64 lh = getmem(3 * ntri), lf = getmem(3 * ntri), ls = getmem(3 * ntri);
    setival("lhxyz", std::int32_t(lh));
    setival("lfxyz", std::int32_t(lf));
    setival("lsxyz", std::int32_t(ls));
    const std::span<double> h = work_span(lh, 3 * ntri), f = work_span(lf, 3 * ntri), s = work_span(ls, 3 * ntri);
    std::fill(h.begin(), h.end(), 0.0);
    std::fill(f.begin(), f.end(), 0.0);
    // The basis functions do not move with the electric field, so the first-order overlap stays
    // zero for the whole solve.
    std::fill(s.begin(), s.end(), 0.0);
    const InxTable inx(i4view(ictr, inx_words * ncs));
    poldipint(inx, ntri, h, f);

    // 10.
    const IntPrep prep = intprep(ictr, rspprt().ncache, rspprt().print, rgetrval("thr2"), 1, 0);
    // The type is compared by its first 11 characters, the length of "full-direct", so trailing
    // text does not matter. A fully direct run stores no integrals and prints no line.
    if (prep.scftype.substr(0, 11) != "full-direct")
        io::write_line(iout, "Integral calculation is " + prep.scftype.substr(0, 11) +
                                 (igetival("incore") >= 1 ? " with core storage" : " with disk storage"));

    // 11.-12.
    const i64 ld = getmem(3 * ntri);
    setival("ldxyz", std::int32_t(ld));
    const std::span<double> d = work_span(ld, 3 * ntri);
    const CphfIterResult solve = polcphf(inx, ncf, ntri, s, f, d);
    // The traces take h and not f, which was handed to the solver as working storage.
    poltensor(h, d, ncf, ntri, alpha);

    // 13. The tensor of the point group.
    if (ntrans > 1 && natoms_sym > 2) {
        // The arrays are sized from the counts in the .sym file: 4 operations and 3 atoms give 36
        // matrix elements and 12 equivalences. With one operation, or with one or two atoms, the
        // tensor stays as computed.
        std::vector<double> ops(std::size_t(9 * ntrans));
        std::vector<std::int64_t> unique_atoms(static_cast<std::size_t>(natoms_sym)),
            equivalent(static_cast<std::size_t>(ntrans * natoms_sym));
        std::array<double, 9> rotation{};
        std::string group;
        i64 nat = natoms_sym, nt = ntrans, ndeg = 0, nuniq = 0;
        RdSYM(true, nat, rotation, group, nt, ndeg, nuniq, unique_atoms, ops, equivalent);
        std::array<double, 9> acc{}, scratch{};
        // The operation count is taken after RdSYM, which receives nt as an argument, and not from
        // the key read earlier.
        const std::int32_t n = std::int32_t(nt);
        const double zero = 1.0e-6;
        polsym(n, ops, acc, scratch, zero, alpha);
    }

    // 14.
    if (!solve.converged) {
        // A solve that did not converge does not stop the job: the warning goes to the summary
        // output, the failure is recorded, and the tensor is still printed below it.
        io::write_line(icond, "**   YOU DID NOT GET THE CONVERGENCE FOR CHF SOLUTION   **");
        note_unconverged("polarizability CPHF not converged");
    }
    // Printing has to come before the release that follows, since alpha is a view of the work
    // array.
    for (const int unit : {iout, icond})
        print_tensor(unit, alpha);

    // 15.
    retmark();
    setival("SymFunPr", sym_functions);
    setival("SymShPr", sym_shells);
    memstatus(" end of polarizab.");
    delnmrscr();
}

} // namespace zam
