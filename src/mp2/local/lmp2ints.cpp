// The integral phase of local MP2 (see lmp2ints.hpp).
#include "mp2/local/lmp2ints.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/matrices.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "integrals/pairlist/mp2ints.hpp"
#include "integrals/setup/intstats.hpp"
#include "integrals/setup/sympairs.hpp"
#include "jobfiles/neighbours.hpp"
#include "mp2/local/lmp2files.hpp"
#include "mp2/local/lmp2htr.hpp"
#include "mp2/local/lmp2say.hpp"
#include "mp2/local/lmp2screen.hpp"
#include "mp2/mp2pass.hpp"

#include <algorithm>
#include <span>
#include <vector>

namespace zam {

namespace {

using lmp2::say;
using i64 = std::int64_t;

// The unit is not opened here; the closing statistics go to it only when it is already open.
constexpr int timing_unit = 91;

// CPU and elapsed seconds of the two kinds of work in the shell-pair loop.
struct Clocks {
    // Both pairs hold seconds summed over all shell pairs; minutes_lines divides by 60 when it
    // prints them.
    double int_cpu = 0.0, int_wall = 0.0;
    double tr_cpu = 0.0, tr_wall = 0.0;
};

// Adds the time since construction to one pair of accumulators.
class Interval {
public:
    // The accumulators are held by reference, so they must outlive the object. The clocks are read
    // here, so the measured stretch begins at the declaration.
    Interval(double& cpu, double& wall) : cpu_(cpu), wall_(wall), c0_(cputime()), w0_(walltime()) {}
    // The time is added when the enclosing scope closes, so the braces around a timed block in
    // lmp2ints set what is counted; widening them moves other work into that total.
    ~Interval()
    {
        cpu_ += cputime() - c0_;
        wall_ += walltime() - w0_;
    }
    // A copy would add the same stretch a second time when it is destroyed.
    Interval(const Interval&) = delete;
    Interval& operator=(const Interval&) = delete;

private:
    double& cpu_;
    double& wall_;
    double c0_, w0_;
};

void minutes_lines(int unit, const Clocks& c)
{
    io::writef(unit, "('CPU times     Integrals:',F10.2,' 1st half transf.: ',F10.2,' min')", c.int_cpu / 60.0,
               c.tr_cpu / 60.0);
    io::writef(unit, "('Elapsed times Integrals:',F10.2,' 1st half transf.: ',F10.2,' min')", c.int_wall / 60.0,
               c.tr_wall / 60.0);
}

// Gives a view into the work array, not a copy: it is usable only while the named matrix keeps its
// place there.
std::span<double> matrix_span(std::string_view name)
{
    const MatInfo m = matinfo(name);
    return work_span(m.address, m.count);
}

} // namespace

i64 lmp2_big_block(i64 lcore, i64 top, i64 ncf)
{
    // The 6 ncf^2 words and the reserve stay free for what the integral and transformation steps
    // take beside the buffers.
    const i64 free_words = lcore - top - 6 * ncf * ncf - lmp2_big_reserve;
    // One part is nb words: the items take one part, the packed store four and the value stream
    // four, nine in all. The division truncates toward zero, so 8 or -8 free words both give 0 and
    // -9 gives -1; callers therefore test for nb < 1, not for a negative value.
    return free_words / 9;
}

// Sets up files, tables and buffers, then for each shell pair computes integrals, wraps their
// layout in a trim callback and lets halftrloc append the transformed values to one record stream.
// That stream carries over from pair to pair, so a record may mix several pairs and the last one
// is closed after the loop. Work-array reservations are released last in, first out, so every
// early exit from a pair must give back exactly what that pair took.
void lmp2ints(Lmp2Run& run)
{
    const int iout = igetival("iout");
    const Lmp2Opt& opt = run.opt;
    const i64 n = run.ncf, s = run.ncs, m = run.nval, ntab = run.ntab;

    // Set-up steps 1 to 4: a leftover family of an earlier card goes first;
    // the first file opens now, the others when the records reach them.
    htr_remove();
    htr_open(0);
    const i64 per_file = htr_records_per_file;
    say(iout, "record length: ", htr_record_bytes, "number of records per file: ", per_file);
    say(iout, "filelength:", double(per_file * htr_record_bytes));

    // Step 5.
    matdef("xmat", "q", n, n);
    matdef("halftra", "q", m, m);
    // The initialisers follow the member order: buffer, fill, written, unit0, per_unit, need_file.
    // The callback opens later files when the record count reaches them; file 0 is open already.
    HtrRecords records{std::vector<std::int32_t>(std::size_t(htr_words), 0), 0, 0, htr_files().unit0, per_file,
                       [](i64 file) { htr_open(file); }};

    // Step 6.
    igetival("istat");
    intinit_mp2(opt.thresh, 5);
    const InxTable inx(i4view(igetival("ictr"), inx_words * s));
    std::vector<std::int32_t> funsh(std::size_t(n), 0);
    mapfunsh(funsh, s, inx);

    // Step 7.
    if (opt.iprint >= 3)
        say(iout, "Startup time=", cputime() - run.cpu_start);

    // Step 8.
    Clocks clocks;
    zerointstat("fock");
    symoff();
    // Notes the switch in the run's shared state; this function does not turn symmetry on again.
    run.symmetry_off = true;

    // Step 9.
    std::vector<std::int32_t> partners(std::size_t(ntab * m), 0);
    // Must be filled before the scratch is built, since ht only views this vector and HalfScratch
    // derives its tables from ht.
    mkpartn(m, ntab, run.notstrong, partners);
    const auto nfun = static_cast<std::size_t>(n);
    // The names follow the integral block, where nu numbers the columns and sigma the rows. The
    // working block is transposed, so cols later serves as rowlist and rows as collist.
    std::vector<std::int32_t> cols(nfun), rows(nfun), cleared(nfun);

    const std::span<const double> dsmx = matrix_span("dsmx");
    const HalfTransform ht{.cmax = run.cmax,
                           .n = n,
                           .m = m,
                           .tloca = matrix_span("tloca"),
                           .istab = run.istab,
                           .istab1 = run.istab1,
                           .ntab = ntab,
                           .partners = partners,
                           .t_int = opt.thresh,
                           .t_tr = opt.exit_thresh,
                           .t_st = opt.trunc_unprojected};
    // Built once and reused for every pair, because its tables depend on the coefficients and
    // partners and not on the integrals.
    HalfScratch scratch(ht);

    // Step 10.
    const i64 lcore = igetival("lcore"), ioffset = igetival("ioffset");

    // Step 11: the BIG plan's buffers.
    i64 nb = 0, capacity = 0;
    std::span<double> items_words, store;
    std::vector<std::int32_t> map_j, map_l;
    // A local copy, since the fallback below may switch plans while the options stay as given.
    bool smal = opt.smal;
    std::span<const std::int32_t> shell_images;
    // Without symmetry the view stays empty, and it is passed on that way.
    if (run.nsym > 0)
        shell_images = i4span(igetival("SymShPr"), 7 * s);
    if (!smal) {
        // A probe of where the free words start; the plan below takes it
        // again, so it goes back at once.
        const i64 top = getmem(1);
        // The probe's address marks the top of the used words, from which the free space is
        // counted.
        nb = lmp2_big_block(lcore, top, n);
        retmem(1);
        // The BIG plan finds no room for a buffer: the SMAL plan forms the
        // same integrals per shell pair (its energies agree to a few units
        // of the integral threshold), so the run goes on with it.
        if (nb < 1) {
            say(iout, " memory problems :");
            // The value named lets the BIG plan hold the largest shell pair,
            // as its overflow stop counts it: a buffer only just above
            // nothing stopped at the first pair that needed more.
            const i64 part = big_plan_part(inx, s, run.nsym, shell_images, opt.thresh, funsh, dsmx);
            warnterm("newtransloc",
                     " Use SMAL option or increase memory: the BIG plan finds no room for its integral buffer; "
                     "the SMAL plan is used (the same energies to a few units of the integral threshold); to let the BIG "
                     "plan run, " +
                         memory_remedy(top + 6 * n * n + lmp2_big_reserve + 9 * part + 9),
                     0, 0);
            // From here on the run is a SMAL run: no BIG buffers are reserved, the walk table is
            // computed, and the release after the loop is skipped.
            smal = true;
        }
    }
    if (!smal) {
        map_j.assign(std::size_t(n), 0);
        map_l.assign(std::size_t(n), 0);
        // This time the probe stays reserved, below the two buffers; it is the third block in the
        // later retmem(3).
        const i64 top = getmem(1);
        nb = lmp2_big_block(lcore, top, n);
        // nb words of 8 bytes hold 4 nb 16-bit numbers, so the items buffer has as many 16-bit
        // places as the store has values.
        capacity = 4 * nb;
        items_words = work_span(getmem(nb), nb);
        const i64 start = getmem(capacity);
        store = work_span(start, capacity);
        say(iout, " BIG option used for integrals");
        say(iout, " memory assigned to the job:     ", lcore - ioffset);
        say(iout, " memory available for integrals: ", capacity, "*2");
        say(iout, " lmp2int start:", start - ioffset, capacity, " long");
        // The end lies 8 nb past the start because the value stream, reserved anew for each pair,
        // follows the store with the same 4 nb words.
        say(iout, " end integral storage", start + 8 * nb - ioffset);
    } else {
        say(iout, " SMAL option for integral storage forced");
    }

    // Step 12.
    say(iout, "Startuptime:", (cputime() - run.cpu_start) / 60.0);

    // The shell-pair loop.
    i64 retained = 0, omitted = 0, kept = 0;
    double actual = 0.0, nformed = 0.0, packing = 0.0;
    i64 max_index = 0, max_instore = 0;
    // One entry per shell pair of the lower triangle, used to set the passes; empty under the BIG
    // plan, which does not split pairs.
    const std::vector<i64> walk =
        smal ? walk_needs(inx, s, n, m, run.nsym, shell_images, opt.thresh, dsmx) : std::vector<i64>{};
    for (i64 ics = 1; ics <= s; ++ics)
        for (i64 kcs = 1; kcs <= ics; ++kcs) {
            if (pairskip(ics, kcs, run.nsym, shell_images, omitted, kept))
                continue;
            FunRange fi, fk;
            shfunrng(inx, ics, kcs, fi, fk);
            if (!smal) {
                Lmp2Result r;
                std::span<double> values;
                {
                    const Interval timed(clocks.int_cpu, clocks.int_wall);
                    // Reserved before mmark, so that retmark frees only what int_lmp2b took and
                    // leaves the stream in place for planes.
                    values = work_span(getmem(capacity), capacity);
                    // The length is cut to a multiple of 6: a capacity of 40 gives 36 items.
                    const std::span<std::int16_t> items(reinterpret_cast<std::int16_t*>(items_words.data()),
                                                        std::size_t(capacity / 6 * 6));
                    mmark();
                    r = int_lmp2b(inx, opt.thresh, ics, kcs, funsh, dsmx, 0, store, rows, cols,
                                  {items, values, map_j, map_l, false, true});
                    retmark();
                    // Matrices left in the value stream are read from there:
                    // the stream stays reserved until they are transformed.
                    if (!r.planes)
                        retmem(1);
                }
                if (r.overflow) {
                    // The buffers and the probe go before the walks that
                    // count what every pair needs; the stop names a work
                    // array whose nine parts hold the largest pair.
                    retmem(3);
                    const i64 top = getmem(1);
                    retmem(1);
                    const i64 part = big_plan_part(inx, s, run.nsym, shell_images, opt.thresh, funsh, dsmx);
                    fatalerr_remedy(1, "int_lmp2b", "overflow: the BIG plan's buffers do not hold a shell pair", ics,
                                    kcs,
                                    "Use SMAL option or, for the BIG plan, " +
                                        memory_remedy(top + 6 * n * n + lmp2_big_reserve + 9 * part + 9));
                }
                max_index = std::max(max_index, r.nitems);
                max_instore = std::max(max_instore, r.nvalues);
                // Nothing to transform, but a stream left reserved for planes must still go back,
                // or the work array would lose capacity words with each such pair.
                if (r.nint == 0 || r.nj == 0 || r.nl == 0) {
                    if (r.planes)
                        retmem(1);
                    continue;
                }
                ++retained;
                actual += double(r.nint);
                const i64 ni = fi.last - fi.first + 1, nk = fk.last - fk.first + 1;
                // The packed block holds only the nl x nj candidates for each of the ni nk
                // function pairs, not full N x N matrices.
                const PassBlock block{std::span<const double>(store.data(), std::size_t(r.nl * r.nj * ni * nk)), fi,
                                      fk};
                const std::span<const std::int32_t> rowlist(cols.data(), std::size_t(r.nj));
                const std::span<const std::int32_t> collist(rows.data(), std::size_t(r.nl));
                const TrimBlock trim = [&](i64 mu, i64 lam, std::span<double> work, std::span<std::int32_t> rk,
                                           std::span<std::int32_t> ck) {
                    // With planes, each function pair has a full N x N matrix in the value stream,
                    // lam running fastest: with nk = 3, the second mu and third lam start at plane
                    // 2 + 3 * 1 = 5. Otherwise the packed store is read. The lambda captures by
                    // reference, so it is valid only within this pair.
                    const Trimmed t =
                        r.planes ? trimplane(n,
                                             values.subspan(std::size_t(n * n * ((lam - fk.first) + nk * (mu - fi.first))),
                                                            std::size_t(n * n)),
                                             n, work, rowlist, collist, rk, ck)
                                 : trimblk1(n, mu, lam, block, work, rowlist, collist, rk, ck);
                    return std::pair<i64, i64>{t.nrow, t.ncol};
                };
                {
                    const Interval timed(clocks.tr_cpu, clocks.tr_wall);
                    halftrloc(ht, fi.first, fi.last, fk.first, fk.last, trim, scratch, records, packing, nformed);
                }
                if (r.planes)
                    retmem(1);
                continue;
            }
            const i64 ni = nfshell(inx, ics), nk = nfshell(inx, kcs);
            // The walk entry of pair (ics, kcs) sits at ics (ics - 1) / 2 + kcs - 1: pair (3, 2)
            // is entry 4, after (1,1), (2,1), (2,2) and (3,1).
            std::int64_t passes =
                npassmem(ni * nk * n * n, n, m, walk.empty() ? 0 : walk[std::size_t(ics * (ics - 1) / 2 + kcs - 1)]);
            const PassRanges ranges = set_passes(inx, ics, kcs, passes);
            for (const FunRange& ir : ranges.ics)
                for (const FunRange& kr : ranges.kcs) {
                    // Every function pair of the pass gets a full N x N matrix: 3 x 3 functions
                    // with N = 100 need 90000 words.
                    const i64 words = (ir.last - ir.first + 1) * (kr.last - kr.first + 1) * n * n;
                    const std::span<double> batch = work_span(getmem(words), words);
                    BatchResult r;
                    {
                        const Interval timed(clocks.int_cpu, clocks.int_wall);
                        // The mark comes after the batch is reserved, so retmark drops the
                        // integral scratch and keeps the batch for the transformation.
                        mmark();
                        r = mp2batch(inx, opt.thresh, ics, ir.first, ir.last, kcs, kr.first, kr.last, funsh, dsmx, 0,
                                     batch, {cols, rows, cleared});
                        retmark();
                    }
                    if (r.nint == 0) {
                        retmem(1);
                        continue;
                    }
                    ++retained;
                    const std::span<const std::int32_t> rowlist(cols.data(), std::size_t(r.nj));
                    const std::span<const std::int32_t> collist(rows.data(), std::size_t(r.nl));
                    const TrimBlock trim = [&](i64 mu, i64 lam, std::span<double> work, std::span<std::int32_t> rk,
                                               std::span<std::int32_t> ck) {
                        // Positions in the batch count from the first functions of this pass, not
                        // of the shell, hence ir.first and kr.first.
                        return trimfull(n, mu, lam, ir.first, kr.first, kr.last, batch, work, rowlist, collist, rk,
                                        ck);
                    };
                    {
                        const Interval timed(clocks.tr_cpu, clocks.tr_wall);
                        halftrloc(ht, ir.first, ir.last, kr.first, kr.last, trim, scratch, records, packing, nformed);
                    }
                    // Given back before the next pass reserves its own batch; otherwise splitting
                    // the pair would save no memory.
                    retmem(1);
                }
        }

    // After the loop, step 1: the BIG buffers and the probe go.
    if (!smal)
        retmem(3);
    prtintstat(opt.thresh, 0.0, 0.0, "fock");

    // Step 2.
    if (records.fill >= 1) {
        // The partly filled buffer may be the first record of a new file, and skriv is called
        // directly here, so the file is opened first. With 1000 records per file and 2500 written,
        // it becomes record 501 of file 2.
        const i64 file = records.written / per_file;
        htr_open(file);
        skriv(records.unit0 + int(file), records.buffer, records.length(), records.written % per_file + 1,
              records.fill);
        ++records.written;
    }
    // Taken after the closing record, so the count handed over in run.htr includes it. With no
    // values at all it is 0, though the first file exists.
    const i64 g = records.written;
    run.htr.records = g;
    run.htr.per_file = per_file;

    // Step 3.
    say(iout, g, "records written on ", std::max<i64>(1, 1 + (g - 1) / per_file), " files");

    // Step 4.
    if (opt.iprint >= 2) {
        io::writef(iout, "(' Time Remzero: ',F9.2,'min.')", packing / 60.0);
        say(iout, "Disk space for half-transformed integrals= ", double(g) * double(htr_record_bytes) / 1048576.0,
            "MB");
        minutes_lines(iout, clocks);
    }
    // Step 5.
    if (io::is_open(timing_unit))
        minutes_lines(timing_unit, clocks);

    // Step 6.
    if (opt.iprint >= 2) {
        say(iout, "max ind and instore values: ", max_index, max_instore, n * n);
        say(iout, std::string(45, '*'));
        say(iout, "Statistics from integral transformation");
        say(iout, std::string(45, '-'));
        say(iout, "shell pairs retained: ", retained, "out of", s * (s + 1) / 2);
        say(iout, "Actual number of integrals:", actual);
        say(iout, "Number of transformed integrals:", nformed);
        say(iout, std::string(45, '*'));
    }

    // Step 7.
    say(iout, "Total CPU and elaped time through halftransformation");
    // Counted from the start of the run, so it includes the steps before this phase.
    io::writef(iout, "(' CPU time :',F10.2,'min. Elapsed time:',F10.2,'min.')", (cputime() - run.cpu_start) / 60.0,
               (walltime() - run.wall_start) / 60.0);
    io::flush_unit(iout);
}

} // namespace zam
