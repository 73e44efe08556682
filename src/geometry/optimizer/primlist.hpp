// The list of primitive internal coordinates that the delocalised internal
// coordinates are built on: a type code and four atoms per primitive, in a
// list of fixed capacity. Every generator appends through `append`, which
// ends the run when the capacity is reached instead of writing past it.
//
// Type codes: 1 stretch (a1 a2), 2 bend (ends a1 a2, apex a3), 3 out-of-plane
// bend (a4 the centre, a1 the atom out of the plane a2-a4-a3), 4 torsion
// a1-a2-a3-a4, 5 colinear and 6 perpendicular linear bend (a1-a3-a2 near
// linear, a3 in the middle, a4 the reference atom), 7 inverse distance.
// Atom numbers and primitive numbers are 1-based; empty atom slots hold 0.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zam {

inline constexpr std::int32_t prim_stre = 1;
inline constexpr std::int32_t prim_bend = 2;
inline constexpr std::int32_t prim_outp = 3;
inline constexpr std::int32_t prim_tors = 4;
inline constexpr std::int32_t prim_linc = 5;
inline constexpr std::int32_t prim_linp = 6;
inline constexpr std::int32_t prim_invr = 7;

struct PrimList {
    explicit PrimList(std::int64_t capacity = 0) : npmax(capacity) {}

    std::int64_t npmax;             // capacity
    std::vector<std::int32_t> ktyp; // one type code per primitive
    std::vector<std::int32_t> klist; // four atoms per primitive

    std::int64_t size() const { return static_cast<std::int64_t>(ktyp.size()); }
    std::int32_t type(std::int64_t i) const { return ktyp[static_cast<std::size_t>(i - 1)]; }
    std::int32_t& type(std::int64_t i) { return ktyp[static_cast<std::size_t>(i - 1)]; }
    // Atom p (1..4) of primitive i.
    std::int32_t atom(std::int64_t i, int p) const { return klist[static_cast<std::size_t>(4 * (i - 1) + p - 1)]; }
    std::int32_t& atom(std::int64_t i, int p) { return klist[static_cast<std::size_t>(4 * (i - 1) + p - 1)]; }
    std::array<std::int32_t, 4> atoms(std::int64_t i) const
    {
        return {atom(i, 1), atom(i, 2), atom(i, 3), atom(i, 4)};
    }

    // A full list is fatal ("Primitive list is full - capacity" with npmax).
    void append(std::int32_t code, std::int32_t a1, std::int32_t a2, std::int32_t a3 = 0, std::int32_t a4 = 0);
    // Keeps the first n primitives.
    void truncate(std::int64_t n);
};

} // namespace zam
