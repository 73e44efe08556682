// Bend and torsion enumeration (see term_walk.hpp).
#include "forcefield/term_walk.hpp"

#include "forcefield/bondord.hpp"

#include <algorithm>
#include <functional>

namespace zam {

// Turns a bond-order matrix into ordered lists of bends and torsions. neighbour_lists makes the
// per-atom lists that bend_walk and torsion_walk take; these collect the paths around each central
// atom or bond and sort them by key. A key holds the atom numbers in descending order and then the
// number of the matching case, so the output order follows from the atom numbers and not from the
// order of discovery. Atoms count from 1, and no state is kept between calls.
Neighbours neighbour_lists(std::int64_t n, std::span<const std::int32_t> bondord)
{
    // One list more than there are atoms, so that atom numbers index directly; entry 0 stays
    // empty.
    Neighbours nb(static_cast<std::size_t>(n + 1));
    for (std::int64_t j = 1; j <= n; ++j)
        for (std::int64_t i = 1; i <= n; ++i)
            if (i != j && ffelem(bondord, n, i, j) != 0)
                nb[static_cast<std::size_t>(j)].push_back(i);
    return nb;
}

// Takes each pair of neighbours of an apex once, so four neighbours give six bends. The apex is
// the middle entry of a returned triple, and the outer two are in descending order.
std::vector<std::array<std::int64_t, 3>> bend_walk(std::int64_t n, const Neighbours& nb)
{
    struct Bend {
        std::array<std::int64_t, 4> key; // a > b > c of the triple, then which apex test
        std::array<std::int64_t, 3> atoms;
    };
    std::vector<Bend> bends;
    for (std::int64_t apex = 1; apex <= n; ++apex) {
        const auto& list = nb[static_cast<std::size_t>(apex)];
        for (std::size_t p = 0; p < list.size(); ++p)
            for (std::size_t q = p + 1; q < list.size(); ++q) {
                std::array<std::int64_t, 3> s{apex, list[p], list[q]};
                std::sort(s.begin(), s.end(), std::greater<>());
                const std::int64_t a = s[0], b = s[1], c = s[2];
                // The last key entry separates bends on the same three atoms. A ring of atoms 1, 2
                // and 3 gives 3-2-1, 3-1-2 and 2-3-1, in that order.
                if (apex == b)
                    bends.push_back({{a, b, c, 1}, {a, b, c}});
                else if (apex == c)
                    bends.push_back({{a, b, c, 2}, {a, c, b}});
                else
                    bends.push_back({{a, b, c, 3}, {b, a, c}});
            }
    }
    std::sort(bends.begin(), bends.end(), [](const Bend& x, const Bend& y) { return x.key < y.key; });
    std::vector<std::array<std::int64_t, 3>> out;
    out.reserve(bends.size());
    for (const Bend& b : bends)
        out.push_back(b.atoms);
    return out;
}

// Extends each central bond j-k by a neighbour at either end, then writes the chain in the
// orientation its table entry prescribes. The work grows with the number of bonds, not with all
// quadruples of atoms.
std::vector<std::array<std::int64_t, 4>> torsion_walk(std::int64_t n, const Neighbours& nb)
{
    // The twelve chains through four atoms A > B > C > D, in the order the
    // quadruple loop tests them (indices 0..3 stand for A..D).
    static constexpr std::array<std::array<int, 4>, 12> chains{{{2, 0, 1, 3},
                                                               {2, 1, 0, 3},
                                                               {1, 0, 2, 3},
                                                               {1, 0, 3, 2},
                                                               {0, 1, 2, 3},
                                                               {0, 1, 3, 2},
                                                               {1, 2, 0, 3},
                                                               {0, 2, 1, 3},
                                                               {0, 3, 1, 2},
                                                               {0, 3, 2, 1},
                                                               {1, 3, 0, 2},
                                                               {0, 2, 3, 1}}};
    struct Torsion {
        std::array<std::int64_t, 5> key;
        std::array<std::int64_t, 4> atoms;
    };
    std::vector<Torsion> torsions;
    for (std::int64_t j = 1; j <= n; ++j)
        for (std::int64_t k : nb[static_cast<std::size_t>(j)]) {
            if (k <= j)
                continue; // each central bond once; the chain comes in one orientation
            for (std::int64_t i : nb[static_cast<std::size_t>(j)]) {
                if (i == k)
                    continue;
                for (std::int64_t l : nb[static_cast<std::size_t>(k)]) {
                    // l == i would close a three-membered ring, which has no four distinct atoms.
                    if (l == j || l == i)
                        continue;
                    const std::array<std::int64_t, 4> path{i, j, k, l};
                    const std::array<std::int64_t, 4> reversed{l, k, j, i};
                    std::array<std::int64_t, 4> s = path;
                    std::sort(s.begin(), s.end(), std::greater<>());
                    for (std::size_t c = 0; c < chains.size(); ++c) {
                        const auto& ch = chains[c];
                        const std::array<std::int64_t, 4> written{s[static_cast<std::size_t>(ch[0])],
                                                                  s[static_cast<std::size_t>(ch[1])],
                                                                  s[static_cast<std::size_t>(ch[2])],
                                                                  s[static_cast<std::size_t>(ch[3])]};
                        // Four atoms have 24 orders, or 12 when both directions count as one, so
                        // exactly one entry matches. The path 1-2-3-4 sorts to 4, 3, 2, 1 and
                        // matches entry 4 reversed; it is stored as 4-3-2-1.
                        if (written == path || written == reversed) {
                            torsions.push_back({{s[0], s[1], s[2], s[3], static_cast<std::int64_t>(c)}, written});
                            break;
                        }
                    }
                }
            }
        }
    // The chain index decides between torsions on the same four atoms, as in a four-membered ring.
    std::sort(torsions.begin(), torsions.end(), [](const Torsion& x, const Torsion& y) { return x.key < y.key; });
    std::vector<std::array<std::int64_t, 4>> out;
    out.reserve(torsions.size());
    for (const Torsion& t : torsions)
        out.push_back(t.atoms);
    return out;
}

} // namespace zam
