// Plain record files of reals (see recfiles.hpp). A failure of the file
// layer ends the run through fatalerr with the file layer's own message.
#include "core/recfiles.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace zam {

namespace {

// wrjobarr writes its job file on this unit.
constexpr int job_unit = 1;

// The framing of a record allows 2^31 - 1 bytes.
constexpr std::int64_t max_values = std::numeric_limits<std::int32_t>::max() / 8;

// The values a count asks for (none for a negative count), after checking
// that the caller's array holds them.
std::size_t value_count(std::string_view label, std::int64_t n, std::size_t room)
{
    if (n > max_values)
        fatalerr(1, label, "too many values for one record, n & max", n, max_values);
    if (n > static_cast<std::int64_t>(room))
        fatalerr(1, label, "array too short,values wanted & held", n, static_cast<std::int64_t>(room));
    return static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
}

void write_values(int unit, std::span<const double> values)
{
    io::RecordWriter record;
    record.reals(values);
    record.write(unit);
}

} // namespace

void wrjobarr(std::int64_t n, std::string_view ext, std::span<const double> x)
{
    const std::size_t count = value_count("wrjobarr", n, x.size());
    std::string suffix(ext.substr(0, std::min<std::size_t>(ext.size(), 4)));
    suffix.erase(suffix.find_last_not_of(' ') + 1);
    const std::string path = jobfile("." + suffix);
    try {
        io::open_unit(job_unit, path, io::Status::Renew, io::Form::Unformatted);
        write_values(job_unit, x.first(count));
        io::close_unit(job_unit);
    } catch (const io::IoError& error) {
        fatalerr(1, "wrjobarr", error.what(), job_unit, n);
    }
}

void writerec(int unit, std::int64_t n, std::span<const double> x)
{
    const std::size_t count = value_count("writerec", n, x.size());
    try {
        write_values(unit, x.first(count));
    } catch (const io::IoError& error) {
        fatalerr(1, "writerec", error.what(), unit, n);
    }
}

void readrec(int unit, std::int64_t n, std::span<double> x)
{
    const std::size_t count = value_count("readrec", n, x.size());
    try {
        std::vector<std::byte> head(count * sizeof(double));
        if (!io::read_record_head(unit, head))
            fatalerr(1, "readrec", "end of file on unit", unit, n);
        if (count == 0)
            return;
        io::RecordReader reader(std::move(head));
        reader.reals(x.first(count));
    } catch (const io::IoError& error) {
        fatalerr(1, "readrec", error.what(), unit, n);
    }
}

} // namespace zam
