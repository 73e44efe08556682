// Orbital files: WriteMOS, ReadMOS and the block reader they share.
#include "scf/mosfile.hpp"

#include "core/errors.hpp"
#include "core/units.hpp"
#include "jobfiles/orbfiles.hpp"

#include <string>
#include <vector>

namespace zam {

namespace {

constexpr std::string_view read_label = "File IO routine <ReadMOS>";

std::span<const std::byte> as_bytes_of(std::span<const double> x) { return std::as_bytes(x); }

// The orbital files a later run may start from carry an identity; the
// files of one run's later modules (natural, localised orbitals) do not.
bool continued_file(const std::string& name)
{
    return name.ends_with(".mos") || name.ends_with(".mob");
}

std::string_view holds_of(std::int32_t kind)
{
    return kind == moskind::density         ? "density"
           : kind == moskind::semiempirical ? "semi-empirical orbitals"
                                            : "orbitals";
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

    // Orbitals that cannot be kept are a failed run: a later step or run
    // would otherwise start from an older set without a word. The new file
    // replaces the old one only once it is complete on disk (through a
    // symbolic link, the file itself is replaced, not the link).
    const std::string name(filename);
    if (name.empty())
        fatalerr(1, "WriteMOS", "Unable to open MO coefficients file: no file name", 0, 0);
    try {
        io::open_unit(mos_unit, name, io::Status::Renew, io::Form::Unformatted);
    } catch (const io::IoError& error) {
        fatalerr(1, "WriteMOS", "Unable to open MO coefficients file " + name + ": " + error.what(), 0, 0);
    }
    try {
        io::RecordWriter().i4(std::int32_t(columns)).i4(kind).write(mos_unit);
        io::write_record(mos_unit, as_bytes_of(coef.first(std::size_t(rows * columns))));
        if (write_values)
            io::write_record(mos_unit, as_bytes_of(values.first(std::size_t(columns))));
        io::close_unit(mos_unit);
    } catch (const io::IoError& error) {
        try {
            io::close_unit(mos_unit, true);
        } catch (const io::IoError&) {
            // The new file goes anyway; the old one stays.
        }
        fatalerr(1, "WriteMOS", "Unable to write to MOS file " + name + ": " + error.what(), 0, 0);
    }
    if (continued_file(name))
        write_orbital_identity("WriteMOS", name, holds_of(kind));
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
