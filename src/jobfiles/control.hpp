// Key lines of `$`-keyed job files (<job>.control, and the same form in
// <job>.coord, <job>.basis and <job>.sym): the key reader rdcntrl, the
// section finder fdcntrl and the key writer wrcntrl, plus the line-level
// services that the writers of several-value lines share with them.
//
// Conventions of every routine here:
// - A line is looked at in its first 80 columns. A line carries key K when it
//   begins with K and the key is not the start of a longer key name: the
//   character behind K is not a letter, digit or '_' ("$prop" does not find
//   "$prop_grid ...", "symmetry_operation" finds "symmetry_operation:  1").
//   Trailing blanks of the key do not count.
// - The end marker is the first line whose first four characters are "$end".
//   Every search (readers, finders and writers alike) stops there; lines
//   behind it are never looked at, and never lost.
// - Writers rewrite the file as a whole into a uniquely named temporary file
//   in the same directory and rename it over the old one, so that a crash or
//   a full disk leaves either the old or the new file, never a torn one.
//   The caller's unit is then reopened on the same path and left at the end
//   of the file. Lines other than the one written keep every character.
// - None of these opens or closes the caller's file for good; the caller
//   opens it (formatted, sequential) and closes it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// Value types of rdcntrl and wrcntrl.
namespace cntrl {
inline constexpr int key_only = 0; // the key alone; rdcntrl only positions
inline constexpr int integer = 1;  // key, one blank, I6
inline constexpr int real = 2;     // key, one blank, F20.10
inline constexpr int text = 3;     // key, two blanks, up to 20 characters (any type not listed here)
inline constexpr int remove = -1;  // wrcntrl deletes the key line
} // namespace cntrl

// Finds the key above the end marker and returns its value: type 1 in ival,
// 2 in rval, any other type except 0 the text (20 characters, blanks
// removed, blank-padded) in cval with its count of non-blank characters in
// ival. The unit is left behind the key line (type 0 does only that).
// An absent key is fatal: "Unable to find Keyword <key> in <control> file";
// a line without a readable value of its type is fatal too.
void rdcntrl(int unit, std::int64_t keylen, std::string_view key, int type, std::int64_t& ival, double& rval,
             std::string& cval);

// flag 0: the key stands above the end marker, the unit behind its line;
// flag 1: absent, the unit behind the end marker. A file that ends before
// both is fatal: "Unable to find $end marker in <control> file".
void fdcntrl(int unit, std::int64_t keylen, std::string_view key, int& flag);

// Writes the key line of the type in place of the first line that carries
// the key above the end marker, or as a new line just above the end marker;
// type -1 deletes that line (an absent key leaves the file untouched).
// Integers and reals that do not fit I6 / F20.10 are written with as many
// digits as they need (the reader is free-format); a value that cannot be
// written so that it reads back (not finite, or a line beyond 80 columns)
// is fatal.
void wrcntrl(int unit, std::int64_t keylen, std::string_view key, int type, std::int64_t ival, double rval,
             std::string_view cval);

// One edit of a key file: the line to put for the key, or std::nullopt to
// delete the key's line.
struct KeyLine {
    std::string key;
    std::optional<std::string> line;
};

// The edit wrcntrl makes for these arguments; put_key_lines checks it
// before anything is written.
KeyLine control_key_line(std::int64_t keylen, std::string_view key, int type, std::int64_t ival, double rval,
                         std::string_view cval);

// The edits of put_key_line, one after the other, in one rewrite of the
// file: a killed run leaves all of them or none. When they leave every line
// as it was, the file is not rewritten at all. The unit is left at the end
// of the file.
void put_key_lines(int unit, std::span<const KeyLine> edits, std::string_view routine);

// Whether this process has put an `$energy` line in a key file since the
// last reset: the terminal's end line names an energy of this run only.
bool energy_written_this_run();
void reset_energy_written();
// Names the method of the $energy line just written, for the end line, where
// `$wavefunc` names another (the QM/MM total after the QM pass); the next
// $energy line written forgets it.
void name_energy_method(std::string_view method);
std::string_view named_energy_method();
// An energy of this run that job.control does not carry (local MP2 writes
// no $energy and leaves the SCF's): the end line names it, with its method,
// until the next $energy line; and the cards after it that take the job
// files' energy, gradient or dipole say they take the SCF's.
struct UncarriedEnergy {
    std::string method;
    double value = 0.0;
};
void name_uncarried_energy(std::string_view method, double value);
std::optional<UncarriedEnergy> uncarried_energy();

// ---- line-level services of the writers of several-value lines ----------

// The key compared: the first keylen characters of key, trailing blanks cut.
std::string_view key_token(std::string_view key, std::int64_t keylen);
bool line_carries_key(std::string_view line, std::string_view key);
bool is_end_marker(std::string_view line);

// Puts `line` in place of the first line carrying `key` above the end
// marker, or inserts it just above the end marker; std::nullopt deletes the
// line (nothing happens when it is absent). `routine` names the caller in
// fatal reports of the rewrite ("File IO routine <routine>"). The unit is
// left at the end of the file.
void put_key_line(int unit, std::string_view key, const std::optional<std::string>& line, std::string_view routine);

// Deletes the first line carrying each of `remove_keys` above the end
// marker (absent ones are passed over) and inserts `lines`, in order, just
// above the end marker; one rewrite of the file. The unit is left at the end
// of the file.
void edit_key_lines(int unit, std::span<const std::string_view> remove_keys, std::span<const std::string> lines,
                    std::string_view routine);

// The line of `key` above the end marker (its first 80 columns, blank-padded
// to 80), the unit left behind it; std::nullopt when the end marker comes
// first (the unit behind it). No end marker: the fatal error of fdcntrl.
std::optional<std::string> find_key_line(int unit, std::string_view key);

// A count read from a job file sizes tables before the items it counts are
// read: a damaged file must not ask for gigabytes first. Every counted item
// takes at least one byte of the file `holder` that holds the items, so a
// count beyond that file's size (or below 0) is fatal under `label`, naming
// the key and the file `source` it was read from. A missing holder is left
// to its reader to report.
void check_job_count(std::string_view key, std::int64_t count, std::string_view source, std::string_view holder,
                     std::string_view label);
// The same against the number of items the holder is known to hold
// (a file that holds some items once for many, as the basis file does).
void check_job_count(std::string_view key, std::int64_t count, std::string_view source, std::string_view holder,
                     std::int64_t held, std::string_view label);

// The occupied-orbital counts $nalpha and $nbeta of <job>.control size the
// densities of every module that reads them: they must fit the basis
// (0 <= n <= nbasis; nbasis < 0: no basis to fit), nalpha >= nbeta, and
// hold the electrons of <job>.coord (nuclear charges of the centres that
// are not dummies, less $charge): 2 nalpha for a closed shell ($nbeta 0,
// multiplicity 1), nalpha + nbeta otherwise. Anything else is fatal under
// `label`, naming the file and the key.
void check_electron_counts(std::int64_t nalpha, std::int64_t nbeta, std::int64_t multiplicity, std::int64_t nbasis,
                           std::string_view label);

} // namespace zam
