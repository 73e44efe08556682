// Z-matrix optimization coordinates (see zmatcoords.hpp).
#include "geometry/optimizer/zmatcoords.hpp"

#include "core/constants.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/units.hpp"
#include "core/geomprim.hpp"
#include "core/lusolve.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "geometry/optimizer/hesstrans.hpp"
#include "geometry/optimizer/zmatfile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zam {

namespace {

// Carries a Z-matrix geometry between the nz x 3 table zgeo, the slot list zval (bonds, then
// angles, then torsions) and the list zvar of independent variables. GetZINT drives the way in:
// Cartesians, ZPACK, RedTOPX, then MakeBMATZ, whose inverse turns the Cartesian gradient into slot
// gradients for RedTOPG to fold onto the variables. BackToZ takes the way back. The routines share
// the coding of ztie: 0 opens a variable, ztie_constant of either sign fixes a slot, and another
// value names the slot to follow, counted from 1, with a minus for the opposite sign.
std::size_t at(std::int64_t i)
{
    return static_cast<std::size_t>(i);
}

// Ends the program, because its callers return nothing that could report that ztie and nzvar
// disagree.
[[noreturn]] void wrong_count(std::string_view routine)
{
    io::writef(igetival("iout"), "(/,2X,'***ERROR*** Wrong Number of Variables in <',A,'>')", std::string(routine));
    progexit(memory_exit_status);
}

using V = std::array<double, 3>;

// Atoms count from 1, so atom 1 sits at offsets 0 to 2.
V position(std::span<const double> xc, std::int64_t a)
{
    return {xc[at(3 * a - 3)], xc[at(3 * a - 2)], xc[at(3 * a - 1)]};
}

} // namespace

// Row 1 has no bond, row 2 no angle and row 3 no torsion, so those entries are left out and the
// slots stay dense. For nz = 4 the bonds take offsets 0 to 2, the angles 3 and 4, and the torsion
// 5.
void ZPACK(std::int64_t nz, std::span<const double> zgeo, std::span<double> zval)
{
    const auto geo = [&](std::int64_t i, int c) { return zgeo[at((c - 1) * nz + i - 1)]; };
    for (std::int64_t i = 2; i <= nz; ++i)
        zval[at(i - 2)] = geo(i, 1);
    for (std::int64_t i = 3; i <= nz; ++i)
        zval[at(nz + i - 4)] = geo(i, 2);
    for (std::int64_t i = 4; i <= nz; ++i)
        zval[at(2 * nz + i - 7)] = geo(i, 3);
}

void RedTOPX(std::int64_t ndeg, std::int64_t nzvar, std::span<const std::int32_t> ztie, std::span<const double> zval,
             std::span<double> zvar)
{
    std::int64_t m = 0;
    for (std::int64_t k = 0; k < ndeg; ++k)
        if (ztie[at(k)] == 0) {
            // Counting goes on past nzvar without storing, so surplus free slots cannot overrun
            // zvar before the check after the loop.
            if (m < nzvar)
                zvar[at(m)] = zval[at(k)];
            ++m;
        }
    if (m != nzvar)
        wrong_count("RedTOPX");
}

// By the chain rule a variable's gradient sums its own slot and those tied to it, with the sign of
// the tie; constant slots add nothing. With ztie = {0, 1, 0, -3} and gq = {0.1, 0.2, 0.3, 0.4},
// zgrad becomes {0.3, -0.1}.
void RedTOPG(std::int64_t ndeg, std::int64_t nzvar, std::span<const std::int32_t> ztie, std::span<const double> gq,
             std::span<std::int32_t> izmap, std::span<double> zgrad)
{
    std::fill_n(izmap.begin(), ndeg, 0);
    std::int64_t m = 0;
    for (std::int64_t k = 0; k < ndeg; ++k) {
        const std::int32_t tie = ztie[at(k)];
        if (tie == 0) {
            if (m < nzvar)
                zgrad[at(m)] = gq[at(k)];
            izmap[at(k)] = static_cast<std::int32_t>(++m);
        } else if (std::abs(tie) != ztie_constant) {
            // izmap is still 0 for a slot that comes later or is itself tied or constant, so a tie
            // must point straight at an earlier independent slot.
            const std::int32_t var = izmap[at(std::abs(tie) - 1)];
            if (var < 1 || var > nzvar)
                wrong_count("RedTOPG");
            zgrad[at(var - 1)] += (tie < 0 ? -1.0 : 1.0) * gq[at(k)];
        }
    }
    if (m != nzvar)
        wrong_count("RedTOPG");
}

// Fills a diagonal starting Hessian. k runs over all slots and tells a bond (0.5) from an angle or
// torsion (0.2), while m counts the free ones: nz = 4 with ztie = {0, 1, 1, 0, 4, 0} gives the
// diagonal 0.5, 0.2, 0.2.
void DefHESZ(std::int64_t nz, std::int64_t nzvar, std::span<const std::int32_t> ztie, std::span<double> zhess)
{
    std::fill_n(zhess.begin(), nzvar * nzvar, 0.0);
    const std::int64_t ndeg = std::max<std::int64_t>(nz - 1, 0) + std::max<std::int64_t>(nz - 2, 0) +
                              std::max<std::int64_t>(nz - 3, 0);
    std::int64_t m = 0;
    for (std::int64_t k = 1; k <= ndeg; ++k) {
        if (ztie[at(k - 1)] != 0)
            continue;
        ++m;
        if (m <= nzvar)
            zhess[at((m - 1) * nzvar + m - 1)] = k <= nz - 1 ? 0.5 : 0.2;
    }
    if (m != nzvar)
        wrong_count("DefHESZ");
}

void BackToZ(std::int64_t nz, std::int64_t ndeg, std::int64_t nzvar, std::span<const std::int32_t> ztie,
             std::span<const double> zvar, std::span<double> zval, std::span<double> zgeo)
{
    std::int64_t m = 0;
    for (std::int64_t k = 0; k < ndeg; ++k) {
        const std::int32_t tie = ztie[at(k)];
        if (tie == 0) {
            if (m < nzvar)
                zval[at(k)] = zvar[at(m)];
            ++m;
        } else if (tie != ztie_constant && tie != -ztie_constant) {
            // The slots run upwards, so a tie to an earlier slot copies a value renewed in this
            // pass. Constant slots keep what zval held on entry, which is why zval must come in
            // filled.
            zval[at(k)] = (tie < 0 ? -1.0 : 1.0) * zval[at(std::abs(tie) - 1)];
        }
    }
    if (m != nzvar)
        wrong_count("BackToZ");
    // zgeo goes back to the units GetZINT takes, undoing its scaling: an angle of pi/2 becomes 90.
    const double angs = unitcon().angs;
    const double todeg = 180.0 / unitcon().pi;
    for (std::int64_t i = 2; i <= nz; ++i)
        zgeo[at(i - 1)] = zval[at(i - 2)] / angs;
    for (std::int64_t i = 3; i <= nz; ++i)
        zgeo[at(nz + i - 1)] = zval[at(nz + i - 4)] * todeg;
    for (std::int64_t i = 4; i <= nz; ++i)
        zgeo[at(2 * nz + i - 1)] = zval[at(2 * nz + i - 7)] * todeg;
}

// Builds a square matrix with a column per coordinate and a row per Cartesian component. For nz =
// 4 the columns are bonds 1-3, angles 4-5, torsion 6, translations 7-9 and rotations 10-12, the
// slots being in ZPACK order.
void MakeBMATZ(std::int64_t nz, std::span<const double> xc, std::span<const std::int32_t> zconn, int iprnt,
               std::span<double> bz)
{
    const std::int64_t n3 = 3 * nz;
    std::fill_n(bz.begin(), n3 * n3, 0.0);
    const auto conn = [&](std::int64_t i, int c) { return static_cast<std::int64_t>(zconn[at((c - 1) * nz + i - 1)]); };
    const auto add = [&](std::int64_t col, std::int64_t atom, const V& v, double f) {
        for (int q = 0; q < 3; ++q)
            bz[at((col - 1) * n3 + 3 * atom - 3 + q)] += f * v[at(q)];
    };
    const auto sub = [](const V& a, const V& b) { return V{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
    const auto dot = [](const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const auto cross = [](const V& a, const V& b) {
        return V{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    const auto scaled = [](const V& a, double f) { return V{a[0] * f, a[1] * f, a[2] * f}; };
    const auto norm = [&](const V& a) { return std::sqrt(dot(a, a)); };

    for (std::int64_t i = 2; i <= nz; ++i) {
        const std::int64_t j = conn(i, 1);
        const V d = sub(position(xc, i), position(xc, j));
        const V e = scaled(d, 1.0 / norm(d));
        add(i - 1, i, e, 1.0);
        add(i - 1, j, e, -1.0);
    }
    for (std::int64_t i = 3; i <= nz; ++i) {
        const std::int64_t j = conn(i, 1), k = conn(i, 2);
        const V u = sub(position(xc, i), position(xc, j)), v = sub(position(xc, k), position(xc, j));
        const double r1 = norm(u), r2 = norm(v);
        const V eu = scaled(u, 1.0 / r1), ev = scaled(v, 1.0 / r2);
        const double c = dot(eu, ev);
        // Rounding can lift c * c just above 1, hence the clamp. A linear angle still gives s = 0
        // and entries that are not finite, which GetZINT looks for.
        const double s = std::sqrt(std::max(0.0, 1.0 - c * c));
        const std::int64_t col = nz + i - 3;
        // At a right angle with r1 = 2, bi is -ev / 2: a small move d of atom i along ev closes
        // the angle by d / 2. The middle atom gets minus both end vectors, since moving all three
        // together leaves the angle unchanged.
        const V bi = scaled(sub(scaled(eu, c), ev), 1.0 / (r1 * s));
        const V bk = scaled(sub(scaled(ev, c), eu), 1.0 / (r2 * s));
        add(col, i, bi, 1.0);
        add(col, k, bk, 1.0);
        add(col, j, bi, -1.0);
        add(col, j, bk, -1.0);
    }
    for (std::int64_t i = 4; i <= nz; ++i) {
        const std::int64_t j = conn(i, 1), k = conn(i, 2), l = conn(i, 3);
        const V d1 = sub(position(xc, j), position(xc, i)), d2 = sub(position(xc, k), position(xc, j)),
                d3 = sub(position(xc, l), position(xc, k));
        const double rij = norm(d1), rjk = norm(d2), rkl = norm(d3);
        const V e1 = scaled(d1, 1.0 / rij), e2 = scaled(d2, 1.0 / rjk), e3 = scaled(d3, 1.0 / rkl);
        // The unit vectors run head to tail from i to l, so the minus signs give the cosines of
        // the angles at j and k. q2 and q3 are inverse squared sines; one sine of each offsets the
        // length of the unnormalised n1 or n2.
        const double c2 = -dot(e1, e2), c3 = -dot(e2, e3);
        const double q2 = 1.0 / (1.0 - c2 * c2), q3 = 1.0 / (1.0 - c3 * c3);
        const V n1 = cross(e1, e2), n2 = cross(e2, e3);
        const std::int64_t col = 2 * nz + i - 6;
        const V bi = scaled(n1, -q2 / rij);
        const V bl = scaled(n2, q3 / rkl);
        const V bj = sub(scaled(n1, q2 * (1.0 / rij - c2 / rjk)), scaled(n2, q3 * c3 / rjk));
        add(col, i, bi, 1.0);
        add(col, l, bl, 1.0);
        add(col, j, bj, 1.0);
        // Atom k takes minus the sum of the other three, so that a common shift leaves the torsion
        // unchanged.
        for (int q = 0; q < 3; ++q)
            bz[at((col - 1) * n3 + 3 * k - 3 + q)] -= bi[at(q)] + bl[at(q)] + bj[at(q)];
    }
    // Shifting or turning the whole molecule changes no slot, so these six columns add the
    // directions the slots cannot describe and make the matrix square. The rotations are about the
    // origin of xc.
    for (std::int64_t a = 1; a <= nz; ++a) {
        const V p = position(xc, a);
        for (int q = 0; q < 3; ++q)
            bz[at((3 * nz - 6 + q) * n3 + 3 * a - 3 + q)] = 1.0;
        add(3 * nz - 2, a, V{0.0, p[2], -p[1]}, 1.0);
        add(3 * nz - 1, a, V{-p[2], 0.0, p[0]}, 1.0);
        add(3 * nz, a, V{p[1], -p[0], 0.0}, 1.0);
    }
    if (iprnt > 6) {
        io::writef(6, "(/,6X,'B-Matrix (Z-matrix coordinates)')");
        printmat(n3, n3, n3, bz);
    }
}

// Returns 0 on success and -1 for an unsuitable size, a failed ZtoCART or a B-matrix that cannot
// be inverted; the gradient and Hessian are then not filled.
int GetZINT(std::int64_t nz, std::int64_t nreal, std::int64_t ndeg, std::int64_t nzvar, int iprnt, int& ihess,
            std::span<const std::string> zname, std::span<double> zgeo, std::span<const std::int32_t> zconn,
            std::span<const std::int32_t> ztie, int iderb, std::span<const double> gc, std::span<const double> hcartr,
            std::span<const double> rotm, std::span<double> xc, std::span<double> zval, std::span<double> zvar,
            std::span<double> zgrad, std::span<double> zhess, std::int64_t lzscr)
{
    // The 18 nz * nz part matches two matrices of 3 nz x 3 nz and 6 nz two vectors of 3 nz; the
    // first part doubles when a Cartesian Hessian is to be transformed. For nz = 4 that is 312 or
    // 600 words.
    const std::int64_t need = (ihess == 0 ? 36 : 18) * nz * nz + 6 * nz;
    if (lzscr < need)
        allocerr(8 * need, 7, "GetZINT");
    const int iout = igetival("iout");
    // Three centres are the least a square B-matrix of slots, translations
    // and rotations can be built from.
    if (nz < 3 || ndeg != 3 * nz - 6) {
        io::writef(iout, "(/,2X,'***ERROR*** Z-Matrix Optimization needs three or more centres')");
        return -1;
    }
    const double angs = unitcon().angs;
    const double torad = unitcon().pi / 180.0;
    // zgeo is scaled in place and stays so on return, even after a later failure. Calling again
    // without the conversion in BackToZ would scale it twice.
    for (std::int64_t i = 0; i < nz; ++i) {
        zgeo[at(i)] *= angs;
        zgeo[at(nz + i)] *= torad;
        zgeo[at(2 * nz + i)] *= torad;
    }
    if (ZtoCART(nz, zgeo, zconn, xc) != 0)
        return -1;
    if (iprnt > 2) {
        io::writef(iout, "(/,4X,' Cartesian Coordinates in Z-Matrix Orientation')");
        printxyz(iout, 0, nz, zname, xc);
    }
    double cx = 0.0, cy = 0.0, cz = 0.0;
    centcoor(nz, cx, cy, cz, xc);
    // B is combined with gc directly below, so xc must be turned into the frame of that gradient
    // before MakeBMATZ reads it.
    rotxyz(xc, rotm, xc, nz);
    if (iprnt > 2) {
        io::writef(iout, "(/,4X,' Cartesian Coordinates in Standard Orientation')");
        printxyz(iout, 0, nz, zname, xc);
    }
    ZPACK(nz, zgeo, zval);
    RedTOPX(ndeg, nzvar, ztie, zval, zvar);

    const std::int64_t n3 = 3 * nz;
    std::vector<double> bz(at(n3 * n3)), bzinv(at(n3 * n3)), vv(at(n3));
    std::vector<std::int64_t> indx(at(n3));
    MakeBMATZ(nz, xc, zconn, iprnt, bz);
    // A linear angle or torsion frame gives no finite slot gradient.
    const bool finite = std::all_of(bz.begin(), bz.end(), [](double v) { return std::isfinite(v); });
    if (!finite || luinvert(bz, n3, vv, indx, bzinv)) {
        io::writef(iout, "(/,2X,'***ERROR*** Problems Inverting B-Matrix in',' <GetZINT>')");
        return -1;
    }
    if (iprnt > 6) {
        io::writef(6, "(/,6X,'Inverse B-Matrix (Z-matrix coordinates)')");
        printmat(n3, n3, n3, bzinv);
    }
    // gc holds real atoms only, closely packed, and dummy centres keep a zero gradient. For O, Du,
    // H the second triple of gc goes to the third centre.
    std::vector<double> g(at(n3), 0.0);
    std::int64_t real = 0;
    for (std::int64_t a = 0; a < nz; ++a) {
        if (zname[at(a)].starts_with("Du"))
            continue;
        for (int q = 0; q < 3; ++q)
            g[at(3 * a + q)] = gc[at(3 * real + q)];
        ++real;
    }
    // With slot derivatives as the columns of B, g = B q, so q is the inverse times g. Only the
    // first ndeg rows are formed; the six for overall translation and rotation are dropped.
    std::vector<double> gq(at(ndeg), 0.0);
    for (std::int64_t k = 0; k < ndeg; ++k)
        for (std::int64_t a = 0; a < n3; ++a)
            gq[at(k)] += bzinv[at(a * n3 + k)] * g[at(a)];
    std::vector<std::int32_t> izmap(at(ndeg));
    RedTOPG(ndeg, nzvar, ztie, gq, izmap, zgrad);

    // 0 transforms hcartr, while -1 and -2 fill zhess without it and reset ihess to 0. Another
    // value leaves zhess as passed in. A caller that hands the reset 0 back asks for the
    // transformation, and for the larger lzscr.
    if (ihess == 0) {
        HessZMAT(nz, nreal, ndeg, nzvar, iprnt, zname, zconn, ztie, xc, gq, iderb, hcartr, bzinv, zhess);
    } else if (ihess == -1) {
        DefHESZ(nz, nzvar, ztie, zhess);
        ihess = 0;
    } else if (ihess == -2) {
        scalmat(nzvar, 1.0, zhess);
        ihess = 0;
    }
    return 0;
}

} // namespace zam
