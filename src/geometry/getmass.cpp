// The table of standard atomic masses (see getmass.hpp).
#include "geometry/getmass.hpp"

#include "core/errors.hpp"

#include <array>

namespace zam {

namespace {

// Atomic number z at index z - 1.
constexpr std::array<double, max_mass_element> atomic_mass = {
    1.00794,    4.0026,     6.941,     9.012182,   10.811,    12.01115,   14.00674,  15.9994,    18.998403, 20.1797,
    22.989768,  24.305,     26.981539, 28.0855,    30.973762, 32.066,     35.4527,   39.948,     39.0983,   40.078,
    44.95591,   47.88,      50.9415,   51.9961,    54.938047, 55.847,     58.933198, 58.693,     63.546,    65.39,
    69.723,     72.61,      74.921594, 78.96,      79.904,    83.8,       85.4678,   87.62,      88.905849, 91.224,
    92.906377,  95.94,      97.907215, 101.07,     102.9055,  106.42,     107.8682,  112.411,    114.818,   118.71,
    121.757,    127.6,      126.904473, 131.29,    132.905,   137.33,     138.91,    140.115,    140.908,   144.24,
    146.92,     150.36,     151.965,   157.25,     158.925,   162.5,      164.93,    167.26,     168.93,    173.04,
    174.97,     178.49,     180.95,    183.85,     186.21,    190.2,      192.22,    195.08,     196.967,   200.59,
    204.38,     207.2,      208.98,    208.98,     209.99,    222.02,     223.02,    226.03,     227.03,    232.04,
    231.04,     238.03};

} // namespace

// Only the first count entries are read and written, so either span may be longer. A count of 0
// passes the check and leaves masses untouched.
void getmass(std::int64_t count, std::span<const std::int32_t> z, std::span<double> masses)
{
    // The negative count is tested first, and the sizes are cast to signed values so that the
    // comparisons with count stay signed.
    if (count < 0 || count > static_cast<std::int64_t>(z.size()) || count > static_cast<std::int64_t>(masses.size()))
        fatalerr(1, "getmass", "fewer entries than the count", count, static_cast<std::int64_t>(z.size()));
    for (std::int64_t j = 0; j < count; ++j) {
        const std::int32_t number = z[static_cast<std::size_t>(j)];
        // This test must precede the lookup, because number - 1 is used as an unsigned index and 0
        // would wrap to a huge value. The reported position j + 1 is 1-based.
        if (number < 1 || number > max_mass_element)
            fatalerr(2, "GEOMETRY/FREQUENCY module", "Unknown Atom  Cannot assign atomic mass", j + 1, 0);
        // The table starts with atomic number 1 at index 0, so number 6 reads index 5 and stores
        // 12.01115.
        masses[static_cast<std::size_t>(j)] = atomic_mass[static_cast<std::size_t>(number - 1)];
    }
}

} // namespace zam
