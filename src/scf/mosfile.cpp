// Orbital files: WriteMOS, ReadMOS and the block reader they share.
#include "scf/mosfile.hpp"

#include "core/errors.hpp"
#include "core/units.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zam {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view write_title = "**WARNING from routine <WriteMOS>";
constexpr std::string_view read_label = "File IO routine <ReadMOS>";

std::span<const std::byte> as_bytes_of(std::span<const double> x) { return std::as_bytes(x); }

// Mode bits a newly created file would get under the current umask.
mode_t default_mode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

// The file the records go to before the rename: a unique name beside the
// target, with the target's mode (or the default one for a new file). Empty
// when none can be made; the caller then writes the target in place.
std::string make_temporary(const fs::path& target, bool exists)
{
    std::string temp = target.string() + ".tmpmos.XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return {};
    mode_t mode = default_mode();
    struct stat info {};
    if (exists && ::stat(target.c_str(), &info) == 0)
        mode = info.st_mode & 07777;
    const bool mode_set = ::fchmod(fd, mode) == 0;
    ::close(fd);
    if (!mode_set) {
        ::unlink(temp.c_str());
        return {};
    }
    return temp;
}

void close_quietly(int unit)
{
    try {
        io::close_unit(unit);
    } catch (const io::IoError&) {
        // The unit is gone either way; the caller has already warned.
    }
}

// Ends the run from inside ReadMOS; the unit is released first so that the
// report is all that is left to write.
[[noreturn]] void abandon_read(const std::string& message, int errnum, std::int64_t n1,
                               std::int64_t n2)
{
    close_quietly(mos_unit);
    fatalerr(errnum, read_label, message, n1, n2);
}

} // namespace

void WriteMOS(std::int64_t ncf, std::int64_t nmo, std::span<const double> coef, std::span<const double> values,
              bool write_values, std::string_view filename, std::int32_t kind)
{
    const std::int64_t rows = ncf < 0 ? 0 : ncf;
    const std::int64_t columns = nmo < 0 ? 0 : nmo;
    // The caller's arrays must hold what the header announces; a short array
    // would put foreign memory into the file.
    if (std::int64_t(coef.size()) < rows * columns)
        fatalerr(1, "WriteMOS", "coefficient array shorter than the orbitals to write", rows * columns,
                 std::int64_t(coef.size()));
    if (write_values && std::int64_t(values.size()) < columns)
        fatalerr(1, "WriteMOS", "value array shorter than the orbitals to write", columns,
                 std::int64_t(values.size()));

    // Through a symbolic link the file itself is replaced, not the link.
    std::error_code ec;
    fs::path target(filename);
    const bool exists = !filename.empty() && fs::exists(target, ec);
    if (exists) {
        const fs::path real = fs::canonical(target, ec);
        if (!ec)
            target = real;
    }
    // A file the user made read-only stays untouched, as an in-place write
    // would find it.
    if (filename.empty() || (exists && ::access(target.c_str(), W_OK) != 0)) {
        warnmsg(write_title, "  Unable to open MO coefficients file, unit =", mos_unit, 0);
        return;
    }

    // Writing a new file and renaming it keeps the old orbitals whole until
    // the new ones are complete on disk.
    const std::string temp = make_temporary(target, exists);
    const std::string path = temp.empty() ? target.string() : temp;
    if (!io::try_open_unit(mos_unit, path, temp.empty() ? io::Status::Replace : io::Status::Old,
                           io::Form::Unformatted)) {
        if (!temp.empty())
            ::unlink(temp.c_str());
        warnmsg(write_title, "  Unable to open MO coefficients file, unit =", mos_unit, 0);
        return;
    }

    auto give_up = [&](std::string_view message) {
        close_quietly(mos_unit);
        if (!temp.empty())
            ::unlink(temp.c_str());
        warnmsg(write_title, message, mos_unit, 0);
    };

    try {
        io::RecordWriter().i4(std::int32_t(columns)).i4(kind).write(mos_unit);
        io::write_record(mos_unit, as_bytes_of(coef.first(std::size_t(rows * columns))));
    } catch (const io::IoError&) {
        give_up("  Unable to write to MOS file, unit =");
        return;
    }
    if (write_values) {
        try {
            io::write_record(mos_unit, as_bytes_of(values.first(std::size_t(columns))));
        } catch (const io::IoError&) {
            give_up("  Unable to write orbital energies to MOS file, unit =");
            return;
        }
    }
    try {
        io::close_unit(mos_unit);
    } catch (const io::IoError&) {
        give_up("  Unable to write to MOS file, unit =");
        return;
    }
    if (!temp.empty() && ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        warnmsg(write_title, "  Unable to write to MOS file, unit =", mos_unit, 0);
    }
}

bool rdmosblock(int unit, std::int64_t rows, std::int64_t columns, std::span<double> array)
{
    const std::int64_t count = (rows < 0 ? 0 : rows) * (columns < 0 ? 0 : columns);
    if (std::int64_t(array.size()) < count)
        fatalerr(1, "rdmosblock", "array shorter than the block to read", count, std::int64_t(array.size()));
    std::vector<std::byte> bytes;
    try {
        if (!io::read_record(unit, bytes))
            return false;
    } catch (const io::IoError& error) {
        fatalerr(1, "rdmosblock", std::string("record cannot be read: ") + error.what(), 0, 0);
    }
    if (std::int64_t(bytes.size()) != 8 * count)
        fatalerr(2, "rdmosblock", "record length differs from the block, bytes found and wanted",
                 std::int64_t(bytes.size()), 8 * count);
    if (count > 0)
        io::RecordReader(std::move(bytes)).reals(array.first(std::size_t(count)));
    return true;
}

void ReadMOS(std::int64_t ncf, std::span<double> coef, std::span<double> values, bool read_values,
             std::string_view filename, std::int32_t& kind, std::int32_t& status, std::int64_t& nmo)
{
    status = -1;
    nmo = 0;
    const std::string path(filename);
    if (path.empty() || !io::file_exists(path) ||
        !io::try_open_unit(mos_unit, path, io::Status::Old, io::Form::Unformatted))
        return;

    // The next record, or nothing when the file ends or the record is broken.
    auto next_record = [](std::vector<std::byte>& bytes) {
        try {
            return io::read_record(mos_unit, bytes);
        } catch (const io::IoError&) {
            return false;
        }
    };

    std::vector<std::byte> bytes;
    if (!next_record(bytes) || bytes.size() != 8)
        abandon_read("Error Reading Binary MOs file <" + path + ">", 1, 0, 0);
    io::RecordReader header(std::move(bytes));
    const std::int32_t file_nmo = header.i4();
    const std::int32_t file_kind = header.i4();
    if (file_nmo < 0)
        abandon_read("Error Reading Binary MOs file <" + path + ">", 1, 0, 0);

    if (kind >= 1 && file_kind != kind) {
        close_quietly(mos_unit);
        return;
    }

    const std::int64_t rows = ncf < 0 ? 0 : ncf;
    const std::int64_t capacity = rows > 0 ? std::int64_t(coef.size()) / rows : 0;
    if (file_nmo > rows || file_nmo > capacity || (read_values && file_nmo > std::int64_t(values.size())))
        abandon_read("Too many MOs on file for current system", 1, 0, 0);

    const std::int64_t count = rows * file_nmo;
    if (!next_record(bytes))
        abandon_read("Error Reading Binary MOs file <" + path + ">", 1, 0, 0);
    // A file written for another basis has the same header; only the length
    // of its coefficient record tells, and misaligned columns would pass for
    // orbitals.
    if (std::int64_t(bytes.size()) != 8 * count)
        abandon_read("Coefficient record of MOs file <" + path + "> does not fit current system", 2,
                     std::int64_t(bytes.size()) / 8, count);
    // An empty record has no storage to copy from.
    if (count > 0)
        io::RecordReader(std::move(bytes)).reals(coef.first(std::size_t(count)));

    if (read_values) {
        if (!next_record(bytes) || std::int64_t(bytes.size()) != 8 * std::int64_t(file_nmo))
            abandon_read("Error Reading Binary MOs file <" + path + ">", 1, 0, 0);
        if (file_nmo > 0)
            io::RecordReader(std::move(bytes)).reals(values.first(std::size_t(file_nmo)));
    }

    close_quietly(mos_unit);
    status = 0;
    kind = file_kind;
    nmo = file_nmo;
}

} // namespace zam
