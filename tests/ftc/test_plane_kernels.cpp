// The plane kernels of the FTC Coulomb build and their drivers on hand-made
// planes: component polynomials at chosen offsets, the box and table
// conventions, the edge window, the record offset of the sharp-smooth
// kernel, the two sides of the smooth drivers, and the refusals.
#include "ftc/coulomb.hpp"

#include "core/fatal_matcher.hpp"
#include "core/pool.hpp"
#include "ftc/sharp_setup.hpp"

#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
#include <cmath>
#include <vector>

namespace {

// Normalisation factors of the spherical d and f components, used in the expected values below.
// (3z^2 - r^2) / sqrt12 gives 2 / sqrt12 = 1 / sqrt3 at unit z and -1 / sqrt12 at unit x.
constexpr double sqrt3 = 1.7320508075688772;
constexpr double sqrt12 = 3.4641016151377544;
constexpr double sqrt40 = 6.324555320336759;

// A primitive whose x factors follow fx and the plane's offset dx.
zam::PlanePrimitive primitive(std::int32_t type, double fx, double dx, double ay = 0.0, double az = 0.0)
{
    zam::PlanePrimitive p;
    p.itype = type;
    // The powers of the x offset are stored already multiplied by fx: fx = 2 and dx = 0.3 give
    // fxdx = 0.6 and fxdx2 = 0.18. A caller that changes fx or dx afterwards must refresh all
    // three. rsp is not set here, so tests that depend on it assign it themselves.
    p.fx = fx;
    p.fxdx = fx * dx;
    p.fxdx2 = fx * dx * dx;
    p.ax = -dx; // plane at x = 0
    p.ay = ay;
    p.az = az;
    return p;
}

// One point (row 1, column 1) at y = -ay, z = -az of a plane at x = 0.
double one_point(const zam::PlanePrimitive& p, std::int32_t icomp)
{
    // A 2 by 2 plane filled with a marker. The box covers its first element only, and dividing by
    // the two table factors at the end leaves fx times the polynomial.
    std::vector<double> plane(4, -7.0);
    const std::array<double, 1> fy{0.5};
    const std::array<double, 1> fz{0.25};
    zam::build_a_gridfunction(p, icomp, plane, {1, 1, 1, 1}, {0.0, 0.0, 0.0, 2, 1.0}, fy, fz);
    // Nothing outside the box is touched.
    EXPECT_EQ(plane[1], -7.0);
    // Element 1 is the next column of row 1 and element 2 the first column of row 2, so running
    // over the box in either direction shows.
    EXPECT_EQ(plane[2], -7.0);
    return plane[0] / (0.5 * 0.25);
}

// One expected polynomial value: the component icomp of a shell type at a given offset from the
// centre. The name becomes the suffix of the test name, so it must be unique and made of letters
// and digits.
struct ComponentCase {
    const char* name;
    std::int32_t type;
    std::int32_t icomp;
    std::array<double, 3> offset; // dx, y, z
    double value;                 // per unit fx fy fz
};

class PlaneComponent : public testing::TestWithParam<ComponentCase> {};

TEST_P(PlaneComponent, HasItsPolynomialValue)
{
    const ComponentCase& c = GetParam();
    // The y and z offsets go in negated because one_point evaluates at y = -ay and z = -az. The fx
    // of 2 must come back as a plain factor: SpX has dx = 0.4, so 0.8 is expected.
    const zam::PlanePrimitive p = primitive(c.type, 2.0, c.offset[0], -c.offset[1], -c.offset[2]);
    EXPECT_NEAR(one_point(p, c.icomp), 2.0 * c.value, 1e-14);
}

// Types run 1 s, 2 p, 3 sp, 4 spherical d, 5 Cartesian d, 6 spherical f, 7 Cartesian f. The
// Cartesian components are bare monomials, so F10Xyy at (2, 3, 0.5) is 2 * 9 = 18. An s shell
// ignores the component number, which is why 5 is accepted there.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlaneComponent,
    testing::Values(ComponentCase{"SAnyComponent", 1, 5, {0.3, 0.7, 0.2}, 1.0},
                    ComponentCase{"PzAtUnitZ", 2, 3, {0.0, 0.0, 1.0}, 1.0},
                    ComponentCase{"SpSComponentTakesFxAlone", 3, 1, {0.4, 0.0, 0.0}, 1.0},
                    ComponentCase{"SpX", 3, 2, {0.4, 0.0, 0.0}, 0.4},
                    ComponentCase{"DFirstAtUnitZ", 4, 1, {0.0, 0.0, 1.0}, 1.0 / sqrt3},
                    ComponentCase{"DFirstAtUnitX", 4, 1, {1.0, 0.0, 0.0}, -1.0 / sqrt12},
                    ComponentCase{"DSecond", 4, 2, {1.0, 2.0, 0.0}, -1.5},
                    ComponentCase{"DYz", 4, 5, {0.0, 2.0, 3.0}, 6.0},
                    ComponentCase{"D6Xx", 5, 1, {3.0, 0.0, 0.0}, 9.0},
                    ComponentCase{"D6Xz", 5, 5, {2.0, 0.0, 0.5}, 1.0},
                    ComponentCase{"FSeventhAtUnitOffsets", 6, 7, {1.0, 1.0, 1.0}, sqrt40},
                    ComponentCase{"FFirst", 6, 1, {1.0, 1.0, 0.0}, 3.0},
                    ComponentCase{"FFifth", 6, 5, {1.0, 0.5, 1.0}, 1.0 * (4.0 - 1.0 - 0.25)},
                    ComponentCase{"F10Xyy", 7, 4, {2.0, 3.0, 0.5}, 18.0},
                    ComponentCase{"F10Zzz", 7, 10, {2.0, 3.0, 0.5}, 0.125}),
    [](const testing::TestParamInfo<ComponentCase>& info) { return info.param.name; });

TEST(PlaneKernels, D6FirstComponentFollowsTheSuppliedSquare)
{
    zam::PlanePrimitive p = primitive(5, 1.0, 2.0);
    // Deliberately inconsistent with fx * dx * dx = 4, so the result tells whether the kernel
    // reads the supplied square or forms its own.
    p.fxdx2 = 11.0;
    EXPECT_NEAR(one_point(p, 1), 11.0, 1e-14);
    // The spherical d components form their powers of x themselves.
    p.itype = 4;
    // The second spherical d component is (x^2 - y^2) / 2, here 4 / 2 = 2 from dx = 2. Reading the
    // supplied 11 would give 5.5.
    EXPECT_NEAR(one_point(p, 2), 2.0, 1e-14);
}

TEST(PlaneKernels, BoxRowsAndColumnsUseAbsoluteCoordinatesAndTheirOwnTableEntries)
{
    // Box from row 3 and column 2, spacing 0.5: the first point lies at
    // y = yorg + 2h, z = zorg + h and takes fy(1), fz(1).
    const zam::PlaneGeometry g{0.0, -1.0, -2.0, 4, 2.0};
    // The second p component is y itself, so the expected values expose which y the kernel gives
    // to each row.
    const zam::PlanePrimitive p = primitive(2, 1.0, 0.0);
    std::vector<double> plane(16, 0.0);
    const std::array<double, 2> fy{3.0, 5.0};
    const std::array<double, 3> fz{7.0, 11.0, 13.0};
    zam::build_a_gridfunction(p, 2, plane, {3, 4, 2, 4}, g, fy, fz);
    EXPECT_NEAR(plane[(3 - 1) * 4 + 2 - 1], (-1.0 + 2 * 0.5) * 3.0 * 7.0, 1e-14);
    // Row 4 lies at y = -1 + 3 * 0.5 = 0.5. It is the second row of the box and column 4 the third
    // column, so the factors are 5 and 13 and the value is 32.5. Indexing the tables by the
    // absolute row or column would read past their ends.
    EXPECT_NEAR(plane[(4 - 1) * 4 + 4 - 1], (-1.0 + 3 * 0.5) * 5.0 * 13.0, 1e-14);
    // Elements 0, 4, 8 and 12 are column 1 of the four rows and element 1 is row 1, column 2; they
    // all lie outside the box.
    for (std::size_t k : {0u, 4u, 8u, 12u, 1u})
        EXPECT_EQ(plane[k], 0.0) << k;
}

// The spreading and the summing kernels agree: with aplane = qplane and a
// potential bplane V, sum_m coef(m) sums(m) is the sum of V times what the
// spreading kernel adds; an empty box gives zeros; spreading twice adds
// twice.
TEST(PlaneKernels, SpreadingAndSummingAgreeForEveryType)
{
    const zam::PlaneGeometry g{0.3, -0.7, -0.4, 5, 2.5};
    std::vector<double> q(25), v(25);
    // Two waves of different period make every point distinct, so a shifted row or column changes
    // the sums.
    for (std::size_t k = 0; k < 25; ++k) {
        q[k] = std::sin(0.3 * double(k) + 0.1);
        v[k] = std::cos(0.17 * double(k));
    }
    const std::array<double, 4> fy{0.9, 0.8, 0.7, 0.6};
    const std::array<double, 4> fz{0.5, 0.4, 0.3, 0.2};
    const std::array<double, 10> coef{0.3, -0.2, 0.5, 0.1, -0.4, 0.7, 0.2, -0.3, 0.6, 0.05};
    for (std::int32_t type = 1; type <= 7; ++type) {
        SCOPED_TRACE(type);
        zam::PlanePrimitive p = primitive(type, 1.3, 0.45, 0.1, -0.2);
        // rsp scales the s component of an sp shell in the spreading kernel. The two kernels must
        // apply it alike or the comparison fails for type 3.
        p.rsp = 0.7;
        std::vector<double> spread(25, 0.0);
        const zam::PlaneBox box{2, 5, 2, 5};
        zam::add_shell_gridproduct(p, box, g, fy, fz, spread, q, coef);
        std::array<double, 10> sums{};
        // The marker shows two things: the summing kernel overwrites its results instead of adding
        // to them, and it leaves the entries beyond the type's component count alone.
        sums.fill(99.0);
        zam::sum_shell_gridproduct(p, sums, box, g, fy, fz, q, v);
        const std::int32_t n = zam::ftc_component_count(type);
        double lhs = 0.0;
        for (std::int32_t m = 0; m < n; ++m)
            lhs += coef[std::size_t(m)] * sums[std::size_t(m)];
        double rhs = 0.0;
        for (std::size_t k = 0; k < 25; ++k)
            rhs += v[k] * spread[k];
        // Both sides are the same double sum over components and points taken in a different
        // order, so they agree to rounding only if the two kernels use identical function values
        // at each point.
        EXPECT_NEAR(lhs, rhs, 1e-13);
        for (std::size_t m = std::size_t(n); m < 10; ++m)
            EXPECT_EQ(sums[m], 99.0);
        // Starting from the first result instead of zeros checks that the spreading kernel adds to
        // the plane.
        std::vector<double> twice = spread;
        zam::add_shell_gridproduct(p, box, g, fy, fz, twice, q, coef);
        for (std::size_t k = 0; k < 25; ++k)
            EXPECT_NEAR(twice[k], 2.0 * spread[k], 1e-15);
        // The first row 3 lies after the last row 2, so the box is empty. The sums still hold the
        // values of the earlier call and must be reset to zero, not left as they were.
        zam::sum_shell_gridproduct(p, sums, {3, 2, 1, 5}, g, fy, fz, q, v);
        for (std::int32_t m = 0; m < n; ++m)
            EXPECT_EQ(sums[std::size_t(m)], 0.0);
    }
}

// The column loops take four points at a time and the last ones alone:
// over boxes of 1 to 9 columns from odd and even first columns, every
// kernel agrees point by point with the same kernel on one-point boxes (to
// rounding: a one-point box forms its z offset in another order).
TEST(PlaneKernels, EveryColumnCountAgreesWithOnePointBoxes)
{
    // The widest box ends at column 2 + 9 - 1 = 10, so columns 11 and 12 stay outside every box
    // and can reveal an overrun.
    const std::int64_t ld = 12;
    const zam::PlaneGeometry g{0.3, -0.7, -0.4, ld, 2.5};
    std::vector<double> q(std::size_t(ld * 3)), v(q.size());
    std::vector<std::int32_t> record(q.size());
    for (std::size_t k = 0; k < q.size(); ++k) {
        q[k] = std::sin(0.3 * double(k) + 0.1);
        v[k] = std::cos(0.17 * double(k));
        record[k] = std::int32_t(1000.0 * std::sin(0.7 * double(k) + 0.2));
    }
    const std::array<double, 3> fy{0.9, 0.8, 0.7};
    const std::array<double, 10> fz{0.5, 0.4, 0.3, 0.2, 0.45, 0.35, 0.25, 0.15, 0.05, 0.55};
    const std::array<double, 10> coef{0.3, -0.2, 0.5, 0.1, -0.4, 0.7, 0.2, -0.3, 0.6, 0.05};
    for (std::int32_t type = 1; type <= 7; ++type)
        for (std::int32_t klo = 1; klo <= 2; ++klo)
            for (std::int32_t width = 1; width <= 9; ++width) {
                SCOPED_TRACE(::testing::Message() << "type " << type << ", columns " << klo << " + " << width);
                zam::PlanePrimitive p = primitive(type, 1.3, 0.45, 0.1, -0.2);
                p.rsp = 0.7;
                const zam::PlaneBox box{1, 3, klo, klo + width - 1};
                const std::int32_t n = zam::ftc_component_count(type);
                std::vector<double> spread(q.size(), 0.0), spread1(q.size(), 0.0);
                std::vector<double> dpf(q.size(), 0.0), dpf1(q.size(), 0.0);
                std::array<double, 10> sums{}, sums1{}, dsums{}, dsums1{};
                zam::add_shell_gridproduct(p, box, g, fy, fz, spread, q, coef);
                zam::sum_shell_gridproduct(p, sums, box, g, fy, fz, q, v);
                // The record has the same row length as the plane and the column offset is 0, so
                // its elements line up with the plane points. The call adds record times coef to
                // dpf and puts the sums of record times v into dsums.
                zam::make_gridfunctions_dpf(p, dsums, box, g, fy, fz, dpf, record, v, coef, ld, 0);
                // build_a_gridfunction assigns inside the box and does not add, so a marker of -1
                // survives exactly at the points it leaves alone.
                std::vector<std::vector<double>> built(std::size_t(n), std::vector<double>(q.size(), -1.0));
                for (std::int32_t m = 1; m <= n; ++m)
                    zam::build_a_gridfunction(p, m, built[std::size_t(m - 1)], box, g, fy, fz);
                for (std::int32_t j = 1; j <= 3; ++j)
                    for (std::int32_t k = box.klo; k <= box.khi; ++k) {
                        const zam::PlaneBox one{j, j, k, k};
                        // The kernels take the first table entry for the first row and column of
                        // their box. A one-point box therefore needs tables that begin at its own
                        // entry, counted from row 1 for fy and from klo for fz.
                        const auto fy1 = std::span<const double>(fy).subspan(std::size_t(j - 1));
                        const auto fz1 = std::span<const double>(fz).subspan(std::size_t(k - box.klo));
                        std::array<double, 10> s{};
                        zam::add_shell_gridproduct(p, one, g, fy1, fz1, spread1, q, coef);
                        zam::sum_shell_gridproduct(p, s, one, g, fy1, fz1, q, v);
                        // Each call overwrites s, so the totals over the one-point boxes are
                        // gathered here, before the next kernel reuses s.
                        for (std::int32_t m = 0; m < n; ++m)
                            sums1[std::size_t(m)] += s[std::size_t(m)];
                        zam::make_gridfunctions_dpf(p, s, one, g, fy1, fz1, dpf1, record, v, coef, ld, 0);
                        for (std::int32_t m = 0; m < n; ++m)
                            dsums1[std::size_t(m)] += s[std::size_t(m)];
                        std::vector<double> point(q.size(), -1.0);
                        for (std::int32_t m = 1; m <= n; ++m) {
                            zam::build_a_gridfunction(p, m, point, one, g, fy1, fz1);
                            const std::size_t at = std::size_t((j - 1) * ld + k - 1);
                            EXPECT_NEAR(built[std::size_t(m - 1)][at], point[at], 1e-14) << j << " " << k;
                        }
                    }
                for (std::size_t at = 0; at < q.size(); ++at) {
                    EXPECT_NEAR(spread[at], spread1[at], 1e-14) << at;
                    // The tolerance is wider than for the spread plane because the record holds
                    // integers of magnitude up to 1000, which scales the rounding error up too.
                    EXPECT_NEAR(dpf[at], dpf1[at], 1e-11) << at;
                    // Recovers the column, counted from 1, from the flat index: with rows of 12,
                    // index 14 is column 3 of row 2. The boxes span all three rows, so the column
                    // alone decides whether a point is outside.
                    const std::int32_t k = std::int32_t(at % std::size_t(ld)) + 1;
                    if (k < box.klo || k > box.khi) {
                        for (std::int32_t m = 0; m < n; ++m)
                            EXPECT_EQ(built[std::size_t(m)][at], -1.0) << at;
                        EXPECT_EQ(spread[at], 0.0) << at;
                        EXPECT_EQ(dpf[at], 0.0) << at;
                    }
                }
                for (std::int32_t m = 0; m < n; ++m) {
                    // One plus the magnitude makes the tolerance relative for large sums and keeps
                    // it from vanishing for sums near zero.
                    const double scale = 1.0 + std::abs(sums1[std::size_t(m)]);
                    EXPECT_NEAR(sums[std::size_t(m)], sums1[std::size_t(m)], 1e-14 * scale) << m;
                    const double dscale = 1.0 + std::abs(dsums1[std::size_t(m)]);
                    EXPECT_NEAR(dsums[std::size_t(m)], dsums1[std::size_t(m)], 1e-11 * dscale) << m;
                }
            }
}

// The row-by-row forms over several partner terms give the bits of one
// call per term in turn (also with the two planes given as their product
// and with the sharp record given as reals): terms of every type, with
// boxes that overlap, nest, share no row, one that is empty, and column
// counts that leave every remainder of four lanes. Each form runs on the
// baseline lanes and on AVX2 (where the processor has it) against the
// one-call kernels, which run on the baseline: the two lane widths give
// the same bits.
class PlaneKernelsLanes : public ::testing::TestWithParam<zam::PlaneLanes> {};

TEST_P(PlaneKernelsLanes, RowsOverSeveralTermsGiveTheBitsOfOneCallPerTerm)
{
    const zam::PlaneLanes lanes = GetParam();
    // Must come before the kernels are called, since AVX2 code cannot run on a processor without
    // those instructions.
    if (!zam::plane_lanes_available(lanes))
        GTEST_SKIP() << "no AVX2 on this processor";
    const std::int64_t ld = 11;
    const zam::PlaneGeometry g{0.2, -0.9, -0.6, ld, 2.2};
    std::vector<double> q(std::size_t(ld * 8)), v(q.size());
    std::vector<std::int32_t> record(q.size());
    for (std::size_t k = 0; k < q.size(); ++k) {
        q[k] = std::sin(0.37 * double(k) + 0.3);
        v[k] = std::cos(0.23 * double(k));
        record[k] = std::int32_t(5000.0 * std::cos(0.41 * double(k)));
    }
    std::vector<double> fy(8), fz(11);
    for (std::size_t k = 0; k < fy.size(); ++k)
        fy[k] = 0.9 - 0.07 * double(k);
    for (std::size_t k = 0; k < fz.size(); ++k)
        fz[k] = 0.8 - 0.05 * double(k);
    const std::array<double, 10> coef{0.3, -0.2, 0.5, 0.1, -0.4, 0.7, 0.2, -0.3, 0.6, 0.05};
    // The widths are 11, 7, 1, 7, 5, 7, 6, 4, 2, 8 and 4 columns. Entry 7 has first row 5 and last
    // row 3 and is the empty one; the check at the end of the test relies on that position.
    const std::array<zam::PlaneBox, 11> boxes{{{1, 8, 1, 11}, {2, 5, 3, 9}, {3, 4, 2, 2}, {6, 8, 4, 10}, {1, 1, 1, 5},
                                               {4, 7, 5, 11}, {2, 8, 1, 6}, {5, 3, 1, 4}, {1, 8, 2, 3}, {3, 6, 4, 11},
                                               {2, 3, 1, 4}}};
    std::vector<zam::PartnerTerm> terms;
    for (std::size_t n = 0; n < boxes.size(); ++n) {
        zam::PartnerTerm t;
        // The eleven terms take types 1 to 7 and then 1 to 4 again, each with its own factors, so
        // swapped results of two terms would be noticed.
        t.p = primitive(std::int32_t(1 + n % 7), 1.1 + 0.1 * double(n), 0.3 - 0.05 * double(n), 0.1, -0.2);
        t.p.rsp = 0.6;
        t.box = boxes[n];
        // fy and fz hold one entry per plane row and column, so each term's tables start at its
        // box: rows 2 to 5 and columns 3 to 9 begin at the second fy and the third fz.
        t.fy = std::span<const double>(fy).subspan(std::size_t(std::max(t.box.jlo, 1) - 1));
        t.fz = std::span<const double>(fz).subspan(std::size_t(t.box.klo - 1));
        t.coef = coef;
        // For the empty term 7, an s shell with one component, all ten entries must turn from 99
        // to zero. The row form thus clears the whole array, while the one-call kernel leaves the
        // entries past the count.
        t.sums.fill(99.0);
        terms.push_back(t);
    }
    // The planes start at nonzero values, copied for the one-call side, because both forms add to
    // what is there and the starting value takes part in the rounding.
    std::vector<double> spread(q.size(), 0.25), spread1 = spread, dpf(q.size(), -0.5), dpf1 = dpf;
    zam::add_shell_gridproduct_rows(terms, g, spread, q, lanes);
    // The summing forms write into the sums of the terms they are given, so each form works on its
    // own copy.
    std::vector<zam::PartnerTerm> summed = terms;
    zam::sum_shell_gridproduct_rows(summed, g, q, v, lanes);
    std::vector<double> qv(q.size());
    // Equal bits are expected although the product is formed beforehand, which ties the two-plane
    // kernel to multiplying q and v together first. Another order of the factors could round
    // differently.
    for (std::size_t k = 0; k < q.size(); ++k)
        qv[k] = q[k] * v[k];
    std::vector<zam::PartnerTerm> weighted = terms;
    zam::sum_weighted_gridproduct_rows(weighted, g, qv, lanes);
    std::vector<zam::PartnerTerm> sharp = terms;
    zam::make_gridfunctions_dpf_rows(sharp, g, dpf, record, v, ld, 0, lanes);
    // Every 32-bit integer is exact in a double, so the conversion itself cannot change a bit of
    // the result.
    const std::vector<double> converted(record.begin(), record.end());
    std::vector<zam::PartnerTerm> sharp_converted = terms;
    std::vector<double> dpf_converted(q.size(), -0.5);
    zam::make_gridfunctions_dpf_rows(sharp_converted, g, dpf_converted, converted, v, ld, 0, lanes);
    // The one-call kernels run in the order of the terms. Floating-point addition depends on
    // order, so the row forms must add the terms to each point in this same sequence to match
    // exactly.
    for (std::size_t n = 0; n < terms.size(); ++n) {
        SCOPED_TRACE(n);
        const zam::PartnerTerm& t = terms[n];
        std::array<double, 10> sums{}, dsums{};
        zam::add_shell_gridproduct(t.p, t.box, g, t.fy, t.fz, spread1, q, coef);
        zam::sum_shell_gridproduct(t.p, sums, t.box, g, t.fy, t.fz, q, v);
        zam::make_gridfunctions_dpf(t.p, dsums, t.box, g, t.fy, t.fz, dpf1, record, v, coef, ld, 0);
        for (std::int32_t m = 0; m < zam::ftc_component_count(t.p.itype); ++m) {
            EXPECT_EQ(summed[n].sums[std::size_t(m)], sums[std::size_t(m)]) << m;
            EXPECT_EQ(weighted[n].sums[std::size_t(m)], sums[std::size_t(m)]) << m;
            EXPECT_EQ(sharp[n].sums[std::size_t(m)], dsums[std::size_t(m)]) << m;
            EXPECT_EQ(sharp_converted[n].sums[std::size_t(m)], dsums[std::size_t(m)]) << m;
        }
    }
    for (std::size_t k = 0; k < q.size(); ++k) {
        EXPECT_EQ(spread[k], spread1[k]) << k;
        EXPECT_EQ(dpf[k], dpf1[k]) << k;
        EXPECT_EQ(dpf_converted[k], dpf1[k]) << k;
    }
    // The empty box sums to zero.
    for (const double x : summed[7].sums)
        EXPECT_EQ(x, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Widths, PlaneKernelsLanes, ::testing::Values(zam::PlaneLanes::baseline, zam::PlaneLanes::avx2),
                         [](const auto& info) {
                             return std::string(info.param == zam::PlaneLanes::avx2 ? "Avx2" : "Baseline");
                         });

TEST(PlaneKernels, SpFirstComponentCarriesTheRatio)
{
    // Only the s coefficient is nonzero, so dx does not enter and the point receives rsp * fx * fy
    // * fz * q = 0.25 * 2 * 0.5 * 0.4 * 3 = 0.3.
    zam::PlanePrimitive p = primitive(3, 2.0, 0.3);
    p.rsp = 0.25;
    std::vector<double> plane(1, 0.0);
    const std::vector<double> q{3.0};
    const std::array<double, 1> fy{0.5};
    const std::array<double, 1> fz{0.4};
    const std::array<double, 4> coef{1.0, 0.0, 0.0, 0.0};
    zam::add_shell_gridproduct(p, {1, 1, 1, 1}, {0.0, 0.0, 0.0, 1, 1.0}, fy, fz, plane, q, coef);
    EXPECT_NEAR(plane[0], 0.25 * 2.0 * 0.5 * 0.4 * 3.0, 1e-15);
}

// Sets up the edge window for a width of 4. taper_yz_factors, window_fall and window_rise take no
// coefficients as arguments, so the shared window must be filled before they are called.
class PlaneKernelsWindow : public testing::Test {
protected:
    void SetUp() override
    {
        const double w = 4.0;
        // After the width come three coefficients of the fall and four of the rise, each divided
        // by the power of w it belongs to. With t = x / w the fall is 1 - 15t^4 + 24t^5 - 10t^6
        // and the rise is 20t^3 - 45t^4 + 36t^5 - 10t^6. The fall at t equals the rise at 1 - t,
        // so the two ramps mirror each other.
        zam::sharp_window().words = {w,
                                     -10.0 / std::pow(w, 6),
                                     24.0 / std::pow(w, 5),
                                     -15.0 / std::pow(w, 4),
                                     -10.0 / std::pow(w, 6),
                                     36.0 / std::pow(w, 5),
                                     -45.0 / std::pow(w, 4),
                                     20.0 / std::pow(w, 3)};
    }
};

TEST_F(PlaneKernelsWindow, RampsOverTheWidthOutsideTheInnerBox)
{
    // Inner box 5..7 in y and z: rows 1..5 ramp up, 8 takes F(1).
    const std::vector<double> ones(8, 1.0);
    std::vector<double> fy(8), fz(8);
    zam::taper_yz_factors(fy, fz, ones, ones, 5, 7, 5, 7, 1, 8, 1, 8);
    // Row 1 is the full width below row 5 and gets 0. Row 2 is at t = 1/4 of the rise: 0.3125 -
    // 0.17578125 + 0.03515625 - 0.00244140625 = 0.16943359375. Row 8 is one step past row 7 and
    // takes the fall at 1/4, the same value as row 4.
    const std::array<double, 8> want{0.0, 0.16943359375, 0.65625, 0.96240234375, 1.0, 1.0, 1.0, 0.96240234375};
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_NEAR(fy[k], want[k], 1e-15) << k;
        EXPECT_NEAR(fz[k], want[k], 1e-15) << k;
    }
    // At the full width the coefficients add up to the limits: 1 - 15 + 24 - 10 = 0 for the fall
    // and 20 - 45 + 36 - 10 = 1 for the rise.
    EXPECT_NEAR(zam::window_fall(4.0), 0.0, 1e-15);
    EXPECT_NEAR(zam::window_rise(4.0), 1.0, 1e-15);
}

TEST(PlaneKernels, SharpRecordIsReadAtTheColumnOffset)
{
    // kq0 = 3: point (5, 2) of the plane reads record element (3, 2).
    const std::int64_t ld = 6;
    // The record's rows are shorter than the plane's. Plane columns 3 to 6 of the box map to
    // record columns 1 to 4, so a kernel that used the plane's row length or no offset would read
    // another element.
    const std::int64_t ldq = 4;
    std::vector<std::int32_t> record(std::size_t(ldq * 3), 0);
    record[std::size_t((2 - 1) * ldq + 3 - 1)] = 10;
    std::vector<double> plane(std::size_t(ld * 3), 0.0);
    std::vector<double> v(std::size_t(ld * 3), 2.0);
    const std::array<double, 3> fy{1.0, 1.0, 1.0};
    const std::array<double, 4> fz{1.0, 1.0, 1.0, 1.0};
    const std::array<double, 1> coef{0.5};
    std::array<double, 1> sums{};
    const zam::PlanePrimitive p = primitive(1, 3.0, 0.0);
    zam::make_gridfunctions_dpf(p, sums, {1, 3, 3, 6}, {0.0, 0.0, 0.0, ld, 1.0}, fy, fz, plane, record, v, coef, ldq,
                                2);
    for (std::int64_t j = 1; j <= 3; ++j)
        for (std::int64_t k = 1; k <= ld; ++k)
            EXPECT_EQ(plane[std::size_t((j - 1) * ld + k - 1)], j == 2 && k == 5 ? 0.5 * 3.0 * 10.0 : 0.0)
                << j << " " << k;
    // The sum carries the potential 2, fx 3 and the record value 10 but not coef, which enters
    // only what is added to the plane: 60 here against 15 there.
    EXPECT_EQ(sums[0], 2.0 * 3.0 * 10.0);
}

// A shell whose box is two rows high: on the plane through its centre the
// disc covers both rows, which the density side skips and the Coulomb side
// keeps.
TEST(PlaneKernels, TwoRowDiscIsSkippedByTheDensitySideOnly)
{
    // The pool must exist before any getimem or getmem below. The tables and index views refer to
    // its storage, so they are usable only until freework.
    zam::allocmem(100000);
    const zam::InxTable inx(zam::i4view(zam::getimem(zam::inx_words), zam::inx_words));
    const zam::BasdatTable basdat(zam::work_span(zam::getmem(zam::basdat_words), zam::basdat_words));
    for (std::int64_t w = 1; w <= zam::inx_words; ++w)
        inx.set(1, w, 0);
    // Describes a single s shell with one primitive and one function, which is why gridfun_sizes
    // reports maxprim 1 and the density and the matrix have one entry each.
    inx.set(1, 1, 0);
    inx.set(1, 5, 1);
    inx.set(1, 10, 1);
    inx.set(1, 11, 0);
    inx.set(1, 12, 1);
    // Word 1 is the exponent that appears in the expected exponentials below; zeros in words 11 to
    // 13 put the centre at the origin.
    basdat.set(1, 1, 0.5);
    basdat.set(1, 2, 1.0);
    for (std::int64_t w = 11; w <= 13; ++w)
        basdat.set(1, w, 0.0);
    const zam::I4View box = zam::i4view(zam::getimem(6), 6);
    const std::array<std::int32_t, 6> b{2, 3, 1, 2, 1, 3}; // x 2..3, y 1..2, z 1..3
    for (std::int64_t e = 1; e <= 6; ++e)
        box.set(e, b[std::size_t(e - 1)]);
    const zam::I4View cls = zam::i4view(zam::getimem(1), 1);
    cls.set(1, 1);
    const zam::I4View list = zam::i4view(zam::getimem(1), 1);
    list.set(1, 1);
    std::int64_t ytot = 0, ztot = 0;
    std::int32_t maxprim = 0;
    zam::gridfun_sizes(1, list, inx, box, ytot, ztot, maxprim);
    // The sizes are one more than the box's 2 rows and 3 columns. The tables have to be allocated
    // from these totals and not from the box.
    EXPECT_EQ(ytot, 3);
    EXPECT_EQ(ztot, 4);
    EXPECT_EQ(maxprim, 1);
    std::vector<double> ytab(static_cast<std::size_t>(ytot), 0.0), ztab(static_cast<std::size_t>(ztot), 0.0);
    const zam::I4View yo = zam::i4view(zam::getimem(1), 1);
    const zam::I4View zo = zam::i4view(zam::getimem(1), 1);
    // Fills both the factor tables and their offsets yo and zo, so it has to run before the plane
    // drivers use them through FactorTables. With origins -0.5 and -1 and spacing 0.5, column 3
    // lies at z = -1 + 2 * 0.5 = 0.
    zam::yz_factor_tables(1, list, inx, basdat, box, ytab, ztab, yo, zo, -0.5, -1.0, 2.0);
    EXPECT_NEAR(ytab[0], std::exp(-0.5 * 0.25), 1e-15); // row 1 at y = -0.5
    EXPECT_NEAR(ztab[2], std::exp(-0.5 * 0.0), 1e-15);  // column 3 at z = 0
    const zam::FactorTables t{ytab, ztab, yo, zo};
    const std::int32_t ny = 2, nz = 3;
    std::vector<double> a(6), q(6), rho(6, 0.0), v(6, 1.0), cmat(1, 0.0);
    const std::vector<double> dens{1.0};
    // The plane through the centre index x = 3.
    zam::smooth_density_plane(a, ny, nz, box, q, 1, cls, dens, inx, basdat, 0.0, -0.5, -1.0, rho, 3, 1, ny, 2.0, t);
    // The density entry is 1 and the plane passes through the centre, so a disc that was not
    // skipped would leave nonzero values here.
    for (const double x : rho)
        EXPECT_EQ(x, 0.0);
    zam::smooth_coulomb_plane(a, ny, nz, box, q, 1, cls, inx, basdat, 0.0, -0.5, -1.0, v, 3, 1, ny, cmat, 2.0, t);
    // The potential is 1 everywhere and the matrix entry started at 0, so a positive value means
    // that the two-row disc was summed.
    EXPECT_GT(cmat[0], 0.0);
    zam::freework();
}

TEST(PlaneKernelsDeath, RefuseShellTypesBeyondF)
{
    const zam::PlaneGeometry g{0.0, 0.0, 0.0, 1, 1.0};
    std::vector<double> plane(1, 0.0);
    std::array<double, 10> sums{};
    const std::array<double, 1> f{1.0};
    const std::array<std::int32_t, 1> rec{1};
    // The kernels use two message texts. Those with the shell text also report the offending type
    // as their first number, while those with the functions text report 0, so the expected
    // arguments below differ.
    const std::string functions = " FTC: Can only handle S, P, D and F functions";
    const std::string shells = " FTC: Can handle only S, P, D and F Shells";
    // The accepted types are 1 to 7: 0 is just below the range, 8 just above it and 13 well
    // beyond.
    for (const std::int32_t type : {0, 8, 13}) {
        const zam::PlanePrimitive p = primitive(type, 1.0, 0.0);
        // Even with an empty box.
        EXPECT_FATAL(zam::build_a_gridfunction(p, 1, plane, {1, 0, 1, 0}, g, f, f), 1, "build_a_gridfunction",
                     functions, 0, 0);
        EXPECT_FATAL(zam::add_shell_gridproduct(p, {1, 0, 1, 0}, g, f, f, plane, plane, sums), 1,
                     "add_shell_gridproduct", shells, type, 0);
        EXPECT_FATAL(zam::sum_shell_gridproduct(p, sums, {1, 0, 1, 0}, g, f, f, plane, plane), 1,
                     "sum_shell_gridproduct", shells, type, 0);
        EXPECT_FATAL(zam::make_gridfunctions_dpf(p, sums, {1, 0, 1, 0}, g, f, f, plane, rec, plane, sums, 1, 0), 1,
                     "make_gridfunctions_dpf", functions, 0, 0);
    }
    // The row-by-row forms refuse such a term among valid ones.
    std::vector<double> untouched(4, 3.0);
    std::vector<zam::PartnerTerm> terms(2);
    terms[0].p = primitive(1, 1.0, 0.0);
    terms[0].box = {1, 1, 1, 1};
    terms[0].fy = f;
    terms[0].fz = f;
    terms[0].coef = f;
    terms[1] = terms[0];
    // Only the second term is wrong and the first is complete, so checking the first term alone
    // would let this list through.
    terms[1].p.itype = 8;
    // The row forms report the name of the matching one-call kernel, without the rows suffix.
    EXPECT_FATAL(zam::add_shell_gridproduct_rows(terms, g, untouched, plane), 1, "add_shell_gridproduct", shells, 8,
                 0);
    EXPECT_FATAL(zam::sum_shell_gridproduct_rows(terms, g, plane, plane), 1, "sum_shell_gridproduct", shells, 8, 0);
    EXPECT_FATAL(zam::make_gridfunctions_dpf_rows(terms, g, untouched, rec, plane, 1, 0), 1, "make_gridfunctions_dpf",
                 functions, 0, 0);
    // A component beyond the type's count.
    EXPECT_FATAL(zam::build_a_gridfunction(primitive(2, 1.0, 0.0), 4, plane, {1, 1, 1, 1}, g, f, f), 1,
                 "build_a_gridfunction", functions, 0, 0);
    // A p shell has 3 components and a Cartesian f shell 10, so 4 and 11 are each the first number
    // past the end. The type is valid in both cases, which leaves the component number as the
    // reason for the refusal.
    EXPECT_FATAL(zam::build_a_gridfunction(primitive(7, 1.0, 0.0), 11, plane, {1, 1, 1, 1}, g, f, f), 1,
                 "build_a_gridfunction", functions, 0, 0);
}

} // namespace
