// One-electron derivative integrals (see intder1.hpp). Every primitive pair
// builds one set of one-dimensional Gauss-Hermite tables, one power higher
// on the first centre than the shell needs, that serves all component pairs
// and all three derivative directions.
//
// The derivative of a Cartesian Gaussian x_A^l exp(-a x_A^2) with respect to
// A_x is 2a x_A^(l+1) exp(...) - l x_A^(l-1) exp(...): one raised and one
// lowered overlap-type integral per direction.
#include "gradient/intder1.hpp"

#include "core/errors.hpp"
#include "gradient/dershell.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zam {

namespace {

// Powers run from 0 to max_table_power inclusive, hence the extra one; this bounds a table's
// storage, while the row length actually used is set by build.
constexpr std::int32_t tdim = max_table_power + 1;
constexpr std::int64_t cart_pair = std::int64_t(max_cart) * max_cart;

// One-dimensional tables of one primitive pair: T(d, i, j) for powers i on
// the first and j on the second centre.
struct Tables1D {
    // Each direction has its own table, packed by rows of cols values, not of tdim: with jmax = 2,
    // cols is 3 and T(d, 1, 2) sits at 1*3 + 2 = 5.
    std::array<std::array<double, std::size_t(tdim) * tdim>, 3> t;
    std::int32_t cols = 0;

    // Must run before any lookup, since it sets the row length as well as the values. imax has to
    // be one above the highest first-centre power, because derivative3 reads la + 1. A second call
    // replaces the first tables, so their results must be used up before it.
    void build(std::int32_t imax, std::int32_t jmax, double a, double b, const Vec3& A, const Vec3& B,
               const Powers3& pow)
    {
        cols = jmax + 1;
        for (std::size_t d = 0; d < 3; ++d)
            gherm1d(imax, jmax, pow[d], a, b, A[d], B[d], t[d]);
    }
    // There is no range check: a negative power, or a j above jmax, would land in a neighbouring
    // row or outside the table, so callers filter the powers first.
    double operator()(std::size_t d, std::int32_t i, std::int32_t j) const { return t[d][std::size_t(i * cols + j)]; }
};

struct Powers {
    std::int32_t x, y, z;
    std::int32_t operator[](std::size_t d) const { return d == 0 ? x : (d == 1 ? y : z); }
};

// The three first-centre derivatives of one component pair with the first
// function's powers la and the second's kb (all non-negative), without the
// pair prefactor.
inline std::array<double, 3> derivative3(const Tables1D& T, double alpha, const Powers& la, const Powers& kb)
{
    // s keeps the plain one-dimensional factors and d the differentiated ones, so that each is
    // computed once and then shared by the three products.
    std::array<double, 3> s;
    std::array<double, 3> d;
    for (std::size_t e = 0; e < 3; ++e) {
        s[e] = T(e, la[e], kb[e]);
        d[e] = 2.0 * alpha * T(e, la[e] + 1, kb[e]);
        // Power 0 has no lowered term, and the guard also keeps the index from going to -1. For
        // la[e] = 2 and alpha = 0.5 the result is T(3) - 2 T(1).
        if (la[e] > 0)
            d[e] -= la[e] * T(e, la[e] - 1, kb[e]);
    }
    // The integral is a product over x, y and z, and A_x enters only the x factor, so each
    // component replaces one plain factor by its derivative.
    return {d[0] * s[1] * s[2], s[0] * d[1] * s[2], s[0] * s[1] * d[2]};
}

// Derivative block (direction, a, b) with offsets added to both sides.
void derblock(std::int32_t c1, std::int32_t c2, double alpha, double pref, const Tables1D& T, const Powers3& offA,
              const Powers3& offB, std::span<double> out)
{
    const auto comp1 = cart_powers(c1);
    const auto comp2 = cart_powers(c2);
    const std::size_t n1 = comp1.size();
    const std::size_t n2 = comp2.size();
    for (std::size_t a = 0; a < n1; ++a) {
        // An offset may be negative, so these sums can drop below zero; the test further down
        // handles that before any table is read.
        const Powers la{comp1[a][0] + offA[0], comp1[a][1] + offA[1], comp1[a][2] + offA[2]};
        for (std::size_t b = 0; b < n2; ++b) {
            const Powers kb{comp2[b][0] + offB[0], comp2[b][1] + offB[1], comp2[b][2] + offB[2]};
            std::array<double, 3> v{0.0, 0.0, 0.0};
            // A component with a negative shifted power keeps the zeros of v but is still written,
            // so the caller gets a fully defined block.
            if (la.x >= 0 && la.y >= 0 && la.z >= 0 && kb.x >= 0 && kb.y >= 0 && kb.z >= 0)
                v = derivative3(T, alpha, la, kb);
            // Direction is slowest and b fastest: with n1 = 3 and n2 = 6, the element d = 1, a =
            // 2, b = 4 goes to (1*3 + 2)*6 + 4 = 34.
            for (std::size_t d = 0; d < 3; ++d)
                out[(d * n1 + a) * n2 + b] = pref * v[d];
        }
    }
}

// Turns the selector into the powers of x, y and z that gherm1d puts into the integrand; 5 gives
// {1, 1, 0}, the moment xy. Selector 0 and values outside 1 to 9 fall to the default, which makes
// the moment a plain overlap.
Powers3 selector_powers(std::int32_t mpole)
{
    switch (mpole) {
    case 1:
        return {1, 0, 0};
    case 2:
        return {0, 1, 0};
    case 3:
        return {0, 0, 1};
    case 4:
        return {2, 0, 0};
    case 5:
        return {1, 1, 0};
    case 6:
        return {0, 2, 0};
    case 7:
        return {1, 0, 1};
    case 8:
        return {0, 1, 1};
    case 9:
        return {0, 0, 2};
    default:
        return {0, 0, 0};
    }
}

constexpr Powers3 no_shift{0, 0, 0};

Powers3 unit_power(std::size_t k)
{
    Powers3 p{0, 0, 0};
    p[k] = 1;
    return p;
}

// (j, k) of the cross-product component m: (y, z), (z, x), (x, y).
constexpr std::array<std::array<std::size_t, 2>, 3> cross_pairs{{{1, 2}, {2, 0}, {0, 1}}};

// -1/2 nabla^2 acting on the second primitive, differentiated with respect
// to A: b(2L + 3) S'(k) - 2b^2 sum_e S'(k + 2e) - sum_e k_e(k_e - 1)/2 S'(k - 2e).
void kinetic_derivative(std::int32_t c1, std::int32_t c2, double alpha, double beta, double pref, const Tables1D& T,
                        std::span<double> out)
{
    const auto comp1 = cart_powers(c1);
    const auto comp2 = cart_powers(c2);
    const std::size_t n1 = comp1.size();
    const std::size_t n2 = comp2.size();
    for (std::size_t a = 0; a < n1; ++a) {
        const Powers la{comp1[a][0], comp1[a][1], comp1[a][2]};
        for (std::size_t b = 0; b < n2; ++b) {
            const Powers k{comp2[b][0], comp2[b][1], comp2[b][2]};
            // The total power is taken per component, not per shell, because the formula holds for
            // each Cartesian function separately; k = (1, 1, 0) gives a factor of 7 beta.
            const std::int32_t L = k.x + k.y + k.z;
            // The operator acts on the second function and A appears only in the first, so the two
            // commute: every term is derivative3 with the same la and a changed k.
            std::array<double, 3> v = derivative3(T, alpha, la, k);
            for (double& x : v)
                x *= beta * (2 * L + 3);
            for (std::size_t e = 0; e < 3; ++e) {
                // This reads second-centre powers up to k + 2, which is why kind 2 builds its
                // tables with l2 + 2.
                Powers up = k;
                (e == 0 ? up.x : (e == 1 ? up.y : up.z)) += 2;
                const auto raised = derivative3(T, alpha, la, up);
                for (std::size_t d = 0; d < 3; ++d)
                    v[d] -= 2.0 * beta * beta * raised[d];
                // For powers 0 and 1 the factor k(k - 1)/2 vanishes, and skipping them also avoids
                // a negative table index. Power 2 gives the factor 1, power 3 gives 3.
                if (k[e] >= 2) {
                    Powers down = k;
                    (e == 0 ? down.x : (e == 1 ? down.y : down.z)) -= 2;
                    const auto lowered = derivative3(T, alpha, la, down);
                    const double factor = 0.5 * k[e] * (k[e] - 1);
                    for (std::size_t d = 0; d < 3; ++d)
                        v[d] -= factor * lowered[d];
                }
            }
            for (std::size_t d = 0; d < 3; ++d)
                out[(d * n1 + a) * n2 + b] = pref * v[d];
        }
    }
}

} // namespace

void derprim1(std::int32_t class1, std::int32_t class2, double alpha, double beta, double pref, const Vec3& A,
              const Vec3& B, const Powers3& offA, const Powers3& offB, const Powers3& pow, std::span<double> out)
{
    const std::int64_t n1 = class_ncart(class1);
    const std::int64_t n2 = class_ncart(class2);
    if (std::int64_t(out.size()) < 3 * n1 * n2)
        fatalerr(1, "derprim1", "block array too short", std::int64_t(out.size()), 3 * n1 * n2);
    // One extra power is for the raised term of the derivative. Clipping the offsets at 0 matters
    // because a negative offset in one direction does not lower what the others need; a class
    // power of 1 with offA = {0, 1, 0} gives imax = 3.
    const std::int32_t imax = class_power(class1) + 1 + std::max({offA[0], offA[1], offA[2], 0});
    const std::int32_t jmax = class_power(class2) + std::max({offB[0], offB[1], offB[2], 0});
    Tables1D T;
    T.build(imax, jmax, alpha, beta, A, B, pow);
    derblock(class1, class2, alpha, pref, T, offA, offB, out);
}

void primint1(std::int32_t class1, std::int32_t class2, std::int32_t kind, std::int32_t mpole, double alpha,
              double beta, double pref, const Vec3& A, const Vec3& B, std::span<double> out)
{
    const std::int64_t n1 = class_ncart(class1);
    const std::int64_t n2 = class_ncart(class2);
    const std::int64_t block = n1 * n2;
    // Kind 9 has three operator components times three directions; the other kinds, including the
    // zero ones, fill three blocks.
    const std::int64_t ncomp = kind == 9 ? 9 : 3;
    if (std::int64_t(out.size()) < ncomp * block)
        fatalerr(1, "primint1", "block array too short", std::int64_t(out.size()), ncomp * block);
    const std::int32_t l1 = class_power(class1);
    const std::int32_t l2 = class_power(class2);
    Tables1D T;

    switch (kind) {
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
        std::fill(out.begin(), out.begin() + 3 * block, 0.0);
        return;
    case 2:
        T.build(l1 + 1, l2 + 2, alpha, beta, A, B, no_shift);
        kinetic_derivative(class1, class2, alpha, beta, pref, T, out);
        return;
    case 9: {
        // d<a|r_k|b>/dA for k = x, y, z, then the cross product with B.
        std::array<std::array<double, 3 * cart_pair>, 3> moment;
        // T is shared by the three passes, so derblock has to consume the tables of r_k before the
        // next build overwrites them.
        for (std::size_t k = 0; k < 3; ++k) {
            T.build(l1 + 1, l2, alpha, beta, A, B, unit_power(k));
            derblock(class1, class2, alpha, pref, T, no_shift, no_shift, moment[k]);
        }
        for (std::size_t m = 0; m < 3; ++m) {
            // For m = 0 this is 0.5 (B_y <z> - B_z <y>). B belongs to the second centre and is
            // constant under d/dA, so it can multiply the finished derivatives.
            const auto [j, k] = cross_pairs[m];
            for (std::int64_t d = 0; d < 3; ++d)
                for (std::int64_t ab = 0; ab < block; ++ab) {
                    const auto at = std::size_t(d * block + ab);
                    out[std::size_t((3 * std::int64_t(m) + d) * block + ab)] =
                        0.5 * (B[j] * moment[k][at] - B[k] * moment[j][at]);
                }
        }
        return;
    }
    case 11: {
        std::array<std::array<double, cart_pair>, 3> moment;
        // Kind 11 is not differentiated: xyzfac gives the plain moments, already with pref, and T
        // stays unused. The three output blocks are the components m, not derivative directions.
        for (std::size_t k = 0; k < 3; ++k)
            xyzfac(class1, class2, alpha, beta, pref, A, B, no_shift, no_shift, unit_power(k), moment[k]);
        for (std::size_t m = 0; m < 3; ++m) {
            const auto [j, k] = cross_pairs[m];
            for (std::int64_t ab = 0; ab < block; ++ab)
                out[std::size_t(std::int64_t(m) * block + ab)] =
                    0.5 * (B[j] * moment[k][std::size_t(ab)] - B[k] * moment[j][std::size_t(ab)]);
        }
        return;
    }
    default: {
        // Kind 10 is the overlap; kind 1 and anything outside the table the
        // moment of the selector.
        const Powers3 pow = kind == 10 ? no_shift : selector_powers(mpole);
        // The second function is never raised here, so l2 is enough for its powers. Kind 10
        // ignores the selector.
        T.build(l1 + 1, l2, alpha, beta, A, B, pow);
        derblock(class1, class2, alpha, pref, T, no_shift, no_shift, out);
        return;
    }
    }
}

void intder1(std::int64_t ish, std::int64_t jsh, std::int32_t igc, std::int32_t jgc, const BasdatTable& prim,
             std::span<double> buf, const InxTable& shells, std::int32_t kind, std::int32_t mpole)
{
    const ShellDesc si = dershell(shells, ish, prim.nprims(), "intder1");
    const ShellDesc sj = dershell(shells, jsh, prim.nprims(), "intder1");
    // Both ends are allowed: contraction 0 is the first, so a shell with ngc = 2 accepts 0, 1 and
    // 2.
    if (igc < 0 || igc > si.ngc || jgc < 0 || jgc > sj.ngc)
        fatalerr(1, "intder1", "general contraction outside the shell", igc, jgc);
    const std::int64_t nci = si.ncart;
    const std::int64_t ncj = sj.ncart;
    const std::int64_t block = nci * ncj;
    const std::int32_t ncomp = kind == 9 ? 9 : 3;
    if (std::int64_t(buf.size()) < ncomp * block)
        fatalerr(1, "intder1", "integral block too short", std::int64_t(buf.size()), ncomp * block);
    // The primitive loops add into buf, so it must start from zero. For kinds 3 to 8 these zeros
    // are already the answer, and no transformation is needed.
    std::fill(buf.begin(), buf.begin() + ncomp * block, 0.0);
    if (kind >= 3 && kind <= 8)
        return;

    std::array<double, intder1_block_size> pb;
    const bool sp_pair = si.type == 3 || sj.type == 3;
    // first_prim is the number before the shell's first primitive: with first_prim = 4 and
    // last_prim = 7 the loop visits 5, 6 and 7.
    for (std::int64_t p = std::int64_t(si.first_prim) + 1; p <= si.last_prim; ++p) {
        const DerPrimitive pa = derprimitive(prim, p, si, igc);
        const auto& ci = pa.coef;
        for (std::int64_t q = std::int64_t(sj.first_prim) + 1; q <= sj.last_prim; ++q) {
            const DerPrimitive pq = derprimitive(prim, q, sj, jgc);
            const auto& cj = pq.coef;
            primint1(si.cls, sj.cls, kind, mpole, pa.exponent, pq.exponent,
                     derpref(pa.exponent, pq.exponent, pa.centre, pq.centre), pa.centre, pq.centre, pb);
            // Without a type 3 shell one coefficient per side serves all components, so the whole
            // block is scaled at once. With one, the coefficient depends on the component, and
            // each element takes its own product.
            if (!sp_pair) {
                const double c = ci[0] * cj[0];
                for (std::int64_t k = 0; k < ncomp * block; ++k)
                    buf[std::size_t(k)] += c * pb[std::size_t(k)];
                continue;
            }
            for (std::int32_t comp = 0; comp < ncomp; ++comp)
                for (std::int64_t m1 = 0; m1 < nci; ++m1)
                    for (std::int64_t m2 = 0; m2 < ncj; ++m2) {
                        const auto at = std::size_t(comp * block + m1 * ncj + m2);
                        buf[at] += ci[std::size_t(m1)] * cj[std::size_t(m2)] * pb[at];
                    }
        }
    }
    // The transformation is linear, so it is done once on the contracted sum instead of for each
    // primitive pair. It works in place, which is why buf needs the Cartesian size even if the
    // final block is smaller.
    sphpack(buf, ncomp, si, sj);
}

void stforc(const InxTable& shells, std::int32_t fieldon, const Vec3& field, const BasdatTable& prim, std::int64_t ncs,
            std::span<const double> D, std::span<const double> W, std::span<double> F)
{
    // Passing the shorter of D and W lets one length check cover both densities.
    const std::vector<ShellDesc> desc = derbasis(shells, ncs, prim.nprims(), "stforc",
                                                 std::int64_t(std::min(D.size(), W.size())), std::int64_t(F.size()));
    const bool field_on = fieldon == 1;
    // These buffers are reused from pair to pair. S and T hold stale values after a one-centre
    // pair, so they may be read only under the same one_centre test that guards their filling.
    std::array<double, intder1_block_size> S;
    std::array<double, intder1_block_size> T;
    std::array<double, intder1_block_size> X;
    std::array<double, 3 * cart_pair> P;
    std::array<double, 3 * cart_pair> Q;

    for_each_shell_pair(desc, [&](std::int64_t ish, std::int32_t igc, std::int64_t jsh, std::int32_t jgc) {
        const ShellDesc& si = desc[std::size_t(ish - 1)];
        const ShellDesc& sj = desc[std::size_t(jsh - 1)];
        const std::int64_t nfi = si.nfun;
        const std::int64_t nfj = sj.nfun;
        const std::int64_t block = nfi * nfj;
        // A one-centre pair has no net overlap or kinetic force: what it
        // gives one side it takes from the other.
        const bool one_centre = si.centre == sj.centre;
        if (!one_centre) {
            intder1(ish, jsh, igc, jgc, prim, S, shells, 1, 0);
            intder1(ish, jsh, igc, jgc, prim, T, shells, 2, 0);
        }
        bool any_field = false;
        if (field_on) {
            // P and Q gather the sum over the field components, so they are cleared for every
            // pair.
            std::fill(P.begin(), P.begin() + 3 * block, 0.0);
            std::fill(Q.begin(), Q.begin() + 3 * block, 0.0);
            for (std::size_t k = 0; k < 3; ++k) {
                if (field[k] == 0.0)
                    continue;
                any_field = true;
                const double e = field[k];
                const auto selector = std::int32_t(k + 1);
                intder1(ish, jsh, igc, jgc, prim, X, shells, 1, selector);
                for (std::int64_t v = 0; v < 3 * block; ++v)
                    P[std::size_t(v)] += e * X[std::size_t(v)];
                // The derivative with respect to B, transposed to the layout
                // of the A side.
                intder1(jsh, ish, jgc, igc, prim, X, shells, 1, selector);
                // The swapped call puts b before a in its block. With nfi = 2, nfj = 3, u = 1, a =
                // 0, b = 2, element (1*3 + 2)*2 + 0 = 10 of X goes to (1*2 + 0)*3 + 2 = 8 of Q.
                for (std::int64_t u = 0; u < 3; ++u)
                    for (std::int64_t a = 0; a < nfi; ++a)
                        for (std::int64_t b = 0; b < nfj; ++b)
                            Q[std::size_t((u * nfi + a) * nfj + b)] += e * X[std::size_t((u * nfj + b) * nfi + a)];
            }
        }
        // A field term keeps a one-centre pair alive: the dipole operator is tied to the origin,
        // so its derivatives with respect to A and B do not cancel. For the same reason Q is
        // computed and not taken as -P.
        if (one_centre && !any_field)
            return;

        const std::int64_t fa = 3 * (std::int64_t(si.centre) - 1);
        const std::int64_t fb = 3 * (std::int64_t(sj.centre) - 1);
        for_each_function_pair(si, igc, sj, jgc, ish == jsh && igc == jgc,
                               [&](std::int64_t a, std::int64_t b, std::size_t at, double weight) {
                                   const double d = weight * D[at];
                                   const double w = weight * W[at];
                                   for (std::int64_t u = 0; u < 3; ++u) {
                                       const auto v = std::size_t((u * nfi + a) * nfj + b);
                                       if (!one_centre) {
                                           // Overlap and kinetic integrals depend only on A - B,
                                           // so the derivative for B is minus that for A and one
                                           // block serves both atoms.
                                           const double x = w * S[v] - d * T[v];
                                           F[std::size_t(fa + u)] += x;
                                           F[std::size_t(fb + u)] -= x;
                                       }
                                       if (any_field) {
                                           F[std::size_t(fa + u)] -= d * P[v];
                                           F[std::size_t(fb + u)] -= d * Q[v];
                                       }
                                   }
                               });
    });
}

} // namespace zam
