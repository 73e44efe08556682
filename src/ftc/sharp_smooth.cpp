// One sharp function on one x-plane against its overlapping smooth partner
// functions: the density of the products into the sharp-smooth density
// plane and their sums against the smooth potential into the Coulomb
// matrix, both under the edge window of the sharp shell's box.
#include "ftc/coulomb.hpp"

#include "ftc/sharp_setup.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zam {

namespace {

// The box tables have six words a column, the low and high ends of x, y and z in turn: column 2,
// entry 5 is word 11, the low z end.
std::int32_t word(const I4View& box, std::int32_t column, std::int32_t e)
{
    return box.get(6 * std::int64_t(column - 1) + e);
}

} // namespace

void sharp_smooth_plane(std::span<const std::int32_t> iqplane, std::int32_t nrows, std::int64_t ld,
                        const SharpStage& st, std::span<const double> dens, const InxTable& inx,
                        const BasdatTable& basdat, double xp, double yorg, double zorg, std::span<double> pplane,
                        std::int32_t ixp, std::int32_t jy1, std::int32_t jy2, std::int32_t ish, std::int32_t nfun,
                        std::int64_t ldq, std::int32_t kq0, std::span<const double> vplane, std::span<double> cmat,
                        double rho, double ccoef, std::int32_t /*itaper*/)
{
    // Outside the outer x range the window is zero, so neither pplane nor cmat changes. Both end
    // planes are still worked on.
    if (ixp < word(st.outbox, ish, 1) || ixp > word(st.outbox, ish, 2))
        return;
    const PlaneGeometry g{xp, yorg, zorg, ld, rho};
    const double wwidth = sharp_window().width();
    const std::int32_t inx_lo = word(st.inbox, ish, 1);
    const std::int32_t inx_hi = word(st.inbox, ish, 2);
    // The x weight is the same for the whole plane and is folded into the x factor of the
    // primitives; y and z are tapered point by point further down. With w = 4 and a core starting
    // at 6, plane 4 has t = 2 and weight 0.65625.
    double xwin = 1.0;
    if (ixp < inx_lo)
        xwin = window_rise(wwidth - inx_lo + ixp);
    else if (ixp > inx_hi)
        xwin = window_fall(ixp - inx_hi);
    // A ccoef of zero or less gives a scale of 0, which avoids the division and makes all
    // contributions vanish.
    const double s = ccoef > 0.0 ? 2.0 / ccoef : 0.0;
    // Index from 0 into a triangular matrix stored by rows, with the arguments in either order:
    // (3, 2) and (2, 3) both give 3 + 2 - 1 = 4.
    const auto packed = [](std::int64_t a, std::int64_t b) {
        return a >= b ? a * (a - 1) / 2 + b - 1 : b * (b - 1) / 2 + a - 1;
    };
    // The partner primitives are gathered first and then run together row
    // by row; their cmat sums are added afterwards in the same order.
    struct Partner {
        std::int32_t first = 0;
        std::int32_t last = 0;
        std::size_t coef = 0; // offsets into the buffers below
        std::size_t fy = 0;
        std::size_t fz = 0;
        std::int32_t ny = 0;
        std::int32_t nz = 0;
    };
    // Holds one entry per primitive, not per shell, and runs parallel to terms: entry i of one
    // belongs to entry i of the other. Primitives of one shell share the coefficient offset but
    // have their own y and z factors.
    std::vector<Partner> partners;
    std::vector<PartnerTerm> terms;
    std::vector<double> coefs;
    std::vector<double> factors;
    for (std::int32_t ip = 1; ip <= st.npart.get(ish); ++ip) {
        const std::int32_t l = st.partner.get(std::int64_t(st.ldp) * (ish - 1) + ip);
        if (st.ftcclass.get(l) == 3)
            continue;
        const std::int32_t xl = word(st.shbox, l, 1);
        const std::int32_t xu = word(st.shbox, l, 2);
        if (ixp < xl || ixp > xu)
            continue;
        const std::int32_t yl = word(st.shbox, l, 3);
        const std::int32_t yu = word(st.shbox, l, 4);
        const std::int32_t zl = word(st.shbox, l, 5);
        const std::int32_t zu = word(st.shbox, l, 6);
        std::int32_t ya = yl;
        std::int32_t yb = yu;
        // The y range starts as the partner's full range, is narrowed for this x-plane, and is
        // then cut to the sharp shell's outer box and to the rows jy1 to jy2 being worked on.
        sphere_row_clip(ya, yb, xl, ixp);
        std::int32_t za = std::max(zl, word(st.outbox, ish, 5));
        std::int32_t zb = std::min(zu, word(st.outbox, ish, 6));
        ya = std::max(ya, word(st.outbox, ish, 3));
        yb = std::min(yb, word(st.outbox, ish, 4));
        ya = std::max(ya, jy1);
        yb = std::min(yb, jy2);
        // The comparison is strict, so an overlap of a single row or a single z point is skipped
        // along with an empty one.
        if (!(ya < yb && za < zb))
            continue;
        // Rows become relative to the slab while z stays on the full grid. With jy1 = 11, jy2 = 20
        // and nrows = 10, rows 13 to 18 become 3 to 8.
        const PlaneBox box{ya - jy1 + 1, yb - jy2 + nrows, za, zb};
        Partner part;
        part.first = inx.get(l, 11) + 1;
        part.last = inx.get(l, 10);
        part.coef = coefs.size();
        for (std::int32_t f = part.first; f <= part.last; ++f)
            coefs.push_back(dens[std::size_t(packed(nfun, f))]);
        // Padded with zeros to ten values, because the spans set later have a fixed length of 10
        // whatever the shell's size.
        coefs.resize(part.coef + 10, 0.0);
        part.ny = yb - ya + 1;
        part.nz = zb - za + 1;
        const std::int32_t type = inx.get(l, 12);
        const std::int32_t p1 = inx.get(l, 1) + 1;
        for (std::int32_t q = p1; q <= inx.get(l, 5); ++q) {
            PartnerTerm t;
            PlanePrimitive& p = t.p;
            p.itype = type;
            p.ax = basdat.get(p1, 11);
            p.ay = basdat.get(p1, 12);
            p.az = basdat.get(p1, 13);
            const double alpha = basdat.get(q, 1);
            double c = basdat.get(q, 2);
            // For this type the third column supplies the common factor and the second enters as a
            // ratio to it: 0.1 and 0.4 give c = 0.4 and rsp = 0.25.
            if (type == 3) {
                c = basdat.get(q, 3);
                p.rsp = basdat.get(q, 2) / c;
            }
            const double dx = xp - p.ax;
            const double root = std::sqrt(0.6366197723675814 * alpha);
            // The product of root and its square root is the three-quarter power of the scaled
            // exponent. Since s and xwin are factors here, they act on the density and on the
            // matrix sums alike.
            p.fx = root * std::sqrt(root) * s * c * xwin * std::exp(-alpha * dx * dx);
            p.fxdx = p.fx * dx;
            p.fxdx2 = p.fxdx * dx;
            t.box = box;
            // The stored factors of primitive q begin at the partner's own low end, so the clipped
            // points are skipped. With an offset of 101, yl = 10 and ya = 13 the span starts at
            // index 103, the fourth value.
            const auto fy = st.tables.ytab.subspan(std::size_t(st.tables.ytoff.get(q) + ya - yl - 1));
            const auto fz = st.tables.ztab.subspan(std::size_t(st.tables.ztoff.get(q) + za - zl - 1));
            const std::size_t at = factors.size();
            factors.resize(at + std::size_t(part.ny + part.nz));
            const std::span<double> fyw(factors.data() + at, std::size_t(part.ny));
            const std::span<double> fzw(factors.data() + at + std::size_t(part.ny), std::size_t(part.nz));
            // The tapered values go into a separate copy, as the tables serve other sharp shells
            // whose core ranges differ.
            taper_yz_factors(fyw, fzw, fy, fz, word(st.inbox, ish, 3), word(st.inbox, ish, 4),
                             word(st.inbox, ish, 5), word(st.inbox, ish, 6), za, zb, ya, yb);
            // The spans are set once the buffers have stopped growing.
            part.fy = at;
            part.fz = at + std::size_t(part.ny);
            partners.push_back(part);
            terms.push_back(t);
        }
    }
    for (std::size_t i = 0; i < terms.size(); ++i) {
        terms[i].fy = std::span<const double>(factors.data() + partners[i].fy, std::size_t(partners[i].ny));
        terms[i].fz = std::span<const double>(factors.data() + partners[i].fz, std::size_t(partners[i].nz));
        terms[i].coef = std::span<const double>(coefs.data() + partners[i].coef, 10);
    }
    if (terms.empty())
        return;
    // Every partner reads the record's values: converted once here.
    const std::size_t used = std::min(iqplane.size(), std::size_t(std::max<std::int64_t>(std::int64_t(nrows) * ldq, 0)));
    // The length is held to the record and to nrows times ldq, whichever is smaller, and a
    // negative product counts as 0.
    const std::vector<double> qplane(iqplane.begin(), iqplane.begin() + std::ptrdiff_t(used));
    // Adds the products to pplane and leaves the potential sums in the terms, from where they are
    // moved to cmat below.
    make_gridfunctions_dpf_rows(terms, g, pplane, qplane, vplane, ldq, kq0 - 1);
    for (std::size_t i = 0; i < terms.size(); ++i)
        for (std::int32_t f = partners[i].first; f <= partners[i].last; ++f) {
            const double v = terms[i].sums[std::size_t(f - partners[i].first)];
            // Primitives of one shell add to the same elements. The diagonal element, met when the
            // partner shell contains nfun itself, takes twice the sum.
            cmat[std::size_t(packed(nfun, f))] += f == nfun ? 2.0 * v : v;
        }
}

} // namespace zam
