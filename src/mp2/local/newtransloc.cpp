// The local MP2 driver and its orbital, symmetry and pair set-up (see
// newtransloc.hpp).
#include "mp2/local/newtransloc.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/lapack.hpp"
#include "core/matrices.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/tapes.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/neighbours.hpp"
#include "integrals/setup/sympairs.hpp"
#include "mp2/local/lmp2bins.hpp"
#include "mp2/local/lmp2files.hpp"
#include "mp2/local/lmp2ints.hpp"
#include "mp2/local/lmp2iter.hpp"
#include "mp2/local/lmp2phase2.hpp"
#include "mp2/local/lmp2say.hpp"
#include "mp2/local/lmp2screen.hpp"
#include "mp2/local/lmp2tabs.hpp"
#include "mp2/mp2pass.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace zam {

namespace {

using lmp2::say;
using i64 = std::int64_t;

constexpr std::string_view label = "newtransloc";
constexpr int control_unit = 1;

// Orbital and function numbers of the local MP2 tables, records and domain
// lists are 2-byte integers.
constexpr i64 max_table_number = 32767;

// Divides by 60, so `start` must be an earlier cputime() reading in seconds; the timing lines
// printed by this module are CPU minutes, not wall time.
double minutes_since(double start)
{
    return (cputime() - start) / 60.0;
}

// Makes sure the tape directory knows the record, scanning the tape when it
// does not (a run that restarts from the record files of an earlier one).
void know_record(i64 tape, std::string_view name)
{
    // The search works on a copy of the tape number because tapefind takes its arguments as
    // variables it may change. A position still at 0 means the directory has no such record, and
    // only then is the whole tape scanned.
    i64 where = tape, position = 0;
    tapefind(where, name, position);
    if (position == 0)
        tapescan(tape, 0);
}

// Returns a copy, not a view: it stays valid after the matrix is removed, as epsi's copy does in
// lmp2setup, but changes to it reach the named matrix only if the caller copies them back through
// work_span.
std::vector<double> matrix_values(std::string_view name)
{
    const MatInfo m = matinfo(name);
    const std::span<double> values = work_span(m.address, m.count);
    return {values.begin(), values.end()};
}

// The symmetric packed overlap of tape 1 as a full square matrix.
std::vector<double> overlap_square(i64 ncf)
{
    // The packed record holds the lower triangle row by row, so element (i, j) with j <= i sits at
    // i(i-1)/2 + j - 1 counted from zero. For i = 3, j = 2 that is 3 + 2 - 1 = 4, the fifth of the
    // six values for ncf = 3. Each value is written to both halves; on the diagonal both writes
    // hit the same place.
    know_record(1, "s matrix");
    std::vector<double> packed(std::size_t(ncf * (ncf + 1) / 2));
    rea(packed, i64(packed.size()), 1, "s matrix");
    std::vector<double> ovl(std::size_t(ncf * ncf));
    for (i64 i = 1; i <= ncf; ++i)
        for (i64 j = 1; j <= i; ++j) {
            const double v = packed[std::size_t(i * (i - 1) / 2 + j - 1)];
            ovl[std::size_t((j - 1) * ncf + i - 1)] = v;
            ovl[std::size_t((i - 1) * ncf + j - 1)] = v;
        }
    return ovl;
}

} // namespace

Lmp2Steps built_lmp2_steps()
{
    return {.halftrans = lmp2ints, .phase1 = lmp2binsort, .phase2 = lmp2projection, .mp2iter = lmp2iterations};
}

// Hands out one shared table by reference, filled with the built-in phases on first use.
// newtransloc looks its phases up here at the moment of each call, so an entry replaced beforehand
// is the one that runs.
Lmp2Steps& lmp2_steps()
{
    static Lmp2Steps steps = built_lmp2_steps();
    return steps;
}

void lmp2_entry_checks()
{
    const std::string control = jobfile(".control");
    if (!io::try_open_unit(control_unit, control, io::Status::Old))
        fatalerr(1, label, "Unable to open <control> file " + control, 0, 0);
    std::int64_t nchar = 0;
    double unused = 0.0;
    std::string wavefunc;
    // The 9 is the length of the keyword `$wavefunc`. The value is tested by its prefix below, so
    // RMP2 passes just as RMP does.
    rdcntrl(control_unit, 9, "$wavefunc", cntrl::text, nchar, unused, wavefunc);
    io::close_unit(control_unit);
    // Kohn-Sham or open-shell orbitals would give a number that is no MP2
    // energy at all.
    if (!wavefunc.starts_with("RHF") && !wavefunc.starts_with("RMP"))
        fatalerr_remedy(1, label, "MP2 Requested But Current Wavefun. is NOT RHF or MP2 !", 0, 0,
                        mp2_wavefunction_remedy(wavefunc));
    // The localised-orbital records outlive the SCF that wrote them: only
    // the latest SCF's own localisation describes the orbitals of now.
    int present = 0;
    // Presence is tested before the value is fetched, and the || keeps igetival from being asked
    // for a flag that was never set. A flag present with a value other than 1 is refused too.
    tstival("loca_done", present);
    if (present == 0 || igetival("loca_done") != 1)
        fatalerr_remedy(1, label, "Please use localized orbitals in SCF for screening", 0, 0,
                        "Localise the orbitals in the SCF before this card: scf loca=boys (or loca=pipe)");
}

// Fills `run` with the orbital range, symmetry images, sorted coefficients and pair lists that
// lmp2tables and the phases read. The order of steps matters: the correlated range fixes nval,
// symmetry may reorder the orbitals, and only then are coefficients sorted and pairs classified,
// so all pair tables share the module's numbering.
void lmp2setup(Lmp2Run& run)
{
    const int iout = igetival("iout");
    const Lmp2Opt& opt = run.opt;
    // Step 1.
    matreset();
    run.ncs = igetival("ncs");
    run.ncf = igetival("ncf");
    if (run.ncf > max_table_number)
        fatalerr(1, label, "local MP2 tables number basis functions in 2 bytes: more than 32767 functions", run.ncf,
                 max_table_number);
    const i64 ncf = run.ncf;

    // Step 2.
    know_record(4, "nocc_rhf");
    // The record is two doubles, the occupied count followed by the SCF energy, so the count is
    // converted back to an integer.
    std::vector<double> nocc_record(2);
    rea(nocc_record, 2, 4, "nocc_rhf");
    run.nocc = i64(nocc_record[0]);
    run.escf = nocc_record[1];
    const i64 nocc = run.nocc;
    if (nocc < 1)
        fatalerr(1, label, "no doubly occupied orbital to correlate", nocc, 0);

    // Step 3.
    run.nsym = igetival("nsym");
    const i64 symfun_word = igetival("SymFunPr");
    igetival("SymShPr");
    const I4View symfun = i4view(symfun_word, 7 * ncf);
    // The symmetry images of the functions, seven entries per function, are copied out of the
    // integer work array. The view counts from 1 and the vector from 0, hence k - 1.
    run.symfunpr.resize(std::size_t(7 * ncf));
    for (i64 k = 1; k <= 7 * ncf; ++k)
        run.symfunpr[std::size_t(k - 1)] = symfun.get(k);

    // Step 4.
    matdef("loca", "r", ncf, nocc);
    know_record(4, "loca_rhf");
    matread("loca", 4, "loca_rhf");
    matdef("epsi", "d", nocc, nocc);
    know_record(4, "eval_rhf");
    matread("epsi", 4, "eval_rhf");

    // Steps 5 and 6.
    int has_core = 0;
    tstrval("core", has_core);
    const double cut = has_core != 0 ? rgetrval("core") : -3.0;
    const std::vector<double> epsi = matrix_values("epsi");
    // The count of core orbitals is capped at nocc. With 2 core orbitals out of 10 occupied, first
    // = 3, last = 10, nbefore = 2 and nval = 8.
    const i64 ncore = std::min<i64>(ncoreorb(int(nocc), epsi, cut), nocc);
    run.first = ncore + 1;
    run.last = nocc;
    if (opt.nofr)
        run.first = 1;
    // Tested after nofr, so an explicit range wins over both the core cut and nofr. A range of 4
    // to 6 gives nbefore = 3 and nval = 3 whatever the core count was.
    if (opt.orbs_given) {
        // The range becomes a view of columns of loca: it must lie inside.
        if (opt.orbs[0] < 1 || opt.orbs[0] > opt.orbs[1] || opt.orbs[1] > nocc)
            fatalerr(1, label, "lmp2 option orbs: the range must satisfy 1 <= first <= last <= occupied orbitals",
                     opt.orbs[0], opt.orbs[1]);
        run.first = opt.orbs[0];
        run.last = opt.orbs[1];
    }
    run.nbefore = run.first - 1;
    run.nval = run.last - run.first + 1;
    const i64 nval = run.nval;

    // Step 7.
    say(iout, "Number of contracted basis functions: ", ncf);
    say(iout, "Number of correlated orbitals:        ", nval);
    matrem("epsi");
    matsub("occu", "loca", run.first, run.last);
    run.cpu_range = cputime();

    // Step 8.
    std::vector<double> occu = matrix_values("occu");
    // order[p] is the zero-based place, within the correlated range, of the SCF orbital that
    // stands at module position p. It starts as the identity so that the centroid lookup of step
    // 12 also works without symmetry.
    run.order.resize(std::size_t(nval));
    std::iota(run.order.begin(), run.order.end(), i64(0));
    if (run.nsym == 0) {
        run.orbimg.assign(1, 0);
    } else {
        run.orbimg.assign(std::size_t(nval * run.nsym), 0);
        const std::vector<double> ovl = overlap_square(ncf);
        symorbs(ncf, nval, run.nsym, occu, ovl, run.symfunpr, run.orbimg, opt.iprint, opt.eqor);
    }
    // Mutual images in the molecule's numbering rather than the SCF's (see
    // image_order); symorbs may have turned symmetry off.
    if (run.nsym != 0) {
        // The centroid records cover all nocc occupied orbitals, while the images are numbered
        // within the correlated range, so the slice starting at nbefore is cut out before the
        // ordering is worked out.
        std::array<std::vector<double>, 3> centroid;
        static constexpr std::array<std::string_view, 3> records{"xcor_loc", "ycor_loc", "zcor_loc"};
        for (std::size_t k = 0; k < 3; ++k) {
            know_record(4, records[k]);
            std::vector<double> all(static_cast<std::size_t>(nocc));
            rea(all, nocc, 4, records[k]);
            centroid[k].assign(all.begin() + run.nbefore, all.begin() + run.nbefore + nval);
        }
        // The images are renumbered with the same order that rearranges the coefficients below.
        // Doing one without the other would make orbimg point at the wrong columns of occu.
        run.order = image_order(run.orbimg, run.nsym, nval, {centroid[0], centroid[1], centroid[2]});
        run.orbimg = renumbered_images(run.orbimg, run.nsym, nval, run.order);
        if (opt.iprint >= 2) {
            // Prints SCF numbers, not places in the range: with first = 3 and order 0, 2, 1 the
            // line reads 3 5 4.
            std::vector<io::FmtValue> line{io::FmtValue("SCF orbitals in the order of the module:")};
            for (const i64 o : run.order)
                line.emplace_back(static_cast<long long>(run.first + o));
            io::write_line(iout, io::list_directed(line));
        }
        // The renumbered orbitals in the work array too, for every phase
        // that reads occu.
        const std::vector<double> scf_order = occu;
        // The columns are read from the saved copy because occu is overwritten as the loop goes;
        // with order 0, 2, 1, position 1 would otherwise destroy the column that position 2 still
        // needs.
        for (i64 p = 0; p < nval; ++p)
            std::copy_n(scf_order.begin() + run.order[std::size_t(p)] * ncf, ncf, occu.begin() + p * ncf);
        const MatInfo columns = matinfo("occu");
        std::ranges::copy(occu, work_span(columns.address, nval * ncf).begin());
    }
    say(iout, "symmetry setup", minutes_since(run.cpu_range));
    const double cpu_symmetry = cputime();

    // Step 9: tloca holds the coefficients unsorted for the later phases.
    run.istab.assign(std::size_t(nval * ncf), 0);
    // tloca is the transpose of occu: orbital r of function nu lies at nu * nval + r, so all
    // orbitals of one function are contiguous. With nval = 3, nu = 2 and r = 1 that is element 7.
    matdef("tloca", "r", nval, ncf);
    const MatInfo tl = matinfo("tloca");
    const std::span<double> tloca = work_span(tl.address, nval * ncf);
    const auto transpose = [&] {
        for (i64 r = 0; r < nval; ++r)
            for (i64 nu = 0; nu < ncf; ++nu)
                tloca[std::size_t(nu * nval + r)] = occu[std::size_t(r * ncf + nu)];
    };
    // Called twice on purpose. srtcols needs the transposed coefficients and reorders them in
    // place while filling istab; the second call overwrites the sorted values, so only the order
    // in istab outlives the sort.
    transpose();
    srtcols(ncf, nval, tloca, run.istab);
    transpose();
    if (opt.iprint >= 2)
        coefstat(occu, nval, ncf);

    // Step 10.
    const i64 where = la::idamax(la::Int(nval * ncf), occu.data(), la::Int(1));
    run.cmax = std::abs(occu[std::size_t(where - 1)]);
    if (opt.iprint >= 2)
        say(iout, "max MO coefficient: ", run.cmax);

    // Step 11.
    const i64 npair = nval * (nval + 1) / 2;
    run.pairtype.assign(std::size_t(npair), 0);
    run.ilist.assign(std::size_t(npair), 0);
    run.jlist.assign(std::size_t(npair), 0);
    run.invpair.assign(std::size_t(nval * nval), 0);
    run.notstrong.assign(std::size_t(nval * nval), 0);

    // Step 12.
    static constexpr std::array<std::string_view, 4> centroid_names{"xmo", "ymo", "zmo", "rro"};
    static constexpr std::array<std::string_view, 4> centroid_records{"xcor_loc", "ycor_loc", "zcor_loc", "rr_loc"};
    std::array<std::vector<double>, 4> centroids;
    for (std::size_t k = 0; k < 4; ++k) {
        matdef(centroid_names[k], "d", nocc, nocc);
        know_record(4, centroid_records[k]);
        matread(centroid_names[k], 4, centroid_records[k]);
        const std::vector<double> all = matrix_values(centroid_names[k]);
        // Each module position is traced back to its SCF orbital: with nbefore = 2 and order[0] =
        // 1, position 0 takes the value at index 3, the fourth occupied orbital. Without the
        // detour through order, distances would belong to other orbitals than the columns of occu.
        for (i64 p = 0; p < nval; ++p)
            centroids[k].push_back(all[std::size_t(run.nbefore + run.order[std::size_t(p)])]);
    }
    say(iout, "sorting", minutes_since(cpu_symmetry));
    run.cpu_sorting = cputime();

    // Step 13.
    run.weak = opt.weak;
    const double cpu_plist = cputime();
    run.pairs = plist(centroids[0], centroids[1], centroids[2], centroids[3], run.pairtype, run.ilist, run.jlist,
                      run.invpair, run.notstrong, nval, opt.eps_neglect, opt.eps_weak, run.weak, opt.iprint);
    say(iout, "Plist: ", minutes_since(cpu_plist));

    // Step 14.
    run.nlisted = run.pairs.nstrong + (run.weak ? run.pairs.nweak : 0);
    prtplist(run.pairtype, run.ilist, run.jlist, run.invpair, nval, opt.iprint, run.nlisted);
    say(iout, std::string(50, '+'));

    // Step 15.
    if (run.weak && run.pairs.nweak == 0) {
        say(iout, " There are no weak pairs in this system");
        say(iout, " weak-option turnd off");
        run.weak = false;
    }

    // Step 16.
    for (auto name = centroid_names.rbegin(); name != centroid_names.rend(); ++name)
        matrem(*name);
    // At least one entry is kept even with no listed pair, so the tables are never empty; pairsym
    // has two entries per listed pair.
    run.pairbin.assign(std::size_t(std::max<i64>(run.nlisted, 1)), 0);
    run.pairsym.assign(std::size_t(2 * std::max<i64>(run.nlisted, 1)), 0);
    // Must follow step 15: weakno gets its size only when weak pairs really remain, and otherwise
    // goes to equip empty.
    if (run.weak) {
        run.weakno.assign(std::size_t(nval * nval), 0);
        weaknum(nval, run.pairtype, run.weakno);
    }

    // Step 17.
    run.unique = equip(run.pairsym, run.pairbin, nval, run.orbimg, run.nsym, run.notstrong, run.invpair,
                       run.pairtype, opt.iprint, run.weakno, run.weak, run.pairs.nstrong);
    if (opt.iprint >= 2) {
        say(iout, "number of symmetry unique pairs       : ", run.unique.nuniq);
        say(iout, "number of symmetry-unique strong pairs: ", run.unique.munik);
        say(iout, "number of symmetry unique n.d.   pairs: ", run.unique.nuniqnd);
        say(iout, "number of symmetry-unique weak pairs  : ", run.unique.nuniq - run.unique.munik);
    }

    // Step 18, in single precision; without a non-diagonal strong pair there
    // is nothing to reduce and the share is 1.
    run.frac = 1.0;
    // The share of non-diagonal strong pairs that must be computed: 10 unique ones out of 40 give
    // 0.25. The test on nnd also avoids dividing zero by zero when only diagonal pairs are strong.
    if (run.nsym != 0 && run.pairs.nnd > 0)
        run.frac = double(float(run.unique.nuniqnd) / float(run.pairs.nnd));
    say(iout, "frac=", run.frac);

    // Step 19.
    run.symorb.assign(std::size_t(2 * nval), 0);
    orbequiv(run.symorb, nval, run.nsym, run.orbimg, opt.iprint);
}

// Builds the screening density and the lookup tables from the pair lists, then reserves the domain
// arrays and matrices for the later phases. It needs lmp2setup's results, and everything it
// defines precedes the mark set in newtransloc, so it outlasts the release at step 8.
void lmp2tables(Lmp2Run& run)
{
    const int iout = igetival("iout");
    const Lmp2Opt& opt = run.opt;
    const i64 n = run.ncf, s = run.ncs, m = run.nval;
    // Step 1.
    const InxTable inx(i4view(igetival("ictr"), inx_words * s));
    run.nfun.assign(std::size_t(s), 0);
    // The fourth entry counts from zero, so a shell with entries 3 and 0 has 3 functions and one
    // with 3 and 1 has 6.
    for (i64 shell = 1; shell <= s; ++shell)
        run.nfun[std::size_t(shell - 1)] = inx.get(shell, 3) * (inx.get(shell, 4) + 1);
    matdef("dsmx", "q", s, s);
    {
        // b and w are scratch for dsmxloc alone; the enclosing block frees them before the larger
        // tables below are allocated.
        std::vector<double> b(std::size_t(n * n)), w(std::size_t(n * m));
        const std::vector<double> occu = matrix_values("occu");
        const MatInfo d = matinfo("dsmx");
        dsmxloc(b, work_span(d.address, s * s), n, s, m, run.notstrong, occu, run.dmax, opt.iprint, w, run.nfun);
    }
    // Steps 2 and 3: the threshold stays the first thre value; the
    // redefined one is only shown.
    run.opt.thresh = opt.exit_thresh;
    if (opt.iprint >= 2) {
        say(iout, "max screening dens: ", run.dmax);
        say(iout, "max MO coefficient: ", run.cmax);
        say(iout, "re-def.integ.thres=thres1*(maxdens/(MOmaxcoef)2)");
        say(iout, "   original integ.thres.=", opt.thresh);
        say(iout, "  redefined integ.thres.=", opt.exit_thresh * run.dmax / (run.cmax * run.cmax));
        say(iout, "thresh=thres1= ", opt.thresh);
    }
    // Step 4.
    run.ntab = run.pairs.max_partners + 1;
    run.istab1.assign(std::size_t(run.ntab * m * n), 0);
    say(iout, "SYM2", minutes_since(run.cpu_sorting));
    // Step 5.
    const double cpu_mktab = cputime();
    mktab(run.istab, run.istab1, n, m, run.ntab, run.notstrong, opt.iprint);
    say(iout, "mktab", minutes_since(cpu_mktab));
    say(iout, "time for generating tables: ", minutes_since(run.cpu_range), " min.");
    // Step 6.
    const i64 nnd = run.pairs.nnd;
    run.ldom.assign(std::size_t(n * m), 0);
    run.nldom.assign(std::size_t(m), 0);
    run.orbwork.assign(std::size_t(m), 0);
    run.pdom.assign(std::size_t(n * nnd), 0);
    run.npdom.assign(std::size_t(nnd), 0);
    run.pairwork.assign(std::size_t(nnd), 0);
    run.listwork.assign(std::size_t(run.pairs.nstrong + run.pairs.nweak + 1), 0);
    // Step 7.
    for (const char* name : {"ovl", "fck", "proj"})
        matdef(name, "q", n, n);
    matdef("floc", "q", m, m);
    if (opt.redu)
        matdef("sds", "q", n, n);
    // Step 8.
    run.odcol.assign(std::size_t(m * (m + 1) / 2), 0);
    offdnum(run.notstrong, m, run.odcol);
}

// Runs the whole module for one card. The phases pass data on through `run`, the named matrices
// and the scratch files, so their order is fixed: integrals, bin sort, projection, then the
// handover.
void newtransloc()
{
    Lmp2Run run;
    run.cpu_start = cputime();
    run.wall_start = walltime();
    // Step 1.
    run.opt = lmp2opts(igetival("inp"));
    lmp2_entry_checks();
    // Step 2.
    lmp2setup(run);
    // Step 3.
    lmp2tables(run);
    // Step 4: what the integral phase and the bin sort reserve goes at step 8.
    mmark();
    // Steps 5 and 6.
    lmp2_steps().halftrans(run);
    // Each set of scratch files is removed only once the phase after the one that wrote it has
    // returned: htr_remove waits for the sort, bin_remove for phase 2.
    lmp2_steps().phase1(run);
    htr_remove();
    // Step 7.
    lmp2_steps().phase2(run);
    bin_remove();
    // Step 8: the integral phase's matrices go with the storage they stood
    // for.
    retmark();
    // retmark gives back storage but leaves the names, which are removed here one by one. The
    // matfind test allows for phases that never defined them.
    for (const char* name : {"halftra", "xmat"})
        if (matfind(name) != 0)
            matrem2(name);
    // Step 9.
    lmp2handover(run);
    // Step 10.
    if (run.symmetry_off)
        symon();
    // The card loop gives the module's storage back: names left on it would
    // stand for storage that a later card reuses.
    matreset();
}

} // namespace zam
