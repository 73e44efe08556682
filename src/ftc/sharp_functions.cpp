// Analytic sharp functions: reciprocal-space values, the back transform
// and the compressed records.
#include "ftc/sharp_functions.hpp"

#include "core/errors.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "ftc/fft.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zam {

namespace {

// Turns one component of a contracted Gaussian shell into real values on its own box, by writing
// down its Fourier transform analytically and transforming it back. component_recip folds the
// normalisation of each primitive into one coefficient and hands the shell to evaluate, which
// fills recip; back_transform turns a spectrum of that layout into grid. From there
// make_sharp_gridfunction packs each x-plane into scaled integers and writes it out, while
// sharp_component_derivatives first multiplies the spectrum by -i g and keeps plain doubles. The
// axis factors of gauss_kfactors must have been made beforehand for the same box lengths and point
// counts, because evaluate pairs them by index with the frequencies it computes itself.
constexpr double two_pi = 2.0 * 3.141592653589793;

// Signed frequency of index i (from 1) on an axis of n points; n/2 counts
// as positive.
std::int32_t frequency(std::int32_t i, std::int32_t n)
{
    // For n = 6 the indices 1 to 6 give 0, 1, 2, 3, -2, -1; for n = 5 they give 0, 1, 2, -2, -1.
    // gauss_kfactors must follow the same order.
    return i - 1 <= n / 2 ? i - 1 : i - 1 - n;
}

// How the sum S of a point is stored: (re, im) = (cr S cos, ci S sin) for
// s, or (sr S sin, sc S cos) for the odd powers.
enum class Phase { Even, MinusI, MinusOne, PlusI };

// The phase is (-i)^l for angular momentum l, since each power of x, y or z brings a factor -i
// g/(2a) in the transform: 1 for s, -i for p, -1 for d and +i for f. An sp shell mixes two of
// them, so its first component is treated as s and the rest as p. Codes outside 1 to 5 fall
// through to the f case, so the type has to be checked before this is used.
Phase phase_of(std::int32_t type, std::int32_t component)
{
    switch (type) {
    case 1:
        return Phase::Even;
    case 2:
        return Phase::MinusI;
    case 3:
        return component == 1 ? Phase::Even : Phase::MinusI;
    case 4:
    case 5:
        return Phase::MinusOne;
    default:
        return Phase::PlusI;
    }
}

// The angular polynomial P(G) of a component; the d6 diagonal terms add
// -2a per primitive, handled by the caller.
double polynomial(std::int32_t type, std::int32_t component, double gx, double gy, double gz)
{
    const std::array<double, 3> g{gx, gy, gz};
    switch (type) {
    case 1:
        return 1.0;
    case 2:
        // Components count from 1, so p component 1 reads gx; in the sp case below the s function
        // takes slot 1 and x moves to component 2.
        return g[std::size_t(component - 1)];
    case 3:
        return component == 1 ? 1.0 : g[std::size_t(component - 2)];
    case 4:
        switch (component) {
        case 1:
            // The constant factors of the d functions, here 1/(2 sqrt 3), are left out and
            // supplied by weight. This polynomial and the other type 4 ones are harmonic, so they
            // carry over to G unchanged, with no lower-order term.
            return 2.0 * gz * gz - gx * gx - gy * gy;
        case 2:
            return gx * gx - gy * gy;
        case 3:
            return gx * gy;
        case 4:
            return gx * gz;
        default:
            return gy * gz;
        }
    case 5:
        switch (component) {
        case 1:
            // x^2 is not harmonic: its transform is proportional to gx^2 - 2a, and the -2a differs
            // between primitives, so it cannot be part of this common factor.
            return gx * gx;
        case 2:
            return gy * gy;
        case 3:
            return gz * gz;
        case 4:
            return gx * gy;
        case 5:
            return gx * gz;
        default:
            return gy * gz;
        }
    default:
        switch (component) {
        case 1:
            // The seven f polynomials are harmonic too, so no correction by primitive is needed.
            // Their order must agree with weight, which singles out component 7, the xyz function.
            return gy * (4.0 * gx * gx - gy * gy - gz * gz);
        case 2:
            return gz * (4.0 * gx * gx - gy * gy - gz * gz);
        case 3:
            return gx * (4.0 * gy * gy - gx * gx - gz * gz);
        case 4:
            return gz * (4.0 * gy * gy - gx * gx - gz * gz);
        case 5:
            return gx * (4.0 * gz * gz - gx * gx - gy * gy);
        case 6:
            return gy * (4.0 * gz * gz - gx * gx - gy * gy);
        default:
            return gx * gy * gz;
        }
    }
}

// Fills recip with the transform S(g) exp(-i g.d) times the phase of the type, where S sums the
// primitives' Gaussians and d is the centre measured from the box corner. The spans fx and fy must
// hold at least nx and ny factors and fz at least nzh; recip needs 2 nx ny nzh reals. Type and
// component are not checked here.
void evaluate(std::int32_t type, std::span<const double> inv_alpha, std::span<const double> coef,
              std::int32_t component, double dx, double dy, double dz, std::int32_t nx, std::int32_t ny, double lx,
              double ly, double lz, std::span<double> recip, std::int32_t nprim, std::span<const double> fx,
              std::span<const double> fy, std::span<const double> fz, std::int32_t nzh, std::int32_t nz)
{
    // Offsets from the box corner: the back transform puts index 0 there.
    dx += 0.5 * lx;
    dy += 0.5 * ly;
    dz += 0.5 * lz;
    const bool d6_diagonal = type == 5 && component <= 3;
    const Phase phase = phase_of(type, component);
    const std::size_t np = std::size_t(nprim);
    std::vector<double> two_alpha(np);
    for (std::size_t p = 0; p < np; ++p)
        two_alpha[p] = 2.0 / inv_alpha[p];
    // The Gaussian factor e^(1/a) of a primitive and the phase are
    // products over the three axes: one-dimensional tables of the powers
    // of each axis factor and of the phase factors replace a power per
    // primitive and a cosine and sine per point.
    const auto powers = [&](std::span<const double> f, std::int32_t n) {
        // One row of n powers per primitive, f^(1/a) with f = exp(-g^2/4), which gives
        // exp(-g^2/(4a)). With 2 primitives on a 32 x 32 x 17 reciprocal grid the three tables
        // take 2 (32 + 32 + 17) = 162 calls of pow, against 34816 for one per primitive and point.
        std::vector<double> t(np * std::size_t(n));
        for (std::size_t p = 0; p < np; ++p)
            for (std::int32_t i = 0; i < n; ++i)
                t[p * std::size_t(n) + std::size_t(i)] = std::pow(f[std::size_t(i)], inv_alpha[p]);
        return t;
    };
    const std::vector<double> px = powers(fx, nx);
    const std::vector<double> py = powers(fy, ny);
    const std::vector<double> pz = powers(fz, nzh);
    std::vector<double> cz(std::size_t(std::max(nzh, 0)));
    std::vector<double> sz(cz.size());
    for (std::int32_t iz = 1; iz <= nzh; ++iz) {
        // nz, not nzh, decides the frequency: nzh is just the number of leading indices visited,
        // which for nzh = nz/2 + 1 are the frequencies 0 to nz/2.
        const double gz = two_pi * frequency(iz, nz) / lz;
        cz[std::size_t(iz - 1)] = std::cos(gz * dz);
        sz[std::size_t(iz - 1)] = std::sin(gz * dz);
    }
    // Product of the x and y Gaussian factors for each primitive, refreshed for every (ix, iy) and
    // reused along the whole z row.
    std::vector<double> pxy(np);
    std::size_t k = 0;
    for (std::int32_t ix = 1; ix <= nx; ++ix) {
        const double gx = two_pi * frequency(ix, nx) / lx;
        for (std::int32_t iy = 1; iy <= ny; ++iy) {
            const double gy = two_pi * frequency(iy, ny) / ly;
            const double phixy = gx * dx + gy * dy;
            const double cxy = std::cos(phixy);
            const double sxy = std::sin(phixy);
            for (std::size_t p = 0; p < np; ++p)
                pxy[p] = px[p * std::size_t(nx) + std::size_t(ix - 1)] * py[p * std::size_t(ny) + std::size_t(iy - 1)];
            // k runs on through all three loops, so their nesting fixes the layout of recip: z
            // fastest, then y, then x. back_transform and the derivative loop index the data on
            // that basis.
            for (std::int32_t iz = 1; iz <= nzh; ++iz, k += 2) {
                const double gz = two_pi * frequency(iz, nz) / lz;
                const double poly = polynomial(type, component, gx, gy, gz);
                double s = 0.0;
                for (std::size_t p = 0; p < np; ++p) {
                    // At g = 0 with a = 1 an x^2 component has poly = 0 and pp = -2. The weight
                    // 0.25 in coef and the sign of Phase::MinusOne turn that into +0.5, the
                    // positive mean of x^2 expected there.
                    const double pp = d6_diagonal ? poly - two_alpha[p] : poly;
                    s += coef[p] * pp * (pxy[p] * pz[p * std::size_t(nzh) + std::size_t(iz - 1)]);
                }
                const std::size_t z = std::size_t(iz - 1);
                // Angle addition: c and sn are the cosine and sine of phixy + gz dz, put together
                // from the tables without a trigonometric call per point.
                const double c = cxy * cz[z] - sxy * sz[z];
                const double sn = sxy * cz[z] + cxy * sz[z];
                switch (phase) {
                case Phase::Even:
                    // Each case is S (c - i sn) times its phase. For MinusI, -i (c - i sn) = -sn -
                    // i c, which gives the two negative parts stored below.
                    recip[k] = s * c;
                    recip[k + 1] = -s * sn;
                    break;
                case Phase::MinusI:
                    recip[k] = -s * sn;
                    recip[k + 1] = -s * c;
                    break;
                case Phase::MinusOne:
                    recip[k] = -s * c;
                    recip[k + 1] = s * sn;
                    break;
                case Phase::PlusI:
                    recip[k] = s * sn;
                    recip[k + 1] = s * c;
                    break;
                }
            }
        }
    }
}

// The scaled coefficient factor w of a component (the normalisation of
// its angular factor against the Fourier transform), and which
// coefficient of the row it takes.
double weight(std::int32_t type, std::int32_t component, double alpha)
{
    // Each power of a coordinate contributes 1/(2a), so d takes 1/(4a^2) and f takes 1/(8a^3);
    // with a = 2 the f factor is 0.125/8 = 1/64.
    const double a2 = 0.25 / (alpha * alpha);
    switch (type) {
    case 1:
        return 1.0;
    case 2:
        return 0.5 / alpha;
    case 3:
        return component == 1 ? 1.0 : 0.5 / alpha;
    case 4:
        // Restores the factors 1/(2 sqrt 3) and 1/2 that polynomial omits for the first two d
        // components.
        return component == 1 ? a2 / 3.4641016151377544 : component == 2 ? a2 * 0.5 : a2;
    case 5:
        return a2;
    default:
        // For xyz the factor is 2 sqrt(10)/8, about 0.79057, over a^3.
        return component == 7 ? 0.7905694150420949 / (alpha * alpha * alpha) : 0.125 / (alpha * alpha * alpha);
    }
}

} // namespace

// Besides giving the loop bound over components, the 0 for an unknown code is what
// anal_sharp_ongrid_new3 tests to refuse a type.
std::int32_t sharp_component_count(std::int32_t type)
{
    switch (type) {
    case 1:
        return 1;
    case 2:
        return 3;
    case 3:
        return 4;
    case 4:
        return 5;
    case 5:
        return 6;
    case 6:
        return 7;
    default:
        return 0;
    }
}

// Each output span must have room for all the points of its axis, negative frequencies included,
// even though evaluate reads just the first nzh of the z factors.
void gauss_kfactors(std::span<double> ex, std::span<double> ey, std::span<double> ez, std::int32_t npx,
                    std::int32_t npy, std::int32_t npz, double lenx, double leny, double lenz)
{
    const auto axis = [](std::span<double> out, std::int32_t n, double len) {
        // The integer quotient i / wrap is 0 up to i = n/2 + 1 and 1 from there on; it cannot
        // reach 2, since 2 wrap exceeds n. For n = 6, wrap is 5: i = 4 gives m = 3 and i = 5 gives
        // m = 4 - 6 = -2, as in frequency.
        const std::int32_t wrap = n / 2 + 2;
        for (std::int32_t i = 1; i <= n; ++i) {
            const std::int32_t m = i - 1 - n * (i / wrap);
            const double g = (two_pi / len) * m;
            out[std::size_t(i - 1)] = std::exp(g * g * (-0.25));
        }
    };
    axis(ex, npx, lenx);
    axis(ey, npy, leny);
    axis(ez, npz, lenz);
}

void anal_sharp_ongrid_new3(std::int32_t type, std::span<const double> inv_alpha, std::span<const double> coef,
                            std::int32_t component, double dx, double dy, double dz, std::int32_t nx,
                            std::int32_t ny, std::int32_t nz, double lx, double ly, double lz,
                            std::span<double> recip, std::int32_t nprim, std::span<const double> fx,
                            std::span<const double> fy, std::span<const double> fz, std::int32_t nzh)
{
    // The check has to come before evaluate, whose helpers take an unknown type for f and an
    // unknown component for the last of its type. For s the component number is not tested,
    // because nothing in evaluate depends on it there.
    const std::int32_t ncomp = sharp_component_count(type);
    if (ncomp == 0 || (type != 1 && (component < 1 || component > ncomp)))
        fatalerr(1, "anal_sharp_ongrid_new3", "only s,p,l,d,d6,f sharps right now !!!", 0, 0);
    evaluate(type, inv_alpha, coef, component, dx, dy, dz, nx, ny, lx, ly, lz, recip, nprim, fx, fy, fz, nzh, nz);
}

// The s-only entry: the component argument is ignored and 1 is passed on.
void anal_sharp_ongrid_new2(std::int32_t type, std::span<const double> inv_alpha, std::span<const double> coef,
                            std::int32_t /*component*/, double dx, double dy, double dz, std::int32_t nx,
                            std::int32_t ny, std::int32_t nz, double lx, double ly, double lz,
                            std::span<double> recip, std::int32_t nprim, std::span<const double> fx,
                            std::span<const double> fy, std::span<const double> fz, std::int32_t nzh)
{
    if (type != 1)
        fatalerr(1, "anal_sharp_ongrid_new2", "only S here!!!", 0, 0);
    evaluate(1, inv_alpha, coef, 1, dx, dy, dz, nx, ny, lx, ly, lz, recip, nprim, fx, fy, fz, nzh, nz);
}

namespace {

// The transform of one component on the box's non-negative z frequencies;
// the shell's primitives start after `offset` rows of plbasdat.
void component_recip(std::int32_t type, std::int32_t component, std::int32_t nx, std::int32_t ny, std::int32_t nz,
                     double lx, double ly, double lz, std::span<double> recip, std::int32_t nprim,
                     std::int32_t offset, std::span<const double> plbasdat, double x0, double y0, double z0,
                     std::span<const double> fx, std::span<const double> fy, std::span<const double> fz,
                     std::int32_t nzh)
{
    mmark();
    const std::span<double> inv_alpha = work_span(getmem(nprim), nprim);
    const std::span<double> coef = work_span(getmem(nprim), nprim);
    // A row holds the exponent, the coefficient, the three centre coordinates and a second
    // coefficient, the last read for the p part of an sp shell.
    const std::span<const double> rows = plbasdat.subspan(6 * std::size_t(offset), 6 * std::size_t(nprim));
    for (std::size_t p = 0; p < std::size_t(nprim); ++p) {
        const double alpha = rows[6 * p];
        const bool second = type == 3 && component >= 2;
        const double c = second ? rows[6 * p + 5] : rows[6 * p + 1];
        // root4 is (2 pi/a)^(1/4). Its cube is the product of the normalisation (2a/pi)^(3/4) and
        // the Gaussian integral (pi/a)^(3/2), which is (2 pi/a)^(3/4).
        const double root4 = std::sqrt(std::sqrt(two_pi / alpha));
        inv_alpha[p] = 1.0 / alpha;
        coef[p] = c * root4 * root4 * root4 * weight(type, component, alpha);
    }
    // The centre is taken from the first row alone, so the primitives of a shell must share it and
    // nprim must be at least 1. (x0, y0, z0) is the centre of the box; evaluate shifts the offset
    // to the corner.
    const double dx = rows[2] - x0;
    const double dy = rows[3] - y0;
    const double dz = rows[4] - z0;
    if (type == 1)
        anal_sharp_ongrid_new2(type, inv_alpha, coef, component, dx, dy, dz, nx, ny, nz, lx, ly, lz, recip, nprim,
                               fx, fy, fz, nzh);
    else
        anal_sharp_ongrid_new3(type, inv_alpha, coef, component, dx, dy, dz, nx, ny, nz, lx, ly, lz, recip, nprim,
                               fx, fy, fz, nzh);
    retmark();
}

// The unnormalised back transform of recip (nzh x ny x nx complex, z
// fastest) onto grid (nx ny nz reals, x fastest, then y).
void back_transform(std::int32_t nx, std::int32_t ny, std::int32_t nz, std::int32_t nzh,
                    std::span<const double> recip, std::span<double> plane, std::span<double> grid,
                    std::span<double> plan_z, std::span<double> plan_y, std::span<double> plan_x)
{
    // The plans are set up again on every call, so the caller provides the space but need not
    // initialise it.
    vrffti(nz, plan_z);
    vzffti(ny, plan_y);
    vzffti(nx, plan_x);
    const std::size_t nxy = std::size_t(nx) * std::size_t(ny);
    for (std::int32_t kz = 1; kz <= nzh; ++kz) {
        for (std::size_t ky = 0; ky < std::size_t(ny); ++ky)
            for (std::size_t kx = 0; kx < std::size_t(nx); ++kx) {
                // Reorders one z-frequency slice from z fastest to x fastest, so that each x row
                // is contiguous for zfftb1 and the y transform can run over nx columns at once.
                const std::size_t from = 2 * (std::size_t(kz - 1) + std::size_t(nzh) * (ky + std::size_t(ny) * kx));
                const std::size_t to = 2 * (kx + std::size_t(nx) * ky);
                plane[to] = recip[from];
                plane[to + 1] = recip[from + 1];
            }
        for (std::size_t ky = 0; ky < std::size_t(ny); ++ky)
            zfftb1(nx, plane.subspan(2 * std::size_t(nx) * ky, 2 * std::size_t(nx)), plan_x);
        vzfftb(1, nx, 1, ny, plane, nx, plan_y);
        // Half-complex slots of the real backward transform along z.
        std::int32_t real_slot = 2 * kz - 2;
        // For nz = 6 and nzh = 4 the slots are 1 for kz = 1, (2, 3) for kz = 2, (4, 5) for kz = 3
        // and 6 for kz = 4. To fill every slot of grid, nzh has to be nz/2 + 1.
        std::int32_t imag_slot = 2 * kz - 1;
        if (kz == 1) {
            real_slot = 1;
            imag_slot = 0;
        } else if (nz % 2 == 0 && kz == nz / 2 + 1) {
            // For even nz the highest frequency has a single slot, like frequency 0, and the
            // imaginary part of the plane is dropped. For odd nz the last frequency keeps both
            // parts.
            real_slot = nz;
            imag_slot = 0;
        }
        for (std::size_t e = 0; e < nxy; ++e) {
            grid[e + nxy * std::size_t(real_slot - 1)] = plane[2 * e];
            if (imag_slot != 0)
                grid[e + nxy * std::size_t(imag_slot - 1)] = plane[2 * e + 1];
        }
    }
    // Must wait until all the slices are stored, as it combines them along z, in place, into real
    // values for each of the nxy columns.
    vrfftb(1, std::int32_t(nxy), 1, nz, grid, std::int32_t(nxy), plan_z);
}

} // namespace

void make_sharp_gridfunction(std::int32_t type, std::int32_t component, std::int32_t nx, std::int32_t ny,
                             std::int32_t nz, double lx, double ly, double lz, std::span<double> recip, int unit,
                             std::int32_t nprim, std::int32_t& offset, std::span<const double> plbasdat, double x0,
                             double y0, double z0, std::span<std::int32_t> plane_buffer,
                             std::span<const double> fx, std::span<const double> fy, std::span<const double> fz,
                             std::span<double> plane, std::span<double> scales, std::int64_t& nscale,
                             std::int32_t nzh, std::span<double> grid, std::span<double> plan_z,
                             std::span<double> plan_y, std::span<double> plan_x)
{
    // The scale factors of every component share one block sized by the
    // caller: running past it would overwrite the blocks above it.
    if (nscale + nx > std::int64_t(scales.size()))
        fatalerr(1, "make_sharp_gridfunction", "plane scale factors exceed their block", nscale + nx,
                 std::int64_t(scales.size()));

    component_recip(type, component, nx, ny, nz, lx, ly, lz, recip, nprim, offset, plbasdat, x0, y0, z0, fx, fy, fz,
                    nzh);
    // Advanced after component_recip has used the old value. It moves on with every call, so a
    // further component of the same shell needs the starting offset again.
    offset += nprim;
    back_transform(nx, ny, nz, nzh, recip, plane, grid, plan_z, plan_y, plan_x);
    const std::size_t nxy = std::size_t(nx) * std::size_t(ny);

    // One over the box volume, the factor that turns the unnormalised sum over frequencies into
    // function values.
    const double sigma = std::sqrt(1.0 / (lx * lx) / (ly * ly) / (lz * lz));
    constexpr double largest = 2147483647.0;
    for (std::size_t jx = 0; jx < std::size_t(nx); ++jx) {
        double big = 0.0;
        for (std::size_t jz = 0; jz < std::size_t(nz); ++jz)
            for (std::size_t jy = 0; jy < std::size_t(ny); ++jy)
                big = std::max(big, std::abs(grid[jx + std::size_t(nx) * jy + nxy * jz]));
        big *= sigma;
        // With a plane maximum of 0.5 the scale is 4294967294, and a value of 0.25 is stored as
        // 1073741823; dividing by the scale recovers it. A plane of zeros gets scale 0 instead of
        // a division by zero, and its record of zeros is still written, which keeps records and
        // scales in step.
        const double scale = big > 0.0 ? largest / big : 0.0;
        scales[std::size_t(nscale++)] = scale;
        const double factor = sigma * scale;
        for (std::size_t jy = 0; jy < std::size_t(ny); ++jy)
            for (std::size_t jz = 0; jz < std::size_t(nz); ++jz) {
                // Rounding can carry the plane maximum a hair past the
                // largest integer; the clamp keeps the conversion defined.
                const double q = std::clamp(grid[jx + std::size_t(nx) * jy + nxy * jz] * factor, -largest, largest);
                // The conversion truncates towards zero, so a stored value loses less than one
                // unit, or 1/scale once decoded. Within the record z runs fastest, then y, unlike
                // grid.
                plane_buffer[jz + std::size_t(nz) * jy] = std::int32_t(q);
            }
        io::RecordWriter().i4s(plane_buffer.first(std::size_t(ny) * std::size_t(nz))).write(unit);
    }
}

// Evaluates the spectrum once and runs three back transforms, one per axis. field needs 3 nx ny nz
// reals; offset is taken by value and stays as it was for the caller.
void sharp_component_derivatives(std::int32_t type, std::int32_t component, std::int32_t nx, std::int32_t ny,
                                 std::int32_t nz, double lx, double ly, double lz, std::int32_t nprim,
                                 std::int32_t offset, std::span<const double> plbasdat, double x0, double y0,
                                 double z0, std::span<const double> fx, std::span<const double> fy,
                                 std::span<const double> fz, std::span<double> field)
{
    const std::int32_t nzh = nz / 2 + 1;
    // Held in 64 bits so that the block sizes below are computed without 32-bit overflow: for 2048
    // points on each axis, 2 nxy nzh is already 8598323200.
    const std::int64_t nxy = std::int64_t(nx) * ny;
    mmark();
    const std::span<double> recip = work_span(getmem(2 * nxy * nzh), 2 * nxy * nzh);
    // A separate block, because recip has to survive unchanged for all three axes.
    const std::span<double> deriv = work_span(getmem(2 * nxy * nzh), 2 * nxy * nzh);
    const std::span<double> plane = work_span(getmem(2 * nxy), 2 * nxy);
    const std::span<double> grid = work_span(getmem(nxy * nz), nxy * nz);
    const std::span<double> plan_z = work_span(getmem(nz + 15), nz + 15);
    const std::span<double> plan_y = work_span(getmem(2 * ny + 15), 2 * ny + 15);
    const std::span<double> plan_x = work_span(getmem(2 * nx + 15), 2 * nx + 15);
    component_recip(type, component, nx, ny, nz, lx, ly, lz, recip, nprim, offset, plbasdat, x0, y0, z0, fx, fy, fz,
                    nzh);
    // The centre enters the transform as exp(-i g.A): its derivative is
    // the transform times -i g.
    const double sigma = std::sqrt(1.0 / (lx * lx) / (ly * ly) / (lz * lz));
    for (std::int32_t axis = 0; axis < 3; ++axis) {
        std::size_t k = 0;
        for (std::int32_t ix = 1; ix <= nx; ++ix) {
            const double gx = two_pi * frequency(ix, nx) / lx;
            for (std::int32_t iy = 1; iy <= ny; ++iy) {
                const double gy = two_pi * frequency(iy, ny) / ly;
                for (std::int32_t iz = 1; iz <= nzh; ++iz, k += 2) {
                    const double gz = two_pi * frequency(iz, nz) / lz;
                    const double g = axis == 0 ? gx : (axis == 1 ? gy : gz);
                    // (re + i im) times -i g is g im - i g re, hence the swapped parts and the
                    // single minus sign.
                    deriv[k] = g * recip[k + 1];
                    deriv[k + 1] = -g * recip[k];
                }
            }
        }
        // Overwrites grid for each axis, so the values are copied to field before the next pass.
        back_transform(nx, ny, nz, nzh, deriv, plane, grid, plan_z, plan_y, plan_x);
        for (std::size_t jx = 0; jx < std::size_t(nx); ++jx)
            for (std::size_t jy = 0; jy < std::size_t(ny); ++jy)
                for (std::size_t jz = 0; jz < std::size_t(nz); ++jz)
                    field[std::size_t(axis) + 3 * (jz + std::size_t(nz) * (jy + std::size_t(ny) * jx))] =
                        sigma * grid[jx + std::size_t(nx) * jy + std::size_t(nxy) * jz];
    }
    // Releases the blocks taken since mmark; the spans above must not be used after it.
    retmark();
}

} // namespace zam
