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
    if (ixp < word(st.outbox, ish, 1) || ixp > word(st.outbox, ish, 2))
        return;
    const PlaneGeometry g{xp, yorg, zorg, ld, rho};
    const double wwidth = sharp_window().width();
    const std::int32_t inx_lo = word(st.inbox, ish, 1);
    const std::int32_t inx_hi = word(st.inbox, ish, 2);
    double xwin = 1.0;
    if (ixp < inx_lo)
        xwin = window_rise(wwidth - inx_lo + ixp);
    else if (ixp > inx_hi)
        xwin = window_fall(ixp - inx_hi);
    const double s = ccoef > 0.0 ? 2.0 / ccoef : 0.0;
    const auto packed = [](std::int64_t a, std::int64_t b) {
        return a >= b ? a * (a - 1) / 2 + b - 1 : b * (b - 1) / 2 + a - 1;
    };
    std::array<double, 10> coef{};
    std::array<double, 10> sums{};
    std::vector<double> fyw;
    std::vector<double> fzw;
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
        sphere_row_clip(ya, yb, xl, ixp);
        std::int32_t za = std::max(zl, word(st.outbox, ish, 5));
        std::int32_t zb = std::min(zu, word(st.outbox, ish, 6));
        ya = std::max(ya, word(st.outbox, ish, 3));
        yb = std::min(yb, word(st.outbox, ish, 4));
        ya = std::max(ya, jy1);
        yb = std::min(yb, jy2);
        if (!(ya < yb && za < zb))
            continue;
        const PlaneBox box{ya - jy1 + 1, yb - jy2 + nrows, za, zb};
        const std::int32_t first = inx.get(l, 11) + 1;
        const std::int32_t last = inx.get(l, 10);
        for (std::int32_t f = first; f <= last; ++f)
            coef[std::size_t(f - first)] = dens[std::size_t(packed(nfun, f))];
        fyw.resize(std::size_t(yb - ya + 1));
        fzw.resize(std::size_t(zb - za + 1));
        const std::int32_t type = inx.get(l, 12);
        const std::int32_t p1 = inx.get(l, 1) + 1;
        for (std::int32_t q = p1; q <= inx.get(l, 5); ++q) {
            PlanePrimitive p;
            p.itype = type;
            p.ax = basdat.get(p1, 11);
            p.ay = basdat.get(p1, 12);
            p.az = basdat.get(p1, 13);
            const double alpha = basdat.get(q, 1);
            double c = basdat.get(q, 2);
            if (type == 3) {
                c = basdat.get(q, 3);
                p.rsp = basdat.get(q, 2) / c;
            }
            const double dx = xp - p.ax;
            const double t = std::sqrt(0.6366197723675814 * alpha);
            p.fx = t * std::sqrt(t) * s * c * xwin * std::exp(-alpha * dx * dx);
            p.fxdx = p.fx * dx;
            p.fxdx2 = p.fxdx * dx;
            const auto fy = st.tables.ytab.subspan(std::size_t(st.tables.ytoff.get(q) + ya - yl - 1));
            const auto fz = st.tables.ztab.subspan(std::size_t(st.tables.ztoff.get(q) + za - zl - 1));
            taper_yz_factors(fyw, fzw, fy, fz, word(st.inbox, ish, 3), word(st.inbox, ish, 4),
                             word(st.inbox, ish, 5), word(st.inbox, ish, 6), za, zb, ya, yb);
            make_gridfunctions_dpf(p, sums, box, g, fyw, fzw, pplane, iqplane, vplane, coef, ldq, kq0 - 1);
            for (std::int32_t f = first; f <= last; ++f) {
                const double v = sums[std::size_t(f - first)];
                cmat[std::size_t(packed(nfun, f))] += f == nfun ? 2.0 * v : v;
            }
        }
    }
}

} // namespace zam
