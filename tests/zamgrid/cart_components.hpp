// Cartesian exponents of component i of a shell type, written out in the
// tests from the program's definition of its functions (not read from the
// code under test): p as x y z; sp as s x y z; d as xx yy zz xy xz yz; from f
// on x exponent descending, then y descending.
#pragma once

#include <array>

namespace gridtest {

inline std::array<int, 3> component(int type, int i)
{
    static constexpr std::array<int, 14> type_l{0, 0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 4, 5, 6};
    const int l = type_l[static_cast<std::size_t>(type)];
    if (type == 3)
        return i == 0 ? std::array<int, 3>{0, 0, 0} : std::array<int, 3>{i == 1, i == 2, i == 3};
    if (l == 1)
        return {i == 0, i == 1, i == 2};
    if (l == 2) {
        static constexpr std::array<int, 3> d[6] = {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
        return d[i];
    }
    int at = 0;
    for (int x = l; x >= 0; --x)
        for (int y = l - x; y >= 0; --y)
            if (at++ == i)
                return {x, y, l - x - y};
    return {0, 0, 0};
}

} // namespace gridtest
