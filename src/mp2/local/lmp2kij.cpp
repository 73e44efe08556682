// The `.kij` and `.orb` files of local MP2 and their cursor (see lmp2kij.hpp).
#include "mp2/local/lmp2kij.hpp"

#include "core/errors.hpp"
#include "core/scratch.hpp"
#include "core/units.hpp"
#include "mp2/local/lmp2files.hpp"

#include <cstdio>
#include <cstring>

namespace zam {

namespace {

using i64 = std::int64_t;

void open_sequential(int unit, const std::string& path, std::string_view what)
{
    // Many files run into the units of the job (the deck among them): stop
    // rather than take one over.
    if (io::is_open(unit))
        fatalerr(1, "newtransloc", "the unit of the " + std::string(what) + " file " + path + " is in use", unit, 0);
    if (!io::try_open_unit(unit, path, io::Status::PrivateReplace, io::Form::Unformatted, io::Access::Sequential))
        fatalerr(1, "newtransloc", "cannot open the " + std::string(what) + " file " + path, unit, 0);
}

} // namespace

// Files are opened strictly in order, so that file f sits at index f - 1 of the path list and on
// unit kbase + f. A cursor that skips a number still gets the files in between.
void kij_open_through(i64 f)
{
    KijFiles& files = kij_files();
    if (f > 99)
        fatalerr(1, "newtransloc", "too many exchange-operator files", f, 99);
    while (i64(files.kij_paths.size()) < f) {
        const i64 k = i64(files.kij_paths.size());
        const std::string path = kij_path(lmp2_scratch_stem(), k);
        // The path is listed and registered before the open, so a run that stops in the open
        // already has the name down for removal.
        files.kij_paths.push_back(path);
        register_scratch(path);
        open_sequential(files.kbase + int(k) + 1, path, "exchange-operator");
    }
}

namespace {

void remove_family(int base, std::vector<std::string>& paths)
{
    for (std::size_t k = 0; k < paths.size(); ++k) {
        const int unit = base + int(k) + 1;
        // The unit is closed only while it still holds this very path; the number may have passed
        // to another file since. The removal by name below also covers a file that was closed
        // earlier, and its result is ignored because the file may be gone.
        if (io::is_open(unit) && io::unit_path(unit) == paths[k])
            io::close_unit(unit, true);
        std::remove(paths[k].c_str());
        forget_scratch(paths[k]);
    }
    paths.clear();
}

} // namespace

std::int32_t KijCursor::advance(double charge)
{
    const double s = used + charge;
    // A record is not split over files, and one that fills the limit exactly still fits. With
    // limit 10, charges 6, 4 and 1 go to files 1, 1 and 2, leaving used = 1. A single charge above
    // the limit moves on even from an unused file.
    if (s > limit) {
        ++file;
        used = charge;
    } else {
        used = s;
    }
    return file;
}

KijFiles& kij_files()
{
    static KijFiles files;
    return files;
}

std::string kij_path(const std::string& stem, std::int64_t k)
{
    return lmp2_numbered(stem + ".kij", k);
}

std::string orb_path(const std::string& stem, std::int64_t k)
{
    return lmp2_numbered(stem + ".orb", k);
}

void kij_begin(int kbase)
{
    // The old files go first, while the bases still tell on which units they are open.
    kij_remove();
    kij_files().kbase = kbase;
    kij_files().obase = kbase;
}

void kij_write(KijCursor& cursor, double charge, std::span<const double> values)
{
    // The cursor moves before the write, so it ends up describing the file that holds this record.
    // The charge may exceed the record's length, as strong_charge does by n.
    const i64 f = cursor.advance(charge);
    kij_open_through(f);
    io::write_record(kij_files().kbase + int(f), std::as_bytes(values));
}

void kij_read(KijCursor& cursor, double charge, std::span<double> values)
{
    // The charge must be the one used when writing; another value would switch files at a
    // different record and lose the order.
    const i64 f = cursor.advance(charge);
    const KijFiles& files = kij_files();
    // Checked before the unit number is formed: kbase + f beyond the last `.kij` file may be the
    // unit of an `.orb` file.
    if (f > i64(files.kij_paths.size()))
        fatalerr(1, "kijread", "exchange-operator file not written", f, i64(files.kij_paths.size()));
    const int unit = files.kbase + int(f);
    std::vector<std::byte> bytes;
    if (!io::read_record(unit, bytes) || bytes.size() != values.size_bytes())
        fatalerr(1, "kijread", "exchange-operator record missing or of the wrong length", i64(bytes.size() / 8),
                 i64(values.size()));
    std::memcpy(values.data(), bytes.data(), bytes.size());
}

void kij_rewind()
{
    // Only the files are moved back. The cursors belong to the callers, who must restart theirs at
    // file 1 with nothing used.
    const KijFiles& files = kij_files();
    for (std::size_t k = 0; k < files.kij_paths.size(); ++k)
        io::rewind_unit(files.kbase + int(k) + 1);
    for (std::size_t k = 0; k < files.orb_paths.size(); ++k)
        io::rewind_unit(files.obase + int(k) + 1);
}

void orb_open(std::int64_t count)
{
    KijFiles& files = kij_files();
    // The earlier family is removed under its old base before the base changes. The new base
    // follows the last `.kij` unit, so the `.kij` files must be complete by now: with kbase 40 and
    // three of them, the orbital files start at unit 44, and a fourth `.kij` file would find its
    // unit in use and stop the run.
    remove_family(files.obase, files.orb_paths);
    files.obase = files.kbase + int(files.kij_paths.size());
    for (i64 k = 0; k < count; ++k) {
        const std::string path = orb_path(lmp2_scratch_stem(), k);
        files.orb_paths.push_back(path);
        register_scratch(path);
        open_sequential(files.obase + int(k) + 1, path, "orbital");
    }
}

void kij_remove()
{
    // Both path lists are empty afterwards, so a second call does nothing.
    KijFiles& files = kij_files();
    remove_family(files.kbase, files.kij_paths);
    remove_family(files.obase, files.orb_paths);
}

} // namespace zam
