// The canonical MP2 module driver (see newtrans.hpp): options, orbitals and
// screening, the integral pass into `.htr`, the bin-sort plan and the pair
// batches, and the results.
#include "mp2/newtrans.hpp"

#include "basis/shell_ops.hpp"
#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/filesum.hpp"
#include "core/format.hpp"
#include "core/lapack.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/scratch.hpp"
#include "core/printing.hpp"
#include "core/tapes.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "gradient/getbasic.hpp"
#include "gradient/scfcheck.hpp"
#include "integrals/pairlist/mp2ints.hpp"
#include "integrals/setup/sympairs.hpp"
#include "jobfiles/control.hpp"
#include "mp2/dualbas.hpp"
#include "mp2/htronce.hpp"
#include "mp2/mp2ener.hpp"
#include "mp2/mp2pass.hpp"
#include "scf/orbsym.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zam {

namespace {

constexpr int control_unit = 1;
constexpr int htr_unit = 41;
constexpr int bins_unit = 42;
constexpr int tij_unit = 43;
constexpr int kov_unit = 44;
constexpr int timing_unit = 91; // <job>.tim with -tim, else /dev/null
constexpr std::int64_t max_labelled_functions = 32767;

template <class... A>
void say(int unit, const A&... a)
{
    const std::array<io::FmtValue, sizeof...(A)> values{io::FmtValue(a)...};
    io::write_line(unit, io::list_directed(values));
}

// The scratch files of a run that are not to outlive it (`.htr` and `.bins`
// without keep): removed on every way out, a fatal error included.
ScratchSet& temporary_files()
{
    static ScratchSet files;
    return files;
}

void remember_temporary(const std::string& path) { temporary_files().add(path); }

void forget_temporary(const std::string& path) { temporary_files().keep(path); }

struct Mp2Options {
    bool nofr = false, rest = false, dual = false, big = false, keep = false, grad = false;
    bool orbs = false;
    std::int64_t i1 = 0, i2 = 0;
    double thresh = 0.0;
    double core = -3.0;
    double maxdisk = 2.5e9; // words
    int iprint = 1;
    std::int64_t pmij_flag = 0, pmij_pair = 0;
    int iscs = 0;
    double p1 = 1.2, p2 = 1.0 / 3.0;
};

enum Opt { nofr, orbs, thre, core, rest, dual, big, smal, maxd, keep, prin, grad, pmij, scs, count };
constexpr std::array<std::string_view, count> words = {"nofr", "orbs", "thre", "core", "rest", "dual", "big ",
                                                       "smal", "maxd", "keep", "prin", "grad", "pmij", "scs "};
// scs is read as its text: as two reals a bare scs would read 0,0, the
// same as scs=0,0, and a value that is not a number would pass as 0.
constexpr std::array<int, count> kinds = {0, 2, 11, 11, 0, 0, 0, 0, 11, 0, 1, 0, 2, 21};

// The spin-component factors of scs=p1,p2 (opposite-spin, same-spin): a bare
// scs is conventional SCS-MP2; otherwise exactly two finite numbers, each
// used as given.
void read_scs(const std::string& text, int iout, Mp2Options& o)
{
    const std::string value = text.substr(0, text.find_last_not_of(' ') + 1);
    if (value.empty()) {
        o.iscs = 1;
        say(iout, " Conventional SCS-MP2");
        return;
    }
    // Commas alone separate the two: a list's "/" would end it unseen
    // (1.2,1/3 would read as 1.2,1).
    std::vector<std::string> items(1);
    for (const char c : value) {
        if (c == ',')
            items.emplace_back();
        else
            items.back() += c;
    }
    std::array<double, 2> factor{};
    bool usable = items.size() == 2;
    for (std::size_t k = 0; usable && k < 2; ++k) {
        const std::optional<double> v = io::parse_real(items[k]);
        // The scaled energy goes to a fixed field of $energy.
        usable = v.has_value() && std::isfinite(*v) && std::abs(*v) <= 100.0;
        if (usable)
            factor[k] = *v;
    }
    if (!usable)
        option_out_of_range("CMP2 Module", "mp2", "scs", value,
                            "two finite factors p1,p2 in -100 to 100 (opposite-spin, same-spin), or scs alone for "
                            "1.2,1/3");
    o.p1 = factor[0];
    o.p2 = factor[1];
    if (std::abs(o.p1 - 1.2) <= 0.00001 && std::abs(o.p2 - 1.0 / 3.0) <= 0.00001) {
        // The conventional factors themselves.
        o.iscs = 1;
        o.p1 = 1.2;
        o.p2 = 1.0 / 3.0;
        return;
    }
    o.iscs = 2;
    io::writef(iout, "(' Scaled MP2 with p1: ',F8.5,' p2: ',F8.5)", o.p1, o.p2);
}

// thre=t keeps every integral, half-transformed value and amplitude of the
// MP2 files in whole units of 10^-t (truncated: a value below one unit is
// lost, every other one loses up to a unit). Below 6 the units cost the
// energy more than a microhartree (water 6-31G*: 1e-5 hartree at 5, 2e-3 at
// 3, 7 hartree at 1). Above 132 a magnitude of 21,000 hartree (2^31 10^127
// units, the most the 4-byte mantissa and its decimal exponent byte hold)
// no longer fits, and a run stopped in the middle of its files.
constexpr double loosest_exponent = 6.0;
constexpr double tightest_exponent = 132.0;
// Orbitals count from 1; a disk limit of 0 or below leaves the
// transformation no room (maxd counts gigabytes).
constexpr std::array<OptionRule, 3> rules{{
    {"thre", loosest_exponent, tightest_exponent, false, {},
     "the integral threshold 10^-t must lie in t = 6 to 132 (the MP2 files keep every value in whole units of "
     "it: a looser one loses more than a microhartree, a tighter one overflows them)"},
    {"orbs", 1, 2147483647, false, {}, "the orbitals i1,i2 must be 1 or more (at most the occupied count)"},
    {"maxd", 0, 1.0e6, true, {}, "the disk limit must lie above 0 and at most 1000000 GB"},
}};

Mp2Options read_options(int inp, int iout, double xlow)
{
    std::array<std::int64_t, 3 * count> ival{};
    std::array<double, 3 * count> rval{};
    std::array<std::string, count> cval;
    std::array<int, count> found{};
    // A bare scs is conventional SCS-MP2.
    constexpr std::array<std::string_view, 1> bare{"scs "};
    readopt(inp, count, words, kinds, ival, rval, cval, found, bare, {}, rules);
    Mp2Options o;
    const auto given = [&](Opt k) { return found[std::size_t(k)] != 0; };
    o.nofr = given(nofr);
    o.rest = given(rest);
    o.dual = given(dual);
    o.big = given(big) && !given(smal);
    o.keep = given(keep);
    o.grad = given(grad);
    if (given(orbs)) {
        o.orbs = true;
        o.i1 = ival[3 * orbs];
        o.i2 = ival[3 * orbs + 1];
    }
    if (given(thre)) {
        o.thresh = std::pow(10.0, -rval[3 * thre]);
    } else {
        o.thresh = std::min(1.0e-10, xlow * xlow);
        if (o.thresh < 1.0e-12) {
            io::writef(iout, "('**WARNING** Smallest eigenvalue of overlap is ',E12.4,/,"
                             "'  Final MP2 energy may have greater than mhartree error')",
                       xlow);
            o.thresh = 1.0e-12;
        }
    }
    if (given(core)) {
        o.core = rval[3 * core];
    } else {
        int flag = 0;
        tstrval("core", flag);
        if (flag != 0)
            o.core = rgetrval("core");
    }
    if (given(maxd))
        o.maxdisk = rval[3 * maxd] * 125000000.0;
    if (given(prin))
        o.iprint = int(ival[3 * prin]);
    if (given(pmij)) {
        o.pmij_flag = ival[3 * pmij];
        o.pmij_pair = ival[3 * pmij + 1];
    }
    if (given(scs))
        read_scs(cval[scs], iout, o);
    return o;
}

// The next deck line begins with "forc" (any case): the gradient follows.
bool forces_follow(int inp)
{
    std::string line;
    if (!io::read_line(inp, line))
        return false;
    io::backspace_unit(inp);
    std::string head = line.substr(0, std::min<std::size_t>(4, line.size()));
    for (char& c : head)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return head == "forc";
}

std::string scratch_name(std::string_view suffix)
{
    std::string stem;
    getchval("scrf", stem);
    stem.erase(stem.find_last_not_of(' ') + 1);
    return stem + std::string(suffix);
}

// Reads a tape record of n values into a new vector.
std::vector<double> record(std::string_view name, std::int64_t n)
{
    std::vector<double> v(static_cast<std::size_t>(n));
    rea(v, n, 4, name);
    return v;
}

bool on_tape4(std::string_view name)
{
    std::int64_t tape = 4, pos = 0;
    tapefind(tape, name, pos);
    return pos != 0;
}

// What a kept `.htr` was made for, stored behind the end marker of its
// terminator record (readers stop at the marker and never look there).
struct HtrStamp {
    std::int32_t ncf = 0, ncorr = 0, first = 0;
    double thresh = 0.0;
};

void write_terminator(std::int64_t rec, std::int64_t m, const HtrStamp& stamp)
{
    std::vector<std::byte> bytes(static_cast<std::size_t>(8 + 5 * m * m), std::byte{0});
    const std::int32_t end[2] = {-1, -1};
    std::memcpy(bytes.data(), end, 8);
    io::write_direct(htr_unit, rec, bytes);
    // The stamp follows the terminator, where no reader of the data looks.
    std::vector<std::byte> mark(20);
    const std::int32_t counts[3] = {stamp.ncf, stamp.ncorr, stamp.first};
    std::memcpy(mark.data(), counts, 12);
    std::memcpy(mark.data() + 12, &stamp.thresh, 8);
    io::write_direct(htr_unit, rec + 1, mark);
}

// Record count of a kept `.htr` (the terminator's number less one); a file
// of another basis, orbital range or threshold ends the run. The stamp is
// the last record: a file of another record length does not divide into
// records of this one, or holds another stamp there.
std::int64_t check_kept_htr(const std::string& path, std::int64_t m, const HtrStamp& want, bool keep)
{
    const std::int64_t recl = htr_record_length(m);
    std::error_code failed;
    const auto size = std::int64_t(std::filesystem::file_size(path, failed));
    std::int32_t counts[3] = {0, 0, 0};
    double thresh = 0.0;
    std::int64_t nrec = 0;
    if (!failed && size % recl == 0 && size / recl >= 2) {
        nrec = size / recl;
        std::vector<std::byte> mark(20), end(8);
        if (io::read_direct(htr_unit, nrec, mark) && io::read_direct(htr_unit, nrec - 1, end)) {
            std::int32_t kl[2];
            std::memcpy(kl, end.data(), 8);
            if (kl[0] == -1 && kl[1] == -1) {
                std::memcpy(counts, mark.data(), 12);
                std::memcpy(&thresh, mark.data() + 12, 8);
            }
        }
    }
    if (counts[0] != want.ncf || counts[1] != want.ncorr || counts[2] != want.first || thresh != want.thresh)
        fatalerr(1, "newtrans",
                 "the kept half-transformed file belongs to another basis, orbital range or threshold: "
                 "run mp2 without rest",
                 counts[1], want.ncorr);
    check_checksum("newtrans", path, "run mp2 without rest");
    if (!keep)
        register_scratch(checksum_path(path));
    return nrec - 2;
}

// `file keep` or `file save=`: the deck keeps the scratch of its modules.
bool deck_keeps_scratch()
{
    int keep = 0, saved = 0;
    tstival("keep", keep);
    tstchval("savf", saved);
    return (keep != 0 && igetival("keep") != 0) || saved != 0;
}

// A file kept for a later run's rest carries its checksum; one rewritten
// without keep loses the checksum of the file it replaced.
void seal_htr(const std::string& path, bool keep)
{
    io::flush_unit(htr_unit);
    if (keep)
        write_checksum("newtrans", path);
    else
        remove_checksum(path);
}

// The largest distance (relative to the orbital's length) between an
// orbital's image and the orbital it is taken for. The SCF's symmetric Fock
// matrix leaves a lone orbital within some 1e-9 of its images; a pair
// energy moves by about 2.5e-2 of the distance.
constexpr double image_tolerance = 1.0e-8;

// One walk of a shell pair where the work array is tight enough for the
// walks to be measured. The pair's whole batch is laid at the far end of the
// room and the walk runs from the first free word, above the smallest batch
// the passes would cut (as the measuring walk holds it): the walk takes what
// its blocks need, whatever batch it fills, so its high-water mark tells
// whether it kept below the batch. Then the batch holds the pair in the one
// pass the measured plan gives it too, at the cost of one walk instead of
// two; else the batch is spoilt and `walk` is the measure of the walk. A
// pair whose whole batch leaves no room for the least walk is only measured.
struct PairWalk {
    bool whole = false;    // the batch at `at` holds the pair
    std::int64_t at = 0;   // first word of the batch
    std::int64_t walk = 0; // words the walk took
    BatchResult result;
};

PairWalk walk_pair(const InxTable& inx, double thresh, std::int64_t ics, std::int64_t kcs, const FunRange& fi,
                   const FunRange& fk, std::span<const std::int32_t> fmap, std::span<const double> dsmx,
                   std::int64_t room, std::int64_t ncf, const BatchLists& lists)
{
    const std::int64_t ni = fi.last - fi.first + 1, nk = fk.last - fk.first + 1;
    const std::int64_t need = ni * nk * ncf * ncf, smallest = std::min(ni, nk) * ncf * ncf;
    const std::int64_t first_free = getmem(0);
    retmem(1);
    const std::int64_t end = first_free - 1 + room;
    PairWalk t;
    if (smallest + need + walk_reserve_floor > room || end > work_pool().length) {
        if (smallest <= room)
            getmem(smallest);
        t.walk = mp2walk_need(inx, thresh, ics, kcs, dsmx);
        if (smallest <= room)
            retmem(1);
        return t;
    }
    t.at = end - need + 1;
    getmem(smallest);
    WorkPool& pool = work_pool();
    const std::int64_t saved = pool.high_water, start = pool.top[std::size_t(pool.nrequest)];
    pool.high_water = start;
    mmark();
    t.result = mp2batch(inx, thresh, ics, fi.first, fi.last, kcs, fk.first, fk.last, fmap, dsmx, 0,
                        work_span(t.at, need), lists);
    retmark();
    t.walk = pool.high_water - start;
    t.whole = pool.high_water < t.at;
    pool.high_water = std::max(saved, pool.high_water);
    retmem(1);
    return t;
}

// The bin-sort plan over `mem` words for npairs orbital pairs of an
// n-function basis: the bin length, the pairs of a granule and the
// granules; `ok` false when the words hold no plan (lbin is then the bin
// length that failed).
struct BinPlan {
    bool ok = false;
    std::int64_t lbin = 0, ppg = 0, ngran = 0;
};

BinPlan plan_bins(std::int64_t mem, std::int64_t npairs, std::int64_t ncf)
{
    BinPlan plan;
    std::int64_t lbin = mem > 0 ? 8 * mem / (9 * npairs) : 0;
    plan.lbin = lbin;
    if (lbin < 100)
        return plan;
    lbin = std::min(lbin, ncf * (ncf + 1));
    for (;;) {
        plan.lbin = lbin;
        std::int64_t ppg = std::min(mem / (ncf * ncf + (9 * lbin) / 8 + 1), npairs);
        while (9 * lbin * ppg > 8388608 && ppg > 1)
            --ppg;
        if (ppg < 1)
            return plan;
        balbatch(ppg, npairs);
        const std::int64_t ngran = (npairs + ppg - 1) / ppg;
        if (mem > (9 * ppg * ngran * lbin) / 8 + 1)
            return {true, lbin, ppg, ngran};
        if (--lbin < 50) {
            plan.lbin = lbin;
            return plan;
        }
    }
}

// Words the bin sort takes beside its plan: the pair energies, two virtual
// squares, two n x nvirt blocks and a reserve of a million.
std::int64_t bin_side_words(std::int64_t ncorr, std::int64_t ncf, std::int64_t nvirt)
{
    return 3 * ncorr * (ncorr + 1) / 2 + 2 * nvirt * nvirt + 2 * ncf * nvirt + 1000000;
}

// The least free words that hold a bin-sort plan and what goes beside it.
// More words never take a plan away, so the least is found by halving.
std::int64_t bin_sort_words(std::int64_t ncorr, std::int64_t ncf, std::int64_t nvirt)
{
    const std::int64_t npairs = ncorr * (ncorr + 1) / 2;
    std::int64_t lo = 0, hi = 9 * 100 * npairs / 8 + ncf * ncf + 1000;
    while (!plan_bins(hi, npairs, ncf).ok)
        hi *= 2;
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        (plan_bins(mid, npairs, ncf).ok ? hi : lo) = mid;
    }
    return hi + bin_side_words(ncorr, ncf, nvirt);
}

} // namespace

std::int64_t mp2_least_words(std::int64_t ncorr, std::int64_t nvirt, std::int64_t ncf)
{
    return std::max(bin_sort_words(ncorr, ncf, nvirt), pass_tables(ncf, ncorr) + ncf * ncf + walk_reserve_floor);
}

bool OrbSymPair(std::int64_t nsym, std::int64_t n, std::span<const double> c, std::span<const std::int32_t> fimages,
                std::int64_t first, std::int64_t last, int iprint, std::span<std::int32_t> table)
{
    bool ok = true;
    std::vector<double> v(static_cast<std::size_t>(n));
    const auto col = [&](std::int64_t j) { return c.data() + (j - 1) * n; };
    const auto dot = [&](const double* a, const double* b) {
        double s = 0.0;
        for (std::int64_t k = 0; k < n; ++k)
            s += a[k] * b[k];
        return s;
    };
    for (std::int64_t iorb = first; iorb <= last; ++iorb) {
        const double norm = dot(col(iorb), col(iorb));
        for (std::int64_t ns = 1; ns <= nsym; ++ns) {
            for (std::int64_t k = 1; k <= n; ++k) {
                const std::int32_t p = fimages[std::size_t(7 * (k - 1) + ns - 1)];
                v[std::size_t(std::abs(p) - 1)] = p > 0 ? col(iorb)[k - 1] : -col(iorb)[k - 1];
            }
            // An image is taken where it equals the orbital coefficient by
            // coefficient, not where the overlap is near the norm: that test
            // is quadratic in the deviation, and two orbitals of a degenerate
            // level mixed by an angle of 1e-5 passed it, their images off by
            // 1e-5 and the pair energies built from them off by 1e-7 (which
            // angle the SCF leaves turns on the BLAS kernel's rounding).
            std::int32_t found = 0;
            for (std::int64_t j = first; j <= last && found == 0; ++j) {
                const double d = dot(v.data(), col(j));
                if (std::abs(std::abs(d) - norm) >= 2.0e-8)
                    continue;
                const double sign = d > 0.0 ? 1.0 : -1.0;
                double off = 0.0;
                for (std::int64_t k = 0; k < n; ++k)
                    off += (v[std::size_t(k)] - sign * col(j)[k]) * (v[std::size_t(k)] - sign * col(j)[k]);
                if (off <= image_tolerance * image_tolerance * norm)
                    found = d > 0.0 ? std::int32_t(j) : -std::int32_t(j);
            }
            table[std::size_t(nsym * (iorb - first) + ns - 1)] = found;
            if (iprint >= 4)
                say(6, "ns,iorb,iorbpair(ns,iorb)", ns, iorb, found);
            if (found == 0)
                ok = false;
        }
    }
    return ok;
}

void pairwts(std::span<const double> x, std::span<const double> y, std::span<const double> z,
             std::span<const double> rr, std::int64_t n, std::span<double> w, std::span<const double> e)
{
    std::vector<double> spread(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < std::size_t(n); ++i)
        spread[i] = std::sqrt(std::max(0.0, rr[i] - x[i] * x[i] - y[i] * y[i] - z[i] * z[i]));
    for (std::size_t i = 0; i < std::size_t(n); ++i)
        for (std::size_t j = 0; j < i; ++j) {
            const double dx = x[i] - x[j], dy = y[i] - y[j], dz = z[i] - z[j];
            const double d = dx * dx + dy * dy + dz * dz + rr[i] + rr[j];
            const double esum = std::abs(e[i] + e[j]);
            const double wij = esum > 0.0 ? 1.0e4 * spread[i] * spread[j] / (d * d * esum) : 1.0;
            w[i + std::size_t(n) * j] = wij;
            w[j + std::size_t(n) * i] = wij;
        }
}

void dicfloc(std::span<const double> c, std::int64_t ncf, std::int64_t nact, std::span<const double> rfac,
             std::span<const std::int32_t> fmap, std::int64_t ncs, std::span<double> dsmx)
{
    std::vector<double> y(static_cast<std::size_t>(ncf * nact), 0.0);
    for (std::int64_t k = 0; k < nact; ++k)
        for (std::int64_t j = 0; j < nact; ++j) {
            const double w = j == k ? 1.0 : rfac[std::size_t(k + nact * j)];
            for (std::int64_t mu = 0; mu < ncf; ++mu)
                y[std::size_t(mu + ncf * k)] =
                    std::max(y[std::size_t(mu + ncf * k)], std::abs(c[std::size_t(mu + ncf * j)]) * w);
        }
    std::fill(dsmx.begin(), dsmx.begin() + ncs * ncs, 0.0);
    for (std::int64_t mu = 0; mu < ncf; ++mu)
        for (std::int64_t nu = 0; nu <= mu; ++nu) {
            double d = 0.0;
            for (std::int64_t k = 0; k < nact; ++k)
                d = std::max(d, std::abs(c[std::size_t(mu + ncf * k)] * y[std::size_t(nu + ncf * k)]));
            const std::int64_t si = fmap[std::size_t(mu)] - 1, sj = fmap[std::size_t(nu)] - 1;
            double& a = dsmx[std::size_t(si + ncs * sj)];
            double& b = dsmx[std::size_t(sj + ncs * si)];
            a = std::max(a, d);
            b = std::max(b, d);
        }
    for (std::int64_t k = 0; k < ncs * ncs; ++k) {
        const double v = std::min(1.0, dsmx[std::size_t(k)]);
        dsmx[std::size_t(k)] = v * v;
    }
}

namespace {

// Puts each of the orbitals first..last (columns of c, n x norb) exactly on
// the images the table of OrbSymPair found for it: orbital i becomes the
// average over the group of s R_l c_j, for the operations R_l (each its own
// inverse) that take it into s c_j. The SCF leaves its orbitals within its
// convergence of their images, and the pairs the symmetric path stands in
// for others were then off by as much, by amounts the pass plan (and so the
// work array) reordered: benzene's energy moved by 1e-9 with mem=.
void symmetrise_orbitals(std::int64_t nsym, std::int64_t n, std::vector<double>& c,
                         std::span<const std::int32_t> fimages, std::int64_t first, std::int64_t last,
                         std::span<const std::int32_t> table)
{
    const std::vector<double> old = c;
    const auto col = [&](std::int64_t j) { return old.data() + (j - 1) * n; };
    const double share = 1.0 / double(nsym + 1);
    for (std::int64_t i = first; i <= last; ++i) {
        double* out = c.data() + (i - 1) * n;
        for (std::int64_t k = 0; k < n; ++k)
            out[k] = share * col(i)[k];
        for (std::int64_t l = 1; l <= nsym; ++l) {
            const std::int32_t to = table[std::size_t(nsym * (i - first) + l - 1)];
            const double sign = to > 0 ? share : -share;
            const double* cj = col(std::abs(to));
            for (std::int64_t k = 0; k < n; ++k) {
                const std::int32_t p = fimages[std::size_t(7 * k + l - 1)];
                out[std::abs(p) - 1] += p > 0 ? sign * cj[k] : -sign * cj[k];
            }
        }
    }
}

} // namespace

void newtrans()
{
    const double cpu0 = cputime(), wall0 = walltime();
    const int inp = igetival("inp");
    const int iout = igetival("iout");
    const int icond = igetival("icond");
    const std::int64_t nsym0 = igetival("nsym");

    // The wavefunction and the basis of the last SCF.
    const std::string control = jobfile(".control");
    if (!io::try_open_unit(control_unit, control, io::Status::Old))
        fatalerr(1, "CMP2 Module", "Unable to open <control> file " + control, 0, 0);
    std::int64_t nchar = 0;
    double xlow = 0.0;
    std::string text, wavefunc;
    double unused = 0.0;
    rdcntrl(control_unit, 5, "$xlow", cntrl::real, nchar, xlow, text);
    rdcntrl(control_unit, 9, "$wavefunc", cntrl::text, nchar, unused, wavefunc);
    if (!wavefunc.starts_with("RHF") && !wavefunc.starts_with("RMP"))
        fatalerr_remedy(1, "CMP2 Module", "MP2 Requested But Current Wavefun. is NOT RHF or MP2 !", 0, 0,
                        mp2_wavefunction_remedy(wavefunc));
    Mp2Options opt = read_options(inp, iout, xlow);
    // Without a dual basis the orbitals must belong to the current basis.
    if (!opt.dual)
        check_scf_results(control_unit, "CMP2 Module", "mp2", false);
    bool scf_converged = true;
    {
        int flag = 0;
        fdcntrl(control_unit, 8, "$scfconv", flag);
        if (flag == 0) {
            std::int64_t converged = 1;
            rdcntrl(control_unit, 8, "$scfconv", cntrl::integer, converged, unused, text);
            scf_converged = converged != 0;
        }
    }
    io::close_unit(control_unit);

    setrval("thresh", opt.thresh);
    setival("iscs", opt.iscs);
    setrval("p1", opt.p1);
    setrval("p2", opt.p2);
    const bool gradient = opt.grad || forces_follow(inp);
    setival("mp2only", gradient ? -1 : 1);

    const std::int64_t ncs = igetival("ncs");
    const std::int64_t ncf = igetival("ncf");
    const std::int32_t ictr = igetival("ictr");
    io::write_line(iout, "");
    io::write_line(iout, std::string(72, '='));
    say(iout, "                            The MP2 Module  ");
    io::write_line(iout, "");
    mmark();
    DualMaps maps;
    if (opt.dual) {
        if (gencount(ncs, InxTable(i4view(ictr, inx_words * ncs))).ngcshells >= 1)
            fatalerr(1, "CMP2 Module", "dual-basis MP2 needs a segmented extended basis (basi=... segm)", 0, 0);
        maps = mapsmall(InxTable(i4view(ictr, inx_words * ncs)), ncs,
                        work_span(igetival("ibas"), 13 * std::int64_t(igetival("nsh"))));
        io::write_line(iout, " " + std::string(48, '-'));
        say(iout, " Dual basis set will be used in MP2 calculations");
        say(iout, "   ", maps.ncs_sm, " shells & ", maps.ncf_sm, " functions for occupied MOs");
        say(iout, "   ", ncs, " shells & ", ncf, " functions for virtual  MOs");
        io::write_line(iout, " " + std::string(48, '-'));
    }
    say(iout, " MP2 integral thresh    = ", opt.thresh);
    say(iout, " core orbitals with eps < ", opt.core);
    say(iout, " max disk storage (MW)  = ", opt.maxdisk * 1.0e-6);
    io::write_line(iout, "");
    io::flush_unit(iout);
    if (ncf > max_labelled_functions)
        fatalerr(1, "CMP2 Module", "more basis functions than the 16-bit labels of the bin sort hold", ncf,
                 max_labelled_functions);

    if (!on_tape4("nocc_rhf")) {
        tapescan(4, 0);
        tapescan(1, 0);
        if (!on_tape4("nocc_rhf")) {
            std::string job;
            getchval("jobname", job);
            job.erase(job.find_last_not_of(' ') + 1);
            fatalerr(1, "newtrans", "Program cannot find the number of MOs on " + job + ".14", 0, 0);
        }
    }
    const std::vector<double> nocc_record = record("nocc_rhf", 2);
    const std::int64_t nocc = std::int64_t(nocc_record[0]);
    const double escf = nocc_record[1];
    const std::int64_t nvirt = ncf - nocc;

    std::vector<double> cano, epsi;
    if (!opt.dual) {
        cano = record("evec_rhf", ncf * ncf);
        epsi = record("eval_rhf", ncf);
    }

    const InxTable inx(i4view(ictr, inx_words * ncs));
    std::vector<std::int32_t> fmap(static_cast<std::size_t>(ncf));
    mapfunsh(fmap, ncs, inx);

    // The integral task runs without symmetry; the images serve the pass.
    symoff();
    double esing = 0.0;
    if (opt.dual) {
        esing = get_mix(inx, ncs, ncf, maps, nocc, opt.thresh, cano, epsi);
        setrval("thresh", opt.thresh);
    }
    setrval("esing_exc", esing);
    intinit_mp2(opt.thresh, 5);
    if (opt.dual)
        duallist(maps);

    const std::int64_t ncore = ncoreorb(int(nocc), epsi, opt.core);
    std::int64_t first = opt.nofr ? 1 : ncore + 1, last = nocc;
    if (opt.orbs) {
        if (opt.i1 < 1 || opt.i1 > opt.i2 || opt.i2 > nocc)
            fatalerr_remedy(1, "CMP2 Module", "orbs needs 1 <= i1 <= i2 <= number of occupied orbitals", opt.i1,
                            opt.i2,
                            option_remedy("mp2", "orbs", fmt::format("{},{}", opt.i1, opt.i2),
                                          fmt::format("orbitals i1,i2 in 1 to {} with i1 at most i2", nocc)));
        first = opt.i1;
        last = opt.i2;
    }
    const std::int64_t ncorr = last - first + 1;
    if (ncorr < 1)
        fatalerr(1, "CMP2 Module", "no orbital left to correlate: lower the core cut or use nofr", nocc, ncore);
    const std::int64_t npairs = ncorr * (ncorr + 1) / 2;

    // Screening from localized orbitals of the last SCF.
    int done_flag = 0;
    tstival("loca_done", done_flag);
    const bool localized = on_tape4("loca_rhf") && done_flag != 0 && igetival("loca_done") == 1;
    std::vector<double> dsmx(static_cast<std::size_t>(ncs * ncs), 1.0);
    if (localized) {
        say(iout, " Localized orbitals are being used for integral screening");
        if (!opt.rest) {
            std::vector<double> loca;
            if (opt.dual) {
                // The localized orbitals of the small basis, in the extended one.
                const std::vector<double> small = record("loca_rhf", maps.ncf_sm * nocc);
                loca.assign(static_cast<std::size_t>(ncf * nocc), 0.0);
                for (std::int64_t k = 0; k < nocc; ++k)
                    for (std::int64_t r = 0; r < maps.ncf_sm; ++r)
                        loca[static_cast<std::size_t>(maps.maf_s2b[static_cast<std::size_t>(r)] - 1 + ncf * k)] =
                            small[static_cast<std::size_t>(r + maps.ncf_sm * k)];
            } else {
                loca = record("loca_rhf", ncf * nocc);
            }
            const std::vector<double> x = record("xcor_loc", nocc), y = record("ycor_loc", nocc),
                                      z = record("zcor_loc", nocc), rr = record("rr_loc", nocc),
                                      e = record("eloc_rhf", nocc);
            const auto part = [&](const std::vector<double>& v) {
                return std::span<const double>(v).subspan(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(ncorr));
            };
            std::vector<double> rfac(static_cast<std::size_t>(ncorr * ncorr), 0.0);
            pairwts(part(x), part(y), part(z), part(rr), ncorr, rfac, part(e));
            dicfloc(std::span<const double>(loca).subspan(static_cast<std::size_t>((first - 1) * ncf)), ncf, ncorr, rfac, fmap,
                    ncs, dsmx);
        }
    } else {
        say(iout, " Canonical orbitals are used for integral screeing; results");
        say(iout, " may be inaccurate for large molecules. Please use the LOCA");
        say(iout, " option in SCF (say LOCA=PIPEK) to improve accuracy and");
        say(iout, " performance for large systems");
        fatalerr_remedy(1, "cmp2", "Please use localized orbitals in SCF for screening", 0, 0,
                        "Localise the orbitals in the SCF before this card: scf loca=boys (or loca=pipe)");
    }

    // Orbital images under the operations; orbitals the SCF mixed within a
    // degenerate set have none, and the module then runs without symmetry.
    std::int64_t nsym = nsym0;
    std::vector<std::int32_t> orbital_images;
    std::span<const std::int32_t> function_images, shell_images;
    if (nsym > 0) {
        function_images = i4span(igetival("SymFunPr"), 7 * ncf);
        shell_images = i4span(igetival("SymShPr"), 7 * ncs);
        orbital_images.assign(static_cast<std::size_t>(nsym * ncorr), 0);
        // A degenerate level the SCF left mixed is turned into orbitals of
        // the operations; not for the gradient, whose files hold the SCF's
        // own orbitals, nor for a half-transformed file kept or reused.
        const bool adaptable = !gradient && !opt.rest && !opt.keep;
        if (!OrbSymPair(nsym, ncf, cano, function_images, first, last, opt.iprint, orbital_images) &&
            !(adaptable && adapt_levels(nsym, ncf, cano, epsi, function_images, first, last) &&
              OrbSymPair(nsym, ncf, cano, function_images, first, last, opt.iprint, orbital_images))) {
            say(iout, " Orbitals do not conform to symmetry: MP2 runs without symmetry");
            nsym = 0;
        }
        if (nsym > 0 && adaptable)
            symmetrise_orbitals(nsym, ncf, cano, function_images, first, last, orbital_images);
    }
    symmetrize_screening(dsmx, ncs, nsym, shell_images);

    io::writef(iout, "('  Number of contracted functions =',I8,/,'  Number of correlated orbitals  =',I8,/,"
                     "'  Number of virtual orbitals     =',I8)",
               ncf, ncorr, nvirt);
    io::write_line(iout, "");
    io::flush_unit(iout);
    const std::span<const double> occu(cano.data() + (first - 1) * ncf, static_cast<std::size_t>(ncorr * ncf));
    const std::span<const double> virt(cano.data() + nocc * ncf, static_cast<std::size_t>(nvirt * ncf));
    // Each quartet once, where its transformed pairs fit the work array;
    // else shell pair by shell pair, in the passes kpasses tells of.
    const HtrOnceInput once_input{inx, ncs, ncf, ncorr, opt.thresh, fmap, dsmx, nsym, shell_images, occu};
    const bool once_planned =
        !opt.rest && !opt.big && !opt.dual && htr_once_pays(once_input) && htr_once_fits(once_input);
    if (!once_planned)
        kpasses(inx, ncs, ncf, ncorr);
    if (opt.iprint >= 4) {
        printmat(ncorr, ncf, ncorr, occu);
        printmat(nvirt, ncf, nvirt, virt);
    }

    // The bin sort after the pass plans on the free words the pass leaves
    // as it found them: a work array too short for the sort stops here,
    // before the pass, naming an array that holds the pass too.
    const std::int64_t bins_array = [&] {
        const std::int64_t first_free = getmem(0);
        retmem(1);
        return first_free + bin_sort_words(ncorr, ncf, nvirt);
    }();
    if (bins_array > igetival("lcore")) {
        if (!opt.rest && !opt.big && !once_planned)
            walk_needs(inx, ncs, ncf, ncorr, nsym, shell_images, opt.thresh, dsmx, bins_array);
        const std::int64_t free_words = igetival("lcore") - (bins_array - bin_sort_words(ncorr, ncf, nvirt));
        const std::int64_t mem = free_words - bin_side_words(ncorr, ncf, nvirt);
        fatalerr_remedy(1, "newtrans", "memory available for bins leads to bin size < 100, mem,lbin", mem,
                        plan_bins(mem, npairs, ncf).lbin, "For the bin sort, " + memory_remedy(bins_array));
    }

    // ---- The integral pass: `.htr` -----------------------------------------
    const std::int64_t lhtr = htr_record_length(ncorr);
    io::writef(iout, "(' Record length for integral file (bytes): ',I10)", lhtr);
    const std::string htr_path = scratch_name(".htr");
    const HtrStamp stamp{std::int32_t(ncf), std::int32_t(ncorr), std::int32_t(first), opt.thresh};
    HtrCounts counts;
    double int_cpu = 0.0, int_wall = 0.0, tr_cpu = 0.0, tr_wall = 0.0;
    if (opt.rest) {
        if (!io::file_exists(htr_path))
            fatalerr(1, "newtrans", "no kept half-transformed file for rest: run mp2 with keep first", 0, 0);
        io::open_unit(htr_unit, htr_path, io::Status::Old, io::Form::Unformatted, io::Access::Direct, lhtr);
        // A refused file stays as it is; one taken goes at the end unless kept again.
        counts.records = check_kept_htr(htr_path, ncorr, stamp, opt.keep);
        if (!opt.keep)
            remember_temporary(htr_path);
        counts.offdiag = ncf * (ncf - 1) / 2;
        counts.diag = ncf;
    } else {
        if (!opt.keep)
            remember_temporary(htr_path);
        io::open_unit(htr_unit, htr_path, io::Status::PrivateReplace, io::Form::Unformatted, io::Access::Direct,
                      lhtr);
        HtrScratch scratch(ncf, ncorr);
        std::vector<double> work(static_cast<std::size_t>(ncf * ncf));
        std::vector<std::int32_t> cols(static_cast<std::size_t>(ncf)), rows(static_cast<std::size_t>(ncf)), cleared(static_cast<std::size_t>(ncf)),
            rowkept(static_cast<std::size_t>(ncf)), colkept(static_cast<std::size_t>(ncf));
        std::int64_t skipped = 0, transformed = 0, omitted = 0, retained = 0;
        // The BIG path's stores, reserved once.
        std::int64_t q = 0;
        std::span<double> store, items_words;
        std::vector<std::int32_t> list_l(static_cast<std::size_t>(ncf)), list_j(static_cast<std::size_t>(ncf)), map_j(static_cast<std::size_t>(ncf)),
            map_l(static_cast<std::size_t>(ncf));
        // The BIG plan takes nine parts of what is left beside 6 ncf^2 and
        // lmp2_big_reserve words: a work array that does not hold the largest
        // pair's records, values and matrices stops naming one that does.
        const std::int64_t big_first_free = [] {
            const std::int64_t w = getmem(0);
            retmem(1);
            return w;
        }();
        const auto big_array = [&] {
            return big_first_free + 6 * ncf * ncf + lmp2_big_reserve +
                   9 * big_plan_part(inx, ncs, nsym, shell_images, opt.thresh, fmap, dsmx);
        };
        if (opt.big) {
            const std::int64_t w = big_first_free;
            const std::int64_t a = igetival("lcore") - w - 6 * ncf * ncf - lmp2_big_reserve;
            if (a <= 0)
                fatalerr_remedy(1, "newtrans", "too little memory for the big option: raise mem= or leave out big", a,
                                0, "For the BIG plan, " + memory_remedy(big_array()));
            q = a / 9;
            items_words = work_span(getmem(q), q);
            say(iout, " BIG option used for integrals");
            say(iout, " memory assigned to the job:     ", std::int64_t(igetival("lcore")));
            say(iout, " memory available for integrals: ", 4 * q, "*2");
            store = work_span(getmem(4 * q), 4 * q);
        }
        // Where the work array leaves a generous spare above the largest
        // batch the walks go unmeasured; else each pair's walk is measured
        // as it is done (walk_pair), and a pair that cannot hold one pass
        // has the plan over every pair name the work array that does.
        const std::int64_t room = pass_room(ncf, ncorr);
        bool measure_each = false;
        std::vector<std::int64_t> walk;
        if (!opt.big) {
            std::int64_t largest = 0, none = 0, kept = 0;
            for (std::int64_t ics = ncs; ics >= 1; --ics)
                for (std::int64_t kcs = ics; kcs >= 1; --kcs)
                    if (!pairskip(ics, kcs, nsym, shell_images, none, kept))
                        largest = std::max(largest, nfshell(inx, ics) * nfshell(inx, kcs) * ncf * ncf);
            measure_each = room - largest < unmeasured_walk_spare;
        }
        bool once = false;
        if (once_planned) {
            const double c0 = cputime(), w0 = walltime();
            once = htr_once(once_input, opt.iprint, htr_unit, scratch, counts, skipped, omitted, retained);
            int_cpu += cputime() - c0;
            int_wall += walltime() - w0;
            if (once && opt.iprint >= 2)
                say(iout, " Each integral quartet computed once: ", htr_once_words(once_input), " words");
        }
        for (std::int64_t ics = ncs; ics >= 1 && !once; --ics)
            for (std::int64_t kcs = ics; kcs >= 1; --kcs) {
                if (pairskip(ics, kcs, nsym, shell_images, omitted, retained))
                    continue;
                FunRange fi, fk;
                shfunrng(inx, ics, kcs, fi, fk);
                const std::int64_t ni = fi.last - fi.first + 1, nk = fk.last - fk.first + 1;
                if (opt.big) {
                    double c0 = cputime(), w0 = walltime();
                    const std::span<double> values = work_span(getmem(4 * q), 4 * q);
                    mmark();
                    const std::span<std::int16_t> items(reinterpret_cast<std::int16_t*>(items_words.data()),
                                                        std::size_t(4 * q / 6 * 6));
                    const Lmp2Result r = int_lmp2b(inx, opt.thresh, ics, kcs, fmap, dsmx, 0, store, list_l, list_j,
                                                   {items, values, map_j, map_l, false});
                    retmark();
                    retmem(1);
                    if (r.overflow) {
                        // The plan's buffers go before the walks that
                        // count what every pair needs.
                        retmem(2);
                        fatalerr_remedy(1, "int_lmp2b", "overflow: the BIG plan's buffers do not hold a shell pair",
                                        ics, kcs, "For the BIG plan, " + memory_remedy(big_array()));
                    }
                    if (r.nint == 0) {
                        ++skipped;
                        continue;
                    }
                    ++transformed;
                    int_cpu += cputime() - c0;
                    int_wall += walltime() - w0;
                    c0 = cputime();
                    w0 = walltime();
                    const PassBlock block{std::span<const double>(store.data(), static_cast<std::size_t>(r.nl * r.nj * ni * nk)),
                                          fi, fk};
                    htrpair(ncf, ncorr, block, true, std::span(list_j).first(static_cast<std::size_t>(r.nj)),
                            std::span(list_l).first(static_cast<std::size_t>(r.nl)), work, rowkept, colkept, occu, opt.iprint,
                            htr_unit, opt.thresh, scratch, counts);
                    tr_cpu += cputime() - c0;
                    tr_wall += walltime() - w0;
                    continue;
                }
                std::int64_t walk_words = walk.empty() ? 0 : walk[std::size_t(ics * (ics - 1) / 2 + kcs - 1)];
                if (measure_each) {
                    double c0 = cputime(), w0 = walltime();
                    const PairWalk t = walk_pair(inx, opt.thresh, ics, kcs, fi, fk, fmap, dsmx, room, ncf,
                                                 {cols, rows, cleared});
                    if (t.whole && t.result.nint == 0) {
                        ++skipped;
                        continue;
                    }
                    int_cpu += cputime() - c0;
                    int_wall += walltime() - w0;
                    if (t.whole) {
                        ++transformed;
                        c0 = cputime();
                        w0 = walltime();
                        // The batch lies inside the room, held while it is read.
                        getmem(room);
                        const std::int64_t words = ni * nk * ncf * ncf;
                        htrpair(ncf, ncorr, {work_span(t.at, words), fi, fk}, false,
                                std::span(cols).first(static_cast<std::size_t>(t.result.nj)),
                                std::span(rows).first(static_cast<std::size_t>(t.result.nl)), work, rowkept, colkept,
                                occu, opt.iprint, htr_unit, opt.thresh, scratch, counts);
                        retmem(1);
                        tr_cpu += cputime() - c0;
                        tr_wall += walltime() - w0;
                        continue;
                    }
                    walk_words = t.walk;
                    if (pass_shortfall(std::min(ni, nk) * ncf * ncf, t.walk, room) > 0) {
                        walk = walk_needs(inx, ncs, ncf, ncorr, nsym, shell_images, opt.thresh, dsmx, bins_array);
                        measure_each = false;
                        walk_words = walk.empty() ? 0 : walk[std::size_t(ics * (ics - 1) / 2 + kcs - 1)];
                    }
                }
                std::int64_t passes = npassmem(nk * ni * ncf * ncf, ncf, ncorr, walk_words);
                const PassRanges ranges = set_passes(inx, ics, kcs, passes);
                for (const FunRange& ir : ranges.ics)
                    for (const FunRange& kr : ranges.kcs) {
                        double c0 = cputime(), w0 = walltime();
                        const std::int64_t words =
                            (kr.last - kr.first + 1) * (ir.last - ir.first + 1) * ncf * ncf;
                        const std::span<double> block_values = work_span(getmem(words), words);
                        mmark();
                        const BatchResult r = mp2batch(inx, opt.thresh, ics, ir.first, ir.last, kcs, kr.first,
                                                       kr.last, fmap, dsmx, 0, block_values, {cols, rows, cleared});
                        retmark();
                        if (r.nint == 0) {
                            ++skipped;
                            retmem(1);
                            continue;
                        }
                        ++transformed;
                        int_cpu += cputime() - c0;
                        int_wall += walltime() - w0;
                        c0 = cputime();
                        w0 = walltime();
                        htrpair(ncf, ncorr, {block_values, ir, kr}, false, std::span(cols).first(static_cast<std::size_t>(r.nj)),
                                std::span(rows).first(static_cast<std::size_t>(r.nl)), work, rowkept, colkept, occu, opt.iprint,
                                htr_unit, opt.thresh, scratch, counts);
                        tr_cpu += cputime() - c0;
                        tr_wall += walltime() - w0;
                        retmem(1);
                    }
            }
        if (opt.big)
            retmem(2);
        if (skipped > 0)
            say(iout, skipped, " pairs were skipped because no integrals were calculated");
        if (opt.iprint >= 3 && nsym > 0)
            say(iout, "Number of shell pairs omitted by symmetry=", omitted, " retained=", retained, "transformed",
                transformed);
        if (opt.iprint >= 1)
            io::writef(iout, "(' Total number of records written=',I10)", counts.records);
        write_terminator(counts.records + 1, ncorr, stamp);
        seal_htr(htr_path, opt.keep);
        if (opt.iprint >= 1) {
            const double whole = double(counts.offdiag + counts.diag) * double(ncf) * double(ncf);
            io::writef(iout, "(' Percentage of the AO matrix used in the transformation=',F7.3)",
                       whole > 0.0 ? 100.0 * counts.elements / whole : 0.0);
            io::write_line(iout, "");
        }
    }
    io::writef(iout, "('  CPU & Elapsed timings in the MP2 module ',/,'  ',/,"
                     "'  Integrals for MP2  =',F8.2,' and ',F8.2,' minutes',/,"
                     "'  First half transf. =',F8.2,' and ',F8.2,' minutes')",
               int_cpu / 60.0, int_wall / 60.0, tr_cpu / 60.0, tr_wall / 60.0);
    io::flush_unit(iout);
    if (!opt.rest && opt.iprint >= 2) {
        // No shell pair reached the blocking: nothing was timed.
        int timed = 0;
        tstrval("timeblks", timed);
        io::writef(timing_unit, "('CPU time for new blocking =',F8.2)", timed != 0 ? rgetrval("timeblks") / 60.0 : 0.0);
    }

    // ---- Bin-sort plan and the pair batches ---------------------------------
    const double cpu_sort0 = cputime(), wall_sort0 = walltime();
    const double disk_used = double(opt.rest ? 0 : counts.records) * double(lhtr) / 8.0;
    const std::int64_t first_free = getmem(0);
    retmem(1);
    const std::int64_t free_words = igetival("lcore") - first_free;
    const std::int64_t mem = free_words - bin_side_words(ncorr, ncf, nvirt);
    const BinPlan plan = plan_bins(mem, npairs, ncf);
    if (!plan.ok)
        fatalerr_remedy(1, "newtrans", "memory available for bins leads to bin size < 100, mem,lbin", mem, plan.lbin,
                        "For the bin sort, " +
                            memory_remedy(igetival("lcore") - free_words + bin_sort_words(ncorr, ncf, nvirt)));
    const std::int64_t ppg = plan.ppg, ngran = plan.ngran;
    std::int64_t lbin = plan.lbin;
    if (ngran > max_granules || npairs > max_granules)
        fatalerr(1, "MP2 module", "Too many granules or pairs for array allocator size", ngran, npairs);
    io::flush_unit(iout);
    const Granules granules = make_granules(npairs, ppg);
    const std::int64_t bins_per_pair = (counts.diag + 2 * counts.offdiag + 1) / lbin + 1;
    const std::string bins_path = scratch_name(".bins");
    if (!opt.keep)
        remember_temporary(bins_path);
    io::open_unit(bins_unit, bins_path, io::Status::PrivateReplace, io::Form::Unformatted, io::Access::Direct,
                  9 * lbin * ppg);
    if (opt.iprint >= 2) {
        io::writef(iout, "(' Maximum Disk Space requested (bytes):',F15.0)", 8.0 * opt.maxdisk);
        io::writef(iout, "(' Disk Space used for integrals (bytes):',F15.0)", 8.0 * disk_used);
    }
    const double disk_left = opt.maxdisk - disk_used;
    if (disk_left < 1.0e7)
        fatalerr(1, "mp2trans", "Less than 10 MW disk storage remains after half transformation",
                 std::int64_t(opt.maxdisk), std::int64_t(disk_left));
    const double sort_entries = double(lbin) * double(npairs) * double(bins_per_pair);
    const std::int64_t disk_per_granule = bins_per_pair * ppg * lbin;
    std::int64_t extra = 0, grans_in_batch = ngran;
    double need_disk = 9.0 * sort_entries;
    if (sort_entries > disk_left) {
        extra = std::int64_t(sort_entries / disk_left);
        grans_in_batch = std::int64_t(disk_left / double(disk_per_granule));
        // A batch without a granule would leave pairs out of the energy.
        if (grans_in_batch < 1)
            fatalerr(1, "mp2trans", "the disk left holds not even the bins of one granule: raise maxd", 0, 0);
        need_disk = double(grans_in_batch) * double(disk_per_granule) * 8.0;
    }
    if (opt.iprint >= 2) {
        io::writef(iout, "(' Batches used in Yoshimine sort=',I6)", extra + 1);
        say(iout, "NGransInBatch,LdiskPerGran,NeedDisk", grans_in_batch, disk_per_granule, need_disk);
    }

    PairStage stage;
    stage.n = ncf;
    stage.ncorr = ncorr;
    stage.first = first;
    stage.nocc = nocc;
    stage.nvirt = nvirt;
    stage.lbin = lbin;
    stage.thresh = opt.thresh;
    stage.htr_unit = htr_unit;
    stage.htr_records = counts.records + 1;
    stage.bins_unit = bins_unit;
    stage.granules = &granules;
    stage.nsym = nsym;
    stage.orbital_images = orbital_images;
    stage.function_images = function_images;
    stage.epsi = epsi;
    stage.virt = virt;
    stage.iprint = opt.iprint;
    stage.pair_unit = iout;
    stage.debug_pair = opt.pmij_flag > 0 ? opt.pmij_pair : 0;
    const std::int64_t nk = ncore > 0 ? nocc : ncorr;
    if (gradient) {
        say(iout, " *** Quantitites Stored for MP2 gradient ***");
        // For the forces of this run only: no later run reads them, and
        // they go however the run ends unless the deck keeps its scratch.
        if (!deck_keeps_scratch()) {
            register_scratch(scratch_name(".Tij"));
            register_scratch(scratch_name(".Kov"));
        }
        io::open_unit(tij_unit, scratch_name(".Tij"), io::Status::PrivateReplace, io::Form::Unformatted,
                      io::Access::Direct, std::max<std::int64_t>(1, 5 * nvirt * nvirt));
        io::open_unit(kov_unit, scratch_name(".Kov"), io::Status::PrivateReplace, io::Form::Unformatted,
                      io::Access::Direct, std::max<std::int64_t>(1, 10 * nvirt * nk));
        if (opt.iprint >= 2) {
            say(iout, " record length:", 5 * nvirt * nvirt / 4, " integers or ", 5 * nvirt * nvirt, " bytes");
            say(iout, " number of pairs:", npairs);
            say(iout, " record length:", 10 * nvirt * nk / 4, " integers or ", 10 * nvirt * nk, " bytes");
            say(iout, " number of pairs:", npairs);
        }
        stage.tij_unit = tij_unit;
        stage.kov_unit = kov_unit;
        stage.nrow = nk;
        stage.kov_occ = ncore > 0 ? std::span<const double>(cano.data(), static_cast<std::size_t>(nocc * ncf)) : occu;
    }
    if (opt.iprint >= 2)
        io::writef(iout, "('Yoshimine BinSort ',I9,' bins',I7,' long ','Disk space=',F8.2,' MBytes')",
                   npairs * bins_per_pair, lbin, need_disk / 1048576.0);
    if (opt.iprint >= 3) {
        io::write_line(iout, "");
        say(iout, "Orbitals Pair No. occuPair energy  Pair norm");
    }
    PairTallies tallies;
    const std::int64_t first_batch_end = std::max<std::int64_t>(0, ngran - extra * grans_in_batch);
    mp2ener(stage, 1, first_batch_end, tallies);
    for (std::int64_t b = 0, g = first_batch_end + 1; b < extra && g <= ngran; ++b, g += grans_in_batch)
        mp2ener(stage, g, std::min(ngran, g + grans_in_batch - 1), tallies);
    if (gradient) {
        if (opt.iprint >= 2)
            io::writef(iout, "(' Time for saving <Tij> in MO basis:',F8.2,' min',/,"
                             "' Time for saving <Kov> block:      ',F8.2,' min',/,"
                             "' Time for MP2 energy calculation:  ',F8.2,' min')",
                       tallies.tij_seconds / 60.0, tallies.kov_seconds / 60.0, tallies.energy_seconds / 60.0);
        say(iout, " <Tij>: ", tallies.tij_records, " records written on unit ", tij_unit, " record length ",
            5 * nvirt * nvirt);
        say(iout, " <Kov>: ", tallies.kov_records, " records written on unit ", kov_unit, " record length ",
            10 * nvirt * nk);
        io::close_unit(tij_unit);
        io::close_unit(kov_unit);
    }
    io::close_unit(htr_unit, !opt.keep);
    io::close_unit(bins_unit, !opt.keep);
    forget_temporary(htr_path);
    forget_temporary(bins_path);
    io::writef(timing_unit, "('  Integrals for MP2  =',F8.2,' and ',F8.2,' minutes',/,"
                            "'  First half transf. =',F8.2,' and ',F8.2,' minutes')",
               int_cpu / 60.0, int_wall / 60.0, tr_cpu / 60.0, tr_wall / 60.0);
    io::writef(iout, "('  Binary sorting     =             ',F8.2,' minutes',/,'  (number of bins    =',I8,')',/,"
                     "'  sort & virt.trans. =',F8.2,' and ',F8.2,' minutes')",
               tallies.sort_seconds / 60.0, tallies.bin_records, (cputime() - cpu_sort0) / 60.0,
               (walltime() - wall_sort0) / 60.0);
    io::write_line(iout, "");

    // ---- Results ---------------------------------------------------------------
    const Mp2Sums& e = tallies.sums;
    const double norm = std::sqrt(e.norm);
    const double eref = escf + esing;
    const double escs = e.ss / 3.0 + 1.2 * e.os;
    const std::string dashes(49, '-');
    io::write_line(iout, "");
    io::write_line(iout, " " + dashes);
    say(iout, "                Final SCF/MP2 results ");
    io::write_line(iout, "");
    const auto line = [&](std::string_view label, double v) {
        io::writef(iout, "(A,F15.8)", std::string(label), v);
    };
    line("        Total SCF energy         =", escf);
    if (opt.dual) {
        line("        Single excit. contrib.   =", esing);
        line("        Corrected SCF energy     =", eref);
        io::writef(icond, "(A,F15.8)", std::string("        Corrected SCF energy     ="), eref);
    }
    io::write_line(iout, " " + dashes);
    line("        MP2 correlation energy   =", e.e2);
    io::write_line(iout, " " + dashes);
    line("        Total MP2 energy         =", eref + e.e2);
    line("        Norm of the wavefunction =", norm);
    io::write_line(iout, " " + dashes);
    say(iout, "                    Scaled MP2    ");
    say(iout, "  S. Grimme, J. Chem. Phys. 118 (2003) 9095");
    io::write_line(iout, "");
    io::writef(iout, "('        Singlet part:',F15.8,'  Triplet part:',F15.8)", e.singlet, e.triplet);
    io::writef(iout, "('        Antiparallel:',F15.8,'  Parallel:    ',F15.8)", e.os, e.ss);
    line("        SCS-MP2 energy           =", escs);
    line("        Total SCS-MP2 energy     =", escf + escs);
    const double ep = opt.p2 * e.ss + opt.p1 * e.os;
    if (opt.iscs == 2) {
        io::writef(iout, "('        Scaled MP2 energy        =',F15.8,' p1=',F5.3,'p2=',F5.3)", ep, opt.p1, opt.p2);
        line("        Total Scaled MP2 energy  =", escf + ep);
    }
    io::write_line(iout, " " + dashes);
    io::write_line(iout, "");
    io::flush_unit(iout);

    const double energy = opt.iscs == 0 ? eref + e.e2 : opt.iscs == 1 ? escf + escs : escf + ep;
    // An MP2 energy over the orbitals of an SCF that did not converge is no
    // result: <job>.control keeps none, as the SCF left none.
    if (scf_converged) {
        io::open_unit(control_unit, control, io::Status::Old);
        const std::string label = std::string("RMP2") + (opt.dual ? "-dual" : "") + (opt.iscs > 0 ? "-scs" : "");
        wrcntrl(control_unit, 9, "$wavefunc", cntrl::text, 0, 0.0, label);
        wrcntrl(control_unit, 7, "$energy", cntrl::real, 0, energy, {});
        if (opt.dual)
            wrcntrl(control_unit, 6, "$edual", cntrl::real, 0, eref, {});
        io::close_unit(control_unit);
    } else {
        warnterm("CMP2 Module", "the MP2 energy is not written to " + control + ": the SCF before it did not converge",
                 0, 0);
    }

    symon();
    retmark();
    getbasic(0);
    setival("ncore", std::int32_t(opt.nofr ? 0 : ncore));
    (void)cpu0;
    (void)wall0;
    memstatus("end of mp2");
}

} // namespace zam
