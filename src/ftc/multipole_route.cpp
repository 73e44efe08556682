// The multipole route of the sharp shells' far field: atomic multipole
// sets, the interaction kernel, and the spherical-Cartesian transforms of
// densities and Coulomb blocks. Shells, functions and atoms are 1-based.
#include "ftc/multipole_route.hpp"

#include "ftc/multipoles.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zam {

namespace {

// sharp_atom_moments and ftc_multipole both skip partner shells of this class. The two tests must
// agree, or the atomic sets and the Coulomb blocks would cover different pairs.
constexpr std::int32_t sharp_class = 3;

// Spherical combinations of Cartesian components, row by row.
constexpr double dc1 = 0.28867513459481287; // 1/(2 sqrt 3)
constexpr double dc2 = 0.5773502691896257;  // 1/sqrt 3
// Five spherical rows of six Cartesian weights. Row 1 mixes the first three components, row 2 the
// first two, and the last three rows copy one component unchanged.
constexpr std::array<double, 30> d_rows{
    -dc1, -dc1, dc2, 0, 0, 0, //
    0.5,  -0.5, 0,   0, 0, 0, //
    0,    0,    0,   1, 0, 0, //
    0,    0,    0,   0, 1, 0, //
    0,    0,    0,   0, 0, 1};
constexpr double r40 = 6.324555320336759; // sqrt 40
// Seven rows of ten weights. The first six weigh one component by 4 and two others by -1; the
// seventh takes the fifth component alone.
constexpr std::array<double, 70> f_rows{
    0,  4,  0,  0,  0,   0,  -1, 0,  -1, 0,  //
    0,  0,  4,  0,  0,   0,  0,  -1, 0,  -1, //
    -1, 0,  0,  4,  0,   -1, 0,  0,  0,  0,  //
    0,  0,  -1, 0,  0,   0,  0,  4,  0,  -1, //
    -1, 0,  0,  -1, 0,   4,  0,  0,  0,  0,  //
    0,  -1, 0,  0,  0,   0,  -1, 0,  4,  0,  //
    0,  0,  0,  0,  r40, 0,  0,  0,  0,  0};

// T of a shell with ncart Cartesian components that is spherical; empty
// for a shell that needs no transformation.
std::span<const double> sph_rows(std::int32_t nsph, std::int32_t ncart)
{
    // Both counts are tested, so a Cartesian shell of 6 or 10 functions, where nsph equals ncart,
    // gets the empty span and is passed through by the transforms.
    if (nsph == 5 && ncart == 6)
        return d_rows;
    if (nsph == 7 && ncart == 10)
        return f_rows;
    return {};
}

std::int32_t cartesian_count(std::int32_t nfun)
{
    // A size of 5 or 7 is taken to mean a spherical shell; other sizes, such as 1, 3, 4 or 6, are
    // already Cartesian and stay as they are.
    return nfun == 5 ? 6 : nfun == 7 ? 10 : nfun;
}

// Component index (from 0) of a power triple in the 35-component order.
std::size_t component_of(const Powers3& g)
{
    // A triple that is not in the table would give an index one past its end. interaction_terms
    // avoids this by dropping total orders above 4 before it asks.
    const auto& powers = multipole_powers();
    return std::size_t(std::ranges::find(powers, g) - powers.begin());
}

// One product of the expansion, with its three positions in the 35-component order: the pair
// moment, the atomic moment, and the derivative whose powers are the sum of both. All are below
// 35, so a byte holds them.
struct Term {
    std::uint8_t pair;
    std::uint8_t atom;
    std::uint8_t sum;
    double factor;
};

// The terms of total order up to 4 with the atomic set at order 3 at most:
// (-1)^|b| / (a! b!) for pair powers a and atomic powers b.
const std::vector<Term>& interaction_terms()
{
    // Built once, on the first call, and then shared; multipole_interaction runs over this list
    // for each function pair and atom, so the factorials and searches are not repeated there.
    static const std::vector<Term> terms = [] {
        constexpr std::array<double, 5> factorial{1, 1, 2, 6, 24};
        std::vector<Term> list;
        const auto& powers = multipole_powers();
        for (std::size_t a = 0; a < powers.size(); ++a)
            for (std::size_t b = 0; b < 20; ++b) {
                const Powers3& pa = powers[a];
                const Powers3& pb = powers[b];
                const std::int32_t la = pa[0] + pa[1] + pa[2];
                const std::int32_t lb = pb[0] + pb[1] + pb[2];
                if (la + lb > 4)
                    continue;
                double f = lb % 2 == 0 ? 1.0 : -1.0;
                // For pair powers (2,0,0) and atomic powers (1,1,0) the atomic order is even, so f
                // = 1/2! = 0.5, and the term uses the derivative with powers (3,1,0).
                for (std::size_t d = 0; d < 3; ++d)
                    f /= factorial[std::size_t(pa[d])] * factorial[std::size_t(pb[d])];
                const Powers3 g{pa[0] + pb[0], pa[1] + pb[1], pa[2] + pb[2]};
                list.push_back({std::uint8_t(a), std::uint8_t(b), std::uint8_t(component_of(g)), f});
            }
        return list;
    }();
    return terms;
}

// Partial derivatives of 1/|R| of orders 0 to 4 in the 35-component order.
std::array<double, 35> coulomb_derivatives(const std::array<double, 3>& rv, double r)
{
    // r must be the length of rv and not zero. The odd inverse powers are built up by
    // multiplication, since order n needs 1/r^(2n+1).
    const double r2 = r * r;
    const double i1 = 1.0 / r;
    const double i2 = i1 * i1;
    const double i3 = i1 * i2;
    const double i5 = i3 * i2;
    const double i7 = i5 * i2;
    const double i9 = i7 * i2;
    std::array<double, 35> t{};
    const auto& powers = multipole_powers();
    for (std::size_t c = 0; c < powers.size(); ++c) {
        // ax spells the powers out as one axis per differentiation: (2,0,1) becomes 0, 0, 2 with n
        // = 3. One formula per order then serves all its components.
        std::array<std::size_t, 4> ax{};
        std::size_t n = 0;
        for (std::size_t d = 0; d < 3; ++d)
            for (std::int32_t k = 0; k < powers[c][d]; ++k)
                ax[n++] = d;
        const auto R = [&](std::size_t k) { return rv[ax[k]]; };
        // Equal axes switch on the r^2 corrections. For axes 0, 0, 2 only delta(0,1) is 1, so case
        // 3 gives -(15 x^2 z - 3 r^2 z) / r^7.
        const auto delta = [&](std::size_t j, std::size_t k) { return ax[j] == ax[k] ? 1.0 : 0.0; };
        switch (n) {
        case 0:
            t[c] = i1;
            break;
        case 1:
            t[c] = -R(0) * i3;
            break;
        case 2:
            t[c] = (3.0 * R(0) * R(1) - r2 * delta(0, 1)) * i5;
            break;
        case 3:
            t[c] = -(15.0 * R(0) * R(1) * R(2) -
                     3.0 * r2 * (delta(0, 1) * R(2) + delta(0, 2) * R(1) + delta(1, 2) * R(0))) *
                   i7;
            break;
        // Only order 4 arrives here, with six ways to pick one equal pair of axes and three ways
        // to split the four axes into two pairs.
        default:
            t[c] = (105.0 * R(0) * R(1) * R(2) * R(3) -
                    15.0 * r2 *
                        (delta(0, 1) * R(2) * R(3) + delta(0, 2) * R(1) * R(3) + delta(0, 3) * R(1) * R(2) +
                         delta(1, 2) * R(0) * R(3) + delta(1, 3) * R(0) * R(2) + delta(2, 3) * R(0) * R(1)) +
                    3.0 * r2 * r2 * (delta(0, 1) * delta(2, 3) + delta(0, 2) * delta(1, 3) + delta(0, 3) * delta(1, 2))) *
                   i9;
            break;
        }
    }
    return t;
}

std::size_t packed_index(std::int64_t row, std::int64_t col)
{
    // Sorting the two indices makes their order irrelevant. The lower triangle is stored row by
    // row and the result counts from 0: (3,2) and (2,3) both give 3 + 2 - 1 = 4.
    const std::int64_t r = std::max(row, col);
    const std::int64_t c = std::min(row, col);
    return std::size_t(r * (r - 1) / 2 + c - 1);
}

} // namespace

// Couples one pair's 35 moments with one atom's set, up to total order 4. p8 must come from the
// same atom and the same vector (rx, ry, rz), because the projections replace the atom's order-4
// moments for that direction only.
double multipole_interaction(std::span<const double> p, std::span<const double> ma, std::span<const double> p8,
                             double rx, double ry, double rz, double r)
{
    const std::array<double, 35> t = coulomb_derivatives({rx, ry, rz}, r);
    double e = 0.0;
    for (const Term& term : interaction_terms())
        e += p[term.pair] * ma[term.atom] * term.factor * t[term.sum];
    // The atomic order-4 moments against the pair charge, through the
    // projections: sum_b H_b/b! d^b(1/R) = (35 p6 - 30 r^2 p5 + 3 r^4 p8)/(8 r^9).
    const double r2 = r * r;
    const double i9 = std::pow(r, -9.0);
    // The formula counts projections from 1, so p6 is p8[5]. Only the pair charge p[0] enters, as
    // any higher pair moment would push the total order past 4; the sign is plus because the
    // atomic order is even.
    e += p[0] * (35.0 * p8[5] - 30.0 * r2 * p8[4] + 3.0 * r2 * r2 * p8[7]) * 0.125 * i9;
    return e;
}

// Forms T_j J T_i^T in one or two half steps. The partner index runs fastest in jc, js and
// scratch: a sharp d with a partner f, both spherical, goes from 10 x 6 through 7 x 6 to 7 x 5.
void cart2sph_block(std::int32_t size_i, std::int32_t size_j, std::int32_t nci, std::int32_t ncj,
                    std::span<double> js, std::span<const double> jc, std::span<double> scratch)
{
    // A shell without spherical form passes through unchanged.
    const std::span<const double> tj = sph_rows(size_j, ncj);
    const std::span<const double> ti = sph_rows(size_i, nci);
    // Partner index: out(size_j x nci) = T_j in.
    const auto rows = [&](std::span<const double> in, std::span<double> out) {
        for (std::int32_t i = 0; i < nci; ++i)
            for (std::int32_t a = 0; a < size_j; ++a) {
                // An empty T copies the value. The inner loop tests for it too, so nothing is
                // added to the copy and the empty span is never indexed.
                double v = tj.empty() ? in[std::size_t(a + ncj * i)] : 0.0;
                for (std::size_t b = 0; b < std::size_t(ncj) && !tj.empty(); ++b)
                    v += tj[std::size_t(a * ncj) + b] * in[b + std::size_t(ncj * i)];
                out[std::size_t(a + size_j * i)] = v;
            }
    };
    // Sharp-shell index: out(size_j x size_i) = in T_i^T.
    const auto columns = [&](std::span<const double> in, std::span<double> out) {
        for (std::int32_t a = 0; a < size_i; ++a)
            for (std::int32_t j = 0; j < size_j; ++j) {
                double v = ti.empty() ? in[std::size_t(j + size_j * a)] : 0.0;
                for (std::size_t b = 0; b < std::size_t(nci) && !ti.empty(); ++b)
                    v += ti[std::size_t(a * nci) + b] * in[std::size_t(j) + std::size_t(size_j) * b];
                out[std::size_t(j + size_j * a)] = v;
            }
    };
    // With an unchanged sharp-shell size the first half step already has the shape of js and needs
    // no scratch. It also serves as a plain copy when neither shell is spherical.
    if (size_i == nci) {
        rows(jc, js);
    } else if (size_j == ncj) {
        columns(jc, js);
    } else {
        // The order matters: columns steps through its input by size_j, so the partner index must
        // already be reduced. scratch has to hold size_j x nci values.
        rows(jc, scratch);
        columns(scratch, js);
    }
}

// Forms T^T D T, the counterpart of cart2sph_block, so density and Coulomb matrix contract to the
// same value in either basis. d is a full ncf x ncf matrix and dc a full ncart x ncart one, both
// stored by columns.
void sph2cart_density(std::int32_t ncs, const InxTable& inx, std::int32_t ncf, std::int32_t ncart,
                      std::span<const double> d, std::span<double> dc)
{
    // Pass 1: every column of D with its rows expanded, stored at the
    // column's place inside its shell's Cartesian range (a spherical d
    // shell's five columns at positions 2..6, so that xy, xz, yz need no
    // second move).
    std::int32_t cart_first = 0;
    for (std::int32_t sc = 1; sc <= ncs; ++sc) {
        const std::int32_t nsph_c = inx.get(sc, 3);
        const std::int32_t shift = nsph_c == 5 ? 1 : 0;
        for (std::int32_t mc = 0; mc < nsph_c; ++mc) {
            const std::int32_t col = inx.get(sc, 11) + mc; // from 0
            const std::span<const double> in = d.subspan(std::size_t(col) * std::size_t(ncf), std::size_t(ncf));
            const std::span<double> out =
                dc.subspan(std::size_t(cart_first + shift + mc) * std::size_t(ncart), std::size_t(ncart));
            std::int32_t row_cart = 0;
            for (std::int32_t sr = 1; sr <= ncs; ++sr) {
                const std::int32_t nsph = inx.get(sr, 3);
                const std::int32_t nc = cartesian_count(nsph);
                const std::int32_t first = inx.get(sr, 11);
                const std::span<const double> t = sph_rows(nsph, nc);
                for (std::int32_t k = 0; k < nc; ++k) {
                    double v = 0.0;
                    if (t.empty()) {
                        v = in[std::size_t(first + k)];
                    } else {
                        // T is used transposed here, summing over its rows: the value of the first
                        // spherical d function goes to the first three Cartesian rows with weights
                        // -dc1, -dc1 and dc2.
                        for (std::int32_t a = 0; a < nsph; ++a)
                            v += t[std::size_t(a * nc + k)] * in[std::size_t(first + a)];
                    }
                    out[std::size_t(row_cart + k)] = v;
                }
                row_cart += nc;
            }
        }
        // Advances by the Cartesian size although only nsph_c columns were written; for a
        // spherical shell the gaps are filled by pass 2.
        cart_first += cartesian_count(nsph_c);
    }
    // Pass 2: the column index of every spherical shell, row by row.
    cart_first = 0;
    for (std::int32_t sc = 1; sc <= ncs; ++sc) {
        const std::int32_t nsph = inx.get(sc, 3);
        const std::int32_t nc = cartesian_count(nsph);
        const std::span<const double> t = sph_rows(nsph, nc);
        if (!t.empty()) {
            const std::int32_t shift = nsph == 5 ? 1 : 0;
            for (std::int32_t row = 0; row < ncart; ++row) {
                // The results overwrite the columns they are made from, so the row's spherical
                // values are copied out first. Seven places are enough for an f shell, the largest
                // one transformed.
                std::array<double, 7> sph{};
                for (std::int32_t a = 0; a < nsph; ++a)
                    sph[std::size_t(a)] = dc[std::size_t(row) + std::size_t(ncart) * std::size_t(cart_first + shift + a)];
                for (std::int32_t k = 0; k < nc; ++k) {
                    double v = 0.0;
                    for (std::int32_t a = 0; a < nsph; ++a)
                        v += t[std::size_t(a * nc + k)] * sph[std::size_t(a)];
                    dc[std::size_t(row) + std::size_t(ncart) * std::size_t(cart_first + k)] = v;
                }
            }
        }
        cart_first += nc;
    }
}

// Contracts the density with the pair moments and adds the result to the set of the sharp shell's
// atom. m must be zeroed by the caller, and dn must be in the Cartesian numbering of ranges, with
// n as its column length.
void sharp_atom_moments(const InxTable& inx, const BasdatTable& basdat, std::int32_t ncspl, const I4View& icssharps,
                        std::int32_t n, std::span<const double> dn, const I4View& isharpovs, std::int32_t maxovs,
                        const I4View& nsharpovs, std::span<double> m, const I4View& sharpness,
                        const I4View& ranges)
{
    for (std::int32_t t = 1; t <= ncspl; ++t) {
        const std::int32_t ish = icssharps.get(t);
        const std::int32_t atom = inx.get(ish, 2);
        const std::int32_t nci = cartesian_count(inx.get(ish, 3));
        const std::int32_t ci1 = ranges.get(2 * std::int64_t(ish) - 1);
        for (std::int32_t q = 1; q <= nsharpovs.get(t); ++q) {
            // Each sharp shell owns maxovs slots in the partner list, of which the first
            // nsharpovs(t) are read. With maxovs = 10, partner 3 of shell 2 is word 13.
            const std::int32_t jsh = isharpovs.get(q + std::int64_t(maxovs) * (t - 1));
            if (sharpness.get(jsh) == sharp_class)
                continue;
            const std::int32_t ncj = cartesian_count(inx.get(jsh, 3));
            const std::int32_t cj1 = ranges.get(2 * std::int64_t(jsh) - 1);
            const std::int64_t block = std::int64_t(ncj) * nci;
            // Marking and releasing inside the loop keeps the pool use at one pair's work space,
            // however many pairs there are.
            mmark();
            const std::span<double> pm = work_span(getmem(35 * block), 35 * block);
            const std::span<double> buffer = work_span(getmem(35 * block), 35 * block);
            std::ranges::fill(pm, 0.0);
            pair_multipoles(jsh, ish, ncj, nci, inx.get(jsh, 12), inx.get(ish, 12), inx, basdat, buffer, pm);
            for (std::int64_t c = 0; c < 35; ++c) {
                double sum = 0.0;
                // The density is read with the partner function as row and the sharp function as
                // column, matching pm, where the partner index runs fastest and the component
                // index slowest.
                for (std::int32_t i = 0; i < nci; ++i)
                    for (std::int32_t j = 0; j < ncj; ++j)
                        sum += dn[std::size_t(cj1 - 1 + j) + std::size_t(n) * std::size_t(ci1 - 1 + i)] *
                               pm[std::size_t(j + std::int64_t(ncj) * i + block * c)];
                m[std::size_t(c + 35 * std::int64_t(atom - 1))] += sum;
            }
            retmark();
        }
    }
}

// Runs in a fixed order: Cartesian ranges, Cartesian density if needed, atomic sets from all
// pairs, then one Coulomb block per pair from the far atoms. The blocks are added to u, which
// keeps what it held before.
void ftc_multipole(std::int32_t ncs, const InxTable& inx, const BasdatTable& basdat, std::int32_t ncspl,
                   const I4View& icssharps, std::int32_t natoms, std::int32_t ncf, std::span<const double> d,
                   const I4View& isharpovs, std::int32_t maxovs, const I4View& nsharpovs, const I4View& sharpness,
                   const NucTable& nuclei, const ByteView& cutoff, double s, std::span<double> u)
{
    const double fac = 4.0 / s;
    // The cut-off table spans every atom of the nuclear table, dummies too.
    const auto na = std::int64_t(std::llround(std::sqrt(double(cutoff.size()))));
    const auto far = [&](std::int32_t e, std::int32_t a) { return cutoff.get(e + na * (a - 1)) == 0; };
    mmark();

    const I4View ranges = i4view(getimem(2 * std::int64_t(ncs)), 2 * std::int64_t(ncs));
    std::int32_t counter = 1;
    for (std::int32_t sh = 1; sh <= ncs; ++sh) {
        const std::int32_t nc = cartesian_count(inx.get(sh, 3));
        // Word 2 sh - 1 holds the first Cartesian function and word 2 sh the last. An s shell
        // followed by a spherical d gives 1..1 and 2..7, hence ncart = 7.
        ranges.set(2 * std::int64_t(sh) - 1, counter);
        ranges.set(2 * std::int64_t(sh), counter + nc - 1);
        counter += nc;
    }
    const std::int32_t ncart = counter - 1;

    std::span<const double> dn = d;
    std::int32_t n = ncf;
    // The counts differ only when some shell is spherical. Otherwise d already has the Cartesian
    // layout and is used in place, with ncf as its column length.
    if (ncf < ncart) {
        const std::int64_t size = std::int64_t(ncart) * ncart;
        const std::span<double> dc = work_span(getmem(size), size);
        sph2cart_density(ncs, inx, ncf, ncart, d, dc);
        dn = dc;
        n = ncart;
    }

    const std::span<double> m = work_span(getmem(35 * std::int64_t(natoms)), 35 * std::int64_t(natoms));
    std::ranges::fill(m, 0.0);
    // The atomic sets must be complete before the block loop starts, because a block draws on the
    // moments of all far atoms, including those gathered from later sharp shells.
    sharp_atom_moments(inx, basdat, ncspl, icssharps, n, dn, isharpovs, maxovs, nsharpovs, m, sharpness, ranges);
    const std::span<double> p8 = work_span(getmem(8 * std::int64_t(natoms)), 8 * std::int64_t(natoms));
    std::ranges::fill(p8, 0.0);
    const auto atom_set = [](std::span<double> block, std::int32_t atom, std::size_t width) {
        return block.subspan(width * std::size_t(atom - 1), width);
    };

    for (std::int32_t t = 1; t <= ncspl; ++t) {
        const std::int32_t ish = icssharps.get(t);
        const std::int32_t a = inx.get(ish, 2);
        const std::int32_t size_i = inx.get(ish, 3);
        const std::int32_t nci = cartesian_count(size_i);
        const std::array<double, 3> ra = nuclei.xyz(a);
        // The projections depend on the direction from atom e to the sharp shell's atom, so they
        // are made anew for each sharp shell and shared by its partners. Sets of near atoms may be
        // left from an earlier shell; the same far test keeps them from being read below.
        for (std::int32_t e = 1; e <= natoms; ++e)
            if (far(e, a)) {
                const std::array<double, 3> re = nuclei.xyz(e);
                multipole_projections(atom_set(m, e, 35), ra[0] - re[0], ra[1] - re[1], ra[2] - re[2],
                                      atom_set(p8, e, 8));
            }
        for (std::int32_t q = 1; q <= nsharpovs.get(t); ++q) {
            const std::int32_t jsh = isharpovs.get(q + std::int64_t(maxovs) * (t - 1));
            if (sharpness.get(jsh) == sharp_class)
                continue;
            const std::int32_t size_j = inx.get(jsh, 3);
            const std::int32_t ncj = cartesian_count(size_j);
            const std::int64_t block = std::int64_t(ncj) * nci;
            mmark();
            const std::span<double> pm = work_span(getmem(35 * block), 35 * block);
            const std::span<double> pt = work_span(getmem(35 * block), 35 * block);
            const std::span<double> jc = work_span(getmem(block), block);
            const std::int64_t nsph = std::int64_t(size_j) * size_i;
            const std::span<double> js = work_span(getmem(nsph), nsph);
            const std::span<double> buffer = work_span(getmem(35 * block), 35 * block);
            std::ranges::fill(pm, 0.0);
            std::ranges::fill(jc, 0.0);
            pair_multipoles(jsh, ish, ncj, nci, inx.get(jsh, 12), inx.get(ish, 12), inx, basdat, buffer, pm);
            // The 35 moments of one function pair side by side for the atom loop.
            for (std::int64_t c = 0; c < 35; ++c)
                for (std::int64_t k = 0; k < block; ++k)
                    pt[std::size_t(c + 35 * k)] = pm[std::size_t(k + block * c)];
            for (std::int32_t e = 1; e <= natoms; ++e) {
                if (!far(e, a))
                    continue;
                const std::array<double, 3> re = nuclei.xyz(e);
                // This must stay the vector given to multipole_projections above, in sign as well,
                // or the order-4 part would belong to another direction.
                const double rx = ra[0] - re[0];
                const double ry = ra[1] - re[1];
                const double rz = ra[2] - re[2];
                const double r = std::sqrt(rx * rx + ry * ry + rz * rz);
                for (std::int64_t k = 0; k < block; ++k)
                    jc[std::size_t(k)] += multipole_interaction(pt.subspan(std::size_t(35 * k), 35),
                                                                atom_set(m, e, 35), atom_set(p8, e, 8), rx, ry, rz, r);
            }
            std::span<const double> b = jc;
            // The scratch is the last block taken, so it can be returned right away while js stays
            // in use below. Pairs without a spherical shell skip this and read jc directly.
            if (nci != size_i || ncj != size_j) {
                const std::int64_t nscratch = std::int64_t(size_j) * nci;
                cart2sph_block(size_i, size_j, nci, ncj, js, jc, work_span(getmem(nscratch), nscratch));
                retmem(1);
                b = js;
            }
            const std::int32_t mu0 = inx.get(ish, 11);
            const std::int32_t nu0 = inx.get(jsh, 11);
            // u is numbered in the original functions, not the Cartesian ones. Column 11 of inx
            // counts the functions before the shell, so adding i or j gives the 1-based index
            // packed_index expects, whichever shell comes first.
            for (std::int32_t i = 1; i <= size_i; ++i)
                for (std::int32_t j = 1; j <= size_j; ++j)
                    u[packed_index(mu0 + i, nu0 + j)] += fac * b[std::size_t(j - 1 + std::int64_t(size_j) * (i - 1))];
            retmark();
        }
    }
    // Releases the ranges, the Cartesian density, the moments and the projections together; only
    // the additions to u remain.
    retmark();
}

} // namespace zam
