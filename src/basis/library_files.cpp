// Basis-file checks of the basis card (see library_files.hpp).
#include "basis/library_files.hpp"

#include "core/errors.hpp"
#include "core/filesum.hpp"
#include "core/format.hpp"
#include "core/params.hpp"

#include "basis/library_manifest.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <unistd.h>

namespace zam {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view label = "basrea";

// Keeps the slash, so directory_of and name_of joined give the path back: lib/a.bas splits into
// lib/ and a.bas. A bare file name gives an empty directory, and the manifest is then looked for
// in the working directory.
std::string directory_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string name_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

namespace {

// The entries of a manifest's text; `where` names it in a refusal. A second
// line for one file would leave it open which of the two holds.
std::vector<ManifestEntry> manifest_entries(std::istream& in, const std::string& where)
{
    std::vector<ManifestEntry> entries;
    // Runs parallel to entries: lines[i] is the line that entries[i] came from, so both must grow
    // together.
    std::vector<std::int64_t> lines;
    std::string line;
    std::int64_t number = 0;
    while (std::getline(in, line)) {
        // Counted before comments and empty lines are skipped, so that the number in a message is
        // the real line of the file.
        ++number;
        // A line of blanks alone is not empty in this sense; it yields no name and is refused
        // below.
        if (line.empty() || line.front() == '#')
            continue;
        std::istringstream words(line);
        std::string name, bytes, sum, rest;
        words >> name >> bytes >> sum;
        ManifestEntry entry{name, 0, 0};
        // from_chars takes no sign and no 0x prefix, and stops at the first character that does
        // not fit. The end pointers are therefore tested as well: 123x parses as 123 but leaves
        // the x over.
        const auto [p1, e1] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), entry.bytes);
        const auto [p2, e2] = std::from_chars(sum.data(), sum.data() + sum.size(), entry.sum, 16);
        // The sum needs all its 16 hex digits, leading zeros included. A fourth word is refused,
        // so a file name with a blank in it cannot be listed.
        if (name.empty() || e1 != std::errc() || p1 != bytes.data() + bytes.size() || e2 != std::errc() ||
            p2 != sum.data() + sum.size() || sum.size() != 16 || (words >> rest))
            fatalerr(1, label, "library manifest " + where + ": unreadable line " + std::to_string(number), number, 0);
        const auto earlier = std::ranges::find(entries, name, &ManifestEntry::name);
        if (earlier != entries.end()) {
            const std::int64_t first = lines[std::size_t(earlier - entries.begin())];
            fatalerr_remedy(1, label,
                            "library manifest " + where + ": a second line for " + name + " (lines " +
                                std::to_string(first) + " and " + std::to_string(number) + ")",
                            first, number, "keep the one line that tools/ecp_library.py wrote for " + name);
        }
        entries.push_back(std::move(entry));
        lines.push_back(number);
    }
    return entries;
}

const std::vector<ManifestEntry>& builtin_entries()
{
    // Parsed at the first call and kept to the end of the run, so pointers into the list, such as
    // the one check_library_file holds, stay valid.
    static const std::vector<ManifestEntry> entries = [] {
        std::istringstream in{std::string(builtin_library_manifest)};
        return manifest_entries(in, "built into the program");
    }();
    return entries;
}

// The library of the program's own tree, <zam_root>/BASDIR/ (empty when
// no root was set up). A directory a chemist names with ZAM_BASDIR is a
// library of their own, which the manifest beside it describes.
std::string own_library()
{
    int set = 0;
    tstchval("zam_root", set);
    if (set == 0)
        return {};
    std::string root;
    getchval("zam_root", root);
    // With a root of blanks alone the search gives npos, npos + 1 wraps to 0 and the whole string
    // is erased, which leads to the empty result below.
    root.erase(root.find_last_not_of(' ') + 1);
    return root.empty() ? std::string() : root + "/BASDIR/";
}

// Compares the directories themselves, not their spelling, so a link or a relative path to the
// library still matches. An empty name or a failed lookup counts as different.
bool same_directory(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return !a.empty() && !b.empty() && fs::equivalent(a, b, ec);
}

} // namespace

// The directory is joined to the manifest name as it stands, so it must end in a slash or be
// empty.
std::optional<std::vector<ManifestEntry>> read_library_manifest(const std::string& directory)
{
    const std::string path = directory + std::string(library_manifest_name);
    std::error_code ec;
    if (!fs::exists(path, ec))
        return std::nullopt;
    if (!fs::is_regular_file(path, ec))
        fatalerr(1, label, "library manifest " + path + " is not a regular file", 0, 0);
    std::ifstream in(path);
    if (!in)
        fatalerr(1, label, "library manifest " + path + " cannot be read: " + std::strerror(errno), 0, 0);
    return manifest_entries(in, path);
}

void check_basis_file(const std::string& path)
{
    std::error_code ec;
    // status follows symbolic links, so a link to a regular file is accepted as one.
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status))
        fatalerr(1, label, "basis set file " + path + " does not exist", 0, 0);
    if (!fs::is_regular_file(status))
        fatalerr(1, label,
                 "basis set file " + path + " is not a regular file (a directory, device or pipe cannot be read as one)",
                 0, 0);
    if (::access(path.c_str(), R_OK) != 0)
        fatalerr(1, label, "basis set file " + path + " exists but cannot be read: " + std::strerror(errno), 0, 0);
}

// Looks for the file first in the manifest beside it and then, for the program's own library, in
// the built-in list; the entry found decides the size and sum required.
void check_library_file(const std::string& path)
{
    const std::string directory = directory_of(path);
    const std::string name = name_of(path);
    // entry may point into this list, which must therefore live until the last comparison.
    const std::optional<std::vector<ManifestEntry>> manifest = read_library_manifest(directory);
    const ManifestEntry* entry = nullptr;
    if (manifest) {
        const auto found = std::ranges::find(*manifest, name, &ManifestEntry::name);
        if (found != manifest->end())
            entry = &*found;
    }
    // A file of the program's own library is checked against what the
    // program knows of it when the manifest beside it is lost, emptied or
    // silent about it.
    bool builtin = false;
    // An entry in the manifest beside the file takes precedence; the built-in list is not
    // consulted then.
    if (entry == nullptr && same_directory(directory, own_library())) {
        const auto found = std::ranges::find(builtin_entries(), name, &ManifestEntry::name);
        if (found != builtin_entries().end()) {
            entry = &*found;
            builtin = true;
        }
    }
    // A file no manifest lists is the user's own (or a copy taken out of
    // the library): it is read as it is.
    if (entry == nullptr)
        return;
    // The advice depends on which list was used, since a line can be taken out of a manifest but
    // not out of the built-in list.
    const auto damaged = [&](std::string_view what, std::int64_t have) {
        fatalerr(1, label,
                 "library file " + path + " is damaged: it differs from what tools/ecp_library.py wrote (" +
                     std::string(what) +
                     (builtin ? " not as the program's own list of the library gives it); write it again with "
                                "the tool or copy it from the installed library, or give a changed file a name "
                                "of its own (basi=myset reads myset.bas as it is)"
                              : " not as library.manifest gives it); write it again with the tool, or take its line "
                                "out of the manifest if the change is meant"),
                 have, std::int64_t(entry->bytes));
    };
    std::uint64_t sum = 0;
    std::int64_t size = 0;
    if (!file_checksum(path, sum, size))
        fatalerr(1, label, "basis set file " + path + " exists but cannot be read: " + std::strerror(errno), 0, 0);
    // Size goes first, so a truncated file is reported by its length; the sum then finds changes
    // that keep the length, such as one altered digit.
    if (std::uint64_t(size) != entry->bytes)
        damaged("size", size);
    if (sum != entry->sum)
        damaged("checksum", size);
}

std::vector<std::string> library_set_names(const std::string& directory)
{
    std::vector<std::string> names;
    std::error_code ec;
    // An empty directory name stands for the working directory. A directory that cannot be opened
    // sets ec and gives an empty list instead of an exception.
    for (fs::directory_iterator it(directory.empty() ? "." : directory, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string file = it->path().filename().string();
        // The length test leaves out a file called just .bas, whose set name would be empty;
        // sto-3g.bas gives sto-3g.
        if (file.size() > 4 && file.ends_with(".bas"))
            names.push_back(file.substr(0, file.size() - 4));
    }
    // Directory iteration has no defined order, so sorting makes the list the same each time.
    std::ranges::sort(names);
    return names;
}

} // namespace zam
