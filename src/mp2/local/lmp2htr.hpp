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
#include <span>
#include <vector>

namespace zam {

// The record stream of one transformation run.
struct HtrRecords {
    std::vector<std::int32_t> buffer; // L words
    std::int64_t fill = 0;            // F, words used
    std::int64_t written = 0;         // G, records written
    int unit0 = 17;                   // U0
    std::int64_t per_unit = 1;        // H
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

} // namespace zam
