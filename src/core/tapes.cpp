// Record files ("tapes"): the record directory and the positions of the nine
// tape files (see tapes.hpp). Owns the module-wide TapeDirectory.
//
// Tape numbers, record positions and slot numbers are 1-based; slot i is
// slots[i - 1].
#include "core/tapes.hpp"

#include "core/errors.hpp"
#include "core/filesum.hpp"
#include "core/params.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zam {

// The one directory of the process, built on the first call. Later calls return the same object,
// so tapeinit resets its contents rather than replacing it, and references taken from it stay
// valid.
TapeDirectory& tape_directory()
{
    static TapeDirectory directory;
    return directory;
}

namespace {

using Name8 = std::array<char, 8>;

// Name, count and count again ahead of the values.
constexpr std::int64_t header_bytes = 16;
// The framing of a record allows 2^31 - 1 bytes.
constexpr std::int64_t max_values = (std::numeric_limits<std::int32_t>::max() - header_bytes) / 8;

// Serves two purposes: in a file it is the name of an unnamed record, in the directory it marks a
// slot that is free for reuse.
constexpr Name8 blank_name{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// Pads with blanks or cuts to 8 characters, so "ab" becomes "ab" and six blanks, and two names
// that differ only from the ninth character on mean the same record. An empty name becomes
// blank_name.
Name8 to_name8(std::string_view name)
{
    Name8 key = blank_name;
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), key.size()), key.begin());
    return key;
}

// A view of all 8 characters, trailing blanks included. It points into the name passed in, so it
// must not outlive it.
std::string_view as_text(const Name8& name)
{
    return {name.data(), name.size()};
}

// A hidden slot matches no name but keeps its position and code, which write_named still needs
// when that record is overwritten.
bool carries(const TapeDirectory::Slot& slot, const Name8& name)
{
    return !slot.hidden && slot.name == name;
}

bool tape_in_range(std::int64_t tape)
{
    return tape >= 1 && tape <= ntapes;
}

// Does no range check: tape must be 1 to ntapes, with the sign of a sequential request already
// removed. Anything else indexes outside the array.
TapeDirectory::Tape& tape_of(std::int64_t tape)
{
    return tape_directory().tapes[static_cast<std::size_t>(tape - 1)];
}

// Last slot, in slot order, that carries the name on the given tape, or on
// any tape when none is given.
std::optional<std::int64_t> find_slot(const Name8& name, std::optional<std::int64_t> tape)
{
    const auto& slots = tape_directory().slots;
    // Searching from the end makes the highest slot number win when several visible slots carry
    // the name.
    for (auto i = static_cast<std::int64_t>(slots.size()); i >= 1; --i) {
        const auto& slot = slots[static_cast<std::size_t>(i - 1)];
        if (carries(slot, name) && (!tape || slot.tape == *tape))
            return i;
    }
    return std::nullopt;
}

// Hides the name on every tape, not just one, so that the slot entered next is the only one a
// search can find.
void hide_name(const Name8& name)
{
    for (auto& slot : tape_directory().slots)
        if (carries(slot, name))
            slot.hidden = true;
}

std::string scratch_stem_text()
{
    std::string stem;
    getchval("scrf", stem);
    // For a stem of blanks only, find_last_not_of gives npos, npos + 1 wraps to 0, and the erase
    // leaves an empty string.
    stem.erase(stem.find_last_not_of(' ') + 1);
    return stem;
}

std::string tape_sum_path()
{
    return scratch_stem_text() + ".sum";
}

// Before the first record of this run changes any file of the set.
void mark_incomplete()
{
    // A non-empty incomplete_marker means this run has already marked the set, so the file is
    // created once and not at each write.
    TapeDirectory& dir = tape_directory();
    int present = 0;
    tstchval("scrf", present);
    // Tapes opened by their user without a scratch stem form no set.
    if (!dir.incomplete_marker.empty() || present == 0)
        return;
    const std::string marker = scratch_stem_text() + ".incomplete";
    // Without O_EXCL a marker left by an earlier run is simply taken over; O_NOFOLLOW makes the
    // open fail if the name is a symbolic link.
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        fatalerr(3, "wri", "Unable to mark the record files incomplete: " + marker + ": " + std::strerror(errno), 0, 0);
    ::close(fd);
    // Stored only once the file exists, because tapesdone takes a non-empty path as its order to
    // write the checksums and remove the marker.
    dir.incomplete_marker = marker;
}

// Tapes 1 to 6 are opened by the job set-up; a tape whose file is not open
// (7 to 9 always) gets <scrf>.<unit> in the scratch directory, kept like the
// others, so that a later run finds its records there as well.
int tape_unit(std::int64_t tape)
{
    // Opening here on first use lets callers ask for the unit at any time, but it also means the
    // call can throw IoError, so it belongs inside their try blocks.
    const int unit = tape_of(tape).unit;
    if (!io::is_open(unit)) {
        io::open_unit(unit, scratch_stem_text() + "." + std::to_string(unit), io::Status::Private,
                      io::Form::Unformatted);
    }
    return unit;
}

// A tape left by an earlier run, compared once with the checksum the end of
// that run gave it; a tape of no records needs none.
void check_earlier_tape(std::int64_t tape)
{
    auto& state = tape_of(tape);
    int present = 0;
    tstchval("scrf", present);
    // A tape this run has written to no longer matches the earlier checksum, so it is left out, as
    // is one that was compared before.
    if (state.written || state.checked || present == 0)
        return;
    const int unit = tape_unit(tape);
    // The checksum is taken from the file by its path, so whatever the unit still buffers has to
    // reach the file first.
    io::flush_unit(unit);
    check_checksum("tapescan", tape_sum_path(), io::unit_path(unit),
                   "the records of the earlier run cannot be used; run the job without rest", true);
    state.checked = true;
}

// Turns an exception of the file layer into the end of the run. The public functions catch IoError
// and pass it here with their own name as label.
[[noreturn]] void io_failure(std::string_view label, const io::IoError& error, std::int64_t n1, std::int64_t n2)
{
    fatalerr(3, label, error.what(), n1, n2);
}

// Never steps back record by record: going back always rewinds and skips
// forward, which also brings a tape that stands past its end back.
void position_tape(std::int64_t tape, std::int64_t record, std::string_view label)
{
    auto& state = tape_of(tape);
    const int unit = tape_unit(tape);
    // current is the number of the record the next transfer would meet. With current 3, record 5
    // skips 2 records; with current 5, record 3 gives -2, so the tape rewinds and skips 2 from the
    // start.
    std::int64_t skip = record - state.current;
    if (skip < 0) {
        io::rewind_unit(unit);
        skip = record - 1;
    }
    for (std::int64_t k = 0; k < skip; ++k) {
        // The empty span asks for no bytes, so the call only passes over one record.
        if (!io::read_record_head(unit, {}))
            fatalerr(3, label, "tape file ends before the record, tape & record", tape, record);
    }
    // Set only after all skips succeeded, so current names a position the file has really reached.
    state.current = record;
}

// One record taken apart: the header fields are decoded, and values stands just behind them, ready
// for take_values. The count field and held are kept apart because the field may be negative while
// held follows from the record's length.
struct TapeRecord {
    Name8 name{};
    std::int64_t count = 0; // the first count field
    std::int64_t held = 0;  // values the record really holds
    io::RecordReader values;
};

// False at the end of the file.
std::optional<TapeRecord> read_tape_record(int unit, std::string_view label, std::int64_t n1, std::int64_t n2)
{
    std::vector<std::byte> bytes;
    if (!io::read_record(unit, bytes))
        return std::nullopt;
    // The size must be taken before bytes is moved into the reader below.
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (size < header_bytes)
        fatalerr(3, label, "not a record of a tape file, unit & position", n1, n2);
    io::RecordReader reader(std::move(bytes));
    Name8 name{};
    const std::string stored = reader.name8();
    std::copy_n(stored.begin(), name.size(), name.begin());
    const std::int64_t count = reader.i4();
    // The second count is read only to step over it; without this the first value would start 4
    // bytes too early.
    reader.i4();
    // A record of 40 bytes holds (40 - 16) / 8 = 3 values. The reader is moved out last, after the
    // name and the count have been read from it.
    return TapeRecord{name, count, (size - header_bytes) / 8, std::move(reader)};
}

// Copies the first count values of the record; a record that holds fewer
// cannot be read, and the caller's array must hold them all.
void take_values(TapeRecord& record, std::int64_t count, std::span<double> values, std::string_view label)
{
    if (count > record.held)
        fatalerr(3, label, "record too short,values wanted & held", count, record.held);
    if (count > static_cast<std::int64_t>(values.size()))
        fatalerr(3, label, "array too short,values wanted & room", count, static_cast<std::int64_t>(values.size()));
    // Reading advances the reader inside the record, so the values can be taken once. A count of 0
    // or less copies nothing.
    if (count > 0)
        record.values.reals(values.first(static_cast<std::size_t>(count)));
}

// Stores n as given, even when negative, but writes no values then: n = -5 makes a record of the
// 16 header bytes alone, with -5 in both count fields. Callers run check_count first, which keeps
// a positive n within the 4-byte field and within values.
void write_tape_record(int unit, const Name8& name, std::span<const double> values, std::int64_t n)
{
    io::RecordWriter record;
    record.name8(as_text(name)).i4(static_cast<std::int32_t>(n)).i4(static_cast<std::int32_t>(n));
    record.reals(values.first(static_cast<std::size_t>(std::max<std::int64_t>(n, 0))));
    record.write(unit);
}

// Reports that the record lies on another tape than the one asked for, on both output units. It
// does not stop the run: the caller goes on with the tape found.
void print_wrong_tape(const TapeDirectory& dir, std::int64_t sought, const Name8& name, const TapeDirectory::Slot& found)
{
    constexpr std::string_view layout = "(/,'DATA ON THE WRONG UNIT- SOUGHT',I3,1X,A8,'FOUND',I3,1X,A8,' PROGRAM PROCEEDS',/)";
    io::writef(dir.iout, layout, sought, as_text(name), found.tape, as_text(found.name));
    io::writef(dir.icond, layout, sought, as_text(name), found.tape, as_text(found.name));
}

void print_length_error(int unit, const Name8& name, std::int64_t tape, std::int64_t wanted, std::int64_t found)
{
    io::writef(unit, "(/,1X,'RECORD LENGTH ERROR,NAME=  ',A8,'  UNIT=',I4,'  LENGTH SPECD=',I7,'  LENGTH FOUND=',I7,/)",
               as_text(name), tape, wanted, found);
}

// Ends the run when the record at the position does not carry the name asked for, which means the
// directory or the caller's idea of the position does not match the file.
[[noreturn]] void wrong_name(const Name8& asked, const Name8& stored, int unit, std::int64_t position)
{
    std::string message = "tape dir. wrong,";
    message += as_text(asked);
    message += ',';
    message += as_text(stored);
    fatalerr(1, "rea", message, unit, position);
}

// Accepts 1 to ntapes and the same numbers negated, which select sequential transfer; 0 is
// refused. Both 12 and -12 are reported as 12.
void check_tape(std::string_view label, std::int64_t itape)
{
    if (tape_in_range(itape) || (itape <= -1 && itape >= -ntapes))
        return;
    // The magnitude is reported; the most negative integer has none.
    const std::int64_t tape = itape < 0 && itape != std::numeric_limits<std::int64_t>::min() ? -itape : itape;
    fatalerr(1, label, "tape no. out of range", tape, ntapes);
}

// Bounds n from above only. Zero and negative counts pass, and write_tape_record turns them into
// records without values.
void check_count(std::string_view label, std::span<const double> values, std::int64_t n)
{
    if (n > max_values)
        fatalerr(3, label, "too many values for one record, n & max", n, max_values);
    if (n > static_cast<std::int64_t>(values.size()))
        fatalerr(3, label, "array too short,values wanted & room", n, static_cast<std::int64_t>(values.size()));
}

// Writes a named record and makes it the last one of its tape. With codes 1, 2, 3 at positions 1,
// 2, 3, writing code 2 goes to position 2, drops the slots of codes 2 and 3 and leaves next at 3.
void write_named(std::span<const double> values, std::int64_t n, std::int64_t tape, std::int64_t icode,
                 const Name8& name)
{
    TapeDirectory& dir = tape_directory();
    auto& state = tape_of(tape);
    // A positive icode is the code itself; otherwise it counts back from the next new code. With
    // last_code 5, icode 0 gives 6 (append), -1 gives 5 (replace the last record) and -2 gives 4.
    const std::int64_t code = icode <= 0 ? state.last_code + 1 + icode : icode;
    // Dropped slots carry code 0: a code below 1 would take one of their
    // (zero) positions and drop every record of the tape.
    if (code < 1)
        fatalerr(3, "wri", "record code below 1, code & last code", code, state.last_code);

    // Used when no slot of the tape has this code, as in an append.
    std::int64_t position = state.next;
    std::int64_t free = 0;
    for (std::int64_t i = 1; i <= static_cast<std::int64_t>(dir.slots.size()); ++i) {
        auto& slot = dir.slots[static_cast<std::size_t>(i - 1)];
        if (slot.tape == tape) {
            // The position must be read before the next statement clears this very slot. Hidden
            // slots count here too, since their records still occupy the file.
            if (slot.code == code)
                position = slot.position;
            if (slot.code >= code)
                slot = TapeDirectory::Slot{blank_name, false, 0, 0, tape};
        }
        // Tested after the drop above, so a slot cleared in this same pass can be reused at once.
        // The lowest free slot is taken.
        if (free == 0 && carries(slot, blank_name))
            free = i;
        // Any older record of this name, on whichever tape, stops being found; the new slot is
        // entered only after the loop and so stays visible.
        if (carries(slot, name))
            slot.hidden = true;
    }
    if (free == 0)
        free = static_cast<std::int64_t>(dir.slots.size()) + 1;

    position_tape(tape, position, "wri");
    write_tape_record(tape_unit(tape), name, values, n);
    // The directory state follows the write, and next falls back behind a replaced record, so the
    // next append goes directly after it.
    state.last_code = code;
    state.current = position + 1;
    state.next = position + 1;

    if (free > dir.capacity)
        fatalerr(2, "wri", "table overflow, wanted & max.", free, dir.capacity);
    // free is at most one more than the present size, so the table grows by the one slot that is
    // filled right below.
    if (free > static_cast<std::int64_t>(dir.slots.size()))
        dir.slots.resize(static_cast<std::size_t>(free));
    dir.slots[static_cast<std::size_t>(free - 1)] = TapeDirectory::Slot{name, false, position, code, tape};
}

void read_named(std::span<double> values, std::int64_t n, std::int64_t itape, const Name8& name)
{
    TapeDirectory& dir = tape_directory();
    std::int64_t tape = itape;
    // The tape asked for has precedence; only if it lacks the name are all tapes searched, and the
    // read then moves to the tape found.
    auto slot_number = find_slot(name, tape);
    if (!slot_number) {
        slot_number = find_slot(name, std::nullopt);
        if (slot_number) {
            const auto& found = dir.slots[static_cast<std::size_t>(*slot_number - 1)];
            print_wrong_tape(dir, itape, name, found);
            tape = found.tape;
        }
    }
    std::string not_found = "data not found, code=";
    not_found += as_text(name);
    if (!slot_number)
        fatalerr(2, "rea", not_found, itape, n);
    // Cleared slots have position 0, so a blank name that matches a free slot ends as not found
    // instead of positioning the tape at 0.
    const std::int64_t position = dir.slots[static_cast<std::size_t>(*slot_number - 1)].position;
    if (position == 0)
        fatalerr(2, "rea", not_found, itape, n);

    position_tape(tape, position, "rea");
    const int unit = tape_unit(tape);
    auto record = read_tape_record(unit, "rea", unit, position);
    if (!record)
        fatalerr(3, "rea", "tape file ends before the record, tape & record", tape, position);
    std::int64_t count = n;
    // A positive n takes that many values, even from a longer record. With n = 0 the stored count
    // decides silently; a negative n does the same but reports a length error unless the record
    // stores that same negative count.
    if (n < 1) {
        if (n != 0 && n != record->count) {
            print_length_error(dir.iout, name, tape, n, record->count);
            print_length_error(dir.icond, name, tape, n, record->count);
        }
        // Checked before the stored count is used, so that a foreign record's count does not
        // decide how many values are copied.
        if (record->name != name)
            wrong_name(name, record->name, unit, position);
        count = std::max<std::int64_t>(record->count, 0);
    }
    take_values(*record, count, values, "rea");
    // The record has been read whole, so the tape stands at the one behind it, however few values
    // were copied.
    tape_of(tape).current = position + 1;
    if (record->name != name)
        wrong_name(name, record->name, unit, position);
}

// Reads the record at the current position without consulting the directory. The name must still
// match, so an unnamed record is read with an empty or blank name. next and last_code stay as they
// are, since reading does not change where writes append.
void read_next(std::span<double> values, std::int64_t n, std::int64_t tape, const Name8& name)
{
    TapeDirectory& dir = tape_directory();
    auto& state = tape_of(tape);
    const int unit = tape_unit(tape);
    const std::int64_t position = state.current;
    auto record = read_tape_record(unit, "rea", unit, position);
    if (!record)
        fatalerr(3, "rea", "end of tape file, tape & record", tape, position);
    std::int64_t count = n;
    if (n < 1) {
        if (n != 0 && n != record->count)
            print_length_error(dir.iout, name, tape, n, record->count);
        count = std::max<std::int64_t>(record->count, 0);
    }
    take_values(*record, count, values, "rea");
    state.current = position + 1;
    if (record->name != name)
        wrong_name(name, record->name, unit, position);
}

} // namespace

// Sets up the tables only and opens no file: tape t gets unit 10 + t, so tapes 1 to 9 use units 11
// to 19. It must run before any other tape call, and it forgets all earlier slots and positions.
void tapeinit()
{
    TapeDirectory& dir = tape_directory();
    for (std::int64_t t = 1; t <= ntapes; ++t)
        dir.tapes[static_cast<std::size_t>(t - 1)] = TapeDirectory::Tape{static_cast<int>(10 + t), 1, 1, 0};
    dir.slots.clear();
    dir.slots.reserve(static_cast<std::size_t>(tape_slots));
    dir.capacity = tape_slots;
    dir.incomplete_marker.clear();
    dir.iout = igetival("iout");
    dir.icond = igetival("icond");
}

void wri(std::span<const double> values, std::int64_t n, std::int64_t itape, std::int64_t icode, std::string_view name)
{
    // Both checks come before the marker, so a refused call leaves the set as it was.
    check_tape("wri", itape);
    check_count("wri", values, n);
    mark_incomplete();
    // Set before the transfer, so that tapesdone computes a new checksum for this tape and
    // check_earlier_tape no longer compares it with the old one.
    tape_of(std::abs(itape)).written = true;
    const Name8 key = to_name8(name);
    try {
        if (itape > 0) {
            write_named(values, n, itape, icode, key);
            return;
        }
        // A negative tape number appends an unnamed record: it takes a position but neither a code
        // nor a slot, so icode and name play no part.
        const std::int64_t tape = -itape;
        auto& state = tape_of(tape);
        const std::int64_t position = state.next;
        position_tape(tape, position, "wri");
        write_tape_record(tape_unit(tape), blank_name, values, n);
        state.current = position + 1;
        state.next = position + 1;
    } catch (const io::IoError& error) {
        io_failure("wri", error, itape, n);
    }
}

void rea(std::span<double> values, std::int64_t n, std::int64_t itape, std::string_view name)
{
    check_tape("rea", itape);
    const Name8 key = to_name8(name);
    try {
        // The sign picks the way: 3 looks the name up in the directory, -3 reads whatever record
        // comes next on tape 3.
        if (itape > 0)
            read_named(values, n, itape, key);
        else
            read_next(values, n, -itape, key);
    } catch (const io::IoError& error) {
        io_failure("rea", error, itape, n);
    }
}

// Looks only in the directory and moves no tape. If the name is on another tape, itape is changed
// to that tape; if it is nowhere, ipos is 0 and itape keeps its value.
void tapefind(std::int64_t& itape, std::string_view name, std::int64_t& ipos)
{
    TapeDirectory& dir = tape_directory();
    const Name8 key = to_name8(name);
    ipos = 0;
    if (auto i = find_slot(key, itape)) {
        ipos = dir.slots[static_cast<std::size_t>(*i - 1)].position;
        return;
    }
    if (auto i = find_slot(key, std::nullopt)) {
        const auto& found = dir.slots[static_cast<std::size_t>(*i - 1)];
        try {
            print_wrong_tape(dir, itape, key, found);
        } catch (const io::IoError& error) {
            io_failure("tapefind", error, itape, 0);
        }
        itape = found.tape;
        ipos = found.position;
    }
}

void tapescan(std::int64_t itape, std::int64_t nmax)
{
    if (!tape_in_range(itape))
        return;
    TapeDirectory& dir = tape_directory();
    auto& state = tape_of(itape);
    try {
        // Comes first, so that no record is entered from a file that fails its checksum.
        check_earlier_tape(itape);
        const int unit = tape_unit(itape);
        io::rewind_unit(unit);
        state.current = 1;
        state.next = 1;
        state.last_code = 0;
        std::int64_t count = 0;
        for (;;) {
            Name8 name{};
            // Only the 8 bytes of the name are fetched; the rest of each record is passed over.
            if (!io::read_record_head(unit, std::as_writable_bytes(std::span(name)))) {
                // The file now stands past its end: the next transfer rewinds first.
                state.current += 1;
                return;
            }
            ++count;
            ++state.current;
            ++state.next;
            // count is at least 1 here, so an nmax of 0 or less never matches and the scan runs to
            // the end of the file.
            if (count == nmax)
                return;
            // Unnamed records use up a position but no code: named, unnamed, named gives codes 1
            // and 2 at positions 1 and 3.
            if (name == blank_name)
                continue;
            const auto wanted = static_cast<std::int64_t>(dir.slots.size()) + 1;
            if (wanted > dir.capacity)
                fatalerr(2, "tapescan", "table overflow, wanted & max.", wanted, dir.capacity);
            // Must precede the push_back, or the new slot would be hidden as well. When a name
            // occurs twice, the later record is the one found.
            hide_name(name);
            ++state.last_code;
            // current has already moved on, so the record just read is at current - 1.
            dir.slots.push_back(TapeDirectory::Slot{name, false, state.current - 1, state.last_code, itape});
        }
    } catch (const io::IoError& error) {
        io_failure("tapescan", error, itape, state.current);
    }
}

// Completes the set in a fixed order: sync the open tapes, write the checksums, remove the marker.
// If the run stops anywhere in between, the marker is still there and tapes_whole refuses the set.
// Without a write in this run there is nothing to do.
void tapesdone()
{
    TapeDirectory& dir = tape_directory();
    if (dir.incomplete_marker.empty())
        return;
    for (const auto& tape : dir.tapes) {
        try {
            if (tape.unit != 0 && io::is_open(tape.unit))
                io::sync_unit(tape.unit);
        } catch (const io::IoError& error) {
            io_failure("tapesdone", error, tape.unit, 0);
        }
    }
    const std::string sums = tape_sum_path();
    std::string lines;
    for (const auto& tape : dir.tapes) {
        if (tape.unit == 0)
            continue;
        // A tape this run never opened keeps its file, and its line, too.
        const std::string path = io::is_open(tape.unit) ? io::unit_path(tape.unit)
                                                         : scratch_stem_text() + "." + std::to_string(tape.unit);
        if (!io::is_open(tape.unit) && !io::file_exists(path))
            continue;
        std::optional<std::string> line;
        std::error_code unreadable;
        // An earlier run's tape that this run did not check keeps what that
        // run gave it, or nothing: its end cannot vouch for it. An empty
        // one (new, or emptied by a file card) holds nothing to vouch for.
        const bool empty = std::filesystem::file_size(path, unreadable) == 0 && !unreadable;
        // A tape this run wrote or checked gets a sum from its present bytes. For the others the
        // old line is carried over, and line stays empty if there was none.
        if (!tape.written && !tape.checked && !empty)
            line = kept_checksum_line(sums, path);
        else
            line = checksum_line("tapesdone", path);
        if (line)
            lines += *line;
    }
    write_checksum_file("tapesdone", sums, lines);
    // A marker that is already gone is accepted, as the aim is only that it be absent.
    if (::unlink(dir.incomplete_marker.c_str()) != 0 && errno != ENOENT)
        fatalerr(3, "tapesdone", "Unable to mark the record files complete: " + dir.incomplete_marker + ": " +
                                     std::strerror(errno), 0, 0);
    // A second call now returns at once, and a later wri marks the set again.
    dir.incomplete_marker.clear();
}

// For use before a restart reads the tapes. Once this run has set its own marker the test is
// skipped, since the file found would be its own.
void tapes_whole(std::string_view label)
{
    int present = 0;
    tstchval("scrf", present);
    if (!tape_directory().incomplete_marker.empty() || present == 0)
        return; // this run's own records, or no set at all
    const std::string marker = scratch_stem_text() + ".incomplete";
    struct stat info {};
    // lstat does not follow links, so a marker name that is a dangling symbolic link still counts
    // as present.
    if (::lstat(marker.c_str(), &info) == 0)
        fatalerr(1, label,
                 "The record files " + scratch_stem_text() +
                     ".* are incomplete: the run that wrote them did not finish, so no run can restart from them",
                 0, 0);
}

// Places the tape so that the next rea with the negated tape number reads record ipos. On a tape
// of 4 records, 5 is allowed and stands behind the last one, while 6 ends the run.
void tapepos(std::int64_t itape, std::int64_t ipos)
{
    if (!tape_in_range(itape))
        fatalerr(1, "tapepos", "tape no. out of range", itape, ntapes);
    if (ipos < 1)
        fatalerr(1, "tapepos", "record position below 1", ipos, itape);
    try {
        position_tape(itape, ipos, "tapepos");
    } catch (const io::IoError& error) {
        io_failure("tapepos", error, itape, ipos);
    }
}

// Reads the next record of any open unit in the tape format, outside the directory: no tape's
// current is moved. An n of 0 or less fetches just the name, padded to 8 characters, and still
// uses up the record.
void readtrec(int iunit, std::string& name, std::span<double> values, std::int64_t n)
{
    try {
        auto record = read_tape_record(iunit, "readtrec", iunit, 0);
        if (!record)
            fatalerr(3, "readtrec", "end of file on unit", iunit, 0);
        name.assign(as_text(record->name));
        take_values(*record, std::max<std::int64_t>(n, 0), values, "readtrec");
    } catch (const io::IoError& error) {
        io_failure("readtrec", error, iunit, n);
    }
}

} // namespace zam
