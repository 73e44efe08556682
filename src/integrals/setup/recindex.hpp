// Recursion index tables of the two-electron integral code: one list of the
// Cartesian monomials x^a y^b z^c ordered by degree, through which the
// recursions address Gaussian components by a single number, and the tables
// that move along it (monomials below a degree, one exponent raised or
// lowered, the direction of a recursion step). `datlog` rebuilds them at
// every integral task set-up; the set-up, the block driver, the kernel
// selectors, the pair data and the kernels read them.
//
// Numbering: monomials are numbered from 1 (the constant 1 is monomial 1),
// and slot 0 of every per-monomial table holds zeros, so that a "no such
// monomial" answer (0) can be used as an index without a branch. Directions
// are 1 x, 2 y, 3 z in the accessors; the triples themselves are stored
// 0-based (element [m][0] is the x entry of monomial m). Degrees start at 0.
//
// Order of the monomials, on which every consumer relies:
//   degree 0: 1
//   degree 1: x, y, z
//   degree 2: xx, yy, zz, xy, xz, yz
//   degree 3: xxx, xxy, xxz, xyy, xyz, xzz, yyy, yyz, yzz, zzz
//   degree d >= 4: x times each monomial of degree d - 1 in that degree's
//   order, then y^(d-k) z^k for k = 0..d.
// From degree 3 on this is the lexicographic order with x before y before z;
// degree 2 alone has its own order.
#pragma once

#include <array>
#include <cstdint>

namespace zam {

// Capacities of the tables: angular classes up to `lpar4`, hence degrees up
// to 32 (four times the highest angular momentum of class 10).
inline constexpr std::int32_t lpar4 = 10;
inline constexpr std::int64_t recindex_degrees = 33;    // entries of nmono: degrees 0..32
inline constexpr std::int64_t recindex_knldim = 34;     // entries of knldim: 0..33
inline constexpr std::int64_t recindex_lower = 6545;    // monomials of degree <= 32
inline constexpr std::int64_t recindex_raise = 5984;    // monomials of degree <= 31

using MonoTriple = std::array<std::int32_t, 3>;

// The tables (module-wide); every set-up overwrites them.
struct RecIndex {
    std::int32_t lclass = 0;  // L, the highest class covered (task's class + 2)
    std::int32_t ndegree = 0; // n: degrees 0..n-1 are covered
    std::int64_t nmonos = 0;  // Nm = knldim(n), monomials covered

    std::array<std::int32_t, lpar4 + 1> nlevel{}; // [c], c = 1..L: highest momentum of class c + 1
    std::array<std::int32_t, lpar4 + 1> ncart{};  // [c]: Cartesian components of class c
    std::array<std::int32_t, recindex_degrees> nmono{};  // [k]: monomials of degree <= k
    std::array<std::int32_t, recindex_knldim> knldim{};  // [k]: monomials of degree < k

    std::array<MonoTriple, recindex_lower + 1> iexpo{};           // exponents (a, b, c)
    std::array<std::array<double, 3>, recindex_lower + 1> hexpo{}; // exponents halved
    std::array<MonoTriple, recindex_lower + 1> ilower{};          // one exponent lowered; 0: none
    // Sized for every monomial, so that the top degree reads 0 as well.
    std::array<MonoTriple, recindex_lower + 1> iraise{};          // one exponent raised; 0: not covered
    std::array<std::int32_t, recindex_lower + 1> idir1{}; // first direction with a nonzero exponent
    std::array<std::int32_t, recindex_lower + 1> idir2{}; // last direction with a nonzero exponent
    std::array<std::int32_t, recindex_lower + 1> ilow1{}; // ilower(m, idir1(m))
    std::array<std::int32_t, recindex_lower + 1> ilow2{}; // ilower(m, idir2(m))

    // Accessors in the 1-based numbering of monomials and directions.
    std::int32_t lower(std::int64_t m, std::int64_t dir) const { return ilower[std::size_t(m)][std::size_t(dir - 1)]; }
    std::int32_t raise(std::int64_t m, std::int64_t dir) const { return iraise[std::size_t(m)][std::size_t(dir - 1)]; }
    std::int32_t expo(std::int64_t m, std::int64_t dir) const { return iexpo[std::size_t(m)][std::size_t(dir - 1)]; }
};

const RecIndex& recindex();

// Builds the tables for a basis whose highest angular class is lmax (s 1,
// p 2, sp 3, d 4, f 5, g 6, h 7, i 8; 0 for no shells) and returns
// L = lmax + 2. An L above lpar4 writes three warnings and ends the run
// before any table changes; a negative class is fatal as well.
std::int32_t datlog(std::int32_t lmax);

} // namespace zam
