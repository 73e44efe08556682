// Records of the half-transformed integral file of local MP2: the selection,
// integer conversion and packing of one function pair's half-transformed
// values into fixed-length records, and the closing write of a record.
//
// A record holds L 32-bit words: per value three words (mu in the low and
// lambda in the high 16 bits; j low, i high; the value in units of the
// integral threshold, truncated toward zero), then -1 after the last value.
// The G-th record written (from 0) goes to unit U0 + G / H as record
// G mod H + 1.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace zam {

// The record stream of one transformation run.
struct HtrRecords {
    std::vector<std::int32_t> buffer; // L words
    std::int64_t fill = 0;            // F, words used
    std::int64_t written = 0;         // G, records written
    int unit0 = 17;                   // U0
    std::int64_t per_unit = 1;        // H
    // Called with the file index (from 0) before a record is written there,
    // so that the files can be opened as the record count needs them.
    std::function<void(std::int64_t)> need_file;
    std::int64_t length() const { return std::int64_t(buffer.size()); }
};

// Appends the values of the function pair (mu, lam) held in the
// accumulation block acc (leading dimension ldacc, column s for orbital
// touched(s), row t for its partner t as in the partner lists of leading
// dimension ldacc + 1) whose magnitude exceeds tst; for mu = lam only j >= i.
// Full records are written on the way. nformed grows by the values looked at.
// A value of 2^31 units or more ends the run ("integral too large").
void remzero(std::span<const double> acc, HtrRecords& records, double tst, std::int64_t mu, std::int64_t lam,
             std::int64_t ldacc, std::span<const std::int32_t> touched, std::span<const std::int32_t> partners,
             std::int64_t k, double& nformed);

// Closes the buffer with the end marker and writes it as record recno of
// unit; fill becomes 0. Fatal ("wrong wordcount") without room for the marker.
void skriv(int unit, std::span<std::int32_t> buffer, std::int64_t length, std::int64_t recno, std::int64_t& fill);



// What the half transformation of every shell pair reads.
struct HalfTransform {
    double cmax = 0.0;                        // largest coefficient magnitude
    std::int64_t n = 0, m = 0;                // functions, correlated orbitals
    std::span<const double> tloca;            // M x N, (i, nu) = C(nu, i)
    std::span<const std::int32_t> istab;      // M x N
    std::span<const std::int16_t> istab1;     // ntab x M x N
    std::int64_t ntab = 0;
    std::span<const std::int32_t> partners;   // ntab x M
    double t_int = 0.0, t_tr = 0.0, t_st = 0.0; // integral, transformation and storage thresholds
};

// Scratch of one transformation run.
struct HalfScratch {
    std::int64_t mpad;                        // M rounded up to whole vectors
    std::vector<double> work;                 // N x N working block
    std::vector<double> acc;                  // (ntab - 1) x M accumulation block
    std::vector<std::int32_t> rowkept, colkept, touched;
    std::vector<std::int16_t> slot;
    // Tables of the transformation read in the innermost loops: its
    // coefficients in the order of istab (M x N) and in their own order
    // (mpad x N, padded with zeros), the position of each orbital in the
    // order of istab (M x N), for every (sigma, i) the largest |C(sigma, j)|
    // over the partners j of i (mpad x N, padded with zeros).
    std::vector<double> sorted, coef;
    std::vector<std::int32_t> rank;
    std::vector<double> reach;
    // The sum over the rows nu that passed the tests, per kept column and
    // orbital (column q, orbital i at q mpad + i - 1), so that each passing
    // (nu, sigma, i) adds one word and the partners are reached once per
    // (sigma, i), all in one matrix product.
    std::vector<double> rowsum;
    // Per kept row of the current function pair: its coefficient of
    // largest magnitude (0 when none of its terms can count) and its
    // coefficients, chunk by chunk (the chunk from orbital i0 at N i0 holds
    // that chunk's words of every kept row in order); per kept column, the
    // start of its picked rows in pick (those rows in order, from 0).
    std::vector<std::int64_t> pick_start;
    std::vector<double> live_b, live_coef;
    std::vector<std::int32_t> pick;
    // Per orbital, the kept row (from 0) and column of its first term in
    // the current function pair (the row the largest integer while
    // untouched, -1 in the padding), and the keys that order the touched
    // orbitals.
    std::vector<std::int64_t> first_row, first_col;
    std::vector<std::uint64_t> keys;
    // The coefficient rows of the kept columns (mpad x N) and their product
    // with the column sums (mpad x M, (j, i) at i mpad + j).
    std::vector<double> colcoef, product;
    // The scratch of the transformation ht, which is to stay as it is while
    // the scratch is in use.
    explicit HalfScratch(const HalfTransform& ht);
};

// Trimming of one function pair's block into the working block (leading
// dimension N): returns the kept row and column counts, the kept function
// lists filled.
using TrimBlock = std::function<std::pair<std::int64_t, std::int64_t>(
    std::int64_t mu, std::int64_t lam, std::span<double> work, std::span<std::int32_t> rowkept,
    std::span<std::int32_t> colkept)>;

// The full layout of the small-memory plan: the block of (mu, lam) is an
// N x N matrix, element (sigma, nu) at (sigma-1) + N(nu-1); the candidate
// lists select the nu (rows) and sigma (columns). Rows and columns stay when
// they hold an element above 1.0 in magnitude, columns first.
std::pair<std::int64_t, std::int64_t> trimfull(std::int64_t n, std::int64_t mu, std::int64_t lam,
                                               std::int64_t mufirst, std::int64_t lamfirst, std::int64_t lamlast,
                                               std::span<const double> batch, std::span<double> work,
                                               std::span<const std::int32_t> rowlist,
                                               std::span<const std::int32_t> collist, std::span<std::int32_t> rowkept,
                                               std::span<std::int32_t> colkept);

// (mu i|lam j) = sum C(nu, i) C(sigma, j) (mu nu|lam sigma) for the strong
// pairs (i, j) of every function pair lam <= mu of the ranges, screened
// against the transformation threshold, appended to the records.
void halftrloc(const HalfTransform& ht, std::int64_t mufirst, std::int64_t mulast, std::int64_t lamfirst,
               std::int64_t lamlast, const TrimBlock& trim, HalfScratch& scratch, HtrRecords& records,
               double& packing_time, double& nformed);

} // namespace zam
