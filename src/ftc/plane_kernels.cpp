// The innermost loops of the FTC Coulomb build: one Gaussian primitive of a
// smooth shell, all its angular components at once, against values already
// held on an x-plane. The shell type is a template parameter, so every
// component polynomial is fixed at compile time and the column loop runs
// over contiguous memory with the row work hoisted out of it.
#include "ftc/coulomb.hpp"

#include "core/errors.hpp"
#include "core/lanes.hpp"
#include "ftc/fft_detail.hpp"
#include "ftc/sharp_setup.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

namespace zam {

namespace {

// 2 sqrt 3, the divisor that puts the function 2zz - xx - yy on the scale of xy, xz and yz.
constexpr double sqrt12 = 3.4641016151377544;
// Factor of xyz in the spherical f set; the other six functions of that set carry integer
// coefficients.
constexpr double sqrt40 = 6.324555320336759;

template <int T>
constexpr int ncomp_of()
{
    // Entry 0 is a filler so that the type code, which starts at 1, is the index itself. The
    // Cartesian f shell with 10 components sets the size of the fixed arrays a[10][4] and acc[10]
    // in the kernels.
    constexpr std::array<int, 8> n{0, 1, 3, 4, 5, 6, 7, 10};
    return n[T];
}

// Highest power of z among the components of a type.
template <int T>
constexpr int zdegree_of()
{
    // The loops over powers of z stop at this degree, so an s shell costs one term a point and an
    // f shell four. It must cover every power that row_coefficients fills for the type, or that
    // term would be dropped.
    constexpr std::array<int, 8> d{0, 0, 1, 1, 2, 2, 3, 3};
    return d[T];
}

// Every component of a type is a polynomial in z of degree <= 3 whose
// coefficients depend on x and y only: a[m][e] is the coefficient of z^e
// of component m on a row at offset y (x the plane's offset).
template <int T>
inline void row_coefficients(const PlanePrimitive& p, double x, double y, double (*a)[4])
{
    // All four coefficients are cleared because the branches below set just the nonzero ones and
    // the callers reuse the same array for every row of the box.
    for (int m = 0; m < ncomp_of<T>(); ++m)
        a[m][0] = a[m][1] = a[m][2] = a[m][3] = 0.0;
    const double f = p.fx;
    if constexpr (T == 1) {
        a[0][0] = f;
    } else if constexpr (T == 2) {
        // fxdx stands for fx times the x offset, already multiplied in the primitive, and fxdx2
        // below for fx times its square; neither changes from row to row.
        a[0][0] = p.fxdx;
        a[1][0] = f * y;
        a[2][1] = f;
    } else if constexpr (T == 3) {
        // In an sp shell fx carries the p coefficient, and rsp turns it into the s coefficient for
        // the first component.
        a[0][0] = p.rsp * f;
        a[1][0] = p.fxdx;
        a[2][0] = f * y;
        a[3][1] = f;
    } else if constexpr (T == 4) {
        const double x2 = x * x;
        const double y2 = y * y;
        // (2zz - xx - yy) / sqrt 12 is split by powers of z: the part in x and y goes to z^0 and 2
        // / sqrt 12 to z^2, while the z^1 entry stays 0.
        a[0][0] = f * (-x2 - y2) / sqrt12;
        a[0][2] = 2.0 * f / sqrt12;
        a[1][0] = f * (x2 - y2) * 0.5;
        a[2][0] = p.fxdx * y;
        a[3][1] = p.fxdx;
        a[4][1] = f * y;
    } else if constexpr (T == 5) {
        a[0][0] = p.fxdx2;
        a[1][0] = f * y * y;
        a[2][2] = f;
        a[3][0] = p.fxdx * y;
        a[4][1] = p.fxdx;
        a[5][1] = f * y;
    } else if constexpr (T == 6) {
        const double x2 = x * x;
        const double y2 = y * y;
        // 4xxy - yyy - yzz is collected as y (4xx - yy) at z^0 and -y at z^2. The functions with
        // an odd power of z, such as 4xxz - yyz - zzz, fill z^1 and z^3 instead.
        a[0][0] = f * y * (4.0 * x2 - y2);
        a[0][2] = -f * y;
        a[1][1] = f * (4.0 * x2 - y2);
        a[1][3] = -f;
        a[2][0] = f * x * (4.0 * y2 - x2);
        a[2][2] = -f * x;
        a[3][1] = f * (4.0 * y2 - x2);
        a[3][3] = -f;
        a[4][0] = -f * x * (x2 + y2);
        a[4][2] = 4.0 * f * x;
        a[5][0] = -f * y * (x2 + y2);
        a[5][2] = 4.0 * f * y;
        a[6][1] = sqrt40 * f * x * y;
    } else {
        // Plain monomials, so each component has a single nonzero coefficient, at its own power of
        // z.
        a[0][0] = f * x * x * x;
        a[1][0] = f * x * x * y;
        a[2][1] = f * x * x;
        a[3][0] = f * x * y * y;
        a[4][1] = f * x * y;
        a[5][2] = f * x;
        a[6][0] = f * y * y * y;
        a[7][1] = f * y * y;
        a[8][2] = f * y;
        a[9][3] = f;
    }
}

// The rows of a box: per row the y offset, the row's factor and where its
// first point lies in a plane of leading dimension ld.
template <class Row>
inline void walk_rows(const PlanePrimitive& p, const PlaneBox& box, const PlaneGeometry& g,
                      std::span<const double> fy, Row&& row)
{
    // Grid points are numbered from 1, hence the j - 1. Two index origins meet here: fy starts at
    // the first row of the box, the plane at the first point of the grid. With ld = 10, j = 3 and
    // klo = 4 the row starts at element 23. A box with jhi below jlo produces no call.
    const double h = 1.0 / g.rho;
    for (std::int32_t j = box.jlo; j <= box.jhi; ++j)
        row(j, (g.yorg - p.ay) + (j - 1) * h, fy[std::size_t(j - box.jlo)],
            std::int64_t(j - 1) * g.ld + box.klo - 1);
}

bool valid_type(std::int32_t itype)
{
    // The component and degree tables have entries for 1 to 7 only; every kernel tests the code
    // before it selects a template.
    return itype >= 1 && itype <= 7;
}

// The plane kernels end the run through the fatal-error path (a bad code
// must not end the process without the report or with status 0).
void check_shell_type(std::string_view label, std::int32_t itype)
{
    if (!valid_type(itype))
        fatalerr(1, label, " FTC: Can handle only S, P, D and F Shells", itype, 0);
}

} // namespace

std::int32_t ftc_component_count(std::int32_t itype)
{
    // Unlike the kernels this does not stop the run: an unknown code gives 0.
    constexpr std::array<std::int32_t, 8> n{0, 1, 3, 4, 5, 6, 7, 10};
    return valid_type(itype) ? n[std::size_t(itype)] : 0;
}

namespace {

// What every kernel needs of the box: the spacing, the plane's x offset,
// the z offset of the box's first column and the column count.
struct Scan {
    double h;
    double x;
    double z0;
    std::int32_t nk;
};

Scan scan_of(const PlanePrimitive& p, const PlaneBox& box, const PlaneGeometry& g)
{
    // z0 belongs to column klo, so kernels count their columns from 0 and index fz the same way.
    // For klo = 1 the offset is simply that of the grid origin from the centre. A box with khi =
    // klo - 1 has no columns.
    const double h = 1.0 / g.rho;
    return {h, g.xp - p.ax, (g.zorg - p.az) + (box.klo - 1) * h, box.khi - box.klo + 1};
}


// The weighted sum sum_m coef(m) C_m of a row as one polynomial in z.
template <int T>
inline void weighted_row(const double (*a)[4], std::span<const double> coef, double* c)
{
    // For a p shell with weights c1, c2, c3 this gives c[0] = c1 fx x + c2 fx y and c[1] = c3 fx.
    // The column loop then evaluates one polynomial a point instead of one for each component.
    c[0] = c[1] = c[2] = c[3] = 0.0;
    for (int m = 0; m < ncomp_of<T>(); ++m)
        for (int e = 0; e <= zdegree_of<T>(); ++e)
            c[e] += coef[std::size_t(m)] * a[m][e];
}

// acc(m) += scale sum_e a(m, e) s(e): a row's moments taken onto the
// components.
template <int T>
inline void project_row(const double (*a)[4], const double* s, double scale, double* acc)
{
    // The counterpart of weighted_row: s[e] is the row's sum of the values times z^e, so the
    // components are formed once a row and not at every point. The scale multiplies the finished
    // sum, which keeps the factors common to the row out of the inner loop.
    for (int m = 0; m < ncomp_of<T>(); ++m) {
        double r = 0.0;
        for (int e = 0; e <= zdegree_of<T>(); ++e)
            r += a[m][e] * s[e];
        acc[m] += scale * r;
    }
}

// The column loops, once for the baseline instruction set and once for
// AVX2 (whose four-lane operations are single instructions); the two give
// the same bits, see plane_rows.hpp.
namespace baseline {
#include "ftc/plane_rows.hpp"
} // namespace baseline

#if defined(__x86_64__) && defined(__GNUC__)
// The row loops are compiled a second time with AVX2 enabled for that copy alone; the rest of the
// file keeps the baseline instruction set and runs on processors without AVX2.
#define ZAM_PLANE_AVX2 1
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
#include "ftc/plane_rows.hpp"
} // namespace avx2
#pragma GCC pop_options
#else
// Without the second copy the macro is 0, which makes plane_lanes_available answer false for AVX2
// and removes the dispatch branches that would name the avx2 namespace.
#define ZAM_PLANE_AVX2 0
#endif

bool use_avx2(PlaneLanes lanes)
{
    // A request for AVX2 that cannot be met falls back to the baseline loops, with no error.
    return lanes == PlaneLanes::avx2 && plane_lanes_available(PlaneLanes::avx2);
}

using baseline::by_type;
using baseline::load;
using baseline::over_columns;
using baseline::poly;
using baseline::store;

} // namespace

bool plane_lanes_available(PlaneLanes lanes)
{
    if (lanes == PlaneLanes::baseline)
        return true;
    // Two conditions: the AVX2 copy was compiled in, and the FFT code's own test reports these
    // lanes as available.
    return ZAM_PLANE_AVX2 && fft::lanes_available(fft::Lanes::avx2);
}

PlaneLanes widest_plane_lanes()
{
    // The choice for a caller that has no preference of its own.
    return plane_lanes_available(PlaneLanes::avx2) ? PlaneLanes::avx2 : PlaneLanes::baseline;
}

void build_a_gridfunction(const PlanePrimitive& p, std::int32_t icomp, std::span<double> gplane, const PlaneBox& box,
                          const PlaneGeometry& g, std::span<const double> fy, std::span<const double> fz)
{
    // For an s shell icomp is ignored, so any value is accepted; for the other types it must lie
    // in 1 to the component count. The type is tested first, and the count is asked for valid
    // codes only.
    if (!valid_type(p.itype) || (p.itype != 1 && (icomp < 1 || icomp > ftc_component_count(p.itype))))
        fatalerr(1, "build_a_gridfunction", " FTC: Can only handle S, P, D and F functions", 0, 0);
    const std::size_t m = p.itype == 1 ? 0 : std::size_t(icomp - 1);
    // One component at a time: the s part of an sp function comes with its
    // own coefficient in fx, not as a ratio.
    PlanePrimitive one = p;
    // fx is taken as the coefficient of the one component wanted, so the caller must put the s
    // coefficient there for component 1 of an sp shell and the p coefficient for components 2 to
    // 4.
    one.rsp = 1.0;
    const Scan sc = scan_of(p, box, g);
    // by_type turns the run-time type code into a compile-time constant handed to the lambda; T
    // then fixes the array bounds and polynomial degrees inside.
    by_type(p.itype, [&](auto t) {
        constexpr int T = decltype(t)::value;
        double a[10][4];
        walk_rows(one, box, g, fy, [&](std::int32_t, double y, double wy, std::int64_t at) {
            row_coefficients<T>(one, sc.x, y, a);
            double* out = gplane.data() + at;
            // The column loop passes the column indices in a type V of its choosing, and z, the
            // polynomial and the fz values all follow that type. z is computed from the index each
            // time and not by repeated addition, so rounding errors do not pile up along a row.
            over_columns(sc.nk, [&](std::int32_t k, auto cols) {
                using V = decltype(cols);
                const V z = sc.z0 + cols * sc.h;
                // The values are stored, not added; points of the plane outside the box keep what
                // they held.
                store(out + k, poly<zdegree_of<T>()>(a[m], z) * (wy * load<V>(fz.data() + k)));
            });
        });
    });
}

void add_shell_gridproduct(const PlanePrimitive& p, const PlaneBox& box, const PlaneGeometry& g,
                           std::span<const double> fy, std::span<const double> fz, std::span<double> pplane,
                           std::span<const double> qplane, std::span<const double> coef)
{
    check_shell_type("add_shell_gridproduct", p.itype);
    const Scan sc = scan_of(p, box, g);
    by_type(p.itype, [&](auto t) {
        constexpr int T = decltype(t)::value;
        // Both planes are entered at the same offset, so they must share the leading dimension in
        // g. fy and fz hold the box's own rows and columns from index 0.
        walk_rows(p, box, g, fy, [&](std::int32_t, double y, double wy, std::int64_t at) {
            baseline::spread_row<T>(p, sc, y, wy, qplane.data() + at, pplane.data() + at, fz.data(), coef);
        });
    });
}

void sum_shell_gridproduct(const PlanePrimitive& p, std::span<double> sums, const PlaneBox& box,
                           const PlaneGeometry& g, std::span<const double> fy, std::span<const double> fz,
                           std::span<const double> aplane, std::span<const double> bplane)
{
    check_shell_type("sum_shell_gridproduct", p.itype);
    const Scan sc = scan_of(p, box, g);
    by_type(p.itype, [&](auto t) {
        constexpr int T = decltype(t)::value;
        // The sums are gathered over the whole box in a local array and copied out at the end, so
        // they replace the first ncomp entries of `sums` instead of adding to them. An empty box
        // gives zeros.
        double acc[10] = {};
        walk_rows(p, box, g, fy, [&](std::int32_t, double y, double wy, std::int64_t at) {
            baseline::sum_row<T>(p, sc, y, wy, aplane.data() + at, bplane.data() + at, fz.data(), acc);
        });
        for (int m = 0; m < ncomp_of<T>(); ++m)
            sums[std::size_t(m)] = acc[m];
    });
}

void add_shell_gridproduct_rows(std::span<PartnerTerm> terms, const PlaneGeometry& g, std::span<double> pplane,
                                std::span<const double> qplane, PlaneLanes lanes)
{
    // All terms are tested before any work is done, so an unknown type ends the run before pplane
    // has been touched. The terms are then handed over together, to whichever copy of the loops is
    // chosen.
    for (const PartnerTerm& t : terms)
        check_shell_type("add_shell_gridproduct", t.p.itype);
#if ZAM_PLANE_AVX2
    if (use_avx2(lanes))
        return avx2::spread_rows(terms, g, pplane, qplane);
#endif
    baseline::spread_rows(terms, g, pplane, qplane);
}

void sum_shell_gridproduct_rows(std::span<PartnerTerm> terms, const PlaneGeometry& g, std::span<const double> aplane,
                                std::span<const double> bplane, PlaneLanes lanes)
{
    // Same order as in the spreading kernel: every type code is tested, then one copy of the loops
    // takes the whole list. The results do not depend on which copy runs.
    for (const PartnerTerm& t : terms)
        check_shell_type("sum_shell_gridproduct", t.p.itype);
#if ZAM_PLANE_AVX2
    if (use_avx2(lanes))
        return avx2::sum_rows(terms, g, aplane, bplane);
#endif
    baseline::sum_rows(terms, g, aplane, bplane);
}

void sum_weighted_gridproduct_rows(std::span<PartnerTerm> terms, const PlaneGeometry& g,
                                   std::span<const double> wplane, PlaneLanes lanes)
{
    // Differs from sum_shell_gridproduct_rows in taking one plane, wplane, where that one takes
    // two. A fatal error is reported under the same label as there.
    for (const PartnerTerm& t : terms)
        check_shell_type("sum_shell_gridproduct", t.p.itype);
#if ZAM_PLANE_AVX2
    if (use_avx2(lanes))
        return avx2::weighted_sum_rows(terms, g, wplane);
#endif
    baseline::weighted_sum_rows(terms, g, wplane);
}

void make_gridfunctions_dpf(const PlanePrimitive& p, std::span<double> sums, const PlaneBox& box,
                            const PlaneGeometry& g, std::span<const double> fy, std::span<const double> fz,
                            std::span<double> pplane, std::span<const std::int32_t> iqplane,
                            std::span<const double> vplane, std::span<const double> coef, std::int64_t ldq,
                            std::int32_t kqoff)
{
    if (!valid_type(p.itype))
        fatalerr(1, "make_gridfunctions_dpf", " FTC: Can only handle S, P, D and F functions", 0, 0);
    const Scan sc = scan_of(p, box, g);
    by_type(p.itype, [&](auto t) {
        constexpr int T = decltype(t)::value;
        // One walk over the rows serves both directions: coef goes in for the plane pplane, and
        // the sums against vplane collect in acc. As in sum_shell_gridproduct, the sums replace
        // what the caller had.
        double acc[10] = {};
        walk_rows(p, box, g, fy, [&](std::int32_t j, double y, double wy, std::int64_t at) {
            // The integer plane has its own leading dimension ldq and starts at column kqoff + 1,
            // while pplane and vplane use the full grid. With ldq = 20, kqoff = 3, klo = 5 and j =
            // 2 the pointer moves by 20 + 1 = 21. klo must therefore exceed kqoff.
            const std::int32_t* iq = iqplane.data() + std::int64_t(j - 1) * ldq + (box.klo - kqoff - 1);
            baseline::sharp_smooth_row<T>(p, sc, y, wy, iq, pplane.data() + at, vplane.data() + at, fz.data(), coef,
                                          acc);
        });
        for (int m = 0; m < ncomp_of<T>(); ++m)
            sums[std::size_t(m)] = acc[m];
    });
}

namespace {

// Shared by the two public forms, which differ in the element type of the iqplane argument: 32-bit
// integers or doubles. Type codes are tested for all terms before either copy of the loops starts.
template <class Record>
void dpf_rows(std::span<PartnerTerm> terms, const PlaneGeometry& g, std::span<double> pplane,
              std::span<const Record> iqplane, std::span<const double> vplane, std::int64_t ldq, std::int32_t kqoff,
              PlaneLanes lanes)
{
    for (const PartnerTerm& t : terms)
        if (!valid_type(t.p.itype))
            fatalerr(1, "make_gridfunctions_dpf", " FTC: Can only handle S, P, D and F functions", 0, 0);
#if ZAM_PLANE_AVX2
    if (use_avx2(lanes))
        return avx2::dpf_rows(terms, g, pplane, iqplane, vplane, ldq, kqoff);
#endif
    baseline::dpf_rows(terms, g, pplane, iqplane, vplane, ldq, kqoff);
}

} // namespace

void make_gridfunctions_dpf_rows(std::span<PartnerTerm> terms, const PlaneGeometry& g, std::span<double> pplane,
                                 std::span<const std::int32_t> iqplane, std::span<const double> vplane,
                                 std::int64_t ldq, std::int32_t kqoff, PlaneLanes lanes)
{
    // The element type of the span selects the integer form of dpf_rows here and the double form
    // in the overload below.
    dpf_rows(terms, g, pplane, iqplane, vplane, ldq, kqoff, lanes);
}

void make_gridfunctions_dpf_rows(std::span<PartnerTerm> terms, const PlaneGeometry& g, std::span<double> pplane,
                                 std::span<const double> qplane, std::span<const double> vplane, std::int64_t ldq,
                                 std::int32_t kqoff, PlaneLanes lanes)
{
    dpf_rows(terms, g, pplane, qplane, vplane, ldq, kqoff, lanes);
}

double window_rise(double t)
{
    // The common factor t^3 makes the value, slope and curvature 0 at t = 0 whatever the
    // coefficients are, so the weight leaves zero smoothly.
    const auto& c = sharp_window().words;
    return (((c[4] * t + c[5]) * t + c[6]) * t + c[7]) * t * t * t;
}

double window_fall(double t)
{
    // Everything except the 1 carries t^4, so at t = 0 the weight is 1 with its first three
    // derivatives 0 and joins the flat middle part without a kink.
    const auto& c = sharp_window().words;
    return ((c[1] * t + c[2]) * t + c[3]) * t * t * t * t + 1.0;
}

namespace {

// Weight of grid point i along one axis: rising up to and including in1, 1 between, falling beyond
// in2. The rise is entered so that i = in1 gives t equal to the window width w and i = in1 - w
// gives t = 0, where the weight is 0. On the far side in2 itself still has weight 1 and i = in2 +
// 1 gives t = 1.
double edge_weight(std::int32_t i, std::int32_t in1, std::int32_t in2)
{
    const double w = sharp_window().width();
    if (i <= in1)
        return window_rise(w - in1 + i);
    if (i > in2)
        return window_fall(i - in2);
    return 1.0;
}

} // namespace

// y and z are tapered separately, so the weight of a point in the plane is the product of its two
// edge weights. Input and output are indexed from the start of the range, ya or za, whereas the
// edges are grid numbers. In the argument list the y edges come before the z edges, but the z
// range before the y range.
void taper_yz_factors(std::span<double> fyout, std::span<double> fzout, std::span<const double> fyin,
                      std::span<const double> fzin, std::int32_t yin1, std::int32_t yin2, std::int32_t zin1,
                      std::int32_t zin2, std::int32_t za, std::int32_t zb, std::int32_t ya, std::int32_t yb)
{
    for (std::int32_t y = ya; y <= yb; ++y)
        fyout[std::size_t(y - ya)] = fyin[std::size_t(y - ya)] * edge_weight(y, yin1, yin2);
    for (std::int32_t z = za; z <= zb; ++z)
        fzout[std::size_t(z - za)] = fzin[std::size_t(z - za)] * edge_weight(z, zin1, zin2);
}

// ---- Kernels of the Coulomb gradient ----------------------------------------

namespace {

// Component m (from 0) of type T at (x, y, z): the polynomial and its
// gradient with respect to the point.
template <int T>
inline std::array<double, 4> component_gradient(int m, double x, double y, double z)
{
    // Returns the value first, then the x, y and z derivatives, with neither the exponential nor
    // any coefficient. The component order must match that of row_coefficients, since the same
    // coefficient vectors are used with both.
    if constexpr (T == 1) {
        return {1.0, 0.0, 0.0, 0.0};
    } else if constexpr (T == 2 || T == 3) {
        // An sp shell is a p shell with one function in front: component 0 becomes -1 here and is
        // the constant s part, whose gradient is 0.
        const int c = T == 2 ? m : m - 1;
        if (c < 0)
            return {1.0, 0.0, 0.0, 0.0};
        if (c == 0)
            return {x, 1.0, 0.0, 0.0};
        if (c == 1)
            return {y, 0.0, 1.0, 0.0};
        return {z, 0.0, 0.0, 1.0};
    } else if constexpr (T == 4) {
        switch (m) {
        case 0:
            // The divisor applies to the derivatives as well; those of 2zz - xx - yy are -2x, -2y
            // and 4z.
            return {(2.0 * z * z - x * x - y * y) / sqrt12, -2.0 * x / sqrt12, -2.0 * y / sqrt12, 4.0 * z / sqrt12};
        case 1:
            return {0.5 * (x * x - y * y), x, -y, 0.0};
        case 2:
            return {x * y, y, x, 0.0};
        case 3:
            return {x * z, z, 0.0, x};
        default:
            return {y * z, 0.0, z, y};
        }
    } else if constexpr (T == 5) {
        switch (m) {
        case 0:
            return {x * x, 2.0 * x, 0.0, 0.0};
        case 1:
            return {y * y, 0.0, 2.0 * y, 0.0};
        case 2:
            return {z * z, 0.0, 0.0, 2.0 * z};
        case 3:
            return {x * y, y, x, 0.0};
        case 4:
            return {x * z, z, 0.0, x};
        default:
            return {y * z, 0.0, z, y};
        }
    } else if constexpr (T == 6) {
        const double x2 = x * x;
        const double y2 = y * y;
        const double z2 = z * z;
        switch (m) {
        case 0:
            // Each entry can be checked by the degree: for a cubic, x times the first derivative
            // plus y and z times theirs is three times the value. At (1, 1, 1) this one has value
            // 2 and gradient (8, 0, -2), which adds up to 6.
            return {y * (4.0 * x2 - y2 - z2), 8.0 * x * y, 4.0 * x2 - 3.0 * y2 - z2, -2.0 * y * z};
        case 1:
            return {z * (4.0 * x2 - y2 - z2), 8.0 * x * z, -2.0 * y * z, 4.0 * x2 - y2 - 3.0 * z2};
        case 2:
            return {x * (4.0 * y2 - x2 - z2), 4.0 * y2 - 3.0 * x2 - z2, 8.0 * x * y, -2.0 * x * z};
        case 3:
            return {z * (4.0 * y2 - x2 - z2), -2.0 * x * z, 8.0 * y * z, 4.0 * y2 - x2 - 3.0 * z2};
        case 4:
            return {x * (4.0 * z2 - x2 - y2), 4.0 * z2 - 3.0 * x2 - y2, -2.0 * x * y, 8.0 * x * z};
        case 5:
            return {y * (4.0 * z2 - x2 - y2), -2.0 * x * y, 4.0 * z2 - x2 - 3.0 * y2, 8.0 * y * z};
        default:
            return {sqrt40 * x * y * z, sqrt40 * y * z, sqrt40 * x * z, sqrt40 * x * y};
        }
    } else {
        switch (m) {
        case 0:
            return {x * x * x, 3.0 * x * x, 0.0, 0.0};
        case 1:
            return {x * x * y, 2.0 * x * y, x * x, 0.0};
        case 2:
            return {x * x * z, 2.0 * x * z, 0.0, x * x};
        case 3:
            return {x * y * y, y * y, 2.0 * x * y, 0.0};
        case 4:
            return {x * y * z, y * z, x * z, x * y};
        case 5:
            return {x * z * z, z * z, 0.0, 2.0 * x * z};
        case 6:
            return {y * y * y, 0.0, 3.0 * y * y, 0.0};
        case 7:
            return {y * y * z, 0.0, 2.0 * y * z, y * y};
        case 8:
            return {y * z * z, 0.0, z * z, 2.0 * y * z};
        default:
            return {z * z * z, 0.0, 0.0, 3.0 * z * z};
        }
    }
}

constexpr std::string_view grid_functions_only = " FTC: Can only handle S, P, D and F functions";

} // namespace

void make_gridfunction_derivatives(const PlanePrimitive& p, double alpha, std::int32_t icomp, std::span<double> out,
                                   std::int64_t ny, const PlaneBox& box, const PlaneGeometry& g,
                                   std::span<const double> fy, std::span<const double> fz)
{
    if (!valid_type(p.itype) || (p.itype != 1 && (icomp < 1 || icomp > ftc_component_count(p.itype))))
        fatalerr(1, "make_gridfunction_derivatives", grid_functions_only, 0, 0);
    // rsp is not read in this kernel, so for an sp shell fx must hold the coefficient that belongs
    // to the chosen component.
    const int m = p.itype == 1 ? 0 : icomp - 1;
    const Scan sc = scan_of(p, box, g);
    // The output is three planes one after another, the x, y and z derivatives, each of ld x ny
    // values; `out` must hold all three.
    const std::int64_t block = g.ld * ny;
    const double two_alpha = 2.0 * alpha;
    by_type(p.itype, [&](auto t) {
        constexpr int T = decltype(t)::value;
        walk_rows(p, box, g, fy, [&](std::int32_t, double y, double wy, std::int64_t at) {
            // component_gradient leaves fx out, so it enters here with the row factor.
            // row_coefficients, in contrast, has fx built in.
            const double gxy = p.fx * wy;
            double* dx = out.data() + at;
            double* dy = dx + block;
            double* dz = dy + block;
            for (std::int32_t k = 0; k < sc.nk; ++k) {
                const double z = sc.z0 + k * sc.h;
                const double G = gxy * fz[std::size_t(k)];
                const std::array<double, 4> P = component_gradient<T>(m, sc.x, y, z);
                // Derivative with respect to the centre of the shell, not the grid point, hence
                // the signs: the exponential gives +2 alpha x P and the polynomial -dP/dx. For a
                // px function at x = 0 the first term vanishes and -G remains. The values are
                // stored, not added.
                dx[k] = (two_alpha * sc.x * P[0] - P[1]) * G;
                dy[k] = (two_alpha * y * P[0] - P[2]) * G;
                dz[k] = (two_alpha * z * P[0] - P[3]) * G;
            }
        });
    });
}

void make_gridfunction_for_derivatives(const PlanePrimitive& p, const PlaneBox& box, const PlaneGeometry& g,
                                       std::span<const double> fy, std::span<const double> fz,
                                       std::span<double> plane, std::span<const double> coef)
{
    if (!valid_type(p.itype))
        fatalerr(1, "make_gridfunction_for_derivatives", grid_functions_only, 0, 0);
    const Scan sc = scan_of(p, box, g);
    by_type(p.itype, [&](auto t) {
        constexpr int T = decltype(t)::value;
        double a[10][4];
        walk_rows(p, box, g, fy, [&](std::int32_t, double y, double wy, std::int64_t at) {
            row_coefficients<T>(p, sc.x, y, a);
            double c[4];
            // The components are contracted with coef once a row, so the columns need a single
            // polynomial. fx and, for sp shells, the ratio rsp are already inside these
            // coefficients; the loop below supplies just the y and z factors.
            weighted_row<T>(a, coef, c);
            double* out = plane.data() + at;
            // Adds to the plane, so contributions of several primitives can be collected in it;
            // the caller clears it before the first one.
            for (std::int32_t k = 0; k < sc.nk; ++k)
                out[k] += (wy * fz[std::size_t(k)]) * poly<zdegree_of<T>()>(c, sc.z0 + k * sc.h);
        });
    });
}

void make_gridfunction_derivatives_together(const PlanePrimitive& p, double alpha, std::span<double> out,
                                            std::int64_t ny, const PlaneBox& box, const PlaneGeometry& g,
                                            std::span<const double> fy, std::span<const double> fz,
                                            std::span<const double> coef)
{
    if (!valid_type(p.itype))
        fatalerr(1, "make_gridfunction_derivatives_together", grid_functions_only, 0, 0);
    const Scan sc = scan_of(p, box, g);
    const std::int64_t block = g.ld * ny;
    const double two_alpha = 2.0 * alpha;
    by_type(p.itype, [&](auto t) {
        constexpr int T = decltype(t)::value;
        std::array<double, 10> q{};
        // A local copy of the weights, because the s weight of an sp shell has to be scaled and
        // the caller's array is const.
        for (int m = 0; m < ncomp_of<T>(); ++m)
            q[std::size_t(m)] = coef[std::size_t(m)];
        if constexpr (T == 3)
            q[0] *= p.rsp;
        walk_rows(p, box, g, fy, [&](std::int32_t, double y, double wy, std::int64_t at) {
            const double gxy = p.fx * wy;
            double* dx = out.data() + at;
            double* dy = dx + block;
            double* dz = dy + block;
            for (std::int32_t k = 0; k < sc.nk; ++k) {
                const double z = sc.z0 + k * sc.h;
                // The weighted value and gradient of all components are summed first, so the
                // exponential factor and the product rule are applied once a point and not once a
                // component.
                std::array<double, 4> s{};
                for (int m = 0; m < ncomp_of<T>(); ++m) {
                    const std::array<double, 4> P = component_gradient<T>(m, sc.x, y, z);
                    for (std::size_t e = 0; e < 4; ++e)
                        s[e] += q[std::size_t(m)] * P[e];
                }
                const double G = gxy * fz[std::size_t(k)];
                // Same product rule as in make_gridfunction_derivatives, but the result is added:
                // the three planes collect over successive calls and must be cleared by the caller
                // beforehand.
                dx[k] += (two_alpha * sc.x * s[0] - s[1]) * G;
                dy[k] += (two_alpha * y * s[0] - s[2]) * G;
                dz[k] += (two_alpha * z * s[0] - s[3]) * G;
            }
        });
    });
}

} // namespace zam
