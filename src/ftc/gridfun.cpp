// The smooth shells on one x-plane: each basis function built once per
// plane from separated factors (one exponential per primitive and plane,
// y and z from prepared tables) and combined with every primitive of every
// smooth partner shell up to itself.
#include "ftc/coulomb.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace zam {

namespace {

// Builds smooth basis functions on one x-plane and either adds their density to a grid plane or
// integrates their products with a potential plane into a packed matrix. Both jobs go through
// smooth_plane, whose template argument picks the final step. gridfun_sizes gives the lengths
// needed for the tables, and yz_factor_tables has to fill them before a plane is processed, since
// the drivers take the y and z exponentials from there. Shells are cut to boxes and, within a
// plane, to the rows of a sphere by sphere_row_clip.
constexpr double two_over_pi = 0.6366197723675814;

// A box has six words per shell, lower and upper bound for x, y and z in turn, counted from 1. The
// lower y bound of shell 2 is word 6 * 1 + 3 = 9.
std::int32_t box_word(const I4View& box, std::int32_t shell, std::int32_t e)
{
    return box.get(6 * std::int64_t(shell - 1) + e);
}

// The rows where the plane cuts the sphere of a shell's cube.
struct Disc {
    std::int32_t ya = 0;
    std::int32_t yb = -1;
};

Disc plane_disc(const I4View& box, std::int32_t shell, std::int32_t ixp)
{
    Disc d{box_word(box, shell, 3), box_word(box, shell, 4)};
    sphere_row_clip(d.ya, d.yb, box_word(box, shell, 1), ixp);
    return d;
}

// Normalisation (2a/pi)^(3/4) of the s-type Gaussian.
double gauss_norm(double alpha)
{
    const double t = std::sqrt(two_over_pi * alpha);
    return t * std::sqrt(t);
}

// The pair weight is folded into the x factor, so the row kernels need no extra factor.
PlanePrimitive partner_primitive(const InxTable& inx, const BasdatTable& basdat, std::int32_t shell,
                                 std::int32_t q, double weight, double xp)
{
    PlanePrimitive p;
    p.itype = inx.get(shell, 12);
    const std::int32_t first = inx.get(shell, 1) + 1;
    p.ax = basdat.get(first, 11);
    p.ay = basdat.get(first, 12);
    p.az = basdat.get(first, 13);
    const double alpha = basdat.get(q, 1);
    double c = basdat.get(q, 2);
    // Partners are used with all their components at once, so a type 3 shell is scaled by column 3
    // and rsp gives the column 2 part relative to it.
    if (p.itype == 3) {
        c = basdat.get(q, 3);
        p.rsp = basdat.get(q, 2) / c;
    }
    const double dx = xp - p.ax;
    p.fx = weight * gauss_norm(alpha) * c * std::exp(-alpha * dx * dx);
    p.fxdx = p.fx * dx;
    p.fxdx2 = p.fxdx * dx;
    return p;
}

// The density side reads dens and adds to pplane; the coulomb side reads vplane and adds to cmat.
enum class Side { density, coulomb };

// The common walk of the two drivers.
template <Side side>
void smooth_plane(std::span<double> ascr, std::int32_t nrows, std::int64_t ld, const I4View& box,
                  std::span<double> qplane, std::int32_t ncs, const I4View& ftcclass, std::span<const double> dens,
                  const InxTable& inx, const BasdatTable& basdat, double xp, double yorg, double zorg,
                  std::span<double> pplane, std::span<const double> vplane, std::int32_t ixp, std::int32_t jfirst,
                  std::int32_t ny, std::span<double> cmat, double rho, const FactorTables& t)
{
    const PlaneGeometry g{xp, yorg, zorg, ld, rho};
    std::vector<PartnerTerm> terms;
    std::vector<std::pair<std::int32_t, std::size_t>> term_shells; // shell, density elements
    std::vector<double> coefs;
    // Zero-based place in a packed lower triangle, the same for either order of the indices: (4,
    // 2) and (2, 4) both give 4 * 3 / 2 + 2 - 1 = 7.
    const auto packed = [](std::int64_t a, std::int64_t b) {
        return a >= b ? a * (a - 1) / 2 + b - 1 : b * (b - 1) / 2 + a - 1;
    };
    for (std::int32_t i = 1; i <= ncs; ++i) {
        if (ftcclass.get(i) == 3)
            continue;
        const std::int32_t xl = box_word(box, i, 1);
        const std::int32_t xu = box_word(box, i, 2);
        if (ixp < xl || ixp > xu)
            continue;
        Disc di = plane_disc(box, i, ixp);
        // The work may cover just the rows jfirst to ny, so a shell whose disc lies outside that
        // strip is passed over.
        if (di.ya > ny || di.yb < jfirst)
            continue;
        if (side == Side::density && di.yb - di.ya == 1)
            continue;
        di.ya = std::max(di.ya, jfirst);
        di.yb = std::min(di.yb, ny);
        // yl is the first row of the whole box, not of the clipped disc, because the y table
        // starts there.
        const std::int32_t yl = box_word(box, i, 3);
        const std::int32_t zl = box_word(box, i, 5);
        const std::int32_t zu = box_word(box, i, 6);
        const std::int32_t first = inx.get(i, 11) + 1;
        const std::int32_t last = inx.get(i, 10);
        const std::int32_t p1 = inx.get(i, 1) + 1;
        const std::int32_t pn = inx.get(i, 5);
        const std::int32_t type = inx.get(i, 12);
        if (last < first)
            continue;
        // Planes are stored by rows of the strip, so grid rows are shifted. The two formulas agree
        // when nrows = ny - jfirst + 1: with jfirst = 11, ny = 20 and nrows = 10, rows 13 to 18
        // become 3 to 8.
        const PlaneBox own{di.ya - jfirst + 1, di.yb - ny + nrows, zl, zu};
        const double ax = basdat.get(p1, 11);
        for (std::int32_t f = first; f <= last; ++f) {
            const std::int32_t m = f - first + 1;
            // Clearing is needed just for contracted shells, which are summed into qplane; a
            // single primitive is written there directly.
            if (pn > p1)
                for (std::int32_t j = own.jlo; j <= own.jhi; ++j)
                    std::fill_n(qplane.begin() + std::int64_t(j - 1) * ld + zl - 1, zu - zl + 1, 0.0);
            for (std::int32_t p = p1; p <= pn; ++p) {
                PlanePrimitive prim;
                prim.itype = type;
                prim.ax = ax;
                prim.ay = basdat.get(p1, 12);
                prim.az = basdat.get(p1, 13);
                const double alpha = basdat.get(p, 1);
                // One component is built at a time here, so a type 3 shell takes column 2 for its
                // first function and column 3 for the others, without a ratio.
                const double c = (type == 3 && m > 1) ? basdat.get(p, 3) : basdat.get(p, 2);
                const double dx = xp - ax;
                prim.fx = gauss_norm(alpha) * c * std::exp(-alpha * dx * dx);
                prim.fxdx = prim.fx * dx;
                prim.fxdx2 = prim.fxdx * dx;
                const auto fy = t.ytab.subspan(std::size_t(t.ytoff.get(p) + di.ya - yl - 1));
                const auto fz = t.ztab.subspan(std::size_t(t.ztoff.get(p) - 1));
                if (pn == p1) {
                    build_a_gridfunction(prim, m, qplane, own, g, fy, fz);
                } else {
                    // ascr is scratch for one primitive at a time. The coulomb branch uses it
                    // again for another purpose, once this loop is done.
                    build_a_gridfunction(prim, m, ascr, own, g, fy, fz);
                    for (std::int32_t j = own.jlo; j <= own.jhi; ++j) {
                        const std::int64_t row = std::int64_t(j - 1) * ld;
                        for (std::int32_t k = zl; k <= zu; ++k)
                            qplane[std::size_t(row + k - 1)] += ascr[std::size_t(row + k - 1)];
                    }
                }
            }
            // The partner primitives of function f run together row by
            // row; the Coulomb sums go into cmat afterwards, term by term.
            terms.clear();
            term_shells.clear();
            coefs.clear();
            // Shell pairs are visited once, with jp up to i.
            for (std::int32_t jp = 1; jp <= i; ++jp) {
                if (ftcclass.get(jp) == 3)
                    continue;
                Disc dj = plane_disc(box, jp, ixp);
                if (side == Side::density && dj.yb - dj.ya == 1)
                    continue;
                dj.ya = std::max(dj.ya, jfirst);
                dj.yb = std::min(dj.yb, ny);
                if (ixp < box_word(box, jp, 1) || ixp > box_word(box, jp, 2))
                    continue;
                // The pair region is the overlap of both discs and both z ranges, still in grid
                // rows; the table offsets below need those, while the term's box needs strip rows.
                const std::int32_t ra = std::max(di.ya, dj.ya);
                const std::int32_t rb = std::min(di.yb, dj.yb);
                const std::int32_t ka = std::max(zl, box_word(box, jp, 5));
                const std::int32_t kb = std::min(zu, box_word(box, jp, 6));
                if (!(ra < rb && ka < kb))
                    continue;
                // A pair of different shells stands for both orders and counts twice. Within one
                // shell the loops over f and gf already reach both orders of two different
                // functions, so the weight is 1 there.
                const double w = jp == i ? 1.0 : 2.0;
                const std::size_t at = coefs.size();
                // Ten zeroed places are reserved per partner shell and shared by its primitives.
                // On the coulomb side they stay zero. Their position is remembered as an index
                // because growing the vector may move the data.
                coefs.resize(at + 10, 0.0);
                if constexpr (side == Side::density) {
                    const std::int32_t gfirst = inx.get(jp, 11) + 1;
                    for (std::int32_t gf = gfirst; gf <= inx.get(jp, 10); ++gf)
                        coefs[at + std::size_t(gf - gfirst)] = dens[std::size_t(packed(f, gf))];
                }
                const std::int32_t yl_j = box_word(box, jp, 3);
                const std::int32_t zl_j = box_word(box, jp, 5);
                const PlaneBox pair{ra - jfirst + 1, rb - ny + nrows, ka, kb};
                for (std::int32_t q = inx.get(jp, 1) + 1; q <= inx.get(jp, 5); ++q) {
                    PartnerTerm term;
                    term.p = partner_primitive(inx, basdat, jp, q, w, xp);
                    term.box = pair;
                    term.fy = t.ytab.subspan(std::size_t(t.ytoff.get(q) + ra - yl_j - 1));
                    term.fz = t.ztab.subspan(std::size_t(t.ztoff.get(q) + ka - zl_j - 1));
                    terms.push_back(term);
                    term_shells.push_back({jp, at});
                }
            }
            // The density elements are pointed at once their buffer has
            // stopped growing.
            for (std::size_t n = 0; n < terms.size(); ++n)
                terms[n].coef = std::span<const double>(coefs.data() + term_shells[n].second, 10);
            if constexpr (side == Side::density) {
                add_shell_gridproduct_rows(terms, g, pplane, qplane);
            } else {
                // The function times the potential serves every partner:
                // formed once over the function's own box.
                for (std::int32_t j = own.jlo; j <= own.jhi; ++j) {
                    const std::size_t row = std::size_t(j - 1) * std::size_t(ld);
                    for (std::int32_t k = zl; k <= zu; ++k)
                        ascr[row + std::size_t(k - 1)] = qplane[row + std::size_t(k - 1)] * vplane[row + std::size_t(k - 1)];
                }
                // From here ascr holds function times potential, so one pass over the partner rows
                // gives the integrals for all terms.
                sum_weighted_gridproduct_rows(terms, g, ascr);
                for (std::size_t n = 0; n < terms.size(); ++n) {
                    const std::int32_t jp = term_shells[n].first;
                    const std::int32_t gfirst = inx.get(jp, 11) + 1;
                    // Primitives of the same partner have separate terms, and their sums meet in
                    // the same matrix element. cmat is added to, so contributions from successive
                    // planes accumulate.
                    for (std::int32_t gf = gfirst; gf <= inx.get(jp, 10); ++gf)
                        cmat[std::size_t(packed(f, gf))] += terms[n].sums[std::size_t(gf - gfirst)];
                }
            }
        }
    }
}

} // namespace

// Narrows the rows lo to hi to those a sphere inscribed in the cube can reach on plane ixp, and
// does not widen them. The radius comes from the row count, so the box is taken to be as wide in x
// as in y. For rows 1 to 10 and xlo = 1, half is 4 and both centres are 6: plane 2 gives d = 25 -
// 16 = 9, r = 4 and rows 2 to 10.
void sphere_row_clip(std::int32_t& lo, std::int32_t& hi, std::int32_t xlo, std::int32_t ixp)
{
    const std::int32_t half = (hi - lo) / 2;
    const std::int32_t centre_x = xlo + half + 1;
    const std::int32_t mid = lo + half + 1;
    const std::int64_t d = std::int64_t(half + 1) * (half + 1) - std::int64_t(ixp - centre_x) * (ixp - centre_x);
    // The extra 1 rounds the radius outwards. With d below 1 the range shrinks to the middle row,
    // which the strict overlap tests of the callers then reject as a pair.
    const std::int32_t r = d < 1 ? 0 : std::int32_t(std::floor(std::sqrt(double(d)))) + 1;
    lo = std::max(lo, mid - r);
    hi = std::min(hi, mid + r);
}

// Counts the table entries for the listed shells. The totals start at 1, like the running offsets
// in yz_factor_tables, so they end one above the entries used; an empty list gives 1, 1 and 0.
void gridfun_sizes(std::int32_t n, const I4View& list, const InxTable& inx, const I4View& box, std::int64_t& ytot,
                   std::int64_t& ztot, std::int32_t& maxprim)
{
    ytot = 1;
    ztot = 1;
    maxprim = 0;
    for (std::int32_t l = 1; l <= n; ++l) {
        const std::int32_t s = list.get(l);
        // Column 1 is the index before the first primitive and column 5 the last one, so their
        // difference is the count.
        const std::int32_t nprim = inx.get(s, 5) - inx.get(s, 1);
        ytot += std::int64_t(nprim) * (box_word(box, s, 4) - box_word(box, s, 3) + 1);
        ztot += std::int64_t(nprim) * (box_word(box, s, 6) - box_word(box, s, 5) + 1);
        // This is the highest primitive index, not a count per shell, because the offset tables
        // are addressed by primitive index.
        maxprim = std::max(maxprim, inx.get(s, 5));
    }
}

// Fills one run of exponentials per primitive over the shell's whole box, and records in ytoff and
// ztoff where it starts, counted from 1. The centre is read from the first primitive and shared by
// the rest.
void yz_factor_tables(std::int32_t n, const I4View& list, const InxTable& inx, const BasdatTable& basdat,
                      const I4View& box, std::span<double> ytab, std::span<double> ztab, const I4View& ytoff,
                      const I4View& ztoff, double ymin, double zmin, double rho)
{
    const double h = 1.0 / rho;
    std::int64_t iy = 1;
    std::int64_t iz = 1;
    for (std::int32_t l = 1; l <= n; ++l) {
        const std::int32_t s = list.get(l);
        const std::int32_t first = inx.get(s, 1) + 1;
        const double cy = basdat.get(first, 12);
        const double cz = basdat.get(first, 13);
        const std::int32_t yl = box_word(box, s, 3);
        const std::int32_t yu = box_word(box, s, 4);
        const std::int32_t zl = box_word(box, s, 5);
        const std::int32_t zu = box_word(box, s, 6);
        for (std::int32_t p = first; p <= inx.get(s, 5); ++p) {
            const double alpha = basdat.get(p, 1);
            ytoff.set(p, std::int32_t(iy));
            ztoff.set(p, std::int32_t(iz));
            for (std::int32_t j = yl; j <= yu; ++j) {
                // Row 1 lies at ymin, which is why one spacing is taken off. With ymin = -3, cy =
                // 0 and rho = 2, row 5 gives -3 - 0.5 + 2.5 = -1.
                const double t = (ymin - cy - h) + j * h;
                ytab[std::size_t(iy + j - yl - 1)] = std::exp(-alpha * t * t);
            }
            for (std::int32_t k = zl; k <= zu; ++k) {
                const double t = (zmin - cz - h) + k * h;
                ztab[std::size_t(iz + k - zl - 1)] = std::exp(-alpha * t * t);
            }
            // The steps must match the counts in gridfun_sizes, or the runs would overrun the
            // tables sized from it.
            iy += yu - yl + 1;
            iz += zu - zl + 1;
        }
    }
}

// Adds to pplane; ascr and qplane are overwritten as scratch. The empty spans stand for the
// potential and the matrix, which the density branch does not touch.
void smooth_density_plane(std::span<double> ascr, std::int32_t nrows, std::int64_t ld, const I4View& box,
                          std::span<double> qplane, std::int32_t ncs, const I4View& ftcclass,
                          std::span<const double> dens, const InxTable& inx, const BasdatTable& basdat, double xp,
                          double yorg, double zorg, std::span<double> pplane, std::int32_t ixp, std::int32_t jfirst,
                          std::int32_t ny, double rho, const FactorTables& tables)
{
    smooth_plane<Side::density>(ascr, nrows, ld, box, qplane, ncs, ftcclass, dens, inx, basdat, xp, yorg, zorg,
                                pplane, {}, ixp, jfirst, ny, {}, rho, tables);
}

// Adds to cmat, with the same scratch planes. The density and pplane are passed empty because the
// coulomb branch does not use them.
void smooth_coulomb_plane(std::span<double> ascr, std::int32_t nrows, std::int64_t ld, const I4View& box,
                          std::span<double> qplane, std::int32_t ncs, const I4View& ftcclass, const InxTable& inx,
                          const BasdatTable& basdat, double xp, double yorg, double zorg,
                          std::span<const double> vplane, std::int32_t ixp, std::int32_t jfirst, std::int32_t ny,
                          std::span<double> cmat, double rho, const FactorTables& tables)
{
    smooth_plane<Side::coulomb>(ascr, nrows, ld, box, qplane, ncs, ftcclass, {}, inx, basdat, xp, yorg, zorg, {},
                                vplane, ixp, jfirst, ny, cmat, rho, tables);
}

} // namespace zam
