// Poisson solve on the padded grid, one x-frequency plane at a time.
#include "ftc/poisson.hpp"

#include "ftc/fft.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zam {

namespace {

constexpr double pi = 3.141592653589793;

void squared_wave_numbers(std::span<double> out, std::int32_t n, double len)
{
    const double unit = 2.0 * pi / len;
    for (std::int32_t i = 1; i <= n; ++i) {
        const double m = i - 1 <= n / 2 ? i - 1 : i - 1 - n;
        out[std::size_t(i - 1)] = m * m * unit * unit;
    }
}

// Index of the frequency whose square is that of index i, counted in the
// first half: i for i <= n/2, else n - i.
inline std::size_t mirror(std::size_t i, std::size_t n)
{
    return i <= n / 2 ? i : n - i;
}

// The kernel depends on the squared wave numbers alone, and those of
// frequencies m and -m are the same numbers: one quadrant of each
// x-frequency plane p (from 1) is evaluated and read for the other three.
void fill_quadrant(std::int32_t p, double kx_unit, double r, std::span<const double> ky2,
                   std::span<const double> kz2, std::size_t hy, std::size_t hz, double* quadrant)
{
    const double zero_k = 2.0 * pi * r * r;
    const double kx2 = double(p - 1) * double(p - 1) * kx_unit * kx_unit;
    for (std::size_t j = 0; j < hy; ++j)
        for (std::size_t l = 0; l < hz; ++l) {
            const double k2 = kx2 + ky2[j] + kz2[l];
            quadrant[l + hz * j] = k2 > 0.0 ? (4.0 * pi / k2) * (1.0 - std::cos(r * std::sqrt(k2))) : zero_k;
        }
}

// quadrant_of(p) gives the kernel quadrant of x-frequency plane p.
template <class Quadrant>
void solve(std::int32_t npwx, std::int32_t npwy, std::int32_t npwz, std::int32_t npwxe, std::int32_t npwye,
           std::int32_t npwze, std::span<double> rho, std::span<double> a, std::span<double> plan_x,
           std::span<double> b, std::span<double> plan_y, std::span<double> plan_z, Quadrant&& quadrant_of)
{
    const std::size_t ox = std::size_t((npwxe - npwx) / 2);
    const std::size_t oy = std::size_t((npwye - npwy) / 2);
    const std::size_t oz = std::size_t((npwze - npwz) / 2);
    const std::size_t nyz = std::size_t(npwy) * std::size_t(npwz);
    std::copy(rho.begin(), rho.begin() + std::ptrdiff_t(nyz * std::size_t(npwx)),
              a.begin() + std::ptrdiff_t(nyz * ox));

    vrffti(npwxe, plan_x);
    vzffti(npwye, plan_y);
    vzffti(npwze, plan_z);
    vrfftf(1, std::int32_t(nyz), 1, npwxe, a, std::int32_t(nyz), plan_x);

    const std::int32_t nplanes = npwxe / 2 + 1;
    const std::size_t ze = std::size_t(npwze);
    const std::size_t hz = ze / 2 + 1;
    for (std::int32_t p = 1; p <= nplanes; ++p) {
        // Word of the real and of the imaginary part of frequency p - 1 in
        // the half-complex x spectrum; 0 where the part is not kept.
        std::size_t re_word = std::size_t(2 * p - 2);
        std::size_t im_word = std::size_t(2 * p - 1);
        if (p == 1) {
            re_word = 1;
            im_word = 0;
        } else if (npwxe % 2 == 0 && p == nplanes) {
            re_word = std::size_t(npwxe);
            im_word = 0;
        }
        // Zeros where the molecular grid does not reach; its own block is
        // copied in next.
        const std::size_t ye = std::size_t(npwye);
        std::fill(b.begin(), b.begin() + std::ptrdiff_t(2 * ze * oy), 0.0);
        std::fill(b.begin() + std::ptrdiff_t(2 * ze * (oy + std::size_t(npwy))), b.begin() + std::ptrdiff_t(2 * ze * ye),
                  0.0);
        for (std::size_t j = oy; j < oy + std::size_t(npwy); ++j) {
            std::fill_n(b.begin() + std::ptrdiff_t(2 * ze * j), 2 * oz, 0.0);
            std::fill(b.begin() + std::ptrdiff_t(2 * (ze * j + oz + std::size_t(npwz))),
                      b.begin() + std::ptrdiff_t(2 * ze * (j + 1)), 0.0);
        }
        for (std::size_t j = 0; j < std::size_t(npwy); ++j)
            for (std::size_t l = 0; l < std::size_t(npwz); ++l) {
                const std::size_t from = l + std::size_t(npwz) * j;
                const std::size_t to = 2 * ((l + oz) + ze * (j + oy));
                b[to] = a[from + nyz * (re_word - 1)];
                b[to + 1] = im_word != 0 ? a[from + nyz * (im_word - 1)] : 0.0;
            }
        vzfftf(std::int32_t(oz) + 1, std::int32_t(oz) + npwz, 1, npwye, b, npwze, plan_y);

        // Each row goes forward along z, through the kernel and back while
        // it is in cache; the rows are independent.
        const double* quadrant = quadrant_of(p);
        for (std::size_t j = 0; j < std::size_t(npwye); ++j) {
            const std::span<double> zrow = b.subspan(2 * ze * j, 2 * ze);
            zfftf1(npwze, zrow, plan_z);
            const double* row = quadrant + hz * mirror(j, std::size_t(npwye));
            for (std::size_t l = 0; l < ze; ++l) {
                const double kernel = row[mirror(l, ze)];
                zrow[2 * l] *= kernel;
                zrow[2 * l + 1] *= kernel;
            }
            zfftb1(npwze, zrow, plan_z);
        }
        vzfftb(std::int32_t(oz) + 1, std::int32_t(oz) + npwz, 1, npwye, b, npwze, plan_y);
        for (std::size_t j = 0; j < std::size_t(npwy); ++j)
            for (std::size_t l = 0; l < std::size_t(npwz); ++l) {
                const std::size_t to = l + std::size_t(npwz) * j;
                const std::size_t from = 2 * ((l + oz) + ze * (j + oy));
                a[to + nyz * (re_word - 1)] = b[from];
                if (im_word != 0)
                    a[to + nyz * (im_word - 1)] = b[from + 1];
            }
    }

    vrfftb(1, std::int32_t(nyz), 1, npwxe, a, std::int32_t(nyz), plan_x);
    std::copy(a.begin() + std::ptrdiff_t(nyz * ox), a.begin() + std::ptrdiff_t(nyz * (ox + std::size_t(npwx))),
              rho.begin());
}

} // namespace

void ftc_poisson(std::int32_t npwx, std::int32_t npwy, std::int32_t npwz, std::int32_t npwxe, std::int32_t npwye,
                 std::int32_t npwze, std::span<double> rho, double r, double lxe, double lye, double lze,
                 std::span<double> a, std::span<double> plan_x, std::span<double> b, std::span<double> plan_y,
                 std::span<double> plan_z, std::span<double> ky2, std::span<double> kz2)
{
    squared_wave_numbers(ky2, npwye, lye);
    squared_wave_numbers(kz2, npwze, lze);
    const double kx_unit = 2.0 * pi / lxe;
    const std::size_t hy = std::size_t(npwye) / 2 + 1;
    const std::size_t hz = std::size_t(npwze) / 2 + 1;
    std::vector<double> quadrant(hy * hz);
    solve(npwx, npwy, npwz, npwxe, npwye, npwze, rho, a, plan_x, b, plan_y, plan_z, [&](std::int32_t p) {
        fill_quadrant(p, kx_unit, r, ky2, kz2, hy, hz, quadrant.data());
        return quadrant.data();
    });
}

std::vector<double> ftc_poisson_kernel(std::int32_t npwxe, std::int32_t npwye, std::int32_t npwze, double r,
                                       double lxe, double lye, double lze)
{
    std::vector<double> ky2(static_cast<std::size_t>(npwye));
    std::vector<double> kz2(static_cast<std::size_t>(npwze));
    squared_wave_numbers(ky2, npwye, lye);
    squared_wave_numbers(kz2, npwze, lze);
    const double kx_unit = 2.0 * pi / lxe;
    const std::size_t hy = std::size_t(npwye) / 2 + 1;
    const std::size_t hz = std::size_t(npwze) / 2 + 1;
    const std::int32_t nplanes = npwxe / 2 + 1;
    std::vector<double> kernel(std::size_t(nplanes) * hy * hz);
    for (std::int32_t p = 1; p <= nplanes; ++p)
        fill_quadrant(p, kx_unit, r, ky2, kz2, hy, hz, kernel.data() + std::size_t(p - 1) * hy * hz);
    return kernel;
}

std::span<const double> PoissonKernel::table(std::int32_t npwxe, std::int32_t npwye, std::int32_t npwze, double r,
                                            double lxe, double lye, double lze)
{
    // Exact comparison: the same set-up hands the same numbers again, and
    // any other value is another kernel.
    const std::array<std::int32_t, 3> counts{npwxe, npwye, npwze};
    const std::array<double, 4> lengths{r, lxe, lye, lze};
    if (values_.empty() || counts != counts_ || lengths != lengths_) {
        values_ = ftc_poisson_kernel(npwxe, npwye, npwze, r, lxe, lye, lze);
        counts_ = counts;
        lengths_ = lengths;
        ++made_;
    }
    return values_;
}

void PoissonKernel::clear()
{
    values_.clear();
    values_.shrink_to_fit();
}

void ftc_poisson(std::int32_t npwx, std::int32_t npwy, std::int32_t npwz, std::int32_t npwxe, std::int32_t npwye,
                 std::int32_t npwze, std::span<double> rho, std::span<const double> kernel, std::span<double> a,
                 std::span<double> plan_x, std::span<double> b, std::span<double> plan_y, std::span<double> plan_z)
{
    const std::size_t quadrant = (std::size_t(npwye) / 2 + 1) * (std::size_t(npwze) / 2 + 1);
    solve(npwx, npwy, npwz, npwxe, npwye, npwze, rho, a, plan_x, b, plan_y, plan_z,
          [&](std::int32_t p) { return kernel.data() + std::size_t(p - 1) * quadrant; });
}

} // namespace zam
