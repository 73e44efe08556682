// The innermost loops of the FTC Coulomb build: one Gaussian primitive of a
// smooth shell, all its angular components at once, against values already
// held on an x-plane. The shell type is a template parameter, so every
// component polynomial is fixed at compile time and the column loop runs
// over contiguous memory with the row work hoisted out of it.
#include "ftc/coulomb.hpp"

#include "core/errors.hpp"
#include "ftc/sharp_setup.hpp"

#include <array>

namespace zam {

namespace {

constexpr double sqrt12 = 3.4641016151377544;
constexpr double sqrt40 = 6.324555320336759;

// The components of shell type T at offsets (x, y, z) from the centre,
// each carrying fx (fxdx, fxdx2 where they replace fx x, fx x^2).
template <int T>
inline void components(const PlanePrimitive& p, double x, double y, double z, double* c)
{
    const double fx = p.fx;
    if constexpr (T == 1) {
        c[0] = fx;
    } else if constexpr (T == 2) {
        c[0] = p.fxdx;
        c[1] = fx * y;
        c[2] = fx * z;
    } else if constexpr (T == 3) {
        c[0] = p.rsp * fx;
        c[1] = p.fxdx;
        c[2] = fx * y;
        c[3] = fx * z;
    } else if constexpr (T == 4) {
        const double x2 = x * x;
        const double y2 = y * y;
        const double z2 = z * z;
        c[0] = fx * (2.0 * z2 - x2 - y2) / sqrt12;
        c[1] = fx * (x2 - y2) * 0.5;
        c[2] = p.fxdx * y;
        c[3] = p.fxdx * z;
        c[4] = fx * y * z;
    } else if constexpr (T == 5) {
        c[0] = p.fxdx2;
        c[1] = fx * y * y;
        c[2] = fx * z * z;
        c[3] = p.fxdx * y;
        c[4] = p.fxdx * z;
        c[5] = fx * y * z;
    } else if constexpr (T == 6) {
        const double x2 = x * x;
        const double y2 = y * y;
        const double z2 = z * z;
        c[0] = fx * y * (4.0 * x2 - y2 - z2);
        c[1] = fx * z * (4.0 * x2 - y2 - z2);
        c[2] = fx * x * (4.0 * y2 - x2 - z2);
        c[3] = fx * z * (4.0 * y2 - x2 - z2);
        c[4] = fx * x * (4.0 * z2 - x2 - y2);
        c[5] = fx * y * (4.0 * z2 - x2 - y2);
        c[6] = sqrt40 * fx * x * y * z;
    } else {
        c[0] = fx * x * x * x;
        c[1] = fx * x * x * y;
        c[2] = fx * x * x * z;
        c[3] = fx * x * y * y;
        c[4] = fx * x * y * z;
        c[5] = fx * x * z * z;
        c[6] = fx * y * y * y;
        c[7] = fx * y * y * z;
        c[8] = fx * y * z * z;
        c[9] = fx * z * z * z;
    }
}

template <int T>
constexpr int ncomp_of()
{
    constexpr std::array<int, 8> n{0, 1, 3, 4, 5, 6, 7, 10};
    return n[T];
}

// Calls point(row offset, column offset, weight g, components) over the box
// with g = fy fz (the caller multiplies further).
template <int T, class Point>
inline void walk_box(const PlanePrimitive& p, const PlaneBox& box, const PlaneGeometry& g, std::span<const double> fy,
                     std::span<const double> fz, Point&& point)
{
    const double h = 1.0 / g.rho;
    const double x = g.xp - p.ax;
    double c[10];
    for (std::int32_t j = box.jlo; j <= box.jhi; ++j) {
        const double y = (g.yorg - p.ay) + (j - 1) * h;
        const double wy = fy[std::size_t(j - box.jlo)];
        const std::int64_t row = std::int64_t(j - 1) * g.ld;
        for (std::int32_t k = box.klo; k <= box.khi; ++k) {
            const double z = (g.zorg - p.az) + (k - 1) * h;
            components<T>(p, x, y, z, c);
            point(row + k - 1, j, k, wy * fz[std::size_t(k - box.klo)], c);
        }
    }
}

template <class F>
decltype(auto) by_type(std::int32_t itype, F&& f)
{
    switch (itype) {
    case 1:
        return f(std::integral_constant<int, 1>{});
    case 2:
        return f(std::integral_constant<int, 2>{});
    case 3:
        return f(std::integral_constant<int, 3>{});
    case 4:
        return f(std::integral_constant<int, 4>{});
    case 5:
        return f(std::integral_constant<int, 5>{});
    case 6:
        return f(std::integral_constant<int, 6>{});
    default:
        return f(std::integral_constant<int, 7>{});
    }
}

bool valid_type(std::int32_t itype)
{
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
    constexpr std::array<std::int32_t, 8> n{0, 1, 3, 4, 5, 6, 7, 10};
    return valid_type(itype) ? n[std::size_t(itype)] : 0;
}

void build_a_gridfunction(const PlanePrimitive& p, std::int32_t icomp, std::span<double> gplane, const PlaneBox& box,
                          const PlaneGeometry& g, std::span<const double> fy, std::span<const double> fz)
{
    if (!valid_type(p.itype) || (p.itype != 1 && (icomp < 1 || icomp > ftc_component_count(p.itype))))
        fatalerr(1, "build_a_gridfunction", " FTC: Can only handle S, P, D and F functions", 0, 0);
    const std::size_t m = p.itype == 1 ? 0 : std::size_t(icomp - 1);
    // One component at a time: the s part of an sp function comes with its
    // own coefficient in fx, not as a ratio.
    PlanePrimitive one = p;
    one.rsp = 1.0;
    by_type(p.itype, [&](auto t) {
        walk_box<decltype(t)::value>(one, box, g, fy, fz,
                                     [&](std::int64_t at, std::int32_t, std::int32_t, double w, const double* c) {
                                         gplane[std::size_t(at)] = c[m] * w;
                                     });
    });
}

void add_shell_gridproduct(const PlanePrimitive& p, const PlaneBox& box, const PlaneGeometry& g,
                           std::span<const double> fy, std::span<const double> fz, std::span<double> pplane,
                           std::span<const double> qplane, std::span<const double> coef)
{
    check_shell_type("add_shell_gridproduct", p.itype);
    by_type(p.itype, [&](auto t) {
        constexpr int T = decltype(t)::value;
        constexpr int n = ncomp_of<T>();
        walk_box<T>(p, box, g, fy, fz, [&](std::int64_t at, std::int32_t, std::int32_t, double w, const double* c) {
            double s = 0.0;
            for (int m = 0; m < n; ++m)
                s += coef[std::size_t(m)] * c[m];
            pplane[std::size_t(at)] += qplane[std::size_t(at)] * w * s;
        });
    });
}

void sum_shell_gridproduct(const PlanePrimitive& p, std::span<double> sums, const PlaneBox& box,
                           const PlaneGeometry& g, std::span<const double> fy, std::span<const double> fz,
                           std::span<const double> aplane, std::span<const double> bplane)
{
    check_shell_type("sum_shell_gridproduct", p.itype);
    by_type(p.itype, [&](auto t) {
        constexpr int T = decltype(t)::value;
        constexpr int n = ncomp_of<T>();
        double acc[10] = {};
        walk_box<T>(p, box, g, fy, fz, [&](std::int64_t at, std::int32_t, std::int32_t, double w, const double* c) {
            const double v = aplane[std::size_t(at)] * bplane[std::size_t(at)] * w;
            for (int m = 0; m < n; ++m)
                acc[m] += v * c[m];
        });
        for (int m = 0; m < n; ++m)
            sums[std::size_t(m)] = acc[m];
    });
}

void make_gridfunctions_dpf(const PlanePrimitive& p, std::span<double> sums, const PlaneBox& box,
                            const PlaneGeometry& g, std::span<const double> fy, std::span<const double> fz,
                            std::span<double> pplane, std::span<const std::int32_t> iqplane,
                            std::span<const double> vplane, std::span<const double> coef, std::int64_t ldq,
                            std::int32_t kqoff)
{
    if (!valid_type(p.itype))
        fatalerr(1, "make_gridfunctions_dpf", " FTC: Can only handle S, P, D and F functions", 0, 0);
    by_type(p.itype, [&](auto t) {
        constexpr int T = decltype(t)::value;
        constexpr int n = ncomp_of<T>();
        double acc[10] = {};
        walk_box<T>(p, box, g, fy, fz, [&](std::int64_t at, std::int32_t j, std::int32_t k, double w, const double* c) {
            const double q = w * double(iqplane[std::size_t(std::int64_t(j - 1) * ldq + (k - kqoff - 1))]);
            const double v = vplane[std::size_t(at)];
            double s = 0.0;
            for (int m = 0; m < n; ++m) {
                const double cm = q * c[m];
                s += coef[std::size_t(m)] * cm;
                acc[m] += v * cm;
            }
            pplane[std::size_t(at)] += s;
        });
        for (int m = 0; m < n; ++m)
            sums[std::size_t(m)] = acc[m];
    });
}

double window_rise(double t)
{
    const auto& c = sharp_window().words;
    return (((c[4] * t + c[5]) * t + c[6]) * t + c[7]) * t * t * t;
}

double window_fall(double t)
{
    const auto& c = sharp_window().words;
    return ((c[1] * t + c[2]) * t + c[3]) * t * t * t * t + 1.0;
}

namespace {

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

void taper_yz_factors(std::span<double> fyout, std::span<double> fzout, std::span<const double> fyin,
                      std::span<const double> fzin, std::int32_t yin1, std::int32_t yin2, std::int32_t zin1,
                      std::int32_t zin2, std::int32_t za, std::int32_t zb, std::int32_t ya, std::int32_t yb)
{
    for (std::int32_t y = ya; y <= yb; ++y)
        fyout[std::size_t(y - ya)] = fyin[std::size_t(y - ya)] * edge_weight(y, yin1, yin2);
    for (std::int32_t z = za; z <= zb; ++z)
        fzout[std::size_t(z - za)] = fzin[std::size_t(z - za)] * edge_weight(z, zin1, zin2);
}

} // namespace zam
