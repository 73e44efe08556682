// The integral store: planner, writer, files and record readers (see
// intstore.hpp). Positions, super-blocks and packed indices are 1-based.
#include "scf/intstore.hpp"

#include "core/scratch.hpp"
#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/intstats.hpp"
#include "integrals/setup/intutil.hpp"
#include "integrals/setup/storage.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "scf/fockfin.hpp"
#include "scf/scffock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace zam {

namespace {

constexpr int timing_unit = 91;
// Entry k belongs to unit unit_numbq + k: openintf creates and opens the files in this order and
// store_file turns a unit back into a name the same way. Reordering the list without the unit
// constants would send records to the wrong file.
constexpr std::array<const char*, 8> extensions = {".numbq", ".sizes", ".quart", ".label",
                                                   ".integ", ".split", ".int72", ".int62"};
// Both floors are in units of the integral threshold and keep the narrower types from overflowing.
// A largest magnitude below 21474836 fits a 4-byte integer, and one below 32767 fits a 2-byte
// integer.
constexpr double kind8_floor = 21474836.0; // 2^31 / 100, rounded down
constexpr double kind4_floor = 32767.0;    // 2^15 - 1


// Visiting order: the FTC list when `ftc0` is set, else the positions.
struct VisitOrder {
    I4View list;
    bool ftc = false;
    // Turns a 1-based position of the visiting order into a super-block number. Loops, ranges and
    // last_stored count positions, while the price and size tables are indexed by the super-block;
    // with an FTC list the two numbers differ.
    std::int64_t operator()(std::int64_t i) const { return ftc ? list.get(i) : i; }
};

// Sets ftc0 to 0 when it is absent, so that the lookup below finds a value. The list is viewed
// only if it can hold at least one entry; with no super-blocks the view stays default-constructed
// and must not be indexed.
VisitOrder visit_order(std::int64_t nblocks)
{
    int present = 0;
    tstival("ftc0", present);
    if (present == 0)
        setival("ftc0", 0);
    VisitOrder order;
    order.ftc = igetival("ftc0") != 0;
    if (order.ftc && nblocks > 0)
        order.list = i4view(igetival("nftcbl4"), nblocks);
    return order;
}

// Reads the entry of super-block b, not of a position, from the iprice table. Planner and writer
// give the mark to block_selected and the Fock builds give it to stored_rule, so the marks must
// not change between storing and reading back.
std::int32_t mark_of(std::int64_t b)
{
    const IntCtl& ctl = intctl();
    std::int32_t mark = 0;
    ielemx(i4view(ctl.iprice, ctl.nsuper), b, mark);
    return mark;
}

// The files of a process; named in the scratch table, so that a fatal error
// leaves none behind.
struct StoreFiles {
    // Entry k is the file of unit unit_numbq + k. It is filled only as far as openintf got, and
    // delintf relies on that to touch just the files that were created.
    std::vector<std::string> paths;
};

StoreFiles& store_files()
{
    static StoreFiles files;
    return files;
}

[[noreturn]] void read_failure(int unit, std::string_view what)
{
    fatalerr(1, "intstore", "stored integrals: " + std::string(what) + " on " + store_file(unit), unit, 0);
}

// One record of exactly n elements of size `width` into out.
void read_exact(int unit, void* out, std::int64_t n, std::int64_t width)
{
    // The record is read whole and its length compared with n * width before anything is copied,
    // so a record out of step with the reader ends the run instead of filling the buffer partly. A
    // record of length zero is still consumed, but nothing is copied from it.
    std::vector<std::byte> bytes;
    bool got = false;
    try {
        got = io::read_record(unit, bytes);
    } catch (const io::IoError& e) {
        read_failure(unit, std::string("read error (") + e.what() + ")");
    }
    if (!got)
        read_failure(unit, "record missing");
    if (std::int64_t(bytes.size()) != n * width)
        read_failure(unit, "record of " + std::to_string(bytes.size()) + " bytes, expected " +
                               std::to_string(n * width));
    if (n > 0)
        std::memcpy(out, bytes.data(), bytes.size());
}

void write_bytes(int unit, const std::byte* data, std::int64_t nbytes)
{
    try {
        io::write_record(unit, std::span<const std::byte>(data, std::size_t(nbytes)));
    } catch (const io::IoError& e) {
        fatalerr(1, "int_stor", "stored integrals: write failed on " + store_file(unit) + " (" + e.what() + ")", unit,
                 0);
    }
}

template <class T>
void write_values(int unit, std::int64_t index, std::int64_t n)
{
    // The index is a work-array position and n counts elements of T, so the record is n *
    // sizeof(T) bytes taken straight from the pool. It has to run before retmark releases the
    // reservation.
    write_bytes(unit, detail::work_bytes(index, n, sizeof(T)), n * std::int64_t(sizeof(T)));
}

[[noreturn]] void no_room(std::string_view what, std::int64_t need, std::int64_t have)
{
    fatalerr(1, "int_stor", "stored integrals exceed the planned " + std::string(what), need, have);
}

void add_time(double& cpu, double& elapsed, double cpu0, double wall0)
{
    cpu += cputime() - cpu0;
    elapsed += walltime() - wall0;
}

// Ends a split: its counts, the running maxima and its value records.
void flush_split(DiskPassBuffers& pass, std::vector<std::int32_t>& ranges, std::vector<std::int32_t>& counts,
                 std::int64_t& split_first)
{
    // Block numbers here count within the pass, from 1. If the first split closes after three
    // super-blocks it pushes the range 1, 3 and the next one starts at 4. When the last
    // super-block of a pass keeps nothing just after a flush, the closing split is an empty range
    // such as 4, 3 with five zero counts.
    const double c0 = cputime();
    const double w0 = walltime();
    ranges.push_back(std::int32_t(split_first));
    ranges.push_back(std::int32_t(pass.nblocks));
    split_first = pass.nblocks + 1;
    IntStorState& st = intstor_state();
    StorStat& stat = storstat();
    // The counts must be taken before the loop below sets the fills to zero. They are the only
    // statement of record lengths a reader gets, five per split in the order 72, 62, 2, 4, 8.
    for (std::size_t k = 0; k < 5; ++k) {
        counts.push_back(std::int32_t(pass.fill[k]));
        st.maxrec[k] = std::max(st.maxrec[k], pass.fill[k]);
    }
    // The three wider kinds share one unit, so within a split their records follow each other as
    // 2, 4, 8. A reader must ask for them in that order.
    constexpr std::array<int, 5> unit_of = {unit_int72, unit_int62, unit_integ, unit_integ, unit_integ};
    for (std::size_t k = 0; k < 5; ++k) {
        const std::int64_t n = pass.fill[k];
        // A kind without values leaves no record at all. The zero count written for it is what
        // tells the reader not to read one.
        if (n <= 0)
            continue;
        if (k == kind4)
            write_values<std::int32_t>(unit_of[k], pass.index[k], n);
        else if (k == kind8)
            write_values<double>(unit_of[k], pass.index[k], n);
        else
            write_values<std::int16_t>(unit_of[k], pass.index[k], n);
        stat.records[k] += 1;
        stat.values[k] += n;
        pass.fill[k] = 0;
    }
    add_time(st.write_cpu[3], st.write_elapsed[3], c0, w0);
}

void report_line(std::string_view text, double cpu, double elapsed)
{
    io::writef(timing_unit, "(A,F10.2,A,F10.2,A)", text, cpu / 60.0, " elapsed=", elapsed / 60.0, " min");
}

// The statistics are indexed by kind, so the names have to stay in the order 72, 62, 2, 4, 8. The
// write times are indexed by step instead: header, split table, super-block and label records,
// then value records.
void storstat_lines()
{
    const StorStat& stat = storstat();
    std::int64_t records = 0;
    for (const std::int64_t r : stat.records)
        records += r;
    io::writef(timing_unit, "(A,I4,A,I15,A,I5,A)", "  In ", stat.passes, " passes ", stat.total,
               " integrals written on disk in ", records, " records");
    constexpr std::array<const char*, 5> names = {"  type I*2<10^-7:", "  type I*2<10^-6:", "  type I*2      :",
                                                  "  type I*4      :", "  type R*8      :"};
    for (std::size_t k = 0; k < 5; ++k)
        io::writef(timing_unit, "(A,I15,A,I5,A)", names[k], stat.values[k], " integrals written on disk in ",
                   stat.records[k], " records");
    const IntStorState& st = intstor_state();
    report_line("  Timie for writting on disk   1  : cpu=", st.write_cpu[0], st.write_elapsed[0]);
    for (std::size_t k = 1; k < 4; ++k)
        report_line(std::string(31, ' ') + std::to_string(k + 1) + "  : cpu=", st.write_cpu[k],
                    st.write_elapsed[k]);
}

// Largest magnitude of quartet slot (q, g) of a batch.
double slot_max(const StoreBatch& batch, std::int64_t q, std::int64_t g, std::int64_t ncomp)
{
    // The quartet index runs fastest, then the component, then the contraction. With nq = 2, nc =
    // 3, ng = 2, the slot q = 1, g = 1 starts at 1 + 2*3*1 = 7 and its components lie at 7, 9 and
    // 11, the last being the final element of the twelve.
    const std::int64_t base = q + batch.nq * batch.nc * g;
    double m = 0.0;
    for (std::int64_t c = 0; c < ncomp; ++c)
        m = std::max(m, std::abs(batch.values[std::size_t(base + batch.nq * c)]));
    return m;
}

// The packers index values and offsets from the dimensions alone, so both arrays are measured here
// first. The component count derived from the shell sizes may be smaller than the batch's stride
// nc, but not larger.
void check_batch(const StoreBatch& batch, std::int64_t ncomp)
{
    if (ncomp > batch.nc || std::int64_t(batch.values.size()) < batch.nq * batch.nc * batch.ng ||
        std::int64_t(batch.offsets.size()) < 4 * batch.nq * batch.ng)
        fatalerr(1, "int_stor", "integral batch shorter than its quartets", ncomp, batch.nc);
}

} // namespace

// Chooses one storage type for a whole quartet from its largest magnitude m, given in units of the
// threshold. With thr_store = 1e-10 the lower limits are about 5000 and 500: m = 40000 gives
// kind4, 6000 kind2, 1000 kind62 and 100 kind72. With 1e-12 they are about 500000 and 50000, above
// the 32767 tested before them, so everything below 32767 becomes kind72. The tests must stay in
// descending order of width.
StoreKind store_kind(double m, double thr_store)
{
    if (m >= kind8_floor)
        return kind8;
    if (m >= kind4_floor)
        return kind4;
    if (m >= 5.0e-7 / thr_store)
        return kind2;
    if (m >= 5.0e-8 / thr_store)
        return kind62;
    return kind72;
}

// One object for the whole process. pstore clears it by assignment at the start of a new store, so
// references taken earlier stay valid and see the new counts.
StorStat& storstat()
{
    static StorStat stat;
    return stat;
}

// Unlike the statistics, this state is not cleared by pstore: the timers and the longest record
// lengths run on over all stores of the process.
IntStorState& intstor_state()
{
    static IntStorState state;
    return state;
}

// Takes both numbers of a super-block: its position i, compared with last_stored, and its own
// number b, which finds the mark. Outside phase 1 a position past last_stored is answered without
// the price table; a full-direct run, which sets phase and last_stored to 0, therefore gets false
// for every position. In phase 1 the later positions may have been stored by the completed phase
// 0, so the rule has to decide.
bool stored_block(std::int64_t i, std::int64_t b)
{
    const FckBlk& blk = fckblk();
    if (blk.phase != 1 && i > blk.last_stored)
        return false;
    return stored_rule(i, mark_of(b), blk.phase, blk.last_stored);
}

void openintf()
{
    StoreFiles& files = store_files();
    // Files of an earlier store are closed and removed first. Without this the exclusive creation
    // below would meet the process's own old files and end the run.
    delintf();
    std::string stem;
    getchval("scrf", stem);
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    files.paths.clear();
    for (std::size_t k = 0; k < extensions.size(); ++k) {
        const std::string path = stem + extensions[k];
        // Created here, exclusively and for the owner only: a file of that
        // name left by someone else is refused, never read back as integrals.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            fatalerr(1, "openintf", "cannot create the integral file " + path + ": " + std::strerror(errno), 0, 0);
        ::close(fd);
        // The path is recorded and registered before the unit is opened, so a failure to open it
        // still leaves the new file known to the cleanup.
        files.paths.push_back(path);
        register_scratch(path);
        try {
            io::open_unit(unit_numbq + int(k), path, io::Status::Old, io::Form::Unformatted);
        } catch (const io::IoError& e) {
            fatalerr(1, "openintf", std::string("cannot open the integral file: ") + e.what(), 0, 0);
        }
    }
}

void delintf()
{
    StoreFiles& files = store_files();
    for (std::size_t k = 0; k < files.paths.size(); ++k) {
        // Closing asks for deletion, but a unit that was never opened or is already gone must not
        // stop the loop. The unlink that follows removes the name in any case, and the list is
        // emptied last, so a second call finds nothing to do.
        try {
            io::close_unit(unit_numbq + int(k), true);
        } catch (const io::IoError&) {
            // Removal below still runs; the unit is gone either way.
        }
        ::unlink(files.paths[k].c_str());
        forget_scratch(files.paths[k]);
    }
    files.paths.clear();
}

std::string store_file(int unit)
{
    const StoreFiles& files = store_files();
    const std::size_t k = std::size_t(unit - unit_numbq);
    return k < files.paths.size() ? files.paths[k] : "unit " + std::to_string(unit);
}

void rdint2(int unit, std::vector<std::int16_t>& buffer, std::int64_t n)
{
    // No record was written for an empty kind, so reading one here would take the next kind's
    // record and put the unit out of step. The buffer keeps its old contents then; the caller has
    // to go by the count and not by the buffer's size. The 4-byte and 8-byte readers keep the same
    // rule.
    if (n < 1)
        return;
    buffer.resize(std::size_t(n));
    read_exact(unit, buffer.data(), n, 2);
}

void rdint4(int unit, std::vector<std::int32_t>& buffer, std::int64_t n)
{
    if (n < 1)
        return;
    buffer.resize(std::size_t(n));
    read_exact(unit, buffer.data(), n, 4);
}

void rdint8(int unit, std::vector<double>& buffer, std::int64_t n)
{
    if (n < 1)
        return;
    buffer.resize(std::size_t(n));
    read_exact(unit, buffer.data(), n, 8);
}

void rdblkhdr(int unit, std::int32_t& nblk, std::int32_t& nquart, std::int32_t& nsplit)
{
    std::array<std::int32_t, 3> header{};
    read_exact(unit, header.data(), 3, 4);
    nblk = header[0];
    nquart = header[1];
    nsplit = header[2];
    // int_stor writes a header only for a pass with at least one super-block, and such a pass has
    // at least one split. Smaller numbers therefore mean that the record is not a pass header.
    if (nblk < 1 || nquart < 0 || nsplit < 1)
        read_failure(unit, "invalid pass header");
}

// The record holds all ranges first and all counts after them, 2 + 5 numbers per split. For nsplit
// = 2 it has 14 numbers: 0 to 3 are the two ranges, 4 to 13 the counts, and the count of kind k in
// the second split becomes counts[5 + k].
void rdblkrec(int unit, std::vector<std::int32_t>& pairs, std::vector<std::int32_t>& counts, std::int64_t nsplit)
{
    std::vector<std::int32_t> all(std::size_t(7 * nsplit));
    read_exact(unit, all.data(), 7 * nsplit, 4);
    pairs.assign(all.begin(), all.begin() + 2 * nsplit);
    counts.assign(all.begin() + 2 * nsplit, all.end());
}

// Appends the quartets of one batch to the pass buffers, each whole quartet in the type its
// largest component needs. A super-block may arrive in several batches: q0 is the quartet count
// from before its first one, so each call rewrites the super-block's entry with the total so far.
void packdisk(const StoreBatch& batch, double thr_store, DiskPassBuffers& pass, std::int64_t q0)
{
    const auto& s = batch.sizes;
    const std::int64_t ncomp = std::int64_t(s[0]) * s[1] * s[2] * s[3];
    check_batch(batch, ncomp);
    FckCtl& fck = fckctl();
    StorStat& stat = storstat();
    for (std::int64_t q = 0; q < batch.nq; ++q)
        for (std::int64_t g = 0; g < batch.ng; ++g) {
            const double m = slot_max(batch, q, g, ncomp);
            // Values are in units of the threshold, so a quartet whose largest component is at
            // most half a unit is dropped with its label. It counts neither as values nor as a
            // quartet.
            if (m <= 0.5)
                continue;
            // The conversions below cut off the fraction, so 12.9 is kept as 12 and -3.7 as -3.
            // They cannot overflow, since the kind was chosen from the largest magnitude of the
            // quartet.
            const StoreKind kind = store_kind(m, thr_store);
            const std::size_t k = std::size_t(kind);
            if (pass.fill[k] + ncomp > pass.capacity[k])
                no_room("value buffer", pass.fill[k] + ncomp, pass.capacity[k]);
            if (pass.nlabels + 1 > pass.labels.size() / 4)
                no_room("quartets of the pass", pass.nlabels + 1, pass.labels.size() / 4);
            const std::int64_t base = q + batch.nq * batch.nc * g;
            const std::int64_t at = pass.fill[k];
            if (kind == kind8) {
                const std::span<double> out = work_span(pass.index[k] + at, ncomp);
                for (std::int64_t c = 0; c < ncomp; ++c)
                    out[std::size_t(c)] = batch.values[std::size_t(base + batch.nq * c)];
            } else if (kind == kind4) {
                const I4View out = i4view(pass.index[k], pass.capacity[k]);
                for (std::int64_t c = 0; c < ncomp; ++c)
                    out.set(at + c + 1, std::int32_t(batch.values[std::size_t(base + batch.nq * c)]));
            } else {
                const I2View out = i2view(pass.index[k], pass.capacity[k]);
                for (std::int64_t c = 0; c < ncomp; ++c)
                    out.set(at + c + 1, std::int16_t(batch.values[std::size_t(base + batch.nq * c)]));
            }
            pass.fill[k] += ncomp;
            stat.total += ncomp;
            ++fck.nlabels;
            // The kind's position carries the sign; kind 72 none.
            constexpr std::array<int, 5> signed_position = {-1, 3, 2, 1, 0};
            // Offsets are laid out with the contraction fastest, the reverse of the values, so the
            // two need different index formulas. With ng = 2, the slot q = 1, g = 0 has its four
            // offsets at 8 to 11.
            const std::size_t o = std::size_t(4 * (g + batch.ng * q));
            for (int p = 0; p < 4; ++p) {
                // The label is the offset plus one, because a zero could not carry the sign that
                // marks the kind. Offsets 0, 3, 7, 12 stored as kind4 become 1, -4, 8, 13. A
                // reader recovers the kind from the place of the negative entry and must remove
                // the sign before using it.
                const std::int32_t first = batch.offsets[o + std::size_t(p)] + 1;
                pass.labels.set(4 * pass.nlabels + p + 1,
                                std::int16_t(p == signed_position[k] ? -first : first));
            }
            ++pass.nlabels;
        }
    const std::int64_t stored = fck.nlabels - q0;
    // A super-block with nothing kept so far writes no entry. int_stor takes its number back
    // afterwards, and the next super-block uses the same slot.
    if (stored > 0) {
        if (pass.nblocks < 1 || pass.nblocks > pass.quarts.size())
            no_room("super-blocks of the pass", pass.nblocks, pass.quarts.size());
        for (int p = 0; p < 4; ++p)
            pass.sizes.set(4 * (pass.nblocks - 1) + p + 1, std::int16_t(s[std::size_t(p)]));
        pass.quarts.set(pass.nblocks, std::int32_t(stored));
    }
}

// The in-core counterpart of packdisk. Values stay doubles, so there are no kinds and no splits,
// and the labels are the plain zero-based offsets without a sign. The disk labels start from 1, so
// the two stores cannot share a label reader.
void packcore(const StoreBatch& batch, std::int64_t q0)
{
    const auto& s = batch.sizes;
    const std::int64_t ncomp = std::int64_t(s[0]) * s[1] * s[2] * s[3];
    check_batch(batch, ncomp);
    FckCtl& fck = fckctl();
    const std::int64_t value_room = named_or_zero("intmem");
    // The labels lie in front of the values in the work array. Four 2-byte labels fill one 8-byte
    // word, so the distance in words is also the number of quartets that fit.
    const std::int64_t label_room = fck.ivalues - fck.ilabels[0];
    std::array<I2View, 4> labels;
    for (std::size_t p = 0; p < 4; ++p)
        labels[p] = i2view(fck.ilabels[p], std::max<std::int64_t>(0, label_room));
    // The whole value area the store may use, checked once; each quartet is
    // copied while its largest magnitude is found, and taken back when that
    // is at most 0.5.
    const std::span<double> area = work_span(fck.ivalues, std::max<std::int64_t>(0, value_room));
    for (std::int64_t q = 0; q < batch.nq; ++q)
        for (std::int64_t g = 0; g < batch.ng; ++g) {
            // Tested before the copy, because even a quartet that will be dropped is first written
            // to the area. Dropping one just leaves nvalues alone, and the next quartet overwrites
            // it.
            if (fck.nvalues + ncomp > value_room)
                no_room("in-core values", fck.nvalues + ncomp, value_room);
            double* out = area.data() + fck.nvalues;
            const double* in = batch.values.data() + q + batch.nq * batch.nc * g;
            double m = 0.0;
            for (std::int64_t c = 0; c < ncomp; ++c) {
                const double v = in[batch.nq * c];
                out[c] = v;
                m = std::max(m, std::abs(v));
            }
            if (m <= 0.5)
                continue;
            if (fck.nlabels + 1 > label_room)
                no_room("in-core quartets", fck.nlabels + 1, label_room);
            fck.nvalues += ncomp;
            const std::size_t o = std::size_t(4 * (g + batch.ng * q));
            for (std::size_t p = 0; p < 4; ++p)
                labels[p].set(fck.nlabels + 1, std::int16_t(batch.offsets[o + p]));
            ++fck.nlabels;
        }
    // int_stor has already raised nrecords for this super-block, so it is the slot to fill and not
    // the number of finished ones. If nothing is kept in the end the slot is reused.
    if (fck.nrecords < 1 || fck.nrecords > fck.nslots)
        no_room("in-core super-blocks", fck.nrecords, fck.nslots);
    for (std::size_t p = 0; p < 4; ++p)
        i2view(fck.irecords[p], fck.nslots).set(fck.nrecords, std::int16_t(s[p]));
    i4view(fck.irecquart, fck.nslots).set(fck.nrecords, std::int32_t(fck.nlabels - q0));
}

// The tables hold the counts as reals and are indexed by the super-block number, so the caller
// must translate a position first. The counts are made before any quartet is dropped.
void blkcount(std::int64_t b, std::span<const double> integbl, std::span<const double> iqrtsbl, std::int64_t& nint,
              std::int64_t& nquart)
{
    nint = std::int64_t(integbl[std::size_t(b - 1)]);
    nquart = std::int64_t(iqrtsbl[std::size_t(b - 1)]);
}

// Runs one storage pass over the positions first to last. For the disk it reserves buffers, packs
// each selected super-block, writes value records whenever a buffer could overflow, and writes the
// header and label records at the end; in core it packs straight into the store. It relies on
// pstore having set maxsint, qrtpack and blkpack for just this range.
void int_stor(std::int64_t first, std::int64_t last, const InxTable& inx, std::span<const double> dmaxtab,
              double thres, const I4View& labels, std::int32_t phase)
{
    const double cpu0 = cputime();
    const double wall0 = walltime();
    std::string code = "fock";
    intblk().where = code;
    const IntCtl& ctl = intctl();
    const std::int64_t nsuper = std::max<std::int64_t>(1, ctl.nsuper);
    const std::span<const double> integbl = work_span(igetival("integbl"), nsuper);
    const std::span<const double> iqrtsbl = work_span(igetival("iqrtsbl"), nsuper);
    const VisitOrder order = visit_order(ctl.nsuper);
    FckCtl& fck = fckctl();
    const bool in_core = fck.ivalues != 0;
    IntStorState& st = intstor_state();
    StorStat& stat = storstat();
    const int iout = igetival("iout");

    DiskPassBuffers pass;
    std::vector<std::int32_t> ranges, counts;
    std::int64_t split_first = 1;
    bool skip = false;
    mmark();
    if (!in_core) {
        const std::int64_t qrtpack = igetival("qrtpack");
        const std::int64_t blkpack = igetival("blkpack");
        // The planner may pass a range in which no super-block is selected. No buffers are
        // reserved and no records written then, only the report is printed.
        skip = blkpack == 0;
        if (!skip) {
            ++stat.passes;
            const std::int64_t maxsint = igetival("maxsint");
            const std::int64_t lcore = work_pool().length;
            // Reserving nothing and releasing it at once yields the current top of the pool. Only
            // two thirds of the space above it are counted as usable; the integrals of calcint2
            // also lie above the top.
            const std::int64_t next = getmem(0);
            retmem(1);
            const std::int64_t m1 = 2 * (lcore - next) / 3;
            const std::int64_t n1 = (5 * blkpack / 2 + 1) / 2 + (2 * qrtpack + 1) / 2 + (3 * maxsint + 18) / 4 +
                                    maxsint / 2 + 4 + maxsint;
            if (m1 <= n1) {
                io::write_line(iout, "not enough memory for stored integrals+labels");
                fatalerr(1, "int_stor", "not enough memory to stored integrals+labels", n1, m1);
            }
            pass.isizes = gethmem(4 * blkpack);
            pass.iquarts = getimem(blkpack);
            pass.ilabels = gethmem(4 * std::max<std::int64_t>(1, qrtpack));
            pass.sizes = i2view(pass.isizes, 4 * blkpack);
            pass.quarts = i4view(pass.iquarts, blkpack);
            pass.labels = i2view(pass.ilabels, 4 * qrtpack);
            const std::int64_t next2 = getmem(0);
            retmem(1);
            const std::int64_t m2 = 2 * (lcore - next2) / 3;
            const std::int64_t u = m2 / 100;
            // Capacities are counts of elements, not words. With m2 = 3000000 and maxsint = 10000,
            // u is 30000 and the kinds 8, 4, 2, 72 get 150000, 750000, 300000 and 1500000
            // elements; kind 62 gets as many as kind 2. No capacity falls below maxsint, so the
            // largest super-block fits an empty buffer whichever kind its quartets take.
            const std::int64_t cap = std::max<std::int64_t>(maxsint, 5000000);
            auto limited = [&](std::int64_t share) { return std::min(std::max(share * u, maxsint), cap); };
            const std::int64_t c8 = limited(5), c4 = limited(25), c2 = limited(10), c72 = limited(50);
            const std::int64_t c62 = c2;
            // The need in 8-byte words: four 2-byte or two 4-byte elements to a word. The example
            // above takes 1050002 words, about a third of m2, but the lower limit maxsint can
            // raise the need beyond m2 when memory is short.
            const std::int64_t n2 = (c72 + 2 * c2 + 6) / 4 + c4 / 2 + 1 + c8;
            if (m2 <= n2) {
                io::write_line(iout, "not enough memory for stored integrals buffer");
                fatalerr(2, "int_stor", "not enough memory for int.buffer", n2, m2);
            }
            pass.capacity = {c72, c62, c2, c4, c8};
            // The entries of the braced list are evaluated from left to right, so the reservations
            // are made in the order of the kinds.
            pass.index = {gethmem(c72), gethmem(c62), gethmem(c2), getimem(c4), getmem(c8)};
        }
    }

    if (!skip) {
        for (std::int64_t i = first; i <= last; ++i) {
            const std::int64_t b = order(i);
            if (!block_selected(mark_of(b), phase))
                continue;
            std::int64_t nint = 0, nquart = 0;
            blkcount(b, integbl, iqrtsbl, nint, nquart);
            if (!in_core) {
                // The kinds are unknown until the integrals exist, so every buffer must have room
                // for all of the super-block's integrals. Flushing before the super-block is
                // counted keeps its values within one split, and the closed range ends at the
                // super-block before it.
                bool full = false;
                for (std::size_t k = 0; k < 5; ++k)
                    full = full || pass.capacity[k] < pass.fill[k] + nint;
                if (full)
                    flush_split(pass, ranges, counts, split_first);
            }
            // Counted before the calculation, because the packers write the entry numbered nblocks
            // on disk or nrecords in core. Both are taken back below when nothing was kept.
            ++pass.nblocks;
            ++fck.nrecords;
            const std::int64_t q0 = fck.nlabels;
            std::int32_t more = 0;
            do {
                Calcint2Result r;
                std::int32_t iend = 0;
                calcint2(b, inx, thres, dmaxtab, code, labels, r, more, iend);
                if (iend == -1)
                    break;
                // In this do-while loop continue goes to the test of more, so an empty batch is
                // passed over and the following ones are still fetched; the break above abandons
                // the whole super-block.
                if (r.ncomp <= 0)
                    continue;
                const auto at = labpos(r.nq, r.ngc);
                StoreBatch batch;
                batch.values = work_span(r.ibuf, r.nq * r.ncomp * r.ngc);
                batch.nq = r.nq;
                batch.nc = r.ncomp;
                batch.ng = r.ngc;
                // The packers need a contiguous array of 4-byte offsets, so they are copied out of
                // the label view. The vector has to live until the packer returns, as the batch
                // only refers to it.
                std::vector<std::int32_t> offsets(std::size_t(4 * r.nq * r.ngc));
                for (std::size_t m = 0; m < offsets.size(); ++m)
                    offsets[m] = labels.get(at[0] + std::int64_t(m));
                batch.offsets = offsets;
                for (std::int64_t p = 0; p < 4; ++p)
                    batch.sizes[std::size_t(p)] = labels.get(at[1] + p);
                if (in_core)
                    packcore(batch, q0);
                else
                    packdisk(batch, thres, pass, q0);
            } while (more != 0);
            // A super-block without a quartet to keep is not a record of the
            // store, but the Fock builds skip it as stored all the same.
            ++fck.ncovered;
            if (fck.nlabels == q0) {
                --pass.nblocks;
                --fck.nrecords;
            }
        }
        // The pass's last split is closed here, whether or not its last
        // position was selected: otherwise a pass ending on a super-block
        // it does not store would leave values counted but never written.
        if (!in_core)
            flush_split(pass, ranges, counts, split_first);
    }

    if (!in_core && !skip) {
        // A pass that kept nothing leaves no header. It has no value records either, so the units
        // stay in step and readers, who count super-blocks from the headers, never meet it.
        if (pass.nblocks > 0) {
            const std::int64_t nsplit = std::int64_t(ranges.size() / 2);
            double c0 = cputime(), w0 = walltime();
            const std::array<std::int32_t, 3> header = {std::int32_t(pass.nblocks), std::int32_t(pass.nlabels),
                                                        std::int32_t(nsplit)};
            write_bytes(unit_numbq, reinterpret_cast<const std::byte*>(header.data()), 12);
            add_time(st.write_cpu[0], st.write_elapsed[0], c0, w0);
            c0 = cputime();
            w0 = walltime();
            std::vector<std::int32_t> split = ranges;
            // Ranges first, counts second: the layout rdblkrec takes apart again.
            split.insert(split.end(), counts.begin(), counts.end());
            write_bytes(unit_split, reinterpret_cast<const std::byte*>(split.data()),
                        std::int64_t(split.size()) * 4);
            add_time(st.write_cpu[1], st.write_elapsed[1], c0, w0);
            c0 = cputime();
            w0 = walltime();
            // Only the used front of each buffer is written. The lengths follow from the
            // super-block and quartet numbers in the header, so a reader can size its buffers
            // before reading these three records.
            write_values<std::int16_t>(unit_sizes, pass.isizes, 4 * pass.nblocks);
            write_values<std::int32_t>(unit_quart, pass.iquarts, pass.nblocks);
            write_values<std::int16_t>(unit_label, pass.ilabels, 4 * pass.nlabels);
            add_time(st.write_cpu[2], st.write_elapsed[2], c0, w0);
        }
        const IntStorState& s2 = intstor_state();
        // The longest value record of each kind so far is published after each pass that was not
        // skipped. The maxima only grow, so the last pass leaves the values that cover all of
        // them.
        setival("intbu72", std::int32_t(s2.maxrec[kind72]));
        setival("intbu62", std::int32_t(s2.maxrec[kind62]));
        setival("intbuf2", std::int32_t(s2.maxrec[kind2]));
        setival("intbuf4", std::int32_t(s2.maxrec[kind4]));
        setival("intbuf8", std::int32_t(s2.maxrec[kind8]));
        io::writef(timing_unit, "(A,I8,A,I8,A,I8,A,I8,A,I8)", " Maximum record length: 72=", s2.maxrec[kind72],
                   " 62=", s2.maxrec[kind62], " I2=", s2.maxrec[kind2], " I4=", s2.maxrec[kind4], " R8=",
                   s2.maxrec[kind8]);
    }
    // Releases the pass buffers together with anything else reserved since mmark. All records must
    // have been written by now.
    retmark();
    if (in_core || !skip)
        add_time(st.total_cpu, st.total_elapsed, cpu0, wall0);

    const std::string rule(53, '-');
    io::write_line(timing_unit, rule);
    io::write_line(timing_unit, " In the int_store routine : scf type is " + inttask().scftype);
    io::write_line(timing_unit, "  ");
    if (!in_core)
        storstat_lines();
    report_line("  Timie for stored integrals    : cpu=", st.total_cpu, st.total_elapsed);
    io::write_line(timing_unit, rule);
    io::flush_unit(timing_unit);
}

// Calls the writer at once; the unnamed argument, the pass number, is not used.
void para_stor(std::int64_t first, std::int64_t last, const InxTable& inx, std::span<const double> dmaxtab,
               double thres, std::int64_t, const I4View& labels, std::int32_t phase)
{
    int_stor(first, last, inx, dmaxtab, thres, labels, phase);
}

void para_storblk(std::int64_t) {}

void para_storsum(std::int32_t, std::int64_t) {}

// Plans and runs the storage passes. Each turn of the loop takes as many positions as the
// estimated sizes allow, has int_stor calculate and store them, and plans the next turn with the
// sizes really used. When phase 0 has covered all positions, phase 1 starts again from the first.
// A turn that covers no position ends a stream, and phase and last_stored are left as stored_block
// needs them.
void pstore(std::int64_t nblocks, const InxTable& inx, double thres, const I4View& labels)
{
    zerointstat("fock");
    const double cpu0 = cputime();
    FckBlk& blk = fckblk();
    FckCtl& fck = fckctl();
    blk.thr_stored = thres;
    // Counters and statistics start from zero, because the packers append behind nvalues, nlabels
    // and nrecords and the budget tests subtract what is already stored.
    storstat() = StorStat{};
    fck.nvalues = 0;
    fck.nlabels = 0;
    fck.nrecords = 0;
    fck.ncovered = 0;
    blk.phase = 0;
    std::int64_t first = 1;
    std::int64_t pass_number = 0;

    // The in-core area the decision sized: a memory card's or the SCF's own.
    const std::int64_t incore = fck.core_words;
    const std::int64_t indisk = named_or_zero("indisk");
    const std::int64_t intmem = named_or_zero("intmem");
    // On disk the sizes are given in units of 10^6 bytes, intmem being the part for values and
    // indisk the whole. In core intmem is compared with a number of reals and is not scaled.
    const std::int64_t b_int = indisk >= 1 ? intmem * 1000000 : 0;
    const std::int64_t b_all = indisk >= 1 ? indisk * 1000000 : 0;

    const std::int64_t nsuper = std::max<std::int64_t>(1, intctl().nsuper);
    const std::span<const double> integbl = work_span(igetival("integbl"), nsuper);
    const std::span<const double> iqrtsbl = work_span(igetival("iqrtsbl"), nsuper);
    const std::int64_t nslv = named_or_zero("nslv");
    std::int64_t streams = nslv == 0 ? 1 : nslv;
    if (nblocks < nslv)
        fatalerr(1, "pstore ", "too many slaves for too few blocks", nslv, nblocks);
    const std::int64_t per_pass = nslv != 0 ? nblocks / nslv : nblocks;
    const VisitOrder order = visit_order(nblocks);

    const std::int64_t ncs = intctl().ncs;
    const std::int64_t idmax = getmem(ncs * ncs);
    const std::span<double> dmaxtab = work_span(idmax, ncs * ncs);
    dmxone(ncs, dmaxtab);

    double wall = walltime();
    double imbal = nslv >= 1 ? rgetrval("imbal") : 0.0;
    if (indisk >= 1)
        openintf();

    std::int64_t maxsint = 0;
    // The largest integral count of a super-block is needed before the first pass: int_stor sizes
    // its buffers from maxsint, and the disk plan limits a pass's quartets by it.
    for (std::int64_t i = 1; i <= nblocks; ++i)
        maxsint = std::max(maxsint, std::int64_t(integbl[std::size_t(order(i) - 1)]));
    setival("maxsint", std::int32_t(std::min<std::int64_t>(maxsint, std::numeric_limits<std::int32_t>::max())));

    const int iout = igetival("iout");
    const std::int64_t label_room = fck.ivalues - fck.ilabels[0];
    const StorStat& stat = storstat();
    // Bytes of values written so far, by the real width of each kind. The reference follows the
    // statistics, so the planner sees the result of every finished pass.
    auto bytes_stored = [&stat] {
        return 2 * (stat.values[kind72] + stat.values[kind62] + stat.values[kind2]) + 4 * stat.values[kind4] +
               8 * stat.values[kind8];
    };
    do {
        para_storblk(pass_number);
        std::int64_t intpack = 0, qrtpack = 0, blkpack = 0, total = 0;
        std::int64_t i = first;
        for (; i <= nblocks; ++i) {
            const std::int64_t b = order(i);
            if (!block_selected(mark_of(b), blk.phase))
                continue;
            std::int64_t nint = 0, nquart = 0;
            blkcount(b, integbl, iqrtsbl, nint, nquart);
            bool reject = false;
            // In core intpack and qrtpack hold the estimates of this pass only, while nvalues and
            // nlabels are what earlier passes really kept. As dropped quartets take no room, a
            // pass that stopped for lack of space can be followed by one that still fits more.
            if (incore >= 1) {
                intpack += nint;
                qrtpack += nquart;
                // The per-block slots of the in-core store are tested too:
                // the storage decision sizes them, and a second phase must
                // not write past them.
                reject = intpack >= intmem - fck.nvalues || qrtpack >= label_room - fck.nlabels ||
                         blkpack + 1 > per_pass || fck.nrecords + blkpack + 1 > fck.nslots;
                if (reject) {
                    intpack -= nint;
                    qrtpack -= nquart;
                }
            } else {
                total += nint;
                qrtpack += nquart;
                reject = blkpack + 1 > per_pass || qrtpack >= maxsint || total >= 2147483647;
                if (!reject) {
                    // Each planned integral is charged 4 bytes, as its kind is not known yet. With
                    // intmem = 800 and nothing stored, total must stay below 200000000. After the
                    // pass the true widths replace the estimate.
                    const std::int64_t u_int = b_int - bytes_stored();
                    const std::int64_t u_q = b_all - 4 * fck.nlabels - b_int - 4 * qrtpack;
                    reject = !(4.0 * double(total) < double(u_int) && u_q > 0);
                }
                // The rejected super-block's counts are taken out again, since int_stor reserves
                // its buffers from these totals and will not visit it.
                if (reject) {
                    total -= nint;
                    qrtpack -= nquart;
                }
                intpack = total;
            }
            if (reject)
                break;
            ++blkpack;
        }
        // The position that was rejected, or the one past the end, is not covered. If position 7
        // of 10 is rejected, last is 6; the next pass starts at 7, and if that is rejected at once
        // last stays 6, less than first, and the loop can end. stored_block then treats the
        // positions from 7 on as not stored.
        const std::int64_t last = i - 1;
        blk.last_stored = last;
        if (last < first) {
            const double now = walltime();
            imbal += double(streams - nslv) * (now - wall);
            wall = now;
            --streams;
            io::writef(iout, "(A,I9)", "  Slave code: ", pass_number);
        }
        setival("intpack", std::int32_t(std::min<std::int64_t>(intpack, std::numeric_limits<std::int32_t>::max())));
        setival("qrtpack", std::int32_t(qrtpack));
        // These names carry the plan to int_stor, so they must be set before para_stor runs. A
        // blkpack of 0 makes a disk pass skip its work.
        setival("blkpack", std::int32_t(blkpack));
        if (last >= first)
            para_stor(first, last, inx, dmaxtab, thres, pass_number, labels, blk.phase);
        first = last + 1;
        // Phase 0 has covered every position, so the remaining super-blocks are tried from the
        // start under the marks phase 1 selects. This must come after para_stor, which still needs
        // the old phase.
        if (last == nblocks && blk.phase == 0) {
            blk.phase = 1;
            first = 1;
        }
        ++pass_number;
    } while (streams >= 1);

    pass_number = 1;
    // The range first to first - 1 is empty, so these calls store nothing. Without slaves the loop
    // is not entered.
    for (std::int64_t s = 1; s <= nslv; ++s)
        para_stor(first, first - 1, inx, dmaxtab, thres, s, labels, blk.phase);
    if (nslv >= 1)
        setrval("imbal", imbal);
    para_storsum(blk.phase, blk.last_stored);

    const std::int64_t n = nslv == 0 ? 1 : nslv;
    const bool disk = incore < 1;
    list_line(iout, disk ? " on-disk stored integrals=" : " in-core stored integrals=", disk ? stat.total : fck.nvalues);
    list_line(iout, "                 quartets=", fck.nlabels);
    list_line(iout, "             super-blocks=", fck.nrecords);
    // An integer quotient, skipped when no quartet was kept because the divisor would be zero.
    if (fck.nlabels != 0)
        list_line(iout, "     average quartet-size=", (disk ? stat.total : fck.nvalues) / fck.nlabels);
    if (disk) {
        const std::int64_t int_used = bytes_stored() / 1000000;
        const std::int64_t q_used = 4 * fck.nlabels / 1000000;
        list_line(iout, " on-disk memory available=", indisk * n, "(*10^6)");
        list_line(iout, " on-disk memory for int. =", intmem * n, " used=", int_used, " (*10^6) ");
        list_line(iout, " on-disk memory for qrt. =", (indisk - intmem) * n, " used=", q_used, " (*10^6) ");
        list_line(iout, " on-disk memory used   =", int_used + q_used, " (*10^6)");
    } else {
        list_line(iout, " in-core memory available=", incore * n);
        list_line(iout, " in-core memory for int. =", intmem * n, " used=", fck.nvalues);
        list_line(iout, " in-core memory for qrt. =", (incore - intmem) * n, " used=", fck.nlabels);
        list_line(iout, " in-core memory used     =", fck.nvalues + fck.nlabels);
    }
    // Gives back the density table reserved above. Its span must not be used after this, and
    // everything the passes reserved has already been released by their own marks.
    retmem(1);
    const double cpu = cputime() - cpu0;
    io::writef(iout, "(A,F6.2,A)",
               disk ? "  on-disk stored integrals calculated in :" : "  in-core stored integrals calculated in :",
               cpu / 60.0, " min");
    io::flush_unit(iout);
    prtintstat(thres, cpu, 0.0, "fock");
}

} // namespace zam
