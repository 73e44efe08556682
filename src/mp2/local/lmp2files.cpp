// The half-transformed integral files of local MP2 (see lmp2files.hpp).
#include "mp2/local/lmp2files.hpp"

#include "mp2/local/lmp2kij.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/scratch.hpp"
#include "core/units.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zam {

// The scratch stem.
std::string lmp2_scratch_stem()
{
    std::string stem;
    getchval("scrf", stem);
    // For a value of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole string is erased.
    stem.erase(stem.find_last_not_of(' ') + 1);
    return stem;
}

std::string lmp2_numbered(const std::string& first, std::int64_t k)
{
    if (k == 0)
        return first;
    char suffix[24];
    // The width is a minimum: k = 1 gives .01 and k = 100 gives .100.
    std::snprintf(suffix, sizeof suffix, ".%02lld", static_cast<long long>(k));
    return first + suffix;
}

HtrFiles& htr_files()
{
    static HtrFiles files;
    return files;
}

std::string htr_path(const std::string& stem, std::int64_t k)
{
    return lmp2_numbered(stem + ".htr", k);
}

void htr_open(std::int64_t k)
{
    HtrFiles& files = htr_files();
    // The stem is read only while the family is empty, so files added later keep the stem of the
    // first.
    if (files.paths.empty())
        files.stem = lmp2_scratch_stem();
    // The number of paths is the index of the next file. With one file open, k = 2 opens files 1
    // and 2 on units 18 and 19; a k already covered does nothing.
    while (std::int64_t(files.paths.size()) <= k) {
        const auto index = std::int64_t(files.paths.size());
        const std::string path = htr_path(files.stem, index);
        // The path is recorded and registered before the open, so that cleanup already knows it if
        // the open fails.
        files.paths.push_back(path);
        register_scratch(path);
        const int unit = files.unit0 + int(index);
        if (!io::try_open_unit(unit, path, io::Status::PrivateReplace, io::Form::Unformatted, io::Access::Direct,
                               htr_record_bytes))
            fatalerr(1, "newtransloc", "cannot open the half-transformed integral file " + path, unit, 0);
    }
}

void htr_remove()
{
    HtrFiles& files = htr_files();
    for (std::size_t k = 0; k < files.paths.size(); ++k) {
        const int unit = files.unit0 + int(k);
        // The unit may have been closed or given to another file since; it is closed only if it
        // still holds this path.
        if (io::is_open(unit) && io::unit_path(unit) == files.paths[k])
            io::close_unit(unit, true);
        std::remove(files.paths[k].c_str());
        forget_scratch(files.paths[k]);
    }
    // With the list empty a second call does nothing, and the next htr_open starts again at file
    // 0.
    files.paths.clear();
}

BinFiles& bin_files()
{
    static BinFiles files;
    return files;
}

std::string bin_path(const std::string& stem, std::int64_t k)
{
    return lmp2_numbered(stem + ".bins", k);
}

void bin_open(std::int64_t count, int unit0, std::int64_t record_bytes)
{
    // This must come before unit0 is overwritten: bin_remove finds the units of the earlier files
    // from the old value.
    bin_remove();
    BinFiles& files = bin_files();
    const std::string stem = lmp2_scratch_stem();
    files.unit0 = unit0;
    files.record_bytes = record_bytes;
    for (std::int64_t k = 0; k < count; ++k) {
        const std::string path = bin_path(stem, k);
        files.paths.push_back(path);
        register_scratch(path);
        const int unit = unit0 + int(k);
        if (!io::try_open_unit(unit, path, io::Status::PrivateReplace, io::Form::Unformatted, io::Access::Direct,
                               record_bytes))
            fatalerr(1, "newtransloc", "cannot open the bin file " + path, unit, 0);
    }
}

void bin_remove()
{
    BinFiles& files = bin_files();
    for (std::size_t k = 0; k < files.paths.size(); ++k) {
        const int unit = files.unit0 + int(k);
        if (io::is_open(unit) && io::unit_path(unit) == files.paths[k])
            io::close_unit(unit, true);
        // The result is ignored, so a file that is already gone does not stop the loop.
        std::remove(files.paths[k].c_str());
        forget_scratch(files.paths[k]);
    }
    files.paths.clear();
}

} // namespace zam
