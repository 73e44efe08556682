// The Coulomb potential of a grid density by FFT: the density on the
// molecular grid is embedded in the zero-padded FFT grid and convolved with
// 1/r truncated at the radius R, whose transform is
// K(k) = (4 pi/k^2)(1 - cos(R k)), K(0) = 2 pi R^2. With a padded grid
// longer than the molecular box by at least R on every axis the cyclic
// convolution has no images within R.
#pragma once

#include <cstdint>
#include <span>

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

} // namespace zam
