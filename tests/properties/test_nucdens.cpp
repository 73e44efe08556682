// Densities and field gradients at one nucleus, on hand-made s bases: the
// open-shell route with equal alpha and beta orbitals gives the closed-shell
// numbers and no spin; the field gradient of the other nuclei has the sign
// of E = -grad V; a spherical atom has none. And the field switch of the
// finite-field loop leaves a user's field gradient alone.
#include "common/test_scratch.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "dft/aovalues.hpp"
#include "dft/becke.hpp"
#include "dft/lebedev.hpp"
#include "geometry/geomcard.hpp"
#include "properties/nucprop/nucprop.hpp"
#include "properties/polar/polnum.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <vector>

namespace {

using namespace zam;

// One s primitive per atom, all atoms hydrogen.
struct SBasis {
    std::vector<double> xyz, basdat_words, factors, amin, nndist, rdist, aij, xang, wang, charges;
    std::vector<std::int32_t> inx_words, iatno;
    NucGrid grid;

    SBasis(const std::vector<double>& centres, const std::vector<double>& exponents)
        : xyz(centres), basdat_words(13 * exponents.size()), factors(exponents.size()), amin(exponents.size()),
          inx_words(12 * exponents.size()), iatno(exponents.size(), 1)
    {
        const std::int32_t n = std::int32_t(exponents.size());
        for (std::int32_t s = 0; s < n; ++s) {
            double* b = basdat_words.data() + 13 * s;
            b[0] = exponents[std::size_t(s)];
            b[1] = 1.0;
            b[10] = xyz[std::size_t(3 * s)];
            b[11] = xyz[std::size_t(3 * s + 1)];
            b[12] = xyz[std::size_t(3 * s + 2)];
            std::int32_t* w = inx_words.data() + 12 * s;
            w[0] = s;
            w[1] = s + 1;
            w[2] = 1;
            w[4] = s + 1;
            w[9] = s + 1;
            w[10] = s;
            w[11] = 1;
        }
        charges.assign(std::size_t(n), 1.0);
        nndist.resize(std::size_t(n));
        rdist.resize(std::size_t(n * n));
        aij.resize(std::size_t(n * n));
        xang.resize(std::size_t(3 * lebedev_points));
        wang.resize(std::size_t(lebedev_points));
        beckeadj(n, xyz, iatno, nndist, rdist, aij, xang, wang);
        const BasdatTable basdat(basdat_words);
        const InxTable inx(I4View(reinterpret_cast<std::byte*>(inx_words.data()), std::int64_t(inx_words.size())));
        minexps(n, basdat, inx, amin);
        primnorm(n, basdat, inx, factors);
        grid = NucGrid{n, xyz, iatno, charges, rdist, aij, xang, wang, n, n, basdat, inx, factors, amin, 1};
    }
};

TEST(NucSpin, OpenShellRouteWithEqualSpinsIsTheClosedShell)
{
    setival("iout", 6);
    const SBasis h2({0, 0, 0, 0, 0, 1.4}, {0.6, 0.45});
    const std::vector<double> c{0.55, 0.45}; // one orbital, orbital index fastest
    const std::int32_t natoms = 2;
    for (const std::int32_t lmax : {0, 4}) {
        const PropGrid grid{1.25, 0.35, lmax, 0, 0};
        std::vector<double> closed(4, -1.0), open(4, -1.0), spin(4, -1.0), unused(4);
        const std::array<OccupiedSet, 1> one{OccupiedSet{1, c, 2.0}};
        const std::array<OccupiedSet, 2> two{OccupiedSet{1, c, 1.0}, OccupiedSet{1, c, 1.0}};
        for (std::int32_t a = 1; a <= natoms; ++a) {
            nucspin(a, h2.grid, one, grid, closed, unused);
            nucspin(a, h2.grid, two, grid, open, spin);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_NEAR(open[k], closed[k], 1e-12 * std::abs(closed[k])) << lmax << " " << k;
            EXPECT_EQ(spin[k], 0.0) << k;
            EXPECT_GT(closed[k], 0.0);
        }
    }
}

TEST(NucEfgc, NuclearSignAndASphericalAtom)
{
    setival("iout", 6);
    const double d = 9.4486;
    const SBasis pair({0, 0, 0, 0, 0, d}, {0.6, 0.6});
    // No electrons: only the other nucleus, a unit charge along z.
    std::vector<double> tensors(18, 0.0);
    const std::vector<std::int32_t> list{1, 2};
    nucefgc(1, pair.grid, list, {}, PropGrid{}, tensors);
    EXPECT_NEAR(tensors[5], -2.0 / (d * d * d), 1e-14);
    EXPECT_NEAR(tensors[0], 1.0 / (d * d * d), 1e-14);
    EXPECT_NEAR(tensors[2], 1.0 / (d * d * d), 1e-14);
    EXPECT_EQ(tensors[1], 0.0);
    for (std::size_t k = 6; k < 18; ++k)
        EXPECT_EQ(tensors[k], 0.0) << k; // atom 2's tensor and the untouched words

    // One atom with an s orbital: no field gradient within the quadrature.
    const SBasis atom({0, 0, 0}, {0.8});
    std::vector<double> t(9, 0.0);
    const std::vector<double> c{1.0};
    const std::array<OccupiedSet, 1> one{OccupiedSet{1, c, 2.0}};
    nucefgc(1, atom.grid, std::vector<std::int32_t>{1}, one, PropGrid{}, t);
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_NEAR(t[k], 0.0, 1e-10) << k;
}

TEST(Setfield, KeepsTheFieldGradientOfTheUser)
{
    const auto dir = zamtest::test_scratch_directory();
    setjobnam((dir / "job").string());
    setchval("jobname", (dir / "job").string());
    std::ofstream(dir / "job.control") << "$natoms     1\n$end\n";
    ExtFld& area = extfld();
    area.gradient_switch = 1.1;
    area.gradient = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    const std::array<double, 3> e{0.006, 0.0, -0.004};
    setfield(e);
    EXPECT_EQ(area.field_switch, 1.1);
    EXPECT_EQ(area.field, e);
    EXPECT_EQ(area.gradient_switch, 1.1);
    EXPECT_EQ(area.gradient, (std::array<double, 6>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}));
    EXPECT_EQ(getfield(), e);
    std::ifstream in(dir / "job.control");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("$field    0.006000  0.000000 -0.004000\n"), std::string::npos) << text;
    setival("field", 0);
    EXPECT_EQ(getfield(), (std::array<double, 3>{0.0, 0.0, 0.0}));
}

} // namespace
