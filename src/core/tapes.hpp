// Record files ("tapes"): nine sequential files of unformatted records on
// file units 11 to 19, with one directory of named records shared by all nine.
// They hand arrays of reals from one module to another within a run, and to a
// later run that scans the same scratch files again.
//
// A record on a tape is one unformatted record whose payload is the 8-character
// name, the value count twice (4-byte integers) and the values (8-byte reals).
//
// Positions and slot numbers are 1-based, as the callers count them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

inline constexpr std::int64_t ntapes = 9;
inline constexpr std::int64_t tape_slots = 2000;

// Module-wide state of the record files.
struct TapeDirectory {
    struct Tape {
        int unit = 0;
        std::int64_t current = 1;   // record the next transfer touches; 1 = at the beginning
        std::int64_t next = 1;      // where an appended record goes
        std::int64_t last_code = 0; // code of the latest named write, or records found by the latest scan
        bool written = false; // this run wrote a record on it
        bool checked = false; // this run compared its file with the set's checksums
    };
    struct Slot {
        std::array<char, 8> name{}; // blank in a dropped slot
        // An older entry of a name written again: kept, but no lookup finds it.
        // A flag of its own, so that no real name can be mistaken for a hidden one.
        bool hidden = false;
        std::int64_t position = 0; // 0 in a dropped slot
        std::int64_t code = 0;     // 0 in a dropped slot
        std::int64_t tape = 0;     // a dropped slot keeps its tape
    };
    std::array<Tape, ntapes> tapes{};
    std::vector<Slot> slots; // slots in use; never shrinks
    std::int64_t capacity = tape_slots;
    int iout = 0;  // output unit
    int icond = 0; // log unit
    // While this run writes records: the marker <scrf>.incomplete it made
    // before its first write; empty before that and once the records are
    // complete.
    std::string incomplete_marker;
};

TapeDirectory& tape_directory();

// Sets up the nine tapes and an empty directory; takes `iout` and `icond`
// from the named-parameter store. Touches no file.
void tapeinit();

// Writes values[0..n) as a record. itape 1..9: a named record under code icode
// (icode <= 0 counts from the tape's last code: 0 is one more than it);
// itape -1..-9: an unnamed record appended to tape |itape|.
void wri(std::span<const double> values, std::int64_t n, std::int64_t itape, std::int64_t icode,
         std::string_view name);

// Reads a record into values. n < 1 reads every value of the record.
// itape 1..9: the record of that name (from another tape, with a notice, when
// it lies there); itape -1..-9: the next record of tape |itape|, whose stored
// name must equal name.
void rea(std::span<double> values, std::int64_t n, std::int64_t itape, std::string_view name);

// ipos := position of the record of that name, 0 when there is none; itape is
// set to the tape where it lies.
void tapefind(std::int64_t& itape, std::string_view name, std::int64_t& ipos);

// Rebuilds the directory entries of tape itape from its file; nmax = 0 reads
// the whole tape. A tape number outside 1..9 does nothing.
void tapescan(std::int64_t itape, std::int64_t nmax);

// Positions tape itape (1..9) before record ipos (>= 1).
void tapepos(std::int64_t itape, std::int64_t ipos);

// A set of record files is whole only at the end of the run that wrote it:
// before its first write a run marks the set incomplete (<scrf>.incomplete),
// and tapesdone, at the normal end of the job, puts the records on disk,
// writes the checksums of the set (<scrf>.sum) and removes the mark. A run
// killed or failed in between leaves the mark. A tape that the run neither
// wrote nor checked keeps the checksum an earlier run gave it. tapescan
// compares a tape this run has not written with its checksum before it
// trusts a record of it.
void tapesdone();
// Fatal (under label) when the record files of `scrf` carry the mark of an
// earlier run that did not finish them; a later run must not restart from
// them.
void tapes_whole(std::string_view label);

// Reads the next record of the tape layout from file unit iunit: its name and
// its first max(n, 0) values. No directory bookkeeping.
void readtrec(int iunit, std::string& name, std::span<double> values, std::int64_t n);

} // namespace zam
