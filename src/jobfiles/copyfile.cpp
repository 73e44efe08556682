// Text-file copying helpers (see copyfile.hpp). No state of their own.
#include "jobfiles/copyfile.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <string>

namespace zam {

namespace {

constexpr int copy_unit_from = 40;

std::string_view trim_right(std::string_view text)
{
    // Only the blank character counts, so a tab or carriage return at the end stays. An empty or
    // all-blank text has no such position and gives an empty view.
    const std::size_t last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

// Units above the caller's: a copy must never close a file its caller holds.
int unused_unit(int from, int besides = -1)
{
    // A unit handed out but not yet opened still counts as free, so the second search of a copy
    // must be told about the first. With 40 to 42 in use, the source gets 43, the search from 41
    // finds 43 again, and the target moves on to 44.
    int unit = io::free_unit(from);
    if (unit == besides)
        unit = io::free_unit(unit + 1);
    return unit;
}

// `discard`: a job file being renewed is dropped and the old one kept.
void close_quietly(int unit, bool discard = false)
{
    try {
        // A second IoError thrown here would leave the caller's handler before it reaches
        // fatalerr, and the first message would be lost.
        io::close_unit(unit, discard);
    } catch (const io::IoError&) {
        // Already reporting the first failure.
    }
}

} // namespace

void copyfile(std::string_view source, std::string_view target)
{
    const std::string source_path(trim_right(source));
    const std::string target_path(trim_right(target));
    const int from_unit = unused_unit(copy_unit_from);
    const int to_unit = unused_unit(copy_unit_from + 1, from_unit);
    try {
        // The source is opened first, so a missing source is reported before the target is
        // touched.
        io::open_unit(from_unit, source_path, io::Status::Old);
        io::open_unit(to_unit, target_path, io::Status::Renew);
        std::string line;
        while (io::read_line(from_unit, line))
            io::write_line(to_unit, trim_right(line));
        io::close_unit(to_unit);
        io::close_unit(from_unit);
    } catch (const io::IoError& error) {
        close_quietly(to_unit, true);
        close_quietly(from_unit);
        fatalerr(12, "File IO routine <copyfile>", error.what(), 0, 0);
    }
}

void AppendFile(int from_unit, int to_unit, std::int64_t nrec)
{
    std::int64_t copied = 0;
    try {
        std::string line;
        // The count is tested before the read, so from_unit is left directly behind line nrec and
        // no further line is consumed.
        while ((nrec < 1 || copied < nrec) && io::read_line(from_unit, line)) {
            io::write_line(to_unit, trim_right(line));
            ++copied;
        }
    } catch (const io::IoError& error) {
        fatalerr(11, "File IO routine <AppendFile>", error.what(), nrec, 0);
    }
    if (nrec >= 1 && copied < nrec)
        fatalerr(11, "File IO routine <AppendFile>", "EOF reached before requested number of records appended", nrec,
                 0);
}

void rmblanks(std::int64_t n, std::string& text, std::int64_t& count)
{
    count = 0;
    // With n = 10 and a text of 6 characters only those 6 are treated; a negative n gives 0 and
    // leaves the text alone.
    const auto length = static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(text.size())));
    const auto begin = text.begin();
    // The characters behind the new end are unspecified after std::remove, hence the fill below.
    // For n = 6, "a b c " becomes "abc" and three blanks, count 3; the length of text does not
    // change.
    const auto kept = std::remove(begin, begin + static_cast<std::ptrdiff_t>(length), ' ');
    count = kept - begin;
    std::fill(kept, begin + static_cast<std::ptrdiff_t>(length), ' ');
}

void WrConverged(std::int64_t value)
{
    // Formatted before the file is opened, so a value such as 1234567, which comes back as
    // asterisks, leaves an earlier marker file as it was.
    const std::string field = io::edit_i(value, 6);
    if (field.find('*') != std::string::npos)
        fatalerr(13, "File IO routine <WrConverged>", "Value does not fit its field (I6)", value, 0);
    const int unit = unused_unit(copy_unit_from);
    try {
        io::open_unit(unit, "converged", io::Status::Renew);
        io::write_line(unit, field);
        io::close_unit(unit);
    } catch (const io::IoError& error) {
        close_quietly(unit, true);
        fatalerr(13, "File IO routine <WrConverged>", error.what(), value, 0);
    }
}

} // namespace zam
