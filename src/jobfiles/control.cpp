// Key lines of `$`-keyed job files: reading, finding and rewriting them (see
// control.hpp). Owns no state; every call starts again from the top of the
// file, which holds some tens of lines.
#include "jobfiles/control.hpp"
#include "jobfiles/thisrun.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/basisfile.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/copyfile.hpp"
#include "jobfiles/gradfile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace zam {

namespace {

constexpr std::int64_t line_columns = 80;
constexpr std::int64_t text_columns = 20;
// The text writer puts two blanks in front of its 20 characters; the reader
// takes both in, so that a text of 19 or 20 characters comes back whole.
constexpr std::int64_t text_read_columns = text_columns + 2;
// The starting number handed to io::free_unit, both for the new file of a rewrite and for the job
// files that check_electron_counts opens by itself.
constexpr int temp_unit_from = 41;

constexpr std::string_view end_marker = "$end";
constexpr std::string_view energy_key = "$energy";

std::string label_of(std::string_view routine)
{
    return "File IO routine <" + std::string(routine) + ">";
}

[[noreturn]] void no_end_marker()
{
    fatalerr(3, label_of("fdcntrl"), "Unable to find $end marker in <control> file", 0, 0);
}

// Returns a view into the caller's line, not a copy, so the line must outlive the result. A line
// shorter than 80 columns comes back at its own length, without padding.
std::string_view first_columns(std::string_view line)
{
    return line.substr(0, std::min<std::size_t>(line.size(), line_columns));
}

// Columns first..last (1-based, inclusive) of the line as a blank-padded field.
std::string columns(std::string_view line, std::int64_t first, std::int64_t last)
{
    // A range whose last column lies before its first gives an empty field instead of a huge
    // unsigned size. This happens when keylen + 1 passes column 80.
    std::string field(static_cast<std::size_t>(std::max<std::int64_t>(0, last - first + 1)), ' ');
    // The test below is needed because substr throws when it starts beyond the end of the string.
    // A line that stops before the field, such as a bare key, thus yields blanks only.
    const auto begin = static_cast<std::size_t>(first - 1);
    if (begin < line.size())
        line.substr(begin, field.size()).copy(field.data(), field.size());
    return field;
}

// Plain ASCII ranges, so the answer does not depend on the locale. A blank, '$', ':' or '-' behind
// a key therefore ends its name.
bool is_key_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The first keylen characters of the key as the caller passes it, for
// messages and for the text written.
std::string key_field(std::string_view key, std::int64_t keylen)
{
    // Padded to exactly keylen characters, because rdcntrl looks for the value from column keylen
    // + 1 on. "$scf" with keylen 6 becomes "$scf" and two blanks, and a value put behind it starts
    // where the reader expects it.
    std::string field(static_cast<std::size_t>(std::max<std::int64_t>(0, keylen)), ' ');
    key.substr(0, field.size()).copy(field.data(), field.size());
    return field;
}

[[noreturn]] void io_failure(std::string_view routine, std::string_view what)
{
    fatalerr(4, label_of(routine), "Unable to rewrite key file: " + std::string(what), 0, 0);
}

// Refuses a line that could not be read back as one line of its key. An embedded break would split
// it in two, and a second half starting with "$end" would even hide the lines below it. An empty
// key skips the last test, which edit_key_lines uses because its lines come without separate keys.
void check_line(std::string_view line, std::string_view key, std::string_view routine)
{
    if (line.find_first_of("\n\r") != std::string_view::npos)
        fatalerr(5, label_of(routine), "A key line may not hold a line break: " + std::string(key), 0, 0);
    if (static_cast<std::int64_t>(line.size()) > line_columns)
        fatalerr(5, label_of(routine), "Key line longer than 80 columns: " + std::string(key),
                 static_cast<std::int64_t>(line.size()), line_columns);
    if (!key.empty() && !line_carries_key(line, key))
        fatalerr(5, label_of(routine), "Value does not fit its field behind Keyword " + std::string(key), 0, 0);
}

// Every line of the file, each whole; the unit is left at the end.
std::vector<std::string> read_all_lines(int unit)
{
    std::vector<std::string> lines;
    // The caller's unit may stand anywhere, for example behind a key that was just read. Reading
    // then goes on past the end marker, so that lines behind it reach the rewritten file too.
    io::rewind_unit(unit);
    std::string line;
    while (io::read_line(unit, line))
        lines.push_back(line);
    return lines;
}

void skip_to_end(int unit)
{
    std::string line;
    while (io::read_line(unit, line)) {
    }
}

// Writes the lines into a new file beside the unit's file and renames it
// over the old one; then the unit refers to the new file, at its end.
void rewrite_file(int unit, const std::vector<std::string>& lines, std::string_view routine)
{
    std::string path;
    try {
        // The path is asked for first, because the new file is opened under the same name. A unit
        // without a path stops here, before any file is created.
        path = io::unit_path(unit);
    } catch (const io::IoError& error) {
        io_failure(routine, error.what());
    }
    if (path.empty())
        io_failure(routine, "unit " + std::to_string(unit) + " is not open on a file");

    // A new file beside the old one, complete on disk before it takes the
    // name: a failed or killed run leaves the old file whole.
    const int temp_unit = io::free_unit(temp_unit_from);
    try {
        io::open_unit(temp_unit, path, io::Status::Renew);
        for (const std::string& line : lines)
            io::write_line(temp_unit, line);
        // Closing belongs inside the try block: an error that shows up only at the close must be
        // reported like a failed write, and the caller's unit must not be reopened after it.
        io::close_unit(temp_unit);
    } catch (const io::IoError& error) {
        try {
            // A second failure while clearing up is swallowed, so that the report below names the
            // first error, the one that stopped the rewrite.
            io::close_unit(temp_unit, true);
        } catch (const io::IoError&) {
            // The new file goes anyway.
        }
        io_failure(routine, error.what());
    }

    try {
        // Reopening comes after the new file is closed, since only then does the path lead to the
        // new lines. Reading to the end gives the unit the same position it has after
        // read_all_lines when nothing had to be rewritten.
        io::open_unit(unit, path, io::Status::Old);
        skip_to_end(unit);
    } catch (const io::IoError& error) {
        io_failure(routine, error.what());
    }
}

// Index of the first line that carries the key above the end marker, and
// of the end marker; -1 where absent.
struct KeyPlace {
    // At most one of the two is set, because the search stops at whichever comes first. Both stay
    // -1 when the file ends with neither. The indices hold only until a line is inserted or
    // erased, so each edit locates its key anew.
    std::int64_t key = -1;
    std::int64_t end = -1;
};

// An empty key matches no line, so locate(lines, {}) runs straight to the end marker;
// edit_key_lines finds its insertion point this way.
KeyPlace locate(const std::vector<std::string>& lines, std::string_view key)
{
    KeyPlace place;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (line_carries_key(lines[i], key)) {
            place.key = static_cast<std::int64_t>(i);
            return place;
        }
        if (is_end_marker(lines[i])) {
            place.end = static_cast<std::int64_t>(i);
            return place;
        }
    }
    return place;
}

// I6 when the value fits; else as many digits as it needs, which the
// free-format reader takes as well.
std::string integer_field(std::int64_t value)
{
    // Six columns hold up to 999999 or -99999. For 1234567 the edit gives asterisks, and the
    // second call with width 0 writes the seven digits instead.
    std::string field = io::edit_i(value, 6);
    if (field.find('*') != std::string::npos)
        field = io::edit_i(value, 0);
    return field;
}

std::string real_field(double value, std::string_view key, std::string_view routine)
{
    if (!std::isfinite(value))
        fatalerr(5, label_of(routine), "Value is not a finite number for Keyword " + std::string(key), 0, 0);
    // Ten decimals and the point leave nine columns for the sign and the whole digits: 123456789
    // still fits, 1234567890 goes to the second form. Digits that then run past column 80 are
    // caught later by check_line.
    std::string field = io::edit_f(value, 20, 10);
    if (field.find('*') != std::string::npos)
        field = io::edit_f(value, 0, 10);
    return field;
}

// Reads the first free-format value of a field; the run ends when there is
// none of the type.
template <class T>
T read_value(std::string_view field, std::string_view key, std::int64_t keylen)
{
    // Only the first token counts; further values on the line are ignored. An empty field and a
    // first token of the wrong form both fall through to the same fatal report.
    const std::vector<std::string> tokens = io::split_list(field);
    if (!tokens.empty()) {
        if constexpr (std::is_same_v<T, double>) {
            if (const auto value = io::parse_real(tokens.front()))
                return *value;
        } else {
            if (const auto value = io::parse_int(tokens.front()))
                return *value;
        }
    }
    fatalerr(6, label_of("rdcntrl"),
             "Unable to read the value of Keyword " + key_field(key, keylen) + " in <control> file", 0, 0);
}

} // namespace

std::string_view key_token(std::string_view key, std::int64_t keylen)
{
    // Clamping lets keylen be negative or larger than the key: the first gives an empty token, the
    // second the whole key. The result is a view into key, and an all-blank key gives an empty
    // one, which line_carries_key matches with nothing.
    std::string_view token = key.substr(0, static_cast<std::size_t>(std::clamp<std::int64_t>(
                                               keylen, 0, static_cast<std::int64_t>(key.size()))));
    const std::size_t last = token.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view{} : token.substr(0, last + 1);
}

bool line_carries_key(std::string_view line, std::string_view key)
{
    const std::string_view head = first_columns(line);
    if (key.empty() || !head.starts_with(key))
        return false;
    // The size test comes first because there is no character behind the key to look at when the
    // line, or its 80 columns, ends with it. "$scf" alone passes, "$scf 1" passes, "$scfdump" does
    // not.
    return head.size() == key.size() || !is_key_name_char(head[key.size()]);
}

bool is_end_marker(std::string_view line)
{
    // A plain prefix test without the look at the next character that keys get, so "$end" followed
    // by letters ends the search as well.
    return line.starts_with(end_marker);
}

std::optional<std::string> find_key_line(int unit, std::string_view key)
{
    io::rewind_unit(unit);
    std::string line;
    while (io::read_line(unit, line)) {
        if (line_carries_key(line, key)) {
            std::string padded(first_columns(line));
            // Padding lets fixed-column formats be applied to short lines: the columns the line
            // does not reach read as blanks.
            padded.resize(line_columns, ' ');
            return padded;
        }
        if (is_end_marker(line))
            return std::nullopt;
    }
    no_end_marker();
}

void rdcntrl(int unit, std::int64_t keylen, std::string_view key, int type, std::int64_t& ival, double& rval,
             std::string& cval)
{
    // The trimmed token is used for matching, while keylen itself still decides where the value
    // starts. Passing a keylen that differs from the writer's moves the field that is read.
    const std::string_view token = key_token(key, keylen);
    std::string line;
    bool found = false;
    try {
        io::rewind_unit(unit);
        while (io::read_line(unit, line)) {
            // The key is tested before the end marker, and the matching line stays in `line` for
            // the value to be taken from it after the loop.
            if (line_carries_key(line, token)) {
                found = true;
                break;
            }
            if (is_end_marker(line))
                break;
        }
    } catch (const io::IoError& error) {
        fatalerr(2, label_of("rdcntrl"), error.what(), 0, 0);
    }
    // The end marker and the end of the file lead to the same report here; only fdcntrl and
    // find_key_line tell a missing marker apart from a missing key.
    if (!found)
        fatalerr_missing(2, label_of("rdcntrl"),
                         "Unable to find Keyword " + key_field(key, keylen) + " in <control> file", 0, 0);

    const std::string_view head = first_columns(line);
    switch (type) {
    // Leaves ival, rval and cval as the caller set them. The numeric types likewise change only
    // their own output, so one dummy variable can serve several calls.
    case cntrl::key_only:
        return;
    case cntrl::integer:
        ival = read_value<long long>(columns(head, keylen + 1, line_columns), key, keylen);
        return;
    case cntrl::real:
        rval = read_value<double>(columns(head, keylen + 1, line_columns), key, keylen);
        return;
    default: {
        // With keylen 9 the field is columns 10 to 31: the two blanks of the writer and its 20
        // characters. A long key ends the field at column 80.
        std::string field = columns(head, keylen + 1, std::min(keylen + text_read_columns, line_columns));
        std::int64_t count = 0;
        rmblanks(static_cast<std::int64_t>(field.size()), field, count);
        // The 22 columns may hold up to 22 non-blank characters when another program wrote the
        // line. The count is cut to 20 to agree with the text handed back.
        count = std::min(count, text_columns);
        cval = field.substr(0, static_cast<std::size_t>(text_columns));
        cval.resize(static_cast<std::size_t>(text_columns), ' ');
        ival = count;
        return;
    }
    }
}

void fdcntrl(int unit, std::int64_t keylen, std::string_view key, int& flag)
{
    std::optional<std::string> line;
    try {
        // The unit's position after the search is part of the result: callers read on from behind
        // the key line or behind the end marker.
        line = find_key_line(unit, key_token(key, keylen));
    } catch (const io::IoError& error) {
        fatalerr(3, label_of("fdcntrl"), error.what(), 0, 0);
    }
    flag = line ? 0 : 1;
}

KeyLine control_key_line(std::int64_t keylen, std::string_view key, int type, std::int64_t ival, double rval,
                         std::string_view cval)
{
    // Both forms are needed: the token is the name to search for, while the head keeps its blanks
    // up to keylen to hold the value in its column. Key "$natoms", keylen 7 and value 12 give
    // "$natoms", one blank and "    12", 14 columns in all.
    const std::string_view token = key_token(key, keylen);
    const std::string head = key_field(key, keylen);
    std::optional<std::string> line;
    switch (type) {
    // Leaving the line unset is what tells put_key_lines to delete the key's line.
    case cntrl::remove:
        break;
    case cntrl::key_only:
        line = std::string(token);
        break;
    case cntrl::integer:
        line = head + " " + integer_field(ival);
        break;
    case cntrl::real:
        line = head + " " + real_field(rval, token, "wrcntrl");
        break;
    default: {
        // Text beyond 20 characters is cut off. The blanks that fill up a shorter one are trimmed
        // again below, so a blank text leaves the key alone on its line.
        std::string text(static_cast<std::size_t>(text_columns), ' ');
        cval.substr(0, text.size()).copy(text.data(), text.size());
        line = head + "  " + text;
        line->resize(static_cast<std::size_t>(nblen(*line, static_cast<std::int64_t>(line->size()))));
        break;
    }
    }
    // Checked where it is put, with the other edits of its rewrite.
    return {std::string(token), std::move(line)};
}

void wrcntrl(int unit, std::int64_t keylen, std::string_view key, int type, std::int64_t ival, double rval,
             std::string_view cval)
{
    const KeyLine edit = control_key_line(keylen, key, type, ival, rval, cval);
    // The span points at the local edit, which lives until the call returns.
    put_key_lines(unit, std::span(&edit, 1), "wrcntrl");
}

void put_key_line(int unit, std::string_view key, const std::optional<std::string>& line, std::string_view routine)
{
    const KeyLine edit{std::string(key), line};
    put_key_lines(unit, std::span(&edit, 1), routine);
}

void put_key_lines(int unit, std::span<const KeyLine> edits, std::string_view routine)
{
    // All edits are checked before the file is read, so a bad last edit stops the run while the
    // file is still untouched. The energy flag is taken from the lines themselves, not from the
    // edit's key, and a deletion does not set it.
    bool energy = false;
    for (const KeyLine& edit : edits) {
        if (edit.key.empty())
            fatalerr(5, label_of(routine), "Empty key", 0, 0);
        if (edit.line) {
            check_line(*edit.line, edit.key, routine);
            energy = energy || line_carries_key(*edit.line, energy_key);
        }
    }
    std::vector<std::string> lines;
    try {
        lines = read_all_lines(unit);
    } catch (const io::IoError& error) {
        io_failure(routine, error.what());
    }
    // Replacing a file costs the file system far more than comparing some
    // tens of lines: a file the edits leave as it was stays as it is.
    bool changed = false;
    // Edits work on the same list in their order, so a later one sees what the earlier ones did: a
    // second edit of one key replaces the line that the first put there.
    for (const KeyLine& edit : edits) {
        const KeyPlace place = locate(lines, edit.key);
        if (place.key >= 0) {
            std::string& old = lines[static_cast<std::size_t>(place.key)];
            if (!edit.line) {
                lines.erase(lines.begin() + place.key);
                changed = true;
            } else if (old != *edit.line) {
                old = *edit.line;
                changed = true;
            }
        } else if (place.end >= 0) {
            if (edit.line) {
                // The new line takes the marker's index and pushes the marker down by one. With
                // the marker at index 5, two new keys land at 5 and 6, in the order of the edits.
                lines.insert(lines.begin() + place.end, *edit.line);
                changed = true;
            }
        } else {
            // Reached for a deletion too: without the marker it cannot be told where the key lines
            // stop. The changes so far exist only in memory, so the file keeps its old content.
            no_end_marker();
        }
    }
    // Unchanged, the unit is already at the end of the file.
    if (changed)
        rewrite_file(unit, lines, routine);
    // The run's first result: a gradient an earlier run left is no longer
    // the job's. The same energy again is still this run's.
    if (energy && !this_run().energy_written)
        forget_earlier_gradient();
    // Set after the test above, which must still see whether this is the run's first energy. It
    // stays set until reset_energy_written.
    this_run().energy_written = this_run().energy_written || energy;
    // The names belonged to an earlier energy. A caller that wants to name the method of this one
    // must therefore call name_energy_method after the line is put, not before.
    if (energy) {
        this_run().energy_method.clear();
        this_run().uncarried_method.clear();
    }
}

bool energy_written_this_run()
{
    return this_run().energy_written;
}

void reset_energy_written()
{
    this_run().energy_written = false;
    this_run().energy_method.clear();
    // Clearing the method is enough to drop the uncarried energy, because uncarried_energy goes by
    // the name; the number left behind is not handed out.
    this_run().uncarried_method.clear();
}

void name_energy_method(std::string_view method)
{
    this_run().energy_method = method;
}

std::string_view named_energy_method()
{
    // A view into the run's state: it must be copied if it is to outlast the next energy line or
    // the next name.
    return this_run().energy_method;
}

void name_uncarried_energy(std::string_view method, double value)
{
    this_run().uncarried_method = method;
    this_run().uncarried_energy = value;
}

std::optional<UncarriedEnergy> uncarried_energy()
{
    // An empty name stands for "none", so an energy recorded with an empty method would not be
    // reported.
    if (this_run().uncarried_method.empty())
        return std::nullopt;
    return UncarriedEnergy{this_run().uncarried_method, this_run().uncarried_energy};
}

void edit_key_lines(int unit, std::span<const std::string_view> remove_keys, std::span<const std::string> lines,
                    std::string_view routine)
{
    for (const std::string& line : lines)
        check_line(line, {}, routine);
    std::vector<std::string> file;
    try {
        file = read_all_lines(unit);
    } catch (const io::IoError& error) {
        io_failure(routine, error.what());
    }
    bool changed = false;
    // Removal runs before insertion, so a key may stand in both lists: its old line goes and the
    // new one, put at the end, stays. The other way round the removal could take the line just
    // inserted.
    for (std::string_view key : remove_keys) {
        const KeyPlace place = locate(file, key);
        if (place.key >= 0) {
            file.erase(file.begin() + place.key);
            changed = true;
        } else if (place.end < 0) {
            no_end_marker();
        }
    }
    if (!lines.empty()) {
        // Located again, because each erased line has moved the marker up by one.
        const KeyPlace place = locate(file, {});
        if (place.end < 0)
            no_end_marker();
        file.insert(file.begin() + place.end, lines.begin(), lines.end());
        changed = true;
    }
    if (changed)
        rewrite_file(unit, file, routine);
    for (const std::string& line : lines)
        if (line_carries_key(line, energy_key)) {
            // The same bookkeeping as in put_key_lines, done after the rewrite so that the earlier
            // gradient is dropped only once the new energy is in the file.
            if (!this_run().energy_written)
                forget_earlier_gradient();
            this_run().energy_written = true;
            this_run().energy_method.clear();
            this_run().uncarried_method.clear();
        }
}

void check_job_count(std::string_view key, std::int64_t count, std::string_view source, std::string_view holder,
                     std::string_view label)
{
    struct stat info {};
    // When the size cannot be had, the limit becomes the largest possible one, so only a negative
    // count is still fatal here.
    if (::stat(std::string(holder).c_str(), &info) != 0)
        info.st_size = std::numeric_limits<off_t>::max();
    check_job_count(key, count, source, holder, std::int64_t(info.st_size), label);
}

void check_job_count(std::string_view key, std::int64_t count, std::string_view source, std::string_view holder,
                     std::int64_t held, std::string_view label)
{
    // Both ends are allowed: 0 items, and exactly as many as the holder holds. In a file of 500
    // bytes a count of 500 passes and 501 does not.
    if (count >= 0 && count <= held)
        return;
    fatalerr(1, label,
             "Damaged job file " + std::string(source) + ": " + std::string(key) + " " + std::to_string(count) +
                 " is more than " + std::string(holder) + " can hold",
             0, 0);
}

void check_electron_counts(std::int64_t nalpha, std::int64_t nbeta, std::int64_t multiplicity, std::int64_t nbasis,
                           std::string_view label)
{
    const std::string control = jobfile(".control");
    const auto damaged = [&](const std::string& what) {
        fatalerr(1, label, "Damaged job file " + control + ": " + what, 0, 0);
    };
    const std::string coord = jobfile(".coord");
    // The electrons of <job>.coord: nuclear charges of the centres that are
    // not dummies, less $charge.
    const auto molecule_electrons = [&] {
        // Runs only when its result is needed, after the cheap range tests, as it opens two files.
        // One unit serves both in turn, so the first must be closed before the second is opened.
        const int unit = io::free_unit(temp_unit_from);
        if (!io::try_open_unit(unit, control, io::Status::Old))
            fatalerr(1, label, "Unable to open " + control, 0, 0);
        std::int64_t natoms = 0;
        double charge = 0.0;
        double ignored = 0.0;
        std::int64_t count = 0;
        std::string text;
        // Each call rewinds the unit, so the order of the keys in the file does not matter. The
        // outputs not asked for go to variables that are not used again.
        rdcntrl(unit, 7, "$natoms", cntrl::integer, natoms, ignored, text);
        rdcntrl(unit, 7, "$charge", cntrl::real, count, charge, text);
        // Dummy centres stand behind the atoms and carry no electrons.
        if (const std::optional<std::string> line = find_key_line(unit, "$ndummy")) {
            // Skips nine columns and reads the two counts from columns 10 to 13 and 16 to 19. With
            // 10 centres and counts of 1 and 2, 7 atoms remain.
            const auto dummies = io::read_formatted(*line, "(9X,I4,2X,I4)");
            if (!dummies)
                fatalerr(1, label, "Unreadable $ndummy line in " + control, 0, 0);
            natoms -= (*dummies)[0].as_int() + (*dummies)[1].as_int();
        }
        io::close_unit(unit);
        // Must precede the tables below, which are sized by this count.
        check_job_count("$natoms", natoms, control, coord, label);
        if (natoms < 1)
            damaged("no atoms for $nalpha and $nbeta");
        std::vector<std::string> names(std::size_t(natoms), std::string(8, ' '));
        std::vector<double> xyz(std::size_t(3 * natoms));
        std::vector<double> charges(static_cast<std::size_t>(natoms));
        std::vector<double> masses(static_cast<std::size_t>(natoms));
        std::array<std::int64_t, 2> boundaries{};
        if (!io::try_open_unit(unit, coord, io::Status::Old))
            fatalerr(1, label, "Unable to open <coord> file " + coord, 0, 0);
        // Passing 1 as the molecule count reads the first natoms atoms as one list across any
        // separators, and so stops before the dummy centres.
        RdCoordF(unit, natoms, names, xyz, 1, boundaries, charges, masses);
        io::close_unit(unit);
        // A water cation has 8 + 1 + 1 - 1 = 9 electrons, which $nalpha 5 and $nbeta 4 hold.
        double electrons = -charge;
        for (const double z : charges)
            electrons += z;
        return electrons;
    };
    // The multiplicity is needed beside $nbeta 0: a hydrogen atom has $nalpha 1, $nbeta 0 and
    // multiplicity 2 and holds one electron, while $nalpha 1 with multiplicity 1 means a doubly
    // occupied orbital.
    const bool closed = nbeta == 0 && multiplicity == 1;
    const std::int64_t held = closed ? 2 * nalpha : nalpha + nbeta;

    const std::string basis = nbasis >= 0 ? " is outside 0 to " + std::to_string(nbasis) + " (the basis functions)"
                                          : " is below 0";
    for (const auto& [key, count] : {std::pair<std::string_view, std::int64_t>{"$nalpha", nalpha}, {"$nbeta", nbeta}}) {
        if (count < 0)
            damaged(std::string(key) + " " + std::to_string(count) + basis);
        if (nbasis >= 0 && count > nbasis) {
            // Counts that hold the molecule's electrons are the molecule's,
            // not a damaged file's: the basis is too small for them.
            const double electrons = molecule_electrons();
            // The counts must be consistent in themselves and match the molecule before the basis
            // is blamed. With 24 electrons, $nalpha 12 in a closed shell and 10 basis functions,
            // this report is given; with 20 electrons the file is called damaged.
            if (nbeta <= nalpha && std::abs(electrons - double(held)) < 1.0e-6)
                fatalerr(1, label,
                         "The " + std::to_string(std::llround(electrons)) + " electrons of the molecule need " +
                             std::to_string(nalpha) + " occupied orbitals, more than the " + std::to_string(nbasis) +
                             " basis functions" + basis_sources_note() +
                             ": use a larger basis or fewer electrons (char=)",
                         nalpha, nbasis);
            damaged(std::string(key) + " " + std::to_string(count) + basis);
        }
    }
    if (nbeta > nalpha)
        damaged("$nbeta " + std::to_string(nbeta) + " is more than $nalpha " + std::to_string(nalpha));

    const double electrons = molecule_electrons();
    // Written as a negated "less than" so that a sum that is not a number fails too. The small
    // tolerance allows for charges that were read as decimal text and added up.
    if (!(std::abs(electrons - double(held)) < 1.0e-6))
        damaged("$nalpha " + std::to_string(nalpha) + " and $nbeta " + std::to_string(nbeta) + " do not hold the " +
                std::to_string(std::llround(electrons)) + " electrons of " + coord);
}

} // namespace zam
