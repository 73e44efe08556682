// The integral store of semi-direct runs: the planner (pstore) that groups
// the super-blocks chosen by the storage decision into storage passes, the
// writer (int_stor, packdisk, packcore) that computes a pass with the block
// driver and keeps its integrals in core or on eight scratch files, the
// record readers of those files and the rule by which a Fock build knows
// which super-blocks it reads back (stored_block). Owns `storstat` and the
// run-long writer timers.
//
// Stored values are the block driver's integrals divided by the storing
// threshold. On disk each quartet (one shell quartet and one combination of
// general contractions, s1 s2 s3 s4 values, position 4 fastest) has one
// kind, chosen from its largest magnitude m:
//   8   m >= 21,474,836        8-byte reals               .integ, label 1 negative
//   4   m >= 32,767            4-byte, truncated to zero  .integ, label 2 negative
//   2   m >= 5e-7 / thr_store  2-byte                     .integ, label 3 negative
//   62  m >= 5e-8 / thr_store  2-byte                     .int62, label 4 negative
//   72  otherwise (m > 0.5)    2-byte                     .int72, no label negative
// A label is the first function of a position (offset + 1), so the store
// holds at most 32,767 functions; the storage decision runs larger bases
// full-direct. Per pass the files receive: .numbq (nblk, nquart, nsplit,
// 4-byte), .split (2 nsplit block ranges, 5 nsplit value counts in the
// kind order 72, 62, 2, 4, 8; 4-byte), .sizes (4 nblk 2-byte), .quart
// (nblk 4-byte: the files live only for the run, so the quartet count of a
// super-block is not cut to 2 bytes), .label (4 nquart 2-byte), and per
// split the value records. Files are created new and owner-only; a short
// record or a failed read or write is fatal and names the file.
#pragma once

#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zam {

// Units of the eight storage files: .numbq, .sizes, .quart, .label, .integ,
// .split, .int72, .int62.
inline constexpr int unit_numbq = 160, unit_sizes = 161, unit_quart = 162, unit_label = 163, unit_integ = 164,
                     unit_split = 165, unit_int72 = 166, unit_int62 = 167;

// Value kinds in the order of the split counts.
enum StoreKind : int { kind72 = 0, kind62 = 1, kind2 = 2, kind4 = 3, kind8 = 4 };

// Kind of a quartet whose largest scaled magnitude is m (> 0.5).
StoreKind store_kind(double m, double thr_store);

// `storstat`, reset by pstore: per kind (72, 62, 2, 4, 8) the records and
// values written, the passes that stored on disk, all stored values.
struct StorStat {
    std::array<std::int64_t, 5> records{};
    std::array<std::int64_t, 5> values{};
    std::int64_t passes = 0;
    std::int64_t total = 0;
};
StorStat& storstat();

// Run-long data of the writer: write timers (1 .numbq, 2 .split, 3 the
// label files, 4 value records), its total timer and the longest record of
// each kind (published as intbu72, intbu62, intbuf2, intbuf4, intbuf8).
struct IntStorState {
    std::array<double, 4> write_cpu{}, write_elapsed{};
    double total_cpu = 0.0, total_elapsed = 0.0;
    std::array<std::int64_t, 5> maxrec{};
};
IntStorState& intstor_state();

// Whether a mark selects its super-block in a planner phase: negative marks
// in phase 0, positive ones in phase 1; a zero mark never.
inline bool block_selected(std::int32_t mark, std::int32_t phase)
{
    return phase == 0 ? mark < 0 : mark > 0;
}

// Whether visiting position i (super-block mark `mark`) was stored by the
// last pstore, given its phase flag and last stored position.
inline bool stored_rule(std::int64_t i, std::int32_t mark, std::int32_t phase, std::int64_t last_stored)
{
    if (mark < 0)
        return i <= last_stored || phase == 1;
    return mark > 0 && phase == 1 && i <= last_stored;
}

// The same for super-block b at position i of the current task (fckblk's
// phase flag and last stored position, the task's marks).
bool stored_block(std::int64_t i, std::int64_t b);

// Opens the eight files <scrf>.numbq ... <scrf>.int62 on units 160-167,
// each created new and readable by its owner only (a file left by another
// run is not reused). They are removed by delintf, and at the exit of the
// process (also after a fatal error) when still open.
void openintf();
// Closes units 160-167 and removes their files.
void delintf();

// The path of the storage file on unit (160-167), for messages.
std::string store_file(int unit);

// Record readers: one record of exactly n values (n < 1: an empty list is
// not read). A missing or short record is fatal and names the file.
void rdint2(int unit, std::vector<std::int16_t>& buffer, std::int64_t n);
void rdint4(int unit, std::vector<std::int32_t>& buffer, std::int64_t n);
void rdint8(int unit, std::vector<double>& buffer, std::int64_t n);
void rdblkhdr(int unit, std::int32_t& nblk, std::int32_t& nquart, std::int32_t& nsplit);
void rdblkrec(int unit, std::vector<std::int32_t>& pairs, std::vector<std::int32_t>& counts, std::int64_t nsplit);

// One batch of the block driver: value(q, c, g) at q + nq (c-1) + nq nc (g-1);
// offsets 4 per quartet and combination (first function - 1).
struct StoreBatch {
    std::span<const double> values;
    std::int64_t nq = 0, nc = 0, ng = 0;
    std::span<const std::int32_t> offsets;
    std::array<std::int32_t, 4> sizes{};
};

// The buffers of one on-disk storage pass (in the work array).
struct DiskPassBuffers {
    std::int64_t isizes = 0, iquarts = 0, ilabels = 0; // their work-array positions
    I2View sizes;   // 4 per stored super-block
    I4View quarts;  // quartets of each stored super-block
    I2View labels;  // 4 per stored quartet
    std::array<std::int64_t, 5> index{};    // work-array positions of the value buffers 72, 62, 2, 4, 8
    std::array<std::int64_t, 5> capacity{}; // values each holds
    std::array<std::int64_t, 5> fill{};
    std::int64_t nlabels = 0; // quartets of the pass so far
    std::int64_t nblocks = 0; // stored super-blocks of the pass so far
};

// Packs one batch for disk: every quartet slot whose largest magnitude
// exceeds 0.5 goes, converted by its kind, to that kind's buffer, with its
// label; the super-block's sizes and quartet count (quartets since q0, the
// fckctl count when the super-block began) go to slot nblocks. A buffer
// without room is fatal.
void packdisk(const StoreBatch& batch, double thr_store, DiskPassBuffers& pass, std::int64_t q0);
// Packs one batch into the in-core store of fckctl (values unchanged); a
// store without room is fatal.
void packcore(const StoreBatch& batch, std::int64_t q0);

// Planned counts of super-block b (truncated).
void blkcount(std::int64_t b, std::span<const double> integbl, std::span<const double> iqrtsbl, std::int64_t& nint,
              std::int64_t& nquart);

// One storage pass over visiting positions first..last.
void int_stor(std::int64_t first, std::int64_t last, const InxTable& inx, std::span<const double> dmaxtab,
              double thres, const I4View& labels, std::int32_t phase);

// Task-layer steps of the planner (no workers in this build).
void para_stor(std::int64_t first, std::int64_t last, const InxTable& inx, std::span<const double> dmaxtab,
               double thres, std::int64_t pass, const I4View& labels, std::int32_t phase);
void para_storblk(std::int64_t pass);
void para_storsum(std::int32_t phase, std::int64_t last);

// The planner: stores what the storage decision selected, as far as the
// budgets `incore`/`intmem` or `indisk`/`intmem` allow, and prints the
// storage summary on the output unit.
void pstore(std::int64_t nblocks, const InxTable& inx, double thres, const I4View& labels);

} // namespace zam
