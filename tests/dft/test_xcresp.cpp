// The XC response kernels on hand-made batches: closed forms of a single
// listed function, the values the kernels may touch, and a point whose
// density gradient has cancelling components.
#include "dft/hessian/xcresp.hpp"

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace {

using i64 = std::int64_t;
using namespace zam;

// One point carrying one function (number 2 of 2, so the diagonal element
// is packed element 3), natb atoms of which nact are active.
struct OnePoint {
    // With these defaults one atom is present and active. A caller that raises natb must size its
    // first-order arrays to match, as each packed element then takes 3 * natb values.
    std::int32_t natb = 1, nact = 1;
    double phi = 0.7, weight = 0.3;
    std::array<double, 3> dphi{};
    std::array<double, 3> grad_a{}, grad_b{};
    // `start` holds zero-based offsets into `functions`, so point 1 owns entries 0 up to but not
    // including 1. The numbers in `functions` and `kept` count from one instead.
    std::vector<std::int32_t> start{0, 1}, functions{2}, kept{1};
    std::vector<double> values, gradients, weights, pointmax, rowmax, ga, gb;

    // Copies the scalar settings into the member vectors and then describes them in a batch. The
    // arrays are members, not locals, so their storage outlives the call. Set phi, dphi and the
    // gradients first, because later changes to them are not picked up until the next call.
    XcRespBatch batch(std::int32_t functional, double rmax)
    {
        values = {phi};
        gradients.assign(dphi.begin(), dphi.end());
        weights = {weight};
        pointmax = {std::fabs(phi)};
        // One entry per function: function 1 gets 0 and function 2, the one listed, gets rmax.
        // Each test passes the largest magnitude found in the first-order arrays it uses, 0.4 for
        // d1a = (0.4, -0.2, 0.1), so that screening has a true bound.
        rowmax = {0.0, rmax};
        ga.assign(grad_a.begin(), grad_a.end());
        gb.assign(grad_b.begin(), grad_b.end());
        XcRespBatch b;
        b.functional = functional;
        b.nkept = 1;
        b.list_start = start;
        b.natb = natb;
        b.nact = nact;
        b.thrsh = 1.0e-14;
        b.weights = weights;
        b.rowmax = rowmax;
        b.grad_a = ga;
        b.grad_b = gb;
        b.values = values;
        b.gradients = gradients;
        b.functions = functions;
        b.pointmax = pointmax;
        b.kept = kept;
        return b;
    }
};

// Record arrays of one point, every entry zero unless set.
template <std::size_t N> struct Record {
    // Owns the numbers, with the outer index choosing the record entry and the inner one the kept
    // point. Tests write here and the kernels read the same memory through `spans`, so these
    // vectors must not be resized after construction. A copied Record would still have spans into
    // the source object's vectors.
    std::array<std::vector<double>, N> data;
    std::array<std::span<double>, N> spans;
    explicit Record(std::size_t npts = 1)
    {
        for (std::size_t k = 0; k < N; ++k) {
            data[k].assign(npts, 0.0);
            spans[k] = data[k];
        }
    }
};

// First-order arrays of 3 packed elements and 3 natb values, the diagonal
// element 3 carrying `diag` in its first three values.
std::vector<double> batch_array(std::int32_t natb, std::array<double, 3> diag, double fill = 0.0)
{
    // Three packed elements of 3 * natb values make 9 * natb in all. The elements are the function
    // pairs (1,1), (2,1) and (2,2), in that order.
    std::vector<double> a(std::size_t(9 * natb), fill);
    // Element 3 starts after two full elements, at index 6 for one atom and 12 for two. Only the
    // x, y and z values of the first atom are set; a second atom's values keep `fill`.
    for (std::size_t k = 0; k < 3; ++k)
        a[std::size_t(2 * 3 * natb) + k] = diag[k];
    return a;
}

TEST(XcResp, SingleFunctionLocalDiagonal)
{
    // Closed shell: half of the closed-shell density from the density stage,
    // no factor from the Fock stage; open shell: no factor at all.
    const std::array<double, 3> d1a{0.4, -0.2, 0.1}, d1b{-0.3, 0.25, 0.05};
    const double e3 = -1.5, e4 = -1.2, e5 = 0.25;
    OnePoint pt;
    // Two factors of phi come from building the first-order density at the point and two from
    // spreading the result back onto the packed element.
    const double phi4 = std::pow(pt.phi, 4);
    {
        Record<xc2c::size> rec;
        rec.data[xc2c::vrara][0] = e3;
        std::vector<double> d = batch_array(1, d1a), f = batch_array(1, {});
        xcfock1c(pt.batch(2, 0.4), rec.spans, d, f);
        // For k = 0 this is 0.5 * 0.3 * (-1.5) * 0.2401 * 0.4 = -0.021609. Index 6 is where the
        // diagonal element of function 2 begins when there is one atom.
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(f[6 + k], 0.5 * pt.weight * e3 * phi4 * d1a[k], 1e-15) << k;
        // Element (1,1) belongs to function 1, which the point does not list, so it must remain
        // exactly zero.
        EXPECT_EQ(f[0], 0.0);
    }
    {
        Record<xc2o::size> rec;
        // Three different values are used so that a mix-up of the alpha-alpha, beta-beta and mixed
        // derivatives changes the result.
        rec.data[xc2o::vrara][0] = e3;
        rec.data[xc2o::vrbrb][0] = e4;
        rec.data[xc2o::vrarb][0] = e5;
        std::vector<double> da = batch_array(1, d1a), db = batch_array(1, d1b);
        std::vector<double> fa = batch_array(1, {}), fb = batch_array(1, {});
        xcfock1u(pt.batch(2, 0.4), rec.spans, da, db, fa, fb);
        for (std::size_t k = 0; k < 3; ++k) {
            // Each spin's result takes its own second derivative times its own density plus the
            // mixed one times the other spin's. For k = 0 the alpha bracket is -1.5 * 0.4 + 0.25 *
            // (-0.3) = -0.675 and the beta bracket is 0.25 * 0.4 + (-1.2) * (-0.3) = 0.46.
            EXPECT_NEAR(fa[6 + k], pt.weight * (e3 * d1a[k] + e5 * d1b[k]) * phi4, 1e-15) << k;
            EXPECT_NEAR(fb[6 + k], pt.weight * (e5 * d1a[k] + e4 * d1b[k]) * phi4, 1e-15) << k;
        }
    }
}

TEST(XcResp, OnlyActiveValuesOfKeptPointsChange)
{
    // natb 2 with one active atom: the second atom's values keep their
    // sentinel; no kept point or no active atom adds nothing at all.
    struct Case {
        const char* what;
        // `functional` picks the kernel branch: 2 takes the local one and 9 the gradient-corrected
        // one. `nkept` and `nact` overwrite the values in the batch, and `changes` says whether
        // any output may differ from the sentinel.
        std::int32_t functional, nkept, nact;
        bool changes;
    };
    const std::array<Case, 6> cases{{{"local", 2, 1, 1, true},
                                     {"gradient-corrected", 9, 1, 1, true},
                                     {"no kept point, local", 2, 0, 1, false},
                                     {"no kept point, gga", 9, 0, 1, false},
                                     {"no active atom, local", 2, 1, 0, false},
                                     {"no active atom, gga", 9, 1, 0, false}}};
    // 7.25 has an exact binary form and untouched entries are never recomputed, so they can be
    // compared for exact equality.
    const double sentinel = 7.25;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool open : {false, true}) {
            OnePoint pt;
            pt.natb = 2;
            pt.nact = c.nact;
            pt.dphi = {0.2, -0.1, 0.3};
            pt.grad_a = pt.grad_b = {0.1, 0.2, -0.05};
            XcRespBatch b = pt.batch(c.functional, 0.5);
            // Only the count is lowered; `kept` itself still holds point 1. A kernel that went by
            // the length of the list instead of nkept would add a contribution here and fail.
            b.nkept = c.nkept;
            // The fill of 0.5 gives the inactive atom and the unlisted function non-zero input. A
            // loop that ran over natb instead of nact would therefore show up in the output, where
            // zeros would have hidden it.
            std::vector<double> d = batch_array(2, {0.5, 0.4, 0.3}, 0.5);
            // 18 is three packed elements times six values, two atoms with three directions each.
            std::vector<double> fa(18, sentinel), fb = fa;
            if (!open) {
                Record<xc2c::size> rec;
                for (auto& v : rec.data)
                    v[0] = -0.8;
                xcfock1c(b, rec.spans, d, fa);
            } else {
                Record<xc2o::size> rec;
                for (auto& v : rec.data)
                    v[0] = -0.8;
                xcfock1u(b, rec.spans, d, d, fa, fb);
            }
            for (std::size_t e = 0; e < 3; ++e)
                for (std::size_t k = 0; k < 6; ++k) {
                    const double v = fa[e * 6 + k];
                    // Changes are allowed only in the third element, the pair (2,2), and there
                    // only in values 0 to 2, which belong to the active first atom.
                    const bool may_change = c.changes && k < 3 && e == 2;
                    if (!may_change) {
                        EXPECT_EQ(v, sentinel) << open << " element " << e << " value " << k;
                        if (open) {
                            EXPECT_EQ(fb[e * 6 + k], sentinel);
                        }
                    } else {
                        // The shift is far above rounding. In the closed local case value 0 moves
                        // by 0.5 * 0.3 * (-0.8) * 0.2401 * 0.5 = -0.014406, from 7.25 to about
                        // 7.2356.
                        EXPECT_NE(v, sentinel) << open << " value " << k;
                    }
                }
        }
    }
}

TEST(XcResp, CancellingGradientComponentsStillCount)
{
    // Only the gamma-gamma second derivative is non-zero and the density
    // gradient (0.5, -0.5, 0) has components that cancel: the point must
    // still add its closed form, whichever way the molecule is turned.
    OnePoint pt;
    pt.phi = 0.6;
    pt.dphi = {0.4, -0.4, 0.0};
    pt.grad_a = pt.grad_b = {0.5, -0.5, 0.0};
    const double d = 0.35, e = 2.0;
    // The dot product of the density gradient with grad(phi): 0.5 * 0.4 + (-0.5) * (-0.4) = 0.4.
    // The components of either vector sum to zero, yet this product does not.
    const double gdphi = 0.4;
    {
        Record<xc2c::size> rec;
        rec.data[xc2c::vgaagaa][0] = e;
        std::vector<double> d1 = batch_array(1, {d, d, d}), f = batch_array(1, {});
        xcfock1c(pt.batch(9, d), rec.spans, d1, f);
        // h = phi^2 d / 2, s = 2 g.grad(h), v = g 2 c s, F = 2 phi grad(phi).v
        const double expected = 8.0 * pt.phi * pt.phi * gdphi * gdphi * e * pt.weight * d;
        EXPECT_NEAR(f[6], expected, 1e-14 * expected);
    }
    {
        Record<xc2o::size> rec;
        rec.data[xc2o::vgaagaa][0] = e;
        std::vector<double> da = batch_array(1, {d, d, d}), db = batch_array(1, {});
        std::vector<double> fa = batch_array(1, {}), fb = batch_array(1, {});
        xcfock1u(pt.batch(9, d), rec.spans, da, db, fa, fb);
        // Twice the closed-shell value, because the alpha array is used in full here while the
        // closed kernel halves its input.
        const double expected = 16.0 * pt.phi * pt.phi * gdphi * gdphi * e * pt.weight * d;
        EXPECT_NEAR(fa[6], expected, 1e-14 * expected);
        // The beta density is zero and the one non-zero derivative involves alpha gradients alone,
        // so no term reaches beta and the zero is exact.
        EXPECT_EQ(fb[6], 0.0);
    }
}


TEST(XcResp, EqualSpinsOpenKernelIsTheClosedKernel)
{
    // Random points, functions, gradients and records; the open record is
    // the closed one at equal spins, D1a = D1b = D1/2 and grad rho_b =
    // grad rho_a. Both spins of the open kernel give the closed result.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    constexpr std::int32_t ncf = 6, npts = 7, natb = 2;
    // ntri counts the packed pairs with mu >= nu, 21 for six functions, and nv the values stored
    // per pair, three directions for each atom.
    constexpr i64 ntri = ncf * (ncf + 1) / 2, nv = 3 * natb;
    for (const std::int32_t functional : {2, 9}) {
        SCOPED_TRACE(functional);
        std::vector<std::int32_t> start{0}, functions, kept;
        std::vector<double> values, gradients, weights, pointmax, ga;
        for (std::int32_t p = 0; p < npts; ++p) {
            double vmax = 0.0;
            for (std::int32_t mu = 1; mu <= ncf; ++mu) {
                // Drops two of the six functions at each point, so a function's position in the
                // list differs from its number and the kernel has to go through `functions` to
                // find the right packed element.
                if ((p + mu) % 3 == 0)
                    continue; // not every function on every point
                functions.push_back(mu);
                values.push_back(u(rng));
                vmax = std::max(vmax, std::fabs(values.back()));
                for (int c = 0; c < 3; ++c)
                    gradients.push_back(u(rng));
            }
            start.push_back(std::int32_t(functions.size()));
            weights.push_back(0.5 + 0.5 * u(rng));
            pointmax.push_back(vmax);
            for (int c = 0; c < 3; ++c)
                ga.push_back(0.3 * u(rng));
            // All points are kept, in order, so here a record's index and its point's index
            // coincide. The RandomBatch test separates the two.
            kept.push_back(p + 1);
        }
        // `half` goes to both spins of the open kernel, and the two halves add up to the closed
        // kernel's total d1.
        std::vector<double> d1(std::size_t(nv * ntri)), half(d1.size()), rmax(ncf, 0.0);
        for (std::size_t k = 0; k < d1.size(); ++k) {
            d1[k] = u(rng);
            half[k] = 0.5 * d1[k];
        }
        for (double& r : rmax)
            r = 1.0;
        Record<xc2c::size> c(npts);
        for (std::size_t e = 0; e < xc2c::size; ++e)
            for (double& x : c.data[e])
                x = u(rng);
        // The closed local kernel reads entry 2 alone: the dispatchers put
        // the whole sum 2 + 3 there.
        if (functional <= 3)
            std::fill(c.data[xc2c::vrarb].begin(), c.data[xc2c::vrarb].end(), 0.0);
        Record<xc2o::size> o(npts);
        using namespace xc2o;
        // Pairs an open entry with the closed entry that equals it when the spins are equal.
        // Swapping alpha and beta maps each beta entry onto an alpha one, which is why vrbgaa
        // takes vragbb and vrbgbb takes vragaa. Unqualified names are the open indices.
        const std::array<std::pair<std::size_t, std::size_t>, 20> map{{{vra, xc2c::vra},
                                                                       {vrb, xc2c::vra},
                                                                       {vrara, xc2c::vrara},
                                                                       {vrbrb, xc2c::vrara},
                                                                       {vrarb, xc2c::vrarb},
                                                                       {vgaa, xc2c::vgaa},
                                                                       {vgbb, xc2c::vgaa},
                                                                       {vgab, xc2c::vgab},
                                                                       {vragaa, xc2c::vragaa},
                                                                       {vragbb, xc2c::vragbb},
                                                                       {vragab, xc2c::vragab},
                                                                       {vrbgaa, xc2c::vragbb},
                                                                       {vrbgbb, xc2c::vragaa},
                                                                       {vrbgab, xc2c::vragab},
                                                                       {vgaagaa, xc2c::vgaagaa},
                                                                       {vgaagbb, xc2c::vgaagbb},
                                                                       {vgaagab, xc2c::vgaagab},
                                                                       {vgbbgbb, xc2c::vgaagaa},
                                                                       {vgbbgab, xc2c::vgaagab},
                                                                       {vgabgab, xc2c::vgabgab}}};
        for (const auto& [open_entry, closed_entry] : map)
            std::copy(c.data[closed_entry].begin(), c.data[closed_entry].end(), o.data[open_entry].begin());
        XcRespBatch b;
        b.functional = functional;
        b.nkept = npts;
        b.list_start = start;
        b.natb = natb;
        b.nact = natb;
        b.thrsh = 1.0e-14;
        b.weights = weights;
        b.rowmax = rmax;
        b.grad_a = ga;
        b.grad_b = ga;
        b.values = values;
        b.gradients = gradients;
        b.functions = functions;
        b.pointmax = pointmax;
        b.kept = kept;
        std::vector<double> fc(d1.size(), 0.0), fa(d1.size(), 0.0), fb(d1.size(), 0.0);
        xcfock1c(b, c.spans, d1, fc);
        xcfock1u(b, o.spans, half, half, fa, fb);
        double scale = 0.0;
        for (const double x : fc)
            scale = std::max(scale, std::fabs(x));
        // Without this check two kernels that both did nothing would agree at zero and the
        // comparison would pass.
        ASSERT_GT(scale, 0.0);
        for (std::size_t k = 0; k < fc.size(); ++k) {
            EXPECT_NEAR(fa[k], fc[k], 1e-10 * scale) << k;
            EXPECT_NEAR(fb[k], fc[k], 1e-10 * scale) << k;
        }
    }
}

// Random batches against sums written out pair by pair over every listed
// function of every kept point, no screening: several points and functions
// (one function listed nowhere, points with gaps in their lists), a kept
// map that skips batch points, and fewer active atoms than the batch holds.
struct RandomBatch {
    // nact is below natb on purpose: each packed element holds nv = 9 values, of which only the
    // first K = 6 may change.
    static constexpr std::int32_t ncf = 7, npts = 9, natb = 3, nact = 2;
    static constexpr i64 ntri = ncf * (ncf + 1) / 2, nv = 3 * natb, K = 3 * nact;
    // One-based point numbers that leave out 3, 6 and 8. Records are stored by position in this
    // list, but weights, gradients and function lists by point: position 2 is point 4, whose
    // weight is weights[3].
    std::vector<std::int32_t> start{0}, functions, kept{1, 2, 4, 5, 7, 9};
    std::vector<double> values, gradients, weights, pointmax, ga, gb, rmax;

    explicit RandomBatch(std::mt19937_64& rng)
    {
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (std::int32_t p = 0; p < npts; ++p) {
            double vmax = 0.0;
            for (std::int32_t mu = 1; mu <= ncf; ++mu) {
                // Function 4 is never listed, and the second condition makes gaps that vary by
                // point. For p = 3 it drops functions 1 and 6, leaving 2, 3, 5 and 7.
                if (mu == 4 || (p * mu) % 5 == 3)
                    continue;
                functions.push_back(mu);
                values.push_back(u(rng));
                vmax = std::max(vmax, std::fabs(values.back()));
                for (int c = 0; c < 3; ++c)
                    gradients.push_back(u(rng));
            }
            start.push_back(std::int32_t(functions.size()));
            weights.push_back(0.5 + 0.5 * u(rng));
            pointmax.push_back(vmax);
            for (int c = 0; c < 3; ++c) {
                ga.push_back(0.3 * u(rng));
                gb.push_back(0.3 * u(rng));
            }
        }
        // The random first-order values lie between -1 and 1, so 1 is a valid bound for every
        // function.
        rmax.assign(ncf, 1.0);
    }

    XcRespBatch batch(std::int32_t functional) const
    {
        XcRespBatch b;
        b.functional = functional;
        b.nkept = std::int32_t(kept.size());
        b.list_start = start;
        b.natb = natb;
        b.nact = nact;
        b.thrsh = 1.0e-14;
        b.weights = weights;
        b.rowmax = rmax;
        b.grad_a = ga;
        b.grad_b = gb;
        b.values = values;
        b.gradients = gradients;
        b.functions = functions;
        b.pointmax = pointmax;
        b.kept = kept;
        return b;
    }

    // For every kept point and active value k: the first-order density of
    // each spin and its gradient from D1 over the listed pairs, handed to
    // `potential`, which returns r and v per spin; the point then adds
    // r phi_mu phi_nu + v . grad(phi_mu phi_nu) to every listed packed pair.
    template <class Potential>
    void reference(const std::vector<const std::vector<double>*>& d1, std::vector<std::vector<double>*> f1,
                   double density_factor, Potential potential) const
    {
        const std::size_t nspin = d1.size();
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const i64 p = kept[i] - 1;
            const i64 a0 = start[std::size_t(p)], a1 = start[std::size_t(p + 1)];
            for (i64 k = 0; k < K; ++k) {
                // Per spin, slot 0 is the first-order density and slots 1 to 3 are its gradient.
                std::vector<std::array<double, 4>> rho(nspin, {0.0, 0.0, 0.0, 0.0});
                for (std::size_t s = 0; s < nspin; ++s)
                    for (i64 a = a0; a < a1; ++a)
                        for (i64 q = a0; q < a1; ++q) {
                            // Both orders of a pair are visited, so the larger number must be
                            // taken as the row to land in the packed triangle. Off-diagonal
                            // elements thus count twice, as a symmetric matrix requires. Pair
                            // (5,2) is element 5 * 4 / 2 + 2 - 1 = 11, so its values start at 11 *
                            // nv = 99.
                            const i64 mu = std::max(functions[a], functions[q]);
                            const i64 nu = std::min(functions[a], functions[q]);
                            const double d = (*d1[s])[std::size_t((mu * (mu - 1) / 2 + nu - 1) * nv + k)];
                            rho[s][0] += density_factor * d * values[a] * values[q];
                            for (int c = 0; c < 3; ++c)
                                rho[s][1 + c] += density_factor * d *
                                                 (gradients[3 * a + c] * values[q] + values[a] * gradients[3 * q + c]);
                        }
                const std::vector<std::array<double, 4>> rv = potential(i, p, rho);
                for (std::size_t s = 0; s < nspin; ++s)
                    for (i64 a = a0; a < a1; ++a)
                        for (i64 q = a0; q <= a; ++q) {
                            const i64 mu = functions[a], nu = functions[q];
                            double y = rv[s][0] * values[a] * values[q];
                            for (int c = 0; c < 3; ++c)
                                y += rv[s][1 + c] * (gradients[3 * a + c] * values[q] + values[a] * gradients[3 * q + c]);
                            (*f1[s])[std::size_t((mu * (mu - 1) / 2 + nu - 1) * nv + k)] += y;
                        }
            }
        }
    }
};

TEST(XcResp, BatchMatchesPairByPairSums)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const RandomBatch rb(rng);
    const std::size_t nkept = rb.kept.size();
    std::vector<double> d1a(std::size_t(RandomBatch::nv * RandomBatch::ntri)), d1b(d1a.size());
    for (std::size_t k = 0; k < d1a.size(); ++k) {
        d1a[k] = u(rng);
        d1b[k] = u(rng);
    }
    // Sized by the number of kept points, not by the number of points in the batch.
    Record<xc2c::size> c(nkept);
    Record<xc2o::size> o(nkept);
    for (auto& v : c.data)
        for (double& x : v)
            x = u(rng);
    for (auto& v : o.data)
        for (double& x : v)
            x = u(rng);
    // A kept point with a vanishing record adds nothing, and the points
    // after it must still add theirs.
    for (auto& v : c.data)
        v[2] = 0.0;
    for (auto& v : o.data)
        v[2] = 0.0;
    // ASSERT_GT needs a function that returns void, and on failure it leaves only this lambda, not
    // the test. The tolerance is relative to the largest expected value, so small elements are
    // judged on the same absolute scale as large ones.
    auto compare = [](const std::vector<double>& got, const std::vector<double>& want) {
        double scale = 0.0;
        for (const double x : want)
            scale = std::max(scale, std::fabs(x));
        ASSERT_GT(scale, 0.0);
        for (std::size_t k = 0; k < want.size(); ++k)
            EXPECT_NEAR(got[k], want[k], 1e-12 * scale) << k;
    };
    using Rho = std::vector<std::array<double, 4>>;
    // One work for all calls, the largest first: what a call leaves in it
    // must not reach the next.
    XcRespWork work;
    for (const std::int32_t functional : {9, 2}) {
        SCOPED_TRACE(functional);
        const bool gga = functional >= 4;
        XcRespBatch b = rb.batch(functional);
        b.work = &work;
        {
            // Closed shell: D1 the total density, rho1_alpha half its sum.
            std::vector<double> f(d1a.size(), 0.25), want = f;
            xcfock1c(b, c.spans, d1a, f);
            rb.reference({&d1a}, {&want}, 0.5, [&](std::size_t i, i64 p, const Rho& rho) {
                using namespace xc2c;
                const double w = rb.weights[std::size_t(p)];
                const double* g = rb.ga.data() + 3 * p;
                if (!gga)
                    return Rho{{c.data[vrara][i] * w * rho[0][0], 0.0, 0.0, 0.0}};
                // These four sums collapse the spin-resolved derivatives for equal spins. The
                // open-shell formulas below reduce to them when both densities and gradients
                // agree: 2 * e[6] + e[8], for instance, becomes 2 * (vgaa + vgab / 2), which is 2
                // * cg.
                const double crr = (c.data[vrara][i] + c.data[vrarb][i]) * w;
                const double cg = (c.data[vgaa][i] + 0.5 * c.data[vgab][i]) * w;
                const double crg = (c.data[vragaa][i] + c.data[vragbb][i] + c.data[vragab][i]) * w;
                const double cgg = (c.data[vgaagaa][i] + c.data[vgaagbb][i] + 2.0 * c.data[vgaagab][i] +
                                    0.5 * c.data[vgabgab][i]) * w;
                const double s = 2.0 * (g[0] * rho[0][1] + g[1] * rho[0][2] + g[2] * rho[0][3]);
                const double q = 2.0 * (crg * rho[0][0] + cgg * s);
                Rho out{{crr * rho[0][0] + crg * s, 0.0, 0.0, 0.0}};
                for (int x = 0; x < 3; ++x)
                    out[0][1 + x] = g[x] * q + 2.0 * cg * rho[0][1 + x];
                return out;
            });
            compare(f, want);
        }
        {
            // The two spins start from different values, so results written to the wrong spin's
            // array cannot match.
            std::vector<double> fa(d1a.size(), -0.5), fb(d1a.size(), 0.75), wa = fa, wb = fb;
            xcfock1u(b, o.spans, d1a, d1b, fa, fb);
            rb.reference({&d1a, &d1b}, {&wa, &wb}, 1.0, [&](std::size_t i, i64 p, const Rho& rho) {
                std::array<double, 21> e{};
                // Shifts the entries to count from one, so e[j] is record entry j - 1 with the
                // point's weight already multiplied in. e[0] stays unused.
                for (std::size_t j = 1; j <= 20; ++j)
                    e[j] = o.data[j - 1][i] * rb.weights[std::size_t(p)];
                const Rho& h = rho;
                if (!gga)
                    return Rho{{e[3] * h[0][0] + e[5] * h[1][0], 0.0, 0.0, 0.0},
                               {e[5] * h[0][0] + e[4] * h[1][0], 0.0, 0.0, 0.0}};
                const double* g0 = rb.ga.data() + 3 * p;
                const double* g1 = rb.gb.data() + 3 * p;
                auto dot = [](const double* g, const std::array<double, 4>& r) {
                    return g[0] * r[1] + g[1] * r[2] + g[2] * r[3];
                };
                // First-order changes of the gradient products. A same-spin product g.g varies as
                // 2 g.dg, while the mixed product g0.g1 has two separate terms, one for the change
                // in each spin.
                const double saa = 2.0 * dot(g0, h[0]), sbb = 2.0 * dot(g1, h[1]);
                const double sab = dot(g0, h[1]) + dot(g1, h[0]);
                const double ha = h[0][0], hb = h[1][0];
                // qaa, qbb and qab are the first-order changes of the derivatives with respect to
                // the three gradient products, each summed over both density changes and all three
                // product changes.
                const double qaa = e[9] * ha + e[12] * hb + e[15] * saa + e[16] * sbb + e[17] * sab;
                const double qbb = e[10] * ha + e[13] * hb + e[16] * saa + e[18] * sbb + e[19] * sab;
                const double qab = e[11] * ha + e[14] * hb + e[17] * saa + e[19] * sbb + e[20] * sab;
                Rho out{{e[3] * ha + e[5] * hb + e[9] * saa + e[10] * sbb + e[11] * sab, 0.0, 0.0, 0.0},
                        {e[5] * ha + e[4] * hb + e[12] * saa + e[13] * sbb + e[14] * sab, 0.0, 0.0, 0.0}};
                for (int x = 0; x < 3; ++x) {
                    // The q terms carry the change of the derivatives along the fixed density
                    // gradients, and the e[6], e[7] and e[8] terms carry the unchanged first
                    // derivatives along the first-order gradients. Same-spin parts have a factor 2
                    // from differentiating g.g; the mixed part has none.
                    out[0][1 + x] = 2.0 * g0[x] * qaa + g1[x] * qab + 2.0 * e[6] * h[0][1 + x] + e[8] * h[1][1 + x];
                    out[1][1 + x] = 2.0 * g1[x] * qbb + g0[x] * qab + 2.0 * e[7] * h[1][1 + x] + e[8] * h[0][1 + x];
                }
                return out;
            });
            compare(fa, wa);
            compare(fb, wb);
        }
    }
}

} // namespace
