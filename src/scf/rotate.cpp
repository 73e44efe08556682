// Occupied-virtual rotation: ovrotate and its angle and rotation steps.
//
// Orbital and block indexes are 1-based in the comments; arrays are column by
// column.
#include "scf/rotate.hpp"

#include "core/errors.hpp"
#include "core/lapack.hpp"
#include "core/matrices.hpp"
#include "core/matrix_ops.hpp"

#include <cmath>
#include <limits>

namespace zam {

namespace {

using i64 = std::int64_t;

// Below this gap the quotient would explode; the coupling itself serves as
// the angle instead.
constexpr double small_gap = 1.0e-4;
// Shifts at least this large damp the step enough that one pass is made.
constexpr double second_pass_shift = 0.001;

std::span<double> values_of(std::string_view name) { return matdetail::values(matdetail::lookup(name)); }

// One pass: the block, the angles, the rotations.
void rotation_pass(std::string_view f, std::string_view eps, i64 nocc, i64 n, double factor, double shift)
{
    const i64 nv = n - nocc;
    matmmul2("occu", f, "temp", 't', 'n', 'n');
    matmmult("temp", "virt", "FOV");
    const std::span<const double> e = values_of(eps);
    const std::span<double> kappa = values_of("FOV");
    const double largest = ovangles(nocc, nv, kappa, e.first(std::size_t(nocc)), e.subspan(std::size_t(nocc)), shift);
    ovrotpairs(n, nocc, nv, values_of("occu").first(std::size_t(n * nocc)), values_of("virt"), kappa,
               factor * largest);
}

} // namespace

double ovangles(i64 nocc, i64 nv, std::span<double> block, std::span<const double> eocc,
                std::span<const double> evirt, double shift)
{
    if (i64(block.size()) < nocc * nv || i64(eocc.size()) < nocc || i64(evirt.size()) < nv)
        fatalerr(1, "ovangles", "arrays shorter than the occupied-virtual block", nocc, nv);
    double largest = 0.0;
    for (i64 v = 1; v <= nv; ++v)
        for (i64 o = 1; o <= nocc; ++o) {
            double& element = block[std::size_t((v - 1) * nocc + o - 1)];
            const double gap = evirt[std::size_t(v - 1)] + shift - eocc[std::size_t(o - 1)];
            double kappa = std::abs(gap) > small_gap ? element / gap : std::abs(element);
            if (std::abs(kappa) > ovrotate_max_angle)
                kappa = std::copysign(ovrotate_max_angle, kappa);
            element = kappa;
            largest = std::max(largest, std::abs(kappa));
        }
    return largest;
}

void ovrotpairs(i64 n, i64 nocc, i64 nv, std::span<double> occ, std::span<double> virt, std::span<const double> kappa,
                double threshold)
{
    if (i64(occ.size()) < n * nocc || i64(virt.size()) < n * nv || i64(kappa.size()) < nocc * nv)
        fatalerr(1, "ovrotpairs", "arrays shorter than the orbitals to rotate", nocc, nv);
    if (n > std::numeric_limits<la::Int>::max())
        fatalerr(2, "ovrotpairs", "too many basis functions for the BLAS", n, 0);
    for (i64 o = 1; o <= nocc; ++o)
        for (i64 v = 1; v <= nv; ++v) {
            const double k = kappa[std::size_t((v - 1) * nocc + o - 1)];
            if (!(std::abs(k) > threshold))
                continue;
            la::drot(la::Int(n), occ.data() + (o - 1) * n, 1, virt.data() + (v - 1) * n, 1, std::sqrt(1.0 - k * k),
                     -k);
        }
}

void ovrotate(std::string_view f, std::string_view v, std::string_view eps, i64 nocc, i64 n, double factor,
              double shift)
{
    // A closed shell without virtual orbitals (or no occupied ones) has no
    // block to remove; the views below would be empty.
    if (nocc < 1 || nocc >= n)
        return;
    const i64 nv = n - nocc;
    matsub("occu", v, 1, nocc);
    matsub("virt", v, nocc + 1, n);
    matdef("FOV", "r", nocc, nv);
    matdef("temp", "r", nocc, n);

    rotation_pass(f, eps, nocc, n, factor, shift);
    if (std::abs(shift) < second_pass_shift)
        rotation_pass(f, eps, nocc, n, factor, shift);

    matrem("temp");
    matrem("FOV");
    matrem("virt");
    matrem("occu");
}

} // namespace zam
