// The plane kernels of the FTC gradient on hand-made planes: the centre
// derivatives of every component against differences of the values under a
// moved centre, the weighted values against the Coulomb build's own
// components, the x factor with its edge window, the sphere clip of a
// box's rows, the force of a shell at its atom, the box of a sharp shell's
// analytic derivatives, and the refusals.
#include "ftc/gradient.hpp"

#include "core/fatal_matcher.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/recfiles.hpp"
#include "core/units.hpp"
#include "core/text.hpp"
#include "ftc/sharp_setup.hpp"
#include "common/test_scratch.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr std::array<std::int32_t, 8> ncomp{0, 1, 3, 4, 5, 6, 7, 10};

// A plane at x = 0.13 of a grid of spacing 0.25 whose row 1 lies at
// y = -1.1 and column 1 at z = -0.9; a 7 x 9 box inside a 10 x 12 plane.
struct Plane {
    zam::PlaneGeometry g{0.13, -1.1, -0.9, 12, 4.0};
    zam::PlaneBox box{2, 8, 3, 11};
    std::int64_t ny = 10;
    double alpha = 0.8;

    // The primitive centred at c with the x factors of the plane and its
    // y and z factors over the box.
    zam::PlanePrimitive primitive(std::int32_t type, std::array<double, 3> c, double k, std::vector<double>& fy,
                                  std::vector<double>& fz) const
    {
        zam::PlanePrimitive p;
        p.itype = type;
        p.rsp = 1.0;
        p.ax = c[0];
        p.ay = c[1];
        p.az = c[2];
        const double dx = g.xp - c[0];
        p.fx = k * std::exp(-alpha * dx * dx);
        p.fxdx = p.fx * dx;
        p.fxdx2 = p.fxdx * dx;
        const double h = 1.0 / g.rho;
        fy.clear();
        fz.clear();
        for (std::int32_t j = box.jlo; j <= box.jhi; ++j) {
            const double y = g.yorg + (j - 1) * h - c[1];
            fy.push_back(std::exp(-alpha * y * y));
        }
        for (std::int32_t kk = box.klo; kk <= box.khi; ++kk) {
            const double z = g.zorg + (kk - 1) * h - c[2];
            fz.push_back(std::exp(-alpha * z * z));
        }
        return p;
    }

    // Component icomp on the plane, its centre at c.
    std::vector<double> values(std::int32_t type, std::int32_t icomp, std::array<double, 3> c) const
    {
        std::vector<double> fy, fz;
        const zam::PlanePrimitive p = primitive(type, c, 1.3, fy, fz);
        std::vector<double> coef(std::size_t(ncomp[std::size_t(type)]), 0.0);
        coef[std::size_t(icomp - 1)] = 1.0;
        std::vector<double> plane(std::size_t(g.ld * ny), 0.0);
        zam::make_gridfunction_for_derivatives(p, box, g, fy, fz, plane, coef);
        return plane;
    }
};

const std::array<double, 3> centre{0.31, -0.27, 0.18};

// Every component of s, p, sp, d, d6, f and f10: the stored centre
// derivatives equal four-point differences of the values as the centre
// moves, on every point of the box; nothing outside the box is written.
TEST(GradientKernels, DerivativesAreDifferencesOfTheValuesUnderAMovedCentre)
{
    const Plane pl;
    const double d = 1e-3;
    for (std::int32_t type = 1; type <= 7; ++type) {
        for (std::int32_t icomp = 1; icomp <= ncomp[std::size_t(type)]; ++icomp) {
            std::vector<double> fy, fz;
            const zam::PlanePrimitive p = pl.primitive(type, centre, 1.3, fy, fz);
            std::vector<double> out(std::size_t(3 * pl.g.ld * pl.ny), -5.0);
            zam::make_gridfunction_derivatives(p, pl.alpha, icomp, out, pl.ny, pl.box, pl.g, fy, fz);
            for (int c = 0; c < 3; ++c) {
                std::array<std::vector<double>, 4> v;
                const std::array<double, 4> steps{-2.0 * d, -d, d, 2.0 * d};
                for (std::size_t s = 0; s < 4; ++s) {
                    std::array<double, 3> moved = centre;
                    moved[std::size_t(c)] += steps[s];
                    v[s] = pl.values(type, icomp, moved);
                }
                double largest = 0.0;
                double worst = 0.0;
                for (std::int32_t j = 1; j <= pl.ny; ++j)
                    for (std::int32_t k = 1; k <= pl.g.ld; ++k) {
                        const std::size_t at = std::size_t((j - 1) * pl.g.ld + k - 1);
                        const double got = out[std::size_t(c * pl.g.ld * pl.ny) + at];
                        const bool inside = j >= pl.box.jlo && j <= pl.box.jhi && k >= pl.box.klo && k <= pl.box.khi;
                        if (!inside) {
                            ASSERT_EQ(got, -5.0) << type << " " << icomp;
                            continue;
                        }
                        const double want = (v[0][at] - 8.0 * v[1][at] + 8.0 * v[2][at] - v[3][at]) / (12.0 * d);
                        largest = std::max(largest, std::abs(want));
                        worst = std::max(worst, std::abs(got - want));
                    }
                EXPECT_LT(worst, 1e-8 * std::max(largest, 1e-3)) << "type " << type << " comp " << icomp << " axis " << c;
            }
        }
    }
}

// The whole shell at once with weights e_i gives component i of the
// single-component derivatives (the s part of an sp primitive times its
// s/p ratio), added into what the blocks held.
TEST(GradientKernels, WholeShellDerivativesWithUnitWeights)
{
    const Plane pl;
    for (std::int32_t type = 1; type <= 7; ++type)
        for (std::int32_t icomp = 1; icomp <= ncomp[std::size_t(type)]; ++icomp) {
            std::vector<double> fy, fz;
            zam::PlanePrimitive p = pl.primitive(type, centre, 1.3, fy, fz);
            p.rsp = 0.6;
            std::vector<double> one(std::size_t(3 * pl.g.ld * pl.ny), 0.0);
            zam::make_gridfunction_derivatives(p, pl.alpha, icomp, one, pl.ny, pl.box, pl.g, fy, fz);
            std::vector<double> coef(std::size_t(ncomp[std::size_t(type)]), 0.0);
            coef[std::size_t(icomp - 1)] = 1.0;
            std::vector<double> all(one.size(), 0.5);
            zam::make_gridfunction_derivatives_together(p, pl.alpha, all, pl.ny, pl.box, pl.g, fy, fz, coef);
            const double w = type == 3 && icomp == 1 ? p.rsp : 1.0;
            for (std::size_t i = 0; i < one.size(); ++i)
                ASSERT_NEAR(all[i], 0.5 + w * one[i], 1e-14) << type << " " << icomp << " " << i;
        }
}

// At the centre itself: s and every d and f component give 0; each linear
// component gives -G along its own axis.
TEST(GradientKernels, DerivativesAtTheCentre)
{
    zam::PlanePrimitive p;
    p.fx = 0.7;
    const zam::PlaneGeometry g{0.0, 0.0, 0.0, 1, 1.0};
    const std::array<double, 1> fy{0.5};
    const std::array<double, 1> fz{0.25};
    const double G = 0.7 * 0.5 * 0.25;
    for (std::int32_t type = 1; type <= 7; ++type)
        for (std::int32_t icomp = 1; icomp <= ncomp[std::size_t(type)]; ++icomp) {
            p.itype = type;
            std::array<double, 3> out{9.0, 9.0, 9.0};
            zam::make_gridfunction_derivatives(p, 1.7, icomp, out, 1, {1, 1, 1, 1}, g, fy, fz);
            std::array<double, 3> want{0.0, 0.0, 0.0};
            const int linear = type == 2 ? icomp - 1 : (type == 3 ? icomp - 2 : -1);
            if (linear >= 0)
                want[std::size_t(linear)] = -G;
            for (std::size_t c = 0; c < 3; ++c)
                EXPECT_EQ(out[c], want[c]) << type << " " << icomp << " " << c;
        }
}

// The weighted values equal the Coulomb build's own components summed with
// the weights (the s part of an sp primitive times its s/p ratio), and a
// second call adds the same again.
TEST(GradientKernels, WeightedValuesAreTheBuildsComponents)
{
    const Plane pl;
    for (std::int32_t type = 1; type <= 7; ++type) {
        std::vector<double> fy, fz;
        zam::PlanePrimitive p = pl.primitive(type, centre, 1.3, fy, fz);
        p.rsp = 0.37;
        std::vector<double> coef;
        for (std::int32_t m = 1; m <= ncomp[std::size_t(type)]; ++m)
            coef.push_back(0.3 * m - 1.1);
        std::vector<double> got(std::size_t(pl.g.ld * pl.ny), 0.25);
        zam::make_gridfunction_for_derivatives(p, pl.box, pl.g, fy, fz, got, coef);
        zam::make_gridfunction_for_derivatives(p, pl.box, pl.g, fy, fz, got, coef);
        std::vector<double> want(got.size(), 0.0);
        std::vector<double> one(got.size(), 0.0);
        for (std::int32_t m = 1; m <= ncomp[std::size_t(type)]; ++m) {
            zam::build_a_gridfunction(p, m, one, pl.box, pl.g, fy, fz);
            const double w = coef[std::size_t(m - 1)] * (type == 3 && m == 1 ? p.rsp : 1.0);
            for (std::size_t i = 0; i < one.size(); ++i)
                want[i] += w * one[i];
        }
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], 0.25 + 2.0 * want[i], 1e-14) << type << " " << i;
    }
}

TEST(GradientKernelsDeath, RefuseTypesAndComponentsOutsideTheTable)
{
    zam::PlanePrimitive p;
    const zam::PlaneGeometry g{0.0, 0.0, 0.0, 1, 1.0};
    std::array<double, 3> out{};
    const std::array<double, 10> coef{};
    const std::array<double, 1> f{1.0};
    const std::string message = " FTC: Can only handle S, P, D and F functions";
    const std::array<std::array<std::int32_t, 2>, 9> bad{
        {{0, 1}, {8, 1}, {2, 0}, {2, 4}, {3, 5}, {4, 6}, {5, 7}, {6, 8}, {7, 11}}};
    for (const auto& [type, icomp] : bad) {
        p.itype = type;
        EXPECT_FATAL(zam::make_gridfunction_derivatives(p, 1.0, icomp, out, 1, {1, 1, 1, 1}, g, f, f), 1,
                     "make_gridfunction_derivatives", message, 0, 0);
    }
    for (const std::int32_t type : {0, 8}) {
        p.itype = type;
        EXPECT_FATAL(zam::make_gridfunction_for_derivatives(p, {1, 0, 1, 0}, g, f, f, out, coef), 1,
                     "make_gridfunction_for_derivatives", message, 0, 0);
    }
}

// The x factor: the normalised Gaussian, zero scale gives zeros; the edge
// window of width 10 is 0 ten points below the inner range, exactly 1 at
// its ends, and F(1) one point above.
TEST(GradientKernels, PointFactorAndItsEdgeWindow)
{
    const double w = 10.0;
    zam::sharp_window().words = {w, -10.0 / std::pow(w, 6), 24.0 / std::pow(w, 5), -15.0 / std::pow(w, 4),
                                 -10.0 / std::pow(w, 6), 36.0 / std::pow(w, 5), -45.0 / std::pow(w, 4),
                                 20.0 / std::pow(w, 3)};
    const double a = 1.9;
    const zam::PointFactor f = zam::gauss_point_factor(0.4, 1.1, a, 0.5, 0.8);
    const double n = std::pow(2.0 * a / std::numbers::pi, 0.75);
    EXPECT_NEAR(f.g0, n * 0.5 * 0.8 * std::exp(-a * 0.49), 1e-15);
    EXPECT_NEAR(f.g1, f.g0 * 0.7, 1e-15);
    EXPECT_NEAR(f.g2, f.g0 * 0.49, 1e-15);
    const zam::PointFactor zero = zam::gauss_point_factor(0.4, 1.1, a, 0.0, 0.8);
    EXPECT_EQ(zero.g0, 0.0);
    EXPECT_EQ(zero.g1, 0.0);
    EXPECT_EQ(zero.g2, 0.0);

    const auto tapered = [&](std::int32_t i) { return zam::gauss_point_factor_tapered(0.4, 1.1, a, 0.5, 0.8, 20, 30, i); };
    EXPECT_EQ(tapered(20).g0, f.g0);
    EXPECT_EQ(tapered(30).g0, f.g0);
    EXPECT_EQ(tapered(25).g1, f.g1);
    EXPECT_NEAR(tapered(10).g0, 0.0, 1e-15);
    EXPECT_NEAR(tapered(40).g0, 0.0, 1e-15);
    const double t = 0.1;
    EXPECT_NEAR(tapered(31).g0, f.g0 * (1.0 - 15 * std::pow(t, 4) + 24 * std::pow(t, 5) - 10 * std::pow(t, 6)), 1e-15);
    EXPECT_NEAR(tapered(19).g2, f.g2 * (20 * std::pow(0.9, 3) - 45 * std::pow(0.9, 4) + 36 * std::pow(0.9, 5) -
                                        10 * std::pow(0.9, 6)), 1e-15);
}

struct ClipCase {
    std::int32_t lo, hi, xlo, plane;
    std::int32_t want_lo, want_hi;
};

// A one-row box: half 0, mid lo + 1; the centre plane keeps it, a plane
// outside the disc empties it. A wide box (half 10, mid 12) through its
// centre plane keeps every row; off centre it narrows to mid +- (int
// sqrt(D) + 1) (D = 57: 4..20; D = 21: 7..17); at D = 0 only the row mid
// stays.
TEST(GradientKernels, SphereRowClip)
{
    const std::array<ClipCase, 6> cases{{{5, 5, 3, 4, 5, 5},
                                         {5, 5, 3, 6, 6, 5},
                                         {1, 21, 1, 12, 1, 21},
                                         {1, 21, 1, 20, 4, 20},
                                         {1, 21, 1, 23, 12, 12},
                                         {1, 21, 1, 2, 7, 17}}};
    for (const ClipCase& c : cases) {
        std::int32_t lo = c.lo;
        std::int32_t hi = c.hi;
        zam::sphere_row_clip(lo, hi, c.xlo, c.plane);
        EXPECT_EQ(lo, c.want_lo) << c.lo << ".." << c.hi << " plane " << c.plane;
        EXPECT_EQ(hi, c.want_hi) << c.lo << ".." << c.hi << " plane " << c.plane;
    }
}

class SharpDerivBoxTest : public testing::Test {
protected:
    void SetUp() override { zam::allocmem(100000); }
};

// Shell 2 (atom 3, functions 4..8, d) as sharp shell 1 with its box
// 1..8 x 3..11 x 2..9: the Nx = 8, L = 2 factors, nd for Nz = 8 and 9, the
// box centre, and the cut to an outer box in window mode.
TEST_F(SharpDerivBoxTest, BoxCountsFactorsAndBlocks)
{
    std::vector<std::int32_t> inx(24, 0);
    inx[12 + 1] = 3;
    inx[12 + 9] = 8;
    inx[12 + 10] = 3;
    inx[12 + 11] = 4;
    std::vector<std::int32_t> boxes{0, 0, 0, 0, 0, 0, 1, 8, 3, 11, 2, 9};
    std::vector<std::int32_t> sharp{2}, nprim{2}, types{4};
    std::vector<std::int32_t> outer{0, 20, 4, 20, 0, 8};
    const auto view = [](std::vector<std::int32_t>& v) { return zam::I4View(reinterpret_cast<std::byte*>(v.data()), std::int64_t(v.size())); };
    const zam::InxTable table(view(inx));
    zam::mmark();
    const auto requests = zam::memstat().requests;
    const zam::SharpDerivBox b = zam::AFT_sharpgrid_derivatives_arrange(view(sharp), view(boxes), view(nprim),
                                                                        view(types), -1.0, -2.0, -3.0, 4.0, 1, table,
                                                                        view(outer), 0);
    EXPECT_EQ(zam::memstat().requests, requests + 4);
    EXPECT_EQ(b.shell, 2);
    EXPECT_EQ(b.nprim, 2);
    EXPECT_EQ(b.itype, 4);
    EXPECT_EQ(b.ifirst, 4);
    EXPECT_EQ(b.ilast, 8);
    EXPECT_EQ(b.nx, 8);
    EXPECT_EQ(b.ny, 9);
    EXPECT_EQ(b.nz, 8);
    EXPECT_EQ(b.nd, 5);
    EXPECT_DOUBLE_EQ(b.lx, 2.0);
    EXPECT_DOUBLE_EQ(b.px, -1.0 + 1.0);
    EXPECT_DOUBLE_EQ(b.py, -2.0 + 0.5 + 9.0 / 8.0);
    const std::span<double> ex = zam::work_span(b.ex, 8);
    const std::array<int, 8> m{0, 1, 2, 3, 4, -3, -2, -1};
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_NEAR(ex[i], std::exp(-0.25 * std::pow(std::numbers::pi * m[i], 2)), 1e-15) << i;
    zam::retmark();

    zam::mmark();
    const zam::SharpDerivBox c = zam::AFT_sharpgrid_derivatives_arrange(view(sharp), view(boxes), view(nprim),
                                                                        view(types), -1.0, -2.0, -3.0, 4.0, 1, table,
                                                                        view(outer), 1);
    EXPECT_EQ(c.box, (std::array<std::int32_t, 6>{1, 8, 4, 11, 2, 8}));
    EXPECT_EQ(c.nz, 7);
    EXPECT_EQ(c.nd, 4);
    zam::retmark();
    for (const auto& [lo, hi, nd] : {std::array<std::int32_t, 3>{1, 9, 5}, {5, 5, 1}}) {
        boxes[10] = lo;
        boxes[11] = hi;
        zam::mmark();
        EXPECT_EQ(zam::AFT_sharpgrid_derivatives_arrange(view(sharp), view(boxes), view(nprim), view(types), 0.0, 0.0,
                                                         0.0, 4.0, 1, table, view(outer), 0)
                      .nd,
                  nd);
        zam::retmark();
    }
    types[0] = 8;
    EXPECT_FATAL(zam::AFT_sharpgrid_derivatives_arrange(view(sharp), view(boxes), view(nprim), view(types), 0.0, 0.0,
                                                        0.0, 4.0, 1, table, view(outer), 0),
                 1, "AFT_sharpgrid_derivatives_arrange", "Error in itype", 0, 0);
}

TEST(GradientKernels, ShellForceGoesToTheShellsAtom)
{
    std::vector<std::int32_t> inx(36, 0);
    inx[12 + 1] = 3;
    const zam::InxTable table(zam::I4View(reinterpret_cast<std::byte*>(inx.data()), std::int64_t(inx.size())));
    std::vector<double> fx(3, 1.0), fy(3, 2.0), fz(3, 3.0);
    zam::add_shell_force(table, 2, {0.5, -0.25, 0.125}, fx, fy, fz);
    EXPECT_EQ(fx, (std::vector<double>{1.0, 1.0, 1.5}));
    EXPECT_EQ(fy, (std::vector<double>{2.0, 2.0, 1.75}));
    EXPECT_EQ(fz, (std::vector<double>{3.0, 3.0, 3.125}));
}

class FtcForcesFiles : public testing::Test {
protected:
    void SetUp() override
    {
        zam::allocmem(100000);
        zam::setival("ncf", 1);
        zam::setjobnam((dir / "w").string());
        setup.nx = 2;
        setup.ny = 3;
        setup.nz = 4;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // <job>.<ext> with the given records of reals.
    void write(const char* ext, const std::vector<std::int64_t>& records) const
    {
        const std::string path = zam::jobfile(ext);
        zam::io::open_unit(1, path, zam::io::Status::Replace, zam::io::Form::Unformatted);
        for (const std::int64_t n : records)
            zam::writerec(1, n, std::vector<double>(std::size_t(n), 0.5));
        zam::io::close_unit(1);
    }
    std::string path(const char* ext) const { return zam::jobfile(ext); }

    const std::filesystem::path dir = zamtest::test_scratch_directory();
    zam::FtcGradSetup setup;
};

// The potentials of the SCF must be there and hold one record of exactly
// nx ny nz reals each (24 here): a missing file (deleted, or a run
// restarted elsewhere), a shorter or longer record, or a second record is
// fatal before anything is read, and no file is deleted.
TEST_F(FtcForcesFiles, PotentialsMustBeThereAndFitTheGrid)
{
    write(".potM", {24});
    EXPECT_FATAL(zam::ftc_forces(1, setup), 1, "ftc_forces",
                 "the FTC potentials are missing: no file " + path(".potS"), 24, 0);
    EXPECT_TRUE(std::filesystem::exists(path(".potM")));
    struct Case {
        std::vector<std::int64_t> pots, potm;
        const char* bad;
        std::int64_t found;
    };
    const std::array<Case, 4> cases{{{{23}, {24}, ".potS", 23},
                                     {{24}, {25}, ".potM", 25},
                                     {{24}, {24, 24}, ".potM", 24},
                                     {{}, {24}, ".potS", 0}}};
    for (const Case& c : cases) {
        write(".potS", c.pots);
        write(".potM", c.potm);
        EXPECT_FATAL(zam::ftc_forces(1, setup), 1, "ftc_forces",
                     std::string("the FTC potentials of ") + path(c.bad) + " belong to another grid", 24, c.found);
        EXPECT_TRUE(std::filesystem::exists(path(".potS")));
        EXPECT_TRUE(std::filesystem::exists(path(".potM")));
    }
}

// A sharp f10 shell has no transform: refused before anything is written.
TEST(GradientKernelsDeath, SharpDerivativesRefuseCartesianF)
{
    zam::SharpDerivBox b;
    b.itype = 7;
    std::int32_t iprim = 0;
    const std::vector<double> sprim(6, 1.0);
    EXPECT_FATAL(zam::AFT_sharp_derivatives(b, 1, sprim, iprim), 1, "anal_sharp_derivatives_ongrid",
                 "only S,P,l,D,d6,F", 7, 0);
}

} // namespace
