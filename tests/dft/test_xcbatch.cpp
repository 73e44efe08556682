// The batched density, density-gradient and XC Fock kernels against the
// per-point sums they stand for, written out here term by term: an entry
// that fails its point's screen leaves out its own row, its products with
// earlier entries of the point still count. Random packed batches of two
// shapes cover both routes of the kernels: points that share most of their
// functions (matrix products) and points far apart that share few (pair
// loops).
#include "core/clocks.hpp"
#include "core/lanes.hpp"
#include "dft/aocomp.hpp"
#include "dft/densities.hpp"
#include "dft/xcbatch.hpp"
#include "dft/xcupdate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <iostream>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using Ints = std::vector<std::int32_t>;
using Reals = std::vector<double>;

struct Shape {
    const char* name;
    std::int32_t npts, ncf;
    double keep; // chance that a function is listed at a point
    bool dense;  // the route the kernels must take
};

const Shape shapes[] = {
    {"shared functions", 40, 30, 0.8, true},
    {"scattered functions", 40, 60, 0.05, false},
    // The layout tests its entries two at a time: an odd count ends on a
    // pair with the entry before it.
    {"odd number of functions", 40, 31, 0.8, true},
};

struct Packed {
    std::int32_t npts = 0, ncf = 0;
    Ints n, l;
    Reals vp, gp, m, da, db, dmax;
};

double element(const Reals& d, std::int64_t i, std::int64_t j)
{
    if (i < j)
        std::swap(i, j);
    return d[std::size_t(i * (i - 1) / 2 + j - 1)];
}

// Alpha and beta density matrices (packed) and the largest |D| of each row
// over both.
void random_densities(std::int32_t ncf, std::mt19937& rng, Reals& da, Reals& db, Reals& dmax)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const std::size_t tri = std::size_t(ncf) * std::size_t(ncf + 1) / 2;
    for (Reals* d : {&da, &db}) {
        d->resize(tri);
        for (double& x : *d)
            x = u(rng);
    }
    dmax.assign(std::size_t(ncf), 0.0);
    for (std::int32_t i = 1; i <= ncf; ++i)
        for (std::int32_t j = 1; j <= ncf; ++j)
            dmax[std::size_t(i - 1)] =
                std::max({dmax[std::size_t(i - 1)], std::abs(element(da, i, j)), std::abs(element(db, i, j))});
}

// Values spread over many orders of magnitude so that a real threshold
// screens some entries and keeps others; one point lists nothing.
Packed random_batch(const Shape& shape, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0), e(-9.0, 0.0), pick(0.0, 1.0);
    Packed b;
    b.npts = shape.npts;
    b.ncf = shape.ncf;
    b.n.push_back(0);
    for (std::int32_t p = 0; p < shape.npts; ++p) {
        double largest = 0.0;
        for (std::int32_t mu = 1; mu <= shape.ncf && p != 7; ++mu) {
            if (pick(rng) > shape.keep)
                continue;
            const double value = u(rng) * std::pow(10.0, e(rng));
            b.l.push_back(mu);
            b.vp.push_back(value);
            for (int c = 0; c < 3; ++c)
                b.gp.push_back(u(rng) * std::pow(10.0, e(rng)));
            largest = std::max(largest, std::abs(value));
        }
        b.m.push_back(largest);
        b.n.push_back(std::int32_t(b.l.size()));
    }
    random_densities(shape.ncf, rng, b.da, b.db, b.dmax);
    return b;
}

bool kept(const Packed& b, const Reals&, double thrsh, std::int64_t p, std::int64_t q)
{
    return b.m[std::size_t(p)] * b.dmax[std::size_t(b.l[std::size_t(q)] - 1)] * std::abs(b.vp[std::size_t(q)]) >= thrsh;
}

double reference_density(const Packed& b, const Reals& d, double thrsh, std::int64_t p)
{
    double sum = 0.0;
    for (std::int64_t j = b.n[std::size_t(p)]; j < b.n[std::size_t(p + 1)]; ++j) {
        if (!kept(b, d, thrsh, p, j))
            continue;
        double cross = 0.0;
        for (std::int64_t k = b.n[std::size_t(p)]; k < j; ++k)
            cross += element(d, b.l[std::size_t(j)], b.l[std::size_t(k)]) * b.vp[std::size_t(k)];
        const double phi = b.vp[std::size_t(j)];
        sum += phi * (2.0 * cross + element(d, b.l[std::size_t(j)], b.l[std::size_t(j)]) * phi);
    }
    return sum;
}

// sum over pairs k <= j of D (kept_j phi_j grad_k + kept_k phi_k grad_j),
// the diagonal once.
std::array<double, 3> reference_gradient(const Packed& b, const Reals& d, double thrsh, std::int64_t p)
{
    std::array<double, 3> g{};
    for (std::int64_t j = b.n[std::size_t(p)]; j < b.n[std::size_t(p + 1)]; ++j)
        for (std::int64_t k = b.n[std::size_t(p)]; k <= j; ++k) {
            const double djk = element(d, b.l[std::size_t(j)], b.l[std::size_t(k)]);
            const double pj = kept(b, d, thrsh, p, j) ? b.vp[std::size_t(j)] : 0.0;
            const double pk = kept(b, d, thrsh, p, k) ? b.vp[std::size_t(k)] : 0.0;
            for (int c = 0; c < 3; ++c) {
                g[std::size_t(c)] += djk * pj * b.gp[std::size_t(3 * k + c)];
                if (k != j)
                    g[std::size_t(c)] += djk * pk * b.gp[std::size_t(3 * j + c)];
            }
        }
    return g;
}

void expect_close(double got, double want, double scale, const char* what, std::int64_t p)
{
    EXPECT_NEAR(got, want, 1e-13 * (scale + std::abs(want))) << what << " at point " << p;
}

double batch_scale(const Packed& b)
{
    double s = 0.0;
    for (const double x : b.vp)
        s += x * x;
    return s;
}

TEST(XcBatch, ShapesTakeTheRoutesTheyAreMeantFor)
{
    for (const Shape& shape : shapes) {
        const Packed b = random_batch(shape, 3);
        const zam::BatchFunctions f = zam::batch_functions(b.n, b.l, zam::all_points(b.npts));
        double pairs = 0.0;
        for (std::int32_t p = 0; p < b.npts; ++p)
            pairs += std::pow(double(b.n[std::size_t(p + 1)] - b.n[std::size_t(p)]), 2);
        const bool dense = double(f.rows() * f.rows() * b.npts) <= zam::dense_cost_ratio * pairs;
        EXPECT_EQ(dense, shape.dense) << shape.name;
        // The rows are the functions met, ascending, each once.
        EXPECT_TRUE(std::is_sorted(f.mu.begin(), f.mu.end()));
        EXPECT_EQ(std::adjacent_find(f.mu.begin(), f.mu.end()), f.mu.end());
        for (const std::int32_t mu : b.l)
            EXPECT_EQ(f.mu[std::size_t(f.row[std::size_t(mu)])], mu);
    }
}

// The one-pass routines time the gradient's part for the report's
// "den.derivs" line: on both routes, closed and open shell, the time is
// there, a part of the whole, and the results are those of an untimed call.
TEST(XcBatch, OnePassDensitiesTimeTheGradientApart)
{
    for (const Shape& shape : shapes)
        for (const bool open : {false, true}) {
            SCOPED_TRACE(std::string(shape.name) + (open ? ", open shell" : ", closed shell"));
            const Packed b = random_batch(shape, 5);
            const std::size_t np = std::size_t(b.npts);
            Reals ra(np), rb(np), ga(3 * np), gb(3 * np), ra1(np), rb1(np), ga1(3 * np), gb1(3 * np);
            const auto call = [&](Reals& rho_a, Reals& rho_b, Reals& g_a, Reals& g_b, double* seconds) {
                if (open)
                    zam::densgradscru(b.npts, b.ncf, 1e-7, b.n, b.da, b.db, b.dmax, b.vp, b.gp, b.l, b.m, rho_a, rho_b,
                                      g_a, g_b, seconds);
                else
                    zam::densgradscrc(b.npts, b.ncf, 1e-7, b.n, b.da, b.dmax, b.vp, b.gp, b.l, b.m, rho_a, g_a,
                                      seconds);
            };
            call(ra, rb, ga, gb, nullptr);
            double gradient = 0.0;
            const double start = zam::cputime();
            // Enough calls for a CPU clock of coarse ticks.
            int calls = 0;
            while (zam::cputime() - start < 0.2 && calls < 2000000) {
                call(ra1, rb1, ga1, gb1, &gradient);
                ++calls;
            }
            const double whole = zam::cputime() - start;
            EXPECT_EQ(ra1, ra);
            EXPECT_EQ(rb1, rb);
            EXPECT_EQ(ga1, ga);
            EXPECT_EQ(gb1, gb);
            EXPECT_GT(gradient, 0.0) << calls << " calls";
            EXPECT_LT(gradient, whole) << calls << " calls";
        }
}

TEST(XcBatch, DensitiesAndGradientsEqualThePerPointSums)
{
    for (const Shape& shape : shapes)
        for (const double thrsh : {0.0, 1e-7}) {
            SCOPED_TRACE(std::string(shape.name) + ", threshold " + std::to_string(thrsh));
            const Packed b = random_batch(shape, 11);
            const std::size_t np = std::size_t(b.npts);
            const double scale = batch_scale(b);
            Reals rho(np), ra(np), rb(np), g(3 * np), ga(3 * np), gb(3 * np), total(np);
            zam::densscrc(b.npts, b.ncf, thrsh, b.n, b.da, b.dmax, b.vp, b.l, b.m, rho);
            zam::gradscrc(b.npts, b.ncf, thrsh, b.n, b.da, b.dmax, b.vp, b.gp, b.l, b.m, rho, g);
            zam::densscru(b.npts, b.ncf, thrsh, b.n, b.da, b.db, b.dmax, b.vp, b.l, b.m, ra, rb);
            for (std::size_t p = 0; p < np; ++p)
                total[p] = ra[p] + rb[p];
            zam::gradscru(b.npts, b.ncf, thrsh, b.n, b.da, b.db, b.dmax, b.vp, b.gp, b.l, b.m, total, ga, gb);
            // The one-pass routines give what the two calls give.
            Reals rho1(np), ra1(np), rb1(np), g1(3 * np), ga1(3 * np), gb1(3 * np);
            zam::densgradscrc(b.npts, b.ncf, thrsh, b.n, b.da, b.dmax, b.vp, b.gp, b.l, b.m, rho1, g1);
            zam::densgradscru(b.npts, b.ncf, thrsh, b.n, b.da, b.db, b.dmax, b.vp, b.gp, b.l, b.m, ra1, rb1, ga1, gb1);
            for (std::int64_t p = 0; p < b.npts; ++p) {
                const double want_a = reference_density(b, b.da, thrsh, p);
                const double want_b = reference_density(b, b.db, thrsh, p);
                expect_close(rho[std::size_t(p)], want_a, scale, "closed density", p);
                expect_close(ra[std::size_t(p)], want_a, scale, "alpha density", p);
                expect_close(rb[std::size_t(p)], want_b, scale, "beta density", p);
                expect_close(rho1[std::size_t(p)], want_a, scale, "one-pass closed density", p);
                expect_close(ra1[std::size_t(p)], want_a, scale, "one-pass alpha density", p);
                expect_close(rb1[std::size_t(p)], want_b, scale, "one-pass beta density", p);
                const auto gref_a = reference_gradient(b, b.da, thrsh, p);
                const auto gref_b = reference_gradient(b, b.db, thrsh, p);
                // Below the point threshold the gradient is zero.
                const bool closed_on = std::abs(rho[std::size_t(p)]) >= thrsh;
                const bool open_on = std::abs(total[std::size_t(p)]) >= thrsh;
                for (std::size_t c = 0; c < 3; ++c) {
                    expect_close(g[3 * std::size_t(p) + c], closed_on ? gref_a[c] : 0.0, scale, "closed gradient", p);
                    expect_close(ga[3 * std::size_t(p) + c], open_on ? 2.0 * gref_a[c] : 0.0, scale, "alpha gradient", p);
                    expect_close(gb[3 * std::size_t(p) + c], open_on ? 2.0 * gref_b[c] : 0.0, scale, "beta gradient", p);
                    expect_close(g1[3 * std::size_t(p) + c], closed_on ? gref_a[c] : 0.0, scale, "one-pass closed gradient", p);
                    expect_close(ga1[3 * std::size_t(p) + c], open_on ? 2.0 * gref_a[c] : 0.0, scale,
                                 "one-pass alpha gradient", p);
                    expect_close(gb1[3 * std::size_t(p) + c], open_on ? 2.0 * gref_b[c] : 0.0, scale,
                                 "one-pass beta gradient", p);
                }
            }
            EXPECT_EQ(rho[7], 0.0);
            // The plain routines are the screened ones at no threshold.
            if (thrsh == 0.0) {
                Reals plain(np), gplain(3 * np);
                zam::densc(b.npts, b.ncf, b.n, b.da, b.vp, b.l, plain);
                zam::graddenc(b.npts, b.ncf, 0.0, b.n, b.da, b.vp, b.gp, b.l, plain, gplain);
                for (std::size_t p = 0; p < np; ++p)
                    expect_close(plain[p], rho[p], scale, "plain density", std::int64_t(p));
                for (std::size_t k = 0; k < 3 * np; ++k)
                    expect_close(gplain[k], g[k], scale, "plain gradient", std::int64_t(k / 3));
            }
        }
}

// F(mu_j, mu_k) (k <= j, packed) += w [a_j phi_k + phi_j b_k] over the
// selected points, a_j = v phi_j + b_j, b = vg . grad; a row j whose a_j
// stays within thrsh (for both spins, open shell) is left out at that point.
void reference_fock(const Packed& b, bool gga, double thrsh, const Ints& sel, const Reals& w,
                    const std::vector<const Reals*>& v, const std::vector<const Reals*>& vg, std::vector<Reals>& f)
{
    const std::size_t spins = v.size();
    for (std::size_t i = 0; i < sel.size(); ++i) {
        const std::int64_t p = sel[i] - 1;
        for (std::int64_t j = b.n[std::size_t(p)]; j < b.n[std::size_t(p + 1)]; ++j) {
            std::vector<double> a(spins), bj(spins);
            bool on = false;
            for (std::size_t s = 0; s < spins; ++s) {
                bj[s] = 0.0;
                if (gga)
                    for (int c = 0; c < 3; ++c)
                        bj[s] += w[std::size_t(p)] * (*vg[s])[3 * i + std::size_t(c)] * b.gp[std::size_t(3 * j + c)];
                a[s] = w[std::size_t(p)] * (*v[s])[i] * b.vp[std::size_t(j)] + bj[s];
                on = on || std::abs(a[s]) > thrsh;
            }
            if (!on)
                continue;
            for (std::int64_t k = b.n[std::size_t(p)]; k <= j; ++k)
                for (std::size_t s = 0; s < spins; ++s) {
                    double bk = 0.0;
                    if (gga)
                        for (int c = 0; c < 3; ++c)
                            bk += w[std::size_t(p)] * (*vg[s])[3 * i + std::size_t(c)] * b.gp[std::size_t(3 * k + c)];
                    const std::int64_t mu = b.l[std::size_t(j)], nu = b.l[std::size_t(k)];
                    f[s][std::size_t(mu * (mu - 1) / 2 + nu - 1)] += a[s] * b.vp[std::size_t(k)] + b.vp[std::size_t(j)] * bk;
                }
        }
    }
}

TEST(XcBatch, FockUpdatesEqualThePerPointSums)
{
    struct Case {
        std::int32_t functional; // 1: local, 4 and above: gradient-corrected
        double thrsh;
    };
    // 1e-9 leaves out a row here and there (taken back out of the symmetric
    // update), the larger thresholds many rows at most points (the general
    // product).
    const Case cases[] = {{1, 0.0}, {1, 1e-9}, {1, 1e-6}, {6, 0.0}, {6, 1e-9}, {6, 1e-6}, {6, 1e-4}};
    for (const Shape& shape : shapes)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << shape.name << ", functional " << c.functional << ", threshold "
                                            << c.thrsh);
            const Packed b = random_batch(shape, 17);
            const bool gga = c.functional >= 4;
            std::mt19937 rng(23);
            std::uniform_real_distribution<double> u(-1.0, 1.0);
            Ints sel; // every other point, the empty one among them
            for (std::int32_t p = 1; p <= b.npts; p += 2)
                sel.push_back(p);
            sel.push_back(8);
            std::sort(sel.begin(), sel.end());
            Reals w(std::size_t(b.npts)), va(sel.size()), vb(sel.size()), vga(3 * sel.size()), vgb(3 * sel.size());
            for (Reals* x : {&w, &va, &vb, &vga, &vgb})
                for (double& y : *x)
                    y = u(rng);
            const std::size_t tri = b.da.size();
            Reals fc(tri, 0.5), fa(tri, 0.25), fb(tri, -0.25);
            std::vector<Reals> want_c{fc}, want_ab{fa, fb};
            const std::int32_t count = std::int32_t(sel.size());
            zam::xcfockc(c.functional, count, b.ncf, b.n, c.thrsh, w, va, vga, b.vp, b.gp, b.l, sel, fc);
            zam::xcfocku(c.functional, count, b.ncf, b.n, c.thrsh, w, va, vb, vga, vgb, b.vp, b.gp, b.l, sel, fa, fb);
            reference_fock(b, gga, c.thrsh, sel, w, {&va}, {&vga}, want_c);
            reference_fock(b, gga, c.thrsh, sel, w, {&va, &vb}, {&vga, &vgb}, want_ab);
            const double scale = batch_scale(b);
            for (std::size_t k = 0; k < tri; ++k) {
                expect_close(fc[k], want_c[0][k], scale, "closed Fock", std::int64_t(k));
                expect_close(fa[k], want_ab[0][k], scale, "alpha Fock", std::int64_t(k));
                expect_close(fb[k], want_ab[1][k], scale, "beta Fock", std::int64_t(k));
            }
        }
}

// What the evaluators leave for a batch: values and gradients over many
// orders of magnitude, a share of the entries exactly zero (shells out of
// reach), one point with nothing, the first function at the second point
// only; the gradient both interleaved and in three blocks.
struct Evaluated {
    std::int32_t npts = 0, ncf = 0;
    Reals v, g_interleaved, g_blocks, da, db, dmax;
};

Evaluated evaluated_batch(const Shape& shape, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0), e(-9.0, 0.0), pick(0.0, 1.0);
    Evaluated b{shape.npts, shape.ncf, {}, {}, {}, {}, {}, {}};
    const std::size_t plane = std::size_t(b.npts) * std::size_t(b.ncf);
    b.v.assign(plane, 0.0);
    b.g_interleaved.assign(3 * plane, 0.0);
    b.g_blocks.assign(3 * plane, 0.0);
    for (std::size_t k = 0; k < plane; ++k) {
        const std::size_t point = k / std::size_t(b.ncf);
        const bool first = k % std::size_t(b.ncf) == 0;
        if (point == 7 || pick(rng) > shape.keep || (first && point != 1))
            continue;
        b.v[k] = u(rng) * std::pow(10.0, e(rng));
        for (std::size_t c = 0; c < 3; ++c)
            b.g_interleaved[3 * k + c] = b.g_blocks[k + c * plane] = u(rng) * std::pow(10.0, e(rng));
    }
    random_densities(b.ncf, rng, b.da, b.db, b.dmax);
    return b;
}

// The packing of an evaluated batch (aocomp.hpp).
void pack(const Evaluated& b, bool gga, double thint, Reals& vp, Reals& gp, Reals& m, Ints& n, Ints& l)
{
    const std::size_t np = std::size_t(b.npts);
    vp = b.v;
    gp = b.g_interleaved;
    m.assign(np, 0.0);
    n.assign(np + 1, 0);
    l.assign(np * std::size_t(b.ncf), 0);
    if (gga)
        zam::aocompg(b.npts, b.ncf, thint, vp, gp, n, l, vp, gp, m);
    else
        zam::aocomp0(b.npts, b.ncf, thint, vp, n, l, vp, m);
}

// The batch loop keeps each spin's density block from batch to batch while
// the batch's functions stay the same, its density matrices being fixed:
// batches with fewer functions, and back again, give what a layout made
// afresh for every batch gives, bit for bit.
TEST(XcBatch, KeptDensityBlocksFollowTheBatchFunctions)
{
    const Evaluated first = evaluated_batch(shapes[0], 29);
    // Three functions met nowhere: fewer rows, the others shifted.
    Evaluated fewer = first;
    const std::size_t nf = std::size_t(first.ncf), plane = std::size_t(first.npts) * nf;
    for (std::size_t k = 0; k < plane; ++k)
        if (k % nf == 3 || k % nf == 4 || k % nf == 10) {
            fewer.v[k] = 0.0;
            for (std::size_t c = 0; c < 3; ++c)
                fewer.g_blocks[k + c * plane] = 0.0;
        }
    const double thrsh = 1e-7;
    for (const bool gga : {false, true}) {
        SCOPED_TRACE(gga ? "gradients" : "values only");
        zam::DenseFunctions kept;
        kept.density.fixed_density = true;
        const Evaluated* const order[] = {&first, &fewer, &first, &first, &fewer};
        for (const Evaluated* b : order) {
            const std::size_t np = std::size_t(b->npts);
            const std::span<const double> g = gga ? std::span<const double>(b->g_blocks) : std::span<const double>{};
            zam::DenseFunctions fresh;
            Reals m_kept(np), m_fresh(np);
            zam::dense_functions(b->npts, b->ncf, 1e-5, b->v, g, m_kept, kept);
            zam::dense_functions(b->npts, b->ncf, 1e-5, b->v, g, m_fresh, fresh);
            ASSERT_EQ(kept.f.mu, fresh.f.mu);
            Reals rho(np), gr(3 * np), ra(np), rb(np), ga(3 * np), gb(3 * np);
            Reals rho_k(np), gr_k(3 * np), ra_k(np), rb_k(np), ga_k(3 * np), gb_k(3 * np);
            // One density for every batch, as in one pass of the loop.
            zam::densbatchc(fresh, thrsh, first.da, first.dmax, m_fresh, rho, gr);
            zam::densbatchu(fresh, thrsh, first.da, first.db, first.dmax, m_fresh, ra, rb, ga, gb);
            zam::densbatchc(kept, thrsh, first.da, first.dmax, m_kept, rho_k, gr_k);
            zam::densbatchu(kept, thrsh, first.da, first.db, first.dmax, m_kept, ra_k, rb_k, ga_k, gb_k);
            EXPECT_EQ(rho_k, rho) << kept.f.mu.size() << " rows";
            EXPECT_EQ(ra_k, ra) << kept.f.mu.size() << " rows";
            EXPECT_EQ(rb_k, rb) << kept.f.mu.size() << " rows";
            EXPECT_EQ(gr_k, gr);
            EXPECT_EQ(ga_k, ga);
            EXPECT_EQ(gb_k, gb);
        }
    }
}

// The shared layout of the XC build makes, from the evaluators' arrays, the
// same matrices the dense routes make from the packed lists, so densities,
// gradients and Fock updates are the packed routes' to the last bit; points
// not worth the dense route leave the Fock matrix to the packed routines.
TEST(XcBatch, SharedLayoutGivesThePackedRoutesResultsBitForBit)
{
    struct Case {
        std::int32_t functional;
        double thint, thrsh;
    };
    const Case cases[] = {{1, 1e-5, 0.0}, {1, 1e-5, 1e-7}, {6, 1e-5, 1e-9}, {6, 1e-5, 1e-7}, {6, 1e-3, 1e-4}};
    for (const Shape& shape : shapes)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << shape.name << ", functional " << c.functional << ", thresholds "
                                            << c.thint << " " << c.thrsh);
            const Evaluated b = evaluated_batch(shape, 29);
            const bool gga = c.functional >= 4;
            const std::size_t np = std::size_t(b.npts);
            // The packed route, as the build took it before.
            Reals vp, gp, m;
            Ints n, l;
            pack(b, gga, c.thint, vp, gp, m, n, l);
            // The layout.
            zam::DenseFunctions layout;
            Reals m_layout(np);
            zam::dense_functions(b.npts, b.ncf, c.thint, b.v,
                                 gga ? std::span<const double>(b.g_blocks) : std::span<const double>{}, m_layout,
                                 layout);
            EXPECT_EQ(m_layout, m);
            EXPECT_EQ(layout.pays, shape.dense);
            EXPECT_EQ(layout.f.mu, zam::batch_functions(n, l, zam::all_points(b.npts)).mu);

            std::mt19937 rng(31);
            std::uniform_real_distribution<double> u(-1.0, 1.0);
            Reals w(np);
            for (double& x : w)
                x = u(rng);
            const std::size_t tri = b.da.size();
            if (layout.pays) {
                Reals rho(np), g(3 * np), ra(np), rb(np), ga(3 * np), gb(3 * np);
                Reals rho_l(np), g_l(3 * np), ra_l(np), rb_l(np), ga_l(3 * np), gb_l(3 * np);
                if (gga) {
                    zam::densgradscrc(b.npts, b.ncf, c.thrsh, n, b.da, b.dmax, vp, gp, l, m, rho, g);
                    zam::densgradscru(b.npts, b.ncf, c.thrsh, n, b.da, b.db, b.dmax, vp, gp, l, m, ra, rb, ga, gb);
                } else {
                    zam::densscrc(b.npts, b.ncf, c.thrsh, n, b.da, b.dmax, vp, l, m, rho);
                    zam::densscru(b.npts, b.ncf, c.thrsh, n, b.da, b.db, b.dmax, vp, l, m, ra, rb);
                }
                zam::densbatchc(layout, c.thrsh, b.da, b.dmax, m, rho_l, g_l);
                zam::densbatchu(layout, c.thrsh, b.da, b.db, b.dmax, m, ra_l, rb_l, ga_l, gb_l);
                EXPECT_EQ(rho_l, rho);
                EXPECT_EQ(ra_l, ra);
                EXPECT_EQ(rb_l, rb);
                EXPECT_EQ(g_l, g);
                EXPECT_EQ(ga_l, ga);
                EXPECT_EQ(gb_l, gb);
            }
            // Every point, whose rows are the layout's, and every third,
            // without the second point and so without the first function.
            for (const std::int32_t step : {1, 3}) {
                Ints sel;
                for (std::int32_t p = 1; p <= b.npts; p += step)
                    sel.push_back(p);
                const std::size_t count = sel.size();
                Reals va(count), vb(count), vga(3 * count), vgb(3 * count);
                for (Reals* x : {&va, &vb, &vga, &vgb})
                    for (double& y : *x)
                        y = u(rng);
                Reals fc(tri, 0.5), fa(tri, 0.25), fb(tri, -0.25);
                Reals fc_l = fc, fa_l = fa, fb_l = fb;
                zam::xcfockc(c.functional, std::int32_t(count), b.ncf, n, c.thrsh, w, va, vga, vp, gp, l, sel, fc);
                zam::xcfocku(c.functional, std::int32_t(count), b.ncf, n, c.thrsh, w, va, vb, vga, vgb, vp, gp, l, sel,
                             fa, fb);
                const bool closed = zam::xcfockbatchc(layout, std::int32_t(count), c.thrsh, w, va, vga, sel, fc_l);
                const bool open =
                    zam::xcfockbatchu(layout, std::int32_t(count), c.thrsh, w, va, vb, vga, vgb, sel, fa_l, fb_l);
                EXPECT_EQ(closed, open);
                if (closed) {
                    EXPECT_EQ(fc_l, fc) << "every " << step;
                    EXPECT_EQ(fa_l, fa) << "every " << step;
                    EXPECT_EQ(fb_l, fb) << "every " << step;
                } else {
                    EXPECT_EQ(fc_l, Reals(tri, 0.5));
                    EXPECT_EQ(fa_l, Reals(tri, 0.25));
                }
            }
        }
}

// Everything the shared layout gives for one batch: the layout itself, the
// densities and gradients of both spin cases and the Fock updates over
// every point and over every third one.
struct LayoutRun {
    zam::DenseFunctions layout;
    Reals m, rho, g, ra, rb, ga, gb;
    std::vector<Reals> fock; // closed, alpha, beta for each selection
    std::vector<bool> taken;
};

LayoutRun run_layout(const Evaluated& b, bool gga, double thint, double thrsh, const Reals& w,
                     const std::vector<Reals>& potentials, bool from_listing)
{
    LayoutRun r;
    const std::size_t np = std::size_t(b.npts), plane = np * std::size_t(b.ncf);
    const std::span<const double> g = gga ? std::span<const double>(b.g_blocks) : std::span<const double>{};
    r.m.assign(np, -1.0);
    if (from_listing) {
        // The evaluators' listing: the packing's test on every entry.
        std::vector<unsigned char> listed(plane);
        for (std::size_t k = 0; k < plane; ++k) {
            double size = std::abs(b.v[k]);
            for (std::size_t c = 0; gga && c < 3; ++c)
                size = std::max(size, std::abs(b.g_blocks[k + c * plane]));
            listed[k] = size > thint;
        }
        zam::dense_functions(b.npts, b.ncf, listed, b.v, g, r.m, r.layout);
    } else {
        zam::dense_functions(b.npts, b.ncf, thint, b.v, g, r.m, r.layout);
    }
    for (Reals* x : {&r.rho, &r.ra, &r.rb})
        x->assign(np, -1.0);
    for (Reals* x : {&r.g, &r.ga, &r.gb})
        x->assign(3 * np, -1.0);
    if (r.layout.pays) {
        zam::densbatchc(r.layout, thrsh, b.da, b.dmax, r.m, r.rho, r.g);
        zam::densbatchu(r.layout, thrsh, b.da, b.db, b.dmax, r.m, r.ra, r.rb, r.ga, r.gb);
    }
    const std::size_t tri = b.da.size();
    for (const std::int32_t step : {1, 3}) {
        Ints sel;
        for (std::int32_t p = 1; p <= b.npts; p += step)
            sel.push_back(p);
        const std::int32_t count = std::int32_t(sel.size());
        const Reals& va = potentials[0];
        const Reals& vb = potentials[1];
        const Reals& vga = potentials[2];
        const Reals& vgb = potentials[3];
        Reals fc(tri, 0.5), fa(tri, 0.25), fb(tri, -0.25);
        r.taken.push_back(zam::xcfockbatchc(r.layout, count, thrsh, w, va, vga, sel, fc));
        r.taken.push_back(zam::xcfockbatchu(r.layout, count, thrsh, w, va, vb, vga, vgb, sel, fa, fb));
        r.fock.insert(r.fock.end(), {fc, fa, fb});
    }
    return r;
}

// Bits, not values: -0.0 against +0.0 and every NaN count.
bool same_bits(const Reals& a, const Reals& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
               return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
           });
}

// The layout's, the density's and the Fock update's four-lane copies give
// the portable code's bits. Row counts of every remainder modulo four,
// thresholds that leave out entries of the density screen (a copy of the
// values) and rows of the Fock update (the general product, also after
// symmetric points of a batch whose every point is selected: a potential
// near zero at some points leaves out all their rows).
TEST(XcBatch, WideCopiesGiveThePortableBits)
{
    if (!zam::lanes::wide())
        std::cout << "[ NOTE     ] no four-lane copies on this processor: portable code on both sides\n";
    struct Case {
        std::int32_t functional;
        double thint, thrsh;
    };
    const Case cases[] = {{1, 1e-5, 0.0}, {1, 1e-5, 1e-7}, {6, 1e-5, 1e-9}, {6, 1e-5, 1e-6}, {6, 1e-3, 1e-4}};
    const Shape wide_shapes[] = {{"rows 4k", 40, 32, 0.9, true}, {"rows 4k+1", 40, 33, 0.9, true},
                                 {"rows 4k+2", 37, 34, 0.9, true}, {"rows 4k+3", 41, 35, 0.9, true},
                                 {"runs broken often", 40, 30, 0.85, true}};
    for (const Shape& shape : wide_shapes)
        for (const Case& c : cases)
            for (const bool from_listing : {false, true}) {
                SCOPED_TRACE(testing::Message() << shape.name << ", functional " << c.functional << ", thresholds "
                                                << c.thint << " " << c.thrsh << (from_listing ? ", listing" : ""));
                const Evaluated b = evaluated_batch(shape, 41);
                const bool gga = c.functional >= 4;
                const std::size_t np = std::size_t(b.npts);
                std::mt19937 rng(43);
                std::uniform_real_distribution<double> u(-1.0, 1.0);
                Reals w(np);
                for (double& x : w)
                    x = u(rng);
                std::vector<Reals> potentials{Reals(np), Reals(np), Reals(3 * np), Reals(3 * np)};
                for (Reals& x : potentials)
                    for (double& y : x)
                        y = u(rng);
                for (const std::size_t p : {std::size_t(5), std::size_t(6), np - 4})
                    for (Reals& x : potentials)
                        for (std::size_t k = 0; k < x.size() / np; ++k)
                            x[x.size() / np * p + k] *= 1e-30;
                const LayoutRun wide = run_layout(b, gga, c.thint, c.thrsh, w, potentials, from_listing);
                LayoutRun portable;
                {
                    const zam::lanes::PortableOnly only;
                    portable = run_layout(b, gga, c.thint, c.thrsh, w, potentials, from_listing);
                }
                EXPECT_TRUE(wide.layout.pays);
                EXPECT_EQ(wide.layout.pays, portable.layout.pays);
                EXPECT_EQ(wide.layout.f.mu, portable.layout.f.mu);
                EXPECT_EQ(wide.layout.listed, portable.layout.listed);
                EXPECT_EQ(wide.layout.length, portable.layout.length);
                EXPECT_TRUE(same_bits(wide.m, portable.m));
                EXPECT_TRUE(same_bits(wide.layout.phi, portable.layout.phi));
                EXPECT_TRUE(!gga || same_bits(wide.layout.grad, portable.layout.grad));
                EXPECT_TRUE(same_bits(wide.rho, portable.rho));
                EXPECT_TRUE(same_bits(wide.g, portable.g));
                EXPECT_TRUE(same_bits(wide.ra, portable.ra));
                EXPECT_TRUE(same_bits(wide.rb, portable.rb));
                EXPECT_TRUE(same_bits(wide.ga, portable.ga));
                EXPECT_TRUE(same_bits(wide.gb, portable.gb));
                EXPECT_EQ(wide.taken, portable.taken);
                ASSERT_EQ(wide.fock.size(), portable.fock.size());
                for (std::size_t k = 0; k < wide.fock.size(); ++k)
                    EXPECT_TRUE(same_bits(wide.fock[k], portable.fock[k])) << "Fock update " << k;
                // And the packed route's, over every point: the columns the
                // update reads from the layout until a point goes to the
                // general product are those it copies afterwards.
                Reals vp, gp, m;
                Ints n, l;
                pack(b, gga, c.thint, vp, gp, m, n, l);
                Ints all(np);
                std::iota(all.begin(), all.end(), 1);
                const std::size_t tri = b.da.size();
                Reals fc(tri, 0.5), fa(tri, 0.25), fb(tri, -0.25);
                zam::xcfockc(c.functional, b.npts, b.ncf, n, c.thrsh, w, potentials[0], potentials[2], vp, gp, l, all,
                             fc);
                zam::xcfocku(c.functional, b.npts, b.ncf, n, c.thrsh, w, potentials[0], potentials[1], potentials[2],
                             potentials[3], vp, gp, l, all, fa, fb);
                if (wide.taken[0]) {
                    EXPECT_TRUE(same_bits(wide.fock[0], fc));
                    EXPECT_TRUE(same_bits(wide.fock[1], fa));
                    EXPECT_TRUE(same_bits(wide.fock[2], fb));
                }
            }
}

// A single function has no partner to be tested with: its entries are
// listed by their own value (or, with gradients, by any component), the
// point maxima and lengths are those of the packing.
TEST(XcBatch, LayoutOfASingleFunction)
{
    const Reals v = {1e-7, 0.5, -1e-3, 0.0, -2e-6};
    Reals g(15, 0.0);
    g[0 + 2 * 5] = -3e-5; // z at point 0
    g[4 + 1 * 5] = 1e-6;  // y at point 4, below the threshold
    for (const bool gga : {false, true}) {
        SCOPED_TRACE(gga ? "with gradients" : "values only");
        zam::DenseFunctions layout;
        Reals m(5);
        zam::dense_functions(5, 1, 1e-5, v, gga ? std::span<const double>(g) : std::span<const double>{}, m, layout);
        ASSERT_EQ(layout.rows, 1);
        EXPECT_EQ(layout.f.mu, Ints{1});
        const std::vector<unsigned char> listed = {gga, 1, 1, 0, 0};
        EXPECT_EQ(layout.listed, listed);
        EXPECT_EQ(layout.phi, (Reals{gga ? 1e-7 : 0.0, 0.5, -1e-3, 0.0, 0.0}));
        EXPECT_EQ(m, (Reals{gga ? 1e-7 : 0.0, 0.5, 1e-3, 0.0, 0.0}));
        EXPECT_EQ(layout.length, (Ints{gga, 1, 1, 0, 0}));
        if (gga) {
            EXPECT_EQ(layout.grad, (Reals{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -3e-5, 0, 0, 0, 0}));
        }
    }
}

} // namespace
