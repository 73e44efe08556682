// The block driver with its real kernel stages, for the tests that compare
// what it returns with the long-double oracle: the stage table (optionally
// with the general selectors made to choose their recursion order, as for an
// unstable quartet), the atoms placed, and the permutational weight that
// relates a returned value t to the integral: t = (ij|kl) w / 8.
#pragma once

#include "blockdriver_fixture.hpp"
#include "integrals/blocks/gensel.hpp"
#include "integrals/blocks/lowl.hpp"
#include "integrals/blocks/pairdata.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace driver_test {

inline bool gensel1_unstable(const zam::SelectorArgs& args)
{
    zam::SelectorArgs a = args;
    a.stable = false;
    return zam::gensel1(a);
}

inline bool gensel2_unstable(const zam::SelectorArgs& args)
{
    zam::SelectorArgs a = args;
    a.stable = false;
    return zam::gensel2(a);
}

// The quartet filters stay fakes: an energy task never reaches them.
inline const zam::BlockStages& real_stages(bool force_unstable = false)
{
    static constexpr zam::BlockStages stable{zam::pairdat1, zam::pairdat2, zam::lowsel1,  zam::lowsel2,
                                             zam::gensel1,  zam::gensel2,  fake_giaoxpr, fake_skip1cen};
    static constexpr zam::BlockStages unstable{zam::pairdat1,    zam::pairdat2,    zam::lowsel1,  zam::lowsel2,
                                               gensel1_unstable, gensel2_unstable, fake_giaoxpr, fake_skip1cen};
    return force_unstable ? unstable : stable;
}

// The permutational weight of shell quartet (ij|kl): 8, halved for each
// pair of equal shells and once more when bra and ket are the same pair.
inline double weight(std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l)
{
    double w = 8.0;
    if (i == j)
        w *= 0.5;
    if (k == l)
        w *= 0.5;
    if (i == k && j == l)
        w *= 0.5;
    return w;
}

// Atom a at xyz[a] (bohr) in the run's nuclear table.
inline void place(DriverRun&, const std::vector<std::array<double, 3>>& xyz)
{
    const auto nuc = zam::work_span(zam::inttask().inuc, 5 * std::int64_t(xyz.size()));
    for (std::size_t a = 0; a < xyz.size(); ++a)
        for (std::size_t c = 0; c < 3; ++c)
            nuc[5 * a + 1 + c] = xyz[a][c];
}

} // namespace driver_test
