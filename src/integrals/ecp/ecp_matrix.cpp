// The ECP matrix driver and the shell-pair block: angular-radial sums about
// each ECP centre, binomial re-centring on the two shells, contraction,
// spherical transformation and the store into the packed triangle.
#include "integrals/ecp/ecp_matrix.hpp"
#include "integrals/ecp/ecp_shells.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "integrals/ecp/ecp_angular.hpp"
#include "integrals/ecp/ecp_sums.hpp"
#include "integrals/oneel/gauss_hermite.hpp"
#include "integrals/oneel/spherical.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zam {
namespace {

using std::size_t;

using ShellData = EcpShell;

// Work arrays of one driver call, reused by every shell pair.
struct PairWork {
    // Passed to Preomega and Sumar2 together with pretab, which holds (dpre + 1)^3 entries; the
    // two must stay in step.
    std::int32_t dpre = 0;
    std::vector<double> pretab;
    std::vector<double> ylmA, ylmB, qrad;
    // Monomial sums about one ECP centre. The three bra powers run fastest, then the three ket
    // powers, each axis from 0 to the shell's momentum. Sized for the largest pair; a smaller pair
    // uses only the front part.
    std::vector<double> tang;
    // blkprim is indexed (p, q, ia, jb) and blkcont (ga, gb, ia, jb), first index fastest, with ia
    // and jb the Cartesian components. half holds the bra-transformed block inside
    // psp_cart_expand.
    std::vector<double> blkprim, blkcont, half, expanded;
    // Contraction weights by primitive, filled by psp_pair for a segmented shell only; otherwise
    // they keep values of an earlier pair.
    std::vector<double> cofA, cofB;
    // Views of the arrays of the driver's EcpData, which therefore has to outlive this object.
    std::span<const std::int32_t> npow;
    std::span<const double> zeta, coef;
};


// Binomial coefficients C(a, k) d^(a-k) of one axis, k = 0..a, a <= 6; only
// k = a when the displacement is exactly zero.
using AxisTable = std::array<std::array<double, 7>, 7>;

// Row a expands (x - A)^a in powers of x - C, with d = C - A. For d = 2 and a = 2 the entries k =
// 0, 1, 2 are 4, 4, 1, since (x + 2)^2 = 4 + 4x + x^2.
AxisTable axis_table(double d, std::int32_t lmax)
{
    AxisTable t{};
    for (std::int32_t a = 0; a <= lmax; ++a) {
        // With the ECP on the shell's own atom the power needs no shift. The zeros left in the row
        // let psp_cart_expand skip whole inner loops.
        if (d == 0.0) {
            t[size_t(a)][size_t(a)] = 1.0;
            continue;
        }
        double binomial = 1.0;
        for (std::int32_t k = a; k >= 0; --k) {
            t[size_t(a)][size_t(k)] = binomial * std::pow(d, a - k);
            // Steps C(a, k) down to C(a, k - 1) without factorials: for a = 3 the values are 1, 3,
            // 3, 1. At k = 0 the product becomes 0, but the loop ends there.
            binomial = binomial * double(k) / double(a - k + 1);
        }
    }
    return t;
}

// W(ia, jb) (ia fastest; at offset `stride` (ia, jb) pairs apart in the
// target) += the monomial block T re-centred on the two shells.
void psp_cart_expand(const ShellData& A, const ShellData& B, const std::array<double, 3>& ca,
                     const std::array<double, 3>& cb, std::span<const double> T, std::span<double> half,
                     std::span<double> W, size_t offset, size_t stride)
{
    const std::int32_t la = A.momentum;
    const std::int32_t lb = B.momentum;
    const AxisTable ax = axis_table(ca[0], la), ay = axis_table(ca[1], la), az = axis_table(ca[2], la);
    const AxisTable bx = axis_table(cb[0], lb), by = axis_table(cb[1], lb), bz = axis_table(cb[2], lb);
    const size_t sa = size_t(la) + 1;
    // Distance in T between neighbouring ket monomials, because all bra powers run faster than the
    // ket ones.
    const size_t nA = sa * sa * sa;
    const size_t nB = (size_t(lb) + 1) * (size_t(lb) + 1) * (size_t(lb) + 1);
    const size_t sb = size_t(lb) + 1;

    // Bra side first: half(ia, m) over the ket monomials m.
    for (std::int32_t ia = 0; ia < A.ncart; ++ia) {
        const auto& e = A.powers[size_t(ia)];
        double* out = half.data() + size_t(ia) * nB;
        // half is shared by all calls and summed into below, so each component's row has to start
        // from zero.
        std::fill_n(out, nB, 0.0);
        for (std::int32_t kz = 0; kz <= e[2]; ++kz) {
            const double cz = az[size_t(e[2])][size_t(kz)];
            if (cz == 0.0)
                continue;
            for (std::int32_t ky = 0; ky <= e[1]; ++ky) {
                const double cyz = cz * ay[size_t(e[1])][size_t(ky)];
                if (cyz == 0.0)
                    continue;
                for (std::int32_t kx = 0; kx <= e[0]; ++kx) {
                    const double c = cyz * ax[size_t(e[0])][size_t(kx)];
                    if (c == 0.0)
                        continue;
                    const double* row = T.data() + size_t(kx) + sa * (size_t(ky) + sa * size_t(kz));
                    // Carries every ket monomial along at once. The ket loops below then read only
                    // half, so the six-fold sum splits into two three-fold ones.
                    for (size_t m = 0; m < nB; ++m)
                        out[m] += c * row[m * nA];
                }
            }
        }
    }
    for (std::int32_t jb = 0; jb < B.ncart; ++jb) {
        const auto& e = B.powers[size_t(jb)];
        for (std::int32_t ia = 0; ia < A.ncart; ++ia) {
            const double* in = half.data() + size_t(ia) * nB;
            double sum = 0.0;
            for (std::int32_t mz = 0; mz <= e[2]; ++mz) {
                const double cz = bz[size_t(e[2])][size_t(mz)];
                if (cz == 0.0)
                    continue;
                for (std::int32_t my = 0; my <= e[1]; ++my) {
                    const double cyz = cz * by[size_t(e[1])][size_t(my)];
                    if (cyz == 0.0)
                        continue;
                    for (std::int32_t mx = 0; mx <= e[0]; ++mx)
                        sum += cyz * bx[size_t(e[0])][size_t(mx)] *
                               in[size_t(mx) + sb * (size_t(my) + sb * size_t(mz))];
                }
            }
            // Adds instead of storing, because the contributions of successive ECP centres gather
            // in the same block. The offset picks the primitive pair; the stride is the number of
            // primitive pairs in the target.
            W[offset + stride * (size_t(ia) + size_t(A.ncart) * size_t(jb))] += sum;
        }
    }
}

// Computes the block of one shell pair and stores it in the packed triangle h. For each centre the
// primitive sums are collected in tang and re-centred into blkprim, or straight into blkcont when
// both shells are segmented. Contraction, spherical transformation and the store follow once all
// centres are done.
void psp_pair(const ShellData& A, const ShellData& B, const std::vector<EcpCentre>& centres,
              const BasdatTable& bas, double thr, PairWork& w, std::span<double> h)
{
    const std::int32_t la = A.momentum;
    const std::int32_t lb = B.momentum;
    const size_t ncA = size_t(A.ncart), ncB = size_t(B.ncart);
    const size_t ntang = size_t(la + 1) * size_t(la + 1) * size_t(la + 1) * size_t(lb + 1) * size_t(lb + 1) *
                         size_t(lb + 1);
    // A segmented shell is already summed over its primitives when it reaches blkprim, so its
    // primitive extent there is 1.
    const size_t dA = A.segmented ? 1 : size_t(A.nprim);
    const size_t dB = B.segmented ? 1 : size_t(B.nprim);
    const size_t nprimblock = dA * dB * ncA * ncB;
    const size_t ncontblock = size_t(A.ncont) * size_t(B.ncont) * ncA * ncB;
    // Only the part this pair uses is cleared. Both blocks are added to below and still hold the
    // previous pair's values.
    std::fill_n(w.blkcont.begin(), ncontblock, 0.0);
    std::fill_n(w.blkprim.begin(), nprimblock, 0.0);
    if (A.segmented)
        for (size_t p = 0; p < size_t(A.nprim); ++p)
            w.cofA[p] = A.coef(p, 0, 0);
    if (B.segmented)
        for (size_t q = 0; q < size_t(B.nprim); ++q)
            w.cofB[q] = B.coef(q, 0, 0);

    const SumarScratch scratch{w.ylmA, w.ylmB, w.qrad};
    const std::span<double> tang(w.tang.data(), ntang);
    for (const EcpCentre& ecp : centres) {
        const std::array<double, 3> ca{ecp.position[0] - A.centre[0], ecp.position[1] - A.centre[1],
                                       ecp.position[2] - A.centre[2]};
        const std::array<double, 3> cb{ecp.position[0] - B.centre[0], ecp.position[1] - B.centre[1],
                                       ecp.position[2] - B.centre[2]};
        const double ca2 = ca[0] * ca[0] + ca[1] * ca[1] + ca[2] * ca[2];
        const double cb2 = cb[0] * cb[0] + cb[1] * cb[1] + cb[2] * cb[2];
        const EcpTerms terms{ecp.lpmax,
                             w.npow.subspan(size_t(ecp.first_term), size_t(ecp.nterms)),
                             w.zeta.subspan(size_t(ecp.first_term), size_t(ecp.nterms)),
                             w.coef.subspan(size_t(ecp.first_term), size_t(ecp.nterms)),
                             ecp.nloc,
                             ecp.nsl};
        bool done = false;
        // For thr = 0 this is minus infinity, so the exponent test below skips no pair with a
        // finite exponent.
        const double lnthr = std::log(thr);
        const double ca_len = std::sqrt(ca2), cb_len = std::sqrt(cb2);
        // Adds one primitive pair, p and q counted from 1, to tang with the weights wa and wb. It
        // never clears tang, so the caller decides through start() which pairs share one
        // re-centring.
        auto sum_pair = [&](std::int32_t p, std::int32_t q, double wa, double wb) {
            const double alpha = bas.get(A.first_prim + p, 1);
            const double beta = bas.get(B.first_prim + q, 1);
            const double E = alpha * ca2 + beta * cb2;
            // The product of the two Gaussians at C, exp(-E), does not bound
            // the integral: a diffuse potential reaches a tight pair on
            // another atom. The bound of the sums themselves, with the most
            // diffuse term, does (|k| <= 2(alpha|CA| + beta|CB|)).
            const double k = 2.0 * (alpha * ca_len + beta * cb_len);
            // Example: alpha = beta = 10, both distances 2 and zeta_min = 0.1 give E = 80 and k =
            // 80. The exponent is 6400 / 80.4 - 80 = -0.4, so the pair is kept, although exp(-80)
            // alone would have dropped it.
            if (k * k / (4.0 * (alpha + beta + ecp.zeta_min)) - E > lnthr)
                Sumar2(alpha, wa, beta, wb, terms, ca, cb, la, lb, la + lb, w.dpre, w.pretab, scratch, E, thr, tang,
                       done);
        };
        // Has to run before each group of sum_pair calls that shares a tang. Resetting done as
        // well lets a group in which every pair was screened out skip the re-centring.
        auto start = [&] {
            std::fill(tang.begin(), tang.end(), 0.0);
            done = false;
        };
        // The contraction weights of a segmented shell go into the sums, so
        // that the block accumulates over its primitives before one
        // re-centring.
        if (!A.segmented && !B.segmented) {
            // Neither shell is segmented: each primitive pair keeps its own slot p + dA q of
            // blkprim, and the coefficients enter in the contraction below.
            for (std::int32_t p = 1; p <= A.nprim; ++p)
                for (std::int32_t q = 1; q <= B.nprim; ++q) {
                    start();
                    sum_pair(p, q, 1.0, 1.0);
                    if (done)
                        psp_cart_expand(A, B, ca, cb, tang, w.half, w.blkprim,
                                        size_t(p - 1) + dA * size_t(q - 1), dA * dB);
                }
        } else if (!A.segmented) {
            for (std::int32_t p = 1; p <= A.nprim; ++p) {
                start();
                for (std::int32_t q = 1; q <= B.nprim; ++q)
                    sum_pair(p, q, 1.0, w.cofB[size_t(q - 1)]);
                if (done)
                    psp_cart_expand(A, B, ca, cb, tang, w.half, w.blkprim, size_t(p - 1), dA);
            }
        } else if (!B.segmented) {
            // Here dA is 1, so the slot is q alone and dB is the full stride.
            for (std::int32_t q = 1; q <= B.nprim; ++q) {
                start();
                for (std::int32_t p = 1; p <= A.nprim; ++p)
                    sum_pair(p, q, w.cofA[size_t(p - 1)], 1.0);
                if (done)
                    psp_cart_expand(A, B, ca, cb, tang, w.half, w.blkprim, size_t(q - 1), dB);
            }
        } else {
            // With both weights already in the sums the result is the contracted block itself. It
            // goes directly to blkcont, and the contraction below is skipped.
            start();
            for (std::int32_t p = 1; p <= A.nprim; ++p)
                for (std::int32_t q = 1; q <= B.nprim; ++q)
                    sum_pair(p, q, w.cofA[size_t(p - 1)], w.cofB[size_t(q - 1)]);
            if (done)
                psp_cart_expand(A, B, ca, cb, tang, w.half, w.blkcont, 0, 1);
        }
    }

    // Contraction over the primitives left in blkprim.
    const size_t nga = size_t(A.ncont), ngb = size_t(B.ncont);
    if (!(A.segmented && B.segmented))
        for (size_t jb = 0; jb < ncB; ++jb)
            for (size_t ia = 0; ia < ncA; ++ia)
                for (size_t gb = 0; gb < ngb; ++gb)
                    for (size_t ga = 0; ga < nga; ++ga) {
                        double sum = 0.0;
                        for (size_t q = 0; q < dB; ++q) {
                            // The weight of a segmented shell went into the sums already; applying
                            // it again here would count it twice. The coefficient depends on the
                            // component jb as well because an l shell has separate s and p
                            // coefficients.
                            const double cb = B.segmented ? 1.0 : B.coef(q, gb, jb);
                            for (size_t p = 0; p < dA; ++p) {
                                const double ca = A.segmented ? 1.0 : A.coef(p, ga, ia);
                                sum += ca * cb * w.blkprim[p + dA * (q + dB * (ia + ncA * jb))];
                            }
                        }
                        w.blkcont[ga + nga * (gb + ngb * (ia + ncA * jb))] += sum;
                    }

    const std::int64_t nv = std::int64_t(nga * ngb);
    // The contraction has finished with blkprim, so it can serve as scratch here. The result stays
    // in blkcont with the Cartesian stride ncA, which the store below relies on.
    if (A.spherical || B.spherical)
        psp_sphtran(w.blkcont, nv, A.type, A.spherical ? 1 : 0, A.ncart, A.nf, B.type, B.spherical ? 1 : 0, B.ncart,
                    B.nf, w.blkprim);

    for (size_t ga = 0; ga < nga; ++ga)
        for (std::int32_t fa = 1; fa <= A.nf; ++fa) {
            const std::int64_t r = A.first_function + std::int64_t(ga) * A.nf + fa;
            for (size_t gb = 0; gb < ngb; ++gb)
                for (std::int32_t fb = 1; fb <= B.nf; ++fb) {
                    const std::int64_t c = B.first_function + std::int64_t(gb) * B.nf + fb;
                    // On a diagonal shell pair this drops the upper half. Rows and columns count
                    // from 1: r = 3, c = 2 goes to element 3 + 2 - 1 = 4. The value is assigned,
                    // not added, as blkcont already holds the sum over all centres.
                    if (c <= r)
                        h[size_t(r * (r - 1) / 2 + c - 1)] =
                            w.blkcont[ga + nga * (gb + ngb * (size_t(fa - 1) + ncA * size_t(fb - 1)))];
                }
        }
}

} // namespace

// Unpacks the ECP records, each maxlpsp + 6 words long. Word 1 is lpmax, word 3 the atom, word 4
// the first term, words 5 onwards the starts of the semi-local groups, and the last word the final
// term. Term numbers in the records count from 1.
EcpData ecp_data(std::int64_t npsp, const NucTable& nuc)
{
    EcpData e;
    const std::int64_t nradp = igetival("nradp");
    e.maxlpsp = igetival("maxlpsp");
    const std::int64_t iiecpdat = igetival("iiecpdat");
    const std::int64_t inrrad = igetival("inrrad");
    const std::int64_t iarad = igetival("iarad");
    const std::int64_t icrad = igetival("icrad");
    const std::int64_t words = e.maxlpsp + 6;
    e.records = i4view(iiecpdat, npsp * words);
    e.npow.resize(size_t(nradp));
    const I4View view = i4view(inrrad, nradp);
    for (std::int64_t t = 1; t <= nradp; ++t)
        e.npow[size_t(t - 1)] = view.get(t);
    // Exponents and coefficients stay in the work array and are only viewed, while npow is copied
    // into its own vector.
    e.zeta = work_span(iarad, nradp);
    e.coef = work_span(icrad, nradp);
    e.centres.resize(size_t(npsp));
    for (std::int64_t k = 1; k <= npsp; ++k) {
        auto word = [&](std::int64_t w) { return e.records.get((k - 1) * words + w); };
        EcpCentre& c = e.centres[size_t(k - 1)];
        c.lpmax = word(1);
        c.atom = word(3);
        c.position = nuc.xyz(word(3));
        // Turned into an offset from 0, as the subspan calls here and in psp_pair need.
        c.first_term = word(4) - 1;
        c.nterms = word(words) - word(4) + 1;
        // A negative lpmax means no semi-local groups, so all terms are local.
        c.nloc = c.lpmax >= 0 ? word(5) - word(4) : std::int32_t(c.nterms);
        // The last group ends at the record's final word, which is inclusive, hence the + 1. With
        // maxlpsp = lpmax = 2 and words 4 to 8 equal to 1, 3, 5, 6, 9 there are 9 terms: nloc = 2
        // and nsl = 2, 1, 4.
        for (std::int32_t l = 0; l <= c.lpmax; ++l)
            c.nsl.push_back(l < c.lpmax ? word(6 + l) - word(5 + l) : word(words) - word(5 + l) + 1);
        const std::span<const double> zeta = e.zeta.subspan(size_t(c.first_term), size_t(c.nterms));
        // The most diffuse exponent of the centre gives the largest screening exponent in
        // psp_pair, so the test there holds for all its terms.
        c.zeta_min = *std::min_element(zeta.begin(), zeta.end());
    }
    return e;
}

// Gathers what the pair routines need of each shell, in shell order. The type indexes several
// tables unchecked here; psp_mat_drv calls psp_dims first, which rejects codes out of range.
std::vector<EcpShell> ecp_shells(std::int64_t ncs, const InxTable& inx, const NucTable& nuc, const BasdatTable& bas,
                                 std::string_view caller)
{
    std::vector<EcpShell> shells(size_t(std::max<std::int64_t>(ncs, 0)));
    for (std::int64_t s = 1; s <= ncs; ++s) {
        EcpShell& d = shells[size_t(s - 1)];
        d.type = inx.get(s, 12);
        if (d.type == ecp_type_spherical_i)
            fatalerr(2, caller, "spherical i shells are not supported with ECPs", s, d.type);
        d.momentum = ecp_type_momentum[size_t(d.type)];
        d.ncart = ecp_type_ncart[size_t(d.type)];
        d.nf = inx.get(s, 3);
        // The table stores the number of contractions beyond the first.
        d.ncont = inx.get(s, 4) + 1;
        // An offset: the shell's primitives are first_prim + 1 to first_prim + nprim, which is why
        // p counts from 1 in the bas lookups.
        d.first_prim = inx.get(s, 1);
        d.nprim = inx.get(s, 5) - inx.get(s, 1);
        d.first_function = inx.get(s, 11);
        d.atom = inx.get(s, 2);
        d.centre = nuc.xyz(d.atom);
        d.spherical = ecp_spherical_type(d.type);
        // Weights can move into the sums only if one coefficient per primitive serves all
        // components. That rules out general contractions and l shells, whose s and p parts
        // differ; with a single primitive there would be nothing to gain.
        d.segmented = d.type != ecp_type_l_shell && d.ncont == 1 && d.nprim >= 2;
        d.powers = cart_powers(ecp_type_class[size_t(d.type)]);
        const size_t columns = d.type == ecp_type_l_shell ? 2 : size_t(d.ncont);
        d.coefs.resize(size_t(d.nprim) * columns);
        for (size_t g = 0; g < columns; ++g)
            for (std::int32_t p = 1; p <= d.nprim; ++p) {
                const std::int64_t prim = d.first_prim + p;
                // The factor (2 alpha)^(3/4) is folded into the stored coefficient, so psp_pair
                // applies no exponent-dependent factor of its own.
                d.coefs[size_t(p - 1) + size_t(d.nprim) * g] =
                    std::pow(2.0 * bas.get(prim, 1), 0.75) * bas.get(prim, std::int64_t(2 + g));
            }
    }
    return shells;
}

// Finds the largest ECP momentum, the largest shell momentum and the largest block side, from
// which the driver sizes its work arrays. lecp starts at 0, so centres with a negative lpmax do
// not lower it.
void psp_dims(std::int64_t npsp, std::int64_t maxlpsp, std::int64_t ncs, const InxTable& inx,
              const I4View& records, std::int32_t& lecp, std::int32_t& lbas, std::int32_t& mxblk)
{
    lecp = 0;
    for (std::int64_t k = 1; k <= npsp; ++k)
        lecp = std::max(lecp, records.get((k - 1) * (maxlpsp + 6) + 1));
    lbas = 0;
    mxblk = 0;
    for (std::int64_t shell = 1; shell <= ncs; ++shell) {
        const std::int32_t type = inx.get(shell, 12);
        if (type < 1 || type > max_shell_type)
            fatalerr(1, "psp_dims", "Unknown basis function type code", type, 0);
        const std::int32_t nprim = inx.get(shell, 5) - inx.get(shell, 1);
        // A shell may hold more contractions than primitives: the
        // contracted block must fit them all.
        const std::int32_t ncont = inx.get(shell, 4) + 1;
        lbas = std::max(lbas, ecp_type_momentum[size_t(type)]);
        // Three primitives, four contractions and six components give a side of 4 * 6 = 24. Its
        // square covers both the primitive and the contracted block of any pair.
        mxblk = std::max(mxblk, std::max(nprim, ncont) * ecp_type_ncart[size_t(type)]);
    }
}

// Transforms the component indices of B in place, one leading index v at a time. A shell whose
// flag is even, or whose type has no routine, keeps its Cartesian components. W needs at least nc1
// * nc2 elements.
void psp_sphtran(std::span<double> B, std::int64_t nv, std::int32_t type1, std::int32_t sph1, std::int32_t nc1,
                 std::int32_t nf1, std::int32_t type2, std::int32_t sph2, std::int32_t nc2, std::int32_t nf2,
                 std::span<double> W)
{
    const SphPair first = (sph1 & 1) ? sph_routines(type1) : SphPair{};
    const SphPair second = (sph2 & 1) ? sph_routines(type2) : SphPair{};
    if (first.first == nullptr && second.second == nullptr)
        return;
    const std::int32_t rows = first.first != nullptr ? nf1 : nc1;
    const std::int32_t cols = second.second != nullptr ? nf2 : nc2;
    const size_t n1 = size_t(nc1), n2 = size_t(nc2);
    std::array<double, 28 * 28> work{};
    for (std::int64_t v = 0; v < nv; ++v) {
        // One component pair's matrix, first index fastest, into W.
        const std::span<double> matrix = W.first(n1 * n2);
        for (size_t j = 0; j < n2; ++j)
            for (size_t i = 0; i < n1; ++i)
                matrix[i + n1 * j] = B[size_t(v) + size_t(nv) * (i + n1 * j)];
        // The first index is transformed over all nc2 Cartesian columns. The second step is then
        // given the reduced row count, so the order of the two calls matters.
        if (first.first != nullptr)
            first.first(work, matrix, nc2);
        if (second.second != nullptr)
            second.second(work, matrix, rows);
        // The matrix is now packed with rows elements per column, but B keeps its column stride
        // nc1. Elements of B beyond the new extents hold stale Cartesian values and must not be
        // read.
        for (size_t j = 0; j < size_t(cols); ++j)
            for (size_t i = 0; i < size_t(rows); ++i)
                B[size_t(v) + size_t(nv) * (i + n1 * j)] = matrix[i + size_t(rows) * j];
    }
}

void psp_mat_drv([[maybe_unused]] std::int64_t na, std::int64_t npsp, std::int64_t ncf, std::int64_t ncs,
                 const InxTable& inx, const NucTable& nuc, const BasdatTable& bas, double thr, std::span<double> h)
{
    // ln thr decides every screening test: a NaN would drop every term.
    if (!(thr >= 0.0))
        fatalerr(1, "psp_mat_drv", "improper integral threshold", 0, 0);
    const std::int64_t maxlpsp = igetival("maxlpsp");
    const I4View records = i4view(igetival("iiecpdat"), npsp * (maxlpsp + 6));

    std::int32_t lecp = 0, lbas = 0, mxblk = 0;
    // Has to come before the allocations below, and before ecp_shells because of its check of the
    // type codes.
    psp_dims(npsp, maxlpsp, ncs, inx, records, lecp, lbas, mxblk);
    const std::int32_t lmax = std::max(lecp, lbas);

    const std::vector<ShellData> shells = ecp_shells(ncs, inx, nuc, bas, "psp_mat_drv");
    const EcpData ecp = ecp_data(npsp, nuc);
    const std::vector<EcpCentre>& centres = ecp.centres;

    PairWork w;
    w.dpre = 4 * lmax;
    const size_t side = size_t(w.dpre) + 1;
    w.pretab.assign(side * side * side, 0.0);
    Preomega(w.dpre, w.pretab);
    const size_t nmax = 2 * size_t(lbas) + 1;
    const size_t lab = size_t(lbas + lecp) + 1;
    w.ylmA.assign(std::max(nmax * nmax, lab * lab), 0.0);
    w.ylmB.assign(lab * lab, 0.0);
    w.qrad.assign(std::max(nmax * nmax, nmax * lab * lab), 0.0);
    const size_t lb1 = size_t(lbas) + 1;
    w.tang.assign(lb1 * lb1 * lb1 * lb1 * lb1 * lb1, 0.0);
    // 28 is the number of Cartesian components of an i shell (7 * 8 / 2), the largest bra; each
    // has a row over all ket monomials.
    w.half.assign(28 * lb1 * lb1 * lb1, 0.0);
    w.blkprim.assign(size_t(mxblk) * size_t(mxblk), 0.0);
    w.blkcont.assign(size_t(mxblk) * size_t(mxblk), 0.0);
    w.cofA.assign(size_t(mxblk), 0.0);
    w.cofB.assign(size_t(mxblk), 0.0);
    w.npow = ecp.npow;
    w.zeta = ecp.zeta;
    w.coef = ecp.coef;

    // h is overwritten, not added to: earlier contents of the triangle are lost, and without ECP
    // centres it ends up zero.
    std::fill_n(h.begin(), size_t(ncf * (ncf + 1) / 2), 0.0);
    // Shell pairs with j <= i cover the lower triangle once, which psp_pair's plain assignment
    // depends on.
    for (std::int64_t i = 1; i <= ncs; ++i)
        for (std::int64_t j = 1; j <= i; ++j)
            psp_pair(shells[size_t(i - 1)], shells[size_t(j - 1)], centres, bas, thr, w, h);
}

} // namespace zam
