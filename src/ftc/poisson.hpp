// The Coulomb potential of a grid density by FFT: the density on the
// molecular grid is embedded in the zero-padded FFT grid and convolved with
// 1/r truncated at the radius R, whose transform is
// K(k) = (4 pi/k^2)(1 - cos(R k)), K(0) = 2 pi R^2. With a padded grid
// longer than the molecular box by at least R on every axis the cyclic
// convolution has no images within R.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zam {

// rho (npwz x npwy x npwx reals, z fastest) is overwritten with
// sum_k K(k) rho^(k) exp(i k.r) over the padded reciprocal grid: the caller
// scales by 1/(npwxe npwye npwze) and the cell volume. The molecular grid
// sits at offsets ((npwxe - npwx)/2, ...) of the padded one. Work: a
// (npwz x npwy x npwxe reals, zero on entry), b (npwze x npwye complex),
// the plans (npwxe + 15 real, 2 npwye + 15 and 2 npwze + 15 complex), and
// ky2, kz2 (npwye and npwze reals).
void ftc_poisson(std::int32_t npwx, std::int32_t npwy, std::int32_t npwz, std::int32_t npwxe, std::int32_t npwye,
                 std::int32_t npwze, std::span<double> rho, double r, double lxe, double lye, double lze,
                 std::span<double> a, std::span<double> plan_x, std::span<double> b, std::span<double> plan_y,
                 std::span<double> plan_z, std::span<double> ky2, std::span<double> kz2);

// The kernel K of every x-frequency plane of the padded grid, for solves
// that share it: plane p (from 1) holds (npwye/2 + 1) x (npwze/2 + 1)
// values from word (p - 1) (npwye/2 + 1)(npwze/2 + 1), z fastest, the
// quadrant of non-negative y and z frequencies.
std::vector<double> ftc_poisson_kernel(std::int32_t npwxe, std::int32_t npwye, std::int32_t npwze, double r,
                                       double lxe, double lye, double lze);

// A kernel kept by its owner across the builds of one SCF: every build on
// the same padded grid, radius and lengths reads the table made by the
// first, and a build on any other grid (a new set-up, a new geometry) makes
// it afresh. The table is the one ftc_poisson_kernel returns.
class PoissonKernel {
public:
    std::span<const double> table(std::int32_t npwxe, std::int32_t npwye, std::int32_t npwze, double r, double lxe,
                                  double lye, double lze);
    // Tables made so far.
    std::int64_t made() const { return made_; }
    void clear();

private:
    std::array<std::int32_t, 3> counts_{};
    std::array<double, 4> lengths_{}; // r, lxe, lye, lze
    std::vector<double> values_;
    std::int64_t made_ = 0;
};

// The same solve with the kernel of ftc_poisson_kernel (the same padded
// grid, radius and lengths); the same work arrays but ky2 and kz2.
void ftc_poisson(std::int32_t npwx, std::int32_t npwy, std::int32_t npwz, std::int32_t npwxe, std::int32_t npwye,
                 std::int32_t npwze, std::span<double> rho, std::span<const double> kernel, std::span<double> a,
                 std::span<double> plan_x, std::span<double> b, std::span<double> plan_y, std::span<double> plan_z);

} // namespace zam
