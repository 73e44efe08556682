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
// An entry of the `.htr` records is three words (mu|lam, j|i, the value in
// whole units of the integral threshold) and one of the bin records two
// (the value, mu|lam); the label halves are function and orbital numbers,
// positive 16-bit. A value of 2^31 units or more is two entries of the same
// labels: the first, its first label word marked (sign bit set), holds the
// units above 2^31 (value / 2^31, truncated), the second the rest, both
// with the value's sign. Ordinary values keep the one-entry form.
inline constexpr std::int32_t wide_entry_mark(std::int32_t label)
{
    return std::int32_t(std::uint32_t(label) | 0x80000000u);
}
inline constexpr bool is_wide_entry(std::int32_t label)
{
    return label < 0 && label != -1;
}
inline constexpr std::int32_t wide_entry_label(std::int32_t label)
{
    return std::int32_t(std::uint32_t(label) & 0x7fffffffu);
}
inline constexpr std::int64_t wide_entry_value(std::int32_t high, std::int32_t low)
{
    return std::int64_t(high) * (std::int64_t(1) << 31) + low;
}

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
