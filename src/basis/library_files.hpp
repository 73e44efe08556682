// Checks of basis-set files before the basis card reads them: a library
// file must be what tools/ecp_library.py wrote (its size and checksum in
// the library.manifest beside it), and no basis file may be a device, a
// pipe or a directory, whose reading would never end or mean nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

inline constexpr std::string_view library_manifest_name = "library.manifest";

// One line of a manifest: file name, size in bytes, and the sum of
// file_checksum (core/filesum.hpp), which the library tool computes alike.
struct ManifestEntry {
    std::string name;
    std::uint64_t bytes = 0;
    std::uint64_t sum = 0;
};

// The entries of <directory>library.manifest; nullopt when there is none.
// An unreadable or malformed manifest stops the run naming it.
std::optional<std::vector<ManifestEntry>> read_library_manifest(const std::string& directory);

// Stops the run, naming the file, when path cannot be read as a basis file:
// missing, not a regular file, or not readable (each said as it is).
void check_basis_file(const std::string& path);

// A basis file that the library.manifest beside it lists must have the
// listed size and sum; the run stops naming the file otherwise. A file no
// manifest lists is read as it is.
void check_library_file(const std::string& path);

// The set names (file stems) that <directory> offers: its *.bas files.
std::vector<std::string> library_set_names(const std::string& directory);

} // namespace zam
