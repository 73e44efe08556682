// The scratch files of local MP2 that hold integrals: `<scrf>.htr`,
// `<scrf>.htr.01`, ... on units 17 on, opened as the record count needs them
// and removed when the module is done with them, and at the exit of the
// process whatever ends it (a fatal error included), so that no run leaves
// its gigabytes behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zam {

// Record length of the files in bytes: L 4-byte words.
inline constexpr std::int64_t htr_words = 4096;
inline constexpr std::int64_t htr_record_bytes = htr_words * 4;
// Records per file, so that no file passes about 2.147e9 bytes.
inline constexpr std::int64_t htr_records_per_file = std::int64_t(2.147e9 / double(htr_record_bytes));

// The files of the process (module-wide).
struct HtrFiles {
    std::string stem;               // <scrf>, trailing blanks removed
    int unit0 = 17;
    std::vector<std::string> paths; // file k (from 0) on unit unit0 + k
};
HtrFiles& htr_files();

// The scratch stem `scrf` without its trailing blanks; the first call
// registers the exit handler that removes every scratch file of the module.
std::string lmp2_scratch_stem();
// File k (from 0) of a family: the first name, then .01, .02, ...
std::string lmp2_numbered(const std::string& first, std::int64_t k);

// Name of file k (from 0): <scrf>.htr, then <scrf>.htr.01, .02, ...
std::string htr_path(const std::string& stem, std::int64_t k);

// Opens files 0 .. k that are not open yet (direct access, owner only).
void htr_open(std::int64_t k);
// Closes and removes every file of the family.
void htr_remove();

// The bin files of the sort by orbital pair: `<scrf>.bins`, `.bins.01`, ...
// on units unit0 on, removed like the `.htr` files.
struct BinFiles {
    int unit0 = 22;
    std::int64_t record_bytes = 0;
    std::vector<std::string> paths;
};
BinFiles& bin_files();
std::string bin_path(const std::string& stem, std::int64_t k);
// Opens `count` files on units unit0 on (direct access, owner only).
void bin_open(std::int64_t count, int unit0, std::int64_t record_bytes);
void bin_remove();

} // namespace zam
