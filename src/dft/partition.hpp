// The Becke cell factor shared by atomgrid and beckewtp, so that both give
// the same bits for the same point: one list of the atoms taking part, one
// pair order, one sequence of operations.
//
// Atom numbers are 1-based; the pair tables are natoms x natoms, column after
// column, element (A, B) at (B - 1) natoms + A.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>

namespace zam::partition {

// Inverse distance of 20 Angstrom, the nearest cut-off any centre uses.
inline constexpr double min_cutoff_inverse = 0.026458862430102894;

// Atoms at least this inverse distance away take no part in the centre's
// partition. The cut-off is 40 Bragg radii (never below 20 Angstrom) and an
// atom's shells reach no farther than half of it (20 Bragg radii, farther
// for a diffuse basis), so an excluded atom lies farther from every
// point of the centre's grid than the centre itself does and no point of the
// grid sits in its part of space.
inline double cutoff_inverse(double bragg_radius)
{
    const double inverse = 1.0 / (40.0 * bragg_radius);
    return inverse < min_cutoff_inverse ? inverse : min_cutoff_inverse;
}

// The atoms taking part, in increasing index: those whose inverse distance to
// the centre exceeds the cut-off, and the centre. Returns their number and
// the position of the centre in the list (from 0).
inline std::int64_t make_list(std::int64_t natoms, std::int64_t centre, double cutoff, std::span<const double> rdist,
                              std::span<std::int32_t> list, std::int64_t& centre_position)
{
    std::int64_t count = 0;
    const std::size_t column = std::size_t((centre - 1) * natoms);
    for (std::int64_t k = 1; k <= natoms; ++k) {
        if (k == centre)
            centre_position = count;
        if (k == centre || rdist[column + std::size_t(k - 1)] > cutoff)
            list[std::size_t(count++)] = std::int32_t(k);
    }
    return count;
}

// The partition factor of the atom at list position `centre_position` at the
// point (x, y, z); dist and cellp are work arrays of the list length.
inline double factor(double x, double y, double z, std::int64_t natoms, std::span<const double> xyz,
                     std::span<const double> rdist, std::span<const double> aij, std::span<const std::int32_t> list,
                     std::int64_t count, std::int64_t centre_position, std::span<double> dist, std::span<double> cellp)
{
    if (count <= 1)
        return 1.0;
    const double* coord = xyz.data();
    const double* rd = rdist.data();
    const double* adj = aij.data();
    const std::int32_t* atoms = list.data();
    double* d = dist.data();
    double* p = cellp.data();
    for (std::int64_t k = 0; k < count; ++k) {
        const double* c = coord + 3 * (atoms[k] - 1);
        const double dx = x - c[0], dy = y - c[1], dz = z - c[2];
        d[k] = std::sqrt(dx * dx + dy * dy + dz * dz);
        p[k] = 1.0;
    }
    for (std::int64_t a = 1; a < count; ++a) {
        const std::int64_t ia = atoms[a] - 1;
        const double da = d[a];
        for (std::int64_t b = 0; b < a; ++b) {
            const std::int64_t pair = std::int64_t(atoms[b] - 1) * natoms + ia;
            const double mu = (da - d[b]) * rd[pair];
            const double nu = mu + adj[pair] * (1.0 - mu * mu);
            const double g1 = nu * (3.0 - nu * nu);
            const double g2 = g1 * (12.0 - g1 * g1);
            const double g3 = 0.00006103515625 * g2 * (768.0 - g2 * g2);
            p[a] *= 0.5 - g3;
            p[b] *= 0.5 + g3;
        }
    }
    double sum = 0.0;
    for (std::int64_t k = 0; k < count; ++k)
        sum += p[k];
    return p[centre_position] / sum;
}

} // namespace zam::partition
