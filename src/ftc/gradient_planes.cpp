// The three stages of the FTC gradient on one x-plane. They differentiate
// what the Coulomb build sums (gridfun.cpp, sharp_smooth.cpp) with the same
// boxes, discs, pair rectangles and edge windows, so that the forces are
// the derivatives of the build's energy.
#include "ftc/gradient.hpp"

#include "ftc/sharp_setup.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace zam {

namespace {

// Adds up, for one x-plane, the force terms of smooth shells, of sharp shells and of the partners
// of sharp shells. In all three stages a density-weighted combination of basis functions or of
// their derivatives is built from x factors and prepared y and z tables, then multiplied by the
// potential plane and summed. The two sharp stages share walk_partners, which drives a small
// visitor through begin, primitive and end. The scratch planes belong to the caller and are
// cleared just over the rectangle in use, so values outside it are leftovers. Results are added to
// the caller's sums or forces, which lets planes be processed one after another.
std::int32_t word(const I4View& box, std::int32_t column, std::int32_t e)
{
    return box.get(6 * std::int64_t(column - 1) + e);
}

// The x factors of primitive q of a shell (centre of its first primitive
// p1, type code `type`, function component m for the coefficient choice:
// 0 for the weighted sum of all components).
PlanePrimitive plane_primitive(const GradStage& st, std::int32_t shell, std::int32_t q, std::int32_t m, double xp,
                               double scale)
{
    PlanePrimitive p;
    p.itype = st.inx.get(shell, 12);
    const std::int32_t p1 = st.inx.get(shell, 1) + 1;
    p.ax = st.basdat.get(p1, 11);
    p.ay = st.basdat.get(p1, 12);
    p.az = st.basdat.get(p1, 13);
    double c = st.basdat.get(q, 2);
    // A type 3 shell carries two coefficients per primitive. For m = 1 column 2 is used alone;
    // otherwise column 3 scales the x factors and rsp restores the other part. With 0.6 in column
    // 2 and 0.3 in column 3, c is 0.3 and rsp is 2. The ratio needs a nonzero column 3.
    if (p.itype == 3 && m != 1) {
        c = st.basdat.get(q, 3);
        p.rsp = st.basdat.get(q, 2) / c;
    }
    const PointFactor f = gauss_point_factor(p.ax, xp, st.basdat.get(q, 1), scale, c);
    p.fx = f.g0;
    p.fxdx = f.g1;
    p.fxdx2 = f.g2;
    return p;
}

// The density is a full square matrix here, not the packed triangle of the Coulomb build, with nu
// running fastest. For ncf = 10, nu = 3 and mu = 2 the element is at 1 * 10 + 3 - 1 = 12.
double density(const GradStage& st, std::int32_t nu, std::int32_t mu)
{
    return st.dens[std::size_t(std::int64_t(mu - 1) * st.ncf + nu - 1)];
}

// The rectangle where partner l of sharp shell k meets k's box on plane
// ixp, as the build takes it (at least two rows and two columns).
struct Rect {
    std::int32_t ya = 0, yb = -1, za = 0, zb = -1;
    bool empty() const { return !(ya < yb && za < zb); }
};

Rect partner_rect(const GradStage& st, std::int32_t k, std::int32_t l, std::int32_t ixp,
                  const std::array<std::int32_t, 6>& kbox)
{
    Rect r;
    r.ya = word(st.boxes, l, 3);
    r.yb = word(st.boxes, l, 4);
    // The clip derives the sphere's radius from the row bounds it receives, so it must see the
    // whole box of l. Intersecting first would shrink the sphere and move its centre.
    sphere_row_clip(r.ya, r.yb, word(st.boxes, l, 1), ixp);
    r.ya = std::max({r.ya, word(st.outbox, k, 3), kbox[2]});
    r.yb = std::min({r.yb, word(st.outbox, k, 4), kbox[3]});
    r.za = std::max(word(st.boxes, l, 5), word(st.outbox, k, 5));
    r.zb = std::min(word(st.boxes, l, 6), word(st.outbox, k, 6));
    return r;
}

// The x window of sharp shell k on plane ixp.
double x_window(const GradStage& st, std::int32_t k, std::int32_t ixp)
{
    const std::int32_t lo = word(st.inbox, k, 1);
    const std::int32_t hi = word(st.inbox, k, 2);
    // Planes inside the inner box have full weight. Below it the argument falls by one per plane
    // going outwards: with a width of 8 and lo = 20, plane 19 gives 7 and plane 17 gives 5.
    if (ixp < lo)
        return window_rise(sharp_window().width() - lo + ixp);
    if (ixp > hi)
        return window_fall(ixp - hi);
    return 1.0;
}

// Walks the partners of sharp shell k that meet its box on plane ixp;
// `use` gets the partner, its rectangle and, per primitive, the windowed
// x factors and y and z runs.
template <class Use>
void walk_partners(const GradStage& st, std::int32_t k, std::int32_t ixp, double xp,
                   const std::array<std::int32_t, 6>& kbox, double scale, Use&& use)
{
    // The x window depends on k and the plane but not on the partner, so it is computed once and
    // enters through the scale of the x factors.
    const double xwin = x_window(st, k, ixp);
    std::vector<double> fyw;
    std::vector<double> fzw;
    for (std::int32_t ip = 1; ip <= st.npart.get(k); ++ip) {
        // The partner list is a table with ldp places per sharp shell, of which the first npart(k)
        // are filled.
        const std::int32_t l = st.partner.get(std::int64_t(st.ldp) * (k - 1) + ip);
        if (st.ftcclass.get(l) == 3 || ixp < word(st.boxes, l, 1) || ixp > word(st.boxes, l, 2))
            continue;
        const Rect r = partner_rect(st, k, l, ixp, kbox);
        if (r.empty())
            continue;
        // The buffers are refilled for each primitive, so a visitor has to use the runs before its
        // primitive call returns.
        fyw.resize(std::size_t(r.yb - r.ya + 1));
        fzw.resize(std::size_t(r.zb - r.za + 1));
        const std::int32_t yl = word(st.boxes, l, 3);
        const std::int32_t zl = word(st.boxes, l, 5);
        // begin comes before the primitives because it loads the density coefficients they are
        // combined with; end comes after the last one, when the rectangle holds the full
        // contraction.
        use.begin(l, r);
        for (std::int32_t q = st.inx.get(l, 1) + 1; q <= st.inx.get(l, 5); ++q) {
            const PlanePrimitive p = plane_primitive(st, l, q, 0, xp, scale * xwin);
            // ytoff counts from 1 and points at row yl of the partner's whole box, so a clipped
            // rectangle starts further in. With ytoff = 41, yl = 10 and ya = 13 the run starts at
            // index 43, the fourth entry of that primitive.
            const auto fy = st.tables.ytab.subspan(std::size_t(st.tables.ytoff.get(q) + r.ya - yl - 1));
            const auto fz = st.tables.ztab.subspan(std::size_t(st.tables.ztoff.get(q) + r.za - zl - 1));
            taper_yz_factors(fyw, fzw, fy, fz, word(st.inbox, k, 3), word(st.inbox, k, 4), word(st.inbox, k, 5),
                             word(st.inbox, k, 6), r.za, r.zb, r.ya, r.yb);
            use.primitive(p, st.basdat.get(q, 1), r, fyw, fzw);
        }
        use.end(l, r);
    }
}

} // namespace

// For each function of a smooth shell this builds three derivative planes in b1 and the
// density-weighted sum of overlapping partners in b3, then sums b1 * b3 * potential. Partners run
// over the whole shell list rather than up to i, because the derivative acts on one side of the
// pair and the two orders differ. b1 and btmp need room for three planes of nz * ny, b3 for one.
void smooth_gradient_plane(const GradStage& st, std::int32_t ixp, double xp, std::span<const double> vplane,
                           std::span<double> b1, std::span<double> btmp, std::span<double> b3, std::span<double> fx,
                           std::span<double> fy, std::span<double> fz)
{
    const PlaneGeometry g{xp, st.ymin, st.zmin, st.nz, st.rho};
    const std::int64_t plane = std::int64_t(st.nz) * st.ny;
    std::array<double, 10> coef{};
    const std::int32_t ncs = std::int32_t(st.inx.nshells());
    for (std::int32_t i = 1; i <= ncs; ++i) {
        if (st.ftcclass.get(i) == 3 || ixp < word(st.boxes, i, 1) || ixp > word(st.boxes, i, 2))
            continue;
        std::int32_t ya = word(st.boxes, i, 3);
        std::int32_t yb = word(st.boxes, i, 4);
        // The table offset needs the first row of the unclipped box, so it is kept before ya
        // moves.
        const std::int32_t yl = ya;
        sphere_row_clip(ya, yb, word(st.boxes, i, 1), ixp);
        ya = std::max(ya, 1);
        yb = std::min(yb, st.ny);
        const std::int32_t zl = word(st.boxes, i, 5);
        const std::int32_t zu = word(st.boxes, i, 6);
        const std::int32_t first = st.inx.get(i, 11) + 1;
        const std::int32_t last = st.inx.get(i, 10);
        const std::int32_t p1 = st.inx.get(i, 1) + 1;
        const std::int32_t pn = st.inx.get(i, 5);
        if (yb < ya || last < first)
            continue;
        const PlaneBox own{ya, yb, zl, zu};
        // Clears the shell's own rectangle in the given number of consecutive planes; the later
        // loops read nothing outside it.
        const auto clear = [&](std::span<double> a, int blocks) {
            for (int c = 0; c < blocks; ++c)
                for (std::int32_t j = ya; j <= yb; ++j)
                    std::fill_n(a.begin() + c * plane + std::int64_t(j - 1) * st.nz + zl - 1, zu - zl + 1, 0.0);
        };
        std::array<double, 3> gsum{};
        for (std::int32_t f = first; f <= last; ++f) {
            const std::int32_t m = f - first + 1;
            // A single primitive is written straight into b1. Several are written one at a time
            // into btmp and added, so b1 has to start from zero for each function.
            if (pn > p1)
                clear(b1, 3);
            for (std::int32_t p = p1; p <= pn; ++p) {
                PlanePrimitive prim = plane_primitive(st, i, p, m, xp, 1.0);
                const auto ty = st.tables.ytab.subspan(std::size_t(st.tables.ytoff.get(p) + ya - yl - 1));
                // The z range is not clipped, so the z run starts at the table entry itself,
                // without the shift that y needs.
                const auto tz = st.tables.ztab.subspan(std::size_t(st.tables.ztoff.get(p) - 1));
                const double alpha = st.basdat.get(p, 1);
                if (pn == p1) {
                    make_gridfunction_derivatives(prim, alpha, m, b1, st.ny, own, g, ty, tz);
                } else {
                    make_gridfunction_derivatives(prim, alpha, m, btmp, st.ny, own, g, ty, tz);
                    for (int c = 0; c < 3; ++c)
                        for (std::int32_t j = ya; j <= yb; ++j) {
                            const std::int64_t row = c * plane + std::int64_t(j - 1) * st.nz;
                            for (std::int32_t kz = zl; kz <= zu; ++kz)
                                b1[std::size_t(row + kz - 1)] += btmp[std::size_t(row + kz - 1)];
                        }
                }
            }
            // b3 collects contributions from many partners and primitives. Clearing the rectangle
            // of i is enough, since each pair rectangle below is cut to it.
            clear(b3, 1);
            for (std::int32_t jp = 1; jp <= ncs; ++jp) {
                if (st.ftcclass.get(jp) == 3 || ixp < word(st.boxes, jp, 1) || ixp > word(st.boxes, jp, 2))
                    continue;
                std::int32_t ra = word(st.boxes, jp, 3);
                std::int32_t rb = word(st.boxes, jp, 4);
                const std::int32_t yl_j = ra;
                sphere_row_clip(ra, rb, word(st.boxes, jp, 1), ixp);
                ra = std::max(ra, ya);
                rb = std::min(rb, yb);
                const std::int32_t ka = std::max(zl, word(st.boxes, jp, 5));
                const std::int32_t kb = std::min(zu, word(st.boxes, jp, 6));
                // The strict comparisons drop overlaps of a single row or column, the same rule as
                // Rect::empty.
                if (!(ra < rb && ka < kb))
                    continue;
                const std::int32_t gfirst = st.inx.get(jp, 11) + 1;
                const std::int32_t glast = st.inx.get(jp, 10);
                // coef starts at the partner's first function and has room for ten, so a shell may
                // not hold more.
                for (std::int32_t gf = gfirst; gf <= glast; ++gf)
                    coef[std::size_t(gf - gfirst)] = density(st, gf, f);
                const std::int32_t zl_j = word(st.boxes, jp, 5);
                const PlaneBox pair{ra, rb, ka, kb};
                for (std::int32_t q = st.inx.get(jp, 1) + 1; q <= st.inx.get(jp, 5); ++q) {
                    const PlanePrimitive pq = plane_primitive(st, jp, q, 0, xp, 1.0);
                    const auto ty = st.tables.ytab.subspan(std::size_t(st.tables.ytoff.get(q) + ra - yl_j - 1));
                    const auto tz = st.tables.ztab.subspan(std::size_t(st.tables.ztoff.get(q) + ka - zl_j - 1));
                    make_gridfunction_for_derivatives(pq, pair, g, ty, tz, b3, coef);
                }
            }
            for (std::int32_t j = ya; j <= yb; ++j) {
                const std::int64_t row = std::int64_t(j - 1) * st.nz;
                for (std::int32_t kz = zl; kz <= zu; ++kz) {
                    const std::size_t at = std::size_t(row + kz - 1);
                    // The three derivatives lie one plane apart. With nz = 4 and ny = 3, row 2 and
                    // column 3 give at = 6, and the other two values are at 18 and 30.
                    const double w = b3[at] * vplane[at];
                    gsum[0] += w * b1[at];
                    gsum[1] += w * b1[std::size_t(plane) + at];
                    gsum[2] += w * b1[std::size_t(2 * plane) + at];
                }
            }
        }
        add_shell_force(st.inx, i, gsum, fx, fy, fz);
    }
}

// Takes the derivative on the sharp shell k itself: partners are summed with the density column mu
// into b, and the product with the potential is contracted with the ready-made derivatives in
// dphi. On planes outside the outer box sums is left as it was.
void sharp_derivative_plane(const GradStage& st, std::int32_t k, std::int32_t mu, std::int32_t ixp, double xp,
                            const std::array<std::int32_t, 6>& kbox, std::span<const double> dphi,
                            std::span<const double> vplane, std::span<double> b, std::array<double, 3>& sums)
{
    if (ixp < word(st.outbox, k, 1) || ixp > word(st.outbox, k, 2))
        return;
    const PlaneGeometry g{xp, st.ymin, st.zmin, st.nz, st.rho};
    const std::int32_t nzb = kbox[5] - kbox[4] + 1;
    for (std::int32_t j = kbox[2]; j <= kbox[3]; ++j)
        std::fill_n(b.begin() + std::int64_t(j - 1) * st.nz + kbox[4] - 1, nzb, 0.0);
    // Visitor that adds the partner functions into b. Since b collects over all partners before it
    // is used, end has nothing to do.
    struct Values {
        const GradStage& st;
        std::int32_t mu;
        const PlaneGeometry& g;
        std::span<double> b;
        std::array<double, 10> coef{};
        void begin(std::int32_t l, const Rect&)
        {
            const std::int32_t first = st.inx.get(l, 11) + 1;
            for (std::int32_t f = first; f <= st.inx.get(l, 10); ++f)
                coef[std::size_t(f - first)] = density(st, f, mu);
        }
        void primitive(const PlanePrimitive& p, double, const Rect& r, std::span<const double> fy,
                       std::span<const double> fz)
        {
            make_gridfunction_for_derivatives(p, {r.ya, r.yb, r.za, r.zb}, g, fy, fz, b, coef);
        }
        void end(std::int32_t, const Rect&) {}
    } values{st, mu, g, b};
    walk_partners(st, k, ixp, xp, kbox, 1.0, values);
    for (std::int32_t j = kbox[2]; j <= kbox[3]; ++j) {
        const std::int64_t row = std::int64_t(j - 1) * st.nz;
        // dphi covers just the box, with three components side by side per point, while b and
        // vplane use full grid rows. With box rows from 5, columns from 10 and nzb = 4, row 6 and
        // column 12 start at 3 * 1 * 4 + 3 * 2 = 18.
        const double* d = dphi.data() + 3 * std::int64_t(j - kbox[2]) * nzb;
        for (std::int32_t kz = kbox[4]; kz <= kbox[5]; ++kz) {
            const std::size_t at = std::size_t(row + kz - 1);
            const double t = b[at] * vplane[at];
            const double* dk = d + 3 * (kz - kbox[4]);
            sums[0] += t * dk[0];
            sums[1] += t * dk[1];
            sums[2] += t * dk[2];
        }
    }
}

// Takes the derivative on the partners instead: the sharp function comes as integers in record,
// and the force goes to the atom of each partner.
void partner_derivative_plane(const GradStage& st, std::int32_t k, std::int32_t mu, std::int32_t ixp, double xp,
                              const std::array<std::int32_t, 6>& kbox, std::span<const std::int32_t> record,
                              double scale, std::span<const double> vplane, std::span<double> g3,
                              std::span<double> fx, std::span<double> fy, std::span<double> fz)
{
    if (ixp < word(st.outbox, k, 1) || ixp > word(st.outbox, k, 2))
        return;
    const PlaneGeometry g{xp, st.ymin, st.zmin, st.nz, st.rho};
    const std::int64_t plane = std::int64_t(st.nz) * st.ny;
    const std::int32_t nzb = kbox[5] - kbox[4] + 1;
    struct Derivs {
        const GradStage& st;
        std::int32_t mu;
        const PlaneGeometry& g;
        std::span<double> g3;
        std::int64_t plane;
        std::span<const std::int32_t> record;
        std::span<const double> vplane;
        const std::array<std::int32_t, 6>& kbox;
        std::int32_t nzb;
        std::span<double> fx, fy, fz;
        std::array<double, 10> coef{};
        void begin(std::int32_t l, const Rect& r)
        {
            const std::int32_t first = st.inx.get(l, 11) + 1;
            for (std::int32_t f = first; f <= st.inx.get(l, 10); ++f)
                coef[std::size_t(f - first)] = density(st, f, mu);
            // The derivatives of all primitives of l are summed in g3, so its rectangle is cleared
            // in three planes before the first one.
            for (int c = 0; c < 3; ++c)
                for (std::int32_t j = r.ya; j <= r.yb; ++j)
                    std::fill_n(g3.begin() + c * plane + std::int64_t(j - 1) * st.nz + r.za - 1, r.zb - r.za + 1, 0.0);
        }
        void primitive(const PlanePrimitive& p, double alpha, const Rect& r, std::span<const double> ty,
                       std::span<const double> tz)
        {
            make_gridfunction_derivatives_together(p, alpha, g3, st.ny, {r.ya, r.yb, r.za, r.zb}, g, ty, tz, coef);
        }
        void end(std::int32_t l, const Rect& r)
        {
            std::array<double, 3> s{};
            for (std::int32_t j = r.ya; j <= r.yb; ++j) {
                const std::int64_t row = std::int64_t(j - 1) * st.nz;
                // The pointer is shifted by kbox[4] so that the grid column indexes it directly.
                // With box rows from 5, columns from 10 and nzb = 4, row 6 and column 12 reach
                // entry 4 - 10 + 12 = 6 of record.
                const std::int32_t* q = record.data() + std::int64_t(j - kbox[2]) * nzb - kbox[4];
                for (std::int32_t kz = r.za; kz <= r.zb; ++kz) {
                    const std::size_t at = std::size_t(row + kz - 1);
                    const double t = double(q[kz]) * vplane[at];
                    s[0] += t * g3[at];
                    s[1] += t * g3[std::size_t(plane) + at];
                    s[2] += t * g3[std::size_t(2 * plane) + at];
                }
            }
            // The sum is booked here, partner by partner, because g3 is cleared again for the next
            // one.
            add_shell_force(st.inx, l, s, fx, fy, fz);
        }
    } derivs{st, mu, g, g3, plane, record, vplane, kbox, nzb, fx, fy, fz};
    // The integers are turned back into values by putting 1 / scale into the x factors: with a
    // scale of 1000 an entry of 2500 counts as 2.5. A scale of zero or less makes the factors, and
    // so the contribution, zero.
    walk_partners(st, k, ixp, xp, kbox, scale > 0.0 ? 1.0 / scale : 0.0, derivs);
}

} // namespace zam
