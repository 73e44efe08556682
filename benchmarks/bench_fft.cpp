// FFT library on the grid shapes of the FTC method, one thread:
//   BM_poisson/nx/ny/nz    the transforms of the Poisson solve on an
//                          nx x ny x nz grid (z fastest, x slowest): the real
//                          forward transform along x over all ny nz lines,
//                          then for each x-frequency plane the complex
//                          forward and backward transforms along y (vector
//                          form over the z columns) and z (one row at a
//                          time), then the real backward transform along x;
//   BM_sharpbox/nx/ny/nz   the back transform of a sharp-function box
//                          (x fastest): per z-frequency plane the complex
//                          backward transforms along x (rows) and y (vector
//                          form), then the real backward transform along z
//                          over all nx ny columns.
// Built where libfftw3-dev is installed, the program also runs the same
// transforms through FFTW's advanced interface (FFTW_MEASURE plans made
// before the timing) as BM_poisson_fftw and BM_sharpbox_fftw, the peer of
// the comparison.
#include "core/pool.hpp"
#include "ftc/fft.hpp"

#include <benchmark/benchmark.h>

#ifdef ZAM_WITH_FFTW
#include <fftw3.h>
#endif

#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace {

using I = std::int64_t;

std::vector<double> random_values(I count)
{
    std::mt19937_64 engine(17);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> v(static_cast<std::size_t>(count));
    for (double& x : v)
        x = uniform(engine);
    return v;
}

// The slots of frequency p of a half-complex axis of length n whose elements
// lie `stride` words apart: the real part, and the imaginary part unless the
// frequency is 0 or n/2 (nullptr then).
std::pair<double*, double*> frequency_slots(double* base, std::int32_t p, std::int32_t n, I stride)
{
    if (p == 0)
        return {base, nullptr};
    if (2 * p == n)
        return {base + I(n - 1) * stride, nullptr};
    return {base + I(2 * p - 1) * stride, base + I(2 * p) * stride};
}

// Real and imaginary parts of `count` complex numbers back into their slots.
void unpack_plane(const std::vector<double>& plane, double* re, double* im, I count)
{
    for (I t = 0; t < count; ++t)
        re[t] = plane[std::size_t(2 * t)];
    if (im)
        for (I t = 0; t < count; ++t)
            im[t] = plane[std::size_t(2 * t + 1)];
}

void dims(const benchmark::State& state, std::int32_t& nx, std::int32_t& ny, std::int32_t& nz)
{
    nx = std::int32_t(state.range(0));
    ny = std::int32_t(state.range(1));
    nz = std::int32_t(state.range(2));
}

void BM_poisson(benchmark::State& state)
{
    std::int32_t nx, ny, nz;
    dims(state, nx, ny, nz);
    const I lines = I(ny) * nz;
    const std::vector<double> density = random_values(lines * nx);
    zam::allocmem(lines * nx + 2 * lines + 1000);
    std::vector<double> a(density.size());
    std::vector<double> b(static_cast<std::size_t>(2 * lines));
    std::vector<double> xplan(std::size_t(nx + 15)), yplan(std::size_t(2 * ny + 15)), zplan(std::size_t(2 * nz + 15));
    zam::vrffti(nx, xplan);
    zam::vzffti(ny, yplan);
    zam::vzffti(nz, zplan);
    const std::span<double> plane(b);
    for (auto _ : state) {
        std::memcpy(a.data(), density.data(), density.size() * sizeof(double));
        zam::vrfftf(1, std::int32_t(lines), 1, nx, a, std::int32_t(lines), xplan);
        for (std::int32_t p = 0; p <= nx / 2; ++p) {
            const auto [re, im] = frequency_slots(a.data(), p, nx, lines);
            for (I t = 0; t < lines; ++t) {
                b[std::size_t(2 * t)] = re[t];
                b[std::size_t(2 * t + 1)] = im ? im[t] : 0.0;
            }
            zam::vzfftf(1, nz, 1, ny, plane, nz, yplan);
            for (std::int32_t j = 0; j < ny; ++j)
                zam::zfftf1(nz, plane.subspan(std::size_t(2 * j * nz), std::size_t(2 * nz)), zplan);
            for (std::int32_t j = 0; j < ny; ++j)
                zam::zfftb1(nz, plane.subspan(std::size_t(2 * j * nz), std::size_t(2 * nz)), zplan);
            zam::vzfftb(1, nz, 1, ny, plane, nz, yplan);
            unpack_plane(b, re, im, lines);
        }
        zam::vrfftb(1, std::int32_t(lines), 1, nx, a, std::int32_t(lines), xplan);
        benchmark::DoNotOptimize(a.data());
    }
}

void BM_sharpbox(benchmark::State& state)
{
    std::int32_t nx, ny, nz;
    dims(state, nx, ny, nz);
    const I columns = I(nx) * ny;
    const std::int32_t nzh = nz / 2 + 1;
    const std::vector<double> reciprocal = random_values(2 * columns * nzh);
    zam::allocmem(columns * nz + 2 * columns + 1000);
    std::vector<double> grid(static_cast<std::size_t>(columns * nz));
    std::vector<double> c(static_cast<std::size_t>(2 * columns));
    std::vector<double> xplan(std::size_t(2 * nx + 15)), yplan(std::size_t(2 * ny + 15)), zplan(std::size_t(nz + 15));
    zam::vzffti(nx, xplan);
    zam::vzffti(ny, yplan);
    zam::vrffti(nz, zplan);
    const std::span<double> plane(c);
    for (auto _ : state) {
        for (std::int32_t kz = 0; kz < nzh; ++kz) {
            std::memcpy(c.data(), reciprocal.data() + 2 * columns * kz, std::size_t(2 * columns) * sizeof(double));
            for (std::int32_t j = 0; j < ny; ++j)
                zam::zfftb1(nx, plane.subspan(std::size_t(2 * j * nx), std::size_t(2 * nx)), xplan);
            zam::vzfftb(1, nx, 1, ny, plane, nx, yplan);
            const auto [re, im] = frequency_slots(grid.data(), kz, nz, columns);
            unpack_plane(c, re, im, columns);
        }
        zam::vrfftb(1, std::int32_t(columns), 1, nz, grid, std::int32_t(columns), zplan);
        benchmark::DoNotOptimize(grid.data());
    }
}

#ifdef ZAM_WITH_FFTW

void BM_poisson_fftw(benchmark::State& state)
{
    std::int32_t nx, ny, nz;
    dims(state, nx, ny, nz);
    const int lines = ny * nz;
    const int nxh = nx / 2 + 1;
    const std::vector<double> density = random_values(I(lines) * nx);
    double* in = fftw_alloc_real(density.size());
    fftw_complex* out = fftw_alloc_complex(std::size_t(nxh) * lines);
    const int yz[2] = {ny, nz};
    fftw_plan x_forward = fftw_plan_many_dft_r2c(1, &nx, lines, in, nullptr, lines, 1, out, nullptr, lines, 1,
                                                 FFTW_MEASURE);
    fftw_plan yz_forward =
        fftw_plan_many_dft(2, yz, nxh, out, nullptr, 1, lines, out, nullptr, 1, lines, FFTW_FORWARD, FFTW_MEASURE);
    fftw_plan yz_backward =
        fftw_plan_many_dft(2, yz, nxh, out, nullptr, 1, lines, out, nullptr, 1, lines, FFTW_BACKWARD, FFTW_MEASURE);
    fftw_plan x_backward = fftw_plan_many_dft_c2r(1, &nx, lines, out, nullptr, lines, 1, in, nullptr, lines, 1,
                                                  FFTW_MEASURE);
    for (auto _ : state) {
        std::memcpy(in, density.data(), density.size() * sizeof(double));
        fftw_execute(x_forward);
        fftw_execute(yz_forward);
        fftw_execute(yz_backward);
        fftw_execute(x_backward);
        benchmark::DoNotOptimize(in);
    }
    fftw_destroy_plan(x_forward);
    fftw_destroy_plan(yz_forward);
    fftw_destroy_plan(yz_backward);
    fftw_destroy_plan(x_backward);
    fftw_free(out);
    fftw_free(in);
}

void BM_sharpbox_fftw(benchmark::State& state)
{
    std::int32_t nx, ny, nz;
    dims(state, nx, ny, nz);
    const int columns = nx * ny;
    const int nzh = nz / 2 + 1;
    const std::vector<double> reciprocal = random_values(2 * I(columns) * nzh);
    fftw_complex* c = fftw_alloc_complex(std::size_t(columns) * nzh);
    double* grid = fftw_alloc_real(std::size_t(columns) * nz);
    const int yx[2] = {ny, nx};
    fftw_plan xy_backward =
        fftw_plan_many_dft(2, yx, nzh, c, nullptr, 1, columns, c, nullptr, 1, columns, FFTW_BACKWARD, FFTW_MEASURE);
    fftw_plan z_backward = fftw_plan_many_dft_c2r(1, &nz, columns, c, nullptr, columns, 1, grid, nullptr, columns, 1,
                                                  FFTW_MEASURE);
    for (auto _ : state) {
        std::memcpy(c, reciprocal.data(), reciprocal.size() * sizeof(double));
        fftw_execute(xy_backward);
        fftw_execute(z_backward);
        benchmark::DoNotOptimize(grid);
    }
    fftw_destroy_plan(xy_backward);
    fftw_destroy_plan(z_backward);
    fftw_free(grid);
    fftw_free(c);
}

#endif

void poisson_grids(benchmark::internal::Benchmark* b)
{
    b->Args({72, 80, 90})->Args({216, 240, 250})->Unit(benchmark::kMillisecond);
}

void sharp_boxes(benchmark::internal::Benchmark* b)
{
    // The last two are boxes of the n-decane sharp set-up, whose prime
    // lengths run through the general pass.
    b->Args({25, 25, 25})->Args({37, 37, 37})->Args({41, 43, 47})->Args({53, 57, 83})->Args({87, 89, 89});
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_poisson)->Apply(poisson_grids);
BENCHMARK(BM_sharpbox)->Apply(sharp_boxes);
#ifdef ZAM_WITH_FFTW
BENCHMARK(BM_poisson_fftw)->Apply(poisson_grids);
BENCHMARK(BM_sharpbox_fftw)->Apply(sharp_boxes);
#endif

} // namespace

BENCHMARK_MAIN();
