// Whether an operation applies is read from the atom map, not from the
// centre's coordinates: a coordinate that is 1e-16 instead of 0 must not
// leave an atom on a symmetry element unreduced, since the caller counts
// every reduced grid (nsym + 1) times. Points are tested by their offset from
// the centre for the same reason.
#include "dft/gridsymm.hpp"

#include "core/errors.hpp"

#include <cmath>

namespace zam {

namespace {

// Largest distance of a centre from the symmetry element of an operation
// that fixes it.
constexpr double on_element_tolerance = 1.0e-8;

bool negates(std::int32_t code, int axis)
{
    static constexpr bool table[8][3] = {{false, false, false}, {true, false, false}, {false, true, false},
                                         {false, false, true},  {true, true, false},  {true, false, true},
                                         {false, true, true},   {true, true, true}};
    return table[code][axis];
}

// One reduction step: drop the points on the positive side, halve those on
// the element.
void reduce(std::int32_t code, double xc, double yc, double zc, std::int32_t& npts, std::span<double> points,
            std::span<double> weights)
{
    double* p = points.data();
    double* w = weights.data();
    std::int64_t kept = 0;
    for (std::int64_t i = 0; i < npts; ++i) {
        const double dx = p[3 * i] - xc, dy = p[3 * i + 1] - yc, dz = p[3 * i + 2] - zc;
        double t = 0.0;
        switch (code) {
        case 1:
        case 4:
            t = dx;
            break;
        case 2:
        case 6:
            t = dy;
            break;
        case 3:
        case 5:
            t = dz;
            break;
        default:
            t = dx * dy * dz;
            break;
        }
        if (t > 0.0)
            continue;
        p[3 * kept] = p[3 * i];
        p[3 * kept + 1] = p[3 * i + 1];
        p[3 * kept + 2] = p[3 * i + 2];
        w[kept] = t < 0.0 ? w[i] : 0.5 * w[i];
        ++kept;
    }
    npts = std::int32_t(kept);
}

} // namespace

void gridsymm(std::int32_t natoms, std::int32_t centre, double xc, double yc, double zc, std::int32_t nsym,
              std::int32_t ngener, std::span<const std::int32_t> codes, std::span<const std::int32_t> atom_map,
              std::int32_t& npts, std::span<double> points, std::span<double> weights)
{
    const double centre_xyz[3] = {xc, yc, zc};
    const auto applies = [&](std::int32_t op) {
        const std::int32_t code = codes[std::size_t(op - 1)];
        if (code < 1 || code > 7)
            return false;
        if (atom_map[std::size_t(op - 1) * std::size_t(natoms) + std::size_t(centre - 1)] != centre)
            return false;
        for (int axis = 0; axis < 3; ++axis)
            if (negates(code, axis) && std::abs(centre_xyz[axis]) > on_element_tolerance)
                fatalerr(1, "gridsymm", "atom fixed by a symmetry operation lies off its symmetry element", centre,
                         code);
        return true;
    };

    bool reduced = false;
    for (std::int32_t op = 1; op <= ngener && op <= nsym; ++op)
        if (applies(op)) {
            reduce(codes[std::size_t(op - 1)], xc, yc, zc, npts, points, weights);
            reduced = true;
        }
    if (reduced && npts > 0)
        return;
    for (std::int32_t op = ngener + 1; op <= nsym; ++op)
        if (applies(op))
            reduce(codes[std::size_t(op - 1)], xc, yc, zc, npts, points, weights);
}

} // namespace zam
