// Atom-grouped bookkeeping: functions per atom from shell records, the
// transposed and renumbered orbitals, and the densities formed from them.
#include "scf/atomdens.hpp"

#include "jobfiles/neighbours.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

zam::I4View view(std::vector<std::int32_t>& v)
{
    return zam::I4View(reinterpret_cast<std::byte*>(v.data()), std::int64_t(v.size()));
}

TEST(Nbfatom, CountsEveryContractionOfEveryShellType)
{
    // (type, primitives, atom, extra contractions): an sp shell, a Cartesian
    // d with two extra contractions, a spherical g, a spherical d.
    std::vector<std::int32_t> records{3, 3, 1, 0, 5, 1, 2, 2, 11, 1, 2, 0, 4, 1, 1, 0};
    std::vector<std::int32_t> nbf{99, 99, 99};
    zam::nbfatom(3, 4, view(records), nbf);
    EXPECT_EQ(nbf, (std::vector<std::int32_t>{4 + 5, 3 * 6 + 9, 0}));
}

TEST(Densities, FromRenumberedOrbitals)
{
    // Three functions, two orbitals; the map sends old function i to map[i].
    const std::vector<double> c{0.1, 0.2, 0.3, -0.4, 0.5, 0.6, 9.0, 9.0, 9.0};
    const std::vector<std::int32_t> map{3, 1, 2};
    std::vector<double> ct(6, 0.0);
    zam::reordmo(3, 2, map, c, ct);
    EXPECT_EQ(ct, (std::vector<double>{0.2, 0.5, 0.3, 0.6, 0.1, -0.4}));

    // Packed lower triangle by rows: (1,1) (2,1) (2,2) (3,1) (3,2) (3,3).
    std::vector<double> d(6, -1.0), da(6, -1.0), db(6, -1.0);
    zam::dmx_rhf(3, 2, ct, d);
    const auto element = [&](int n, int j) {
        return ct[std::size_t(2 * (n - 1))] * ct[std::size_t(2 * (j - 1))] +
               ct[std::size_t(2 * (n - 1) + 1)] * ct[std::size_t(2 * (j - 1) + 1)];
    };
    const int rows[6] = {1, 2, 2, 3, 3, 3}, cols[6] = {1, 1, 2, 1, 2, 3};
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(d[std::size_t(k)], 2.0 * element(rows[k], cols[k]), 1e-15) << k;

    // No factor 2 for one spin; an empty spin gives a zero density.
    zam::dmx_uhf(3, 2, 0, ct, ct, da, db);
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(da[std::size_t(k)], element(rows[k], cols[k]), 1e-15) << k;
        EXPECT_EQ(db[std::size_t(k)], 0.0);
    }
}

} // namespace
