// The bin sort of local MP2 (see lmp2bins.hpp).
#include "mp2/local/lmp2bins.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "jobfiles/neighbours.hpp"
#include "mp2/local/lmp2files.hpp"
#include "mp2/local/lmp2say.hpp"
#include "mp2/local/lmp2sym.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zam {

namespace {

using lmp2::say;
using i64 = std::int64_t;

// Bytes allowed in one file, just under 2^31. It sets both the split of the bin records over units
// and the count of kij files.
constexpr double file_limit = 2.147e9;

// Packs two 16-bit numbers into one word, low in bits 0 to 15 and high above it: halves(3, 5)
// gives 5 * 65536 + 3 = 327683. The detour through unsigned types keeps a negative half from
// spilling its sign bits into the other one.
std::int32_t halves(i64 low, i64 high)
{
    const auto word = (std::uint32_t(std::uint16_t(high)) << 16) | std::uint32_t(std::uint16_t(low));
    std::int32_t value = 0;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

i64 low_half(std::int32_t w)
{
    // The cast to 16 bits restores the sign, so this and high_half undo halves for values from
    // -32768 to 32767.
    return std::int16_t(std::uint32_t(w) & 0xffffu);
}

i64 high_half(std::int32_t w)
{
    return std::int16_t(std::uint32_t(w) >> 16);
}

[[noreturn]] void phase1_error()
{
    fatalerr(1, "phase1", "error", 0, 0);
}

// The pass over the records with its tables.
class Sorter {
public:
    Sorter(Lmp2Run& run, BinSort& sort, std::span<std::int32_t> binbuf, std::span<std::int32_t> fill)
        : run_(run), sort_(sort), binbuf_(binbuf), fill_(fill), n_(run.ncf), m_(run.nval)
    {
    }

    // Orbital domains of one entry.
    void mark_orbitals(i64 mu, i64 lam, i64 i, i64 j)
    {
        // With lalb each function is tied to one orbital, mu to the larger number and lam to the
        // smaller. Otherwise only diagonal pairs shape the orbital domains, and both functions
        // count for i.
        if (run_.opt.lalb) {
            mark(run_.ldom, mu, std::max(i, j));
            mark(run_.ldom, lam, std::min(i, j));
        } else if (i == j) {
            mark(run_.ldom, mu, i);
            mark(run_.ldom, lam, i);
        }
    }

    // Strong sequence number of the pair (i, j), 0 or less when not strong.
    i64 strong_number(i64 i, i64 j) const
    {
        // invpair is an m x m table by columns with 1-based pair numbers. An entry below 1 means
        // no pair, and the 0 returned then fails the callers' test for k < 1.
        const i64 p = run_.invpair[std::size_t((j - 1) * m_ + i - 1)];
        return p >= 1 ? run_.pairtype[std::size_t(p - 1)] : 0;
    }

    // Marks both functions in the pdom column that odcol gives for strong pair k. The callers come
    // here only for i != j.
    void mark_pair(i64 mu, i64 lam, i64 k)
    {
        const i64 c = run_.odcol[std::size_t(k - 1)];
        mark(run_.pdom, mu, c);
        mark(run_.pdom, lam, c);
    }

    // The entry (v, mu, lam, i, j) into its bin, when its pair keeps a bin.
    void store(i64 k, i64 v, i64 mu, i64 lam, i64 i, i64 j)
    {
        // A pair without a bin drops its integral here, but the callers have marked the domains
        // already, so it still counts there.
        const i64 b = run_.pairbin[std::size_t(k - 1)];
        if (b < 1)
            return;
        if (b > i64(fill_.size()))
            phase1_error();
        // The low half must hold the function of the larger orbital. For i = 2, j = 5, mu = 7, lam
        // = 3 the label is therefore halves(3, 7). A diagonal pair has no larger orbital, so an
        // entry with mu != lam is stored in both orders, while mu == lam is stored once.
        if (mu == lam || i > j) {
            put(b, v, halves(mu, lam));
        } else if (i < j) {
            put(b, v, halves(lam, mu));
        } else {
            put(b, v, halves(mu, lam));
            put(b, v, halves(lam, mu));
        }
    }

    // Writes the bin's column as the next record.
    void write_bin(i64 b)
    {
        const i64 next = i64(sort_.recbin.size()) + 1;
        // The table holds the estimate only: stop before storing past it.
        if (next > sort_.max_records) {
            io::writef(igetival("iout"),
                       "('******Number of bins greater than estimate',/,'estimate= ',I10,'actual= ',I10,"
                       "'stopping........ ')",
                       sort_.max_records, next);
            phase1_error();
        }
        // recbin and recwords grow together, one element per record written, so position n - 1
        // gives the bin and the words in use of record n.
        sort_.recbin.push_back(std::int32_t(b));
        // Only the words in use go out: the rest of the record reads as
        // zeros, and a bin seldom fills (the plan sizes every bin for the
        // largest pair).
        const std::int32_t used = fill_[std::size_t(b - 1)];
        sort_.recwords.push_back(used);
        const BinFiles& files = bin_files();
        // Records are numbered from 1 across all units. With 1000 records per file, record 1001
        // becomes record 1 of the second unit.
        const i64 file = (next - 1) / sort_.per_file;
        io::write_direct(files.unit0 + int(file), (next - 1) % sort_.per_file + 1,
                         std::as_bytes(binbuf_.subspan(std::size_t((b - 1) * sort_.length), std::size_t(used))));
    }

    // Flushes what is left once the last entry is stored. Bins that hold nothing write no record.
    void close_bins(i64 nbins)
    {
        for (i64 b = 1; b <= nbins; ++b) {
            std::int32_t& f = fill_[std::size_t(b - 1)];
            // put leaves a full bin in memory until its next entry arrives, so one may still be
            // waiting here. It has no room for the zero words and goes out without them.
            if (f == sort_.length) {
                write_bin(b);
                f = 0;
            }
            // The bin length is even and the fill grows in twos, so a bin that is not full has at
            // least two words free for the end mark. The count must include them before write_bin,
            // which writes only the words in use.
            if (f >= 1) {
                binbuf_[std::size_t((b - 1) * sort_.length + f)] = 0;
                binbuf_[std::size_t((b - 1) * sort_.length + f + 1)] = 0;
                f += 2;
                write_bin(b);
                f = 0;
            }
        }
    }

private:
    void mark(std::vector<std::int16_t>& table, i64 f, i64 column)
    {
        table[std::size_t((column - 1) * n_ + f - 1)] = 1;
    }

    // Appends one value and label to bin b, writing the bin out first when there is no room. The
    // fill counts 32-bit words, two per entry.
    void put(i64 b, i64 v, std::int32_t x)
    {
        constexpr i64 two31 = i64(1) << 31;
        if (v >= two31 || v <= -two31) {
            // Both entries of a wide value in one record.
            std::int32_t& f = fill_[std::size_t(b - 1)];
            // Making room for all four words first keeps the two calls below from flushing between
            // the halves.
            if (f + 4 > sort_.length) {
                write_bin(b);
                f = 0;
            }
            // Division truncates toward zero, so the remainder has the sign of v and fits one
            // word. For v = 5000000000 the high part is 2 and the rest 705032704; the marked label
            // tells the reader that the high part comes first.
            const i64 high = v / two31;
            put(b, high, wide_entry_mark(x));
            put(b, v - high * two31, x);
            return;
        }
        std::int32_t& f = fill_[std::size_t(b - 1)];
        if (f >= sort_.length) {
            write_bin(b);
            f = 0;
        }
        f += 2;
        if (f > sort_.length)
            fatalerr(1, "binsloc", "overflow", b, f);
        binbuf_[std::size_t((b - 1) * sort_.length + f - 2)] = std::int32_t(v);
        binbuf_[std::size_t((b - 1) * sort_.length + f - 1)] = x;
    }

    Lmp2Run& run_;
    BinSort& sort_;
    std::span<std::int32_t> binbuf_, fill_;
    i64 n_, m_;
};

// Marked rows of a column moved to its top in increasing order; the count.
i64 compress(std::vector<std::int16_t>& table, i64 n, i64 column)
{
    // Working in place is possible because the write position never passes the row being read.
    // Flags 0 1 0 1 become 2 4 0 1 with count 2; rows beyond the count keep old flags and must not
    // be read as functions.
    std::int16_t* col = table.data() + (column - 1) * n;
    i64 count = 0;
    for (i64 f = 1; f <= n; ++f)
        if (col[f - 1] != 0)
            col[count++] = std::int16_t(f);
    return count;
}

} // namespace

BinPlan lmp2_bin_plan(i64 free_words, i64 nbins, i64 records, i64 nval)
{
    BinPlan p;
    // 64-bit: the product passes 2^31 from about 524,000 records.
    p.estimated = (records * htr_words + 2) / 3;
    // An entry takes two 32-bit words, which is one word of the work array, so free words per bin
    // are also entries per bin. For example, 1000000 words over 500 bins give 2000.
    p.e1 = nbins > 0 ? free_words / nbins : 0;
    // Upper bound from the data: twice the estimated entries spread over the orbitals. With 300000
    // entries and 30 orbitals this is 20000, so a memory bound of 2000 would decide.
    p.e2 = (2 * p.estimated + 1) / std::max<i64>(nval, 1);
    p.entries = std::min(p.e1, p.e2);
    return p;
}

// Reads the records once, storing each entry with its symmetry images and marking domains as
// flags, then flushes the bins and turns the flags into function lists. The order matters: after
// compress a column no longer holds flags, so all marking must be finished by then.
void phase1(Lmp2Run& run, BinSort& sort, std::span<std::int32_t> binbuf, std::span<std::int32_t> fill)
{
    const int iout = igetival("iout");
    const i64 n = run.ncf, m = run.nval, nbins = run.unique.munik, nnd = run.pairs.nnd;
    const i64 nsym = run.nsym;
    const i64 cap = n - run.nbefore - m;
    // Step 1.
    say(iout, "Phase1", n, m, cap, htr_words, sort.length);
    // Step 2.
    std::fill(run.ldom.begin(), run.ldom.end(), std::int16_t(0));
    std::fill(run.pdom.begin(), run.pdom.end(), std::int16_t(0));
    std::fill(fill.begin(), fill.end(), 0);
    sort.recbin.clear();
    sort.recwords.clear();
    Sorter sorter(run, sort, binbuf, fill);

    // Step 3.
    std::vector<std::int32_t> words(static_cast<std::size_t>(htr_words));
    const HtrFiles& htr = htr_files();
    for (i64 r = 1; r <= run.htr.records; ++r) {
        const i64 file = (r - 1) / run.htr.per_file;
        if (!io::read_direct(htr.unit0 + int(file), (r - 1) % run.htr.per_file + 1,
                             std::as_writable_bytes(std::span(words))))
            fatalerr(1, "phase1", "half-transformed integral record missing", r, file);
        // An entry is three words: mu and lam, then j and i, then the value. A first word of -1
        // ends the record early, and t counts words from 1.
        for (i64 t = 1; t < htr_words; t += 3) {
            std::int32_t w1 = words[std::size_t(t - 1)];
            if (w1 == -1)
                break;
            if (w1 == 0)
                phase1_error();
            const std::int32_t w2 = words[std::size_t(t)];
            i64 w3 = words[std::size_t(t + 1)];
            if (is_wide_entry(w1)) {
                // The rest of the value in the next entry, of the same labels.
                w1 = wide_entry_label(w1);
                // Steps onto the second half, which must lie in the same record and repeat both
                // label words. The loop's own step then moves past it.
                t += 3;
                if (t + 2 > htr_words || words[std::size_t(t - 1)] != w1 || words[std::size_t(t)] != w2)
                    phase1_error();
                w3 = wide_entry_value(std::int32_t(w3), words[std::size_t(t + 1)]);
            }
            const i64 mu = low_half(w1), lam = high_half(w1), j = low_half(w2), i = high_half(w2);
            // A damaged record must not index outside the tables.
            if (mu < 1 || mu > n || lam < 1 || lam > n || i < 1 || i > m || j < 1 || j > m)
                phase1_error();
            sorter.mark_orbitals(mu, lam, i, j);
            const i64 k = sorter.strong_number(i, j);
            if (k < 1)
                phase1_error();
            if (i != j)
                sorter.mark_pair(mu, lam, k);
            sorter.store(k, w3, mu, lam, i, j);
            // The records lack the symmetry images, so each one is generated here and treated like
            // an entry that was read.
            for (i64 s = 1; s <= nsym; ++s) {
                const i64 is = run.orbimg[std::size_t((s - 1) * m + i - 1)];
                const i64 js = run.orbimg[std::size_t((s - 1) * m + j - 1)];
                const i64 mus = run.symfunpr[std::size_t((mu - 1) * 7 + s - 1)];
                const i64 lams = run.symfunpr[std::size_t((lam - 1) * 7 + s - 1)];
                const auto sgn = [](i64 x) { return x >= 0 ? 1 : -1; };
                // The tables give image numbers with a sign for the phase, and the integral
                // changes sign with the product of all four. For is = -3, mus = 5, js = 2, lams =
                // -8 the two minus signs cancel and sigma is 1.
                const int sigma = sgn(is * mus) * sgn(js * lams);
                const i64 ip = std::abs(is), jp = std::abs(js), mup = std::abs(mus), lamp = std::abs(lams);
                // An image of a strong pair must be strong too; otherwise it would have no valid
                // pair number for the tables below.
                if (run.notstrong[std::size_t((jp - 1) * m + ip - 1)] != 0) {
                    say(iout, "weak pair:", ip, jp, s, i, j, t + 2);
                    phase1_error();
                }
                sorter.mark_orbitals(mup, lamp, ip, jp);
                const i64 kp = sorter.strong_number(ip, jp);
                if (kp < 1 || kp > m * m) {
                    say(iout, ip, jp, kp);
                    phase1_error();
                }
                if (ip != jp)
                    sorter.mark_pair(mup, lamp, kp);
                sorter.store(kp, sigma * w3, mup, lamp, ip, jp);
            }
        }
    }
    // Steps 4 to 6.
    sorter.close_bins(nbins);
    // From here on this is the actual record count. It replaces the estimate only after
    // close_bins, because write_bin checks against the estimate.
    sort.max_records = i64(sort.recbin.size());

    // Step 7: every function, the first ones included.
    if (run.opt.full)
        for (i64 i = 1; i <= m; ++i)
            std::fill_n(run.ldom.begin() + (i - 1) * n, n, std::int16_t(1));
    // Step 8.
    if (run.opt.iprint >= 3)
        say(iout, "***** Local Domains before checking*******");

    // Step 9.
    const InxTable inx(i4view(igetival("ictr"), inx_words * run.ncs));
    double total = 0.0;
    // A domain counts with at most cap functions in each dimension: size 120 with cap 100 adds
    // 10000.
    const auto capped = [cap](i64 size) { return double(std::min(size, cap)) * double(std::min(size, cap)); };
    for (i64 i = 1; i <= m; ++i) {
        // These orbitals are neither compressed nor counted in this loop; their columns still hold
        // flags when it ends.
        if (run.symorb[std::size_t(2 * (i - 1))] < 1)
            continue;
        std::int16_t* col = run.ldom.data() + (i - 1) * n;
        for (i64 shell = 1; shell <= run.ncs; ++shell) {
            const i64 first = i64(inx.get(shell, 11)) + 1, last = inx.get(shell, 10);
            // Domains are made of whole shells: if only function 5 of a shell 4 to 6 is marked,
            // all three become marked. This needs the flags, so it comes before compress.
            if (std::any_of(col + first - 1, col + last, [](std::int16_t f) { return f != 0; }))
                std::fill(col + first - 1, col + last, std::int16_t(1));
        }
        const i64 size = compress(run.ldom, n, i);
        run.nldom[std::size_t(i - 1)] = std::int16_t(size);
        if (run.opt.iprint >= 3) {
            say(iout, "Local domain for Valence Orbital no.: ", i);
            say(iout, "Dimension: ", size);
            std::vector<io::FmtValue> items{io::FmtValue("AOs: ")};
            for (i64 a = 0; a < size; ++a)
                items.emplace_back(int(col[a]));
            io::write_line(iout, io::list_directed(items));
        }
        total += capped(size);
    }
    // Step 10.
    for (i64 c = 1; c <= nnd; ++c) {
        const i64 size = compress(run.pdom, n, c);
        run.npdom[std::size_t(c - 1)] = std::int16_t(size);
        total += run.frac * capped(size);
    }
    // Step 11.
    if (nsym >= 1)
        symdom(run.symorb, run.symfunpr, run.ldom, run.nldom, m, n, run.opt.iprint);
    // Steps 12 to 14.
    say(iout, "Initial Total local dimension: ", total);
    const double bytes = 8.0 * total;
    // Eight bytes per element, rounded down after adding one, so there is at least one file: 3.0e9
    // bytes give 2.397 and thus 2 files.
    sort.nkij = i64(bytes / file_limit + 1.0);
    say(iout, "number of files needed for kij: ", sort.nkij, bytes);
    if (sort.nkij >= 10)
        say(iout, "warning no of files=", sort.nkij);
}

// Sizes the bins from the free memory and the record count, opens their files, runs phase1 over
// work array buffers and then deletes the integral files. The files must be open before phase1,
// which writes bins as they fill.
void lmp2binsort(Lmp2Run& run)
{
    const int iout = igetival("iout");
    const Lmp2Opt& opt = run.opt;
    const i64 m = run.nval, nbins = run.unique.munik;
    BinSort& sort = run.bins;
    // Step 1.
    const i64 lcore = igetival("lcore"), ioffset = igetival("ioffset");
    // A one-word allocation only shows where the work array stands now; it is released below
    // before the real buffers are taken.
    const i64 top = getmem(1);
    const i64 free_words = lcore - top - 3 * nbins - m * m;
    if (opt.iprint >= 2) {
        say(iout, "Memory available for sort: ", free_words);
        say(iout, "Memory assigned for job: ", lcore - ioffset);
    }
    retmem(1);
    // Steps 2 to 4.
    const i64 g = run.htr.records;
    const BinPlan plan = lmp2_bin_plan(free_words, nbins, g, m);
    say(iout, g, " records of ", htr_words, " integers written,file htr");
    say(iout, "estimated number of nonzero htrs.", plan.estimated);
    say(iout, "lbinab", plan.e1, plan.e2);
    if (plan.entries < 100)
        fatalerr(1, "lmp2trans", "bin too small", plan.e1, plan.e2);
    // Step 5.
    sort.length = 2 * plan.entries;
    // Allows one last record per bin, plus two stored entries of two words for each estimated one.
    // With 300000 entries, length 4000 and 500 bins this is 500 + 300 + 1 = 801; write_bin stops
    // the run beyond it.
    sort.max_records = nbins + (4 * plan.estimated) / sort.length + 1;
    if (opt.iprint >= 2) {
        say(iout, " Storage estimates  for Binsort in words: ");
        const auto line = [iout](const char* label, i64 value) { io::writef(iout, "(A,I20)", label, value); };
        line("available memory:   ", free_words);
        line("length of bin file: ", 4 * plan.estimated);
        line("length of one bin : ", sort.length);
        line("number of bins:     ", sort.max_records);
        line("memory for bins:    ", plan.entries * nbins);
        line("number of pairs:    ", nbins);
    }
    // Step 6.
    const i64 record_bytes = sort.length * 4;
    const double total = double(sort.max_records) * double(record_bytes);
    const i64 nfiles = i64(1.0 + total / file_limit);
    say(iout, "binfls: bytes: ", sort.max_records, sort.length, 4, total, nfiles);
    // Step 7: the bins start behind the last `.htr` unit in use, at 22 when
    // the integrals fit five files.
    sort.unit0 = std::max(22, htr_files().unit0 + int(htr_files().paths.size()));
    bin_open(nfiles, sort.unit0, record_bytes);
    // Rounded down so that a file holds whole records within the limit: records of 16000 bytes
    // give 134187 per file.
    sort.per_file = i64(file_limit / double(record_bytes));
    say(iout, "A total of ", nfiles, " files  opened for bins unit=", sort.unit0);
    say(iout, "Number of records per file: ", sort.per_file);
    // Step 8.
    if (opt.iprint >= 2)
        io::writef(iout, "(' Yoshimine BinSort=',I20,' bins',I20,' long Disk space needed=',F10.2,'MB')",
                   sort.max_records, sort.length, total / 1048576.0);
    // Step 9: the buffers come from the work array, as the plan sized them.
    const i64 binbuf = getimem(sort.length * nbins);
    const i64 fills = getimem(nbins);
    // Views work array words as 32-bit integers, two to a word, with an odd count rounded up: 5
    // integers span 3 words.
    const auto ints = [](i64 index, i64 count) {
        return std::span<std::int32_t>(
            reinterpret_cast<std::int32_t*>(work_span(index, (count + 1) / 2).data()), std::size_t(count));
    };
    const double c0 = cputime(), w0 = walltime();
    phase1(run, sort, ints(binbuf, sort.length * nbins), ints(fills, nbins));
    // Step 10.
    if (opt.iprint >= 2) {
        io::writef(iout, "(A,F10.2,F10.2,A)", "CPU and elapsed time for bin sort phase 1: ", (cputime() - c0) / 60.0,
                   (walltime() - w0) / 60.0, " min.");
        // max_records now holds the count set by phase1, so this reports the space used where the
        // earlier line gave the estimate.
        io::writef(iout, "(' Yoshimine BinSort=',I20,' bins',I20,' long Disk space used=',F10.2,'MB')",
                   sort.max_records, sort.length, double(sort.max_records) * double(record_bytes) / 1048576.0);
    }
    // Step 11.
    retmem(2);
    // The integral files go only after phase1 has returned, since it reads them to the last record
    // and a fatal error does not come back here.
    htr_remove();
}

} // namespace zam
