// Principal-axes frame of the geometry card (see orient.hpp).
#include "geometry/orient.hpp"

#include "core/eigen.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"

#include <cmath>
#include <utility>

namespace zam {

// Finds the centre of mass and the inertia tensor of the first natoms centres, diagonalises the
// tensor, prints the rotational constants from its eigenvalues and turns its eigenvectors into the
// new axes. The axes are then reordered and flipped to stay near the old ones. The table keeps its
// old coordinates until the last loop, which moves the centres by the same FrameChange that is
// returned.
FrameChange InertiaFrame(std::int64_t natoms, const NucTable& nuc, std::span<const double> masses)
{
    if (natoms < 1 || natoms > nuc.natoms() || static_cast<std::int64_t>(masses.size()) < natoms)
        fatalerr(1, "InertiaFrame", "centre count does not fit the tables", natoms, nuc.natoms());
    double total = 0.0;
    Vec3 com{0.0, 0.0, 0.0};
    for (std::int64_t k = 1; k <= natoms; ++k) {
        const double m = masses[static_cast<std::size_t>(k - 1)];
        const Vec3 r = nuc.xyz(k);
        total += m;
        for (std::size_t c = 0; c < 3; ++c)
            com[c] += m * r[c];
    }
    // Written as a negation so that a NaN total is caught too, before the division.
    if (!(total > 0.0))
        fatalerr(1, "InertiaFrame", "no centre carries mass", 0, 0);
    com = {com[0] / total, com[1] / total, com[2] / total};

    std::array<double, 9> inertia{};
    for (std::int64_t k = 1; k <= natoms; ++k) {
        const double m = masses[static_cast<std::size_t>(k - 1)];
        const Vec3 r0 = nuc.xyz(k);
        const Vec3 r{r0[0] - com[0], r0[1] - com[1], r0[2] - com[2]};
        const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
        // A mass of 2 at (0,0,1) from the centre of mass adds 2 to xx and yy and nothing to zz.
        for (std::size_t j = 0; j < 3; ++j)
            for (std::size_t i = 0; i < 3; ++i)
                inertia[j * 3 + i] += m * ((i == j ? r2 : 0.0) - r[i] * r[j]);
    }
    std::array<double, 3> moments{};
    Mat3 frame{};
    symdiag(3, 3, inertia, moments, frame);

    const double pi = rgetrval("pi");
    const double angs = rgetrval("angs");
    const double factor = rgetrval("hbar") * 1.0e14 * angs * angs / (rgetrval("four") * pi * rgetrval("amu"));
    std::array<double, 3> constants{};
    // A linear molecule has a vanishing moment about its own axis; it is printed as it stands
    // instead of being divided by.
    for (std::size_t k = 0; k < 3; ++k)
        constants[k] = moments[k] > 0.00000001 ? factor / moments[k] : moments[k];
    const int iout = igetival("iout");
    io::writef(iout, "(' rotational constants in MHz  ',3F15.2)", constants[0], constants[1], constants[2]);
    const double to_wavenumbers = 1.0e4 / rgetrval("c");
    io::writef(iout, "(' rotational constants in cm-1 ',3F15.7)", constants[0] * to_wavenumbers,
               constants[1] * to_wavenumbers, constants[2] * to_wavenumbers);

    // Each new axis is the remaining principal axis closest to the old axis
    // of the same index, pointing the same way.
    for (std::size_t k = 0; k < 3; ++k) {
        // Slots below k are settled, so the search starts at k. With x components 0.6, -0.8 and 0
        // for k = 0, the second axis wins, moves to slot 0 and is negated below. A tie keeps the
        // earlier axis.
        std::size_t best = k;
        for (std::size_t col = k + 1; col < 3; ++col)
            if (std::fabs(frame[col * 3 + k]) > std::fabs(frame[best * 3 + k]))
                best = col;
        if (best != k)
            for (std::size_t row = 0; row < 3; ++row)
                std::swap(frame[k * 3 + row], frame[best * 3 + row]);
        if (frame[k * 3 + k] < 0.0)
            for (std::size_t row = 0; row < 3; ++row)
                frame[k * 3 + row] = -frame[k * 3 + row];
    }
    FrameChange move;
    move.origin = com;
    // Each axis is a consecutive triple in frame; the transpose makes the axes rows, so a product
    // with it gives components along them.
    move.rotation = transpose3(frame);
    for (std::int64_t k = 1; k <= natoms; ++k)
        nuc.set_xyz(k, move.point(nuc.xyz(k)));
    return move;
}

} // namespace zam
