// Point-group tables from the Schoenflies name: the parsed symbol, the
// generators of the group in its standard frame, and the complete element
// list with the record of how each element arises. The vibrational analysis
// labels normal modes with these (together with irreps.hpp).
#pragma once

#include "geometry/symtypes.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zam {

// Family c, d, s, t, o or i; order 0 for t, o, i; suffix h, v, d or blank.
struct ParsedGroup {
    char family = 'c';
    int order = 0;
    char suffix = ' ';
};

// The 4-character group name ("c2v ", "d10h", "td  ", "cs  "); s with odd
// order is read as c with suffix h, cs as c1h, ci as s2.
ParsedGroup parsegrp(std::string_view name, int print);

// At most three generators (9 reals each, column by column). For family i
// the suffix h becomes v: I_h is generated with the xz mirror. Returns 1
// when a fourth generator would be needed, else 0.
int pggener(char family, int order, char& suffix, std::vector<Mat3>& generators, int print);

// Element 1 is the unit matrix. For every element e > 1 either right[e-1]
// is 0 and element e is generator -left[e-1], or element e = element
// left[e-1] times element right[e-1]. inverse[e-1] is the inverse of e.
struct GroupElements {
    std::vector<Mat3> elements;
    std::vector<std::int64_t> left;
    std::vector<std::int64_t> right;
    std::vector<std::int64_t> inverse;
    int flag = 0; // 1 when the group outgrew the capacity or an inverse was missing
};

// Closes the generators into the group, coset by coset; at most `capacity`
// elements. Matrices are the same element when their difference has a norm
// below tol.
GroupElements grpclose(std::span<const Mat3> generators, std::int64_t capacity, double tol, int print);

} // namespace zam
