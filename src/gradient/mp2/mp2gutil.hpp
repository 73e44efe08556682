// Small pieces of the MP2 gradient: the tilde combination of a pair's
// amplitudes, the plan of its two bin sorts, and the helpers and
// pair-block kernels of the module. Matrices are column-major; indices
// given as arguments are 1-based.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace zam {

// T (n x n) in place: plain (iscs = 0) flag "y"/"Y": 2 T^T - T, any other
// flag: 2 T - T^T; scaled (iscs > 0, named reals p1, p2, s = p1 + p2):
// "y": s T^T - p2 T, other: s T - p2 T^T.
void ttilde(std::span<double> t, std::int64_t n, std::string_view flag, std::int32_t iscs);

// The plain form: A := 2A - A^T; flag "y"/"Y": A := 2A^T - A.
void atilde(std::span<double> a, std::int64_t n, std::string_view flag);

// A store of the work array that is about to be written all over, each
// step a few short runs in every corner of it (the occupied exchange
// integrals, the pair densities): with 4 kB pages nearly every run is also
// a miss of the address cache. Its whole 2 MB pages are handed back to the
// kernel and asked back as large pages. Their contents are lost (the work
// array is anonymous memory: they come back as zeros), so only for a store
// the caller fills next; where the kernel gives no large pages they are
// plain ones, as before.
void advise_large_pages(std::span<double> store);

// The largest DIIS subspace of the Z-vector solver: 7 up to 600 basis
// functions, 6 above.
std::int64_t maxsub(std::int64_t ncf);

// T(k) = s buf(k), k = 1..n, of the block of pair (i, j): with p = max,
// q = min and l = p(p-1)/2 + q - 1 it is record l mod r + 1 of unit
// u0 + l / r (n 4-byte integers); for i < j T is then transposed as an
// m x m matrix. A record past the end of its file is fatal.
void rdpairi(std::int64_t i, std::int64_t j, int u0, std::int64_t n, std::span<std::int32_t> buf, std::int64_t r,
             std::span<double> t, std::int64_t m, double s);

// A bin sort of npairs occupied pairs into nbins bins with free_words
// 8-byte words: o slots per record (10 bytes each), capped at npairs, and
// r records per bin. Fewer than 100 slots end the run with "<step> Sort
// bin too small" (label "MP2 Gradient"), also for a negative free size.
struct BinPlan {
    std::int64_t o = 0;
    std::int64_t r = 0;
};

// Words of the work array above its top: what a step may still reserve.
std::int64_t free_pool_words();

// Words a step leaves to the pair-list integral blocks of the task code
// `task` ("fock" or "forc") beside what it holds of integrals or densities:
// a quarter more than the block of the basis's largest quartet, at least
// half a million (fewer cut the blocks of f shells into many small pieces;
// the blocks go out in pieces that fit whatever is left).
std::int64_t integral_block_room(const InxTable& inx, std::int64_t ncs, std::string_view task);

BinPlan mp2binplan(std::int64_t free_words, std::int64_t nbins, std::int64_t npairs, std::string_view step);

// L(i) = i for i = 1..n.
void idxinit(std::int64_t n, std::span<std::int32_t> list);
// A (n x n) transposed in place.
void transq(std::span<double> a, std::int64_t n);
// A(L2(j), L1(i)) = B(j, i), B m x n, A with leading dimension la.
void scatblk(std::int64_t la, std::span<double> a, std::span<const double> b, std::int64_t n, std::int64_t m,
             std::span<const std::int32_t> l1, std::span<const std::int32_t> l2);

// Columns of E (m x n) whose largest magnitude u (first on ties) passes
// t < u D(k1, Q(i)) go to S1, t < u D(k2, Q(i)) to S2; (K1 + K2) / 2 is
// added to sum. D has leading dimension md.
struct ColumnSelection {
    std::int64_t k1 = 0, k2 = 0;
};
ColumnSelection colsel(std::span<const double> e, std::int64_t n, std::int64_t m, std::span<std::int32_t> s1,
                       std::span<std::int32_t> s2, std::span<const double> d, std::int64_t md, std::int64_t row1,
                       std::int64_t row2, std::int64_t& sum, std::span<const std::int32_t> q, double t);

// Pair-block kernels of the function pair (c, d): for r, g = 1..n
//   A(r, g) += Q(c, g) D(d, r) / 4 - Q(c, d) D(g, r) / 8 + s [D(c, g) D(d, r) - D(c, d) D(g, r) / 2]
// and, when d < c, A(g, r) += Q(d, g) D(c, r) / 4 - Q(c, d) D(g, r) / 8.
// s: pairkx 0; pairkq 1/4 when d < c, else 1/8; pairkt, pairks, pairkp 1/4
// when c differs from d, 1/8 when equal. pairkt and pairks read D and Q
// at transposed positions (the same for symmetric matrices). pairkp takes
// D and Q packed: (x, y) at F(max(x, y)) + min(x, y), (c, d) at k.
void pairkx(std::span<double> a, std::span<const double> d, std::span<const double> q, std::int64_t n,
            std::int64_t c, std::int64_t dd);
void pairkq(std::span<double> a, std::span<const double> d, std::span<const double> q, std::int64_t n,
            std::int64_t c, std::int64_t dd);
void pairkt(std::span<double> a, std::span<const double> d, std::span<const double> q, std::int64_t n,
            std::int64_t c, std::int64_t dd);
void pairks(std::span<double> a, std::span<const double> d, std::span<const double> q, std::int64_t n,
            std::int64_t c, std::int64_t dd);
void pairkp(std::span<double> a, std::span<const double> d, std::span<const double> q, std::int64_t n,
            std::int64_t c, std::int64_t dd, std::int64_t k, std::span<const std::int64_t> f);

} // namespace zam
