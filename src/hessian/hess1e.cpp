// The nuclear-repulsion Hessian and the first-order one-electron matrices
// (see hess1e.hpp).
#include "hessian/hess1e.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "gradient/dershell.hpp"
#include "gradient/intder1.hpp"
#include "gradient/natder.hpp"
#include "hessian/ovkder2.hpp"
#include "basis/shells.hpp"
#include "core/clocks.hpp"
#include "core/matrices.hpp"
#include "core/params.hpp"
#include "core/scratch.hpp"
#include "core/vectors.hpp"
#include "cphf/direct.hpp"
#include "geometry/geomcard.hpp"
#include "gradient/derutil.hpp"
#include "hessian/dersym.hpp"
#include "hessian/hess2e.hpp"
#include "hessian/hessfiles.hpp"
#include "hessian/hessprint.hpp"
#include "hessian/natder2.hpp"
#include "integrals/ecp/ecp_deriv.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "integrals/setup/storage.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zam {

namespace {

// H is a full square of order 3*na stored by columns; r and c are coordinate numbers from 0, that
// is 3*(atom-1) plus 0, 1 or 2. With na = 2, element (1, 3) lies at 1 + 6*3 = 19.
inline double& hel(std::span<double> H, std::int64_t na, std::int64_t r, std::int64_t c)
{
    return H[std::size_t(r + 3 * na * c)];
}

// The kind is the integral that intder1 differentiates. The field terms also use the overlap kind,
// with a nonzero moment selector.
constexpr std::int32_t kind_overlap_der = 1;
constexpr std::int32_t kind_kinetic_der = 2;

// The batch slot (from 0) of an atom, -1 outside the batch.
std::int64_t slot(std::span<const std::int32_t> list, std::int32_t atom, std::int64_t first, std::int64_t last)
{
    // The list is indexed by atom from 1 and gives the atom's place among the batched atoms. For
    // the batch 5..8 a value of 7 gives slot 2, and a value of 9 gives -1.
    const std::int64_t s = list[std::size_t(atom - 1)];
    return s >= first && s <= last ? s - first : -1;
}

// The loop and scatter of the three routines. kind: the integral of the
// translation-invariant part; the field terms (moment selectors with their
// factors) are differentiated at each centre on its own.
void first_order(std::int64_t first, std::int64_t last, const InxTable& inx, std::int32_t kind,
                 std::span<const std::pair<std::int32_t, double>> moments, const BasdatTable& prim, std::int64_t ncs,
                 std::span<const std::int32_t> list, std::span<double> Fa, std::span<double> Fb)
{
    // An empty range must leave before nb is used: last = first - 1 would give nb = 0, a divisor
    // in the size check below.
    if (ncs < 1 || last < first)
        return;
    const std::int64_t nb = last - first + 1;
    // The batch array must cover every pair of the basis, the atom list
    // every shell centre.
    const std::vector<ShellDesc> desc = derbasis(inx, ncs, prim.nprims(), "kinfder", std::int64_t(Fa.size()) / (3 * nb),
                                                 3 * std::int64_t(list.size()));
    // An empty Fb means closed shell. Otherwise one index addresses both arrays, so a shorter Fb
    // would be written past its end.
    if (!Fb.empty() && Fb.size() != Fa.size())
        fatalerr(1, "kinfderu", "alpha and beta batch arrays of different sizes", std::int64_t(Fa.size()),
                 std::int64_t(Fb.size()));
    // The buffers live outside the pair loop and are reused. X keeps the values of an earlier pair
    // when a one-centre pair skips its intder1 call, so it may be read only for two-centre pairs.
    std::array<double, intder1_block_size> X, Y;
    std::vector<double> XA, XB;
    for_each_shell_pair(desc, [&](std::int64_t ish, std::int32_t igc, std::int64_t jsh, std::int32_t jgc) {
        const ShellDesc& si = desc[std::size_t(ish - 1)];
        const ShellDesc& sj = desc[std::size_t(jsh - 1)];
        const std::int64_t sa = slot(list, si.centre, first, last);
        const std::int64_t sb = slot(list, sj.centre, first, last);
        // An integral depends on the positions of its two shell centres only, so a pair with
        // neither atom in the batch adds nothing.
        if (sa < 0 && sb < 0)
            return;
        const std::int64_t nfi = si.nfun, nfj = sj.nfun, block = 3 * nfi * nfj;
        const bool one_centre = si.centre == sj.centre;
        // Only the derivative at the first centre is computed. Moving both centres together leaves
        // the integral unchanged, so the derivative at the second centre is the negative of it,
        // and on one centre the two cancel.
        if (!one_centre)
            intder1(ish, jsh, igc, jgc, prim, X, inx, kind, 0);
        // Moments about the origin are not invariant under translation:
        // both centres' derivatives, also of a one-centre pair.
        XA.assign(std::size_t(block), 0.0);
        // Both arrays are cleared even without a field, because the scatter below reads XA and XB
        // for two-centre pairs whether or not moments exist.
        XB.assign(std::size_t(block), 0.0);
        for (const auto& [selector, factor] : moments) {
            // The first call differentiates the shell ish, which is the first argument; the call
            // with the shells exchanged gives the derivative at the centre of jsh.
            intder1(ish, jsh, igc, jgc, prim, Y, inx, kind_overlap_der, selector);
            for (std::int64_t v = 0; v < block; ++v)
                XA[std::size_t(v)] += factor * Y[std::size_t(v)];
            intder1(jsh, ish, jgc, igc, prim, Y, inx, kind_overlap_der, selector);
            // The exchanged call returns the block with the functions of ish running fastest, so
            // it is transposed back. With nfi = 2 and nfj = 3, the element c = 0, a = 0, b = 1
            // comes from Y[2] and goes to XB[1].
            for (std::int64_t c = 0; c < 3; ++c)
                for (std::int64_t a = 0; a < nfi; ++a)
                    for (std::int64_t b = 0; b < nfj; ++b)
                        XB[std::size_t((c * nfi + a) * nfj + b)] += factor * Y[std::size_t((c * nfj + b) * nfi + a)];
        }
        // Without moments XA and XB are zero and the invariant part cancels on one centre, so
        // there is nothing to scatter.
        if (one_centre && moments.empty())
            return;
        // The last argument marks a block paired with itself. The weight handed to the callback is
        // ignored here, since matrix elements are stored and not contracted with a density as in
        // hessovk.
        for_each_function_pair(si, igc, sj, jgc, ish == jsh && igc == jgc,
                               [&](std::int64_t a, std::int64_t b, std::size_t at, double) {
                                   for (std::int64_t c = 0; c < 3; ++c) {
                                       const auto v = std::size_t((c * nfi + a) * nfj + b);
                                       const double x = one_centre ? 0.0 : X[v];
                                       const auto add = [&](std::int64_t s, double y) {
                                           // The direction runs fastest, then the batch slot, then
                                           // the packed function pair. With nb = 4, pair 2, slot 1
                                           // and direction 2 the index is (2*4 + 1)*3 + 2 = 29.
                                           const auto e = std::size_t((std::int64_t(at) * nb + s) * 3 + c);
                                           Fa[e] += y;
                                           if (!Fb.empty())
                                               Fb[e] += y;
                                       };
                                       // The two tests are independent. If both shells sit on the
                                       // same batch atom, both additions reach the same element,
                                       // which then holds XA + XB, the full derivative of the
                                       // moment for that atom.
                                       if (sa >= 0)
                                           add(sa, x + XA[v]);
                                       if (sb >= 0)
                                           add(sb, XB[v] - x);
                                   }
                               });
    });
}

// Turns the field into (selector, factor) terms: 1 to 3 are the uniform field, 4 to 9 the
// gradient. Zero components are dropped, so an empty result means that no field work is needed,
// and callers test for exactly that.
std::vector<std::pair<std::int32_t, double>> field_moments(std::int32_t field_on, std::int32_t gradient_on,
                                                           std::span<const double, 9> field)
{
    std::vector<std::pair<std::int32_t, double>> m;
    for (std::int32_t k = 1; k <= 9; ++k) {
        const bool on = k <= 3 ? field_on == 1 : gradient_on == 1;
        if (on && field[std::size_t(k - 1)] != 0.0)
            m.emplace_back(k, field[std::size_t(k - 1)]);
    }
    return m;
}

} // namespace

// Adds the second derivatives of charge(i)*charge(j)/r over all pairs i < j. Only the upper
// triangle of H is filled, and the earlier content of H is kept.
void hessnuc(std::int64_t na, const NucTable& nuc, std::span<double> H)
{
    // Centres numbered above na act as fixed charges: they contribute to the diagonal block of a
    // real atom but have no rows of their own. A pair of two such centres is skipped.
    const std::int64_t n = na + named_or_zero("ndum1");
    for (std::int64_t j = 2; j <= n; ++j)
        for (std::int64_t i = 1; i < j; ++i) {
            const double t = nuc.charge(i) * nuc.charge(j);
            // A ghost or dummy may sit on an atom: 0 times infinity would
            // put NaN into H.
            if (t == 0.0 || (i > na && j > na))
                continue;
            const auto ri = nuc.xyz(i), rj = nuc.xyz(j);
            const std::array<double, 3> R{ri[0] - rj[0], ri[1] - rj[1], ri[2] - rj[2]};
            const double r2 = R[0] * R[0] + R[1] * R[1] + R[2] * R[2];
            if (r2 == 0.0)
                fatalerr(1, "hessnuc", "two charged nuclei at one position", i, j);
            // With R = ri - rj the second derivative is 3*t*Ru*Rv/r^5, less t/r^3 when u = v. For
            // unit charges 2 apart along z, w = 1/8 and a = 0.09375, so zz gives 0.375 - 0.125 =
            // 0.25 and xx gives -0.125.
            const double w = t / std::sqrt(r2 * r2 * r2);
            const double a = 3.0 * (w / r2);
            for (std::int64_t u = 0; u < 3; ++u)
                for (std::int64_t v = 0; v < 3; ++v) {
                    const double h = a * R[std::size_t(u)] * R[std::size_t(v)] - (u == v ? w : 0.0);
                    // A diagonal block is symmetric, so its upper half is enough. The mixed block
                    // below needs all nine elements; as i < j, it lies wholly above the diagonal.
                    if (u <= v) {
                        if (i <= na)
                            hel(H, na, 3 * (i - 1) + u, 3 * (i - 1) + v) += h;
                        if (j <= na)
                            hel(H, na, 3 * (j - 1) + u, 3 * (j - 1) + v) += h;
                    }
                    // The distance depends only on ri - rj, so differentiating once at each centre
                    // reverses the sign.
                    if (i <= na && j <= na)
                        hel(H, na, 3 * (i - 1) + u, 3 * (j - 1) + v) -= h;
                }
        }
}

namespace {

// The derivative of the moment of selector k (about the origin) in
// direction v as (selector, factor) terms: d(xy)/dx = y, d(x^2)/dx = 2x ...
std::vector<std::pair<std::int32_t, double>> moment_derivative(std::int32_t k, std::size_t v)
{
    // Row s holds the exponents of x, y and z for selector s, with row 0 the plain overlap. The
    // row order must agree with the selectors made by field_moments and with the nine field
    // components.
    static constexpr std::array<std::array<std::int32_t, 3>, 10> powers{
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0}, {1, 1, 0}, {0, 2, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 2}}};
    auto p = powers[std::size_t(k)];
    // A moment that does not contain the coordinate has no derivative; leaving here also keeps the
    // exponent from falling to -1.
    if (p[v] == 0)
        return {};
    const double factor = p[v];
    // The lowered exponents are looked up in the same table. Selector 5 (xy) in direction x gives
    // factor 1 and selector 2 (y); selector 4 (x^2) gives factor 2 and selector 1 (x).
    --p[v];
    for (std::int32_t s = 0; s <= 9; ++s)
        if (powers[std::size_t(s)] == p)
            return {{s, factor}};
    return {};
}

// Order of the six distinct second derivatives in an ovkder2 block: xx, xy, xz, yy, yz, zz, with
// 0, 1, 2 for x, y, z.
constexpr std::array<std::array<std::size_t, 2>, 6> uv{{{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}}};

} // namespace

// Adds the contraction of D with the second derivatives of the kinetic and field integrals, minus
// that of W with those of the overlap. The integrals are used pair by pair and not stored. H is
// added to, in both triangles.
void hessovk(std::int64_t na, const InxTable& inx, std::int32_t field_on, std::int32_t gradient_on,
             std::span<const double, 9> field, const BasdatTable& prim, const NucTable& /*nuc*/, std::int64_t ncs,
             std::int64_t /*ncf*/, std::int64_t /*ntri*/, std::span<const double> D, std::span<const double> W,
             std::span<double> H)
{
    if (ncs < 1)
        return;
    if (std::int64_t(H.size()) < 9 * na * na)
        fatalerr(1, "hessovk", "Hessian array shorter than the atoms", std::int64_t(H.size()), na);
    // D and W are read with the same packed index, so the shorter of the two sets the length
    // handed to the check.
    const std::vector<ShellDesc> desc = derbasis(inx, ncs, prim.nprims(), "hessovk",
                                                 std::int64_t(std::min(D.size(), W.size())), 3 * na);
    const auto moments = field_moments(field_on, gradient_on, field);
    std::array<double, ovkder2_block_size> S2, T2, X2;
    std::array<double, intder1_block_size> Y;
    // Field terms of one pair: AA and BB (six components), AB (nine, u slow).
    std::vector<double> AA, BB, AB;
    for_each_shell_pair(desc, [&](std::int64_t ish, std::int32_t igc, std::int64_t jsh, std::int32_t jgc) {
        const ShellDesc& si = desc[std::size_t(ish - 1)];
        const ShellDesc& sj = desc[std::size_t(jsh - 1)];
        const std::int64_t nfi = si.nfun, nfj = sj.nfun, block = nfi * nfj;
        // S and T are translation-invariant: a one-centre pair gives and
        // takes the same, and the other blocks are -AA and AA.
        const bool one_centre = si.centre == sj.centre;
        // As in first_order, S2 and T2 are filled only for two-centre pairs and hold old values
        // otherwise; the guard in the scatter below must stay in step with this one.
        if (!one_centre) {
            ovkder2(ish, jsh, igc, jgc, prim, S2, inx, 1, 0, 0);
            ovkder2(ish, jsh, igc, jgc, prim, T2, inx, 2, 0, 0);
        }
        // The moments are not: (dA + dB)<a|M|b> = <a|grad M|b>, so
        // dA_u dB_v = dA_u <a|d_v M|b> - dA_u dA_v, and BB from the swapped
        // pair.
        AA.assign(std::size_t(6 * block), 0.0);
        // The cleared AA and BB are read for two-centre pairs even without a field, so these lines
        // may not be moved inside a test for moments.
        BB.assign(std::size_t(6 * block), 0.0);
        AB.assign(std::size_t(9 * block), 0.0);
        for (const auto& [k, f] : moments) {
            ovkder2(ish, jsh, igc, jgc, prim, X2, inx, 1, k, 0);
            for (std::int64_t c = 0; c < 6; ++c) {
                const auto [u, v] = uv[std::size_t(c)];
                for (std::int64_t e = 0; e < block; ++e) {
                    const double x = f * X2[std::size_t(c * block + e)];
                    AA[std::size_t(c * block + e)] += x;
                    // This is the -dA_u dA_v part of the mixed derivative. AB keeps nine
                    // components because dA_u dB_v and dA_v dB_u differ for a moment; the xy
                    // component therefore goes to both places 1 and 3.
                    AB[std::size_t(std::int64_t(3 * u + v) * block + e)] -= x;
                    if (u != v)
                        AB[std::size_t(std::int64_t(3 * v + u) * block + e)] -= x;
                }
            }
            // Adds dA_u <a|d_v M|b> by way of first derivatives of lower moments. For the moment x
            // only v = 0 contributes, with selector 0 and factor 1; for xy, v = 1 gives the
            // derivative of the x moment.
            for (std::size_t v = 0; v < 3; ++v)
                for (const auto& [s, g] : moment_derivative(k, v)) {
                    intder1(ish, jsh, igc, jgc, prim, Y, inx, kind_overlap_der, s);
                    for (std::int64_t u = 0; u < 3; ++u)
                        for (std::int64_t e = 0; e < block; ++e)
                            AB[std::size_t((3 * u + std::int64_t(v)) * block + e)] +=
                                f * g * Y[std::size_t(u * block + e)];
                }
            // With the shells exchanged the routine differentiates twice at the centre of jsh. The
            // result is transposed to the a, b order of the other arrays, as in first_order.
            ovkder2(jsh, ish, jgc, igc, prim, X2, inx, 1, k, 0);
            for (std::int64_t c = 0; c < 6; ++c)
                for (std::int64_t a = 0; a < nfi; ++a)
                    for (std::int64_t b = 0; b < nfj; ++b)
                        BB[std::size_t(c * block + a * nfj + b)] += f * X2[std::size_t((c * nfj + b) * nfi + a)];
        }
        if (one_centre && moments.empty())
            return;
        // Row offsets from 0 of the two atoms; they are equal for a one-centre pair, whose terms
        // then all add up in one diagonal block.
        const std::int64_t A = 3 * (std::int64_t(si.centre) - 1), B = 3 * (std::int64_t(sj.centre) - 1);
        const auto add = [&](std::int64_t r, std::int64_t c, double x) { hel(H, na, r, c) += x; };
        for_each_function_pair(si, igc, sj, jgc, ish == jsh && igc == jgc,
                               [&](std::int64_t a, std::int64_t b, std::size_t at, double weight) {
                                   // The weight enters because the sum runs over packed pairs
                                   // while the trace runs over the full symmetric matrices.
                                   const double d = weight * D[at], w = weight * W[at];
                                   const std::int64_t e = a * nfj + b;
                                   for (std::int64_t c = 0; c < 6; ++c) {
                                       const auto [u, v] = uv[std::size_t(c)];
                                       const auto i = std::size_t(c * block + e);
                                       double x = 0.0;
                                       // The overlap term carries W and a minus sign, the kinetic
                                       // term D. For a one-centre pair x must stay zero, as S2 and
                                       // T2 were not computed.
                                       if (!one_centre)
                                           x = d * T2[i] - w * S2[i];
                                       // x is the same at both centres by translation invariance
                                       // and returns with a minus sign in the mixed blocks. The
                                       // field parts AA and BB have no such relation, so their
                                       // mixed part is added separately from AB.
                                       const double xa = x + d * AA[i], xb = x + d * BB[i];
                                       add(A + u, A + v, xa);
                                       add(B + u, B + v, xb);
                                       add(A + u, B + v, -x);
                                       add(B + u, A + v, -x);
                                       // The six components cover u <= v only, so the transposed
                                       // elements are written here; for u = v this would count the
                                       // element twice.
                                       if (u != v) {
                                           add(A + v, A + u, xa);
                                           add(B + v, B + u, xb);
                                           add(A + v, B + u, -x);
                                           add(B + v, A + u, -x);
                                       }
                                   }
                                   if (moments.empty())
                                       return;
                                   // Each mixed element goes to its place and to the transposed
                                   // one. On one centre both fall in the same diagonal block,
                                   // which so receives dA_u dB_v and dB_v dA_u, as the full second
                                   // derivative of that atom requires.
                                   for (std::int64_t u = 0; u < 3; ++u)
                                       for (std::int64_t v = 0; v < 3; ++v) {
                                           const double y = d * AB[std::size_t((3 * u + v) * block + e)];
                                           add(A + u, B + v, y);
                                           add(B + v, A + u, y);
                                       }
                               });
    });
}

void kinfder(std::int64_t first, std::int64_t last, const InxTable& inx, std::int32_t field_on,
             std::int32_t gradient_on, std::span<const double, 9> field, const BasdatTable& prim,
             const NucTable& /*nuc*/, std::int64_t ncs, std::int64_t /*ncf*/, std::int64_t /*ntri*/,
             std::span<const std::int32_t> list, std::span<double> F)
{
    // Adds the kinetic and field derivatives to F for one density; the empty last argument
    // switches off the beta branch of first_order.
    const auto m = field_moments(field_on, gradient_on, field);
    first_order(first, last, inx, kind_kinetic_der, m, prim, ncs, list, F, {});
}

void kinfderu(std::int64_t first, std::int64_t last, const InxTable& inx, std::int32_t field_on,
              std::int32_t gradient_on, std::span<const double, 9> field, const BasdatTable& prim,
              const NucTable& /*nuc*/, std::int64_t ncs, std::int64_t /*ncf*/, std::int64_t /*ntri*/,
              std::span<const std::int32_t> list, std::span<double> F, std::span<double> FB)
{
    // The kinetic and field terms do not depend on spin, so the same numbers are added to F and
    // FB.
    const auto m = field_moments(field_on, gradient_on, field);
    first_order(first, last, inx, kind_kinetic_der, m, prim, ncs, list, F, FB);
}

void over1mat(std::int64_t first, std::int64_t last, const InxTable& inx, const BasdatTable& prim,
              const NucTable& /*nuc*/, std::int64_t ncs, std::int64_t /*ncf*/, std::int64_t /*ntri*/,
              std::span<const std::int32_t> list, std::span<double> S1)
{
    // The empty moment list keeps the field out of the overlap. S1 is added to and not cleared, so
    // the caller must pass a zeroed array.
    first_order(first, last, inx, kind_overlap_der, {}, prim, ncs, list, S1, {});
}

namespace {

// Adds the first derivatives of the attraction to one charge for the batch atoms. The integral has
// three centres: the two shells and the charge. value is the charge's place in the batch numbering
// and is used only when in_batch is set.
void attraction(bool in_batch, std::int64_t centre, std::int64_t value, std::int64_t first, std::int64_t last,
                const InxTable& inx, const BasdatTable& prim, const NucTable& nuc, std::int64_t ncs,
                std::span<const std::int32_t> list, std::span<double> Fa, std::span<double> Fb)
{
    if (ncs < 1 || last < first)
        return;
    const std::int64_t nb = last - first + 1;
    const std::vector<ShellDesc> desc = derbasis(inx, ncs, prim.nprims(), "enucfat", std::int64_t(Fa.size()) / (3 * nb),
                                                 3 * std::int64_t(list.size()));
    if (!Fb.empty() && Fb.size() != Fa.size())
        fatalerr(1, "enucfatu", "alpha and beta batch arrays of different sizes", std::int64_t(Fa.size()),
                 std::int64_t(Fb.size()));
    const double Z = nuc.charge(centre);
    const auto r = nuc.xyz(centre);
    const Vec3 R{r[0], r[1], r[2]};
    // Only in_batch guards this slot: the caller must set it just when first <= value <= last, or
    // the scatter would write to the wrong atom.
    const std::int64_t own = in_batch ? value - first : -1;
    std::array<double, natder1_block_size> dA, dB;
    for_each_shell_pair(desc, [&](std::int64_t ish, std::int32_t igc, std::int64_t jsh, std::int32_t jgc) {
        const ShellDesc& si = desc[std::size_t(ish - 1)];
        const ShellDesc& sj = desc[std::size_t(jsh - 1)];
        const std::int64_t sa = slot(list, si.centre, first, last);
        const std::int64_t sb = slot(list, sj.centre, first, last);
        // When the charge itself is a batch atom, each shell pair counts, wherever its shells sit.
        // There is no one-centre shortcut either, because the charge may be elsewhere.
        if (own < 0 && sa < 0 && sb < 0)
            return;
        natder1(ish, jsh, igc, jgc, prim, dA, dB, inx, R, Z);
        const std::int64_t nfi = si.nfun, nfj = sj.nfun;
        for_each_function_pair(si, igc, sj, jgc, ish == jsh && igc == jgc,
                               [&](std::int64_t a, std::int64_t b, std::size_t at, double) {
                                   for (std::int64_t c = 0; c < 3; ++c) {
                                       const auto v = std::size_t((c * nfi + a) * nfj + b);
                                       const auto add = [&](std::int64_t s, double y) {
                                           const auto e = std::size_t((std::int64_t(at) * nb + s) * 3 + c);
                                           Fa[e] += y;
                                           if (!Fb.empty())
                                               Fb[e] += y;
                                       };
                                       // The derivative at the charge is minus the sum of those at
                                       // the shells. The three additions, Z*(dA + dB), -Z*dA and
                                       // -Z*dB, sum to zero, so nothing remains if shells and
                                       // charge share one atom.
                                       if (own >= 0)
                                           add(own, Z * (dA[v] + dB[v]));
                                       if (sa >= 0)
                                           add(sa, -Z * dA[v]);
                                       if (sb >= 0)
                                           add(sb, -Z * dB[v]);
                                   }
                               });
    });
}

} // namespace

void enucfat(bool in_batch, std::int64_t centre, std::int64_t value, std::int64_t first, std::int64_t last,
             const InxTable& inx, const BasdatTable& prim, const NucTable& nuc, std::int64_t ncs,
             std::int64_t /*unused1*/, std::int64_t /*unused2*/, std::span<const std::int32_t> list, std::span<double> F)
{
    attraction(in_batch, centre, value, first, last, inx, prim, nuc, ncs, list, F, {});
}

void enucfatu(bool in_batch, std::int64_t centre, std::int64_t value, std::int64_t first, std::int64_t last,
              const InxTable& inx, const BasdatTable& prim, const NucTable& nuc, std::int64_t ncs,
              std::int64_t /*unused1*/, std::int64_t /*unused2*/, std::span<const std::int32_t> list,
              std::span<double> F, std::span<double> FB)
{
    attraction(in_batch, centre, value, first, last, inx, prim, nuc, ncs, list, F, FB);
}

void enucfder(std::int64_t na, std::int64_t first, std::int64_t last, const InxTable& inx, const BasdatTable& prim,
              const NucTable& nuc, std::int64_t ncs, std::int64_t unused1, std::int64_t unused2,
              std::span<const std::int32_t> list, std::span<double> F)
{
    // Adds the attraction of all centres to a closed-shell batch. Centres above na have no entry
    // in the list; they pass value 0 with in_batch false, so only the shell derivatives are taken.
    const std::int64_t n = na + named_or_zero("ndum1");
    for (std::int64_t c = 1; c <= n; ++c) {
        const std::int64_t value = c <= na ? list[std::size_t(c - 1)] : 0;
        const bool in_batch = c <= na && value >= first && value <= last;
        enucfat(in_batch, c, value, first, last, inx, prim, nuc, ncs, unused1, unused2, list, F);
    }
}

// Contracts D with the derivatives of the dipole integrals at both shell centres, for all na
// atoms, and writes the result to a scratch file as well as to P.
void dipder1e(std::int64_t na, const InxTable& inx, const BasdatTable& prim, const NucTable& /*nuc*/,
              std::int64_t ncs, std::int64_t /*ncf*/, std::int64_t /*ntri*/, std::span<const double> D,
              std::span<double> P)
{
    if (std::int64_t(P.size()) < 9 * na)
        fatalerr(1, "dipder1e", "dipole-derivative array shorter than the atoms", std::int64_t(P.size()), na);
    // P is replaced and not added to, unlike H and F in the other routines.
    std::fill_n(P.begin(), 9 * na, 0.0);
    const std::vector<ShellDesc> desc =
        derbasis(inx, ncs, prim.nprims(), "dipder1e", std::int64_t(D.size()), 3 * na);
    std::array<double, intder1_block_size> Y;
    std::array<std::vector<double>, 3> XA, XB;
    for_each_shell_pair(desc, [&](std::int64_t ish, std::int32_t igc, std::int64_t jsh, std::int32_t jgc) {
        const ShellDesc& si = desc[std::size_t(ish - 1)];
        const ShellDesc& sj = desc[std::size_t(jsh - 1)];
        const std::int64_t nfi = si.nfun, nfj = sj.nfun, block = 3 * nfi * nfj;
        for (std::int32_t k = 0; k < 3; ++k) {
            auto& xa = XA[std::size_t(k)];
            auto& xb = XB[std::size_t(k)];
            // Selectors 1 to 3 are x, y and z. Both centres are computed because a dipole integral
            // changes when the whole molecule is shifted, so neither derivative follows from the
            // other by a sign.
            intder1(ish, jsh, igc, jgc, prim, Y, inx, kind_overlap_der, k + 1);
            xa.assign(Y.begin(), Y.begin() + block);
            intder1(jsh, ish, jgc, igc, prim, Y, inx, kind_overlap_der, k + 1);
            xb.assign(std::size_t(block), 0.0);
            for (std::int64_t c = 0; c < 3; ++c)
                for (std::int64_t a = 0; a < nfi; ++a)
                    for (std::int64_t b = 0; b < nfj; ++b)
                        xb[std::size_t((c * nfi + a) * nfj + b)] = Y[std::size_t((c * nfj + b) * nfi + a)];
        }
        const std::int64_t A = si.centre, B = sj.centre;
        for_each_function_pair(si, igc, sj, jgc, ish == jsh && igc == jgc,
                               [&](std::int64_t a, std::int64_t b, std::size_t at, double weight) {
                                   const double d = weight * D[at];
                                   for (std::int64_t k = 0; k < 3; ++k)
                                       for (std::int64_t c = 0; c < 3; ++c) {
                                           const auto v = std::size_t((c * nfi + a) * nfj + b);
                                           // P runs over the nuclear direction fastest, then the
                                           // atom, then the dipole component. With na = 3,
                                           // component 1 of atom 2 in direction 0 lies at 9 + 3 +
                                           // 0 = 12. The minus sign is the charge of the electron.
                                           P[std::size_t(k * 3 * na + 3 * (A - 1) + c)] -= d * XA[std::size_t(k)][v];
                                           P[std::size_t(k * 3 * na + 3 * (B - 1) + c)] -= d * XB[std::size_t(k)][v];
                                       }
                               });
    });
    constexpr int unit = 40;
    // Read and removed by the dipole derivatives of the same run.
    register_scratch(jobfile(".deriv_temp"));
    io::open_unit(unit, jobfile(".deriv_temp"), io::Status::Replace);
    // One record per nuclear coordinate, holding the x, y and z dipole components, which lie 3*na
    // apart in P.
    for (std::int64_t X = 0; X < na; ++X)
        for (std::int64_t c = 0; c < 3; ++c)
            io::writef(unit, "(10X,3F20.14)", P[std::size_t(3 * X + c)], P[std::size_t(3 * na + 3 * X + c)],
                       P[std::size_t(6 * na + 3 * X + c)]);
    io::close_unit(unit);
}

} // namespace zam

namespace zam {

namespace {

// Copies a named integer array into a vector. For n <= 0 the result is empty and the name is not
// looked up.
std::vector<std::int32_t> named_list(const char* name, std::int64_t n)
{
    std::vector<std::int32_t> out(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    if (n > 0) {
        const I4View v = i4view(igetival(name), n);
        for (std::int64_t k = 1; k <= n; ++k)
            out[std::size_t(k - 1)] = v.get(k);
    }
    return out;
}

void caption(std::string_view text)
{
    io::write_line(6, std::string(" ") + std::string(text));
}

} // namespace

// Runs the one-electron part: nuclear repulsion into H, then the derivative matrices batch by
// batch on disk, their completion by symmetry, and last the second-derivative terms of H and the
// dipole derivatives. H and the records on units 61 and 71 must exist beforehand, since both are
// added to.
void hess1e(bool rhf, std::int32_t ictr)
{
    matreset();
    matmark();
    const double cpu0 = cputime(), wall0 = walltime();
    const ExtFld& ext = extfld();
    const auto field_on = std::int32_t(ext.field_switch), gradient_on = std::int32_t(ext.gradient_switch);
    // The field and gradient are joined in the order of the moment selectors: element k-1 is the
    // factor of selector k.
    const std::array<double, 9> field{ext.field[0],    ext.field[1],    ext.field[2],    ext.gradient[0], ext.gradient[1],
                                      ext.gradient[2], ext.gradient[3], ext.gradient[4], ext.gradient[5]};
    const BasDim& dims = basdim();
    const std::int64_t na = dims.na, ncf = dims.ncf, ncs = dims.ncs, ntri = ncf * (ncf + 1) / 2;
    const std::int64_t npsp = named_or_zero("npsp");
    const std::int64_t ndum1 = named_or_zero("ndum1");
    const InxTable inx(i4view(ictr, inx_words * ncs));
    const BasdatTable prim = basdat_at(igetival("ibas"), igetival("nsh"));
    const NucTable nuc = nuctable(na + ndum1);
    const std::span<double> H = work_span(igetival("lhess"), 9 * na * na);
    const std::int64_t printh = named_or_zero("printh");
    const int iout = igetival("iout");

    // Contribution 2.
    hessnuc(na, nuc, H);
    if (printh >= 2)
        prthess(H, na, 1.0, "+ contr. no=2 : nuclear repulsion");

    // The first-order one-electron matrices, pass by pass.
    const std::int64_t natunq = igetival("natunq");
    // listunq leads from a batch place to the atom, which is also its record number; listrea leads
    // from an atom to its batch place. If atom 4 is the second unique atom, listunq[1] = 4 and
    // listrea[3] = 2.
    const std::vector<std::int32_t> listunq = named_list("listunq", natunq);
    const std::vector<std::int32_t> listrea = named_list("listrea", na);
    const FderBatch batch = fderbatch(-5, rhf, natunq, ntri);
    io::write_line(iout, "");
    if (batch.npass == 1)
        io::write_line(iout, "Hder will be calculated in 1 pass");
    else
        io::writef(iout, "(A,I2,' passes')", "Hder will be calculated in ", batch.npass);
    io::write_line(iout, "  ");
    flushunit(iout);
    std::vector<std::array<std::int64_t, 2>> passes(static_cast<std::size_t>(batch.npass));
    batchrng(natunq, batch.nper, batch.npass, passes);
    const auto show = [&](std::span<const double> F, std::int64_t nb, const char* closed, const char* alpha,
                          const char* beta, std::span<const double> FB) {
        if (printh < 3)
            return;
        caption(rhf ? closed : alpha);
        prfder(F, nb, ntri, 1.0);
        if (!rhf) {
            caption(beta);
            prfder(FB, nb, ntri, 1.0);
        }
    };
    for (std::int64_t k = 0; k < batch.npass; ++k) {
        const auto [first, last] = passes[std::size_t(k)];
        const std::int64_t nb = last - first + 1, n = 3 * ntri * nb;
        io::writef(iout, "('  Constructing Hder matrices ',I3,' time for ',I3,' atoms')", k + 1, nb);
        io::write_line(iout, "  ");
        flushunit(iout);
        // F is not cleared, because the loop below overwrites each of its elements with the
        // records read from disk.
        const std::span<double> F = work_span(getmem(n), n);
        std::span<double> FB;
        if (!rhf)
            FB = work_span(getmem(n), n);
        {
            const std::span<double> rec = work_span(getmem(3 * ntri), 3 * ntri);
            for (const int unit : {61, 71}) {
                if (unit == 71 && rhf)
                    break;
                const std::span<double> dst = unit == 61 ? F : FB;
                for (std::int64_t i = first; i <= last; ++i) {
                    rddirect(unit, listunq[std::size_t(i - 1)], 3 * ntri, rec);
                    // A record holds three whole matrices, x, y, z, while the batch array has the
                    // direction fastest. With ntri = 10 and nb = 2, element p = 3 of y for the
                    // second atom moves from rec[13] to dst[(3*2 + 1)*3 + 1] = dst[22].
                    for (std::int64_t c = 0; c < 3; ++c)
                        for (std::int64_t p = 0; p < ntri; ++p)
                            dst[std::size_t((p * nb + (i - first)) * 3 + c)] = rec[std::size_t(c * ntri + p)];
                }
            }
            // Gives back the latest block, here rec. F and FB were taken before it and stay in use
            // until the end of the pass.
            retmem(1);
        }
        if (rhf)
            kinfder(first, last, inx, field_on, gradient_on, field, prim, nuc, ncs, ncf, ntri, listrea, F);
        else
            kinfderu(first, last, inx, field_on, gradient_on, field, prim, nuc, ncs, ncf, ntri, listrea, F, FB);
        show(F, nb, "Derivative Fock after 1st-order Kinetic ", "Alpha derivative Fock after 1st-order Kinetic ",
             "Beta derivative Fock after 1st-order Kinetic ", FB);
        // Dummy centres are included, as their charges attract electrons too, but they never own a
        // slot in the batch.
        for (std::int64_t c = 1; c <= na + ndum1; ++c) {
            const std::int64_t s = c <= na ? listrea[std::size_t(c - 1)] : 0;
            const bool in = c <= na && s >= first && s <= last;
            if (rhf)
                enucfat(in, c, s, first, last, inx, prim, nuc, ncs, ncf, ntri, listrea, F);
            else
                enucfatu(in, c, s, first, last, inx, prim, nuc, ncs, ncf, ntri, listrea, F, FB);
        }
        show(F, nb, "Derivative Fock after 1st-order Ele-Nuc  ", "Alpha derivative Fock after 1st-order Ele-Nuc  ",
             "Beta derivative Fock after 1st-order Ele-Nuc  ", FB);
        if (npsp != 0) {
            // A closed-shell run has no FB, so F is passed in its place.
            psp_fder_drv(rhf, na, first, last, npsp, ncf, ncs, inx, nuc, prim, listrea, F, rhf ? F : FB);
            show(F, nb, "Derivative Fock after 1st-order Pseudopot", "Alpha derivative Fock after 1st-order Pseudopot",
                 "Beta derivative Fock after 1st-order Pseudopot", FB);
        }
        {
            const std::span<double> rec = work_span(getmem(3 * ntri), 3 * ntri);
            // The finished Fock derivatives must be on disk before F is cleared and used again for
            // the overlap.
            wrderbat(61, ntri, first, last, F, rec, listunq);
            if (!rhf)
                wrderbat(71, ntri, first, last, FB, rec, listunq);
            // Reuses F to save memory; it has to be zero because over1mat adds to it. The overlap
            // is the same for both spins, so only unit 62 is written.
            std::fill(F.begin(), F.end(), 0.0);
            over1mat(first, last, inx, prim, nuc, ncs, ncf, ntri, listrea, F);
            if (printh >= 3) {
                caption("1st-order Overlap          ");
                prfder(F, nb, ntri, 1.0);
            }
            wrderbat(62, ntri, first, last, F, rec, listunq);
            retmem(1);
        }
        // Blocks are released in reverse order: FB, if it was taken, and then F.
        if (!rhf)
            retmem(1);
        retmem(1);
    }

    // The records of the other atoms by symmetry.
    const std::int32_t nsym = std::int32_t(named_or_zero("nsym"));
    if (nsym != 0) {
        const I4View codes = i4view(igetival("nsyo"), nsym);
        const I4View funpr = i4view(igetival("SymFunPr"), 7 * ncf);
        const I4View nupr = i4view(igetival("SymNuPr1"), na * nsym);
        // This waits until all passes are done, since dersymgen builds records from those of
        // unique atoms in any batch. Unit 71 stands last so that the break ends a closed-shell run
        // without skipping another unit.
        for (const int unit : {62, 61, 71}) {
            if (unit == 71 && rhf)
                break;
            dersymgen(unit, 0, nsym, ncf, ntri, na, codes, funpr, nupr, listunq);
        }
    }

    // The ground-state densities.
    std::vector<double> total;
    std::span<const double> D = work_span(igetival("ldensi"), ntri);
    // The Hessian terms need the total density. For open shells the alpha and beta matrices are
    // summed into total, which must outlive D and keep its size, because D only points into it.
    if (!rhf) {
        total.assign(static_cast<std::size_t>(ntri), 0.0);
        sumvec(ntri, D, work_span(igetival("ldensB"), ntri), total);
        D = total;
    }
    const std::span<const double> W = work_span(igetival("ldewsi"), ntri);

    hessovk(na, inx, field_on, gradient_on, field, prim, nuc, ncs, ncf, ntri, D, W, H);
    if (printh >= 2)
        prthess(H, na, 1.0, "+ contr. no=3 : S2*W0 + T2*D0    ");
    // The flag tells nathess whether the centre is a real atom; the dummies numbered above na have
    // no rows in H.
    for (std::int64_t c = 1; c <= na + ndum1; ++c)
        nathess(c <= na, c, inx, prim, nuc, na, ncs, ncf, ntri, D, H);
    if (printh >= 2)
        prthess(H, na, 1.0, "+ contr. no=4 :         V2*D0    ");
    if (npsp != 0) {
        psp_hess_drv(na, npsp, ncf, ncs, inx, nuc, prim, D, H);
        if (printh >= 2)
            prthess(H, na, 1.0, "+ contr. no=5 : Pseudopotentials ");
    }

    // P is local, so the dipole derivatives leave this routine only through the scratch file that
    // dipder1e writes.
    std::vector<double> P(static_cast<std::size_t>(9 * na));
    dipder1e(na, inx, prim, nuc, ncs, ncf, ntri, D, P);

    io::writef(iout, "('Master CPU time for 1e part of hessian  =',F8.2,' Elapsed = ',F8.2,' min')",
               (cputime() - cpu0) / 60.0, (walltime() - wall0) / 60.0);
    flushunit(iout);
    matremark();
}

} // namespace zam
