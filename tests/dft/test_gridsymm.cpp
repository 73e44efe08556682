// Grid symmetry reduction: the four reduction patterns on hand-made
// operation lists, the centre that sits 1e-15 off its symmetry element, and
// molecules set up by the program's own geometry and symmetry code, where
// the reduced sum of a symmetric integrand times the order of the atom's
// stabiliser must give the full sum.
#include "core/fatal_matcher.hpp"
#include "dft/gridsymm.hpp"
#include "dft_molecules.hpp"
#include "grid_tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using dfttest::GridTables;

struct Grid {
    std::vector<double> points, weights;
    std::int32_t npts = 0;
};

// A lone atom's grid at the position: four shells of the 50-point grid,
// which holds points on the coordinate planes and axes.
Grid lone_grid(double x, double y, double z)
{
    GridTables t({x, y, z}, {8});
    std::int32_t nang = 3;
    Grid g;
    g.npts = t.grid(1, 4, nang, 1.0, 0);
    g.points.assign(t.points.begin(), t.points.begin() + 3 * g.npts);
    g.weights.assign(t.weights.begin(), t.weights.begin() + g.npts);
    return g;
}

void reduce(Grid& g, const double* centre, std::vector<std::int32_t> codes, std::int32_t ngener,
            std::vector<std::int32_t> map)
{
    zam::gridsymm(1, 1, centre[0], centre[1], centre[2], std::int32_t(codes.size()), ngener, codes, map, g.npts,
                  g.points, g.weights);
}

// Expected weight factor of a point kept: 1/2 per coordinate whose offset is
// zero among `axes`; points with a positive offset on one of `axes` dropped.
void expect_quadrant(const Grid& full, const Grid& reduced, const double* centre, std::vector<int> axes)
{
    std::size_t k = 0;
    for (std::int32_t p = 0; p < full.npts; ++p) {
        const double* x = &full.points[3 * std::size_t(p)];
        double factor = 1.0;
        bool kept = true;
        for (int axis : axes) {
            const double offset = x[axis] - centre[axis];
            if (offset > 0.0)
                kept = false;
            else if (offset == 0.0)
                factor *= 0.5;
        }
        if (!kept)
            continue;
        ASSERT_LT(k, std::size_t(reduced.npts));
        EXPECT_EQ(reduced.points[3 * k], x[0]);
        EXPECT_EQ(reduced.points[3 * k + 1], x[1]);
        EXPECT_EQ(reduced.points[3 * k + 2], x[2]);
        EXPECT_EQ(reduced.weights[k], factor * full.weights[std::size_t(p)]);
        ++k;
    }
    EXPECT_EQ(k, std::size_t(reduced.npts));
}

// Mirror generators that fix the atom keep the part on their negative side;
// a generator that applies ends the reduction, so later operations that fix
// the atom too (the inversion of the last case) are never tried.
TEST(GridSymm, MirrorGeneratorsKeepTheNegativeSideOfEachPlane)
{
    struct Case {
        const char* name;
        double centre[3];
        std::vector<std::int32_t> codes;
        std::int32_t ngener;
        std::vector<int> axes; // the coordinates whose positive side is dropped
    };
    const Case cases[] = {
        {"origin, three mirrors: one octant", {0.0, 0.0, 0.0}, {1, 2, 3, 4, 5, 6, 7}, 3, {0, 1, 2}},
        {"z axis, two mirrors: one quarter", {0.0, 0.0, 1.5}, {1, 2, 4}, 2, {0, 1}},
        {"origin, two mirrors then the inversion", {0.0, 0.0, 0.0}, {1, 2, 7}, 2, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Grid full = lone_grid(c.centre[0], c.centre[1], c.centre[2]);
        Grid g = full;
        reduce(g, c.centre, c.codes, c.ngener, std::vector<std::int32_t>(c.codes.size(), 1));
        expect_quadrant(full, g, c.centre, c.axes);
        double sum_full = 0.0, sum = 0.0;
        for (double w : full.weights)
            sum_full += w;
        for (std::int32_t p = 0; p < g.npts; ++p)
            sum += g.weights[std::size_t(p)];
        EXPECT_NEAR(double(1 << c.axes.size()) * sum, sum_full, 1e-12 * sum_full);
    }
}

TEST(GridSymm, InversionAppliesWhenNoGeneratorFixesTheAtom)
{
    const Grid full = lone_grid(0.0, 0.0, 0.0);
    Grid g = full;
    // Generators 1 and 2 carry the atom onto atom 2 (the map of a two-atom
    // table, column after column), the inversion fixes it.
    std::vector<std::int32_t> codes{3, 1, 7};
    std::vector<std::int32_t> map{2, 1, 2, 1, 1, 2};
    zam::gridsymm(2, 1, 0.0, 0.0, 0.0, 3, 2, codes, map, g.npts, g.points, g.weights);
    std::size_t k = 0;
    for (std::int32_t p = 0; p < full.npts; ++p) {
        const double* x = &full.points[3 * std::size_t(p)];
        const double t = x[0] * x[1] * x[2];
        if (t > 0.0)
            continue;
        ASSERT_LT(k, std::size_t(g.npts));
        EXPECT_EQ(g.points[3 * k], x[0]);
        EXPECT_EQ(g.weights[k], (t == 0.0 ? 0.5 : 1.0) * full.weights[std::size_t(p)]);
        ++k;
    }
    EXPECT_EQ(k, std::size_t(g.npts));
}

TEST(GridSymm, EmptyGridStaysEmpty)
{
    Grid g;
    g.points.resize(3);
    g.weights.resize(1);
    const double centre[3] = {0.0, 0.0, 0.0};
    reduce(g, centre, {1, 2, 4}, 2, {1, 1, 1});
    EXPECT_EQ(g.npts, 0);
}

// A centre 1e-15 bohr off the mirror planes (as a geometry read from text
// may leave it) is reduced exactly like one on them.
TEST(GridSymm, CentreMovedByRoundingOffTheElementIsStillReduced)
{
    const double exact[3] = {0.0, 0.0, 0.7};
    const double moved[3] = {1.0e-15, -1.0e-15, 0.7};
    Grid a = lone_grid(exact[0], exact[1], exact[2]);
    Grid b = lone_grid(moved[0], moved[1], moved[2]);
    reduce(a, exact, {1, 2, 4}, 2, {1, 1, 1});
    reduce(b, moved, {1, 2, 4}, 2, {1, 1, 1});
    ASSERT_EQ(a.npts, b.npts);
    for (std::int32_t p = 0; p < a.npts; ++p)
        EXPECT_EQ(a.weights[std::size_t(p)], b.weights[std::size_t(p)]);
}

TEST(GridSymm, CentreFixedByTheMapButOffTheElementIsFatal)
{
    Grid g = lone_grid(2.0e-8, 0.0, 0.0);
    const double centre[3] = {2.0e-8, 0.0, 0.0};
    EXPECT_FATAL(reduce(g, centre, {1, 2, 4}, 2, {1, 1, 1}), 1, "gridsymm",
                 "atom fixed by a symmetry operation lies off its symmetry element", 1, 1);
    // Within 1e-8 bohr the operation applies.
    Grid h = lone_grid(0.5e-8, 0.0, 0.0);
    const double near[3] = {0.5e-8, 0.0, 0.0};
    const Grid full = h;
    reduce(h, near, {1, 2, 4}, 2, {1, 1, 1});
    expect_quadrant(full, h, near, {0, 1});
}

class GridSymmMolecule : public dfttest::MoleculeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(GridSymmMolecule, ReducedSumTimesStabiliserOrderIsTheFullSum)
{
    const std::string name = GetParam();
    const std::string& geometry = name == "water"     ? dfttest::water_geometry
                                  : name == "ammonia" ? dfttest::ammonia_geometry
                                                      : dfttest::benzene_geometry();
    const dfttest::Molecule m = set_up(geometry + "basis=sto-3g\n");
    const std::int32_t expected_nsym = name == "water" ? 3 : name == "ammonia" ? 1 : 7;
    ASSERT_EQ(m.nsym, expected_nsym);
    GridTables t(m.xyz, m.z);
    // Symmetric: a Gaussian on every nucleus, weighted by its charge.
    const auto integrand = [&](const double* p) {
        double f = 0.0;
        for (std::int32_t k = 0; k < m.natoms; ++k) {
            const double dx = p[0] - m.xyz[3 * k], dy = p[1] - m.xyz[3 * k + 1], dz = p[2] - m.xyz[3 * k + 2];
            f += m.z[std::size_t(k)] * std::exp(-0.4 * (dx * dx + dy * dy + dz * dz));
        }
        return f;
    };
    for (std::int32_t atom = 1; atom <= m.natoms; ++atom) {
        SCOPED_TRACE(atom);
        std::int32_t nang = 0;
        std::int32_t npts = t.grid(atom, 0, nang, 1.0, 0);
        double full = 0.0;
        for (std::int32_t p = 0; p < npts; ++p)
            full += t.weights[std::size_t(p)] * integrand(&t.points[3 * std::size_t(p)]);
        const double* c = &m.xyz[3 * std::size_t(atom - 1)];
        zam::gridsymm(m.natoms, atom, c[0], c[1], c[2], m.nsym, m.ngener, m.codes, m.atom_map, npts, t.points,
                      t.weights);
        double reduced = 0.0;
        for (std::int32_t p = 0; p < npts; ++p)
            reduced += t.weights[std::size_t(p)] * integrand(&t.points[3 * std::size_t(p)]);
        int order = 1;
        for (std::int32_t j = 0; j < m.nsym; ++j)
            order += m.atom_map[std::size_t(j) * std::size_t(m.natoms) + std::size_t(atom - 1)] == atom;
        EXPECT_NEAR(reduced * order, full, 1e-12 * full);
    }
}

INSTANTIATE_TEST_SUITE_P(Molecules, GridSymmMolecule, ::testing::Values("water", "ammonia", "benzene"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
