// Small array routines that the kernel selectors share (and the pair-list
// integral path with them): products of bra and ket contraction-coefficient
// products per quartet, the copy of one primitive pair's products into
// every quartet, gathers of per-pair data for the survivors of a primitive
// quartet, two exponent-ratio bounds and a list of ones. Leaf routines: they
// reserve nothing and call nothing but the fatal-error path.
//
// Arrays are column-major with the first index fastest; indices, list
// entries and primitive numbers are 1-based. Two lists combine into one:
// p(i) = list1(list2(i)) (list2 the survivors, list1 the pair of each
// quartet). A view too short for the requested entries, or a pair outside
// its table, ends the run instead of touching foreign memory.
#pragma once

#include "core/pool.hpp"

#include <cstdint>
#include <span>

namespace zam {

// The largest of 0 and 2 b(i, kb) / max(1, a(i, ka)), i = 1..n, a and b
// with leading dimension n; 0 when n < 1.
double ratmax(std::span<const double> a, std::span<const double> b, std::int64_t n, std::int64_t ka,
              std::int64_t kb);

// 2 b(j) / max(1, a(i)).
double ratone(std::span<const double> a, std::span<const double> b, std::int64_t i, std::int64_t j);

// For q = list(m), m = 1..n: out((a-1) g3 g4 + b, q) = bra(a, q) ket(b, q),
// a = 1..g1 g2, b = 1..g3 g4; count(q) = g1 g2 g3 g4 (0 when either
// product is below 1, and then nothing else is written). out, bra and ket
// have the leading dimensions ldo, ldb, ldk.
void pairprod1(std::int64_t n, const I4View& list, std::int64_t g1, std::int64_t g2, std::int64_t g3,
               std::int64_t g4, std::int64_t ldo, const I4View& count, std::span<double> out,
               std::span<const double> bra, std::int64_t ldb, std::span<const double> ket, std::int64_t ldk);

// The same operation with the argument order of the other callers.
void pairprod2(std::int64_t n, const I4View& list, std::int64_t g1, std::int64_t g2, std::int64_t g3,
               std::int64_t g4, std::int64_t ldo, std::span<const double> bra, std::int64_t ldb,
               std::span<const double> ket, std::int64_t ldk, const I4View& count, std::span<double> out);

// For m = 1..n, q = list(m): out((a-1) g2 + b, m) = bra(q, a, kb)
// ket(q, b, kk), a = 1..g1, b = 1..g2; bra (ld, g1, *), ket (ld, g2, *),
// out (ldo, n): the result column is the entry's position m.
void pairprodb(std::int64_t n, const I4View& list, std::int64_t ld, std::int64_t kb, std::int64_t kk,
               std::int64_t g1, std::int64_t g2, std::int64_t ldo, std::span<const double> bra,
               std::span<const double> ket, std::span<double> out);

// out((i-1) nb + j, e) = src(i, j, k), i = 1..na, j = 1..nb, for every
// entry e = 1..n; src (na, nb, *), out (ldo, n).
void gathq(std::int64_t n, std::int64_t k, std::int64_t na, std::int64_t nb, std::int64_t ldo,
           std::span<const double> src, std::span<double> out);

// iv(1..n) = 1.
void ione(std::int64_t n, const I4View& iv);

// out(i) = 2 src(p(i), k), src (ld, *).
void gath2x(std::int64_t n, std::int64_t ld, std::int64_t k, const I4View& list1, const I4View& list2,
            std::span<const double> src, std::span<double> out);

// out(i, c, j) = src(p(i), c, j, k), c = 1..3, j = 1..ncol; src (ld, 3, ns,
// *), out (n, 3, ncol).
void gathxyz(std::int64_t n, std::int64_t ncol, std::int64_t ld, std::int64_t k, const I4View& list1,
             const I4View& list2, std::span<const double> src, std::int64_t ns, std::span<double> out);

// out(i, c) = src(p(i), c, k), c = 1..3; src (ld, 3, *), out (n, 3).
void gath3c2(std::int64_t n, std::int64_t ld, std::int64_t k, const I4View& list1, const I4View& list2,
             std::span<const double> src, std::span<double> out);

// The same gather from the pairs themselves: out(i, c) = src(pair[i] + 1,
// c, k), pair 0-based (the screen's QuarData::brapair or ketpair).
void gath3pair(std::int64_t n, std::int64_t ld, std::int64_t k, std::span<const std::int32_t> pair,
               std::span<const double> src, std::span<double> out);

// gath3c2 from src into out, then out2(i, j) = src2(p(i), j, k), j =
// 1..ncol; src2 (ld, ncol, *), out2 (n, ncol).
void gath3c1(std::int64_t n, std::int64_t ncol, std::int64_t ld, std::int64_t k, const I4View& list1,
             const I4View& list2, std::span<const double> src2, std::span<const double> src,
             std::span<double> out2, std::span<double> out);

} // namespace zam
