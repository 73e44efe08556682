// The bond-order matrix shared by the force fields and its small helpers.
// `bondord` is n x n 4-byte codes stored column by column, element (i,j) at
// (j-1)*n + i - 1 with atom numbers counted from 1 as everywhere in this
// folder: 0 no bond, 1 single, 2 double, 3 triple, 4 amide, 5 aromatic,
// -1 bonded with the order still open (during perception only).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zam {

// Element (i,j), 1-based, of an n x n column-major matrix.
template <class T>
inline T& ffelem(std::span<T> m, std::int64_t n, std::int64_t i, std::int64_t j)
{
    return m[static_cast<std::size_t>((j - 1) * n + (i - 1))];
}

// Order value of a bond code for valence sums (0 for codes outside 1..5).
double bond_order_value(std::int32_t code);

// Bond summary of atom i: highest positive code, number of bonded
// neighbours (positive codes) and the valence sum rounded half away from 0.
void bondsum(std::int64_t nstride, std::span<const std::int32_t> bondord, std::int64_t i, std::int32_t& highest,
             std::int32_t& neighbours, std::int32_t& valence);

// Turns double bonds of over-valent carbon and nitrogen into aromatic bonds.
void arombond(std::int64_t n, std::span<const std::int32_t> iatno, std::span<std::int32_t> bondord);

// c = a x b.
void crossff(const std::array<double, 3>& a, const std::array<double, 3>& b, std::array<double, 3>& c);

} // namespace zam
